#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "agent/localstore/credential_key.h"
#include "support/raw_db.h"
#include "agent/localstore/store.h"
#include "common/encoding.h"
#include "support/temp_dir.h"

namespace orvane::localstore {
namespace {

using testing::RawDb;
using testing::Rows;

const char* const kSecretA = "sk-live-secret-key-AAAA";
const char* const kSecretB = "sk-live-secret-key-BBBB";

json::Value candidate(const std::string& id, const std::string& apiKey) {
  json::Value c = {{"authMode", "bearer"}, {"id", id},
                   {"source", "platform"}, {"name", "Provider " + id},
                   {"models", {"gpt-x"}},  {"secretRef", "stale"}};
  if (!apiKey.empty()) c["apiKey"] = apiKey;
  return c;
}

json::Value plan(const std::string& agent, const std::string& modelType, json::Value candidates) {
  return {{"connectionMode", "routed"}, {"agentId", agent},         {"modelType", modelType},
          {"selectionMode", "follow"},  {"candidates", candidates}, {"revision", 3}};
}

std::vector<json::Value> samplePlans() {
  return {plan("codex", "chat", json::Value::array({candidate("a", kSecretA), candidate("b", "")})),
          plan("claude", "code", json::Value::array({candidate("c", kSecretB)})),
          plan("gemini", "chat", json::Value::array())};
}

const std::map<std::string, std::string> kActive = {{"codex", "chat"}, {"claude", "code"}};

class RoutesTest : public ::testing::Test {
 protected:
  std::filesystem::path dbPath() const { return dir_ / "state.db"; }
  std::filesystem::path keyPath() const { return dir_ / "route-credentials.key"; }

  std::unique_ptr<Store> openStore() {
    auto store = Store::open(dbPath());
    EXPECT_TRUE(store) << (store ? "" : store.error().message());
    return store ? std::move(*store) : nullptr;
  }

  void replaceSample(Store& store, const std::string& account = "acc") {
    const auto status = store.replaceRoutes(account, samplePlans(), kActive);
    ASSERT_TRUE(status) << status.error().message();
  }

  // The plans as the routing logic expects them back: keys in the clear, no
  // "secretRef", "hasKey" set.
  static std::vector<json::Value> expectedPlans() {
    std::vector<json::Value> plans = samplePlans();
    for (json::Value& p : plans) {
      for (json::Value& c : p["candidates"]) {
        c.erase("secretRef");
        const bool hasKey = c.contains("apiKey");
        const json::Value key = hasKey ? c["apiKey"] : json::Value();
        c.erase("apiKey");
        c["hasKey"] = hasKey;
        if (hasKey) c["apiKey"] = key;
      }
    }
    // Ordered by agent id.
    return {plans[1], plans[0], plans[2]};
  }

  void expectSampleRoutes(Store& store, const std::string& account = "acc") {
    auto routes = store.routePlans(account);
    ASSERT_TRUE(routes) << routes.error().message();
    EXPECT_EQ(routes->plans, expectedPlans());
    EXPECT_EQ(routes->active, kActive);
  }

