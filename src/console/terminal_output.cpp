#include "console/terminal_output.h"

#include <algorithm>

#include "console/cp437.h"

namespace tolvan {
namespace {

// Writes the decimal digits of `value` (>= 0) at `out`; returns their end.
char* put_number(char* out, int value) {
  // Rows and columns mostly have one or two digits.
  if (value < 10) {
    *out++ = static_cast<char>('0' + value);
    return out;
  }
  if (value < 100) {
    *out++ = static_cast<char>('0' + value / 10);
    *out++ = static_cast<char>('0' + value % 10);
    return out;
  }
  char digits[10];
  int count = 0;
  for (; value > 0; value /= 10) digits[count++] = static_cast<char>('0' + value % 10);
  while (count > 0) *out++ = digits[--count];
  return out;
}

std::size_t digit_count(int value) {
  std::size_t count = 1;
  for (; value >= 10; value /= 10) ++count;
  return count;
}

std::size_t move_length(int row, int column) {
  return 4 + digit_count(row) + digit_count(column);  // ESC [ row ; column H
}

// Whether the cells between two spans cost no more than moving over them.
bool cheaper_to_resend(std::string_view between, int row, int next_column) {
  const std::size_t move = move_length(row, next_column);
  // Every symbol takes at least one byte: a long gap is never cheaper.
  return between.size() <= move && cp437_utf8_length(between) <= move;
}

}  // namespace

void append_move_to(std::string& out, int row, int column) {
  char sequence[2 + 10 + 1 + 10 + 1];  // ESC [ row ; column H
  char* end = sequence;
  *end++ = '\x1b';
  *end++ = '[';
  end = put_number(end, row);
  *end++ = ';';
  end = put_number(end, column);
  *end++ = 'H';
  out.append(sequence, static_cast<std::size_t>(end - sequence));
}

std::string move_to(int row, int column) {
  std::string out;
  append_move_to(out, row, column);
  return out;
}

std::string scroll_region(int rows) { return "\x1b[1;" + std::to_string(rows) + "r"; }

std::string take_over_sequence() {
  std::string out;
  out += kHideCursor;
  out += kWrapOff;
  out += kFullScrollRegion;
  out += kNormalKeys;
  out += kLightGreyOnBlack;
  return out;
}

std::string give_back_sequence(int row, int column, bool line_end) {
  std::string out;
  out += kResetColours;
  out += kWrapOn;
  out += kFullScrollRegion;
  out += move_to(row, column);
  out += kShowCursor;
  if (line_end) out += kLineEnd;
  return out;
}

void render_changes(const ScreenGrid& grid, const GridChanges& changes, std::string& out) {
  render_changes(grid, changes, grid.rows(), grid.columns(), out);
}

void render_changes(const ScreenGrid& grid, const GridChanges& changes, int window_rows,
                    int window_columns, std::string& out) {
  for (int i = 0; i < changes.scrolls; ++i) {
    // Rare (never in a conversion run on 25 rows): no need to spare the strings.
    out += scroll_region(grid.rows());
    append_move_to(out, grid.rows(), 1);
    out += '\n';
  }
  const std::vector<CellSpan>& spans = changes.spans;
  for (std::size_t next = 0; next < spans.size();) {
    const CellSpan first = spans[next];
    const std::string_view row = grid.row_bytes(first.row);
    int end = first.column + first.length;  // one past the last cell to send
    for (++next; next < spans.size() && spans[next].row == first.row; ++next) {
      const CellSpan& span = spans[next];
      const auto gap = row.substr(static_cast<std::size_t>(end - 1),
                                  static_cast<std::size_t>(span.column - end));
      if (!cheaper_to_resend(gap, span.row, span.column)) break;
      end = span.column + span.length;
    }
    // Cells past the window's edge would pile up on its last column.
    end = std::min(end, window_columns + 1);
    if (first.row > window_rows || first.column >= end) continue;
    append_move_to(out, first.row, first.column);
    append_cp437_utf8(out, row.substr(static_cast<std::size_t>(first.column - 1),
                                      static_cast<std::size_t>(end - first.column)));
  }
}

std::string screen_rows_text(const ScreenGrid& grid) {
  int last_row = 0;
  for (int row = 1; row <= grid.rows(); ++row) {
    if (grid.row_bytes(row).find_first_not_of(' ') != std::string_view::npos) last_row = row;
  }
  std::string out;
  for (int row = 1; row <= last_row; ++row) {
    std::string_view bytes = grid.row_bytes(row);
    bytes = bytes.substr(0, bytes.find_last_not_of(' ') + 1);
    append_cp437_utf8(out, bytes);
    out += '\n';
  }
  return out;
}

}  // namespace tolvan
