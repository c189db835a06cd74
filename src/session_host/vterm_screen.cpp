#include "session_host/vterm_screen.h"

#include <vterm.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "session_host/repaint.h"

namespace orvane::session_host {
namespace {

Color toColor(const VTermColor& color) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&color) || VTERM_COLOR_IS_DEFAULT_BG(&color)) return Color{};
  if (VTERM_COLOR_IS_INDEXED(&color)) return Color::indexed(color.indexed.idx);
  return Color::rgb(color.rgb.red, color.rgb.green, color.rgb.blue);
}

void setFlag(std::uint16_t& attrs, std::uint16_t flag, bool on) { attrs = on ? (attrs | flag) : (attrs & ~flag); }

void setField(std::uint16_t& attrs, std::uint16_t mask, int shift, int value) {
  attrs = static_cast<std::uint16_t>((attrs & ~mask) | ((value << shift) & mask));
}

bool isBlankRow(const Row& row) {
  return std::ranges::all_of(row.cells, [](const Cell& c) { return c.ch == 0; });
}

VTermRect clip(VTermRect rect, int rows, int cols) {
  rect.start_row = std::clamp(rect.start_row, 0, rows);
  rect.end_row = std::clamp(rect.end_row, 0, rows);
  rect.start_col = std::clamp(rect.start_col, 0, cols);
  rect.end_col = std::clamp(rect.end_col, 0, cols);
  return rect;
}

}  // namespace

// libvterm calls C functions; a failure must not unwind through it, so each
// callback records it and the operation that fed libvterm reports it.
struct VtermScreen::Callbacks {
  template <typename F>
  static int guarded(void* user, F&& body) {
    auto* self = static_cast<VtermScreen*>(user);
    if (self->failed_) return 1;
    try {
      return body(*self);
    } catch (...) {
      self->failed_ = true;
      return 1;
    }
  }

