#include "console/give_back.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

#include "runtime/host_file.h"

namespace tolvan {
namespace {

// How long the last output (the end's, a stop's or a crash's give-back)
// waits for room on a terminal that is slow or not read at all; as long again
// for the give-back alone once the screen output still queued is thrown away.
constexpr int kLastWriteMilliseconds = 500;

// Writes as much of `bytes` to `fd` as there is room for until `deadline`
// (monotonic milliseconds); true when all went out. Async-signal-safe.
bool write_until(int fd, std::string_view bytes, long long deadline) {
  return host::write_all(fd, bytes,
                         [deadline](int descriptor) {
                           const long long left = deadline - monotonic_milliseconds();
                           if (left <= 0) return false;
                           host::wait_ready(descriptor, host::Readiness::kWritable,
                                            static_cast<int>(left), nullptr);
                           return true;
                         })
      .left.empty();
}

}  // namespace

long long monotonic_microseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

bool terminal_in_foreground(int fd) { return ::tcgetpgrp(fd) == ::getpgrp(); }

void give_back_terminal(int fd, const GiveBack& give_back) {
  const long long deadline = monotonic_milliseconds() + kLastWriteMilliseconds;
  const bool out = write_until(fd, give_back.queued, deadline) &&
                   write_until(fd, give_back.frame, deadline) &&
                   write_until(fd, give_back.last, deadline);
  // The keyboard and the line discipline are the shell's again, whatever
  // became of the output.
  if (give_back.mode != nullptr) {
    host::retry_on_interrupt([&] { return ::tcsetattr(fd, TCSANOW, give_back.mode); });
  }
  if (!out) {
    // A terminal that drains later shows the cursor and wraps again, though
    // its screen may lack the last changes.
    ::tcflush(fd, TCOFLUSH);
    write_until(fd, give_back.fallback, monotonic_milliseconds() + kLastWriteMilliseconds);
  }
  // Disarmed once the last write is over, so that SIGIO stays a key's notice
  // for as long as the run waits on the terminal.
  if (give_back.file_flags >= 0) {
    host::retry_on_interrupt([&] { return ::fcntl(fd, F_SETFL, give_back.file_flags); });
    host::retry_on_interrupt([&] { return ::fcntl(fd, F_SETOWN, give_back.owner); });
  }
}

}  // namespace tolvan
