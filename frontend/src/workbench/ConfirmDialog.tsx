import type { MouseEvent } from 'react';

const TEXTS = {
  upgrade: {
    eyebrow: '升级 Agent',
    title: '确认升级',
    text: '将使用官方安装流程更新当前版本，现有配置会保留。',
    confirm: '确认升级',
    style: 'primary',
  },
  uninstall: {
    eyebrow: '卸载 Agent',
    title: '确认卸载',
    text: '将执行该 Agent 的默认卸载流程。',
    confirm: '确认卸载',
    style: 'danger',
  },
} as const;

export interface ConfirmDialogProps {
  action: 'upgrade' | 'uninstall';
  name: string;
  onConfirm: () => void;
  onClose: () => void;
}

/** The confirmation before an upgrade or an uninstall. */
export function ConfirmDialog({ action, name, onConfirm, onClose }: ConfirmDialogProps) {
  const texts = TEXTS[action];
  const onBackdrop = (event: MouseEvent) => {
    if (event.target === event.currentTarget) onClose();
  };
  return (
    <div className="modal-backdrop" onMouseDown={onBackdrop}>
      <section className="modal confirm-modal" role="dialog" aria-modal="true" aria-labelledby="confirm-title">
        <header className="modal-header">
          <div>
            <p className="eyebrow">{texts.eyebrow}</p>
            <h2 id="confirm-title">{texts.title}</h2>
            <p className="modal-lead">{name}</p>
          </div>
          <button type="button" className="icon-button" aria-label="关闭" onClick={onClose}>
            ×
          </button>
        </header>
        <p className="modal-body">{texts.text}</p>
        <footer className="modal-footer">
          <button type="button" className="button secondary" onClick={onClose}>
            取消
          </button>
          <button type="button" className={`button ${texts.style}`} onClick={onConfirm}>
            {texts.confirm}
          </button>
        </footer>
      </section>
    </div>
  );
}
