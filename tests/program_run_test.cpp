#include "program_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "test_files.h"

namespace tolvan::testing {
namespace {

// A checkout under /root lies in a folder that nobody may enter.
TEST(ProgramRun, UnprivilegedRunOfAProgramInAPrivateFolder) {
  if (!running_as_root()) GTEST_SKIP() << "only root can run a program as nobody";
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("private").c_str(), 0700), 0);
  const std::string program = dir.file("private/tolvan");
  std::filesystem::copy_file(TOLVAN_BINARY, program);
  RunOptions options;
  options.unprivileged = true;
  const ProgramRun run = run_without_terminal({program, "MISSING.BBS"}, dir.path(), options);
  EXPECT_EQ(run.exit_code, 1);  // the program ran, as nobody, and found nothing
  ASSERT_FALSE(screen_rows(run).empty());
  EXPECT_EQ(screen_rows(run)[2], "ERROR: MISSING.BBS file not found.");
}

}  // namespace
}  // namespace tolvan::testing
