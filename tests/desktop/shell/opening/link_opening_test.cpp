// Opening links: which texts reach the browser, in which form, and how the
// opener (a recorder first on PATH) gets them: one argument, no shell.

#include "desktop/shell/opening/link_opening.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fake opener that writes each argument on a line of its own, then exits
// with the status in $OPENER_STATUS.
class RecordingOpener {
 public:
  RecordingOpener() : path_("PATH", (dir_.path().string() + ":/usr/bin:/bin").c_str()) {
    const fs::path script = dir_ / "xdg-open";
    std::ofstream(script) << "#!/bin/bash\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << record().string()
                          << ".tmp'; done\nmv '" << record().string() << ".tmp' '" << record().string()
                          << "'\nexit ${OPENER_STATUS:-0}\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  fs::path record() const { return dir_ / "opened"; }
  // The arguments of the one run, once it has written them.
  std::vector<std::string> arguments() const {
    for (int i = 0; i < 200 && !fs::exists(record()); ++i) std::this_thread::sleep_for(10ms);
    std::vector<std::string> lines;
    std::ifstream in(record());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  testing::TempDir dir_;
  testing::ScopedEnv path_;
};

TEST(OpenExternalUrl, EachCaseOpensOrIsRefusedWithItsText) {
  std::ifstream in(WEB_URL_CASES);
  for (const auto& row : nlohmann::json::parse(in)) {
    const std::string input = row.at("input");
    const std::string decision = row.at("decision");
    RecordingOpener opener;
    const auto opened = openExternalUrl(input);
    if (decision == "open") {
      ASSERT_TRUE(opened) << "\"" << input << "\": " << opened.error().message();
      EXPECT_EQ(opener.arguments(), std::vector<std::string>{row.at("opened").get<std::string>()}) << input;
    } else {
      ASSERT_FALSE(opened) << "\"" << input << "\" was opened";
      EXPECT_EQ(opened.error().message(), decision == "refused" ? kNotWebPageText : kInvalidLinkText) << input;
      EXPECT_FALSE(fs::exists(opener.record())) << input;
    }
  }
}

TEST(ShellOpen, AFailingOrMissingOpenerGivesItsStatus) {
  {
    RecordingOpener opener;
    const testing::ScopedEnv status("OPENER_STATUS", "4");
    const auto opened = shellOpen("https://example.com/a b;$(x)");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "无法打开页面（xdg-open 错误码 4）");
    EXPECT_EQ(opener.arguments(), std::vector<std::string>{"https://example.com/a b;$(x)"});
  }
  testing::TempDir empty;
  const testing::ScopedEnv path("PATH", empty.path().c_str());
  const auto opened = shellOpen("https://example.com/");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "无法打开页面（xdg-open 错误码 127）");
}

TEST(StripVerbatimPrefix, KeepsOnlyTheFormUsersKnow) {
  const std::pair<std::string, std::string> cases[] = {
      {"\\\\?\\C:\\Work", "C:\\Work"}, {"\\\\?\\UNC\\srv\\share\\x", "\\\\srv\\share\\x"},
      {"C:\\Work", "C:\\Work"},       {"\\\\srv\\share", "\\\\srv\\share"},
      {"\\\\?", "\\\\?"},             {"/home/u/work", "/home/u/work"},
  };
  for (const auto& [path, shown] : cases) EXPECT_EQ(stripVerbatimPrefix(path), shown) << path;
}

}  // namespace
}  // namespace orvane::desktop
