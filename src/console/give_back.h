// The give-back: the last output to the terminal and its mode put back, made
// by the give-back, by a stop from outside and by the crash handler alike.
// Every call here is async-signal-safe, so that a handler may make it; it
// knows nothing of the signals nor of the console's state, and the signal
// unit and the terminal both stand on it.
#pragma once

#include <termios.h>

#include <string_view>

namespace tolvan {

// The monotonic clock, read without a system call where the host gives it
// to the process directly (the vDSO). Async-signal-safe.
long long monotonic_microseconds();
inline long long monotonic_milliseconds() { return monotonic_microseconds() / 1000; }

// True when the process is in the terminal `fd`'s foreground: from the
// background the terminal is another job's, and touching it would stop this
// one. Async-signal-safe.
bool terminal_in_foreground(int fd);

// The last output to the terminal `fd`: `queued`, then `frame`, then `last`,
// within half a second, still in the terminal's present mode; then `mode`
// (when given). When they did not all go out in time, the screen output
// still queued in the host is thrown away and `fallback` alone sent in its
// place. Async-signal-safe.
struct GiveBack {
  const struct termios* mode = nullptr;
  std::string_view queued;
  std::string_view frame;
  std::string_view last;
  std::string_view fallback;
  // The descriptor's file status flags without O_ASYNC and the owner found
  // before it was armed to signal input, put back first; -1 when it was not
  // armed. (On the BSDs and macOS the flag belongs to the terminal itself,
  // not to one open file: left on, the shell's keys would raise SIGIO.)
  int file_flags = -1;
  int owner = 0;
};
void give_back_terminal(int fd, const GiveBack& give_back);

}  // namespace tolvan
