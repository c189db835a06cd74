// The host's own terminal: byte scripts with the screen, renditions, cursor
// and modes they must leave; libvterm's screen as a reference for what both
// implement alike; and the repaint, which must rebuild the whole state on a
// terminal that had other things on it.

#include "session_host/terminal_screen.h"

#include <gtest/gtest.h>
#include "session_host/cell_width.h"
#include <vterm.h>

#include <deque>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "common/unicode.h"
#include "session_host/repaint.h"
#include "session_host/screen_description.h"

namespace orvane::session_host {
namespace {

using screen_text::describePen;
using screen_text::describeState;
using screen_text::rowText;

constexpr std::size_t kScrollback = 1000;

std::unique_ptr<TerminalScreen> screenOf(int rows, int cols, const std::string& bytes = "") {
  auto screen = TerminalScreen::create(static_cast<std::uint16_t>(rows), static_cast<std::uint16_t>(cols), kScrollback);
  EXPECT_TRUE(screen);
  EXPECT_TRUE((*screen)->feed(bytes));
  return std::move(*screen);
}

std::vector<std::string> visibleText(const TerminalScreen& s) {
  std::vector<std::string> text;
  for (int r = 0; r < s.rows(); ++r) text.push_back(rowText(s.visibleRow(r)));
  while (!text.empty() && text.back().empty()) text.pop_back();
  return text;
}

std::vector<std::string> primaryText(const TerminalScreen& s) {
  std::vector<std::string> text;
  for (int r = 0; r < s.rows(); ++r) text.push_back(rowText(s.primaryRow(r)));
  while (!text.empty() && text.back().empty()) text.pop_back();
  return text;
}

std::string cursorText(const TerminalScreen& s) {
  const auto& c = s.cursorState();
  return fmt::format("{},{}{}", c.row, c.col, c.pendingWrap ? "+" : "");
}

struct PenAt {
  int row;
  int col;
  std::string pen;
};

// Every case runs on a terminal of 5 rows and 10 columns.
struct ScreenCase {
  std::string name;
  std::string input;
  std::vector<std::string> text;  // visible rows from the top, trailing blanks cut
  std::string cursor;             // "row,col", "+" when a wrap is pending
  std::vector<PenAt> pens = {};
  std::string state = "";  // modes and state that differ from a fresh terminal
  std::vector<std::string> primary = {};  // the primary screen under the alternate one
};
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

const std::vector<ScreenCase> kScreenCases = {
    // Text, wrapping and the pending wrap.
    {"text_and_cursor", "hello", {"hello"}, "0,5"},
    {"filled_line_waits_to_wrap", "0123456789", {"0123456789"}, "0,9+"},
    {"next_glyph_wraps", "0123456789X", {"0123456789", "X"}, "1,1"},
    {"carriage_return_ends_the_wait", "0123456789\rX", {"X123456789"}, "0,1"},
    {"wrap_at_the_bottom_scrolls", "\x1b[5;1H0123456789ab", {"", "", "", "0123456789", "ab"}, "4,2"},
    {"autowrap_off_overwrites_the_last_column", "\x1b[?7l0123456789XYZ", {"012345678Z"}, "0,9+", {}, "nowrap"},
    {"autowrap_on_again_wraps_the_next_glyph", "\x1b[?7l0123456789\x1b[?7hX", {"0123456789", "X"}, "1,1"},
    {"invalid_utf8_shows_replacement", "a\xff" "b", {"a\xef\xbf\xbd" "b"}, "0,3"},
    {"line_feed_keeps_the_column", "ab\ncd", {"ab", "  cd"}, "1,4"},
    {"backspace_and_tab", "abc\b\bX\tY", {"aXc     Y"}, "0,9"},
    // Renditions.
    {"underline_colour_semicolon_indexed", "\x1b[58;5;1mx", {"x"}, "0,1", {{0, 0, "ulc=1"}}},
    {"underline_colour_semicolon_rgb_with_zero", "\x1b[1m\x1b[58;2;0;5;0mx", {"x"}, "0,1", {{0, 0, "bold ulc=rgb:0/5/0"}}},
    {"underline_colour_colon_forms",
     "\x1b[58:5:3ma\x1b[58:2::1:2:3mb\x1b[58:2:4:5:6mc\x1b[59md",
     {"abcd"},
     "0,4",
     {{0, 0, "ulc=3"}, {0, 1, "ulc=rgb:1/2/3"}, {0, 2, "ulc=rgb:4/5/6"}, {0, 3, ""}}},
    {"dim_conceal_overline",
     "\x1b[2ma\x1b[8mb\x1b[53mc\x1b[22;28;55md",
     {"abcd"},
     "0,4",
     {{0, 0, "dim"}, {0, 1, "dim conceal"}, {0, 2, "dim conceal overline"}, {0, 3, ""}}},
    {"normal_intensity_ends_bold_and_dim", "\x1b[1;2ma\x1b[22mb", {"ab"}, "0,2", {{0, 0, "bold dim"}, {0, 1, ""}}},
    {"underline_styles",
     "\x1b[4ma\x1b[21mb\x1b[4:3mc\x1b[4:4md\x1b[4:5me\x1b[4:0mf\x1b[4mg\x1b[24mh",
     {"abcdefgh"},
     "0,8",
     {{0, 0, "ul=single"},
      {0, 1, "ul=double"},
      {0, 2, "ul=curly"},
      {0, 3, "ul=dotted"},
      {0, 4, "ul=dashed"},
      {0, 5, ""},
      {0, 6, "ul=single"},
      {0, 7, ""}}},
    {"colours",
     "\x1b[31;42ma\x1b[91;102mb\x1b[38;5;200;48;5;17mc\x1b[38;2;1;2;3;48:2::4:5:6md\x1b[39;49me\x1b[38:5:7mf",
     {"abcdef"},
     "0,6",
     {{0, 0, "fg=1 bg=2"},
      {0, 1, "fg=9 bg=10"},
      {0, 2, "fg=200 bg=17"},
      {0, 3, "fg=rgb:1/2/3 bg=rgb:4/5/6"},
      {0, 4, ""},
      {0, 5, "fg=7"}}},
    {"reset_and_blink",
     "\x1b[1;3;5;7;9ma\x1b[0mb\x1b[6mc\x1b[mD",
     {"abcD"},
     "0,4",
     {{0, 0, "bold italic blink reverse strike"}, {0, 1, ""}, {0, 2, "blink"}, {0, 3, ""}}},
    {"bad_colours_are_skipped", "\x1b[38;2;300;0;0;1ma\x1b[38;5mb", {"ab"}, "0,2", {{0, 0, "bold"}, {0, 1, "bold"}}},
    {"sub_parameters_of_other_renditions_skipped", "\x1b[1:2;3mx", {"x"}, "0,1", {{0, 0, "bold italic"}}},
    {"erase_takes_only_the_background", "\x1b[31;44;1mab\x1b[K", {"ab"}, "0,2", {{0, 1, "bold fg=1 bg=4"}, {0, 2, "bg=4"}}},
    // Modes.
    {"keys_mouse_paste_focus_cursor",
     "\x1b[?1h\x1b=\x1b[?1002h\x1b[?1006h\x1b[?2004h\x1b[?1004h\x1b[4 q\x1b[?25l",
     {},
     "0,0",
     {},
     "ckm keypad mouse=button enc=sgr paste focus cursor=4 hidden"},
    {"modes_reset_again", "\x1b[?1;1000;1006;2004h\x1b[?1;1000;1006;2004l\x1b=\x1b>", {}, "0,0"},
    {"last_mouse_tracking_wins", "\x1b[?1000h\x1b[?1003h\x1b[?1015h", {}, "0,0", {}, "mouse=any enc=urxvt"},
    {"any_tracking_reset_ends_tracking", "\x1b[?1003h\x1b[?1000l", {}, "0,0"},
    {"insert_mode", "abcdef\r\x1b[4hXY", {"XYabcdef"}, "0,2", {}, "insert"},
    {"new_line_mode_returns_the_carriage", "\x1b[20hab\ncd\x1b" "Dx", {"ab", "cd", "  x"}, "2,3", {}, "lnm"},
    {"reverse_screen_and_cursor_blink", "\x1b[?5h\x1b[?12l", {}, "0,0", {}, "reverse steady"},
    {"titles", "\x1b]0;both\x07\x1b]2;title \xc3\xa9\x1b\\", {}, "0,0", {}, "title=title \xc3\xa9 icon=both"},
    {"title_cut_off_by_cancel", "\x1b]2;gone\x18x", {"x"}, "0,1"},
    // Scroll region and origin mode.
    {"region_scrolls_inside", "1\r\n2\r\n3\r\n4\r\n5\x1b[2;4r\x1b[4;1H\nX", {"1", "3", "4", "X", "5"}, "3,1", {}, "region=2,4"},
    {"origin_mode_addresses_the_region",
     "\x1b[2;4r\x1b[?6h\x1b[1;1HA\x1b[9;1HB",
     {"", "A", "", "B"},
     "3,1",
     {},
     "region=2,4 origin"},
    {"cursor_up_stops_at_the_top_margin", "\x1b[2;4r\x1b[3;1H\x1b[5AX", {"", "X"}, "1,1", {}, "region=2,4"},
    {"reverse_index_at_the_top_margin", "a\r\nb\r\nc\x1b[2;3r\x1b[2;1H\x1bMX", {"a", "X", "b"}, "1,1", {}, "region=2,3"},
    {"region_of_one_row_is_refused", "\x1b[3;3r", {}, "0,0"},
    // Character sets.
    {"g0_line_drawing", "\x1b(0lqk\x1b(Bq", {"\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90q"}, "0,4", {{0, 0, "line"}, {0, 3, ""}}},
    {"g1_by_shift_out", "\x1b)0a\x0eq\x0fq", {"a\xe2\x94\x80q"}, "0,3", {{0, 1, "line"}}, "g1=dec"},
    {"charsets_kept", "\x1b(0\x1b)A\x0e", {}, "0,0", {}, "g0=dec g1=uk so"},
    {"british_pound", "\x1b(A#", {"\xc2\xa3"}, "0,1", {}, "g0=uk"},
    {"g2_and_g3_by_locking_shifts", "\x1b*0\x1b+A\x1bnq\x1bo#\x0fq", {"\xe2\x94\x80\xc2\xa3q"}, "0,3", {{0, 0, "line"}},
     "g2=dec g3=uk"},
    // Single shifts are kept for a repaint but not applied, as the page's terminal does.
    {"single_shift_waits_for_a_glyph", "\x1b*0\x1bN", {}, "0,0", {}, "g2=dec ss2"},
    {"single_shift_ends_with_a_glyph", "\x1b*0\x1bNq", {"q"}, "0,1", {}, "g2=dec"},
    // Both screens.
    {"alternate_keeps_the_primary",
     "main\x1b[?1049h\x1b[2;3Halt",
     {"", "  alt"},
     "1,5",
     {},
     "alt saved=0,4",
     {"main"}},
    {"leaving_the_alternate_restores_the_cursor", "main\x1b[?1049hx\x1b[?1049lY", {"mainY"}, "0,5", {}, "saved=0,4"},
    {"alternate_1047_does_not_restore", "ab\x1b[?1047h\x1b[3;3H\x1b[?1047lZ", {"ab", "", "  Z"}, "2,3"},
    {"entering_the_alternate_clears_it", "\x1b[?1049hold\x1b[?1049l\x1b[?1049h", {}, "0,0", {}, "alt"},
    {"alternate_cleared_with_the_background", "\x1b[44m\x1b[?1049h", {}, "0,0", {{0, 0, "bg=4"}, {4, 9, "bg=4"}}, "alt saved=0,0"},
    // Wide glyphs and marks.
    {"wide_glyphs", "\xe4\xb8\xad\xe6\x96\x87x", {"\xe4\xb8\xad\xe6\x96\x87x"}, "0,5"},
    // Unicode 11 widths, as the page's terminal counts: an emoji takes two
    // cells, the melting face (Unicode 14) one.
    {"emoji_is_wide", "a\xf0\x9f\x98\x80" "b", {"a\xf0\x9f\x98\x80" "b"}, "0,4"},
    {"newer_emoji_is_narrow", "\xf0\x9f\xab\xa0x", {"\xf0\x9f\xab\xa0x"}, "0,2"},
    {"wide_glyph_at_the_last_column_wraps", "012345678\xe4\xb8\xad", {"012345678", "\xe4\xb8\xad"}, "1,2"},
    {"wide_glyph_that_wraps_blanks_the_rest_with_the_pen",
     "012345678\x1b[44m\xe4\xb8\xad",
     {"012345678", "\xe4\xb8\xad"},
     "1,2",
     {{0, 9, "bg=4"}, {1, 0, "bg=4"}}},
    {"cut_half_of_a_wide_glyph_takes_the_pen", "\xe4\xb8\xad\r\x1b[41mx", {"x"}, "0,1", {{0, 1, "bg=1"}}},
    {"wide_glyph_ending_the_line_waits", "01234567\xe4\xb8\xad", {"01234567\xe4\xb8\xad"}, "0,9+"},
    {"half_of_a_wide_glyph_overwritten", "\xe4\xb8\xad\xe4\xb8\xad\x1b[1;2Hx", {" x\xe4\xb8\xad"}, "0,2"},
    {"combining_marks", "e\xcc\x81\xe4\xb8\xad\xcc\x81", {"e\xcc\x81\xe4\xb8\xad\xcc\x81"}, "0,3"},
    {"mark_after_a_filled_line", "012345678e\xcc\x81", {"012345678e\xcc\x81"}, "0,9+"},
    // Tabs.
    {"tab_to_the_default_stop", "\tA", {"        A"}, "0,9"},
    {"tab_stop_set_and_cleared", "\x1b[1;4H\x1bH\r\tB\x1b[3g\r\tC", {"   B     C"}, "0,9+"},
    {"back_tab", "\x1b[1;10H\x1b[ZX", {"        X"}, "0,9"},
    // Editing.
    {"erase_to_end_of_line", "0123456789\x1b[1;5H\x1b[K", {"0123"}, "0,4"},
    {"erase_right_of_a_waiting_wrap_keeps_the_last_column", "0123456789\x1b[K", {"0123456789"}, "0,9+"},
    {"erase_to_start_of_line", "0123456789\x1b[1;5H\x1b[1K", {"     56789"}, "0,4"},
    {"erase_below", "1\r\n2\r\n3\r\n4\x1b[2;1H\x1b[J", {"1"}, "1,0"},
    {"erase_above", "1\r\n2\r\n3\r\n4\x1b[3;1H\x1b[1J", {"", "", "", "4"}, "2,0"},
    {"erase_everything_keeps_the_cursor", "1\r\n2\x1b[2J", {}, "1,1"},
    {"erase_with_background", "\x1b[44m\x1b[2J", {}, "0,0", {{0, 0, "bg=4"}, {4, 9, "bg=4"}}},
    {"insert_characters", "abcdefghij\x1b[1;3H\x1b[2@", {"ab  cdefgh"}, "0,2"},
    {"delete_characters", "abcdefghij\x1b[1;3H\x1b[2P", {"abefghij"}, "0,2"},
    {"erase_characters", "abcdefghij\x1b[1;3H\x1b[3X", {"ab   fghij"}, "0,2"},
    {"erase_characters_ends_a_waiting_wrap", "0123456789\x1b[XQ", {"012345678Q"}, "0,9+"},
    {"insert_lines", "1\r\n2\r\n3\r\n4\r\n5\x1b[2;3H\x1b[L", {"1", "", "2", "3", "4"}, "1,0"},
    {"delete_lines", "1\r\n2\r\n3\r\n4\r\n5\x1b[2;1H\x1b[2M", {"1", "4", "5"}, "1,0"},
    {"scroll_up", "1\r\n2\r\n3\r\n4\r\n5\x1b[2S", {"3", "4", "5"}, "4,1"},
    {"scroll_down", "1\r\n2\r\n3\r\n4\r\n5\x1b[T", {"", "1", "2", "3", "4"}, "4,1"},
    {"selective_erase_keeps_protected_cells",
     "a\x1b[1\"qb\x1b[0\"qc\r\x1b[?K",
     {" b"},
     "0,0",
     {{0, 1, "protected"}}},
    {"repeat_the_last_glyph", "x\x1b[3b", {"xxxx"}, "0,4"},
    {"repeat_after_a_control_does_nothing", "a\r\x1b[2b", {"a"}, "0,0"},
    {"repeat_after_a_title_does_nothing", "a\x1b]2;t\x07\x1b[2b", {"a"}, "0,1", {}, "title=t"},
    // Saved cursor and resets.
    {"restore_brings_back_pen_and_charsets",
     "\x1b[3;4H\x1b[1;31m\x1b(0\x1b" "7\x1b[m\x1b(B\x1b[H\x1b" "8q",
     {"", "", "   \xe2\x94\x80"},
     "2,4",
     {{2, 3, "bold fg=1 line"}},
     "g0=dec saved=2,3"},
    {"restore_without_save_goes_home", "\x1b[3;3H\x1b[1m\x1b" "8x", {"x"}, "0,1", {{0, 0, ""}}},
    {"restore_brings_back_the_pending_wrap", "0123456789\x1b" "7\r\x1b" "8X", {"0123456789", "X"}, "1,1", {}, "saved=0,9+"},
    {"soft_reset", "\x1b[?1h\x1b[4h\x1b[?7l\x1b[2;3r\x1b[1m\x1b(0\x1b[!px", {"x"}, "0,1", {{0, 0, ""}}},
    {"full_reset", "abc\x1b[?1049h\x1b[?2004h\x1b[1;2r\x1b" "c", {}, "0,0"},
    {"alignment_test", "\x1b[2;3r\x1b#8", {"EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE"}, "0,0"},
};

class ScreenCases : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenCases, LeaveTheExpectedScreen) {
  const auto& c = GetParam();
  auto screen = screenOf(5, 10, c.input);
  EXPECT_EQ(visibleText(*screen), c.text);
  EXPECT_EQ(cursorText(*screen), c.cursor);
  for (const auto& at : c.pens)
    EXPECT_EQ(describePen(screen->visibleRow(at.row).cells[at.col].pen), at.pen) << "cell " << at.row << "," << at.col;
  EXPECT_EQ(describeState(*screen), c.state);
  if (screen->alternateActive()) {
    EXPECT_EQ(primaryText(*screen), c.primary);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenCases, ::testing::ValuesIn(kScreenCases),
                         [](const auto& info) { return info.param.name; });

// Links no cell shows any more make room for new ones: a program that
// prints thousands of links keeps them all working.
TEST(TerminalScreen, HyperlinksStayWorkingPastTheTableSize) {
  auto screen = screenOf(5, 10);
  for (int i = 0; i < 1000; ++i)
    ASSERT_TRUE(screen->feed(fmt::format("\x1b[H\x1b]8;id={0};https://example.com/{0}\x1b\\x\x1b]8;;\x1b\\", i)));
  const Pen& pen = screen->visibleRow(0).cells[0].pen;
  ASSERT_NE(pen.link, 0);
  EXPECT_EQ(screen->hyperlink(pen.link).uri, "https://example.com/999");
  EXPECT_EQ(screen->hyperlink(pen.link).id, "999");
  EXPECT_EQ(screen->cursorState().pen.link, 0);
}

TEST(TerminalScreen, ZeroSizeWorksAsOneCell) {
  auto screen = screenOf(0, 0, "abc\r\ndef\xe4\xb8\xad\x1b[6n");
  EXPECT_TRUE(screen->setSize(0, 0));
  EXPECT_EQ(screen->rows(), 1);
  EXPECT_EQ(screen->cols(), 1);
}

TEST(TerminalScreen, ResizeResetsTheRegionAndKeepsTheCursorOnTheScreen) {
  auto screen = screenOf(10, 20, "\x1b[2;8r\x1b[?6h\x1b[5;15Hx\x1b" "7");
  ASSERT_TRUE(screen->setSize(4, 10));
  EXPECT_EQ(screen->scrollTop(), 0);
  EXPECT_EQ(screen->scrollBottom(), 4);
  EXPECT_LT(screen->cursorState().row, 4);
  EXPECT_EQ(screen->cursorState().col, 9);
  EXPECT_LT(screen->savedPrimary()->row, 4);
  EXPECT_EQ(screen->tabStops().size(), 10u);
  ASSERT_TRUE(screen->setSize(4, 30));
  EXPECT_TRUE(screen->tabStops()[24]);
}

// libvterm's own screen, the reference for what both implement alike.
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
  ReferenceScreen(const ReferenceScreen&) = delete;
  ReferenceScreen& operator=(const ReferenceScreen&) = delete;

