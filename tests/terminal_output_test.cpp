#include "console/terminal_output.h"

#include <gtest/gtest.h>

#include "console/screen_grid.h"

namespace tolvan {
namespace {

// What the terminal is sent for the grid's changes since the last time.
std::string output_of(ScreenGrid& grid) {
  std::string out;
  render_changes(grid, grid.take_changes(), out);
  return out;
}

TEST(TerminalOutput, CellsArePositionedWritesOfTheirSymbols) {
  ScreenGrid grid(3, 5);
  grid.take_changes();
  grid.move_cursor(2, 4);
  grid.place_text(std::string("\r\n\x01", 3));  // wraps after two cells
  EXPECT_EQ(output_of(grid), "\x1b[2;4H\u266A\u25D9\x1b[3;1H\u263A");
}

TEST(TerminalOutput, ScrollIsLineFeedOnBottomRowOfItsOwnRegionAndRepaint) {
  ScreenGrid grid(3, 5);
  grid.take_changes();
  grid.move_cursor(3, 1);
  grid.line_end();
  EXPECT_EQ(output_of(grid), "\x1b[1;3r\x1b[3;1H\n\x1b[3;1H     ");
}

TEST(TerminalOutput, NothingChangedSendsNothing) {
  ScreenGrid grid(25, 80);
  grid.take_changes();
  grid.move_cursor(5, 1);
  grid.print_text("    ");
  grid.line_end();
  EXPECT_EQ(output_of(grid), "");
}

TEST(TerminalOutput, ChangedCellsCloseTogetherGoInOneWrite) {
  struct Case {
    const char* scenario;
    std::string text;  // placed at row 1, column 1 over twenty "a"s
    std::string out;
  };
  const std::string a5(5, 'a');
  const Case cases[] = {
      {"a gap shorter than a move", "XaaaX", "\x1b[1;1HXaaaX"},
      // "ESC [ 1 ; 8 H" is six bytes, as the six cells between.
      {"a gap as long as a move",
       "Xaaaaaa"
       "X",
       "\x1b[1;1HXaaaaaaX"},
      {"a gap longer than a move", "X" + a5 + a5 + "X", "\x1b[1;1HX\x1b[1;12HX"},
      {"changed symbols", "X\xb0\xb0\xb0X", "\x1b[1;1HX\u2591\u2591\u2591X"},
  };
  for (const Case& c : cases) {
    ScreenGrid grid(2, 20);
    grid.print_text(std::string(20, 'a'));
    grid.take_changes();
    grid.move_cursor(1, 1);
    grid.print_text(c.text);
    EXPECT_EQ(output_of(grid), c.out) << c.scenario;
  }
  // The same gap of symbols, but the row shows them already: moving over
  // them is cheaper than sending them again.
  ScreenGrid grid(2, 20);
  grid.print_text("a\xb0\xb0\xb0\xb0\xb0");
  grid.take_changes();
  grid.move_cursor(1, 1);
  grid.print_text("X\xb0\xb0\xb0\xb0\xb0X");
  EXPECT_EQ(output_of(grid), "\x1b[1;1HX\x1b[1;7HX");
}

TEST(TerminalOutput, MovesOnLargeScreens) {
  EXPECT_EQ(move_to(1, 1), "\x1b[1;1H");
  EXPECT_EQ(move_to(50, 132), "\x1b[50;132H");
  EXPECT_EQ(move_to(10000, 65535), "\x1b[10000;65535H");
}

TEST(TerminalOutput, ColoursAreSetAtTakeOverAndResetAtHandBack) {
  EXPECT_NE(take_over_sequence().find(kLightGreyOnBlack), std::string::npos);
  EXPECT_NE(hand_back_sequence(8, 1).find(kResetColours), std::string::npos);
}

TEST(TerminalOutput, HeadlessRowsEndAtLastNonBlankRow) {
  ScreenGrid grid(25, 80);
  grid.print_text("Title  ");
  grid.line_end();
  grid.line_end();
  grid.print_text(std::string("a\0b\xff", 4));
  EXPECT_EQ(screen_rows_text(grid), "Title\n\na b \n");
  EXPECT_EQ(screen_rows_text(ScreenGrid(25, 80)), "");
}

}  // namespace
}  // namespace tolvan