  // The hot path: one call per printed glyph, without calls of its own. Wide
  // glyphs, marks and a failed model take the slower path.
  static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
    auto& s = *static_cast<VtermScreen*>(user);
    if (static_cast<unsigned>(pos.row) >= static_cast<unsigned>(s.rows_) ||
        static_cast<unsigned>(pos.col) >= static_cast<unsigned>(s.cols_))
      return 1;
    Row& row = s.active().row(pos.row);
    Cell& cell = row.cells[static_cast<std::size_t>(pos.col)];
    const std::uint32_t* chars = info->chars;
    if (cell.combining | (chars[0] != 0 && chars[1] != 0) | (info->width != 1) | s.failed_) [[unlikely]]
      return putglyphWithMarks(s, row, info, pos.col);
    cell.ch = chars[0];
    cell.pen = s.pen_;
    if (info->protected_cell) cell.pen.attrs |= kProtected;
    cell.width = 1;
    return 1;
  }

  [[gnu::noinline]] static int putglyphWithMarks(VtermScreen& s, Row& row, VTermGlyphInfo* info, int col) {
    return guarded(&s, [&](VtermScreen&) {
      const std::uint32_t* chars = info->chars;
      const bool marks = chars[0] != 0 && chars[1] != 0;
      row.dropCombining(col);
      if (marks) {
        Combining extra{static_cast<std::uint16_t>(col), {}};
        for (int i = 0; i < kMaxCombining && chars[i + 1] != 0; ++i) extra.chars[i] = chars[i + 1];
        row.combining.push_back(extra);
      }
      Pen pen = s.pen_;
      if (info->protected_cell) pen.attrs |= kProtected;
      row.cells[col] = Cell{chars[0], pen, static_cast<std::uint8_t>(info->width), marks};
      markContinuation(s, row, info->width, col);
      return 1;
    });
  }

  static void markContinuation(VtermScreen& s, Row& row, int width, int col) {
    for (int i = 1; i < width && col + i < s.cols_; ++i) {
      Cell& next = row.cells[col + i];
      if (next.combining) row.dropCombining(col + i);
      next = Cell{kContinuation, s.pen_, 1, false};
    }
  }

  static int movecursor(VTermPos, VTermPos, int, void*) { return 1; }

  static int scrollrect(VTermRect rect, int downward, int rightward, void* user) {
    return guarded(user, [&](VtermScreen& s) {
      rect = clip(rect, s.rows_, s.cols_);
      // Anything but whole rows moving vertically is done cell by cell
      // through moverect and erase.
      if (rightward != 0 || rect.start_col != 0 || rect.end_col != s.cols_) return 0;
      s.scrollRows(rect.start_row, rect.end_row, downward);
      return 1;
    });
  }

  static int moverect(VTermRect dest, VTermRect src, void* user) {
    return guarded(user, [&](VtermScreen& s) {
      dest = clip(dest, s.rows_, s.cols_);
      src = clip(src, s.rows_, s.cols_);
      const int height = std::min(dest.end_row - dest.start_row, src.end_row - src.start_row);
      const int width = std::min(dest.end_col - dest.start_col, src.end_col - src.start_col);
      if (height <= 0 || width <= 0) return 1;
      auto& lines = s.active();
      const bool upward = dest.start_row <= src.start_row;
      for (int i = 0; i < height; ++i) {
        const int k = upward ? i : height - 1 - i;
        Row& from = lines.row(src.start_row + k);
        Row& to = lines.row(dest.start_row + k);
        std::vector<Combining> moved;
        for (const auto& c : from.combining)
          if (c.col >= src.start_col && c.col < src.start_col + width) moved.push_back(c);
        std::memmove(to.cells.data() + dest.start_col, from.cells.data() + src.start_col, width * sizeof(Cell));
        std::erase_if(to.combining, [&](const Combining& c) {
          return c.col >= dest.start_col && c.col < dest.start_col + width;
        });
        for (auto c : moved) {
          c.col = static_cast<std::uint16_t>(c.col - src.start_col + dest.start_col);
          to.combining.push_back(c);
        }
      }
      return 1;
    });
  }

  static int erase(VTermRect rect, int selective, void* user) {
    return guarded(user, [&](VtermScreen& s) {
      rect = clip(rect, s.rows_, s.cols_);
      const Cell blank{0, s.erasePen(), 1, false};
      auto& lines = s.active();
      for (int r = rect.start_row; r < rect.end_row; ++r) {
        Row& row = lines.row(r);
        for (int c = rect.start_col; c < rect.end_col; ++c) {
          Cell& cell = row.cells[c];
          if (selective && (cell.pen.attrs & kProtected)) continue;
          if (cell.combining) row.dropCombining(c);
          cell = blank;
        }
      }
      return 1;
    });
  }

  static int initpen(void* user) {
    return guarded(user, [](VtermScreen& s) {
      s.pen_ = Pen{};
      return 1;
    });
  }

  static int setpenattr(VTermAttr attr, VTermValue* val, void* user) {
    return guarded(user, [&](VtermScreen& s) {
      auto& attrs = s.pen_.attrs;
      switch (attr) {
        case VTERM_ATTR_BOLD:
          setFlag(attrs, kBold, val->boolean);
          break;
        case VTERM_ATTR_UNDERLINE:
          setField(attrs, kUnderlineMask, kUnderlineShift, val->number);
          break;
        case VTERM_ATTR_ITALIC:
          setFlag(attrs, kItalic, val->boolean);
          break;
        case VTERM_ATTR_BLINK:
          setFlag(attrs, kBlink, val->boolean);
          break;
        case VTERM_ATTR_REVERSE:
          setFlag(attrs, kReverse, val->boolean);
          break;
        case VTERM_ATTR_STRIKE:
          setFlag(attrs, kStrike, val->boolean);
          break;
        case VTERM_ATTR_FONT:
          setField(attrs, kFontMask, kFontShift, val->number);
          break;
        case VTERM_ATTR_FOREGROUND:
          s.pen_.fg = toColor(val->color);
          break;
        case VTERM_ATTR_BACKGROUND:
          s.pen_.bg = toColor(val->color);
          break;
        default:
          return 0;
      }
      return 1;
    });
  }

  static int settermprop(VTermProp prop, VTermValue* val, void* user) {
    return guarded(user, [&](VtermScreen& s) {
      if (prop == VTERM_PROP_ALTSCREEN) s.altActive_ = val->boolean != 0;
      if (prop == VTERM_PROP_CURSORVISIBLE) s.cursorVisible_ = val->boolean != 0;
      return 1;
    });
  }

  static int bell(void*) { return 1; }

  static int resize(int rows, int cols, VTermPos* delta, void* user) {
    return guarded(user, [&](VtermScreen& s) {
      int rowDelta = 0;
      s.resizeGrid(rows, cols, rowDelta);
      delta->row += rowDelta;
      return 1;
    });
  }

  static int setlineinfo(int, const VTermLineInfo*, const VTermLineInfo*, void*) { return 1; }

  static void discardOutput(const char*, std::size_t, void*) {}

  static constexpr VTermStateCallbacks table = {
      .putglyph = putglyph,
      .movecursor = movecursor,
      .scrollrect = scrollrect,
      .moverect = moverect,
      .erase = erase,
      .initpen = initpen,
      .setpenattr = setpenattr,
      .settermprop = settermprop,
      .bell = bell,
      .resize = resize,
      .setlineinfo = setlineinfo,
  };
};

