import type { Ref } from 'react';
import { Menu, Minimize2, Settings } from 'lucide-react';

export interface PortraitTopBarProps {
  title: string;
  drawerOpen: boolean;
  leaving: boolean;
  menuButtonRef: Ref<HTMLButtonElement>;
  onOpenDrawer: () => void;
  onSettings: () => void;
  onLeavePortrait: () => void;
}

export function PortraitTopBar(props: PortraitTopBarProps) {
  return (
    <header className="portrait-topbar">
      <button
        type="button"
        ref={props.menuButtonRef}
        className="icon-button"
        aria-label="打开导航菜单"
        aria-expanded={props.drawerOpen}
        onClick={props.onOpenDrawer}
      >
        <Menu size={18} aria-hidden="true" />
      </button>
      <img className="brand-mark" src="/orvane-mark.svg" alt="" aria-hidden="true" />
      <span className="portrait-brand">Orvane</span>
      <span className="portrait-title">{props.title}</span>
      <button type="button" className="icon-button" aria-label="系统设置" onClick={props.onSettings}>
        <Settings size={18} aria-hidden="true" />
      </button>
      <button
        type="button"
        className="icon-button"
        aria-label="退出竖屏展示"
        title="恢复桌面布局"
        disabled={props.leaving}
        onClick={props.onLeavePortrait}
      >
        <Minimize2 size={18} aria-hidden="true" />
      </button>
    </header>
  );
}
