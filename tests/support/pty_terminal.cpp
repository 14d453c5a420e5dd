#include "pty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tolvan::testing {
namespace {

using Clock = std::chrono::steady_clock;

int status_to_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// How many bytes the cooked mode's echo gives back for `typed` (ECHOCTL
// shows a control byte as "^X").
std::size_t echo_length(std::string_view typed) {
  std::size_t length = 0;
  for (unsigned char c : typed) length += (c < 0x20 && c != '\t') || c == 0x7F ? 2 : 1;
  return length;
}

// Writes all of `bytes` to a descriptor of the terminal's other side (a
// program writing to the terminal as the shell does), waiting for room.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) throw std::runtime_error("write to the pseudo-terminal failed");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads exactly `size` bytes from `fd`; false at its end.
bool read_exactly(int fd, void* into, std::size_t size) {
  auto* bytes = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t n = ::read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A call to hold next, as hold_next sends it to a job's parent: its number,
// its occurrence, the length of its path and the path.
void write_held_call(int fd, const HeldCall& call) {
  std::string message(reinterpret_cast<const char*>(&call.number), sizeof call.number);
  message.append(reinterpret_cast<const char*>(&call.occurrence), sizeof call.occurrence);
  const std::size_t length = call.path.size();
  message.append(reinterpret_cast<const char*>(&length), sizeof length);
  message += call.path;
  write_all(fd, message);
}

bool read_held_call(int fd, HeldCall& call) {
  std::size_t length = 0;
  if (!read_exactly(fd, &call.number, sizeof call.number) ||
      !read_exactly(fd, &call.occurrence, sizeof call.occurrence) ||
      !read_exactly(fd, &length, sizeof length)) {
    return false;
  }
  call.path.assign(length, '\0');
  return read_exactly(fd, call.path.data(), length);
}

}  // namespace

PtyTerminal::PtyTerminal(const std::vector<std::string>& argv, const PtyOptions& options)
    : screen_(options.rows, options.columns) {
  // The child waits on this pipe until the type-ahead is in.
  int start_pipe[2];
  if (::pipe2(start_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // A job's parent tells its pid on this one, and whether it holds it; it
  // lets it go once this side writes to (or closes) the other.
  int job_pipe[2];
  int release_pipe[2];
  if (::pipe2(job_pipe, O_CLOEXEC) != 0 || ::pipe2(release_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> environment;
  const auto overridden = [&](const char* entry) {
    for (const std::string& e : options.environment) {
      const std::size_t name_end = e.find('=') + 1;
      if (std::strncmp(entry, e.c_str(), name_end) == 0) return true;
    }
    return false;
  };
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "TERM=", 5) != 0 && std::strncmp(*e, "TMUX", 4) != 0 && !overridden(*e)) {
      environment.emplace_back(*e);
    }
  }
  environment.emplace_back("TERM=xterm");
  for (const std::string& e : options.environment) environment.push_back(e);
  std::vector<char*> child_argv = c_strings(argv);
  std::vector<char*> child_env = c_strings(environment);

  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.columns);
  pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    ::close(start_pipe[1]);
    ::close(job_pipe[0]);
    ::close(release_pipe[1]);
    char go;
    while (::read(start_pipe[0], &go, 1) < 0 && errno == EINTR) {
    }
    if (!options.working_directory.empty() && ::chdir(options.working_directory.c_str()) != 0) {
      ::_exit(126);
    }
    // A known start, whatever the test runner left: every signal at its
    // default action and unblocked, and no core files from the crash cases.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      ::signal(signal_number, SIG_DFL);
    }
    for (int signal_number : options.ignored_signals) ::signal(signal_number, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal_number : options.blocked_signals) sigaddset(&blocked, signal_number);
    if (options.as_job) {
      pid_t job = ::fork();
      if (job < 0) ::_exit(126);
      if (job > 0) {
        ::setpgid(job, job);
        while (::write(job_pipe[1], &job, sizeof job) < 0 && errno == EINTR) {
        }
        int status = 0;
        if (options.hold) {
          // The job's tracer, as only its parent can be: it holds the job at
          // each call the test names next (hold_next), and lets it go when
          // the test closes its end.
          bool ended = false;
          char held = run_to_call(job, *options.hold, ended, status) ? 'h' : 'e';
          while (::write(job_pipe[1], &held, 1) < 0 && errno == EINTR) {
          }
          HeldCall next;
          while (held == 'h' && read_held_call(release_pipe[0], next)) {
            held = run_on_to_call(job, next, ended, status) ? 'h' : 'e';
            while (::write(job_pipe[1], &held, 1) < 0 && errno == EINTR) {
            }
          }
          if (held == 'h') {
            ::ptrace(PTRACE_DETACH, job, nullptr, nullptr);
          } else if (!ended) {
            ::_exit(124);
          }
          if (ended) job = -1;
        }
        // As a job-control shell waits: a stop is seen, and the job left
        // stopped until something continues it.
        while (job > 0 &&
               (::waitpid(job, &status, WUNTRACED) < 0 ? errno == EINTR : WIFSTOPPED(status))) {
        }
        if (WIFSIGNALED(status)) {
          ::raise(WTERMSIG(status));
          ::_exit(128 + WTERMSIG(status));
        }
        ::_exit(WEXITSTATUS(status));
      }
      // The terminal's foreground group, taken from the background: SIGTTOU
      // held back meanwhile.
      ::setpgid(0, 0);
      sigset_t ttou;
      sigemptyset(&ttou);
      sigaddset(&ttou, SIGTTOU);
      ::sigprocmask(SIG_BLOCK, &ttou, nullptr);
      if (::tcsetpgrp(STDIN_FILENO, ::getpgrp()) != 0) ::_exit(126);
    }
    ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (options.file_size_limit) {
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    if (!options.stdout_path.empty()) {
      const int fd = ::open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(126);
    }
    if (!options.stderr_path.empty()) {
      const int fd = ::open(options.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(126);
    }
    if (options.open_descriptors > 3) {
      rlimit files{};
      ::getrlimit(RLIMIT_NOFILE, &files);
      const rlim_t wanted = static_cast<rlim_t>(options.open_descriptors) + 64;
      if (files.rlim_cur < wanted) files.rlim_cur = wanted;
      const int null = ::open("/dev/null", O_RDWR);
      if (null < 0 || ::setrlimit(RLIMIT_NOFILE, &files) != 0) ::_exit(126);
      // Over whatever is open there (the start's pipes close at the exec).
      for (int fd = 3; fd < options.open_descriptors; ++fd) {
        if (fd != null && ::dup2(null, fd) != fd) ::_exit(126);
      }
      if (null >= options.open_descriptors) ::close(null);
    }
    if (options.hold) {
      if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(124);
      ::raise(SIGSTOP);  // so that the tracer can set its options before the exec
    }
    ::execve(child_argv[0], child_argv.data(), child_env.data());
    ::_exit(127);
  }
  ::close(start_pipe[0]);
  ::close(job_pipe[1]);
  ::close(release_pipe[0]);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  ::tcgetattr(master_, &termios_before_);
  if (!options.type_ahead.empty()) {
    if (!write_keys(options.type_ahead)) {
      throw std::runtime_error("the type-ahead was not taken by the terminal");
    }
    const std::size_t echoed = echo_length(options.type_ahead);
    wait_until([&] { return screen_.output().size() >= echoed; });
  }
  ::close(start_pipe[1]);  // go
  if (options.as_job) {
    pid_t job = -1;
    while (::read(job_pipe[0], &job, sizeof job) < 0 && errno == EINTR) {
    }
    job_ = job;
    char held = 'e';
    if (options.hold) {
      while (::read(job_pipe[0], &held, 1) < 0 && errno == EINTR) {
      }
    }
    held_ = held == 'h';
    release_ = release_pipe[1];
  } else {
    ::close(release_pipe[1]);
  }
  if (options.as_job && held_) {
    job_reply_ = job_pipe[0];  // the parent's answers to hold_next
  } else {
    ::close(job_pipe[0]);
  }
  if (options.hold && !options.as_job) {
    bool ended = false;
    int status = 0;
    held_ = run_to_call(pid_, *options.hold, ended, status);
    if (ended) record(status);
  }
}

int PtyTerminal::keys_queued() const {
  const char* name = ::ptsname(master_);
  if (name == nullptr) return -1;
  const int fd = ::open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  int waiting = 0;
  if (::ioctl(fd, FIONREAD, &waiting) != 0) waiting = -1;
  ::close(fd);
  return waiting;
}

bool PtyTerminal::wait_keys_queued(int count, std::chrono::milliseconds timeout) {
  return wait_until([&] { return keys_queued() >= count; }, timeout);
}

bool PtyTerminal::signal_pending(int signal_number) const {
  std::ifstream status("/proc/" + std::to_string(pid()) + "/status");
  const unsigned long long bit = 1ULL << (signal_number - 1);
  for (std::string field; status >> field;) {
    std::string mask;
    if ((field == "SigPnd:" || field == "ShdPnd:") && status >> mask &&
        (std::stoull(mask, nullptr, 16) & bit) != 0) {
      return true;
    }
  }
  return false;
}

bool PtyTerminal::wait_signal_pending(int signal_number, std::chrono::milliseconds timeout) {
  return wait_until([&] { return signal_pending(signal_number); }, timeout);
}

bool PtyTerminal::hold_next(const HeldCall& call) {
  if (!held_) return false;
  if (job_ > 0) {
    // The job's parent holds it.
    write_held_call(release_, call);
    char held = 'e';
    held_ = read_exactly(job_reply_, &held, 1) && held == 'h';
    return held_;
  }
  bool ended = false;
  int status = 0;
  held_ = run_on_to_call(pid_, call, ended, status);
  if (ended) record(status);
  return held_;
}

void PtyTerminal::release() {
  if (held_ && job_ < 0) ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
  held_ = false;
  if (release_ >= 0) ::close(release_);  // a job's parent lets it go
  release_ = -1;
}

PtyTerminal::~PtyTerminal() {
  if (exit_status_ < 0 && pid_ > 0) {
    if (job_ > 0) ::kill(job_, SIGKILL);
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  if (master_ >= 0) ::close(master_);
  if (release_ >= 0) ::close(release_);
  if (job_reply_ >= 0) ::close(job_reply_);
}

bool PtyTerminal::write_keys(std::string_view bytes, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (Clock::now() >= deadline) return false;
      pollfd p{master_, POLLIN | POLLOUT, 0};
      if (::poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) pump(0);
      continue;
    }
    throw std::runtime_error("write to the pseudo-terminal failed");
  }
  return true;
}