Result<std::unique_ptr<VtermScreen>> VtermScreen::create(std::uint16_t rows, std::uint16_t cols,
                                                         std::size_t scrollbackRows) {
  try {
    std::unique_ptr<VtermScreen> screen(new VtermScreen(scrollbackRows));
    // libvterm cannot work without a cell; a size of 0 is kept by the
    // caller, the model uses 1.
    screen->rows_ = std::max<int>(rows, 1);
    screen->cols_ = std::max<int>(cols, 1);
    for (Lines* lines : {&screen->primary_, &screen->alternate_}) {
      lines->rows.resize(screen->rows_);
      for (auto& row : lines->rows) row.clear(screen->cols_, Pen{});
    }
    screen->vt_ = vterm_new(screen->rows_, screen->cols_);
    if (screen->vt_ == nullptr) return fail("create screen model: out of memory");
    vterm_set_utf8(screen->vt_, 1);
    // libvterm answers terminal queries itself; the host decides when they
    // are answered.
    vterm_output_set_callback(screen->vt_, &Callbacks::discardOutput, nullptr);
    screen->state_ = vterm_obtain_state(screen->vt_);
    vterm_state_set_callbacks(screen->state_, &Callbacks::table, screen.get());
    vterm_state_reset(screen->state_, 1);
    if (auto ok = screen->check(); !ok) return fail(ok.error());
    return screen;
  } catch (const std::exception& e) {
    return fail(std::string("create screen model: ") + e.what());
  }
}

VtermScreen::~VtermScreen() {
  if (vt_ != nullptr) vterm_free(vt_);
}

Status VtermScreen::check() const {
  if (failed_) return fail("screen model failed");
  return {};
}

Status VtermScreen::feed(std::string_view bytes) {
  if (auto ok = check(); !ok) return ok;
  vterm_input_write(vt_, bytes.data(), bytes.size());
  return check();
}

Status VtermScreen::setSize(std::uint16_t rows, std::uint16_t cols) {
  if (auto ok = check(); !ok) return ok;
  vterm_set_size(vt_, std::max<int>(rows, 1), std::max<int>(cols, 1));
  return check();
}

Status VtermScreen::resetView() { return check(); }

Status VtermScreen::appendContents(std::string& out) {
  if (auto ok = check(); !ok) return ok;
  try {
    std::vector<const Row*> rows;
    rows.reserve(rows_);
    for (int r = 0; r < rows_; ++r) rows.push_back(&visibleRow(r));
    appendRepaint(out, rows, cols_, pen_);
  } catch (const std::exception& e) {
    failed_ = true;
    return fail(std::string("render screen: ") + e.what());
  }
  return {};
}

Result<ScreenPosition> VtermScreen::cursor() {
  if (auto ok = check(); !ok) return fail(ok.error());
  VTermPos pos{};
  vterm_state_get_cursorpos(state_, &pos);
  return ScreenPosition{std::max(pos.row, 0), std::max(pos.col, 0)};
}

Result<bool> VtermScreen::alternateScreen() {
  if (auto ok = check(); !ok) return fail(ok.error());
  return altActive_;
}

Result<bool> VtermScreen::cursorHidden() {
  if (auto ok = check(); !ok) return fail(ok.error());
  return !cursorVisible_;
}

const Row& VtermScreen::scrollbackRow(std::size_t fromNewest) const {
  return ring_[(ringHead_ + ringCount_ - 1 - fromNewest) % scrollbackLimit_];
}

