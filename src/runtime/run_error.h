// RunError: the one way a run fails. The failing operation throws it with its
// error number; the driver adds the call site, shows the report
// (conversion/error_report.h) and ends the run. This unit also owns the error
// numbers and the table from a DOS error code to the error number; the errno
// of a failed host call is mapped to a DOS code beside it (host_error.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvan {

struct RunError {
  std::uint8_t error_number = 0;
  // Which call in the driver's sequence failed; 0 until the driver fills it in.
  int call_site = 0;
};

// Error numbers raised by the program itself.
inline constexpr std::uint8_t kErrorArgumentOutOfRange = 5;  // cursor off the screen
inline constexpr std::uint8_t kErrorOutOfMemory = 7;         // an allocation failed
inline constexpr std::uint8_t kErrorNotFinite = 6;           // number text of inf or NaN
inline constexpr std::uint8_t kErrorStringTooLong = 15;      // over kMaxStringLength
inline constexpr std::uint8_t kErrorDiskFull = 61;           // short write
inline constexpr std::uint8_t kErrorInputPastEnd = 62;       // read with no line left
inline constexpr std::uint8_t kErrorBadFileName = 64;        // empty name or wildcards

// The longest byte string the program handles.
inline constexpr std::size_t kMaxStringLength = 32750;

// The error number for a DOS error code (0 for "no code given", 34 and above
// for any other).
std::uint8_t error_number_for_dos_code(int dos_code);

// The RunError for a DOS error code.
RunError dos_error(int dos_code);

}  // namespace tolvan
