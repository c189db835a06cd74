#include "session_host/terminal_screen.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <exception>
#include <utility>

#include "session_host/cell_width.h"
#include "session_host/repaint.h"

namespace orvane::session_host {
namespace {

constexpr int kTabWidth = 8;

bool isBlankRow(const Row& row) {
  return std::ranges::all_of(row.cells, [](const Cell& c) { return c.ch == 0; });
}

// Keeps whole wide glyphs around `col`: a half whose other half is gone
// becomes a blank.
void repairWide(Row& row, int col) {
  const int cols = static_cast<int>(row.cells.size());
  if (col < 0 || col >= cols) return;
  Cell& cell = row.cells[col];
  if (cell.ch == kContinuation) {
    if (col == 0 || row.cells[col - 1].width != 2 || row.cells[col - 1].ch == kContinuation) cell = Cell{};
  } else if (cell.width == 2) {
    if (col + 1 >= cols || row.cells[col + 1].ch != kContinuation) {
      if (cell.combining) row.dropCombining(col);
      cell = Cell{};
    }
  }
}

void dropCombiningIn(Row& row, int from, int to) {
  if (row.combining.empty()) return;
  std::erase_if(row.combining, [&](const Combining& c) { return c.col >= from && c.col < to; });
}

// A cell as its three words, so that a run of cells (the terminal's hot
// loops: writing text, blanking rows) is stored from registers. Filled field
// by field, GCC stored the width byte to the stack and read it back as part
// of a wider word, a stall on every cell.
class CellWords {
 public:
  static_assert(sizeof(Cell) == 3 * sizeof(std::uint64_t) && offsetof(Cell, ch) == 0);
  static_assert(std::endian::native == std::endian::little);

  explicit CellWords(const Cell& cell) {
    std::memcpy(words_, &cell, sizeof words_);
    words_[0] &= ~std::uint64_t{0xffffffff};
  }
  // Stores the cell with `ch` as its first code point.
  void store(Cell* at, std::uint32_t ch) const {
    const std::uint64_t first = words_[0] | ch;
    auto* out = reinterpret_cast<unsigned char*>(at);
    std::memcpy(out, &first, sizeof first);
    std::memcpy(out + 8, &words_[1], sizeof words_[1]);
    std::memcpy(out + 16, &words_[2], sizeof words_[2]);
  }

 private:
  std::uint64_t words_[3];
};

void writeAsciiCells(Cell* cells, const char* text, int count, const Pen& pen) {
  const CellWords glyph(Cell{0, pen, 1, false});
  for (int i = 0; i < count; ++i) glyph.store(cells + i, static_cast<unsigned char>(text[i]));
}

void fillCells(Cell* cells, int count, const Cell& value) {
  const CellWords words(value);
  for (int i = 0; i < count; ++i) words.store(cells + i, value.ch);
}

}  // namespace

Result<std::unique_ptr<TerminalScreen>> TerminalScreen::create(std::uint16_t rows, std::uint16_t cols,
                                                               std::size_t scrollbackRows) {
  try {
    std::unique_ptr<TerminalScreen> screen(new TerminalScreen(scrollbackRows));
    // A size of 0 is kept by the caller; the model works with one cell.
    screen->rows_ = std::max<int>(rows, 1);
    screen->cols_ = std::max<int>(cols, 1);
    for (Buffer* buffer : {&screen->primary_, &screen->alternate_}) buffer->lines.rows.resize(screen->rows_);
    screen->reset();
    return screen;
  } catch (const std::exception& e) {
    return fail(std::string("create screen model: ") + e.what());
  }
}

Status TerminalScreen::feed(std::string_view bytes) {
  if (failed_) return fail("screen model failed");
  try {
    parser_.feed(bytes);
  } catch (const std::exception& e) {
    failed_ = true;
    return fail(std::string("screen model: ") + e.what());
  }
  return {};
}

Status TerminalScreen::setSize(std::uint16_t rows, std::uint16_t cols) {
  if (failed_) return fail("screen model failed");
  try {
    resizeGrid(std::max<int>(rows, 1), std::max<int>(cols, 1));
  } catch (const std::exception& e) {
    failed_ = true;
    return fail(std::string("resize screen model: ") + e.what());
  }
  return {};
}

Status TerminalScreen::resetView() {
  if (failed_) return fail("screen model failed");
  return {};
}

Status TerminalScreen::appendRepaint(std::string& out) {
  if (failed_) return fail("screen model failed");
  try {
    appendTerminalRepaint(out, *this);
  } catch (const std::exception& e) {
    failed_ = true;
    return fail(std::string("render screen: ") + e.what());
  }
  return {};
}

Result<ScreenPosition> TerminalScreen::cursor() {
  if (failed_) return fail("screen model failed");
  return ScreenPosition{cursor_.row, cursor_.col};
}

const Row& TerminalScreen::scrollbackRow(std::size_t fromNewest) const {
  return ring_[(ringHead_ + ringCount_ - 1 - fromNewest) % scrollbackLimit_];
}

void TerminalScreen::reset() {
  for (Buffer* buffer : {&primary_, &alternate_}) {
    for (auto& row : buffer->lines.rows) clearRow(row, Pen{});
    buffer->saved.reset();
  }
  altActive_ = false;
  cursor_ = CursorState{};
  modes_ = TerminalModes{};
  singleShift_ = 0;
  top_ = 0;
  bottom_ = rows_;
  tabs_.assign(cols_, false);
  for (int c = 0; c < cols_; c += kTabWidth) tabs_[c] = true;
  lastGlyph_ = 0;
}

Pen TerminalScreen::erasePen() const { return Pen{Color{}, cursor_.pen.bg, Color{}, 0}; }

// Scrolling clears a row per line of output: with the default pen only
// the cells written since the last clear; with a background, every cell,
// copied from a prepared row (several times faster than filling them).
void TerminalScreen::clearRow(Row& r, const Pen& pen) {
  r.combining.clear();
  if (pen == Pen{} && r.cells.size() == static_cast<std::size_t>(cols_)) {
    fillCells(r.cells.data(), std::min(r.extent, cols_), Cell{});
    r.extent = 0;
    return;
  }
  if (blank_.size() != static_cast<std::size_t>(cols_) || blank_.front().pen != pen)
    blank_.assign(static_cast<std::size_t>(cols_), Cell{0, pen, 1, false});
  r.cells = blank_;
  r.extent = pen == Pen{} ? 0 : cols_;
}

// Text.

void TerminalScreen::wrapIfPending() {
  if (!cursor_.pendingWrap) return;
  cursor_.pendingWrap = false;
  if (!modes_.autowrap) return;
  cursor_.col = 0;
  index();
}

// The halves of wide glyphs that writing at [col, col + count) cuts off
// become blanks with the pen, as the page's terminal leaves them.
void TerminalScreen::prepareCells(Row& r, int col, int count) {
  const Cell orphan{0, cursor_.pen, 1, false};
  Cell& first = r.cells[col];
  if (first.ch == kContinuation && col > 0) r.cells[col - 1] = orphan;
  const int last = col + count - 1;
  if (r.cells[last].width == 2 && last + 1 < cols_ && r.cells[last + 1].ch == kContinuation) {
    r.cells[last + 1] = orphan;
    r.grow(last + 2);
  }
  dropCombiningIn(r, col, col + count);
}

void TerminalScreen::printAscii(std::string_view text) {
  const Charset set = cursor_.charsets[cursor_.shift];
  if (set != Charset::Ascii || modes_.insert) [[unlikely]] {
    for (const char c : text) printCodepoint(static_cast<unsigned char>(c));
    return;
  }
  lastGlyph_ = static_cast<unsigned char>(text.back());
  singleShift_ = 0;
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    wrapIfPending();
    Row& r = row(cursor_.row);
    const int col = cursor_.col;
    const auto room = static_cast<std::size_t>(cols_ - col);
    if (left > room && !modes_.autowrap) {
      // Without autowrap the text past the edge overwrites the last column.
      if (room > 1) {
        printAscii(std::string_view(p, room - 1));
        p += room - 1;
        left -= room - 1;
      }
      p += left - 1;
      left = 1;
      continue;
    }
    const int n = static_cast<int>(std::min(left, room));
    prepareCells(r, col, n);
    writeAsciiCells(r.cells.data() + col, p, n, cursor_.pen);
    r.grow(col + n);
    p += n;
    left -= static_cast<std::size_t>(n);
    if (col + n >= cols_) {
      // Past the last column even without autowrap, as xterm.js and tmux
      // keep it: turning autowrap on then wraps the next glyph.
      cursor_.col = cols_ - 1;
      cursor_.pendingWrap = true;
    } else {
      cursor_.col = col + n;
    }
  }
}

