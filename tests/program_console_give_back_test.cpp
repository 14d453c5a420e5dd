// The whole program at its end: the give-back of the terminal, and the end's
// wait for output that cannot go out (a stalled terminal; with no terminal, a
// full standard error), which the break key ends as well as the termination
// signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "program_fixture.h"
#include "terminal_checks.h"

namespace tolvan {
namespace {

using testing::PtyOptions;
using testing::PtyTerminal;
using testing::wait_for;

class ConsoleGiveBack : public testing::TerminalRun {};

// The report leaves the cursor beside it, so the terminal alone gets a line
// end for the shell's prompt: exactly CR LF, as sent in the run's own mode
// (given in the shell's mode, its output processing makes CR CR LF of it).
TEST_F(ConsoleGiveBack, PromptLineEndReachesTheTerminalAsCrLf) {
  testing::write_file(dir_.file("LIST.BBS"), "A.ZIP        one\r\n");
  PtyTerminal term({TOLVAN_BINARY, "*.BBS"}, options());
  ASSERT_EQ(term.wait_exit(), 2);
  ASSERT_EQ(term.row_text(4), "Error 64 at pgm-ctr: 15");
  const std::string& sent = term.output();
  EXPECT_TRUE(sent.ends_with("\r\n"));
  EXPECT_EQ(sent.find("\r\r\n"), std::string::npos)
      << "ends with " << ::testing::PrintToString(sent.substr(sent.size() - 12));
  EXPECT_TRUE(testing::terminal_restored(term));
}

// A terminal whose output another program suspended (tcflow TCOOFF) in the
// run's middle: the end waits for it as for a stalled one, the break key
// ends that wait, the bounded give-back ends too, and the terminal gets its
// mode back, though no give-back bytes can reach it.
TEST_F(ConsoleGiveBack, SuspendedTerminalAtTheEndGetsItsModeBack) {
  long_listing();
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, held(options()));
  ASSERT_TRUE(term.held());
  term.suspend_output(true);
  term.release();
  ASSERT_TRUE(wait_whole_and_waiting(term));
  ASSERT_TRUE(term.write_keys("\x1c"));
  EXPECT_EQ(term.wait_exit_unread(std::chrono::seconds(10)), 0);
  EXPECT_TRUE(testing::same_termios(term.termios_before(), term.termios_now()));
  term.suspend_output(false);
  EXPECT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(entries_written(), testing::kLongListing);
}

// A terminal nobody reads: the run converts the whole listing, then waits at
// its end to show it. The break key ends that wait with the run's own exit
// code, and the terminal is given back.
TEST_F(ConsoleGiveBack, BreakKeyEndsTheWaitForAStalledTerminal) {
  long_listing();
  struct Row {
    const char* name;
    std::string keys;  // typed, when not empty; else SIGQUIT sent
  };
  for (const Row& row : {Row{"SIGQUIT", ""}, Row{"Ctrl+\\ typed", "\x1c"}}) {
    SCOPED_TRACE(row.name);
    testing::write_file(dir_.file("FILES.DIR"), "");
    PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, stalled_options());
    ASSERT_TRUE(wait_whole_and_waiting(term));
    if (row.keys.empty()) {
      term.send_signal(SIGQUIT);
    } else {
      ASSERT_TRUE(term.write_keys(row.keys));
    }
    EXPECT_EQ(term.wait_exit_unread(std::chrono::seconds(10)), 0);
    EXPECT_TRUE(testing::same_termios(term.termios_before(), term.termios_now()));
    term.wait_exit();
    EXPECT_TRUE(testing::terminal_restored(term));
  }
}

// The break key in the end's wait keeps the exit code the run set, whatever
// it is: 1 after the not-found messages, 2 after a run-time error report (a
// wildcard name is error 64), as 0 after a whole run above. The run is held
// at that wait, its first on the terminal, while the key is typed.
TEST_F(ConsoleGiveBack, BreakKeyInTheEndsWaitKeepsTheRunsExitCode) {
  testing::write_file(dir_.file("LIST.BBS"), "A.ZIP        one\r\n");
  struct Row {
    const char* argument;
    int exit_code;
  };
  for (const Row& row : {Row{"MISSING.BBS", 1}, Row{"*.BBS", 2}}) {
    SCOPED_TRACE(row.argument);
    PtyOptions run = stalled_options();
    run.hold = testing::HeldCall{SYS_ppoll, "/dev/tty", 1};
    PtyTerminal term({TOLVAN_BINARY, row.argument}, run);
    ASSERT_TRUE(term.held());
    ASSERT_TRUE(term.write_keys("\x1c"));
    ASSERT_TRUE(term.wait_signal_pending(SIGQUIT));
    term.release();
    EXPECT_EQ(term.wait_exit_unread(std::chrono::seconds(10)), row.exit_code);
    EXPECT_TRUE(testing::same_termios(term.termios_before(), term.termios_now()));
    term.wait_exit();
    EXPECT_TRUE(testing::terminal_restored(term));
  }
}

// With no terminal the screen's rows go to standard error at the end: into
// a pipe that is full and not read, the write waits, and the break key ends
// that wait with the run's own exit code.
TEST_F(ConsoleGiveBack, BreakKeyEndsTheWaitForAFullStandardError) {
  long_listing();
  int out[2];
  int err[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  // Filled up front; blocking again for the program, as a pipe usually is.
  const int flags = ::fcntl(err[1], F_GETFL);
  ASSERT_EQ(::fcntl(err[1], F_SETFL, flags | O_NONBLOCK), 0);
  const std::string filler(4096, 'x');
  while (::write(err[1], filler.data(), filler.size()) > 0) {
  }
  ASSERT_EQ(::fcntl(err[1], F_SETFL, flags), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    testing::become_child_without_terminal(out[1], err[1], dir_.path());
    std::signal(SIGQUIT, SIG_DFL);
    ::execl(TOLVAN_BINARY, TOLVAN_BINARY, "LIST.BBS", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  EXPECT_TRUE(wait_for([&] { return entries_written() == testing::kLongListing; }));
  EXPECT_TRUE(wait_for([&] { return testing::process_state(pid) == 'S'; }));
  ::kill(pid, SIGQUIT);
  int status = 0;
  const bool ended =
      wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(10));
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(ended) << "the break key did not end the wait";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                              : "exit " + std::to_string(WEXITSTATUS(status)));
  ::close(out[0]);
  ::close(err[0]);
}

}  // namespace
}  // namespace tolvan
