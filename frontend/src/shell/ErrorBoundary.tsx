import { Component, type ErrorInfo, type ReactNode } from 'react';
import { reportRendererError } from './renderer_errors';

interface State {
  failed: boolean;
}

/** The last-resort screen: after the first render failure it stays until the page is reloaded. */
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    reportRendererError(error, 'react-render', info.componentStack ?? undefined);
  }

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="bootstrap-error" role="alert">
        <strong>页面暂时无法显示</strong>
        <p>请刷新后重试；如果问题持续存在，可提交诊断日志。</p>
      </div>
    );
  }
}
