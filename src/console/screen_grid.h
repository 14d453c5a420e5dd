// ScreenGrid: the screen as the console keeps it: rows x columns cells of one
// byte each, the cursor, the held-back scroll, and the rules that place text
// (the fit rule, wrapping, scrolling). It is plain code over bytes with no
// terminal behind it; the changes it makes are recorded in order so that the
// console can repeat them on a real terminal. Every cell it writes or blanks
// is light grey on black, so the grid keeps no colour of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvan {

// The size used when the host reports none, and in headless mode.
inline constexpr int kDefaultRows = 25;
inline constexpr int kDefaultColumns = 80;

// One change to the grid, in the order it was made.
struct GridChange {
  enum class Kind { kClear, kScroll, kCells };
  Kind kind = Kind::kCells;
  // kCells: `bytes` were placed from (row, column) on, all on that row.
  int row = 0;
  int column = 0;
  std::string bytes;
};

class ScreenGrid {
 public:
  // A grid of blanks with the cursor at row 1, column 1. Both sizes >= 1.
  // Without `record_changes` (no terminal to repeat them on) take_changes
  // only ever gives the empty record.
  ScreenGrid(int rows, int columns, bool record_changes = true);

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
  // The bytes of one row, all of its columns.
  std::string row_bytes(int row) const;

  // The changes made since the last call, oldest first; the record is emptied.
  std::vector<GridChange> take_changes();

 private:
  // The offset of a cell in cells_, 1-based row and column.
  std::size_t index(int row, int column) const;
  void scroll();
  // Places `bytes`, all on the cursor's row, from the cursor on.
  void place_on_row(std::string_view bytes);
  void record_cells(std::string_view bytes);

  int rows_;
  int columns_;
  // rows_ * columns_ bytes, row by row.
  std::string cells_;
  // Always on the screen. While scroll_pending_ is set it stands on the
  // bottom-right cell, the last one filled.
  int cursor_row_ = 1;
  int cursor_column_ = 1;
  bool scroll_pending_ = false;
  bool record_changes_;
  std::vector<GridChange> changes_;
};

}  // namespace tolvan
