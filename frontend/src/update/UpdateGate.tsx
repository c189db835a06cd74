import { Download, RefreshCw, X } from 'lucide-react';
import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from 'react';
import { invokeCommand } from '../bridge/invoke';
import { desktopShell, isDesktopShell, type ChannelRef } from '../bridge/shell';
import { reportUiFailure } from '../diagnostics/record';
import { errorText, isRecord } from '../diagnostics/text';
import { useFocusTrap } from '../ui/focus_trap';
import {
  downloadUrlsFor,
  fetchUpdatePolicy,
  updateOffered,
  versionBlocked,
  type UpdateInfo,
  type UpdatePolicy,
  type UpdateProgress,
} from './update_policy';
import './update.css';

const CHECK_INTERVAL_MS = 300_000;

interface UpdateOffer {
  version: string;
  open: () => void;
}

const OfferContext = createContext<UpdateOffer | null>(null);

interface Downloaded {
  path: string;
  target: string;
}

function progressOf(message: unknown): UpdateProgress | null {
  if (!isRecord(message)) return null;
  const number = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : 0);
  return { downloadedBytes: number(message.downloadedBytes), totalBytes: number(message.totalBytes), sourceIndex: number(message.sourceIndex) };
}

/** Downloads the installer with progress on a channel of its own; answers the installer's path. */
async function downloadUpdate(urls: string[], targetVersion: string, onProgress: (progress: UpdateProgress) => void): Promise<string> {
  const shell = desktopShell();
  let channel: ChannelRef | undefined;
  if (shell) {
    channel = shell.channel((message) => {
      const progress = progressOf(message);
      if (progress) onProgress(progress);
    });
  }
  try {
    return await invokeCommand<string>('desktop_download_update', { urls, targetVersion, onProgress: channel });
  } finally {
    if (shell && channel) shell.closeChannel(channel);
  }
}

/**
 * Holds the application back while the running desktop version is blocked,
 * and offers a newer version otherwise. Checks at mount, every five minutes
 * and whenever the window gains focus.
 */
export function UpdateGate({ children }: { children: ReactNode }) {
  const [info, setInfo] = useState<UpdateInfo | null>(null);
  const [policy, setPolicy] = useState<UpdatePolicy | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  const [downloaded, setDownloaded] = useState<Downloaded | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);

  const check = useCallback(async () => {
    if (!isDesktopShell()) return;
    setInfo(await invokeCommand<UpdateInfo>('desktop_update_info'));
    setPolicy(await fetchUpdatePolicy());
  }, []);

  useEffect(() => {
    const automatic = () => void check().catch((failure: unknown) => reportUiFailure('desktop-update-policy', failure));
    automatic();
    const timer = setInterval(automatic, CHECK_INTERVAL_MS);
    window.addEventListener('focus', automatic);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', automatic);
    };
  }, [check]);

  const blocked = info !== null && safely(() => versionBlocked(info.version, policy));
  const offered = info !== null && safely(() => updateOffered(info.version, info.platform, policy));
  const urls = info ? downloadUrlsFor(info.platform, policy) : null;
  const target = policy?.targetVersion ?? '';

  const recheck = () => void check().catch((failure: unknown) => setError(errorText(failure)));
  const open = useCallback(() => {
    setDialogOpen(true);
    setError('');
    void check().catch((failure: unknown) => setError(errorText(failure)));
  }, [check]);

  const install = async () => {
    setError('');
    setBusy(true);
    try {
      let path = downloaded && downloaded.target === target ? downloaded.path : '';
      if (path === '') {
        setProgress(null);
        path = await downloadUpdate(urls ?? [], target, setProgress);
        setDownloaded({ path, target });
      }
      await invokeCommand('desktop_install_update', { path });
    } catch (failure) {
      setError(errorText(failure));
      void reportUiFailure('desktop-update-install', failure);
    } finally {
      setBusy(false);
    }
  };

  const screen = (optional: boolean) => (
    <UpdateScreen
      optional={optional}
      currentVersion={info?.version ?? ''}
      platform={info?.platform ?? ''}
      target={target}
      message={policy?.message ?? ''}
      urls={urls}
      busy={busy}
      error={error}
      progress={progress}
      downloadedForTarget={downloaded !== null && downloaded.target === target}
      onInstall={() => void install()}
      onRecheck={recheck}
      onClose={() => setDialogOpen(false)}
    />
  );

  if (blocked) return screen(false);
  const offer = offered && info ? { version: target, open } : null;
  return (
    <OfferContext.Provider value={offer}>
      {children}
      {dialogOpen && offered && screen(true)}
    </OfferContext.Provider>
  );
}

