#include "agent/processrun/windows_command_line.h"

#include <gtest/gtest.h>

namespace orvane::processrun {
namespace {

TEST(CommandSpec, BatchFilesAreWrappedOnWindowsOnly) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* platform;
    CommandSpec expected;
  } cases[] = {
      {"npm.cmd", {"prefix", "--global"}, "windows",
       {"cmd.exe", {"/D", "/S", "/C", R"(""npm.cmd" "prefix" "--global"")"}}},
      {R"(C:\Tools\Run.CMD)", {}, "windows", {"cmd.exe", {"/D", "/S", "/C", R"(""C:\Tools\Run.CMD"")"}}},
      {"setup.Bat", {"a b"}, "windows", {"cmd.exe", {"/D", "/S", "/C", R"(""setup.Bat" "a b"")"}}},
      // Recognised through the blanks, which stay inside the quoted name.
      {" tool.cmd ", {}, "windows", {"cmd.exe", {"/D", "/S", "/C", R"("" tool.cmd "")"}}},
      {"script.ps1", {"-x"}, "windows", {"script.ps1", {"-x"}}},
      {"node.exe", {}, "windows", {"node.exe", {}}},
      {"tool", {"x"}, "windows", {"tool", {"x"}}},
      {R"(C:\dir.d\tool)", {}, "windows", {R"(C:\dir.d\tool)", {}}},
      {"dir.cmd/tool", {}, "windows", {"dir.cmd/tool", {}}},
      {"npm.cmd", {"prefix"}, "linux", {"npm.cmd", {"prefix"}}},
  };
  for (const auto& c : cases) {
    const CommandSpec spec = commandSpec(c.name, c.args, c.platform);
    EXPECT_EQ(spec.program, c.expected.program) << c.name;
    EXPECT_EQ(spec.args, c.expected.args) << c.name;
  }
}

TEST(QuoteCmdArg, Table) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"with space", R"("with space")"},
      {R"(ends\)", R"("ends\\")"},
      {R"(ends\\)", R"("ends\\\\")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir\file)", R"("C:\dir\file")"},
      {"%PATH% ^ & | < > !", R"("%PATH% ^ & | < > !")"},
      {"中文", "\"中文\""},
      {"bad\xff", "\"bad\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteCmdArg(c.in), c.out) << c.in;
}

TEST(RawCommandLine, OnlyExactCmdCalls) {
  const auto wrapped = commandSpec("tool.cmd", {}, "windows");
  EXPECT_EQ(rawCommandLine(wrapped.program, wrapped.args), R"(cmd.exe /D /S /C ""tool.cmd"")");
  EXPECT_EQ(rawCommandLine(R"(C:\Windows\System32\CMD.EXE)", {"/D", "/S", "/C", "echo hi"}),
            "cmd.exe /D /S /C echo hi");
  // A caller's own call with other switches keeps the argument vector.
  EXPECT_EQ(rawCommandLine("cmd.exe", {"/d", "/s", "/c", "echo hi"}), std::nullopt);
  EXPECT_EQ(rawCommandLine("cmd.exe", {"/D", "/S", "/C"}), std::nullopt);
  EXPECT_EQ(rawCommandLine("node.exe", {"/D", "/S", "/C", "x"}), std::nullopt);
}

}  // namespace
}  // namespace orvane::processrun
