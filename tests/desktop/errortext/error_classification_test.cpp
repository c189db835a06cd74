#include "desktop/errortext/error_classification.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::desktop {
namespace {

TEST(ErrorClassification, FirstMatchingGroupGivesTheMessage) {
  struct Case {
    std::string text;
    std::string_view message;
  };
  const Case cases[] = {
      {"npm ERR! code E404", "软件包下载或安装失败"},
      {"npm exited with code 1", "软件包下载或安装失败"},
      {"EACCES: permission denied, open '/usr/lib/node_modules'", "权限不足或文件被占用"},
      {"The process cannot access the file because it is being used by another process", "权限不足或文件被占用"},
      {"INSTALLER SHA MISMATCH", "官方安装脚本已更新，安装配置待同步"},
      {"Node.JS Installer SHA mismatch", "Node.js 下载或校验失败"},
      {"failed to download node archive", "Node.js 下载或校验失败"},
      {"insufficient disk space; permission denied", "磁盘可用空间不足"},
      {"Node.js system installer exited", "Node.js 系统安装未完成"},
      {"compatible Node.js/npm installation is still unavailable", "Node.js 系统安装未完成"},
      {"request relayed through the egress", "服务连接失败，请重试"},
      {"Cloudflare challenge", "服务连接失败，请重试"},
      {"verification passed, then failed", "安装后验证失败"},
      {"agent probe: executable not found", "安装后验证失败"},
      // Only ASCII capitals fold: a full-width or accented keyword does not match.
      {"ＮＰＭ ＥＲＲ", "安装程序返回错误"},
      {"connection timed out", "安装程序返回错误"},
      {"", "安装程序返回错误"},
      {"安装失败", "安装程序返回错误"},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyErrorText(c.text), c.message) << c.text;
}

TEST(ErrorClassification, FailureLines) {
  struct Case {
    std::string line;
    bool failure;
  };
  const Case cases[] = {
      {"npm ERR! code EACCES", true},   {"0 errors", true},           {"Service Unavailable", true},
      {"connection REFUSED", true},     {"Request timed out", true},  {"checksum mismatch", true},
      {"process exited", true},         {"access denied", true},      {"the task fails", false},
      {"installed 3 packages", false},  {"", false},                  {"ＥＲＲＯＲ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isFailureLine(c.line), c.failure) << c.line;
}

}  // namespace
}  // namespace orvane::desktop
