#include "agent/taskdaemon/server/server.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <fstream>
#include <future>
#include <thread>

#include "agent/localstore/store.h"
#include "support/raw_client.h"
#include "support/temp_dir.h"

namespace orvane::taskdaemon {
namespace {

using namespace std::chrono_literals;

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { server = open(); }

  std::shared_ptr<Server> open(ServerOptions options = {}, std::string version = "") {
    auto made = Server::newWithVersion(dir.path() / "state", nullptr, std::move(version), std::move(options));
    EXPECT_TRUE(made) << made.error().message();
    return made ? *made : nullptr;
  }

  Response ask(json::Value request) {
    if (!request.contains("version")) request["version"] = 17;
    auto decoded = decodeRequest(request);
    EXPECT_TRUE(decoded) << decoded.error().message();
    return server->handle(*decoded);
  }

  std::string reply(json::Value request) { return encodeLine(ask(std::move(request))); }

  // A second handle on the same state.db, as another process would have.
  std::unique_ptr<localstore::Store> store() {
    auto opened = localstore::Store::open(dir.path() / "state" / "state.db");
    EXPECT_TRUE(opened);
    return std::move(*opened);
  }

  testing::TempDir dir;
  std::shared_ptr<Server> server;
};

TEST_F(ServerTest, EveryActionOfTheTableIsKnown) {
  const char* actions[] = {"ping", "info", "shutdown", "list", "status", "submit", "cancel", "log",
                           "continue_chatgpt_install", "state_get", "state_put", "session_start", "session_list",
                           "session_list_page", "session_status", "session_rename", "session_attach_info",
                           "session_control_acquire", "session_control_heartbeat", "session_control_release",
                           "session_attach", "session_write", "session_resize", "session_stop",
                           "session_bind_native_id", "session_recovery_index", "runtime_start", "runtime_status",
                           "runtime_stop", "runtime_list", "agent_proxy_ensure", "agent_proxy_reload",
                           "agent_proxy_status", "agent_proxy_stop", "agent_proxy_clear_all", "api_catalog_refresh",
                           "routing_prepare", "routing_commit", "routing_finish", "routing_rollback",
                           "routing_snapshot", "routing_verify", "routing_ack_restart", "routing_refresh_types",
                           "routing_refresh_candidate"};
  for (const char* action : actions) {
    EXPECT_NE(ask({{"action", action}}).error, "unsupported action") << action;
  }
}

TEST_F(ServerTest, ProtocolAndHandlerRefusals) {
  const struct {
    json::Value request;
    const char* reply;
  } cases[] = {
      {{{"version", 16}, {"action", "ping"}}, R"({"ok":false,"error":"unsupported task daemon protocol"})"},
      {{{"version", 16}, {"action", "nonsense"}}, R"({"ok":false,"error":"unsupported task daemon protocol"})"},
      {{{"action", "pong"}}, R"({"ok":false,"error":"unsupported action"})"},
      {{{"action", "Ping"}}, R"({"ok":false,"error":"unsupported action"})"},
      {{{"action", "session_stream"}}, R"({"ok":false,"error":"unsupported action"})"},
      {{{"action", "ping"}}, R"({"ok":true})"},
      {{{"action", "shutdown"}}, R"({"ok":true})"},
      {{{"action", "status"}}, R"({"ok":false,"error":"task not found"})"},
      {{{"action", "submit"}}, R"({"ok":false,"error":"job is required"})"},
      {{{"action", "session_start"}}, R"({"ok":false,"error":"session is required"})"},
      {{{"action", "runtime_start"}}, R"({"ok":false,"error":"runtime is required"})"},
      {{{"action", "api_catalog_refresh"}}, R"({"ok":false,"error":"invalid catalog refresh request"})"},
      {{{"action", "api_catalog_refresh"}, {"value", "x"}}, R"({"ok":false,"error":"invalid catalog refresh request"})"},
      {{{"action", "api_catalog_refresh"}, {"value", {{"apiUrl", 5}}}},
       R"({"ok":false,"error":"invalid catalog refresh request"})"},
      {{{"action", "state_get"}}, R"({"ok":false,"error":"key is required"})"},
      {{{"action", "state_put"}, {"key", "k"}}, R"({"ok":false,"error":"key and value are required"})"},
      {{{"action", "state_put"}, {"value", 1}}, R"({"ok":false,"error":"key and value are required"})"},
      {{{"action", "agent_proxy_status"}, {"agentId", "a"}}, R"({"ok":true,"value":{"running":false,"address":""}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply(c.request), std::string(c.reply) + "\n") << json::marshal(c.request);
  }
}

TEST_F(ServerTest, InfoReportsTheDefaultVersionAndStartTime) {
  const Response info = ask({{"action", "info"}});
  EXPECT_TRUE(info.ok);
  EXPECT_EQ(info.version, "0.2.152");
  EXPECT_EQ(info.startedAt, server->startedAt());
  EXPECT_TRUE(info.startedAt.ends_with("Z"));
  EXPECT_FALSE(info.executable.empty());
}

TEST_F(ServerTest, StatePutAndGetUnwrapAndNormalizeValues) {
  const struct {
    const char* key;
    const char* put;
    const char* stored;
    const char* read = nullptr;  // what state_get answers, when not the stored value
  } cases[] = {
      {"x", R"({"key":"x","value":{"a":1}})", R"({"a":1})"},
      {"x", R"({"key":"y","value":{"a":1}})", R"({"key":"y","value":{"a":1}})"},
      {"x", R"({"key":"x","value":1,"extra":2})", R"({"extra":2,"key":"x","value":1})"},
      {"x", R"({"key":"x","value":{"key":"x","value":{"key":"x","value":{"key":"x","value":{"key":"x","value":7}}}}})",
       R"({"key":"x","value":7})", "7"},  // reading unwraps again
      {"x", R"({"key":"x","value":null})", "null"},
      {"x", R"({"b":1,"a":{"d":"<&>","c":[2.5,1e21,1e-7]}})", R"({"a":{"c":[2.5,1e+21,1e-7],"d":"\u003c\u0026\u003e"},"b":1})"},
      {"x", "12345678901234567891", "12345678901234567000"},
      {"k", R"("abc")", R"("abc")"},
  };
  const auto db = store();
  for (const auto& c : cases) {
    auto value = json::parse(c.put);
    ASSERT_TRUE(value);
    EXPECT_EQ(reply({{"action", "state_put"}, {"key", c.key}, {"value", *value}}), "{\"ok\":true}\n") << c.put;
    auto stored = db->getRaw(c.key);
    ASSERT_TRUE(stored && *stored) << c.put;
    EXPECT_EQ(**stored, c.stored) << c.put;
    EXPECT_EQ(reply({{"action", "state_get"}, {"key", c.key}}),
              std::string(R"({"ok":true,"value":)") + json::marshal(*json::parse(c.read ? c.read : c.stored)) + "}\n")
        << c.put;
  }
  EXPECT_EQ(reply({{"action", "state_get"}, {"key", "__orvane_protocol_probe"}}), "{\"ok\":true}\n");
}

TEST_F(ServerTest, StructuredKeysLiveInTheirTables) {
  const auto db = store();
  ASSERT_TRUE(db->putRaw("agent_snapshots", R"({"old":true})"));
  ASSERT_TRUE(db->putRaw("api_reachability", R"({"older":"copy"})"));

  // The reachability tables are empty: the older row answers.
  EXPECT_EQ(reply({{"action", "state_get"}, {"key", "api_reachability"}}), "{\"ok\":true,\"value\":{\"older\":\"copy\"}}\n");

  auto snapshots = json::parse(R"({"items":[{"id":"a","status":"not_installed"}],"updatedAt":1700000000000})");
  EXPECT_EQ(reply({{"action", "state_put"}, {"key", "agent_snapshots"}, {"value", *snapshots}}), "{\"ok\":true}\n");
  auto row = db->getRaw("agent_snapshots");
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->has_value());
  EXPECT_EQ(reply({{"action", "state_get"}, {"key", "agent_snapshots"}}),
            R"({"ok":true,"value":{"items":[{"id":"a","status":"not-installed"}],"updatedAt":1700000000000}})"
            "\n");

  auto reachability = json::parse(R"({"a":{"status":"reachable","configured":true,"checkedAt":"2024-01-01T00:00:00Z"}})");
  EXPECT_EQ(reply({{"action", "state_put"}, {"key", "api_reachability"}, {"value", *reachability}}), "{\"ok\":true}\n");
  row = db->getRaw("api_reachability");
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->has_value());
  EXPECT_EQ(reply({{"action", "state_get"}, {"key", "api_reachability"}}),
            R"({"ok":true,"value":{"a":{"status":"reachable","configured":true,"checkedAt":"2024-01-01T00:00:00Z"}}})"
            "\n");
}

