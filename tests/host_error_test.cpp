#include "runtime/host_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace tolvan {
namespace {

// A few failures of host calls, each with where a user meets it and the
// error number shown, rather than the table again.
TEST(HostError, FailuresGiveTheNumbersUsersMeet) {
  struct Example {
    int err;
    int error_number;
    const char* why;
  };
  const Example examples[] = {
    {EACCES, 75, "a listing the user may not read: access denied"},
    {EISDIR, 75, "FILES.DIR is a folder: access denied"},
    {EMFILE, 67, "no descriptor left: too many open files"},
    {EROFS, 70, "FILES.DIR on a read-only file system: write-protected"},
    {EIO, 57, "a disk that fails a read: general failure"},
    {ENXIO, 68, "a FIFO with no reader: unknown unit"},
#if TOLVAN_HAVE_ENOMEDIUM
    {ENOMEDIUM, 71, "a drive with no medium: drive not ready"},
#elif defined(ENOMEDIUM)
    {ENOMEDIUM, 75, "a build without ENOMEDIUM (another system's profile): any other"},
#endif
    {ENOMEM, 7, "the kernel out of memory: insufficient memory"},
    {EXDEV, 75, "a failure the table does not name: any other"},
  };
  for (const Example& example : examples) {
    EXPECT_EQ(host_error(example.err, "FILES.DIR").error_number, example.error_number)
        << example.why;
  }
}

TEST(HostError, LockHeldByAnotherIsALockViolation) {
  // flock answers EWOULDBLOCK, a record lock EAGAIN or EACCES.
  for (const int err : {EWOULDBLOCK, EAGAIN, EACCES}) {
    EXPECT_EQ(lock_error(err, "FILES.DIR").error_number, 70) << err;
  }
  // Any other failure of the lock is what it is.
  EXPECT_EQ(lock_error(ENOLCK, "FILES.DIR").error_number, 75);
  EXPECT_EQ(lock_error(EIO, "FILES.DIR").error_number, 57);
}

TEST(HostError, MissingFileOrMissingDirectory) {
  const auto dir = std::filesystem::temp_directory_path() / "tolvan_host_error_test";
  std::filesystem::create_directories(dir);
  EXPECT_EQ(host_error(ENOENT, (dir / "NOFILE.BBS").string()).error_number, 53);
  EXPECT_EQ(host_error(ENOENT, (dir / "nodir" / "NOFILE.BBS").string()).error_number, 76);
  EXPECT_EQ(host_error(ENOENT, "NO_SUCH_FILE_IN_CWD").error_number, 53);
  // A folder part that is a file is no folder.
  const auto file = dir / "plain";
  std::ofstream(file) << "x";
  EXPECT_EQ(host_error(ENOENT, (file / "X").string()).error_number, 76);
  std::filesystem::remove_all(dir);
}

TEST(HostError, WriteErrors) {
  EXPECT_EQ(write_error(ENOSPC).error_number, 61);
  EXPECT_EQ(write_error(EDQUOT).error_number, 61);
  EXPECT_EQ(write_error(EFBIG).error_number, 61);
  EXPECT_EQ(write_error(EIO).error_number, 57);
  EXPECT_EQ(write_error(EROFS).error_number, 70);
  // A pipe or FIFO whose reader has gone.
  EXPECT_EQ(write_error(EPIPE).error_number, 68);
}

}  // namespace
}  // namespace tolvan
