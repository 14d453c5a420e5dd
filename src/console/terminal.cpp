#include "console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace tolvan {

// Set by the handlers. The main flow clears the break key and the continue
// when it acts on them; the termination signal is never cleared.
namespace signal_flags {
volatile sig_atomic_t break_key = 0;
volatile sig_atomic_t termination_signal = 0;
volatile sig_atomic_t continued = 0;
}  // namespace signal_flags

namespace {

constexpr unsigned char kQuitCharacter = 0x1C;  // Ctrl+\, the break key
constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXCPU};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// How long the last output (the hand-back, or a crash's or a stop's give-back)
// waits for room on a terminal that is slow or not read at all.
constexpr int kLastWriteMilliseconds = 500;

// What the crash and stop handlers restore. g_restore_fd is set once the
// rest is in place and is -1 while there is nothing to restore.
volatile sig_atomic_t g_restore_fd = -1;
struct termios g_restore_mode {};
const char* g_restore_bytes = nullptr;
std::size_t g_restore_length = 0;

// The dispositions found at start, of every signal the program changed.
struct ChangedSignal {
  int signal_number;
  struct sigaction found;
};
constexpr int kMaxChangedSignals = 16;
ChangedSignal g_changed[kMaxChangedSignals];
int g_changed_count = 0;
// The stop handler's own action, put back after each stop.
struct sigaction g_stop_action {};

// Room for the crash handler when the fault is a stack overflow.
alignas(16) char g_alternate_stack[64 * 1024];

// Runs a host call again while a signal interrupts it: the one place where
// EINTR is retried.
template <typename Call>
auto retrying(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

long long now_milliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// For write_until: wait for room as long as it takes.
constexpr long long kNoDeadline = -1;

// Writes as much of `bytes` to `fd` as there is room for until `deadline`
// (monotonic milliseconds, or kNoDeadline); returns what is left.
// Async-signal-safe.
std::string_view write_until(int fd, std::string_view bytes, long long deadline) {
  while (!bytes.empty()) {
    const ssize_t written = retrying([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written == 0 || errno != EAGAIN) break;  // EIO after a hang-up and the like
    const long long left = deadline == kNoDeadline ? -1 : deadline - now_milliseconds();
    if (deadline != kNoDeadline && left <= 0) break;
    pollfd room{fd, POLLOUT, 0};
    ::poll(&room, 1, static_cast<int>(left));
  }
  return bytes;
}

// Waits until `fd` has room for output; false, at once, when a termination
// signal is pending. The termination signals are blocked while the flag is
// read and let in only inside the wait, so that none comes in between.
bool wait_for_room(int fd) {
  sigset_t termination;
  sigset_t before;
  sigemptyset(&termination);
  for (const int signal_number : kTerminationSignals) sigaddset(&termination, signal_number);
  ::sigprocmask(SIG_BLOCK, &termination, &before);
  if (signal_flags::termination_signal == 0) {
    pollfd room{fd, POLLOUT, 0};
    ::ppoll(&room, 1, nullptr, &before);
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  return signal_flags::termination_signal == 0;
}

// The give-back of a crash or a stop, from its handler.
void give_back_from_handler() {
  const int fd = g_restore_fd;
  if (fd < 0) return;
  // From the background the terminal is another job's, and touching it
  // would stop this one.
  if (::tcgetpgrp(fd) != ::getpgrp()) return;
  write_until(fd, std::string_view(g_restore_bytes, g_restore_length),
              now_milliseconds() + kLastWriteMilliseconds);
  retrying([&] { return ::tcsetattr(fd, TCSANOW, &g_restore_mode); });
}

extern "C" void on_break_key(int) { signal_flags::break_key = 1; }

extern "C" void on_termination(int signal_number) {
  // The other caught signals are blocked here: the first one stays.
  if (signal_flags::termination_signal == 0) signal_flags::termination_signal = signal_number;
}

extern "C" void on_continue(int) { signal_flags::continued = 1; }

extern "C" void on_stop(int) {
  const int saved_errno = errno;
  give_back_from_handler();
  // Stopped by SIGTSTP itself, so that the shell sees the usual stop.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(SIGTSTP, &default_action, nullptr);
  ::raise(SIGTSTP);  // held back: the signal is blocked in its own handler
  sigset_t stop;
  sigset_t before;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &stop, &before);  // the process stops here
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  ::sigaction(SIGTSTP, &g_stop_action, nullptr);
  // Taken over again even without a SIGCONT: a process group that no shell
  // controls is not stopped at all.
  signal_flags::continued = 1;
  errno = saved_errno;
}

extern "C" void on_crash(int signal_number, siginfo_t* info, void*) {
  give_back_from_handler();
  // The disposition from before the program's: the default (or, in a
  // sanitizer build, the sanitizer's handler).
  for (int i = 0; i < g_changed_count; ++i) {
    if (g_changed[i].signal_number == signal_number) {
      ::sigaction(signal_number, &g_changed[i].found, nullptr);
    }
  }
  // A fault happens again when the handler returns; a signal that a process
  // sent is sent again.
  if (info == nullptr || info->si_code <= 0) ::raise(signal_number);
}

// Remembers the disposition of `signal_number` for restore_signals; false,
// remembering nothing, when the signal is ignored (it then stays so).
bool keep_found(int signal_number) {
  struct sigaction found {};
  ::sigaction(signal_number, nullptr, &found);
  if (!(found.sa_flags & SA_SIGINFO) && found.sa_handler == SIG_IGN) return false;
  if (g_changed_count == kMaxChangedSignals) return false;
  g_changed[g_changed_count] = {signal_number, found};
  ++g_changed_count;
  return true;
}

void catch_signal(int signal_number, const struct sigaction& action) {
  if (keep_found(signal_number)) ::sigaction(signal_number, &action, nullptr);
}

void use_alternate_stack() {
  stack_t current{};
  // One that is set already (a sanitizer's) serves as well.
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  stack_t ours{};
  ours.ss_sp = g_alternate_stack;
  ours.ss_size = sizeof g_alternate_stack;
  ::sigaltstack(&ours, nullptr);
}

}  // namespace

Terminal::~Terminal() { close(); }

bool Terminal::open() {
  fd_ = retrying([] { return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK); });
  return fd_ >= 0;
}

