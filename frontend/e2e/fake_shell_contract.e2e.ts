import { afterAll, beforeAll, describe, expect } from 'vitest';
import { defineBridgeContract } from './bridge_contract';
import { Rejection } from './fake_shell/fake_desktop';
import { useHarness, type HarnessPage } from './support/harness';

describe('the fake shell keeps the bridge contract', () => {
  const open = useHarness();
  let harness: HarnessPage;
  beforeAll(async () => {
    harness = await open({
      desktop: (desktop) =>
        desktop
          .answer('session_stream_start', async (args, context) => {
            // Half the messages before the answer, half after it.
            void (async () => {
              for (let seq = 0; seq < 200; seq += 1) await context.send(args.onEvent, { seq });
            })();
            return 'stream-1';
          })
          .answer('set_diagnostics_enabled', (args) => {
            if (typeof args.enabled !== 'boolean') {
              throw new Rejection('invalid args `enabled` for command `set_diagnostics_enabled`: invalid type: string "true", expected a boolean');
            }
            return null;
          }),
    });
  });
  afterAll(() => harness?.close());

  defineBridgeContract({
    evaluate: (fn, arg) => harness.page.evaluate(fn as (arg: unknown) => never, arg),
    valueCommand: { name: 'diagnostics_settings', check: (value) => expect(value).toEqual({ enabled: true }) },
    failingCommand: {
      name: 'set_diagnostics_enabled',
      args: { enabled: 'true' },
      text: 'invalid args `enabled` for command `set_diagnostics_enabled`: invalid type: string "true", expected a boolean',
    },
    channelCommand: { name: 'session_stream_start', argKey: 'onEvent', args: { sessionId: 's1' }, count: 200 },
    emitWindowEvent: (event, payload) => harness.desktop.emitWindowEvent(event, payload),
  });
});
