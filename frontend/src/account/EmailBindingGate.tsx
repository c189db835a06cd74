import { useRef, useState, type ReactNode } from 'react';
import { errorText } from '../diagnostics/text';
import type { AccountSession } from '../platform/account_session';
import { useFocusTrap } from '../ui/focus_trap';
import { EmailBindingDialog } from './EmailBindingDialog';
import { FormError } from './form_parts';

export interface EmailBindingGateProps {
  required: boolean;
  emailBound: boolean;
  session: AccountSession | null;
  onBound: (email: string) => void;
  /** Restores or creates the account again; answers the session or none. */
  onRetry: () => Promise<AccountSession | null>;
  children: ReactNode;
}

/**
 * Blocks the page while the platform requires a bound e-mail that the
 * account does not have yet; the page stays mounted underneath, inert.
 */
export function EmailBindingGate({ required, emailBound, session, onBound, onRetry, children }: EmailBindingGateProps) {
  const gated = required && !emailBound;
  // One wrapper in both states, so lifting the gate never remounts the page.
  return (
    <>
      <div className="gated-content" inert={gated} aria-hidden={gated || undefined}>
        {children}
      </div>
      {gated &&
        (session ? (
          <EmailBindingDialog
            key={session.accountId}
            accountEmail={session.generatedEmail || session.email}
            required
            onBound={onBound}
          />
        ) : (
          <PreparingAccount onRetry={onRetry} />
        ))}
    </>
  );
}

function PreparingAccount({ onRetry }: { onRetry: () => Promise<AccountSession | null> }) {
  const [running, setRunning] = useState(false);
  const [message, setMessage] = useState('');
  const section = useRef<HTMLElement>(null);
  useFocusTrap(section, { active: true });

  const retry = async () => {
    setRunning(true);
    setMessage('');
    try {
      const session = await onRetry();
      if (!session) setMessage('账号暂未就绪，请检查网络后重试。');
    } catch (failure) {
      setMessage(errorText(failure));
    } finally {
      setRunning(false);
    }
  };

  return (
    <div className="modal-backdrop account-binding-required">
      <section ref={section} className="modal account-email-modal" role="dialog" aria-modal="true" aria-labelledby="preparing-title" tabIndex={-1}>
        <h2 id="preparing-title">正在准备账号</h2>
        <p className="modal-lead">准备完成后请绑定常用邮箱。</p>
        <FormError text={message} />
        <footer className="modal-footer">
          <button type="button" className="button primary" onClick={() => void retry()} disabled={running}>
            {running ? '正在重试…' : '重试'}
          </button>
        </footer>
      </section>
    </div>
  );
}
