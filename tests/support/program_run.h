// Runs a program as a cron job would, with no terminal: in a new session (so
// /dev/tty cannot be opened), standard input from /dev/null, standard output
// and error captured through pipes.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// Tests that preload into the program or count its C library's calls hold
// only for the program this build makes: skipped, saying why, when the
// end-to-end tests run another build's (TOLVAN_TEST_PROGRAM: a static musl
// program, whose C library makes other calls, and into which nothing can
// be preloaded).
#define SKIP_FOR_FOREIGN_PROGRAM(why)                                       \
  if (TOLVAN_FOREIGN_PROGRAM) {                                             \
    GTEST_SKIP() << "the program under test is another build's: " << (why); \
  }

namespace tolvan::testing {

// The program's banner, row 1 of every run's screen.
inline const std::string kBanner = "WildCat *.BBS To TBBS *.DIR convertion utility 0.1";

struct ProgramRun {
  int exit_code = -1;  // or 128 + signal
  std::string standard_output;
  std::string standard_error;  // the screen's rows, with no terminal
};

struct RunOptions {
  std::optional<rlim_t> file_size_limit;   // bytes; SIGXFSZ is ignored
  bool unprivileged = false;               // as the user nobody when running as root
  bool standard_error_unread = false;      // a pipe whose reader has gone
  std::vector<std::string> environment{};  // "NAME=VALUE" entries added to the inherited ones
};

// In a forked child: every signal at its default action and none blocked,
// whatever the test runner was started with (under nohup, or as a script's
// background job, SIGHUP or SIGINT and SIGQUIT are ignored). A test of a
// signal ignored at start ignores it itself, after this.
void start_with_default_signals();

// In a forked child: a new session (no terminal), standard input from
// /dev/null, output and error to `out` and `err`, in `directory` ("" keeps
// the current one), every signal at its default action. Exits with 120 or
// 121 when that fails.
void become_child_without_terminal(int out, int err, const std::string& directory);

// Runs `argv` (argv[0] a path) in `directory` ("" keeps the test's own).
ProgramRun run_without_terminal(const std::vector<std::string>& argv, const std::string& directory,
                                const RunOptions& options = {});

// Runs the built tolvan with `args` in `directory`.
ProgramRun run_headless(const std::vector<std::string>& args, const std::string& directory,
                        const RunOptions& options = {});

// Reads the pipes `out` and `err` into the run's standard output and error
// until both close, then closes them; neither side can block the child. When
// `pid` is given and `hang_limit` passes first, that child is killed (its end
// closes the pipes).
void collect_output(int out, int err, ProgramRun& run, pid_t pid = -1,
                    std::chrono::milliseconds hang_limit = {});

// The screen rows of a headless run, without their line ends.
std::vector<std::string> screen_rows(const ProgramRun& run);

}  // namespace tolvan::testing
