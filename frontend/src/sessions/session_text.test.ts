import { describe, expect, it } from 'vitest';
import { permissionOptions, defaultPermissionKey } from './permission_options';
import type { SessionRecord } from './session_record';
import { directoryLabel, sessionAttachLabel, sessionErrorText, sessionStatusClass, sessionStatusLabel } from './session_text';

const FALLBACK = '打开会话失败，请稍后重试';

describe('sessionErrorText', () => {
  it.each([
    { name: 'a foreign session host', error: 'Untrusted session host path: x', text: '本机会话运行组件与当前 Orvane 版本不一致，请重启 Orvane 后重试' },
    { name: 'a refused connection', error: new Error('dial: connection refused'), text: '暂时无法读取会话，请重试' },
    { name: 'a missing daemon socket', error: 'ENOENT while connecting to tasks.sock', text: '暂时无法读取会话，请重试' },
    { name: 'a missing parameter', error: 'agent is required', text: '会话请求缺少必要参数，无法完成操作' },
    { name: 'a takeover', error: '会话已在其他窗口打开', text: '该会话已在其他窗口打开' },
    { name: 'a lease held elsewhere', error: 'session lease held', text: '该会话已在其他窗口打开' },
    { name: 'a vanished session', error: 'Session not found: s-1', text: '会话已不存在，请返回列表后重新打开' },
    { name: 'an unresumable native session', error: 'No resumable native session was found', text: '该会话的 Agent 原生记录不可恢复，可在原目录新建会话' },
    { name: 'incomplete recovery data', error: '会话恢复信息不完整，已阻止创建新会话', text: '该会话的 Agent 原生记录不可恢复，可在原目录新建会话' },
    { name: 'a missing program', error: 'spawn codex ENOENT', text: 'Agent 程序未正确安装或安装路径暂时不可用，请返回 Agent 页面重新检测' },
    { name: 'an early exit', error: 'agent session exited with code 1', text: 'Agent 启动后异常退出，请重新检测安装状态后再试' },
    { name: 'a Windows home path', error: 'cannot read C:\\Users\\ann\\x.json', text: FALLBACK },
    { name: 'a macOS home path', error: 'cannot read /Users/ann/x.json', text: FALLBACK },
    { name: 'a Linux home path', error: 'cannot read /home/ann/.codex/x.json', text: FALLBACK },
    { name: "the daemon's socket", error: 'dial unix /run/user/1000/orvane/Orvane.sock: permission denied', text: FALLBACK },
    { name: 'a connect failure', error: 'connect  timed out', text: FALLBACK },
    { name: 'an empty text', error: '   ', text: FALLBACK },
    { name: 'a value without a message', error: 42, text: FALLBACK },
    { name: 'a plain desktop text', error: '会话名称不能超过 120 个字符', text: '会话名称不能超过 120 个字符' },
    { name: 'a word that only contains sock', error: 'socks proxy refused us', text: 'socks proxy refused us' },
  ])('$name', ({ error, text }) => {
    expect(sessionErrorText(error, FALLBACK)).toBe(text);
  });
});

describe('status texts', () => {
  it.each([
    ['running', '运行中', 'running'],
    ['stopping', '正在停止', 'pending'],
    ['stopped', '已停止', 'inactive'],
    ['exited', '已退出', 'inactive'],
    ['failed', '启动失败', 'failed'],
    ['starting', '状态未知', 'inactive'],
    [undefined, '状态未知', 'inactive'],
  ])('%s', (status, label, className) => {
    expect(sessionStatusLabel(status)).toBe(label);
    expect(sessionStatusClass(status)).toBe(className);
  });
});

describe('sessionAttachLabel', () => {
  const base: SessionRecord = { sessionId: 's', status: 'running', resumeSupported: true, nativeSessionId: 'n-1', nativeSessionState: 'confirmed' };
  it.each<[string, Partial<SessionRecord>, string]>([
    ['a confirmed native session without id', { nativeSessionId: '' }, '恢复信息不完整'],
    ['a stopped session the Agent cannot resume', { status: 'stopped', resumabilityState: 'not-resumable' }, '未找到可恢复记录'],
    ['a stopped session without native id', { status: 'stopped', nativeSessionId: '', nativeSessionState: 'pending' }, '可在同目录重新启动'],
    ['a running session still being confirmed', { nativeSessionState: 'pending' }, '正在确认恢复信息'],
    ['open in a system terminal', { attached: true, attachmentKind: 'terminal' }, '独立终端已打开'],
    ['open in the window', { attached: true, attachmentKind: 'app' }, '应用内已打开'],
    ['not open anywhere', {}, '未打开'],
  ])('%s', (_name, change, label) => {
    expect(sessionAttachLabel({ ...base, ...change })).toBe(label);
  });
});

describe('directoryLabel', () => {
  it.each([
    ['/home/ann/projects/app/', 'app'],
    ['C:\\work\\api\\', 'api'],
    ['', '本地会话'],
    ['///', '本地会话'],
    ['solo', 'solo'],
  ])('%s', (directory, label) => {
    expect(directoryLabel(directory)).toBe(label);
  });
});

describe('permission options', () => {
  const keys = (profiles: unknown) => permissionOptions(profiles).map((option) => `${option.label}=${option.key}`);
  it.each<[string, unknown, string[], string]>([
    ['two scoped profiles add no default', { 'workspace-write': {}, 'danger-full-access': {} }, ['项目内读写=workspace-write', '完全访问=danger-full-access'], 'workspace-write'],
    ['a single scoped profile adds the default', ['plan'], ['标准权限=default', '只读访问=plan'], 'default'],
    ['no profiles', undefined, ['标准权限=default'], 'default'],
    ['names are compared loosely and only the first of a category counts', ['Accept_Edits', 'workspace', 'prompt', 'yolo-mode'], ['标准权限=prompt', '项目内读写=Accept_Edits', 'Agent 权限=yolo-mode'], 'Accept_Edits'],
    ['only custom profiles', ['yolo'], ['标准权限=default', 'Agent 权限=yolo'], 'default'],
  ])('%s', (_name, profiles, expected, defaultKey) => {
    expect(keys(profiles)).toEqual(expected);
    expect(defaultPermissionKey(profiles)).toBe(defaultKey);
  });
});
