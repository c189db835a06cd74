#pragma once
// A VT parser: the DEC ANSI state machine (ground, escape, control sequence,
// device control, operating system command and the SOS/PM/APC strings) over
// UTF-8 input. Runs of printable ASCII reach the handler whole, without a
// dispatch per byte, and the line ends and complete control sequences right
// after them skip the state machine; other text arrives one code point at a time, invalid
// UTF-8 as U+FFFD. C1 controls count when they arrive UTF-8 encoded, as
// xterm takes them; a raw byte 0x80-0x9F is invalid UTF-8.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::session_host {

// The parameters of one control sequence.
struct CsiParams {
  static constexpr int kMax = 32;
  static constexpr std::int32_t kDefault = -1;  // an empty parameter
  static constexpr std::int32_t kLargest = 65535;

  std::array<std::int32_t, kMax> values{};
  // Bit i: parameter i is followed by a ':' sub-parameter, not a ';'.
  std::uint32_t colonAfter = 0;
  int count = 0;
  char marker = 0;  // private marker '<', '=', '>' or '?', else 0
  char intermediate = 0;  // the last intermediate byte, else 0
  int intermediates = 0;

  // Parameter i, or `fallback` when it is absent or empty.
  int get(int i, int fallback) const {
    return i < count && values[i] != kDefault ? values[i] : fallback;
  }
  // As get() with 0 counting as `fallback` too (counts and positions).
  int atLeast(int i, int fallback) const {
    const int value = get(i, fallback);
    return value == 0 ? fallback : value;
  }
  bool hasSub(int i) const { return i < count && (colonAfter >> i & 1) != 0; }
};

class VtHandler {
 public:
  virtual ~VtHandler() = default;
  // Bytes 0x20-0x7E, never empty.
  virtual void printAscii(std::string_view text) = 0;
  // A code point of U+00A0 or above (U+FFFD for invalid input).
  virtual void printCodepoint(char32_t ch) = 0;
  // A C0 control, DEL excepted, or a C1 control that opens no sequence.
  virtual void execute(std::uint32_t control) = 0;
  // ESC, up to two intermediates (0x20-0x2F) and a final byte.
  virtual void escDispatch(char first, char second, char final) = 0;
  virtual void csiDispatch(const CsiParams& params, char final) = 0;
  // The text of an operating system command (its number, ';' and the rest),
  // ended by BEL, ST or ESC; one cut off by CAN or SUB, or longer than
  // VtParser::kMaxOsc, never arrives.
  virtual void oscDispatch(std::string_view) {}
};

class VtParser {
 public:
  static constexpr std::size_t kMaxOsc = 8192;

  explicit VtParser(VtHandler& handler) : handler_(handler) {}

  void feed(std::string_view bytes);
  // Back to the ground state with nothing pending.
  void reset();

 private:
  enum class State : std::uint8_t {
    Ground,
    Escape,
    EscapeIntermediate,
    CsiEntry,
    CsiParam,
    CsiIntermediate,
    CsiIgnore,
    DcsEntry,  // DCS parameters and intermediates: consumed, not kept
    DcsPassthrough,
    OscString,
    IgnoredString,  // SOS, PM, APC
  };

  void byte(std::uint8_t b);
  void control(std::uint32_t c);  // C0 or C1, from any state
  void codepoint(char32_t ch);    // a decoded code point of U+0080 or above
  void utf8Byte(std::uint8_t b);
  void flushInvalidUtf8();
  void clearSequence();
  void param(std::uint8_t b);
  void csiIntermediate(std::uint8_t b);
  const std::uint8_t* wholeCsi(const std::uint8_t* p, const std::uint8_t* end);
  void startOsc();
  void oscByte(std::uint8_t b);
  void endOsc();

  VtHandler& handler_;
  State state_ = State::Ground;
  CsiParams params_;
  bool paramStarted_ = false;
  char escIntermediates_[2] = {0, 0};
  std::string osc_;
  bool oscTooLong_ = false;
  int escCount_ = 0;
  // A UTF-8 sequence in progress: the code point so far, the bytes still
  // due, and the range the next byte must fall in.
  std::uint32_t utf8Code_ = 0;
  int utf8Need_ = 0;
  std::uint8_t utf8Low_ = 0x80;
  std::uint8_t utf8High_ = 0xBF;
};

}  // namespace orvane::session_host
