// Number text: the form in which the console shows a count. A sign position
// ("-" or a blank), up to 7 significant digits rounded by the eighth digit of
// the value's exact decimal expansion, fixed point or exponent form, and one
// trailing blank: 42 gives " 42 ", 10000000 gives " 1E+7 ".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvan {

// The number text of an exact count.
std::string number_text(std::uint64_t value);

// The rule itself: the magnitude is 0.digits x 10^exponent, `digits` its
// exact decimal digits (the first not 0; all of them, or enough that the
// ninth and later do not matter). An empty `digits` is zero.
std::string number_text_from_digits(bool negative, std::string_view digits, int exponent);

}  // namespace tolvan
