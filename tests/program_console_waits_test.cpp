// The whole program on a terminal nobody reads: the run never waits for the
// terminal in its middle, whatever comes (a continue, a full FILES.DIR
// pipe); only its end waits to show the whole screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "program_fixture.h"
#include "terminal_checks.h"

namespace tolvan {
namespace {

using testing::kLongListing;
using testing::PtyOptions;
using testing::PtyTerminal;
using testing::wait_for;

class ConsoleWaits : public testing::TerminalRun {};

// A continue, with or without a stop before it, repaints the screen as
// frames: the run goes on to write all of FILES.DIR while the terminal is
// still not read.
TEST_F(ConsoleWaits, ContinueOnAStalledTerminalDoesNotHoldTheRun) {
  long_listing();
  for (const bool stop_first : {false, true}) {
    SCOPED_TRACE(stop_first ? "stopped, then continued" : "continued alone");
    testing::write_file(dir_.file("FILES.DIR"), "");
    PtyOptions run = stalled_options();
    run.as_job = stop_first;  // so that the stop stops it
    PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, held(run));
    ASSERT_TRUE(term.held());
    if (stop_first) {
      term.send_signal(SIGTSTP);
      term.release();
      ASSERT_TRUE(wait_for([&] { return testing::stopped(term.pid()); }));
      term.send_signal(SIGCONT);
    } else {
      term.send_signal(SIGCONT);
      term.release();
    }
    EXPECT_TRUE(
        wait_for([&] { return entries_written() == kLongListing; }, std::chrono::seconds(10)))
        << entries_written() << " entries written";
    if (testing::stopped(term.pid())) term.send_signal(SIGCONT);
    ASSERT_EQ(term.wait_exit(), 0);
    EXPECT_EQ(term.shown_rows(), long_run_screen());
    EXPECT_TRUE(testing::terminal_restored(term));
  }
}

// FILES.DIR a pipe that fills while the terminal is not read: the run waits
// for the pipe alone, and once its reader drains it, writes the rest of
// FILES.DIR, the terminal still not read.
TEST_F(ConsoleWaits, FullFilesDirPipeIsWaitedForAlone) {
  long_listing();
  const int reader = files_dir_fifo();
  ASSERT_GE(reader, 0);
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, stalled_options());
  int waiting = 0;
  ASSERT_TRUE(
      wait_for([&] { return ::ioctl(reader, FIONREAD, &waiting) == 0 && waiting > 60000; }));
  ASSERT_TRUE(wait_for([&] { return testing::process_state(term.pid()) == 'S'; }));
  std::string taken;
  const auto all_taken = [&] {
    char buffer[65536];
    for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;) {
      taken.append(buffer, static_cast<std::size_t>(got));
    }
    return testing::whole_numbered_lines(taken) == kLongListing;
  };
  EXPECT_TRUE(wait_for(all_taken, std::chrono::seconds(10)))
      << testing::whole_numbered_lines(taken) << " entries taken";
  // The terminal read at last, the pipe still drained.
  EXPECT_TRUE(term.wait_until(all_taken));
  ASSERT_EQ(term.wait_exit(), 0);
  ::close(reader);
  EXPECT_EQ(term.shown_rows(), long_run_screen());
  EXPECT_TRUE(testing::terminal_restored(term));
}

}  // namespace
}  // namespace tolvan
