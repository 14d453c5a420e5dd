#include "conversion/error_report.h"

namespace tolvan {

std::string report_text(const RunError& error) {
  return "Error " + std::to_string(error.error_number) +
         " at pgm-ctr: " + std::to_string(error.call_site);
}

}  // namespace tolvan
