#include "session_host/repaint.h"

#include <fmt/format.h>

#include "common/unicode.h"

namespace orvane::session_host {
namespace {

constexpr std::uint16_t kRendition = kBold | kItalic | kBlink | kReverse | kStrike | kUnderlineMask | kFontMask;

void appendColor(std::string& params, const Color& color, bool background) {
  const int base = background ? 40 : 30;
  switch (color.kind) {
    case Color::Default:
      fmt::format_to(std::back_inserter(params), ";{}", base + 9);
      return;
    case Color::Indexed:
      if (color.r < 8)
        fmt::format_to(std::back_inserter(params), ";{}", base + color.r);
      else if (color.r < 16)
        fmt::format_to(std::back_inserter(params), ";{}", base + 60 + color.r - 8);
      else
        fmt::format_to(std::back_inserter(params), ";{};5;{}", base + 8, color.r);
      return;
    case Color::Rgb:
      fmt::format_to(std::back_inserter(params), ";{};2;{};{};{}", base + 8, color.r, color.g, color.b);
      return;
  }
}

void appendFlag(std::string& params, std::uint16_t from, std::uint16_t to, Attr attr, int on, int off) {
  if ((from & attr) != (to & attr)) fmt::format_to(std::back_inserter(params), ";{}", (to & attr) ? on : off);
}

// A cell that the screen clear already shows.
bool isPlainBlank(const Cell& cell) {
  return (cell.ch == 0 || cell.ch == ' ') && !cell.combining && cell.pen.bg.kind == Color::Default &&
         (cell.pen.attrs & (kReverse | kUnderlineMask | kStrike)) == 0;
}

void appendGlyph(std::string& out, const Row& row, int col, int cols) {
  const Cell& cell = row.cells[col];
  const bool brokenWide = cell.width == 2 && (col + 1 >= cols || row.cells[col + 1].ch != kContinuation);
  if (cell.ch == 0 || cell.ch == kContinuation || brokenWide) {
    out += ' ';
    return;
  }
  unicode::appendUtf8(out, cell.ch);
  if (!cell.combining) return;
  if (const Combining* extra = row.combiningAt(col))
    for (const auto ch : extra->chars) {
      if (ch == 0) break;
      unicode::appendUtf8(out, ch);
    }
}

}  // namespace

void appendPenChange(std::string& out, const Pen& from, const Pen& to) {
  const std::uint16_t a = from.attrs & kRendition;
  const std::uint16_t b = to.attrs & kRendition;
  if (a == b && from.fg == to.fg && from.bg == to.bg) return;
  std::string params;
  appendFlag(params, a, b, kBold, 1, 22);
  appendFlag(params, a, b, kItalic, 3, 23);
  appendFlag(params, a, b, kBlink, 5, 25);
  appendFlag(params, a, b, kReverse, 7, 27);
  appendFlag(params, a, b, kStrike, 9, 29);
  if ((a & kUnderlineMask) != (b & kUnderlineMask)) {
    static constexpr const char* kUnderline[] = {";24", ";4", ";21", ";4:3"};
    params += kUnderline[(b & kUnderlineMask) >> kUnderlineShift];
  }
  if ((a & kFontMask) != (b & kFontMask))
    fmt::format_to(std::back_inserter(params), ";{}", 10 + ((b & kFontMask) >> kFontShift));
  if (from.fg != to.fg) appendColor(params, to.fg, false);
  if (from.bg != to.bg) appendColor(params, to.bg, true);
  out += "\x1b[";
  out.append(params, 1);  // without the leading separator
  out += 'm';
}

void appendRepaint(std::string& out, std::span<const Row* const> rows, int cols, const Pen& finalPen) {
  Pen current;
  // The clear before the repaint used whatever background the terminal had.
  out += "\x1b[m\x1b[2J";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Row& row = *rows[r];
    const int width = std::min<int>(cols, static_cast<int>(row.cells.size()));
    int last = width - 1;
    while (last >= 0 && isPlainBlank(row.cells[last])) --last;
    if (last < 0) continue;
    if (r > 0) fmt::format_to(std::back_inserter(out), "\x1b[{}H", r + 1);
    for (int col = 0; col <= last; ++col) {
      const Cell& cell = row.cells[col];
      // The right half of a wide glyph is drawn by its left half.
      if (cell.ch == kContinuation && col > 0 && row.cells[col - 1].width == 2 &&
          row.cells[col - 1].ch != kContinuation)
        continue;
      appendPenChange(out, current, cell.pen);
      current = cell.pen;
      appendGlyph(out, row, col, width);
    }
  }
  appendPenChange(out, current, finalPen);
}

}  // namespace orvane::session_host
