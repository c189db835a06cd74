#include "agent/platformclient/runtime_config.h"

#include <gtest/gtest.h>

#include "agent/platformclient/cache_paths.h"
#include "agent/platformclient/client.h"
#include "platform/files.h"
#include "support/fake_platform.h"
#include "support/platform_documents.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::platformclient {
namespace {

using testing::FakePlatform;
using testing::jsonReply;
using testing::RecordedRequest;
using testing::runtimeConfigDocument;

constexpr std::string_view kPath = "/v1/agents/codex/runtime-config";

RuntimeConfig configOf(const nlohmann::ordered_json& document) {
  return decodeRuntimeConfig(json::parse(document.dump()).value()).value();
}

TEST(RuntimeSnapshot, Rules) {
  using Doc = nlohmann::ordered_json;
  struct Case {
    std::string name;
    std::function<void(Doc&)> edit;
    std::string error;
  };
  const std::string mismatch = "Agent library snapshot is incomplete or does not match this device";
  const Case cases[] = {
      {"whole", [](Doc&) {}, ""},
      {"other agent", [](Doc& d) { d["agentId"] = "claude-code"; }, mismatch},
      {"platform family", [](Doc& d) { d["platform"] = "linux"; }, mismatch},
      {"no effective configuration", [](Doc& d) { d.erase("effectiveConfig"); }, mismatch},
      {"no workflow", [](Doc& d) { d["workflows"] = Doc::array(); }, mismatch},
      {"blank script", [](Doc& d) { d["scripts"][0]["content"] = " \n\t"; },
       "Agent library contains an incomplete script"},
      {"script without interpreter", [](Doc& d) { d["scripts"][0]["interpreter"] = ""; },
       "Agent library contains an incomplete script"},
      {"missing script", [](Doc& d) { d["workflows"][0]["actions"][0]["methods"][0]["scriptId"] = "nope"; },
       "Agent library references a missing script"},
      {"action of another workflow",
       [](Doc& d) {
         Doc other = d["workflows"][0];
         other["workflowId"] = "wf-stop";
         other["operation"] = "stopApp";
         other["actions"] = Doc::array();
         d["workflows"].push_back(other);
       },
       "Agent library references a missing action"},
  };
  for (const Case& c : cases) {
    Doc document = runtimeConfigDocument("codex", "linux-x64");
    c.edit(document);
    const Status checked = validateRuntimeSnapshot("codex", "linux-x64", configOf(document));
    EXPECT_EQ(checked ? "" : checked.error().message(), c.error) << c.name;
  }
}

TEST(RuntimeCachePath, ArchitectureSpellingsShareAFile) {
  testing::TempDir dir;
  const testing::ScopedEnv env("XDG_CACHE_HOME", dir.path().c_str());
  const auto path = [](std::string_view arch) {
    return runtimeConfigCachePath("https://p.example/api//", "codex", "linux-x64", arch, std::nullopt);
  };
  const std::string x64 = path("amd64");
  EXPECT_TRUE(x64.starts_with((dir / "Orvane" / "runtime-config").string() + "/")) << x64;
  EXPECT_EQ(std::filesystem::path(x64).filename().string().size(), 32u + 5u);
  EXPECT_EQ(path("AMD64"), x64);
  EXPECT_EQ(path(" x64 "), x64);
  EXPECT_EQ(path("x86_64"), x64);
  EXPECT_EQ(path("aarch64"), path("arm64"));
  EXPECT_NE(path("arm64"), x64);
  EXPECT_NE(path("ia32"), x64);
  EXPECT_EQ(normalizeRuntimeArchitecture(" IA32 "), "ia32");
  EXPECT_EQ(runtimeConfigCachePath("https://p.example/api", "codex", "linux-x64", "amd64", std::nullopt), x64);
  EXPECT_NE(runtimeConfigCachePath("https://p.example/api", "codex", "linux-x64", "amd64",
                                   RuntimeConfigTarget{"p1", "", ""}),
            x64);
}

class RuntimeConfigFetchTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  const testing::ScopedEnv env{"XDG_CACHE_HOME", dir.path().c_str()};
  FakePlatform platform;
  std::unique_ptr<Client> client = Client::create(platform.baseURL()).value();

