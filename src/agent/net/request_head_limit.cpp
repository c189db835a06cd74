#include "agent/net/request_head_limit.h"

#include "common/gofmt.h"
#include "common/json.h"

namespace orvane::net {

bool requestHeadTooLarge(std::string_view received) {
  const auto headEnd = received.find("\r\n\r\n");
  const std::string_view head =
      headEnd == std::string_view::npos ? received : received.substr(0, headEnd + 4);
  if (head.size() > kMaxHeadBytes) return true;
  std::size_t start = 0;
  while (start < head.size()) {
    const auto end = head.find('\n', start);
    std::size_t length = (end == std::string_view::npos ? head.size() : end) - start;
    if (end != std::string_view::npos && length > 0 && head[end - 1] == '\r') --length;
    if (length > kMaxHeadLineBytes) return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

std::string requestHeadTooLargeAnswer() {
  json::Value error = json::Value::object();
  error["code"] = "request_header_too_large";
  error["message"] = sprintf("request header fields are too large: a line may hold %d bytes, the header %d bytes",
                             static_cast<int>(kMaxHeadLineBytes), static_cast<int>(kMaxHeadBytes));
  json::Value body = json::Value::object();
  body["error"] = std::move(error);
  const std::string text = json::marshal(body);
  return sprintf(
      "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
      "Connection: close\r\n\r\n",
      static_cast<int>(text.size())) +
         text;
}

}  // namespace orvane::net
