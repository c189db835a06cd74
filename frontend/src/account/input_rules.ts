/** One or more non-space characters, "@", more, ".", more, and nothing else. */
export function isEmailAddress(text: string): boolean {
  return /^\S+@\S+\.\S+$/.test(text);
}

export function isSixDigitCode(text: string): boolean {
  return /^[0-9]{6}$/.test(text);
}

/** What a code field keeps of typed text: its digits, at most six. */
export function digitsOnly(text: string): string {
  return text.replace(/[^0-9]/g, '').slice(0, 6);
}
