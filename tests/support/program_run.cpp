#include "program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "test_files.h"

namespace tolvan::testing {

void collect_output(int out, int err, ProgramRun& run, pid_t pid,
                    std::chrono::milliseconds hang_limit) {
  const auto deadline = std::chrono::steady_clock::now() + hang_limit;
  bool killed = pid <= 0;  // nothing to kill: wait as long as it takes
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* sinks[2] = {&run.standard_output, &run.standard_error};
  for (int open_count = 2; open_count > 0;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int ready =
        ::poll(fds, 2, killed ? -1 : static_cast<int>(std::max<long>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) {
      ::kill(pid, SIGKILL);  // it hangs; its end closes the pipes
      killed = true;
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
}

void start_with_default_signals() {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    ::signal(signal_number, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void become_child_without_terminal(int out, int err, const std::string& directory) {
  start_with_default_signals();
  ::setsid();
  const int in = ::open("/dev/null", O_RDONLY);
  if (in < 0) ::_exit(120);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(121);
}

ProgramRun run_without_terminal(const std::vector<std::string>& argv, const std::string& directory,
                                const RunOptions& options) {
  // Pipes rather than files: a file-size limit must bound FILES.DIR only.
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  // nobody may not reach the build folder (a checkout in a private folder,
  // as under /root): such a run starts a copy from a folder open to all.
  std::optional<TempDir> reachable;
  std::vector<std::string> child_args = argv;
  if (options.unprivileged && running_as_root()) {
    reachable.emplace();
    child_args[0] = reachable->file(std::filesystem::path(argv[0]).filename().string());
    std::filesystem::copy_file(argv[0], child_args[0]);
    std::filesystem::permissions(child_args[0], std::filesystem::perms(0755));
  }
  if (options.standard_error_unread) {
    ::close(err[0]);
    err[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // drains as empty
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    become_child_without_terminal(out[1], err[1], directory);
    if (options.file_size_limit) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(122);
    }
    if (options.unprivileged && !drop_to_unprivileged_user()) ::_exit(123);
    std::vector<char*> child_argv;
    for (const std::string& arg : child_args) child_argv.push_back(const_cast<char*>(arg.c_str()));
    child_argv.push_back(nullptr);
    for (const std::string& entry : options.environment) ::putenv(const_cast<char*>(entry.c_str()));
    ::execv(child_argv[0], child_argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ProgramRun run;
  collect_output(out[0], err[0], run);
  run.exit_code = wait_for_child(pid);
  return run;
}

ProgramRun run_headless(const std::vector<std::string>& args, const std::string& directory,
                        const RunOptions& options) {
  std::vector<std::string> argv{TOLVAN_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_without_terminal(argv, directory, options);
}

std::vector<std::string> screen_rows(const ProgramRun& run) {
  std::vector<std::string> rows;
  std::istringstream lines(run.standard_error);
  for (std::string row; std::getline(lines, row);) rows.push_back(row);
  return rows;
}

}  // namespace tolvan::testing
