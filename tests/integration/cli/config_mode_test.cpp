// The config mode run as the real program in a temporary home.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "common/json.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace orvane::cli {
namespace {

using namespace std::chrono_literals;
using orvane::testing::readFile;
using orvane::testing::runProgram;
using orvane::testing::RunResult;
using orvane::testing::TempDir;
using orvane::testing::writeFile;

class ConfigModeTest : public ::testing::Test {
 protected:
  RunResult run(std::vector<std::string> options, const std::string& input = "") {
    options.insert(options.begin(), {ORVANE_AGENT_BIN, "config"});
    return runProgram(std::move(options), input, dir_.childEnvironment(), 20s);
  }
  // Standard output as JSON, after checking the run succeeded.
  json::Value output(const RunResult& result) {
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.out.ends_with("}\n")) << result.out;
    auto value = json::parse(result.out);
    EXPECT_TRUE(value) << result.out;
    return value ? *value : json::Value();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::filesystem::path home() const { return dir_ / "home"; }

  TempDir dir_;
};

TEST_F(ConfigModeTest, RefusalsEndWithOneLine) {
  writeFile(dir_ / "c.toml", "x = 1\n");
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string input;
    std::string error;  // the whole of standard error, or a prefix ending in "…"
  };
  const Case cases[] = {
      {"NoAgent", {"--path", path("a.json")}, "",
       "usage: orvane-agent config --agent <id> [--adapter <profile-id>] [--path <path>] [--operation read|write]\n"},
      {"CapitalisedOperation", {"--agent", "a", "--path", path("a.json"), "--operation", "Read"}, "",
       "unsupported config operation\n"},
      {"JsonIntoToml", {"--agent", "a", "--path", path("c.toml"), "--operation", "write", "--input", "{}"}, "",
       "this Agent configuration format requires a dedicated adapter\n"},
      {"NoInput", {"--agent", "a", "--path", path("a.JSON"), "--operation", "write"}, "", "--input is required for write\n"},
      {"BadInput", {"--agent", "a", "--path", path("a.json"), "--operation", "write", "--input", "{x"}, "",
       "input must be valid JSON: invalid character 'x' looking for beginning of object key string\n"},
      {"NoPathNoAdapter", {"--agent", "a"}, "", "locate config: agent configuration path is not supported\n"},
      {"StdinClearsPath", {"--stdin", "--agent", "a", "--path", path("a.json")}, R"({"agent":"a"})",
       "locate config: agent configuration path is not supported\n"},
      {"StdinNotRequest", {"--stdin"}, "[1]", "decode config request: json: cannot unmarshal array…"},
      {"StdinEmpty", {"--stdin"}, "", "decode config request: EOF\n"},
      {"DeepSeekOnePath", {"--stdin"},
       R"({"agent":"deepseek","adapter":{"kind":"deepseek-harness-settings-v1","paths":["/x/settings.yaml"]}})",
       "decode config adapter: DeepSeek Harness 配置适配器必须声明 settings.yaml 和 .credentials.yaml 两个路径\n"},
      {"UnknownKind", {"--stdin"}, R"({"agent":"a","adapter":{"kind":"ini","paths":["/x"]}})",
       "decode config adapter: unsupported config adapter kind \"ini\"\n"},
      {"ReadNetworkPath", {"--agent", "a", "--path", "//server/share/a.json"}, "",
       "read config: UNC config paths are not supported\n"},
      {"WriteNetworkPath", {"--agent", "a", "--path", "//server/share/a.json", "--operation", "write", "--input-raw", "x"}, "",
       "write config: UNC config paths are not supported\n"},
  };
  for (const Case& c : cases) {
    const RunResult result = run(c.options, c.input);
    EXPECT_EQ(result.exitCode, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    if (c.error.ends_with("…")) {
      EXPECT_TRUE(result.err.starts_with(c.error.substr(0, c.error.size() - 3))) << c.name << ": " << result.err;
    } else {
      EXPECT_EQ(result.err, c.error) << c.name;
    }
  }
  EXPECT_EQ(readFile(dir_ / "c.toml"), "x = 1\n");
}

TEST_F(ConfigModeTest, ReadsAndWritesFiles) {
  // A file that does not exist reads as empty content.
  json::Value out = output(run({"--agent", "a", "--path", path("none/config.json")}));
  EXPECT_EQ(out, json::parse(R"({"content":"","path":")" + path("none/config.json") + R"("})").value());

  // A JSON write through the request, then a raw one with a backup.
  out = output(run({"--stdin"}, R"({"agent":"a","operation":"write","path":")" + path("cfg/config.json") +
                                    R"(","input":{"b":[1,2],"a":"<x>"}})"));
  EXPECT_EQ(out["backup"], "");
  EXPECT_EQ(out["path"], path("cfg/config.json"));
  EXPECT_EQ(readFile(dir_ / "cfg/config.json"), "{\n  \"a\": \"\\u003cx\\u003e\",\n  \"b\": [\n    1,\n    2\n  ]\n}\n");

