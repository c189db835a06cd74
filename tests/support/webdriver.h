#pragma once
// A W3C WebDriver client for the real desktop window: runs WebKitWebDriver on
// a virtual display of the test's own, with the test's environment (HOME,
// LOCALAPPDATA, XDG_*), and starts the program under test through it with
// "--automation". Every window test uses it.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "support/subprocess.h"
#include "support/virtual_display.h"

namespace orvane::testing {

struct WindowRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowRect&) const = default;
};

class WebDriver {
 public:
  struct Options {
    // The program the sessions start, and its arguments.
    std::string program;
    std::vector<std::string> args{"--automation"};
    // The environment of the driver and so of the program (DISPLAY is added).
    std::map<std::string, std::string> env;
    ScreenSize screen;
  };

  // Starts the display and the driver; the test fails when either does not
  // come up (ready() is then false).
  explicit WebDriver(Options options);
  // Ends the session, the driver and the display.
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  bool ready() const;
  // The DISPLAY of the driver's screen, for starting more programs on it.
  const std::string& display() const { return display_.name(); }
  // The environment given, as windowEnvironment sets it up.
  const std::map<std::string, std::string>& environment() const { return env_; }

  // Starts the program (a new session). One session at a time.
  Status startSession();
  // Ends the session; the program closes its window.
  Status endSession();
  // Ends the session and starts a new one once the ended program has let go
  // of its one-desktop-per-user lock.
  Status restartSession();

  // The script's value; a script error or a W3C error as the failure.
  Result<nlohmann::json> execute(std::string_view script, nlohmann::json args = nlohmann::json::array());
  // The script gets a callback as its last argument.
  Result<nlohmann::json> executeAsync(std::string_view script, nlohmann::json args = nlohmann::json::array());
  // Calls one of the desktop's named commands through the page's shell
  // bridge: {"value": ...} when it answers, {"error": "..."} when it refuses.
  Result<nlohmann::json> invokeCommand(std::string_view command, const nlohmann::json& args);
  Result<WindowRect> windowRect();
  Result<std::string> currentUrl();
  Status navigate(std::string_view url);

  // Any command: the "value" of the answer, or the W3C error's text.
  Result<nlohmann::json> command(std::string_view method, std::string_view path,
                                 const std::optional<nlohmann::json>& body = std::nullopt);

 private:
  bool startDriver();
  std::string sessionPath(std::string_view rest) const;

  Options options_;
  VirtualDisplay display_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<BackgroundProcess> driver_;
  int port_ = 0;
  std::string session_;
};

}  // namespace orvane::testing