  void feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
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
  std::size_t scrollbackSize() const { return lines_; }

 private:
  static int push(int, const VTermScreenCell*, void* user) {
    auto* self = static_cast<ReferenceScreen*>(user);
    self->lines_ = std::min(self->lines_ + 1, kScrollback);
    return 1;
  }
  // Rows are not given back: the comparisons below never grow the screen.
  static int pop(int, VTermScreenCell*, void*) { return 0; }

  VTerm* vt_;
  VTermScreen* screen_;
  std::size_t lines_ = 0;
};

Color fromVterm(const VTermColor& c) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return Color{};
  if (VTERM_COLOR_IS_INDEXED(&c)) return Color::indexed(c.indexed.idx);
  return Color::rgb(c.rgb.red, c.rgb.green, c.rgb.blue);
}

std::uint16_t attrsOf(const VTermScreenCell& c) {
  std::uint16_t a = 0;
  if (c.attrs.bold) a |= kBold;
  if (c.attrs.italic) a |= kItalic;
  if (c.attrs.blink) a |= kBlink;
  if (c.attrs.reverse) a |= kReverse;
  if (c.attrs.strike) a |= kStrike;
  a |= static_cast<std::uint16_t>(c.attrs.underline << kUnderlineShift);
  return a;
}

// The first difference in text, renditions and cursor, or empty. libvterm
// gives erased cells the whole pen, so blanks compare by their text only;
// the right half of a wide glyph whose left half was overwritten shows as
// a blank, as this terminal keeps it.
std::string compareWithReference(const TerminalScreen& mine, const ReferenceScreen& reference) {
  for (int r = 0; r < mine.rows(); ++r) {
    std::string expected;
    for (int c = 0; c < mine.cols(); ++c) {
      const auto cell = reference.cell(r, c);
      // libvterm 0.1 takes a cell's width from its neighbour: the glyph's own decides.
      if (cell.chars[0] == kContinuation && c > 0 &&
          cellWidth(reference.cell(r, c - 1).chars[0]) == 2)
        continue;
      if (cell.chars[0] == 0 || cell.chars[0] == kContinuation) {
        expected += ' ';
        continue;
      }
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) unicode::appendUtf8(expected, cell.chars[i]);
      const Cell& got = mine.visibleRow(r).cells[c];
      if ((got.pen.attrs & (kBold | kItalic | kBlink | kReverse | kStrike | kUnderlineMask)) != attrsOf(cell) ||
          got.pen.fg != fromVterm(cell.fg) || got.pen.bg != fromVterm(cell.bg))
        return fmt::format("renditions of cell {},{}: {}", r, c, describePen(got.pen));
    }
    while (!expected.empty() && expected.back() == ' ') expected.pop_back();
    const std::string got = rowText(mine.visibleRow(r));
    if (got != expected) return fmt::format("row {}: {:?} != {:?}", r, got, expected);
  }
  const VTermPos cursor = reference.cursor();
  const auto& mineCursor = mine.cursorState();
  if (mineCursor.row != cursor.row || mineCursor.col != cursor.col)
    return fmt::format("cursor {},{} != {},{}", mineCursor.row, mineCursor.col, cursor.row, cursor.col);
  return {};
}

