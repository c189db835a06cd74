#pragma once
// How many cells a character takes: Unicode 11 widths, the same tables the
// page's terminal measures with, so that the host's screen and every
// client's put each glyph (and the cursor after it) in the same columns.

namespace orvane::session_host {

// 0 for controls and combining marks, 2 for wide glyphs, 1 for the rest.
int cellWidth(char32_t ch);

}  // namespace orvane::session_host
