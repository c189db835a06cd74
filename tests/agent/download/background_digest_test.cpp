#include "agent/download/background_digest.h"

#include <gtest/gtest.h>

#include <string>

#include "common/crypto.h"

namespace orvane::download {
namespace {

// The bytes reach the hashing thread through a ring of blocks: whatever the
// pieces, the digest is that of the bytes in their order, also when the
// downloading thread outruns the hash and waits on a full ring.
TEST(BackgroundDigestTest, TheDigestIsThatOfTheBytesInOrder) {
  std::string data(3 * 1024 * 1024 + 777, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
  const struct {
    const char* name;
    std::size_t total;
    std::size_t piece;
  } cases[] = {
      {"nothing", 0, 1},
      {"one byte", 1, 1},
      {"one exact block", 128 * 1024, 128 * 1024},
      {"small pieces over many blocks", data.size(), 16 * 1024 + 3},
      {"pieces longer than the ring", data.size(), 1024 * 1024 + 5},
      {"all at once", data.size(), data.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string_view bytes = std::string_view(data).substr(0, c.total);
    BackgroundDigest digest;
    for (std::size_t at = 0; at < bytes.size(); at += c.piece) digest.update(bytes.substr(at, c.piece));
    EXPECT_EQ(digest.finishHex(), crypto::sha256Hex(bytes));
  }
}

TEST(BackgroundDigestTest, EndsWithBlocksStillQueued) {
  // A download that fails midway drops its digest with blocks in the ring.
  BackgroundDigest digest;
  digest.update(std::string(1024 * 1024, 'x'));
}

}  // namespace
}  // namespace orvane::download
