// ConversionDriver: the whole run, from the banner to the exit code. It owns
// the order of every step, the listing's name, the two open files and the
// exit code; the rules and the input and output belong to the units it calls.
#pragma once

#include <string>
#include <string_view>

#include "console/console_display.h"
#include "conversion/listing_line_converter.h"
#include "textfile/directory_writer.h"
#include "textfile/listing_reader.h"

namespace tolvan {

// Exit codes besides 0 (normal end, ESC, the break key).
inline constexpr int kExitNotFound = 1;
inline constexpr int kExitRunError = 2;  // a run-time error report was shown
inline constexpr int kExitSignalBase = 128;  // plus the number of a termination signal

// The text typed after the program's name: the arguments joined with one
// blank between them.
std::string command_tail(int argc, const char* const* argv);

// Sets up the console, runs the conversion, hands the console back and
// returns the exit code: the program's entry.
int run_program(int argc, const char* const* argv);

class ConversionDriver {
 public:
  explicit ConversionDriver(ConsoleDisplay& console) : console_(console) {}
  ConversionDriver(const ConversionDriver&) = delete;
  ConversionDriver& operator=(const ConversionDriver&) = delete;

  // One run over the listing named by `tail` (leading blanks skipped). Every
  // way out closes FILES.DIR, then the listing, and returns the exit code.
  int run(std::string_view tail);

 private:
  void show_not_found(std::string_view listing_name);
  // Returns false when ESC stopped the conversion.
  bool convert();
  void show_summary();
  void close_files();

  ConsoleDisplay& console_;
  ListingReader listing_;
  DirectoryWriter directory_;
  ListingLineConverter converter_;
  int exit_code_ = 0;
};

}  // namespace tolvan