// A policy validated against this program's version cannot fail to compare;
// an unversioned program is simply neither blocked nor offered anything.
function safely(test: () => boolean): boolean {
  try {
    return test();
  } catch {
    return false;
  }
}

/** The offer beside the workbench's title, while a newer version is offered. */
export function DesktopUpdateEntry() {
  const offer = useContext(OfferContext);
  if (!offer) return null;
  return (
    <button
      type="button"
      className="btn btn-ghost btn-sm desktop-update-entry"
      title={`发现新版本 ${offer.version}，点击检查并查看更新`}
      onClick={offer.open}
    >
      <Download size={14} aria-hidden="true" />
      {`新版本 ${offer.version}`}
    </button>
  );
}

interface UpdateScreenProps {
  optional: boolean;
  currentVersion: string;
  platform: string;
  target: string;
  message: string;
  urls: string[] | null;
  busy: boolean;
  error: string;
  progress: UpdateProgress | null;
  downloadedForTarget: boolean;
  onInstall: () => void;
  onRecheck: () => void;
  onClose: () => void;
}

const MIB = 1_048_576;

function UpdateScreen(props: UpdateScreenProps) {
  const { optional, busy, progress, urls, error } = props;
  const card = useRef<HTMLElement>(null);
  const busyNow = useRef(busy);
  busyNow.current = busy;
  // Escape is consumed either way; only the optional dialog closes on it.
  useFocusTrap(card, {
    active: true,
    onEscape: () => {
      if (optional && !busyNow.current) props.onClose();
    },
  });

  const title = optional ? '发现新版本' : '需要更新 Orvane';
  const text = props.message !== '' ? props.message : optional ? '新版本已发布，可以下载并安装更新。' : '当前版本已停止使用，请更新后继续。';
  const hasUrls = urls !== null && urls.length > 0;
  const total = progress?.totalBytes ?? 0;
  const percent = total > 0 ? Math.round(Math.min(100, (100 * (progress?.downloadedBytes ?? 0)) / total)) : null;
  const megabytes = ((progress?.downloadedBytes ?? 0) / MIB).toFixed(1);
  const primary = busy ? '正在更新…' : props.downloadedForTarget ? '重新开启安装程序' : error !== '' ? '重试下载并更新' : '下载并安装更新';

  return (
    <div className={`desktop-update-screen${optional ? ' desktop-update-optional' : ''}`}>
      <section ref={card} className="desktop-update-card" role="dialog" aria-modal="true" aria-labelledby="desktop-update-title" tabIndex={-1}>
        {optional && (
          <button type="button" className="desktop-update-close" aria-label="关闭更新" disabled={busy} onClick={props.onClose}>
            <X size={16} aria-hidden="true" />
          </button>
        )}
        <Download className="desktop-update-icon" size={40} aria-hidden="true" />
        <h2 id="desktop-update-title">{title}</h2>
        <p>{text}</p>
        <p className="desktop-update-version">{`当前版本 ${props.currentVersion} → ${props.target}`}</p>
        {busy && (
          <div className="desktop-update-progress" role="status">
            <p>{props.downloadedForTarget ? '正在开启安装程序…' : `正在下载 ${megabytes} MB${percent !== null ? ` · ${percent}%` : ''}`}</p>
            <progress max={100} {...(percent !== null ? { value: percent } : {})} aria-label="下载进度" />
            {progress && urls && <p className="desktop-update-source">{`下载地址 ${progress.sourceIndex + 1}/${urls.length}`}</p>}
          </div>
        )}
        {!hasUrls && <p role="alert">{`尚未配置 ${props.platform} 的安装包，请联系管理员。`}</p>}
        {error !== '' && (
          <p className="desktop-update-error" role="alert">
            {error}
          </p>
        )}
        <div className="desktop-update-actions">
          <button type="button" className="button primary" disabled={busy || !hasUrls} onClick={props.onInstall}>
            {primary}
          </button>
          <button type="button" className="button secondary" disabled={busy} onClick={props.onRecheck}>
            <RefreshCw size={14} aria-hidden="true" />
            重新检查
          </button>
        </div>
        <p className="desktop-update-note">安装程序将关闭当前 Orvane，并完成更新。</p>
      </section>
    </div>
  );
}
