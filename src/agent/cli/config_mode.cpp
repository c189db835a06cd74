// The config mode: reads or writes one agent's native configuration file for
// the desktop, through the adapter the platform service describes or an
// explicit path.

#include <cerrno>
#include <cstdio>
#include <optional>

#include "agent/agentconfig/adapter.h"
#include "agent/agentconfig/config_file.h"
#include "agent/agentconfig/deepseek_harness.h"
#include "agent/cli/fail.h"
#include "agent/cli/flags.h"
#include "agent/cli/mode_entries.h"
#include "common/json.h"
#include "common/json_fields.h"
#include "common/unicode.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/standard_streams.h"

namespace orvane::cli {
namespace {

constexpr std::size_t kMaxConfigRequest = 8 << 20;
constexpr std::string_view kUsage =
    "usage: orvane-agent config --agent <id> [--adapter <profile-id>] [--path <path>] [--operation read|write]";

struct Options {
  std::string agent;
  std::string adapterId;
  std::string operation;
  std::string path;
  std::string input;
  std::string inputRaw;
  // The descriptor, unless the request carried none, null or {}.
  std::optional<json::Value> descriptor;
};

// The request on standard input, as it arrived.
struct Request {
  std::string agent;
  std::string adapterId;
  json::Value adapter;
  std::string operation;
  std::string path;
  std::optional<json::Value> input;  // present, even as null, or absent
  std::string rawInput;
};

constexpr json::Options kPresentEvenAsNull{.null = json::Null::kept};

constexpr auto kRequestRecord = json::record<Request>(
    "main.configRequest", json::field("agent", &Request::agent), json::field("adapterId", &Request::adapterId),
    json::field("adapter", &Request::adapter), json::field("operation", &Request::operation),
    json::field("path", &Request::path), json::field("input", &Request::input, kPresentEvenAsNull),
    json::field("rawInput", &Request::rawInput));

// Lets the request replace the options: the agent, adapter identifier, path
// and raw input also when absent or empty, the operation only when given,
// the input as its JSON text when present.
Status applyRequest(const json::Value& value, Options& options) {
  auto request = json::read(kRequestRecord, value);
  if (!request) return fail(request.error());
  options.agent = std::move(request->agent);
  options.adapterId = std::move(request->adapterId);
  options.path = std::move(request->path);
  options.inputRaw = std::move(request->rawInput);
  if (!request->operation.empty()) options.operation = std::move(request->operation);
  if (request->input) options.input = json::marshal(*request->input);
  const json::Value& adapter = request->adapter;
  if (!adapter.is_null() && !(adapter.is_object() && adapter.empty())) options.descriptor = adapter;
  return {};
}

void printResult(const json::Value& result) {
  const std::string line = json::marshal(result) + "\n";
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
    fail("encode config: %v", Error::pathError("write", "/dev/stdout", errno != 0 ? errno : EIO));
  }
}

bool wantsCodexToken(const Options& options) {
  const std::string_view adapterId = unicode::trimSpace(options.adapterId);
  return adapterId == "codex.toml.v1" || (adapterId.empty() && unicode::trimSpace(options.agent) == "codex");
}

// The provider table that carries the Codex CLI key from its own
// credentials file, or nothing when that file holds no key.
std::string codexBearerTable(std::string_view content) {
  auto text = platform::readFile(platform::homeDir() / ".codex-cli" / "auth.json");
  if (!text) return {};
  auto value = json::parse(*text);
  if (!value || !value->is_object()) return {};
  std::map<std::string, std::string> auth;
  for (const auto& [name, member] : value->items()) {
    if (member.is_null()) continue;
    if (!member.is_string()) return {};
    auth[name] = member.get<std::string>();
  }
  const std::string key(unicode::trimSpace(auth["OPENAI_API_KEY"]));
  if (key.empty()) return {};
  std::string provider(unicode::trimSpace(auth["OPENAI_PROVIDER"]));
  std::size_t start = 0;
  while (provider.empty() && start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    const std::string_view line = unicode::trimSpace(content.substr(start, end - start));
    start = end + 1;
    const auto equals = line.find('=');
    // A model_provider line without a value names no provider; look on.
    if (!line.starts_with("model_provider") || equals == std::string_view::npos) continue;
    std::string_view name = unicode::trimSpace(line.substr(equals + 1));
    while (!name.empty() && (name.front() == '"' || name.front() == '\\')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == '"' || name.back() == '\\')) name.remove_suffix(1);
    provider = name;
    break;
  }
  if (provider.empty()) provider = "openai";
  return sprintf("\n[model_providers.%s]\nexperimental_bearer_token = %q\n", provider, key);
}

