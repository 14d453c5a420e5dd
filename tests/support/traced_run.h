// Runs of the built program under a tracer, with no terminal, for the faults
// that only a tracer can make real: strace's injected failures of chosen host
// calls, and a run held at the entry of one chosen call while the test changes
// the world under it (the race windows), then let go. The hold is made with
// ptrace directly, so it waits on nothing but the call itself.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "program_run.h"
#include "syscall_hold.h"

namespace tolvan::testing {

// The call the program waits in on a descriptor: ppoll, or pselect where the
// build waits the POSIX way. (glibc on a 32-bit system makes the same calls,
// not their 64-bit-time twins, for a timeout that fits in 32 bits, as all
// the program's do.)
inline constexpr long kWaitSyscall = TOLVAN_WAIT_WITH_PPOLL ? SYS_ppoll : SYS_pselect6;
inline constexpr const char* kWaitCallName = TOLVAN_WAIT_WITH_PPOLL ? "ppoll" : "pselect6";

// The name, in this system's call table, of the host call a test names as
// x86_64 Linux does: a 32-bit system makes the 64-bit-offset and 64-bit-time
// twins (fcntl64, _llseek, statx, ...). A name with no twin stays.
std::string call_name(const std::string& name);
// strace's options with every call named in a trace= or inject= option (as
// x86_64 Linux names it) turned into this system's name for it.
std::vector<std::string> for_this_system(std::vector<std::string> strace_options);

// Where strace is on the PATH; "" when it is not installed.
std::string strace_path();

// Why strace cannot be used here (not installed, tracing refused); empty when
// it can.
std::string strace_unavailable();

// Skips the test, with the reason, when strace cannot be used here.
#define SKIP_WITHOUT_STRACE()                                                \
  if (const std::string why = testing::strace_unavailable(); !why.empty()) { \
    GTEST_SKIP() << why;                                                     \
  }

// Runs the built tolvan with `args` in `directory` under strace with
// `strace_options` (e.g. "-P", path, "-e", "inject=close:error=EIO:when=1").
// strace's own output is dropped; the leak check, which cannot run under a
// tracer, is turned off.
ProgramRun run_under_strace(const std::vector<std::string>& strace_options,
                            const std::vector<std::string>& args, const std::string& directory);

class HeldRun {
 public:
  // Starts the built tolvan with `args` in `directory` and runs it until it
  // enters `call`; it then stays stopped there.
  HeldRun(const std::vector<std::string>& args, const std::string& directory, const HeldCall& call);
  ~HeldRun();  // a run that was not finished is killed
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  // True when the run stands at the call; false when it ended before it or
  // could not be traced.
  bool held() const { return held_; }
  pid_t pid() const { return pid_; }

  // Runs it on to the next `call` that fails with `error`, and holds it in
  // its own code just after, before it looks at errno (run_on_to_failure);
  // false when it ended first or could not be held so.
  bool hold_at_failure(const HeldCall& call, int error);
  // Delivers `signal_number` to it where it stands, the handler's first
  // system call `number` failing with `error`, and lets it go on, no longer
  // traced; false when that could not be done.
  bool signal_with_failing_call(int signal_number, long number, int error);

  // Lets it go on, no longer traced, without waiting (finish then waits for
  // its end).
  void release();

  // Lets the run go on, no longer traced, and waits for its end. A run that
  // has not ended a good while later is taken to hang and is killed (exit
  // code 137).
  ProgramRun finish();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool held_ = false;
  bool detached_ = false;
  bool ended_ = false;
  int end_status_ = 0;
};

}  // namespace tolvan::testing