TEST_F(ServerTest, TheAccessTokenIsSealedAtRestAndReturnedToThePeer) {
  const std::string token = "platform-token-5b9c0e1d";
  const json::Value session = {{"accountId", "acc-1"}, {"accessToken", token}};
  EXPECT_EQ(reply({{"action", "state_put"}, {"key", "account_auth_session"},
                   {"value", {{"key", "account_auth_session"}, {"value", session}}}}),
            "{\"ok\":true}\n");
  EXPECT_EQ(reply({{"action", "state_get"}, {"key", "account_auth_session"}}),
            R"({"ok":true,"value":{"accountId":"acc-1","accessToken":")" + token + "\"}}\n");

  const auto db = store();
  auto stored = db->getRaw("account_auth_session");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->find(token), std::string::npos);
  ASSERT_TRUE(server->close());
  EXPECT_EQ(testing::readFile(dir.path() / "state" / "state.db").find(token), std::string::npos);
}

TEST_F(ServerTest, EveryTokenAndKeyIsSealedAtRestInEveryShape) {
  const std::string secrets[] = {"tok-top-41d", "tok-refresh-9a2", "tok-nested-c07", "key-cache-5e1", "tok-string-8b3"};
  const struct {
    std::string key;
    json::Value value;
  } cases[] = {
      {"account_auth_session",
       {{"accountId", "acc-1"},
        {"accessToken", secrets[0]},
        {"auth", {{"RefreshToken", secrets[1]}, {"tokens", json::Value::array({{{"accessToken", secrets[2]}}})}}}}},
      {"agent-api-config-cache:u:acc-1",
       {{"items", json::Value::array({{{"id", "p"}, {"apiKey", secrets[3]}, {"model", "m"}}})}}},
      // The whole session handed over as JSON text.
      {"account_auth_session", json::Value(R"({"accountId":"acc-1","accessToken":")" + secrets[4] + "\"}")},
  };
  const auto db = store();
  for (const auto& c : cases) {
    ASSERT_EQ(reply({{"action", "state_put"}, {"key", c.key}, {"value", c.value}}), "{\"ok\":true}\n") << c.key;
    EXPECT_EQ(reply({{"action", "state_get"}, {"key", c.key}}),
              "{\"ok\":true,\"value\":" + json::marshal(c.value) + "}\n")
        << c.key;
  }
  ASSERT_TRUE(server->close());
  const std::string bytes = testing::readFile(dir.path() / "state" / "state.db");
  for (const auto& secret : secrets) EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
}

