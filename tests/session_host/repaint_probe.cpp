// The host's terminal as a filter for the page's repaint tests: reads cases
// from standard input, each a line "<rows> <cols> <length>" followed by that
// many bytes of program output, and writes for each a line "<length>"
// followed by the repaint of the terminal state those bytes leave.

#include <cstdio>
#include <iostream>
#include <string>

#include "session_host/terminal_screen.h"

int main() {
  std::ios::sync_with_stdio(false);
  int rows = 0;
  int cols = 0;
  std::size_t length = 0;
  while (std::cin >> rows >> cols >> length) {
    std::cin.get();  // the line's end
    std::string bytes(length, '\0');
    if (!std::cin.read(bytes.data(), static_cast<std::streamsize>(length))) return 1;
    auto screen = orvane::session_host::TerminalScreen::create(static_cast<std::uint16_t>(rows),
                                                               static_cast<std::uint16_t>(cols), 1000);
    std::string repaint;
    if (!screen || !(*screen)->feed(bytes) || !(*screen)->appendRepaint(repaint)) {
      std::cerr << "the terminal failed\n";
      return 1;
    }
    std::cout << repaint.size() << '\n' << repaint;
  }
  std::cout.flush();
  return 0;
}
