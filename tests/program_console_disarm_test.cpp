// The whole program on a terminal under strace: at every end (the normal
// end, ESC, the break key, a termination signal, a crash, a stop) the
// terminal's descriptor is disarmed before it is let go: an F_SETFL without
// O_ASYNC and the owner found at the start given back. On the BSDs and macOS
// the async flag is the terminal's own, so one left on would raise SIGIO in
// the shell's process group for every key typed after the run.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "terminal_checks.h"
#include "traced_run.h"

namespace tolvan {
namespace {

using testing::numbered_listing;
using testing::PtyOptions;
using testing::PtyTerminal;
using testing::read_file;
using testing::wait_for;
using testing::write_file;

enum class End { kNormal, kEsc, kBreakKey, kTermination, kCrash, kStop };

struct EndCase {
  const char* name;
  End end;
  int exit_code;  // as wait_exit gives it: 128 + the signal for a signal's end
};

// The tracee of the strace process `tracer`: its only child.
pid_t traced_child(pid_t tracer) {
  pid_t child = 0;
  wait_for([&] {
    std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) +
                           "/children");
    return static_cast<bool>(children >> child);
  });
  return child;
}

// The lines of `trace` (strace's output).
std::vector<std::string> lines_of(const std::string& trace) {
  std::vector<std::string> lines;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// musl opens by open where the system has it.
#ifdef SYS_open
constexpr char kTracedCalls[] = "trace=open,openat,fcntl,close,kill,tgkill,tkill";
#else
constexpr char kTracedCalls[] = "trace=openat,fcntl,close,kill,tgkill,tkill";
#endif

class ConsoleDisarm : public testing::TerminalRun, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ConsoleDisarm, TerminalIsDisarmedBeforeItIsLetGo) {
  SKIP_WITHOUT_STRACE();
  const EndCase& end = GetParam();
  const bool short_run = end.end == End::kNormal;
  write_file(dir_.file("LIST.BBS"), numbered_listing(short_run ? 3 : 200000));
  const std::string trace = dir_.file("tty.trace");
  PtyOptions run = options();
  run.environment = {testing::kTracedSanitizerOptions};
  run.as_job = true;  // so that a stop stops it
  std::vector<std::string> argv{testing::strace_path(), "-o", trace};
  for (const std::string& option : testing::for_this_system({"-e", kTracedCalls})) {
    argv.push_back(option);
  }
  argv.insert(argv.end(), {TOLVAN_BINARY, "LIST.BBS"});
  PtyTerminal term(argv, run);
  if (!short_run) {
    ASSERT_TRUE(term.wait_for_text(5, "description"));
  }
  const pid_t program = traced_child(term.pid());
  switch (end.end) {
    case End::kNormal:
      break;
    case End::kEsc:
      ASSERT_TRUE(term.write_keys("\x1b"));
      break;
    case End::kBreakKey:
      ASSERT_TRUE(term.write_keys("\x1c"));
      break;
    case End::kTermination:
      ASSERT_GT(program, 0);
      ::kill(program, SIGTERM);
      break;
    case End::kCrash:
      ASSERT_GT(program, 0);
      ::kill(program, SIGUSR1);
      break;
    case End::kStop:
      ASSERT_GT(program, 0);
      ::kill(program, SIGTSTP);
      ASSERT_TRUE(wait_for([&] {
        term.read_output();
        return read_file(trace).find("--- stopped by SIGTSTP") != std::string::npos;
      }));
      ::kill(program, SIGCONT);
      ASSERT_TRUE(term.write_keys("\x1b"));
      break;
  }
  ASSERT_EQ(term.wait_exit(), end.exit_code);

  const std::vector<std::string> lines = lines_of(read_file(trace));
  std::string fd;
  std::string owner;
  std::smatch match;
  const std::regex tty_open(R"(^open(?:at)?\(.*"/dev/tty".*\s=\s(\d+)$)");
  for (const std::string& line : lines) {
    if (std::regex_search(line, match, tty_open)) fd = match[1];
  }
  ASSERT_FALSE(fd.empty()) << "no open of /dev/tty in the trace";
  // glibc reads the owner by F_GETOWN_EX; a process group is a negative one.
  const std::regex get_owner(
      "^fcntl(?:64)?\\(" + fd +
      ", F_GETOWN(_EX, \\{type=F_OWNER_(\\w+), pid=(\\d+)\\})?\\)\\s+=\\s+(-?\\d+)");
  for (const std::string& line : lines) {
    if (!std::regex_search(line, match, get_owner)) continue;
    if (!match[1].matched) {
      owner = match[4];
    } else {
      owner = (match[2] == "PGRP" && match[3] != "0" ? "-" : "") + match[3].str();
    }
  }
  ASSERT_FALSE(owner.empty()) << "the owner was not read before arming";

  // Walks the trace: armed, then (for each let-go) disarmed and the owner
  // given back before the close, the crash's death or the stop.
  const std::regex set_flags("^fcntl(?:64)?\\(" + fd + ", F_SETFL, ([^)]*)\\)\\s+=\\s+0$");
  const std::regex give_owner("^fcntl(?:64)?\\(" + fd + ", F_SETOWN, " + owner + "\\)\\s+=\\s+0$");
  const std::string close_tty = "close(" + fd + ")";
  bool armed = false;
  bool disarmed = false;
  int let_go = 0;
  for (const std::string& line : lines) {
    if (std::regex_search(line, match, set_flags)) {
      const bool async = match[1].str().find("FASYNC") != std::string::npos ||
                         match[1].str().find("O_ASYNC") != std::string::npos;
      armed = async;
      disarmed = false;
      if (!async) disarmed = true;
      continue;
    }
    if (disarmed && std::regex_search(line, give_owner)) {
      armed = false;
      continue;
    }
    const bool ends_here =
        line.rfind(close_tty, 0) == 0 || line.find("+++ killed by") == 0 ||
        (line.find("SIGTSTP") != std::string::npos && line.find("kill(") != std::string::npos);
    if (!ends_here) continue;
    EXPECT_FALSE(armed) << "the terminal was let go still armed, at: " << line;
    ++let_go;
    disarmed = false;
  }
  EXPECT_GE(let_go, end.end == End::kStop ? 2 : 1);
  EXPECT_TRUE(testing::terminal_restored(term));
}

INSTANTIATE_TEST_SUITE_P(
    EveryEnd, ConsoleDisarm,
    ::testing::Values(EndCase{"Normal", End::kNormal, 0}, EndCase{"Esc", End::kEsc, 0},
                      EndCase{"BreakKey", End::kBreakKey, 0},
                      EndCase{"Termination", End::kTermination, 128 + SIGTERM},
                      EndCase{"Crash", End::kCrash, 128 + SIGUSR1}, EndCase{"Stop", End::kStop, 0}),
    [](const ::testing::TestParamInfo<EndCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tolvan
