#pragma once
// What the host asks of its terminal screen model. Every operation may fail
// without harm to the host: the caller then stops using the model.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orvane::session_host {

struct ScreenPosition {
  int row = 0;  // 0-based, on the screen that is showing
  int col = 0;
};

class ScreenModel {
 public:
  virtual ~ScreenModel() = default;

  // Interprets program output.
  virtual Status feed(std::string_view bytes) = 0;
  virtual Status setSize(std::uint16_t rows, std::uint16_t cols) = 0;
  // Shows the live screen rather than a scrolled-back view.
  virtual Status resetView() = 0;
  // Appends bytes that redraw every visible cell with its renditions on a
  // terminal cleared with the cursor at home.
  virtual Status appendContents(std::string& out) = 0;
  virtual Result<ScreenPosition> cursor() = 0;
  virtual Result<bool> alternateScreen() = 0;
  virtual Result<bool> cursorHidden() = 0;
};

}  // namespace orvane::session_host
