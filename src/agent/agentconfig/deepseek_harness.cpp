#include "agent/agentconfig/deepseek_harness.h"

#include <optional>

#include "agent/agentconfig/yaml_tree.h"
#include "common/gofmt.h"
#include "common/json.h"
#include "common/json_fields.h"
#include "common/unicode.h"
#include "platform/files.h"

namespace orvane::agentconfig {
namespace {

constexpr std::string_view kSectionKey = "llm-deepseek";

struct Provider {
  std::string id;
  std::string name;
  std::string protocol;
  std::string baseUrl;
  std::string apiKey;
  std::string apiKeyEnv;
  std::string model;
  bool enabled = false;
  std::int64_t priority = 0;
  bool isDefault = false;
};

std::string trimmed(std::string_view text) { return std::string(unicode::trimSpace(text)); }

std::string withoutTrailingSlashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::string_view yamlKind(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Sequence:
      return "sequence";
    case YAML::NodeType::Scalar:
      return "scalar";
    default:
      return "node";
  }
}

// The file's top mapping: a missing, blank or null file reads as an empty one.
Result<YAML::Node> readYamlMap(const std::string& path) {
  auto content = platform::readFile(path);
  if (!content) {
    if (content.error().isNotExist()) return YAML::Node(YAML::NodeType::Map);
    return fail(content.error());
  }
  if (unicode::trimSpace(*content).empty()) return YAML::Node(YAML::NodeType::Map);
  auto node = yaml::parse(*content);
  if (!node) return fail(errorf("解析 DeepSeek Harness YAML 失败：%w", node.error()));
  if (!node->IsDefined() || node->IsNull()) return YAML::Node(YAML::NodeType::Map);
  if (!node->IsMap()) {
    const Error reason(sprintf("yaml: the document is a %s, not a mapping", yamlKind(*node)));
    return fail(errorf("解析 DeepSeek Harness YAML 失败：%w", reason));
  }
  return *node;
}

// The member of a mapping, read without adding the key; an undefined node
// when `map` is no mapping or lacks the key.
YAML::Node memberOf(const YAML::Node& map, std::string_view key) {
  if (!map.IsDefined() || !map.IsMap()) return YAML::Node(YAML::NodeType::Undefined);
  // A missing key gives a node that throws when asked its type.
  YAML::Node member = map[std::string(key)];
  return member.IsDefined() ? member : YAML::Node(YAML::NodeType::Undefined);
}

std::string modelId(const YAML::Node& entry) { return yaml::scalarText(memberOf(entry, "id")); }

constexpr auto kProviderRecord = json::record<Provider>(
    "agentconfig.deepSeekProvider", json::field("id", &Provider::id), json::field("name", &Provider::name),
    json::field("protocol", &Provider::protocol), json::field("baseUrl", &Provider::baseUrl),
    json::field("apiKey", &Provider::apiKey), json::field("apiKeyEnv", &Provider::apiKeyEnv, json::omitEmpty),
    json::field("model", &Provider::model), json::field("enabled", &Provider::enabled),
    json::field("priority", &Provider::priority), json::field("isDefault", &Provider::isDefault, json::omitEmpty));

// The document the desktop edits; a write reads only its providers.
struct Document {
  std::vector<Provider> providers;
  std::string provider;
  std::string protocol;
  std::string baseUrl;
  std::string apiKey;
  std::string model;
};

constexpr auto kDocumentRecord = json::record<Document>(
    "agentconfig.deepSeekVirtualDocument", json::field("providers", &Document::providers, kProviderRecord),
    json::field("provider", &Document::provider, json::omitEmpty),
    json::field("protocol", &Document::protocol, json::omitEmpty),
    json::field("base_url", &Document::baseUrl, json::omitEmpty),
    json::field("api_key", &Document::apiKey, json::omitEmpty), json::field("model", &Document::model, json::omitEmpty));

std::string encodeDocument(const Provider& p) {
  const Document document{{p}, p.id, p.protocol, p.baseUrl, p.apiKey, p.model};
  return json::marshalIndent(json::write(kDocumentRecord, document), "  ") + "\n";
}

Result<std::vector<Provider>> decodeProviders(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(value.error());
  auto document = json::read(kDocumentRecord, *value);
  if (!document) return fail(document.error());
  return std::move(document->providers);
}

// The provider a document asks for, checked and normalised. The address is
// checked after its trailing slashes are gone, so an address of slashes
// alone is refused before any file changes.
Result<Provider> currentProvider(std::string_view document) {
  auto providers = decodeProviders(document);
  if (!providers) return fail(errorf("DeepSeek Harness 配置不是有效 JSON：%w", providers.error()));
  if (providers->empty()) return fail("至少需要配置一个有效的 DeepSeek API 服务商");
  Provider chosen = providers->front();
  for (const Provider& p : *providers) {
    if (p.isDefault && p.enabled) {
      chosen = p;
      break;
    }
  }
  chosen.apiKey = trimmed(chosen.apiKey);
  chosen.apiKeyEnv = trimmed(chosen.apiKeyEnv);
  chosen.model = trimmed(chosen.model);
  chosen.baseUrl = withoutTrailingSlashes(trimmed(chosen.baseUrl));
  if (chosen.apiKey.empty()) return fail("DeepSeek API Key 不能为空");
  if (chosen.baseUrl.empty()) return fail("DeepSeek API 地址不能为空");
  if (chosen.model.empty()) return fail("DeepSeek 模型不能为空");
  return chosen;
}

void updateSettings(YAML::Node& settings, const Provider& provider) {
  const YAML::Node existing = memberOf(settings, kSectionKey);
  YAML::Node section = existing.IsMap() ? existing : YAML::Node(YAML::NodeType::Map);

  std::string keyVariable = provider.apiKeyEnv;
  if (keyVariable.empty()) keyVariable = yaml::scalarText(memberOf(section, "apiKeyEnv"));
  if (keyVariable.empty()) keyVariable = kDeepSeekDefaultKeyVariable;
  section["apiKeyEnv"] = yaml::textNode(keyVariable);
  section["baseURL"] = yaml::textNode(withoutTrailingSlashes(provider.baseUrl));

  // The model in use goes first; the others keep their order behind it.
  const YAML::Node models = memberOf(section, "models");
  std::optional<YAML::Node> chosen;
  YAML::Node reordered(YAML::NodeType::Sequence);
  std::vector<YAML::Node> others;
  if (models.IsSequence()) {
    for (const YAML::Node& entry : models) {
      if (!chosen && modelId(entry) == provider.model) {
        chosen.emplace(entry);
      } else {
        others.push_back(entry);
      }
    }
  }
  if (chosen) {
    if (yaml::scalarText(memberOf(*chosen, "name")).empty()) (*chosen)["name"] = yaml::textNode(provider.model);
  } else {
    YAML::Node entry(YAML::NodeType::Map);
    entry["id"] = yaml::textNode(provider.model);
    entry["name"] = yaml::textNode(provider.model);
    YAML::Node modalities(YAML::NodeType::Sequence);
    modalities.push_back(yaml::textNode("text"));
    entry["inputModalities"] = modalities;
    chosen.emplace(entry);
  }
  reordered.push_back(*chosen);
  for (const YAML::Node& entry : others) reordered.push_back(entry);
  section["models"] = reordered;
  settings[std::string(kSectionKey)] = section;
}

void updateCredentials(YAML::Node& credentials, std::string_view keyVariable, const Provider& provider) {
  const YAML::Node version = memberOf(credentials, "version");
  const bool versionIsOne = version.IsScalar() && !yaml::isText(version) && version.Scalar() == "1";
  if (!versionIsOne) credentials["version"] = yaml::integerNode(1);
  const YAML::Node existing = memberOf(credentials, "refs");
  YAML::Node refs = existing.IsMap() ? existing : YAML::Node(YAML::NodeType::Map);
  refs[std::string(keyVariable.empty() ? kDeepSeekDefaultKeyVariable : keyVariable)] =
      yaml::textNode(trimmed(provider.apiKey));
  credentials["refs"] = refs;
}

}  // namespace

