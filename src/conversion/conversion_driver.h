// ConversionDriver: the whole run, from the banner to the exit code. It owns
// the order of every step, the listing's name, the two open files and the
// exit code; the rules and the input and output belong to the units it calls.
#pragma once

#include <string>
#include <string_view>

#include "console/console_display.h"
#include "conversion/call_site.h"
#include "conversion/listing_line_converter.h"
#include "runtime/run_error.h"
#include "textfile/directory_writer.h"
#include "textfile/listing_reader.h"

namespace tolvan {

// Exit codes besides 0 (normal end, ESC, the break key).
inline constexpr int kExitNotFound = 1;
inline constexpr int kExitRunError = 2;      // a run-time error report was shown
inline constexpr int kExitSignalBase = 128;  // plus the number of a termination signal

// The text typed after the program's name: the arguments joined with one
// blank between them.
std::string command_tail(int argc, const char* const* argv);

// Sets up the console, runs the conversion, hands the console back and
// returns the exit code: the program's entry. A tail of --help or --version
// that names no listing is answered first instead (program_option.h): 0, or
// 2 when the answer could not be written. No exception leaves it: out of
// memory anywhere is the report of error 7, or exit code 2 alone where not
// even the report can be formed. A termination signal that has come by the
// give-back makes 128 + its number, whatever the run's own end.
int run_program(int argc, const char* const* argv);

// Every call that can fail is a step with its own call site (call_site.h):
// the driver marks the step before making the call, and run catches once
// for all of them, stamping the marked site on the RunError (a failed
// allocation is error 7 there).
class ConversionDriver {
 public:
  explicit ConversionDriver(ConsoleDisplay& console) : console_(console) {}
  ConversionDriver(const ConversionDriver&) = delete;
  ConversionDriver& operator=(const ConversionDriver&) = delete;

  // The whole run: takes the console over, takes the listing's name from
  // the arguments (leading blanks skipped) and converts it. Every way out
  // closes FILES.DIR, then the listing, and returns the exit code.
  int run(int argc, const char* const* argv);

 private:
  // Marks `site` as the step in progress: a failure from here to the next
  // mark is reported at it.
  void step(CallSite site) { site_ = site; }
  // The steps of the run from the banner on; throws what they throw.
  void convert_listing(std::string_view tail);
  // Ends the run with the report of `error` at the step in progress.
  void stop_with_report(RunError error);
  // The run-time error report; when even it runs out of memory, the exit
  // code alone tells.
  void show_report(const RunError& error);
  void show_not_found(std::string_view listing_name);
  // Returns false when ESC stopped the conversion.
  bool convert();
  // Writes to FILES.DIR what a write handed back for want of room in a pipe
  // or a device, each time after the console's wait for room, where the
  // run's signals and the break key get in; at the step in progress. Out of
  // the per-line path: only a pipe or a device with no room comes here.
  [[gnu::noinline]] void write_rest(std::string_view rest);
  void show_summary();
  void close_files();

  ConsoleDisplay& console_;
  ListingReader listing_;
  DirectoryWriter directory_;
  ListingLineConverter converter_;
  CallSite site_{};  // the step in progress; none (0) before the first
  int exit_code_ = 0;
};

}  // namespace tolvan
