// The whole program stopped from outside (SIGTSTP) and continued (SIGCONT)
// as a job of a shell with job control, on a terminal that takes no output:
// the stop is made once, wherever it comes, and the continue brings the
// whole screen back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

#include "program_fixture.h"
#include "terminal_checks.h"
#include "terminal_screen.h"
#include "traced_run.h"

namespace tolvan {
namespace {

using testing::HeldCall;
using testing::kBanner;
using testing::kHeldEntry;
using testing::kLongListing;
using testing::kTracedSanitizerOptions;
using testing::numbered_entry;
using testing::numbered_listing;
using testing::PtyOptions;
using testing::PtyTerminal;
using testing::wait_for;
using testing::whole_numbered_lines;
using testing::write_file;

// The program's next wait on its terminal.
const HeldCall kTerminalWait{SYS_ppoll, "/dev/tty", 1};

class ConsoleStop : public testing::TerminalRun {
 protected:
  PtyOptions stalled_job() const {
    PtyOptions run = stalled_options();
    run.as_job = true;
    return run;
  }
  // Sends SIGTSTP to the job held at a wait on its terminal, runs it on until
  // the stop's handler has run and the wait goes on (the next wait on the
  // terminal), sends SIGCONT there and lets it go: a stop and a continue in
  // quick succession, both inside the one wait.
  static void stop_and_continue_in_the_wait(PtyTerminal& term) {
    term.send_signal(SIGTSTP);
    ASSERT_TRUE(term.hold_next(kTerminalWait));
    term.send_signal(SIGCONT);
    term.release();
  }
  // Waits, reading nothing, until the job has ended or stopped; false when
  // it is stopped (the continue lost: nothing would ever continue it).
  static ::testing::AssertionResult ends_without_stopping(const PtyTerminal& term) {
    if (!wait_for([&] {
          const char state = testing::process_state(term.pid());
          return state == 'T' || state == 'Z' || state == '?';
        })) {
      return ::testing::AssertionFailure() << "neither ended nor stopped";
    }
    if (testing::stopped(term.pid())) {
      return ::testing::AssertionFailure() << "left stopped after the continue";
    }
    return ::testing::AssertionSuccess();
  }
};

// A stop and a continue 5 ms apart (kill -TSTP, kill -CONT, as a script
// sends them) while a lone ESC waits for the rest of a sequence: the
// continue cancels the stop not yet made, as the kernel's own SIGCONT
// discards a stop signal, and the run ends on the ESC by itself.
TEST_F(ConsoleStop, ContinueDuringTheWaitAfterALoneEscCancelsTheStop) {
  long_listing();
  PtyOptions run = options();
  run.as_job = true;
  run.type_ahead = "\x1b";
  run.hold = kTerminalWait;  // the wait after the ESC, at the first poll
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, run);
  ASSERT_TRUE(term.held());
  stop_and_continue_in_the_wait(term);
  const ::testing::AssertionResult ended = ends_without_stopping(term);
  EXPECT_TRUE(ended);
  if (!ended) term.send_signal(SIGCONT);
  ASSERT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(term.row_text(5), numbered_entry(1));
  EXPECT_EQ(term.row_text(6), "");
  EXPECT_EQ(entries_written(), 1);
  EXPECT_TRUE(testing::terminal_restored(term));
}

// The same pair while the give-back waits for a terminal nobody reads, after
// SIGINT ended the end's wait: the run ends by itself, of the interrupt.
TEST_F(ConsoleStop, ContinueDuringTheGiveBackAfterAnInterruptCancelsTheStop) {
  long_listing();
  PtyOptions run = stalled_job();
  run.hold = kTerminalWait;  // the end's wait for the terminal
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, run);
  ASSERT_TRUE(term.held());
  EXPECT_EQ(entries_written(), kLongListing);
  term.send_signal(SIGINT);
  ASSERT_TRUE(term.hold_next(kTerminalWait));  // the give-back's wait
  stop_and_continue_in_the_wait(term);
  const ::testing::AssertionResult ended = ends_without_stopping(term);
  EXPECT_TRUE(ended);
  if (!ended) term.send_signal(SIGCONT);
  ASSERT_EQ(term.wait_exit(), 128 + SIGINT);
  EXPECT_TRUE(testing::terminal_restored(term));
}

// Stopped while the end waits for the terminal: once the terminal is read
// again and the job continued, the screen is the whole run's, not what the
// terminal had taken before the stop.
TEST_F(ConsoleStop, StopDuringTheEndsWaitEndsWithTheWholeScreen) {
  long_listing();
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, stalled_job());
  ASSERT_TRUE(wait_whole_and_waiting(term));
  term.send_signal(SIGTSTP);
  ASSERT_TRUE(wait_for([&] { return testing::stopped(term.pid()); }));
  ASSERT_TRUE(term.wait_stopped());  // reads what the terminal holds meanwhile
  term.send_signal(SIGCONT);
  ASSERT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(term.shown_rows(), long_run_screen());
  EXPECT_TRUE(testing::terminal_restored(term));
}

