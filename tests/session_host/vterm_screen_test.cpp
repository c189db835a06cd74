// The screen model keeps its own cells over libvterm's state layer; libvterm's
// screen layer is the reference for what those cells must hold.

#include "session_host/vterm_screen.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <deque>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "session_host/repaint.h"

namespace orvane::session_host {
namespace {

constexpr std::size_t kScrollback = 1000;

Color fromVterm(const VTermColor& c) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return Color{};
  if (VTERM_COLOR_IS_INDEXED(&c)) return Color::indexed(c.indexed.idx);
  return Color::rgb(c.rgb.red, c.rgb.green, c.rgb.blue);
}

// libvterm's own screen with a scrollback kept the usual way.
class ReferenceScreen {
 public:
  ReferenceScreen(int rows, int cols) : vt_(vterm_new(rows, cols)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    static const VTermScreenCallbacks callbacks = {
        .damage = nullptr,
        .moverect = nullptr,
        .movecursor = nullptr,
        .settermprop = nullptr,
        .bell = nullptr,
        .resize = nullptr,
        .sb_pushline = &ReferenceScreen::push,
        .sb_popline = &ReferenceScreen::pop,
    };
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    vterm_screen_reset(screen_, 1);
  }
  ~ReferenceScreen() { vterm_free(vt_); }

  void feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  void resize(int rows, int cols) { vterm_set_size(vt_, rows, cols); }
  VTermScreenCell cell(int row, int col) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
    return c;
  }
  VTermPos cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }
  const std::deque<std::vector<VTermScreenCell>>& scrollback() const { return lines_; }

 private:
  static int push(int cols, const VTermScreenCell* cells, void* user) {
    auto* self = static_cast<ReferenceScreen*>(user);
    self->lines_.emplace_back(cells, cells + cols);
    if (self->lines_.size() > kScrollback) self->lines_.pop_front();
    return 1;
  }
  static int pop(int cols, VTermScreenCell* cells, void* user) {
    auto* self = static_cast<ReferenceScreen*>(user);
    if (self->lines_.empty()) return 0;
    auto& line = self->lines_.back();
    for (int c = 0; c < cols; ++c) {
      if (c < static_cast<int>(line.size())) {
        cells[c] = line[c];
      } else {
        cells[c] = VTermScreenCell{};
        cells[c].width = 1;
        vterm_color_rgb(&cells[c].fg, 0, 0, 0);
        cells[c].fg.type = VTERM_COLOR_DEFAULT_FG;
        cells[c].bg.type = VTERM_COLOR_DEFAULT_BG;
      }
    }
    self->lines_.pop_back();
    return 1;
  }

  VTerm* vt_;
  VTermScreen* screen_;
  std::deque<std::vector<VTermScreenCell>> lines_;
};

std::uint16_t attrsOf(const VTermScreenCell& c) {
  std::uint16_t a = 0;
  if (c.attrs.bold) a |= kBold;
  if (c.attrs.italic) a |= kItalic;
  if (c.attrs.blink) a |= kBlink;
  if (c.attrs.reverse) a |= kReverse;
  if (c.attrs.strike) a |= kStrike;
  a |= c.attrs.underline << kUnderlineShift;
  a |= c.attrs.font << kFontShift;
  return a;
}

