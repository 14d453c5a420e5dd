// The fixture of the whole program's runs on a terminal (the Console*
// suites): a folder of its own, the long numbered listing, FILES.DIR read
// back, the screen of a whole run, and bounded waits for states the test
// reads without touching the terminal (a terminal nobody reads must stay so).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "numbered_listing.h"
#include "program_run.h"
#include "pty_terminal.h"
#include "test_files.h"

namespace tolvan::testing {

// Long enough that the run is still going when the test acts.
inline constexpr int kLongListing = 20000;
// The entry at whose write to FILES.DIR a run is held while the test acts.
inline constexpr int kHeldEntry = 100;
// A terminal this size that is not read takes no output: clearing it is
// more than the pseudo-terminal's buffers hold.
inline constexpr int kStalledSize = 400;
// The sanitizer build's leak check cannot run under a tracer.
inline const std::string kTracedSanitizerOptions = "ASAN_OPTIONS=detect_leaks=0";

// Waits, checking every millisecond and reading nothing, until `predicate`
// holds; false on timeout.
inline bool wait_for(const std::function<bool()>& predicate,
                     std::chrono::milliseconds timeout = kTerminalTimeout) {
  for (const auto deadline = std::chrono::steady_clock::now() + timeout;;) {
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::poll(nullptr, 0, 1);
  }
}

// Whether process `pid` is stopped (by a stop signal, not by a tracer).
inline bool stopped(pid_t pid) { return process_state(pid) == 'T'; }

// The processor time process `pid` has had, user and system, in clock ticks;
// -1 when it cannot be read.
inline long long processor_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t end = stat.rfind(')');
  if (end == std::string::npos) return -1;
  // After the name: the state (field 3) and on to utime and stime (14, 15).
  std::istringstream fields(stat.substr(end + 2));
  std::string skipped;
  for (int field = 3; field < 14 && fields >> skipped; ++field) {
  }
  long long user = 0;
  long long system = 0;
  return fields >> user >> system ? user + system : -1;
}

// Whether process `pid`, waiting, stays off the processor: no more than
// 50 ms of processor time in the next half second (a wait that spins takes
// most of it, even on a busy machine).
inline ::testing::AssertionResult waits_without_spinning(pid_t pid) {
  const long long before = processor_ticks(pid);
  const long long bound = ::sysconf(_SC_CLK_TCK) / 20;
  long long now = before;
  if (wait_for([&] { return (now = processor_ticks(pid)) - before > bound; },
               std::chrono::milliseconds(500))) {
    return ::testing::AssertionFailure()
           << "spins: " << (now - before) << " clock ticks of processor time in its wait";
  }
  return ::testing::AssertionSuccess();
}

class TerminalRun : public ::testing::Test {
 protected:
  PtyOptions options(int rows = 25, int columns = 80) const {
    PtyOptions result;
    result.rows = rows;
    result.columns = columns;
    result.working_directory = dir_.path();
    return result;
  }
  // A terminal that is not read (see kStalledSize).
  PtyOptions stalled_options() const { return options(kStalledSize, kStalledSize); }
  // The run held at the write of entry kHeldEntry.
  PtyOptions held(PtyOptions run) const {
    run.hold = entry_write(dir_.path(), kHeldEntry);
    return run;
  }
  void long_listing() const { write_file(dir_.file("LIST.BBS"), numbered_listing(kLongListing)); }
  // FILES.DIR made a FIFO; the read end of it, which does not wait (-1 when
  // either fails).
  int files_dir_fifo() const {
    if (::mkfifo(dir_.file("FILES.DIR").c_str(), 0644) != 0) return -1;
    return ::open(dir_.file("FILES.DIR").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  // FILES.DIR as it stands.
  std::string output() const { return read_file(dir_.file("FILES.DIR")); }
  // Whole entries in FILES.DIR so far; 0 before it is made.
  int entries_written() const {
    std::ifstream in(dir_.file("FILES.DIR"), std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    return whole_numbered_lines(written);
  }
  // The screen of a whole run of the long listing.
  static std::vector<std::string> long_run_screen() {
    return {kBanner,
            "",
            "",
            "",
            numbered_entry(kLongListing),
            " " + std::to_string(kLongListing) + " lines written to FILES.DIR",
            "Done."};
  }
  // Waits, not reading the terminal, until the whole of FILES.DIR is written
  // and the run then waits (for the terminal, at its end).
  bool wait_whole_and_waiting(const PtyTerminal& term) const {
    return wait_for([&] { return entries_written() == kLongListing; }) &&
           wait_for([&] { return process_state(term.pid()) == 'S'; });
  }

  TempDir dir_;
};

}  // namespace tolvan::testing
