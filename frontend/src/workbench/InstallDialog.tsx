import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { AlertTriangle, CheckCircle2, Loader2, X } from 'lucide-react';
import { invokeCommand } from '../bridge/invoke';
import { recordPageDiagnostic } from '../diagnostics/record';
import { errorText, isRecord } from '../diagnostics/text';
import { currentAccount } from '../platform/account_session';
import { platformBaseUrl } from '../platform/base_url';
import { componentLabels, conflictsOf, preflightDetail, type InstallPreflightReply } from './install_preflight';

const PREFLIGHT_FAILURE_TEXT = '无法完成安装预检，请重试';
const CONFIRM_FAILURE_TEXT = '安装失败，请稍后重试';

export interface InstallDialogProps {
  agentId: string;
  name: string;
  /** The Agent has a running or cancelling task. */
  busy: boolean;
  /** That task is being stopped. */
  stopping: boolean;
  onStop?: () => void;
  /** Starts the install; the workbench closes the dialog when it returns. */
  onConfirm: () => Promise<void>;
  onClose: () => void;
}

function record(agentId: string, operation: string, errorClass: string, errorStage: string, errorMessage: string, error: unknown): void {
  void recordPageDiagnostic(platformBaseUrl(), { agentId, operation, errorClass, errorStage, errorMessage, detail: errorText(error) });
}

/** "准备安装 <name>": what the preflight found, and the button that starts the install. */
export function InstallDialog({ agentId, name, busy, stopping, onStop, onConfirm, onClose }: InstallDialogProps) {
  const [reply, setReply] = useState<InstallPreflightReply | null>(null);
  const [loading, setLoading] = useState(true);
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState('');
  const open = useRef(true);

  useEffect(() => {
    open.current = true;
    let current = true;
    setLoading(true);
    setError('');
    setReply(null);
    const account = currentAccount();
    invokeCommand('agent_preflight', {
      agent: agentId,
      platformApiUrl: platformBaseUrl(),
      ...(account ? { accessToken: account.accessToken } : {}),
    })
      .then(
        (answer) => {
          if (current) setReply(isRecord(answer) ? (answer as InstallPreflightReply) : {});
        },
        (failure: unknown) => {
          if (!current) return;
          record(agentId, 'agent-preflight', 'preflight_failed', 'environment', '无法完成安装预检', failure);
          const text = errorText(failure);
          setError(text.trim() !== '' ? text : PREFLIGHT_FAILURE_TEXT);
        },
      )
      .finally(() => {
        if (current) setLoading(false);
      });
    return () => {
      current = false;
      open.current = false;
    };
  }, [agentId]);

  const conflicts = conflictsOf(reply);
  const attention = error !== '' || conflicts.length > 0 || reply?.diskCompatible === false;
  const heading = loading
    ? '正在检查本机环境'
    : busy
      ? '正在运行安装流程'
      : error !== ''
        ? '安装预检失败'
        : attention
          ? '已发现需要注意的情况'
          : '本机环境已准备';
  const components = reply && !loading ? componentLabels(reply) : [];

  const confirm = async () => {
    setSubmitting(true);
    setError('');
    try {
      await onConfirm();
    } catch (failure) {
      record(agentId, 'agent-install-confirm', 'install_start_failed', 'submit', '提交安装任务失败', failure);
      const text = errorText(failure);
      if (open.current) setError(text.trim() !== '' ? text : CONFIRM_FAILURE_TEXT);
    } finally {
      if (open.current) setSubmitting(false);
    }
  };

  const onBackdrop = (event: MouseEvent) => {
    if (event.target === event.currentTarget && !busy) onClose();
  };

  return (
    <div className="modal-backdrop" onMouseDown={onBackdrop}>
      <section className="modal install-modal" role="dialog" aria-modal="true" aria-labelledby="install-title">
        <header className="modal-header">
          <div>
            <p className="eyebrow">安装 Agent</p>
            <h2 id="install-title">准备安装 {name}</h2>
            <p className="modal-lead">安装任务会在后台运行，你可以随时停止。</p>
          </div>
          <button type="button" className="icon-button" aria-label="关闭" onClick={onClose} disabled={busy}>
            <X size={16} aria-hidden="true" />
          </button>
        </header>
        <div className="modal-body">
          <div className="install-check">
            {loading ? (
              <Loader2 className="spin" size={20} aria-hidden="true" />
            ) : attention ? (
              <AlertTriangle className="install-check-alert" size={20} aria-hidden="true" />
            ) : (
              <CheckCircle2 className="install-check-ok" size={20} aria-hidden="true" />
            )}
            <div>
              <h3>{heading}</h3>
              {!loading && reply?.environment && <p className="install-detail">{preflightDetail(reply)}</p>}
            </div>
          </div>
          {!loading && conflicts.length > 0 && (
            <ul className="install-conflict-list">
              {conflicts.slice(0, 4).map((conflict, index) => (
                <li key={index}>
                  <AlertTriangle size={14} aria-hidden="true" />
                  {conflict.message}
                </li>
              ))}
            </ul>
          )}
          {busy && <div className="progress-track indeterminate" role="progressbar" aria-label="安装进行中" />}
          {error !== '' && (
            <p className="form-error" role="alert">
              {error}
            </p>
          )}
          {components.length > 0 && (
            <div className="install-components">
              <h3>运行所需组件</h3>
              <p>安装流程会按该 Agent 的官方方式准备 {components.join('、')}。</p>
            </div>
          )}
        </div>
        <footer className={`modal-footer install-actions${busy ? ' is-busy' : ''}`}>
          {busy ? (
            <>
              <button type="button" className="button primary" disabled>
                <Loader2 className="spin" size={14} aria-hidden="true" />
                正在安装…
              </button>
              <button type="button" className="button danger" onClick={onStop} disabled={!onStop || submitting || stopping}>
                {stopping ? <Loader2 className="spin" size={14} aria-hidden="true" /> : <X size={14} aria-hidden="true" />}
                {stopping ? '正在停止…' : '停止安装'}
              </button>
            </>
          ) : (
            <>
              <button type="button" className="button secondary" onClick={onClose} disabled={loading || submitting}>
                取消
              </button>
              <button
                type="button"
                className="button primary"
                onClick={() => void confirm()}
                disabled={loading || submitting || reply === null || error !== ''}
              >
                {submitting ? '正在提交…' : '继续安装'}
              </button>
            </>
          )}
        </footer>
      </section>
    </div>
  );
}