void TerminalScreen::printCodepoint(char32_t ch) {
  const char32_t original = ch;
  bool lineDrawing = false;
  if (ch < 0x80) {
    switch (cursor_.charsets[cursor_.shift]) {
      case Charset::Ascii:
        break;
      case Charset::DecGraphics:
        // Marked, so that a repaint draws it the same way.
        lineDrawing = true;
        if (ch >= 0x5F && ch <= 0x7E) ch = kDecGraphics[ch - 0x5F];
        break;
      case Charset::British:
        if (ch == '#') ch = 0x00A3;
        break;
    }
  }
  const int width = lineDrawing ? 1 : cellWidth(ch);
  if (width <= 0) {
    putCombining(ch);
    return;
  }
  lastGlyph_ = original;
  singleShift_ = 0;
  putGlyph(ch, std::min(width, 2), lineDrawing ? kLineDrawing : 0);
}

void TerminalScreen::putGlyph(char32_t ch, int width, std::uint16_t marks) {
  if (width > cols_) return;
  if (cursor_.pendingWrap) {
    wrapIfPending();
  }
  if (cursor_.col + width > cols_) {
    // A wide glyph that does not fit: it goes to the next line, or nowhere.
    if (!modes_.autowrap) return;
    // What it leaves of the line is blanked with the pen, as xterm.js does.
    Row& left = row(cursor_.row);
    const int from = cursor_.col;
    prepareCells(left, from, cols_ - from);
    fillCells(left.cells.data() + from, static_cast<int>(left.cells.size()) - from, Cell{0, cursor_.pen, 1, false});
    if (cursor_.pen != Pen{}) left.grow(cols_);
    cursor_.col = 0;
    index();
  }
  Row& r = row(cursor_.row);
  const int col = cursor_.col;
  if (modes_.insert) insertChars(width);
  prepareCells(r, col, width);
  Pen pen = cursor_.pen;
  pen.attrs |= marks;
  r.cells[col] = Cell{static_cast<std::uint32_t>(ch), pen, static_cast<std::uint8_t>(width), false};
  if (width == 2) r.cells[col + 1] = Cell{kContinuation, cursor_.pen, 1, false};
  r.grow(col + width);
  if (col + width >= cols_) {
    cursor_.col = cols_ - 1;
    cursor_.pendingWrap = true;
  } else {
    cursor_.col = col + width;
  }
}

