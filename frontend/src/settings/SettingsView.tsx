import { Check, LogOut, Mail, Monitor, Moon, RefreshCw, Smartphone, Sun, TerminalSquare, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { EmailBindingDialog } from '../account/EmailBindingDialog';
import { isDesktopShell } from '../bridge/shell';
import { readRuntimeVersions, restartLocalService, type LocalRuntimeVersions } from '../catalog/agent_services';
import { reportUiFailure } from '../diagnostics/record';
import { errorText } from '../diagnostics/text';
import { readAccount } from '../platform/account_session';
import { platformBaseUrl } from '../platform/base_url';
import { setDisplayLayout, setPresentationText, type PresentationText } from '../shell/display_layout';
import { useDisplayLayout } from '../shell/use_display_layout';
import type { SettingsViewProps } from '../shell/view_slots';
import { useFocusTrap } from '../ui/focus_trap';
import { setAppearance, type Theme } from './appearance';
import { useTheme } from './use_theme';
import {
  readAutoStartSettings,
  readTerminalSettings,
  setAutoStartEnabled,
  setTerminalPreference,
  type AutoStartSettings,
  type TerminalSettings,
} from './desktop_settings';
import { NO_SYSTEM_TERMINAL_TEXT } from './terminal_availability';
import './settings.css';

const REVEAL_CLICKS = 3;
const REVEAL_WINDOW_MS = 1_500;
const REVEAL_TOOLTIP = '连续点击三次显示竖屏展示设置';

/** Counts clicks that follow each other within 1.5 s; the third reveals for good. */
function useRevealClicks(): [boolean, () => void] {
  const [revealed, setRevealed] = useState(false);
  const count = useRef({ clicks: 0, last: Number.NEGATIVE_INFINITY });
  const click = () => {
    const now = Date.now();
    const state = count.current;
    state.clicks = now - state.last <= REVEAL_WINDOW_MS ? state.clicks + 1 : 1;
    state.last = now;
    if (state.clicks >= REVEAL_CLICKS) {
      state.clicks = 0;
      setRevealed(true);
    }
  };
  return [revealed, click];
}

function ErrorStrip({ text }: { text: string }) {
  if (text === '') return null;
  return (
    <p className="info-strip error-strip" role="alert">
      {text}
    </p>
  );
}

function messageOf(error: unknown, fallback: string): string {
  return error instanceof Error ? error.message || fallback : typeof error === 'string' && error !== '' ? error : fallback;
}

/** The settings page: appearance, local service, terminal, start at sign-in and the account. */
export function SettingsView({ email, bindEmailRequest, onBindEmailHandled, onEmailBound, onSignOut }: SettingsViewProps) {
  const signedIn = email !== null && email !== '';
  const [revealed, countClick] = useRevealClicks();
  const [account, setAccount] = useState<Record<string, unknown> | null>(null);
  const [accountLoading, setAccountLoading] = useState(false);
  const [accountError, setAccountError] = useState('');
  const [bindingOpen, setBindingOpen] = useState(false);
  const accountRequest = useRef(0);

  const loadAccount = async () => {
    const request = ++accountRequest.current;
    setAccountLoading(true);
    setAccountError('');
    try {
      const record = await readAccount(platformBaseUrl());
      if (request === accountRequest.current) setAccount(record);
    } catch (error) {
      if (request !== accountRequest.current) return;
      setAccountError(error instanceof Error ? error.message : '账户信息暂时不可用');
      void reportUiFailure('account-refresh-ui', error, { errorStage: 'account' });
    } finally {
      if (request === accountRequest.current) setAccountLoading(false);
    }
  };

  useEffect(() => {
    if (signedIn) void loadAccount();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [email]);

  useEffect(() => {
    if (bindEmailRequest === 0) return;
    setBindingOpen(true);
    onBindEmailHandled();
  }, [bindEmailRequest, onBindEmailHandled]);

  const boundEmail = typeof account?.boundEmail === 'string' && account.boundEmail !== '' ? account.boundEmail : null;
  const generatedEmail = typeof account?.generatedEmail === 'string' && account.generatedEmail !== '' ? account.generatedEmail : null;

  return (
    <section className="view settings-view" aria-label="系统设置">
      <header className="page-header">
        <div>
          <h2>
            <button type="button" className="reveal-title" title={REVEAL_TOOLTIP} onClick={countClick}>
              系统设置
            </button>
          </h2>
          <p>管理外观、本机服务和账户。</p>
        </div>
        {signedIn && (
          <div className="header-actions">
            <button type="button" className="button secondary" disabled={accountLoading} onClick={() => void loadAccount()}>
              <RefreshCw size={14} className={accountLoading ? 'spin' : undefined} aria-hidden="true" />
              刷新
            </button>
          </div>
        )}
      </header>

      <AppearanceSection revealed={revealed} onTitleClick={countClick} />

      {signedIn && <ErrorStrip text={accountError} />}

      {signedIn && (
        <section className="settings-section account-settings" aria-label="账户">
          <div className="account-box">
            <span className="account-avatar" aria-hidden="true">
              {email.charAt(0).toUpperCase()}
            </span>
            <div className="settings-account-text">
              <p className="account-address">{email}</p>
              {boundEmail ? (
                <p className="muted">{`已绑定 ${boundEmail}`}</p>
              ) : (
                <p className="account-recovery-warning">请记录这个账号到别的地方，绑定邮箱可在电脑重装系统后找回相关权益</p>
              )}
            </div>
            <button type="button" className="button secondary" onClick={() => setBindingOpen(true)}>
              <Mail size={14} aria-hidden="true" />
              {boundEmail ? '邮箱信息' : '绑定邮箱'}
            </button>
            <button type="button" className="button secondary" onClick={() => void onSignOut()}>
              <LogOut size={14} aria-hidden="true" />
              退出登录
            </button>
          </div>
        </section>
      )}

      {bindingOpen && (
        <EmailBindingDialog
          accountEmail={generatedEmail ?? email ?? ''}
          boundEmail={boundEmail}
          onClose={() => setBindingOpen(false)}
          onBound={(address) => {
            setAccount((record) => ({ ...(record ?? {}), boundEmail: address }));
            setBindingOpen(false);
            onEmailBound(address);
          }}
        />
      )}

      {isDesktopShell() && <VersionsSection />}
      <TerminalSection />
      <AutoStartSection />

      {!signedIn && (
        <section className="settings-section account-settings" aria-label="账户">
          <div className="account-box">
            <span className="account-avatar" aria-hidden="true">
              ·
            </span>
            <div className="settings-account-text">
              <p className="account-address">尚未登录</p>
              <p className="muted">登录后可绑定邮箱并保护账号权益</p>
            </div>
          </div>
        </section>
      )}
    </section>
  );
}

const THEME_OPTIONS: readonly { value: Theme; label: string; icon: typeof Sun }[] = [
  { value: 'light', label: '浅色模式', icon: Sun },
  { value: 'dark', label: '深色模式', icon: Moon },
];

const TEXT_SIZES: readonly { value: PresentationText; label: string }[] = [
  { value: 'standard', label: '紧凑' },
  { value: 'large', label: '适中' },
  { value: 'extra', label: '大号' },
];

function AppearanceSection({ revealed, onTitleClick }: { revealed: boolean; onTitleClick: () => void }) {
  const theme = useTheme();
  return (
    <section className="settings-section appearance-settings" aria-label="外观">
      <h3>
        <button type="button" className="reveal-title" title={REVEAL_TOOLTIP} onClick={onTitleClick}>
          外观
        </button>
      </h3>
      <div className="settings-box">
        <div className="settings-row-text">
          <p className="settings-row-title">界面主题</p>
          <p className="muted">立即应用到整个工具箱，下次打开时保留选择。</p>
        </div>
        <div className="theme-options" role="group" aria-label="界面主题">
          {THEME_OPTIONS.map(({ value, label, icon: Icon }) => (
            <button
              key={value}
              type="button"
              className={`theme-option${theme === value ? ' current' : ''}`}
              aria-pressed={theme === value}
              onClick={() => setAppearance(value)}
            >
              <span className={`theme-swatch theme-swatch-${value}`} aria-hidden="true">
                <span className="swatch-strip" />
                <span className="swatch-card" />
                <span className="swatch-card" />
              </span>
              <span className="theme-option-label">
                <Icon size={14} aria-hidden="true" />
                {label}
                {theme === value && <Check size={14} aria-hidden="true" />}
              </span>
            </button>
          ))}
        </div>
      </div>
      {revealed && <PortraitBox />}
    </section>
  );
}

function PortraitBox() {
  const box = useRef<HTMLDivElement>(null);
  const { layout, presentation } = useDisplayLayout();
  const [switching, setSwitching] = useState(false);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    box.current?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
  }, []);
  const toggle = async () => {
    setSwitching(true);
    setFailed(false);
    try {
      await setDisplayLayout(layout === 'portrait' ? 'desktop' : 'portrait');
    } catch {
      setFailed(true);
    } finally {
      setSwitching(false);
    }
  };
  return (
    <div ref={box} className="settings-box portrait-settings">
      <div className="settings-row">
        <Smartphone size={18} aria-hidden="true" />
        <div className="settings-row-text">
          <p className="settings-row-title">竖屏展示</p>
          <p className="muted">适合手机观看和直播。关闭后恢复桌面窗口和布局，不中断正在运行的会话。</p>
        </div>
        <button
          type="button"
          role="switch"
          className="switch"
          aria-label="竖屏展示"
          aria-checked={layout === 'portrait'}
          disabled={switching}
          onClick={() => void toggle()}
        />
      </div>
      <div className="settings-row">
        <div className="settings-row-text">
          <p className="settings-row-title">竖屏字号</p>
        </div>
        <div className="segmented" role="group" aria-label="竖屏字号">
          {TEXT_SIZES.map(({ value, label }) => (
            <button key={value} type="button" aria-pressed={presentation === value} onClick={() => setPresentationText(value)}>
              {label}
            </button>
          ))}
        </div>
      </div>
      <p className="muted settings-note">
        <Monitor size={14} aria-hidden="true" />
        仅用于竖屏展示，正常桌面的字号保持不变。
      </p>
      {failed && <p role="alert">窗口切换失败，请重试；当前布局已保留。</p>}
    </div>
  );
}

