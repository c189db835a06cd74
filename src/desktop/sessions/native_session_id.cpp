#include "desktop/sessions/native_session_id.h"

#include <fmt/format.h>

#include "common/crypto.h"

namespace orvane::desktop {

std::string formatUuidV4(std::string_view sixteenBytes) {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16 && i < sixteenBytes.size(); ++i) {
    auto byte = static_cast<unsigned char>(sixteenBytes[i]);
    if (i == 6) byte = (byte & 0x0f) | 0x40;
    if (i == 8) byte = (byte & 0x3f) | 0x80;
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out += fmt::format("{:02x}", byte);
  }
  return out;
}

Result<std::string> newNativeSessionId() {
  auto bytes = crypto::randomBytes(16);
  if (!bytes) return fail(bytes.error());
  return formatUuidV4(*bytes);
}

}  // namespace orvane::desktop
