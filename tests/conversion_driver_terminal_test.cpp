// The whole program on a real terminal: a pseudo-terminal whose output goes
// into a terminal emulator, typed at while it runs. Checks the screen, the
// cursor after the exit, the terminal mode, FILES.DIR and the exit code.
#include <gtest/gtest.h>

#include <csignal>

#include "numbered_listing.h"
#include "pty_terminal.h"
#include "test_files.h"

namespace tolvan {
namespace {

using testing::numbered_entry;
using testing::numbered_listing;
using testing::PtyOptions;
using testing::PtyTerminal;
using testing::read_file;
using testing::TempDir;
using testing::TerminalPosition;
using testing::whole_numbered_lines;
using testing::write_file;

const std::string kBanner = "WildCat *.BBS To TBBS *.DIR convertion utility 0.1";

class ConversionDriverTerminalTest : public ::testing::Test {
 protected:
  PtyOptions options(int rows = 25, int columns = 80) const {
    PtyOptions result;
    result.rows = rows;
    result.columns = columns;
    result.working_directory = dir_.path();
    return result;
  }
  std::vector<std::string> screen(const PtyTerminal& term) const {
    std::vector<std::string> rows;
    for (int row = 1; row <= term.rows(); ++row) rows.push_back(term.row_text(row));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }
  // What every way out must leave: the mode as before, cursor shown, wrap on.
  void expect_terminal_restored(const PtyTerminal& term) const {
    EXPECT_TRUE(testing::same_termios(term.termios_before(), term.termios_now()));
    EXPECT_TRUE(term.cursor_visible());
    EXPECT_TRUE(term.autowrap());
  }
  std::string output() const { return read_file(dir_.file("FILES.DIR")); }

  TempDir dir_;
};

TEST_F(ConversionDriverTerminalTest, ThreeEntriesLeaveTheCursorOnRowEight) {
  write_file(dir_.file("LIST.BBS"), "@C:\\BBS\r\nA.ZIP        one\r\nB.ZIP        two\r\nC.ZIP        three\r\n");
  PtyTerminal term({TOLVAN_BINARY, "list.bbs"}, options());
  ASSERT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(screen(term), (std::vector<std::string>{kBanner, "", "", "", "C:\\BBS\\C.ZIP C.ZIP three",
                                                    " 3 lines written to FILES.DIR", "Done."}));
  EXPECT_EQ(term.cursor(), (TerminalPosition{8, 1}));
  for (int column : {1, 10, 22}) {
    EXPECT_EQ(term.cell(5, column).foreground, 7) << column;
    EXPECT_EQ(term.cell(5, column).background, 0) << column;
  }
  expect_terminal_restored(term);
  EXPECT_EQ(output(), "C:\\BBS\\A.ZIP A.ZIP one\r\nC:\\BBS\\B.ZIP B.ZIP two\r\nC:\\BBS\\C.ZIP C.ZIP three\r\n");
}

TEST_F(ConversionDriverTerminalTest, NotFoundLeavesTheCursorOnRowEight) {
  PtyTerminal term({TOLVAN_BINARY, "Missing.BBS"}, options());
  ASSERT_EQ(term.wait_exit(), 1);
  EXPECT_EQ(screen(term), (std::vector<std::string>{kBanner, "", "ERROR: Missing.BBS file not found.", "",
                                                    "Syntax: TOLVAN filename.BBS", "",
                                                    "Output will be written to FILES.DIR"}));
  EXPECT_EQ(term.cursor(), (TerminalPosition{8, 1}));
  expect_terminal_restored(term);
}

TEST_F(ConversionDriverTerminalTest, FortyColumnsBreakTheBanner) {
  write_file(dir_.file("LIST.BBS"), "A.ZIP        a\r\n");
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, options(25, 40));
  ASSERT_EQ(term.wait_exit(), 0);
  // The banner is longer than a row, so it starts where it is and wraps.
  EXPECT_EQ(screen(term), (std::vector<std::string>{kBanner.substr(0, 40), kBanner.substr(40), "", "",
                                                    "A.ZIP A.ZIP a", " 1 lines written to FILES.DIR",
                                                    "Done."}));
  EXPECT_EQ(term.cursor(), (TerminalPosition{8, 1}));
}

TEST_F(ConversionDriverTerminalTest, StandardOutputRedirectedChangesNothing) {
  write_file(dir_.file("LIST.BBS"), "A.ZIP        one\r\n");
  PtyOptions redirected = options();
  redirected.stdout_path = dir_.file("stdout.txt");
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, redirected);
  ASSERT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(screen(term), (std::vector<std::string>{kBanner, "", "", "", "A.ZIP A.ZIP one",
                                                    " 1 lines written to FILES.DIR", "Done."}));
  EXPECT_EQ(read_file(dir_.file("stdout.txt")), "");
}

TEST_F(ConversionDriverTerminalTest, EscTypedAheadBehindTwoKeysStopsAtTheThirdPoll) {
  write_file(dir_.file("LIST.BBS"), "@C:\\X\r\n" + numbered_listing(5));
  PtyOptions typed = options();
  typed.type_ahead = "ab\x1b";
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, typed);
  ASSERT_EQ(term.wait_exit(), 0);
  // Polls after the path line, entry 1 and entry 2: a, b, ESC.
  EXPECT_EQ(output(), "C:\\X\\" + numbered_entry(1) + "\r\nC:\\X\\" + numbered_entry(2) + "\r\n");
  EXPECT_EQ(screen(term), (std::vector<std::string>{kBanner, "", "", "", "C:\\X\\" + numbered_entry(2)}));
  EXPECT_EQ(term.cursor(), (TerminalPosition{6, 1}));
  expect_terminal_restored(term);
}

