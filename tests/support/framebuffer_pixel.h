#pragma once
// One pixel of a virtual screen, read from the XWD image Xvfb keeps in its
// framebuffer file (VirtualDisplay's framebufferDir), for watching what a
// window shows from outside it.

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace orvane::testing {

class FramebufferPixel {
 public:
  FramebufferPixel(const std::filesystem::path& file, int x, int y);

  // False when the file is not a 32-bit-per-pixel XWD image.
  bool ok() const { return offset_ != 0; }
  // The pixel as 0x00RRGGBB.
  std::uint32_t read();

 private:
  std::ifstream in_;
  std::uint64_t offset_ = 0;
};

}  // namespace orvane::testing
