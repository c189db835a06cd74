#include "session_host/repaint.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "common/unicode.h"
#include "session_host/terminal_screen.h"

namespace orvane::session_host {
namespace {

// Runs of blanks at least this long are skipped with a cursor move.
constexpr int kSkipRun = 4;

void appendColor(std::string& params, const Color& color, int base) {
  switch (color.kind) {
    case Color::Default:
      fmt::format_to(std::back_inserter(params), ";{}", base + 9);
      return;
    case Color::Indexed:
      if (base != 50 && color.r < 8)
        fmt::format_to(std::back_inserter(params), ";{}", base + color.r);
      else if (base != 50 && color.r < 16)
        fmt::format_to(std::back_inserter(params), ";{}", base + 60 + color.r - 8);
      else if (base == 50)
        fmt::format_to(std::back_inserter(params), ";58:5:{}", color.r);
      else
        fmt::format_to(std::back_inserter(params), ";{};5;{}", base + 8, color.r);
      return;
    case Color::Rgb:
      // The underline colour in its colon form: a terminal that does not
      // know it skips the whole group instead of reading its numbers as
      // renditions.
      if (base == 50)
        fmt::format_to(std::back_inserter(params), ";58:2::{}:{}:{}", color.r, color.g, color.b);
      else
        fmt::format_to(std::back_inserter(params), ";{};2;{};{};{}", base + 8, color.r, color.g, color.b);
      return;
  }
}

void appendFlag(std::string& params, std::uint16_t from, std::uint16_t to, Attr attr, int on, int off) {
  if ((from & attr) != (to & attr)) fmt::format_to(std::back_inserter(params), ";{}", (to & attr) ? on : off);
}

void appendUnderline(std::string& params, Underline style) {
  static constexpr const char* kCodes[] = {";24", ";4", ";21", ";4:3", ";4:4", ";4:5"};
  params += kCodes[static_cast<int>(style)];
}

// The parameters that turn `from` into `to`, each with a leading ';'.
std::string penChangeParams(const Pen& from, const Pen& to) {
  const std::uint16_t a = from.attrs & kRendition;
  const std::uint16_t b = to.attrs & kRendition;
  std::string params;
  // 22 ends both bold and dim; whichever stays comes back after it.
  if ((a & ~b & (kBold | kDim)) != 0) {
    params += ";22";
    if (b & kBold) params += ";1";
    if (b & kDim) params += ";2";
  } else {
    appendFlag(params, a, b, kBold, 1, 22);
    appendFlag(params, a, b, kDim, 2, 22);
  }
  appendFlag(params, a, b, kItalic, 3, 23);
  appendFlag(params, a, b, kBlink, 5, 25);
  appendFlag(params, a, b, kReverse, 7, 27);
  appendFlag(params, a, b, kConceal, 8, 28);
  appendFlag(params, a, b, kStrike, 9, 29);
  appendFlag(params, a, b, kOverline, 53, 55);
  if ((a & kUnderlineMask) != (b & kUnderlineMask)) appendUnderline(params, to.underlineStyle());
  if (from.fg != to.fg) appendColor(params, to.fg, 30);
  if (from.bg != to.bg) appendColor(params, to.bg, 40);
  if (from.underline != to.underline) appendColor(params, to.underline, 50);
  return params;
}

bool isPlainBlank(const Cell& cell) {
  return cell.ch == 0 && !cell.combining && cell.pen.bg.kind == Color::Default &&
         (cell.pen.attrs & (kReverse | kUnderlineMask | kStrike | kOverline | kProtected)) == 0;
}

// A blank that an erase left with its background: drawn by erasing, so
// that the client's terminal holds an erased cell too.
bool isErasedWithBackground(const Cell& cell) {
  return cell.ch == 0 && !cell.combining && cell.pen.attrs == 0 && cell.pen.fg.kind == Color::Default &&
         cell.pen.underline.kind == Color::Default && cell.pen.bg.kind != Color::Default;
}

bool isOrphanContinuation(const Row& row, int col) {
  return row.cells[col].ch == kContinuation &&
         (col == 0 || row.cells[col - 1].width != 2 || row.cells[col - 1].ch == kContinuation);
}

char lineDrawingByte(char32_t ch) {
  if (ch < 0x80) return static_cast<char>(ch);
  const auto* at = std::find(std::begin(kDecGraphics), std::end(kDecGraphics), ch);
  return at == std::end(kDecGraphics) ? ' ' : static_cast<char>(0x5F + (at - std::begin(kDecGraphics)));
}

// Writes terminal state changes while keeping track of what the client's
// terminal has in effect.
class Painter {
 public:
  Painter(std::string& out, const TerminalScreen& screen) : out_(out), screen_(screen) {}

