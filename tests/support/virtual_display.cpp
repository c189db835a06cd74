#include "support/virtual_display.h"

#include <gtest/gtest.h>

namespace orvane::testing {

VirtualDisplay::VirtualDisplay(ScreenSize screen, std::optional<std::filesystem::path> framebufferDir)
    : screen_(screen) {
  std::vector<std::string> argv = {"Xvfb",    "-displayfd", "1",     "-screen", "0",
                                   std::to_string(screen.width) + "x" + std::to_string(screen.height) + "x24",
                                   "-nolisten", "tcp"};
  if (framebufferDir) {
    argv.push_back("-fbdir");
    argv.push_back(framebufferDir->string());
  }
  server_ = std::make_unique<BackgroundProcess>(argv);
  if (!server_->started()) return;
  // The server writes its display number once it accepts clients.
  const auto number = server_->readLine(std::chrono::seconds(20));
  if (!number || number->empty()) {
    ADD_FAILURE() << "Xvfb did not report a display";
    return;
  }
  name_ = ":" + *number;
}

VirtualDisplay::~VirtualDisplay() = default;

std::map<std::string, std::string> windowEnvironment(std::map<std::string, std::string> env,
                                                     const VirtualDisplay& display) {
  env["DISPLAY"] = display.name();
  env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  env["NO_AT_BRIDGE"] = "1";
  return env;
}

}  // namespace orvane::testing
