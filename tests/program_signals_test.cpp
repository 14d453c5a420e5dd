// The whole program on a real terminal, on the ways out that were not
// planned: crashes, resource limits, termination signals while the screen is
// not read or nothing is shown, signals ignored before the start, and signals
// that come at awkward moments (those moments are hit exactly by strace's
// signal injection). Each ends with the terminal as it was before the run.
// Stops and continues are the console's: program_console_stop_test.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <fstream>
#include <sstream>

#include "numbered_listing.h"
#include "program_fixture.h"
#include "program_run.h"
#include "pty_terminal.h"
#include "terminal_checks.h"
#include "test_files.h"
#include "traced_run.h"

namespace tolvan {
namespace {

using testing::numbered_listing;
using testing::PtyOptions;
using testing::PtyTerminal;
using testing::read_file;
using testing::whole_numbered_lines;
using testing::write_file;
using Rows = std::vector<std::string>;

using testing::kBanner;
using testing::kLongListing;
using testing::kTracedSanitizerOptions;
using testing::process_state;

// How far process `pid` has read the file `path`; -1 when it has it not open.
long long read_position(pid_t pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  if (dir == nullptr) return -1;
  long long position = -1;
  while (const dirent* entry = ::readdir(dir)) {
    char target[PATH_MAX];
    const ssize_t length =
        ::readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    if (length <= 0 || std::string(target, static_cast<std::size_t>(length)) != path) continue;
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + entry->d_name);
    for (std::string field; info >> field;) {
      if (field == "pos:") info >> position;
    }
  }
  ::closedir(dir);
  return position;
}

// The whole program on a terminal, as testing::TerminalRun runs it.
class ProgramSignalsTest : public testing::TerminalRun {};

// SIGXFSZ at its default action: the write past the limit must fail as on a
// full disk, not kill the run.
TEST_F(ProgramSignalsTest, FileSizeLimitIsAFullDisk) {
  write_file(dir_.file("LIST.BBS"), "A.ZIP        first\r\nB.ZIP        second\r\n");
  struct Row {
    rlim_t limit;
    Rows screen;
  };
  const Row rows[] = {
      {17, {kBanner, "", "", "Error 61 at pgm-ctr: 20"}},  // the entry's end: no line end
      {18, {kBanner, "", "", "Error 61 at pgm-ctr: 20"}},  // inside its line end
      {19,
       {kBanner, "", "", "", "A.ZIP A.ZIP first", "",
        "Error 61 at pgm-ctr: 19"}},  // the line's end
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.limit);
    PtyOptions limited = options();
    limited.file_size_limit = row.limit;
    PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, limited);
    EXPECT_EQ(term.wait_exit(), 2);
    EXPECT_EQ(term.shown_rows(), row.screen);
    EXPECT_EQ(output(), std::string("A.ZIP A.ZIP first\r\n").substr(0, row.limit));
    EXPECT_TRUE(testing::terminal_restored(term));
  }
}

// The keyboard poll never waits, whatever mode another program puts the
// terminal in during the run.
TEST_F(ProgramSignalsTest, TerminalModeChangedDuringTheRunDoesNotHoldThePoll) {
  long_listing();
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, held(options()));
  ASSERT_TRUE(term.held());
  term.set_termios(term.termios_before());
  term.release();
  ASSERT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(term.shown_rows(), long_run_screen());
  EXPECT_TRUE(testing::terminal_restored(term));
}

// A terminal nobody reads (a stalled line): the run never waits for it in
// its middle, only at its end, where the screen must be whole; a termination
// signal ends that wait too.
TEST_F(ProgramSignalsTest, StalledTerminalHoldsOnlyTheEndAndASignalEndsIt) {
  long_listing();
  for (int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    PtyOptions stalled = options();
    // Clearing a screen this size is more than the terminal's buffers hold.
    stalled.rows = 400;
    stalled.columns = 400;
    write_file(dir_.file("FILES.DIR"), "");
    PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, stalled);
    // Not read: the program converts the whole listing, then waits to show it.
    for (const auto deadline = std::chrono::steady_clock::now() + testing::kTerminalTimeout;
         whole_numbered_lines(output()) < kLongListing &&
         std::chrono::steady_clock::now() < deadline;) {
      ::poll(nullptr, 0, 1);
    }
    EXPECT_EQ(whole_numbered_lines(output()), kLongListing);
    for (const auto deadline = std::chrono::steady_clock::now() + testing::kTerminalTimeout;
         process_state(term.pid()) != 'S' && std::chrono::steady_clock::now() < deadline;) {
      ::poll(nullptr, 0, 1);
    }
    ASSERT_EQ(process_state(term.pid()), 'S');
    term.send_signal(signal_number);
    EXPECT_EQ(term.wait_exit_unread(std::chrono::seconds(10)), 128 + signal_number);
    EXPECT_TRUE(testing::same_termios(term.termios_before(), term.termios_now()));
    term.wait_exit();
    EXPECT_TRUE(testing::terminal_restored(term));
  }
}

