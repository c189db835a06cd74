// The repaint against a real terminal: tmux shows a program's bytes in one
// pane and the repaint of the host's terminal state in a second pane of the
// same size; both panes must then show the same cells (capture-pane -e), the
// same primary screen under an alternate one, the same cursor and modes, and
// turn the same keys into the same bytes. Skipped where tmux is missing.
// Invalid UTF-8 is left out: tmux drops it where this terminal, as xterm,
// shows U+FFFD.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "session_host/terminal_screen.h"
#include "session_host/tmux_panes.h"

namespace orvane::session_host {
namespace {

std::string repaintOf(int rows, int cols, const std::string& bytes) {
  auto screen = TerminalScreen::create(static_cast<std::uint16_t>(rows), static_cast<std::uint16_t>(cols), 1000);
  EXPECT_TRUE(screen);
  EXPECT_TRUE((*screen)->feed(bytes));
  std::string repaint;
  EXPECT_TRUE((*screen)->appendRepaint(repaint));
  return repaint;
}

// Shows `bytes` in one pane and their repaint in another; both must agree.
void expectSameTerminal(Tmux& tmux, int rows, int cols, const std::string& bytes, const std::string& context) {
  tmux.show("program", rows, cols, bytes);
  if (::testing::Test::HasFatalFailure()) return;
  tmux.show("repaint", rows, cols, kClientJunk + repaintOf(rows, cols, bytes));
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(tmux.state("repaint"), tmux.state("program")) << context;
  tmux.close("program");
  tmux.close("repaint");
}

struct DifferentialCase {
  std::string name;
  std::string bytes;
};
void PrintTo(const DifferentialCase& c, std::ostream* os) { *os << c.name; }

const std::vector<DifferentialCase> kCases = {
    {"text_and_pending_wrap", "hello\r\n01234567890123456789"},
    {"wrap_scrolls", "\x1b[6;1H0123456789012345678901234"},
    {"renditions",
     "\x1b[1ma\x1b[2mb\x1b[22;3mc\x1b[5md\x1b[7me\x1b[8mf\x1b[9mg\x1b[53mh\x1b[m\x1b[4mi\x1b[21mj\x1b[4:3mk"
     "\x1b[4:4ml\x1b[4:5mm\x1b[24mn"},
    {"underline_colours", "\x1b[4;58;5;1ma\x1b[58;2;0;5;0mb\x1b[58:5:200mc\x1b[58:2::9:8:7md\x1b[59me\x1b[m"},
    {"colours", "\x1b[31;42ma\x1b[91;104mb\x1b[38;5;200;48;5;17mc\x1b[38;2;1;2;3;48;2;4;5;6md\x1b[39;49me"},
    {"erase_with_background", "abc\r\n\x1b[44mdef\x1b[K\r\n\x1b[45m\x1b[2K\x1b[m\r\n\x1b[43m\x1b[J"},
    {"modes", "\x1b[?1h\x1b=\x1b[?1002h\x1b[?1006h\x1b[4h\x1b[?7l\x1b[?25l"},
    {"mouse_utf8", "\x1b[?1000h\x1b[?1005h"},
    {"mouse_any", "\x1b[?1003h"},
    {"region_and_origin", "1\r\n2\r\n3\r\n4\r\n5\r\n6\x1b[2;5r\x1b[?6h\x1b[2;3Hin\x1b[9;1Hlow"},
    {"region_without_origin", "\x1b[3;4r\x1b[6;10Hbelow"},
    {"line_drawing", "\x1b(0lqqk\x1b(B ascii \x1b)0\x0exqx\x0f done"},
    {"line_drawing_left_on", "\x1b(0lqk"},
    {"shift_out_left_on", "\x1b)0\x0elqk"},
    {"alternate_screen", "primary text\r\nsecond\x1b[1;31m\x1b[?1049h\x1b[3;4Halternate"},
    {"alternate_left", "primary\x1b[?1049halt\x1b[?1049lback"},
    {"wide_and_marks", "\xe4\xb8\xad\xe6\x96\x87 e\xcc\x81 a\xcc\x81\xcc\x82 012345678901234\xe4\xb8\xad"},
    {"wide_glyph_waits_to_wrap", "012345678901234567\xe4\xb8\xad"},
    {"saved_cursor", "\x1b[3;5H\x1b[1;32m\x1b" "7\x1b[m\x1b[Hx"},
    {"editing",
     "0123456789\r\n0123456789\r\n0123456789\r\n0123456789\x1b[1;3H\x1b[2@\x1b[2;3H\x1b[2P\x1b[3;3H\x1b[3X"
     "\x1b[4;3H\x1b[1K\x1b[2;1H\x1b[L\x1b[5;1H\x1b[M"},
    {"scroll_up_down_and_reverse_index", "1\r\n2\r\n3\r\n4\r\n5\r\n6\x1b[2S\x1b[T\x1b[H\x1bM\x1bMtop"},
    {"tabs", "\tA\x1b[1;4H\x1bH\r\tB\r\n\x1b[3g\tC"},
    {"repeat", "x\x1b[5b"},
};

class MatchesTmux : public ::testing::TestWithParam<DifferentialCase> {};

TEST_P(MatchesTmux, RepaintShowsWhatTheProgramShowed) {
  REQUIRE_TMUX();
  Tmux tmux;
  expectSameTerminal(tmux, 6, 20, GetParam().bytes, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Cases, MatchesTmux, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// Pieces tmux and this terminal read alike. Moves other than absolute ones,
// edits and line feeds come after a carriage return: tmux keeps a waiting
// wrap as a cursor past the last column, so relative moves count from
// another place there than xterm does, and vertical ones keep it waiting.
// Insert mode holds for a few glyphs at a line's start: tmux overwrites
// the glyph that wraps where xterm.js inserts it. Without autowrap nothing
// reaches the last column: tmux keeps its cursor there where xterm.js's
// goes past it, and drops glyphs past it that xterm.js writes over it.
// Lines are inserted and deleted in the first column of a row inside any
// scroll region: tmux keeps the cursor's column where xterm goes to the
// first, and works outside the region where xterm does nothing. Characters are inserted and deleted in full
// lines: in a line not written to its end tmux fills with the background
// what xterm leaves blank. A scroll region is set with origin mode off:
// tmux then homes the cursor to the screen's corner, xterm to the region's.
// Truecolour backgrounds are left to the fixed cases: tmux loses them on
// erased cells that move. A saved cursor is not restored once the
// alternate screen was entered (xterm saves the cursor for it where DECSC
// does, tmux apart), and origin mode and character sets are not changed on
// the alternate screen (leaving it restores them in xterm, not in tmux).
// The cursor is saved at a line's start: tmux does not restore a pending
// wrap. The alternate screen is entered with the default background: tmux
// clears it with that one, where xterm and xterm.js use the background in
// effect. Wide glyphs are left to the fixed cases: erasing half of one leaves
// a padding cell that tmux's capture skips.
std::string randomStream(std::mt19937& random, int pieces) {
  static const std::vector<std::string> kPieces = {
      "text ",        "0123456789",     "\r\n",          "\r",           "\r\x1bM",      "\r\x1b[B",
      "\x1b[K",       "\x1b[1K",        "\x1b[2K",       "\x1b[J",       "\x1b[1J",      "\x1b[2J",
      "\r0123456789abcdef\r\x1b[2@", "\r0123456789abcdef\r\x1b[3P", "\r\x1b[4X", "\x1b[3;1H\x1b[2L",
      "\x1b[3;1H\x1b[M", "\x1b[S",       "\x1b[2T",       "\x1b[?6l\x1b[2;5r", "\x1b[?6l\x1b[r", "\x1b[3;7H",
      "\x1b[H",       "\r\x1b[2A",     "\r\x1b[5C",     "\r\t",         "\x1b[31m",     "\x1b[1;2;4m",
      "\x1b[7;8;9m",  "\x1b[53m",       "\x1b[4:3m",     "\x1b[58;5;9m", "\x1b[38;2;1;2;3m", "\x1b[44m",
      "\x1b[48;5;52m", "\x1b[m",        "\r\x1b[4hXY\x1b[4l", "\r\x1b[?7lXY\x1b[?7h", "\x1b[?6h",
      "\x1b[?6l",     "\x1b(0",         "\x1b(B",        "lqk",           "e\xcc\x81",    "\r\x1b" "7",
      "\x1b" "8",     "\x1b[?1h",       "\x1b[?1l",      "\x1b=",        "\x1b>",        "\x1b[?1002h",
      "\x1b[?1006h",  "\x1b[?25l",      "\x1b[?25h",     "",
  };
  std::string out;
  bool alternate = false;
  bool enteredAlternate = false;
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  for (int i = 0; i < pieces; ++i) {
    const auto& piece = kPieces[pick(random)];
    if (piece.empty()) {
      out += alternate ? "\x1b[?1049l" : "\x1b[49m\x1b[?1049h";
      alternate = !alternate;
      enteredAlternate = true;
    } else if (piece == "\x1b" "8" ? !enteredAlternate
                                   : !alternate || (!piece.contains("\x1b[?6") && !piece.contains("\x1b("))) {
      out += piece;
    }
  }
  return out;
}

TEST(MatchesTmux, OnSeededRandomStreams) {
  REQUIRE_TMUX();
  Tmux tmux;
  std::mt19937 random(17);
  for (int round = 0; round < 40; ++round) {
    const std::string bytes = randomStream(random, 50);
    expectSameTerminal(tmux, 8, 16, bytes, fmt::format("round {}: {:?}", round, bytes));
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace orvane::session_host