std::string lines(int count, const std::string& prefix) {
  std::string out;
  for (int i = 0; i < count; ++i) out += prefix + std::to_string(i) + "\r\n";
  return out;
}

struct Size {
  int rows;
  int cols;
};
using Step = std::variant<std::string, Size>;
struct ReferenceCase {
  std::string name;
  std::vector<Step> steps;
};
void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }

const std::vector<ReferenceCase> kReferenceCases = {
    {"text_and_wrap", {std::string("hello\r\n") + std::string(130, 'x') + "\r\nnext"}},
    {"scroll_into_scrollback", {lines(60, "line ")}},
    {"renditions",
     {"\x1b[1;3;4;5;7;9mall\x1b[m \x1b[21mdbl\x1b[24m \x1b[4:3mcurly\x1b[m "
      "\x1b[31mred\x1b[91mbright\x1b[38;5;123midx\x1b[48;2;1;2;3mrgb\x1b[39;49m plain"}},
    {"erase_with_background", {lines(5, "abc ") + "\x1b[44m\x1b[2;3H\x1b[K\x1b[3;1H\x1b[1K\x1b[4;2H\x1b[3X\x1b[J"}},
    {"selective_erase", {"ab\x1b[1\"qcd\x1b[0\"qef\x1b[1;1H\x1b[?K\x1b[2;1Hxy\x1b[?2J"}},
    {"insert_delete_chars", {"abcdefghij\x1b[1;3H\x1b[2@\x1b[1;6H\x1b[3P\x1b[4hZZ\x1b[4l"}},
    {"scroll_region", {lines(8, "top") + "\x1b[5;10r\x1b[10;1H" + lines(7, "in region ") + "\x1b[r"}},
    {"scroll_up_down", {lines(10, "S") + "\x1b[3S\x1b[2T\x1b[1;1H\x1bM\x1bM"}},
    {"alternate_screen", {"primary\r\n\x1b[?1049h\x1b[32malt text", "\x1b[?1049lback"}},
    {"wide_and_combining", {"\xe4\xb8\xad\xe6\x96\x87 e\xcc\x81 " + std::string(117, '-') + "\xe4\xb8\xad"}},
    {"shrink_rows_pushes", {lines(30, "shrink "), Size{20, 120}, "end"}},
    {"narrow_then_wide", {lines(10, std::string(100, 'w')), Size{40, 60}, Size{40, 120}, "end"}},
};

