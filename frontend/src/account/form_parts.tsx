import { ArrowLeft } from 'lucide-react';
import { digitsOnly } from './input_rules';

// Pieces the account dialogs share.

/** A dialog's red error line; nothing while there is no error. */
export function FormError({ text }: { text: string }) {
  if (text === '') return null;
  return (
    <p className="form-error" role="alert">
      {text}
    </p>
  );
}

/** Back from the code step to the address step. */
export function ChangeAddressButton({ onClick, disabled }: { onClick: () => void; disabled: boolean }) {
  return (
    <button type="button" className="link-button" onClick={onClick} disabled={disabled}>
      <ArrowLeft size={14} aria-hidden="true" />
      更换邮箱
    </button>
  );
}

/** The six-digit code field: keeps only digits as they are typed. */
export function CodeField(props: { value: string; onChange: (code: string) => void; disabled: boolean; autoFocus?: boolean }) {
  return (
    <label className="field">
      <span>验证码</span>
      <input
        aria-label="验证码"
        inputMode="numeric"
        autoComplete="one-time-code"
        maxLength={6}
        value={props.value}
        placeholder="输入 6 位验证码"
        onChange={(event) => props.onChange(digitsOnly(event.target.value))}
        disabled={props.disabled}
        autoFocus={props.autoFocus}
      />
    </label>
  );
}
