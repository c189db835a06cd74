// The reader's case tables, one test per record.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/records/record_cases.h"

namespace orvane::desktop::testing {
namespace {

// A failure's text equals the expected one or continues with (the rest of)
// its position; a record's outcome is compared as JSON, whatever its key
// order.
::testing::AssertionResult matches(const std::string& expected, const std::string& actual) {
  if (expected.starts_with("!")) {
    if (actual.starts_with(expected)) {
      const std::string_view rest = std::string_view(actual).substr(expected.size());
      if (rest.empty() || rest.starts_with(" at line ") || rest.starts_with(" column ")) {
        return ::testing::AssertionSuccess();
      }
    }
  } else if (!actual.starts_with("!")) {
    const auto want = nlohmann::json::parse(expected, nullptr, false);
    const auto got = nlohmann::json::parse(actual, nullptr, false);
    if (!want.is_discarded() && want == got) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "expected " << expected << "\n     got " << actual;
}

class RecordTables : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RecordTables, EachInputGivesItsOutcome) {
  const RecordSuite& suite = recordSuites()[GetParam()];
  for (const RecordCase& c : suite.cases) {
    EXPECT_TRUE(matches(c.outcome, suite.decode(c.input))) << suite.record << " <- " << c.input.substr(0, 300);
  }
}

std::string suiteName(const ::testing::TestParamInfo<std::size_t>& info) {
  std::string name;
  for (const char c : recordSuites()[info.param].record) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return recordSuites()[info.param].record.ends_with("[]") ? name + "List" : name;
}

INSTANTIATE_TEST_SUITE_P(Records, RecordTables, ::testing::Range<std::size_t>(0, recordSuites().size()), suiteName);

}  // namespace
}  // namespace orvane::desktop::testing
