// The whole program started with 1,100 descriptors open, so that the
// terminal is descriptor 1100 and FILES.DIR past it, beyond the 1,024 one
// fd_set holds: no descriptor number makes a wait end at once or spin, in
// the build that waits with pselect as in the one with ppoll.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

#include "program_fixture.h"
#include "terminal_checks.h"

namespace tolvan {
namespace {

using testing::kLongListing;
using testing::PtyOptions;
using testing::PtyTerminal;
using testing::wait_for;
using testing::waits_without_spinning;

// Descriptors open when the program starts: the terminal is the next.
constexpr int kOpenDescriptors = 1100;

// The file descriptor `fd` of process `pid` is open on.
std::string file_of(pid_t pid, int fd) {
  char target[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  return length < 0 ? "" : std::string(target, static_cast<std::size_t>(length));
}

class ConsoleDescriptors : public testing::TerminalRun {
 protected:
  static PtyOptions with_descriptors_open(PtyOptions run) {
    run.open_descriptors = kOpenDescriptors;
    return run;
  }
};

// An arrow key whose "[A" comes after its ESC, once the program has found
// nothing behind the ESC and waits for the rest: it is one key (Up), which
// does not stop the run. (A wait that ends at once would take the ESC alone
// and end the run early.)
TEST_F(ConsoleDescriptors, ArrowKeySplitAfterItsEscIsOneKey) {
  long_listing();
  PtyOptions run = with_descriptors_open(options());
  run.type_ahead = "\x1b";
  run.hold = testing::HeldCall{SYS_ppoll, "/dev/tty", 1};  // the wait after the ESC
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, run);
  ASSERT_TRUE(term.held()) << "no wait for the rest of the key after the ESC";
  EXPECT_EQ(file_of(term.pid(), kOpenDescriptors), "/dev/tty");
  ASSERT_TRUE(term.write_keys("[A"));
  ASSERT_TRUE(term.wait_keys_queued(2));
  term.release();
  ASSERT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(term.shown_rows(), long_run_screen());
  EXPECT_EQ(entries_written(), kLongListing);
  EXPECT_TRUE(testing::terminal_restored(term));
}

// FILES.DIR a FIFO nobody reads yet: the run waits for room without
// spinning, and writes the rest once the FIFO is read.
TEST_F(ConsoleDescriptors, FullFilesDirFifoIsWaitedForWithoutSpinning) {
  long_listing();
  const int reader = files_dir_fifo();
  ASSERT_GE(reader, 0);
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, with_descriptors_open(stalled_options()));
  int waiting = 0;
  ASSERT_TRUE(
      wait_for([&] { return ::ioctl(reader, FIONREAD, &waiting) == 0 && waiting > 60000; }));
  EXPECT_TRUE(waits_without_spinning(term.pid()));
  EXPECT_TRUE(wait_for([&] { return testing::process_state(term.pid()) == 'S'; }));
  std::string taken;
  const auto all_taken = [&] {
    char buffer[65536];
    for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;) {
      taken.append(buffer, static_cast<std::size_t>(got));
    }
    return testing::whole_numbered_lines(taken) == kLongListing;
  };
  EXPECT_TRUE(term.wait_until(all_taken));
  ASSERT_EQ(term.wait_exit(), 0);
  ::close(reader);
  EXPECT_EQ(term.shown_rows(), long_run_screen());
  EXPECT_TRUE(testing::terminal_restored(term));
}

// A terminal nobody reads at the end: the end waits for it without
// spinning, and shows the whole screen once it is read.
TEST_F(ConsoleDescriptors, UnreadTerminalAtTheEndIsWaitedForWithoutSpinning) {
  long_listing();
  PtyTerminal term({TOLVAN_BINARY, "LIST.BBS"}, with_descriptors_open(stalled_options()));
  ASSERT_TRUE(wait_for([&] { return entries_written() == kLongListing; }));
  EXPECT_TRUE(waits_without_spinning(term.pid()));
  EXPECT_TRUE(wait_for([&] { return testing::process_state(term.pid()) == 'S'; }));
  ASSERT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(term.shown_rows(), long_run_screen());
  EXPECT_TRUE(testing::terminal_restored(term));
}

}  // namespace
}  // namespace tolvan
