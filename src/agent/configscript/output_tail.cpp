#include "agent/configscript/output_tail.h"

#include <algorithm>

#include "common/unicode.h"

namespace orvane::configscript {
namespace {

constexpr std::size_t kShortestSecret = 4;

void collect(const json::Value& value, std::vector<std::string>& out) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() >= kShortestSecret) out.push_back(text);
  } else if (value.is_object() || value.is_array()) {
    for (const json::Value& item : value) collect(item, out);
  }
}

std::string cutUtf8(std::string_view text, std::size_t width) {
  if (text.size() <= width) return std::string(text);
  std::size_t end = width;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "…";
}

}  // namespace

std::vector<std::string> parameterSecrets(const json::Value& parameters) {
  std::vector<std::string> secrets;
  collect(parameters, secrets);
  return secrets;
}

std::string redactParameters(std::string_view text, std::vector<std::string> secrets) {
  std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::string result(text);
  for (const std::string& secret : secrets) {
    for (std::size_t at = result.find(secret); at != std::string::npos; at = result.find(secret, at + kRedacted.size()))
      result.replace(at, secret.size(), kRedacted);
  }
  return result;
}

std::string lastLines(std::string_view output, std::size_t count, std::size_t width) {
  std::vector<std::string_view> lines;
  while (!output.empty() && lines.size() < count) {
    const std::size_t end = output.find_last_of('\n');
    const std::string_view line = end == std::string_view::npos ? output : output.substr(end + 1);
    output = end == std::string_view::npos ? std::string_view() : output.substr(0, end);
    const std::string_view trimmed = unicode::trimSpace(line);
    if (!trimmed.empty()) lines.push_back(trimmed);
  }
  std::string text;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!text.empty()) text += " | ";
    text += cutUtf8(*it, width);
  }
  return text;
}

}  // namespace orvane::configscript