void TerminalScreen::putCombining(char32_t ch) {
  int col = cursor_.pendingWrap ? cursor_.col : cursor_.col - 1;
  if (col < 0) return;
  Row& r = row(cursor_.row);
  if (r.cells[col].ch == kContinuation && col > 0) --col;
  Cell& cell = r.cells[col];
  if (cell.ch == 0 || cell.ch == kContinuation) return;
  Combining* extra = r.combiningAt(col);
  if (extra == nullptr) {
    r.combining.push_back(Combining{static_cast<std::uint16_t>(col), {}});
    extra = &r.combining.back();
  }
  for (auto& slot : extra->chars)
    if (slot == 0) {
      slot = ch;
      break;
    }
  cell.combining = true;
}

void TerminalScreen::execute(std::uint32_t control) {
  lastGlyph_ = 0;
  switch (control) {
    case 0x08:  // BS
      if (cursor_.col > 0) --cursor_.col;
      cursor_.pendingWrap = false;
      return;
    case 0x09:  // HT
      tab(1);
      return;
    case 0x0A:  // LF
    case 0x0B:  // VT
    case 0x0C:  // FF
      index();
      if (modes_.newLine) cursor_.col = 0;
      return;
    case 0x84:  // IND
      index();
      return;
    case 0x0D:  // CR
      cursor_.col = 0;
      cursor_.pendingWrap = false;
      return;
    case 0x0E:  // SO
      cursor_.shift = 1;
      return;
    case 0x0F:  // SI
      cursor_.shift = 0;
      return;
    case 0x85:  // NEL
      cursor_.col = 0;
      index();
      return;
    case 0x88:  // HTS
      tabs_[cursor_.col] = true;
      return;
    case 0x8D:  // RI
      reverseIndex();
      return;
    default:
      return;
  }
}

// Cursor moves.

void TerminalScreen::moveTo(int r, int c) {
  cursor_.row = std::clamp(r, 0, rows_ - 1);
  cursor_.col = std::clamp(c, 0, cols_ - 1);
  cursor_.pendingWrap = false;
}

void TerminalScreen::moveToAddressed(int r, int c) {
  if (cursor_.origin) {
    moveTo(std::clamp(r + top_, top_, bottom_ - 1), c);
    return;
  }
  moveTo(r, c);
}

void TerminalScreen::moveRows(int delta) {
  int r = cursor_.row + delta;
  if (delta < 0)
    r = std::max(r, cursor_.row >= top_ ? top_ : 0);
  else
    r = std::min(r, cursor_.row < bottom_ ? bottom_ - 1 : rows_ - 1);
  moveTo(r, cursor_.col);
}

void TerminalScreen::moveCols(int delta) { moveTo(cursor_.row, cursor_.col + delta); }

void TerminalScreen::index() {
  if (cursor_.row == bottom_ - 1)
    scrollUp(top_, bottom_, 1);
  else if (cursor_.row < rows_ - 1)
    ++cursor_.row;
  cursor_.pendingWrap = false;
}

void TerminalScreen::reverseIndex() {
  if (cursor_.row == top_)
    scrollDown(top_, bottom_, 1);
  else if (cursor_.row > 0)
    --cursor_.row;
  cursor_.pendingWrap = false;
}

void TerminalScreen::tab(int count) {
  int c = cursor_.col;
  while (count-- > 0 && c < cols_ - 1) {
    ++c;
    while (c < cols_ - 1 && !tabs_[c]) ++c;
  }
  // At the last column already, a tab changes nothing.
  if (c != cursor_.col) moveTo(cursor_.row, c);
}

void TerminalScreen::backTab(int count) {
  int c = cursor_.col;
  while (count-- > 0 && c > 0) {
    --c;
    while (c > 0 && !tabs_[c]) --c;
  }
  moveTo(cursor_.row, c);
}

// Editing.

// The scrollback keeps a copy of what the row shows, without the blanks
// never written at its end: the host's memory follows the output, not the
// screen's width times the scrollback's length. A slot's storage is reused
// while it fits the line (and is not far larger).
void TerminalScreen::pushScrollback(Row& r) {
  if (scrollbackLimit_ == 0) return;
  // Indices wrap by a comparison, not a division: this runs for every line
  // of output.
  std::size_t index = ringHead_;
  if (ringCount_ < scrollbackLimit_) {
    index = ringHead_ + ringCount_;
    if (index >= scrollbackLimit_) index -= scrollbackLimit_;
    if (index == ring_.size()) ring_.emplace_back();
    ++ringCount_;
  } else if (++ringHead_ == scrollbackLimit_) {
    ringHead_ = 0;
  }
  Row& kept = ring_[index];
  int shown = std::min(r.extent, static_cast<int>(r.cells.size()));
  while (shown > 0 && r.cells[static_cast<std::size_t>(shown - 1)] == Cell{}) --shown;
  const auto size = static_cast<std::size_t>(shown);
  if (kept.cells.capacity() > 2 * size + 16) std::vector<Cell>().swap(kept.cells);
  kept.cells.assign(r.cells.begin(), r.cells.begin() + shown);
  kept.combining = r.combining;
  kept.extent = shown;
}

bool TerminalScreen::popScrollback(Row& r) {
  if (ringCount_ == 0) return false;
  std::swap(r, ring_[(ringHead_ + ringCount_ - 1) % scrollbackLimit_]);
  --ringCount_;
  return true;
}

void TerminalScreen::clearScrollback() {
  ring_.clear();
  ringHead_ = 0;
  ringCount_ = 0;
}

