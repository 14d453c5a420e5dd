// ScreenGrid: the screen as the console keeps it: rows x columns cells of one
// byte each, the cursor, the held-back scroll, and the rules that place text
// (the fit rule, wrapping, scrolling). It is plain code over bytes with no
// terminal behind it. With a terminal to keep up to date it also knows what
// that terminal shows, and gives the scrolls and the runs of cells whose byte
// differs from it, so that only those are sent. Every cell it writes or blanks
// is light grey on black, so the grid keeps no colour of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvan {

// The size used when the host reports none, and in headless mode.
inline constexpr int kDefaultRows = 25;
inline constexpr int kDefaultColumns = 80;

// Cells of one row, from `column` on, that the terminal must be sent.
struct CellSpan {
  int row = 0;
  int column = 0;
  int length = 0;
};

// What makes the terminal show the grid again: first `scrolls` scrolls of the
// whole screen, then the spans, top row first and left to right on a row.
struct GridChanges {
  int scrolls = 0;
  std::vector<CellSpan> spans;
};

class ScreenGrid {
 public:
  // A grid of blanks with the cursor at row 1, column 1. Both sizes >= 1.
  // Without `track_terminal` (no terminal to keep up to date) take_changes
  // only ever gives no change.
  ScreenGrid(int rows, int columns, bool track_terminal = true);

  // Every cell a blank, cursor at row 1, column 1, no held-back scroll.
  void clear();
  // Shows `text` at the cursor: the fit rule first, then place_text. An
  // empty text changes nothing, not even a held-back scroll.
  void print_text(std::string_view text);
  // Places `text` at the cursor without the fit rule: a held-back scroll is
  // done first, then the bytes go cell by cell with wrapping and scrolling.
  void place_text(std::string_view text);
  // Cursor to column 1 of the next row, scrolling on the bottom row (after a
  // held-back scroll, if any).
  void line_end();
  // Cursor to (row, column) and drops a held-back scroll. Throws RunError 5
  // when either lies off the screen; nothing changes then.
  void move_cursor(int row, int column);

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  int cursor_row() const { return cursor_row_; }
  int cursor_column() const { return cursor_column_; }
  bool scroll_pending() const { return scroll_pending_; }
  // The byte in a cell, 1-based.
  unsigned char cell(int row, int column) const;
  // The bytes of one row, all of its columns; valid until the grid changes.
  std::string_view row_bytes(int row) const;

  // What the terminal must be sent since the last call to show the grid:
  // the scrolls made, then spans over every cell whose byte differs from what
  // the terminal shows, each beginning and ending on such a cell (eight
  // agreeing cells in a row at one of the steps of eight end a span, so
  // fifteen always do), and every cell of a row the terminal's copy of which
  // is not known (at first, after forget_shown, a scroll's new bottom row).
  // From then on the terminal is taken to show the grid. The record is the
  // grid's own, reused from call to call; valid until the grid changes.
  const GridChanges& take_changes();
  // True while take_changes would give no change for certain: nothing has
  // been placed, cleared or scrolled (nor the screen forgotten) since.
  bool untouched() const { return scrolls_ == 0 && marked_top_ > marked_bottom_; }
  // The scrolls made since the last take_changes.
  int unsent_scrolls() const { return scrolls_; }
  // The terminal's screen is no longer known (something else may have drawn
  // on it): the next take_changes gives every cell.
  void forget_shown();

 private:
  // The cells of a row touched since the last take_changes, 1-based columns;
  // none while first > last. `unknown`: the terminal's row is not known.
  struct RowMark {
    int first = 1;
    int last = 0;
    bool unknown = true;
  };

  // The offset of a cell in cells_, 1-based row and column.
  std::size_t index(int row, int column) const;
  void scroll();
  // Places `bytes`, all on the cursor's row, from the cursor on.
  void place_on_row(std::string_view bytes);
  void touch(int row, int first, int last);
  // Adds the spans of the row that differ from shown_ and makes shown_ agree.
  void take_row_changes(int row);
  // Adds the spans over the cells of `row` that differ from shown_, from
  // offset `begin` (at `column`) to `end` of cells_.
  void add_spans(int row, int column, std::size_t begin, std::size_t end);

  int rows_;
  int columns_;
  // rows_ * columns_ bytes, row by row.
  std::string cells_;
  // Always on the screen. While scroll_pending_ is set it stands on the
  // bottom-right cell, the last one filled.
  int cursor_row_ = 1;
  int cursor_column_ = 1;
  bool scroll_pending_ = false;

  bool track_terminal_;
  // What the terminal shows once the scrolls taken last have been done and
  // the spans sent; as cells_, row by row, where marks_ does not say unknown.
  std::string shown_;
  std::vector<RowMark> marks_;  // one per row
  // Rows top to bottom with a mark to look at; none while top > bottom.
  int marked_top_ = 1;
  int marked_bottom_ = 0;
  int scrolls_ = 0;  // made since the last take_changes
  GridChanges changes_;
};

}  // namespace tolvan
