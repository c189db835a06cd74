#pragma once
// The host's terminal: what a terminal of the program's size shows and the
// state that decides what it does next (cursor with its pending wrap,
// renditions, modes, scroll region, character sets, both screens and their
// saved cursors). It reads the program's output through the VT parser and
// keeps 1000 rows of scrollback the way a terminal does.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session_host/screen_model.h"
#include "session_host/terminal_grid.h"
#include "session_host/vt_parser.h"

namespace orvane::session_host {

enum class Charset : std::uint8_t { Ascii, DecGraphics, British };

// What a terminal saves with DECSC, and the live values of the same.
struct CursorState {
  int row = 0;
  int col = 0;
  // The glyph just written filled the last column: the next one wraps
  // (with autowrap; without, it overwrites the last column).
  bool pendingWrap = false;
  Pen pen;
  bool origin = false;  // DECOM
  std::array<Charset, 4> charsets{};  // G0 to G3
  int shift = 0;  // which of them is in use (SI 0, SO 1, LS2 2, LS3 3)
  bool operator==(const CursorState&) const = default;
};

enum class MouseTracking : std::uint8_t { Off, X10, Normal, Highlight, ButtonEvent, AnyEvent };
enum class MouseEncoding : std::uint8_t { Default, Utf8, Sgr, Urxvt, SgrPixels };

struct TerminalModes {
  bool cursorKeys = false;   // DECCKM
  bool keypad = false;       // DECKPAM
  bool insert = false;       // IRM
  bool autowrap = true;      // DECAWM
  bool cursorVisible = true; // DECTCEM
  bool bracketedPaste = false;
  bool focusEvents = false;
  MouseTracking mouse = MouseTracking::Off;
  MouseEncoding mouseEncoding = MouseEncoding::Default;
  int cursorStyle = 0;  // DECSCUSR
  bool newLine = false;        // LNM: a line feed also returns the carriage
  bool reverseScreen = false;  // DECSCNM
  std::optional<bool> cursorBlink;  // ?12, when the program set it
  bool operator==(const TerminalModes&) const = default;
};

class TerminalScreen final : public ScreenModel, private VtHandler {
 public:
  // A screen of rows x cols (0 counts as 1) keeping `scrollbackRows` rows
  // that scroll off the top of the primary screen.
  static Result<std::unique_ptr<TerminalScreen>> create(std::uint16_t rows, std::uint16_t cols,
                                                        std::size_t scrollbackRows);
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  Status feed(std::string_view bytes) override;
  Status setSize(std::uint16_t rows, std::uint16_t cols) override;
  Status resetView() override;
  Status appendRepaint(std::string& out) override;
  Result<ScreenPosition> cursor() override;

  // Inspection.
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  bool alternateActive() const { return altActive_; }
  // Row r (0 at the top) of the screen that is showing, or of the primary
  // screen even while the alternate one shows.
  const Row& visibleRow(int r) const { return (altActive_ ? alternate_ : primary_).lines.row(r); }
  const Row& primaryRow(int r) const { return primary_.lines.row(r); }
  std::size_t scrollbackSize() const { return ringCount_; }
  const Row& scrollbackRow(std::size_t fromNewest) const;  // 0 the newest
  const CursorState& cursorState() const { return cursor_; }
  const TerminalModes& modes() const { return modes_; }
  int scrollTop() const { return top_; }
  int scrollBottom() const { return bottom_; }  // exclusive
  // What DECSC saved on the primary and on the alternate screen.
  const std::optional<CursorState>& savedPrimary() const { return primary_.saved; }
  const std::optional<CursorState>& savedAlternate() const { return alternate_.saved; }
  const std::vector<bool>& tabStops() const { return tabs_; }
  // A single shift (SS2 or SS3: 2 or 3) waiting for the next glyph, else 0.
  int singleShift() const { return singleShift_; }
  const std::string& title() const { return title_; }
  const std::string& iconName() const { return iconName_; }
  // The hyperlink of a pen's `link` (not 0): its id parameter and target.
  struct Hyperlink {
    std::string id;
    std::string uri;
    bool operator==(const Hyperlink&) const = default;
  };
  const Hyperlink& hyperlink(std::uint16_t link) const { return links_[link - 1u]; }

