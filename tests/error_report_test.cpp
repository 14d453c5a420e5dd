#include "conversion/error_report.h"

#include <gtest/gtest.h>

namespace tolvan {
namespace {

TEST(ErrorReport, RowHoldsTheNumberAndTheCallSite) {
  EXPECT_EQ(report_text(RunError{53, 7}), "Error 53 at pgm-ctr: 7");
  EXPECT_EQ(report_text(RunError{241, 12}), "Error 241 at pgm-ctr: 12");
}

}  // namespace
}  // namespace tolvan
