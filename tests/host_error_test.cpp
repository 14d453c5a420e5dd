#include "textfile/host_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace tolvan {
namespace {

TEST(HostError, ErrnoTable) {
  struct Row {
    int err;
    int dos_code;
  };
  const Row rows[] = {
      {ENOTDIR, 3},  {ENAMETOOLONG, 3}, {ELOOP, 3},  {EACCES, 5},  {EPERM, 5},
      {EISDIR, 5},   {EMFILE, 4},       {ENFILE, 4}, {ENOMEM, 8},  {EROFS, 19},
      {ETXTBSY, 32}, {EIO, 31},         {ENXIO, 20}, {ENODEV, 20}, {ENOMEDIUM, 21},
      {EBADF, 6},    {EINVAL, 34},      {EXDEV, 34}, {EPIPE, 20},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(dos_code_for_errno(row.err, true), row.dos_code) << "errno " << row.err;
  }
  EXPECT_EQ(dos_code_for_errno(ENOENT, true), 2);
  EXPECT_EQ(dos_code_for_errno(ENOENT, false), 3);
}

TEST(HostError, MissingFileOrMissingDirectory) {
  const auto dir = std::filesystem::temp_directory_path() / "tolvan_host_error_test";
  std::filesystem::create_directories(dir);
  EXPECT_EQ(host_error(ENOENT, (dir / "NOFILE.BBS").string()).error_number, 53);
  EXPECT_EQ(host_error(ENOENT, (dir / "nodir" / "NOFILE.BBS").string()).error_number, 76);
  EXPECT_EQ(host_error(ENOENT, "NO_SUCH_FILE_IN_CWD").error_number, 53);
  // A directory part that is a file is no directory.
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
