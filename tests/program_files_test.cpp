// The whole program, run with no terminal, where its two files meet the rest
// of the system: failed host calls injected with strace, races held open at
// the call, other programs and other runs on the same files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include "program_run.h"
#include "runtime/host_file.h"
#include "test_files.h"
#include "traced_run.h"

namespace tolvan {
namespace {

using testing::ProgramRun;
using testing::read_file;
using testing::screen_rows;
using testing::write_file;
using Rows = std::vector<std::string>;

using testing::kBanner;
const std::string kListing = "A.ZIP        first\r\nB.ZIP        second\r\n";
const std::string kOutput = "A.ZIP A.ZIP first\r\nB.ZIP B.ZIP second\r\n";
const Rows kDone = {kBanner, "", "", "", "B.ZIP B.ZIP second", " 2 lines written to FILES.DIR",
                    "Done."};
// The screen of a run that converted kListing and then stopped with `report`.
Rows after_conversion(const std::string& report) {
  return {kBanner, "", "", "", "B.ZIP B.ZIP second", "", report};
}
// The screen of a run that stopped with `report` before the first entry.
Rows before_conversion(const std::string& report) { return {kBanner, "", "", report}; }

// A look at a file that a test makes fail.
struct FailedLook {
  std::string traced;  // the file whose calls are counted ("" the folder)
  std::string call;
  std::string when;      // among the calls of that name on that file
  std::string argument;  // the listing's name: in small letters, found by reading the folder
};

std::string described(const FailedLook& look) {
  return look.call + " #" + look.when + " of " + (look.traced.empty() ? "the folder" : look.traced);
}

// The kinds of lock another program can hold on FILES.DIR.
enum class Lock { kFlock, kRecord, kLockf, kOpenFileRecord };

class ProgramFilesTest : public ::testing::Test {
 protected:
  ProgramFilesTest() {
    char resolved[PATH_MAX];
    // strace and /proc name files by their real path.
    folder_ = ::realpath(dir_.path().c_str(), resolved) != nullptr ? resolved : dir_.path();
    write_file(path("LIST.BBS"), kListing);
  }
  std::string path(std::string_view name) const { return folder_ + "/" + std::string(name); }
  std::string output() const { return read_file(path("FILES.DIR")); }
  ProgramRun run(const std::vector<std::string>& args) {
    return testing::run_headless(args, folder_);
  }
  ProgramRun run_under_strace(const std::vector<std::string>& options) {
    return testing::run_under_strace(options, {"LIST.BBS"}, folder_);
  }
  // A run in which one look at a file (or at the folder) fails with `error`,
  // over an old FILES.DIR.
  ProgramRun run_with_failed_look(const FailedLook& look, const std::string& error) {
    const std::string traced = look.traced.empty() ? folder_ : path(look.traced);
    write_file(path("FILES.DIR"), "old contents");
    // The listing by its full path, so that its looks by name are traced too.
    return testing::run_under_strace(
        {"-P", traced, "-e", "trace=" + look.call, "-e",
         "inject=" + look.call + ":error=" + error + ":when=" + look.when},
        {path(look.argument)}, folder_);
  }

  // Another program holding a lock of kind `lock` on FILES.DIR stops the
  // run before anything is emptied; once it is gone the run goes through.
  void expect_lock_stops_the_run(Lock lock);

