#include "agent/agentconfig/yaml_tree.h"

#include <algorithm>
#include <array>
#include <exception>
#include <vector>

#include "common/unicode.h"

namespace orvane::agentconfig::yaml {
namespace {

// The tag yaml-cpp gives a quoted (non-plain) scalar.
constexpr std::string_view kNonPlainTag = "!";

// Whether a text, written plain, could read back as something other than a
// text under YAML 1.1 or 1.2: null, a flag, a number, a date. Errs towards
// quoting, which never changes a text's type.
bool plainFormIsAmbiguous(std::string_view text) {
  if (text.empty()) return true;
  const char first = text.front();
  if ((first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.' || first == '~') return true;
  static constexpr std::array kWords{"null", "true", "false", "yes", "no", "on", "off", "y", "n"};
  const std::string lowered = unicode::toLower(text);
  return std::find(kWords.begin(), kWords.end(), lowered) != kWords.end();
}

void emitScalar(YAML::Emitter& out, const YAML::Node& node) {
  const std::string& tag = node.Tag();
  const std::string& text = node.Scalar();
  if (tag == kNonPlainTag) {
    if (plainFormIsAmbiguous(text)) out << YAML::DoubleQuoted;
    out << text;
    return;
  }
  if (!tag.empty() && tag != "?") out << YAML::VerbatimTag(tag);
  out << text;
}

void emitNode(YAML::Emitter& out, const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Scalar:
      emitScalar(out, node);
      return;
    case YAML::NodeType::Sequence:
      out << YAML::BeginSeq;
      for (const YAML::Node& item : node) emitNode(out, item);
      out << YAML::EndSeq;
      return;
    case YAML::NodeType::Map: {
      // Assigning to a YAML::Node rewrites the node it refers to, so the
      // members are sorted by index, never moved.
      std::vector<std::pair<YAML::Node, YAML::Node>> members;
      for (const auto& member : node) members.emplace_back(member.first, member.second);
      std::vector<std::size_t> order(members.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return members[a].first.Scalar() < members[b].first.Scalar();
      });
      out << YAML::BeginMap;
      for (const std::size_t i : order) {
        out << YAML::Key;
        emitNode(out, members[i].first);
        out << YAML::Value;
        emitNode(out, members[i].second);
      }
      out << YAML::EndMap;
      return;
    }
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      out << YAML::Null;
      return;
  }
}

}  // namespace

Result<YAML::Node> parse(std::string_view text) {
  try {
    return YAML::Load(std::string(text));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

std::string scalarText(const YAML::Node& node) {
  if (!node.IsDefined() || !node.IsScalar()) return {};
  return std::string(unicode::trimSpace(node.Scalar()));
}

bool isText(const YAML::Node& node) { return node.IsDefined() && node.IsScalar() && node.Tag() == kNonPlainTag; }

YAML::Node textNode(std::string_view text) {
  YAML::Node node{std::string(text)};
  node.SetTag(std::string(kNonPlainTag));
  return node;
}

YAML::Node integerNode(std::int64_t value) {
  YAML::Node node{value};
  node.SetTag("?");
  return node;
}

Result<std::string> emitSorted(const YAML::Node& node) {
  try {
    YAML::Emitter out;
    emitNode(out, node);
    if (!out.good()) return fail(out.GetLastError());
    std::string text = out.c_str();
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace orvane::agentconfig::yaml
