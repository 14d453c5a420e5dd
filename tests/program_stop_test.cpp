// The whole program stopped from outside (SIGTSTP) and continued (SIGCONT)
// as a job of a shell with job control, on a terminal that takes no output:
// the stop is made once, wherever it comes, and the continue brings the
// whole screen back.
#include <gtest/gtest.h>

#include <csignal>

#include "program_fixture.h"
#include "terminal_checks.h"

namespace tolvan {
namespace {

using testing::PtyOptions;
using testing::PtyTerminal;
using testing::wait_for;

class ProgramStop : public testing::ProgramTerminalTest {
 protected:
  PtyOptions stalled_job() const {
    PtyOptions run = stalled_options();
    run.as_job = true;
    return run;
  }
};

// Stopped while the end waits for the terminal: once the terminal is read
// again and the job continued, the screen is the whole run's, not what the
// terminal had taken before the stop.
TEST_F(ProgramStop, StopDuringTheEndsWaitEndsWithTheWholeScreen) {
  long_listing();
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, stalled_job());
  ASSERT_TRUE(wait_whole_and_waiting(term));
  term.send_signal(SIGTSTP);
  ASSERT_TRUE(wait_for([&] { return testing::stopped(term.pid()); }));
  ASSERT_TRUE(term.wait_stopped());  // reads what the terminal holds meanwhile
  term.send_signal(SIGCONT);
  ASSERT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(term.shown_rows(), long_run_screen());
  EXPECT_TRUE(testing::terminal_restored(term));
}

// Stopped in the run's middle while the terminal takes nothing: one SIGCONT
// is enough. The run goes on and writes all of FILES.DIR, the terminal still
// not read, and ends whole once it is.
TEST_F(ProgramStop, StopInTheMiddleOfAStalledRunIsMadeOnce) {
  long_listing();
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, held(stalled_job()));
  ASSERT_TRUE(term.held());
  term.send_signal(SIGTSTP);
  term.release();
  ASSERT_TRUE(wait_for([&] { return testing::stopped(term.pid()); }));
  term.send_signal(SIGCONT);
  // Stopped again, or on to the end's wait with all of FILES.DIR written.
  ASSERT_TRUE(wait_for([&] {
    return testing::stopped(term.pid()) || (entries_written() == testing::kLongListing &&
                                            testing::process_state(term.pid()) == 'S');
  }));
  EXPECT_FALSE(testing::stopped(term.pid()))
      << "stopped again after one SIGCONT, " << entries_written() << " entries written";
  if (testing::stopped(term.pid())) term.send_signal(SIGCONT);
  ASSERT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(term.shown_rows(), long_run_screen());
  EXPECT_EQ(entries_written(), testing::kLongListing);
  EXPECT_TRUE(testing::terminal_restored(term));
}

}  // namespace
}  // namespace tolvan
