#include "session_host/vt_parser.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane::session_host {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kCan = 0x18;
constexpr std::uint8_t kSub = 0x1A;
constexpr std::uint8_t kBel = 0x07;
constexpr char32_t kReplacement = 0xFFFD;

bool printable(std::uint8_t b) { return static_cast<std::uint8_t>(b - 0x20) < 0x5F; }

// The end of the run of printable ASCII that starts at `p`.
const std::uint8_t* printableRunEnd(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: b - 0x20 must be at most 0x5E (unsigned).
  const __m128i offset = _mm_set1_epi8(0x20);
  const __m128i highest = _mm_set1_epi8(0x5E);
  while (end - p >= 16) {
    const __m128i shifted = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), offset);
    const int inRange = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(shifted, highest), shifted));
    if (inRange != 0xFFFF) return p + __builtin_ctz(~inRange);
    p += 16;
  }
#endif
  while (p < end && printable(*p)) ++p;
  return p;
}

}  // namespace

void VtParser::reset() {
  state_ = State::Ground;
  utf8Need_ = 0;
  clearSequence();
}

void VtParser::feed(std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p < end) {
    if (state_ == State::Ground && utf8Need_ == 0) {
      const auto* const run = p;
      p = printableRunEnd(p, end);
      if (p != run) {
        handler_.printAscii(std::string_view(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run)));
        if (p == end) break;
      }
      // The common ends of a run: line ends, and whole control sequences
      // (colours above all), taken without the state machine.
      if (*p == '\r' || *p == '\n') {
        handler_.execute(*p++);
        continue;
      }
      if (*p == kEsc && end - p > 2 && p[1] == '[') {
        if (const auto* after = wholeCsi(p + 2, end)) {
          p = after;
          continue;
        }
      }
    }
    byte(*p++);
  }
}

// A control sequence complete in the input, of parameters, at most one
// intermediate and a final byte: dispatched at once. Anything else (a
// sequence cut by the end of the input, controls or text inside it, a
// private marker after a parameter) returns nullptr and takes the state
// machine from its ESC, nothing having been dispatched.
const std::uint8_t* VtParser::wholeCsi(const std::uint8_t* p, const std::uint8_t* end) {
  clearSequence();
  if (p < end && *p >= 0x3C && *p <= 0x3F) params_.marker = static_cast<char>(*p++);
  while (p < end && *p >= 0x30 && *p <= 0x3B) param(*p++);
  if (p < end && *p >= 0x20 && *p <= 0x2F) {
    params_.intermediate = static_cast<char>(*p++);
    params_.intermediates = 1;
  }
  if (p == end || *p < 0x40 || *p > 0x7E) return nullptr;
  if (params_.count > CsiParams::kMax) params_.count = CsiParams::kMax;
  handler_.csiDispatch(params_, static_cast<char>(*p));
  return p + 1;
}

void VtParser::clearSequence() {
  // Values past `count` are never read: only the counters start afresh.
  params_.count = 0;
  params_.colonAfter = 0;
  params_.marker = 0;
  params_.intermediate = 0;
  params_.intermediates = 0;
  paramStarted_ = false;
  escCount_ = 0;
  escIntermediates_[0] = escIntermediates_[1] = 0;
}

