import { describe, expect, it } from 'vitest';
import { cutText, diagnosticUrl, errorFromAnswer, errorText } from './text';

describe('errorText', () => {
  const named = new Error('');
  named.name = 'AbortError';
  const bare = new Error('');
  bare.name = '';
  const circular: Record<string, unknown> = {};
  circular.self = circular;
  it.each([
    { name: 'an Error gives its message', value: new Error('boom'), text: 'boom' },
    { name: 'an Error without message gives its name', value: named, text: 'AbortError' },
    { name: 'an Error without either', value: bare, text: '未知错误' },
    { name: 'a text gives itself', value: '后台任务服务未能就绪', text: '后台任务服务未能就绪' },
    { name: 'an empty text stays empty', value: '', text: '' },
    { name: 'an object gives its JSON', value: { code: 7 }, text: '{"code":7}' },
    { name: 'a number gives its JSON', value: 42, text: '42' },
    { name: 'null gives its JSON', value: null, text: 'null' },
    { name: 'undefined has no JSON', value: undefined, text: '未知错误' },
    { name: 'a cycle fails to encode', value: circular, text: '未知错误' },
  ])('$name', ({ value, text }) => {
    expect(errorText(value)).toBe(text);
  });
});

describe('diagnosticUrl', () => {
  it.each([
    { url: 'https://api.example.test/v1/account?token=abc#frag', expected: 'https://api.example.test/v1/account' },
    { url: 'http://127.0.0.1:8080/v1/x?y=1', expected: 'http://127.0.0.1:8080/v1/x' },
    { url: '/v1/devices/register?debug=1', expected: `${window.location.origin}/v1/devices/register` },
    { url: 'http://[bad?secret=1', expected: 'http://[bad' },
    { url: `http://[${'x'.repeat(600)}`, expected: `http://[${'x'.repeat(504)}` },
  ])('$url', ({ url, expected }) => {
    expect(diagnosticUrl(url)).toBe(expected);
  });
});

describe('errorFromAnswer', () => {
  it.each([
    { body: { error: { code: 'x', message: '验证码无效' }, message: 'outer' }, expected: '验证码无效' },
    { body: { message: '账号不存在' }, expected: '账号不存在' },
    { body: { error: { code: 'x' } }, expected: 'fallback' },
    { body: 'not json', expected: 'fallback' },
    { body: null, expected: 'fallback' },
  ])('$expected', ({ body, expected }) => {
    const error = errorFromAnswer(body, 'fallback');
    expect(error).toBeInstanceOf(Error);
    expect(error.message).toBe(expected);
  });
});

describe('cutText', () => {
  it('counts characters, not UTF-16 units', () => {
    expect(cutText('😀😀😀', 2)).toBe('😀😀');
    expect(cutText('中'.repeat(5000), 4000)).toBe('中'.repeat(4000));
  });
});
