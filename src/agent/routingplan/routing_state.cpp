#include "agent/routingplan/routing_state.h"

#include "agent/modelcatalog/records.h"
#include "common/json_fields.h"

namespace orvane::routingplan {
namespace {

using json::field;

constexpr auto kGroupRecord = json::record<CatalogGroup>(
    "taskdaemon.routingGroup", field("id", &CatalogGroup::id), field("name", &CatalogGroup::name),
    field("groupType", &CatalogGroup::groupType), field("key", &CatalogGroup::key),
    field("sortOrder", &CatalogGroup::sortOrder), field("multiplier", &CatalogGroup::multiplier));

constexpr auto kModelRecord = json::record<CatalogModel>(
    "taskdaemon.routingModel", field("id", &CatalogModel::id), field("modelType", &CatalogModel::modelType),
    field("groupIds", &CatalogModel::groupIds));

constexpr auto kCatalogRecord = json::record<RoutingCatalog>(
    "taskdaemon.routingCatalog", field("platformId", &RoutingCatalog::platformId),
    field("url", &RoutingCatalog::url), field("groups", &RoutingCatalog::groups, kGroupRecord),
    field("models", &RoutingCatalog::models, kModelRecord),
    field("modelTypes", &RoutingCatalog::modelTypes, modelcatalog::kTypeRecord));

}  // namespace

Result<RoutingCatalog> decodeRoutingCatalog(const json::Value& value) { return json::read(kCatalogRecord, value); }

}  // namespace orvane::routingplan
