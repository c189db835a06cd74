#include "agent/taskdaemon/ipc/runtime_records.h"

#include "common/json_fields.h"

namespace orvane::taskdaemon {
namespace {

using json::field;
using json::omitEmpty;

constexpr auto kRuntimeSpecRecord = json::record<RuntimeSpec>(
    "taskdaemon.RuntimeSpec",
    field("agentId", &RuntimeSpec::agentId),
    field("workingDirectory", &RuntimeSpec::workingDirectory, omitEmpty),
    field("program", &RuntimeSpec::program),
    field("args", &RuntimeSpec::args, json::nullWhenEmpty),
    field("env", &RuntimeSpec::env, omitEmpty),
    field("removeEnv", &RuntimeSpec::removeEnv, omitEmpty),
    field("runtimeCachePath", &RuntimeSpec::runtimeCachePath, omitEmpty),
    field("url", &RuntimeSpec::url, omitEmpty),
    field("healthUrl", &RuntimeSpec::healthUrl, omitEmpty),
    field("urlPattern", &RuntimeSpec::urlPattern, omitEmpty),
    field("waitSeconds", &RuntimeSpec::waitSeconds, omitEmpty),
    field("logPath", &RuntimeSpec::logPath, omitEmpty));

constexpr auto kRuntimeRecord = json::record<Runtime>(
    "taskdaemon.Runtime",
    field("agentId", &Runtime::agentId),
    field("status", &Runtime::status),
    field("pid", &Runtime::pid, omitEmpty),
    field("port", &Runtime::port, omitEmpty),
    field("instanceId", &Runtime::instanceId, omitEmpty),
    field("url", &Runtime::url, omitEmpty),
    field("healthUrl", &Runtime::healthUrl, omitEmpty),
    field("workingDirectory", &Runtime::workingDirectory, omitEmpty),
    field("startedAt", &Runtime::startedAt, omitEmpty),
    field("stoppedAt", &Runtime::stoppedAt, omitEmpty),
    field("logPath", &Runtime::logPath, omitEmpty));

}  // namespace

json::Value toJson(const RuntimeSpec& spec) { return json::write(kRuntimeSpecRecord, spec); }
json::Value toJson(const Runtime& runtime) { return json::write(kRuntimeRecord, runtime); }

Result<RuntimeSpec> decodeRuntimeSpec(const json::Value& value) { return json::read(kRuntimeSpecRecord, value); }
Result<Runtime> decodeRuntime(const json::Value& value) { return json::read(kRuntimeRecord, value); }
Result<std::vector<Runtime>> decodeRuntimeList(const json::Value& value) {
  return json::readList(kRuntimeRecord, value);
}

}  // namespace orvane::taskdaemon