void VtParser::byte(std::uint8_t b) {
  if (b >= 0x80) {
    utf8Byte(b);
    return;
  }
  if (utf8Need_ != 0) flushInvalidUtf8();
  if (b < 0x20) {
    control(b);
    return;
  }
  switch (state_) {
    case State::Ground:
      if (b != 0x7F) handler_.printAscii(std::string_view(reinterpret_cast<const char*>(&b), 1));
      return;
    case State::Escape:
    case State::EscapeIntermediate:
      if (b == 0x7F) return;
      if (b < 0x30) {
        if (escCount_ < 2) escIntermediates_[escCount_] = static_cast<char>(b);
        ++escCount_;
        state_ = State::EscapeIntermediate;
        return;
      }
      if (state_ == State::Escape) {
        switch (b) {
          case '[':
            clearSequence();
            state_ = State::CsiEntry;
            return;
          case ']':
            startOsc();
            return;
          case 'P':
            state_ = State::DcsEntry;
            return;
          case 'X':
          case '^':
          case '_':
            state_ = State::IgnoredString;
            return;
          default:
            break;
        }
      }
      state_ = State::Ground;
      if (escCount_ <= 2) handler_.escDispatch(escIntermediates_[0], escIntermediates_[1], static_cast<char>(b));
      return;
    case State::CsiEntry:
      if (b >= 0x3C && b <= 0x3F) {
        params_.marker = static_cast<char>(b);
        state_ = State::CsiParam;
        return;
      }
      [[fallthrough]];
    case State::CsiParam:
      if (b < 0x30) {
        csiIntermediate(b);
        return;
      }
      if (b < 0x3C) {
        param(b);
        state_ = State::CsiParam;
        return;
      }
      if (b < 0x40) {
        state_ = State::CsiIgnore;
        return;
      }
      [[fallthrough]];
    case State::CsiIntermediate:
      if (b < 0x30) {
        csiIntermediate(b);
        return;
      }
      if (b < 0x40) {
        state_ = State::CsiIgnore;
        return;
      }
      state_ = State::Ground;
      if (b == 0x7F || params_.intermediates > 1) return;
      if (params_.count > CsiParams::kMax) params_.count = CsiParams::kMax;
      handler_.csiDispatch(params_, static_cast<char>(b));
      return;
    case State::CsiIgnore:
      if (b >= 0x40 && b != 0x7F) state_ = State::Ground;
      return;
    case State::DcsEntry:
      // Parameters and intermediates up to the final byte, then the data.
      if (b >= 0x40 && b != 0x7F) state_ = State::DcsPassthrough;
      return;
    case State::OscString:
      oscByte(b);
      return;
    case State::DcsPassthrough:
    case State::IgnoredString:
      return;
  }
}

void VtParser::csiIntermediate(std::uint8_t b) {
  if (params_.intermediates == 0) params_.intermediate = static_cast<char>(b);
  ++params_.intermediates;
  state_ = State::CsiIntermediate;
}

void VtParser::param(std::uint8_t b) {
  auto& p = params_;
  if (!paramStarted_) {
    paramStarted_ = true;
    p.values[0] = CsiParams::kDefault;
    p.count = 1;
  }
  if (p.count > CsiParams::kMax) return;  // parameters past the last kept one
  const int i = p.count - 1;
  if (b <= '9') {
    const std::int32_t digit = b - '0';
    const std::int32_t value = p.values[i] == CsiParams::kDefault ? 0 : p.values[i];
    p.values[i] = std::min(value * 10 + digit, CsiParams::kLargest);
    return;
  }
  if (b == ':') p.colonAfter |= 1u << i;
  if (p.count == CsiParams::kMax) {
    p.count = CsiParams::kMax + 1;  // marks the overflow; trimmed at dispatch
    return;
  }
  p.values[p.count++] = CsiParams::kDefault;
}

void VtParser::control(std::uint32_t c) {
  if (state_ == State::OscString && (c == kEsc || c == kBel)) {
    endOsc();
    if (c == kBel) return;
  }
  if (c == kEsc) {
    clearSequence();
    state_ = State::Escape;
    return;
  }
  if (c == kCan || c == kSub) {
    state_ = State::Ground;
    handler_.execute(c);
    return;
  }
  if (c >= 0x80) {
    switch (c) {
      case 0x90:  // DCS
        state_ = State::DcsEntry;
        return;
      case 0x9B:  // CSI
        clearSequence();
        state_ = State::CsiEntry;
        return;
      case 0x9D:  // OSC
        startOsc();
        return;
      case 0x98:  // SOS
      case 0x9E:  // PM
      case 0x9F:  // APC
        state_ = State::IgnoredString;
        return;
      case 0x9C:  // ST
        if (state_ == State::OscString) endOsc();
        state_ = State::Ground;
        return;
      default:
        state_ = State::Ground;
        handler_.execute(c);
        return;
    }
  }
  switch (state_) {
    case State::OscString:
      if (c == kBel) state_ = State::Ground;
      return;  // other controls inside the text are dropped
    case State::DcsEntry:
    case State::DcsPassthrough:
    case State::IgnoredString:
      return;
    default:
      // Controls inside a sequence act at once and leave it going.
      handler_.execute(c);
      return;
  }
}