Result<DeepSeekHarnessDocument> readDeepSeekHarness(const std::vector<std::string>& paths) {
  if (paths.size() != 2) return fail("DeepSeek Harness 配置路径不完整");
  auto settings = readYamlMap(paths[0]);
  if (!settings) return fail(settings.error());
  auto credentials = readYamlMap(paths[1]);
  if (!credentials) return fail(credentials.error());

  const YAML::Node section = memberOf(*settings, kSectionKey);
  Provider provider;
  provider.id = "deepseek";
  provider.name = "DeepSeek";
  provider.protocol = "openai-chat";
  provider.enabled = true;
  provider.isDefault = true;
  provider.apiKeyEnv = yaml::scalarText(memberOf(section, "apiKeyEnv"));
  if (provider.apiKeyEnv.empty()) provider.apiKeyEnv = kDeepSeekDefaultKeyVariable;
  provider.apiKey = yaml::scalarText(memberOf(memberOf(*credentials, "refs"), provider.apiKeyEnv));
  provider.baseUrl = yaml::scalarText(memberOf(section, "baseURL"));
  if (provider.baseUrl.empty()) provider.baseUrl = kDeepSeekDefaultBaseUrl;
  const YAML::Node models = memberOf(section, "models");
  if (models.IsSequence()) {
    for (const YAML::Node& entry : models) {
      if (auto id = modelId(entry); !id.empty()) {
        provider.model = std::move(id);
        break;
      }
    }
  }
  if (provider.model.empty()) provider.model = kDeepSeekDefaultModel;
  return DeepSeekHarnessDocument{encodeDocument(provider), paths[0]};
}

