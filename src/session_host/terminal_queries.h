#pragma once
// The terminal queries a program may wait on while no terminal is attached:
// device status (ESC[5n), cursor position (ESC[6n) and primary device
// attributes (ESC[c). A query cut between two reads is completed by the next.

#include <string>
#include <string_view>

namespace orvane::session_host {

struct QueryScan {
  std::string replies;  // every answer, in the order of the queries
  std::string pending;  // 0 to 3 bytes that may begin a query
};

// Scans `pending` followed by `chunk`. `row` and `col` are the 1-based cursor
// position that a cursor position query reports.
QueryScan scanTerminalQueries(std::string_view pending, std::string_view chunk, int row, int col);

}  // namespace orvane::session_host
