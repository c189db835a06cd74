import { AlertTriangle, Loader2, RefreshCw } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from 'react';
import { invokeCommand } from '../bridge/invoke';
import { reportUiFailure } from '../diagnostics/record';
import { isRecord } from '../diagnostics/text';
import { platformBaseUrl } from '../platform/base_url';
import { currentTheme, subscribeTheme } from '../settings/appearance';
import { httpsUrl } from './content_navigation';
import { fromFrame, LEARNING_CAPABILITIES, LEARNING_PROTOCOL, LEARNING_SOURCE, parseLearningMessage } from './learning_messages';
import { requestLearningTicket } from './learning_ticket';
import './content.css';

// Content pages of the platform in sandboxed frames: an ordinary page that may
// ask for links to be opened in the browser, and the learning page that
// speaks a small tagged protocol with the application.

const SANDBOX = 'allow-forms allow-popups allow-scripts allow-same-origin';
const REMOTE_LOAD_LIMIT_MS = 12_000;
const LEARNING_READY_LIMIT_MS = 15_000;

type LoadState = 'loading' | 'ready' | 'failed';

/** The frame's URL with the given query parameters set, or "" when it is not a credential-free https URL. */
function frameUrlOf(url: string, params: Record<string, string>): string {
  const parsed = httpsUrl(url);
  if (!parsed) return '';
  for (const [name, value] of Object.entries(params)) parsed.searchParams.set(name, value);
  return parsed.href;
}

/** Loading and failure of one frame: `generation` is the frame element's key, raised by a reload. */
function useFrameLoad(limitMs: number) {
  const [generation, setGeneration] = useState(0);
  const [state, setState] = useState<LoadState>('loading');
  const stateNow = useRef(state);
  stateNow.current = state;
  useEffect(() => {
    setState('loading');
    const timer = setTimeout(() => {
      if (stateNow.current !== 'ready') setState('failed');
    }, limitMs);
    return () => clearTimeout(timer);
  }, [generation, limitMs]);
  return { generation, state, setState, reload: () => setGeneration((n) => n + 1) };
}

function UnavailablePage({ title, onReload }: { title: string; onReload?: () => void }) {
  return (
    <section className="view content-page" aria-label={title}>
      <div className="content-state">
        <AlertTriangle size={28} aria-hidden="true" />
        <p className="content-state-title">{`${title}暂时不可用`}</p>
        <p>请稍后重新打开此页面。</p>
        {onReload && (
          <button type="button" className="button secondary" onClick={onReload}>
            重新加载
          </button>
        )}
      </div>
    </section>
  );
}

function FrameBox(props: {
  title: string;
  state: LoadState;
  onReload: () => void;
  children: ReactNode;
}) {
  return (
    <section className="view content-page" aria-label={props.title}>
      {props.children}
      {props.state === 'loading' && (
        <div className="content-overlay" role="status">
          <Loader2 className="spin" size={20} aria-hidden="true" />
          {`正在加载${props.title}`}
        </div>
      )}
      {props.state === 'failed' && (
        <div className="content-overlay content-failed" role="alert">
          <p>{`${props.title}暂时无法打开，请检查网络后重试`}</p>
          <button type="button" className="button secondary" onClick={props.onReload}>
            <RefreshCw size={14} aria-hidden="true" />
            重新加载
          </button>
        </div>
      )}
    </section>
  );
}

function Frame({ frame, generation, title, src, onLoad }: {
  frame: RefObject<HTMLIFrameElement | null>;
  generation: number;
  title: string;
  src: string;
  onLoad?: () => void;
}) {
  return (
    <iframe
      key={generation}
      ref={frame}
      className="content-frame"
      title={title}
      src={src}
      sandbox={SANDBOX}
      referrerPolicy="no-referrer"
      onLoad={onLoad}
    />
  );
}

