import { useState } from 'react';
import { Loader2, LogIn, RotateCw } from 'lucide-react';

export interface SignInCallProps {
  /** Why the automatic account could not be made (empty when nothing failed). */
  failure: string;
  onSignIn: () => void;
  onRetry: () => Promise<void>;
}

/** The signed-out workbench's first line: signing in is the next step, and a failed automatic registration can be retried. */
export function SignInCall({ failure, onSignIn, onRetry }: SignInCallProps) {
  const [retrying, setRetrying] = useState(false);
  const retry = async () => {
    setRetrying(true);
    try {
      await onRetry();
    } finally {
      setRetrying(false);
    }
  };
  return (
    <section className="signin-call" aria-label="登录 Orvane">
      <div className="signin-call-text">
        <h2>登录后开始使用</h2>
        <p>登录后 Orvane 会检测本机已安装的 Agent，并可一键安装、配置模型和新建会话。</p>
        {failure !== '' && (
          <p className="signin-call-error" role="alert">
            自动注册没有完成：{failure}
          </p>
        )}
      </div>
      <div className="signin-call-actions">
        {failure !== '' && (
          <button type="button" className="button" disabled={retrying} onClick={() => void retry()}>
            {retrying ? <Loader2 className="spin" size={14} aria-hidden="true" /> : <RotateCw size={14} aria-hidden="true" />}
            重试注册
          </button>
        )}
        <button type="button" className="button primary" onClick={onSignIn}>
          <LogIn size={14} aria-hidden="true" />
          登录 Orvane
        </button>
      </div>
    </section>
  );
}