// Stopped in the run's middle while the terminal takes nothing: one SIGCONT
// is enough. The run goes on and writes all of FILES.DIR, the terminal still
// not read, and ends whole once it is.
TEST_F(ConsoleStop, StopInTheMiddleOfAStalledRunIsMadeOnce) {
  long_listing();
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, held(stalled_job()));
  ASSERT_TRUE(term.held());
  term.send_signal(SIGTSTP);
  term.release();
  ASSERT_TRUE(wait_for([&] { return testing::stopped(term.pid()); }));
  term.send_signal(SIGCONT);
  // Stopped again, or on to the end's wait with all of FILES.DIR written.
  ASSERT_TRUE(wait_for([&] {
    return testing::stopped(term.pid()) || (entries_written() == testing::kLongListing &&
                                            testing::process_state(term.pid()) == 'S');
  }));
  EXPECT_FALSE(testing::stopped(term.pid()))
      << "stopped again after one SIGCONT, " << entries_written() << " entries written";
  if (testing::stopped(term.pid())) term.send_signal(SIGCONT);
  ASSERT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(term.shown_rows(), long_run_screen());
  EXPECT_EQ(entries_written(), testing::kLongListing);
  EXPECT_TRUE(testing::terminal_restored(term));
}

// A stop that comes while the run is held at an entry's write to FILES.DIR
// is made at the next screen operation, the progress text of that entry:
// before the terminal is given back it is sent that entry, although it was
// placed in the grid only then. (With no shell the process group is
// orphaned and the stop itself does nothing: the give-back is followed at
// once by the take-over.)
TEST_F(ConsoleStop, StopSendsTheEntryJustShownBeforeGivingTheTerminalBack) {
  constexpr int kEntries = 20000;
  constexpr int kHeld = 100;
  write_file(dir_.file("LIST.BBS"), numbered_listing(kEntries));
  PtyOptions held = options();
  held.hold = testing::entry_write(dir_.path(), kHeld);
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, held);
  ASSERT_TRUE(term.held());
  term.send_signal(SIGTSTP);
  term.release();
  ASSERT_EQ(term.wait_exit(), 0);
  const std::string& sent = term.output();
  // The give-back shows the cursor and turns wrapping on again.
  const std::size_t given_back = sent.find("\x1b[?7h");
  ASSERT_NE(given_back, std::string::npos);
  testing::TerminalScreen at_the_stop(term.rows(), term.columns());
  at_the_stop.feed(std::string_view(sent).substr(0, given_back));
  EXPECT_EQ(at_the_stop.row_text(5), numbered_entry(kHeld));
  EXPECT_EQ(whole_numbered_lines(output()), kEntries);
  EXPECT_TRUE(testing::terminal_restored(term));
}

// A stop from outside with no shell to stop the job (an orphaned process
// group, where the stop signal does nothing) is made in the run's middle all
// the same: the terminal is given back, then taken over again and repainted.
TEST_F(ConsoleStop, StopWithNoShellGivesBackAndTakesOverAgain) {
  write_file(dir_.file("LIST.BBS"), numbered_listing(kLongListing));
  PtyOptions held = options();
  held.hold = testing::entry_write(dir_.path(), kHeldEntry);
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, held);
  ASSERT_TRUE(term.held());
  const std::size_t before_stop = term.output().size();
  term.send_signal(SIGTSTP);
  term.release();
  ASSERT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(term.shown_rows(),
            (std::vector<std::string>{kBanner, "", "", "", numbered_entry(kLongListing),
                                      " 20000 lines written to FILES.DIR", "Done."}));
  // Given back (the cursor shown) and taken over again (hidden) in between.
  const std::string after = term.output().substr(before_stop);
  const std::size_t shown = after.find("\x1b[?25h");
  ASSERT_NE(shown, std::string::npos);
  EXPECT_NE(after.find("\x1b[?25l", shown), std::string::npos);
  EXPECT_EQ(whole_numbered_lines(output()), kLongListing);
  EXPECT_TRUE(testing::terminal_restored(term));
}

