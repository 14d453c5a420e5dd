#include "traced_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "test_files.h"

namespace tolvan::testing {

namespace {

// Long past any run of these tests; only a hanging run gets there.
constexpr auto kHangLimit = std::chrono::seconds(30);

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string strace_path() {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path == nullptr ? "/usr/bin:/bin" : path);
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/strace";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string strace_unavailable() {
  const std::string strace = strace_path();
  if (strace.empty()) return "strace is not installed";
  const ProgramRun probe =
      run_without_terminal({strace, "-qq", "-o", "/dev/null", "/bin/true"}, "");
  if (probe.exit_code != 0) return "strace cannot trace here: " + probe.standard_error;
  return "";
}

std::string call_name(const std::string& name) {
  struct Twin {
    const char* name;
    const char* twin;
  };
  // Each where the system has the twin (32-bit ones).
  static const Twin twins[] = {
#ifdef SYS_fcntl64
    {"fcntl", "fcntl64"},
#endif
#ifdef SYS_ftruncate64
    {"ftruncate", "ftruncate64"},
#endif
#ifdef SYS__llseek
    {"lseek", "_llseek"},
#endif
#ifdef SYS_mmap2
    {"mmap", "mmap2"},
#endif
#ifdef SYS_ppoll_time64
    {"ppoll", "ppoll_time64"},
    {"pselect6", "pselect6_time64"},
    {"clock_gettime", "clock_gettime64"},
#endif
#if !defined(SYS_newfstatat) && defined(SYS_statx)
    // glibc looks at a file with 64-bit times by statx there.
    {"newfstatat", "statx"},
#endif
    {"", ""},
  };
  for (const Twin& twin : twins) {
    if (name == twin.name) return twin.twin;
  }
  return name;
}

std::vector<std::string> for_this_system(std::vector<std::string> strace_options) {
  for (std::string& option : strace_options) {
    for (const std::string kind : {"trace=", "inject="}) {
      if (option.rfind(kind, 0) != 0 || option.size() == kind.size()) continue;
      const char first = option[kind.size()];
      if (first == '/' || first == '%' || first == '!' || first == '?') continue;  // no names
      // The names run to the first ':' (inject's settings), each split by ','.
      const std::size_t end = std::min(option.find(':'), option.size());
      std::string names = option.substr(kind.size(), end - kind.size());
      std::string mapped;
      for (std::size_t start = 0; start <= names.size();) {
        const std::size_t comma = std::min(names.find(',', start), names.size());
        if (!mapped.empty()) mapped += ',';
        mapped += call_name(names.substr(start, comma - start));
        start = comma + 1;
      }
      option = kind + mapped + option.substr(end);
    }
  }
  return strace_options;
}

ProgramRun run_under_strace(const std::vector<std::string>& strace_options,
                            const std::vector<std::string>& args, const std::string& directory) {
  std::vector<std::string> argv{strace_path(), "-qq", "-o",
                                "/dev/null",   "-E",  "ASAN_OPTIONS=detect_leaks=0"};
  const std::vector<std::string> options = for_this_system(strace_options);
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(TOLVAN_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  return run_without_terminal(argv, directory);
}

HeldRun::HeldRun(const std::vector<std::string>& args, const std::string& directory,
                 const HeldCall& call) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    become_child_without_terminal(out[1], err[1], directory);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(124);
    ::raise(SIGSTOP);  // so that the tracer can set its options before the exec
    std::vector<char*> argv{const_cast<char*>(TOLVAN_BINARY)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  out_ = out[0];
  err_ = err[0];
  if (pid_ < 0) return;

  held_ = run_to_call(pid_, call, ended_, end_status_);
}

HeldRun::~HeldRun() {
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    wait_for_child(pid_);
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

bool HeldRun::hold_at_failure(const HeldCall& call, int error) {
  if (!held_ || ended_ || detached_) return false;
  held_ = run_on_to_failure(pid_, call, error, ended_, end_status_);
  return held_;
}

bool HeldRun::signal_with_failing_call(int signal_number, long number, int error) {
  if (!held_ || ended_ || detached_) return false;
  held_ = false;
  detached_ = deliver_with_failing_call(pid_, signal_number, number, error);
  return detached_;
}

void HeldRun::release() {
  if (pid_ > 0 && !ended_ && !detached_)
    detached_ = ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr) == 0;
  held_ = false;
}

ProgramRun HeldRun::finish() {
  ProgramRun run;
  if (pid_ < 0) return run;
  if (!ended_ && !detached_) ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
  collect_output(out_, err_, run, pid_, kHangLimit);
  out_ = err_ = -1;
  run.exit_code = ended_ ? exit_code_of(end_status_) : wait_for_child(pid_);
  ended_ = true;
  return run;
}

}  // namespace tolvan::testing
