#include "console/screen_grid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/run_error.h"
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
  std::string bytes(grid.row_bytes(row));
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
    // Copied into the lambda: clang 14 cannot capture a structured binding.
    EXPECT_EQ(error_of([&, row = row, column = column] { grid.move_cursor(row, column); }),
              kErrorArgumentOutOfRange);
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

// The record take_changes gives, as text: "s1" for one scroll, then each
// span as "row,column+length".
std::string changes_of(ScreenGrid& grid) {
  const GridChanges& changes = grid.take_changes();
  std::string out = changes.scrolls > 0 ? "s" + std::to_string(changes.scrolls) : "";
  for (const CellSpan& span : changes.spans) {
    if (!out.empty()) out += ' ';
    out += std::to_string(span.row) + "," + std::to_string(span.column) + "+" +
           std::to_string(span.length);
  }
  return out;
}

TEST(ScreenGrid, TerminalIsUnknownAtFirstThenShowsTheGrid) {
  ScreenGrid grid(2, 4);
  EXPECT_EQ(changes_of(grid), "1,1+4 2,1+4");
  EXPECT_EQ(changes_of(grid), "");
  grid.clear();  // blanks over blanks change no cell
  EXPECT_EQ(changes_of(grid), "");
  grid.print_text("ab");
  grid.forget_shown();
  EXPECT_EQ(changes_of(grid), "1,1+4 2,1+4");
}

TEST(ScreenGrid, OnlyCellsWhoseByteDiffersAreGiven) {
  struct Case {
    const char* scenario;
    std::string text;  // placed at row 1, column 1 over the one shown
    std::string changes;
  };
  const std::string shown = "C:\\BBS\\GAME.ZIP GAME.ZIP fine";
  const Case cases[] = {
      {"the same text", shown, ""},
      {"a shorter text that agrees", shown.substr(0, 10), ""},
      {"the last cell", shown.substr(0, shown.size() - 1) + "d", "1,29+1"},
      {"two runs", "C:\\BBX\\GAME.ZIP GAME.ZIP fire", "1,6+1 1,28+1"},
      {"a longer text", shown + "!!", "1,30+2"},
      {"every cell", std::string(shown.size(), '#'), "1,1+29"},
  };
  for (const Case& c : cases) {
    ScreenGrid grid(3, 40);
    grid.print_text(shown);
    grid.take_changes();
    grid.move_cursor(1, 1);
    grid.print_text(c.text);
    EXPECT_EQ(changes_of(grid), c.changes) << c.scenario;
  }
}

// Over many texts that agree with the row now and then, at every column and
// length: the spans cover every changed cell, begin and end on one, leave
// only agreeing cells between them and split every stretch of fifteen
// agreeing cells.
TEST(ScreenGrid, SpansCoverEveryChangedCell) {
  unsigned seed = 1989;
  const auto next = [&seed](unsigned bound) {
    seed = seed * 1103515245 + 12345;
    return (seed >> 16) % bound;
  };
  for (const int columns : {40, 80, 132}) {
    ScreenGrid grid(3, columns);
    grid.take_changes();
    std::string before(grid.row_bytes(2));
    for (int i = 0; i < 3000; ++i) {
      const int column = 1 + static_cast<int>(next(static_cast<unsigned>(columns)));
      std::string text(1 + next(static_cast<unsigned>(columns - column + 1)), ' ');
      // Long agreeing stretches come from texts that mostly repeat the row.
      const bool mostly_same = next(2) == 0;
      for (std::size_t k = 0; k < text.size(); ++k) {
        const char kept = before[static_cast<std::size_t>(column - 1) + k];
        text[k] = mostly_same && next(12) != 0 ? kept : "ab "[next(3)];
      }
      grid.move_cursor(2, column);
      grid.print_text(text);
      const std::string after(grid.row_bytes(2));
      std::string in_span(static_cast<std::size_t>(columns), '.');
      for (const CellSpan& span : grid.take_changes().spans) {
        ASSERT_EQ(span.row, 2);
        ASSERT_GT(span.length, 0);
        const auto first = static_cast<std::size_t>(span.column - 1);
        const auto last = first + static_cast<std::size_t>(span.length) - 1;
        ASSERT_NE(before[first], after[first]) << "a span begins on a changed cell";
        ASSERT_NE(before[last], after[last]) << "a span ends on a changed cell";
        for (std::size_t c = first; c <= last; ++c) {
          ASSERT_EQ(in_span[c], '.') << "spans do not overlap";
          in_span[c] = 'S';
        }
      }
      std::size_t agreeing = 0;
      for (std::size_t c = 0; c < static_cast<std::size_t>(columns); ++c) {
        if (before[c] != after[c]) {
          ASSERT_EQ(in_span[c], 'S') << "cell " << c + 1 << " changed but is not sent";
          agreeing = 0;
        } else if (in_span[c] == 'S') {
          ASSERT_LT(++agreeing, 15u) << "fifteen agreeing cells up to " << c + 1 << " are sent";
        }
      }
      before = after;
    }
  }
}

TEST(ScreenGrid, ScrollComesFirstAndTheNewBottomRowIsGivenWhole) {
  ScreenGrid grid(2, 4);
  grid.take_changes();
  grid.print_text("abcdef");  // row 1, then row 2
  grid.line_end();            // scroll: "ef" now on row 1
  EXPECT_EQ(changes_of(grid), "s1 1,1+2 2,1+4");
  EXPECT_EQ(changes_of(grid), "");
}

TEST(ScreenGrid, UntouchedOnlyWhileNothingCouldHaveChanged) {
  struct Case {
    const char* scenario;
    void (*step)(ScreenGrid&);
    bool untouched;
  };
  const Case cases[] = {
      {"nothing", [](ScreenGrid&) {}, true},
      {"a cursor move", [](ScreenGrid& g) { g.move_cursor(2, 3); }, true},
      {"a line end above the bottom row", [](ScreenGrid& g) { g.line_end(); }, true},
      {"an empty text", [](ScreenGrid& g) { g.print_text(""); }, true},
      {"a text", [](ScreenGrid& g) { g.print_text("a"); }, false},
      {"a blank over a blank", [](ScreenGrid& g) { g.print_text(" "); }, false},
      {"a clear", [](ScreenGrid& g) { g.clear(); }, false},
      {"a scroll",
       [](ScreenGrid& g) {
         g.move_cursor(2, 1);
         g.line_end();
       },
       false},
      {"the screen forgotten", [](ScreenGrid& g) { g.forget_shown(); }, false},
  };
  for (const Case& c : cases) {
    ScreenGrid grid(2, 4);
    EXPECT_FALSE(grid.untouched()) << "unknown at first";
    grid.take_changes();
    EXPECT_TRUE(grid.untouched());
    c.step(grid);
    EXPECT_EQ(grid.untouched(), c.untouched) << c.scenario;
    const std::string changes = changes_of(grid);
    EXPECT_TRUE(!c.untouched || changes.empty()) << c.scenario << ": " << changes;
    EXPECT_TRUE(grid.untouched()) << c.scenario << ": after take_changes";
  }
}

TEST(ScreenGrid, WithoutATerminalNothingIsGiven) {
  ScreenGrid grid(2, 4, false);
  grid.print_text("abcdef");
  grid.line_end();
  grid.forget_shown();
  EXPECT_EQ(changes_of(grid), "");
}

}  // namespace
}  // namespace tolvan
