#include "session_host/output_history.h"

namespace orvane::session_host {

void OutputHistory::append(std::string_view bytes) {
  const std::uint64_t start = next_;
  next_ = saturatingAdd(next_, bytes.size());
  chunks_.push_back(OutputChunk{start, std::string(bytes)});
  size_ += bytes.size();
  while (size_ > limit_ && !chunks_.empty()) {
    size_ -= chunks_.front().bytes.size();
    chunks_.pop_front();
  }
}

std::string OutputHistory::collectSince(std::uint64_t cursor) const {
  std::string out;
  forEachSince(cursor, [&out](std::string_view run) { out += run; });
  return out;
}

}  // namespace orvane::session_host
