#pragma once
// Turns screen cells into the bytes that draw them on a terminal: SGR
// renditions, UTF-8 text and cursor moves, nothing else.

#include <span>
#include <string>

#include "session_host/terminal_grid.h"

namespace orvane::session_host {

// Appends what redraws `rows` (each `cols` cells) on a terminal whose screen
// has just been cleared and whose cursor is at home, starting from default
// renditions and ending with `finalPen` in effect, so that output following
// the repaint keeps the program's current renditions. Blank rows and trailing
// blank cells are left to the clear.
void appendRepaint(std::string& out, std::span<const Row* const> rows, int cols, const Pen& finalPen);

// Appends the SGR sequence that changes renditions `from` into `to`;
// nothing when they render the same.
void appendPenChange(std::string& out, const Pen& from, const Pen& to);

}  // namespace orvane::session_host
