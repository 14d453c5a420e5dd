// Which of the host's ways the built program uses: the Linux calls where the
// build took them, the POSIX twins in a build with TOLVAN_PORTABLE (every wait
// by pselect, the record lock alone), seen in the binary's imports and in a
// traced run.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "program_run.h"
#include "runtime/host_file.h"
#include "test_files.h"
#include "traced_run.h"

namespace tolvan {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The names of the functions the program takes from shared libraries.
std::string imported_functions() {
  const testing::ProgramRun nm =
      testing::run_without_terminal({"/usr/bin/nm", "-D", "--undefined-only", TOLVAN_BINARY}, "");
  EXPECT_EQ(nm.exit_code, 0) << nm.standard_error;
  return nm.standard_output;
}

bool imports(const std::string& symbols, const std::string& name) {
  return std::regex_search(symbols, std::regex("\\b" + name + "(@|\\b)"));
}

TEST(ProgramHostCalls, WaitsAreThoseTheBuildChose) {
  SKIP_FOR_FOREIGN_PROGRAM("a static program imports nothing (its locks are traced below)");
  const std::string symbols = imported_functions();
  if (TOLVAN_WAIT_WITH_PPOLL) {
    EXPECT_TRUE(imports(symbols, "ppoll"));
  } else {
    EXPECT_FALSE(imports(symbols, "ppoll"));
    EXPECT_TRUE(imports(symbols, "pselect"));
  }
  // No wait of any kind goes through poll itself.
  EXPECT_FALSE(imports(symbols, "poll"));
}

TEST(ProgramHostCalls, LocksAreThoseTheBuildChose) {
  SKIP_WITHOUT_STRACE();
  if (!TOLVAN_FOREIGN_PROGRAM) {  // a static program imports nothing
    EXPECT_EQ(imports(imported_functions(), "flock"), host::kLocksAreOpenFileLocks);
  }
  TempDir dir;
  write_file(dir.file("LIST.BBS"), "A.ZIP        one\r\n");
  const std::string trace = dir.file("lock.trace");
  const testing::ProgramRun run = testing::run_under_strace(
      {"-o", trace, "-e", "trace=/^(fcntl|fcntl64|flock)$"}, {"LIST.BBS"}, dir.path());
  EXPECT_EQ(run.exit_code, 0);
  const std::string traced = read_file(trace);
  // flock only beside the record lock, where the two are lock managers of
  // their own; the record lock held by the open file where the host has one.
  EXPECT_EQ(traced.find("flock(") != std::string::npos, host::kLocksAreOpenFileLocks) << traced;
  if (TOLVAN_HAVE_OFD_SETLK) {
    EXPECT_NE(traced.find("F_OFD_SETLK"), std::string::npos) << traced;
  } else {
    EXPECT_EQ(traced.find("F_OFD_SETLK"), std::string::npos) << traced;
    EXPECT_NE(traced.find("F_SETLK,"), std::string::npos) << traced;
  }
}

}  // namespace
}  // namespace tolvan
