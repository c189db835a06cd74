import { useEffect, useState } from 'react';
import { currentDisplayLayout, currentPresentationText, DISPLAY_LAYOUT_EVENT, type DisplayLayout, type PresentationText } from './display_layout';

/** The current layout and text size, re-read on every announced change. */
export function useDisplayLayout(): { layout: DisplayLayout; presentation: PresentationText } {
  const read = () => ({ layout: currentDisplayLayout(), presentation: currentPresentationText() });
  const [state, setState] = useState(read);
  useEffect(() => {
    const onChange = () => setState(read());
    window.addEventListener(DISPLAY_LAYOUT_EVENT, onChange);
    onChange();
    return () => window.removeEventListener(DISPLAY_LAYOUT_EVENT, onChange);
  }, []);
  return state;
}
