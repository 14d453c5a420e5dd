// PtyTerminal: runs a command on a pseudo-terminal whose output goes into a
// real terminal emulator (libvterm, see TerminalScreen), so that a test can type keys, send
// signals and check what a user would see: every cell's character and
// colours, the cursor and its visibility, the terminal's wrap mode, and the
// terminal mode (termios) before the run and after it.
//
// The child is started with forkpty, so the pseudo-terminal is its
// controlling terminal and /dev/tty works even where the tests themselves
// have none (CI). Every wait pumps the output into the emulator and ends on a
// state (text shown, predicate true, child ended) or on its timeout; no wait
// sleeps blindly.
//
// Use:
//   PtyOptions options;                        // 25 x 80 unless told
//   options.working_directory = dir;
//   options.type_ahead = "ab";                 // typed before the program starts
//   PtyTerminal term({"/path/to/tolvan", "LIST.BBS"}, options);
//   ASSERT_TRUE(term.wait_for_text(1, "WildCat"));
//   term.write_keys("\x1b");                  // ESC
//   EXPECT_EQ(term.wait_exit(), 0);
//   EXPECT_EQ(term.row_text(5), "A.ZIP A.ZIP first");
//   EXPECT_EQ(term.cell(5, 1).foreground, 7);
//   EXPECT_TRUE(term.cursor_visible());
//   EXPECT_TRUE(same_termios(term.termios_before(), term.termios_now()));
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "syscall_hold.h"
#include "terminal_screen.h"

namespace tolvan::testing {

inline constexpr std::chrono::milliseconds kTerminalTimeout{20000};

struct PtyOptions {
  int rows = 25;
  int columns = 80;
  std::string working_directory;         // "" keeps the test's own
  std::string stdout_path;               // "" leaves standard output on the terminal
  std::string stderr_path;               // "" leaves standard error on the terminal
  std::vector<std::string> environment;  // "NAME=VALUE" entries, replacing inherited ones
  // Every signal starts at its default action, unblocked, except these,
  // which start ignored (as nohup or a script's background job leaves them).
  std::vector<int> ignored_signals;
  // Blocked in the signal mask the command starts with, as a parent that
  // left them blocked passes them on.
  std::vector<int> blocked_signals;
  std::optional<rlim_t> file_size_limit;  // bytes (RLIMIT_FSIZE); SIGXFSZ stays at its default
  // When more than 3, the command starts with every descriptor below this
  // open (on /dev/null beyond the terminal's 0 to 2, the limit on open files
  // raised for them), so that the next one it opens has this number.
  int open_descriptors = 0;
  // Typed before the command starts, while the terminal is still in its
  // first (cooked, echoing) mode; the command is started once the echo has
  // come back. Must not hold the cooked mode's special characters (Ctrl+C,
  // Ctrl+\, Ctrl+Z, Ctrl+D, Backspace, Ctrl+U, Ctrl+W, Ctrl+V, Ctrl+R, CR, LF).
  std::string type_ahead;
  // When set, the command runs traced and is held at the entry of this call
  // (see syscall_hold.h): the test acts while it stands there, then lets it
  // go on with release().
  std::optional<HeldCall> hold;
  // Runs the command as a job-control shell's foreground job: in a process
  // group of its own, the terminal's foreground one, under a parent in the
  // terminal's session that only waits for it and exits as it does. A stop
  // (SIGTSTP) then stops it, as it does not in the orphaned group the
  // terminal's session leader is alone in, and nothing takes the terminal
  // back meanwhile. pid() is the command's. With `hold`, its parent holds it
  // (and hold_next asks the parent). The parent waits as a job-control shell
  // does (WUNTRACED), leaving a stopped job stopped.
  bool as_job = false;
};

// The state letter of process `pid` in /proc ('R' running, 'S' sleeping, 'T'
// stopped, 'Z' ended); '?' when there is no such process.
char process_state(pid_t pid);

class PtyTerminal {
 public:
  // Starts `argv` (argv[0] a path) on a new pseudo-terminal of the given size.
  explicit PtyTerminal(const std::vector<std::string>& argv, const PtyOptions& options = {});
  // Kills the child if it still runs and reaps it.
  ~PtyTerminal();
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  // Types `bytes` as keys (writes them to the terminal). While the terminal's
  // input is full the output is read meanwhile, so a child that writes as it
  // reads never blocks both sides. False when not every byte was taken within
  // `timeout` (a child that stopped reading).
  [[nodiscard]] bool write_keys(std::string_view bytes,
                                std::chrono::milliseconds timeout = kTerminalTimeout);
  // True while the command stands at the call PtyOptions::hold names; false
  // when it ended before it.
  bool held() const { return held_; }
  // Lets a held command go on, no longer traced. Signals sent and keys typed
  // while it was held come to it as they would have at the call.
  void release();
  // Runs a held command on, still traced, until it enters `call` (counted
  // from here), and holds it there; false when it ended first.
  bool hold_next(const HeldCall& call);
  // Waits until the terminal's input queue holds at least `count` bytes for
  // the program to read (typed keys reach it a moment after write_keys);
  // false on timeout.
  bool wait_keys_queued(int count, std::chrono::milliseconds timeout = kTerminalTimeout);
  // Waits until `signal_number` is pending for the child (a held one: the
  // terminal raises the signal of a typed key a moment after write_keys);
  // false on timeout.
  bool wait_signal_pending(int signal_number, std::chrono::milliseconds timeout = kTerminalTimeout);
  // The same two looks once, reading nothing, for a test that must leave the
  // terminal's output unread (reading it gives the child room, and the
  // terminal signals that too): how many bytes the input queue holds, and
  // whether `signal_number` is pending for the child.
  int keys_queued() const;
  bool signal_pending(int signal_number) const;
  // Sends `signal_number` to the child.
  void send_signal(int signal_number);
  // Sends `signal_number` to the terminal's foreground process group, as a
  // user's `kill` to a job does when the command is a job-control shell.
  void send_signal_to_foreground(int signal_number);
  // Writes `bytes` to the terminal as another program on it (a shell) does.
  void write_to_terminal(std::string_view bytes);
  // Suspends the terminal's output (tcflow TCOOFF), as another program on it
  // or hardware flow control does, or lets it go on again (TCOON).
  void suspend_output(bool suspended);
  // Sets the terminal mode, as a shell does when it takes the terminal back.
  void set_termios(const struct termios& mode);
  // Feeds the output that has come so far to the emulator, waiting for none.
  void read_output() { pump(0); }
  // Changes the terminal's size, as a user resizing the window does.
  void resize(int rows, int columns);
  // Hangs the terminal up, as a closed window or a dropped line does: the
  // emulator side is closed and no more output is read.
  void hang_up();

