// The whole program on a real terminal: a pseudo-terminal whose output goes
// into a terminal emulator, typed at while it runs. Checks the screen, the
// cursor after the exit, the terminal mode, FILES.DIR and the exit code. The
// console's keys, frames, resizes, stops and waits are program_console_*.
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <sstream>

#include "numbered_listing.h"
#include "program_fixture.h"
#include "program_run.h"
#include "pty_terminal.h"
#include "terminal_checks.h"
#include "test_files.h"
#include "traced_run.h"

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

using testing::kBanner;
using testing::kHeldEntry;
using testing::kLongListing;

// The whole program on a terminal, as testing::TerminalRun runs it.
class ProgramTerminalTest : public testing::TerminalRun {};

TEST_F(ProgramTerminalTest, ThreeEntriesLeaveTheCursorOnRowEight) {
  write_file(dir_.file("LIST.BBS"),
             "@C:\\BBS\r\nA.ZIP        one\r\nB.ZIP        two\r\nC.ZIP        three\r\n");
  PtyTerminal term({TOLVAN_BINARY, "list.bbs"}, options());
  ASSERT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(term.shown_rows(),
            (std::vector<std::string>{kBanner, "", "", "", "C:\\BBS\\C.ZIP C.ZIP three",
                                      " 3 lines written to FILES.DIR", "Done."}));
  EXPECT_EQ(term.cursor(), (TerminalPosition{8, 1}));
  for (int column : {1, 10, 22}) {
    EXPECT_EQ(term.cell(5, column).foreground, 7) << column;
    EXPECT_EQ(term.cell(5, column).background, 0) << column;
  }
  EXPECT_TRUE(testing::terminal_restored(term));
  EXPECT_EQ(
      output(),
      "C:\\BBS\\A.ZIP A.ZIP one\r\nC:\\BBS\\B.ZIP B.ZIP two\r\nC:\\BBS\\C.ZIP C.ZIP three\r\n");
}

TEST_F(ProgramTerminalTest, NotFoundLeavesTheCursorOnRowEight) {
  PtyTerminal term({TOLVAN_BINARY, "Missing.BBS"}, options());
  ASSERT_EQ(term.wait_exit(), 1);
  EXPECT_EQ(term.shown_rows(),
            (std::vector<std::string>{kBanner, "", "ERROR: Missing.BBS file not found.", "",
                                      "Syntax: TOLVAN filename.BBS", "",
                                      "Output will be written to FILES.DIR"}));
  EXPECT_EQ(term.cursor(), (TerminalPosition{8, 1}));
  EXPECT_TRUE(testing::terminal_restored(term));
}

TEST_F(ProgramTerminalTest, FortyColumnsBreakTheBanner) {
  write_file(dir_.file("LIST.BBS"), "A.ZIP        a\r\n");
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, options(25, 40));
  ASSERT_EQ(term.wait_exit(), 0);
  // The banner is longer than a row, so it starts where it is and wraps.
  EXPECT_EQ(term.shown_rows(),
            (std::vector<std::string>{kBanner.substr(0, 40), kBanner.substr(40), "", "",
                                      "A.ZIP A.ZIP a", " 1 lines written to FILES.DIR", "Done."}));
  EXPECT_EQ(term.cursor(), (TerminalPosition{8, 1}));
}

TEST_F(ProgramTerminalTest, StandardOutputRedirectedChangesNothing) {
  write_file(dir_.file("LIST.BBS"), "A.ZIP        one\r\n");
  PtyOptions redirected = options();
  redirected.stdout_path = dir_.file("stdout.txt");
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, redirected);
  ASSERT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(term.shown_rows(),
            (std::vector<std::string>{kBanner, "", "", "", "A.ZIP A.ZIP one",
                                      " 1 lines written to FILES.DIR", "Done."}));
  EXPECT_EQ(read_file(dir_.file("stdout.txt")), "");
}

// What a run makes of a key typed or a signal sent in its middle.
enum class Outcome {
  kEndsAtThePoll,      // ESC: the last entry shown is the last one written
  kEndsAtTheNextText,  // the break key: the entry due there is written, not shown
  kEndsByTheSignal,    // 128 + its number, at the next progress text
  kCrashes,            // dies of the signal once the terminal is given back
  kChangesNothing,     // the run goes on to its end
};