[[noreturn]] void runDeepSeekHarness(const Options& options, const agentconfig::Adapter& adapter) {
  json::Value result = json::Value::object();
  if (options.operation == "read") {
    auto document = agentconfig::readDeepSeekHarness(adapter.paths);
    if (!document) fail("read DeepSeek Harness config: %v", document.error());
    result["content"] = document->content;
    result["path"] = document->path;
    result["paths"] = adapter.paths;
  } else if (options.operation == "write") {
    const std::string& input = !options.inputRaw.empty() ? options.inputRaw : options.input;
    if (unicode::trimSpace(input).empty()) fail("--input or --input-raw is required for write");
    const auto written = agentconfig::writeDeepSeekHarness(adapter.paths, input);
    if (!written.status) fail("write DeepSeek Harness config: %v", written.status.error());
    result["backups"] = written.backups;
    result["path"] = adapter.paths.front();
  } else {
    fail("unsupported config operation");
  }
  printResult(result);
  exitWithMessage("", 0);
}

}  // namespace

int runConfigMode(const std::vector<std::string>& args) {
  FlagSet flags("config");
  const bool& fromStdin = flags.boolFlag("stdin", false, "read the request from stdin");
  std::string& agent = flags.stringFlag("agent", "", "Agent ID");
  std::string& adapterId = flags.stringFlag("adapter", "", "server-owned configuration adapter ID");
  std::string& operation = flags.stringFlag("operation", "read", "read or write");
  std::string& path = flags.stringFlag("path", "", "native Agent config path");
  std::string& input = flags.stringFlag("input", "", "JSON object for write");
  std::string& inputRaw = flags.stringFlag("input-raw", "", "raw native configuration for write");
  flags.parseOrExit(args);
  Options options{agent, adapterId, operation, path, input, inputRaw, std::nullopt};
  if (fromStdin) {
    auto request = json::readFirst(platform::kStdinFd, kMaxConfigRequest);
    if (!request) fail("decode config request: %v", request.error());
    if (auto applied = applyRequest(*request, options); !applied) fail("decode config request: %v", applied.error());
  }
  if (options.agent.empty()) fail("%s", kUsage);

  agentconfig::Adapter adapter = agentconfig::adapterForId(options.adapterId, options.agent);
  if (options.descriptor) {
    auto described = agentconfig::adapterForDescriptor(json::marshal(*options.descriptor), options.agent);
    if (!described) fail("decode config adapter: %v", described.error());
    adapter = std::move(*described);
  }
  std::string target = options.path;
  if (target.empty()) {
    auto located = agentconfig::locate(adapter);
    if (!located) fail("locate config: %v", located.error());
    target = std::move(*located);
  }
  if (adapter.kind == agentconfig::kDeepSeekHarnessSettings) runDeepSeekHarness(options, adapter);

  json::Value result = json::Value::object();
  if (options.operation == "read") {
    std::string content;
    if (auto read = agentconfig::read(target)) {
      content = std::move(*read);
    } else if (!read.error().isNotExist()) {
      fail("read config: %v", read.error());
    }
    if (wantsCodexToken(options)) content += codexBearerTable(content);
    result["content"] = content;
    result["path"] = target;
  } else if (options.operation == "write") {
    agentconfig::WriteOutcome written;
    if (!options.inputRaw.empty()) {
      written = agentconfig::writeRaw(target, options.inputRaw);
    } else {
      if (!unicode::toLower(target).ends_with(".json")) fail("this Agent configuration format requires a dedicated adapter");
      if (options.input.empty()) fail("--input is required for write");
      auto value = json::parse(options.input);
      if (!value) fail("input must be valid JSON: %v", value.error());
      written = agentconfig::writeJson(target, *value);
    }
    if (!written.status) fail("write config: %v", written.status.error());
    result["backup"] = written.backup;
    result["path"] = target;
  } else {
    fail("unsupported config operation");
  }
  printResult(result);
  return 0;
}

}  // namespace orvane::cli
