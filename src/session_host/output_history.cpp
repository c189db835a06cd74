#include "session_host/output_history.h"

namespace orvane::session_host {

void OutputHistory::append(std::string_view bytes) {
  const std::uint64_t start = next_;
  next_ = saturatingAdd(next_, bytes.size());
  // The oldest chunk would go below anyway: its buffer takes the new bytes,
  // so a full history neither allocates nor frees.
  std::string copy;
  if (!chunks_.empty() && size_ + bytes.size() > limit_) {
    copy = std::move(chunks_.front().bytes);
    size_ -= copy.size();
    chunks_.pop_front();
  }
  copy.assign(bytes);
  chunks_.push_back(OutputChunk{start, std::move(copy)});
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
