import { useEffect, useState, type FormEvent, type MouseEvent } from 'react';
import { Mail, X } from 'lucide-react';
import { reportUiFailure } from '../diagnostics/record';
import type { AccountSession } from '../platform/account_session';
import { currentDeviceId } from '../platform/device_identity';
import { requestSignInCode, verifySignInCode } from './email_auth';
import { ChangeAddressButton, CodeField, FormError } from './form_parts';
import { isEmailAddress, isSixDigitCode } from './input_rules';

const DEFAULT_WAIT_S = 600;

export interface EmailSignInDialogProps {
  baseUrl: string;
  onSuccess: (session: AccountSession) => void;
  onClose: () => void;
}

/** Sign-in or sign-up with an e-mail address and a six-digit code sent to it. */
export function EmailSignInDialog({ baseUrl, onSuccess, onClose }: EmailSignInDialogProps) {
  const [email, setEmail] = useState('');
  const [code, setCode] = useState('');
  const [requestId, setRequestId] = useState<string | null>(null);
  const [countdown, setCountdown] = useState(0);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [previewCode, setPreviewCode] = useState<string | null>(null);

  useEffect(() => {
    if (countdown <= 0) return;
    const timer = setTimeout(() => setCountdown((left) => Math.max(0, left - 1)), 1000);
    return () => clearTimeout(timer);
  }, [countdown]);

  const sendCode = async () => {
    setError('');
    const address = email.trim();
    if (!isEmailAddress(address)) {
      setError('请输入有效的邮箱地址');
      return;
    }
    setBusy(true);
    try {
      const answer = await requestSignInCode(baseUrl, address, currentDeviceId());
      setRequestId(answer.requestId);
      setCountdown(answer.expiresIn > 0 ? answer.expiresIn : DEFAULT_WAIT_S);
      setPreviewCode(answer.debugCode ?? null);
    } catch (failure) {
      void reportUiFailure('auth-request-code-ui', failure, { errorStage: 'auth' });
      setError(failure instanceof Error ? failure.message : '验证码发送失败，请稍后重试');
    } finally {
      setBusy(false);
    }
  };

  const verify = async () => {
    setError('');
    const typed = code.trim();
    if (requestId === null || !isSixDigitCode(typed)) {
      setError('请输入 6 位验证码');
      return;
    }
    setBusy(true);
    try {
      const session = await verifySignInCode(baseUrl, requestId, email.trim(), typed, currentDeviceId());
      onSuccess(session);
    } catch (failure) {
      void reportUiFailure('auth-verify-code-ui', failure, { errorStage: 'auth' });
      // A failed write of the session arrives as the desktop's plain text.
      setError(failure instanceof Error ? failure.message : '验证码无效或已过期');
    } finally {
      setBusy(false);
    }
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    void (requestId === null ? sendCode() : verify());
  };

  const close = () => {
    if (!busy) onClose();
  };

  const changeAddress = () => {
    setRequestId(null);
    setCode('');
    setError('');
  };

  const onBackdrop = (event: MouseEvent) => {
    if (event.target === event.currentTarget) close();
  };

  const codeStep = requestId !== null;
  return (
    <div className="modal-backdrop" onMouseDown={onBackdrop}>
      <section className="modal auth-modal" role="dialog" aria-modal="true" aria-labelledby="sign-in-title">
        <header className="modal-header">
          <div>
            <p className="eyebrow">Orvane 账号</p>
            <h2 id="sign-in-title">登录或注册</h2>
            <p className="modal-lead">使用邮箱验证码继续操作。</p>
          </div>
          <button type="button" className="icon-button" aria-label="关闭" onClick={close} disabled={busy}>
            <X size={16} />
          </button>
        </header>
        <form className="modal-body" onSubmit={submit} noValidate>
          {!codeStep ? (
            <label className="field">
              <span>邮箱地址</span>
              <span className="input-with-icon">
                <Mail size={16} aria-hidden="true" />
                <input
                  type="email"
                  value={email}
                  placeholder="name@example.com"
                  autoComplete="email"
                  onChange={(event) => setEmail(event.target.value)}
                  disabled={busy}
                  autoFocus
                />
              </span>
            </label>
          ) : (
            <>
              <ChangeAddressButton onClick={changeAddress} disabled={busy} />
              <p className="code-sent">
                验证码已发送至 <strong>{email.trim()}</strong>
              </p>
              <CodeField value={code} onChange={setCode} disabled={busy} autoFocus />
              <button type="button" className="resend" disabled={busy || countdown > 0} onClick={() => void sendCode()}>
                {countdown > 0 ? `${countdown} 秒后可重新发送` : '重新发送验证码'}
              </button>
              {previewCode !== null && (
                <p className="preview-hint">
                  预览验证码：<strong>{previewCode}</strong>
                </p>
              )}
            </>
          )}
          <FormError text={error} />
          <footer className="modal-footer">
            <button type="button" className="button secondary" onClick={close} disabled={busy}>
              取消
            </button>
            <button type="submit" className="button primary" disabled={busy}>
              {busy ? '处理中…' : codeStep ? '完成登录' : '发送验证码'}
            </button>
          </footer>
        </form>
      </section>
    </div>
  );
}
