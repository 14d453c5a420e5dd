#include "console/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "console/screen_grid.h"
#include "real_number_text.h"
#include "runtime/run_error.h"
#include "test_files.h"

namespace tolvan {
namespace {

using testing::error_of;
using testing::real_number_text;

struct RealCase {
  double value;
  const char* text;
};

// The table the number text follows, plus the rounding and form boundaries.
constexpr RealCase kRealCases[] = {
    {0, " 0 "},
    {-0.0, " 0 "},
    {42, " 42 "},
    {-3, "-3 "},
    {9999999, " 9999999 "},
    {10000000, " 1E+7 "},
    {12345678, " 1.234568E+7 "},
    {16777216, " 1.677722E+7 "},
    {static_cast<float>(123.456), " 123.456 "},
    {123.456, " 123.456 "},
    {0.5, " .5 "},
    {-0.0625, "-.0625 "},
    {static_cast<float>(0.0000001), " .0000001 "},
    {0.0000001, " .0000001 "},
    {static_cast<float>(0.00000015), " 1.5E-7 "},
    {0.00000015, " 1.5E-7 "},
    {std::numeric_limits<float>::max(), " 3.402823E+38 "},
    {99999995, " 1E+8 "},  // the carry out of the first digit
    {9999999.5, " 1E+7 "},
    {1234567.5, " 1234568 "},     // the eighth digit 5 rounds up
    {1234567.4999, " 1234567 "},  // 4 does not, whatever follows
    {0.1, " .1 "},
    {1.0 / 3, " .3333333 "},
    {2.5, " 2.5 "},
    {100, " 100 "},
    {0.01, " .01 "},
    {-123456789, "-1.234568E+8 "},
    {1e-20, " 1E-20 "},
};

TEST(NumberText, RealValues) {
  for (const RealCase& c : kRealCases) {
    EXPECT_EQ(real_number_text(c.value), c.text) << "value " << c.value;
  }
}

TEST(NumberText, ExactCounts) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, " 0 "},
      {42, " 42 "},
      {9999999, " 9999999 "},
      {10000000, " 1E+7 "},
      {16777217, " 1.677722E+7 "},
      {99999995, " 1E+8 "},
      {18446744073709551615u, " 1.844674E+19 "},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(number_text(value), text) << "count " << value;
  }
}

TEST(NumberText, NotFiniteRaisesErrorSix) {
  const double values[] = {std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (double value : values) {
    EXPECT_EQ(error_of([&] { (void)real_number_text(value); }), kErrorNotFinite) << value;
  }
}

// Each number text shown as the console shows it, followed directly by the
// next text on the same row.
TEST(NumberText, FollowedByTextOnTheSameRow) {
  for (const RealCase& c : kRealCases) {
    ScreenGrid grid(25, 80);
    grid.move_cursor(6, 1);
    grid.print_text(real_number_text(c.value));
    grid.print_text("lines written to FILES.DIR");
    std::string row(grid.row_bytes(6));
    row.erase(row.find_last_not_of(' ') + 1);
    EXPECT_EQ(row, std::string(c.text) + "lines written to FILES.DIR") << "value " << c.value;
  }
}

}  // namespace
}  // namespace tolvan
