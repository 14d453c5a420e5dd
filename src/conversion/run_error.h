// RunError: the one way a run fails. The failing operation throws it with its
// error number; the driver adds the call site, shows the report and ends the
// run. This unit also owns the error numbers and the mapping from a failed
// host call (its errno) to the DOS error code and so to the error number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// DOS error codes that the file units find for themselves, without a failed
// host call to map.
inline constexpr int kDosAccessDenied = 5;
inline constexpr int kDosSharingViolation = 32;
inline constexpr int kDosLockViolation = 33;

// The error number for a DOS error code (0 for "no code given", 34 and above
// for any other).
std::uint8_t error_number_for_dos_code(int dos_code);

// The RunError for a DOS error code.
RunError dos_error(int dos_code);

// The DOS error code for a host errno. ENOENT is "file not found" (2) when the
// directory part of the name exists and "path not found" (3) when it does not.
int dos_code_for_errno(int err, bool directory_part_exists);

// The RunError for a failed open, read or positioning of the file `path`.
RunError host_error(int err, std::string_view path);

// The RunError for a failed write: a full disk, quota or file-size limit is
// error 61 like a short write; everything else goes through the DOS table.
RunError write_error(int err);

// The report row: "Error", the number, " at pgm-ctr:", the call site; each
// number preceded by one blank.
std::string report_text(const RunError& error);

}  // namespace tolvan
