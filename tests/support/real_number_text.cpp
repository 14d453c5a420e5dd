#include "real_number_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "console/number_text.h"
#include "runtime/run_error.h"

namespace tolvan::testing {
namespace {

// A double's exact decimal expansion has at most 767 significant digits, so
// this many digits after the first leave nothing for printf to round.
constexpr int kExactPrecision = 800;

}  // namespace

std::string real_number_text(double value) {
  if (!std::isfinite(value)) throw RunError{kErrorNotFinite};
  if (value == 0) return " 0 ";
  // glibc prints the exact expansion: "d.ddd...e+XX".
  char buffer[kExactPrecision + 16];
  std::snprintf(buffer, sizeof buffer, "%.*e", kExactPrecision, std::fabs(value));
  const std::string_view printed(buffer);
  const std::size_t e_at = printed.find('e');
  std::string digits(1, printed[0]);
  digits += printed.substr(2, e_at - 2);
  const int exponent = std::atoi(buffer + e_at + 1) + 1;
  return number_text_from_digits(std::signbit(value), digits, exponent);
}

}  // namespace tolvan::testing
