#pragma once
// Free space of the file system that holds a path.

#include <cstdint>
#include <filesystem>

#include "common/error.h"

namespace orvane::platform {

// The bytes an unprivileged user may still write on the file system of
// `path` (statvfs: available blocks times the fragment size); fails with
// "statvfs <path>: <reason>".
Result<std::uint64_t> freeDiskBytes(const std::filesystem::path& path);

}  // namespace orvane::platform