function VersionsSection() {
  const [versions, setVersions] = useState<LocalRuntimeVersions | null>(null);
  const [loading, setLoading] = useState(true);
  const [restarting, setRestarting] = useState(false);
  const [status, setStatus] = useState('');
  const restartingNow = useRef(false);

  const load = async () => {
    setLoading(true);
    try {
      setVersions(await readRuntimeVersions());
    } catch (error) {
      setVersions(null);
      void reportUiFailure('account-runtime-versions', error, { errorStage: 'account' });
    } finally {
      setLoading(false);
    }
  };
  useEffect(() => {
    void load();
  }, []);

  const restart = async () => {
    if (restartingNow.current) return;
    if (!window.confirm('强制重启本机服务会中断正在执行的安装和会话连接，确定继续？')) return;
    restartingNow.current = true;
    setRestarting(true);
    setStatus('');
    try {
      setVersions(await restartLocalService());
      setStatus('本机服务已重启');
    } catch (error) {
      setStatus(errorText(error));
      void reportUiFailure('daemon-force-restart', error);
    } finally {
      restartingNow.current = false;
      setRestarting(false);
    }
  };

  const reading = loading ? '读取中…' : null;
  return (
    <section className="settings-section versions-settings" aria-label="本机运行版本">
      <div className="settings-section-header">
        <h3>本机运行版本</h3>
        <button type="button" className="icon-button" title="刷新版本信息" aria-label="刷新" disabled={loading} onClick={() => void load()}>
          <RefreshCw size={14} className={loading ? 'spin' : undefined} aria-hidden="true" />
        </button>
      </div>
      <div className="settings-box">
        <div className="settings-row">
          <div className="settings-row-text">
            <p className="settings-row-title">Desktop</p>
            <p className="muted">当前桌面客户端</p>
          </div>
          <span className="version-value">{versions?.desktopVersion || reading || '未知'}</span>
        </div>
        <div className="settings-row">
          <div className="settings-row-text">
            <p className="settings-row-title">daemon</p>
            <p className="muted">当前连接的本机后台服务</p>
          </div>
          {versions?.daemonVersion || reading ? (
            <span className="version-value">{versions?.daemonVersion || reading}</span>
          ) : (
            <span className="version-value muted">未连接</span>
          )}
        </div>
        <button type="button" className="button secondary" disabled={restarting} onClick={() => void restart()}>
          <RefreshCw size={14} className={restarting ? 'spin' : undefined} aria-hidden="true" />
          {restarting ? '正在重启…' : '强制重启'}
        </button>
        {status !== '' && (
          <p className="muted" role="status">
            {status}
          </p>
        )}
      </div>
    </section>
  );
}