class MatchesLibvterm : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(MatchesLibvterm, AfterEveryStep) {
  auto mine = screenOf(40, 120);
  ReferenceScreen reference(40, 120);
  for (const auto& step : GetParam().steps) {
    if (const auto* bytes = std::get_if<std::string>(&step)) {
      ASSERT_TRUE(mine->feed(*bytes));
      reference.feed(*bytes);
    } else {
      const auto size = std::get<Size>(step);
      ASSERT_TRUE(mine->setSize(static_cast<std::uint16_t>(size.rows), static_cast<std::uint16_t>(size.cols)));
      reference.resize(size.rows, size.cols);
    }
    ASSERT_EQ(compareWithReference(*mine, reference), "");
  }
  EXPECT_EQ(mine->scrollbackSize(), reference.scrollbackSize());
}

INSTANTIATE_TEST_SUITE_P(Cases, MatchesLibvterm, ::testing::ValuesIn(kReferenceCases),
                         [](const auto& info) { return info.param.name; });

// Output built from sequences that libvterm and this terminal read alike,
// fed in random splits. The alternate screen is entered only from the
// primary one (terminals differ on entering it twice). Left out: insert
// mode (libvterm 0.1 inserts one column for a wide glyph), inserting and
// deleting characters (libvterm 0.1 ignores them outside the scroll region),
// cursor up (libvterm 0.1 stops at the margin only in origin mode).
// Erasing to the right starts off a moved cursor: libvterm 0.1 erases the
// last column under a waiting wrap, xterm.js and tmux do not.
std::string randomOutput(std::mt19937& random, int pieces, bool& alternate) {
  static const std::vector<std::string> kPieces = {
      "text ",      "\r\n",       "\r",          "\t",         "\x1b[3D\x1b[K", "\x1b[1K",       "\x1b[2J",
      "\x1b[3D\x1b[J",     "\x1b[3X",    "\x1b[S",        "\x1b[T",        "\x1b[5;20r",
      "\x1b[r",     "\x1b[10;5H", "\x1b[H",      "\x1b[31m",   "\x1b[1;4m",     "\x1b[7m",       "\x1b[48;5;200m",
      "\x1b[m",     "\x1b[20C",   "\x1b[2;30r",    "\xe4\xb8\xad",
      "e\xcc\x81",  "\x1b[38;2;9;8;7m", "0123456789012345678901234567890123456789", "",
  };
  std::string out;
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  for (int i = 0; i < pieces; ++i) {
    const std::size_t k = pick(random);
    if (!kPieces[k].empty()) {
      out += kPieces[k];
      continue;
    }
    out += alternate ? "\x1b[?1049l" : "\x1b[?1049h";
    alternate = !alternate;
  }
  return out;
}

