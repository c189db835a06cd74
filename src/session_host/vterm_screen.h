#pragma once
// The screen model over libvterm: libvterm's state layer parses the output
// and keeps cursor, modes and renditions; the cells live here, in rows that
// scroll by moving row handles (libvterm's own screen layer copies the whole
// screen for every scrolled line, which would cap the host's output intake).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "session_host/screen_model.h"
#include "session_host/terminal_grid.h"

struct VTerm;
struct VTermState;

namespace orvane::session_host {

class VtermScreen final : public ScreenModel {
 public:
  // A screen of rows x cols (0 counts as 1) keeping `scrollbackRows` rows
  // that scroll off the top of the primary screen.
  static Result<std::unique_ptr<VtermScreen>> create(std::uint16_t rows, std::uint16_t cols,
                                                     std::size_t scrollbackRows);
  ~VtermScreen() override;
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  Status feed(std::string_view bytes) override;
  Status setSize(std::uint16_t rows, std::uint16_t cols) override;
  Status resetView() override;
  Status appendContents(std::string& out) override;
  Result<ScreenPosition> cursor() override;
  Result<bool> alternateScreen() override;
  Result<bool> cursorHidden() override;

  // Inspection.
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // Row r (0 at the top) of the screen that is showing.
  const Row& visibleRow(int r) const { return (altActive_ ? alternate_ : primary_).row(r); }
  std::size_t scrollbackSize() const { return ringCount_; }
  // Scrollback rows, 0 the newest.
  const Row& scrollbackRow(std::size_t fromNewest) const;
  const Pen& pen() const { return pen_; }

 private:
  VtermScreen(std::size_t scrollbackRows) : scrollbackLimit_(scrollbackRows) {}
  struct Callbacks;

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

  Lines& active() { return altActive_ ? alternate_ : primary_; }
  Pen erasePen() const { return Pen{pen_.fg, pen_.bg, 0}; }
  Status check() const;

  // Rows [top, bottom) of the showing screen, full width, move up by
  // `count` rows (down when negative); rows leaving the top of the primary
  // screen go to the scrollback.
  void scrollRows(int top, int bottom, int count);
  void pushScrollback(Row& row);
  bool popScrollback(Row& row);
  void resizeGrid(int newRows, int newCols, int& cursorDelta);

  VTerm* vt_ = nullptr;
  VTermState* state_ = nullptr;
  int rows_ = 0;
  int cols_ = 0;
  Lines primary_;
  Lines alternate_;
  bool altActive_ = false;
  bool cursorVisible_ = true;
  Pen pen_;
  // A failure inside a libvterm callback; the model is unusable afterwards.
  bool failed_ = false;

  // Scrollback ring: rows swap storage in and out, so a full ring scrolls
  // without allocating.
  std::size_t scrollbackLimit_;
  std::vector<Row> ring_;
  std::size_t ringHead_ = 0;  // the oldest row
  std::size_t ringCount_ = 0;
};

}  // namespace orvane::session_host
