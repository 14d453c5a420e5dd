#include "console/console_display.h"

#include "console/number_text.h"
#include "console/terminal_output.h"

namespace tolvan {
namespace {

// How long a lone ESC waits for the rest of a sequence. Terminals send a
// sequence in one piece; this leaves room for a slow line.
constexpr int kEscapeWaitMilliseconds = 40;

}  // namespace

ConsoleDisplay::ConsoleDisplay() : grid_(kDefaultRows, kDefaultColumns, false) {
  catch_break_signals();
  if (!terminal_.open()) return;  // headless: nothing to repeat the changes on
  int rows = 0;
  int columns = 0;
  terminal_.read_size(rows, columns);
  grid_ = rows > 0 && columns > 0 ? ScreenGrid(rows, columns)
                                  : ScreenGrid(kDefaultRows, kDefaultColumns);
  terminal_.enter_raw_mode();
  terminal_.write_all(take_over_sequence());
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
  if (decoder_.empty()) read_key_byte();
  if (decoder_.empty()) return "";
  if (break_pending()) act_on_break();
  for (;;) {
    std::string key = decoder_.take_key(false);
    if (!key.empty() || decoder_.empty()) return key;
    // The bytes end inside a possible sequence: its rest is either waiting
    // already or given a moment to come. A read that brings nothing (a
    // hung-up terminal is always "readable") ends the wait too.
    if (read_key_byte()) continue;
    if (terminal_.wait_readable(kEscapeWaitMilliseconds) && read_key_byte()) continue;
    return decoder_.take_key(true);
  }
}

void ConsoleDisplay::print_report_text(std::string_view text) {
  grid_.place_text(text);
  flush();
}

void ConsoleDisplay::hand_back() {
  if (handed_back_) return;
  handed_back_ = true;
  if (terminal_.is_open()) {
    terminal_.write_all(hand_back_sequence(grid_.cursor_row(), grid_.cursor_column()));
    terminal_.close();
  } else {
    write_standard_error(screen_rows_text(grid_));
  }
  restore_break_signals();
}

bool ConsoleDisplay::break_pending() const { return pending_break_signal() != 0; }

void ConsoleDisplay::act_on_break() {
  const int signal_number = pending_break_signal();
  clear_pending_break();
  decoder_.clear();
  terminal_.discard_input();
  throw BreakRequest{signal_number};
}

void ConsoleDisplay::flush() {
  if (!terminal_.is_open()) return;
  output_.clear();  // keeps its capacity from one operation to the next
  render_changes(grid_, grid_.take_changes(), output_);
  if (!output_.empty()) terminal_.write_all(output_);
}

bool ConsoleDisplay::read_key_byte() {
  const std::string byte = terminal_.read_byte();
  decoder_.feed(byte);
  return !byte.empty();
}

}  // namespace tolvan
