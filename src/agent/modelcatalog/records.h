#pragma once
// The field tables of the model category records, for records that hold
// categories or mappings.

#include "agent/modelcatalog/modelcatalog.h"
#include "common/json_fields.h"

namespace orvane::modelcatalog {

inline constexpr auto kModelRecord = json::record<Model>(
    "modelcatalog.Model",
    json::field("id", &Model::ID),
    json::field("displayName", &Model::DisplayName),
    json::field("enabled", &Model::Enabled),
    json::field("sortOrder", &Model::SortOrder),
    json::field("sourceUrl", &Model::SourceURL, json::omitEmpty));

inline constexpr auto kMappingRecord = json::record<Mapping>(
    "modelcatalog.Mapping",
    json::field("kind", &Mapping::Kind, json::omitEmpty),
    json::field("matchType", &Mapping::MatchType, json::omitEmpty),
    json::field("id", &Mapping::ID),
    json::field("source", &Mapping::Source),
    json::field("target", &Mapping::Target),
    json::field("visibility", &Mapping::Visibility),
    json::field("priority", &Mapping::Priority),
    json::field("enabled", &Mapping::Enabled));

inline constexpr auto kTypeRecord = json::record<Type>(
    "modelcatalog.Type",
    json::field("protocols", &Type::Protocols, json::bareListOmitEmpty),
    json::field("defaultProtocol", &Type::DefaultProtocol, json::omitEmpty),
    json::field("key", &Type::Key),
    json::field("displayName", &Type::DisplayName),
    json::field("description", &Type::Description),
    json::field("vendor", &Type::Vendor),
    json::field("enabled", &Type::Enabled),
    json::field("sortOrder", &Type::SortOrder),
    json::field("models", &Type::Models, kModelRecord, json::bareListNullWhenEmpty),
    json::field("mappings", &Type::Mappings, kMappingRecord, json::bareListNullWhenEmpty));

}  // namespace orvane::modelcatalog
