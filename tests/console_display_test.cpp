// The console on a real pseudo-terminal, watched through a terminal emulator:
// the probe program drives a ConsoleDisplay from a script, and the emulator's
// screen must agree with the module's own grid in every cell.
#include "console/console_display.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "program_run.h"
#include "pty_terminal.h"
#include "terminal_checks.h"
#include "test_files.h"

namespace tolvan {
namespace {

using testing::PtyOptions;
using testing::PtyTerminal;
using testing::TempDir;
using testing::TerminalPosition;
using Lines = std::vector<std::string>;

// The module's grid as the probe wrote it at the end.
struct GridDump {
  int rows = 0;
  int columns = 0;
  TerminalPosition cursor;
  bool scroll_pending = false;
  std::string cells;
  unsigned char cell(int row, int column) const {
    return static_cast<unsigned char>(
        cells[static_cast<std::size_t>((row - 1) * columns + column - 1)]);
  }
};

GridDump read_dump(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  GridDump dump;
  int pending = 0;
  in >> dump.rows >> dump.columns >> dump.cursor.row >> dump.cursor.column >> pending;
  in.get();
  dump.scroll_pending = pending != 0;
  std::ostringstream rest;
  rest << in.rdbuf();
  dump.cells = rest.str();
  return dump;
}

Lines read_lines(const std::string& path) {
  std::ifstream in(path);
  Lines lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string symbol(unsigned char byte) {
  std::string out;
  append_cp437_utf8(out, byte);
  return out;
}

// A text step holding every byte in [first, last], escaped for the probe.
std::string bytes_step(int first, int last) {
  std::string step = "text=";
  char part[8];
  for (int b = first; b <= last; ++b) {
    std::snprintf(part, sizeof part, "\\x%02x", b);
    step += part;
  }
  return step;
}

class ConsoleDisplayTest : public ::testing::Test {
 protected:
  std::vector<std::string> probe(const std::vector<std::string>& steps) {
    std::vector<std::string> argv = {CONSOLE_PROBE, "--log=" + log_path(), "--dump=" + dump_path()};
    argv.insert(argv.end(), steps.begin(), steps.end());
    return argv;
  }
  std::string log_path() const { return dir_.file("probe.log"); }
  std::string dump_path() const { return dir_.file("grid.dump"); }
  Lines log() const { return read_lines(log_path()); }

  // Every cell of the emulator shows the grid's symbol in light grey on black.
  void expect_screen_matches_grid(const PtyTerminal& term, const GridDump& grid) {
    ASSERT_EQ(grid.rows, term.rows());
    ASSERT_EQ(grid.columns, term.columns());
    int mismatches = 0;
    for (int row = 1; row <= grid.rows && mismatches < 10; ++row) {
      for (int column = 1; column <= grid.columns && mismatches < 10; ++column) {
        const testing::TerminalCell cell = term.cell(row, column);
        const unsigned char byte = grid.cell(row, column);
        if (cell.text != symbol(byte) || cell.foreground != 7 || cell.background != 0) {
          ++mismatches;
          ADD_FAILURE() << "cell " << row << "," << column << ": byte " << int(byte)
                        << " shown as \"" << cell.text << "\" in " << cell.foreground << " on "
                        << cell.background;
        }
      }
    }
  }

  // The terminal as it was before the run, its cursor where the shell's
  // prompt starts: at the module's `cursor` when that is in column 1 of a
  // row blank from there on, else at column 1 of the next row (the line end
  // the console adds for the prompt; never on the bottom row here).
  void expect_given_back(const PtyTerminal& term, TerminalPosition cursor) {
    EXPECT_TRUE(testing::terminal_restored(term));
    const bool line_end = cursor.column != 1 || !term.row_text(cursor.row).empty();
    ASSERT_LT(cursor.row, term.rows());
    const TerminalPosition prompt = line_end ? TerminalPosition{cursor.row + 1, 1} : cursor;
    EXPECT_EQ(term.cursor(), prompt);
    const std::string& out = term.output();
    EXPECT_GT(out.rfind("\x1b[0m"), out.rfind("\x1b[0;37;40m")) << "colours reset at the end";
  }

  TempDir dir_;
};

struct ScreenSize {
  int rows, columns;
};

TEST_F(ConsoleDisplayTest, ScreenMatchesGridCellForCell) {
  for (const ScreenSize size : {ScreenSize{25, 80}, ScreenSize{25, 40}, ScreenSize{50, 132}}) {
    SCOPED_TRACE(::testing::Message() << size.rows << " x " << size.columns);
    std::vector<std::string> steps = {
        "clear", "text=Row one", "end", bytes_step(0x00, 0x1f), bytes_step(0x80, 0xff), "end"};
    // Enough rows to scroll the whole screen up, symbols included.
    for (int i = 1; i <= size.rows; ++i) steps.push_back("text=line " + std::to_string(i));
    for (int i = 1; i <= size.rows; ++i) steps.push_back("end");
    steps.push_back(bytes_step(0x00, 0x1f));
    steps.push_back(bytes_step(0x7f, 0xff));
    // The bottom-right cell, then a text after the held-back scroll.
    steps.push_back("move=" + std::to_string(size.rows) + "," + std::to_string(size.columns - 4));
    steps.insert(steps.end(), {"text=12345", "text=after", "move=2,3", "text=over", "move=3,1",
                               "ucount=12345678", "ucount=42", "text=x"});
    const std::string stdout_path = dir_.file("stdout");
    PtyOptions options;
    options.rows = size.rows;
    options.columns = size.columns;
    options.stdout_path = stdout_path;
    PtyTerminal term(probe(steps), options);
    ASSERT_EQ(term.wait_exit(), 0);
    const GridDump grid = read_dump(dump_path());
    expect_screen_matches_grid(term, grid);
    EXPECT_EQ(term.row_text(size.rows), "after");
    EXPECT_EQ(term.row_text(3), " 1.234568E+7  42 x");
    EXPECT_EQ(grid.cursor, (TerminalPosition{3, 19}));
    expect_given_back(term, grid.cursor);
    EXPECT_EQ(testing::read_file(stdout_path), "") << "standard output is never used";
  }
}

TEST_F(ConsoleDisplayTest, CursorHiddenAndWrapOffDuringTheRun) {
  PtyTerminal term(probe({"clear", "text=ready", "keys=1"}));
  ASSERT_TRUE(term.wait_for_text(1, "ready"));
  EXPECT_FALSE(term.cursor_visible());
  EXPECT_FALSE(term.autowrap());
  ASSERT_TRUE(term.write_keys("q"));
  EXPECT_EQ(term.wait_exit(), 0);
  expect_given_back(term, {1, 6});
}

TEST_F(ConsoleDisplayTest, TypedKeysComeBackAsKeyTexts) {
  PtyTerminal term(probe({"clear", "text=ready", "keys=8"}));
  ASSERT_TRUE(term.wait_for_text(1, "ready"));
  // a, b, ESC, F1, Up, Ctrl+C, Ctrl+Z, and a lone ESC last of all.
  ASSERT_TRUE(term.write_keys("ab\x1b\x1bOP\x1b[A\x03\x1a"));
  ASSERT_TRUE(term.write_keys("\x1b"));
  ASSERT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(log(), (Lines{"key 61", "key 62", "key 1b", "key 00 3b", "key 00 48", "key 03",
                          "key 1a", "key 1b"}));
}

TEST_F(ConsoleDisplayTest, LongUnfinishedSequenceDoesNotStallThePoll) {
  // The wait for a sequence's rest is held open until its next byte comes,
  // so that a writer paused by a busy machine cannot end the sequence early.
  PtyTerminal term(probe({"clear", "text=ready", "hold-wait", "keys=1"}));
  ASSERT_TRUE(term.wait_for_text(1, "ready"));
  // Dropped as an unknown sequence while it comes; the ESC after it breaks
  // it off and is a lone ESC, which the next ESC (left queued) decides. A
  // decoder that looked at the whole held sequence again after every byte
  // would take hours here, far past the wait for the terminal to take the
  // keys, which is generous: a byte a read takes seconds on a slow, busy
  // machine.
  ASSERT_TRUE(
      term.write_keys("\x1b[" + std::string(600000, '7') + "\x1b\x1b", std::chrono::seconds(100)))
      << "the console stopped reading";
  ASSERT_EQ(term.wait_exit(), 0);
  Lines keys;
  for (const std::string& line : log()) {
    if (line != "wait") keys.push_back(line);
  }
  EXPECT_EQ(keys, (Lines{"key 1b"}));
}

// A line that drops while a key sequence is half read must not leave the
// console waiting for its rest: the hang-up's SIGHUP ends the run. The probe
// holds the wait open until the hang-up ends it.
TEST_F(ConsoleDisplayTest, HangUpDuringTheWaitForTheRestOfAKeyIsSighup) {
  PtyTerminal term(probe({"clear", "text=ready", "hold-wait", "keys=1"}));
  ASSERT_TRUE(term.wait_for_text(1, "ready"));
  ASSERT_TRUE(term.write_keys("\x1b["));
  ASSERT_TRUE(term.wait_until([&] { return !log().empty() && log().front() == "wait"; }));
  term.hang_up();
  EXPECT_EQ(term.wait_exit(), 128 + SIGHUP);
  // What counts is that it waited, then the break came (however often the
  // console's own wait looked).
  Lines looks;
  for (const std::string& line : log()) {
    if (line != "wait" || looks.empty() || looks.back() != "wait") looks.push_back(line);
  }
  EXPECT_EQ(looks, (Lines{"wait", "break 1", "break 1"}));
}

TEST_F(ConsoleDisplayTest, NoKeyWaitingGivesEmptyText) {
  PtyTerminal term(probe({"clear", "poll", "poll"}));
  ASSERT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(log(), (Lines{"key", "key"}));
}

TEST_F(ConsoleDisplayTest, TypeAheadSurvivesTheStart) {
  PtyOptions options;
  options.type_ahead = "xy\x1bOP\x1b[B";
  PtyTerminal term(probe({"clear", "keys=4"}), options);
  ASSERT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(log(), (Lines{"key 78", "key 79", "key 00 3b", "key 00 50"}));
  EXPECT_EQ(term.row_text(1), "") << "the echo of the type-ahead is cleared";
}

// The break key is acted on at the next text or count, and at a poll only
// when a key waits, whose keys it throws away; the poll after it finds none.
TEST_F(ConsoleDisplayTest, BreakKeyIsActedOnAtTheNextTextCountOrPollWithAKey) {
  struct Row {
    std::vector<std::string> steps;  // after "ready" is shown
    std::string keys;
    Lines log;
  };
  const Row rows[] = {
      {{"wait-break", "poll", "text=never"}, "\x1c", {"key", "break 3", "key"}},
      {{"wait-break", "poll", "text=never"}, "ab\x1c", {"break 3", "key"}},
      {{"wait-break", "ucount=7"}, "\x1c", {"break 3", "key"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.steps) + " " + ::testing::PrintToString(row.keys));
    std::vector<std::string> steps = {"clear", "text=ready"};
    steps.insert(steps.end(), row.steps.begin(), row.steps.end());
    PtyTerminal term(probe(steps));
    ASSERT_TRUE(term.wait_for_text(1, "ready"));
    ASSERT_TRUE(term.write_keys(row.keys));
    ASSERT_EQ(term.wait_exit(), 0);
    EXPECT_EQ(log(), row.log);
    EXPECT_EQ(term.row_text(1), "ready");
    expect_given_back(term, {1, 6});
    std::remove(log_path().c_str());
  }
}

TEST_F(ConsoleDisplayTest, TerminationSignalsEndRunWithTheirNumber) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    PtyTerminal term(probe({"clear", "text=ready", "wait-break", "text=never"}));
    ASSERT_TRUE(term.wait_for_text(1, "ready"));
    term.send_signal(signal_number);
    ASSERT_EQ(term.wait_exit(), 128 + signal_number);
    // The signal stays pending: the next poll ends on it too.
    const std::string logged = "break " + std::to_string(signal_number);
    EXPECT_EQ(log(), (Lines{logged, logged}));
    expect_given_back(term, {1, 6});
    std::remove(log_path().c_str());
  }
}

// A step that fails shows nothing of its own and leaves the cursor.
TEST_F(ConsoleDisplayTest, RunErrorLeavesScreenAndCursor) {
  struct Row {
    std::string step;
    std::string logged;
  };
  const Row rows[] = {
      {"move=0,1", "error 5"},  // off the screen
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.step);
    PtyTerminal term(probe({"clear", "text=ready", row.step}));
    ASSERT_EQ(term.wait_exit(), 2);
    EXPECT_EQ(log(), (Lines{row.logged}));
    EXPECT_EQ(term.row_text(1), "ready");
    expect_given_back(term, {1, 6});
    std::remove(log_path().c_str());
  }
}

