// Terminal: every call the console makes on /dev/tty. It owns the terminal's
// descriptor, the mode from before the run and the output the terminal has
// not taken yet. Nothing here knows about cells or keys; the signals the
// terminal depends on are the signal unit's (signals.h).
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
// takes it at once, the rest queued for the next; at the end everything
// waits for room, with the signals the caller names let in.
//
// Keys are signalled: the descriptor (the program's own open, shared with no
// other process) sends SIGIO when input arrives, so that the keyboard poll
// need not read at every look.
#pragma once

#include <termios.h>

#include <string>
#include <string_view>

#include "console/give_back.h"
#include "runtime/host_file.h"

namespace tolvan {

class Terminal {
 public:
  Terminal() = default;
  // Closes the terminal as close() does, with nothing more written.
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Opens /dev/tty for reading and writing, and arms it to send SIGIO on
  // input where SIGIO is caught (signals::catch_signals before this; else
  // input_signalled is false). False when the process has no terminal; it
  // then stays closed. Throws the RunError of EMFILE when the terminal's
  // descriptor cannot be had below host::kWaitableDescriptors.
  bool open();
  bool is_open() const { return file_.is_open(); }
  // True when input is signalled by SIGIO (see signals::take_input_notice).
  bool input_signalled() const { return input_signalled_; }
  // The size the terminal reports; 0 for a size it does not report.
  void read_size(int& rows, int& columns) const;
  // Switches to raw mode at once (TCSANOW: type-ahead survives). A crash
  // writes `give_back_bytes` (a literal: it must outlive the run) and
  // restores the mode from before the run; so do a stop and an end whose
  // output cannot go out in time.
  void enter_raw_mode(std::string_view give_back_bytes);
  // Raw mode again, whatever mode the terminal has been put in meanwhile.
  void reenter_raw_mode();

  // True while output the terminal has not taken waits.
  bool has_queued() const { return !queued_.empty(); }
  // Sends what earlier frames left queued, as far as the terminal takes it
  // now; true when nothing is left queued. Never waits.
  bool send_queued();
  // Writes a frame as far as the terminal takes it now, behind anything
  // queued, and queues the rest. Never waits.
  void write_frame(std::string_view bytes);
  // How write_waiting ended.
  enum class Sent { kAll, kCut, kFailed };
  // Writes what is queued, then all of `bytes`, waiting for room with the
  // termination signals and `let_in` (signals::LetIn) let in: kAll once all
  // went out; kCut when one of them ended the wait (the rest stays queued);
  // kFailed when the terminal failed (a hung-up terminal: nothing queued).
  Sent write_waiting(std::string_view bytes, unsigned let_in);

  // The next byte waiting in the input queue; -1 when none (or the terminal
  // has hung up). Never waits.
  int read_byte();
  // How the wait for input waits: as host::wait_ready does for reading,
  // > 0 when `fd` is readable (or hung up). The console's owner may put its
  // own in (a test's probe that holds the wait open until it has acted).
  using InputPoll = int (*)(int fd, int milliseconds);
  void set_input_poll(InputPoll input_poll) { input_poll_ = input_poll; }
  // Waits up to `milliseconds` for input; true when some arrived. Ends early,
  // false, when a termination signal is pending.
  bool wait_readable(int milliseconds);
  // True once the terminal has been seen hung up (a dropped line, a closed
  // window).
  bool hung_up() const { return hung_up_; }
  // The terminal seen hung up by its caller: readable, yet no byte to read.
  void note_hung_up() { hung_up_ = true; }
  // Throws away every byte waiting in the input queue.
  void discard_input();

  // Gives the terminal back as close() does, with `frame` behind what is
  // queued and the give-back bytes last, then makes the stop that is due
  // (signals::make_due_stop); returns once it is continued, or at once when
  // a continue cancelled it meanwhile, the terminal armed to signal input
  // again when the run is in the foreground. From the background the
  // terminal is not touched.
  void give_back_and_stop(std::string_view frame);
  // Gives the terminal back and closes it: what is queued, then
  // `last_bytes`, still in raw mode (so a line end goes out as CR LF),
  // waiting no more than a moment for room; then the mode from before the
  // run. When they did not go out in time, the screen output still queued in
  // the host is thrown away and the give-back bytes alone are sent, so that
  // the give-back always reaches the terminal. Never allocates. Doing it
  // twice does nothing.
  void close(std::string_view last_bytes = {});

 private:
  static int poll_input(int fd, int milliseconds);
  // Arms the descriptor to send SIGIO to this process on input; true when
  // it is.
  bool arm_input();

  host::FileDescriptor file_;
  InputPoll input_poll_ = poll_input;
  // The modes found at open and used for the run; valid while raw_ is set.
  struct termios saved_ {};
  struct termios raw_mode_ {};
  bool raw_ = false;
  bool hung_up_ = false;
  bool input_signalled_ = false;
  // What disarming puts back (see GiveBack), valid while input_signalled_.
  int input_flags_ = -1;
  int input_owner_ = 0;
  // Output the terminal has not taken yet: the rest of a frame, or what a
  // signal kept back at the end.
  std::string queued_;
  std::string_view give_back_bytes_;
};

// Writes all of `bytes` to standard error, ignoring failures (a pipe whose
// reader has left included). A termination signal or the break key ends a
// write that waits.
void write_standard_error(std::string_view bytes);

}  // namespace tolvan