TEST(TerminalScreen, MatchesLibvtermOnSeededRandomOutput) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 60; ++round) {
    auto mine = screenOf(40, 120);
    ReferenceScreen reference(40, 120);
    std::string fed;
    bool alternate = false;
    for (int step = 0; step < 20; ++step) {
      const std::string bytes = randomOutput(random, 40, alternate);
      fed += bytes;
      for (std::size_t at = 0; at < bytes.size();) {
        // Split anywhere but inside a character or before its marks: libvterm
        // 0.1 does not join a mark to a glyph of an earlier write.
        std::size_t n = std::min<std::size_t>(1 + random() % 64, bytes.size() - at);
        while (at + n < bytes.size() && static_cast<unsigned char>(bytes[at + n]) >= 0x80) ++n;
        ASSERT_TRUE(mine->feed(std::string_view(bytes).substr(at, n)));
        reference.feed(std::string_view(bytes).substr(at, n));
        at += n;
      }
      ASSERT_EQ(compareWithReference(*mine, reference), "") << fmt::format("round {} step {}: {:?}", round, step, fed);
    }
  }
}

// The repaint, fed to a terminal that had other things on it, must leave
// exactly the state the program's terminal is in.
void expectRepaintRebuilds(const TerminalScreen& original, const std::string& context) {
  std::string repaint;
  ASSERT_TRUE(const_cast<TerminalScreen&>(original).appendRepaint(repaint));
  auto copy = screenOf(original.rows(), original.cols(),
                       "\x1b[1;45mjunk\x1b[?1049h\x1b[?1;1000;2004h\x1b(0\x1b[4h\x1b[2;3r\x1b[?6h\x1b[3g\x1b=");
  ASSERT_TRUE(copy->feed(repaint));
  EXPECT_EQ(screen_text::describeTerminal(*copy), screen_text::describeTerminal(original)) << context;
}

