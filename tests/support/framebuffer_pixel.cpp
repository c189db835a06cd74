#include "support/framebuffer_pixel.h"

#include <vector>

namespace orvane::testing {
namespace {

// Big-endian 32-bit words of the header.
std::vector<std::uint32_t> readWords(std::ifstream& in, int count) {
  std::vector<std::uint32_t> words;
  in.seekg(0);
  for (int i = 0; i < count; ++i) {
    unsigned char b[4];
    if (!in.read(reinterpret_cast<char*>(b), 4)) break;
    words.push_back((std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3]);
  }
  return words;
}

}  // namespace

FramebufferPixel::FramebufferPixel(const std::filesystem::path& file, int x, int y) : in_(file, std::ios::binary) {
  const auto header = readWords(in_, 25);
  if (header.size() < 25) return;
  const std::uint32_t headerSize = header[0], bitsPerPixel = header[11], bytesPerLine = header[12], colours = header[19];
  if (bitsPerPixel != 32) return;
  offset_ = headerSize + colours * 12 + static_cast<std::uint64_t>(y) * bytesPerLine + static_cast<std::uint64_t>(x) * 4;
}

// 24-bit depth: 32 bits per pixel, least significant byte first.
std::uint32_t FramebufferPixel::read() {
  unsigned char bytes[4] = {};
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(offset_));
  in_.read(reinterpret_cast<char*>(bytes), 4);
  return (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[1]} << 8) | bytes[0];
}

}  // namespace orvane::testing
