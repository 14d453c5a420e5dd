#include "console/console_display.h"

#include <signal.h>

#include <new>

#include "console/number_text.h"
#include "console/terminal_output.h"
#include "conversion/run_error.h"

namespace tolvan {
namespace {

// How long a lone ESC waits for the rest of a sequence. Terminals send a
// sequence in one piece; this leaves room for a slow line.
constexpr int kEscapeWaitMilliseconds = 40;

// The least time between two frames, as a monitor scans out 60 times a
// second: a terminal is never sent more, however fast the run.
constexpr long long kFrameMicroseconds = 1000000 / 60;

}  // namespace

ConsoleDisplay::ConsoleDisplay() : grid_(kDefaultRows, kDefaultColumns, false) {}

void ConsoleDisplay::take_over() {
  if (taken_over_) return;
  taken_over_ = true;
  catch_signals();
  if (!terminal_.open()) return;  // headless: nothing to repeat the changes on
  try {
    int rows = 0;
    int columns = 0;
    terminal_.read_size(rows, columns);
    ScreenGrid grid = rows > 0 && columns > 0 ? ScreenGrid(rows, columns)
                                              : ScreenGrid(kDefaultRows, kDefaultColumns);
    const std::string sequence = take_over_sequence();
    // Nothing below allocates: the terminal changes only once all is had.
    grid_ = std::move(grid);
    terminal_.enter_raw_mode(kGiveBackBytes);
    terminal_.write_all(sequence);
  } catch (const std::bad_alloc&) {
    terminal_.close();  // the mode back as it was: the run goes on headless
    throw RunError{kErrorOutOfMemory};
  }
}

ConsoleDisplay::~ConsoleDisplay() { hand_back(); }

void ConsoleDisplay::clear_screen() {
  grid_.clear();
  flush();
}

void ConsoleDisplay::print_text(std::string_view text) {
  if (break_pending()) act_on_break();
  grid_.print_text(text);
  flush();
}

void ConsoleDisplay::print_line_end() {
  grid_.line_end();
  flush();
}

void ConsoleDisplay::print_count(double value) { print_text(number_text(value)); }

void ConsoleDisplay::print_count(std::uint64_t value) { print_text(number_text(value)); }

void ConsoleDisplay::move_cursor(int row, int column) { grid_.move_cursor(row, column); }

std::string ConsoleDisplay::poll_key() {
  if (terminal_.stop_due()) stop();
  if (terminal_.take_over_due()) sync();  // raw mode again before reading
  // A termination signal is acted on at every poll, whether or not a key waits.
  if (termination_signal() != 0) act_on_break();
  if (!terminal_.is_open()) return "";  // headless: no key can come
  if (decoder_.empty() && terminal_.input_may_wait()) read_key_byte();
  if (decoder_.empty()) return "";
  if (break_pending()) act_on_break();
  for (;;) {
    std::string key = decoder_.take_key(false);
    if (!key.empty() || decoder_.empty()) return key;
    // The bytes end inside a possible sequence: its rest is either waiting
    // already or given a moment to come. A read that brings nothing (a
    // hung-up terminal is always "readable") ends the wait too.
    if (read_key_byte()) continue;
    sync();  // the screen whole while the program waits
    if (terminal_.wait_readable(kEscapeWaitMilliseconds) && read_key_byte()) continue;
    // A termination signal or a hang-up during the wait wins over the bytes
    // held: the rest of a key can never come.
    if (termination_signal() != 0) act_on_break();
    if (terminal_.hung_up()) {
      decoder_.clear();
      if (signal_caught(SIGHUP)) throw BreakRequest{SIGHUP};
      return "";
    }
    return decoder_.take_key(true);
  }
}

void ConsoleDisplay::wait_for_room(int fd) {
  for (;;) {
    if (terminal_.stop_due()) stop();
    sync();  // the screen whole while the program waits
    if (tolvan::wait_for_room(fd, true)) return;
    if (break_pending()) act_on_break();
    // Else a stop came during the wait: it is made, and the wait goes on.
  }
}

void ConsoleDisplay::print_report_text(std::string_view text) {
  grid_.place_text(text);
  flush();
}

bool ConsoleDisplay::hand_back() noexcept {
  if (handed_back_) return true;
  handed_back_ = true;
  bool whole = true;
  try {
    if (terminal_.is_open()) {
      sync();
      terminal_.close(
          hand_back_sequence(grid_.cursor_row(), grid_.cursor_column(), prompt_needs_line_end()));
    } else {
      write_standard_error(screen_rows_text(grid_));
    }
  } catch (...) {
    whole = false;
    terminal_.close(kGiveBackBytes);  // nothing to be built for it
  }
  restore_signals();
  // A stop that was due when the terminal went back is made now, as the
  // signal's own action.
  if (terminal_.stop_due()) ::raise(SIGTSTP);
  return whole;
}

bool ConsoleDisplay::prompt_needs_line_end() const {
  // A Unix shell puts no line end before its prompt, as the PC's command
  // interpreter did: without one it would start beside the cursor, or over
  // what the cursor's row shows.
  const std::string_view rest = grid_.row_bytes(grid_.cursor_row())
                                    .substr(static_cast<std::size_t>(grid_.cursor_column() - 1));
  return grid_.cursor_column() != 1 || rest.find_first_not_of(' ') != std::string_view::npos;
}

bool ConsoleDisplay::break_pending() const {
  return termination_signal() != 0 || break_key_pending();
}

void ConsoleDisplay::act_on_break() {
  int signal_number = termination_signal();
  if (signal_number == 0) {
    clear_break_key();
    signal_number = SIGQUIT;
  }
  decoder_.clear();
  terminal_.discard_input();
  throw BreakRequest{signal_number};
}

void ConsoleDisplay::flush() {
  // Kept apart from the sending, so that with no terminal, or nothing new
  // (a line end that only moves the cursor), this is a test.
  if (!terminal_.is_open()) return;
  if (terminal_.stop_due()) stop();
  if (terminal_.take_over_due()) {
    sync();
    return;
  }
  if (grid_.untouched()) return;
  const long long now = monotonic_microseconds();
  if (now - last_frame_ < kFrameMicroseconds) return;
  last_frame_ = now;
  // A terminal slower than the frames misses some: the next frame is formed
  // only once it has taken the last.
  if (!terminal_.send_queued()) return;
  form_frame();
  terminal_.write_frame(output_);
}

void ConsoleDisplay::sync() {
  if (!terminal_.is_open()) return;
  const bool take_over = form_frame();
  // Only once all is built, so that running out of memory leaves it due.
  if (take_over) terminal_.reenter_raw_mode();
  terminal_.write_all(output_);
  last_frame_ = monotonic_microseconds();
}

void ConsoleDisplay::stop() {
  sync();
  terminal_.stop();
}

bool ConsoleDisplay::form_frame() {
  output_.clear();  // keeps its capacity from one frame to the next
  const bool take_over = terminal_.take_over_due();
  try {
    if (take_over) {
      // Continued after a stop: the terminal's mode, colours and screen are
      // another program's now.
      output_ += take_over_sequence();
      grid_.forget_shown();
    }
    render_changes(grid_, grid_.take_changes(), output_);
  } catch (const std::bad_alloc&) {
    // Nothing was sent, yet the grid may take it as shown: the next frame
    // sends every cell. A take-over stays due.
    grid_.forget_shown();
    throw;
  }
  return take_over;
}

bool ConsoleDisplay::read_key_byte() {
  const int byte = terminal_.read_byte();
  if (byte < 0) return false;
  const char read = static_cast<char>(byte);
  decoder_.feed(std::string_view(&read, 1));
  return true;
}

}  // namespace tolvan
