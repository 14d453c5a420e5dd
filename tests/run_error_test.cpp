#include "conversion/run_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace tolvan {
namespace {

TEST(RunError, DosCodeTable) {
  struct Row {
    int dos_code;
    int error_number;
  };
  const Row rows[] = {
      {0, 51},  {1, 75},  {2, 53},  {3, 76},  {4, 67},  {5, 75},  {6, 51},  {7, 241},
      {8, 7},   {9, 241}, {10, 241}, {11, 51}, {12, 51}, {13, 51}, {14, 68}, {15, 68},
      {16, 75}, {17, 74}, {18, 53}, {19, 70}, {20, 68}, {21, 71}, {22, 51}, {23, 72},
      {24, 51}, {25, 72}, {26, 72}, {27, 72}, {28, 27}, {29, 72}, {30, 72}, {31, 57},
      {32, 70}, {33, 70}, {34, 75}, {35, 75}, {200, 75},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(error_number_for_dos_code(row.dos_code), row.error_number) << "code " << row.dos_code;
  }
}

TEST(RunError, ErrnoTable) {
  struct Row {
    int err;
    int dos_code;
  };
  const Row rows[] = {
      {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {ELOOP, 3},  {EACCES, 5},  {EPERM, 5},
      {EISDIR, 5},  {EMFILE, 4},       {ENFILE, 4}, {ENOMEM, 8},  {EROFS, 19},
      {ETXTBSY, 32}, {EIO, 31},        {ENXIO, 20}, {ENODEV, 20}, {ENOMEDIUM, 21},
      {EBADF, 6},   {EINVAL, 34},      {EXDEV, 34},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(dos_code_for_errno(row.err, true), row.dos_code) << "errno " << row.err;
  }
  EXPECT_EQ(dos_code_for_errno(ENOENT, true), 2);
  EXPECT_EQ(dos_code_for_errno(ENOENT, false), 3);
}

TEST(RunError, MissingFileOrMissingDirectory) {
  const auto dir = std::filesystem::temp_directory_path() / "tolvan_run_error_test";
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

TEST(RunError, WriteErrors) {
  EXPECT_EQ(write_error(ENOSPC).error_number, 61);
  EXPECT_EQ(write_error(EDQUOT).error_number, 61);
  EXPECT_EQ(write_error(EFBIG).error_number, 61);
  EXPECT_EQ(write_error(EIO).error_number, 57);
  EXPECT_EQ(write_error(EROFS).error_number, 70);
}

TEST(RunError, ReportText) {
  EXPECT_EQ(report_text(RunError{53, 7}), "Error 53 at pgm-ctr: 7");
  EXPECT_EQ(report_text(RunError{241, 12}), "Error 241 at pgm-ctr: 12");
}

}  // namespace
}  // namespace tolvan