TEST_F(ServerTest, AStateFolderMadeWiderEarlierIsTightened) {
  const auto folder = dir.path() / "wide";
  std::filesystem::create_directory(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::all, std::filesystem::perm_options::replace);
  auto made = Server::newWithVersion(folder, nullptr, "", {});
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
  ASSERT_TRUE((*made)->close());
}

TEST_F(ServerTest, ATokenStoredInTheClearByAnOlderDaemonStillReads) {
  const auto db = store();
  ASSERT_TRUE(db->putRaw("account_auth_session", R"({"accountId":"a","accessToken":"plain"})"));
  EXPECT_EQ(reply({{"action", "state_get"}, {"key", "account_auth_session"}}),
            R"({"ok":true,"value":{"accountId":"a","accessToken":"plain"}})"
            "\n");
}

TEST_F(ServerTest, ConfigurationCachesBelongToTheSignedInAccount) {
  const json::Value cache = {{"items", json::Value::array()}};
  EXPECT_EQ(reply({{"action", "state_put"}, {"key", "agent-api-config-cache:u:acc-1"}, {"value", cache}}),
            R"({"ok":false,"error":"account changed before configuration commit"})"
            "\n");
  ASSERT_EQ(reply({{"action", "state_put"}, {"key", "account_auth_session"},
                   {"value", {{"accountId", "acc-1"}, {"accessToken", "t"}}}}),
            "{\"ok\":true}\n");
  EXPECT_EQ(reply({{"action", "state_put"}, {"key", "agent-api-config-cache:u:acc-1"}, {"value", cache}}),
            "{\"ok\":true}\n");
  EXPECT_EQ(reply({{"action", "state_put"}, {"key", "agent-api-config-cache:u:acc-2"}, {"value", cache}}),
            R"({"ok":false,"error":"account changed before configuration commit"})"
            "\n");
  EXPECT_EQ(reply({{"action", "state_get"}, {"key", "agent-api-config-cache:u:acc-1"}}),
            "{\"ok\":true,\"value\":{\"items\":[]}}\n");
}

