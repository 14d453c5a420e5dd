#include "syscall_hold.h"

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tolvan::testing {

namespace {

// The NUL-ended string at `address` in process `pid`.
std::string string_in(pid_t pid, std::uint64_t address) {
  const int memory =
      ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  std::string text;
  constexpr std::uint64_t kChunk = 256;  // never crosses a page end
  while (memory >= 0 && text.size() < PATH_MAX) {
    char buffer[kChunk];
    const ssize_t count =
        ::pread(memory, buffer, kChunk - address % kChunk, static_cast<off_t>(address));
    if (count <= 0) break;
    const auto* end =
        static_cast<const char*>(std::memchr(buffer, 0, static_cast<std::size_t>(count)));
    text.append(buffer, end != nullptr ? end - buffer : count);
    if (end != nullptr) break;
    address += static_cast<std::uint64_t>(count);
  }
  if (memory >= 0) ::close(memory);
  return text;
}

// The file that descriptor `fd` of process `pid` names.
std::string file_of(pid_t pid, std::uint64_t fd) {
  char target[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  return length < 0 ? "" : std::string(target, static_cast<std::size_t>(length));
}

// The descriptor of the first pollfd at `address` in process `pid`; -1 when
// it cannot be read.
long long first_poll_descriptor(pid_t pid, std::uint64_t address) {
  const int memory =
      ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  int fd = -1;
  if (memory >= 0 && ::pread(memory, &fd, sizeof fd, static_cast<off_t>(address)) !=
                         static_cast<ssize_t>(sizeof fd)) {
    fd = -1;
  }
  if (memory >= 0) ::close(memory);
  return fd;
}

bool is_the_call(pid_t pid, const HeldCall& call) {
  __ptrace_syscall_info info{};
  if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) return false;
  if (info.op != PTRACE_SYSCALL_INFO_ENTRY) return false;
  const long number = static_cast<long>(info.entry.nr);
#ifdef SYS_poll
  const bool poll = call.number == SYS_ppoll && (number == SYS_poll || number == SYS_ppoll);
#else
  const bool poll = call.number == SYS_ppoll && number == SYS_ppoll;
#endif
  // The portable build waits in pselect6, on its one descriptor: the highest.
  const bool select = call.number == SYS_ppoll && number == SYS_pselect6;
  if (number != call.number && !poll && !select) return false;
  if (call.number == SYS_openat) return string_in(pid, info.entry.args[1]) == call.path;
  if (select) {
    return info.entry.args[0] > 0 && file_of(pid, info.entry.args[0] - 1) == call.path;
  }
  if (poll) {
    const long long fd = first_poll_descriptor(pid, info.entry.args[0]);
    return fd >= 0 && file_of(pid, static_cast<std::uint64_t>(fd)) == call.path;
  }
  return file_of(pid, info.entry.args[0]) == call.path;
}

// Lets the held run go on to its next system-call stop (an entry or an
// exit), delivering `signal_number` as it goes (0: none) and any signal of
// its own on the way as it came. False when none comes: the run ended
// (`ended` and `end_status` set) or the trace failed.
bool next_syscall_stop(pid_t pid, bool& ended, int& end_status, int signal_number = 0) {
  int status = 0;
  int pending_signal = signal_number;
  while (::ptrace(PTRACE_SYSCALL, pid, nullptr, pending_signal) == 0) {
    pending_signal = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      ended = true;
      end_status = status;
      return false;
    }
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) == (SIGTRAP | 0x80)) return true;
    if (status >> 16 == 0) pending_signal = WSTOPSIG(status);
  }
  return false;
}

#if defined(__x86_64__)
// Whether `address` is in the executable code of the program `pid` runs
// (its own file's mappings, not a library's); only x86-64's held runs ask.
bool in_program_code(pid_t pid, std::uint64_t address) {
  char target[PATH_MAX];
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t length = ::readlink(exe.c_str(), target, sizeof target);
  if (length <= 0) return false;
  const std::string program(target, static_cast<std::size_t>(length));
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, permissions, offset, device, inode, path;
    fields >> range >> permissions >> offset >> device >> inode >> path;
    if (path != program || permissions.find('x') == std::string::npos) continue;
    const std::size_t dash = range.find('-');
    const std::uint64_t start = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uint64_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    if (address >= start && address < end) return true;
  }
  return false;
}
#endif

}  // namespace

bool run_on_to_failure(pid_t pid, const HeldCall& call, int error, bool& ended, int& end_status) {
#if defined(__x86_64__)
  int status = 0;
  int seen = 0;
  bool entered = false;
  while (next_syscall_stop(pid, ended, end_status)) {
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) return false;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      entered = is_the_call(pid, call);
      continue;
    }
    if (info.op != PTRACE_SYSCALL_INFO_EXIT || !entered) continue;
    entered = false;
    if (!info.exit.is_error || info.exit.rval != -error || ++seen != call.occurrence) continue;
    // Out of the call's wrapper, which has set errno, into the program.
    for (int step = 0; step < 100000; ++step) {
      if (::ptrace(PTRACE_SINGLESTEP, pid, nullptr, nullptr) != 0) return false;
      if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return false;
      user_regs_struct registers{};
      if (::ptrace(PTRACE_GETREGS, pid, nullptr, &registers) != 0) return false;
      if (in_program_code(pid, registers.rip)) return true;
    }
    return false;
  }
  return false;
#else
  (void)pid, (void)call, (void)error, (void)ended, (void)end_status;
  return false;
#endif
}

bool deliver_with_failing_call(pid_t pid, int signal_number, long number, int error) {
#if defined(__x86_64__)
  bool ended = false;
  int end_status = 0;
  for (int deliver = signal_number; next_syscall_stop(pid, ended, end_status, deliver);
       deliver = 0) {
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) return false;
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY || static_cast<long>(info.entry.nr) != number) {
      continue;
    }
    // No call at all (-1), and its result the error.
    user_regs_struct registers{};
    if (::ptrace(PTRACE_GETREGS, pid, nullptr, &registers) != 0) return false;
    registers.orig_rax = static_cast<unsigned long long>(-1LL);
    registers.rax = static_cast<unsigned long long>(-static_cast<long long>(error));
    if (::ptrace(PTRACE_SETREGS, pid, nullptr, &registers) != 0) return false;
    return ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr) == 0;
  }
  return false;
#else
  (void)pid, (void)signal_number, (void)number, (void)error;
  return false;
#endif
}

bool run_to_call(pid_t pid, const HeldCall& call, bool& ended, int& end_status) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
    ended = true;
    end_status = status;
    return false;
  }
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
  return run_on_to_call(pid, call, ended, end_status);
}

bool run_on_to_call(pid_t pid, const HeldCall& call, bool& ended, int& end_status) {
  int seen = 0;
  while (next_syscall_stop(pid, ended, end_status)) {
    if (is_the_call(pid, call) && ++seen == call.occurrence) return true;
  }
  return false;
}

HeldCall entry_write(const std::string& directory, int entry) {
  char resolved[PATH_MAX];
  // The descriptor names the file by its real path.
  const std::string real =
      ::realpath(directory.c_str(), resolved) != nullptr ? resolved : directory;
  return HeldCall{SYS_write, real + "/FILES.DIR", 2 * entry - 1};
}

}  // namespace tolvan::testing