TEST_F(ConsoleDisplayTest, ReportTextAfterLineEnd) {
  PtyTerminal term(probe({"clear", "text=Banner", "end", "end", "end", "report=Error", "report= 53",
                          "report= at pgm-ctr:", "report= 12"}));
  ASSERT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(term.row_text(4), "Error 53 at pgm-ctr: 12");
  expect_given_back(term, {4, 24});
}

TEST_F(ConsoleDisplayTest, HeadlessRunWritesRowsToStandardError) {
  const testing::ProgramRun run = testing::run_without_terminal(
      probe({"clear", "text=Hello  ", "end", "end", "text=\\x01x\\xdb", "poll", "end"}), "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(run.standard_error, "Hello\n\n\u263Ax\u2588\n");
  EXPECT_EQ(log(), (Lines{"key"}));
  const GridDump grid = read_dump(dump_path());
  EXPECT_EQ(grid.rows, 25);
  EXPECT_EQ(grid.columns, 80);
}

TEST_F(ConsoleDisplayTest, HeadlessRunStillEndsOnTerminationSignal) {
  // The probe logs its first poll once its handlers are in, into a FIFO the
  // shell reads: the signal follows that line, then the rest goes to the log.
  const std::string script =
      "mkfifo \"$2\" || exit 1; \"$0\" --log=\"$2\" clear text=up poll wait-break text=never & "
      "{ read -r first && echo \"$first\" && kill -TERM $! && cat; } < \"$2\" > \"$1\"; "
      "wait $!";
  const testing::ProgramRun run = testing::run_without_terminal(
      {"/bin/sh", "-c", script, CONSOLE_PROBE, log_path(), dir_.file("probe.fifo")}, "");
  EXPECT_EQ(run.exit_code, 128 + SIGTERM);
  EXPECT_EQ(run.standard_error, "up\n");
  EXPECT_EQ(log(), (Lines{"key", "break 15", "break 15"}));
}

}  // namespace
}  // namespace tolvan
