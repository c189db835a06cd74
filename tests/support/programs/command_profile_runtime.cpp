#include "support/programs/command_profile_runtime.h"

#include <poll.h>
#include <signal.h>

#include <cstdio>

#include "platform/files.h"
#include "common/gofmt.h"
#include "common/unicode.h"
#include "platform/process.h"

namespace orvane::testing {
namespace {

Result<std::vector<std::string>> commandOf(const json::Value& workflow) {
  const json::Value* command = json::member(workflow, "command");
  if (command == nullptr || !command->is_array() || command->empty()) return std::vector<std::string>{};
  std::vector<std::string> argv;
  for (const json::Value& item : *command) {
    if (!item.is_string()) return fail("workflow command must be a list of texts");
    argv.push_back(item.get<std::string>());
  }
  return argv;
}

// Runs the command with this process's standard streams until it ends or
// the context does (then its whole group is killed).
Status runCommand(const Context& ctx, const std::vector<std::string>& argv) {
  platform::SpawnOptions options;
  options.program = argv.front();
  options.args = argv;
  options.stdinFd = 0;
  options.stdoutFd = 1;
  options.stderrFd = 2;
  auto child = platform::spawnProcess(options);
  if (!child) return fail(child.error());
  while (true) {
    pollfd fds[] = {{child->pidfd(), POLLIN, 0}, {ctx.wakeFd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0) {
      (void)child->kill(SIGKILL);
      break;
    }
  }
  auto status = child->wait();
  if (!status) return fail(status.error());
  if (ctx.done()) return fail(*ctx.err());
  if (*status != 0) return fail(sprintf("workflow command exited with status %d", *status));
  return {};
}

Status printDetection(const json::Value& results) {
  auto text = [&](const char* key) {
    const json::Value* v = json::member(results, key);
    return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
  };
  const std::string status = text("STATUS");
  if (status != "installed" && status != "not_installed") return fail("检测工作流没有返回有效的 STATUS 结果");
  json::Value out = json::Value::object();
  out["status"] = status;
  json::putIfNotEmpty(out, "path", text("COMMAND_PATH"));
  json::putIfNotEmpty(out, "version", text("VERSION"));
  const std::string line = json::marshal(out) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return {};
}

class CommandProfileRuntime final : public cli::ProfileRuntime {
 public:
  Result<json::Value> readRuntimeConfigCache(const std::string& path, std::string_view agent,
                                             std::string_view) const override {
    if (path.empty()) return fail("runtime config cache path is empty");
    auto text = platform::readFile(path);
    if (!text) return fail(text.error());
    auto value = json::parse(*text);
    if (!value) return fail(value.error());
    const json::Value* schema = json::member(*value, "schemaVersion");
    if (schema == nullptr || !schema->is_number_integer() || schema->get<int>() != 1) {
      return fail("runtime config cache schema is unsupported");
    }
    const json::Value* owner = json::member(*value, "agentId");
    if (owner == nullptr || !owner->is_string() || owner->get<std::string>() != agent) {
      return fail(sprintf("runtime config is not for Agent %q", agent));
    }
    return *value;
  }

  Result<json::Value> runtimePlanFromWorkflow(std::string_view operation, const json::Value& config) const override {
    if (const json::Value* workflows = json::member(config, "workflows"); workflows && workflows->is_array()) {
      for (const json::Value& workflow : *workflows) {
        const json::Value* op = json::member(workflow, "operation");
        if (op != nullptr && op->is_string() && op->get<std::string>() == operation) {
          return json::Value{{"runnerKind", "workflow"}, {"workflow", workflow}};
        }
      }
    }
    return fail(sprintf("published runtime profile has no workflow for %s", operation));
  }

  Result<std::string> runRuntimePlan(const Context& ctx, std::string_view agent, std::string_view operation,
                                     std::string_view, const log::StructuredLogger& logger,
                                     const json::Value& plan) const override {
    const std::string agentId(unicode::trimSpace(agent));
    const std::string op(unicode::trimSpace(operation));
    if (agentId.empty() || op.empty()) return fail("Agent ID and operation are required");
    const json::Value* kind = json::member(plan, "runnerKind");
    const json::Value* workflow = json::member(plan, "workflow");
    if (kind == nullptr || *kind != "workflow" || workflow == nullptr || !workflow->is_object()) {
      return fail("lifecycle execution requires a published workflow");
    }
    logger.info("runtime workflow started", {{"agentId", agentId}, {"operation", op}});
    auto argv = commandOf(*workflow);
    if (!argv) return fail(argv.error());
    if (!argv->empty()) {
      if (auto ran = runCommand(ctx, *argv); !ran) {
        logger.error("runtime workflow failed", {{"agentId", agentId}, {"error", ran.error()}});
        return fail(ran.error());
      }
    }
    if (unicode::equalFold(op, "detect")) {
      const json::Value* results = json::member(*workflow, "results");
      if (auto printed = printDetection(results ? *results : json::Value::object()); !printed) return fail(printed.error());
    }
    logger.info("runtime workflow finished", {{"agentId", agentId}, {"operation", op}});
    return std::string();
  }
};

}  // namespace

const cli::ProfileRuntime& commandProfileRuntime() {
  static const CommandProfileRuntime runtime;
  return runtime;
}

}  // namespace orvane::testing
