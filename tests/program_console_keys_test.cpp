// The whole program on a terminal, typed at in the run's middle where the
// terminal's signal of a key (SIGIO) is not what it usually is: the key is
// read all the same, and a key that comes in pieces is waited for without
// waiting for the terminal's output.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <csignal>
#include <sstream>

#include "program_fixture.h"
#include "terminal_checks.h"
#include "traced_run.h"

namespace tolvan {
namespace {

using testing::kBanner;
using testing::kHeldEntry;
using testing::kLongListing;
using testing::numbered_entry;
using testing::numbered_listing;
using testing::PtyOptions;
using testing::PtyTerminal;
using testing::read_file;
using testing::TerminalPosition;
using testing::wait_for;
using testing::whole_numbered_lines;
using testing::write_file;

class ConsoleKeys : public testing::TerminalRun {
 protected:
  // The clock stopped (the frozen-clock shim), so that the look the poll
  // takes once a frame interval, whatever SIGIO does, never comes: only the
  // step under test can make the key read.
  static PtyOptions with_frozen_clock(PtyOptions run) {
    run.environment = {"ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0",
                       "LD_PRELOAD=" FROZEN_CLOCK_SHIM};
    return run;
  }
  // Types ESC while the run is held, and lets it go once the key is queued
  // and the terminal's signal of it pending.
  static void type_esc_and_release(PtyTerminal& term) {
    ASSERT_TRUE(term.write_keys("\x1b"));
    ASSERT_TRUE(term.wait_keys_queued(1));
    ASSERT_TRUE(term.wait_signal_pending(SIGIO));
    term.release();
  }
  // What ESC in the run's middle leaves: the run stopped after the entry it
  // came at or soon after, no summary, exit code 0.
  void expect_stopped_by_esc(PtyTerminal& term) const {
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_GE(entries_written(), kHeldEntry);
    EXPECT_LT(entries_written(), kLongListing) << "the run went on to its end";
    EXPECT_EQ(term.row_text(6), "");
    EXPECT_TRUE(testing::terminal_restored(term));
  }
};

// ESC typed while the run is stopped, the terminal meanwhile in the shell's
// line mode (which raises no signal for it): read once the run goes on, by
// the read a continue calls for (the clock stopped).
TEST_F(ConsoleKeys, EscTypedWhileStoppedIsReadAfterTheContinue) {
  long_listing();
  PtyOptions run = with_frozen_clock(options());
  run.as_job = true;
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, held(run));
  ASSERT_TRUE(term.held());
  term.send_signal(SIGTSTP);
  term.release();
  ASSERT_TRUE(term.wait_stopped());
  term.set_termios(term.termios_before());
  ASSERT_TRUE(term.write_keys("\x1b"));
  // Taken by the line mode once it is echoed (a partial line is not counted
  // as queued).
  ASSERT_TRUE(term.wait_until([&] { return term.output().find("^[") != std::string::npos; }));
  term.send_signal(SIGCONT);
  expect_stopped_by_esc(term);
}

// The key's signal merges with a notice of room to write that is pending
// already (the terminal drained while the run is held): ESC still stops it.
TEST_F(ConsoleKeys, EscWhoseSignalMergesWithARoomNoticeIsRead) {
  long_listing();
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, held(stalled_options()));
  ASSERT_TRUE(term.held());
  // Reading the terminal (as the wait does) gives the program room: its
  // notice of that comes as SIGIO, pending while it is held.
  ASSERT_TRUE(term.wait_signal_pending(SIGIO));
  type_esc_and_release(term);
  expect_stopped_by_esc(term);
}

// SIGIO blocked in the mask the program inherits: the keyboard works all
// the same, by the key's signal (the clock stopped).
TEST_F(ConsoleKeys, EscIsReadWithTheKeySignalBlockedAtStart) {
  long_listing();
  PtyOptions run = with_frozen_clock(options());
  run.blocked_signals = {SIGIO};
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, held(run));
  ASSERT_TRUE(term.held());
  type_esc_and_release(term);
  expect_stopped_by_esc(term);
}