// A listing of path lines shows nothing until its end, and a termination
// signal is acted on at the poll after the line in progress all the same:
// the file line at the very end is never reached.
TEST_F(ProgramSignalsTest, TerminationSignalIsActedOnAtThePollAfterTheLine) {
  std::string listing;
  for (int i = 0; i < 3000000; ++i) listing += "@P\r\n";
  const long long path_lines_end = static_cast<long long>(listing.size());
  listing += "A.ZIP        last\r\n";
  write_file(dir_.file("LIST.BBS"), listing);
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, options());
  // Stopped once the listing is open, so that the signal surely comes while
  // path lines are read.
  for (const auto deadline = std::chrono::steady_clock::now() + testing::kTerminalTimeout;
       read_position(term.pid(), dir_.file("LIST.BBS")) < 0 &&
       std::chrono::steady_clock::now() < deadline;) {
    ::poll(nullptr, 0, 1);
  }
  term.send_signal(SIGSTOP);
  ASSERT_TRUE(term.wait_stopped());
  const long long position = read_position(term.pid(), dir_.file("LIST.BBS"));
  ASSERT_GE(position, 0);
  ASSERT_LT(position, path_lines_end - 4096) << "the run was past its path lines";
  term.send_signal(SIGTERM);
  term.send_signal(SIGCONT);
  ASSERT_EQ(term.wait_exit(), 128 + SIGTERM);
  EXPECT_EQ(output(), "");
  EXPECT_EQ(term.shown_rows(), (Rows{kBanner}));
  EXPECT_TRUE(testing::terminal_restored(term));
}

// ESC typed ahead is read at the first poll, which then waits a moment for
// the rest of a sequence; the signal is injected into exactly that wait.
TEST_F(ProgramSignalsTest, TerminationSignalDuringTheEscWaitWinsOverEsc) {
  SKIP_WITHOUT_STRACE();
  write_file(dir_.file("LIST.BBS"), "A.ZIP        one\r\n");
  for (const std::string name : {"TERM", "HUP"}) {
    SCOPED_TRACE(name);
    PtyOptions typed = options();
    typed.type_ahead = "\x1b";
    typed.environment = {kTracedSanitizerOptions};
    PtyTerminal term(
        {testing::strace_path(), "-o", "/dev/null", "-e",
         std::string("trace=") + testing::kWaitCallName, "-e",
         std::string("inject=") + testing::kWaitCallName + ":signal=" + name + ":when=1",
         TOLVAN_BINARY, "LIST.BBS"},
        typed);
    EXPECT_EQ(term.wait_exit(), 128 + (name == "TERM" ? SIGTERM : SIGHUP));
    EXPECT_EQ(output(), "A.ZIP A.ZIP one\r\n");
    EXPECT_EQ(term.shown_rows(), (Rows{kBanner, "", "", "", "A.ZIP A.ZIP one"}));
    EXPECT_TRUE(testing::terminal_restored(term));
  }
}

// Reads the FIFO `reader` (its end that does not wait) until it holds every
// entry of the long listing, or the generous bound passes; what it read.
std::string read_fifo_to_the_last_entry(int reader) {
  std::string taken;
  EXPECT_TRUE(testing::wait_for([&] {
    char buffer[65536];
    for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;) {
      taken.append(buffer, static_cast<std::size_t>(got));
    }
    return whole_numbered_lines(taken) == kLongListing;
  }));
  return taken;
}

// A handler that sets errno (the stop's, with no terminal, whose raise is
// made to fail) gives the code it cut short its own back. The stop comes
// just after a write into a full FIFO failed with EAGAIN, before the program
// looks at errno: a leaked ENOMEM would be taken for the write's failure
// (error 8) instead of a call to wait for room.
TEST_F(ProgramSignalsTest, HandlerThatSetsErrnoGivesTheCodeItCutShortItsOwnBack) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the held run's registers are set as x86-64 has them";
#endif
  // musl's raise makes tkill: the stop's call would not fail, and the run
  // would stop for good.
  SKIP_FOR_FOREIGN_PROGRAM("its C library's raise need not make glibc's tgkill");
  long_listing();
  const int reader = files_dir_fifo();
  ASSERT_GE(reader, 0);
  const testing::HeldCall first_write = testing::entry_write(dir_.path(), 1);
  testing::HeldRun run({"LIST.BBS"}, dir_.path(), first_write);
  ASSERT_TRUE(run.held());
  ASSERT_TRUE(run.hold_at_failure({SYS_write, first_write.path, 1}, EAGAIN));
  ASSERT_TRUE(run.signal_with_failing_call(SIGTSTP, SYS_tgkill, ENOMEM));
  const std::string taken = read_fifo_to_the_last_entry(reader);
  ::close(reader);
  const testing::ProgramRun result = run.finish();
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  EXPECT_EQ(whole_numbered_lines(taken), kLongListing);
}

