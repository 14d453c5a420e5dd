// Holding a traced child at the entry of one chosen system call, with ptrace
// directly, so that a test can act at that exact moment (change the world
// under the run, type a key, send a signal) and then let it go on. The hold
// waits on nothing but the call itself.
#pragma once

#include <sys/types.h>

#include <string>

namespace tolvan::testing {

// A call to hold: the `occurrence`th entry of system call `number` (as
// SYS_openat) whose path argument is `path` (openat), whose first pollfd's
// descriptor names `path` (SYS_ppoll, which holds at poll as well: the C
// library makes either of poll(); and at pselect6 on that one descriptor, the
// portable build's wait) or whose descriptor argument names `path` (any
// other call).
struct HeldCall {
  long number;
  std::string path;
  int occurrence = 1;
};

// Traces `pid`, a child that has called PTRACE_TRACEME and stopped itself
// (raise(SIGSTOP)) before its exec, and runs it until it enters `call`,
// delivering its own signals as they come. True when it stands there,
// stopped; false when it ended first (`end_status` then holds its wait
// status, and `ended` is set) or could not be traced.
bool run_to_call(pid_t pid, const HeldCall& call, bool& ended, int& end_status);

// The same for `pid` held already (at a call run_to_call found): runs it on,
// still traced, until it enters `call`, counting its occurrences from here.
bool run_on_to_call(pid_t pid, const HeldCall& call, bool& ended, int& end_status);

// The same, until `call` (its occurrence counted from here) returns the
// error `error`; then steps `pid` on, one instruction at a time, out of the
// C library into the program's own code, so that it stands where the
// program is about to look at errno. True when it stands there.
bool run_on_to_failure(pid_t pid, const HeldCall& call, int error, bool& ended, int& end_status);

// Delivers `signal_number` to `pid`, held where it stands, and makes the
// first system call `number` of its handler fail with `error` (so that the
// handler sets errno); then lets it go, no longer traced. False when that
// could not be done (the registers are x86-64's).
bool deliver_with_failing_call(pid_t pid, int signal_number, long number, int error);

// The write of the text of entry `entry` (from 1) to FILES.DIR in
// `directory`: each entry is its text, then its line end, one write each.
HeldCall entry_write(const std::string& directory, int entry);

}  // namespace tolvan::testing