  out = output(run({"--agent", "a", "--path", path("cfg/config.json"), "--operation", "write", "--input-raw", "raw\n"}));
  const std::string backup = out["backup"].get<std::string>();
  EXPECT_TRUE(std::regex_match(backup, std::regex(".*/cfg/config\\.json\\.backup-\\d{8}T\\d{6}\\.\\d{9}Z"))) << backup;
  EXPECT_EQ(readFile(backup).substr(0, 8), "{\n  \"a\":");
  EXPECT_EQ(readFile(dir_ / "cfg/config.json"), "raw\n");

  // The descriptor's first existing candidate is the file.
  writeFile(dir_ / "home/.tool/second.toml", "second = true\n");
  out = output(run({"--stdin"}, R"({"agent":"tool","adapterId":"tool.v1","adapter":{"id":"tool.v1","kind":"toml-provider-list",)"
                                R"("paths":["$HOME/.tool/first.toml","~/.tool/second.toml"]}})"));
  EXPECT_EQ(out["content"], "second = true\n");
  EXPECT_EQ(out["path"], (home() / ".tool/second.toml").string());
}

TEST_F(ConfigModeTest, CodexReadCarriesTheStoredKey) {
  const std::string config = path("codex/config.toml");
  writeFile(config, "model = \"gpt\"\n  model_provider = \"custom\"\n");
  const auto read = [&](std::vector<std::string> options) {
    options.insert(options.end(), {"--path", config});
    return output(run(options))["content"].get<std::string>();
  };
  const std::string plain = "model = \"gpt\"\n  model_provider = \"custom\"\n";
  EXPECT_EQ(read({"--agent", "codex"}), plain);  // no auth.json yet

  writeFile(home() / ".codex-cli/auth.json", R"({"OPENAI_API_KEY":" sk-\"q\" "})");
  EXPECT_EQ(read({"--agent", " codex "}),
            plain + "\n[model_providers.custom]\nexperimental_bearer_token = \"sk-\\\"q\\\"\"\n");
  EXPECT_EQ(read({"--agent", "other", "--adapter", " codex.toml.v1 "}),
            plain + "\n[model_providers.custom]\nexperimental_bearer_token = \"sk-\\\"q\\\"\"\n");
  EXPECT_EQ(read({"--agent", "codex", "--adapter", "other.v1"}), plain);

  writeFile(home() / ".codex-cli/auth.json", R"({"OPENAI_API_KEY":"k","OPENAI_PROVIDER":" mine "})");
  EXPECT_EQ(read({"--agent", "codex"}), plain + "\n[model_providers.mine]\nexperimental_bearer_token = \"k\"\n");

  writeFile(home() / ".codex-cli/auth.json", R"({"OPENAI_API_KEY":"k","tokens":{"id":"x"}})");
  EXPECT_EQ(read({"--agent", "codex"}), plain);

  writeFile(home() / ".codex-cli/auth.json", R"({"OPENAI_API_KEY":"k"})");
  writeFile(config, "model = \"gpt\"\n");
  EXPECT_EQ(read({"--agent", "codex"}), "model = \"gpt\"\n\n[model_providers.openai]\nexperimental_bearer_token = \"k\"\n");
}

TEST_F(ConfigModeTest, DeepSeekHarnessPair) {
  const std::string adapter = R"({"kind":"deepseek-harness-settings-v1","paths":["~/.deepseek/settings.yaml","~/.deepseek/.credentials.yaml"]})";
  const std::string settings = (home() / ".deepseek/settings.yaml").string();
  const std::string credentials = (home() / ".deepseek/.credentials.yaml").string();

  json::Value out = output(run({"--stdin"}, R"({"agent":"deepseek","adapter":)" + adapter + "}"));
  EXPECT_EQ(out["path"], settings);
  EXPECT_EQ(out["paths"], json::Value::array({settings, credentials}));
  const json::Value document = json::parse(out["content"].get<std::string>()).value();
  EXPECT_EQ(document["model"], "deepseek-flash");

  const RunResult noInput = run({"--stdin"}, R"({"agent":"deepseek","operation":"write","adapter":)" + adapter + "}");
  EXPECT_EQ(noInput.exitCode, 1);
  EXPECT_EQ(noInput.err, "--input or --input-raw is required for write\n");

  const std::string written =
      R"({"providers":[{"apiKey":"sk-1","baseUrl":"https://api.example.com/","model":"deepseek-chat","enabled":true,"isDefault":true}]})";
  out = output(run({"--stdin"}, R"({"agent":"deepseek","operation":"write","adapter":)" + adapter + R"(,"input":)" + written + "}"));
  EXPECT_EQ(out, json::parse(R"({"backups":["",""],"path":")" + settings + R"("})").value());
  EXPECT_NE(readFile(credentials).find("sk-1"), std::string::npos);

  const RunResult refused = run({"--stdin"}, R"({"agent":"deepseek","operation":"write","adapter":)" + adapter +
                                                 R"(,"rawInput":"{\"providers\":[{\"apiKey\":\"k\",\"baseUrl\":\"/\",\"model\":\"m\"}]}"})");
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "write DeepSeek Harness config: DeepSeek API 地址不能为空\n");
  EXPECT_NE(readFile(credentials).find("sk-1"), std::string::npos);

  out = output(run({"--stdin"}, R"({"agent":"deepseek","adapter":)" + adapter + "}"));
  EXPECT_EQ(json::parse(out["content"].get<std::string>()).value()["base_url"], "https://api.example.com");
}

}  // namespace
}  // namespace orvane::cli
