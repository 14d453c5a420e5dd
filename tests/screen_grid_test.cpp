#include "console/screen_grid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversion/run_error.h"
#include "test_files.h"

namespace tolvan {
namespace {

using testing::error_of;

// One step of a grid scenario.
struct Step {
  enum Kind { kText, kLineEnd, kMove, kClear } kind;
  std::string text;
  int row = 0;
  int column = 0;
};
Step text(std::string t) { return {Step::kText, std::move(t)}; }
Step line_end() { return {Step::kLineEnd, ""}; }
Step move(int row, int column) { return {Step::kMove, "", row, column}; }

void run(ScreenGrid& grid, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::kText:
        grid.print_text(step.text);
        break;
      case Step::kLineEnd:
        grid.line_end();
        break;
      case Step::kMove:
        grid.move_cursor(step.row, step.column);
        break;
      case Step::kClear:
        grid.clear();
        break;
    }
  }
}

// The row's bytes without trailing blanks.
std::string trimmed_row(const ScreenGrid& grid, int row) {
  std::string bytes = grid.row_bytes(row);
  bytes.erase(bytes.find_last_not_of(' ') + 1);
  return bytes;
}

std::string repeat(char c, int count) { return std::string(static_cast<std::size_t>(count), c); }

// A text of `count` bytes whose byte i (0-based) is 'A' + i % 26.
std::string letters(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += static_cast<char>('A' + i % 26);
  return s;
}

struct PlacementCase {
  const char* scenario;
  std::vector<Step> steps;
  int cursor_row, cursor_column;
  bool scroll_pending;
  // Expected rows, from row 1; rows not listed are blank.
  std::vector<std::string> rows;
};

TEST(ScreenGrid, PlacementOnAnEightyColumnScreen) {
  const PlacementCase cases[] = {
      {"79 bytes stop in column 80", {text(letters(79))}, 1, 80, false, {letters(79)}},
      {"79 bytes then a line end", {text(letters(79)), line_end()}, 2, 1, false, {letters(79)}},
      {"80 bytes fill the row", {text(letters(80))}, 2, 1, false, {letters(80)}},
      {"80 bytes then a line end leave a row empty",
       {text(letters(80)), line_end(), text("x")},
       3,
       2,
       false,
       {letters(80), "", "x"}},
      {"81 bytes run into the next row", {text(letters(81))}, 2, 2, false, {letters(80), "C"}},
      {"10 bytes at column 75 move to the next row",
       {move(1, 75), text("0123456789")},
       2,
       11,
       false,
       {"", "0123456789"}},
      {"6 bytes at column 75 still fit",
       {move(1, 75), text("012345")},
       2,
       1,
       false,
       {repeat(' ', 74) + "012345"}},
      {"81 bytes at column 75 start there",
       {move(1, 75), text(letters(81))},
       2,
       76,
       false,
       {repeat(' ', 74) + letters(6), letters(81).substr(6)}},
      {"tab, CR and LF take one cell each", {text("a\t\r\nb")}, 1, 6, false, {"a\t\r\nb"}},
      {"control and high bytes take one cell each",
       {text(std::string("\x00\x07\x08\x1b\xff", 5))},
       1,
       6,
       false,
       {std::string("\x00\x07\x08\x1b\xff", 5)}},
      {"20 bytes over 60 leave the rest of the row",
       {move(5, 1), text(repeat('a', 60)), move(5, 1), text(repeat('b', 20))},
       5,
       21,
       false,
       {"", "", "", "", repeat('b', 20) + repeat('a', 40)}},
      {"an empty text changes nothing", {move(3, 7), text("")}, 3, 7, false, {}},
      {"a text longer than the screen row starts at the cursor",
       {move(2, 3), text(letters(200))},
       4,
       43,
       false,
       {"", "  " + letters(78), letters(200).substr(78, 80), letters(200).substr(158)}},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.scenario);
    ScreenGrid grid(25, 80);
    run(grid, c.steps);
    EXPECT_EQ(grid.cursor_row(), c.cursor_row);
    EXPECT_EQ(grid.cursor_column(), c.cursor_column);
    EXPECT_EQ(grid.scroll_pending(), c.scroll_pending);
    for (int row = 1; row <= 25; ++row) {
      const std::string expected =
          row <= static_cast<int>(c.rows.size()) ? c.rows[static_cast<std::size_t>(row - 1)] : "";
      EXPECT_EQ(trimmed_row(grid, row), expected) << "row " << row;
    }
  }
}

struct BottomRowCase {
  const char* scenario;
  std::vector<Step> after;  // steps after a text that ends in the bottom-right cell
  bool scrolled;            // whether the screen moved up
  int cursor_row, cursor_column;
  bool scroll_pending;
  std::string bottom_row;  // row 5 afterwards (trimmed)
};

