// ConsoleDisplay: the program's only way to the user. It owns the screen's
// cell grid and cursor, the held-back scroll, the keyboard poll and the break
// request, and the console's state between the run and the terminal (what
// the terminal was sent, and when; a repaint or a take-over due). The grid's
// rules live in ScreenGrid, key decoding in KeyDecoder, every transition of
// the console in decide_console (the frame rule inside it in decide_frame),
// every terminal call in Terminal and every signal in signals: this class
// only carries out what decide_console answers.
//
// The grid is the screen as video memory holds it, and the terminal is its
// monitor: an operation changes the grid, and the terminal is sent the
// changed cells as frames, at most about 60 a second, never waiting for room
// in the middle of the run. A frame is decided at the first change since the
// last frame and at every poll after a line, so the terminal follows the
// grid within about a frame interval while the run makes progress. Before
// the wait after a lone ESC and before a wait for room in FILES.DIR, a frame
// goes out as far as the terminal takes it; only the end waits for the
// terminal to show the grid.
//
// A resize (SIGWINCH) repaints at the next frame: the grid keeps its size,
// the terminal is cleared and shown the part of the grid that fits. A stop
// (SIGTSTP) is made at the next operation or wait, exactly once: the screen
// goes out as far as the terminal takes it within the give-back's bound, the
// terminal is given back, the process stops; on continuing, the terminal is
// taken over again and repainted, as frames.
//
// With a terminal (/dev/tty opens) the screen is that terminal, in raw mode
// for the run. Without one (no controlling terminal: cron, CI) the grid is
// kept in memory at 25 x 80, no key is ever waiting, and give_back writes the
// grid's rows to standard error. Standard output and input are never used
// during a run.
//
// The cursor starts at row 1, column 1: the display is not asked where its
// cursor stands (a reply could mix with type-ahead), and the first call of
// every run is clear_screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/console_decision.h"
#include "console/key_decoder.h"
#include "console/screen_grid.h"
#include "console/signals.h"
#include "console/terminal.h"

namespace tolvan {

// Thrown by print_text, print_count and poll_key when they act on a pending
// break request (after discarding waiting keys). signal_number is SIGQUIT for
// the break key Ctrl+\, or SIGINT, SIGTERM, SIGHUP or SIGXCPU for a
// termination signal sent from outside (SIGHUP too for a hang-up seen while
// a key's bytes are awaited).
struct BreakRequest {
  int signal_number;
};

class ConsoleDisplay {
 public:
  // A headless console of 25 x 80 that has taken nothing over yet. Throws
  // std::bad_alloc when even that grid cannot be had.
  ConsoleDisplay();
  // Hands the console back when give_back has not been called.
  ~ConsoleDisplay();
  ConsoleDisplay(const ConsoleDisplay&) = delete;
  ConsoleDisplay& operator=(const ConsoleDisplay&) = delete;

  // Catches the signals (see signals.h) and takes over /dev/tty: raw mode
  // keeping type-ahead, cursor hidden, wrap off, a grid of the terminal's
  // size. Without a terminal the console stays headless. Throws RunError 7
  // when out of memory, and the open's RunError when the terminal's
  // descriptor is one no wait can take; the console is then headless, so
  // that the report reaches standard error. Doing it twice does nothing.
  void take_over();
  // Every cell blank in light grey on black, cursor at row 1, column 1.
  void clear_screen();
  // Shows `text` at the cursor with the fit rule and wrapping. Throws
  // BreakRequest when a break is pending; nothing is shown then.
  void print_text(std::string_view text);
  // Cursor to column 1 of the next row, scrolling on the bottom row.
  void print_line_end();
  // Shows the number text of the exact count `value` as print_text does.
  // Throws BreakRequest when a break is pending.
  void print_count(std::uint64_t value);
  // Puts the cursor at (row, column), 1-based. Throws RunError 5 when that is
  // off the screen; nothing changes then.
  void move_cursor(int row, int column);
  // Never waits (beyond a short wait after a lone ESC): "" when no key is
  // waiting, else one byte, or "\0" and a scan code for an extended key.
  // Throws BreakRequest when a termination signal is pending, when the break
  // key is pending and a key is waiting, and when a termination signal comes
  // or the terminal hangs up during the wait after ESC (a hang-up with SIGHUP
  // ignored at start only drops the bytes held: "").
  std::string poll_key();
  // The wait of a write to FILES.DIR that finds no room (a pipe nobody
  // reads): returns when there may be room; throws BreakRequest, as
  // print_text does, when a termination signal or the break key comes first.
  // With a terminal, a stop that comes meanwhile is made, a resize or a
  // continue repainted, and the wait goes on; with none, those do not end
  // the wait at all.
  void wait_for_file_room(int fd);
  // For the run-time error report: places `text` at the cursor with wrapping
  // and the held-back scroll, without the break test and the fit rule.
  void print_report_text(std::string_view text);
  // Brings the terminal exactly up to the grid, waiting for a terminal that
  // is slow (the termination signals and the break key end the wait; a stop
  // is made and the wait resumed after the repaint), then restores it
  // (cursor visible, wrap on, colours reset, the mode before the run, the
  // signal dispositions and mask) with its cursor at the module's cursor,
  // clamped to the window; nothing is cleared. Where the shell's prompt
  // would not start on a row of its own, the terminal alone is sent a line
  // end (CR LF, while still in raw mode); the grid stays as it is. Headless:
  // writes the grid's rows to standard error. False when it ran out of
  // memory: the terminal is restored all the same (its cursor where it
  // stands), the rows are not written. Doing it twice does nothing.
  bool give_back() noexcept;
  // The first termination signal that has come since the take-over; 0 when
  // none. Signals after the give-back act as they would without the program.
  static int termination_signal() { return signals::termination_signal(); }

