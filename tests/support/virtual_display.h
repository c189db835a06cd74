#pragma once
// An X server of the test's own (Xvfb), for programs with windows. The
// server picks a free display number itself (-displayfd), so tests running
// in parallel never collide.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "support/subprocess.h"

namespace orvane::testing {

struct ScreenSize {
  int width = 1280;
  int height = 720;
};

class VirtualDisplay {
 public:
  // With `framebufferDir`, the screen is also kept as an XWD image file
  // "Xvfb_screen0" in that folder (for watching pixels from outside).
  explicit VirtualDisplay(ScreenSize screen = {}, std::optional<std::filesystem::path> framebufferDir = std::nullopt);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // False (with the test failed) when the server did not come up.
  bool ready() const { return !name_.empty(); }
  // ":<number>", the DISPLAY value.
  const std::string& name() const { return name_; }
  ScreenSize screen() const { return screen_; }

 private:
  ScreenSize screen_;
  std::unique_ptr<BackgroundProcess> server_;
  std::string name_;
};

// `env` for a program with a window on `display`: DISPLAY set, the web view
// told to paint without compositing (software rendering on a virtual screen
// paints nothing otherwise) and not to look for an accessibility bus.
std::map<std::string, std::string> windowEnvironment(std::map<std::string, std::string> env,
                                                     const VirtualDisplay& display);

}  // namespace orvane::testing
