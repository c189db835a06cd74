#include "support/programs/scripted_runner.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/files.h"

namespace orvane::testing {
namespace {

using taskdaemon::JobOutcome;

std::string text(const json::Value& script, const char* key) {
  const auto found = script.find(key);
  return found != script.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::int64_t number(const json::Value& script, const char* key) {
  const auto found = script.find(key);
  return found != script.end() && found->is_number() ? found->get<std::int64_t>() : 0;
}

bool flag(const json::Value& script, const char* key) {
  const auto found = script.find(key);
  return found != script.end() && found->is_boolean() && found->get<bool>();
}

Result<json::Value> scriptFor(const std::string& agentId) {
  const char* path = std::getenv(kJobScriptVariable);
  if (path == nullptr) return fail("no job script");
  auto content = platform::readFile(path);
  if (!content) return fail(content.error());
  auto all = json::parse(*content);
  if (!all) return fail(all.error());
  if (all->contains(agentId)) return (*all)[agentId];
  if (all->contains("*")) return (*all)["*"];
  return fail("no script for " + agentId);
}

// False when the wait was cut short by the end of ctx.
bool pause(const Context& ctx, std::int64_t ms, bool ignoreCancel) {
  if (ms <= 0) return !ctx.done() || ignoreCancel;
  if (ignoreCancel) {
    Context::background().waitFor(std::chrono::milliseconds(ms));
    return true;
  }
  return !ctx.waitFor(std::chrono::milliseconds(ms));
}

// Waits until `path` exists; false when ctx ended first.
bool gate(const Context& ctx, const std::string& path, bool ignoreCancel) {
  while (!path.empty() && !std::filesystem::exists(path)) {
    if (!pause(ctx, 10, ignoreCancel)) return false;
  }
  return true;
}

json::Value result(const taskdaemon::JobRequest& job, const json::Value& script, bool reboot) {
  json::Value r = json::Value::object();
  r["agentId"] = job.agentId;
  r["operation"] = job.operation;
  r["status"] = job.operation == "uninstall" ? "uninstalled" : "installed";
  r["message"] = text(script, "message");
  if (reboot) r["requiresReboot"] = true;
  return r;
}

}  // namespace

taskdaemon::Runner scriptedRunner() {
  return [](const Context& ctx, const taskdaemon::JobRequest& job, const log::StructuredLogger& logger) {
    auto script = scriptFor(job.agentId);
    if (!script) return JobOutcome{json::Value::object(), script.error()};
    const bool ignoreCancel = flag(*script, "ignoreCancel");
    if (const std::string record = text(*script, "recordJobTo"); !record.empty()) {
      (void)platform::writeFileAtomic(record, json::marshal(taskdaemon::toJson(job)));
    }
    if (flag(*script, "callHook") && job.beforeInstall) {
      if (auto hooked = job.beforeInstall(ctx); !hooked) {
        return JobOutcome{json::Value::object(), Error("API reset failed: " + hooked.error().message(), hooked.error())};
      }
    }
    logger.info("scripted job started", {{"agent", job.agentId}});
    const auto steps = script->find("steps");
    if (steps != script->end() && steps->is_array()) {
      for (const json::Value& step : *steps) {
        if (job.progress) job.progress(text(step, "phase"), text(step, "message"));
        if (!pause(ctx, number(step, "delayMs"), ignoreCancel) || !gate(ctx, text(step, "gate"), ignoreCancel)) {
          return JobOutcome{json::Value::object(), *ctx.err()};
        }
      }
    }
    if (!pause(ctx, number(*script, "waitMs"), ignoreCancel)) return JobOutcome{json::Value::object(), *ctx.err()};

    const std::string outcome = text(*script, "outcome");
    if (outcome == "throw") throw std::runtime_error(text(*script, "error"));
    if (outcome == "failed") return JobOutcome{result(job, *script, false), Error(text(*script, "error"))};
    if (outcome == "reboot") {
      return JobOutcome{result(job, *script, true),
                        Error::join({Error(text(*script, "error")), taskdaemon::errRestartRequired()})};
    }
    return JobOutcome{result(job, *script, false), std::nullopt};
  };
}

}  // namespace orvane::testing
