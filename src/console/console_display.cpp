#include "console/console_display.h"

#include <signal.h>

#include <algorithm>
#include <new>

#include "console/console_decision.h"
#include "console/frame_decision.h"
#include "console/number_text.h"
#include "console/terminal_output.h"
#include "runtime/run_error.h"

namespace tolvan {
namespace {

// How long a lone ESC waits for the rest of a sequence. Terminals send a
// sequence in one piece; this leaves room for a slow line.
constexpr int kEscapeWaitMilliseconds = 40;

// The end's wait lets in what the decision says; a probe's, the termination
// signals alone.
constexpr unsigned kLetInAll = ~0u;

}  // namespace

ConsoleDisplay::ConsoleDisplay() : grid_(kDefaultRows, kDefaultColumns, false) {}

void ConsoleDisplay::take_over() {
  if (taken_over_) return;
  taken_over_ = true;
  signals::catch_signals();
  if (!terminal_.open()) return;  // headless: nothing to repeat the changes on
  try {
    int rows = 0;
    int columns = 0;
    terminal_.read_size(rows, columns);
    if (rows <= 0 || columns <= 0) {
      rows = kDefaultRows;
      columns = kDefaultColumns;
    }
    ScreenGrid grid(rows, columns);
    const std::string sequence = take_over_sequence();
    // Nothing below allocates: the terminal changes only once all is had.
    grid_ = std::move(grid);
    window_rows_ = rows;
    window_columns_ = columns;
    terminal_.enter_raw_mode(kGiveBackBytes);
    // Not a frame of its own: the first change still goes out at once.
    terminal_.write_frame(sequence);
  } catch (const std::bad_alloc&) {
    terminal_.close();  // the mode back as it was: the run goes on headless
    throw RunError{kErrorOutOfMemory};
  }
}

ConsoleDisplay::~ConsoleDisplay() { give_back(); }

void ConsoleDisplay::clear_screen() {
  const bool first_change = grid_.untouched();
  grid_.clear();
  after_operation(first_change);
}

void ConsoleDisplay::print_text(std::string_view text) {
  if (break_pending()) act_on_break();
  const bool first_change = grid_.untouched();
  grid_.print_text(text);
  after_operation(first_change);
}

void ConsoleDisplay::print_line_end() {
  const bool first_change = grid_.untouched();
  grid_.line_end();
  after_operation(first_change);
}

void ConsoleDisplay::print_count(std::uint64_t value) { print_text(number_text(value)); }

void ConsoleDisplay::move_cursor(int row, int column) { grid_.move_cursor(row, column); }

std::string ConsoleDisplay::poll_key() {
  if (!terminal_.is_open()) {
    // A termination signal is acted on at every poll, whether or not a key
    // waits; with no terminal no key can come.
    if (termination_signal() != 0) act_on_break();
    return "";
  }
  const long long now = monotonic_microseconds();
  update_terminal(now);  // raw mode again after a continue, before reading
  if (termination_signal() != 0) act_on_break();
  if (decoder_.empty() && key_may_wait(now)) read_key_byte(now);
  if (decoder_.empty()) return "";
  if (break_pending()) act_on_break();
  for (;;) {
    std::string key = decoder_.take_key(false);
    if (!key.empty() || decoder_.empty()) return key;
    // The bytes end inside a possible sequence: its rest is either waiting
    // already or given a moment to come. A read that brings nothing (a
    // hung-up terminal is always "readable") ends the wait too.
    if (read_key_byte(now)) continue;
    // The screen as far as the terminal takes it, never a wait for it.
    const long long at = monotonic_microseconds();
    carry_out_frame(decide_and_act(ConsolePlace::kEscapeWait, 0, at), at);
    const bool readable = terminal_.wait_readable(kEscapeWaitMilliseconds);
    // The wait's end is the poll's to read, whatever ended it: back to running.
    decide_and_act(ConsolePlace::kEscapeWait, after_wait(readable), 0);
    if (readable) {
      if (read_key_byte(now)) continue;
      // Readable (a byte at least, in raw mode) yet nothing read: the
      // terminal has hung up, its reads giving an end of file.
      terminal_.note_hung_up();
    }
    // A termination signal or a hang-up during the wait wins over the bytes
    // held: the rest of a key can never come.
    if (termination_signal() != 0) act_on_break();
    if (terminal_.hung_up()) {
      decoder_.clear();
      // The hang-up's SIGHUP, which may still be on its way, is the run's
      // end already: every later look sees it.
      signals::note_hang_up();
      if (signals::caught(SIGHUP)) throw BreakRequest{SIGHUP};
      return "";
    }
    return decoder_.take_key(true);
  }
}

void ConsoleDisplay::wait_for_file_room(int fd) {
  unsigned facts = 0;
  for (;;) {
    // With no terminal no clock is read: nothing is sent.
    const long long now = terminal_.is_open() ? monotonic_microseconds() : 0;
    const ConsoleStep step = decide_and_act(ConsolePlace::kWaitingForRoom, facts, now);
    switch (step.action) {
      case ConsoleAction::kLeaveWait:
        return;
      case ConsoleAction::kActOnBreak:
        act_on_break();
      default:
        // The screen as far as the terminal takes it, never a wait for it;
        // then the wait.
        carry_out_frame(step, now);
        facts = after_wait(signals::wait_writable_letting_in(fd, step.let_in));
        break;
    }
  }
}

void ConsoleDisplay::print_report_text(std::string_view text) {
  const bool first_change = grid_.untouched();
  grid_.place_text(text);
  after_operation(first_change);
}

bool ConsoleDisplay::give_back() noexcept {
  if (place_ != ConsolePlace::kRunning) return true;
  place_ = ConsolePlace::kEndWait;
  bool whole = true;
  try {
    place_ = bring_terminal_up_to_grid(kLetInAll);  // then giving back
    if (terminal_.is_open()) {
      // Where the terminal shows the cursor: a window smaller than the grid
      // shows only its top left part.
      const int row = std::min(grid_.cursor_row(), window_rows_);
      const int column = std::min(grid_.cursor_column(), window_columns_);
      terminal_.close(give_back_sequence(row, column, prompt_needs_line_end(row, column)));
    } else {
      write_standard_error(screen_rows_text(grid_));
    }
  } catch (...) {
    whole = false;
    terminal_.close(kGiveBackBytes);  // nothing to be built for it
  }
  // A stop that is still due when the terminal went back is made there, as
  // the signal's own action.
  signals::restore_signals();
  place_ = decide_console(ConsolePlace::kGivingBack, screen_, 0, 0, 0).place;  // given back
  return whole;
}

bool ConsoleDisplay::prompt_needs_line_end(int row, int column) const {
  // A Unix shell puts no line end before its prompt, as the PC's command
  // interpreter did: without one it would start beside the cursor, or over
  // what the cursor's row shows.
  const std::string_view shown = grid_.row_bytes(row).substr(
      0, static_cast<std::size_t>(std::min(grid_.columns(), window_columns_)));
  const std::string_view rest =
      shown.substr(std::min(shown.size(), static_cast<std::size_t>(column - 1)));
  return column != 1 || rest.find_first_not_of(' ') != std::string_view::npos;
}

bool ConsoleDisplay::break_pending() const {
  return termination_signal() != 0 || signals::break_key_pending();
}

void ConsoleDisplay::act_on_break() {
  int signal_number = termination_signal();
  if (signal_number == 0) {
    signals::take_break_key();
    signal_number = SIGQUIT;
  }
  decoder_.clear();
  terminal_.discard_input();
  throw BreakRequest{signal_number};
}

void ConsoleDisplay::after_operation(bool first_change) {
  if (!terminal_.is_open()) return;
  // A signal that asks for the screen is acted on at once.
  if (signals::pending() & (signals::kStop | signals::kContinue | signals::kResize)) {
    update_terminal(monotonic_microseconds());
    return;
  }
  // Else only the first change since the last frame is a reason to decide
  // here (a change after a pause goes out at once): the decision for the
  // changes after it was made already, and the poll after the line makes it
  // again. An operation that changed nothing (a line end that only moves the
  // cursor) has nothing to decide. Either way no clock is read.
  if (!first_change || grid_.untouched()) return;
  update_terminal(monotonic_microseconds());
}

unsigned ConsoleDisplay::facts(unsigned more) const {
  unsigned facts = signals::pending() | more;
  if (terminal_.is_open()) facts |= kTerminalOpen;
  if (!terminal_.has_queued()) facts |= kTerminalIdle;
  if (!grid_.untouched()) facts |= kGridChanged;
  return facts;
}

ConsoleStep ConsoleDisplay::decide_and_act(ConsolePlace place, unsigned more, long long now) {
  for (;;) {
    const ConsoleStep step = decide_console(place, screen_, facts(more), now, last_frame_);
    switch (step.action) {
      case ConsoleAction::kDropStop:
      case ConsoleAction::kMakeStop:
      case ConsoleAction::kTakeOverAgain:
      case ConsoleAction::kNoteResize:
        carry_out_screen_action(step);
        break;
      default:
        return step;  // the caller's to carry out
    }
    more = 0;  // what ended a wait counts only before anything else is done
  }
}

void ConsoleDisplay::carry_out_screen_action(const ConsoleStep& step) {
  switch (step.action) {
    case ConsoleAction::kDropStop:
      signals::take_stop();
      break;
    case ConsoleAction::kMakeStop:
      make_stop();
      break;
    case ConsoleAction::kTakeOverAgain:
      // The keyboard at once (keys typed while stopped are then readable);
      // the screen at the next frame.
      signals::take_continued();
      terminal_.reenter_raw_mode();
      read_due_ = true;  // keys typed while stopped raised no signal
      break;
    default:  // kNoteResize
      signals::take_resized();
      break;
  }
  screen_ = step.screen;
}

void ConsoleDisplay::carry_out_frame(const ConsoleStep& step, long long now) {
  switch (step.frame) {
    case FrameAction::kHold:
      return;
    case FrameAction::kSkip:
      terminal_.send_queued();
      break;
    case FrameAction::kSend:
      form_frame();
      terminal_.write_frame(output_);
      break;
  }
  screen_ = step.screen;
  last_frame_ = now;
}

void ConsoleDisplay::update_terminal(long long now) {
  const ConsoleStep step = decide_and_act(ConsolePlace::kRunning, 0, now);
  if (step.frame != FrameAction::kHold) carry_out_frame(step, now);
}

void ConsoleDisplay::form_frame() {
  output_.clear();  // keeps its capacity from one frame to the next
  const bool take_over = screen_ == ScreenState::kTakeOverDue;
  // A shorter window cannot scroll the grid's rows: the scroll is a repaint.
  const bool repaint = take_over || screen_ == ScreenState::kRepaintDue ||
                       (grid_.unsent_scrolls() > 0 && window_rows_ < grid_.rows());
  try {
    if (take_over) {
      // Continued after a stop: the terminal's mode, colours and screen are
      // another program's now.
      output_ += take_over_sequence();
    }
    if (repaint) {
      int rows = 0;
      int columns = 0;
      terminal_.read_size(rows, columns);
      if (rows > 0 && columns > 0) {
        window_rows_ = rows;
        window_columns_ = columns;
      }
      output_ += kClearScreen;
      grid_.forget_shown();
    }
    render_changes(grid_, grid_.take_changes(), window_rows_, window_columns_, output_);
  } catch (const std::bad_alloc&) {
    // Nothing was sent, yet the grid may take it as shown: the next frame
    // sends every cell. A take-over stays due.
    grid_.forget_shown();
    if (!take_over) screen_ = ScreenState::kRepaintDue;
    throw;
  }
}

ConsolePlace ConsoleDisplay::bring_terminal_up_to_grid(unsigned let_in) {
  unsigned facts = 0;
  for (;;) {
    const ConsoleStep step = decide_and_act(ConsolePlace::kEndWait, facts, 0);
    if (step.action != ConsoleAction::kWait) return step.place;
    // The whole frame, waited for: ended by the termination signals and the
    // break key; after a stop, a continue or a resize it goes on with a
    // repaint.
    form_frame();
    screen_ = step.screen;
    last_frame_ = monotonic_microseconds();
    const bool done =
        terminal_.write_waiting(output_, step.let_in & let_in) != Terminal::Sent::kCut;
    facts = after_wait(done);
  }
}

void ConsoleDisplay::make_stop() {
  // The stop stays due until it is made, so that a continue that comes
  // meanwhile (during the give-back's wait) cancels it.
  std::string_view frame;
  try {
    form_frame();
    frame = output_;
  } catch (const std::bad_alloc&) {
    // Stopped all the same; the repaint after the continue shows every cell.
  }
  // Returns once continued, with the continue noted: the terminal is taken
  // over again and repainted at the next frame.
  terminal_.give_back_and_stop(frame);
}

bool ConsoleDisplay::key_may_wait(long long now) {
  // The notice is taken before the read, so that a key that comes after it
  // signals again.
  const bool notice = signals::take_input_notice();
  return notice || read_due_ || !terminal_.input_signalled() ||
         now - last_read_ >= kFrameMicroseconds;
}

bool ConsoleDisplay::read_key_byte(long long now) {
  const int byte = terminal_.read_byte();
  last_read_ = now;
  read_due_ = byte >= 0;  // more may wait behind it
  if (byte < 0) return false;
  const char read = static_cast<char>(byte);
  decoder_.feed(std::string_view(&read, 1));
  return true;
}

}  // namespace tolvan