  RuntimeConfigQuery query(bool refresh = true) const {
    return {.agentId = "codex",
            .platform = "linux-x64",
            .osVersion = "6.1.0",
            .agentVersion = "1.2.3",
            .architecture = "amd64",
            .versions = {"v20.11.1", "10.2.4"},
            .refresh = refresh,
            .target = std::nullopt};
  }
  std::string cachePath() const {
    return runtimeConfigCachePath(client->baseUrl(), "codex", "linux-x64", "amd64", std::nullopt);
  }
  void publish(const nlohmann::ordered_json& document, std::string etag) {
    platform.publish(std::string(kPath), document.dump(), std::move(etag));
  }
  void serve(int status, std::string body) {
    platform.route("GET", std::string(kPath), [=](const RecordedRequest&) { return jsonReply(status, body); });
  }
  Result<RuntimeConfig> fetch(const RuntimeConfigQuery& q) { return client->getRuntimeConfigCached(Context::background(), q); }
  std::string fetchError(const RuntimeConfigQuery& q) {
    auto config = fetch(q);
    return config ? "" : config.error().message();
  }
  std::string lastIfNoneMatch() const { return platform.requests().back().header("If-None-Match"); }
};

TEST_F(RuntimeConfigFetchTest, EntityTagThenNotModifiedServesTheCache) {
  client->setBearerToken("  tok \n");
  auto first = runtimeConfigDocument("codex", "linux-x64");
  publish(first, "W/\"rev-1\"");
  ASSERT_TRUE(fetch(query()).has_value());
  const RecordedRequest sent = platform.requests().back();
  EXPECT_EQ(sent.target,
            "/v1/agents/codex/runtime-config?agentVersion=1.2.3&arch=amd64&nodeVersion=v20.11.1&npmVersion=10.2.4"
            "&osVersion=6.1.0&platform=linux-x64");
  EXPECT_EQ(sent.header("Authorization"), "Bearer tok");
  EXPECT_FALSE(sent.hasHeader("If-None-Match"));
  const std::string stored = platform::readFile(cachePath()).value();
  EXPECT_NE(stored.find(R"("etag":"W/\"rev-1\"","variant":"[\"6.1.0\",\"1.2.3\",\"amd64\",)"
                        R"({\"NodeVersion\":\"v20.11.1\",\"NPMVersion\":\"10.2.4\"},)"
                        R"({\"APIPlatformID\":\"\",\"GroupID\":\"\",\"ModelID\":\"\"}]")"),
            std::string::npos)
      << stored;

  // The platform now answers the strong form of the same tag with 304.
  platform.route("GET", std::string(kPath), [](const RecordedRequest& request) {
    auto reply = jsonReply(304, "");
    reply.headers.emplace_back("ETag", "\"rev-1\"");
    EXPECT_EQ(request.header("If-None-Match"), "W/\"rev-1\"");
    return reply;
  });
  auto cached = fetch(query());
  ASSERT_TRUE(cached.has_value()) << cached.error().message();
  EXPECT_EQ(cached->configRevision, "r1");
  EXPECT_EQ(platform::readFile(cachePath()).value(), stored);

  // Another OS version is another variant: no tag is sent, and a failure
  // still serves the old file.
  serve(500, "down");
  auto other = query();
  other.osVersion = "6.2.0";
  ASSERT_TRUE(fetch(other).has_value());
  EXPECT_FALSE(platform.requests().back().hasHeader("If-None-Match"));
}