void TerminalScreen::Lines::straighten() {
  std::rotate(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(base), rows.end());
  base = 0;
}

// Rows leaving the top of the primary screen go to the scrollback.
void TerminalScreen::scrollUp(int top, int bottom, int count) {
  const int height = bottom - top;
  if (height <= 0 || count <= 0) return;
  Lines& lines = active().lines;
  const Pen blank = erasePen();
  const int n = std::min(count, height);
  if (top == 0 && !altActive_)
    for (int i = 0; i < n; ++i) pushScrollback(lines.row(i));
  if (n == height) {
    for (int i = top; i < bottom; ++i) clearRow(lines.row(i), blank);
    return;
  }
  if (top == 0 && bottom == rows_) {
    // The whole screen: the ring turns, the rows that left come back blank.
    lines.base += static_cast<std::size_t>(n);
    if (lines.base >= lines.rows.size()) lines.base -= lines.rows.size();
  } else {
    for (int i = top; i + n < bottom; ++i) std::swap(lines.row(i), lines.row(i + n));
  }
  for (int i = bottom - n; i < bottom; ++i) clearRow(lines.row(i), blank);
}

void TerminalScreen::scrollDown(int top, int bottom, int count) {
  const int height = bottom - top;
  if (height <= 0 || count <= 0) return;
  Lines& lines = active().lines;
  const Pen blank = erasePen();
  const int n = std::min(count, height);
  if (n < height) {
    if (top == 0 && bottom == rows_) {
      const std::size_t size = lines.rows.size();
      lines.base = (lines.base + size - static_cast<std::size_t>(n)) % size;
    } else {
      for (int i = bottom - 1; i - n >= top; --i) std::swap(lines.row(i), lines.row(i - n));
    }
  }
  for (int i = top; i < top + n; ++i) clearRow(lines.row(i), blank);
}

void TerminalScreen::insertLines(int count) {
  if (cursor_.row < top_ || cursor_.row >= bottom_) return;
  // Rows below the cursor move; nothing goes to the scrollback.
  scrollDown(cursor_.row, bottom_, count);
  moveTo(cursor_.row, 0);
}

void TerminalScreen::deleteLines(int count) {
  if (cursor_.row < top_ || cursor_.row >= bottom_) return;
  const int height = bottom_ - cursor_.row;
  const int n = std::min(count, height);
  Lines& lines = active().lines;
  for (int i = cursor_.row; i + n < bottom_; ++i) std::swap(lines.row(i), lines.row(i + n));
  for (int i = bottom_ - n; i < bottom_; ++i) clearRow(lines.row(i), erasePen());
  moveTo(cursor_.row, 0);
}

void TerminalScreen::insertChars(int count) {
  Row& r = row(cursor_.row);
  const int col = cursor_.col;
  const int n = std::min(count, cols_ - col);
  repairWide(r, col);  // a wide glyph split at the cursor loses its left half
  if (r.cells[col].ch == kContinuation) r.cells[col - 1] = Cell{};
  std::move_backward(r.cells.begin() + col, r.cells.end() - n, r.cells.end());
  for (auto& extra : r.combining) extra.col = static_cast<std::uint16_t>(extra.col + (extra.col >= col ? n : 0));
  std::erase_if(r.combining, [&](const Combining& c) { return c.col >= cols_; });
  fillCells(r.cells.data() + col, n, Cell{0, erasePen(), 1, false});
  r.extent = std::min(cols_, std::max(r.extent, col) + n);
  repairWide(r, cols_ - 1);
  cursor_.pendingWrap = false;
}

void TerminalScreen::deleteChars(int count) {
  Row& r = row(cursor_.row);
  const int col = cursor_.col;
  const int n = std::min(count, cols_ - col);
  if (r.cells[col].ch == kContinuation && col > 0) r.cells[col - 1] = Cell{};
  dropCombiningIn(r, col, col + n);
  std::move(r.cells.begin() + col + n, r.cells.end(), r.cells.begin() + col);
  for (auto& extra : r.combining)
    if (extra.col >= col + n) extra.col = static_cast<std::uint16_t>(extra.col - n);
  fillCells(r.cells.data() + r.cells.size() - n, n, Cell{0, erasePen(), 1, false});
  if (erasePen() != Pen{}) r.extent = cols_;
  repairWide(r, col);
  cursor_.pendingWrap = false;
}

void TerminalScreen::eraseCells(int rowIndex, int from, int to, bool selective) {
  from = std::clamp(from, 0, cols_);
  to = std::clamp(to, 0, cols_);
  if (from >= to) return;
  Row& r = row(rowIndex);
  const Cell blank{0, erasePen(), 1, false};
  if (blank != Cell{}) r.grow(to);
  for (int c = from; c < to; ++c) {
    Cell& cell = r.cells[c];
    if (selective && (cell.pen.attrs & kProtected)) continue;
    if (cell.combining) r.dropCombining(c);
    cell = blank;
  }
  repairWide(r, from - 1);
  repairWide(r, to);
}

void TerminalScreen::eraseRows(int from, int to, bool selective) {
  for (int r = from; r < to; ++r) {
    if (selective)
      eraseCells(r, 0, cols_, true);
    else
      clearRow(row(r), erasePen());
  }
}

// A cursor waiting to wrap stands past the last column: erasing from it to
// the right leaves that column alone, as xterm.js and tmux do.
int TerminalScreen::eraseStart() const { return cursor_.col + (cursor_.pendingWrap ? 1 : 0); }

