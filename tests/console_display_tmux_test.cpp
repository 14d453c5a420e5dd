// The console inside tmux, typed at as a user would with send-keys and read
// back with capture-pane: a second, independent terminal emulator.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "test_files.h"

namespace tolvan {
namespace {

using testing::TempDir;
using Lines = std::vector<std::string>;

// Runs a shell command and returns its standard output.
std::string shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

class TmuxSession {
 public:
  TmuxSession(const std::string& command, int rows, int columns)
      : socket_("tolvan-test-" + std::to_string(::getpid())) {
    shell(tmux() + " new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
          " " + quoted(command) + " \\; set-option -s escape-time 0");
  }
  ~TmuxSession() { shell(tmux() + " kill-server 2>/dev/null"); }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  void send_keys(const std::string& keys) { shell(tmux() + " send-keys -t 0 " + keys); }
  std::string capture() { return shell(tmux() + " capture-pane -p -t 0"); }
  std::string display(const std::string& format) {
    std::string out = shell(tmux() + " display-message -p -t 0 " + quoted(format));
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Polls until `predicate` holds or the generous timeout ends.
  template <typename Predicate>
  bool wait_until(Predicate predicate) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (predicate()) return true;
      ::usleep(10000);
    }
    return predicate();
  }

 private:
  std::string tmux() const { return "env -u TMUX tmux -L " + socket_ + " -f /dev/null"; }
  std::string socket_;
};

Lines read_lines(const std::string& path) {
  std::ifstream in(path);
  Lines lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ConsoleDisplayInTmux, KeysAndScreenAsAUserSeesThem) {
  TempDir dir;
  const std::string log = dir.file("probe.log");
  // The shell adds the probe's exit code to the log, then keeps the pane open
  // (without touching it) so that it can be read after the hand-back.
  const std::string command =
      std::string(CONSOLE_PROBE) + " --log=" + log + " clear text=ready end keys=5 text=Done. end" +
      " move=10,75 text=0123456789; echo exit $? >>" + log + "; exec sleep 600";
  TmuxSession tmux(command, 25, 80);
  ASSERT_TRUE(tmux.wait_until([&] { return tmux.capture().starts_with("ready\n"); }))
      << tmux.capture();
  EXPECT_EQ(tmux.display("#{cursor_flag}"), "0") << "cursor hidden during the run";
  tmux.send_keys("a F1 Up C-c Escape");
  ASSERT_TRUE(tmux.wait_until([&] { return read_lines(log).size() == 6; }));
  EXPECT_EQ(read_lines(log),
            (Lines{"key 61", "key 00 3b", "key 00 48", "key 03", "key 1b", "exit 0"}));
  // The fit rule moved the last text to column 1 of row 11.
  std::string expected = "ready\nDone.\n";
  for (int row = 3; row <= 10; ++row) expected += "\n";
  expected += "0123456789\n";
  const std::string screen = tmux.capture();
  EXPECT_EQ(screen.substr(0, expected.size()), expected);
  EXPECT_EQ(tmux.display("#{cursor_flag} #{wrap_flag} #{cursor_y},#{cursor_x}"), "1 1 10,10");
}

}  // namespace
}  // namespace tolvan
