// The run-time error report's row, as the conversion shows it below the
// cursor when a run stops on a RunError.
#pragma once

#include <string>

#include "runtime/run_error.h"

namespace tolvan {

// The report row: "Error", the number, " at pgm-ctr:", the call site; each
// number preceded by one blank.
std::string report_text(const RunError& error);

}  // namespace tolvan