void Terminal::read_size(int& rows, int& columns) const {
  winsize size{};
  if (::ioctl(fd_, TIOCGWINSZ, &size) == 0) {
    rows = size.ws_row;
    columns = size.ws_col;
  } else {
    rows = 0;
    columns = 0;
  }
}

void Terminal::enter_raw_mode(std::string_view give_back_bytes) {
  if (::tcgetattr(fd_, &saved_) != 0) return;
  raw_mode_ = saved_;
  raw_mode_.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | INPCK);
  raw_mode_.c_oflag &= ~OPOST;
  raw_mode_.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
  raw_mode_.c_lflag |= ISIG | NOFLSH;
  raw_mode_.c_cflag &= ~(CSIZE | PARENB);
  raw_mode_.c_cflag |= CS8;
  raw_mode_.c_cc[VINTR] = _POSIX_VDISABLE;
  raw_mode_.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw_mode_.c_cc[VQUIT] = kQuitCharacter;
  raw_mode_.c_cc[VMIN] = 0;
  raw_mode_.c_cc[VTIME] = 0;
  // The handlers' copy first, so that a crash from here on restores.
  g_restore_mode = saved_;
  g_restore_bytes = give_back_bytes.data();
  g_restore_length = give_back_bytes.size();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_restore_fd = fd_;
  signal_flags::continued = 0;
  raw_ = retrying([&] { return ::tcsetattr(fd_, TCSANOW, &raw_mode_); }) == 0;
}

void Terminal::reenter_raw_mode() {
  // Cleared first: a stop from here on asks for one more take-over.
  signal_flags::continued = 0;
  retrying([&] { return ::tcsetattr(fd_, TCSANOW, &raw_mode_); });
}

