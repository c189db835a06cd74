#include "desktop/appcontext/asset_store.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>

#include "common/crypto.h"
#include "common/encoding.h"
#include "desktop/appcontext/content_security_policy.h"
#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

std::string_view expectedType(const fs::path& file) {
  static const std::map<std::string, std::string_view> byExtension = {
      {".html", "text/html"},   {".js", "text/javascript"},           {".css", "text/css"},
      {".svg", "image/svg+xml"}, {".ico", "image/vnd.microsoft.icon"}, {".json", "application/json"},
      {".png", "image/png"},    {".webp", "image/webp"},
  };
  const auto found = byExtension.find(file.extension().string());
  return found == byExtension.end() ? "application/octet-stream" : found->second;
}

TEST(EmbeddedPage, EveryFileOfTheFolderIsEmbeddedByteForByteWithItsType) {
  const fs::path dist = ORVANE_FRONTEND_DIST;
  const AssetStore store(embeddedAssets());
  std::size_t files = 0;
  std::vector<std::string> expectedHashes;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string key = "/" + fs::relative(entry.path(), dist).generic_string();
    const std::string bytes = testing::readFile(entry.path());
    const auto stored = store.get(key);
    ASSERT_TRUE(stored) << key;
    EXPECT_TRUE(*stored == bytes) << key;
    const auto served = store.serve(key);
    ASSERT_TRUE(served) << key;
    EXPECT_EQ(served->path, key);
    EXPECT_EQ(served->contentType, expectedType(entry.path())) << key;
    if (key.ends_with(".js"))
      expectedHashes.push_back("'sha256-" + encoding::base64StdEncode(crypto::sha256(bytes)) + "'");
  }
  EXPECT_EQ(store.files().size(), files);
  std::sort(expectedHashes.begin(), expectedHashes.end());
  std::vector<std::string> hashes(store.scriptHashes().begin(), store.scriptHashes().end());
  std::sort(hashes.begin(), hashes.end());
  EXPECT_EQ(hashes, expectedHashes);
  EXPECT_FALSE(hashes.empty());
}

std::string brotli(std::string_view bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small page: the index, a document with and without ".html", a folder
// with its own index, a file with a blank in its name and a broken stream.
class AssetFallbackTest : public ::testing::Test {
 protected:
  const std::array<std::pair<std::string, std::string>, 5> contents = {{
      {"/a b.css", "body{}"},
      {"/docs.html", "<p>docs</p>"},
      {"/guide/index.html", "<p>guide</p>"},
      {"/index.html", "<div id=root></div>"},
      {"/logo.png", std::string("\x89PNG\r\n\x1a\n", 8) + "pixels"},
  }};
  std::vector<std::string> compressed;
  std::vector<EmbeddedAsset> files;
  EmbeddedAssets assets;

  void SetUp() override {
    for (const auto& [path, bytes] : contents) compressed.push_back(brotli(bytes));
    for (std::size_t i = 0; i < contents.size(); ++i)
      files.push_back({contents[i].first, compressed[i], contents[i].second.size()});
    assets = {files, {}};
  }
};

TEST_F(AssetFallbackTest, PathThenHtmlThenFolderIndexThenThePage) {
  const AssetStore store(assets);
  struct Case {
    const char* request;
    const char* answeredBy;
    std::string_view type;
  };
  const Case cases[] = {
      {"/index.html", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/sessions", "/index.html", "text/html"},
      {"/assets/x.js", "/index.html", "text/html"},
      {"/docs", "/docs.html", "text/html"},
      {"/guide", "/guide/index.html", "text/html"},
      {"/a%20b.css", "/a b.css", "text/css"},
      {"/logo.png", "/logo.png", "image/png"},
      {"logo.png", "/logo.png", "image/png"},
  };
  for (const Case& c : cases) {
    const auto served = store.serve(c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->path, c.answeredBy) << c.request;
    EXPECT_EQ(served->contentType, c.type) << c.request;
  }
}

TEST_F(AssetFallbackTest, BrokenStreamIsAMissingAsset) {
  files[1].size += 1;  // "/docs.html" no longer decodes to its size
  const AssetStore store(assets);
  EXPECT_FALSE(store.get("/docs.html"));
  EXPECT_FALSE(store.serve("/docs.html"));
  EXPECT_FALSE(store.get("/missing"));
}

TEST(ContentType, ByExtensionThenByContent) {
  EXPECT_EQ(contentTypeFor("/x.json", ""), "application/json");
  EXPECT_EQ(contentTypeFor("/agents/duzuda.ico", ""), "image/vnd.microsoft.icon");
  EXPECT_EQ(contentTypeFor("/agents/p.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), "image/webp");
  EXPECT_EQ(contentTypeFor("/image", std::string("\x89PNG\r\n\x1a\n", 8)), "image/png");
  EXPECT_EQ(contentTypeFor("/dir.js/file", "text"), "application/octet-stream");
}

TEST(ContentSecurityPolicy, TenDirectivesWithTheScriptHashes) {
  const std::array<std::string_view, 2> hashes = {"'sha256-AAA='", "'sha256-BBB='"};
  EXPECT_EQ(contentSecurityPolicy(hashes),
            "default-src 'self'; base-uri 'self'; object-src 'none'; "
            "script-src 'self' 'unsafe-inline' http://127.0.0.1:1421 'sha256-AAA=' 'sha256-BBB='; "
            "style-src 'self' 'unsafe-inline' http://127.0.0.1:1421 https://fonts.googleapis.com; "
            "img-src 'self' data: blob: https: http://127.0.0.1:1421; "
            "font-src 'self' data: https://fonts.gstatic.com; "
            "frame-src 'self' https: http://127.0.0.1:*; child-src 'self' https: http://127.0.0.1:*; "
            "connect-src 'self' https: http://127.0.0.1:* ws://127.0.0.1:1421");
}

}  // namespace
}  // namespace orvane::desktop