struct MidRunEvent {
  std::string name;
  std::string keys;       // typed, when not empty; else
  int signal_number = 0;  // sent to the program
  bool ignored_at_start = false;
  Outcome outcome;
};

// Named, so that test lists and failures show the event rather than the
// struct's raw bytes.
void PrintTo(const MidRunEvent& event, std::ostream* os) { *os << event.name; }

class ProgramMidRunTest : public ProgramTerminalTest,
                          public ::testing::WithParamInterface<MidRunEvent> {};

// The run is held at the write of one entry while the key is typed or the
// signal sent, so the line in progress is known exactly.
TEST_P(ProgramMidRunTest, EndsAsTheEventSays) {
  const MidRunEvent& event = GetParam();
  if (event.signal_number >= 32 && event.signal_number < TOLVAN_PROGRAM_SIGRTMIN) {
    GTEST_SKIP() << "the program's C library keeps signal " << event.signal_number
                 << " for itself (musl's 32 to 34): it cannot be caught";
  }
  if ((event.signal_number == SIGPWR && !TOLVAN_HAVE_SIGPWR) ||
      (event.signal_number == SIGSTKFLT && !TOLVAN_HAVE_SIGSTKFLT)) {
    GTEST_SKIP() << "this build is told the host has no such signal (another system's profile "
                    "forced on Linux), so it is not caught: the run dies of it untouched";
  }
  write_file(dir_.file("LIST.BBS"), numbered_listing(kLongListing));
  PtyOptions run = options();
  if (event.ignored_at_start) run.ignored_signals = {event.signal_number};
  // A sanitizer build lets a crash's signal through as the plain build does.
  run.environment = {
      "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0"};
  run.hold = testing::entry_write(dir_.path(), kHeldEntry);
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, run);
  ASSERT_TRUE(term.held());
  if (event.keys.empty()) {
    term.send_signal(event.signal_number);
  } else {
    ASSERT_TRUE(term.write_keys(event.keys));
    // The break key never reaches the queue: its signal is raised instead.
    if (event.keys == "\x1c") {
      ASSERT_TRUE(term.wait_signal_pending(SIGQUIT));
    } else {
      // Queued, and the terminal's signal of them on its way to the program.
      ASSERT_TRUE(term.wait_keys_queued(static_cast<int>(event.keys.size())));
      ASSERT_TRUE(term.wait_signal_pending(SIGIO));
    }
  }
  term.release();
  const int code = term.wait_exit();
  const int lines = whole_numbered_lines(output());
  switch (event.outcome) {
    case Outcome::kEndsAtThePoll:
      EXPECT_EQ(code, 0);
      EXPECT_EQ(lines, kHeldEntry);
      EXPECT_EQ(term.row_text(5), numbered_entry(kHeldEntry));
      EXPECT_EQ(term.row_text(6), "");  // no summary
      EXPECT_EQ(term.cursor(), (TerminalPosition{6, 1}));
      break;
    case Outcome::kEndsAtTheNextText:
      EXPECT_EQ(code, 0);
      EXPECT_EQ(lines, kHeldEntry);
      EXPECT_EQ(term.row_text(5), numbered_entry(kHeldEntry - 1));
      EXPECT_EQ(term.row_text(6), "");
      break;
    case Outcome::kEndsByTheSignal:
      EXPECT_EQ(code, 128 + event.signal_number);
      EXPECT_EQ(lines, kHeldEntry);
      EXPECT_EQ(term.row_text(5), numbered_entry(kHeldEntry - 1));
      EXPECT_EQ(term.row_text(6), "");
      break;
    case Outcome::kCrashes:
      EXPECT_EQ(code, 128 + event.signal_number);
      EXPECT_EQ(term.exit_signal(), event.signal_number);
      break;
    case Outcome::kChangesNothing:
      EXPECT_EQ(code, 0);
      EXPECT_EQ(term.shown_rows(),
                (std::vector<std::string>{kBanner, "", "", "", numbered_entry(kLongListing),
                                          " 20000 lines written to FILES.DIR", "Done."}));
      EXPECT_EQ(lines, kLongListing);
      break;
  }
  EXPECT_TRUE(testing::terminal_restored(term));
}

