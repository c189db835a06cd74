#pragma once
// Answers the window's requests from the embedded page: exact-path lookup,
// the page's fallbacks, decompression and content types.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/appcontext/embedded_assets.h"

namespace orvane::desktop {

struct ServedAsset {
  // The stored path that answered.
  std::string_view path;
  std::string body;
  std::string_view contentType;
};

class AssetStore {
 public:
  explicit AssetStore(const EmbeddedAssets& assets) : assets_(assets) {}

  // The decompressed bytes stored under `path`; none for an unknown path or
  // a stream that does not decompress to its recorded size.
  std::optional<std::string> get(std::string_view path) const;

  // What a request for `requestPath` (percent escapes allowed) answers: the
  // path itself, then with ".html", then with "/index.html", then
  // "/index.html". None only when the page itself is missing or corrupt.
  std::optional<ServedAsset> serve(std::string_view requestPath) const;

  std::span<const std::string_view> scriptHashes() const { return assets_.scriptHashes; }
  std::span<const EmbeddedAsset> files() const { return assets_.files; }

 private:
  const EmbeddedAsset* find(std::string_view path) const;

  const EmbeddedAssets& assets_;
};

// The content type of a served file: by extension for the page's text
// types, by content for PNG and WebP images, else
// "application/octet-stream".
std::string_view contentTypeFor(std::string_view path, std::string_view bytes);

}  // namespace orvane::desktop