 private:
  // The tests' probe (tests/support) looks at the grid and the break request
  // and puts in its own poll; the program itself needs none of that.
  friend struct ConsoleProbeAccess;

  // Whether a break request (the break key or a termination signal) waits
  // to be acted on.
  bool break_pending() const;
  // Whether the terminal alone needs a line end at the give-back, so that the
  // shell's prompt starts on a row of its own: the terminal's cursor at
  // (row, column) is not in column 1, or its row shows something at or
  // after it.
  bool prompt_needs_line_end(int row, int column) const;
  // Acts on a pending break request: discards every waiting key and throws
  // with the termination signal, if any, else with the break key.
  [[noreturn]] void act_on_break();
  // After each operation: the running pass, when the operation made the
  // first change since the last frame or a signal asks for the screen (a
  // test that reads no clock otherwise). `first_change`: the grid held no
  // unsent change before the operation.
  void after_operation(bool first_change);
  // The signal flags and the console's facts, for decide_console, with
  // `more` (what ended a wait).
  unsigned facts(unsigned more) const;
  // Asks decide_console at `place` and carries out each screen action (a
  // stop, a continue, a resize) it answers, asking again after each, until
  // a step that is the caller's: a frame, a wait, a wait's end, a break, the
  // give-back. `more`: what ended the place's wait, for the first question.
  ConsoleStep decide_and_act(ConsolePlace place, unsigned more, long long now);
  // Carries out a stop made or dropped, raw mode again or a resize noted.
  // Rare (a signal came): kept out of the poll's own path.
  [[gnu::noinline]] void carry_out_screen_action(const ConsoleStep& step);
  // Carries out the frame of `step` (hold, send or skip, never waiting for
  // the terminal), sent or skipped at `now`. Out of the poll's own path,
  // which mostly holds.
  [[gnu::noinline]] void carry_out_frame(const ConsoleStep& step, long long now);
  // The running pass: the screen's signals, then a frame when decide_frame
  // says so. Never waits for the terminal.
  void update_terminal(long long now);
  // Forms in output_ what makes the terminal show the grid: after a continue
  // the take-over first; for a repaint (a resize, a continue, a scroll in a
  // window shorter than the grid) the window's size read and the screen
  // cleared; then the changes, clipped to the window.
  void form_frame();
  // The end's wait: brings the terminal exactly up to the grid, waiting for
  // room with what the decision lets in, narrowed to `let_in`. A stop that
  // comes is made, then the wait resumes after the repaint. Returns where
  // the console goes next: giving back.
  ConsolePlace bring_terminal_up_to_grid(unsigned let_in);
  // Makes the stop that is due: the screen as far as the terminal takes it
  // within the give-back's bound, then the terminal given back and the
  // process stopped, once; returns when it is continued, or once the
  // terminal is given back when a continue came meanwhile (the stop is then
  // cancelled and the terminal taken over again).
  void make_stop();
  // Whether the poll should read the terminal now: a SIGIO came, keys may be
  // typed ahead or left from the last read, it is a continue's first look,
  // or a frame interval has passed since the last read (whatever SIGIO did).
  bool key_may_wait(long long now);
  // Moves the next waiting byte, if any, from the terminal into decoder_.
  // Only what a key needs is read: keys the run does not take stay queued.
  bool read_key_byte(long long now);

  Terminal terminal_;
  ScreenGrid grid_;
  KeyDecoder decoder_;
  std::string output_;  // the frame being sent, reused
  // When the last frame was sent, and the terminal last read (monotonic
  // microseconds); long ago at first, so that the first change goes out and
  // the first poll reads at once.
  long long last_frame_ = kLongAgo;
  long long last_read_ = kLongAgo;
  // The terminal's size as last read: the part of the grid it can show.
  int window_rows_ = kDefaultRows;
  int window_columns_ = kDefaultColumns;
  // What the terminal shows against the grid: following it, or a repaint
  // or a take-over due (decide_console's to move).
  ScreenState screen_ = ScreenState::kFollowing;
  // Running until the give-back; then giving back and given back.
  ConsolePlace place_ = ConsolePlace::kRunning;
  // Read at the next poll whatever the signals say: keys typed ahead, the
  // rest of a read that found a byte, keys typed while stopped.
  bool read_due_ = true;
  bool taken_over_ = false;

  static constexpr long long kLongAgo = -(1LL << 62);
};

}  // namespace tolvan