// A 5 x 10 screen: row 1 holds "top", the text "0123456789" fills row 5.
TEST(ScreenGrid, TextEndingInBottomRightCellHoldsScroll) {
  const BottomRowCase cases[] = {
      {"nothing after it", {}, false, 5, 10, true, "0123456789"},
      {"move_cursor drops the scroll", {move(2, 4)}, false, 2, 4, false, "0123456789"},
      {"move_cursor, then a text: no scroll",
       {move(5, 1), text("ab")},
       false,
       5,
       3,
       false,
       "ab23456789"},
      {"an empty text keeps it held back", {text("")}, false, 5, 10, true, "0123456789"},
      {"a text scrolls first", {text("xy")}, true, 5, 3, false, "xy"},
      {"a text of a whole row scrolls once, the fit rule adds nothing",
       {text("abcdefghij")},
       true,
       5,
       10,
       true,
       "abcdefghij"},
      {"a line end scrolls twice", {line_end()}, true, 5, 1, false, ""},
      {"clear drops it", {Step{Step::kClear, ""}}, false, 1, 1, false, ""},
  };
  for (const BottomRowCase& c : cases) {
    SCOPED_TRACE(c.scenario);
    ScreenGrid grid(5, 10);
    grid.print_text("top");
    grid.move_cursor(5, 1);
    grid.print_text("0123456789");
    run(grid, c.after);
    const bool cleared = !c.after.empty() && c.after[0].kind == Step::kClear;
    EXPECT_EQ(trimmed_row(grid, 1), cleared || c.scrolled ? "" : "top");
    EXPECT_EQ(grid.cursor_row(), c.cursor_row);
    EXPECT_EQ(grid.cursor_column(), c.cursor_column);
    EXPECT_EQ(grid.scroll_pending(), c.scroll_pending);
    EXPECT_EQ(trimmed_row(grid, 5), c.bottom_row);
  }
}

TEST(ScreenGrid, LineEndOnBottomRowScrollsOneRow) {
  ScreenGrid grid(3, 10);
  run(grid, {text("one"), line_end(), text("two"), line_end(), text("three"), line_end()});
  EXPECT_EQ(trimmed_row(grid, 1), "two");
  EXPECT_EQ(trimmed_row(grid, 2), "three");
  EXPECT_EQ(trimmed_row(grid, 3), "");
  EXPECT_EQ(grid.cursor_row(), 3);
  EXPECT_EQ(grid.cursor_column(), 1);
}

TEST(ScreenGrid, TextRunningPastBottomRowScrollsAtOnce) {
  ScreenGrid grid(3, 4);
  grid.move_cursor(3, 1);
  grid.print_text("abcdefghij");
  EXPECT_EQ(trimmed_row(grid, 1), "abcd");
  EXPECT_EQ(trimmed_row(grid, 2), "efgh");
  EXPECT_EQ(trimmed_row(grid, 3), "ij");
  EXPECT_EQ(grid.cursor_column(), 3);
  EXPECT_FALSE(grid.scroll_pending());
}

TEST(ScreenGrid, OffScreenCursorRaisesErrorFiveAndChangesNothing) {
  const std::pair<int, int> positions[] = {{0, 1}, {26, 1}, {5, 0}, {5, 81}, {-1, 1}, {5, -3}};
  for (const auto& [row, column] : positions) {
    SCOPED_TRACE(::testing::Message() << "row " << row << ", column " << column);
    ScreenGrid grid(25, 80);
    grid.move_cursor(25, 71);
    grid.print_text("0123456789");  // holds back a scroll
    EXPECT_EQ(error_of([&] { grid.move_cursor(row, column); }), kErrorArgumentOutOfRange);
    EXPECT_EQ(grid.cursor_row(), 25);
    EXPECT_EQ(grid.cursor_column(), 80);
    EXPECT_TRUE(grid.scroll_pending());
    EXPECT_EQ(trimmed_row(grid, 25), repeat(' ', 70) + "0123456789");
  }
}

TEST(ScreenGrid, LastCellsOfEveryRowAreReachable) {
  const std::pair<int, int> sizes[] = {{25, 80}, {25, 40}, {50, 132}};
  for (const auto& [rows, columns] : sizes) {
    ScreenGrid grid(rows, columns);
    grid.move_cursor(rows, columns);
    grid.print_text("z");
    EXPECT_EQ(grid.cell(rows, columns), 'z');
    EXPECT_TRUE(grid.scroll_pending());
  }
}

TEST(ScreenGrid, ChangesAreRecordedInOrder) {
  ScreenGrid grid(2, 4);
  grid.clear();
  grid.print_text("abcdef");  // row 1, then row 2
  grid.line_end();            // scroll
  const std::vector<GridChange> changes = grid.take_changes();
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0].kind, GridChange::Kind::kClear);
  EXPECT_EQ(changes[1].bytes, "abcd");
  EXPECT_EQ(changes[1].row, 1);
  EXPECT_EQ(changes[2].bytes, "ef");
  EXPECT_EQ(changes[2].row, 2);
  EXPECT_EQ(changes[2].column, 1);
  EXPECT_EQ(changes[3].kind, GridChange::Kind::kScroll);
  EXPECT_TRUE(grid.take_changes().empty());
}

}  // namespace
}  // namespace tolvan
