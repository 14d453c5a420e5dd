// A shim loaded with LD_PRELOAD that stops the monotonic clock, so that a
// run's system calls come in the same order every time: the console sends a
// frame when a frame interval has passed, and with the clock stopped none
// passes after the first, leaving only the frames the run's waits and its end
// call for. For the fault sweep, which fails the Nth call of a kind and must
// find the same call there in every run.
//
// Every other clock is the host's, read with the system call itself.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

extern "C" int clock_gettime(clockid_t clock, struct timespec* now) {
  if (clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW || clock == CLOCK_MONOTONIC_COARSE ||
      clock == CLOCK_BOOTTIME) {
    now->tv_sec = 1000000;  // any fixed time
    now->tv_nsec = 0;
    return 0;
  }
  return static_cast<int>(::syscall(SYS_clock_gettime, clock, now));
}