void PtyTerminal::send_signal(int signal_number) {
  if (exit_status_ < 0) ::kill(pid(), signal_number);
}

void PtyTerminal::send_signal_to_foreground(int signal_number) {
  const pid_t group = ::tcgetpgrp(master_);
  if (group > 0) ::kill(-group, signal_number);
}

void PtyTerminal::write_to_terminal(std::string_view bytes) {
  const char* name = ::ptsname(master_);
  if (name == nullptr) throw std::runtime_error("ptsname failed");
  const int fd = ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open the terminal");
  write_all(fd, bytes);
  ::close(fd);
}

void PtyTerminal::suspend_output(bool suspended) {
  const char* name = ::ptsname(master_);
  if (name == nullptr) throw std::runtime_error("ptsname failed");
  const int fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw std::runtime_error("cannot open the terminal");
  const int result = ::tcflow(fd, suspended ? TCOOFF : TCOON);
  ::close(fd);
  if (result != 0) throw std::runtime_error("tcflow failed");
}

void PtyTerminal::set_termios(const struct termios& mode) { ::tcsetattr(master_, TCSANOW, &mode); }

void PtyTerminal::resize(int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ::ioctl(master_, TIOCSWINSZ, &size);
  screen_.resize(rows, columns);
}

void PtyTerminal::hang_up() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
  closed_ = true;
}