  std::string& out() { return out_; }

  void pen(const Pen& to) {
    const std::string params = penChangeParams(pen_, to);
    if (!params.empty()) {
      // From scratch when that is shorter, or when the underline colour
      // goes back to the default: some terminals (xterm.js) mishandle SGR 59.
      const std::string fresh = penChangeParams(Pen{}, to);
      const bool underlineColourEnds = pen_.underline.kind != Color::Default && to.underline.kind == Color::Default;
      out_ += "\x1b[";
      if (underlineColourEnds || fresh.size() + 1 < params.size() - 1)
        out_.append(fresh.empty() ? std::string() : "0" + fresh);
      else
        out_.append(params, 1);
      out_ += 'm';
    }
    const bool protect = (to.attrs & kProtected) != 0;
    if (protect != protected_) out_ += protect ? "\x1b[1\"q" : "\x1b[0\"q";
    if (to.link != pen_.link) link(to.link);
    pen_ = to;
    protected_ = protect;
  }
  void resetPen() {
    out_ += "\x1b[m";
    if (protected_) out_ += "\x1b[0\"q";
    if (pen_.link != 0) link(0);
    pen_ = Pen{};
    protected_ = false;
  }
  void link(std::uint16_t to) {
    if (to == 0) {
      out_ += "\x1b]8;;\x1b\\";
      return;
    }
    const auto& target = screen_.hyperlink(to);
    out_ += "\x1b]8;";
    if (!target.id.empty()) out_ += "id=" + target.id;
    out_ += ';';
    out_ += target.uri;
    out_ += "\x1b\\";
  }
  void moveTo(int row, int col) {
    if (col == 0)
      fmt::format_to(std::back_inserter(out_), "\x1b[{}H", row + 1);
    else
      fmt::format_to(std::back_inserter(out_), "\x1b[{};{}H", row + 1, col + 1);
  }
  void lineDrawing(bool on) {
    if (on == lineDrawing_) return;
    out_ += on ? "\x1b(0" : "\x1b(B";
    lineDrawing_ = on;
  }

  // The glyph of the cell at `col` with its renditions.
  void glyph(const Row& row, int col) {
    const Cell& cell = row.cells[col];
    pen(cell.pen);
    const bool brokenWide = cell.width == 2 && (col + 1 >= static_cast<int>(row.cells.size()) ||
                                                row.cells[col + 1].ch != kContinuation);
    if (cell.ch == 0 || cell.ch == kContinuation || brokenWide) {
      lineDrawing(false);
      out_ += ' ';
      return;
    }
    if (cell.pen.attrs & kLineDrawing) {
      lineDrawing(true);
      out_ += lineDrawingByte(cell.ch);
    } else {
      lineDrawing(false);
      unicode::appendUtf8(out_, cell.ch);
    }
    if (!cell.combining) return;
    if (const Combining* extra = row.combiningAt(col))
      for (const auto ch : extra->chars) {
        if (ch == 0) break;
        unicode::appendUtf8(out_, ch);
      }
  }

  // Draws `rows` on a cleared screen whose cursor is at home.
  void rows(const std::vector<const Row*>& rows, int cols) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const Row& row = *rows[r];
      const int width = std::min<int>(cols, static_cast<int>(row.cells.size()));
      int last = width - 1;
      while (last >= 0 && isPlainBlank(row.cells[last])) --last;
      if (last < 0) continue;
      if (r > 0) moveTo(static_cast<int>(r), 0);
      for (int col = 0; col <= last; ++col) {
        const Cell& cell = row.cells[col];
        // The right half of a wide glyph comes with its left half.
        if (cell.ch == kContinuation && !isOrphanContinuation(row, col)) continue;
        if (isPlainBlank(cell)) {
          int run = 1;
          while (col + run <= last && isPlainBlank(row.cells[col + run])) ++run;
          if (run >= kSkipRun) {
            fmt::format_to(std::back_inserter(out_), "\x1b[{}C", run);
            col += run - 1;
            continue;
          }
        }
        if (isErasedWithBackground(cell)) {
          int run = 1;
          while (col + run <= last && row.cells[col + run] == cell) ++run;
          lineDrawing(false);
          pen(cell.pen);
          if (col + run == width) {
            out_ += "\x1b[K";
            break;
          }
          fmt::format_to(std::back_inserter(out_), "\x1b[{}X\x1b[{}C", run, run);
          col += run - 1;
          continue;
        }
        glyph(row, col);
      }
    }
    lineDrawing(false);
  }