// The first difference between one cell of each, or empty. Halves of wide
// glyphs that were partly overwritten are left out: libvterm 0.1 derives a
// cell's width from its neighbour and so treats them in ways of its own.
std::string compareCell(const Row& row, int col, const VTermScreenCell* expected, bool expectedNextIsContinuation) {
  const Cell& cell = row.cells[col];
  const bool nextIsContinuation =
      col + 1 < static_cast<int>(row.cells.size()) && row.cells[col + 1].ch == kContinuation;
  if (expected->chars[0] == kContinuation || cell.ch == kContinuation) return {};
  if (nextIsContinuation != expectedNextIsContinuation) return {};
  if (cell.ch != expected->chars[0])
    return "char " + std::to_string(cell.ch) + " != " + std::to_string(expected->chars[0]);
  const Combining* extra = row.combiningAt(col);
  for (int i = 1; i < VTERM_MAX_CHARS_PER_CELL && expected->chars[0] != 0; ++i) {
    const std::uint32_t mine = extra != nullptr ? extra->chars[i - 1] : 0;
    if (mine != expected->chars[i]) return "combining char differs";
    if (expected->chars[i] == 0) break;
  }
  // libvterm 0.1 gives erased cells every rendition of the pen; a terminal
  // erases with the colours only, as this model does.
  if (cell.ch != 0 && (cell.pen.attrs & ~kProtected) != attrsOf(*expected))
    return "attributes " + std::to_string(cell.pen.attrs & ~kProtected) + " != " + std::to_string(attrsOf(*expected));
  if (cell.ch != 0 && cell.width == 2 && !nextIsContinuation) return {};
  if (expected->chars[0] != 0 && (nextIsContinuation ? 2 : 1) != expected->width) return "width differs";
  if (!(cell.pen.fg == fromVterm(expected->fg))) return "foreground differs";
  if (!(cell.pen.bg == fromVterm(expected->bg))) return "background differs";
  return {};
}

std::string compareScreens(const VtermScreen& mine, const ReferenceScreen& reference) {
  for (int r = 0; r < mine.rows(); ++r)
    for (int c = 0; c < mine.cols(); ++c) {
      const auto expected = reference.cell(r, c);
      const bool nextContinues = c + 1 < mine.cols() && reference.cell(r, c + 1).chars[0] == kContinuation;
      if (auto diff = compareCell(mine.visibleRow(r), c, &expected, nextContinues); !diff.empty())
        return "cell " + std::to_string(r) + "," + std::to_string(c) + ": " + diff;
    }
  const VTermPos cursor = reference.cursor();
  if (const auto pos = const_cast<VtermScreen&>(mine).cursor(); pos->row != cursor.row || pos->col != cursor.col)
    return "cursor " + std::to_string(pos->row) + "," + std::to_string(pos->col) + " != " + std::to_string(cursor.row) +
           "," + std::to_string(cursor.col);
  const auto& lines = reference.scrollback();
  if (mine.scrollbackSize() != lines.size()) return "scrollback size differs";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& expected = lines[lines.size() - 1 - i];
    const Row& row = mine.scrollbackRow(i);
    for (int c = 0; c < static_cast<int>(expected.size()) && c < static_cast<int>(row.cells.size()); ++c)
      if (auto diff = compareCell(row, c, &expected[c],
                                  c + 1 < static_cast<int>(expected.size()) && expected[c + 1].chars[0] == kContinuation);
          !diff.empty())
        return "scrollback row " + std::to_string(i) + " col " + std::to_string(c) + ": " + diff;
  }
  return {};
}

struct Size {
  int rows;
  int cols;
};
using Step = std::variant<std::string, Size>;

