#include "console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>

#include "textfile/host_file.h"

namespace tolvan {

// Set by the handlers. The main flow clears the break key and the continue
// when it acts on them; the termination signal is never cleared.
namespace signal_flags {
volatile sig_atomic_t break_key = 0;
volatile sig_atomic_t termination_signal = 0;
volatile sig_atomic_t continued = 0;
volatile sig_atomic_t stop = 0;
volatile sig_atomic_t input = 0;
}  // namespace signal_flags

namespace {

constexpr unsigned char kQuitCharacter = 0x1C;  // Ctrl+\, the break key
constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXCPU};
// Faults: the fault itself happens again when the handler returns, unless a
// process sent the signal.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
// Every other signal whose default action ends the process and that the run
// has no use for; each gives the terminal back before it ends the process.
// The real-time signals join them at run time (their range is the C
// library's to say).
constexpr int kFatalSignals[] = {
    SIGABRT,   SIGSYS, SIGTRAP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};
// How long the last output (the hand-back, or a crash's or a stop's give-back)
// waits for room on a terminal that is slow or not read at all; as long again
// for the give-back alone once the screen output still queued is thrown away.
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
constexpr int kMaxChangedSignals = NSIG;
ChangedSignal g_changed[kMaxChangedSignals];
int g_changed_count = 0;
// The stop handler's own action, put back after each stop; the crash
// handler's, for SIGIO when it cannot signal input.
struct sigaction g_stop_action {};
struct sigaction g_crash_action {};

// Room for the crash handler when the fault is a stack overflow.
alignas(16) char g_alternate_stack[64 * 1024];

using host::retry_on_interrupt;

long long now_milliseconds() { return monotonic_microseconds() / 1000; }

// Writes as much of `bytes` to `fd` as there is room for until `deadline`
// (monotonic milliseconds); returns what is left. Async-signal-safe.
std::string_view write_until(int fd, std::string_view bytes, long long deadline) {
  return host::write_all(fd, bytes,
                         [deadline](int descriptor) {
                           const long long left = deadline - now_milliseconds();
                           if (left <= 0) return false;
                           pollfd room{descriptor, POLLOUT, 0};
                           ::poll(&room, 1, static_cast<int>(left));
                           return true;
                         })
      .left;
}

// The last bytes to the terminal `fd`: `queued` (screen output not sent yet),
// then `last`, within the bound. When the terminal does not take them in
// time, the screen output still queued in the host is thrown away and `last`
// alone is sent in its place: a terminal that drains later shows the cursor
// and wraps again, though its screen may lack the last changes.
// Async-signal-safe.
void write_last(int fd, std::string_view queued, std::string_view last) {
  const long long deadline = now_milliseconds() + kLastWriteMilliseconds;
  if (write_until(fd, queued, deadline).empty() && write_until(fd, last, deadline).empty()) return;
  ::tcflush(fd, TCOFLUSH);
  write_until(fd, last, now_milliseconds() + kLastWriteMilliseconds);
}

// Gives the terminal `fd` back: its `mode` first (when given), whatever
// becomes of the output, then `queued` and `last` as write_last sends them.
// Async-signal-safe.
void give_back(int fd, const struct termios* mode, std::string_view queued, std::string_view last) {
  if (mode != nullptr) retry_on_interrupt([&] { return ::tcsetattr(fd, TCSANOW, mode); });
  write_last(fd, queued, last);
}

// From the background the terminal is another job's, and touching it would
// stop this one.
bool in_foreground(int fd) { return ::tcgetpgrp(fd) == ::getpgrp(); }

// The give-back of a crash, from its handler.
void give_back_from_handler() {
  const int fd = g_restore_fd;
  if (fd < 0 || !in_foreground(fd)) return;
  give_back(fd, &g_restore_mode, {}, std::string_view(g_restore_bytes, g_restore_length));
}

extern "C" void on_break_key(int) { signal_flags::break_key = 1; }

extern "C" void on_termination(int signal_number) {
  // The other caught signals are blocked here: the first one stays.
  if (signal_flags::termination_signal == 0) signal_flags::termination_signal = signal_number;
}

extern "C" void on_continue(int) { signal_flags::continued = 1; }

// Stops the process as SIGTSTP at its default action does, and returns once
// it is continued, with the terminal marked to be taken over again. Safe in
// the stop handler (where SIGTSTP is blocked) and out of it.
void stop_process() {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigset_t stop;
  sigset_t before;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  ::sigprocmask(SIG_BLOCK, &stop, &before);
  // Stopped by SIGTSTP itself, so that the shell sees the usual stop.
  ::sigaction(SIGTSTP, &default_action, nullptr);
  ::raise(SIGTSTP);  // held back while blocked
  sigset_t open = before;
  sigdelset(&open, SIGTSTP);
  ::sigprocmask(SIG_SETMASK, &open, nullptr);  // the process stops here
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  ::sigaction(SIGTSTP, &g_stop_action, nullptr);
  // Taken over again even without a SIGCONT: a process group that no shell
  // controls is not stopped at all.
  signal_flags::continued = 1;
}

extern "C" void on_stop(int) {
  // With a terminal, the console makes the stop once the screen is whole.
  if (g_restore_fd >= 0) {
    signal_flags::stop = 1;
    return;
  }
  const int saved_errno = errno;
  stop_process();
  errno = saved_errno;
}

extern "C" void on_input(int, siginfo_t* info, void*) {
#ifdef F_SETSIG
  // The terminal's notices of room to write come as SIGIO too.
  if (info != nullptr && info->si_code == POLL_OUT) return;
#else
  (void)info;
#endif
  signal_flags::input = 1;
}

bool is_fault(int signal_number) {
  for (const int fault : kFaultSignals) {
    if (fault == signal_number) return true;
  }
  return false;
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
  // A fault happens again when the handler returns; any other signal is sent
  // again, and comes once the handler has returned.
  if (!is_fault(signal_number) || info == nullptr || info->si_code <= 0) ::raise(signal_number);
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

long long monotonic_microseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

Terminal::~Terminal() { close(); }

bool Terminal::open() {
  fd_ = retry_on_interrupt(
      [] { return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK); });
  if (fd_ < 0) return false;
  input_signalled_ = signal_input();
  return true;
}

bool Terminal::signal_input() {
  // Ignored at start, it stays so; every poll then reads.
  if (!signal_caught(SIGIO)) return false;
  struct sigaction action = g_crash_action;
  action.sa_sigaction = on_input;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  ::sigaction(SIGIO, &action, nullptr);
  const int fd = fd_;
  // This open file is the program's own: no other process shares its flags.
  bool armed = retry_on_interrupt([&] { return ::fcntl(fd, F_SETOWN, ::getpid()); }) == 0;
#ifdef F_SETSIG
  // With the signal named, its handler learns why it came: input, or room.
  armed = armed && retry_on_interrupt([&] { return ::fcntl(fd, F_SETSIG, SIGIO); }) == 0;
#endif
  const int flags = armed ? retry_on_interrupt([&] { return ::fcntl(fd, F_GETFL); }) : -1;
  armed =
      flags >= 0 && retry_on_interrupt([&] { return ::fcntl(fd, F_SETFL, flags | O_ASYNC); }) == 0;
  if (!armed) ::sigaction(SIGIO, &g_crash_action, nullptr);
  return armed;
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
  give_back_bytes_ = give_back_bytes;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_restore_fd = fd_;
  signal_flags::continued = 0;
  raw_ = retry_on_interrupt([&] { return ::tcsetattr(fd_, TCSANOW, &raw_mode_); }) == 0;
}

void Terminal::reenter_raw_mode() {
  // Cleared first: a stop from here on asks for one more take-over.
  signal_flags::continued = 0;
  retry_on_interrupt([&] { return ::tcsetattr(fd_, TCSANOW, &raw_mode_); });
}

void Terminal::stop() {
  signal_flags::stop = 0;
  // Ending anyway: the hand-back comes next.
  if (fd_ < 0 || signal_flags::termination_signal != 0) return;
  if (in_foreground(fd_)) give_back(fd_, raw_ ? &saved_ : nullptr, queued_, give_back_bytes_);
  // The take-over after the continue sends every cell anew.
  queued_.clear();
  stopped_ = true;
  stop_process();
}

template <typename Wait>
int Terminal::send_queued_waiting(Wait&& wait) {
  if (queued_.empty()) return 0;
  const host::WriteResult written = host::write_all(fd_, queued_, wait);
  if (written.error != 0) {
    queued_.clear();  // the screen is gone
  } else {
    queued_.erase(0, queued_.size() - written.left.size());
  }
  return written.error;
}

bool Terminal::send_queued() {
  send_queued_waiting([](int) { return false; });
  return queued_.empty();
}

void Terminal::write_frame(std::string_view bytes) {
  if (fd_ < 0) return;
  const host::WriteResult written = host::write_all(fd_, bytes, [](int) { return false; });
  if (written.error == 0) queued_.assign(written.left);
}

bool Terminal::wait_for_room_or_stop(int fd) {
  if (!stop_due() && wait_for_room(fd, false)) return true;
  if (stop_due()) stop();  // what was being sent is then sent anew
  return false;
}

void Terminal::write_all(std::string_view bytes) {
  if (fd_ < 0) return;
  stopped_ = false;
  const auto wait = [this](int fd) { return wait_for_room_or_stop(fd); };
  // A failure (EIO after a hang-up and the like) means the screen is gone.
  if (send_queued_waiting(wait) != 0 || stopped_) return;
  if (!queued_.empty()) {
    queued_.append(bytes);  // in order, behind what is kept back already
    return;
  }
  const host::WriteResult written = host::write_all(fd_, bytes, wait);
  // A failure (EIO after a hang-up and the like) means the screen is gone;
  // what a termination signal kept back waits for close().
  if (written.error == 0 && !stopped_) queued_.assign(written.left);
}

int Terminal::read_byte() {
  if (fd_ < 0) return -1;
  // Cleared before the read: a key that comes after it signals again.
  signal_flags::input = 0;
  unsigned char byte;
  const ssize_t got = retry_on_interrupt([&] { return ::read(fd_, &byte, 1); });
  input_seen_ = got == 1;
  if (got == 1) return byte;
  if (got < 0 && errno == EIO) hung_up_ = true;
  return -1;
}

bool Terminal::wait_readable(int milliseconds) {
  if (fd_ < 0) return false;
  const long long deadline = now_milliseconds() + milliseconds;
  for (;;) {
    const long long left = deadline - now_milliseconds();
    if (signal_flags::termination_signal != 0 || left <= 0) return false;
    pollfd waiting{fd_, POLLIN, 0};
    const int ready = input_poll_(waiting, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;  // a signal: look at the flag again
    if (ready > 0 && (waiting.revents & POLLHUP)) hung_up_ = true;
    return ready > 0 && (waiting.revents & POLLIN);
  }
}

int Terminal::poll_input(pollfd& descriptor, int milliseconds) {
  return ::poll(&descriptor, 1, milliseconds);
}

void Terminal::discard_input() {
  if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
}

void Terminal::close(std::string_view last_bytes) {
  if (fd_ < 0) return;
  // The keyboard and the line discipline are the shell's again first.
  give_back(fd_, raw_ ? &saved_ : nullptr, queued_, last_bytes);
  raw_ = false;
  // Nothing left for the handlers to restore, before the number can be reused.
  g_restore_fd = -1;
  ::close(fd_);
  fd_ = -1;
}

bool wait_for_room(int fd, bool break_key_too) {
  sigset_t stopping;
  sigset_t before;
  sigemptyset(&stopping);
  for (const int signal_number : kTerminationSignals) sigaddset(&stopping, signal_number);
  sigaddset(&stopping, SIGTSTP);
  if (break_key_too) sigaddset(&stopping, SIGQUIT);
  const auto must_stop = [break_key_too] {
    return signal_flags::termination_signal != 0 || signal_flags::stop != 0 ||
           (break_key_too && signal_flags::break_key != 0);
  };
  // Blocked while the flags are read and let in only inside the wait, so
  // that none comes in between and goes unseen.
  ::sigprocmask(SIG_BLOCK, &stopping, &before);
  if (!must_stop()) {
    pollfd room{fd, POLLOUT, 0};
    ::ppoll(&room, 1, nullptr, &before);
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  return !must_stop();
}

void write_standard_error(std::string_view bytes) {
  // Standard error's open file is the caller's too, so its flags stay as they
  // are and a write into a full pipe would wait in the host. Each piece goes
  // out only once there is room for it (no more than a pipe takes at once),
  // waiting for that room only while no termination signal has come: the
  // rows are written whenever they can be, and never hold a run that is told
  // to end. A write that waits all the same (another writer filled the pipe)
  // is cut short by the signal, whose handler does not restart it.
  const auto room = [](int fd) {
    for (;;) {
      pollfd now{fd, POLLOUT, 0};
      // Room, or a reader gone (the write then says so).
      if (::poll(&now, 1, 0) > 0) return true;
      if (!wait_for_room(fd, false)) return false;
    }
  };
  while (!bytes.empty() && room(STDERR_FILENO)) {
    const std::string_view piece = bytes.substr(0, PIPE_BUF);
    const host::WriteResult written = host::write_all(STDERR_FILENO, piece, room);
    if (written.error != 0 || !written.left.empty()) return;
    bytes.remove_prefix(piece.size());
  }
}

void catch_signals() {
  if (g_changed_count > 0) return;  // caught already
  signal_flags::break_key = 0;
  signal_flags::termination_signal = 0;
  signal_flags::continued = 0;
  signal_flags::stop = 0;
  signal_flags::input = 0;
  use_alternate_stack();

  // Every handler runs with the other flag-setting signals blocked.
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGQUIT);
  for (const int signal_number : kTerminationSignals) sigaddset(&action.sa_mask, signal_number);
  sigaddset(&action.sa_mask, SIGTSTP);
  sigaddset(&action.sa_mask, SIGCONT);
  // File calls go on after a flag is set (every host call is made again
  // when interrupted); the waits are polls, which a signal always ends.
  action.sa_flags = SA_RESTART;

  action.sa_handler = on_break_key;
  catch_signal(SIGQUIT, action);
  action.sa_handler = on_continue;
  catch_signal(SIGCONT, action);
  action.sa_handler = on_stop;
  g_stop_action = action;
  catch_signal(SIGTSTP, action);
  // Not restarted: a write that waits in the host (into a full pipe on
  // standard error) ends on them.
  action.sa_flags = 0;
  action.sa_handler = on_termination;
  for (const int signal_number : kTerminationSignals) catch_signal(signal_number, action);

  action.sa_sigaction = on_crash;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  g_crash_action = action;
  for (const int signal_number : kFaultSignals) catch_signal(signal_number, action);
  for (const int signal_number : kFatalSignals) catch_signal(signal_number, action);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    catch_signal(signal_number, action);
  }

  // A write past a file-size limit fails (a full disk), and one to a pipe
  // whose reader has left fails too (68), instead of ending the run.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  catch_signal(SIGXFSZ, ignore);
  catch_signal(SIGPIPE, ignore);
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
