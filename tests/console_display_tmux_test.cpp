// The console inside tmux, typed at as a user would with send-keys and read
// back with capture-pane: a second, independent terminal emulator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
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

// A tmux server of its own, on a socket in a folder of its own, with one pane
// running the command given to start. Whatever the pane shows is copied into
// a FIFO as it comes, so that a wait for the screen wakes on the pane's
// output. A server per session: the next session never meets the last one's
// server while it is still exiting.
class TmuxSession {
 public:
  TmuxSession() = default;
  void start(const std::string& command, int rows, int columns) {
    const std::string fifo = folder_.file("pane.fifo");
    ::mkfifo(fifo.c_str(), 0600);
    output_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    shell(tmux() + " new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
          " " + quoted(command) + " \\; set-option -s escape-time 0 \\; pipe-pane -t 0 " +
          quoted("cat > " + fifo));
  }
  ~TmuxSession() {
    shell(tmux() + " kill-server 2>/dev/null");
    if (output_ >= 0) ::close(output_);
  }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  void send_keys(const std::string& keys) { shell(tmux() + " send-keys -t 0 " + keys); }
  std::string capture() { return shell(tmux() + " capture-pane -p -t 0"); }
  std::string display(const std::string& format) {
    std::string out = shell(tmux() + " display-message -p -t 0 " + quoted(format));
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Waits until `predicate` holds, looking again whenever the pane shows
  // something new, or until the generous timeout ends.
  template <typename Predicate>
  bool wait_until(Predicate predicate) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!predicate()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd shown{output_, POLLIN, 0};
      if (::poll(&shown, 1, static_cast<int>(left.count())) > 0) {
        char buffer[4096];
        if (::read(output_, buffer, sizeof buffer) <= 0 && (shown.revents & POLLHUP)) {
          return predicate();  // the pane is gone: nothing more will show
        }
      }
    }
    return true;
  }
  // Waits until a command in the pane signals `channel` (tmux wait-for -S);
  // false when none does within the generous timeout.
  bool wait_for(const std::string& channel) {
    return std::system(("timeout 20 " + tmux() + " wait-for " + channel).c_str()) == 0;
  }
  // The command that signals `channel`, for the pane.
  std::string signal_command(const std::string& channel) const {
    return tmux() + " wait-for -S " + channel;
  }

 private:
  // This session's own tmux server.
  std::string tmux() const {
    return "env -u TMUX tmux -S " + folder_.file("tmux.socket") + " -f /dev/null";
  }
  TempDir folder_;
  int output_ = -1;  // the read end of the FIFO the pane's output goes to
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
  TmuxSession tmux;
  // The shell adds the probe's exit code to the log and says so, then keeps
  // the pane open (without touching it) so that it can be read after the
  // give-back.
  const std::string command = std::string(CONSOLE_PROBE) + " --log=" + log +
                              " clear text=ready end keys=5 text=Done. end" +
                              " move=10,75 text=0123456789; echo exit $? >>" + log + "; " +
                              tmux.signal_command("probe-done") + "; exec sleep 600";
  tmux.start(command, 25, 80);
  ASSERT_TRUE(tmux.wait_until([&] { return tmux.capture().starts_with("ready\n"); }))
      << tmux.capture();
  EXPECT_EQ(tmux.display("#{cursor_flag}"), "0") << "cursor hidden during the run";
  tmux.send_keys("a F1 Up C-c Escape");
  ASSERT_TRUE(tmux.wait_for("probe-done"));
  EXPECT_EQ(read_lines(log),
            (Lines{"key 61", "key 00 3b", "key 00 48", "key 03", "key 1b", "exit 0"}));
  // The fit rule moved the last text to column 1 of row 11.
  std::string expected = "ready\nDone.\n";
  for (int row = 3; row <= 10; ++row) expected += "\n";
  expected += "0123456789\n";
  const std::string screen = tmux.capture();
  EXPECT_EQ(screen.substr(0, expected.size()), expected);
  // The cursor was left beside the last text: the terminal alone gets a line
  // end, so that the shell goes on at column 1 of the next row.
  EXPECT_EQ(tmux.display("#{cursor_flag} #{wrap_flag} #{cursor_y},#{cursor_x}"), "1 1 11,0");
}

