// The number text of any real value, by the console's number text rule
// (console/number_text.h). The program shows only exact counts, so this form
// of the rule lives with its tests and benchmarks alone.
#pragma once

#include <string>

namespace tolvan::testing {

// The number text of `value`. Throws RunError 6 when it is not finite.
std::string real_number_text(double value);

}  // namespace tolvan::testing