INSTANTIATE_TEST_SUITE_P(
    KeysAndSignals, ProgramMidRunTest,
    ::testing::Values(
        MidRunEvent{"Esc", "\x1b", 0, false, Outcome::kEndsAtThePoll},
        MidRunEvent{"BreakKey", "\x1c", 0, false, Outcome::kEndsAtTheNextText},  // Ctrl+\ .
        MidRunEvent{"CtrlCAndCtrlZ", "\x03\x1a\x03", 0, false, Outcome::kChangesNothing},
        MidRunEvent{"Sigterm", "", SIGTERM, false, Outcome::kEndsByTheSignal},
        MidRunEvent{"Sighup", "", SIGHUP, false, Outcome::kEndsByTheSignal},
        MidRunEvent{"Sigint", "", SIGINT, false, Outcome::kEndsByTheSignal},
        MidRunEvent{"Sigxcpu", "", SIGXCPU, false, Outcome::kEndsByTheSignal},
        MidRunEvent{"Sigsegv", "", SIGSEGV, false, Outcome::kCrashes},
        MidRunEvent{"Sigbus", "", SIGBUS, false, Outcome::kCrashes},
        MidRunEvent{"Sigfpe", "", SIGFPE, false, Outcome::kCrashes},
        MidRunEvent{"Sigill", "", SIGILL, false, Outcome::kCrashes},
        MidRunEvent{"Sigabrt", "", SIGABRT, false, Outcome::kCrashes},
        MidRunEvent{"Sigsys", "", SIGSYS, false, Outcome::kCrashes},
        MidRunEvent{"Sigtrap", "", SIGTRAP, false, Outcome::kCrashes},
        // Every other signal whose default action ends the process dies of
        // it as well, the terminal given back first.
        MidRunEvent{"Sigusr1", "", SIGUSR1, false, Outcome::kCrashes},
        MidRunEvent{"Sigusr2", "", SIGUSR2, false, Outcome::kCrashes},
        MidRunEvent{"Sigalrm", "", SIGALRM, false, Outcome::kCrashes},
        MidRunEvent{"Sigvtalrm", "", SIGVTALRM, false, Outcome::kCrashes},
        MidRunEvent{"Sigprof", "", SIGPROF, false, Outcome::kCrashes},
        // Signals a key may be waiting: a read that finds none changes nothing.
        MidRunEvent{"Sigio", "", SIGIO, false, Outcome::kChangesNothing},
        MidRunEvent{"Sigpwr", "", SIGPWR, false, Outcome::kCrashes},
        MidRunEvent{"Sigstkflt", "", SIGSTKFLT, false, Outcome::kCrashes},
        MidRunEvent{"Sigrtmin", "", SIGRTMIN, false, Outcome::kCrashes},
        MidRunEvent{"SigrtminPlus5", "", SIGRTMIN + 5, false, Outcome::kCrashes},
        MidRunEvent{"Sigrtmax", "", SIGRTMAX, false, Outcome::kCrashes},
        // Ignored for the run, so that a write into a pipe whose reader has
        // left fails instead: sent from outside it changes nothing.
        MidRunEvent{"Sigpipe", "", SIGPIPE, false, Outcome::kChangesNothing},
        MidRunEvent{"Sigusr1IgnoredAtStart", "", SIGUSR1, true, Outcome::kChangesNothing},
        // Under nohup (SIGHUP ignored) or as a script's background job
        // (SIGINT and SIGQUIT ignored) the run goes on to its end.
        MidRunEvent{"SighupIgnoredAtStart", "", SIGHUP, true, Outcome::kChangesNothing},
        MidRunEvent{"SigintIgnoredAtStart", "", SIGINT, true, Outcome::kChangesNothing},
        MidRunEvent{"SigtermIgnoredAtStart", "", SIGTERM, true, Outcome::kChangesNothing},
        MidRunEvent{"SigquitIgnoredAtStart", "", SIGQUIT, true, Outcome::kChangesNothing}),
    [](const ::testing::TestParamInfo<MidRunEvent>& event) { return event.param.name; });

