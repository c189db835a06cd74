#include "desktop/commands/strict_json.h"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orvane::desktop {
namespace {

// Builds the value from the parser's events, refusing what nlohmann would
// let through (a key given twice keeps the last one there).
class StrictBuilder {
 public:
  using number_integer_t = json::Value::number_integer_t;
  using number_unsigned_t = json::Value::number_unsigned_t;
  using number_float_t = json::Value::number_float_t;
  using string_t = json::Value::string_t;
  using binary_t = json::Value::binary_t;

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(number_integer_t value) { return put(value); }
  bool number_unsigned(number_unsigned_t value) { return put(value); }
  bool number_float(number_float_t value, const string_t&) { return put(value); }
  bool string(string_t& value) { return put(std::move(value)); }
  bool binary(binary_t&) { return refuse("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(json::Value::object()); }
  bool key(string_t& name) {
    Frame& frame = frames_.back();
    if (!frame.keys.insert(name).second) return refuse("duplicate field `" + name + "`");
    key_ = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::Value::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    return refuse(error.what());
  }

  json::Value take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    json::Value* value;
    std::unordered_set<std::string> keys;
  };

  // The slot the next value goes into.
  json::Value* slot() {
    if (frames_.empty()) return &root_;
    json::Value& parent = *frames_.back().value;
    if (parent.is_array()) {
      parent.push_back(nullptr);
      return &parent.back();
    }
    return &parent[key_];
  }

  template <typename V>
  bool put(V&& value) {
    *slot() = json::Value(std::forward<V>(value));
    return true;
  }

  bool open(json::Value container) {
    if (frames_.size() >= kStrictJsonMaxDepth) return refuse("recursion limit exceeded");
    json::Value* target = slot();
    *target = std::move(container);
    frames_.push_back({target, {}});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  bool refuse(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }

  json::Value root_;
  std::vector<Frame> frames_;
  std::string key_;
  std::string error_;
};

}  // namespace

Result<json::Value> parseStrictJson(std::string_view text) {
  // nlohmann skips a byte-order mark; a desktop file that starts with one is
  // not read.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before the JSON value");
  StrictBuilder builder;
  const bool ok = json::Value::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true, false);
  if (!ok) return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return builder.take();
}

}  // namespace orvane::desktop
