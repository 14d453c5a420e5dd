// Terminal: every system call the console makes. It owns the /dev/tty file
// descriptor and the terminal mode from before the run; the process-wide
// functions below own the signal dispositions and the pending break request
// that the signal handler sets. Nothing here knows about cells or keys.
//
// Raw mode for the run: no echo, no line editing, no output processing, reads
// that never wait (VMIN 0, VTIME 0). The terminal's signal keys stay on with
// only the quit character Ctrl+\ active, so that it raises SIGQUIT (the break
// key) the moment it is typed, while Ctrl+C and Ctrl+Z arrive as bytes 3 and
// 26. The input queue is not flushed on it: keys typed before it stay waiting
// until the break is acted on.
#pragma once

#include <termios.h>

#include <string>
#include <string_view>

namespace tolvan {

class Terminal {
 public:
  Terminal() = default;
  // Closes the terminal as close() does.
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Opens /dev/tty for reading and writing. False when the process has no
  // terminal; it then stays closed.
  bool open();
  bool is_open() const { return fd_ >= 0; }
  // The size the terminal reports; 0 for a size it does not report.
  void read_size(int& rows, int& columns) const;
  // Switches to raw mode at once (TCSANOW: type-ahead survives).
  void enter_raw_mode();
  // Writes all of `bytes`, retrying on interruption and partial writes. A
  // failure (a hung-up terminal) is ignored: output to the screen cannot fail.
  void write_all(std::string_view bytes);
  // The next byte waiting in the input queue; "" when none (or the terminal
  // has hung up). Never waits.
  std::string read_byte();
  // Waits up to `milliseconds` for input; true when some arrived.
  bool wait_readable(int milliseconds);
  // Throws away every byte waiting in the input queue.
  void discard_input();
  // Restores the mode from before the run (TCSADRAIN, after the output) and
  // closes the descriptor. Doing it twice does nothing.
  void close();

 private:
  int fd_ = -1;
  // The mode found at open; valid while raw_ is set.
  struct termios saved_ {};
  bool raw_ = false;
};

// Writes all of `bytes` to standard error, ignoring failures (a closed pipe
// included: it raises no SIGPIPE).
void write_standard_error(std::string_view bytes);

// Catches SIGQUIT (the break key) and the termination signals SIGINT,
// SIGTERM and SIGHUP; each sets the pending break request. Clears it first.
void catch_break_signals();
// Puts back the dispositions found by catch_break_signals.
void restore_break_signals();
// The signal of the pending break request; 0 when none is pending.
int pending_break_signal();
// Clears the pending break request.
void clear_pending_break();

}  // namespace tolvan
