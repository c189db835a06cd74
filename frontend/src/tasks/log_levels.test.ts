import { describe, expect, it } from 'vitest';
import { filterLog } from './log_levels';

const LOG = ['08:00:01  INFO  开始', '08:00:02  DEBUG  细节', 'curl: (7) Failed to connect', 'WARN  第 1/1 种安装方式失败', '08:00:05  ERROR  结束'].join('\n');

describe('the task log filter', () => {
  it.each([
    ['all', false, ['08:00:01  INFO  开始', 'curl: (7) Failed to connect', 'WARN  第 1/1 种安装方式失败', '08:00:05  ERROR  结束'], 1],
    ['all', true, LOG.split('\n'), 0],
    ['problems', false, ['curl: (7) Failed to connect', 'WARN  第 1/1 种安装方式失败', '08:00:05  ERROR  结束'], 1],
    ['problems', true, ['curl: (7) Failed to connect', 'WARN  第 1/1 种安装方式失败', '08:00:05  ERROR  结束'], 0],
  ] as const)('%s with debug shown %s', (filter, showDebug, lines, hidden) => {
    expect(filterLog(LOG, filter, showDebug)).toEqual({ text: lines.join('\n'), hiddenDebug: hidden });
  });
});
