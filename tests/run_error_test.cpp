#include "conversion/run_error.h"

#include <gtest/gtest.h>

namespace tolvan {
namespace {

TEST(RunError, DosCodeTable) {
  struct Row {
    int dos_code;
    int error_number;
  };
  const Row rows[] = {
      {0, 51},  {1, 75},  {2, 53},   {3, 76},  {4, 67},   {5, 75},  {6, 51},  {7, 241},
      {8, 7},   {9, 241}, {10, 241}, {11, 51}, {12, 51},  {13, 51}, {14, 68}, {15, 68},
      {16, 75}, {17, 74}, {18, 53},  {19, 70}, {20, 68},  {21, 71}, {22, 51}, {23, 72},
      {24, 51}, {25, 72}, {26, 72},  {27, 72}, {28, 27},  {29, 72}, {30, 72}, {31, 57},
      {32, 70}, {33, 70}, {34, 75},  {35, 75}, {200, 75},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(error_number_for_dos_code(row.dos_code), row.error_number) << "code " << row.dos_code;
  }
}

TEST(RunError, ReportText) {
  EXPECT_EQ(report_text(RunError{53, 7}), "Error 53 at pgm-ctr: 7");
  EXPECT_EQ(report_text(RunError{241, 12}), "Error 241 at pgm-ctr: 12");
}

}  // namespace
}  // namespace tolvan