  orvane::testing::TempDir dir_;
};

TEST_F(RoutesTest, RoundTripAcrossReopenKeepsKeysOnlySealed) {
  {
    auto store = openStore();
    ASSERT_TRUE(store);
    replaceSample(*store);
    ASSERT_TRUE(store->close());
  }
  auto store = openStore();
  ASSERT_TRUE(store);
  expectSampleRoutes(*store);

  RawDb raw(dbPath());
  EXPECT_EQ(raw.scalar("SELECT payload FROM route_profiles WHERE agent_id = 'gemini'"),
            R"({"connectionMode":"routed","agentId":"gemini","modelType":"chat","selectionMode":"follow",)"
            R"("candidates":null,"revision":3})");
  const Rows candidates = raw.rows(
      "SELECT account_id, agent_id, model_type, candidate_id, position, payload FROM route_candidates "
      "ORDER BY agent_id, position");
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ((std::vector<std::string>(candidates[1].begin(), candidates[1].end() - 1)),
            (std::vector<std::string>{"acc", "codex", "chat", "a", "0"}));
  EXPECT_EQ(candidates[2][4], "1");
  auto sealed = json::parse(candidates[1][5]);
  ASSERT_TRUE(sealed);
  EXPECT_FALSE(sealed->contains("apiKey"));
  EXPECT_EQ((*sealed)["hasKey"], true);
  auto raw64 = encoding::base64StdDecode((*sealed)["secretRef"].get<std::string>());
  ASSERT_TRUE(raw64);
  EXPECT_EQ(raw64->size(), 12 + std::string(kSecretA).size() + 16);
  EXPECT_EQ(
      candidates[2][5],
      R"({"authMode":"bearer","id":"b","source":"platform","name":"Provider b","models":["gpt-x"],"hasKey":false})");

  // Neither the database nor anything else beside it holds a key in the clear.
  ASSERT_TRUE(store->close());
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    const std::string bytes = orvane::testing::readFile(entry.path());
    EXPECT_EQ(bytes.find(kSecretA), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find(kSecretB), std::string::npos) << entry.path();
  }
}

TEST_F(RoutesTest, RoundTripAcrossProcesses) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto store = Store::open(dbPath());
    const bool ok = store && (*store)->replaceRoutes("acc", samplePlans(), kActive) && (*store)->close();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto store = openStore();
  ASSERT_TRUE(store);
  expectSampleRoutes(*store);
}

TEST_F(RoutesTest, KeyFileIsPrivateAndKeptAcrossReplaces) {
  auto store = openStore();
  ASSERT_TRUE(store);
  EXPECT_FALSE(std::filesystem::exists(keyPath()));
  // Reading an account without plans needs no key and makes none.
  auto none = store->routePlans("acc");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->plans.empty() && none->active.empty());
  EXPECT_FALSE(std::filesystem::exists(keyPath()));

  ASSERT_TRUE(store->replaceRoutes("acc", {}, {}));  // makes the key even without any candidate
  const std::string key = orvane::testing::readFile(keyPath());
  EXPECT_EQ(key.size(), 32u);
  struct stat info {};
  ASSERT_EQ(::stat(keyPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  replaceSample(*store);
  EXPECT_EQ(orvane::testing::readFile(keyPath()), key);
}

TEST_F(RoutesTest, TamperedCredentialsFailToOpen) {
  struct Case {
    const char* name;
    const char* sql;
    const char* account;
    const char* error;
  };
  const char* const kAuth = "cipher: message authentication failed";
  const Case cases[] = {
      {"ciphertext altered", nullptr, "acc", kAuth},
      {"other candidate id",
       "UPDATE route_candidates SET candidate_id = 'z', payload = json_set(payload, '$.id', 'z') "
       "WHERE candidate_id = 'a'",
       "acc", kAuth},
      {"other account",
       "UPDATE route_candidates SET account_id = 'acc2'; UPDATE route_profiles SET account_id = 'acc2'", "acc2", kAuth},
      {"other model type",
       "UPDATE route_candidates SET model_type = 'code' WHERE agent_id = 'codex';"
       "UPDATE route_profiles SET model_type = 'code', payload = json_set(payload, '$.modelType', 'code') "
       "WHERE agent_id = 'codex'",
       "acc", kAuth},
      {"not base64",
       "UPDATE route_candidates SET payload = json_set(payload, '$.secretRef', '!!!') WHERE "
       "candidate_id = 'a'",
       "acc", "invalid encrypted route credential"},
      {"shorter than a nonce",
       "UPDATE route_candidates SET payload = json_set(payload, '$.secretRef', 'AAAA') WHERE candidate_id = 'a'", "acc",
       "invalid encrypted route credential"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orvane::testing::TempDir dir;
    auto store = Store::open(dir / "state.db");
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->replaceRoutes("acc", samplePlans(), kActive));
    RawDb raw(dir / "state.db");
    if (c.sql != nullptr) {
      raw.exec(c.sql);
    } else {
      auto payload = json::parse(raw.scalar("SELECT payload FROM route_candidates WHERE candidate_id = 'a'"));
      ASSERT_TRUE(payload);
      std::string bytes = *encoding::base64StdDecode((*payload)["secretRef"].get<std::string>());
      bytes[14] = static_cast<char>(bytes[14] ^ 1);
      raw.exec("UPDATE route_candidates SET payload = json_set(payload, '$.secretRef', '" +
               encoding::base64StdEncode(bytes) + "') WHERE candidate_id = 'a'");
    }
    auto routes = (*store)->routePlans(c.account);
    ASSERT_FALSE(routes);
    EXPECT_EQ(routes.error().message(), c.error);
  }
}

TEST_F(RoutesTest, FailedReplaceLeavesEarlierRows) {
  auto store = openStore();
  ASSERT_TRUE(store);
  replaceSample(*store);
  const std::vector<std::vector<json::Value>> bad = {
      {plan("x", "m", json::Value::array({candidate("dup", kSecretA), candidate("dup", "")}))},
      {plan("x", "m", json::Value::array()), plan("x", "m", json::Value::array())},
      {plan("x", "m", json::Value::array({candidate("ok", "")})), plan("y", "m", json::Value::array({"text"}))},
      {plan("x", "m", json::Value::array({json::Value{{"id", "k"}, {"apiKey", 5}}}))},
  };
  for (const auto& plans : bad) {
    EXPECT_FALSE(store->replaceRoutes("acc", plans, {{"x", "m"}})) << json::marshal(plans);
    expectSampleRoutes(*store);
  }
  auto empty = store->replaceRoutes("", samplePlans(), kActive);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "route account is required");
}

