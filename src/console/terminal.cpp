#include "console/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "console/signals.h"
#include "runtime/host_error.h"

namespace tolvan {
namespace {

constexpr unsigned char kQuitCharacter = 0x1C;  // Ctrl+\, the break key
using host::retry_on_interrupt;

// Sends `queued` to `fd` as far as `on_no_room` (as host::write_all takes it)
// lets it, keeping what is left; returns the errno of a failed write, the
// queue then dropped (the screen is gone), else 0.
template <typename Wait>
int send_queue(int fd, std::string& queued, Wait&& on_no_room) {
  if (queued.empty()) return 0;
  const host::WriteResult written = host::write_all(fd, queued, on_no_room);
  if (written.error != 0) {
    queued.clear();
    return written.error;
  }
  queued.erase(0, queued.size() - written.left.size());
  return 0;
}

}  // namespace

Terminal::~Terminal() { close(); }

bool Terminal::open() {
  file_ = host::FileDescriptor(retry_on_interrupt(
      [] { return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK); }));
  if (!file_.is_open()) return false;
  // A terminal the waits cannot take would make every wait on it end at
  // once: refused at the open instead.
  const int unwaitable = host::keep_waitable(file_);
  if (unwaitable != 0) {
    file_.close();
    throw host_error(unwaitable, "/dev/tty");
  }
  if (!signals::watch_input()) return true;
  // The owner found is given back at the end (on Linux this open file is the
  // program's own and has none; elsewhere it is the terminal's).
  errno = 0;
  const int owner = retry_on_interrupt([&] { return ::fcntl(file_.get(), F_GETOWN); });
  input_owner_ = owner == -1 && errno != 0 ? 0 : owner;
  input_signalled_ = arm_input();
  if (input_signalled_) {
    signals::set_give_back_input(input_flags_, input_owner_);
  } else {
    signals::unwatch_input();
  }
  return true;
}

bool Terminal::arm_input() {
  const int fd = file_.get();
  const int flags = retry_on_interrupt([&] { return ::fcntl(fd, F_SETOWN, ::getpid()); }) == 0
                        ? retry_on_interrupt([&] { return ::fcntl(fd, F_GETFL); })
                        : -1;
  if (flags < 0) return false;
  input_flags_ = flags & ~O_ASYNC;
  return retry_on_interrupt([&] { return ::fcntl(fd, F_SETFL, flags | O_ASYNC); }) == 0;
}

void Terminal::read_size(int& rows, int& columns) const {
  winsize size{};
  if (::ioctl(file_.get(), TIOCGWINSZ, &size) == 0) {
    rows = size.ws_row;
    columns = size.ws_col;
  } else {
    rows = 0;
    columns = 0;
  }
}

void Terminal::enter_raw_mode(std::string_view give_back_bytes) {
  const int fd = file_.get();
  if (::tcgetattr(fd, &saved_) != 0) return;
  raw_mode_ = saved_;
  raw_mode_.c_iflag &=
      ~tcflag_t{IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | INPCK};
  raw_mode_.c_oflag &= ~tcflag_t{OPOST};
  raw_mode_.c_lflag &= ~tcflag_t{ECHO | ECHONL | ICANON | IEXTEN};
  raw_mode_.c_lflag |= ISIG | NOFLSH;
  raw_mode_.c_cflag &= ~tcflag_t{CSIZE | PARENB};
  raw_mode_.c_cflag |= CS8;
  raw_mode_.c_cc[VINTR] = _POSIX_VDISABLE;
  raw_mode_.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw_mode_.c_cc[VQUIT] = kQuitCharacter;
  raw_mode_.c_cc[VMIN] = 0;
  raw_mode_.c_cc[VTIME] = 0;
  give_back_bytes_ = give_back_bytes;
  // The handlers' copy first, so that a crash from here on restores.
  signals::set_give_back(fd, saved_, give_back_bytes);
  raw_ = retry_on_interrupt([&] { return ::tcsetattr(fd, TCSANOW, &raw_mode_); }) == 0;
}

void Terminal::reenter_raw_mode() {
  if (!raw_) return;
  retry_on_interrupt([&] { return ::tcsetattr(file_.get(), TCSANOW, &raw_mode_); });
}

bool Terminal::send_queued() {
  send_queue(file_.get(), queued_, [](int) { return false; });
  return queued_.empty();
}

