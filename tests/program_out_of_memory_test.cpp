// The whole program out of memory at every allocation of a small run in
// turn, through a shim that makes the Nth allocation fail: each run ends
// either as the run does without the failure or with the report of error 7
// (exit 2), never with an abort, and the terminal is always restored.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "conversion/call_site.h"
#include "program_run.h"
#include "pty_terminal.h"
#include "terminal_checks.h"
#include "test_files.h"

namespace tolvan {
namespace {

using testing::ProgramRun;
using testing::PtyOptions;
using testing::PtyTerminal;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Rows = std::vector<std::string>;

using testing::kBanner;
// The entry texts are longer than either standard library
// keeps in a string itself (15 bytes in libstdc++, 22 in libc++), so the run
// allocates in its middle too, where a failure is reported.
const std::string kListing = "@C:\\BBS\\FILES\\GAMES\r\nA.ZIP        one\r\nB.ZIP        two\r\n";
const std::string kOutput =
    "C:\\BBS\\FILES\\GAMES\\A.ZIP A.ZIP one\r\nC:\\BBS\\FILES\\GAMES\\B.ZIP B.ZIP two\r\n";
const std::string kTypedAhead = "zz";
const Rows kScreen = {
    kBanner, "", "", "", "C:\\BBS\\FILES\\GAMES\\B.ZIP B.ZIP two", " 2 lines written to FILES.DIR",
    "Done."};

// Whether `row` is the report of error 7 at one of the run's call sites.
bool out_of_memory_report(const std::string& row) {
  const std::string prefix = "Error 7 at pgm-ctr: ";
  if (row.rfind(prefix, 0) != 0) return false;
  const std::string site = row.substr(prefix.size());
  if (site.empty() || site.find_first_not_of("0123456789") != std::string::npos) return false;
  const int number = std::stoi(site);
  return number >= 1 && number <= static_cast<int>(std::size(kCallSiteSteps));
}

class ProgramOutOfMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef TOLVAN_SANITIZE
    GTEST_SKIP() << "the sanitizers' allocator stands in the shim's place";
#endif
    write_file(dir_.file("LIST.BBS"), kListing);
  }
  // The shim, failing allocation `fail_at` (0: none), counting them all.
  std::vector<std::string> shim(int fail_at) const {
    return {std::string("LD_PRELOAD=") + FAIL_MALLOC_SHIM,
            "FAIL_MALLOC_AT=" + std::to_string(fail_at), "FAIL_MALLOC_COUNT=" + count_path()};
  }
  // In the run's folder: nothing there looks for it.
  std::string count_path() const { return dir_.file("allocations.count"); }
  int allocations() const {
    std::ifstream in(count_path());
    int count = 0;
    in >> count;
    return count;
  }
  PtyOptions options(int fail_at) const {
    PtyOptions result;
    result.working_directory = dir_.path();
    result.environment = shim(fail_at);
    // Echoed before the start: something on the screen for the run to clear.
    result.type_ahead = kTypedAhead;
    return result;
  }
  TempDir dir_;
};

TEST_F(ProgramOutOfMemoryTest, EveryAllocationInTurnInATerminal) {
  SKIP_FOR_FOREIGN_PROGRAM("a static program of another C library takes no preloaded allocator");
  int count = 0;
  {
    PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, options(0));
    ASSERT_EQ(term.wait_exit(), 0);
    ASSERT_EQ(term.shown_rows(), kScreen);
    count = allocations();
  }
  ASSERT_GT(count, 10);
  int reports = 0;
  for (int fail_at = 1; fail_at <= count; ++fail_at) {
    SCOPED_TRACE(::testing::Message() << "allocation " << fail_at << " of " << count);
    PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, options(fail_at));
    const int code = term.wait_exit();
    ASSERT_TRUE(code == 0 || code == 2) << "exit code " << code;
    const Rows rows = term.shown_rows();
    if (code == 0) {
      EXPECT_EQ(rows, kScreen);
      EXPECT_EQ(read_file(dir_.file("FILES.DIR")), kOutput);
    } else {
      // The report; or the whole run when only its give-back failed; or
      // nothing (but the echo of the keys typed ahead) when not even the
      // console's first grid could be had.
      const bool reported = !rows.empty() && out_of_memory_report(rows.back());
      EXPECT_TRUE(reported || rows == kScreen || rows == Rows{kTypedAhead})
          << ::testing::PrintToString(rows);
      reports += reported;
    }
    // Once the terminal is taken over, the screen is the run's alone, even
    // where an output ran out of memory before it was sent.
    if (term.output().find("\x1b[?25l") != std::string::npos) {
      for (const std::string& row : rows) {
        EXPECT_EQ(row.find(kTypedAhead), std::string::npos) << ::testing::PrintToString(rows);
      }
    }
    EXPECT_TRUE(testing::terminal_restored(term));
  }
  EXPECT_GT(reports, 0);
}

// The listing by its name and in small letters, which is found by reading
// the folder (and the C library allocates for that).
TEST_F(ProgramOutOfMemoryTest, EveryAllocationInTurnWithoutATerminal) {
  SKIP_FOR_FOREIGN_PROGRAM("a static program of another C library takes no preloaded allocator");
  for (const std::string name : {"LIST.BBS", "list.bbs"}) {
    SCOPED_TRACE(name);
    testing::RunOptions counted;
    counted.environment = shim(0);
    const ProgramRun normal = testing::run_headless({name}, dir_.path(), counted);
    ASSERT_EQ(normal.exit_code, 0);
    ASSERT_EQ(testing::screen_rows(normal), kScreen);
    const int count = allocations();
    // Few: without a terminal the run allocates nothing per line or per entry.
    ASSERT_GT(count, 0) << "the shim counted no allocation";
    int reports = 0;
    for (int fail_at = 1; fail_at <= count; ++fail_at) {
      SCOPED_TRACE(::testing::Message() << "allocation " << fail_at << " of " << count);
      testing::RunOptions failing;
      failing.environment = shim(fail_at);
      const ProgramRun run = testing::run_headless({name}, dir_.path(), failing);
      ASSERT_TRUE(run.exit_code == 0 || run.exit_code == 2) << "exit code " << run.exit_code;
      const Rows rows = testing::screen_rows(run);
      if (run.exit_code == 0) {
        EXPECT_EQ(rows, kScreen);
        EXPECT_EQ(read_file(dir_.file("FILES.DIR")), kOutput);
      } else {
        // The report, or nothing at all when the rows could not be formed.
        const bool reported = !rows.empty() && out_of_memory_report(rows.back());
        EXPECT_TRUE(reported || run.standard_error.empty()) << run.standard_error;
        reports += reported;
      }
    }
    EXPECT_GT(reports, 0);
  }
}

}  // namespace
}  // namespace tolvan
