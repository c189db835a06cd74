#include "desktop/appcontext/window_operations.h"

#include <cstddef>

namespace orvane::desktop {

std::optional<WindowOperation> windowOperationNamed(std::string_view name) {
  for (std::size_t i = 0; i < kWindowOperationNames.size(); ++i) {
    if (kWindowOperationNames[i] == name) return static_cast<WindowOperation>(i);
  }
  return std::nullopt;
}

std::string_view nameOf(WindowOperation operation) { return kWindowOperationNames[static_cast<std::size_t>(operation)]; }

}  // namespace orvane::desktop
