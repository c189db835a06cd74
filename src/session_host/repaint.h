#pragma once
// Turns the host's terminal state into the bytes that give a client's
// terminal the same state: what both screens show, renditions, modes,
// scroll region, tab stops, character sets, saved cursors and the cursor
// with its pending wrap.

#include <string>

#include "session_host/terminal_grid.h"

namespace orvane::session_host {

class TerminalScreen;

// Appends the repaint of `screen` for a terminal of its size in any state.
void appendTerminalRepaint(std::string& out, const TerminalScreen& screen);

// Appends the SGR sequence that changes renditions `from` into `to`;
// nothing when they render the same.
void appendPenChange(std::string& out, const Pen& from, const Pen& to);

}  // namespace orvane::session_host