  // Waits until row `row` holds `text` somewhere; false on timeout.
  bool wait_for_text(int row, std::string_view text,
                     std::chrono::milliseconds timeout = kTerminalTimeout);
  // Waits until `predicate` holds, checking after every piece of output.
  bool wait_until(const std::function<bool()>& predicate,
                  std::chrono::milliseconds timeout = kTerminalTimeout);
  // Waits for the child to end and for all its output; returns its exit code,
  // 128 + the signal that ended it, or -1 on timeout.
  int wait_exit(std::chrono::milliseconds timeout = kTerminalTimeout);
  // The same without reading the terminal, for a child whose output must
  // stay unread; its output can be read afterwards by wait_exit.
  int wait_exit_unread(std::chrono::milliseconds timeout = kTerminalTimeout);
  // Waits (reading the output) until the child is stopped; false when it
  // ends instead or on timeout. As a job, its state is read from /proc.
  bool wait_stopped(std::chrono::milliseconds timeout = kTerminalTimeout);
  // The signal that ended the child; 0 while it runs or when it exited.
  int exit_signal() const { return exit_signal_; }

  // What the emulator shows (see TerminalScreen).
  std::string row_text(int row) const { return screen_.row_text(row); }
  // Every row's text, up to the last row that is not blank.
  std::vector<std::string> shown_rows() const;
  TerminalCell cell(int row, int column) const { return screen_.cell(row, column); }
  TerminalPosition cursor() const { return screen_.cursor(); }
  bool cursor_visible() const { return screen_.cursor_visible(); }
  bool autowrap() const { return screen_.autowrap(); }
  // Every byte the child wrote to the terminal.
  const std::string& output() const { return screen_.output(); }
  int rows() const { return screen_.rows(); }
  int columns() const { return screen_.columns(); }
  pid_t pid() const { return job_ > 0 ? job_ : pid_; }
  // The terminal mode before the child started, and now.
  const struct termios& termios_before() const { return termios_before_; }
  struct termios termios_now() const;

 private:
  // Feeds whatever output arrives within `milliseconds` to the emulator;
  // false when the terminal has closed (all its users are gone).
  bool pump(int milliseconds);
  void reap(bool wait);
  void record(int status);

  TerminalScreen screen_;
  int master_ = -1;
  pid_t pid_ = -1;
  pid_t job_ = -1;        // the command's, run as a job under pid_
  int release_ = -1;      // a job's: closed to let its parent release it
  int job_reply_ = -1;    // a held job's parent answers hold_next on it
  int exit_status_ = -1;  // as wait_exit returns it, once reaped
  int exit_signal_ = 0;
  bool closed_ = false;  // the terminal reported EIO or end of file
  bool held_ = false;
  struct termios termios_before_ {};
};

// Whether two terminal modes agree in every flag and control character.
bool same_termios(const struct termios& a, const struct termios& b);

}  // namespace tolvan::testing
