#include "agent/platformclient/catalog.h"

#include <gtest/gtest.h>

#include "agent/platformclient/client.h"
#include "platform/files.h"
#include "support/fake_platform.h"
#include "support/platform_documents.h"
#include "support/temp_dir.h"

namespace orvane::platformclient {
namespace {

using namespace std::chrono_literals;
using testing::catalogAnswer;
using testing::catalogEntryDocument;
using testing::FakePlatform;
using testing::jsonReply;
using testing::RecordedRequest;
using Clock = std::chrono::system_clock;

AgentCatalogEntry entry(std::string id, std::vector<std::string> platforms = {}) {
  AgentCatalogEntry e;
  e.agentId = std::move(id);
  e.supportedPlatforms = std::move(platforms);
  return e;
}

TEST(CatalogTrust, Checks) {
  struct Case {
    std::string name;
    std::vector<AgentCatalogEntry> entries;
    std::string platform;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"empty list", {}, "linux-x64", ""},
      {"no platform lists", {entry("codex"), entry("claude-code")}, "linux-x64", ""},
      {"blank platform key", {entry("codex")}, "  ", "catalog platform is required"},
      {"blank id", {entry("codex"), entry("  ")}, "linux-x64", "catalog contains an empty Agent ID"},
      {"duplicate after trimming", {entry("codex"), entry(" codex")}, "linux-x64",
       R"(catalog contains duplicate Agent "codex")"},
      {"Windows family, x64", {entry("a", {"Windows"})}, "windows-x64", ""},
      {"Windows family, arm64", {entry("a", {"Windows"})}, "windows-arm64", ""},
      {"macos for windows", {entry(" a ", {"macos"})}, " windows-x64 ",
       R"(Agent "a" does not support platform "windows-x64")"},
      {"star", {entry("a", {"*"})}, "macos-arm64", ""},
      {"exact key in another case", {entry("a", {" LINUX-X64 "})}, "linux-x64", ""},
      {"linux family", {entry("a", {"linux"})}, "linux-x64", ""},
      {"family without its dash", {entry("a", {"linux"})}, "linuxx64",
       R"(Agent "a" does not support platform "linuxx64")"},
  };
  for (const Case& c : cases) {
    const Status checked = validateAgentCatalog(c.entries, c.platform);
    if (c.error.empty()) EXPECT_TRUE(checked.has_value()) << c.name << ": " << checked.error().message();
    else EXPECT_EQ(checked ? "" : checked.error().message(), c.error) << c.name;
  }
}

class CatalogCacheTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  const std::string path = (dir / "cache" / "catalog.json").string();
  const Clock::time_point now = Clock::now();

  std::string read() const { return platform::readFile(path).value_or(""); }
  void write(const std::string& text) const { ASSERT_TRUE(platform::writeFileAtomic(path, text).has_value()); }
  std::string readError(std::string_view platform, Clock::time_point at) const {
    auto entries = readCatalogCache(path, platform, at);
    return entries ? "" : entries.error().message();
  }
};

