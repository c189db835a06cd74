import { describe, expect, it } from 'vitest';
import { digitsOnly, isEmailAddress, isSixDigitCode } from './input_rules';

describe('account form input', () => {
  it.each([
    ['a@b.c', true],
    ['first.last@mail.example.com', true],
    ['user@example', false],
    ['user@.', false],
    ['@example.com', false],
    ['us er@example.com', false],
    ['user@example.', false],
  ])('%s is an e-mail address: %s', (text, valid) => {
    expect(isEmailAddress(text)).toBe(valid);
  });

  it.each([
    ['123456', true],
    ['12345', false],
    ['12345a', false],
    ['1234567', false],
    ['１２３４５６', false],
  ])('%s is a six-digit code: %s', (text, valid) => {
    expect(isSixDigitCode(text)).toBe(valid);
  });

  it('a code field keeps the first six digits typed', () => {
    expect(digitsOnly(' 12-a34 5678')).toBe('123456');
  });
});