struct ScreenCase {
  std::string name;
  std::vector<Step> steps;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

std::string lines(int count, const std::string& prefix) {
  std::string out;
  for (int i = 0; i < count; ++i) out += prefix + std::to_string(i) + "\r\n";
  return out;
}

const std::vector<ScreenCase> kCases = {
    {"text_and_wrap", {std::string("hello\r\n") + std::string(130, 'x') + "\r\nnext"}},
    {"scroll_into_scrollback", {lines(60, "line ")}},
    {"scrollback_overflow", {lines(1100, "row ")}},
    {"renditions",
     {"\x1b[1;3;4;5;7;9mall\x1b[m \x1b[21mdbl\x1b[24m \x1b[4:3mcurly\x1b[m \x1b[11mfont\x1b[10m "
      "\x1b[31mred\x1b[91mbright\x1b[38;5;123midx\x1b[48;2;1;2;3mrgb\x1b[39;49m plain"}},
    {"erase_with_background", {lines(5, "abc ") + "\x1b[44m\x1b[2;3H\x1b[K\x1b[3;1H\x1b[1K\x1b[4;2H\x1b[3X\x1b[J"}},
    {"selective_erase", {"ab\x1b[1\"qcd\x1b[0\"qef\x1b[1;1H\x1b[?K\x1b[2;1Hxy\x1b[?2J"}},
    {"insert_delete_chars", {"abcdefghij\x1b[1;3H\x1b[2@\x1b[1;6H\x1b[3P\x1b[4hZZ\x1b[4l"}},
    {"insert_delete_lines", {lines(10, "L") + "\x1b[3;1H\x1b[2L\x1b[6;1H\x1b[3M"}},
    {"scroll_region", {lines(8, "top") + "\x1b[5;10r\x1b[10;1H" + lines(7, "in region ") + "\x1b[r"}},
    {"scroll_region_from_top", {"\x1b[1;5r\x1b[5;1H" + lines(9, "pushed ") + "\x1b[r"}},
    {"scroll_up_down", {lines(10, "S") + "\x1b[3S\x1b[2T\x1b[1;1H\x1bM\x1bM"}},
    {"scroll_whole_region", {lines(50, "gone ") + "\x1b[40S" + "after"}},
    {"alternate_screen", {"primary\r\n\x1b[?1049h\x1b[32malt text", "\x1b[?1049lback\x1b[?1047hx\x1b[?1047l"}},
    {"wide_and_combining",
     {"\xe4\xb8\xad\xe6\x96\x87 e\xcc\x81 \xe2\x9c\x94\xef\xb8\x8f " + std::string(117, '-') + "\xe4\xb8\xad"}},
    {"wide_overwritten", {"\xe4\xb8\xad\xe4\xb8\xad\x1b[1;2Hx\x1b[1;3Hy"}},
    {"shrink_rows_pushes", {lines(30, "shrink "), Size{20, 120}, "end"}},
    {"grow_rows_pops", {lines(70, "grow "), Size{50, 120}, "end"}},
    {"narrow_then_wide", {lines(10, std::string(100, 'w')), Size{40, 60}, Size{40, 120}, "end"}},
    {"resize_on_alternate", {lines(50, "p"), "\x1b[?1049hALT", Size{30, 80}, Size{45, 100}, "\x1b[?1049l"}},
};

class ScreenModelMatchesLibvterm : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenModelMatchesLibvterm, AfterEveryStep) {
  auto mine = VtermScreen::create(40, 120, kScrollback);
  ASSERT_TRUE(mine);
  ReferenceScreen reference(40, 120);
  for (const auto& step : GetParam().steps) {
    if (const auto* bytes = std::get_if<std::string>(&step)) {
      ASSERT_TRUE((*mine)->feed(*bytes));
      reference.feed(*bytes);
    } else {
      const auto size = std::get<Size>(step);
      ASSERT_TRUE((*mine)->setSize(size.rows, size.cols));
      reference.resize(size.rows, size.cols);
    }
    ASSERT_EQ(compareScreens(**mine, reference), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenModelMatchesLibvterm, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// Output made of random pieces of the sequences above, fed in random splits.
std::string randomOutput(std::mt19937& random, int pieces) {
  static const std::vector<std::string> kPieces = {
      "text ",    "\r\n",      "\n",        "\r",        "\t",         "\b",          "\x1b[K",
      "\x1b[1K",  "\x1b[2J",   "\x1b[J",    "\x1b[3X",   "\x1b[2@",    "\x1b[2P",     "\x1b[2L",
      "\x1b[2M",  "\x1b[S",    "\x1b[T",    "\x1bM",     "\x1b[5;20r", "\x1b[r",      "\x1b[10;5H",
      "\x1b[H",   "\x1b[40;120H", "\x1b[31m", "\x1b[1;4m", "\x1b[7m",   "\x1b[48;5;200m", "\x1b[m",
      "\x1b[?1049h", "\x1b[?1049l", "\x1b[4h", "\x1b[4l",  "\x1b[?7l",   "\x1b[?7h",    "\xe4\xb8\xad",
      "e\xcc\x81", "\x1b[1\"q", "\x1b[0\"q", "\x1b[?J",  "\x1b[20C",   "\x1b[3A",     "\x1b[2;30r",
      "\x1b[?6h", "\x1b[?6l", "0123456789012345678901234567890123456789",
  };
  std::string out;
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  for (int i = 0; i < pieces; ++i) out += kPieces[pick(random)];
  return out;
}

TEST(ScreenModel, MatchesLibvtermOnRandomOutputAndResizes) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 40; ++round) {
    auto mine = VtermScreen::create(40, 120, kScrollback);
    ASSERT_TRUE(mine);
    ReferenceScreen reference(40, 120);
    for (int step = 0; step < 30; ++step) {
      if (random() % 8 == 0) {
        const int rows = 5 + static_cast<int>(random() % 50);
        const int cols = 10 + static_cast<int>(random() % 150);
        ASSERT_TRUE((*mine)->setSize(rows, cols));
        reference.resize(rows, cols);
        // libvterm 0.1 can move its cursor above the screen when rows shrink
        // below content under the cursor; the model keeps it on the screen.
        if (reference.cursor().row < 0) break;
        SCOPED_TRACE("resize " + std::to_string(rows) + "x" + std::to_string(cols));
        ASSERT_EQ(compareScreens(**mine, reference), "") << "round " << round << " step " << step;
        continue;
      } else {
        const std::string bytes = randomOutput(random, 40);
        // Random splits, so that sequences cross reads.
        for (std::size_t at = 0; at < bytes.size();) {
          const std::size_t n = std::min<std::size_t>(1 + random() % 64, bytes.size() - at);
          ASSERT_TRUE((*mine)->feed(std::string_view(bytes).substr(at, n)));
          reference.feed(bytes.substr(at, n));
          at += n;
        }
      }
      ASSERT_EQ(compareScreens(**mine, reference), "") << "round " << round << " step " << step;
    }
  }
}

TEST(ScreenModel, ZeroSizeWorksAsOneCell) {
  auto screen = VtermScreen::create(0, 0, kScrollback);
  ASSERT_TRUE(screen);
  EXPECT_TRUE((*screen)->feed("abc\r\ndef\x1b[6n"));
  EXPECT_TRUE((*screen)->setSize(0, 0));
  EXPECT_EQ((*screen)->rows(), 1);
  EXPECT_EQ((*screen)->cols(), 1);
}

TEST(ScreenModel, TracksAlternateScreenAndCursorVisibility) {
  auto screen = VtermScreen::create(24, 80, kScrollback);
  ASSERT_TRUE(screen);
  auto& s = **screen;
  EXPECT_FALSE(*s.alternateScreen());
  EXPECT_FALSE(*s.cursorHidden());
  ASSERT_TRUE(s.feed("\x1b[?1049h\x1b[?25l\x1b[5;7H"));
  EXPECT_TRUE(*s.alternateScreen());
  EXPECT_TRUE(*s.cursorHidden());
  EXPECT_EQ(s.cursor()->row, 4);
  EXPECT_EQ(s.cursor()->col, 6);
  ASSERT_TRUE(s.feed("\x1b[?1049l\x1b[?25h"));
  EXPECT_FALSE(*s.alternateScreen());
  EXPECT_FALSE(*s.cursorHidden());
}

// What a terminal shows of a cell: blanks that a clear already shows are all
// alike, and half-overwritten wide glyphs show as spaces.
struct Shown {
  std::uint32_t ch;
  std::array<std::uint32_t, kMaxCombining> combining;
  Pen pen;
  bool operator==(const Shown&) const = default;
};

Shown shown(const Row& row, int col, int cols) {
  const Cell& cell = row.cells[col];
  const bool brokenWide = cell.width == 2 && (col + 1 >= cols || row.cells[col + 1].ch != kContinuation);
  const bool orphan = cell.ch == kContinuation && (col == 0 || row.cells[col - 1].width != 2);
  Shown s{cell.ch == 0 || brokenWide || orphan ? ' ' : cell.ch, {}, cell.pen};
  s.pen.attrs &= ~kProtected;
  if (const Combining* extra = row.combiningAt(col); extra && cell.combining && s.ch != ' ') s.combining = extra->chars;
  const bool plain = s.ch == ' ' && s.combining[0] == 0 && s.pen.bg.kind == Color::Default &&
                     (s.pen.attrs & (kReverse | kUnderlineMask | kStrike)) == 0;
  if (plain) s = Shown{' ', {}, Pen{}};
  return s;
}

class RepaintRoundTrip : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(RepaintRoundTrip, RedrawsTheSameScreenAndKeepsThePen) {
  auto original = VtermScreen::create(40, 120, kScrollback);
  ASSERT_TRUE(original);
  for (const auto& step : GetParam().steps) {
    if (const auto* bytes = std::get_if<std::string>(&step))
      ASSERT_TRUE((*original)->feed(*bytes));
    else
      ASSERT_TRUE((*original)->setSize(std::get<Size>(step).rows, std::get<Size>(step).cols));
  }
  std::string repaint = "\x1b[2J\x1b[H";
  ASSERT_TRUE((*original)->appendContents(repaint));