void TerminalScreen::eraseDisplay(int mode, bool selective) {
  switch (mode) {
    case 0:
      eraseCells(cursor_.row, eraseStart(), cols_, selective);
      eraseRows(cursor_.row + 1, rows_, selective);
      return;
    case 1:
      eraseRows(0, cursor_.row, selective);
      eraseCells(cursor_.row, 0, cursor_.col + 1, selective);
      return;
    case 2:
      eraseRows(0, rows_, selective);
      return;
    case 3:
      if (!selective) clearScrollback();
      return;
    default:
      return;
  }
}

void TerminalScreen::eraseLine(int mode, bool selective) {
  switch (mode) {
    case 0:
      eraseCells(cursor_.row, eraseStart(), cols_, selective);
      return;
    case 1:
      eraseCells(cursor_.row, 0, cursor_.col + 1, selective);
      return;
    case 2:
      eraseCells(cursor_.row, 0, cols_, selective);
      return;
    default:
      return;
  }
}

// Escape and control sequences.

void TerminalScreen::escDispatch(char first, char second, char final) {
  lastGlyph_ = 0;
  if (first == 0) {
    switch (final) {
      case '7':
        saveCursor();
        return;
      case '8':
        restoreCursor();
        return;
      case 'D':
        index();
        return;
      case 'E':
        cursor_.col = 0;
        index();
        return;
      case 'H':
        tabs_[cursor_.col] = true;
        return;
      case 'M':
        reverseIndex();
        return;
      case 'c':
        reset();
        return;
      case '=':
        modes_.keypad = true;
        return;
      case '>':
        modes_.keypad = false;
        return;
      case 'n':  // LS2
      case '}':  // LS2R, taken for GL as the page's terminal does
        cursor_.shift = 2;
        return;
      case 'o':  // LS3
      case '|':  // LS3R
        cursor_.shift = 3;
        return;
      case '~':  // LS1R
        cursor_.shift = 1;
        return;
      case 'N':  // SS2
        singleShift_ = 2;
        return;
      case 'O':  // SS3
        singleShift_ = 3;
        return;
      default:
        return;
    }
  }
  if (second != 0) return;
  switch (first) {
    case '(':
      designate(0, final);
      return;
    case ')':
      designate(1, final);
      return;
    case '*':
      designate(2, final);
      return;
    case '+':
      designate(3, final);
      return;
    case '#':
      if (final == '8') alignmentTest();
      return;
    default:
      return;
  }
}

void TerminalScreen::designate(int set, char final) {
  Charset& charset = cursor_.charsets[static_cast<std::size_t>(set)];
  switch (final) {
    case '0':
      charset = Charset::DecGraphics;
      return;
    case 'A':
      charset = Charset::British;
      return;
    case 'B':
      charset = Charset::Ascii;
      return;
    default:
      return;
  }
}

namespace {

constexpr std::size_t kMaxLinks = 256;

// The number that starts an operating system command, or -1.
int oscNumber(std::string_view text, std::string_view& rest) {
  const auto semicolon = text.find(';');
  const std::string_view digits = text.substr(0, semicolon);
  if (digits.empty() || digits.size() > 4) return -1;
  int number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  rest = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
  return number;
}

}  // namespace

void TerminalScreen::oscDispatch(std::string_view text) {
  lastGlyph_ = 0;
  std::string_view rest;
  switch (oscNumber(text, rest)) {
    case 0:
      title_.assign(rest);
      iconName_.assign(rest);
      return;
    case 1:
      iconName_.assign(rest);
      return;
    case 2:
      title_.assign(rest);
      return;
    case 8: {
      // Parameters, then the target (which may hold ';' itself).
      const auto semicolon = rest.find(';');
      if (semicolon == std::string_view::npos) return;
      setHyperlink(rest.substr(0, semicolon), rest.substr(semicolon + 1));
      return;
    }
    default:
      return;
  }
}

void TerminalScreen::setHyperlink(std::string_view params, std::string_view uri) {
  if (uri.empty()) {
    cursor_.pen.link = 0;
    return;
  }
  Hyperlink link{{}, std::string(uri)};
  // Parameters are key=value pairs apart by ':'; only the id matters.
  while (!params.empty()) {
    const auto colon = params.find(':');
    const std::string_view param = params.substr(0, colon);
    if (param.starts_with("id=")) {
      link.id.assign(param.substr(3));
      break;
    }
    params = colon == std::string_view::npos ? std::string_view() : params.substr(colon + 1);
  }
  cursor_.pen.link = registerLink(std::move(link));
}

std::uint16_t TerminalScreen::registerLink(Hyperlink link) {
  for (std::size_t i = 0; i < links_.size(); ++i)
    if (links_[i] == link) return static_cast<std::uint16_t>(i + 1);
  if (links_.size() >= kMaxLinks) dropUnusedLinks();
  // Every one still shown: the new text goes without its link.
  if (links_.size() >= kMaxLinks) return 0;
  links_.push_back(std::move(link));
  return static_cast<std::uint16_t>(links_.size());
}