  // Puts the cursor at (row, col) of the rows shown; with `pendingWrap` it
  // draws the glyph that ends there again, so that the terminal waits to
  // wrap as the program's does. `top` is where origin mode counts from.
  void cursor(const Row& row, int r, int col, bool pendingWrap, int top) {
    if (!pendingWrap) {
      moveTo(r - top, col);
      return;
    }
    int start = col;
    if (row.cells[start].ch == kContinuation && start > 0 && row.cells[start - 1].width == 2) --start;
    moveTo(r - top, start);
    glyph(row, start);
    lineDrawing(false);
  }

 private:
  std::string& out_;
  const TerminalScreen& screen_;
  Pen pen_;
  bool protected_ = false;
  bool lineDrawing_ = false;
};

std::vector<const Row*> primaryRows(const TerminalScreen& screen) {
  std::vector<const Row*> rows;
  rows.reserve(static_cast<std::size_t>(screen.rows()));
  for (int r = 0; r < screen.rows(); ++r) rows.push_back(&screen.primaryRow(r));
  return rows;
}

std::vector<const Row*> visibleRows(const TerminalScreen& screen) {
  std::vector<const Row*> rows;
  rows.reserve(static_cast<std::size_t>(screen.rows()));
  for (int r = 0; r < screen.rows(); ++r) rows.push_back(&screen.visibleRow(r));
  return rows;
}

void appendCharsets(std::string& out, const CursorState& state) {
  static constexpr char kDesignator[] = {'B', '0', 'A'};
  static constexpr char kSet[] = {'(', ')', '*', '+'};
  static constexpr const char* kShift[] = {"\x0f", "\x0e", "\x1bn", "\x1bo"};
  for (std::size_t g = 0; g < state.charsets.size(); ++g) {
    out += '\x1b';
    out += kSet[g];
    out += kDesignator[static_cast<int>(state.charsets[g])];
  }
  out += kShift[state.shift];
}

// The state DECSC saved, saved again on the client (with the full screen
// as the region, so that positions are absolute). It stays in effect until
// plainDrawing().
void appendSavedCursor(Painter& paint, const std::vector<const Row*>& rows, const CursorState& saved) {
  std::string& out = paint.out();
  if (saved.origin) out += "\x1b[?6h";
  paint.cursor(*rows[static_cast<std::size_t>(saved.row)], saved.row, saved.col, saved.pendingWrap, 0);
  paint.pen(saved.pen);
  appendCharsets(out, saved);
  out += "\x1b" "7";
}

// Absolute addressing and ASCII again after a saved cursor.
void plainDrawing(std::string& out, const CursorState& saved) {
  if (saved.origin) out += "\x1b[?6l";
  out += "\x1b(B\x1b)B\x1b*B\x1b+B\x0f";
}

void appendModes(std::string& out, const TerminalModes& modes) {
  struct Flag {
    int mode;
    bool on;
  };
  const auto mouse = modes.mouse;
  const auto encoding = modes.mouseEncoding;
  const Flag flags[] = {
      {1, modes.cursorKeys},
      {7, modes.autowrap},
      {9, mouse == MouseTracking::X10},
      {1000, mouse == MouseTracking::Normal},
      {1001, mouse == MouseTracking::Highlight},
      {1002, mouse == MouseTracking::ButtonEvent},
      {1003, mouse == MouseTracking::AnyEvent},
      {1004, modes.focusEvents},
      {1005, encoding == MouseEncoding::Utf8},
      {1006, encoding == MouseEncoding::Sgr},
      {1015, encoding == MouseEncoding::Urxvt},
      {1016, encoding == MouseEncoding::SgrPixels},
      {2004, modes.bracketedPaste},
  };
  std::string on;
  std::string off;
  for (const auto& flag : flags) fmt::format_to(std::back_inserter(flag.on ? on : off), ";{}", flag.mode);
  // Every mode is written, so that what the client's terminal had before
  // does not survive: resets first, then the modes that are set.
  if (!off.empty()) fmt::format_to(std::back_inserter(out), "\x1b[?{}l", std::string_view(off).substr(1));
  if (!on.empty()) fmt::format_to(std::back_inserter(out), "\x1b[?{}h", std::string_view(on).substr(1));
  out += modes.insert ? "\x1b[4h" : "\x1b[4l";
  out += modes.newLine ? "\x1b[20h" : "\x1b[20l";
  out += modes.keypad ? "\x1b=" : "\x1b>";
  fmt::format_to(std::back_inserter(out), "\x1b[{} q", modes.cursorStyle);
  // Only what the program chose: otherwise the client's own setting stays.
  if (modes.cursorBlink) out += *modes.cursorBlink ? "\x1b[?12h" : "\x1b[?12l";
  if (modes.reverseScreen) out += "\x1b[?5h";
}

