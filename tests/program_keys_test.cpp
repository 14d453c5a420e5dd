// The whole program on a terminal, typed at in the run's middle where the
// terminal's signal of a key (SIGIO) is not what it usually is: the key is
// read all the same, and a key that comes in pieces is waited for without
// waiting for the terminal's output.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <csignal>

#include "program_fixture.h"
#include "terminal_checks.h"

namespace tolvan {
namespace {

using testing::kHeldEntry;
using testing::kLongListing;
using testing::PtyOptions;
using testing::PtyTerminal;
using testing::wait_for;

class ProgramKeys : public testing::ProgramTerminalTest {
 protected:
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
// line mode (which raises no signal for it): read once the run goes on.
TEST_F(ProgramKeys, EscTypedWhileStoppedIsReadAfterTheContinue) {
  long_listing();
  PtyOptions run = options();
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
TEST_F(ProgramKeys, EscWhoseSignalMergesWithARoomNoticeIsRead) {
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
// the same.
TEST_F(ProgramKeys, EscIsReadWithTheKeySignalBlockedAtStart) {
  long_listing();
  PtyOptions run = options();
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
TEST_F(ProgramKeys, ArrowKeySplitByASlowLinkDoesNotWaitForTheTerminal) {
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

}  // namespace
}  // namespace tolvan
