#pragma once
// A folder that only its owner may read: made 0700 when missing, and
// everything already inside tightened (folders 0700, files 0600), for data
// that a library writes with the process's default modes.

#include <filesystem>

#include "common/error.h"

namespace orvane::platform {

// Creates `root` (and missing parents) 0700 and tightens what is in it.
// Symbolic links are left alone and never followed. Fails on the first
// folder or file that cannot be made or changed.
Status makePrivateTree(const std::filesystem::path& root);

}  // namespace orvane::platform
