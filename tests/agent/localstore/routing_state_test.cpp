#include "agent/localstore/routing_state.h"

#include <gtest/gtest.h>

#include "agent/localstore/account_session.h"
#include "agent/localstore/store.h"
#include "support/raw_db.h"
#include "support/temp_dir.h"

namespace orvane::localstore {
namespace {

const char* const kGroupKey = "sk-group-key-7f3a9c";
const char* const kApi = "https://platform.example.com/api";

json::Value platformReply() {
  return json::parse(R"({"url":"https://relay.example.com/v1","platformId":"p1","extra":{"z":1,"a":2},
    "groups":[{"id":"g1","name":"One","key":")" + std::string(kGroupKey) + R"(","sortOrder":2},
              {"id":"g2","name":"Two","key":""},
              {"id":"g3","Key":"other-case-key"},
              {"id":"g4","name":"Four","KEY":"","sortOrder":1},
              {"id":"g5","name":"Five"}],
    "models":[],"fetchedAt":"2025-01-02T03:04:05Z"})")
      .value();
}

class RoutingStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::open(dir_ / "state.db");
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = std::move(*opened);
  }

  json::Value readBack(std::string_view api, std::string_view account) {
    auto snapshot = catalogSnapshot(*store_, api, account);
    EXPECT_TRUE(snapshot) << snapshot.error().message();
    return snapshot && *snapshot ? **snapshot : json::Value();
  }

  orvane::testing::TempDir dir_;
  std::unique_ptr<Store> store_;
};

TEST(RoutingKeysTest, AddressesLoseTrailingSlashes) {
  EXPECT_EQ(catalogCacheKey("https://p.example.com/api//", "acc"),
            "api-subscription-catalog-cache-v2:https://p.example.com/api:acc");
  EXPECT_EQ(catalogCacheKey("https://p.example.com/api", "acc"), catalogCacheKey("https://p.example.com/api/", "acc"));
  EXPECT_EQ(modelTypesKey("https://p.example.com/"), "routing-model-types:https://p.example.com");
  EXPECT_EQ(apiResetKey("codex"), "agent-api-reset:codex");
}

TEST_F(RoutingStateTest, GroupKeysAreSealedAtRestAndOpenedOnRead) {
  ASSERT_TRUE(putCatalogSnapshot(*store_, kApi, "acc", platformReply()));

  auto stored = store_->getRaw(catalogCacheKey(kApi, "acc"));
  ASSERT_TRUE(stored && *stored);
  auto value = json::parse(**stored).value();
  // Members in key order, unknown ones kept as sent; only sealed keys.
  std::vector<std::string> members;
  for (const auto& [name, _] : value.items()) members.push_back(name);
  EXPECT_EQ(members, (std::vector<std::string>{"extra", "fetchedAt", "groups", "models", "platformId", "url"}));
  EXPECT_EQ(value["extra"], (json::Value{{"z", 1}, {"a", 2}}));
  EXPECT_FALSE(value["groups"][0].contains("key"));
  EXPECT_TRUE(value["groups"][0]["secretRef"].is_string());
  EXPECT_FALSE(value["groups"][1].contains("secretRef"));
  EXPECT_FALSE(value["groups"][2].contains("Key"));
  // A group waiting for its key keeps its empty "key", in its place; one
  // sent without a key gets none.
  EXPECT_EQ(value["groups"][1], json::parse(R"({"id":"g2","name":"Two","key":""})").value());
  EXPECT_EQ(value["groups"][3].dump(), R"({"id":"g4","name":"Four","sortOrder":1,"key":""})");
  EXPECT_EQ(value["groups"][4].dump(), R"({"id":"g5","name":"Five"})");

  const json::Value back = readBack(std::string(kApi) + "/", "acc");
  EXPECT_EQ(back["groups"][0]["key"], kGroupKey);
  EXPECT_FALSE(back["groups"][0].contains("secretRef"));
  EXPECT_EQ(back["groups"][2]["key"], "other-case-key");
  EXPECT_EQ(back["groups"][1]["key"], "");
  EXPECT_EQ(back["extra"], value["extra"]);

  ASSERT_TRUE(store_->close());
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    const std::string bytes = orvane::testing::readFile(entry.path());
    EXPECT_EQ(bytes.find(kGroupKey), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find("other-case-key"), std::string::npos) << entry.path();
  }
}

TEST_F(RoutingStateTest, SealedKeyThatDoesNotOpenReadsAsEmpty) {
  ASSERT_TRUE(putCatalogSnapshot(*store_, kApi, "acc", platformReply()));
  const std::string stored = store_->getRaw(catalogCacheKey(kApi, "acc")).value().value();
  // The same bytes under another account, and a damaged one: the binding
  // and the seal refuse them, and the groups wait for their keys again.
  ASSERT_TRUE(store_->putRaw(catalogCacheKey(kApi, "intruder"), stored));
  EXPECT_EQ(readBack(kApi, "intruder")["groups"][0]["key"], "");
  json::Value damaged = json::parse(stored).value();
  damaged["groups"][0]["secretRef"] = "not base64!";
  damaged["groups"][1]["key"] = "kept-as-stored";
  ASSERT_TRUE(store_->put(catalogCacheKey(kApi, "acc"), damaged));
  const json::Value back = readBack(kApi, "acc");
  EXPECT_EQ(back["groups"][0]["key"], "");
  EXPECT_EQ(back["groups"][1]["key"], "kept-as-stored");

  EXPECT_EQ(readBack(kApi, "nobody"), json::Value());
  EXPECT_EQ(putCatalogSnapshot(*store_, kApi, "acc", json::Value::array()).error().message(),
            "json: cannot unmarshal array into Go value of type map[string]json.RawMessage");
}

TEST_F(RoutingStateTest, AccountSessionOpensItsToken) {
  auto empty = readAccountSession(*store_);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->accountId, "");

  auto sealed = sealAuthSession(*store_, R"({"accountId":"acc","accessToken":"tok-123"})");
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(store_->putRaw(kAccountAuthSessionKey, *sealed));
  auto session = readAccountSession(*store_);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->accountId, "acc");
  EXPECT_EQ(session->accessToken, "tok-123");

  ASSERT_TRUE(store_->putRaw(kAccountAuthSessionKey, R"({"accountId":"acc","accessToken":"orvane-sealed:v1:AAAA"})"));
  session = readAccountSession(*store_);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->accountId, "acc");
  EXPECT_EQ(session->accessToken, "");

  ASSERT_TRUE(store_->putRaw(kAccountAuthSessionKey, R"({"accountId":7})"));
  EXPECT_EQ(readAccountSession(*store_).value().accountId, "");
}

}  // namespace
}  // namespace orvane::localstore