function TerminalSection() {
  const [settings, setSettings] = useState<TerminalSettings | null>(null);
  const [busy, setBusy] = useState(true);
  const [error, setError] = useState('');

  useEffect(() => {
    readTerminalSettings()
      .then(setSettings, (failure: unknown) => {
        setError(messageOf(failure, '无法读取终端设置'));
        void reportUiFailure('terminal-settings-read', failure, { errorStage: 'settings' });
      })
      .finally(() => setBusy(false));
  }, []);

  const choose = async (terminalId: string) => {
    if (!settings || busy || terminalId === settings.selected) return;
    setBusy(true);
    setError('');
    try {
      setSettings(await setTerminalPreference(terminalId));
    } catch (failure) {
      setError(messageOf(failure, '无法保存终端设置'));
      void reportUiFailure('terminal-settings-write', failure, { errorStage: 'settings' });
    } finally {
      setBusy(false);
    }
  };

  const options = settings?.options ?? [];
  if (settings === null || (options.length === 0 && settings.platform !== 'linux')) {
    return <ErrorStrip text={error} />;
  }
  return (
    <section className="settings-section terminal-settings" aria-label="会话终端">
      <h3>会话终端</h3>
      <div className="settings-box">
        <div className="settings-row">
          <TerminalSquare size={18} aria-hidden="true" />
          <div className="settings-row-text">
            <p className="settings-row-title">默认外部终端</p>
            <p className="muted">
              {options.length === 0
                ? NO_SYSTEM_TERMINAL_TEXT
                : settings?.platform === 'windows'
                  ? '新窗口默认使用 PowerShell，也可以切换为 CMD'
                  : '仅显示本机已安装的常用终端'}
            </p>
          </div>
          {options.length > 0 && (
            <select aria-label="默认外部终端" value={settings?.selected} disabled={busy} onChange={(event) => void choose(event.target.value)}>
              {options.map((option) => (
                <option key={option.id} value={option.id}>
                  {option.label}
                </option>
              ))}
            </select>
          )}
        </div>
        {error !== '' && <p role="alert">{error}</p>}
      </div>
    </section>
  );
}

