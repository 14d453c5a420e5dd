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
// program is stopped, and another program may change it at any time).
// Output goes out two ways: a frame is written only as far as the terminal
// takes it at once, the rest queued for the next; everything else waits for
// room, and a termination signal ends that wait: a terminal nobody reads
// holds the run only until it is told to stop.
//
// Keys are signalled: the descriptor (the program's own open, shared with no
// other process) sends SIGIO when input arrives, so that the keyboard poll
// reads only then. Where that cannot be armed (SIGIO ignored at start, a host
// without it) every poll reads.
//
// Signals, each caught unless it was ignored when the program started (it
// then stays ignored, as under nohup or in a script's background job):
// - SIGQUIT (Ctrl+\) is the break key; SIGINT, SIGTERM, SIGHUP and SIGXCPU
//   are termination signals. Each handler only sets its own flag. The
//   termination signals do not restart a host call they cut short.
// - SIGTSTP (a stop from outside) marks a stop due, which the console makes
//   at its next operation or wait, once the terminal shows the whole grid:
//   stop() gives the terminal back (the mode from before the run, the cursor
//   shown) and stops the process. With no terminal the handler stops it at
//   once. SIGCONT marks the terminal to be taken over again, which the
//   console does at its next operation, repainting the screen.
// - SIGIO, while it signals input, only marks that a key may be waiting.
// - A crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP), and
//   every other signal whose default action ends the process (SIGUSR1,
//   SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, the
//   real-time signals, ...), gives the terminal back the same way and then
//   ends the process as the signal would have.
// - SIGXFSZ and SIGPIPE are ignored, so that a write past a file-size limit
//   fails with EFBIG (a full disk) and one into a pipe whose reader has left
//   fails with EPIPE, instead of killing the run.
// The handlers do only async-signal-safe work: flags, write, poll,
// clock_gettime, tcgetpgrp, getpgrp, tcsetattr, tcflush, sigaction,
// sigprocmask and raise.
#pragma once

