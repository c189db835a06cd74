#include "agent/agentjob/script_result.h"

#include <gtest/gtest.h>

namespace orvane::agentjob {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(ScriptResultTest, ReadsThePairsOfResultNames) {
  const std::string text =
      "\xEF\xBB\xBFINSTALL_DIR=/opt/agent\r\n"
      "lower=ignored\n"
      "NAME =ignored\n"
      "1ST=ignored\n"
      "=ignored\n"
      "no equals sign\n"
      "  SPACED= leading blank kept  \n"
      "EQ=a=b=c\n"
      "\xEF\xBB\xBF"
      "AGAIN=1\n"
      "AGAIN=2\n"
      "_X9=\n";
  EXPECT_EQ(parseScriptResult(text), (Pairs{{"INSTALL_DIR", "/opt/agent"},
                                            {"SPACED", " leading blank kept"},
                                            {"EQ", "a=b=c"},
                                            {"AGAIN", "1"},
                                            {"AGAIN", "2"},
                                            {"_X9", ""}}));
  EXPECT_TRUE(parseScriptResult("").empty());
}

TEST(ScriptResultTest, FindsTheRebootMarkerInAnyLetterCase) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"ORVANE_REBOOT_REQUIRED=true", true},
      {"A=1\n  orvane_reboot_required=TRUE\r\n", true},
      {"\xEF\xBB\xBFORVANE_REBOOT_REQUIRED=True", true},
      {"ORVANE_REBOOT_REQUIRED = true", false},
      {"ORVANE_REBOOT_REQUIRED=false", false},
      {"ORVANE_REBOOT_REQUIRED=true1", false},
      {"REBOOT_REQUIRED=true", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(scriptResultHasMarker(text, kRebootMarker), want) << text;
}

}  // namespace
}  // namespace orvane::agentjob
