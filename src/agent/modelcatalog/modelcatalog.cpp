#include "agent/modelcatalog/modelcatalog.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "common/gofmt.h"
#include "agent/modelcatalog/records.h"
#include "common/unicode.h"

namespace orvane::modelcatalog {
namespace {

constexpr std::size_t kMaxModels = 10000;
constexpr std::size_t kMaxMappings = 10000;
constexpr std::size_t kMaxDescription = 6000;

std::string trimmed(std::string_view text) { return std::string(unicode::trimSpace(text)); }

bool validKey(std::string_view key) {
  if (key.empty() || key.size() > 64) return false;
  if (key[0] < 'a' || key[0] > 'z') return false;
  return std::all_of(key.begin() + 1, key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::size_t lengthWithout(std::string_view text, std::string_view removed) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [&](char c) { return removed.find(c) == std::string_view::npos; }));
}

bool matches(const Mapping& mapping, std::string_view name) {
  if (mapping.matchType == "exact") return exactMatch(mapping.source, name);
  if (mapping.matchType == "glob") return globMatch(mapping.source, name);
  return legacyStarMatch(mapping.source, name);
}

// True when `a` comes before `b`.
bool better(const Mapping& a, const Mapping& b) {
  if (!a.kind.empty() && !b.kind.empty()) {
    if (a.priority != b.priority) return a.priority < b.priority;
    if (a.matchType != b.matchType) {
      if (a.matchType == "exact") return true;
      if (b.matchType == "exact") return false;
      return false;
    }
    const auto la = lengthWithout(a.source, "*?");
    const auto lb = lengthWithout(b.source, "*?");
    if (la != lb) return la > lb;
    if (a.source != b.source) return a.source < b.source;
    return a.id < b.id;
  }
  const bool starA = a.source.find('*') != std::string::npos;
  const bool starB = b.source.find('*') != std::string::npos;
  if (starA != starB) return !starA;
  if (a.priority != b.priority) return a.priority > b.priority;
  const auto la = lengthWithout(a.source, "*");
  const auto lb = lengthWithout(b.source, "*");
  if (la != lb) return la > lb;
  return a.id < b.id;
}

}  // namespace

Status Type::validate() {
  key = trimmed(key);
  displayName = trimmed(displayName);
  if (!validKey(key) || displayName.empty() || displayName.size() > 320) {
    return fail("a stable lowercase category key and display name are required");
  }
  if (models.size() > kMaxModels || mappings.size() > kMaxMappings || description.size() > kMaxDescription) {
    return fail("category content exceeds the supported size");
  }
  std::map<std::string, bool, std::less<>> enabledByID;
  for (Model& model : models) {
    model.id = trimmed(model.id);
    if (model.id.empty() || model.id.size() > 256 || model.id.find('*') != std::string::npos) {
      return fail("models must be exact nonempty IDs up to 256 bytes");
    }
    if (!enabledByID.emplace(model.id, model.enabled).second) return fail(errorf("duplicate model %q", model.id));
    if (model.displayName.empty()) model.displayName = model.id;
  }
  std::set<std::string, std::less<>> mappingIDs;
  std::set<std::string, std::less<>> enabledSources;
  for (Mapping& mapping : mappings) {
    mapping.id = trimmed(mapping.id);
    mapping.source = trimmed(mapping.source);
    mapping.target = trimmed(mapping.target);
    if (mapping.id.empty() || mapping.id.size() > 128 || !mappingIDs.insert(mapping.id).second) {
      return fail("mapping IDs must be nonempty and unique");
    }
    if (mapping.source.empty() || mapping.source.size() > 256) {
      return fail("mapping source must contain 1 to 256 bytes");
    }
    if (mapping.visibility != "hidden" && mapping.visibility != "visible") {
      return fail("mapping visibility must be hidden or visible");
    }
    const auto target = enabledByID.find(mapping.target);
    if (target == enabledByID.end()) return fail(errorf("mapping target %q is not in this category", mapping.target));
    if (!mapping.enabled) continue;
    if (!target->second) return fail(errorf("enabled mapping target %q is disabled", mapping.target));
    if (!enabledSources.insert(mapping.kind + "/" + mapping.source).second) {
      return fail(errorf("duplicate enabled mapping source %q", mapping.source));
    }
  }
  return {};
}

bool Type::supports(std::string_view modelID) const {
  if (!enabled) return false;
  return std::any_of(models.begin(), models.end(),
                     [&](const Model& model) { return model.enabled && model.id == modelID; });
}

Result<Resolution> Type::resolve(std::string_view requested, std::string* mappingID) const {
  if (mappingID != nullptr) mappingID->clear();
  if (!enabled) return fail(errorf("model category %q is disabled", key));
  const Mapping* best = nullptr;
  for (const Mapping& mapping : mappings) {
    if (!mapping.enabled || !matches(mapping, requested)) continue;
    if (best == nullptr || better(mapping, *best)) best = &mapping;
  }
  Resolution resolution{std::string(requested), {}};
  if (best != nullptr) {
    resolution.model = best->target;
    resolution.mappingID = best->id;
  }
  if (mappingID != nullptr) *mappingID = resolution.mappingID;
  if (!supports(resolution.model)) {
    return fail(errorf("model %q is not enabled in category %q", resolution.model, key));
  }
  return resolution;
}

bool exactMatch(std::string_view source, std::string_view name) { return source == name; }

bool globMatch(std::string_view patternText, std::string_view nameText) {
  std::u32string pattern;
  std::u32string name;
  for (std::string_view rest = patternText; !rest.empty();) {
    const auto r = unicode::decode(rest);
    pattern.push_back(r.value);
    rest.remove_prefix(r.size);
  }
  for (std::string_view rest = nameText; !rest.empty();) {
    const auto r = unicode::decode(rest);
    name.push_back(r.value);
    rest.remove_prefix(r.size);
  }
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starP = std::u32string::npos;
  std::size_t starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == U'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::u32string::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

bool legacyStarMatch(std::string_view source, std::string_view name) {
  if (source.find('*') == std::string_view::npos) return source == name;
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const auto star = source.find('*', start);
    pieces.push_back(source.substr(start, star == std::string_view::npos ? std::string_view::npos : star - start));
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
  if (!name.starts_with(pieces.front())) return false;
  std::string_view rest = name.substr(pieces.front().size());
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    const auto at = rest.find(pieces[i]);
    if (at == std::string_view::npos) return false;
    rest.remove_prefix(at + pieces[i].size());
  }
  return rest.ends_with(pieces.back());
}

json::Value toJson(const Model& model) { return json::write(kModelRecord, model); }
json::Value toJson(const Mapping& mapping) { return json::write(kMappingRecord, mapping); }
json::Value toJson(const Type& type) { return json::write(kTypeRecord, type); }
Result<Type> typeFromJson(const json::Value& value) { return json::read(kTypeRecord, value); }

}  // namespace orvane::modelcatalog
