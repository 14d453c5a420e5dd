#include "conversion/call_site.h"

#include <gtest/gtest.h>

namespace tolvan {
namespace {

// The manual's table and the report rely on the steps listing every site
// once, in number order, with a step named for each.
TEST(CallSite, StepsListEverySiteInOrder) {
  int expected = 1;
  for (const CallSiteStep& entry : kCallSiteSteps) {
    EXPECT_EQ(entry.site, expected) << entry.step;
    EXPECT_FALSE(entry.step.empty()) << "site " << expected;
    ++expected;
  }
}

}  // namespace
}  // namespace tolvan
