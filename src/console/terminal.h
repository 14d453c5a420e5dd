// Terminal: every system call the console makes. It owns the /dev/tty file
// descriptor and the terminal mode from before the run; the process-wide
// functions below own the signal dispositions and the flags that the signal
// handlers set. Nothing here knows about cells or keys.
//
// Raw mode for the run: no echo, no line editing, no output processing. The
// terminal's signal keys stay on with only the quit character Ctrl+\ active,
// so that it raises SIGQUIT (the break key) the moment it is typed, while
// Ctrl+C and Ctrl+Z arrive as bytes 3 and 26. The input queue is not flushed
// on it: keys typed before it stay waiting until the break is acted on.
//
// The descriptor is opened non-blocking: no read ever waits, whatever mode
// the terminal is in (a shell puts it back in its normal mode while the
// program is stopped, and another program may change it at any time). A
// write that finds no room waits for it, and a termination signal ends that
// wait: a terminal nobody reads holds the run only until it is told to stop.
//
// Signals, each caught unless it was ignored when the program started (it
// then stays ignored, as under nohup or in a script's background job):
// - SIGQUIT (Ctrl+\) is the break key; SIGINT, SIGTERM, SIGHUP and SIGXCPU
//   are termination signals. Each handler only sets its own flag.
// - SIGTSTP (a stop from outside) gives the terminal back at once, in its
//   handler (the mode from before the run, the cursor shown), and stops the
//   process. SIGCONT marks the terminal to be taken over again, which the
//   console does at its next operation, repainting the screen.
// - A crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) gives the terminal
//   back the same way and lets the signal end the process.
// - SIGXFSZ is ignored, so that a write past a file-size limit fails with
//   EFBIG (a full disk) instead of killing the run.
// The handlers do only async-signal-safe work: flags, write, poll,
// clock_gettime, tcgetpgrp, getpgrp, tcsetattr, sigaction, sigprocmask and
// raise.
#pragma once

#include <termios.h>

#include <string>
#include <string_view>

namespace tolvan {

class Terminal {
 public:
  Terminal() = default;
  // Closes the terminal as close() does, with nothing more written.
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Opens /dev/tty for reading and writing. False when the process has no
  // terminal; it then stays closed.
  bool open();
  bool is_open() const { return fd_ >= 0; }
  // The size the terminal reports; 0 for a size it does not report.
  void read_size(int& rows, int& columns) const;
  // Switches to raw mode at once (TCSANOW: type-ahead survives). A crash or
  // a stop writes `give_back_bytes` (a literal: it must outlive the run) and
  // restores the mode from before the run from its signal handler.
  void enter_raw_mode(std::string_view give_back_bytes);
  // True when the process has been continued after a stop since raw mode was
  // last entered: the terminal must be taken over again.
  bool take_over_due() const;
  // Raw mode again, whatever mode the terminal has been put in meanwhile;
  // take_over_due is false until the next stop.
  void reenter_raw_mode();
  // Writes all of `bytes`, retrying on interruption and partial writes and
  // waiting for room as long as it takes. When a termination signal is
  // pending and no room is left, the rest is held back for close() and so is
  // every later write: the run is ending. A failure (a hung-up terminal) is
  // ignored: output to the screen cannot fail.
  void write_all(std::string_view bytes);
  // The next byte waiting in the input queue; "" when none (or the terminal
  // has hung up). Never waits.
  std::string read_byte();
  // Waits up to `milliseconds` for input; true when some arrived. Ends early,
  // false, when a termination signal is pending.
  bool wait_readable(int milliseconds);
  // True once the terminal has been seen hung up (a dropped line, a closed
  // window).
  bool hung_up() const { return hung_up_; }
  // Throws away every byte waiting in the input queue.
  void discard_input();
  // Writes what write_all held back and then `last_bytes`, waiting no more
  // than a moment for room; restores the mode from before the run at once
  // (TCSANOW: no wait for the output to drain) and closes the descriptor.
  // Never allocates. Doing it twice does nothing.
  void close(std::string_view last_bytes = {});

 private:
  int fd_ = -1;
  // The modes found at open and used for the run; valid while raw_ is set.
  struct termios saved_ {};
  struct termios raw_mode_ {};
  bool raw_ = false;
  bool hung_up_ = false;
  // Output a termination signal kept from a terminal with no room left.
  std::string held_back_;
};

// Writes all of `bytes` to standard error, ignoring failures (a closed pipe
// included: it raises no SIGPIPE).
void write_standard_error(std::string_view bytes);

// Installs the signal handlers described above and clears their flags.
void catch_signals();
// Puts back the dispositions catch_signals found. Signals that come after
// this act as they would have without the program's handlers.
void restore_signals();
// Whether `signal_number` is caught (false when it was ignored at start).
bool signal_caught(int signal_number);
// Whether the break key (SIGQUIT) has come since it was last cleared.
bool break_key_pending();
void clear_break_key();
// The first termination signal that has come; 0 when none. It is never
// cleared: it ends the run.
int termination_signal();

}  // namespace tolvan