DeepSeekHarnessWrite writeDeepSeekHarness(const std::vector<std::string>& paths, std::string_view document,
                                          const WallClock& now) {
  if (paths.size() != 2) return {{}, fail("DeepSeek Harness 配置路径不完整")};
  auto provider = currentProvider(document);
  if (!provider) return {{}, fail(provider.error())};
  auto settings = readYamlMap(paths[0]);
  if (!settings) return {{}, fail(settings.error())};
  auto credentials = readYamlMap(paths[1]);
  if (!credentials) return {{}, fail(credentials.error())};

  updateSettings(*settings, *provider);
  std::string keyVariable = provider->apiKeyEnv;
  if (keyVariable.empty()) keyVariable = yaml::scalarText(memberOf(memberOf(*settings, kSectionKey), "apiKeyEnv"));
  updateCredentials(*credentials, keyVariable, *provider);

  auto settingsText = yaml::emitSorted(*settings);
  if (!settingsText) return {{}, fail(errorf("编码 DeepSeek Harness settings.yaml 失败：%w", settingsText.error()))};
  auto credentialsText = yaml::emitSorted(*credentials);
  if (!credentialsText) {
    return {{}, fail(errorf("编码 DeepSeek Harness credentials 失败：%w", credentialsText.error()))};
  }

  const WriteOutcome settingsWrite = writeRaw(paths[0], *settingsText, now);
  if (!settingsWrite.status) {
    return {{}, fail(errorf("写入 DeepSeek Harness settings.yaml 失败：%w", settingsWrite.status.error()))};
  }
  const WriteOutcome credentialsWrite = writeRaw(paths[1], *credentialsText, now);
  if (!credentialsWrite.status) {
    return {{settingsWrite.backup, ""},
            fail(errorf("写入 DeepSeek Harness credentials 失败：%w", credentialsWrite.status.error()))};
  }
  std::vector<std::string> backups{settingsWrite.backup, credentialsWrite.backup};

  auto readBack = readDeepSeekHarness(paths);
  Result<Provider> stored = readBack ? currentProvider(readBack->content) : fail(readBack.error());
  if (!stored) return {backups, fail(errorf("验证 DeepSeek Harness 配置失败：%w", stored.error()))};
  if (stored->apiKey != provider->apiKey || stored->baseUrl != provider->baseUrl ||
      stored->model != provider->model) {
    return {backups, fail("验证 DeepSeek Harness 配置失败：写入值与读回值不一致")};
  }
  return {backups, {}};
}

}  // namespace orvane::agentconfig
