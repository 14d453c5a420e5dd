#include "runtime/run_error.h"

#include <gtest/gtest.h>

namespace tolvan {
namespace {

// A few DOS codes, each with the failure a user meets it in, rather than the
// table again: a copy of the table would pass whatever the table says.
TEST(RunError, DosCodesGiveTheNumbersUsersMeet) {
  struct Example {
    int dos_code;
    int error_number;
    const char* why;
  };
  const Example examples[] = {
      {2, 53, "file not found: the listing vanished after the existence test"},
      {3, 76, "path not found: FILES.DIR a link into a missing folder"},
      {5, 75, "access denied: a read-only FILES.DIR"},
      {19, 70, "disk write-protected: a read-only file system"},
      {31, 57, "general failure: an input/output error"},
      {33, 70, "lock violation: FILES.DIR locked by another run"},
      {0, 51, "no code given: an internal error"},
      {34, 75, "the first code past the table: any other failure"},
      {200, 75, "far past the table"},
      {-1, 75, "no DOS code at all"},
  };
  for (const Example& example : examples) {
    EXPECT_EQ(error_number_for_dos_code(example.dos_code), example.error_number) << example.why;
    EXPECT_EQ(dos_error(example.dos_code).error_number, example.error_number) << example.why;
  }
}

}  // namespace
}  // namespace tolvan
