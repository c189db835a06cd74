#include "agent/agentjob/script_output.h"

#include "agent/agentjob/redaction.h"
#include "common/unicode.h"

namespace orvane::agentjob {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The length a well-formed sequence beginning with `lead` would have; 0 for
// a byte that cannot begin one.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `tail`, shorter than the character its first byte begins, is a
// valid beginning of one (the rest arrives with the next write).
bool couldComplete(std::string_view tail) {
  const auto lead = static_cast<unsigned char>(tail.front());
  if (sequenceLength(lead) <= tail.size()) return false;
  for (std::size_t i = 1; i < tail.size(); ++i) {
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (i == 1) {
      // No overlong forms, no surrogates, nothing above U+10FFFF.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    const auto byte = static_cast<unsigned char>(tail[i]);
    if (byte < low || byte > high) return false;
  }
  return true;
}

}  // namespace

void BoundedOutput::write(std::string_view bytes) {
  const std::size_t room = limit_ - held_.size();
  if (bytes.size() > room) {
    truncated_ = true;
    bytes = bytes.substr(0, room);
  }
  held_.append(bytes);
}

void ScriptOutputWriter::write(std::string_view bytes) {
  const std::lock_guard lock(mu_);
  std::string joined;
  if (!pending_.empty()) {
    joined = std::move(pending_) + std::string(bytes);
    pending_.clear();
    bytes = joined;
  }
  while (!bytes.empty()) {
    const unicode::Rune rune = unicode::decode(bytes);
    if (rune.value == U'\uFFFD' && rune.size == 1 && couldComplete(bytes)) {
      pending_.assign(bytes);
      return;
    }
    if (rune.value == '\n' || rune.value == '\r') {
      flushLocked();
    } else {
      appendRune(rune.value == U'\uFFFD' && rune.size == 1 ? kReplacementCharacter : bytes.substr(0, rune.size));
    }
    bytes.remove_prefix(rune.size);
  }
}

void ScriptOutputWriter::appendRune(std::string_view rune) {
  if (line_.size() + rune.size() > kLineLimit) flushLocked();
  line_.append(rune);
  if (line_.size() >= kLineLimit) flushLocked();
}

void ScriptOutputWriter::flush() {
  const std::lock_guard lock(mu_);
  flushLocked();
}

void ScriptOutputWriter::flushRemaining() {
  const std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < pending_.size(); ++i) appendRune(kReplacementCharacter);
  pending_.clear();
  flushLocked();
}

void ScriptOutputWriter::flushLocked() {
  std::string_view text = unicode::trimSpace(line_);
  if (!text.empty()) {
    std::string line;
    if (text.size() > kLineLimit) {
      line.assign(text.substr(0, kLineLimit));
      line += "…";
    } else {
      line.assign(text);
    }
    logger_.info("published script output", {{"stream", stream_}, {"line", redactDiagnostic(line, kLineLimit)}});
  }
  line_.clear();
}

}  // namespace orvane::agentjob