void TerminalScreen::dropUnusedLinks() {
  std::vector<std::uint16_t> renumbered(links_.size() + 1, 0);
  const auto mark = [&](const Pen& pen) {
    if (pen.link != 0) renumbered[pen.link] = 1;
  };
  const auto forEachRow = [&](auto&& visit) {
    for (Buffer* buffer : {&primary_, &alternate_})
      for (auto& row : buffer->lines.rows) visit(row);
    for (std::size_t i = 0; i < ringCount_; ++i) visit(ring_[(ringHead_ + i) % scrollbackLimit_]);
  };
  forEachRow([&](const Row& row) {
    for (const auto& cell : row.cells) mark(cell.pen);
  });
  mark(cursor_.pen);
  for (Buffer* buffer : {&primary_, &alternate_})
    if (buffer->saved) mark(buffer->saved->pen);
  std::vector<Hyperlink> kept;
  for (std::size_t i = 1; i < renumbered.size(); ++i)
    if (renumbered[i] != 0) {
      kept.push_back(std::move(links_[i - 1]));
      renumbered[i] = static_cast<std::uint16_t>(kept.size());
    }
  links_ = std::move(kept);
  const auto renumber = [&](Pen& pen) { pen.link = renumbered[pen.link]; };
  forEachRow([&](Row& row) {
    for (auto& cell : row.cells) renumber(cell.pen);
  });
  renumber(cursor_.pen);
  for (Buffer* buffer : {&primary_, &alternate_})
    if (buffer->saved) renumber(buffer->saved->pen);
}

void TerminalScreen::csiDispatch(const CsiParams& p, char final) {
  const char32_t repeated = std::exchange(lastGlyph_, 0);
  const int n = p.atLeast(0, 1);
  if (p.marker == '?') {
    if (p.intermediate != 0) return;
    switch (final) {
      case 'h':
      case 'l':
        for (int i = 0; i < p.count; ++i) setPrivateMode(p.get(i, 0), final == 'h');
        return;
      case 'J':
        eraseDisplay(p.get(0, 0), true);
        return;
      case 'K':
        eraseLine(p.get(0, 0), true);
        return;
      default:
        return;
    }
  }
  if (p.marker != 0) return;
  if (p.intermediate != 0) {
    if (p.intermediate == ' ' && final == 'q') {
      const int style = p.get(0, 0);
      if (style <= 6) modes_.cursorStyle = style;
    } else if (p.intermediate == '"' && final == 'q') {
      const int protection = p.get(0, 0);
      if (protection == 1)
        cursor_.pen.attrs |= kProtected;
      else if (protection == 0 || protection == 2)
        cursor_.pen.attrs &= ~kProtected;
    } else if (p.intermediate == '!' && final == 'p') {
      softReset();
    }
    return;
  }
  switch (final) {
    case '@':
      insertChars(n);
      return;
    case 'A':
      moveRows(-n);
      return;
    case 'B':
    case 'e':
      moveRows(n);
      return;
    case 'C':
    case 'a':
      moveCols(n);
      return;
    case 'D':
      moveCols(-n);
      return;
    case 'E':
      moveRows(n);
      cursor_.col = 0;
      return;
    case 'F':
      moveRows(-n);
      cursor_.col = 0;
      return;
    case 'G':
    case '`':
      moveTo(cursor_.row, n - 1);
      return;
    case 'H':
    case 'f':
      moveToAddressed(p.atLeast(0, 1) - 1, p.atLeast(1, 1) - 1);
      return;
    case 'I':
      tab(n);
      return;
    case 'J':
      eraseDisplay(p.get(0, 0), false);
      return;
    case 'K':
      eraseLine(p.get(0, 0), false);
      return;
    case 'L':
      insertLines(n);
      return;
    case 'M':
      deleteLines(n);
      return;
    case 'P':
      deleteChars(n);
      return;
    case 'S':
      scrollUp(top_, bottom_, n);
      return;
    case 'T':
      // With more parameters this is xterm's mouse highlight tracking.
      if (p.count <= 1) scrollDown(top_, bottom_, n);
      return;
    case 'X':
      // Unlike EL, ECH ends a wrap waiting at the last column.
      cursor_.pendingWrap = false;
      eraseCells(cursor_.row, cursor_.col, cursor_.col + n, false);
      return;
    case 'Z':
      backTab(n);
      return;
    case 'b':
      if (repeated == 0) return;
      for (int i = std::min(n, rows_ * cols_); i > 0; --i) printCodepoint(repeated);
      return;
    case 'd':
      moveToAddressed(n - 1, cursor_.col);
      return;
    case 'g':
      if (p.get(0, 0) == 0)
        tabs_[cursor_.col] = false;
      else if (p.get(0, 0) == 3)
        std::fill(tabs_.begin(), tabs_.end(), false);
      return;
    case 'h':
    case 'l':
      setMode(p, final == 'h');
      return;
    case 'm':
      selectGraphicRendition(p);
      return;
    case 'r':
      setScrollRegion(p.atLeast(0, 1), p.atLeast(1, rows_));
      return;
    case 's':
      saveCursor();
      return;
    case 'u':
      restoreCursor();
      return;
    default:
      return;
  }
}

void TerminalScreen::setMode(const CsiParams& p, bool on) {
  for (int i = 0; i < p.count; ++i) {
    if (p.get(i, 0) == 4) modes_.insert = on;
    if (p.get(i, 0) == 20) modes_.newLine = on;
  }
}