TEST_F(RuntimeConfigFetchTest, AnswerWithoutATagIsStoredWithoutOne) {
  publish(runtimeConfigDocument("codex", "linux-x64"), "");
  ASSERT_TRUE(fetch(query()).has_value());
  EXPECT_EQ(platform::readFile(cachePath()).value().find("etag"), std::string::npos);
  ASSERT_TRUE(fetch(query()).has_value());
  EXPECT_EQ(platform.requests().size(), 2u);
  EXPECT_FALSE(platform.requests().back().hasHeader("If-None-Match"));
}

TEST_F(RuntimeConfigFetchTest, FailuresFallBackToAValidCacheFile) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string error;  // without a cache file
  };
  auto wrongPlatform = runtimeConfigDocument("codex", "linux-x64");
  wrongPlatform["platform"] = "linux";
  auto noConfig = runtimeConfigDocument("codex", "linux-x64");
  noConfig.erase("effectiveConfig");
  const Case cases[] = {
      {"platform family instead of the key", 200, wrongPlatform.dump(),
       "Agent library snapshot is incomplete or does not match this device"},
      {"incomplete answer", 200, noConfig.dump(), "platform API returned an incomplete runtime config"},
      {"not modified without a cached tag", 304, "", "runtime library not modified"},
      {"service error", 401, R"({"error":{"code":"unauthorized","message":"sign in"}})",
       R"(platform API unauthorized: sign in (HTTP 401) (response: {"error":{"code":"unauthorized","message":"sign in"}}))"},
  };
  for (const Case& c : cases) {
    platform::removeFile(cachePath());
    serve(c.status, c.body);
    EXPECT_EQ(fetchError(query()), c.error) << c.name;
    EXPECT_FALSE(platform::fileStatus(cachePath()).has_value()) << c.name;
  }
  publish(runtimeConfigDocument("codex", "linux-x64"), "\"t\"");
  ASSERT_TRUE(fetch(query()).has_value());
  for (const Case& c : cases) {
    serve(c.status, c.body);
    EXPECT_EQ(fetchError(query()), "") << c.name;
  }
  auto offline = Client::create("http://127.0.0.1:" + std::to_string(testing::closedPort())).value();
  EXPECT_FALSE(offline->getRuntimeConfigCached(Context::background(), query()).has_value());
}

TEST_F(RuntimeConfigFetchTest, WithoutRefreshOnlyTheCacheIsRead) {
  publish(runtimeConfigDocument("codex", "linux-x64"), "\"t\"");
  const std::string error = fetchError(query(false));
  EXPECT_TRUE(error.starts_with("load cached Agent runtime config: open ")) << error;
  EXPECT_TRUE(platform.requests().empty());
  ASSERT_TRUE(fetch(query()).has_value());
  auto other = query(false);
  other.osVersion = "";  // any variant and age is served
  ASSERT_TRUE(fetch(other).has_value());
  EXPECT_EQ(platform.requests().size(), 1u);

  ASSERT_TRUE(platform::writeFileAtomic(cachePath(), R"({"schemaVersion":2,"config":{}})").has_value());
  EXPECT_EQ(fetchError(query(false)), "load cached Agent runtime config: runtime config cache schema is unsupported");
  EXPECT_EQ(readRuntimeConfigCache("", "codex", "linux-x64").error().message(), "runtime config cache path is empty");
}

TEST(RuntimeCacheWriter, RefusesIncompleteInput) {
  testing::TempDir dir;
  RuntimeConfigEnvelope envelope;
  envelope.config = configOf(runtimeConfigDocument("codex", "linux-x64"));
  EXPECT_EQ(writeRuntimeConfigEnvelope("", envelope).error().message(), "runtime config cache input is incomplete");
  envelope.config.scripts[0].content = " ";
  EXPECT_EQ(writeRuntimeConfigEnvelope((dir / "a" / "c.json").string(), envelope).error().message(),
            "Agent library contains an incomplete script");
  EXPECT_FALSE(platform::isDirectory(dir / "a"));
}

}  // namespace
}  // namespace orvane::platformclient
