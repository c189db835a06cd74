// Fuzz target of the desktop's record reader. Every input goes through every
// record's reader; a read that succeeds must write back to text that reads
// to the same record, agree with reading the same record from the value
// that the text holds, and be written the same straight to text as through
// its value; a generic value must agree with the JSON library
// on what is JSON and what it means.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/records/argument_records.h"
#include "desktop/records/daemon_records.h"
#include "desktop/records/direct_text.h"
#include "desktop/records/environment_records.h"
#include "desktop/records/helper_outputs.h"
#include "desktop/records/session_record.h"
#include "desktop/records/strict_records.h"

namespace orvane::desktop {
namespace {

void require(bool holds, const char* what, std::string_view detail = {}) {
  if (holds) return;
  std::fprintf(stderr, "strict reader fuzz: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// The deepest nesting of arrays and objects in a text that is JSON.
std::size_t nesting(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

void checkGeneric(std::string_view text) {
  const auto mine = strict::parseValue(text);
  const nlohmann::json theirs = nlohmann::json::parse(text, nullptr, false);
  if (mine) {
    require(!theirs.is_discarded(), "a value the library refuses", mine->dump());
    require(nlohmann::json(*mine) == theirs, "a value that differs from the library's", mine->dump());
    const auto unique = strict::parseValue(text, {.uniqueKeys = true});
    require(!unique || *unique == *mine, "unique keys change the value");
  } else {
    // The library skips a byte-order mark, stops at a NUL byte and has no
    // depth limit.
    require(theirs.is_discarded() || text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos ||
                nesting(text) >= StrictReader::kMaxDepth,
            "JSON refused", mine.error().message());
  }
}

template <typename T, typename N>
void checkRecord(std::string_view text, const Result<json::Value>& parsed, const N& table) {
  const auto decoded = strict::decode<T>(text, table);
  if (!decoded) {
    require(!decoded.error().message().empty(), "a failure without a message");
    return;
  }
  const std::string written = strict::writeDirect(*decoded, table);
  const auto direct = strict::writeDirectText(*decoded, table);
  // Read texts are UTF-8, so the strict text writer takes them all.
  require(direct.has_value(), "a read record that the text writer refuses", written);
  require(*direct == written, "the text writer differs from the value writer", *direct);
  const auto again = strict::decode<T>(written, table);
  require(again.has_value(), "a written record that does not read", written);
  require(strict::writeDirect(*again, table) == written, "a record that changes when written and read", written);
  if (!parsed) return;  // passed-over values deeper than kept ones may be
  const auto fromValue = strict::decodeValue<T>(*parsed, table);
  require(fromValue.has_value(), "a record that reads from text but not from its value", written);
  require(strict::writeDirect(*fromValue, table) == written, "text and value give different records", written);
}

}  // namespace
}  // namespace orvane::desktop

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane::desktop;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkGeneric(text);
  const auto parsed = strict::parseValue(text);
  checkRecord<DaemonResponse>(text, parsed, records::kDaemonResponse);
  checkRecord<DaemonTask>(text, parsed, records::kDaemonTask);
  checkRecord<std::vector<SessionRecord>>(text, parsed, records::kSessionRecord);
  checkRecord<SessionPageCursor>(text, parsed, records::kSessionPageCursor);
  checkRecord<DetectionOutput>(text, parsed, records::kDetectionOutput);
  checkRecord<RuntimeProfile>(text, parsed, records::kRuntimeProfile);
  checkRecord<PersistentSettings>(text, parsed, records::kPersistentSettings);
  checkRecord<std::vector<CatalogAgentKey>>(text, parsed, records::kCatalogAgentKey);
  checkRecord<EnvironmentReport>(text, parsed, records::kEnvironmentReport);
  checkRecord<AgentSnapshot>(text, parsed, records::kAgentSnapshot);
  checkRecord<AgentActionRequest>(text, parsed, records::kAgentActionRequest);
  checkRecord<std::vector<LocalApiProvider>>(text, parsed, records::kLocalApiProvider);
  checkRecord<std::vector<RuntimeConfigFileOperation>>(text, parsed, records::kRuntimeConfigFileOperation);
  checkRecord<ApiConfigScriptRequest>(text, parsed, records::kApiConfigScriptRequest);
  checkRecord<TextMap>(text, parsed, orvane::json::NoTable{});
  return 0;
}
