// The raw reference inside another page (the desktop's window), injected as
// one script: term.write of the benchmark's bytes into a terminal of the
// view's size, in the same browser as the view's run.
import { colouredChunks } from '../coloured_lines';
import { rawPerTaskRun, rawRun } from './raw_write';

(window as any).runRawBench = async (megabytes: number, size: { width: number; height: number }) => {
  const host = document.createElement('div');
  host.style.cssText = `position: fixed; left: 0; top: 0; z-index: 10000; width: ${size.width}px; height: ${size.height}px; background: #0d0f12`;
  document.body.appendChild(host);
  try {
    const chunks = colouredChunks(megabytes * 1024 * 1024);
    const rawMs = await rawRun(chunks, host);
    const rawPerTaskMs = await rawPerTaskRun(chunks, host);
    return { rawMs, rawPerTaskMs };
  } finally {
    host.remove();
  }
};
