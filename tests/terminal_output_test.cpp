#include "console/terminal_output.h"

#include <gtest/gtest.h>

#include "console/screen_grid.h"

namespace tolvan {
namespace {

TEST(TerminalOutput, CellsArePositionedWritesInLightGreyOnBlack) {
  ScreenGrid grid(3, 5);
  grid.move_cursor(2, 4);
  grid.place_text(std::string("\r\n\x01", 3));  // wraps after two cells
  std::string out;
  render_changes(grid.take_changes(), 3, 5, out);
  EXPECT_EQ(out, "\x1b[0;37;40m\x1b[2;4H\u266A\u25D9\x1b[3;1H\u263A");
}

TEST(TerminalOutput, ScrollIsLineFeedOnBottomRowOfItsOwnRegionAndRepaint) {
  ScreenGrid grid(3, 5);
  grid.move_cursor(3, 1);
  grid.line_end();
  std::string out;
  render_changes(grid.take_changes(), 3, 5, out);
  EXPECT_EQ(out, "\x1b[0;37;40m\x1b[1;3r\x1b[3;1H\n\x1b[3;1H     ");
}

TEST(TerminalOutput, NothingChangedSendsNothing) {
  std::string out;
  render_changes({}, 25, 80, out);
  EXPECT_EQ(out, "");
}

TEST(TerminalOutput, GiveBackIsTheHandBackWithTheCursorWhereItStands) {
  const std::string parts = std::string(kResetColours) + std::string(kWrapOn) +
                            std::string(kSaveCursor) + std::string(kFullScrollRegion) +
                            std::string(kRestoreCursor) + std::string(kShowCursor);
  EXPECT_EQ(kGiveBackBytes, parts);
  EXPECT_EQ(kSaveCursor, (std::string{'\x1b', '7'}));  // not "\x1b7" misread
}

TEST(TerminalOutput, WholeGridRepaintsEveryCellOfEveryRow) {
  ScreenGrid grid(2, 3);
  grid.print_text("ab");
  grid.line_end();
  grid.print_text("\x01");
  std::string out;
  render_grid(grid, out);
  EXPECT_EQ(out, "\x1b[0;37;40m\x1b[1;1Hab \x1b[2;1H\u263A  ");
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
