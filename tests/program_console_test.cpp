// The whole program on a real terminal, for the console's two safety nets:
// the keyboard is looked at once a frame interval even when SIGIO never
// comes, and a stop first brings the terminal up to the grid.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include "numbered_listing.h"
#include "pty_terminal.h"
#include "terminal_screen.h"
#include "terminal_checks.h"
#include "test_files.h"
#include "traced_run.h"

namespace tolvan {
namespace {

using testing::numbered_entry;
using testing::numbered_listing;
using testing::PtyOptions;
using testing::PtyTerminal;
using testing::read_file;
using testing::TempDir;
using testing::whole_numbered_lines;
using testing::write_file;

class ProgramConsoleTest : public ::testing::Test {
 protected:
  PtyOptions options() const {
    PtyOptions result;
    result.working_directory = dir_.path();
    return result;
  }
  std::string output() const { return read_file(dir_.file("FILES.DIR")); }

  TempDir dir_;
};

// The terminal armed for SIGIO as far as the program can tell, yet no SIGIO
// ever comes (strace makes the F_SETFL that turns O_ASYNC on succeed without
// doing it): ESC is still read, by the look the poll takes once a frame
// interval, and stops the run.
TEST_F(ProgramConsoleTest, EscIsReadWhenSigioNeverComes) {
  SKIP_WITHOUT_STRACE();
  constexpr int kEntries = 100000;
  write_file(dir_.file("LIST.BBS"), numbered_listing(kEntries));
  const std::string trace = dir_.file("fcntl.trace");
  PtyOptions run = options();
  run.environment = {"ASAN_OPTIONS=detect_leaks=0"};
  // The third fcntl is the terminal's F_SETFL (after F_SETOWN and F_GETFL).
  PtyTerminal term({testing::strace_path(), "-o", trace, "-e", "trace=fcntl", "-e",
                    "inject=fcntl:retval=0:when=3", TOLVAN_BINARY, "LIST.BBS"},
                   run);
  ASSERT_TRUE(term.wait_for_text(5, "description"));
  term.write_keys("\x1b");
  ASSERT_EQ(term.wait_exit(), 0);
  const std::string traced = read_file(trace);
  const std::size_t injected = traced.find("(INJECTED)");
  ASSERT_NE(injected, std::string::npos);
  EXPECT_NE(traced.rfind("F_SETFL", injected), std::string::npos);
  EXPECT_NE(traced.substr(traced.rfind('\n', injected) + 1).find("FASYNC"), std::string::npos)
      << "the injected call was not the one that arms O_ASYNC";
  // Stopped by ESC: no summary, FILES.DIR short of the whole listing.
  EXPECT_LT(whole_numbered_lines(output()), kEntries);
  EXPECT_EQ(term.shown_rows().size(), 5u);
  EXPECT_TRUE(testing::terminal_restored(term));
}

// A stop that comes while the run is held at an entry's write to FILES.DIR
// is made at the next screen operation, the progress text of that entry:
// before the terminal is given back it is sent that entry, although it was
// placed in the grid only then. (With no shell the process group is
// orphaned and the stop itself does nothing: the give-back is followed at
// once by the take-over.)
TEST_F(ProgramConsoleTest, StopSendsTheEntryJustShownBeforeGivingTheTerminalBack) {
  constexpr int kEntries = 20000;
  constexpr int kHeld = 100;
  write_file(dir_.file("LIST.BBS"), numbered_listing(kEntries));
  PtyOptions held = options();
  held.hold = testing::entry_write(dir_.path(), kHeld);
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, held);
  ASSERT_TRUE(term.held());
  term.send_signal(SIGTSTP);
  term.release();
  ASSERT_EQ(term.wait_exit(), 0);
  const std::string& sent = term.output();
  // The give-back shows the cursor and turns wrapping on again.
  const std::size_t given_back = sent.find("\x1b[?7h");
  ASSERT_NE(given_back, std::string::npos);
  testing::TerminalScreen at_the_stop(term.rows(), term.columns());
  at_the_stop.feed(std::string_view(sent).substr(0, given_back));
  EXPECT_EQ(at_the_stop.row_text(5), numbered_entry(kHeld));
  EXPECT_EQ(whole_numbered_lines(output()), kEntries);
  EXPECT_TRUE(testing::terminal_restored(term));
}

}  // namespace
}  // namespace tolvan
