#pragma once
// The stand-in for one registry key of the user (HKCU\Software\Orvane\…): a
// small JSON object file of named values in the data directory, replaced
// whole on every write. 32-bit numbers are JSON integers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/error.h"

namespace orvane::desktop {

class RegistryFile {
 public:
  explicit RegistryFile(std::filesystem::path file) : file_(std::move(file)) {}

  // The key HKCU\Software\Orvane\Settings of this user.
  static Result<RegistryFile> settingsKey();

  // Creates the key (its folder) when missing.
  Status open() const;
  // None when the value, the file or its content is missing or unreadable,
  // or the value is no 32-bit unsigned number.
  std::optional<std::uint32_t> readNumber(std::string_view name) const;
  // Keeps the other values; an unreadable file counts as empty.
  Status writeNumber(std::string_view name, std::uint32_t value) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace orvane::desktop