TEST_F(CatalogCacheTest, RoundTripAndRefusals) {
  EXPECT_TRUE(readCatalogCache(path, "linux-x64", now).error().isNotExist());
  EXPECT_EQ(readCatalogCache("", "linux-x64", now).error().message(), "catalog cache path is empty");
  EXPECT_TRUE(writeCatalogCache("", "linux-x64", {entry("a")}, now).has_value());

  auto codex = decodeAgentCatalogEntry(catalogEntryDocument("codex", {"linux"})).value();
  ASSERT_TRUE(writeCatalogCache(path, "linux-x64", {codex}, now).has_value());
  EXPECT_EQ(platform::fileStatus(path)->directory, false);
  auto back = readCatalogCache(path, "linux-x64", now);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ(json::marshal(toJson((*back)[0])), json::marshal(toJson(codex)));

  const std::string good = read();
  EXPECT_NE(good.find(R"({"schemaVersion":2,"fetchedAt":")"), std::string::npos) << good;

  struct Case {
    std::string name;
    std::string file;
    std::string platform;
    Clock::time_point at;
    std::string error;
  };
  auto replaced = [&](std::string from, std::string to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const Case cases[] = {
      {"other platform", good, "windows-x64", now, "catalog cache platform mismatch"},
      {"tampered description", replaced("an agent", "an agenT"), "linux-x64", now,
       "catalog cache integrity check failed"},
      {"other schema", replaced(R"("schemaVersion":2)", R"("schemaVersion":1)"), "linux-x64", now,
       "catalog cache schema is unsupported"},
      {"not JSON", "{", "linux-x64", now, "decode catalog cache: unexpected end of JSON input"},
      {"exactly a day old", good, "linux-x64", now + 24h, ""},
      {"older than a day", good, "linux-x64", now + 24h + 1s, "catalog cache expired"},
      {"from the future", good, "linux-x64", now - 5min, "catalog cache expired"},
  };
  for (const Case& c : cases) {
    write(c.file);
    EXPECT_EQ(readError(c.platform, c.at), c.error) << c.name;
  }
}

TEST_F(CatalogCacheTest, FileOfAnUntrustedCatalogIsRefused) {
  // A hand-made file with a correct digest still passes the trust checks.
  auto entries = std::vector{entry("a", {"macos"})};
  ASSERT_TRUE(writeCatalogCache(path, "macos-arm64", entries, now).has_value());
  std::string text = read();
  text.replace(text.find("macos-arm64"), 11, "linux-x64");
  write(text);
  EXPECT_EQ(readError("linux-x64", now), "catalog cache integrity check failed");
  EXPECT_EQ(writeCatalogCache(path, "linux-x64", entries, now).error().message(),
            R"(Agent "a" does not support platform "linux-x64")");
}

class CatalogFetchTest : public CatalogCacheTest {
 protected:
  FakePlatform platform;
  std::unique_ptr<Client> client = Client::create(platform.baseURL()).value();
  Clock::time_point clock = now;

  void SetUp() override {
    client->setClock([this] { return clock; });
  }
  void serve(int status, std::string body) {
    platform.route("GET", "/v1/agents/catalog",
                   [status, body](const RecordedRequest&) { return jsonReply(status, body); });
  }
  std::string listError(std::string_view key = "linux-x64") {
    auto entries = client->listAgentCatalogCached(Context::background(), key, path);
    return entries ? "" : entries.error().message();
  }
  std::vector<std::string> listIds() {
    auto entries = client->listAgentCatalogCached(Context::background(), "linux-x64", path);
    std::vector<std::string> ids;
    if (entries) {
      for (const auto& e : *entries) ids.push_back(e.agentId);
    }
    return ids;
  }
};

TEST_F(CatalogFetchTest, OnlineAnswersAreCachedAndServeWhenTheServiceCannot) {
  serve(200, catalogAnswer({catalogEntryDocument("codex"), catalogEntryDocument("claude-code", {"linux"})}));
  EXPECT_EQ(listIds(), (std::vector<std::string>{"codex", "claude-code"}));
  ASSERT_EQ(platform.requests().size(), 1u);
  EXPECT_EQ(platform.requests()[0].target, "/v1/agents/catalog?platform=linux-x64");
  EXPECT_FALSE(platform.requests()[0].hasHeader("Authorization"));
  EXPECT_EQ(platform::fileStatus(path)->regular, true);

  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string error;  // when no cache serves
  };
  const Case cases[] = {
      {"service error", 503, R"({"error":{"code":"down","message":"maintenance"}})",
       R"(platform API down: maintenance (HTTP 503) (response: {"error":{"code":"down","message":"maintenance"}}))"},
      {"duplicate agent", 200, catalogAnswer({catalogEntryDocument("codex"), catalogEntryDocument(" codex")}),
       R"(reject untrusted Agent catalog: catalog contains duplicate Agent "codex")"},
      {"agent for another platform", 200, catalogAnswer({catalogEntryDocument("codex", {"windows"})}),
       R"(reject untrusted Agent catalog: Agent "codex" does not support platform "linux-x64")"},
      {"empty list", 200, R"({"agents":[]})", "platform API returned an empty Agent catalog"},
      {"no list", 200, "{}", "platform API returned an empty Agent catalog"},
  };
  for (const Case& c : cases) {
    clock = now + 1h;
    serve(c.status, c.body);
    EXPECT_EQ(listIds(), (std::vector<std::string>{"codex", "claude-code"})) << c.name;
    clock = now + 25h;  // the cache has expired
    EXPECT_EQ(listError(), c.error) << c.name;
  }
  // A failed fetch left the cache as it was.
  clock = now + 24h;
  EXPECT_EQ(listIds().size(), 2u);
}

TEST_F(CatalogFetchTest, OfflineServiceFallsBackToTheCache) {
  auto offline = Client::create("http://127.0.0.1:" + std::to_string(testing::closedPort())).value();
  EXPECT_FALSE(offline->listAgentCatalogCached(Context::background(), "linux-x64", path).has_value());
  auto codex = decodeAgentCatalogEntry(catalogEntryDocument("codex")).value();
  ASSERT_TRUE(writeCatalogCache(path, "linux-x64", {codex}, Clock::now()).has_value());
  auto cached = offline->listAgentCatalogCached(Context::background(), "linux-x64", path);
  ASSERT_TRUE(cached.has_value()) << cached.error().message();
  EXPECT_EQ((*cached)[0].agentId, "codex");
}

TEST_F(CatalogFetchTest, BlankPlatformSendsNoQueryAndIsRejected) {
  serve(200, catalogAnswer({catalogEntryDocument("codex")}));
  EXPECT_EQ(listError("  "), "reject untrusted Agent catalog: catalog platform is required");
  ASSERT_EQ(platform.requests().size(), 1u);
  EXPECT_EQ(platform.requests()[0].target, "/v1/agents/catalog");
}

}  // namespace
}  // namespace orvane::platformclient
