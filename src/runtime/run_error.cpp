#include "runtime/run_error.h"

#include <iterator>

namespace tolvan {

namespace {

// Error numbers by DOS error code 0 to 33; 34 and above give 75.
constexpr std::uint8_t kNumberByDosCode[] = {
    51, 75, 53, 76, 67, 75, 51, 241, 7,  241, 241, 51, 51, 51, 68, 68, 75,
    74, 53, 70, 68, 71, 51, 72, 51,  72, 72,  72,  27, 72, 72, 57, 70, 70,
};
constexpr std::uint8_t kNumberForOtherCodes = 75;

}  // namespace

std::uint8_t error_number_for_dos_code(int dos_code) {
  if (dos_code < 0 || dos_code >= static_cast<int>(std::size(kNumberByDosCode))) {
    return kNumberForOtherCodes;
  }
  return kNumberByDosCode[dos_code];
}

RunError dos_error(int dos_code) { return RunError{error_number_for_dos_code(dos_code)}; }

}  // namespace tolvan
