import { describe, expect, it } from 'vitest';
import { diagnosticUploadBody } from './event';
import { REDACTED_TEXT, redactSecrets } from './redact';

const KEYS = ['deviceId', 'agentId', 'sessionId', 'operation', 'errorClass', 'errorStage', 'errorMessage', 'detail', 'traceId'];

describe('diagnosticUploadBody', () => {
  it('caps every field at its limit', () => {
    const long = 'x'.repeat(20_000);
    const body = diagnosticUploadBody(
      { agentId: long, sessionId: long, operation: long, errorClass: long, errorStage: long, errorMessage: long, detail: long, traceId: long },
      long,
    );
    expect(Object.keys(body)).toEqual(KEYS);
    expect(Object.fromEntries(Object.entries(body).map(([k, v]) => [k, v.length]))).toEqual({
      deviceId: 128, agentId: 128, sessionId: 128, operation: 64, errorClass: 128, errorStage: 128, errorMessage: 4000, detail: 12000, traceId: 128,
    });
  });

  it.each([
    { name: 'empty record', record: {}, expected: { operation: 'unknown', errorMessage: '未知错误', agentId: '', detail: '' } },
    { name: 'nulls are empty', record: { operation: null, errorMessage: null, agentId: null }, expected: { operation: 'unknown', errorMessage: '未知错误', agentId: '' } },
    { name: 'numbers become text', record: { detail: 12, operation: 'op' }, expected: { detail: '12', operation: 'op' } },
    { name: 'the device at upload time wins', record: { deviceId: 'device-old' }, expected: { deviceId: 'device-now' } },
  ])('$name', ({ record, expected }) => {
    expect(diagnosticUploadBody(record, 'device-now')).toMatchObject(expected);
  });

  it('redacts secrets before they leave the machine', () => {
    const body = diagnosticUploadBody(
      { errorMessage: 'request failed', detail: 'url=https://u:canary-secret@host/x\nAuthorization: Bearer canary-token\nplain line' },
      'd',
    );
    expect(body.detail).toBe(`url=https://***@host/x\n${REDACTED_TEXT}\nplain line`);
    expect(JSON.stringify(body)).not.toContain('canary');
  });
});

describe('redactSecrets', () => {
  it.each([
    { line: 'AUTHORIZATION: Bearer abc', out: REDACTED_TEXT },
    { line: 'Proxy-Authorization: Basic abc', out: REDACTED_TEXT },
    { line: '{"token":"abc"}', out: REDACTED_TEXT },
    { line: 'token: abc', out: 'token: abc' },
    { line: 'run --token abc', out: REDACTED_TEXT },
    { line: 'API_KEY=1', out: REDACTED_TEXT },
    { line: 'x?access_token=1', out: REDACTED_TEXT },
    { line: 'client secret=abc', out: REDACTED_TEXT },
    { line: 'see https://user:pw@host.test:8/p?q=1', out: 'see https://***@host.test:8/p?q=1' },
    { line: 'a http://@h and ftp://x@y', out: 'a http://***@h and ftp://***@y' },
    { line: 'https://host.test/path@later', out: 'https://host.test/path@later' },
    { line: 'nothing here', out: 'nothing here' },
  ])('$line', ({ line, out }) => {
    expect(redactSecrets(line)).toBe(out);
  });

  it('keeps other lines, drops CR and a final line break', () => {
    expect(redactSecrets('a\r\nauthorization: bearer x\r\nb\n')).toBe(`a\n${REDACTED_TEXT}\nb`);
  });
});
