#include "desktop/appcontext/asset_store.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "common/encoding.h"

namespace orvane::desktop {
namespace {

std::string_view extensionOf(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot);
}

}  // namespace

const EmbeddedAsset* AssetStore::find(std::string_view path) const {
  const auto files = assets_.files;
  const auto it = std::lower_bound(files.begin(), files.end(), path,
                                   [](const EmbeddedAsset& asset, std::string_view key) { return asset.path < key; });
  if (it == files.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> AssetStore::get(std::string_view path) const {
  const EmbeddedAsset* asset = find(path);
  if (asset == nullptr) return std::nullopt;
  std::string out(asset->size, '\0');
  std::size_t decoded = out.size();
  const auto result = BrotliDecoderDecompress(asset->brotli.size(), reinterpret_cast<const uint8_t*>(asset->brotli.data()),
                                              &decoded, reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset->size) return std::nullopt;
  return out;
}

std::optional<ServedAsset> AssetStore::serve(std::string_view requestPath) const {
  std::string path = encoding::percentDecode(requestPath);
  if (!path.starts_with('/')) path.insert(0, 1, '/');
  const std::array<std::string, 4> tries = {path, path + ".html", path + "/index.html", "/index.html"};
  for (const std::string& candidate : tries) {
    const EmbeddedAsset* asset = find(candidate);
    if (asset == nullptr) continue;
    auto body = get(asset->path);
    if (!body) return std::nullopt;
    const std::string_view type = contentTypeFor(asset->path, *body);
    return ServedAsset{asset->path, std::move(*body), type};
  }
  return std::nullopt;
}

std::string_view contentTypeFor(std::string_view path, std::string_view bytes) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kByExtension = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"},
      {".json", "application/json"},
  }};
  const std::string_view extension = extensionOf(path);
  for (const auto& [known, type] : kByExtension) {
    if (extension == known) return type;
  }
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return "application/octet-stream";
}

}  // namespace orvane::desktop
