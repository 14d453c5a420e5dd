#include "console/screen_grid.h"

#include <algorithm>

#include "conversion/run_error.h"

namespace tolvan {

ScreenGrid::ScreenGrid(int rows, int columns, bool record_changes)
    : rows_(rows),
      columns_(columns),
      cells_(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns), ' '),
      record_changes_(record_changes) {}

void ScreenGrid::clear() {
  cells_.assign(cells_.size(), ' ');
  cursor_row_ = 1;
  cursor_column_ = 1;
  scroll_pending_ = false;
  changes_.clear();  // nothing before a clear can still be seen
  if (record_changes_) changes_.push_back({GridChange::Kind::kClear, 0, 0, {}});
}

void ScreenGrid::print_text(std::string_view text) {
  if (text.empty()) return;
  // A text that fits on a row is not broken: it starts on the next row
  // instead. A held-back scroll counts as standing at the left edge.
  const std::size_t length = text.size();
  const std::size_t start = scroll_pending_ ? 1 : static_cast<std::size_t>(cursor_column_);
  if (start + length - 1 > static_cast<std::size_t>(columns_) &&
      length <= static_cast<std::size_t>(columns_)) {
    line_end();
  }
  place_text(text);
}

void ScreenGrid::place_text(std::string_view text) {
  if (text.empty()) return;
  if (scroll_pending_) {
    scroll();
    scroll_pending_ = false;
    cursor_column_ = 1;
  }
  while (!text.empty()) {
    const auto room = static_cast<std::size_t>(columns_ - cursor_column_ + 1);
    const std::size_t count = std::min(room, text.size());
    place_on_row(text.substr(0, count));
    text.remove_prefix(count);
    if (count < room) {
      cursor_column_ += static_cast<int>(count);
      return;
    }
    // The cursor passes the last column: on to the next row, except on the
    // bottom row, where the scroll waits unless the text goes on.
    if (cursor_row_ < rows_) {
      ++cursor_row_;
      cursor_column_ = 1;
    } else if (!text.empty()) {
      scroll();
      cursor_column_ = 1;
    } else {
      cursor_column_ = columns_;  // on the last cell filled
      scroll_pending_ = true;
    }
  }
}

void ScreenGrid::line_end() {
  if (scroll_pending_) {
    scroll();
    scroll_pending_ = false;
  }
  cursor_column_ = 1;
  if (cursor_row_ < rows_) {
    ++cursor_row_;
  } else {
    scroll();
  }
}

void ScreenGrid::move_cursor(int row, int column) {
  if (row < 1 || row > rows_ || column < 1 || column > columns_) {
    throw RunError{kErrorArgumentOutOfRange};
  }
  cursor_row_ = row;
  cursor_column_ = column;
  scroll_pending_ = false;
}

unsigned char ScreenGrid::cell(int row, int column) const {
  return static_cast<unsigned char>(cells_[index(row, column)]);
}

std::string ScreenGrid::row_bytes(int row) const {
  return cells_.substr(index(row, 1), static_cast<std::size_t>(columns_));
}

std::size_t ScreenGrid::index(int row, int column) const {
  return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns_) +
         static_cast<std::size_t>(column - 1);
}

std::vector<GridChange> ScreenGrid::take_changes() {
  std::vector<GridChange> taken;
  taken.swap(changes_);
  return taken;
}

void ScreenGrid::scroll() {
  const auto width = static_cast<std::size_t>(columns_);
  cells_.erase(0, width);
  cells_.append(width, ' ');
  if (record_changes_) changes_.push_back({GridChange::Kind::kScroll, 0, 0, {}});
}

void ScreenGrid::place_on_row(std::string_view bytes) {
  record_cells(bytes);
  cells_.replace(index(cursor_row_, cursor_column_), bytes.size(), bytes);
}

void ScreenGrid::record_cells(std::string_view bytes) {
  if (!record_changes_) return;
  if (!changes_.empty()) {
    GridChange& last = changes_.back();
    if (last.kind == GridChange::Kind::kCells && last.row == cursor_row_ &&
        last.column + static_cast<int>(last.bytes.size()) == cursor_column_) {
      last.bytes.append(bytes);
      return;
    }
  }
  changes_.push_back({GridChange::Kind::kCells, cursor_row_, cursor_column_, std::string(bytes)});
}

}  // namespace tolvan
