#include "conversion/conversion_driver.h"

#include <csignal>
#include <new>

#include "conversion/call_site.h"
#include "conversion/listing_search.h"
#include "conversion/run_error.h"

namespace tolvan {

namespace {

constexpr std::string_view kBanner = "WildCat *.BBS To TBBS *.DIR convertion utility 0.1";
constexpr std::string_view kDirectoryFileName = "files.dir";
constexpr std::string_view kEsc = "\x1b";
constexpr int kProgressRow = 5;
constexpr int kProgressColumn = 1;

// Runs one call of the sequence; a RunError it raises gets the call's site.
template <typename Call>
decltype(auto) at(CallSite site, Call&& call) {
  try {
    return call();
  } catch (RunError& error) {
    error.call_site = site;
    throw;
  } catch (const std::bad_alloc&) {
    throw RunError{kErrorOutOfMemory, site};
  }
}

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
  int exit_code = kExitRunError;
  try {
    ConsoleDisplay console;
    exit_code = ConversionDriver(console).run(argc, argv);
    if (!console.hand_back()) exit_code = kExitRunError;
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
  std::string tail;
  try {
    at(kSiteTakeOver, [&] { console_.take_over(); });
    tail = at(kSiteCommandTail, [&] { return command_tail(argc, argv); });
  } catch (const RunError& error) {
    exit_code_ = kExitRunError;
    show_report(error);
    return exit_code_;
  }
  return run(tail);
}

int ConversionDriver::run(std::string_view tail) {
  try {
    at(kSiteClearScreen, [&] { console_.clear_screen(); });
    at(kSiteBanner, [&] { console_.print_text(kBanner); });
    at(kSiteBannerLineEnd, [&] { console_.print_line_end(); });
    at(kSiteBannerBlankRow, [&] { console_.print_line_end(); });

    // Only blanks are skipped; a tab in front of the name stays part of it.
    const std::size_t start = tail.find_first_not_of(' ');
    const std::string_view listing_name =
        start == std::string_view::npos ? std::string_view() : tail.substr(start);
    if (!at(kSiteListingExists, [&] { return listing_exists(listing_name); })) {
      show_not_found(listing_name);
      return exit_code_;
    }

    at(kSiteOpenListing, [&] { listing_.open_listing(listing_name); });
    at(kSiteCreateDirectoryFile,
       [&] { directory_.create_directory_file(kDirectoryFileName, listing_.identity()); });
    if (convert()) {
      // The one close that reports: a write the host deferred fails only here.
      at(kSiteCloseDirectoryFile, [&] { directory_.close_checked(); });
      close_files();
      show_summary();
    }
  } catch (const RunError& error) {
    exit_code_ = kExitRunError;
    show_report(error);
  } catch (const BreakRequest& request) {
    // The break key leaves the exit code as it is; a signal from outside sets its own.
    if (request.signal_number != SIGQUIT) exit_code_ = kExitSignalBase + request.signal_number;
  }
  close_files();
  return exit_code_;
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
  at(kSiteNotFoundPrefix, [&] { console_.print_text("ERROR: "); });
  at(kSiteNotFoundName, [&] { console_.print_text(listing_name); });
  at(kSiteNotFoundSuffix, [&] { console_.print_text(" file not found."); });
  at(kSiteNotFoundLineEnd, [&] { console_.print_line_end(); });
  at(kSiteNotFoundBlankRow, [&] { console_.print_line_end(); });
  at(kSiteSyntax, [&] { console_.print_text("Syntax: TOLVAN filename.BBS"); });
  at(kSiteSyntaxLineEnd, [&] { console_.print_line_end(); });
  at(kSiteSyntaxBlankRow, [&] { console_.print_line_end(); });
  at(kSiteOutputNote, [&] { console_.print_text("Output will be written to FILES.DIR"); });
  at(kSiteOutputNoteLineEnd, [&] { console_.print_line_end(); });
}

bool ConversionDriver::convert() {
  while (!at(kSiteAtEnd, [&] { return listing_.at_end(); })) {
    const std::string input_line = at(kSiteReadLine, [&] { return listing_.read_line(); });
    if (const auto entry =
            at(kSiteConvertLine, [&] { return converter_.convert_line(input_line); })) {
      at(kSiteWriteText, [&] { directory_.write_text(entry_text(*entry)); });
      at(kSiteEndLine, [&] { directory_.end_line(); });
      at(kSiteMoveCursor, [&] { console_.move_cursor(kProgressRow, kProgressColumn); });
      const std::string text = at(kSiteScreenText, [&] { return screen_text(*entry); });
      at(kSiteProgressText, [&] { console_.print_text(text); });
      at(kSiteProgressLineEnd, [&] { console_.print_line_end(); });
    }
    // Polled after every line, path lines and the last line included.
    if (at(kSitePollKey, [&] { return console_.poll_key(); }) == kEsc) return false;
  }
  return true;
}

void ConversionDriver::show_summary() {
  at(kSiteSummaryCount, [&] { console_.print_count(converter_.lines_written()); });
  at(kSiteSummaryText, [&] { console_.print_text("lines written to FILES.DIR"); });
  at(kSiteSummaryLineEnd, [&] { console_.print_line_end(); });
  at(kSiteDone, [&] { console_.print_text("Done."); });
  at(kSiteDoneLineEnd, [&] { console_.print_line_end(); });
}

void ConversionDriver::close_files() {
  // Most recently opened first.
  directory_.close();
  listing_.close();
}

}  // namespace tolvan