// Serving on a socket in the test's folder; the future holds Serve's result.
struct Serving {
  Serving(std::shared_ptr<Server> server, std::string endpoint, Context ctx = Context::withCancel(Context::background()))
      : ctx(ctx), endpoint(std::move(endpoint)) {
    result = std::async(std::launch::async, [server, ctx, ep = this->endpoint] { return server->serve(ctx, ep); });
  }
  ~Serving() {
    ctx.cancel();
    if (result.valid()) result.wait();
  }
  Context ctx;
  std::string endpoint;
  std::future<Status> result;
};

TEST_F(ServerTest, AConnectionThatSendsNothingIsAnsweredAtTheRequestTimeout) {
  server.reset();
  ServerOptions options;
  options.requestTimeout = 300ms;
  const auto timed = open(options);
  const Serving serving(timed, (dir.path() / "d.sock").string());
  ASSERT_TRUE(testing::waitForDaemon(serving.endpoint));
  EXPECT_EQ(testing::rawExchange(serving.endpoint, "", 5s), R"({"ok":false,"error":"invalid request: i/o timeout"})" "\n");
  EXPECT_EQ(testing::rawExchange(serving.endpoint, "{\"version\":17,", 5s),
            R"({"ok":false,"error":"invalid request: i/o timeout"})"
            "\n");
  serving.ctx.cancel();
}

std::size_t threadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  }
  return 0;
}

// Clients that ask for a large reply and never read it hold a connection
// slot only until the reply's deadline.
TEST_F(ServerTest, ClientsThatNeverReadAreCappedAndLetGo) {
  server.reset();
  ServerOptions options;
  options.replyTimeout = 300ms;
  options.maxConnections = 16;
  const auto capped = open(options);
  const std::string big(900 * 1024, 'v');
  ASSERT_TRUE(capped->handle(*decodeRequest({{"version", 17}, {"action", "state_put"}, {"key", "big"}, {"value", big}})).ok);
  const Serving serving(capped, (dir.path() / "d.sock").string());
  ASSERT_TRUE(testing::waitForDaemon(serving.endpoint));
  const std::size_t before = threadCount();

  std::vector<UniqueFd> stalled;
  const std::string request = "{\"version\":17,\"action\":\"state_get\",\"key\":\"big\"}\n";
  std::size_t most = 0;
  for (int i = 0; i < 300; ++i) {
    UniqueFd fd = testing::connectUnix(serving.endpoint);
    ASSERT_TRUE(fd);
    ASSERT_EQ(::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    stalled.push_back(std::move(fd));
    most = std::max(most, threadCount());
  }
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::optional<std::string> answer;
  while (std::chrono::steady_clock::now() < deadline) {
    most = std::max(most, threadCount());
    answer = testing::rawExchange(serving.endpoint, "{\"version\":17,\"action\":\"ping\"}\n", 1s);
    if (answer == "{\"ok\":true}\n") break;
  }
  EXPECT_EQ(answer, "{\"ok\":true}\n");
  EXPECT_LE(most, before + options.maxConnections + 4);
}

TEST_F(ServerTest, ServeEndsAfterAnsweringShutdownAndClosesOnce) {
  Serving serving(server, (dir.path() / "d.sock").string());
  ASSERT_TRUE(testing::waitForDaemon(serving.endpoint));
  EXPECT_EQ(testing::rawExchange(serving.endpoint, "{\"version\":17,\"action\":\"shutdown\"}\n"), "{\"ok\":true}\n");
  ASSERT_EQ(serving.result.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(serving.result.get());
  EXPECT_TRUE(server->close());
  EXPECT_FALSE(std::filesystem::exists(serving.endpoint));
  // The state database is closed.
  EXPECT_FALSE(server->handle(*decodeRequest({{"version", 17}, {"action", "state_get"}, {"key", "k"}})).ok);
}

TEST_F(ServerTest, ServeEndsWithItsContextAndRefusesATakenEndpoint) {
  Serving serving(server, (dir.path() / "d.sock").string());
  ASSERT_TRUE(testing::waitForDaemon(serving.endpoint));

  const testing::TempDir other;
  auto second = Server::newWithVersion(other.path() / "state", nullptr, "");
  ASSERT_TRUE(second);
  const Status refused = (*second)->serve(Context::background(), serving.endpoint);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "create named pipe " + serving.endpoint + ": another daemon is serving it");

  serving.ctx.cancel();
  ASSERT_EQ(serving.result.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(serving.result.get());
}

}  // namespace
}  // namespace orvane::taskdaemon