 private:
  explicit TerminalScreen(std::size_t scrollbackRows) : parser_(*this), scrollbackLimit_(scrollbackRows) {}

  // The rows of one screen as a ring, so that scrolling the whole screen
  // moves its start instead of its rows.
  struct Lines {
    std::vector<Row> rows;
    std::size_t base = 0;  // index of row 0

    Row& row(int r) {
      const std::size_t i = base + static_cast<std::size_t>(r);
      const std::size_t size = rows.size();
      return rows[i < size ? i : i - size];
    }
    const Row& row(int r) const { return const_cast<Lines*>(this)->row(r); }
    // Back to row 0 at index 0.
    void straighten();
  };
  struct Buffer {
    Lines lines;
    std::optional<CursorState> saved;
  };

  // VtHandler.
  void printAscii(std::string_view text) override;
  void printCodepoint(char32_t ch) override;
  void execute(std::uint32_t control) override;
  void escDispatch(char first, char second, char final) override;
  void csiDispatch(const CsiParams& params, char final) override;
  void oscDispatch(std::string_view text) override;

  void reset();
  void designate(int set, char final);
  void setHyperlink(std::string_view params, std::string_view uri);
  std::uint16_t registerLink(Hyperlink link);
  void dropUnusedLinks();
  Buffer& active() { return altActive_ ? alternate_ : primary_; }
  Row& row(int r) { return active().lines.row(r); }
  Pen erasePen() const;
  void clearRow(Row& row, const Pen& pen);

  // Text.
  void putGlyph(char32_t ch, int width, std::uint16_t marks);
  void putCombining(char32_t ch);
  void wrapIfPending();
  void prepareCells(Row& row, int col, int count);

  // Cursor moves; each ends a pending wrap.
  void moveTo(int row, int col);
  void moveToAddressed(int row, int col);  // CUP: origin mode applies
  void moveRows(int delta);                // CUU/CUD: stops at the margins
  void moveCols(int delta);
  void index();
  void reverseIndex();
  void tab(int count);
  void backTab(int count);

  // Editing.
  void scrollUp(int top, int bottom, int count);  // rows [top, bottom)
  void scrollDown(int top, int bottom, int count);
  void insertLines(int count);
  void deleteLines(int count);
  void insertChars(int count);
  void deleteChars(int count);
  void eraseCells(int row, int from, int to, bool selective);  // [from, to)
  void eraseRows(int from, int to, bool selective);
  int eraseStart() const;
  void eraseDisplay(int mode, bool selective);
  void eraseLine(int mode, bool selective);
  void pushScrollback(Row& row);
  bool popScrollback(Row& row);
  void clearScrollback();

  // State.
  void setMode(const CsiParams& params, bool on);
  void setPrivateMode(int mode, bool on);
  void selectGraphicRendition(const CsiParams& params);
  void setScrollRegion(int top, int bottom);
  void saveCursor();
  void restoreCursor();
  void switchScreen(bool alternate, bool saveRestore);
  void softReset();
  void alignmentTest();
  void resizeGrid(int newRows, int newCols);

  VtParser parser_;
  int rows_ = 0;
  int cols_ = 0;
  Buffer primary_;
  Buffer alternate_;
  bool altActive_ = false;
  CursorState cursor_;
  TerminalModes modes_;
  int top_ = 0;
  int bottom_ = 0;
  std::vector<bool> tabs_;
  int singleShift_ = 0;
  std::string title_;
  std::string iconName_;
  // Hyperlinks that cells refer to; unused ones are dropped when it fills.
  std::vector<Hyperlink> links_;
  // The last graphic character printed, for REP; 0 when something else came after it.
  char32_t lastGlyph_ = 0;
  // A failure part-way through feeding; the model is unusable afterwards.
  bool failed_ = false;
  std::vector<Cell> blank_;  // a blank row for clearRow()

  // Scrollback ring: rows swap storage in and out, so a full ring scrolls
  // without allocating.
  std::size_t scrollbackLimit_;
  std::vector<Row> ring_;
  std::size_t ringHead_ = 0;  // the oldest row
  std::size_t ringCount_ = 0;
};

}  // namespace orvane::session_host
