#include "common/ids.h"

#include "common/crypto.h"
#include "common/encoding.h"
#include "common/gofmt.h"

namespace orvane::ids {
namespace {

Result<std::string> take(const ByteSource& source, std::size_t n) {
  auto data = source(n);
  if (!data) return fail(data.error());
  if (data->size() != n) return fail(sprintf("random source gave %d bytes, want %d", data->size(), n));
  return data;
}

}  // namespace

ByteSource systemByteSource() { return [](std::size_t n) { return crypto::randomBytes(n); }; }

Result<std::string> newTaskId() { return newTaskId(systemByteSource()); }
Result<std::string> newTaskId(const ByteSource& source) {
  auto hex = newHexId(source);
  if (!hex) return hex;
  return "task-" + *hex;
}

Result<std::string> newToken() { return newToken(systemByteSource()); }
Result<std::string> newToken(const ByteSource& source) {
  auto raw = take(source, 24);
  if (!raw) return raw;
  return encoding::base64RawUrlEncode(*raw);
}

Result<std::string> newHexId() { return newHexId(systemByteSource()); }
Result<std::string> newHexId(const ByteSource& source) {
  auto raw = take(source, 16);
  if (!raw) return raw;
  return encoding::hexEncode(*raw);
}

}  // namespace orvane::ids