#include <poll.h>
#include <signal.h>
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

  // Opens /dev/tty for reading and writing, and arms it to signal input
  // when it can. False when the process has no terminal; it then stays
  // closed.
  bool open();
  bool is_open() const { return fd_ >= 0; }
  // The size the terminal reports; 0 for a size it does not report.
  void read_size(int& rows, int& columns) const;
  // Switches to raw mode at once (TCSANOW: type-ahead survives). A crash or
  // a stop writes `give_back_bytes` (a literal: it must outlive the run) and
  // restores the mode from before the run.
  void enter_raw_mode(std::string_view give_back_bytes);
  // True when the process has been continued after a stop since raw mode was
  // last entered: the terminal must be taken over again.
  inline bool take_over_due() const;
  // Raw mode again, whatever mode the terminal has been put in meanwhile;
  // take_over_due is false until the next stop.
  void reenter_raw_mode();
  // True while a stop from outside waits to be made (see stop()).
  inline bool stop_due() const;
  // Gives the terminal back as the hand-back does (the mode first, then what
  // is queued and `give_back_bytes`, within the hand-back's bound) and stops
  // the process; returns once it is continued, with take_over_due set. Does
  // nothing but clear the stop when a termination signal is pending.
  void stop();

  // Sends what earlier frames left queued, as far as the terminal takes it
  // now; true when nothing is left queued. Never waits.
  bool send_queued();
  // Writes a frame (nothing may be queued) as far as the terminal takes it
  // now and queues the rest. Never waits.
  void write_frame(std::string_view bytes);
  // Writes what is queued, then all of `bytes`, waiting for room as long as
  // it takes. When a termination signal is pending and no room is left, the
  // rest stays queued for close() and so does every later write: the run is
  // ending. A stop that comes while it waits is made at once. A failure (a
  // hung-up terminal) is ignored: output to the screen cannot fail.
  void write_all(std::string_view bytes);

  // Whether a key may be waiting: always where input is not signalled; else
  // at first (keys typed ahead), after a signal of input, and while the last
  // read found a byte.
  bool input_may_wait() const { return !input_signalled_ || input_seen_ || input_signal_due(); }
  // The next byte waiting in the input queue; -1 when none (or the terminal
  // has hung up). Never waits.
  int read_byte();
  // How the wait for input polls: as poll(2) does for the one descriptor.
  // The console's owner may put its own in (a test's probe that holds the
  // wait open until it has acted).
  using InputPoll = int (*)(pollfd& descriptor, int milliseconds);
  void set_input_poll(InputPoll input_poll) { input_poll_ = input_poll; }
  // Waits up to `milliseconds` for input; true when some arrived. Ends early,
  // false, when a termination signal is pending.
  bool wait_readable(int milliseconds);
  // True once the terminal has been seen hung up (a dropped line, a closed
  // window).
  bool hung_up() const { return hung_up_; }
  // Throws away every byte waiting in the input queue.
  void discard_input();
  // Restores the mode from before the run at once (TCSANOW: no wait for the
  // output to drain), then writes what is queued and `last_bytes`, waiting no
  // more than a moment for room: when they do not go out in time, the screen
  // output still queued is thrown away and `last_bytes` alone sent, so that
  // the give-back always reaches the terminal. Closes the descriptor. Never
  // allocates. Doing it twice does nothing.
  void close(std::string_view last_bytes = {});

 private:
  static inline bool input_signal_due();
  // Arms the descriptor to send SIGIO on input; false when it cannot.
  bool signal_input();
  // Waits for room as write_all does, making a stop that comes meanwhile.
  bool wait_for_room_or_stop(int fd);
  // Sends what is queued as far as `wait` (as host::write_all takes it) lets
  // it; returns the errno of a failed write, nothing then kept queued, else 0.
  template <typename Wait>
  int send_queued_waiting(Wait&& wait);

  static int poll_input(pollfd& descriptor, int milliseconds);

  int fd_ = -1;
  InputPoll input_poll_ = poll_input;
  // The modes found at open and used for the run; valid while raw_ is set.
  struct termios saved_ {};
  struct termios raw_mode_ {};
  bool raw_ = false;
  bool hung_up_ = false;
  bool input_signalled_ = false;
  // The last read found a byte (or none was made yet): more may wait.
  bool input_seen_ = true;
  // Output the terminal has not taken yet: the rest of a frame, or what a
  // termination signal kept back.
  std::string queued_;
  std::string_view give_back_bytes_;
  // Set by a stop made inside write_all: what it was sending is dropped.
  bool stopped_ = false;
};

// The monotonic clock in microseconds, read without a system call where the
// host gives it to the process directly (the vDSO).
long long monotonic_microseconds();

// Waits until `fd` has room for a write; false, at once or as soon as it
// comes, when a termination signal is pending or a stop is due (with
// `break_key_too`, the break key as well). The signals are let in only
// inside the wait, so that none comes unseen between the look at the flags
// and the wait.
bool wait_for_room(int fd, bool break_key_too);

// Writes all of `bytes` to standard error, ignoring failures (a pipe whose
// reader has left included). A termination signal ends a write that waits.
void write_standard_error(std::string_view bytes);

// Installs the signal handlers described above and clears their flags.
void catch_signals();
// Puts back the dispositions catch_signals found. Signals that come after
// this act as they would have without the program's handlers.
void restore_signals();
// Whether `signal_number` is caught (false when it was ignored at start).
bool signal_caught(int signal_number);
// Whether the break key (SIGQUIT) has come since it was last cleared.
inline bool break_key_pending();
void clear_break_key();

// Inline, since the console looks at them on every poll and output: the
// flags the signal handlers set, and what reads them.
namespace signal_flags {
extern volatile sig_atomic_t break_key;
extern volatile sig_atomic_t termination_signal;
extern volatile sig_atomic_t continued;
extern volatile sig_atomic_t stop;
extern volatile sig_atomic_t input;
}  // namespace signal_flags

bool Terminal::take_over_due() const { return raw_ && signal_flags::continued != 0; }
bool Terminal::stop_due() const { return signal_flags::stop != 0; }
bool Terminal::input_signal_due() { return signal_flags::input != 0; }
bool break_key_pending() { return signal_flags::break_key != 0; }

}  // namespace tolvan
