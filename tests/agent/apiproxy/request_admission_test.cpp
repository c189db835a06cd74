// Which requests the router admits: its own command-line clients, never a
// web page.

#include "agent/apiproxy/request_admission.h"

#include <gtest/gtest.h>

#include "common/json.h"

namespace orvane::apiproxy {
namespace {

struct AdmissionCase {
  std::string name;
  AdmissionHeaders headers;
  int wantStatus;  // 0: admitted
};
void PrintTo(const AdmissionCase& c, std::ostream* os) { *os << c.name; }

class AdmissionTest : public ::testing::TestWithParam<AdmissionCase> {};

TEST_P(AdmissionTest, AdmitsOrRefusesAsTheTableSays) {
  const auto& tc = GetParam();
  const auto refusal = admitRequest(tc.headers, "60011");
  if (tc.wantStatus == 0) {
    EXPECT_FALSE(refusal.has_value()) << refusal->body;
    return;
  }
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->status, tc.wantStatus);
  const auto body = json::parse(refusal->body);
  ASSERT_TRUE(body.has_value()) << refusal->body;
  EXPECT_FALSE((*body)["error"]["message"].get<std::string>().empty()) << refusal->body;
}

using std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Table, AdmissionTest,
    ::testing::Values(
        AdmissionCase{"CommandLineClientOnIPv4", {"127.0.0.1:60011", nullopt, nullopt}, 0},
        AdmissionCase{"CommandLineClientOnLocalhost", {"localhost:60011", nullopt, nullopt}, 0},
        AdmissionCase{"LocalhostInCapitals", {"LOCALHOST:60011", nullopt, nullopt}, 0},
        AdmissionCase{"OtherLoopbackAddress", {"127.0.0.2:60011", nullopt, nullopt}, 0},
        AdmissionCase{"IPv6Loopback", {"[::1]:60011", nullopt, nullopt}, 0},
        AdmissionCase{"NoHostAtAll", {nullopt, nullopt, nullopt}, 0},
        AdmissionCase{"OwnOrigin", {"127.0.0.1:60011", "http://127.0.0.1:60011", nullopt}, 0},
        AdmissionCase{"OwnOriginByName", {"127.0.0.1:60011", "http://localhost:60011", "same-origin"}, 0},
        AdmissionCase{"TypedByTheUser", {"127.0.0.1:60011", nullopt, "none"}, 0},
        AdmissionCase{"RebindingName", {"evil.example:60011", nullopt, nullopt}, 421},
        AdmissionCase{"NameEndingInLocalhost", {"localhost.evil.example:60011", nullopt, nullopt}, 421},
        AdmissionCase{"OtherPort", {"127.0.0.1:8080", nullopt, nullopt}, 421},
        AdmissionCase{"NoPortMeansEighty", {"127.0.0.1", nullopt, nullopt}, 421},
        AdmissionCase{"LanAddress", {"192.168.1.5:60011", nullopt, nullopt}, 421},
        AdmissionCase{"IPv6WithoutBrackets", {"::1:60011", nullopt, nullopt}, 421},
        AdmissionCase{"ShortFormOfLoopback", {"127.1:60011", nullopt, nullopt}, 421},
        AdmissionCase{"EmptyHost", {"", nullopt, nullopt}, 421},
        AdmissionCase{"ForeignOrigin", {"127.0.0.1:60011", "https://evil.example", nullopt}, 403},
        AdmissionCase{"OpaqueOrigin", {"127.0.0.1:60011", "null", nullopt}, 403},
        AdmissionCase{"LocalPageOnAnotherPort", {"127.0.0.1:60011", "http://127.0.0.1:3000", nullopt}, 403},
        AdmissionCase{"OwnAddressOverHttps", {"127.0.0.1:60011", "https://127.0.0.1:60011", nullopt}, 403},
        AdmissionCase{"OriginWithPath", {"127.0.0.1:60011", "http://127.0.0.1:60011/x", nullopt}, 403},
        AdmissionCase{"CrossSiteFetch", {"127.0.0.1:60011", nullopt, "cross-site"}, 403},
        AdmissionCase{"SameSiteOtherPort", {"127.0.0.1:60011", nullopt, "same-site"}, 403}));

TEST(AdmissionTest, ChecksTheRoutersOwnPort) {
  EXPECT_FALSE(admitRequest({"127.0.0.1:41234", "http://127.0.0.1:41234", nullopt}, "41234").has_value());
  EXPECT_TRUE(admitRequest({"127.0.0.1:60011", nullopt, nullopt}, "41234").has_value());
}

}  // namespace
}  // namespace orvane::apiproxy