// With no terminal, a continue and a resize while the run waits for room in
// FILES.DIR (a full FIFO): nothing takes them, and they must not make the
// wait end at once and spin; the run goes on once the FIFO is read.
TEST_F(ProgramSignalsTest, ContinueAndResizeWithNoTerminalDoNotEndTheWaitForAFifo) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the hold at a call's failure reads the registers as x86-64 has them";
#endif
  long_listing();
  const int reader = files_dir_fifo();
  ASSERT_GE(reader, 0);
  const testing::HeldCall first_write = testing::entry_write(dir_.path(), 1);
  testing::HeldRun run({"LIST.BBS"}, dir_.path(), first_write);
  ASSERT_TRUE(run.held());
  ASSERT_TRUE(run.hold_at_failure({SYS_write, first_write.path, 1}, EAGAIN));  // full
  run.release();
  ASSERT_TRUE(testing::wait_for([&] { return process_state(run.pid()) == 'S'; }));
  ::kill(run.pid(), SIGCONT);
  ::kill(run.pid(), SIGWINCH);
  EXPECT_TRUE(testing::waits_without_spinning(run.pid()));
  const std::string taken = read_fifo_to_the_last_entry(reader);
  ::close(reader);
  EXPECT_EQ(run.finish().exit_code, 0);
}

// With no terminal the rows go to standard error at the very end; a signal
// injected into that last write comes after every output.
TEST_F(ProgramSignalsTest, TerminationSignalAfterTheLastOutputIsNotLost) {
  SKIP_WITHOUT_STRACE();
  write_file(dir_.file("LIST.BBS"), "");
  testing::RunOptions traced;
  traced.environment = {kTracedSanitizerOptions};
  const testing::ProgramRun run = testing::run_without_terminal(
      {testing::strace_path(), "-o", "/dev/null", "-e", "trace=write", "-e",
       "inject=write:signal=TERM:when=1", TOLVAN_BINARY, "LIST.BBS"},
      dir_.path(), traced);
  EXPECT_EQ(run.exit_code, 128 + SIGTERM);
  EXPECT_EQ(testing::screen_rows(run),
            (Rows{kBanner, "", " 0 lines written to FILES.DIR", "Done."}));
}

// The break key is acted on by throwing away the keys typed ahead (an ioctl);
// a termination signal that comes right then must still give its exit code.
TEST_F(ProgramSignalsTest, TerminationSignalWhileTheBreakIsActedOnIsNotLost) {
  SKIP_WITHOUT_STRACE();
  long_listing();
  const std::string trace = dir_.file("ioctl.trace");
  PtyOptions traced = options();
  traced.environment = {kTracedSanitizerOptions};
  // The break key comes from outside at a fixed read of the listing, so that
  // it is acted on in the run's middle. A first run finds which of the
  // program's ioctls then throws the keys away.
  const std::string break_key = "inject=pread64:signal=QUIT:when=50";
  int flush_call = 0;
  {
    PtyTerminal term({testing::strace_path(), "-o", trace, "-e", "trace=ioctl,pread64", "-e",
                      break_key, TOLVAN_BINARY, "LIST.BBS"},
                     traced);
    ASSERT_EQ(term.wait_exit(), 0);
    EXPECT_EQ(term.row_text(6), "");  // stopped in the middle
    std::istringstream lines(read_file(trace));
    int call = 0;
    for (std::string line; std::getline(lines, line) && flush_call == 0;) {
      if (line.rfind("ioctl(", 0) != 0) continue;
      ++call;
      if (line.find("TCFLSH") != std::string::npos) flush_call = call;
    }
    std::remove(trace.c_str());
  }
  ASSERT_GT(flush_call, 0);
  PtyTerminal term({testing::strace_path(), "-o", "/dev/null", "-e", "trace=ioctl,pread64", "-e",
                    break_key, "-e", "inject=ioctl:signal=TERM:when=" + std::to_string(flush_call),
                    TOLVAN_BINARY, "LIST.BBS"},
                   traced);
  EXPECT_EQ(term.wait_exit(), 128 + SIGTERM);
  EXPECT_EQ(term.row_text(6), "");
  EXPECT_TRUE(testing::terminal_restored(term));
}

}  // namespace
}  // namespace tolvan
