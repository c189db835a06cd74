#pragma once
// The built page as the program carries it: every file of the page folder
// as one Brotli stream under its path, in a table sorted by path, with the
// CSP hashes of its scripts. The build generates the table (embed_assets).

#include <cstddef>
#include <span>
#include <string_view>

namespace orvane::desktop {

struct EmbeddedAsset {
  // "/index.html", "/assets/index-<hash>.js", …
  std::string_view path;
  std::string_view brotli;
  std::size_t size = 0;
};

struct EmbeddedAssets {
  // Sorted by path in byte order.
  std::span<const EmbeddedAsset> files;
  // "'sha256-<base64>'" of every ".js" file, in path order.
  std::span<const std::string_view> scriptHashes;
};

// The table of this program's build.
const EmbeddedAssets& embeddedAssets();

}  // namespace orvane::desktop
