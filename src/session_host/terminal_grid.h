#pragma once
// The cells of a terminal screen: what the screen model keeps and the repaint
// renders. Compact on purpose (24 bytes a cell): a host keeps two screens and
// 1000 rows of scrollback.

#include <array>
#include <cstdint>
#include <vector>

namespace orvane::session_host {

struct Color {
  enum Kind : std::uint8_t { Default, Indexed, Rgb };
  Kind kind = Default;
  std::uint8_t r = 0;  // the index for Indexed
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  static Color indexed(std::uint8_t index) { return {Indexed, index, 0, 0}; }
  static Color rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) { return {Rgb, red, green, blue}; }
  bool operator==(const Color&) const = default;
};

// Rendition bits of a pen.
enum Attr : std::uint16_t {
  kBold = 1 << 0,
  kDim = 1 << 1,
  kItalic = 1 << 2,
  kBlink = 1 << 3,
  kReverse = 1 << 4,
  kConceal = 1 << 5,
  kStrike = 1 << 6,
  kOverline = 1 << 7,
  kUnderlineShift = 8,  // 3 bits: the Underline style
  kUnderlineMask = 7 << kUnderlineShift,
  kProtected = 1 << 11,  // DECSCA: kept by selective erase, not a rendition
  kLineDrawing = 1 << 12,  // drawn from the DEC line-drawing set, not a rendition
  kRendition = kBold | kDim | kItalic | kBlink | kReverse | kConceal | kStrike | kOverline | kUnderlineMask,
};

// SGR 4:n.
enum class Underline : std::uint8_t { None, Single, Double, Curly, Dotted, Dashed };

struct Pen {
  Color fg;
  Color bg;
  Color underline;  // the underline's own colour (SGR 58)
  std::uint16_t attrs = 0;
  std::uint16_t link = 0;  // the hyperlink (OSC 8) the text belongs to: 1 + its index, 0 for none

  Underline underlineStyle() const { return static_cast<Underline>((attrs & kUnderlineMask) >> kUnderlineShift); }
  void setUnderline(Underline style) {
    attrs = static_cast<std::uint16_t>((attrs & ~kUnderlineMask) | static_cast<int>(style) << kUnderlineShift);
  }
  bool operator==(const Pen&) const = default;
};

// What the DEC line-drawing set shows for the bytes 0x5F-0x7E.
inline constexpr char32_t kDecGraphics[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
    0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
    0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

// The right half of a double-width glyph.
inline constexpr std::uint32_t kContinuation = 0xFFFFFFFF;
// Code points a cell holds beyond its first (combining marks).
inline constexpr int kMaxCombining = 5;

struct Cell {
  std::uint32_t ch = 0;  // first code point; 0 for a blank never written
  Pen pen;
  std::uint8_t width = 1;
  bool combining = false;  // further code points are in the row's list
  bool operator==(const Cell&) const = default;
};

static_assert(sizeof(Cell) == 24);

struct Combining {
  std::uint16_t col = 0;
  std::array<std::uint32_t, kMaxCombining> chars{};  // zero-terminated when short
  bool operator==(const Combining&) const = default;
};

struct Row {
  std::vector<Cell> cells;
  std::vector<Combining> combining;  // rare: only cells with marks
  // Every cell from here on is a blank never written (Cell{}): clearing a
  // row, or keeping it in the scrollback, costs what it shows, not its width.
  int extent = 0;

  void grow(int end) {
    if (end > extent) extent = end;
  }

  const Combining* combiningAt(int col) const {
    for (const auto& c : combining)
      if (c.col == col) return &c;
    return nullptr;
  }
  Combining* combiningAt(int col) { return const_cast<Combining*>(static_cast<const Row*>(this)->combiningAt(col)); }
  void dropCombining(int col) {
    for (auto it = combining.begin(); it != combining.end(); ++it)
      if (it->col == col) {
        combining.erase(it);
        return;
      }
  }
  // Every cell blank with `pen` (size `cols`).
  void clear(int cols, const Pen& pen) {
    cells.assign(cols, Cell{0, pen, 1, false});
    combining.clear();
    extent = pen == Pen{} ? 0 : cols;
  }
};

}  // namespace orvane::session_host