// On a terminal nobody reads, an arrow key whose ESC comes alone, its rest
// arriving once the program waits for it (a slow link splits it): the run
// takes the arrow key and goes on to write all of FILES.DIR, the terminal
// still not read.
TEST_F(ConsoleKeys, ArrowKeySplitByASlowLinkDoesNotWaitForTheTerminal) {
  long_listing();
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, held(stalled_options()));
  ASSERT_TRUE(term.held());
  // Looked at without reading the terminal: that would give the program room.
  ASSERT_TRUE(term.write_keys("\x1b"));
  ASSERT_TRUE(wait_for([&] { return term.keys_queued() == 1 && term.signal_pending(SIGIO); }));
  // Its read, then the first poll of the terminal after it: the wait for
  // the rest, or whatever the program does before it.
  ASSERT_TRUE(term.hold_next({SYS_read, "/dev/tty", 1}));
  ASSERT_TRUE(term.hold_next({SYS_ppoll, "/dev/tty", 1}));
  ASSERT_TRUE(term.write_keys("[A"));
  ASSERT_TRUE(wait_for([&] { return term.keys_queued() == 2; }));
  term.release();
  EXPECT_TRUE(wait_for([&] { return entries_written() == kLongListing; }, std::chrono::seconds(10)))
      << entries_written() << " entries written";
  ASSERT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(term.shown_rows(), long_run_screen());
  EXPECT_TRUE(testing::terminal_restored(term));
}

// The terminal armed for SIGIO as far as the program can tell, yet no SIGIO
// ever comes (strace makes the F_SETFL that turns O_ASYNC on succeed without
// doing it): ESC is still read, by the look the poll takes once a frame
// interval, and stops the run.
TEST_F(ConsoleKeys, EscIsReadWhenSigioNeverComes) {
  SKIP_FOR_FOREIGN_PROGRAM("it counts the fcntl calls glibc makes at the terminal's open");
  SKIP_WITHOUT_STRACE();
  constexpr int kEntries = 100000;
  write_file(dir_.file("LIST.BBS"), numbered_listing(kEntries));
  const std::string trace = dir_.file("fcntl.trace");
  PtyOptions run = options();
  run.environment = {"ASAN_OPTIONS=detect_leaks=0"};
  // The fourth fcntl is the terminal's F_SETFL (after F_GETOWN, F_SETOWN and
  // F_GETFL).
  std::vector<std::string> argv{testing::strace_path(), "-o", trace};
  for (const std::string& option :
       testing::for_this_system({"-e", "trace=fcntl", "-e", "inject=fcntl:retval=0:when=4"})) {
    argv.push_back(option);
  }
  argv.insert(argv.end(), {TOLVAN_BINARY, "LIST.BBS"});
  PtyTerminal term(argv, run);
  ASSERT_TRUE(term.wait_for_text(5, "description"));
  ASSERT_TRUE(term.write_keys("\x1b"));
  ASSERT_EQ(term.wait_exit(), 0);
  const std::string traced = read_file(trace);
  const std::size_t injected = traced.find("(INJECTED)");
  ASSERT_NE(injected, std::string::npos);
  EXPECT_NE(traced.rfind("F_SETFL", injected), std::string::npos);
  EXPECT_NE(traced.substr(traced.rfind('\n', injected) + 1).find("FASYNC"), std::string::npos)
      << "the injected call was not the one that arms O_ASYNC";
  // Stopped by ESC: no summary, FILES.DIR short of the whole listing.
  EXPECT_LT(whole_numbered_lines(output()), kEntries);
  EXPECT_EQ(term.shown_rows().size(), 5u);
  EXPECT_TRUE(testing::terminal_restored(term));
}

