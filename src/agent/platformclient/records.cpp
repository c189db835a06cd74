#include "agent/platformclient/records.h"

#include <limits>

#include "common/json_fields.h"
#include "common/time_format.h"

namespace orvane::platformclient {
namespace {

json::Value toJson(const RuntimeVersionRange& r);
json::Value toJson(const RuntimeWorkflowRule& r);
json::Value toJson(const RuntimeWorkflowStep& s);
json::Value toJson(const RuntimeActionMethod& m);
json::Value toJson(const RuntimeAction& a);
json::Value toJson(const RuntimeConfigMatch& m);

json::Value texts(const std::vector<std::string>& items) {
  json::Value list = json::Value::array();
  for (const auto& item : items) list.push_back(item);
  return list;
}

template <typename T>
json::Value records(const std::vector<T>& items) {
  json::Value list = json::Value::array();
  for (const auto& item : items) list.push_back(toJson(item));
  return list;
}

// A list without omitempty: a list with no items is written as null, as Go
// writes a nil slice.
void putList(json::Value& object, const char* key, json::Value list) {
  object[key] = list.empty() ? json::Value() : std::move(list);
}

void putRaw(json::Value& object, const char* key, const RawJson& raw) { object[key] = raw.value_or(json::Value()); }
void putRawIfPresent(json::Value& object, const char* key, const RawJson& raw) {
  if (raw) object[key] = *raw;
}

// Reads a raw member: present (null included) or left as it is.
void readRaw(const json::Value& object, std::string_view key, RawJson& out) {
  if (const json::Value* m = json::member(object, key)) out = *m;
}

Status readInt32(const json::Value& object, std::string_view key, std::int32_t& out) {
  auto v =
      json::intMember(object, key, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
  if (!v) return fail(v.error());
  if (*v) out = static_cast<std::int32_t>(**v);
  return {};
}

// Decodes one record: null is the zero record, anything but an object Go's
// type error; `read(fields, record)` reads the members.
template <typename T, typename Read>
Result<T> decodeRecord(const json::Value& value, std::string_view goType, Read read) {
  T record;
  if (value.is_null()) return record;
  if (!value.is_object()) return fail(json::typeError(value, goType));
  json::Fields f{value, {}};
  read(f, record);
  if (f.error) return fail(*f.error);
  return record;
}

json::Value toJson(const RuntimeVersionRange& r) {
  json::Value v = json::Value::object();
  json::putIfNotEmpty(v, "min", r.min);
  json::putIfNotEmpty(v, "max", r.max);
  return v;
}

Result<RuntimeVersionRange> decodeVersionRange(const json::Value& value) {
  return decodeRecord<RuntimeVersionRange>(value, "platformclient.RuntimeVersionRange", [](json::Fields& f, auto& r) {
    f.text("min", r.min);
    f.text("max", r.max);
  });
}

json::Value toJson(const RuntimeWorkflowRule& r) {
  json::Value v = json::Value::object();
  v["ruleId"] = r.ruleId;
  v["ruleIndex"] = r.ruleIndex;
  json::putIfNotEmpty(v, "name", r.name);
  json::putIfNotEmpty(v, "subPlatforms", texts(r.subPlatforms));
  json::putIfNotEmpty(v, "osVersionRanges", records(r.osVersionRanges));
  json::putIfNotEmpty(v, "agentVersionRanges", records(r.agentVersionRanges));
  v["priority"] = r.priority;
  v["isDefault"] = r.isDefault;
  v["enabled"] = r.enabled;
  return v;
}

Result<RuntimeWorkflowRule> decodeWorkflowRule(const json::Value& value) {
  return decodeRecord<RuntimeWorkflowRule>(value, "platformclient.RuntimeWorkflowRule", [](json::Fields& f, auto& r) {
    f.text("ruleId", r.ruleId);
    f.integer("ruleIndex", r.ruleIndex);
    f.text("name", r.name);
    f.texts("subPlatforms", r.subPlatforms);
    f.list("osVersionRanges", r.osVersionRanges, decodeVersionRange);
    f.list("agentVersionRanges", r.agentVersionRanges, decodeVersionRange);
    f.integer("priority", r.priority);
    f.flag("isDefault", r.isDefault);
    f.flag("enabled", r.enabled);
  });
}

json::Value toJson(const RuntimeWorkflowStep& s) {
  json::Value v = json::Value::object();
  v["stepId"] = s.stepId;
  v["stepIndex"] = s.stepIndex;
  v["actionId"] = s.actionId;
  v["continueOnFailure"] = s.continueOnFailure;
  v["aiEnabled"] = s.aiEnabled;
  json::putIfNotEmpty(v, "timeoutSeconds", s.timeoutSeconds);
  v["enabled"] = s.enabled;
  return v;
}

Result<RuntimeWorkflowStep> decodeWorkflowStep(const json::Value& value) {
  return decodeRecord<RuntimeWorkflowStep>(value, "platformclient.RuntimeWorkflowStep", [](json::Fields& f, auto& s) {
    f.text("stepId", s.stepId);
    f.integer("stepIndex", s.stepIndex);
    f.text("actionId", s.actionId);
    f.flag("continueOnFailure", s.continueOnFailure);
    f.flag("aiEnabled", s.aiEnabled);
    f.integer("timeoutSeconds", s.timeoutSeconds);
    f.flag("enabled", s.enabled);
  });
}

json::Value toJson(const RuntimeActionMethod& m) {
  json::Value v = json::Value::object();
  v["methodId"] = m.methodId;
  v["methodIndex"] = m.methodIndex;
  v["scriptId"] = m.scriptId;
  json::putIfNotEmpty(v, "retryCount", m.retryCount);
  json::putIfNotEmpty(v, "timeoutSeconds", m.timeoutSeconds);
  v["enabled"] = m.enabled;
  v["useProxy"] = m.useProxy;
  return v;
}

Result<RuntimeActionMethod> decodeActionMethod(const json::Value& value) {
  return decodeRecord<RuntimeActionMethod>(value, "platformclient.RuntimeActionMethod", [](json::Fields& f, auto& m) {
    f.text("methodId", m.methodId);
    f.integer("methodIndex", m.methodIndex);
    f.text("scriptId", m.scriptId);
    f.integer("retryCount", m.retryCount);
    f.integer("timeoutSeconds", m.timeoutSeconds);
    f.flag("enabled", m.enabled);
    f.flag("useProxy", m.useProxy);
  });
}

json::Value toJson(const RuntimeAction& a) {
  json::Value v = json::Value::object();
  v["actionId"] = a.actionId;
  v["actionKey"] = a.actionKey;
  json::putIfNotEmpty(v, "agentId", a.agentId);
  v["platform"] = a.platform;
  json::putIfNotEmpty(v, "name", a.name);
  json::putIfNotEmpty(v, "description", a.description);
  v["enabled"] = a.enabled;
  json::putIfNotEmpty(v, "state", a.state);
  json::putIfNotEmpty(v, "revision", a.revision);
  v["aiEnabled"] = a.aiEnabled;
  json::putIfNotEmpty(v, "aiPromptTemplate", a.aiPromptTemplate);
  json::putIfNotEmpty(v, "aiMaxTurns", a.aiMaxTurns);
  putList(v, "methods", records(a.methods));
  return v;
}

Result<RuntimeAction> decodeAction(const json::Value& value) {
  return decodeRecord<RuntimeAction>(value, "platformclient.RuntimeAction", [](json::Fields& f, auto& a) {
    f.text("actionId", a.actionId);
    f.text("actionKey", a.actionKey);
    f.text("agentId", a.agentId);
    f.text("platform", a.platform);
    f.text("name", a.name);
    f.text("description", a.description);
    f.flag("enabled", a.enabled);
    f.text("state", a.state);
    f.integer("revision", a.revision);
    f.flag("aiEnabled", a.aiEnabled);
    f.text("aiPromptTemplate", a.aiPromptTemplate);
    f.integer("aiMaxTurns", a.aiMaxTurns);
    f.list("methods", a.methods, decodeActionMethod);
  });
}

json::Value toJson(const RuntimeConfigMatch& m) {
  json::Value v = json::Value::object();
  v["configId"] = m.configId;
  v["ruleId"] = m.ruleId;
  json::putIfNotEmpty(v, "name", m.name);
  json::putIfNotEmpty(v, "platforms", texts(m.platforms));
  json::putIfNotEmpty(v, "apiPlatformIds", texts(m.apiPlatformIds));
  json::putIfNotEmpty(v, "groupIds", texts(m.groupIds));
  json::putIfNotEmpty(v, "modelIds", texts(m.modelIds));
  json::putIfNotEmpty(v, "modelRegex", m.modelRegex);
  json::putIfNotEmpty(v, "agentVersionMin", m.agentVersionMin);
  json::putIfNotEmpty(v, "agentVersionMax", m.agentVersionMax);
  json::putIfNotEmpty(v, "osVersionMin", m.osVersionMin);
  json::putIfNotEmpty(v, "osVersionMax", m.osVersionMax);
  v["priority"] = m.priority;
  v["revision"] = m.revision;
  v["updatedAt"] = m.updatedAt;
  return v;
}

Result<RuntimeConfigMatch> decodeConfigMatch(const json::Value& value) {
  return decodeRecord<RuntimeConfigMatch>(value, "platformclient.RuntimeConfigMatch", [](json::Fields& f, auto& m) {
    f.text("configId", m.configId);
    f.text("ruleId", m.ruleId);
    f.text("name", m.name);
    f.texts("platforms", m.platforms);
    f.texts("apiPlatformIds", m.apiPlatformIds);
    f.texts("groupIds", m.groupIds);
    f.texts("modelIds", m.modelIds);
    f.text("modelRegex", m.modelRegex);
    f.text("agentVersionMin", m.agentVersionMin);
    f.text("agentVersionMax", m.agentVersionMax);
    f.text("osVersionMin", m.osVersionMin);
    f.text("osVersionMax", m.osVersionMax);
    f.integer("priority", m.priority);
    f.integer("revision", m.revision);
    f.text("updatedAt", m.updatedAt);
    if (!f.error) {
      if (auto parsed = timefmt::parseRFC3339(m.updatedAt); !parsed) f.keep(parsed.error());
    }
  });
}

}  // namespace

json::Value toJson(const AgentCatalogEntry& e) {
  json::Value v = json::Value::object();
  v["agentId"] = e.agentId;
  v["displayName"] = e.displayName;
  v["description"] = e.description;
  v["publisher"] = e.publisher;
  v["iconKey"] = e.iconKey;
  v["sortOrder"] = e.sortOrder;
  putRaw(v, "capabilities", e.capabilities);
  putList(v, "supportedPlatforms", texts(e.supportedPlatforms));
  v["official"] = e.official;
  v["openSource"] = e.openSource;
  json::putIfNotEmpty(v, "repositoryUrl", e.repositoryUrl);
  json::putIfNotEmpty(v, "installCommand", e.installCommand);
  json::putIfNotEmpty(v, "iconUrl", e.iconUrl);
  putRawIfPresent(v, "apiCheck", e.apiCheck);
  putRawIfPresent(v, "providerProfiles", e.providerProfiles);
  putRawIfPresent(v, "runtimeSettings", e.runtimeSettings);
  json::putIfNotEmpty(v, "supportUrl", e.supportUrl);
  return v;
}

Result<AgentCatalogEntry> decodeAgentCatalogEntry(const json::Value& value) {
  return decodeRecord<AgentCatalogEntry>(value, "platformclient.AgentCatalogEntry", [](json::Fields& f, auto& e) {
    f.text("agentId", e.agentId);
    f.text("displayName", e.displayName);
    f.text("description", e.description);
    f.text("publisher", e.publisher);
    f.text("iconKey", e.iconKey);
    f.keep(readInt32(f.object, "sortOrder", e.sortOrder));
    readRaw(f.object, "capabilities", e.capabilities);
    f.texts("supportedPlatforms", e.supportedPlatforms);
    f.flag("official", e.official);
    f.flag("openSource", e.openSource);
    f.text("repositoryUrl", e.repositoryUrl);
    f.text("installCommand", e.installCommand);
    f.text("iconUrl", e.iconUrl);
    readRaw(f.object, "apiCheck", e.apiCheck);
    readRaw(f.object, "providerProfiles", e.providerProfiles);
    readRaw(f.object, "runtimeSettings", e.runtimeSettings);
    f.text("supportUrl", e.supportUrl);
  });
}

json::Value toJson(const RuntimeScript& s) {
  json::Value v = json::Value::object();
  v["scriptId"] = s.scriptId;
  json::putIfNotEmpty(v, "name", s.name);
  json::putIfNotEmpty(v, "description", s.description);
  putList(v, "platforms", texts(s.platforms));
  v["interpreter"] = s.interpreter;
  v["content"] = s.content;
  v["sha256"] = s.sha256;
  v["signature"] = s.signature;
  json::putIfNotEmpty(v, "signatureScheme", s.signatureScheme);
  return v;
}

Result<RuntimeScript> decodeRuntimeScript(const json::Value& value) {
  return decodeRecord<RuntimeScript>(value, "platformclient.RuntimeScript", [](json::Fields& f, auto& s) {
    f.text("scriptId", s.scriptId);
    f.text("name", s.name);
    f.text("description", s.description);
    f.texts("platforms", s.platforms);
    f.text("interpreter", s.interpreter);
    f.text("content", s.content);
    f.text("sha256", s.sha256);
    f.text("signature", s.signature);
    f.text("signatureScheme", s.signatureScheme);
  });
}

json::Value toJson(const RuntimeConfigFile& c) {
  json::Value v = json::Value::object();
  json::putIfNotEmpty(v, "fileId", c.fileId);
  v["logicalPath"] = c.logicalPath;
  json::putIfNotEmpty(v, "pathTemplate", c.pathTemplate);
  v["format"] = c.format;
  v["operation"] = c.operation;
  v["content"] = c.content;
  v["mode"] = c.mode;
  putRawIfPresent(v, "variables", c.variables);
  return v;
}

Result<RuntimeConfigFile> decodeRuntimeConfigFile(const json::Value& value) {
  return decodeRecord<RuntimeConfigFile>(value, "platformclient.RuntimeConfigFile", [](json::Fields& f, auto& c) {
    f.text("fileId", c.fileId);
    f.text("logicalPath", c.logicalPath);
    f.text("pathTemplate", c.pathTemplate);
    f.text("format", c.format);
    f.text("operation", c.operation);
    f.text("content", c.content);
    f.integer("mode", c.mode);
    readRaw(f.object, "variables", c.variables);
  });
}

json::Value toJson(const RuntimeWorkflow& w) {
  json::Value v = json::Value::object();
  v["workflowId"] = w.workflowId;
  v["workflowKey"] = w.workflowKey;
  v["operation"] = w.operation;
  json::putIfNotEmpty(v, "name", w.name);
  v["platform"] = w.platform;
  json::putIfNotEmpty(v, "subPlatforms", texts(w.subPlatforms));
  json::putIfNotEmpty(v, "osVersionMin", w.osVersionMin);
  json::putIfNotEmpty(v, "osVersionMax", w.osVersionMax);
  json::putIfNotEmpty(v, "osVersionRanges", records(w.osVersionRanges));
  json::putIfNotEmpty(v, "agentVersionMin", w.agentVersionMin);
  json::putIfNotEmpty(v, "agentVersionMax", w.agentVersionMax);
  json::putIfNotEmpty(v, "agentVersionRanges", records(w.agentVersionRanges));
  v["priority"] = w.priority;
  v["isDefault"] = w.isDefault;
  v["enabled"] = w.enabled;
  json::putIfNotEmpty(v, "state", w.state);
  v["revision"] = w.revision;
  putList(v, "actions", records(w.actions));
  putList(v, "steps", records(w.steps));
  json::putIfNotEmpty(v, "rules", records(w.rules));
  v["requiresProxy"] = w.requiresProxy;
  return v;
}

Result<RuntimeWorkflow> decodeRuntimeWorkflow(const json::Value& value) {
  return decodeRecord<RuntimeWorkflow>(value, "platformclient.RuntimeWorkflow", [](json::Fields& f, auto& w) {
    f.text("workflowId", w.workflowId);
    f.text("workflowKey", w.workflowKey);
    f.text("operation", w.operation);
    f.text("name", w.name);
    f.text("platform", w.platform);
    f.texts("subPlatforms", w.subPlatforms);
    f.text("osVersionMin", w.osVersionMin);
    f.text("osVersionMax", w.osVersionMax);
    f.list("osVersionRanges", w.osVersionRanges, decodeVersionRange);
    f.text("agentVersionMin", w.agentVersionMin);
    f.text("agentVersionMax", w.agentVersionMax);
    f.list("agentVersionRanges", w.agentVersionRanges, decodeVersionRange);
    f.integer("priority", w.priority);
    f.flag("isDefault", w.isDefault);
    f.flag("enabled", w.enabled);
    f.text("state", w.state);
    f.integer("revision", w.revision);
    f.list("actions", w.actions, decodeAction);
    f.list("steps", w.steps, decodeWorkflowStep);
    f.list("rules", w.rules, decodeWorkflowRule);
    f.flag("requiresProxy", w.requiresProxy);
  });
}

json::Value toJson(const RuntimeConfig& c) {
  json::Value v = json::Value::object();
  v["agentId"] = c.agentId;
  putRaw(v, "capabilities", c.capabilities);
  v["platform"] = c.platform;
  json::putIfNotEmpty(v, "osVersion", c.osVersion);
  json::putIfNotEmpty(v, "agentVersion", c.agentVersion);
  putRaw(v, "baseConfig", c.baseConfig);
  putRaw(v, "effectiveConfig", c.effectiveConfig);
  putList(v, "matchedOverrides", records(c.matchedOverrides));
  v["configRevision"] = c.configRevision;
  putList(v, "workflows", records(c.workflows));
  putRaw(v, "configPaths", c.configPaths);
  putList(v, "configFiles", records(c.configFiles));
  putList(v, "scripts", records(c.scripts));
  v["supported"] = c.supported;
  json::putIfNotEmpty(v, "supportRuleId", c.supportRuleId);
  json::putIfNotEmpty(v, "supportReason", c.supportReason);
  return v;
}

Result<RuntimeConfig> decodeRuntimeConfig(const json::Value& value) {
  return decodeRecord<RuntimeConfig>(value, "platformclient.RuntimeConfig", [](json::Fields& f, auto& c) {
    f.text("agentId", c.agentId);
    readRaw(f.object, "capabilities", c.capabilities);
    f.text("platform", c.platform);
    f.text("osVersion", c.osVersion);
    f.text("agentVersion", c.agentVersion);
    readRaw(f.object, "baseConfig", c.baseConfig);
    readRaw(f.object, "effectiveConfig", c.effectiveConfig);
    f.list("matchedOverrides", c.matchedOverrides, decodeConfigMatch);
    f.text("configRevision", c.configRevision);
    f.list("workflows", c.workflows, decodeRuntimeWorkflow);
    readRaw(f.object, "configPaths", c.configPaths);
    f.list("configFiles", c.configFiles, decodeRuntimeConfigFile);
    f.list("scripts", c.scripts, decodeRuntimeScript);
    f.flag("supported", c.supported);
    f.text("supportRuleId", c.supportRuleId);
    f.text("supportReason", c.supportReason);
  });
}

json::Value toJson(const RuntimeExecutionPlan& p) {
  json::Value v = json::Value::object();
  v["runnerKind"] = p.runnerKind;
  putRawIfPresent(v, "capabilities", p.capabilities);
  putRaw(v, "config", p.config);
  putRawIfPresent(v, "permissions", p.permissions);
  json::putIfNotEmpty(v, "configFiles", records(p.configFiles));
  json::putIfNotEmpty(v, "scripts", records(p.scripts));
  if (p.workflow) v["workflow"] = toJson(*p.workflow);
  return v;
}

Result<RuntimeExecutionPlan> decodeRuntimeExecutionPlan(const json::Value& value) {
  return decodeRecord<RuntimeExecutionPlan>(value, "platformclient.RuntimeExecutionPlan", [](json::Fields& f, auto& p) {
    f.text("runnerKind", p.runnerKind);
    readRaw(f.object, "capabilities", p.capabilities);
    readRaw(f.object, "config", p.config);
    readRaw(f.object, "permissions", p.permissions);
    f.list("configFiles", p.configFiles, decodeRuntimeConfigFile);
    f.list("scripts", p.scripts, decodeRuntimeScript);
    // A pointer member: null leaves it absent.
    if (const json::Value* w = json::member(f.object, "workflow"); w != nullptr && !w->is_null()) {
      auto workflow = decodeRuntimeWorkflow(*w);
      if (workflow) {
        p.workflow = std::move(*workflow);
      } else {
        f.keep(workflow.error());
      }
    }
  });
}

json::Value toJson(const DiagnosticEvent& e) {
  json::Value v = json::Value::object();
  v["time"] = e.time;
  v["level"] = e.level;
  json::putIfNotEmpty(v, "component", e.component);
  v["message"] = e.message;
  json::putIfNotEmpty(v, "detail", e.detail);
  return v;
}

Result<DiagnosticEvent> decodeDiagnosticEvent(const json::Value& value) {
  return decodeRecord<DiagnosticEvent>(value, "platformclient.DiagnosticEvent", [](json::Fields& f, auto& e) {
    f.text("time", e.time);
    f.text("level", e.level);
    f.text("component", e.component);
    f.text("message", e.message);
    f.text("detail", e.detail);
  });
}

}  // namespace orvane::platformclient
