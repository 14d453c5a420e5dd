#include "console/screen_grid.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "runtime/run_error.h"

namespace tolvan {
namespace {

// The top of the marked rows while none is marked: below every row.
constexpr int kNoRow = std::numeric_limits<int>::max();

std::uint64_t word_at(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The index of the first byte from `i` on where a and b differ, or `end`.
// Eight bytes are compared at a time; the lowest byte of a word is the first.
std::size_t first_difference(const char* a, const char* b, std::size_t i, std::size_t end) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= end; i += 8) {
      const std::uint64_t differs = word_at(a + i) ^ word_at(b + i);
      if (differs != 0) return i + static_cast<std::size_t>(std::countr_zero(differs)) / 8;
    }
  }
  while (i < end && a[i] == b[i]) ++i;
  return i;
}

// One past the last byte before `end` (from `begin` on) where a and b
// differ, or `begin`.
std::size_t end_of_difference(const char* a, const char* b, std::size_t begin, std::size_t end) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; end - begin >= 8; end -= 8) {
      const std::uint64_t differs = word_at(a + end - 8) ^ word_at(b + end - 8);
      if (differs != 0) return end - static_cast<std::size_t>(std::countl_zero(differs)) / 8;
    }
  }
  while (end > begin && a[end - 1] == b[end - 1]) --end;
  return end;
}

}  // namespace

ScreenGrid::ScreenGrid(int rows, int columns, bool track_terminal)
    : rows_(rows),
      columns_(columns),
      cells_(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns), ' '),
      track_terminal_(track_terminal) {
  if (!track_terminal_) return;
  shown_ = cells_;
  marks_.resize(static_cast<std::size_t>(rows));
  forget_shown();
}

void ScreenGrid::clear() {
  cells_.assign(cells_.size(), ' ');
  cursor_row_ = 1;
  cursor_column_ = 1;
  scroll_pending_ = false;
  for (int row = 1; row <= rows_; ++row) touch(row, 1, columns_);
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

std::string_view ScreenGrid::row_bytes(int row) const {
  return std::string_view(cells_).substr(index(row, 1), static_cast<std::size_t>(columns_));
}

const GridChanges& ScreenGrid::take_changes() {
  changes_.scrolls = scrolls_;
  changes_.spans.clear();  // keeps its storage
  scrolls_ = 0;
  for (int row = marked_top_; row <= marked_bottom_; ++row) take_row_changes(row);
  marked_top_ = kNoRow;
  marked_bottom_ = 0;
  return changes_;
}

void ScreenGrid::forget_shown() {
  if (!track_terminal_) return;
  // Every row is sent whole, so scrolls still to be sent would change nothing.
  scrolls_ = 0;
  for (RowMark& mark : marks_) mark.unknown = true;
  marked_top_ = 1;
  marked_bottom_ = rows_;
}

std::size_t ScreenGrid::index(int row, int column) const {
  return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns_) +
         static_cast<std::size_t>(column - 1);
}

void ScreenGrid::scroll() {
  const auto width = static_cast<std::size_t>(columns_);
  cells_.erase(0, width);
  cells_.append(width, ' ');
  if (!track_terminal_) return;
  // The terminal's rows move up as well when the scroll is sent; its new
  // bottom row may not be in our colours, so it is sent whole.
  ++scrolls_;
  shown_.erase(0, width);
  shown_.append(width, ' ');
  std::rotate(marks_.begin(), marks_.begin() + 1, marks_.end());
  marks_.back() = RowMark{};
  marked_top_ = marked_top_ > marked_bottom_ ? rows_ : std::max(1, marked_top_ - 1);
  marked_bottom_ = rows_;
}

void ScreenGrid::place_on_row(std::string_view bytes) {
  std::memcpy(cells_.data() + index(cursor_row_, cursor_column_), bytes.data(), bytes.size());
  touch(cursor_row_, cursor_column_, cursor_column_ + static_cast<int>(bytes.size()) - 1);
}

void ScreenGrid::touch(int row, int first, int last) {
  if (!track_terminal_) return;
  RowMark& mark = marks_[static_cast<std::size_t>(row - 1)];
  mark.first = std::min(mark.first, first);
  mark.last = std::max(mark.last, last);
  marked_top_ = std::min(marked_top_, row);
  marked_bottom_ = std::max(marked_bottom_, row);
}

void ScreenGrid::take_row_changes(int row) {
  RowMark& mark = marks_[static_cast<std::size_t>(row - 1)];
  if (mark.unknown) {
    mark.first = 1;
    mark.last = columns_;
  }
  if (mark.first <= mark.last) {
    const std::size_t begin = index(row, mark.first);
    const std::size_t end = index(row, mark.last) + 1;
    if (mark.unknown) {
      changes_.spans.push_back({row, 1, columns_});
    } else {
      add_spans(row, mark.first, begin, end);
    }
    std::memcpy(shown_.data() + begin, cells_.data() + begin, end - begin);
  }
  mark = RowMark{1, 0, false};
}

void ScreenGrid::add_spans(int row, int column, std::size_t begin, std::size_t end) {
  const char* now = cells_.data();
  const char* shown = shown_.data();
  std::size_t start = first_difference(now, shown, begin, end);
  if (start == end) return;
  const std::size_t last = end_of_difference(now, shown, start, end);
  const auto add = [&](std::size_t from, std::size_t to) {
    changes_.spans.push_back(
        {row, column + static_cast<int>(from - begin), static_cast<int>(to - from)});
  };
  // Eight cells in a row that agree end a span; a stretch of fifteen or
  // more always holds such eight at one of the steps.
  for (std::size_t step = start + 1; step + 8 <= last;) {
    if (word_at(now + step) != word_at(shown + step)) {
      step += 8;
      continue;
    }
    std::size_t agrees = step;
    while (now[agrees - 1] == shown[agrees - 1]) --agrees;  // the span's start differs
    add(start, agrees);
    start = first_difference(now, shown, step + 8, last);
    step = start + 1;
  }
  add(start, last);
}

}  // namespace tolvan