// The titles as the program set them (empty ones too: a title the client's
// terminal had before must go); a text is sent as it came, ended by ST.
void appendTitles(std::string& out, const TerminalScreen& screen) {
  out += "\x1b]1;" + screen.iconName() + "\x1b\\";
  out += "\x1b]2;" + screen.title() + "\x1b\\";
}

// Set every time: the client's terminal may have cleared its own.
void appendTabStops(Painter& paint, const std::vector<bool>& tabs) {
  paint.out() += "\x1b[3g";
  for (std::size_t c = 0; c < tabs.size(); ++c)
    if (tabs[c]) {
      paint.moveTo(0, static_cast<int>(c));
      paint.out() += "\x1bH";
    }
}

}  // namespace

void appendPenChange(std::string& out, const Pen& from, const Pen& to) {
  const std::string params = penChangeParams(from, to);
  if (params.empty()) return;
  out += "\x1b[";
  out.append(params, 1);
  out += 'm';
}

void appendTerminalRepaint(std::string& out, const TerminalScreen& screen) {
  Painter paint(out, screen);
  // Whatever the client's terminal showed and had set goes first: its own
  // alternate screen, region, origin mode, insert and new line modes,
  // reverse screen, character sets, an open hyperlink.
  out += "\x1b[?1049l\x1b[r\x1b[?6l\x1b[4l\x1b[20l\x1b[?5l\x1b[?7h\x1b(B\x1b)B\x1b*B\x1b+B\x0f\x1b[m\x1b[0\"q"
         "\x1b]8;;\x1b\\\x1b[2J\x1b[H";

  const auto primary = primaryRows(screen);
  paint.rows(primary, screen.cols());
  // Also when nothing was saved: what the client's terminal saved earlier
  // must not come back.
  const CursorState savedPrimary = screen.savedPrimary().value_or(CursorState{});
  appendSavedCursor(paint, primary, savedPrimary);
  if (screen.alternateActive()) {
    // The primary screen stays under the alternate one; entering it saves
    // the same cursor again, for terminals that keep that one apart.
    out += "\x1b[?1049h";
    plainDrawing(out, savedPrimary);
    paint.resetPen();
    out += "\x1b[2J\x1b[H";
    const auto alternate = visibleRows(screen);
    paint.rows(alternate, screen.cols());
    const CursorState savedAlternate = screen.savedAlternate().value_or(CursorState{});
    appendSavedCursor(paint, alternate, savedAlternate);
    plainDrawing(out, savedAlternate);
  } else {
    plainDrawing(out, savedPrimary);
  }
  appendTabStops(paint, screen.tabStops());

  const CursorState& cursor = screen.cursorState();
  if (screen.scrollTop() != 0 || screen.scrollBottom() != screen.rows())
    fmt::format_to(std::back_inserter(out), "\x1b[{};{}r", screen.scrollTop() + 1, screen.scrollBottom());
  if (cursor.origin) out += "\x1b[?6h";
  paint.cursor(screen.visibleRow(cursor.row), cursor.row, cursor.col, cursor.pendingWrap,
               cursor.origin ? screen.scrollTop() : 0);
  appendModes(out, screen.modes());
  appendTitles(out, screen);
  appendCharsets(out, cursor);
  paint.pen(cursor.pen);
  out += screen.modes().cursorVisible ? "\x1b[?25h" : "\x1b[?25l";
  // Last: it applies to the next glyph only.
  if (screen.singleShift() != 0) out += screen.singleShift() == 2 ? "\x1bN" : "\x1bO";
}

}  // namespace orvane::session_host