std::vector<std::string> PtyTerminal::shown_rows() const {
  std::vector<std::string> shown;
  for (int row = 1; row <= rows(); ++row) shown.push_back(row_text(row));
  while (!shown.empty() && shown.back().empty()) shown.pop_back();
  return shown;
}

bool PtyTerminal::wait_for_text(int row, std::string_view text, std::chrono::milliseconds timeout) {
  return wait_until([&] { return row_text(row).find(text) != std::string::npos; }, timeout);
}

bool PtyTerminal::wait_until(const std::function<bool()>& predicate,
                             std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (predicate()) return true;
    if (Clock::now() >= deadline) return false;
    if (!pump(20)) {
      // Nothing more can arrive once the terminal has closed.
      return predicate();
    }
  }
}

int PtyTerminal::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // The terminal closes once the child and everything it started are gone,
    // after the last of their output has been read.
    if (!closed_) {
      pump(20);
    } else if (exit_status_ < 0) {
      ::poll(nullptr, 0, 10);
    }
    if (exit_status_ < 0) reap(false);
    if (exit_status_ >= 0 && closed_) return exit_status_;
  }
  return -1;
}

int PtyTerminal::wait_exit_unread(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (exit_status_ < 0 && Clock::now() < deadline) {
    reap(false);
    if (exit_status_ < 0) ::poll(nullptr, 0, 10);
  }
  return exit_status_;
}

bool PtyTerminal::wait_stopped(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (exit_status_ < 0 && Clock::now() < deadline) {
    if (job_ > 0) {
      if (process_state(job_) == 'T') return true;
      reap(false);
      if (!pump(10)) ::poll(nullptr, 0, 10);
      continue;
    }
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG | WUNTRACED);
    if (got == pid_ && WIFSTOPPED(status)) return true;
    if (got == pid_) {
      record(status);
      return false;
    }
    if (!pump(10)) ::poll(nullptr, 0, 10);
  }
  return false;
}

bool PtyTerminal::pump(int milliseconds) {
  if (closed_) return false;
  pollfd p{master_, POLLIN, 0};
  const int ready = ::poll(&p, 1, milliseconds);
  if (ready <= 0) return true;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
      screen_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    closed_ = true;  // EIO: every user of the terminal has closed it
    return false;
  }
}

void PtyTerminal::reap(bool wait) {
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, wait ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == pid_) record(status);
}

void PtyTerminal::record(int status) {
  exit_status_ = status_to_code(status);
  exit_signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

struct termios PtyTerminal::termios_now() const {
  struct termios now {};
  ::tcgetattr(master_, &now);
  return now;
}

char process_state(pid_t pid) {
  // Read with the host's calls, not a stream: a process reaped between the
  // open and the read makes the read fail (ESRCH), which the C++ library's
  // file buffer throws, whatever the stream's exception mask.
  std::string stat;
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[1024];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
      stat.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
  }
  // The name in parentheses may hold anything; the state follows its end.
  const std::size_t end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

bool same_termios(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace tolvan::testing
