#include "console/terminal_output.h"

#include "console/cp437.h"

namespace tolvan {
namespace {

void append_blank_row(std::string& out, int row, int columns) {
  out += move_to(row, 1);
  out.append(static_cast<std::size_t>(columns), ' ');
}

}  // namespace

std::string move_to(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

std::string scroll_region(int rows) { return "\x1b[1;" + std::to_string(rows) + "r"; }

std::string take_over_sequence() {
  std::string out;
  out += kHideCursor;
  out += kWrapOff;
  out += kFullScrollRegion;
  out += kNormalKeys;
  return out;
}

std::string hand_back_sequence(int row, int column) {
  std::string out;
  out += kResetColours;
  out += kWrapOn;
  out += kFullScrollRegion;
  out += move_to(row, column);
  out += kShowCursor;
  return out;
}

void render_changes(const std::vector<GridChange>& changes, int rows, int columns,
                    std::string& out) {
  if (changes.empty()) return;
  out += kLightGreyOnBlack;
  for (const GridChange& change : changes) {
    switch (change.kind) {
      case GridChange::Kind::kClear:
        // Blanks written cell by cell take the colours on every terminal.
        for (int row = 1; row <= rows; ++row) append_blank_row(out, row, columns);
        break;
      case GridChange::Kind::kScroll:
        out += scroll_region(rows);
        out += move_to(rows, 1);
        out += '\n';
        append_blank_row(out, rows, columns);
        break;
      case GridChange::Kind::kCells:
        out += move_to(change.row, change.column);
        append_cp437_utf8(out, change.bytes);
        break;
    }
  }
}

void render_grid(const ScreenGrid& grid, std::string& out) {
  out += kLightGreyOnBlack;
  for (int row = 1; row <= grid.rows(); ++row) {
    out += move_to(row, 1);
    append_cp437_utf8(out, grid.row_bytes(row));
  }
}

std::string screen_rows_text(const ScreenGrid& grid) {
  int last_row = 0;
  for (int row = 1; row <= grid.rows(); ++row) {
    if (grid.row_bytes(row).find_first_not_of(' ') != std::string::npos) last_row = row;
  }
  std::string out;
  for (int row = 1; row <= last_row; ++row) {
    std::string bytes = grid.row_bytes(row);
    bytes.erase(bytes.find_last_not_of(' ') + 1);
    append_cp437_utf8(out, bytes);
    out += '\n';
  }
  return out;
}

}  // namespace tolvan
