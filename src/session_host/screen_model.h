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
  // Appends bytes that bring a terminal of the same size, whatever state it
  // is in, to this screen's state: what both screens show, renditions,
  // modes, scroll region, character sets and the cursor.
  virtual Status appendRepaint(std::string& out) = 0;
  virtual Result<ScreenPosition> cursor() = 0;
};

}  // namespace orvane::session_host
