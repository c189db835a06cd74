#pragma once
// The host terminal's state as text, for tests that compare terminals or
// check a state against a table: renditions as words, modes and state that
// differ from a fresh terminal, and the whole state at once.

#include <string>

#include <fmt/format.h>

#include "common/unicode.h"
#include "session_host/terminal_screen.h"

namespace orvane::session_host::screen_text {

inline std::string describeColor(const Color& c) {
  if (c.kind == Color::Indexed) return std::to_string(c.r);
  return fmt::format("rgb:{}/{}/{}", c.r, c.g, c.b);
}

// Words for what differs from the default pen, in a fixed order.
inline std::string describePen(const Pen& pen) {
  static constexpr struct {
    std::uint16_t bit;
    const char* word;
  } kFlags[] = {{kBold, "bold"},         {kDim, "dim"},       {kItalic, "italic"},     {kBlink, "blink"},
                {kReverse, "reverse"},   {kConceal, "conceal"}, {kStrike, "strike"}, {kOverline, "overline"}};
  static constexpr const char* kUnderline[] = {"", "single", "double", "curly", "dotted", "dashed"};
  std::string out;
  const auto add = [&out](const std::string& word) {
    if (!out.empty()) out += ' ';
    out += word;
  };
  for (const auto& flag : kFlags)
    if (pen.attrs & flag.bit) add(flag.word);
  if (pen.underlineStyle() != Underline::None) add(std::string("ul=") + kUnderline[static_cast<int>(pen.underlineStyle())]);
  if (pen.fg.kind != Color::Default) add("fg=" + describeColor(pen.fg));
  if (pen.bg.kind != Color::Default) add("bg=" + describeColor(pen.bg));
  if (pen.underline.kind != Color::Default) add("ulc=" + describeColor(pen.underline));
  if (pen.attrs & kProtected) add("protected");
  if (pen.attrs & kLineDrawing) add("line");
  return out;
}

// What a terminal shows of a row: blanks as spaces, a wide glyph once,
// trailing blanks cut.
inline std::string rowText(const Row& row) {
  std::string out;
  for (std::size_t c = 0; c < row.cells.size(); ++c) {
    const Cell& cell = row.cells[c];
    if (cell.ch == kContinuation) continue;
    if (cell.ch == 0) {
      out += ' ';
      continue;
    }
    unicode::appendUtf8(out, cell.ch);
    if (const Combining* extra = row.combiningAt(static_cast<int>(c)); extra && cell.combining)
      for (const auto ch : extra->chars)
        if (ch != 0) unicode::appendUtf8(out, ch);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

inline std::string describeCursor(const CursorState& c) {
  return fmt::format("{},{}{}", c.row, c.col, c.pendingWrap ? "+" : "");
}

// Modes and state that differ from a fresh terminal, as words.
inline std::string describeState(const TerminalScreen& s) {
  static constexpr const char* kMouse[] = {"", "x10", "normal", "highlight", "button", "any"};
  static constexpr const char* kEncoding[] = {"", "utf8", "sgr", "urxvt", "pixels"};
  static constexpr const char* kCharset[] = {"", "dec", "uk"};
  const TerminalModes& m = s.modes();
  const CursorState& c = s.cursorState();
  std::string out;
  const auto add = [&out](const std::string& word) {
    if (!out.empty()) out += ' ';
    out += word;
  };
  if (m.cursorKeys) add("ckm");
  if (m.keypad) add("keypad");
  if (m.insert) add("insert");
  if (!m.autowrap) add("nowrap");
  if (m.mouse != MouseTracking::Off) add(std::string("mouse=") + kMouse[static_cast<int>(m.mouse)]);
  if (m.mouseEncoding != MouseEncoding::Default) add(std::string("enc=") + kEncoding[static_cast<int>(m.mouseEncoding)]);
  if (m.bracketedPaste) add("paste");
  if (m.focusEvents) add("focus");
  if (m.cursorStyle != 0) add(fmt::format("cursor={}", m.cursorStyle));
  if (!m.cursorVisible) add("hidden");
  if (s.scrollTop() != 0 || s.scrollBottom() != s.rows()) add(fmt::format("region={},{}", s.scrollTop() + 1, s.scrollBottom()));
  if (c.origin) add("origin");
  if (c.charsets[0] != Charset::Ascii) add(std::string("g0=") + kCharset[static_cast<int>(c.charsets[0])]);
  for (int g = 1; g < 4; ++g)
    if (c.charsets[g] != Charset::Ascii) add(fmt::format("g{}={}", g, kCharset[static_cast<int>(c.charsets[g])]));
  static constexpr const char* kShift[] = {"", "so", "ls2", "ls3"};
  if (c.shift != 0) add(kShift[c.shift]);
  if (s.singleShift() != 0) add(fmt::format("ss{}", s.singleShift()));
  if (m.newLine) add("lnm");
  if (m.reverseScreen) add("reverse");
  if (m.cursorBlink) add(*m.cursorBlink ? "blink" : "steady");
  if (!s.title().empty()) add("title=" + s.title());
  if (!s.iconName().empty()) add("icon=" + s.iconName());
  if (s.alternateActive()) add("alt");
  // Restoring without a save restores the defaults: both read the same.
  if (s.savedPrimary().value_or(CursorState{}) != CursorState{}) add("saved=" + describeCursor(*s.savedPrimary()));
  if (s.savedAlternate().value_or(CursorState{}) != CursorState{}) add("savedalt=" + describeCursor(*s.savedAlternate()));
  return out;
}

// A cell as a terminal shows it: blanks that a clear shows are all alike.
inline std::string describeCell(const Row& row, int col) {
  const Cell& cell = row.cells[static_cast<std::size_t>(col)];
  Pen pen = cell.pen;
  const bool blank = cell.ch == 0 || cell.ch == ' ';
  const bool plain = blank && !cell.combining && pen.bg.kind == Color::Default &&
                     (pen.attrs & (kReverse | kUnderlineMask | kStrike | kOverline | kProtected)) == 0;
  if (plain) return "";
  return describePen(pen);
}

inline void describeSaved(std::string& out, const char* name, const std::optional<CursorState>& saved) {
  if (saved.value_or(CursorState{}) == CursorState{}) return;
  const CursorState& c = *saved;
  out += fmt::format("{}: {} pen=[{}] origin={} g0={} g1={} shift={}\n", name, describeCursor(c), describePen(c.pen),
                     c.origin, static_cast<int>(c.charsets[0]), static_cast<int>(c.charsets[1]), c.shift);
}

inline void describeRows(std::string& out, const char* name, const TerminalScreen& s, bool primary) {
  for (int r = 0; r < s.rows(); ++r) {
    const Row& row = primary ? s.primaryRow(r) : s.visibleRow(r);
    out += fmt::format("{} {}: {}", name, r, rowText(row));
    for (int c = 0; c < s.cols(); ++c) {
      const Cell& cell = row.cells[static_cast<std::size_t>(c)];
      if (cell.ch == kContinuation) continue;
      if (auto pen = describeCell(row, c); !pen.empty()) out += fmt::format(" [{}:{}]", c, pen);
    }
    out += '\n';
  }
}

// The whole state: both screens, cursor, pen, modes, saved cursors, tabs.
inline std::string describeTerminal(const TerminalScreen& s) {
  std::string out = fmt::format("state: {}\ncursor: {} pen=[{}]\n", describeState(s), describeCursor(s.cursorState()),
                                describePen(s.cursorState().pen));
  describeSaved(out, "saved", s.savedPrimary());
  describeSaved(out, "savedalt", s.savedAlternate());
  out += "tabs:";
  for (std::size_t c = 0; c < s.tabStops().size(); ++c)
    if (s.tabStops()[c]) out += fmt::format(" {}", c);
  out += '\n';
  describeRows(out, "row", s, false);
  if (s.alternateActive()) describeRows(out, "primary", s, true);
  return out;
}

}  // namespace orvane::session_host::screen_text
