#pragma once
// The terminal queries a program may wait on while no terminal is attached:
// device status (ESC[5n), cursor position (ESC[6n) and primary device
// attributes (ESC[c). A query cut between two reads is completed by the next.

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::session_host {

struct QueryScan {
  std::string replies;  // every answer, in the order of the queries
  std::string pending;  // 0 to 3 bytes that may begin a query
};

// Scans `pending` followed by `chunk`. `position` gives the 1-based row and
// column that a cursor position query reports; it is asked once, and only
// when there is such a query (finding the cursor may wait for the parser).
QueryScan scanTerminalQueries(std::string_view pending, std::string_view chunk,
                              const std::function<std::pair<int, int>()>& position);

}  // namespace orvane::session_host
