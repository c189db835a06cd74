#pragma once
// Model categories: the models one kind of upstream offers and the rules that
// turn a requested model name into a model the category really serves.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace orvane::modelcatalog {

struct Model {
  std::string id;
  std::string displayName;
  bool enabled = false;
  std::int64_t sortOrder = 0;
  std::string sourceUrl;
};

struct Mapping {
  std::string kind;
  std::string matchType;
  std::string id;
  std::string source;
  std::string target;
  std::string visibility;
  std::int64_t priority = 0;
  bool enabled = false;

  bool operator==(const Mapping&) const = default;
};

struct Resolution {
  std::string model;
  std::string mappingID;
};

struct Type {
  std::vector<std::string> protocols;
  std::string defaultProtocol;
  std::string key;
  std::string displayName;
  std::string description;
  std::string vendor;
  bool enabled = false;
  std::int64_t sortOrder = 0;
  std::vector<Model> models;
  std::vector<Mapping> mappings;

  // Checks the category and normalises it in place (trimmed key, names, ids).
  Status validate();
  // The model that serves `requested`, and the mapping that decided it. On a
  // failure the mapping id (possibly empty) is still reported through
  // `mappingID`.
  Result<Resolution> resolve(std::string_view requested, std::string* mappingID = nullptr) const;
  bool supports(std::string_view modelID) const;
};

// The matchers Resolve uses.
bool exactMatch(std::string_view source, std::string_view name);
bool globMatch(std::string_view pattern, std::string_view name);
bool legacyStarMatch(std::string_view source, std::string_view name);

json::Value toJson(const Model& model);
json::Value toJson(const Mapping& mapping);
json::Value toJson(const Type& type);
Result<Type> typeFromJson(const json::Value& value);

}  // namespace orvane::modelcatalog
