// The DeepSeek Harness pair of YAML files as one provider-list document.

#include "agent/agentconfig/deepseek_harness.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>

#include "common/json.h"
#include "support/temp_dir.h"

namespace orvane::agentconfig {
namespace {

namespace fs = std::filesystem;
using orvane::testing::readFile;
using orvane::testing::TempDir;
using orvane::testing::writeFile;

struct Pair {
  TempDir dir;
  fs::path settings = dir / "deepseek/settings.yaml";
  fs::path credentials = dir / "deepseek/.credentials.yaml";
  std::vector<std::string> paths{settings.string(), credentials.string()};

  json::Value read() const {
    auto document = readDeepSeekHarness(paths);
    EXPECT_TRUE(document) << document.error().message();
    EXPECT_EQ(document->path, settings.string());
    return json::parse(document->content).value();
  }
  DeepSeekHarnessWrite write(const std::string& document) const { return writeDeepSeekHarness(paths, document); }
};

std::string provider(const std::string& members) {
  return R"({"providers":[{"id":"deepseek","enabled":true,"isDefault":true,)" + members + "}]}";
}

TEST(DeepSeekHarnessTest, ReadsDefaultsWhenNothingExists) {
  Pair pair;
  auto document = readDeepSeekHarness(pair.paths);
  ASSERT_TRUE(document) << document.error().message();
  EXPECT_EQ(document->content,
            "{\n"
            "  \"providers\": [\n"
            "    {\n"
            "      \"id\": \"deepseek\",\n"
            "      \"name\": \"DeepSeek\",\n"
            "      \"protocol\": \"openai-chat\",\n"
            "      \"baseUrl\": \"https://api.deepseek.com\",\n"
            "      \"apiKey\": \"\",\n"
            "      \"apiKeyEnv\": \"DEEPSEEK_API_KEY\",\n"
            "      \"model\": \"deepseek-flash\",\n"
            "      \"enabled\": true,\n"
            "      \"priority\": 0,\n"
            "      \"isDefault\": true\n"
            "    }\n"
            "  ],\n"
            "  \"provider\": \"deepseek\",\n"
            "  \"protocol\": \"openai-chat\",\n"
            "  \"base_url\": \"https://api.deepseek.com\",\n"
            "  \"model\": \"deepseek-flash\"\n"
            "}\n");
  EXPECT_FALSE(fs::exists(pair.settings));
  EXPECT_FALSE(readDeepSeekHarness({pair.paths[0]}));
}

TEST(DeepSeekHarnessTest, ReadsTheFiles) {
  Pair pair;
  writeFile(pair.settings,
            "llm-deepseek:\n  apiKeyEnv: ' MY_KEY '\n  baseURL: https://proxy.example/v1\n"
            "  models:\n    - plain-entry\n    - name: no id\n    - id: deepseek-chat\n    - id: second\n");
  writeFile(pair.credentials, "version: 1\nrefs:\n  MY_KEY: sk-123 \n  DEEPSEEK_API_KEY: other\n");
  const json::Value doc = pair.read();
  const json::Value& p = doc["providers"][0];
  EXPECT_EQ(p["apiKeyEnv"], "MY_KEY");
  EXPECT_EQ(p["apiKey"], "sk-123");
  EXPECT_EQ(p["baseUrl"], "https://proxy.example/v1");
  EXPECT_EQ(p["model"], "deepseek-chat");
  EXPECT_EQ(doc["api_key"], "sk-123");
}

TEST(DeepSeekHarnessTest, RefusedDocumentsChangeNoFile) {
  Pair pair;
  writeFile(pair.settings, "other: 1\n");
  struct Case {
    std::string document;
    std::string message;
  };
  const Case cases[] = {
      {"{", "DeepSeek Harness 配置不是有效 JSON：unexpected end of JSON input"},
      {R"({"providers":"x"})", "DeepSeek Harness 配置不是有效 JSON：json: cannot unmarshal string into Go value of type []agentconfig.deepSeekProvider"},
      {R"({"providers":[]})", "至少需要配置一个有效的 DeepSeek API 服务商"},
      {provider(R"("apiKey":"  ","baseUrl":"https://x","model":"m")"), "DeepSeek API Key 不能为空"},
      {provider(R"("apiKey":"k","baseUrl":" ","model":"m")"), "DeepSeek API 地址不能为空"},
      // An address of slashes alone is empty once they are gone.
      {provider(R"("apiKey":"k","baseUrl":"///","model":"m")"), "DeepSeek API 地址不能为空"},
      {provider(R"("apiKey":"k","baseUrl":"https://x","model":"")"), "DeepSeek 模型不能为空"},
  };
  for (const Case& c : cases) {
    const auto result = pair.write(c.document);
    ASSERT_FALSE(result.status) << c.document;
    EXPECT_EQ(result.status.error().message(), c.message) << c.document;
    EXPECT_TRUE(result.backups.empty());
  }
  EXPECT_EQ(readFile(pair.settings), "other: 1\n");
  EXPECT_FALSE(fs::exists(pair.credentials));
  EXPECT_EQ(std::distance(fs::directory_iterator(pair.settings.parent_path()), fs::directory_iterator()), 1);
}

TEST(DeepSeekHarnessTest, WritesNewFilesAndReadsThemBack) {
  Pair pair;
  const auto result =
      pair.write(provider(R"("apiKey":" sk-new ","baseUrl":" https://api.example.com/v1/// ","model":" m1 ")"));
  ASSERT_TRUE(result.status) << result.status.error().message();
  EXPECT_EQ(result.backups, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(readFile(pair.settings),
            "llm-deepseek:\n"
            "  apiKeyEnv: DEEPSEEK_API_KEY\n"
            "  baseURL: https://api.example.com/v1\n"
            "  models:\n"
            "    - id: m1\n"
            "      inputModalities:\n"
            "        - text\n"
            "      name: m1\n");
  EXPECT_EQ(readFile(pair.credentials), "refs:\n  DEEPSEEK_API_KEY: sk-new\nversion: 1\n");
  const json::Value doc = pair.read();
  EXPECT_EQ(doc["base_url"], "https://api.example.com/v1");
  EXPECT_EQ(doc["api_key"], "sk-new");
  EXPECT_EQ(doc["model"], "m1");
}

TEST(DeepSeekHarnessTest, ChoosesTheDefaultEnabledProvider) {
  struct Case {
    const char* name;
    std::string document;
    std::string key;
  };
  const Case cases[] = {
      {"SecondDefaultAndEnabled",
       R"({"providers":[{"apiKey":"first","baseUrl":"https://a","model":"m","enabled":true},)"
       R"({"apiKey":"second","baseUrl":"https://b","model":"m","enabled":true,"isDefault":true}]})",
       "second"},
      {"NoneDefaultAndEnabled",
       R"({"providers":[{"apiKey":"first","baseUrl":"https://a","model":"m","enabled":false},)"
       R"({"apiKey":"second","baseUrl":"https://b","model":"m","enabled":false,"isDefault":true}]})",
       "first"},
      {"KeysInAnyLetterCase", R"({"Providers":[{"APIKEY":"upper","BaseURL":"https://c","MODEL":"m"}]})", "upper"},
  };
  for (const Case& c : cases) {
    Pair pair;
    const auto result = pair.write(c.document);
    ASSERT_TRUE(result.status) << c.name << ": " << result.status.error().message();
    EXPECT_EQ(pair.read()["api_key"], c.key) << c.name;
  }
}

TEST(DeepSeekHarnessTest, KeepsEverythingElseWithItsType) {
  Pair pair;
  writeFile(pair.settings,
            "# a comment that does not survive\n"
            "zeta: {count: 3, ratio: 1.5, on: true, none: ~, quoted: \"42\", single: 'true', date: '2024-01-02'}\n"
            "llm-deepseek:\n"
            "  apiKeyEnv: OLD_KEY\n"
            "  extra: [1, \"2\", {deep: yes}]\n"
            "  models:\n"
            "    - id: other\n"
            "      name: Other\n"
            "    - 7\n"
            "    - id: m2\n"
            "      name: ''\n"
            "      contextWindow: 65536\n"
            "      inputModalities: [text, image]\n"
            "alpha: \"0x1F\"\n"
            "multi: |\n  line one\n  line two\n");
  writeFile(pair.credentials, "version: \"1\"\nrefs:\n  OTHER: keep\n  OLD_KEY: old\nnote: 12\n");
  const auto result = pair.write(provider(R"("apiKey":"k2","baseUrl":"https://b","model":"m2")"));
  ASSERT_TRUE(result.status) << result.status.error().message();
  ASSERT_EQ(result.backups.size(), 2u);
  EXPECT_TRUE(result.backups[0].starts_with(pair.settings.string() + ".backup-")) << result.backups[0];
  EXPECT_TRUE(result.backups[1].starts_with(pair.credentials.string() + ".backup-")) << result.backups[1];
  EXPECT_TRUE(readFile(result.backups[0]).starts_with("# a comment"));

  const std::string settingsText = readFile(pair.settings);
  EXPECT_TRUE(settingsText.starts_with("alpha: ")) << settingsText;  // keys sorted
  const YAML::Node settings = YAML::Load(settingsText);
  const YAML::Node zeta = settings["zeta"];
  EXPECT_EQ(zeta["count"].Tag(), "?");
  EXPECT_EQ(zeta["count"].as<int>(), 3);
  EXPECT_EQ(zeta["ratio"].Tag(), "?");
  EXPECT_EQ(zeta["on"].Scalar(), "true");
  EXPECT_EQ(zeta["on"].Tag(), "?");
  EXPECT_TRUE(zeta["none"].IsNull());
  for (const char* text : {"quoted", "single", "date"}) EXPECT_EQ(zeta[text].Tag(), "!") << text;
  EXPECT_EQ(zeta["quoted"].Scalar(), "42");
  EXPECT_EQ(settings["alpha"].Tag(), "!");
  EXPECT_EQ(settings["multi"].Scalar(), "line one\nline two\n");

  const YAML::Node section = settings["llm-deepseek"];
  // The provider named no key variable: the settings' own stays.
  EXPECT_EQ(section["apiKeyEnv"].Scalar(), "OLD_KEY");
  EXPECT_EQ(section["extra"][0].Tag(), "?");
  EXPECT_EQ(section["extra"][1].Tag(), "!");
  EXPECT_EQ(section["extra"][2]["deep"].Scalar(), "yes");
  const YAML::Node models = section["models"];
  ASSERT_EQ(models.size(), 3u);
  EXPECT_EQ(models[0]["id"].Scalar(), "m2");
  EXPECT_EQ(models[0]["name"].Scalar(), "m2");  // filled because it was empty
  EXPECT_EQ(models[0]["contextWindow"].as<int>(), 65536);
  EXPECT_EQ(models[0]["inputModalities"].size(), 2u);
  EXPECT_EQ(models[1]["name"].Scalar(), "Other");
  EXPECT_EQ(models[2].Scalar(), "7");

  const YAML::Node credentials = YAML::Load(readFile(pair.credentials));
  EXPECT_EQ(credentials["version"].Tag(), "?");  // the text "1" became the integer
  EXPECT_EQ(credentials["version"].as<int>(), 1);
  EXPECT_EQ(credentials["refs"]["OLD_KEY"].Scalar(), "k2");
  EXPECT_EQ(credentials["refs"]["OTHER"].Scalar(), "keep");
  EXPECT_EQ(credentials["note"].Tag(), "?");

  // A second write keeps a named model's name and the types once more.
  const auto again = pair.write(provider(R"("apiKey":"k3","apiKeyEnv":"NEW_KEY","baseUrl":"https://b","model":"other")"));
  ASSERT_TRUE(again.status) << again.status.error().message();
  const YAML::Node reread = YAML::Load(readFile(pair.settings));
  EXPECT_EQ(reread["llm-deepseek"]["models"][0]["name"].Scalar(), "Other");
  EXPECT_EQ(reread["llm-deepseek"]["models"][1]["id"].Scalar(), "m2");
  EXPECT_EQ(reread["llm-deepseek"]["apiKeyEnv"].Scalar(), "NEW_KEY");
  EXPECT_EQ(reread["zeta"]["quoted"].Tag(), "!");
  EXPECT_EQ(YAML::Load(readFile(pair.credentials))["refs"]["NEW_KEY"].Scalar(), "k3");
}

TEST(DeepSeekHarnessTest, UnreadableOrHalfWrittenPairs) {
  {
    Pair pair;
    writeFile(pair.settings, "- a\n- b\n");
    auto document = readDeepSeekHarness(pair.paths);
    ASSERT_FALSE(document);
    EXPECT_TRUE(document.error().message().starts_with("解析 DeepSeek Harness YAML 失败：")) << document.error().message();
    const auto result = pair.write(provider(R"("apiKey":"k","baseUrl":"https://b","model":"m")"));
    ASSERT_FALSE(result.status);
    EXPECT_EQ(readFile(pair.settings), "- a\n- b\n");
  }
  {
    Pair pair;
    writeFile(pair.settings, "a: [\n");
    auto document = readDeepSeekHarness(pair.paths);
    ASSERT_FALSE(document);
    EXPECT_TRUE(document.error().message().starts_with("解析 DeepSeek Harness YAML 失败：yaml-cpp: error at line"))
        << document.error().message();
  }
  {
    // The credentials' backup cannot be written (a folder holds its name):
    // the settings are in place already and their backup is reported.
    Pair pair;
    writeFile(pair.settings, "a: 1\n");
    writeFile(pair.credentials, "refs: {}\n");
    const auto stamp = std::chrono::system_clock::now();
    fs::create_directories(backupPath(pair.credentials.string(), stamp));
    const auto result = writeDeepSeekHarness(pair.paths, provider(R"("apiKey":"k","baseUrl":"https://b","model":"m")"),
                                             [stamp] { return stamp; });
    ASSERT_FALSE(result.status);
    EXPECT_TRUE(result.status.error().message().starts_with("写入 DeepSeek Harness credentials 失败：backup config: "))
        << result.status.error().message();
    ASSERT_EQ(result.backups.size(), 2u);
    EXPECT_EQ(result.backups[1], "");
    EXPECT_EQ(readFile(result.backups[0]), "a: 1\n");
    EXPECT_NE(readFile(pair.settings), "a: 1\n");
    EXPECT_EQ(readFile(pair.credentials), "refs: {}\n");
  }
}

}  // namespace
}  // namespace orvane::agentconfig
