import { forwardRef, type FocusEvent, type PointerEvent, type Ref } from 'react';
import { ChevronRight, CircleHelp, PanelLeftClose, PanelLeftOpen, X } from 'lucide-react';
import type { AccountSession } from '../platform/account_session';
import { useTheme } from '../settings/use_theme';
import { contentItems, MAIN_NAVIGATION, navIconForKey, type NavigationItem } from './navigation';

export interface SessionItemHandlers {
  onPointerEnter: (event: PointerEvent<HTMLElement>) => void;
  onPointerLeave: () => void;
  onFocus: (event: FocusEvent<HTMLElement>) => void;
  onBlur: (event: FocusEvent<HTMLElement>) => void;
}

export interface SidebarProps {
  page: string;
  portrait: boolean;
  collapsed: boolean;
  drawerOpen: boolean;
  navigationItems: readonly NavigationItem[];
  navigationFailed: boolean;
  account: AccountSession | null;
  sessionItemHandlers: SessionItemHandlers;
  sessionsItemRef: Ref<HTMLButtonElement>;
  onSelect: (page: string) => void;
  onToggle: () => void;
  onRetryNavigation: () => void;
  onAccountRow: () => void;
}

function NavButton(props: {
  label: string;
  icon: ReturnType<typeof navIconForKey>;
  active: boolean;
  tooltip: boolean;
  onClick: () => void;
  buttonRef?: Ref<HTMLButtonElement>;
  handlers?: SessionItemHandlers;
}) {
  const Icon = props.icon;
  return (
    <button
      type="button"
      ref={props.buttonRef}
      className={`nav-item${props.active ? ' active' : ''}`}
      aria-label={props.label}
      title={props.tooltip ? props.label : undefined}
      aria-current={props.active ? 'page' : undefined}
      onClick={props.onClick}
      {...props.handlers}
    >
      <Icon size={16} aria-hidden="true" />
      <span className="nav-label">{props.label}</span>
    </button>
  );
}

/** The navigation column: brand, main pages, content pages, account row. */
export const Sidebar = forwardRef(function Sidebar(props: SidebarProps, ref: Ref<HTMLElement>) {
  const { portrait, collapsed, drawerOpen } = props;
  const collapsedNow = collapsed && !portrait;
  const items = contentItems(props.navigationItems);
  const modal = portrait && drawerOpen;
  const classes = ['sidebar', collapsedNow ? 'collapsed' : '', drawerOpen ? 'portrait-nav-open' : ''].filter(Boolean).join(' ');
  const email = props.account?.email ?? '';
  const theme = useTheme();
  return (
    <aside
      ref={ref}
      className={classes}
      role={modal ? 'dialog' : undefined}
      aria-modal={modal || undefined}
      aria-label={modal ? '导航菜单' : undefined}
    >
      <div className="brand">
        <img className="brand-mark" src="/orvane-mark.svg" alt="" aria-hidden="true" />
        <div className="brand-text">
          <h1 className="brand-name">
            <img src={theme === 'dark' ? '/orvane-wordmark-dark.svg' : '/orvane-wordmark.svg'} alt="Orvane" />
          </h1>
          <p className="brand-line">一站式 Agent 工具箱</p>
        </div>
        {portrait ? (
          <button type="button" className="icon-button sidebar-toggle" aria-label="关闭导航菜单" onClick={props.onToggle}>
            <X size={16} aria-hidden="true" />
          </button>
        ) : (
          <button
            type="button"
            className="icon-button sidebar-toggle"
            aria-label={collapsed ? '展开导航栏' : '收起导航栏'}
            title={collapsed ? '展开导航栏' : '收起导航栏'}
            onClick={props.onToggle}
          >
            {collapsed ? <PanelLeftOpen size={16} aria-hidden="true" /> : <PanelLeftClose size={16} aria-hidden="true" />}
          </button>
        )}
      </div>

      <nav className="nav-group" aria-label="主导航">
        {MAIN_NAVIGATION.map((item) => (
          <NavButton
            key={item.id}
            label={item.label}
            icon={item.icon}
            active={props.page === item.id}
            tooltip={collapsedNow}
            onClick={() => props.onSelect(item.id)}
            buttonRef={item.id === 'sessions' ? props.sessionsItemRef : undefined}
            handlers={item.id === 'sessions' ? props.sessionItemHandlers : undefined}
          />
        ))}
      </nav>

      <div className="sidebar-spacer" />
      {(items.length > 0 || props.navigationFailed) && (
        <nav className="nav-group nav-group-secondary" aria-label="内容导航">
          {items.map((item) => (
            <NavButton
              key={item.id}
              label={item.label}
              icon={navIconForKey(item.iconKey)}
              active={props.page === item.id}
              tooltip={collapsedNow}
              onClick={() => props.onSelect(item.id)}
            />
          ))}
          {props.navigationFailed && (
            <NavButton label="内容暂不可用，点击重试" icon={CircleHelp} active={false} tooltip onClick={props.onRetryNavigation} />
          )}
        </nav>
      )}

      <footer className="sidebar-footer">
        <p className="secure-line">
          <span className="status-dot running" aria-hidden="true" />
          安全连接 · 已加密
        </p>
        <button type="button" className="account-row" onClick={props.onAccountRow}>
          <span className="avatar" aria-hidden="true">
            {email !== '' ? [...email][0].toUpperCase() : '·'}
          </span>
          <span className="account-text">
            <span className="account-email">{email !== '' ? email : '登录 Orvane'}</span>
            <span className="account-sub">系统设置</span>
          </span>
          <ChevronRight size={16} aria-hidden="true" />
        </button>
      </footer>
    </aside>
  );
});
