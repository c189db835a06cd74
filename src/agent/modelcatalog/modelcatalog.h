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
  std::string ID;
  std::string DisplayName;
  bool Enabled = false;
  std::int64_t SortOrder = 0;
  std::string SourceURL;
};

struct Mapping {
  std::string Kind;
  std::string MatchType;
  std::string ID;
  std::string Source;
  std::string Target;
  std::string Visibility;
  std::int64_t Priority = 0;
  bool Enabled = false;

  bool operator==(const Mapping&) const = default;
};

struct Resolution {
  std::string model;
  std::string mappingID;
};

struct Type {
  std::vector<std::string> Protocols;
  std::string DefaultProtocol;
  std::string Key;
  std::string DisplayName;
  std::string Description;
  std::string Vendor;
  bool Enabled = false;
  std::int64_t SortOrder = 0;
  std::vector<Model> Models;
  std::vector<Mapping> Mappings;

  // Checks the category and normalises it in place (trimmed key, names, ids).
  Status Validate();
  // The model that serves `requested`, and the mapping that decided it. On a
  // failure the mapping id (possibly empty) is still reported through
  // `mappingID`.
  Result<Resolution> Resolve(std::string_view requested, std::string* mappingID = nullptr) const;
  bool Supports(std::string_view modelID) const;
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
