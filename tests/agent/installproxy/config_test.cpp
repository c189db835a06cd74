#include "agent/installproxy/config.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace orvane::installproxy {
namespace {

using namespace std::chrono_literals;

const std::string kHost = "abcdefghij01234567." + std::string(kWorkerDomain);
const std::string kUrl = "wss://" + kHost + "/v1/tunnel";

// A minimal valid document with `extra` members spliced into its top level
// and `worker` members into the worker.
std::string document(std::string_view extra = "", std::string_view worker = "", std::string_view url = "") {
  const std::string workerUrl = url.empty() ? kUrl : std::string(url);
  return "{" + std::string(extra) + R"("worker":{"webSocketUrl":")" + workerUrl + R"(","tokenEnv":"TOKEN")" +
         std::string(worker) + R"(},"localAuth":{"secretEnv":"SECRET"}})";
}

std::string outcome(const Result<Config>& config) { return config ? "ok" : config.error().message(); }

TEST(InstallProxyConfigTest, DefaultsOfAMinimalDocument) {
  const auto config = parseConfig(document());
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->listenAddress, "127.0.0.1:17890");
  EXPECT_EQ(config->localAuth.username, "job");
  EXPECT_EQ(config->heartbeatInterval, 10s);
  EXPECT_EQ(config->dialTimeout, 20s);
  EXPECT_EQ(config->shutdownTimeout, 5s);
  EXPECT_FALSE(config->worker.edgePolicy);
}

TEST(InstallProxyConfigTest, RefusalsInOrder) {
  const std::string badUrl =
      "worker.webSocketUrl must be a wss:// URL ending in /v1/temp_tunnel or /v1/tunnel without credentials, query, or "
      "fragment";
  const std::string badHost18 = "worker.webSocketUrl host must be <18 lowercase alphanumeric characters>." + std::string(kWorkerDomain);
  const std::string badHostExact = "worker.webSocketUrl host must be <18 lowercase letters or digits>." + std::string(kWorkerDomain);
  const std::string upperUrl = "wss://ABCDEFGHIJ01234567." + std::string(kWorkerDomain) + "/v1/temp_tunnel";
  struct Case {
    std::string name;
    std::string document;
    std::string expected;
  };
  const Case cases[] = {
      {"empty object", "{}", badUrl},
      {"unknown member", document(R"("extra":1,)"), "decode JSON: json: unknown field \"extra\""},
      {"unknown nested member", document("", R"(,"color":"red")"), "decode JSON: json: unknown field \"color\""},
      {"workspace is carried", document(R"("workspace":{"anything":[1,2]},)"), "ok"},
      {"localhost", document(R"("listenAddress":"localhost:8080",)"), "listenAddress must use a literal loopback IP"},
      {"public listen", document(R"("listenAddress":"8.8.8.8:1",)"), "listenAddress must use a literal loopback IP"},
      {"no port", document(R"("listenAddress":"127.0.0.1",)"), "listenAddress must contain a loopback IP and port"},
      {"empty port", document(R"("listenAddress":"127.0.0.1:",)"), "listenAddress must contain a loopback IP and port"},
      {"v6 loopback port 0", document(R"("listenAddress":"[::1]:0",)"), "ok"},
      {"other loopback", document(R"("listenAddress":"127.0.0.2:8080",)"), "ok"},
      {"trailing slash", document("", "", kUrl + "/"), badUrl},
      {"query", document("", "", kUrl + "?a=1"), badUrl},
      {"fragment", document("", "", kUrl + "#x"), badUrl},
      {"credentials", document("", "", "wss://u:p@" + kHost + "/v1/tunnel"), badUrl},
      {"plain https", document("", "", "https://" + kHost + "/v1/tunnel"), badUrl},
      {"other path", document("", "", "wss://" + kHost + "/v2/tunnel"), badUrl},
      {"short label", document("", "", "wss://abc." + std::string(kWorkerDomain) + "/v1/tunnel"), badHost18},
      {"other domain", document("", "", "wss://abcdefghij01234567.example.com/v1/tunnel"), badHost18},
      {"port", document("", "", "wss://" + kHost + ":443/v1/tunnel"), badHostExact},
      {"trailing dot", document("", "", "wss://" + kHost + "./v1/tunnel"), badHostExact},
      {"upper case host", document("", "", upperUrl), "ok"},
      {"private edge", document("", R"(,"edgeAddresses":["10.0.0.1"])"), "入口不能使用内网或保留地址"},
      {"bad policy prefix", document("", R"(,"edgePolicy":{"prefixes":["96.0.0.0/3"]})"), "网段不能覆盖内网或保留地址"},
      {"no token variable", R"({"worker":{"webSocketUrl":")" + kUrl + R"("},"localAuth":{"secretEnv":"S"}})",
       "worker.tokenEnv and localAuth.secretEnv are required"},
      {"no secret variable", R"({"worker":{"webSocketUrl":")" + kUrl + R"(","tokenEnv":"T"}})",
       "worker.tokenEnv and localAuth.secretEnv are required"},
      {"colon in user name",
       R"({"worker":{"webSocketUrl":")" + kUrl + R"(","tokenEnv":"T"},"localAuth":{"username":"a:b","secretEnv":"S"}})",
       "localAuth.username contains an invalid character"},
      {"heartbeat 30s", document(R"("timeouts":{"heartbeat":"30s"},)"), "timeouts.heartbeat must be positive and less than 30s"},
      {"heartbeat 29.9s", document(R"("timeouts":{"heartbeat":"29.9s"},)"), "ok"},
      {"heartbeat garbage", document(R"("timeouts":{"heartbeat":"soon"},)"), "timeouts.heartbeat must be positive and less than 30s"},
      {"dial 0s", document(R"("timeouts":{"dial":"0s"},)"), "timeouts.dial must be a positive duration"},
      {"dial -5s", document(R"("timeouts":{"dial":"-5s"},)"), "timeouts.dial must be a positive duration"},
      {"shutdown 0", document(R"("timeouts":{"shutdown":"0"},)"), "timeouts.shutdown must be a positive duration"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(parseConfig(c.document)), c.expected) << c.name;
  EXPECT_TRUE(outcome(parseConfig("{")).starts_with("decode JSON: "));
}

TEST(InstallProxyConfigTest, EdgesAreNormalized) {
  const auto config = parseConfig(document(
      "", R"(,"edgeAddresses":[" 8.8.8.8","8.8.8.8","::ffff:1.1.1.1"],"edgePolicy":{"prefixes":["8.8.4.4/24"]})"));
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->worker.edgeAddresses, (std::vector<std::string>{"8.8.8.8", "1.1.1.1"}));
  ASSERT_TRUE(config->worker.edgePolicy);
  EXPECT_EQ(config->worker.edgePolicy->prefixes, (std::vector<std::string>{"8.8.4.0/24"}));
  EXPECT_TRUE(config->worker.edgePolicy->addresses.empty());
}

