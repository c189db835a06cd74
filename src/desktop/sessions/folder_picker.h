#pragma once
// The system's folder dialog, as the window shell provides it: managed state
// of the running desktop (absent without a window). It runs on the main
// thread and blocks until the user closes the dialog.

#include <filesystem>
#include <functional>
#include <optional>

namespace orvane::desktop {

struct FolderPicker {
  // The chosen folder, or none when the user cancelled; `start` is where the
  // dialog opens (the system chooses when none).
  std::function<std::optional<std::filesystem::path>(const std::optional<std::filesystem::path>& start)> pick;
};

}  // namespace orvane::desktop