TEST_F(ConsoleKeys, EscTypedAheadBehindTwoKeysStopsAtTheThirdPoll) {
  write_file(dir_.file("LIST.BBS"), "@C:\\X\r\n" + numbered_listing(5));
  PtyOptions typed = options();
  typed.type_ahead = "ab\x1b";
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, typed);
  ASSERT_EQ(term.wait_exit(), 0);
  // Polls after the path line, entry 1 and entry 2: a, b, ESC.
  EXPECT_EQ(output(), "C:\\X\\" + numbered_entry(1) + "\r\nC:\\X\\" + numbered_entry(2) + "\r\n");
  EXPECT_EQ(term.shown_rows(),
            (std::vector<std::string>{kBanner, "", "", "", "C:\\X\\" + numbered_entry(2)}));
  EXPECT_EQ(term.cursor(), (TerminalPosition{6, 1}));
  EXPECT_TRUE(testing::terminal_restored(term));
}

TEST_F(ConsoleKeys, KeysTheRunDoesNotTakeStayForTheShell) {
  write_file(dir_.file("LIST.BBS"), "A.ZIP        one\r\n");
  PtyOptions typed = options();
  typed.type_ahead = "abc";
  // One listing line, one poll: only "a" is the program's.
  PtyTerminal term(
      {"/bin/sh", "-c", std::string(TOLVAN_BINARY) + " LIST.BBS; read x; echo \"GOT[$x]\""}, typed);
  ASSERT_TRUE(term.wait_for_text(7, "Done."));
  // Typed once the normal mode is back, so that Enter ends the shell's line.
  ASSERT_TRUE(term.wait_until(
      [&] { return testing::same_termios(term.termios_before(), term.termios_now()); }));
  ASSERT_TRUE(term.write_keys("\r"));
  EXPECT_TRUE(term.wait_until([&] {
    for (int row = 8; row <= term.rows(); ++row) {
      if (term.row_text(row).find("GOT[bc]") != std::string::npos) return true;
    }
    return false;
  }));
  EXPECT_EQ(term.wait_exit(), 0);
}

// Keys are signalled: with none typed the run reads the terminal once, for
// keys typed ahead, not once a line; with SIGIO ignored at start, every poll
// reads. The clock is stopped, so that the look the poll takes once a frame
// interval, whatever SIGIO does, never comes.
TEST_F(ConsoleKeys, KeyboardIsReadOnlyWhenInputIsSignalled) {
  SKIP_FOR_FOREIGN_PROGRAM("the stopped clock cannot be preloaded into a static program");
  SKIP_WITHOUT_STRACE();
  constexpr int kEntries = 2000;
  write_file(dir_.file("LIST.BBS"), numbered_listing(kEntries));
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGIO ignored at start" : "SIGIO caught");
    const std::string trace = dir_.file("read.trace");
    PtyOptions run = options();
    run.environment = {"ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0",
                       "LD_PRELOAD=" FROZEN_CLOCK_SHIM};
    if (ignored) run.ignored_signals = {SIGIO};
    PtyTerminal term(
        {testing::strace_path(), "-y", "-o", trace, "-e", "trace=read", TOLVAN_BINARY, "LIST.BBS"},
        run);
    ASSERT_EQ(term.wait_exit(), 0);
    // Reads of the terminal, named by -y (a sanitizer's runtime reads files
    // of its own).
    int reads = 0;
    std::istringstream lines(read_file(trace));
    for (std::string line; std::getline(lines, line);) {
      reads += line.rfind("read(", 0) == 0 && (line.find("</dev/pts/") != std::string::npos ||
                                               line.find("</dev/tty>") != std::string::npos);
    }
    if (ignored) {
      EXPECT_GE(reads, kEntries);  // one a poll, a poll a line
    } else {
      EXPECT_LT(reads, 10);
    }
    EXPECT_EQ(whole_numbered_lines(output()), kEntries);
    EXPECT_TRUE(testing::terminal_restored(term));
  }
}

}  // namespace
}  // namespace tolvan
