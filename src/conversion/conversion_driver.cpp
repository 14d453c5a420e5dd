#include "conversion/conversion_driver.h"

#include <csignal>
#include <new>
#include <optional>

#include "conversion/call_site.h"
#include "conversion/error_report.h"
#include "conversion/listing_search.h"
#include "conversion/program_option.h"
#include "runtime/run_error.h"

namespace tolvan {

namespace {

constexpr std::string_view kBanner = "WildCat *.BBS To TBBS *.DIR convertion utility 0.1";
constexpr std::string_view kDirectoryFileName = "files.dir";
constexpr std::string_view kEsc = "\x1b";
constexpr int kProgressRow = 5;
constexpr int kProgressColumn = 1;

}  // namespace

std::string command_tail(int argc, const char* const* argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

int run_program(int argc, const char* const* argv) {
  // The existence test is made first for the option tails alone, so that
  // every other run's calls are as they always were.
  if (const std::optional<ProgramOption> option = program_option(argc, argv)) {
    bool exists = true;  // out of memory: the run's own test reports it
    try {
      exists = listing_exists(option_name(*option)).has_value();
    } catch (const std::bad_alloc&) {
    }
    if (!exists) return answer_option(*option) ? 0 : kExitRunError;
  }
  int exit_code = kExitRunError;
  try {
    ConsoleDisplay console;
    exit_code = ConversionDriver(console).run(argc, argv);
    if (!console.give_back()) exit_code = kExitRunError;
  } catch (...) {
    // Not even the report could be formed; the console's destructor has
    // handed the terminal back.
    exit_code = kExitRunError;
  }
  // Looked at once more now that the dispositions are back (a signal from
  // here on ends the process itself), so that none that came is lost.
  if (const int signal_number = ConsoleDisplay::termination_signal()) {
    exit_code = kExitSignalBase + signal_number;
  }
  return exit_code;
}

int ConversionDriver::run(int argc, const char* const* argv) {
  // The one catch for every step of the run.
  try {
    step(kSiteTakeOver);
    console_.take_over();
    step(kSiteCommandTail);
    const std::string tail = command_tail(argc, argv);
    convert_listing(tail);
  } catch (const RunError& error) {
    stop_with_report(error);
  } catch (const std::bad_alloc&) {
    stop_with_report(RunError{kErrorOutOfMemory});
  } catch (const BreakRequest& request) {
    // The break key leaves the exit code as it is; a signal from outside sets its own.
    if (request.signal_number != SIGQUIT) exit_code_ = kExitSignalBase + request.signal_number;
  }
  close_files();
  return exit_code_;
}

void ConversionDriver::convert_listing(std::string_view tail) {
  step(kSiteClearScreen);
  console_.clear_screen();
  step(kSiteBanner);
  console_.print_text(kBanner);
  step(kSiteBannerLineEnd);
  console_.print_line_end();
  step(kSiteBannerBlankRow);
  console_.print_line_end();

  // Only blanks are skipped; a tab in front of the name stays part of it.
  const std::size_t start = tail.find_first_not_of(' ');
  const std::string_view listing_name =
      start == std::string_view::npos ? std::string_view() : tail.substr(start);
  step(kSiteListingExists);
  const std::optional<std::string> listing_path = listing_exists(listing_name);
  if (!listing_path) {
    show_not_found(listing_name);
    return;
  }

  step(kSiteOpenListing);
  listing_.open_listing(*listing_path);
  step(kSiteCreateDirectoryFile);
  directory_.create_directory_file(kDirectoryFileName, listing_.identity());
  if (convert()) {
    // The one close that reports: a write the host deferred fails only here.
    step(kSiteCloseDirectoryFile);
    directory_.close_checked();
    close_files();
    show_summary();
  }
}

void ConversionDriver::stop_with_report(RunError error) {
  error.call_site = site_;
  exit_code_ = kExitRunError;
  show_report(error);
}

void ConversionDriver::show_report(const RunError& error) {
  try {
    // The report is shown whatever the break flag says.
    console_.print_line_end();
    console_.print_report_text(report_text(error));
  } catch (const std::bad_alloc&) {
  }
}

void ConversionDriver::show_not_found(std::string_view listing_name) {
  // Set first, so that a break during the messages cannot end as a success.
  exit_code_ = kExitNotFound;
  step(kSiteNotFoundPrefix);
  console_.print_text("ERROR: ");
  step(kSiteNotFoundName);
  console_.print_text(listing_name);
  step(kSiteNotFoundSuffix);
  console_.print_text(" file not found.");
  step(kSiteNotFoundLineEnd);
  console_.print_line_end();
  step(kSiteNotFoundBlankRow);
  console_.print_line_end();
  step(kSiteSyntax);
  console_.print_text("Syntax: TOLVAN filename.BBS");
  step(kSiteSyntaxLineEnd);
  console_.print_line_end();
  step(kSiteSyntaxBlankRow);
  console_.print_line_end();
  step(kSiteOutputNote);
  console_.print_text("Output will be written to FILES.DIR");
  step(kSiteOutputNoteLineEnd);
  console_.print_line_end();
}

bool ConversionDriver::convert() {
  for (;;) {
    step(kSiteAtEnd);
    if (listing_.at_end()) return true;
    step(kSiteReadLine);
    // In the reader's buffer until the next read: the entry refers to it.
    const std::string_view input_line = listing_.read_line();
    step(kSiteConvertLine);
    if (const auto entry = converter_.convert_line(input_line)) {
      step(kSiteWriteText);  // forming the entry's text as well as writing it
      const std::string_view text = converter_.entry_text(*entry);
      if (const std::string_view rest = directory_.write_text(text); !rest.empty()) [[unlikely]] {
        write_rest(rest);
      }
      step(kSiteEndLine);
      if (const std::string_view rest = directory_.end_line(); !rest.empty()) [[unlikely]] {
        write_rest(rest);
      }
      step(kSiteMoveCursor);
      console_.move_cursor(kProgressRow, kProgressColumn);
      step(kSiteScreenText);
      const std::string_view shown = screen_text(text);
      step(kSiteProgressText);
      console_.print_text(shown);
      step(kSiteProgressLineEnd);
      console_.print_line_end();
    }
    // Polled after every line, path lines and the last line included.
    step(kSitePollKey);
    if (console_.poll_key() == kEsc) return false;
  }
}

void ConversionDriver::write_rest(std::string_view rest) {
  while (!rest.empty()) {
    console_.wait_for_file_room(directory_.descriptor());
    rest = directory_.write_text(rest);
  }
}

void ConversionDriver::show_summary() {
  step(kSiteSummaryCount);
  console_.print_count(converter_.lines_written());
  step(kSiteSummaryText);
  console_.print_text("lines written to FILES.DIR");
  step(kSiteSummaryLineEnd);
  console_.print_line_end();
  step(kSiteDone);
  console_.print_text("Done.");
  step(kSiteDoneLineEnd);
  console_.print_line_end();
}

void ConversionDriver::close_files() {
  // Most recently opened first.
  directory_.close();
  listing_.close();
}

}  // namespace tolvan