TEST(InstallProxyConfigTest, WorkerHostRule) {
  const std::string domain(kWorkerDomain);
  EXPECT_TRUE(validWorkerHost("abcdefghij01234567." + domain));
  EXPECT_TRUE(validWorkerHost("ABCDEFGHIJ01234567." + domain + "."));
  EXPECT_FALSE(validWorkerHost("abcdefghij0123456." + domain));
  EXPECT_FALSE(validWorkerHost("abcdefghij-1234567." + domain));
  EXPECT_FALSE(validWorkerHost("abcdefghij01234567x" + domain));
  EXPECT_FALSE(validWorkerHost(domain));
}

TEST(InstallProxyConfigTest, SecretsComeFromTheNamedVariablesUntrimmed) {
  const auto config = parseConfig(document());
  ASSERT_TRUE(config);
  {
    testing::ScopedEnv token({{"TOKEN", std::string(31, 't')}});
    testing::ScopedEnv secret({{"SECRET", std::string(16, 's')}});
    EXPECT_EQ(secretsFromEnvironment(*config).error().message(),
              "environment variable TOKEN must contain the install token");
  }
  {
    testing::ScopedEnv token({{"TOKEN", " " + std::string(31, 't')}});
    testing::ScopedEnv secret({{"SECRET", std::string(15, 's')}});
    EXPECT_EQ(secretsFromEnvironment(*config).error().message(),
              "environment variable SECRET must contain a local secret of at least 16 characters");
  }
  testing::ScopedEnv token({{"TOKEN", " " + std::string(31, 't')}});
  testing::ScopedEnv secret({{"SECRET", std::string(16, 's')}});
  const auto secrets = secretsFromEnvironment(*config);
  ASSERT_TRUE(secrets);
  EXPECT_EQ(secrets->installToken, " " + std::string(31, 't'));
  EXPECT_EQ(secrets->localSecret, std::string(16, 's'));
}

TEST(InstallProxyConfigTest, PositiveDurations) {
  EXPECT_EQ(*positiveDuration("1m30s"), 90s);
  EXPECT_EQ(*positiveDuration("29.999999999s"), 29999999999ns);
  for (const std::string_view bad : {"0", "0s", "-1s", "", "10", "soon"}) EXPECT_FALSE(positiveDuration(bad)) << bad;
}

}  // namespace
}  // namespace orvane::installproxy
