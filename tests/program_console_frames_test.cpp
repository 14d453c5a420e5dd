// The whole program on a terminal: the screen follows the run while it makes
// progress, whether or not anything more is drawn.
#include <gtest/gtest.h>

#include "program_fixture.h"
#include "terminal_checks.h"
#include "traced_run.h"

namespace tolvan {
namespace {

using testing::kBanner;
using testing::kLongListing;
using testing::kTracedSanitizerOptions;
using testing::numbered_entry;
using testing::numbered_listing;
using testing::PtyOptions;
using testing::PtyTerminal;
using testing::write_file;

class ConsoleFrames : public testing::TerminalRun {};

// Two entries, then path lines that draw nothing: the entries are shown
// while the path lines are still being read, not only at the end. Every read
// of the listing from the third on is slowed down, so the run lasts many
// frame intervals after the last entry is drawn.
TEST_F(ConsoleFrames, EntriesAreShownWhileLinesThatDrawNothingAreRead) {
  SKIP_WITHOUT_STRACE();
  std::string listing = "A.ZIP        one\r\nB.ZIP        two\r\n";
  for (int i = 0; i < 20000; ++i) listing += "@P\r\n";
  write_file(dir_.file("LIST.BBS"), listing);
  PtyOptions traced = options();
  traced.environment = {testing::kTracedSanitizerOptions};
  PtyTerminal term({testing::strace_path(), "-o", "/dev/null", "-e", "trace=pread64", "-e",
                    "inject=pread64:delay_enter=2ms:when=3+", TOLVAN_BINARY, "LIST.BBS"},
                   traced);
  const auto entries_shown = [&] {
    return term.row_text(1) == kBanner && term.row_text(5) == "B.ZIP B.ZIP two";
  };
  // The summary marks the run's end.
  ASSERT_TRUE(term.wait_until([&] { return entries_shown() || !term.row_text(6).empty(); }));
  EXPECT_TRUE(entries_shown() && term.row_text(6).empty())
      << "first shown with row 6 \"" << term.row_text(6) << "\", row 5 \"" << term.row_text(5)
      << "\"";
  ASSERT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(term.shown_rows(),
            (std::vector<std::string>{kBanner, "", "", "", "B.ZIP B.ZIP two",
                                      " 2 lines written to FILES.DIR", "Done."}));
  EXPECT_TRUE(testing::terminal_restored(term));
}

// The terminal is sent frames, not every entry: a long run sends a small
// part of what one write per entry would, and ends showing the whole grid.
TEST_F(ConsoleFrames, LongRunIsSentAsFrames) {
  write_file(dir_.file("LIST.BBS"), numbered_listing(kLongListing));
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, options());
  ASSERT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(term.shown_rows(),
            (std::vector<std::string>{kBanner, "", "", "", numbered_entry(kLongListing),
                                      " 20000 lines written to FILES.DIR", "Done."}));
  // One write per entry sends each entry's changed cells, 20 bytes or more.
  EXPECT_LT(term.output().size(), std::size_t{20} * kLongListing / 10);
  EXPECT_TRUE(testing::terminal_restored(term));
}

}  // namespace
}  // namespace tolvan
