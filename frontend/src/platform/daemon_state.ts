import { invokeCommand } from '../bridge/invoke';

// The daemon's key-value state through the desktop; failures reject with the
// desktop's text and are reported as failed commands.

export async function daemonStateGet(key: string): Promise<unknown> {
  const value = await invokeCommand('daemon_state_get', { key });
  return value === undefined ? null : value;
}

export async function daemonStatePut(key: string, value: unknown): Promise<void> {
  await invokeCommand('daemon_state_put', { key, value });
}