TEST_F(ProgramTerminalTest, RunTimeErrorReportBelowTheCursor) {
  write_file(dir_.file("LIST.BBS"), "A.ZIP        one\r\n");
  PtyTerminal term({TOLVAN_BINARY, "*.BBS"}, options());
  ASSERT_EQ(term.wait_exit(), 2);
  EXPECT_EQ(term.shown_rows(),
            (std::vector<std::string>{kBanner, "", "", "Error 64 at pgm-ctr: 15"}));
  // No line end after the report on the screen; the terminal alone gets one
  // at the give-back, so that the shell's prompt starts on a row of its own.
  EXPECT_EQ(term.cursor(), (TerminalPosition{5, 1}));
  EXPECT_TRUE(testing::terminal_restored(term));
}

// Every way out leaves the terminal's cursor where a shell's prompt starts on
// a row of its own, and the screen as it was: after the report
// (beside it), after the break key (over the last entry, at the progress
// row), and after ESC and the normal end (on an empty row already).
TEST_F(ProgramTerminalTest, ShellPromptStartsOnARowOfItsOwn) {
  write_file(dir_.file("LIST.BBS"), numbered_listing(kLongListing));
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string keys;  // typed while the run is held in its middle
    int exit_code;
    int shown_row;  // the last row that shows something
    TerminalPosition prompt;
  };
  const Row rows[] = {
      {"error", {"*.BBS"}, "", 2, 4, {5, 1}},
      {"break key", {"LIST.BBS"}, "\x1c", 0, 5, {6, 1}},
      {"ESC", {"LIST.BBS"}, "\x1b", 0, 5, {6, 1}},
      {"normal end", {"LIST.BBS"}, "", 0, 7, {8, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> argv{TOLVAN_BINARY};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    PtyOptions run = options();
    if (!row.keys.empty()) run.hold = testing::entry_write(dir_.path(), kHeldEntry);
    PtyTerminal term(argv, run);
    if (!row.keys.empty()) {
      ASSERT_TRUE(term.held());
      ASSERT_TRUE(term.write_keys(row.keys));
      ASSERT_TRUE(row.keys == "\x1c" ? term.wait_signal_pending(SIGQUIT)
                                     : term.wait_keys_queued(1) && term.wait_signal_pending(SIGIO));
      term.release();
    }
    ASSERT_EQ(term.wait_exit(), row.exit_code);
    const std::vector<std::string> shown = term.shown_rows();
    EXPECT_EQ(static_cast<int>(shown.size()), row.shown_row);
    EXPECT_EQ(term.cursor(), row.prompt);
    // What a shell prints next lands on that row, over nothing.
    EXPECT_EQ(term.row_text(row.prompt.row), "");
    EXPECT_TRUE(testing::terminal_restored(term));
  }
}

// The allocations of a run over `entries` entries on the terminal, counted by
// the shim.
unsigned long allocations_on_terminal(int entries) {
  TempDir dir;
  write_file(dir.file("LIST.BBS"), testing::shaped_listing(entries));
  PtyOptions options;
  options.working_directory = dir.path();
  options.environment = {std::string("LD_PRELOAD=") + FAIL_MALLOC_SHIM,
                         "FAIL_MALLOC_COUNT=" + dir.file("allocations")};
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, options);
  EXPECT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(term.row_text(6), " " + std::to_string(entries) + " lines written to FILES.DIR");
  return std::stoul(read_file(dir.file("allocations")));
}

// Drawing the progress row allocates nothing per entry either.
TEST(ProgramTerminalAllocations, NoAllocationPerLineOnTheTerminal) {
  SKIP_FOR_FOREIGN_PROGRAM("a static program of another C library takes no preloaded allocator");
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' allocator cannot be combined with the allocation shim";
#endif
  EXPECT_EQ(allocations_on_terminal(2 * 300), allocations_on_terminal(300));
}

}  // namespace
}  // namespace tolvan
