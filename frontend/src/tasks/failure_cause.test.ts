import { describe, expect, it } from 'vitest';
import { classifyFailureLog, failureCauseText } from './failure_cause';

describe('failure causes', () => {
  it.each([
    ["curl: (7) Failed to connect to dl.example.com port 443 after 2 ms: Couldn't connect to server", '无法连接下载服务器，请检查网络连接后重试'],
    ['curl: (6) Could not resolve host: dl.example.com', '无法解析下载服务器的地址，请检查网络或 DNS 设置'],
    ['npm ERR! code ETIMEDOUT', '连接下载服务器超时，请检查网络后重试'],
    ['curl: (28) Connection timed out after 10001 milliseconds', '连接下载服务器超时，请检查网络后重试'],
    ['curl: (60) SSL certificate problem: unable to get local issuer certificate', '无法与下载服务器建立安全连接（证书校验失败）'],
    ['curl: (22) The requested URL returned error: 404', '下载地址已失效（404），请稍后重试'],
    ['tar: write error: No space left on device', '磁盘空间不足，请清理后重试'],
    ['mkdir: cannot create directory /opt/x: Permission denied', '没有写入安装目录的权限'],
    ['bash: node: command not found', '缺少安装所需的程序'],
    ['{"msg":"workflow action method started","timeoutSeconds":600}', null],
    ['everything looked fine', null],
  ])('%s', (log, cause) => {
    expect(classifyFailureLog(log)).toBe(cause);
  });

  it('falls back to the task message, then to the operation', () => {
    expect(failureCauseText({ operation: 'install', message: '安装程序返回错误' }, 'no known cause')).toBe('安装程序返回错误');
    expect(failureCauseText({ operation: 'uninstall', message: '' }, undefined)).toBe('卸载失败');
  });
});