void TerminalScreen::setPrivateMode(int mode, bool on) {
  const auto tracking = [&](MouseTracking kind) { modes_.mouse = on ? kind : MouseTracking::Off; };
  const auto encoding = [&](MouseEncoding kind) { modes_.mouseEncoding = on ? kind : MouseEncoding::Default; };
  switch (mode) {
    case 1:
      modes_.cursorKeys = on;
      return;
    case 6:
      cursor_.origin = on;
      moveToAddressed(0, 0);
      return;
    case 5:
      modes_.reverseScreen = on;
      return;
    case 7:
      modes_.autowrap = on;
      return;
    case 12:
      modes_.cursorBlink = on;
      return;
    case 9:
      tracking(MouseTracking::X10);
      return;
    case 25:
      modes_.cursorVisible = on;
      return;
    case 47:
    case 1047:
      switchScreen(on, false);
      return;
    case 66:
      modes_.keypad = on;
      return;
    case 1000:
      tracking(MouseTracking::Normal);
      return;
    case 1001:
      tracking(MouseTracking::Highlight);
      return;
    case 1002:
      tracking(MouseTracking::ButtonEvent);
      return;
    case 1003:
      tracking(MouseTracking::AnyEvent);
      return;
    case 1004:
      modes_.focusEvents = on;
      return;
    case 1005:
      encoding(MouseEncoding::Utf8);
      return;
    case 1006:
      encoding(MouseEncoding::Sgr);
      return;
    case 1015:
      encoding(MouseEncoding::Urxvt);
      return;
    case 1016:
      encoding(MouseEncoding::SgrPixels);
      return;
    case 1048:
      if (on)
        saveCursor();
      else
        restoreCursor();
      return;
    case 1049:
      switchScreen(on, true);
      return;
    case 2004:
      modes_.bracketedPaste = on;
      return;
    default:
      return;
  }
}

namespace {

// An extended colour (38, 48, 58) starting at parameter i: either its
// sub-parameters (38:5:n, 38:2:r:g:b, 38:2:id:r:g:b) or the parameters
// after it (38;5;n, 38;2;r;g;b). Returns the last parameter it took.
int extendedColor(const CsiParams& p, int i, int groupEnd, Color& out) {
  const auto value = [&](int k) { return p.get(k, 0); };
  const auto setRgb = [&](int k) {
    if (value(k) <= 255 && value(k + 1) <= 255 && value(k + 2) <= 255)
      out = Color::rgb(static_cast<std::uint8_t>(value(k)), static_cast<std::uint8_t>(value(k + 1)),
                       static_cast<std::uint8_t>(value(k + 2)));
  };
  if (groupEnd > i) {
    const int subs = groupEnd - i;
    if (value(i + 1) == 5 && subs >= 2 && value(i + 2) <= 255) out = Color::indexed(static_cast<std::uint8_t>(value(i + 2)));
    if (value(i + 1) == 2 && subs >= 4) setRgb(groupEnd - 2);
    return groupEnd;
  }
  if (i + 1 >= p.count) return i;
  switch (value(i + 1)) {
    case 5:
      if (i + 2 >= p.count) return p.count - 1;
      if (value(i + 2) <= 255) out = Color::indexed(static_cast<std::uint8_t>(value(i + 2)));
      return i + 2;
    case 2:
      if (i + 4 >= p.count) return p.count - 1;
      setRgb(i + 2);
      return i + 4;
    default:
      return i + 1;
  }
}

}  // namespace

void TerminalScreen::selectGraphicRendition(const CsiParams& p) {
  Pen& pen = cursor_.pen;
  // Protection and the hyperlink are not renditions: they stay.
  const auto resetPen = [&] {
    pen = Pen{Color{}, Color{}, Color{}, static_cast<std::uint16_t>(pen.attrs & kProtected), pen.link};
  };
  if (p.count == 0) {
    resetPen();
    return;
  }
  const auto flag = [&](std::uint16_t bits, bool on) {
    pen.attrs = static_cast<std::uint16_t>(on ? (pen.attrs | bits) : (pen.attrs & ~bits));
  };
  for (int i = 0; i < p.count; ++i) {
    int groupEnd = i;
    while (groupEnd + 1 < p.count && p.hasSub(groupEnd)) ++groupEnd;
    const int v = p.get(i, 0);
    switch (v) {
      case 0:
        resetPen();
        break;
      case 1:
        flag(kBold, true);
        break;
      case 2:
        flag(kDim, true);
        break;
      case 3:
        flag(kItalic, true);
        break;
      case 4:
        if (groupEnd > i) {
          const int style = p.get(i + 1, 0);
          if (style <= static_cast<int>(Underline::Dashed)) pen.setUnderline(static_cast<Underline>(style));
        } else {
          pen.setUnderline(Underline::Single);
        }
        break;
      case 5:
      case 6:
        flag(kBlink, true);
        break;
      case 7:
        flag(kReverse, true);
        break;
      case 8:
        flag(kConceal, true);
        break;
      case 9:
        flag(kStrike, true);
        break;
      case 21:
        pen.setUnderline(Underline::Double);
        break;
      case 22:
        flag(kBold | kDim, false);
        break;
      case 23:
        flag(kItalic, false);
        break;
      case 24:
        pen.setUnderline(Underline::None);
        break;
      case 25:
        flag(kBlink, false);
        break;
      case 27:
        flag(kReverse, false);
        break;
      case 28:
        flag(kConceal, false);
        break;
      case 29:
        flag(kStrike, false);
        break;
      case 38:
        i = extendedColor(p, i, groupEnd, pen.fg);
        continue;
      case 39:
        pen.fg = Color{};
        break;
      case 48:
        i = extendedColor(p, i, groupEnd, pen.bg);
        continue;
      case 49:
        pen.bg = Color{};
        break;
      case 53:
        flag(kOverline, true);
        break;
      case 55:
        flag(kOverline, false);
        break;
      case 58:
        i = extendedColor(p, i, groupEnd, pen.underline);
        continue;
      case 59:
        pen.underline = Color{};
        break;
      default:
        if (v >= 30 && v <= 37) pen.fg = Color::indexed(static_cast<std::uint8_t>(v - 30));
        if (v >= 40 && v <= 47) pen.bg = Color::indexed(static_cast<std::uint8_t>(v - 40));
        if (v >= 90 && v <= 97) pen.fg = Color::indexed(static_cast<std::uint8_t>(v - 90 + 8));
        if (v >= 100 && v <= 107) pen.bg = Color::indexed(static_cast<std::uint8_t>(v - 100 + 8));
        break;
    }
    i = groupEnd;  // sub-parameters of anything else are skipped
  }
}

