// The crash path's set of signals against this host's own defaults: every
// signal is raised, at its default action, in a child of its own, and the
// signals that end the child are exactly those the program treats as fatal,
// but for the ones it acts on otherwise and those the C library keeps for
// itself. A signal the host ignores by default (SIGIO on the BSDs and macOS)
// is never fatal; one whose default ends the process is, unless this build
// was told the host lacks it (another system's profile forced on Linux).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "console/signals.h"

namespace tolvan {
namespace {

// The signals the program acts on otherwise, whose default also ends the
// process: the break key, the termination signals, the two it ignores, and
// the two nothing can catch.
constexpr int kActedOnOtherwise[] = {SIGQUIT, SIGINT,  SIGTERM, SIGHUP, SIGXCPU,
                                     SIGXFSZ, SIGPIPE, SIGKILL, SIGSTOP};

// How a signal at its default action ends a child that raises it.
enum class Default { kEndsProcess, kStops, kNothing };

Default default_of(int signal_number) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(signal_number, SIG_DFL);
    sigset_t all;
    sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    ::raise(signal_number);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, WUNTRACED);
  if (WIFSTOPPED(status)) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return Default::kStops;
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == signal_number ? Default::kEndsProcess
                                                                  : Default::kNothing;
}

// Whether this build was told the host has no such signal, though it does.
bool forced_away(int signal_number) {
  return
#ifdef SIGPWR
      (signal_number == SIGPWR && !TOLVAN_HAVE_SIGPWR) ||
#endif
#ifdef SIGSTKFLT
      (signal_number == SIGSTKFLT && !TOLVAN_HAVE_SIGSTKFLT) ||
#endif
      (signal_number == SIGIO && !TOLVAN_HAVE_FATAL_SIGIO);
}

bool reserved_by_c_library(int signal_number) {
#ifdef SIGRTMIN
  // glibc's 32 and 33, musl's 32 to 34: below SIGRTMIN, above the classic set.
  return signal_number >= 32 && signal_number < SIGRTMIN;
#else
  (void)signal_number;
  return false;
#endif
}

TEST(SignalDefaults, FatalSetIsTheHostsDefaultsThatEndTheProcess) {
#ifdef SIGRTMAX
  const int last = SIGRTMAX;
#else
  const int last = NSIG - 1;
#endif
  int fatal = 0;
  for (int signal_number = 1; signal_number <= last; ++signal_number) {
    if (reserved_by_c_library(signal_number)) continue;
    bool otherwise = false;
    for (const int acted_on : kActedOnOtherwise) otherwise = otherwise || acted_on == signal_number;
    if (otherwise) continue;
    SCOPED_TRACE("signal " + std::to_string(signal_number) + " (" + ::strsignal(signal_number) +
                 ")");
    const Default found = default_of(signal_number);
    const bool expected = found == Default::kEndsProcess && !forced_away(signal_number);
    EXPECT_EQ(signals::treated_as_fatal(signal_number), expected);
    fatal += expected ? 1 : 0;
  }
  // The faults and the classic fatal signals at the least.
  EXPECT_GE(fatal, 12);
}

// The signals the host ignores by default are never fatal, whatever the
// system: SIGWINCH and SIGURG everywhere, SIGIO and SIGINFO on the BSDs.
TEST(SignalDefaults, SignalsIgnoredByDefaultAreNotFatal) {
  for (const int signal_number : {SIGWINCH, SIGURG, SIGCHLD, SIGCONT}) {
    EXPECT_FALSE(signals::treated_as_fatal(signal_number)) << ::strsignal(signal_number);
  }
#ifdef SIGINFO
  EXPECT_FALSE(signals::treated_as_fatal(SIGINFO));
#endif
  EXPECT_EQ(signals::treated_as_fatal(SIGIO),
            default_of(SIGIO) == Default::kEndsProcess && !forced_away(SIGIO));
}

}  // namespace
}  // namespace tolvan