  testing::TempDir dir_;
  std::string folder_;
};

TEST_F(ProgramFilesTest, FailedFileStatusCallsAreReportedAtTheOpen) {
  SKIP_FOR_FOREIGN_PROGRAM(
      "it counts the calls glibc makes (musl looks at files by stat and open)");
  SKIP_WITHOUT_STRACE();
  struct Row {
    std::string file;
    std::string when;  // 1 reads the status flags, 2 sets them
    std::string report;
  };
  const Row rows[] = {
      {"LIST.BBS", "1", "Error 57 at pgm-ctr: 15"},
      {"LIST.BBS", "2", "Error 57 at pgm-ctr: 15"},
      {"FILES.DIR", "1", "Error 57 at pgm-ctr: 16"},
      {"FILES.DIR", "2", "Error 57 at pgm-ctr: 16"},
  };
  for (const Row& row : rows) {
    write_file(path("FILES.DIR"), "old contents");
    const ProgramRun result = run_under_strace({"-P", path(row.file), "-e", "trace=fcntl", "-e",
                                                "inject=fcntl:error=EIO:when=" + row.when});
    EXPECT_EQ(result.exit_code, 2) << row.file << " " << row.when;
    EXPECT_EQ(screen_rows(result), before_conversion(row.report)) << row.file << " " << row.when;
    EXPECT_EQ(output(), "old contents");
  }
}

// A signal can cut a look at a file short (network and user-space file
// systems); the look is made again and the run ends as with no signal.
TEST_F(ProgramFilesTest, InterruptedFileLooksAreMadeAgain) {
  SKIP_FOR_FOREIGN_PROGRAM(
      "it counts the calls glibc makes (musl looks at files by stat and open)");
  SKIP_WITHOUT_STRACE();
  const FailedLook looks[] = {
      {"LIST.BBS", "newfstatat", "2", "LIST.BBS"},   // the existence test
      {"LIST.BBS", "fcntl", "1", "LIST.BBS"},        // the status flags read at the open
      {"LIST.BBS", "fcntl", "2", "LIST.BBS"},        // and set
      {"LIST.BBS", "newfstatat", "4", "LIST.BBS"},   // the open file's status
      {"FILES.DIR", "fcntl", "1", "LIST.BBS"},       // the same at the open of FILES.DIR
      {"FILES.DIR", "fcntl", "2", "LIST.BBS"},       // and set
      {"FILES.DIR", "newfstatat", "1", "LIST.BBS"},  // its status
      {"", "newfstatat", "2", "list.bbs"},           // the folder's status as it is opened
      {"", "getdents64", "1", "list.bbs"},           // its names
  };
  for (const FailedLook& look : looks) {
    const ProgramRun result = run_with_failed_look(look, "EINTR");
    EXPECT_EQ(result.exit_code, 0) << described(look);
    EXPECT_EQ(screen_rows(result), kDone) << described(look);
    EXPECT_EQ(output(), kOutput) << described(look);
  }
}

// The host out of memory while the listing is looked for is error 7, not a
// listing that is not there.
TEST_F(ProgramFilesTest, LooksOutOfMemoryAreError7) {
  SKIP_FOR_FOREIGN_PROGRAM(
      "it counts the calls glibc makes (musl looks at files by stat and open)");
  SKIP_WITHOUT_STRACE();
  const FailedLook looks[] = {
      {"LIST.BBS", "newfstatat", "2", "LIST.BBS"},  // the existence test
      {"", "getdents64", "1", "list.bbs"},          // the folder's names
  };
  for (const FailedLook& look : looks) {
    const ProgramRun result = run_with_failed_look(look, "ENOMEM");
    EXPECT_EQ(result.exit_code, 2) << described(look);
    EXPECT_EQ(screen_rows(result), before_conversion("Error 7 at pgm-ctr: 34")) << described(look);
    EXPECT_EQ(output(), "old contents") << described(look);
  }
}

// Where the host defers a write (network and quota-managed file systems), the
// last close is where it fails.
TEST_F(ProgramFilesTest, FailedLastCloseOfFilesDirIsReportedOnTheNormalEnd) {
  SKIP_WITHOUT_STRACE();
  struct Row {
    std::string error;
    std::string report;
  };
  const Row rows[] = {
      {"EIO", "Error 57 at pgm-ctr: 31"},
      {"ENOSPC", "Error 61 at pgm-ctr: 31"},
      {"EDQUOT", "Error 61 at pgm-ctr: 31"},
      {"EFBIG", "Error 61 at pgm-ctr: 31"},
      {"EINTR", ""},  // the descriptor is gone, and nothing says a write was lost
  };
  for (const Row& row : rows) {
    const ProgramRun result = run_under_strace(
        {"-P", path("FILES.DIR"), "-e", "trace=close", "-e", "inject=close:error=" + row.error});
    EXPECT_EQ(result.exit_code, row.report.empty() ? 0 : 2) << row.error;
    EXPECT_EQ(screen_rows(result), row.report.empty() ? kDone : after_conversion(row.report))
        << row.error;
    EXPECT_EQ(output(), kOutput);
  }
}

TEST_F(ProgramFilesTest, FailedCloseAfterAnotherErrorStaysSilent) {
  SKIP_WITHOUT_STRACE();
  write_file(path("LIST.BBS"), "A.ZIP        first\r\n" + std::string(32751, 'x') + "\r\n");
  const ProgramRun result = run_under_strace(
      {"-P", path("FILES.DIR"), "-e", "trace=close", "-e", "inject=close:error=EIO"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(screen_rows(result),
            (Rows{kBanner, "", "", "", "A.ZIP A.ZIP first", "", "Error 15 at pgm-ctr: 18"}));
}

// A line over the maximum string length is 15 in the block where it passes
// the limit; the blocks after it are never read. The first block is read at
// the open, so block k of the listing is its (k + 1)th read.
TEST_F(ProgramFilesTest, LineOverMaximumLengthIsError15BeforeTheNextBlockIsRead) {
  SKIP_WITHOUT_STRACE();
  // Bytes 32,640 to 32,767 (block 255) take the line past 32,750 bytes.
  write_file(path("LIST.BBS"), std::string(33000, 'x') + "\r\n");
  struct Row {
    std::string when;
    std::string report;
  };
  const Row rows[] = {
      {"256", "Error 57 at pgm-ctr: 18"},  // block 255 itself fails
      {"257", "Error 15 at pgm-ctr: 18"},  // block 256 is never asked for
  };
  for (const Row& row : rows) {
    const ProgramRun result = run_under_strace({"-P", path("LIST.BBS"), "-e", "trace=pread64", "-e",
                                                "inject=pread64:error=EIO:when=" + row.when});
    EXPECT_EQ(result.exit_code, 2) << row.when;
    EXPECT_EQ(screen_rows(result), before_conversion(row.report)) << row.when;
  }
}

TEST_F(ProgramFilesTest, ListingThatIsFilesDirIsError70AndUntouched) {
  enum class Link { kNone, kSymbolic, kHard };
  struct Row {
    std::string file;  // holds the listing
    Link link;
    std::string link_name;  // a link to `file`
    std::string argument;
  };
  const Row rows[] = {
      {"FILES.DIR", Link::kNone, "", "FILES.DIR"},
      {"FILES.DIR", Link::kNone, "", "files.dir"},
      {"FILES.DIR", Link::kSymbolic, "LINK.BBS", "LINK.BBS"},
      {"FILES.DIR", Link::kHard, "HARD.BBS", "hard.bbs"},
      {"LIST.BBS", Link::kSymbolic, "FILES.DIR", "LIST.BBS"},
  };
  int number = 0;
  for (const Row& row : rows) {
    const std::string folder = path("case" + std::to_string(++number));
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string target = folder + "/" + row.file, link = folder + "/" + row.link_name;
    write_file(target, kListing);
    if (row.link == Link::kSymbolic) {
      ASSERT_EQ(::symlink(row.file.c_str(), link.c_str()), 0);
    } else if (row.link == Link::kHard) {
      ASSERT_EQ(::link(target.c_str(), link.c_str()), 0);
    }
    // A bound on what a run that reads its own output could write.
    testing::RunOptions options;
    options.file_size_limit = 1 << 20;
    const ProgramRun result = testing::run_headless({row.argument}, folder, options);
    EXPECT_EQ(result.exit_code, 2) << row.argument;
    EXPECT_EQ(screen_rows(result), before_conversion("Error 70 at pgm-ctr: 16")) << row.argument;
    EXPECT_EQ(read_file(target), kListing) << row.argument;
  }
}

TEST_F(ProgramFilesTest, SecondRunInTheFolderIsError70AndTheFirstEndsWhole) {
  write_file(path("OTHER.BBS"), "C.ZIP        other\r\n");
  // The first run stands at its second write, the first entry's line end.
  testing::HeldRun first({"LIST.BBS"}, folder_, {SYS_write, path("FILES.DIR"), 2});
  ASSERT_TRUE(first.held());
  ASSERT_EQ(output(), "A.ZIP A.ZIP first");
  const ProgramRun second = run({"OTHER.BBS"});
  EXPECT_EQ(second.exit_code, 2);
  EXPECT_EQ(screen_rows(second), before_conversion("Error 70 at pgm-ctr: 16"));
  EXPECT_EQ(output(), "A.ZIP A.ZIP first");
  const ProgramRun result = first.finish();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(screen_rows(result), kDone);
  EXPECT_EQ(output(), kOutput);
}

TEST_F(ProgramFilesTest, DeviceOrPipeAsFilesDirIsWrittenAsItIs) {
  ASSERT_EQ(::symlink("/dev/null", path("FILES.DIR").c_str()), 0);
  const ProgramRun to_null = run({"LIST.BBS"});
  EXPECT_EQ(to_null.exit_code, 0);
  EXPECT_EQ(screen_rows(to_null), kDone);

  ASSERT_EQ(::unlink(path("FILES.DIR").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("FILES.DIR").c_str(), 0644), 0);
  // The reader is there before the run; the output fits in the pipe.
  const int reader = ::open(path("FILES.DIR").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const ProgramRun to_pipe = run({"LIST.BBS"});
  EXPECT_EQ(to_pipe.exit_code, 0);
  EXPECT_EQ(screen_rows(to_pipe), kDone);
  std::string received(kOutput.size() + 1, '\0');
  const ssize_t count = ::read(reader, received.data(), received.size());
  ::close(reader);
  EXPECT_EQ(received.substr(0, count < 0 ? 0 : count), kOutput);
}

// A link into a folder that is not there names a path that is not found.
TEST_F(ProgramFilesTest, LinkIntoAMissingFolderIsError76) {
  ASSERT_EQ(::symlink("nowhere/FILES.DIR", path("FILES.DIR").c_str()), 0);
  const ProgramRun result = run({"LIST.BBS"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(screen_rows(result), before_conversion("Error 76 at pgm-ctr: 16"));
  // A link whose folder is there is followed and the file made.
  ASSERT_EQ(::mkdir(path("nowhere").c_str(), 0755), 0);
  EXPECT_EQ(run({"LIST.BBS"}).exit_code, 0);
  EXPECT_EQ(read_file(path("nowhere/FILES.DIR")), kOutput);
}

void ProgramFilesTest::expect_lock_stops_the_run(Lock lock) {
  write_file(path("FILES.DIR"), "old contents");
  const int held = ::open(path("FILES.DIR").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  switch (lock) {
    case Lock::kFlock:
      ASSERT_EQ(::flock(held, LOCK_EX), 0);
      break;
    case Lock::kRecord:
      ASSERT_EQ(::fcntl(held, F_SETLK, &whole), 0);
      break;
    case Lock::kLockf:
      ASSERT_EQ(::lockf(held, F_TLOCK, 0), 0);
      break;
    case Lock::kOpenFileRecord:
      ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &whole), 0);
      break;
  }
  const ProgramRun result = run({"LIST.BBS"});
  ::close(held);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(screen_rows(result), before_conversion("Error 70 at pgm-ctr: 16"));
  EXPECT_EQ(output(), "old contents");
  // Once the lock is gone the run goes through.
  EXPECT_EQ(run({"LIST.BBS"}).exit_code, 0);
  EXPECT_EQ(output(), kOutput);
}

// Another program holding a record lock on FILES.DIR, of any kind, stops the
// run before anything is emptied.
TEST_F(ProgramFilesTest, FilesDirLockedByAnotherProgramIsError70) {
  for (const Lock lock : {Lock::kRecord, Lock::kLockf, Lock::kOpenFileRecord}) {
    SCOPED_TRACE(static_cast<int>(lock));
    expect_lock_stops_the_run(lock);
  }
}

// The same for another program's flock lock, which only a build that takes
// an flock lock itself can see.
TEST_F(ProgramFilesTest, FilesDirFlockedByAnotherProgramIsError70) {
  if (!host::kLocksAreOpenFileLocks) {
    GTEST_SKIP() << "the record lock alone, the POSIX way, cannot see another program's flock "
                    "lock";
  }
  expect_lock_stops_the_run(Lock::kFlock);
}

// A FILES.DIR is truncated only when it holds something: on ext4 a
// truncation to zero makes the close write the whole file back. The bytes
// come out the same whatever was there.
TEST_F(ProgramFilesTest, FilesDirIsTruncatedOnlyWhenItHoldsSomething) {
  SKIP_WITHOUT_STRACE();
  struct Row {
    std::string case_name;
    std::optional<std::string> before;  // FILES.DIR before the run; none: no file
    int truncations;
  };
  const Row rows[] = {
      {"no FILES.DIR", std::nullopt, 0},
      {"an empty FILES.DIR", "", 0},
      {"a FILES.DIR with content", std::string(100, 'X'), 1},
      {"a FILES.DIR of one byte", "X", 1},
  };
  for (const Row& row : rows) {
    ::unlink(path("FILES.DIR").c_str());
    if (row.before) write_file(path("FILES.DIR"), *row.before);
    const std::string trace = path("truncate.trace");
    const ProgramRun result =
        run_under_strace({"-o", trace, "-P", path("FILES.DIR"), "-e", "trace=ftruncate"});
    EXPECT_EQ(result.exit_code, 0) << row.case_name;
    EXPECT_EQ(screen_rows(result), kDone) << row.case_name;
    EXPECT_EQ(output(), kOutput) << row.case_name;
    const std::string traced = read_file(trace);
    // ftruncate64 on 32-bit Linux.
    const std::regex truncation(R"(\bftruncate(64)?\()");
    const auto truncations = static_cast<int>(std::distance(
        std::sregex_iterator(traced.begin(), traced.end(), truncation), std::sregex_iterator()));
    EXPECT_EQ(truncations, row.truncations) << row.case_name << "\n" << traced;
  }
}

// Another program writes an empty FILES.DIR and lets it go between the run's
// look at it and its lock: what it wrote is still emptied.
TEST_F(ProgramFilesTest, FilesDirWrittenBeforeTheLockIsEmptied) {
  write_file(path("FILES.DIR"), "");
  // The first lock the run takes: flock, or the record lock after the two
  // calls that make the descriptor wait.
  const testing::HeldCall lock = host::kLocksAreOpenFileLocks
                                     ? testing::HeldCall{SYS_flock, path("FILES.DIR"), 1}
                                     : testing::HeldCall{SYS_fcntl, path("FILES.DIR"), 3};
  testing::HeldRun held({"LIST.BBS"}, folder_, lock);
  ASSERT_TRUE(held.held());
  write_file(path("FILES.DIR"), std::string(100, 'X'));
  const ProgramRun result = held.finish();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(screen_rows(result), kDone);
  EXPECT_EQ(output(), kOutput);
}

// The listing is swapped for something else while the run stands at its open,
// after the existence test has found a regular file there.
TEST_F(ProgramFilesTest, ListingSwappedAtTheOpenForNoRegularFileIsError75) {
  SKIP_FOR_FOREIGN_PROGRAM(
      "it counts the calls glibc makes (musl looks at files by stat and open)");
  enum class Swap { kFifo, kDevice };
  for (const Swap swap : {Swap::kFifo, Swap::kDevice}) {
    write_file(path("LIST.BBS"), kListing);
    write_file(path("FILES.DIR"), "old contents");
    testing::HeldRun held({path("LIST.BBS")}, folder_, {SYS_openat, path("LIST.BBS")});
    ASSERT_TRUE(held.held());
    if (swap == Swap::kFifo) {
      ASSERT_EQ(::mkfifo(path("NEW").c_str(), 0644), 0);  // with no writer, ever
    } else {
      ASSERT_EQ(::symlink("/dev/zero", path("NEW").c_str()), 0);  // endless, no line end
    }
    ASSERT_EQ(::rename(path("NEW").c_str(), path("LIST.BBS").c_str()), 0);
    const ProgramRun result = held.finish();
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(screen_rows(result), before_conversion("Error 75 at pgm-ctr: 15"));
    EXPECT_EQ(output(), "old contents");
    ::unlink(path("LIST.BBS").c_str());
  }
}

}  // namespace
}  // namespace tolvan