// A stop the program cannot see (SIGSTOP), meanwhile the terminal back in its
// normal mode and written over in other colours, as a shell leaves it: after
// the continue the program takes the terminal over again and repaints the
// whole screen, every cell in its own colours.
TEST_F(ConsoleStop, ContinueAfterAStopTakesTheTerminalBackAndRepaints) {
  long_listing();
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, held(options()));
  ASSERT_TRUE(term.held());
  term.send_signal(SIGSTOP);
  term.release();
  ASSERT_TRUE(term.wait_stopped());
  term.set_termios(term.termios_before());
  term.write_to_terminal("\x1b[31;44m\x1b[2J\x1b[3;1Hwritten over\n$ ");
  term.send_signal(SIGCONT);
  ASSERT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(term.shown_rows(), long_run_screen());
  int other_colours = 0;
  for (int row = 1; row <= term.rows(); ++row) {
    for (int column = 1; column <= term.columns(); ++column) {
      const testing::TerminalCell cell = term.cell(row, column);
      other_colours += cell.foreground != 7 || cell.background != 0;
    }
  }
  EXPECT_EQ(other_colours, 0);
  EXPECT_EQ(whole_numbered_lines(output()), kLongListing);
  EXPECT_TRUE(testing::terminal_restored(term));
}

// A stop from outside (kill -TSTP: Ctrl+Z is an ordinary key here) to a job
// of a shell with job control, and the shell's fg: the terminal is the
// shell's while the program is stopped, and the program's again after. The
// run is held in its middle by FILES.DIR, a FIFO that is read only once the
// job is back in the foreground.
TEST_F(ConsoleStop, StopGivesTheTerminalBackUntilContinued) {
  long_listing();
  const int reader = files_dir_fifo();
  ASSERT_GE(reader, 0);
  PtyTerminal term({"/bin/bash", "-c", "set -m; \"$0\" LIST.BBS; read x; fg", TOLVAN_BINARY},
                   options());
  // The pipe full: the program waits for its reader, the screen up to date.
  ASSERT_TRUE(term.wait_for_text(5, "description"));
  int waiting = 0;
  ASSERT_TRUE(
      term.wait_until([&] { return ::ioctl(reader, FIONREAD, &waiting) == 0 && waiting > 60000; }));
  term.send_signal_to_foreground(SIGTSTP);
  EXPECT_TRUE(term.wait_until([&] {
    return term.cursor_visible() && term.autowrap() &&
           testing::same_termios(term.termios_before(), term.termios_now());
  }));
  ASSERT_TRUE(term.write_keys("\r"));  // the shell's read, then fg
  std::string taken;
  std::string expected;
  for (int i = 1; i <= kLongListing; ++i) expected += numbered_entry(i) + "\r\n";
  EXPECT_TRUE(term.wait_until([&] {
    char buffer[65536];
    for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;) {
      taken.append(buffer, static_cast<std::size_t>(got));
    }
    return taken.size() >= expected.size();
  }));
  ::close(reader);
  ASSERT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(term.shown_rows(), long_run_screen());
  EXPECT_EQ(taken, expected);
  EXPECT_TRUE(testing::terminal_restored(term));
}

// A stop that comes just before the run waits for FILES.DIR (a FIFO nobody
// reads yet) is made all the same, not left until the FIFO has room: strace
// sends SIGTSTP at the second signal-mask call, the one that starts the
// wait (the first, at the start, unblocks SIGIO). With no shell to stop the
// job, the stop gives the terminal back and takes it over again at once.
TEST_F(ConsoleStop, StopJustBeforeAWaitForFilesDirIsMade) {
  SKIP_FOR_FOREIGN_PROGRAM("it counts the signal-mask calls glibc makes");
  SKIP_WITHOUT_STRACE();
  long_listing();
  const int reader = files_dir_fifo();
  ASSERT_GE(reader, 0);
  PtyOptions traced = options();
  traced.environment = {kTracedSanitizerOptions};
  PtyTerminal term({testing::strace_path(), "-o", "/dev/null", "-e", "trace=rt_sigprocmask", "-e",
                    "inject=rt_sigprocmask:signal=TSTP:when=2", TOLVAN_BINARY, "LIST.BBS"},
                   traced);
  // Given back (the cursor shown), then taken over (hidden) while it waits.
  EXPECT_TRUE(term.wait_until([&] {
    const std::size_t shown = term.output().find("\x1b[?25h");
    return shown != std::string::npos &&
           term.output().find("\x1b[?25l", shown) != std::string::npos;
  }));
  std::string taken;
  EXPECT_TRUE(term.wait_until([&] {
    char buffer[65536];
    for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;) {
      taken.append(buffer, static_cast<std::size_t>(got));
    }
    return whole_numbered_lines(taken) == kLongListing;
  }));
  ::close(reader);
  ASSERT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(term.shown_rows(), long_run_screen());
  EXPECT_TRUE(testing::terminal_restored(term));
}

}  // namespace
}  // namespace tolvan