void VtParser::codepoint(char32_t ch) {
  if (ch < 0xA0) {
    control(ch);
    return;
  }
  switch (state_) {
    case State::Ground:
      handler_.printCodepoint(ch);
      return;
    case State::CsiEntry:
    case State::CsiParam:
    case State::CsiIntermediate:
      state_ = State::CsiIgnore;
      return;
    case State::Escape:
    case State::EscapeIntermediate:
      state_ = State::Ground;
      return;
    case State::OscString: {
      char utf8[4];
      int n = 0;
      if (ch < 0x800) {
        utf8[n++] = static_cast<char>(0xC0 | ch >> 6);
      } else if (ch < 0x10000) {
        utf8[n++] = static_cast<char>(0xE0 | ch >> 12);
        utf8[n++] = static_cast<char>(0x80 | (ch >> 6 & 0x3F));
      } else {
        utf8[n++] = static_cast<char>(0xF0 | ch >> 18);
        utf8[n++] = static_cast<char>(0x80 | (ch >> 12 & 0x3F));
        utf8[n++] = static_cast<char>(0x80 | (ch >> 6 & 0x3F));
      }
      utf8[n++] = static_cast<char>(0x80 | (ch & 0x3F));
      for (int i = 0; i < n; ++i) oscByte(static_cast<std::uint8_t>(utf8[i]));
      return;
    }
    default:
      return;
  }
}

void VtParser::startOsc() {
  osc_.clear();
  oscTooLong_ = false;
  state_ = State::OscString;
}

void VtParser::oscByte(std::uint8_t b) {
  if (osc_.size() >= kMaxOsc) {
    oscTooLong_ = true;
    return;
  }
  osc_.push_back(static_cast<char>(b));
}

void VtParser::endOsc() {
  state_ = State::Ground;
  if (!oscTooLong_) handler_.oscDispatch(osc_);
  osc_.clear();
  // A long text is not kept between commands.
  if (osc_.capacity() > 256) osc_.shrink_to_fit();
}

void VtParser::flushInvalidUtf8() {
  utf8Need_ = 0;
  codepoint(kReplacement);
}

void VtParser::utf8Byte(std::uint8_t b) {
  if (utf8Need_ != 0) {
    if (b < utf8Low_ || b > utf8High_) {
      // The sequence so far is one invalid unit; this byte starts afresh.
      flushInvalidUtf8();
      utf8Byte(b);
      return;
    }
    utf8Code_ = utf8Code_ << 6 | (b & 0x3F);
    utf8Low_ = 0x80;
    utf8High_ = 0xBF;
    if (--utf8Need_ == 0) codepoint(utf8Code_);
    return;
  }
  utf8Low_ = 0x80;
  utf8High_ = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    utf8Code_ = b & 0x1F;
    utf8Need_ = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    utf8Code_ = b & 0x0F;
    utf8Need_ = 2;
    if (b == 0xE0) utf8Low_ = 0xA0;   // no overlong forms
    if (b == 0xED) utf8High_ = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    utf8Code_ = b & 0x07;
    utf8Need_ = 3;
    if (b == 0xF0) utf8Low_ = 0x90;
    if (b == 0xF4) utf8High_ = 0x8F;  // nothing above U+10FFFF
  } else {
    codepoint(kReplacement);
  }
}

}  // namespace orvane::session_host