void Terminal::write_all(std::string_view bytes) {
  if (fd_ < 0 || bytes.empty()) return;
  if (!held_back_.empty()) {
    held_back_.append(bytes);  // in order, behind what is held back already
    return;
  }
  while (!bytes.empty()) {
    const ssize_t written = retrying([&] { return ::write(fd_, bytes.data(), bytes.size()); });
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EAGAIN) {
      if (!wait_for_room(fd_)) {
        held_back_.assign(bytes);
        return;
      }
    } else {
      return;  // EIO after a hang-up and the like: the screen is gone
    }
  }
}

std::string Terminal::read_byte() {
  if (fd_ < 0) return "";
  char byte;
  const ssize_t got = retrying([&] { return ::read(fd_, &byte, 1); });
  if (got == 1) return std::string(1, byte);
  if (got < 0 && errno == EIO) hung_up_ = true;
  return "";
}

bool Terminal::wait_readable(int milliseconds) {
  if (fd_ < 0) return false;
  const long long deadline = now_milliseconds() + milliseconds;
  for (;;) {
    const long long left = deadline - now_milliseconds();
    if (signal_flags::termination_signal != 0 || left <= 0) return false;
    pollfd waiting{fd_, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;  // a signal: look at the flag again
    if (ready > 0 && (waiting.revents & POLLHUP)) hung_up_ = true;
    return ready > 0 && (waiting.revents & POLLIN);
  }
}

void Terminal::discard_input() {
  if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
}

void Terminal::close(std::string_view last_bytes) {
  if (fd_ < 0) return;
  const long long deadline = now_milliseconds() + kLastWriteMilliseconds;
  if (write_until(fd_, held_back_, deadline).empty()) write_until(fd_, last_bytes, deadline);
  if (raw_) {
    retrying([&] { return ::tcsetattr(fd_, TCSANOW, &saved_); });
    raw_ = false;
  }
  // Nothing left for the handlers to restore, before the number can be reused.
  g_restore_fd = -1;
  ::close(fd_);
  fd_ = -1;
}

void write_standard_error(std::string_view bytes) {
  struct sigaction ignore {};
  struct sigaction saved {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &saved);
  write_until(STDERR_FILENO, bytes, kNoDeadline);
  ::sigaction(SIGPIPE, &saved, nullptr);
}

void catch_signals() {
  if (g_changed_count > 0) return;  // caught already
  signal_flags::break_key = 0;
  signal_flags::termination_signal = 0;
  signal_flags::continued = 0;
  use_alternate_stack();

  // Every handler runs with the other flag-setting signals blocked.
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGQUIT);
  for (const int signal_number : kTerminationSignals) sigaddset(&action.sa_mask, signal_number);
  sigaddset(&action.sa_mask, SIGTSTP);
  sigaddset(&action.sa_mask, SIGCONT);
  // File calls go on after a flag is set; the waits of the screen's output
  // and of the ESC wait are polls, which a signal always ends.
  action.sa_flags = SA_RESTART;

  action.sa_handler = on_break_key;
  catch_signal(SIGQUIT, action);
  action.sa_handler = on_termination;
  for (const int signal_number : kTerminationSignals) catch_signal(signal_number, action);
  action.sa_handler = on_continue;
  catch_signal(SIGCONT, action);
  action.sa_handler = on_stop;
  g_stop_action = action;
  catch_signal(SIGTSTP, action);

  action.sa_sigaction = on_crash;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (const int signal_number : kCrashSignals) catch_signal(signal_number, action);

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  catch_signal(SIGXFSZ, ignore);
}

void restore_signals() {
  for (int i = g_changed_count - 1; i >= 0; --i) {
    ::sigaction(g_changed[i].signal_number, &g_changed[i].found, nullptr);
  }
  g_changed_count = 0;
}

bool signal_caught(int signal_number) {
  for (int i = 0; i < g_changed_count; ++i) {
    if (g_changed[i].signal_number == signal_number) return true;
  }
  return false;
}

void clear_break_key() { signal_flags::break_key = 0; }

}  // namespace tolvan
