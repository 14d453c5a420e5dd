#include "conversion/conversion_driver.h"

#include <gtest/gtest.h>

namespace tolvan {
namespace {

// The whole program's runs are in the program_*_test.cpp files.
TEST(CommandTail, ArgumentsJoinedWithOneBlank) {
  const char* argv[] = {"tolvan", "LIST.BBS", "extra", " x"};
  EXPECT_EQ(command_tail(4, argv), "LIST.BBS extra  x");
  EXPECT_EQ(command_tail(1, argv), "");
}

}  // namespace
}  // namespace tolvan
