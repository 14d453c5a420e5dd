// The whole program writing where the other end is another program: FILES.DIR
// a FIFO whose reader leaves or stops reading, standard error a pipe nobody
// reads. Every such run ends, through the report or on a signal, with the
// terminal as it was before the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "numbered_listing.h"
#include "program_run.h"
#include "pty_terminal.h"
#include "terminal_checks.h"
#include "test_files.h"
#include "traced_run.h"

namespace tolvan {
namespace {

using testing::numbered_entry;
using testing::numbered_listing;
using testing::PtyOptions;
using testing::PtyTerminal;
using testing::TempDir;
using testing::write_file;

// Far more than a pipe holds, so that the run is still writing when the
// reader leaves or stalls.
constexpr int kLongListing = 20000;
constexpr auto kBound = std::chrono::seconds(20);

// The system call process `pid` is blocked in and its first argument; -1
// when it is running or gone.
std::pair<long, long> blocked_call(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string first;
  if (!(in >> number >> first) || number < 0) return {-1, -1};
  // Arguments are shown 64 bits wide, whatever the word size.
  return {number, static_cast<long>(std::stoull(first, nullptr, 16))};
}

// Waits (pumping `term`'s output meanwhile, when given) until `pid` is
// blocked in `number` with first argument `argument` (any when -1).
bool wait_blocked_in(pid_t pid, long number, long argument, PtyTerminal* term = nullptr) {
  const auto is_blocked = [&] {
    const auto [call, first] = blocked_call(pid);
    return call == number && (argument < 0 || first == argument);
  };
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (term != nullptr) {
      if (term->wait_until(is_blocked, std::chrono::milliseconds(50))) return true;
    } else if (is_blocked()) {
      return true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return false;
}

// The first `count` bytes of what a whole run writes to FILES.DIR.
std::string output_prefix(std::size_t count) {
  std::string expected;
  for (int i = 1; expected.size() < count; ++i) expected += numbered_entry(i) + "\r\n";
  return expected.substr(0, count);
}

// FILES.DIR as a FIFO, with its reader's end open before the run.
class ProgramPipesTest : public ::testing::Test {
 protected:
  ProgramPipesTest() {
    write_file(dir_.file("LIST.BBS"), numbered_listing(kLongListing));
    new_fifo();
  }
  ~ProgramPipesTest() override { leave(); }

  void new_fifo() {
    leave();
    ::unlink(dir_.file("FILES.DIR").c_str());
    ASSERT_EQ(::mkfifo(dir_.file("FILES.DIR").c_str(), 0644), 0);
    reader_ = ::open(dir_.file("FILES.DIR").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader_, 0);
  }
  // Reads `count` bytes from the FIFO as they come, up to the bound, reading
  // the terminal meanwhile so that the run never waits for it.
  std::string take(std::size_t count, PtyTerminal& term) {
    std::string taken;
    term.wait_until(
        [&] {
          char buffer[4096];
          ssize_t got;
          while (taken.size() < count &&
                 (got = ::read(reader_, buffer, std::min(sizeof buffer, count - taken.size()))) >
                     0) {
            taken.append(buffer, static_cast<std::size_t>(got));
          }
          return taken.size() == count;
        },
        kBound);
    return taken;
  }
  // Every byte waiting in the FIFO.
  std::string drain() {
    std::string taken;
    char buffer[4096];
    for (ssize_t got; (got = ::read(reader_, buffer, sizeof buffer)) > 0;) {
      taken.append(buffer, static_cast<std::size_t>(got));
    }
    return taken;
  }
  int waiting_bytes() const {
    int count = 0;
    return ::ioctl(reader_, FIONREAD, &count) == 0 ? count : -1;
  }
  void leave() {
    if (reader_ >= 0) ::close(reader_);
    reader_ = -1;
  }
  PtyOptions options() const {
    PtyOptions result;
    result.working_directory = dir_.path();
    return result;
  }

  TempDir dir_;
  int reader_ = -1;
};

// The reader takes `count` bytes and leaves while the run still writes: the
// next write fails (no SIGPIPE ends the run), error 68 at the entry's text or
// its line end, the terminal given back.
TEST_F(ProgramPipesTest, ReaderThatLeavesIsError68) {
  for (const std::size_t count : {std::size_t{1000}, std::size_t{200000}}) {
    SCOPED_TRACE(count);
    new_fifo();
    PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, options());
    const std::string taken = take(count, term);
    leave();
    EXPECT_EQ(term.wait_exit(), 2);
    EXPECT_EQ(taken, output_prefix(count));
    const std::string report = term.row_text(7);
    EXPECT_TRUE(report == "Error 68 at pgm-ctr: 19" || report == "Error 68 at pgm-ctr: 20")
        << report;
    EXPECT_TRUE(testing::terminal_restored(term));
  }
}

// A reader that stops reading holds the run in its wait for room, where a
// termination signal and the break key still get in.
TEST_F(ProgramPipesTest, StalledReaderEndsOnASignalOrTheBreakKey) {
  struct Row {
    const char* name;
    int signal_number;  // sent, when not 0; else the break key is typed
    int exit_code;
  };
  const Row rows[] = {{"SIGTERM", SIGTERM, 128 + SIGTERM},
                      {"SIGINT", SIGINT, 128 + SIGINT},
                      {"SIGHUP", SIGHUP, 128 + SIGHUP},
                      {"break key", 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    new_fifo();
    PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, options());
    // Waiting for the FIFO, full, not for the terminal, which is read.
    ASSERT_TRUE(wait_blocked_in(term.pid(), testing::kWaitSyscall, -1, &term));
    EXPECT_GT(waiting_bytes(), 60000);
    if (row.signal_number != 0) {
      term.send_signal(row.signal_number);
    } else {
      ASSERT_TRUE(term.write_keys("\x1c"));  // Ctrl+\ .
    }
    EXPECT_EQ(term.wait_exit(), row.exit_code);
    EXPECT_EQ(term.row_text(6), "");  // no summary
    EXPECT_TRUE(testing::terminal_restored(term));
    // What the FIFO took is the entries in order, nothing twice.
    const std::string taken = drain();
    EXPECT_EQ(taken, output_prefix(taken.size()));
  }
}

// Standard error a full pipe nobody reads: the screen's rows at the end of a
// run with no terminal must not hold the run once a termination signal has
// come, whether it comes while that write waits for room or before it (while
// the run waits for FILES.DIR, a FIFO nobody reads).
TEST(ProgramStandardErrorTest, FullPipeEndsOnATerminationSignal) {
  enum class When { kInTheLastWrite, kBeforeTheLastWrite };
  for (const When when : {When::kInTheLastWrite, When::kBeforeTheLastWrite}) {
    SCOPED_TRACE(when == When::kInTheLastWrite ? "in the last write" : "before the last write");
    TempDir dir;
    int reader = -1;
    if (when == When::kInTheLastWrite) {
      write_file(dir.file("LIST.BBS"), "A.ZIP        first\r\n");
    } else {
      write_file(dir.file("LIST.BBS"), numbered_listing(kLongListing));
      ASSERT_EQ(::mkfifo(dir.file("FILES.DIR").c_str(), 0644), 0);
      reader = ::open(dir.file("FILES.DIR").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
    }
    int out[2];
    int err[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    // Filled from here, then made to wait again: the program's standard
    // error is this very open file.
    ASSERT_EQ(::fcntl(err[1], F_SETFL, O_NONBLOCK), 0);
    const std::string block(4096, 'x');
    while (::write(err[1], block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(::fcntl(err[1], F_SETFL, 0), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      testing::become_child_without_terminal(out[1], err[1], dir.path());
      ::execl(TOLVAN_BINARY, TOLVAN_BINARY, "LIST.BBS", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // Either way the run comes to wait for room: on standard error at the
    // end, or on FILES.DIR in its middle.
    const bool blocked = wait_blocked_in(pid, testing::kWaitSyscall, -1);
    ::kill(pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ended == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    ::close(out[0]);
    ::close(err[0]);
    if (reader >= 0) ::close(reader);
    EXPECT_TRUE(blocked);
    ASSERT_EQ(ended, pid) << "the run did not end on SIGTERM";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  }
}

// The terminal stops taking output; a termination signal comes while the
// screen output is still queued, and the terminal stalls past the give-back's
// bound: the screen output is thrown away so that the give-back itself
// reaches the terminal once it drains.
TEST(ProgramStallTest, GiveBackAfterAStallReachesTheTerminal) {
  TempDir dir;
  write_file(dir.file("LIST.BBS"), numbered_listing(kLongListing));
  PtyOptions options;
  options.working_directory = dir.path();
  // Clearing a screen this size is more than the terminal's buffers hold.
  options.rows = 400;
  options.columns = 400;
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, options);
  // Nothing is read: the program waits for room on the terminal.
  ASSERT_TRUE(wait_blocked_in(term.pid(), testing::kWaitSyscall, -1));
  term.send_signal(SIGTERM);
  // Still nothing read until the program has ended, past its bound.
  ASSERT_EQ(term.wait_exit_unread(), 128 + SIGTERM);
  EXPECT_EQ(term.wait_exit(), 128 + SIGTERM);
  EXPECT_TRUE(testing::terminal_restored(term));
}

}  // namespace
}  // namespace tolvan