TEST_F(RoutesTest, EmptyReplaceClearsOnlyThatAccount) {
  auto store = openStore();
  ASSERT_TRUE(store);
  replaceSample(*store, "acc");
  replaceSample(*store, "other");
  ASSERT_TRUE(store->replaceRoutes("acc", {}, {}));
  auto cleared = store->routePlans("acc");
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->plans.empty() && cleared->active.empty());
  expectSampleRoutes(*store, "other");
}

TEST_F(RoutesTest, WrongSizedKeyFileIsRefusedAndKept) {
  auto store = openStore();
  ASSERT_TRUE(store);
  orvane::testing::writeFile(keyPath(), std::string(31, 'k'));
  auto replaced = store->replaceRoutes("acc", {}, {});
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message(), "invalid local route credential key");
  EXPECT_TRUE(store->routePlans("acc"));  // no plan, no key read
  RawDb(dbPath()).exec("INSERT INTO route_profiles VALUES ('acc', 'codex', 'chat', '{\"agentId\":\"codex\"}')");
  auto read = store->routePlans("acc");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "invalid local route credential key");
  EXPECT_EQ(orvane::testing::readFile(keyPath()), std::string(31, 'k'));
}

TEST_F(RoutesTest, FailedKeyFileWriteLeavesNoKeyFile) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Files of this process may not grow past 8 bytes: the key write fails
    // after a partial write, as on a full disk.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{8, 8};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto cipher = RouteCipher::load(keyPath());
    const bool failedAsExpected = !cipher && cipher.error().message().starts_with("write ");
    ::_exit(failedAsExpected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(std::filesystem::exists(keyPath()));
  // The next attempt starts afresh.
  EXPECT_TRUE(RouteCipher::load(keyPath()));
  EXPECT_EQ(std::filesystem::file_size(keyPath()), 32u);
}

TEST_F(RoutesTest, KeyCreationIsSharedByConcurrentCallers) {
  std::vector<std::string> sealed(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    threads.emplace_back([&, i] { sealed[i] = sealSecret(keyPath(), "token", "aad").value_or(""); });
  }
  for (auto& t : threads) t.join();
  for (const std::string& s : sealed) {
    auto opened = openSecret(keyPath(), s, "aad");
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened, "token");
  }
}

TEST_F(RoutesTest, SealSecretBindsAdditionalDataAndUsesFreshNonces) {
  auto store = openStore();
  ASSERT_TRUE(store);
  auto first = store->sealSecret("access-token-value", "account_auth_session");
  auto second = store->sealSecret("access-token-value", "account_auth_session");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(store->openSecret(*first, "account_auth_session").value_or(""), "access-token-value");
  EXPECT_EQ(store->openSecret(*second, "account_auth_session").value_or(""), "access-token-value");
  auto wrong = store->openSecret(*first, "other");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "cipher: message authentication failed");
}

}  // namespace
}  // namespace orvane::localstore
