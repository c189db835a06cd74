import { describe, expect, it } from 'vitest';
import { durationText, formatTaskLog, maskTaskText, shownTaskMessage } from './task_text';

const HOST = 'api.orvane.test';
const json = (record: Record<string, unknown>) => JSON.stringify(record);
// A time without zone is local time, so the expected time of day holds in any zone.
const AT = '2024-05-01T08:09:10';

describe('durationText', () => {
  it.each([
    [125, '2 分钟 5 秒'],
    [120, '2 分钟'],
    [59, '59 秒'],
    [0, '0 秒'],
    [-3, '0 秒'],
    [61.9, '1 分钟 1 秒'],
    [3600, '60 分钟'],
  ])('%s s reads %s', (seconds, text) => {
    expect(durationText(seconds)).toBe(text);
  });
});

describe('maskTaskText', () => {
  it.each([
    {
      name: 'a download link and a Windows path, the words around them kept',
      text: '下载 https://cdn.example.com/a/b.zip?x=1 到 C:\\Users\\me\\AppData\\pkg.zip 完成',
      masked: '下载 [下载地址] 到 [本地路径] 完成',
    },
    { name: 'the service host as a whole word', text: `连接 ${HOST} 成功，myapi.orvane.testing 不变`, masked: '连接 [服务地址] 成功，myapi.orvane.testing 不变' },
    { name: 'install network words removed', text: 'via install-proxy tunnel and Cloudflare Ray worker edgeaddress relay ok', masked: 'via and ok' },
    { name: 'address-like keys with their values', text: 'started host=10.0.0.1 port=443 Args=--x stdout=abc done', masked: 'started done' },
    { name: 'a word that only contains a key stays', text: 'ghost=1 workers busy', masked: 'ghost=1 workers busy' },
    { name: 'Linux home paths', text: 'wrote /home/ann/.config/x.json and /root/.npmrc', masked: 'wrote [本地路径] and [本地路径]' },
    { name: "the daemon's socket paths", text: 'dial /run/user/1000/orvane/Orvane.sock or /tmp/orvane-1000/orvane/Orvane.sock: refused', masked: 'dial [本地路径] or [本地路径]: refused' },
    { name: 'other absolute paths stay', text: 'using /usr/bin/node', masked: 'using /usr/bin/node' },
    { name: 'blank runs collapse and the ends are trimmed', text: '  a \t  b  ', masked: 'a b' },
  ])('$name', ({ text, masked }) => {
    expect(maskTaskText(text, HOST)).toBe(masked);
  });
});

describe('shownTaskMessage', () => {
  it.each([
    ['正在准备安装网络', '正在准备'],
    ['网络代理已就绪', '正在准备'],
    ['准备下载所需的网络资源', '正在准备'],
    ['网络隧道连接中', '正在准备'],
    ['worker tunnel connected', '正在准备'],
    ['workflow action install failed: exit status 1', '操作未完成，请检查安装环境后重试。'],
    ['npm  ERR! code E404', '操作未完成，请检查安装环境后重试。'],
    ['正在安装 https://registry.example/x.tgz', '正在安装 [下载地址]'],
  ])('%s → %s', (message, shown) => {
    expect(shownTaskMessage(message, HOST)).toBe(shown);
  });
});

