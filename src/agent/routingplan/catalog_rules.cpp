#include "agent/routingplan/catalog_rules.h"

#include <array>
#include <map>
#include <set>
#include <utility>

#include "agent/net/url.h"

namespace orvane::routingplan {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kCurrentNames = {{
    {"glm", "zhipu"},
    {"gpt", "openai"},
    {"claude", "anthropic"},
}};

bool listPresent(const json::Value& value, std::string_view key) {
  const json::Value* list = json::member(value, key);
  return list != nullptr && !list->is_null();
}

}  // namespace

std::string_view currentCategoryName(std::string_view name) {
  for (const auto& [older, current] : kCurrentNames) {
    if (name == older) return current;
  }
  return name;
}

void canonicalizeRoutingCatalog(RoutingCatalog& catalog) {
  for (modelcatalog::Type& type : catalog.modelTypes) {
    if (type.key == "gpt") type.displayName = "OpenAI";
    type.key = std::string(currentCategoryName(type.key));
  }
  for (CatalogGroup& group : catalog.groups) group.groupType = std::string(currentCategoryName(group.groupType));
  for (CatalogModel& model : catalog.models) model.modelType = std::string(currentCategoryName(model.modelType));
}

Status validateRoutingCatalog(const json::Value& value, const RoutingCatalog& catalog) {
  if (catalog.platformId.empty() || catalog.url.empty() || !listPresent(value, "groups") ||
      !listPresent(value, "models") || !listPresent(value, "modelTypes")) {
    return fail("catalog response is incomplete; cache retained");
  }
  const auto url = net::parseURL(catalog.url);
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty() || url->hasUser) {
    return fail("invalid catalog platform URL");
  }

  std::map<std::string_view, const modelcatalog::Type*> categories;
  for (const modelcatalog::Type& type : catalog.modelTypes) {
    if (!categories.emplace(type.key, &type).second) return fail("duplicate model category");
    modelcatalog::Type checked = type;
    if (auto valid = checked.validate(); !valid) return valid;
  }

  std::map<std::string_view, const CatalogGroup*> groups;
  for (const CatalogGroup& group : catalog.groups) {
    if (group.id.empty() || !groups.emplace(group.id, &group).second) return fail("invalid catalog group");
    const auto category = categories.find(group.groupType);
    if (category == categories.end() || !category->second->enabled) {
      return fail("catalog group has an unavailable category");
    }
  }

  std::set<std::pair<std::string_view, std::string_view>> seen;
  std::set<std::string_view> listedGroups;
  for (const CatalogModel& model : catalog.models) {
    const auto category = categories.find(model.modelType);
    if (!seen.emplace(model.modelType, model.id).second || category == categories.end() ||
        !category->second->supports(model.id) || model.groupIds.empty()) {
      return fail("catalog contains an invalid effective model");
    }
    for (const std::string& groupId : model.groupIds) {
      const auto group = groups.find(groupId);
      if (group == groups.end() || group->second->groupType != model.modelType) {
        return fail("catalog model has an invalid group relation");
      }
      listedGroups.insert(groupId);
    }
  }
  if (listedGroups.size() != groups.size()) return fail("catalog contains an empty effective group");
  return {};
}

}  // namespace orvane::routingplan
