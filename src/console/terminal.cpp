#include "console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace tolvan {
namespace {

constexpr unsigned char kQuitCharacter = 0x1C;  // Ctrl+\, the break key
constexpr int kBreakSignals[] = {SIGQUIT, SIGINT, SIGTERM, SIGHUP};
constexpr int kBreakSignalCount = 4;

// Set by the handler, read and cleared by the main flow only.
volatile sig_atomic_t g_pending_signal = 0;
struct sigaction g_saved_actions[kBreakSignalCount];
bool g_signals_caught = false;

extern "C" void on_break_signal(int signal_number) {
  // A termination signal wins over the break key: its number is the exit code.
  if (signal_number != SIGQUIT || g_pending_signal == 0) g_pending_signal = signal_number;
}

void write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && errno == EAGAIN) {
      pollfd waiting{fd, POLLOUT, 0};
      ::poll(&waiting, 1, -1);
    } else {
      return;  // EIO after a hang-up and the like: the screen is gone
    }
  }
}

}  // namespace

Terminal::~Terminal() { close(); }

bool Terminal::open() {
  do {
    fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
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

void Terminal::enter_raw_mode() {
  if (::tcgetattr(fd_, &saved_) != 0) return;
  struct termios raw = saved_;
  raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | INPCK);
  raw.c_oflag &= ~OPOST;
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
  raw.c_lflag |= ISIG | NOFLSH;
  raw.c_cflag &= ~(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VINTR] = _POSIX_VDISABLE;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VQUIT] = kQuitCharacter;
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  int result;
  do {
    result = ::tcsetattr(fd_, TCSANOW, &raw);
  } while (result != 0 && errno == EINTR);
  raw_ = result == 0;
}

void Terminal::write_all(std::string_view bytes) {
  if (fd_ >= 0) write_fd(fd_, bytes);
}

std::string Terminal::read_byte() {
  if (fd_ < 0) return "";
  // Raw mode reads with VMIN 0 and VTIME 0 return at once; in any other
  // mode, ask first so that the read cannot wait.
  if (!raw_) {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, 0) <= 0 || !(waiting.revents & POLLIN)) return "";
  }
  char byte;
  ssize_t got;
  do {
    got = ::read(fd_, &byte, 1);
  } while (got < 0 && errno == EINTR);
  return got == 1 ? std::string(1, byte) : std::string();
}

bool Terminal::wait_readable(int milliseconds) {
  if (fd_ < 0) return false;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const long long deadline = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + milliseconds;
  for (;;) {
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long left = deadline - (now.tv_sec * 1000LL + now.tv_nsec / 1000000);
    if (left <= 0) return false;
    pollfd waiting{fd_, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && (waiting.revents & POLLIN);
  }
}

void Terminal::discard_input() {
  if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
}

void Terminal::close() {
  if (fd_ < 0) return;
  if (raw_) {
    while (::tcsetattr(fd_, TCSADRAIN, &saved_) != 0 && errno == EINTR) {
    }
    raw_ = false;
  }
  ::close(fd_);
  fd_ = -1;
}

void write_standard_error(std::string_view bytes) {
  struct sigaction ignore {};
  struct sigaction saved {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &saved);
  write_fd(STDERR_FILENO, bytes);
  ::sigaction(SIGPIPE, &saved, nullptr);
}

void catch_break_signals() {
  g_pending_signal = 0;
  struct sigaction action {};
  action.sa_handler = on_break_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < kBreakSignalCount; ++i) {
    ::sigaction(kBreakSignals[i], &action, &g_saved_actions[i]);
  }
  g_signals_caught = true;
}

void restore_break_signals() {
  if (!g_signals_caught) return;
  for (int i = 0; i < kBreakSignalCount; ++i) {
    ::sigaction(kBreakSignals[i], &g_saved_actions[i], nullptr);
  }
  g_signals_caught = false;
}

int pending_break_signal() { return g_pending_signal; }

void clear_pending_break() { g_pending_signal = 0; }

}  // namespace tolvan