function AutoStartSection() {
  const [settings, setSettings] = useState<AutoStartSettings | null>(null);
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  const [warningOpen, setWarningOpen] = useState(false);

  useEffect(() => {
    if (!isDesktopShell()) {
      setLoading(false);
      return;
    }
    readAutoStartSettings()
      .then(setSettings, (failure: unknown) => {
        setError(messageOf(failure, '无法读取开机启动设置'));
        void reportUiFailure('auto-start-settings-read', failure, { errorStage: 'settings' });
      })
      .finally(() => setLoading(false));
  }, []);

  const save = async (enabled: boolean) => {
    setSaving(true);
    setError('');
    try {
      setSettings(await setAutoStartEnabled(enabled));
      setWarningOpen(false);
    } catch (failure) {
      setError(messageOf(failure, '无法保存开机启动设置'));
      void reportUiFailure('auto-start-settings-write', failure, { errorStage: 'settings' });
    } finally {
      setSaving(false);
    }
  };

  if (!settings?.supported) {
    return <ErrorStrip text={error} />;
  }
  return (
    <section className="settings-section auto-start-settings" aria-label="本机服务">
      <h3>本机服务</h3>
      <div className="settings-box">
        <label className="settings-row">
          <div className="settings-row-text">
            <p className="settings-row-title">登录时启动 Orvane</p>
            <p className="muted">Orvane 负责运行本地路由；关闭后，需手动打开 Orvane 才能使用 Agent。</p>
          </div>
          <input
            type="checkbox"
            aria-label="登录时启动 Orvane"
            checked={settings.enabled}
            disabled={loading || saving}
            onChange={(event) => {
              if (event.target.checked) void save(true);
              else setWarningOpen(true);
            }}
          />
        </label>
        {error !== '' && !warningOpen && <p role="alert">{error}</p>}
      </div>
      {warningOpen && <AutoStartWarning saving={saving} error={error} onKeep={() => setWarningOpen(false)} onTurnOff={() => void save(false)} />}
    </section>
  );
}

function AutoStartWarning({ saving, error, onKeep, onTurnOff }: { saving: boolean; error: string; onKeep: () => void; onTurnOff: () => void }) {
  const dialog = useRef<HTMLElement>(null);
  const savingNow = useRef(saving);
  savingNow.current = saving;
  useFocusTrap(dialog, {
    active: true,
    onEscape: () => {
      if (!savingNow.current) onKeep();
    },
  });
  return (
    <div className="modal-backdrop">
      <section ref={dialog} className="modal" role="dialog" aria-modal="true" aria-labelledby="auto-start-warning-title" tabIndex={-1}>
        <header className="modal-header">
          <div>
            <p className="eyebrow">登录启动设置</p>
            <h2 id="auto-start-warning-title">关闭自动启动？</h2>
            <p className="modal-lead">关闭后，登录时不会启动 Orvane。</p>
          </div>
          <button type="button" className="icon-button" aria-label="保持开启并关闭弹窗" disabled={saving} onClick={onKeep}>
            <X size={16} aria-hidden="true" />
          </button>
        </header>
        <p>Orvane 未运行时，本地路由也不会运行，CLI 和桌面 Agent 可能无法对话。你需要手动打开 Orvane 才能使用这些 Agent。</p>
        {error !== '' && <p role="alert">{error}</p>}
        <footer className="modal-footer">
          <button type="button" className="button secondary" disabled={saving} onClick={onKeep}>
            保持开启
          </button>
          <button type="button" className="button primary" disabled={saving} onClick={onTurnOff}>
            {saving ? '正在保存…' : '仍然关闭'}
          </button>
        </footer>
      </section>
    </div>
  );
}
