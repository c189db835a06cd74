#pragma once
// How large the head of a request (request line and header fields) may be,
// and the answer to one that is larger. Transport-independent: a server
// checks what it has received of the head so far and writes the answer.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::net {

// One line of the head: a request line or a header field with its value.
inline constexpr std::size_t kMaxHeadLineBytes = 64 * 1024;
// The whole head, up to and with its blank line.
inline constexpr std::size_t kMaxHeadBytes = 1 << 20;

// Whether the bytes received of a request so far (its head, perhaps not yet
// complete, and maybe the start of its body) break a limit: a line of the
// head longer than kMaxHeadLineBytes (its line end not counted), or a head
// longer than kMaxHeadBytes. Bytes after the head's blank line are ignored.
bool requestHeadTooLarge(std::string_view received);

// The whole answer to such a request: status 431, a JSON body naming the
// limits, and "Connection: close".
std::string requestHeadTooLargeAnswer();

}  // namespace orvane::net