describe('formatTaskLog', () => {
  it.each([
    {
      name: 'a failed method that will try the next one',
      log: json({ time: AT, level: 'WARN', msg: 'workflow action method failed', operation: 'install', methodNumber: 2, methodCount: 3, error: 'exit status 1', willTryNext: true }),
      shown: '08:09:10  WARN  第 2/3 种安装方式失败（退出码 1），即将尝试下一种方式',
    },
    {
      name: 'the last method failing after a wait, with the operation from the action',
      log: json({ msg: 'workflow action method failed; trying remaining methods', action: 'agent.upgrade', methodIndex: 0, elapsedSeconds: 125, error: 'exit code 3', willTryNext: false }),
      shown: 'INFO  第 1 种更新方式失败（退出码 3），已等待 2 分钟 5 秒，本步骤已无其他方式',
    },
    {
      name: 'a timed-out method shows no exit code',
      log: json({ msg: 'workflow action method retrying', operation: 'prepare-node', timedOut: true, error: 'exit status 2' }),
      shown: 'INFO  当前运行环境准备方式超时，即将重试当前方式',
    },
    {
      name: 'a started method with its attempt and limit',
      log: json({ msg: 'workflow action method started', operation: 'verify', methodNumber: 1, methodCount: 2, attempt: 2, timeoutSeconds: 600 }),
      shown: 'INFO  开始第 1/2 种安装检查方式，第 2 次尝试（单次最多等待 10 分钟）',
    },
    {
      name: 'completed, still running and interrupted',
      log: [
        json({ msg: 'workflow action method completed', operation: 'uninstall', methodNumber: 1, elapsedSeconds: 59 }),
        json({ msg: 'published lifecycle script still running', operation: 'detect', elapsedSeconds: 120 }),
        json({ msg: 'workflow action method interrupted', operation: 'other', methodNumber: 3, timedOut: true }),
        json({ msg: 'workflow action method interrupted', operation: 'install' }),
      ].join('\r\n'),
      shown: [
        'INFO  第 1 种卸载方式执行完成，用时 59 秒',
        'INFO  当前检测方式仍在执行，已等待 2 分钟，尚未返回结果',
        'INFO  第 3 种执行方式因任务或步骤超时中断，不再切换方式',
        'INFO  当前安装方式已取消，不再切换方式',
      ].join('\n'),
    },
    {
      name: 'curl progress on stderr: the header goes, rows read as per cent and sizes',
      log: [
        json({ stream: 'stderr', line: '  % Total    % Received % Xferd  Average Speed   Time    Time     Time  Current' }),
        json({ stream: 'stderr', line: '                                 Dload  Upload   Total   Spent    Left  Speed' }),
        json({ stream: 'STDERR', line: ' 45 12.3M   45 5632k    0     0  2816k      0  0:00:04  0:00:02  0:00:02 2815k' }),
        json({ stream: 'stderr', line: '100    -   100 1024k    0     0  5120k      0 --:--:-- --:--:-- --:--:-- 5095k' }),
      ].join('\n'),
      shown: '下载中 45%（5632k / 12.3M）\n下载中 100%',
    },
    {
      name: 'captured output: noise and network lines go, the rest is masked',
      log: [
        json({ stream: 'stdout', line: 'added 12 packages from https://registry.example.org' }),
        json({ stream: 'stderr', line: '+ set -e' }),
        json({ stream: 'stdout', line: 'npm: warn deprecated' }),
        json({ stream: 'stdout', line: 'connecting through proxy' }),
        json({ stream: 'stdout', line: 'At C:\\x\\asset.ps1:12 char:3' }),
        json({ stream: 'stdout', line: '' }),
      ].join('\n'),
      shown: 'added 12 packages from [下载地址]',
    },
    {
      name: 'plain records: quiet and network messages go, extra members follow except hidden ones',
      log: [
        json({ time: AT, level: 'INFO', msg: 'install proxy listening', port: 17890 }),
        json({ time: AT, msg: 'dialing edge node' }),
        json({ time: AT, level: 'INFO', msg: 'downloading package', source: 'job', version: '1.2.3', bytes: 2048, url: 'https://x.test/p.tgz', proxyUrl: 'http://p', scriptSha256: 'ab', workerHost: 'w' }),
        json({ level: 'ERROR', msg: `failed to reach ${HOST}` }),
        json({ msg: 'wrote C:\\Users\\me\\config.toml' }),
      ].join('\n'),
      shown: ['08:09:10  INFO  downloading package  version=1.2.3 bytes=2048 url=[下载地址]', 'INFO  wrote [本地路径]'].join('\n'),
    },
    {
      name: 'raw lines: blank, truncation and noise lines go, network lines go, the rest is masked',
      log: [
        '[日志过长，已截取最后 256 KB]',
        '   ',
        'CategoryInfo          : NotSpecified',
        'orvane-agent-asset-123 failed',
        'worker tunnel dialing',
        'plain text at /home/dev/project',
        '42',
      ].join('\n'),
      shown: 'plain text at [本地路径]\n42',
    },
  ])('$name', ({ log, shown }) => {
    expect(formatTaskLog(log, HOST)).toBe(shown);
  });
});
