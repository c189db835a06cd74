import type { ContentPageViewProps } from '../shell/view_slots';
import { LearningPageFrame, RemotePageFrame } from './ContentFrames';

/** The learning page for the item "learning", an ordinary content page for any other. */
export function ContentPageView({ item, accountKey, signedIn, onRequestLogin, onRequestBindEmail }: ContentPageViewProps) {
  if (item.id === 'learning') {
    return (
      <LearningPageFrame
        url={item.url}
        title={item.label}
        accountKey={accountKey}
        signedIn={signedIn}
        onRequestLogin={onRequestLogin}
        onRequestBindEmail={onRequestBindEmail}
      />
    );
  }
  return <RemotePageFrame url={item.url} title={item.label} />;
}
