// The limits on a request's head, checked on what has arrived so far.

#include "agent/net/request_head_limit.h"

#include <gtest/gtest.h>

namespace orvane::net {
namespace {

struct HeadCase {
  std::string name;
  std::string received;
  bool wantTooLarge;
};
void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

class HeadLimitTest : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HeadLimitTest, JudgesAsTheTableSays) {
  EXPECT_EQ(requestHeadTooLarge(GetParam().received), GetParam().wantTooLarge);
}

const std::string kStart = "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1:1\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, HeadLimitTest,
    ::testing::Values(
        HeadCase{"Ordinary", kStart + "\r\n", false},
        HeadCase{"LineAtTheLimit", kStart + "X: " + std::string(kMaxHeadLineBytes - 3, 'a') + "\r\n\r\n", false},
        HeadCase{"LineOverTheLimit", kStart + "X: " + std::string(kMaxHeadLineBytes - 2, 'a') + "\r\n\r\n", true},
        HeadCase{"LongLineStillArriving", kStart + "X: " + std::string(kMaxHeadLineBytes, 'a'), true},
        HeadCase{"LongRequestLine", "GET /" + std::string(kMaxHeadLineBytes, 'a'), true},
        HeadCase{"BareLineFeeds", "GET / HTTP/1.1\nX: " + std::string(kMaxHeadLineBytes - 3, 'a') + "\n\n", false},
        HeadCase{"ManyShortLinesOverTheWholeLimit", [] {
                   std::string head = kStart;
                   while (head.size() <= kMaxHeadBytes) head += "X: " + std::string(1000, 'a') + "\r\n";
                   return head;
                 }(),
                 true},
        HeadCase{"LargeBodyAfterTheHead", kStart + "\r\n" + std::string(2 * kMaxHeadBytes, 'b'), false}));

TEST(HeadLimitTest, AnswerIs431WithABodyThatMatchesItsLength) {
  const std::string answer = requestHeadTooLargeAnswer();
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 431 "));
  const auto split = answer.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos);
  const std::string body = answer.substr(split + 4);
  EXPECT_NE(body.find("request_header_too_large"), std::string::npos);
  EXPECT_NE(answer.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
}

}  // namespace
}  // namespace orvane::net
