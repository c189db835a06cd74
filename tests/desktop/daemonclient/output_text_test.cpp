#include <gtest/gtest.h>

#include <string>

#include "common/unicode.h"
#include "desktop/daemonclient/process_output.h"
#include "desktop/daemonclient/secret_redaction.h"

namespace orvane::desktop {
namespace {

TEST(SecretRedaction, HidesCredentialLinesAndAddressUsers) {
  struct Case {
    std::string line;
    std::string redacted;
  };
  const std::string hidden(kHiddenSecretLine);
  const Case cases[] = {
      {"AUTHORIZATION: Bearer abc.def", hidden},
      {"Proxy-Authorization: Basic eA==", hidden},
      {R"({"token": "abc"})", hidden},
      {"agent --token abc", hidden},
      {"OPENAI_API_KEY=sk-1", hidden},
      {"curl -H 'X-Api-Key: k'", hidden},
      {"password=hunter2", hidden},
      {"Set-Cookie: a=b", hidden},
      {R"({"secret": 1})", hidden},
      {"client_secret in body", hidden},
      {"refreshToken expired", hidden},
      {"https://alice:pw@example.com/path?q=1", "https://***@example.com/path?q=1"},
      {"git clone https://@host/x", "git clone https://***@host/x"},
      {"a ftp://u@h, b wss://v:w@k/x", "a ftp://***@h, b wss://***@k/x"},
      {"https://u@h@i/", "https://***@h@i/"},
      // The at sign lies after the address part: in the path, behind a
      // quotation mark, behind a closing brace or ideographic space.
      {"see https://example.com/users/@bob", "see https://example.com/users/@bob"},
      {R"({"url":"https://host"}@x)", R"({"url":"https://host"}@x)"},
      {"https://host\u3000user@x", "https://host\u3000user@x"},
      {"mail bob@example.com", "mail bob@example.com"},
      {"token: plain words", "token: plain words"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactSecrets(c.line), c.redacted) << c.line;
  EXPECT_EQ(secretKeywords().size(), 20u);
}

TEST(ProcessOutput, CombineTrimsAndJoinsTheStreams) {
  struct Case {
    std::string out;
    std::string err;
    std::string combined;
  };
  const Case cases[] = {
      {"  \n", "\t \u3000", ""},
      {" out \n", " err \n", "out\nerr"},
      {"", " err\n", "err"},
      {"out\n", "", "out"},
      {"bad \xff byte", "", "bad \ufffd byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(combineProcessOutput(c.out, c.err), c.combined) << c.out << "|" << c.err;

  std::string longOutput(39990, 'x');
  longOutput += "\nerror: last";
  const std::string combined = combineProcessOutput(longOutput, "");
  EXPECT_EQ(unicode::runeCount(combined), kCombinedOutputLimit);
  // Cut before the summary is made: the failure line at the end is gone.
  EXPECT_EQ(summarizeErrorOutput(combined), std::string(kCombinedOutputLimit, 'x').substr(0, kSummaryLimit));
}

TEST(ProcessOutput, SummaryKeepsTheLastFailureLines) {
  std::string plain;
  for (int i = 1; i <= 10; ++i) plain += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(summarizeErrorOutput(plain), "line 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10");

  EXPECT_EQ(summarizeErrorOutput("one\n  Error: first \r\nthree\n\n\t\nfour ERROR\nfive\n"),
            "Error: first\nfour ERROR");

  EXPECT_EQ(summarizeErrorOutput("starting\nAuthorization: Bearer CANARY-123\n"), "starting\n[敏感字段已隐藏]");
  EXPECT_EQ(summarizeErrorOutput("error: Authorization: Bearer CANARY-123\nerror: next\n"), "error: next");

  EXPECT_EQ(summarizeErrorOutput(" \n\r\n"), "");
  const std::string wide = "error " + std::string(7000, 'y');
  EXPECT_EQ(unicode::runeCount(summarizeErrorOutput(wide)), kSummaryLimit);
}

TEST(ProcessOutput, SplitLinesAsAViewerShowsThem) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(splitLines("a\r\nb\n"), (Lines{"a", "b"}));
  EXPECT_EQ(splitLines("a\n\nb"), (Lines{"a", "", "b"}));
  EXPECT_EQ(splitLines("a\r\r\n"), (Lines{"a\r"}));
  EXPECT_EQ(splitLines(""), Lines{});
  EXPECT_EQ(splitLines("\n"), Lines{""});
}

}  // namespace
}  // namespace orvane::desktop
