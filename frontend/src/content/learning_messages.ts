import { isRecord } from '../diagnostics/text';

// The learning page's tagged messages (protocol 1): what the application
// accepts from the frame. Anything else is ignored.

export const LEARNING_SOURCE = 'orvane-learning';
export const LEARNING_PROTOCOL = 1;
export const LEARNING_CAPABILITIES = ['login', 'bindEmail', 'openExternal'] as const;

export type LearningRequest =
  | { type: 'hello'; protocol: number }
  | { type: 'getTicket'; requestId: string }
  | { type: 'requestLogin' }
  | { type: 'requestBindEmail' }
  | { type: 'openExternal'; url: string };

const REQUEST_ID = /^[A-Za-z0-9_-]{1,64}$/;

export function parseLearningMessage(data: unknown): LearningRequest | null {
  if (!isRecord(data) || data.source !== LEARNING_SOURCE) return null;
  switch (data.type) {
    case 'hello':
      return typeof data.protocol === 'number' ? { type: 'hello', protocol: data.protocol } : null;
    case 'getTicket':
      return typeof data.requestId === 'string' && REQUEST_ID.test(data.requestId) ? { type: 'getTicket', requestId: data.requestId } : null;
    case 'requestLogin':
    case 'requestBindEmail':
      return { type: data.type };
    case 'openExternal':
      return typeof data.url === 'string' && data.url.length <= 2048 && data.url.toLowerCase().startsWith('https://')
        ? { type: 'openExternal', url: data.url }
        : null;
    default:
      return null;
  }
}

/** A message counts only from the frame's own window at the origin of the frame's URL. */
export function fromFrame(event: MessageEvent, frame: HTMLIFrameElement | null, frameUrl: string): boolean {
  if (!frame || event.source === null || event.source !== frame.contentWindow) return false;
  try {
    return event.origin === new URL(frameUrl).origin;
  } catch {
    return false;
  }
}
