import { Modal } from './Modal';

export interface StopSessionDialogProps {
  name: string;
  onStop: () => void;
  onClose: () => void;
}

/** Asks before a running session is stopped: its Agent ends, and work in progress with it. */
export function StopSessionDialog({ name, onStop, onClose }: StopSessionDialogProps) {
  return (
    <Modal label="停止会话" eyebrow="会话管理" title="停止会话？" lead={name} onClose={onClose} className="stop-session-modal">
      <p className="modal-body">停止后，会话中的 Agent 会立即结束，正在进行的操作不会保存。之后可以从会话列表重新启动。</p>
      <footer className="modal-footer">
        <button type="button" className="button secondary" autoFocus onClick={onClose}>
          取消
        </button>
        <button
          type="button"
          className="button danger"
          onClick={() => {
            onClose();
            onStop();
          }}
        >
          停止会话
        </button>
      </footer>
    </Modal>
  );
}