// A listing long enough that the run is still going when the key arrives:
// the terminal's buffer holds back the program until the test reads it.
constexpr int kLongListing = 200000;

TEST_F(ConversionDriverTerminalTest, EscDuringTheRunKeepsEveryLineReadSoFar) {
  write_file(dir_.file("LIST.BBS"), numbered_listing(kLongListing));
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, options());
  ASSERT_TRUE(term.wait_for_text(5, "description"));
  term.write_keys("\x1b");
  ASSERT_EQ(term.wait_exit(), 0);
  const int lines = whole_numbered_lines(output());
  ASSERT_GT(lines, 0);
  EXPECT_LT(lines, kLongListing);
  EXPECT_EQ(term.row_text(5), numbered_entry(lines));  // the last one written
  EXPECT_EQ(term.row_text(6), "");                     // no summary
  EXPECT_EQ(term.cursor(), (TerminalPosition{6, 1}));
  expect_terminal_restored(term);
}

TEST_F(ConversionDriverTerminalTest, CtrlCAndCtrlZAreIgnored) {
  write_file(dir_.file("LIST.BBS"), numbered_listing(kLongListing));
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, options());
  ASSERT_TRUE(term.wait_for_text(5, "description"));
  term.write_keys("\x03\x1a\x03");
  ASSERT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(term.row_text(6), " 200000 lines written to FILES.DIR");
  EXPECT_EQ(term.row_text(7), "Done.");
  EXPECT_EQ(whole_numbered_lines(output()), kLongListing);
}

TEST_F(ConversionDriverTerminalTest, BreakKeyEndsTheRunAtTheNextProgressText) {
  write_file(dir_.file("LIST.BBS"), numbered_listing(kLongListing));
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, options());
  ASSERT_TRUE(term.wait_for_text(5, "description"));
  term.write_keys("\x1c");  // Ctrl+\ .
  ASSERT_EQ(term.wait_exit(), 0);
  const int lines = whole_numbered_lines(output());
  ASSERT_GT(lines, 1);
  EXPECT_LT(lines, kLongListing);
  // The entry whose progress text was due is in FILES.DIR, not on the screen.
  EXPECT_EQ(term.row_text(5), numbered_entry(lines - 1));
  EXPECT_EQ(term.row_text(6), "");
  expect_terminal_restored(term);
}

TEST_F(ConversionDriverTerminalTest, TerminationSignalsEndTheRunCleanly) {
  write_file(dir_.file("LIST.BBS"), numbered_listing(kLongListing));
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGXCPU}) {
    PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, options());
    ASSERT_TRUE(term.wait_for_text(5, "description"));
    term.send_signal(signal_number);
    ASSERT_EQ(term.wait_exit(), 128 + signal_number) << signal_number;
    const int lines = whole_numbered_lines(output());
    EXPECT_GT(lines, 0) << signal_number;
    EXPECT_LT(lines, kLongListing) << signal_number;
    EXPECT_EQ(term.row_text(6), "") << signal_number;
    expect_terminal_restored(term);
  }
}

TEST_F(ConversionDriverTerminalTest, KeysTheRunDoesNotTakeStayForTheShell) {
  write_file(dir_.file("LIST.BBS"), "A.ZIP        one\r\n");
  PtyOptions typed = options();
  typed.type_ahead = "abc";
  // One listing line, one poll: only "a" is the program's.
  PtyTerminal term({"/bin/sh", "-c", std::string(TOLVAN_BINARY) + " LIST.BBS; read x; echo \"GOT[$x]\""},
                   typed);
  ASSERT_TRUE(term.wait_for_text(7, "Done."));
  // Typed once the normal mode is back, so that Enter ends the shell's line.
  ASSERT_TRUE(term.wait_until(
      [&] { return testing::same_termios(term.termios_before(), term.termios_now()); }));
  term.write_keys("\r");
  EXPECT_TRUE(term.wait_until([&] {
    for (int row = 8; row <= term.rows(); ++row) {
      if (term.row_text(row).find("GOT[bc]") != std::string::npos) return true;
    }
    return false;
  }));
  EXPECT_EQ(term.wait_exit(), 0);
}

// Scrolling must move the rows the program keeps, even on a terminal that
// has grown since the start.
TEST_F(ConversionDriverTerminalTest, ScreenScrollsAsReadAtStartAfterTheTerminalGrows) {
  write_file(dir_.file("LIST.BBS"), numbered_listing(kLongListing));
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, options(6, 80));
  ASSERT_TRUE(term.wait_for_text(5, "description"));
  term.resize(10, 80);
  ASSERT_EQ(term.wait_exit(), 0);
  // The summary and "Done." each scrolled the six rows up once.
  EXPECT_EQ(screen(term), (std::vector<std::string>{"", "", numbered_entry(kLongListing),
                                                    " 200000 lines written to FILES.DIR", "Done."}));
}

TEST_F(ConversionDriverTerminalTest, RunTimeErrorReportBelowTheCursor) {
  write_file(dir_.file("LIST.BBS"), "A.ZIP        one\r\n");
  PtyTerminal term({TOLVAN_BINARY, "*.BBS"}, options());
  ASSERT_EQ(term.wait_exit(), 2);
  EXPECT_EQ(screen(term), (std::vector<std::string>{kBanner, "", "", "Error 64 at pgm-ctr: 15"}));
  // No line end after the report.
  EXPECT_EQ(term.cursor(), (TerminalPosition{4, 24}));
  expect_terminal_restored(term);
}

}  // namespace
}  // namespace tolvan