void Terminal::write_frame(std::string_view bytes) {
  if (!file_.is_open() || bytes.empty()) return;
  if (!send_queued()) {
    queued_.append(bytes);  // in order, behind what is kept back already
    return;
  }
  const host::WriteResult written = host::write_all(file_.get(), bytes, [](int) { return false; });
  if (written.error == 0) queued_.assign(written.left);
}

Terminal::Sent Terminal::write_waiting(std::string_view bytes, unsigned let_in) {
  if (!file_.is_open()) return Sent::kAll;
  const auto wait = [let_in](int fd) { return signals::wait_writable_letting_in(fd, let_in); };
  if (send_queue(file_.get(), queued_, wait) != 0) return Sent::kFailed;
  if (!queued_.empty()) {
    queued_.append(bytes);  // in order, behind what a signal kept back
    return Sent::kCut;
  }
  const host::WriteResult written = host::write_all(file_.get(), bytes, wait);
  if (written.error != 0) return Sent::kFailed;
  queued_.assign(written.left);
  return queued_.empty() ? Sent::kAll : Sent::kCut;
}

int Terminal::read_byte() {
  if (!file_.is_open()) return -1;
  unsigned char byte;
  const ssize_t got = retry_on_interrupt([&] { return ::read(file_.get(), &byte, 1); });
  if (got == 1) return byte;
  if (got < 0 && errno == EIO) hung_up_ = true;
  return -1;
}

bool Terminal::wait_readable(int milliseconds) {
  if (!file_.is_open()) return false;
  const long long deadline = monotonic_milliseconds() + milliseconds;
  for (;;) {
    const long long left = deadline - monotonic_milliseconds();
    if (signals::termination_signal() != 0 || left <= 0) return false;
    const int ready = input_poll_(file_.get(), static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;  // a signal: look at the flag again
    // Readable, or hung up: the read that follows tells.
    return ready > 0;
  }
}

int Terminal::poll_input(int fd, int milliseconds) {
  return host::wait_ready(fd, host::Readiness::kReadable, milliseconds, nullptr);
}

void Terminal::discard_input() {
  if (file_.is_open()) ::tcflush(file_.get(), TCIFLUSH);
}

void Terminal::give_back_and_stop(std::string_view frame) {
  const bool foreground = file_.is_open() && terminal_in_foreground(file_.get());
  if (foreground) {
    give_back_terminal(
        file_.get(), {raw_ ? &saved_ : nullptr, queued_, frame, give_back_bytes_, give_back_bytes_,
                      input_signalled_ ? input_flags_ : -1, input_owner_});
  }
  // The take-over after the continue sends every cell anew.
  queued_.clear();
  signals::make_due_stop();
  // Armed again only from the foreground: where the owner of a terminal is
  // its foreground process group (macOS), arming from the background would
  // take the terminal from the shell. Unarmed, keys are still read once a
  // frame interval.
  if (foreground && input_signalled_ && terminal_in_foreground(file_.get())) arm_input();
}

void Terminal::close(std::string_view last_bytes) {
  if (!file_.is_open()) return;
  give_back_terminal(file_.get(), {raw_ ? &saved_ : nullptr,
                                   queued_,
                                   {},
                                   last_bytes,
                                   give_back_bytes_,
                                   input_signalled_ ? input_flags_ : -1,
                                   input_owner_});
  input_signalled_ = false;
  raw_ = false;
  // Nothing left for the handlers to restore, before the number can be reused.
  signals::clear_give_back();
  file_.close();
}

void write_standard_error(std::string_view bytes) {
  // Standard error's open file is the caller's too, so its flags stay as they
  // are and a write into a full pipe would wait in the host. Each piece goes
  // out only once there is room for it (no more than a pipe takes at once),
  // waiting for that room only while no termination signal nor the break
  // key has come: the rows are written whenever they can be, and never hold
  // a run that is told to end. A write that waits all the same (another
  // writer filled the pipe) is cut short by the signal, whose handler does
  // not restart it.
  const auto room = [](int fd) {
    for (;;) {
      // Room, or a reader gone (the write then says so).
      if (host::wait_ready(fd, host::Readiness::kWritable, 0, nullptr) > 0) return true;
      if (!signals::wait_writable_letting_in(fd, signals::kLetInBreakKey)) return false;
    }
  };
  while (!bytes.empty() && room(STDERR_FILENO)) {
    const std::string_view piece = bytes.substr(0, PIPE_BUF);
    const host::WriteResult written = host::write_all(STDERR_FILENO, piece, room);
    if (written.error != 0 || !written.left.empty()) return;
    bytes.remove_prefix(piece.size());
  }
}

}  // namespace tolvan
