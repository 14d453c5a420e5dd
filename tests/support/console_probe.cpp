// console_probe: drives a ConsoleDisplay from a script given as arguments, so
// that tests can watch the console on a real (pseudo-)terminal. Results that
// are not on the screen go to a log file, one line each, written at once:
//   key HH HH       a key text from poll_key, as hex bytes ("key" when empty)
//   break N         a BreakRequest with signal N
//   error N         a RunError with error number N
// Operations, in order:
//   --log=PATH  --dump=PATH (the module's grid at the end: a line
//   "rows columns cursor_row cursor_column scroll_pending", then the cells)
//   clear  end  text=T  report=T  ucount=N  move=R,C
//   poll        one poll_key, logged
//   keys=N      polls until N keys have come, each logged, waiting on the
//               terminal in between
//   wait-break  waits until a break request is pending (for its signal)
//   hold-wait   from here on the console's wait for the rest of a key
//               sequence is logged as "wait" when it starts, and lasts until
//               the terminal or a signal ends it: a test can act inside it
//               (hang the terminal up) without racing its short end
// In T, "\xHH" is the byte HH and "\\" a backslash. After a BreakRequest the
// probe polls once more, logged (after the break key every waiting key must
// be gone; a pending termination signal ends that poll too), then ends like
// the program: exit 0 for the break key, 128 + N for a termination signal, 2
// after a RunError, 0 at the end of the script.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "console/console_display.h"
#include "runtime/run_error.h"

namespace tolvan {

// What the probe alone looks at or puts into the console (its friend).
struct ConsoleProbeAccess {
  static bool break_pending(const ConsoleDisplay& console) { return console.break_pending(); }
  static const ScreenGrid& grid(const ConsoleDisplay& console) { return console.grid_; }
  static void set_input_poll(ConsoleDisplay& console, Terminal::InputPoll input_poll) {
    console.terminal_.set_input_poll(input_poll);
  }
  // The terminal brought exactly up to the grid now, waiting for room as the
  // end does (a termination signal ends the wait), before the probe waits on
  // something else; the console stays running.
  static void bring_up_to_date(ConsoleDisplay& console) {
    (void)console.bring_terminal_up_to_grid(signals::kLetInTerminationOnly);
  }
};

}  // namespace tolvan

namespace {

using tolvan::ConsoleProbeAccess;

int g_log = -1;

void log_line(const std::string& line) {
  if (g_log < 0) return;
  const std::string with_end = line + "\n";
  if (::write(g_log, with_end.data(), with_end.size()) < 0) std::abort();
}

std::string hex(std::string_view bytes) {
  std::string out;
  char part[4];
  for (unsigned char c : bytes) {
    std::snprintf(part, sizeof part, " %02x", c);
    out += part;
  }
  return out;
}

std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Waits until the terminal has a byte to read (or has hung up). A descriptor
// of its own, so that the console's reads are not touched.
void wait_for_input() {
  static const int terminal = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) std::abort();  // no terminal: no key can ever come
  pollfd input{terminal, POLLIN, 0};
  // A signal ends the wait too: the console acts on it at its next poll.
  if (::ppoll(&input, 1, nullptr, nullptr) < 0 && errno != EINTR) std::abort();
}

// Waits until a signal has set the console's break request.
void wait_for_break(const tolvan::ConsoleDisplay& console) {
  sigset_t breaks, before;
  sigemptyset(&breaks);
  for (int signal_number : {SIGQUIT, SIGINT, SIGTERM, SIGHUP, SIGXCPU}) {
    sigaddset(&breaks, signal_number);
  }
  // Held back between the look and the wait, so that none is missed.
  ::sigprocmask(SIG_BLOCK, &breaks, &before);
  while (!ConsoleProbeAccess::break_pending(console)) ::sigsuspend(&before);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

void dump_grid(const tolvan::ConsoleDisplay& console, const std::string& path) {
  const tolvan::ScreenGrid& grid = ConsoleProbeAccess::grid(console);
  std::string out = std::to_string(grid.rows()) + " " + std::to_string(grid.columns()) + " " +
                    std::to_string(grid.cursor_row()) + " " + std::to_string(grid.cursor_column()) +
                    " " + (grid.scroll_pending() ? "1" : "0") + "\n";
  for (int row = 1; row <= grid.rows(); ++row) out += grid.row_bytes(row);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
    std::abort();
  }
  ::close(fd);
}

// The console's poll in its wait for the rest of a key sequence, once
// hold-wait is given: logged as it starts, and lasting until the terminal or
// a signal ends it.
int held_input_poll(int fd, int) {
  log_line("wait");
  pollfd descriptor{fd, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&descriptor, 1, -1);
    // Only the terminal or a termination signal ends the hold: any other
    // signal (a key's late SIGIO) would hand the console back its own short
    // wait, which a busy machine may have used up meanwhile.
    if (ready < 0 && errno == EINTR && tolvan::ConsoleDisplay::termination_signal() == 0) continue;
    return ready;
  }
}

void run_step(tolvan::ConsoleDisplay& console, std::string_view step) {
  const auto value = [&] { return step.substr(step.find('=') + 1); };
  if (step == "clear") {
    console.clear_screen();
  } else if (step == "end") {
    console.print_line_end();
  } else if (step.starts_with("text=")) {
    console.print_text(unescape(value()));
  } else if (step.starts_with("report=")) {
    console.print_report_text(unescape(value()));
  } else if (step.starts_with("ucount=")) {
    console.print_count(
        static_cast<std::uint64_t>(std::strtoull(std::string(value()).c_str(), nullptr, 10)));
  } else if (step.starts_with("move=")) {
    const std::string v(value());
    console.move_cursor(std::stoi(v), std::stoi(v.substr(v.find(',') + 1)));
  } else if (step == "poll") {
    log_line("key" + hex(console.poll_key()));
  } else if (step.starts_with("keys=")) {
    for (int left = std::stoi(std::string(value())); left > 0;) {
      const std::string key = console.poll_key();
      if (key.empty()) {
        ConsoleProbeAccess::bring_up_to_date(console);
        wait_for_input();
      } else {
        log_line("key" + hex(key));
        --left;
      }
    }
  } else if (step == "wait-break") {
    ConsoleProbeAccess::bring_up_to_date(console);
    wait_for_break(console);
  } else if (step == "hold-wait") {
    ConsoleProbeAccess::set_input_poll(console, held_input_poll);
  } else {
    std::fprintf(stderr, "console_probe: unknown step %.*s\n", static_cast<int>(step.size()),
                 step.data());
    std::exit(64);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string dump_path;
  int exit_code = 0;
  tolvan::ConsoleDisplay console;
  try {
    console.take_over();
    for (int i = 1; i < argc; ++i) {
      const std::string_view step = argv[i];
      if (step.starts_with("--log=")) {
        g_log = ::open(argv[i] + 6, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      } else if (step.starts_with("--dump=")) {
        dump_path = argv[i] + 7;
      } else {
        run_step(console, step);
      }
    }
  } catch (const tolvan::BreakRequest& request) {
    log_line("break " + std::to_string(request.signal_number));
    try {
      log_line("key" + hex(console.poll_key()));
    } catch (const tolvan::BreakRequest& again) {
      log_line("break " + std::to_string(again.signal_number));
    }
    exit_code = request.signal_number == SIGQUIT ? 0 : 128 + request.signal_number;
  } catch (const tolvan::RunError& error) {
    log_line("error " + std::to_string(error.error_number));
    exit_code = 2;
  }
  if (!dump_path.empty()) dump_grid(console, dump_path);
  console.give_back();
  return exit_code;
}