/** An ordinary content page; it may ask the window to open https/http links in the browser. */
export function RemotePageFrame({ url, title }: { url: string; title: string }) {
  const frameUrl = useMemo(() => frameUrlOf(url, { embed: '1' }), [url]);
  const frame = useRef<HTMLIFrameElement>(null);
  const load = useFrameLoad(REMOTE_LOAD_LIMIT_MS);

  useEffect(() => {
    const onMessage = (event: MessageEvent) => {
      // Only the page this frame was opened on: a site it navigated to may not open links.
      if (!fromFrame(event, frame.current, frameUrl)) return;
      const data: unknown = event.data;
      if (!isRecord(data) || data.type !== 'orvane-open-external-url' || typeof data.url !== 'string') return;
      invokeCommand('open_external_url', { url: data.url }).catch((error: unknown) =>
        reportUiFailure('remote-page-external-link-open', error, { errorStage: 'navigation' }),
      );
    };
    window.addEventListener('message', onMessage);
    return () => window.removeEventListener('message', onMessage);
  }, [frameUrl]);

  if (frameUrl === '') return <UnavailablePage title={title} onReload={load.reload} />;
  return (
    <FrameBox title={title} state={load.state} onReload={load.reload}>
      <Frame frame={frame} generation={load.generation} title={title} src={frameUrl} onLoad={() => load.setState('ready')} />
    </FrameBox>
  );
}

export interface LearningPageFrameProps {
  url: string;
  title: string;
  accountKey: string;
  signedIn: boolean;
  onRequestLogin: () => void;
  onRequestBindEmail: () => void;
}

/** The learning page, which greets, asks for tickets and sign-in, and follows theme and account. */
export function LearningPageFrame(props: LearningPageFrameProps) {
  const { url, title, accountKey } = props;
  // The theme in the URL is the one at first opening; later changes are posted.
  const frameUrl = useMemo(() => frameUrlOf(url, { embed: '1', theme: currentTheme() }), [url]);
  const frame = useRef<HTMLIFrameElement>(null);
  const load = useFrameLoad(LEARNING_READY_LIMIT_MS);
  const latest = useRef(props);
  latest.current = props;

  // Posts to the frame's window at the frame URL's origin only; nothing before the frame exists.
  const post = useRef((_message: Record<string, unknown>) => {});
  post.current = (message) => {
    const target = frame.current?.contentWindow;
    if (!target || frameUrl === '') return;
    target.postMessage({ ...message, source: LEARNING_SOURCE }, new URL(frameUrl).origin);
  };

  useEffect(() => {
    const onMessage = (event: MessageEvent) => {
      if (!fromFrame(event, frame.current, frameUrl)) return;
      const message = parseLearningMessage(event.data);
      if (!message) return;
      switch (message.type) {
        case 'hello':
          load.setState('ready');
          post.current({
            type: 'ready',
            protocol: LEARNING_PROTOCOL,
            capabilities: [...LEARNING_CAPABILITIES],
            theme: currentTheme(),
            signedIn: latest.current.signedIn,
          });
          break;
        case 'getTicket':
          void requestLearningTicket(platformBaseUrl()).then((result) => post.current({ type: 'ticket', requestId: message.requestId, ...result }));
          break;
        case 'requestLogin':
          latest.current.onRequestLogin();
          break;
        case 'requestBindEmail':
          latest.current.onRequestBindEmail();
          break;
        case 'openExternal':
          invokeCommand('open_external_url', { url: message.url }).catch((error: unknown) =>
            reportUiFailure('learning-external-link-open', error, { errorStage: 'navigation' }),
          );
          break;
      }
    };
    window.addEventListener('message', onMessage);
    return () => window.removeEventListener('message', onMessage);
    // load.setState is a state setter: stable
  }, [frameUrl]);

  useEffect(() => {
    post.current({ type: 'theme', theme: currentTheme() });
    return subscribeTheme((theme) => post.current({ type: 'theme', theme }));
  }, []);

  const firstKey = useRef(accountKey);
  useEffect(() => {
    if (accountKey === firstKey.current) return;
    firstKey.current = accountKey;
    post.current({ type: 'sessionChanged', signedIn: latest.current.signedIn });
  }, [accountKey]);

  if (frameUrl === '') return <UnavailablePage title={title} />;
  return (
    <FrameBox title={title} state={load.state} onReload={load.reload}>
      <Frame frame={frame} generation={load.generation} title={title} src={frameUrl} />
    </FrameBox>
  );
}
