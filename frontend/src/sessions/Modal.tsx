import { useRef, type MouseEvent, type ReactNode } from 'react';
import { useFocusTrap } from '../ui/focus_trap';

export interface ModalProps {
  label: string;
  eyebrow: string;
  title: string;
  lead?: ReactNode;
  /** Closing is refused while false. */
  closable?: boolean;
  onClose: () => void;
  className?: string;
  children: ReactNode;
}

/** A modal dialog of the session views: Escape, the close button and a press on the backdrop close it. */
export function Modal({ label, eyebrow, title, lead, closable = true, onClose, className = '', children }: ModalProps) {
  const dialog = useRef<HTMLElement>(null);
  const close = () => {
    if (closable) onClose();
  };
  useFocusTrap(dialog, { active: true, onEscape: close });
  const onBackdrop = (event: MouseEvent) => {
    if (event.target === event.currentTarget) close();
  };
  return (
    <div className="modal-backdrop" onMouseDown={onBackdrop}>
      <section ref={dialog} className={`modal ${className}`} role="dialog" aria-modal="true" aria-label={label} tabIndex={-1}>
        <header className="modal-header">
          <div>
            <p className="eyebrow">{eyebrow}</p>
            <h2>{title}</h2>
            {lead && <p className="modal-lead">{lead}</p>}
          </div>
          <button type="button" className="icon-button" aria-label="关闭" disabled={!closable} onClick={close}>
            ×
          </button>
        </header>
        {children}
      </section>
    </div>
  );
}