// The whole program in tmux, followed by what a shell prints next: its
// prompt starts at column 1 of a row of its own, over nothing the run showed,
// however the run ended. ESC and the break key are typed while the run waits
// for FILES.DIR, a FIFO that is read only after.
TEST(ConsoleDisplayInTmux, ShellPromptStartsOnARowOfItsOwn) {
  struct Row {
    const char* name;
    std::string argument;
    std::string keys;  // send-keys, typed while the run waits
    Lines screen;      // the rows before the prompt's
  };
  const std::string banner = "WildCat *.BBS To TBBS *.DIR convertion utility 0.1";
  const std::string last = "F0020000.ZIP F0020000.ZIP description 0020000";
  const Row rows[] = {
      {"error", "*.BBS", "", {banner, "", "", "Error 64 at pgm-ctr: 15"}},
      {"normal end",
       "LIST.BBS",
       "",
       {banner, "", "", "", last, " 20000 lines written to FILES.DIR", "Done."}},
      {"ESC", "LIST.BBS", "Escape", {}},
      {"break key", "LIST.BBS", "C-\\\\", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    std::string listing;
    for (int i = 1; i <= 20000; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "F%07d.ZIP  description %07d\r\n", i, i);
      listing += line;
    }
    std::ofstream(dir.file("LIST.BBS"), std::ios::binary) << listing;
    int reader = -1;
    if (!row.keys.empty()) {
      ::mkfifo(dir.file("FILES.DIR").c_str(), 0644);
      reader = ::open(dir.file("FILES.DIR").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
    }
    TmuxSession tmux;
    // Inside the single quotes tmux is given: double quotes only.
    const std::string command = "cd \"" + dir.path() + "\" && " + TOLVAN_BINARY + " \"" +
                                row.argument + "\"; printf \"\\$ \"; " +
                                tmux.signal_command("run-done") + "; exec sleep 600";
    tmux.start(command, 25, 80);
    if (reader >= 0) {
      // The run waits for the FIFO with the screen up to date: an entry shows.
      ASSERT_TRUE(
          tmux.wait_until([&] { return tmux.capture().find("description") != std::string::npos; }));
      int waiting = 0;
      const auto filled = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (::ioctl(reader, FIONREAD, &waiting) == 0 && waiting < 60000 &&
             std::chrono::steady_clock::now() < filled) {
        ::poll(nullptr, 0, 1);
      }
      tmux.send_keys(row.keys);
      // Then read to the end, so that the run can go on to its poll.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      char buffer[65536];
      for (ssize_t got; std::chrono::steady_clock::now() < deadline;) {
        got = ::read(reader, buffer, sizeof buffer);
        if (got == 0) break;  // the run has closed it
        if (got < 0) ::poll(nullptr, 0, 1);
      }
      ::close(reader);
    }
    ASSERT_TRUE(tmux.wait_for("run-done"));
    Lines screen;
    std::istringstream captured(tmux.capture());
    for (std::string line; std::getline(captured, line);) screen.push_back(line);
    // The prompt's row: the first one starting with it.
    std::size_t prompt = 0;
    while (prompt < screen.size() && screen[prompt].rfind("$", 0) != 0) ++prompt;
    ASSERT_LT(prompt, screen.size()) << tmux.capture();
    EXPECT_EQ(screen[prompt], "$");
    if (!row.screen.empty()) {
      EXPECT_EQ(Lines(screen.begin(), screen.begin() + static_cast<long>(prompt)), row.screen);
    } else {
      // Stopped in the middle: an entry on row 5, no summary, the prompt below.
      ASSERT_GE(prompt, std::size_t{5});
      EXPECT_NE(screen[4].find("description"), std::string::npos);
      EXPECT_EQ(prompt, std::size_t{5});
    }
  }
}

}  // namespace
}  // namespace tolvan