void TerminalScreen::setScrollRegion(int top, int bottom) {
  bottom = std::min(bottom, rows_);
  if (top >= bottom) return;  // a region holds two rows at least
  top_ = top - 1;
  bottom_ = bottom;
  moveToAddressed(0, 0);
}

void TerminalScreen::saveCursor() { active().saved = cursor_; }

void TerminalScreen::restoreCursor() {
  // The hyperlink is not part of what DECSC saves.
  const std::uint16_t link = cursor_.pen.link;
  cursor_ = active().saved.value_or(CursorState{});
  cursor_.pen.link = link;
  // In origin mode the cursor stays inside the region, as xterm keeps it.
  cursor_.row = cursor_.origin ? std::clamp(cursor_.row, top_, bottom_ - 1) : std::min(cursor_.row, rows_ - 1);
  if (cursor_.col >= cols_) {
    cursor_.col = cols_ - 1;
    cursor_.pendingWrap = false;
  }
}

void TerminalScreen::switchScreen(bool alternate, bool saveRestore) {
  if (alternate) {
    if (altActive_) return;
    if (saveRestore) saveCursor();
    altActive_ = true;
    // Cleared with the background in use, as xterm and xterm.js do.
    for (auto& r : alternate_.lines.rows) clearRow(r, erasePen());
    alternate_.saved.reset();
    return;
  }
  if (altActive_) alternate_.saved.reset();
  altActive_ = false;
  if (saveRestore) restoreCursor();
}

void TerminalScreen::softReset() {
  modes_.insert = false;
  modes_.autowrap = true;
  modes_.cursorKeys = false;
  modes_.keypad = false;
  modes_.cursorVisible = true;
  top_ = 0;
  bottom_ = rows_;
  const int r = cursor_.row;
  const int c = cursor_.col;
  cursor_ = CursorState{};
  cursor_.row = r;
  cursor_.col = c;
  active().saved.reset();
}

void TerminalScreen::alignmentTest() {
  for (int r = 0; r < rows_; ++r) {
    Row& line = row(r);
    clearRow(line, Pen{});
    for (auto& cell : line.cells) cell.ch = 'E';
    line.extent = cols_;
  }
  top_ = 0;
  bottom_ = rows_;
  cursor_.origin = false;
  moveTo(0, 0);
}

// As terminals do without reflow: a primary screen that loses rows first
// scrolls the rows above the cursor into the scrollback; one that gains
// rows takes them back from the scrollback.
void TerminalScreen::resizeGrid(int newRows, int newCols) {
  if (!altActive_ && newRows < rows_) {
    int last = rows_ - 1;
    for (; last >= newRows; --last)
      if (!isBlankRow(primary_.lines.row(last)) || cursor_.row == last) break;
    // Never past the cursor's row; rows below it that do not fit are cut.
    const int scrolled = std::min(last + 1 - newRows, cursor_.row);
    if (scrolled > 0) {
      scrollUp(0, rows_, scrolled);
      cursor_.row -= scrolled;
    }
  }

  const Cell blank{0, erasePen(), 1, false};
  for (Buffer* buffer : {&primary_, &alternate_}) {
    Lines& lines = buffer->lines;
    lines.straighten();
    lines.rows.resize(newRows);
    for (auto& line : lines.rows) {
      if (line.cells.empty()) {
        line.clear(newCols, erasePen());
        continue;
      }
      if (newCols > static_cast<int>(line.cells.size()) && blank != Cell{}) line.extent = newCols;
      line.cells.resize(newCols, blank);
      line.extent = std::min(line.extent, newCols);
      std::erase_if(line.combining, [&](const Combining& c) { return c.col >= newCols; });
      repairWide(line, newCols - 1);
    }
  }
  const int oldRows = rows_;
  rows_ = newRows;
  cols_ = newCols;

  if (!altActive_ && newRows > oldRows) {
    for (int added = newRows - oldRows; added > 0; --added) {
      Row popped;
      if (!popScrollback(popped)) break;
      scrollDown(0, rows_, 1);
      popped.extent = std::min(static_cast<int>(popped.cells.size()), newCols);
      popped.cells.resize(newCols, Cell{});
      // Scrollback keeps what a line shows, not its protection.
      for (auto& cell : popped.cells) cell.pen.attrs &= ~kProtected;
      std::erase_if(popped.combining, [&](const Combining& c) { return c.col >= newCols; });
      repairWide(popped, newCols - 1);
      std::swap(primary_.lines.row(0), popped);
      ++cursor_.row;
    }
  }

  const std::size_t oldCols = tabs_.size();
  tabs_.resize(newCols, false);
  for (std::size_t c = oldCols; c < tabs_.size(); ++c) tabs_[c] = c % kTabWidth == 0;
  top_ = 0;
  bottom_ = rows_;
  cursor_.row = std::min(cursor_.row, rows_ - 1);
  cursor_.col = std::min(cursor_.col, cols_ - 1);
  cursor_.pendingWrap = false;
  for (Buffer* buffer : {&primary_, &alternate_})
    if (buffer->saved) {
      buffer->saved->row = std::min(buffer->saved->row, rows_ - 1);
      buffer->saved->col = std::min(buffer->saved->col, cols_ - 1);
      buffer->saved->pendingWrap = false;
    }
}

}  // namespace orvane::session_host
