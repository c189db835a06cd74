import { useRef, useState, type FormEvent, type MouseEvent } from 'react';
import { useFocusTrap } from '../ui/focus_trap';
import { requestBindingCode, verifyBindingCode } from './email_auth';
import { ChangeAddressButton, CodeField, FormError } from './form_parts';
import { isSixDigitCode } from './input_rules';

export interface EmailBindingDialogProps {
  /** The account's own address (a generated one for automatic accounts). */
  accountEmail: string;
  boundEmail?: string | null;
  /** Required mode cannot be closed until the address is bound. */
  required?: boolean;
  onClose?: () => void;
  onBound: (email: string) => void;
}

/** Binds an e-mail address to the signed-in account with a code sent to it. */
export function EmailBindingDialog({ accountEmail, boundEmail = null, required = false, onClose, onBound }: EmailBindingDialogProps) {
  const [email, setEmail] = useState('');
  const [code, setCode] = useState('');
  const [requestId, setRequestId] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [hint, setHint] = useState('');
  const section = useRef<HTMLElement>(null);
  const busyNow = useRef(false);
  busyNow.current = busy;

  const close = () => {
    if (!required && !busyNow.current) onClose?.();
  };
  useFocusTrap(section, { active: true, onEscape: close });

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busyNow.current) return;
    busyNow.current = true;
    setBusy(true);
    setError('');
    setHint('');
    const address = email.trim();
    try {
      if (requestId !== null) {
        await verifyBindingCode(requestId, address, code.trim());
        onBound(address);
      } else {
        const answer = await requestBindingCode(address);
        setRequestId(answer.requestId);
        setHint(answer.debugCode !== undefined ? `验证码已发送（测试码 ${answer.debugCode}）` : '验证码已发送');
      }
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : '绑定失败，请重试');
    } finally {
      busyNow.current = false;
      setBusy(false);
    }
  };

  const changeAddress = () => {
    setRequestId(null);
    setCode('');
    setHint('');
    setError('');
  };

  const onBackdrop = (event: MouseEvent) => {
    if (event.target === event.currentTarget) close();
  };

  const bound = typeof boundEmail === 'string' && boundEmail !== '';
  const codeStep = requestId !== null;
  const submitDisabled = busy || (codeStep ? !isSixDigitCode(code.trim()) : email.trim() === '');
  return (
    <div
      className={`modal-backdrop account-binding-backdrop${required ? ' account-binding-required' : ''}`}
      onMouseDown={onBackdrop}
    >
      <section
        ref={section}
        className="modal account-email-modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby="email-binding-title"
        tabIndex={-1}
      >
        <h2 id="email-binding-title">{bound ? '绑定邮箱' : '绑定常用邮箱'}</h2>
        <p className="modal-lead">{required ? '请完成邮箱绑定后继续使用。' : '绑定后可用于找回和识别你的账户。'}</p>
        <dl className="account-facts">
          <dt>当前账号</dt>
          <dd>{accountEmail}</dd>
          {bound && (
            <>
              <dt>已绑定邮箱</dt>
              <dd>{boundEmail}</dd>
            </>
          )}
        </dl>
        <form onSubmit={(event) => void submit(event)} noValidate>
          {!bound && (
            <>
              <label className="field">
                <span>常用邮箱</span>
                <input
                  type="email"
                  value={email}
                  placeholder="name@example.com"
                  autoComplete="email"
                  onChange={(event) => setEmail(event.target.value)}
                  disabled={busy || codeStep}
                />
              </label>
              {codeStep && (
                <>
                  <ChangeAddressButton onClick={changeAddress} disabled={busy} />
                  <CodeField value={code} onChange={setCode} disabled={busy} />
                </>
              )}
              {hint !== '' && <p className="account-email-hint">{hint}</p>}
            </>
          )}
          <FormError text={error} />
          <footer className="modal-footer">
            {!required && (
              <button type="button" className="button secondary" onClick={close} disabled={busy}>
                关闭
              </button>
            )}
            {!bound && (
              <button type="submit" className="button primary" disabled={submitDisabled}>
                {busy ? '处理中…' : codeStep ? '确认绑定' : '发送验证码'}
              </button>
            )}
          </footer>
        </form>
      </section>
    </div>
  );
}
