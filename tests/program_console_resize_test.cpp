// The whole program on a terminal whose window is resized during the run
// (the pseudo-terminal's size changed, SIGWINCH to its foreground): the grid
// keeps the size read at the start, and the terminal shows what of it fits.
#include <gtest/gtest.h>

#include "program_fixture.h"
#include "terminal_checks.h"

namespace tolvan {
namespace {

using testing::kBanner;
using testing::kHeldEntry;
using testing::kLongListing;
using testing::numbered_entry;
using testing::numbered_listing;
using testing::PtyOptions;
using testing::PtyTerminal;
using testing::TerminalPosition;
using testing::write_file;

class ConsoleResize : public testing::TerminalRun {};

// Narrower for a good part of the run, then as wide as before: the run ends
// exactly as it does in a window never resized.
TEST_F(ConsoleResize, WindowNarrowedAndWidenedAgainEndsAsTheGrid) {
  constexpr int kWidenedAt = 10000;
  long_listing();
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, held(options()));
  ASSERT_TRUE(term.held());
  term.read_output();
  term.resize(25, 40);
  // Held again at a later entry's write, counted from the entry held at.
  testing::HeldCall widened = testing::entry_write(dir_.path(), kWidenedAt);
  widened.occurrence = 2 * (kWidenedAt - kHeldEntry);
  ASSERT_TRUE(term.hold_next(widened));
  term.read_output();
  term.resize(25, 80);
  term.release();
  ASSERT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(term.shown_rows(), long_run_screen());
  EXPECT_EQ(term.cursor(), (TerminalPosition{8, 1}));
  EXPECT_TRUE(testing::terminal_restored(term));
}

// A smaller window at the end: it shows the grid's rows clipped to it, and
// the shell's prompt starts on a row of its own, in column 1 of a blank row.
// In a window shorter than the cursor's row the cursor is at the bottom, on
// the summary, so the terminal gets a line end that scrolls it up.
TEST_F(ConsoleResize, SmallerWindowShowsTheGridClippedAndThePromptOnARowOfItsOwn) {
  long_listing();
  const std::string entry = numbered_entry(testing::kLongListing).substr(0, 40);
  const std::string summary = " 20000 lines written to FILES.DIR";
  struct Row {
    int rows;
    std::vector<std::string> shown;
  };
  const Row table[] = {
      {10, {kBanner.substr(0, 40), "", "", "", entry, summary, "Done."}},
      {6, {"", "", "", entry, summary}},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.rows);
    PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, held(options()));
    ASSERT_TRUE(term.held());
    term.read_output();
    term.resize(row.rows, 40);
    term.release();
    ASSERT_EQ(term.wait_exit(), 0);
    EXPECT_EQ(term.shown_rows(), row.shown);
    const TerminalPosition prompt = term.cursor();
    EXPECT_EQ(prompt.column, 1);
    EXPECT_EQ(term.row_text(prompt.row), "")
        << "the prompt would start beside row " << prompt.row << "'s text";
    EXPECT_TRUE(testing::terminal_restored(term));
  }
}

// Scrolling must move the rows the program keeps, even on a terminal that
// has grown since the start.
TEST_F(ConsoleResize, ScreenScrollsAsReadAtStartAfterTheTerminalGrows) {
  write_file(dir_.file("LIST.BBS"), numbered_listing(kLongListing));
  PtyOptions held = options(6, 80);
  held.hold = testing::entry_write(dir_.path(), kHeldEntry);
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, held);
  ASSERT_TRUE(term.held());
  term.resize(10, 80);
  term.release();
  ASSERT_EQ(term.wait_exit(), 0);
  // The summary and "Done." each scrolled the six rows up once.
  EXPECT_EQ(term.shown_rows(),
            (std::vector<std::string>{"", "", numbered_entry(kLongListing),
                                      " 20000 lines written to FILES.DIR", "Done."}));
}

// A window made shorter than the grid in the run's middle, and the grid
// scrolled at the end (six rows, the summary and "Done." each scroll them):
// the terminal cannot scroll rows it does not show, so the scroll goes out
// as a repaint, and the window shows the grid's top rows as they are. The
// cursor, clamped to the window's bottom row, stands on the summary, so the
// terminal alone gets a line end that scrolls it up once more.
TEST_F(ConsoleResize, ScrollInAWindowShorterThanTheGridIsARepaint) {
  write_file(dir_.file("LIST.BBS"), numbered_listing(kLongListing));
  PtyOptions held = options(6, 80);
  held.hold = testing::entry_write(dir_.path(), kHeldEntry);
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, held);
  ASSERT_TRUE(term.held());
  term.read_output();
  term.resize(4, 80);
  term.release();
  ASSERT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(term.shown_rows(), (std::vector<std::string>{"", numbered_entry(kLongListing),
                                                         " 20000 lines written to FILES.DIR"}));
  EXPECT_TRUE(testing::terminal_restored(term));
}

}  // namespace
}  // namespace tolvan
