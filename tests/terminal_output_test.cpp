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
    int row;
    int column;
    std::string shown;  // at (row, column) on a screen of 12 x 132, then
    std::string text;   // this over it
    std::string out;
  };
  const std::string a8(8, 'a');
  const std::string symbols8(8, '\xb0');  // three bytes each
  const Case cases[] = {
      {"cells between that the grid does not split", 1, 1, a8, "XaaaX", "\x1b[1;1HXaaaX"},
      {"cells between that cost more than a move", 1, 1, a8 + "aaa", "X" + a8 + "aX",
       "\x1b[1;1HX\x1b[1;11HX"},
      // The move "ESC [ 1 0 ; 1 0 0 H" takes nine bytes, as many as the cells.
      {"cells between that cost no more than a move", 10, 91, "a" + a8 + "a", "X" + a8 + "X",
       "\x1b[10;91HX" + a8 + "X"},
      {"symbols between that cost more than a move", 10, 91, "a" + symbols8 + "a",
       "X" + symbols8 + "X", "\x1b[10;91HX\x1b[10;100HX"},
      {"changed symbols", 1, 1, "aaaaa", "X\xb0\xb0\xb0X", "\x1b[1;1HX\u2591\u2591\u2591X"},
  };
  for (const Case& c : cases) {
    ScreenGrid grid(12, 132);
    grid.move_cursor(c.row, c.column);
    grid.print_text(c.shown);
    grid.take_changes();
    grid.move_cursor(c.row, c.column);
    grid.print_text(c.text);
    EXPECT_EQ(output_of(grid), c.out) << c.scenario;
  }
}

TEST(TerminalOutput, WindowSmallerThanTheGridShowsItsTopLeftPart) {
  ScreenGrid grid(4, 10);
  grid.take_changes();
  grid.move_cursor(1, 3);
  grid.print_text("abcdef");  // columns 3 to 8
  grid.move_cursor(3, 1);
  grid.print_text("gh");  // below the window
  std::string out;
  render_changes(grid, grid.take_changes(), 2, 5, out);
  // Cells past column 5 would pile up on the window's last column.
  EXPECT_EQ(out, "\x1b[1;3Habc");
  grid.move_cursor(1, 7);
  grid.print_text("XY");  // wholly beyond the window's edge
  out.clear();
  render_changes(grid, grid.take_changes(), 2, 5, out);
  EXPECT_EQ(out, "");
}

TEST(TerminalOutput, MovesOnLargeScreens) {
  EXPECT_EQ(move_to(1, 1), "\x1b[1;1H");
  EXPECT_EQ(move_to(50, 132), "\x1b[50;132H");
  EXPECT_EQ(move_to(10000, 65535), "\x1b[10000;65535H");
}

TEST(TerminalOutput, ColoursAreSetAtTakeOverAndResetAtGiveBack) {
  EXPECT_NE(take_over_sequence().find(kLightGreyOnBlack), std::string::npos);
  EXPECT_NE(give_back_sequence(8, 1).find(kResetColours), std::string::npos);
}

TEST(TerminalOutput, GiveBackBytesAreTheSequenceWithTheCursorWhereItStands) {
  const std::string parts = std::string(kResetColours) + std::string(kWrapOn) +
                            std::string(kSaveCursor) + std::string(kFullScrollRegion) +
                            std::string(kRestoreCursor) + std::string(kShowCursor);
  EXPECT_EQ(kGiveBackBytes, parts);
  EXPECT_EQ(kSaveCursor, (std::string{'\x1b', '7'}));  // not "\x1b7" misread
}

TEST(TerminalOutput, ForgottenScreenRepaintsEveryCellOfEveryRow) {
  ScreenGrid grid(2, 3);
  grid.print_text("ab");
  grid.line_end();
  grid.print_text("\x01");
  grid.take_changes();
  grid.line_end();  // a scroll still to be sent changes nothing now
  grid.forget_shown();
  EXPECT_EQ(output_of(grid), "\x1b[1;1H\u263A  \x1b[2;1H   ");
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
