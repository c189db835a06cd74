#pragma once
// The field tables of the model category records, for records that hold
// categories or mappings.

#include "agent/modelcatalog/modelcatalog.h"
#include "common/json_fields.h"

namespace orvane::modelcatalog {

inline constexpr auto kModelRecord = json::record<Model>(
    "modelcatalog.Model",
    json::field("id", &Model::id),
    json::field("displayName", &Model::displayName),
    json::field("enabled", &Model::enabled),
    json::field("sortOrder", &Model::sortOrder),
    json::field("sourceUrl", &Model::sourceUrl, json::omitEmpty));

inline constexpr auto kMappingRecord = json::record<Mapping>(
    "modelcatalog.Mapping",
    json::field("kind", &Mapping::kind, json::omitEmpty),
    json::field("matchType", &Mapping::matchType, json::omitEmpty),
    json::field("id", &Mapping::id),
    json::field("source", &Mapping::source),
    json::field("target", &Mapping::target),
    json::field("visibility", &Mapping::visibility),
    json::field("priority", &Mapping::priority),
    json::field("enabled", &Mapping::enabled));

inline constexpr auto kTypeRecord = json::record<Type>(
    "modelcatalog.Type",
    json::field("protocols", &Type::protocols, json::bareListOmitEmpty),
    json::field("defaultProtocol", &Type::defaultProtocol, json::omitEmpty),
    json::field("key", &Type::key),
    json::field("displayName", &Type::displayName),
    json::field("description", &Type::description),
    json::field("vendor", &Type::vendor),
    json::field("enabled", &Type::enabled),
    json::field("sortOrder", &Type::sortOrder),
    json::field("models", &Type::models, kModelRecord, json::bareListNullWhenEmpty),
    json::field("mappings", &Type::mappings, kMappingRecord, json::bareListNullWhenEmpty));

}  // namespace orvane::modelcatalog