  auto copy = VtermScreen::create((*original)->rows(), (*original)->cols(), kScrollback);
  ASSERT_TRUE(copy);
  // A pen left over from earlier output must not leak into the repaint.
  ASSERT_TRUE((*copy)->feed("\x1b[1;45mjunk"));
  ASSERT_TRUE((*copy)->feed(repaint));
  const int cols = (*original)->cols();
  for (int r = 0; r < (*original)->rows(); ++r)
    for (int c = 0; c < cols; ++c)
      ASSERT_EQ(shown((*original)->visibleRow(r), c, cols), shown((*copy)->visibleRow(r), c, cols))
          << "cell " << r << "," << c;
  Pen expectedPen = (*original)->pen();
  EXPECT_EQ((*copy)->pen(), expectedPen);
}

INSTANTIATE_TEST_SUITE_P(Cases, RepaintRoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(Repaint, WritesSgrOnlyWhereRenditionsChange) {
  Row row;
  row.clear(10, Pen{});
  const Pen red{Color::indexed(1), Color{}, 0};
  const Pen bold256{Color::indexed(200), Color::rgb(1, 2, 3), kBold};
  for (int c = 0; c < 3; ++c) row.cells[c] = Cell{static_cast<std::uint32_t>('a' + c), red, 1, false};
  row.cells[3] = Cell{'d', bold256, 1, false};
  std::string out;
  const Row empty;
  const Row* rows[] = {&empty, &row};
  appendRepaint(out, rows, 10, Pen{});
  EXPECT_EQ(out, "\x1b[m\x1b[2J\x1b[2H\x1b[31mabc\x1b[1;38;5;200;48;2;1;2;3md\x1b[22;39;49m");
}

TEST(Repaint, PenChangesUseTheShortForms) {
  const struct {
    Pen from;
    Pen to;
    std::string sgr;
  } cases[] = {
      {Pen{}, Pen{}, ""},
      {Pen{}, Pen{Color::indexed(9), Color::indexed(4), 0}, "\x1b[91;44m"},
      {Pen{}, Pen{Color{}, Color::indexed(12), 0}, "\x1b[104m"},
      {Pen{}, Pen{Color::rgb(10, 20, 30), Color{}, kItalic | kReverse}, "\x1b[3;7;38;2;10;20;30m"},
      {Pen{Color{}, Color{}, kBlink | kStrike}, Pen{}, "\x1b[25;29m"},
      {Pen{}, Pen{Color{}, Color{}, 2 << kUnderlineShift}, "\x1b[21m"},
      {Pen{}, Pen{Color{}, Color{}, 3 << kUnderlineShift}, "\x1b[4:3m"},
      {Pen{Color{}, Color{}, 1 << kUnderlineShift}, Pen{}, "\x1b[24m"},
      {Pen{}, Pen{Color{}, Color{}, 2 << kFontShift}, "\x1b[12m"},
      {Pen{Color{}, Color{}, kProtected}, Pen{}, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    appendPenChange(out, c.from, c.to);
    EXPECT_EQ(out, c.sgr);
  }
}

}  // namespace
}  // namespace orvane::session_host