TEST_P(ScreenCases, RepaintRebuildsTheState) {
  auto screen = screenOf(5, 10, GetParam().input);
  expectRepaintRebuilds(*screen, GetParam().name);
}

TEST(Repaint, RebuildsTheStateAfterSeededRandomOutput) {
  static const std::vector<std::string> kPieces = {
      "text ",       "\r\n",          "\r",           "\n",          "\t",          "\b",          "\x1b[K",
      "\x1b[1K",     "\x1b[2J",       "\x1b[3X",      "\x1b[2@",     "\x1b[2P",     "\x1b[2L",     "\x1b[2M",
      "\x1b[S",      "\x1b[T",        "\x1bM",        "\x1b[3;6r",   "\x1b[r",      "\x1b[4;5H",   "\x1b[H",
      "\x1b[31m",    "\x1b[1;2;4m",   "\x1b[7;8m",    "\x1b[53m",    "\x1b[4:3m",   "\x1b[58;5;9m", "\x1b[m",
      "\x1b[4h",     "\x1b[4l",       "\x1b[?7l",     "\x1b[?7h",    "\x1b[?6h",    "\x1b[?6l",    "\x1b[?1049h",
      "\x1b[?1049l", "\x1b[?1047h",   "\x1b[?1047l",  "\x1b" "7",    "\x1b" "8",    "\x1b(0",      "\x1b(B",
      "\x1b)0",      "\x0e",          "\x0f",         "lqk",         "\xe4\xb8\xad", "e\xcc\x81",  "\x1b[?1h",
      "\x1b[?1l",    "\x1b[?1002h",   "\x1b[?1006h",  "\x1b[?2004h", "\x1b[?25l",   "\x1b[?25h",   "\x1b=",
      "\x1b>",       "\x1bH",         "\x1b[g",       "\x1b[3 q",    "\x1b[1\"q",   "\x1b[0\"q",   "0123456789",
      "\x1b[20C",    "\x1b[48;2;1;2;3m", "\x1b[9;9H", "\x1b[5b",
  };
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  for (int round = 0; round < 400; ++round) {
    auto screen = screenOf(8, 16);
    std::string bytes;
    for (int i = 0; i < 60; ++i) bytes += kPieces[pick(random)];
    ASSERT_TRUE(screen->feed(bytes));
    expectRepaintRebuilds(*screen, fmt::format("round {}: {:?}", round, bytes));
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(Repaint, PenChangesUseTheShortForms) {
  const auto pen = [](std::uint16_t attrs, Color fg = {}, Color bg = {}, Color ul = {}) {
    return Pen{fg, bg, ul, attrs};
  };
  const struct {
    Pen from;
    Pen to;
    std::string sgr;
  } cases[] = {
      {Pen{}, Pen{}, ""},
      {Pen{}, pen(0, Color::indexed(9), Color::indexed(4)), "\x1b[91;44m"},
      {Pen{}, pen(0, {}, Color::indexed(12)), "\x1b[104m"},
      {Pen{}, pen(kItalic | kReverse, Color::rgb(10, 20, 30)), "\x1b[3;7;38;2;10;20;30m"},
      {pen(kBlink | kStrike), Pen{}, "\x1b[25;29m"},
      {pen(kBold | kDim), pen(kDim), "\x1b[22;2m"},
      {pen(kDim), pen(kBold), "\x1b[22;1m"},
      {Pen{}, pen(kDim | kConceal | kOverline), "\x1b[2;8;53m"},
      {pen(kConceal | kOverline), Pen{}, "\x1b[28;55m"},
      {Pen{}, pen(static_cast<std::uint16_t>(2 << kUnderlineShift)), "\x1b[21m"},
      {Pen{}, pen(static_cast<std::uint16_t>(3 << kUnderlineShift)), "\x1b[4:3m"},
      {pen(static_cast<std::uint16_t>(1 << kUnderlineShift)), Pen{}, "\x1b[24m"},
      {Pen{}, pen(0, {}, {}, Color::indexed(1)), "\x1b[58:5:1m"},
      {Pen{}, pen(0, {}, {}, Color::rgb(0, 5, 0)), "\x1b[58:2::0:5:0m"},
      {pen(0, {}, {}, Color::indexed(1)), Pen{}, "\x1b[59m"},
      {pen(kProtected | kLineDrawing), Pen{}, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    appendPenChange(out, c.from, c.to);
    EXPECT_EQ(out, c.sgr) << describePen(c.from) << " -> " << describePen(c.to);
  }
}

}  // namespace
}  // namespace orvane::session_host
