#pragma once
// A tmux server of a test's own, for comparing what two panes of the same
// size show: cells (read back from capture-pane -e), cursor, modes, and the
// bytes that keys turn into. Tests skip where tmux is missing.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "session_host/screen_description.h"
#include "session_host/terminal_screen.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace orvane::session_host {

inline bool tmuxAvailable() {
  static const bool available = testing::runProgram({"sh", "-c", "command -v tmux"}).exitCode == 0;
  return available;
}

// What a client terminal that showed something else may hold before a
// repaint: renditions, modes, a region, a character set, insert mode, the
// alternate screen.
inline const std::string kClientJunk =
    "\x1b[1;45mjunk\x1b[?1h\x1b=\x1b[?1000h\x1b[?2004h\x1b(0\x1b[4h\x1b[2;3r\x1b[?6h\x1b[?7l\x1b[?25l\x1b[?1049h"
    "\x1b[31mon the alternate screen";

#define REQUIRE_TMUX()                                                   \
  if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed; scripts/setup.sh installs it"

// One tmux server of the test's own (socket and configuration in its
// folder); each pane shows some bytes raw, then writes every byte it is
// sent to a file.
class Tmux {
 public:
  Tmux() : socket_((dir_ / "tmux.sock").string()) {
    // The server stays when a test closes its last session, so that the next
    // one does not race a server on its way out.
    testing::writeFile(dir_ / "tmux.conf", "set -g status off\nset -g history-limit 1000\nset -g exit-empty off\n");
    env_ = dir_.childEnvironment();
    env_.erase("TMUX");
    env_.erase("TMUX_PANE");
    env_["TMUX_TMPDIR"] = dir_.path().string();
    env_["TERM"] = "xterm-256color";
  }
  ~Tmux() { (void)run({"kill-server"}); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // A pane of rows x cols named `name` that has shown `bytes`.
  void show(const std::string& name, int rows, int cols, const std::string& bytes) {
    testing::writeFile(dir_ / (name + ".bin"), bytes);
    const std::string script = fmt::format(
        "stty raw -echo; cat '{0}.bin'; printf '\\033]2;shown\\007'; exec cat > '{0}.keys'", (dir_ / name).string());
    ASSERT_EQ(run({"new-session", "-d", "-s", name, "-x", std::to_string(cols), "-y", std::to_string(rows), script}).exitCode, 0);
    // The title comes after the bytes, so tmux has taken them all once it shows.
    for (int i = 0; i < 1000 && format(name, "#{pane_title}") != "shown"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(format(name, "#{pane_title}"), "shown") << name;
  }
  void close(const std::string& name) { (void)run({"kill-session", "-t", name}); }

  std::string format(const std::string& name, const std::string& text) {
    auto out = run({"display-message", "-p", "-t", name, text}).out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Cells with their renditions; the primary screen when `under` and the
  // pane shows its alternate screen. The capture is read back cell by cell:
  // how tmux spells it depends on how far each line was ever written.
  std::string capture(const std::string& name, bool under = false) {
    std::vector<std::string> args = {"capture-pane", "-p", "-e", "-N", "-t", name};
    if (under) args.push_back("-a");
    const std::string text = run(args).out;
    const int rows = std::stoi(format(name, "#{pane_height}"));
    const int cols = std::stoi(format(name, "#{pane_width}"));
    auto cells = std::move(*TerminalScreen::create(static_cast<std::uint16_t>(rows), static_cast<std::uint16_t>(cols), 0));
    // tmux marks line-drawing cells with shift out and in; renditions carry
    // on from one line to the next.
    std::string bytes = "\x1b)0";
    std::size_t start = 0;
    for (int r = 0; r < rows && start < text.size(); ++r) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      bytes += fmt::format("\x1b[{}H{}", r + 1, text.substr(start, end - start));
      start = end + 1;
    }
    (void)cells->feed(bytes);
    std::string out;
    for (int r = 0; r < rows; ++r) {
      const Row& row = cells->visibleRow(r);
      // Blanks an erase left at a line's end are captured only where the
      // line had been written that far: they are not compared.
      int end = cols;
      while (end > 0 && row.cells[end - 1].ch <= ' ' && row.cells[end - 1].pen.attrs == 0 &&
             row.cells[end - 1].pen.fg.kind == Color::Default)
        --end;
      out += fmt::format("{}:", r);
      for (int c = 0; c < end; ++c)
        if (row.cells[c].ch != kContinuation)
          out += fmt::format(" {}[{}]", screen_text::rowText(Row{{row.cells[c]}, {}}),
                             screen_text::describeCell(row, c));
      out += '\n';
    }
    return out;
  }
  // What tmux knows of the pane's terminal state.
  std::string state(const std::string& name) {
    std::string text = format(name,
                              "cursor=#{cursor_x},#{cursor_y} visible=#{cursor_flag} insert=#{insert_flag} "
                              "ckm=#{keypad_cursor_flag} keypad=#{keypad_flag} mouse=#{mouse_standard_flag}"
                              "#{mouse_button_flag}#{mouse_any_flag}#{mouse_all_flag} sgr=#{mouse_sgr_flag} "
                              "utf8=#{mouse_utf8_flag} origin=#{origin_flag} region=#{scroll_region_upper},"
                              "#{scroll_region_lower} wrap=#{wrap_flag} alt=#{alternate_on}");
    if (format(name, "#{alternate_on}") == "1") {
      text += format(name, " saved=#{alternate_saved_x},#{alternate_saved_y}\n");
      text += capture(name, true);
    }
    return text + "\n" + capture(name);
  }
  void sendKeys(const std::string& name, const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", name};
    args.insert(args.end(), keys.begin(), keys.end());
    ASSERT_EQ(run(args).exitCode, 0);
  }
  void paste(const std::string& name, const std::string& text) {
    ASSERT_EQ(run({"set-buffer", text}).exitCode, 0);
    ASSERT_EQ(run({"paste-buffer", "-p", "-t", name}).exitCode, 0);
  }
  // What the pane's program has read, once it holds `size` bytes.
  std::string keys(const std::string& name, std::size_t size) {
    const std::filesystem::path file = dir_ / (name + ".keys");
    std::string got;
    for (int i = 0; i < 500; ++i) {
      got = std::filesystem::exists(file) ? testing::readFile(file) : "";
      if (got.size() >= size) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return got;
  }

 private:
  testing::RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-S", socket_, "-f", (dir_ / "tmux.conf").string()});
    return testing::runProgram(std::move(args), "", env_, std::chrono::seconds(10));
  }

  testing::TempDir dir_;
  std::string socket_;
  std::map<std::string, std::string> env_;
};

}  // namespace orvane::session_host
