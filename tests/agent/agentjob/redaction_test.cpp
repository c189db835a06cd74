#include "agent/agentjob/redaction.h"

#include <gtest/gtest.h>

#include "agent/agentjob/failure_classification.h"

namespace orvane::agentjob {
namespace {

struct RedactCase {
  std::string name;
  std::string text;
  std::size_t limit;
  std::string want;
};
void PrintTo(const RedactCase& c, std::ostream* os) { *os << c.name; }

class RedactTest : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactTest, RedactsAsTheTableSays) {
  const auto& tc = GetParam();
  EXPECT_EQ(redactDiagnostic(tc.text, tc.limit), tc.want);
}

const std::string k8000(8000, 'a');

INSTANTIATE_TEST_SUITE_P(
    Cases, RedactTest,
    ::testing::Values(
        RedactCase{"token assignment in any case", "retry with ToKeN=abc", 512, "[redacted]"},
        RedactCase{"secret assignment", "SECRET=x", 512, "[redacted]"},
        RedactCase{"proxy authorization header", "sent Proxy-Authorization: Basic Zm9v", 512, "[redacted]"},
        RedactCase{"bearer authorization header", "Authorization: Bearer eyJ", 512, "[redacted]"},
        RedactCase{"quoted credential key", R"({"Credential":"x"})", 512, "[redacted]"},
        RedactCase{"the unquoted word credential stays", "credential store unavailable", 512,
                   "credential store unavailable"},
        RedactCase{"user and password of a URL", "GET https://user:p%40ss@host.example:8443/a/b?q=1 failed", 512,
                   "GET https://***@host.example:8443/a/b?q=1 failed"},
        RedactCase{"scheme keeps its letter case", "WSS://bot@edge.example/t", 512, "WSS://***@edge.example/t"},
        RedactCase{"every URL in the text", "http://a@x ws://b:c@y", 512, "http://***@x ws://***@y"},
        RedactCase{"a URL without a user part stays", "https://host.example/path", 512, "https://host.example/path"},
        RedactCase{"an @ after the path is no user part", "https://host/p@q", 512, "https://host/p@q"},
        RedactCase{"other schemes stay", "ftp://u:p@host", 512, "ftp://u:p@host"},
        RedactCase{"surrounding white space is trimmed", " \t padded\n", 512, "padded"},
        RedactCase{"longer than the limit is cut", std::string(9000, 'a'), 8000, k8000 + "..."},
        RedactCase{"exactly the limit is whole", k8000, 8000, k8000},
        RedactCase{"multi-byte characters count once", "\xE6\xB1\x89\xE5\xAD\x97\xE6\xB1\x89", 2,
                   "\xE6\xB1\x89\xE5\xAD\x97..."}));

TEST(RedactLargeTest, MasksEveryCredentialOfAMebibyteText) {
  std::string text;
  std::string want;
  while (text.size() < (1u << 20)) {
    text += "https://user:pass@h/ ";
    want += "https://***@h/ ";
  }
  EXPECT_EQ(redactDiagnostic(text, kScriptOutputLimit), redactDiagnostic(want, kScriptOutputLimit));
  // One long user part that never reaches "@" is left as it is.
  const std::string unterminated = "http://" + std::string(1u << 20, 'u');
  EXPECT_EQ(redactDiagnostic(unterminated, 2u << 20), unterminated);
}

platformclient::DiagnosticEvent event(std::string message, std::string detail = "") {
  return {"2024-01-01T00:00:00Z", "WARN", "agent-job", std::move(message), std::move(detail)};
}

struct ClassifyCase {
  std::string name;
  std::optional<Error> error;
  std::vector<platformclient::DiagnosticEvent> events;
  FailureClass want;
};
void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << c.name; }

class ClassifyTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyTest, ClassifiesAsTheTableSays) {
  const auto& tc = GetParam();
  EXPECT_EQ(classifyInstallFailure(tc.error, tc.events), tc.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyTest,
    ::testing::Values(
        ClassifyCase{"no error whatever the events", std::nullopt, {event("insufficient disk space")}, {"", ""}},
        ClassifyCase{"npm exit code", Error("npm exited with code 1"), {}, {"npm_install_failed", "package_install"}},
        ClassifyCase{"relay before npm", Error("npm ERR! code E503"), {event("relay closed")},
                     {"tunnel_connection_failed", "install_proxy"}},
        ClassifyCase{"disk space found only in a detail", Error("install failed"),
                     {event("preflight", "error=Insufficient Disk Space on C:")}, {"disk_space", "preflight"}},
        ClassifyCase{"websocket handshake", Error("WebSocket handshake refused"), {},
                     {"tunnel_connection_failed", "install_proxy"}},
        ClassifyCase{"node archive", Error("download Node archive: 404"), {}, {"node_download_failed", "node_setup"}},
        ClassifyCase{"node installer", Error("Node.js installer exited 1603"), {},
                     {"node_download_failed", "node_setup"}},
        ClassifyCase{"verification", Error("agent probe: executable not found"), {},
                     {"verification_failed", "verification"}},
        ClassifyCase{"anything else", Error("script exited with status 2"), {event("slow")},
                     {"runner_error", "installer"}}));

}  // namespace
}  // namespace orvane::agentjob
