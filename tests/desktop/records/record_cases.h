#pragma once
// The reader's tables of cases, one suite per record: input text and the
// outcome. The record tests run them, and the fuzz corpus replay feeds every
// input to the fuzz target as well.
//
// An outcome is the decoded record written back in the direct form with the
// members that equal a default record's left out (so {"ok":true} for a reply
// that holds only "ok": true), or "!" and the failure's text, which the
// message must equal or begin with, followed by its " at line" position.
// Records that the desktop reads from values it holds (command arguments,
// values kept in the daemon's state) are read from the input parsed as the
// page's messages are (a key given twice refused), and their messages carry
// no position.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::desktop::testing {

struct RecordCase {
  std::string input;
  std::string outcome;
};

struct RecordSuite {
  std::string record;
  std::function<std::string(std::string_view input)> decode;
  std::vector<RecordCase> cases;
};

const std::vector<RecordSuite>& recordSuites();

}  // namespace orvane::desktop::testing