void VtermScreen::pushScrollback(Row& row) {
  if (scrollbackLimit_ == 0) return;
  if (ringCount_ < scrollbackLimit_) {
    const std::size_t index = (ringHead_ + ringCount_) % scrollbackLimit_;
    if (index == ring_.size()) ring_.emplace_back();
    std::swap(ring_[index], row);
    ++ringCount_;
    return;
  }
  std::swap(ring_[ringHead_], row);
  ringHead_ = (ringHead_ + 1) % scrollbackLimit_;
}

bool VtermScreen::popScrollback(Row& row) {
  if (ringCount_ == 0) return false;
  std::swap(row, ring_[(ringHead_ + ringCount_ - 1) % scrollbackLimit_]);
  --ringCount_;
  return true;
}

void VtermScreen::Lines::straighten() {
  std::rotate(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(base), rows.end());
  base = 0;
}

void VtermScreen::scrollRows(int top, int bottom, int count) {
  Lines& lines = active();
  const int height = bottom - top;
  if (height <= 0 || count == 0) return;
  const Pen blank = erasePen();
  // Scrolling a region by its height or more erases it, as libvterm does.
  if (std::abs(count) >= height) {
    for (int i = top; i < bottom; ++i) lines.row(i).clear(cols_, blank);
    return;
  }
  const int n = std::abs(count);
  if (count > 0 && top == 0 && !altActive_)
    for (int i = 0; i < n; ++i) pushScrollback(lines.row(i));
  if (top == 0 && bottom == rows_) {
    // The whole screen: the ring turns, the rows that left come back blank.
    const std::size_t size = lines.rows.size();
    lines.base = (lines.base + (count > 0 ? static_cast<std::size_t>(n) : size - static_cast<std::size_t>(n))) % size;
    const int first = count > 0 ? bottom - n : top;
    for (int i = first; i < first + n; ++i) lines.row(i).clear(cols_, blank);
    return;
  }
  // A region: rows move one by one.
  if (count > 0) {
    for (int i = top; i + n < bottom; ++i) std::swap(lines.row(i), lines.row(i + n));
    for (int i = bottom - n; i < bottom; ++i) lines.row(i).clear(cols_, blank);
  } else {
    for (int i = bottom - 1; i - n >= top; --i) std::swap(lines.row(i), lines.row(i - n));
    for (int i = top; i < top + n; ++i) lines.row(i).clear(cols_, blank);
  }
}

// As libvterm's own screen does it without reflow: a primary screen that
// loses rows first scrolls the rows above the cursor into the scrollback;
// one that gains rows takes them back from the scrollback.
void VtermScreen::resizeGrid(int newRows, int newCols, int& cursorDelta) {
  newRows = std::max(newRows, 1);
  newCols = std::max(newCols, 1);
  if (!altActive_ && newRows < rows_) {
    VTermPos cursor{};
    vterm_state_get_cursorpos(state_, &cursor);
    int row = rows_ - 1;
    for (; row >= newRows; --row)
      if (!isBlankRow(primary_.row(row)) || cursor.row == row) break;
    // Never past the cursor's row: libvterm would move the cursor above the
    // screen; rows below the cursor that do not fit are cut instead.
    const int scrolled = std::min(row + 1 - newRows, cursor.row);
    if (scrolled > 0) {
      scrollRows(0, rows_, scrolled);
      cursorDelta -= scrolled;
    }
  }

  const auto reshape = [&](Lines& lines) {
    lines.straighten();
    lines.rows.resize(newRows);
    for (auto& line : lines.rows) {
      if (line.cells.empty()) {
        line.clear(newCols, erasePen());
        continue;
      }
      line.cells.resize(newCols, Cell{0, erasePen(), 1, false});
      std::erase_if(line.combining, [&](const Combining& c) { return c.col >= newCols; });
    }
  };
  reshape(primary_);
  reshape(alternate_);
  const int oldRows = rows_;
  rows_ = newRows;
  cols_ = newCols;

  if (!altActive_ && newRows > oldRows) {
    for (int added = newRows - oldRows; added > 0; --added) {
      Row popped;
      if (!popScrollback(popped)) break;
      scrollRows(0, rows_, -1);
      popped.cells.resize(newCols, Cell{});
      // Scrollback keeps what a line shows, not its DECSCA protection.
      for (auto& cell : popped.cells) cell.pen.attrs &= ~kProtected;
      std::erase_if(popped.combining, [&](const Combining& c) { return c.col >= newCols; });
      std::swap(primary_.row(0), popped);
      ++cursorDelta;
    }
  }
}

}  // namespace orvane::session_host
