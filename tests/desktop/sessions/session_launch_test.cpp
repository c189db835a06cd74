// The SessionSpec the desktop sends with "session_start", whole,
// against golden texts; and the session's search path.

#include "desktop/sessions/session_launch.h"

#include <gtest/gtest.h>

#include "desktop/records/strict_records.h"

namespace orvane::desktop {
namespace {

SessionLaunch launchOf(std::string operation, std::optional<std::string> native) {
  SessionLaunch launch;
  launch.agentId = "claude-code";
  launch.accountId = "acct-1";
  launch.sessionId = "session-ff0007";
  launch.sessionName = "Claude Code 会话";
  launch.workingDirectory = "/home/u/Orvane/workspace/abcdefghjkmnpqrs";
  launch.permissionProfile = "default";
  launch.operation = std::move(operation);
  launch.nativeSessionId = std::move(native);
  launch.profile.capabilities = json::parse(R"({"supportedOperations":["startSession","resumeSession"]})").value();
  launch.profile.config = json::parse(R"({"session":{"z":1,"nativeSessionIdStrategy":"uuid-v4"},"runtime":{}})").value();
  return launch;
}

const LaunchPlaces kPlaces{.program = "/opt/orvane/orvane-agent",
                           .workerPath = "/opt/orvane/orvane-session-host",
                           .cachePath = "/cache/claude-code.json",
                           .agentVersion = std::nullopt,
                           .searchPath = {"/tools/node", "/usr/bin"}};

constexpr std::string_view kRemoved =
    R"(["NO_COLOR","COLOR","FORCE_COLOR","CLICOLOR","CLICOLOR_FORCE","COLORTERM","TERM_PROGRAM",)"
    R"("TERM_PROGRAM_VERSION","TERM_SESSION_ID","ITERM_PROFILE","ITERM_SESSION_ID","LC_TERMINAL",)"
    R"("LC_TERMINAL_VERSION","TERMINFO_DIRS","TERM_FEATURES","COLORFGBG","__CFBundleIdentifier","HTTP_PROXY",)"
    R"("HTTPS_PROXY","ALL_PROXY","http_proxy","https_proxy","all_proxy","NO_PROXY","no_proxy"])";

TEST(SessionStartSpec, FreshStartCarriesTheCandidate) {
  const std::string expected =
      R"({"accountId":"acct-1","agentId":"claude-code","agentVersion":null,)"
      R"("args":["profile","--agent","claude-code","--operation","start","--cache-file","/cache/claude-code.json"],)"
      R"("candidateNativeSessionId":"0f0e0d0c-0b0a-4908-8706-050403020100","deviceId":null,)"
      R"("env":{"LANG":"en_US.UTF-8","ORVANE_AGENT_VERSION":"","ORVANE_FOREGROUND":"1",)"
      R"("ORVANE_NATIVE_SESSION_ID":"0f0e0d0c-0b0a-4908-8706-050403020100","ORVANE_PERMISSION_PROFILE":"default",)"
      R"("ORVANE_PROFILE_OPERATION":"start","ORVANE_RUNTIME_MODE":"pty","ORVANE_SESSION_ID":"session-ff0007",)"
      R"("ORVANE_WORKING_DIRECTORY":"/home/u/Orvane/workspace/abcdefghjkmnpqrs","PATH":"/tools/node:/usr/bin",)"
      R"("TERM":"xterm-256color"},"name":"Claude Code 会话","nameCustomized":false,"nativeSessionId":null,)"
      R"("nativeSessionProfile":{"nativeSessionIdStrategy":"uuid-v4","z":1},"permissionProfile":"default",)"
      R"("program":"/opt/orvane/orvane-agent","removeEnv":)" + std::string(kRemoved) +
      R"(,"resumeMode":"id","resumeSupported":true,"runtimeCachePath":"/cache/claude-code.json",)"
      R"("sessionId":"session-ff0007","workerPath":"/opt/orvane/orvane-session-host",)"
      R"("workingDirectory":"/home/u/Orvane/workspace/abcdefghjkmnpqrs"})";
  const json::Value spec = sessionStartSpec(launchOf("start", "0f0e0d0c-0b0a-4908-8706-050403020100"), kPlaces);
  EXPECT_EQ(strict::compact(strict::sortedKeys(spec)), expected);
  EXPECT_EQ(json::marshal(spec), json::marshalSorted(spec)) << "keys are written in sorted order";
  EXPECT_EQ(spec.size(), 20u);
}

TEST(SessionStartSpec, ResumeAndNoIdentityVariants) {
  SessionLaunch resume = launchOf("resume", "abc");
  resume.nameCustomized = true;
  resume.profile.capabilities = json::Value::object();
  resume.profile.config = nullptr;
  LaunchPlaces places = kPlaces;
  places.agentVersion = "1.2.3";
  places.searchPath.clear();
  const json::Value spec = sessionStartSpec(resume, places);
  EXPECT_EQ(spec["nativeSessionId"], "abc");
  EXPECT_TRUE(spec["candidateNativeSessionId"].is_null());
  EXPECT_EQ(spec["env"]["ORVANE_NATIVE_SESSION_ID"], "abc");
  EXPECT_EQ(spec["env"]["ORVANE_PROFILE_OPERATION"], "resume");
  EXPECT_EQ(spec["env"]["ORVANE_AGENT_VERSION"], "1.2.3");
  EXPECT_EQ(spec["agentVersion"], "1.2.3");
  EXPECT_FALSE(spec["env"].contains("PATH"));
  EXPECT_EQ(spec["nativeSessionProfile"], json::Value::object());
  EXPECT_EQ(spec["resumeMode"], "");
  EXPECT_EQ(spec["resumeSupported"], false);
  EXPECT_EQ(spec["nameCustomized"], true);
  EXPECT_EQ(spec["args"][4], "resume");

  const json::Value fresh = sessionStartSpec(launchOf("start", std::nullopt), kPlaces);
  EXPECT_TRUE(fresh["candidateNativeSessionId"].is_null());
  EXPECT_TRUE(fresh["nativeSessionId"].is_null());
  EXPECT_EQ(fresh["env"]["ORVANE_NATIVE_SESSION_ID"], "");
}

TEST(SessionSearchPath, ToolFoldersFirstEachOnceEmptyAndInvalidDropped) {
  EXPECT_EQ(sessionSearchPath({"/tools/node", "/usr/bin"}, {"/usr/local/bin::/usr/bin:/tools/node:/USR/BIN:"}),
            (std::vector<std::string>{"/tools/node", "/usr/bin", "/usr/local/bin", "/USR/BIN"}));
  EXPECT_EQ(sessionSearchPath({}, {"/bad\xff:/ok"}), (std::vector<std::string>{"/ok"}));
  EXPECT_TRUE(sessionSearchPath({""}, {""}).empty());
  // The login PATH, which may name a folder an install added since the
  // desktop started, comes before the desktop's own.
  EXPECT_EQ(sessionSearchPath({"/tools"}, {"/home/u/.local/bin:/usr/bin", "/usr/bin:/bin"}),
            (std::vector<std::string>{"/tools", "/home/u/.local/bin", "/usr/bin", "/bin"}));
}

}  // namespace
}  // namespace orvane::desktop
