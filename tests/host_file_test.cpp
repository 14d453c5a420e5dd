#include "runtime/host_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"

namespace tolvan::host {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

bool is_open_descriptor(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

TEST(FileDescriptor, ClosesWhenItGoesAndMovesWithoutClosing) {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    FileDescriptor first(fd);
    FileDescriptor second(std::move(first));
    EXPECT_FALSE(first.is_open());
    EXPECT_EQ(second.get(), fd);
    EXPECT_TRUE(is_open_descriptor(fd));
    FileDescriptor third;
    third = std::move(second);
    EXPECT_TRUE(is_open_descriptor(fd));
  }
  EXPECT_FALSE(is_open_descriptor(fd));

  // Assigning over an open descriptor closes the one it held.
  FileDescriptor held(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int old = held.get();
  held = FileDescriptor(::open("/dev/zero", O_RDONLY | O_CLOEXEC));
  EXPECT_NE(held.get(), old);
  EXPECT_FALSE(is_open_descriptor(old));
}

TEST(FileDescriptor, ReportingCloseGivesTheHostsError) {
  FileDescriptor closed;
  EXPECT_EQ(closed.close_reporting(), 0);
  FileDescriptor open(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(open.close_reporting(), 0);
  EXPECT_FALSE(open.is_open());
  FileDescriptor not_a_file(1000000);  // no such descriptor
  EXPECT_EQ(not_a_file.close_reporting(), EBADF);
  EXPECT_FALSE(not_a_file.is_open());
}

TEST(RetryOnInterrupt, RetriesOnlyInterruptedCalls) {
  int calls = 0;
  EXPECT_EQ(retry_on_interrupt([&] {
              errno = EINTR;
              return ++calls < 3 ? -1 : 7;
            }),
            7);
  EXPECT_EQ(calls, 3);
  calls = 0;
  EXPECT_EQ(retry_on_interrupt([&] {
              ++calls;
              errno = EIO;
              return -1;
            }),
            -1);
  EXPECT_EQ(calls, 1);

  // A call that gives a pointer: null with EINTR is retried, null with errno
  // left alone (the end of a folder) is not, whatever errno held before.
  int value = 0;
  calls = 0;
  EXPECT_EQ(retry_on_interrupt([&]() -> int* {
              if (++calls < 3) {
                errno = EINTR;
                return nullptr;
              }
              return &value;
            }),
            &value);
  EXPECT_EQ(calls, 3);
  calls = 0;
  errno = EINTR;
  EXPECT_EQ(retry_on_interrupt([&]() -> int* {
              ++calls;
              return nullptr;
            }),
            nullptr);
  EXPECT_EQ(calls, 1);
}

volatile std::sig_atomic_t broken_pipe_signals = 0;
void count_broken_pipe(int) { broken_pipe_signals = broken_pipe_signals + 1; }

TEST(WriteWhole, AReaderThatHasGoneFailsWithoutTheSignalWhichIsPutBack) {
  struct sigaction counting {};
  counting.sa_handler = count_broken_pipe;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGPIPE, &counting, &before), 0);
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  ::close(pipe_ends[0]);
  broken_pipe_signals = 0;
  EXPECT_FALSE(write_whole(pipe_ends[1], "text"));
  ::close(pipe_ends[1]);
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGPIPE, &before, &after), 0);
  EXPECT_EQ(broken_pipe_signals, 0);  // ignored for the write
  EXPECT_EQ(after.sa_handler, count_broken_pipe);
}

TEST(WriteWhole, FailsOnAFullDeviceOrAClosedDescriptor) {
  FileDescriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full.is_open());
  EXPECT_FALSE(write_whole(full.get(), "text"));
  EXPECT_FALSE(write_whole(1000000, "text"));  // no such descriptor
}

TEST(WriteWhole, WaitsForRoomUntilEveryByteIsWritten) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK), 0);
  FileDescriptor read_end(pipe_ends[0]);
  FileDescriptor write_end(pipe_ends[1]);
  const std::string bytes(1 << 20, 'x');  // many times what a pipe holds
  std::size_t read_count = 0;
  std::thread reader([&] {
    pollfd ready{read_end.get(), POLLIN, 0};
    char buffer[65536];
    while (read_count < bytes.size() && ::poll(&ready, 1, -1) >= 0) {
      const ssize_t count = ::read(read_end.get(), buffer, sizeof buffer);
      if (count > 0) read_count += static_cast<std::size_t>(count);
    }
  });
  EXPECT_TRUE(write_whole(write_end.get(), bytes));
  reader.join();
  EXPECT_EQ(read_count, bytes.size());
}

class HostFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

// Offsets are 64-bit on every build (a 32-bit one included): a sparse file
// past 4 GiB opens, is a regular file, and reads at its far end the bytes
// written there, not those at the offset cut to 32 bits.
TEST_F(HostFileTest, FilesPastFourGibibytesOpenAndReadAtTheirEnd) {
  static_assert(sizeof(off_t) == 8, "the file past 4 GiB needs 64-bit offsets here too");
  constexpr std::uint64_t kFar = (5ULL << 30) + 7;
  {
    FileDescriptor made(::open(dir_.file("big").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(made.is_open());
    ASSERT_EQ(::pwrite(made.get(), "near", 4, 7), 4);
    ASSERT_EQ(::pwrite(made.get(), "far!", 4, static_cast<off_t>(kFar)), 4);
  }
  Opened big = open_for_reading(dir_.file("big"));
  ASSERT_EQ(big.error, 0);
  EXPECT_TRUE(status_of(big.file).regular);
  char read[8] = {};
  const Transfer far = read_at(big.file, read, sizeof read, kFar);
  EXPECT_EQ(far.error, 0);
  EXPECT_EQ(std::string(read, far.count), "far!");
  const Transfer past = read_at(big.file, read, sizeof read, kFar + 4);
  EXPECT_EQ(past.count, 0u);
  EXPECT_EQ(past.error, 0);
}

TEST_F(HostFileTest, OpensNeverWaitAndLeaveTheFileBlocking) {
  ::mkfifo(dir_.file("fifo").c_str(), 0644);
  // No reader: refused rather than waited on.
  EXPECT_EQ(open_or_create_for_writing(dir_.file("fifo")).error, ENXIO);
  Opened reading = open_for_reading(dir_.file("fifo"));  // no writer: would wait
  ASSERT_EQ(reading.error, 0);
  EXPECT_EQ(::fcntl(reading.file.get(), F_GETFL) & O_NONBLOCK, 0);
  Opened writing = open_or_create_for_writing(dir_.file("fifo"));
  ASSERT_EQ(writing.error, 0);
  EXPECT_EQ(::fcntl(writing.file.get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(open_for_reading(dir_.file("missing")).error, ENOENT);
}

TEST_F(HostFileTest, OpenForWritingCreatesOrKeepsTheFile) {
  write_file(dir_.file("old"), "kept");
  EXPECT_EQ(open_or_create_for_writing(dir_.file("old")).error, 0);
  EXPECT_EQ(read_file(dir_.file("old")), "kept");
  Opened created = open_or_create_for_writing(dir_.file("new"));
  ASSERT_EQ(created.error, 0);
  EXPECT_EQ(::fcntl(created.file.get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(read_file(dir_.file("new")), "");
  EXPECT_EQ(open_or_create_for_writing(dir_.file("nodir/new")).error, ENOENT);
}

TEST_F(HostFileTest, StatusTellsKindsAndFilesApart) {
  write_file(dir_.file("file"), "x");
  write_file(dir_.file("other"), "x");
  ::link(dir_.file("file").c_str(), dir_.file("hard").c_str());
  ::symlink("file", dir_.file("soft").c_str());
  ::mkfifo(dir_.file("fifo").c_str(), 0644);
  const FileStatus file = status_of(open_for_reading(dir_.file("file")).file);
  ASSERT_EQ(file.error, 0);
  EXPECT_TRUE(file.regular);
  EXPECT_EQ(status_of(open_for_reading(dir_.file("hard")).file).identity, file.identity);
  EXPECT_EQ(status_of(open_for_reading(dir_.file("soft")).file).identity, file.identity);
  EXPECT_NE(status_of(open_for_reading(dir_.file("other")).file).identity, file.identity);
  EXPECT_FALSE(status_of(open_for_reading(dir_.file("fifo")).file).regular);
  EXPECT_FALSE(status_of(open_for_reading(dir_.path()).file).regular);
  EXPECT_EQ(status_of(FileDescriptor()).error, EBADF);
}

TEST_F(HostFileTest, StatusTellsAnEmptyFileFromOneWithContent) {
  write_file(dir_.file("full"), "x");
  write_file(dir_.file("empty"), "");
  ::mkfifo(dir_.file("fifo").c_str(), 0644);
  EXPECT_FALSE(status_of(open_for_reading(dir_.file("full")).file).empty);
  EXPECT_TRUE(status_of(open_for_reading(dir_.file("empty")).file).empty);
  EXPECT_TRUE(status_of(open_or_create_for_writing(dir_.file("new")).file).empty);
  // Only a regular file is empty: a FIFO or a folder has no length to keep.
  EXPECT_FALSE(status_of(open_for_reading(dir_.file("fifo")).file).empty);
  EXPECT_FALSE(status_of(open_for_reading(dir_.path()).file).empty);
}

// The errno of lock_without_waiting on `path` in a process of its own (0
// when it got the lock).
int lock_from_another_process(const std::string& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    Opened opened = open_or_create_for_writing(path);
    _exit(opened.error != 0 ? 255 : lock_without_waiting(opened.file));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(HostFileTest, LockIsHeldUntilTheFileIsClosed) {
  write_file(dir_.file("file"), "x");
  Opened first = open_or_create_for_writing(dir_.file("file"));
  EXPECT_EQ(lock_without_waiting(first.file), 0);
  const int refused = lock_from_another_process(dir_.file("file"));
  EXPECT_TRUE(refused == EWOULDBLOCK || refused == EAGAIN || refused == EACCES) << refused;
  first.file.close();
  EXPECT_EQ(lock_from_another_process(dir_.file("file")), 0);
}

TEST_F(HostFileTest, PathTests) {
  write_file(dir_.file("file"), "x");
  ::mkdir(dir_.file("dir").c_str(), 0755);
  ::symlink("file", dir_.file("to_file").c_str());
  ::symlink("dir", dir_.file("to_dir").c_str());
  ::symlink("nowhere", dir_.file("dangling").c_str());
  ::mkfifo(dir_.file("fifo").c_str(), 0644);
  struct Row {
    std::string name;
    bool regular, folder, exists;
  };
  const Row rows[] = {
      {"file", true, false, true},      {"dir", false, true, true},
      {"to_file", true, false, true},   {"to_dir", false, true, true},
      {"dangling", false, false, true}, {"fifo", false, false, true},
      {"missing", false, false, false}, {"file/x", false, false, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_regular_file(dir_.file(row.name)), row.regular) << row.name;
    EXPECT_EQ(is_folder(dir_.file(row.name)), row.folder) << row.name;
    EXPECT_EQ(exists(dir_.file(row.name)), row.exists) << row.name;
  }
}

TEST_F(HostFileTest, FolderScanGivesEveryName) {
  write_file(dir_.file("b"), "");
  ::mkdir(dir_.file("a").c_str(), 0755);
  std::vector<std::string> names;
  FolderScan scan(dir_.path());
  while (const auto name = scan.next()) names.emplace_back(*name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a", "b"}));
  FolderScan missing(dir_.file("missing"));
  EXPECT_FALSE(missing.next());
}

}  // namespace
}  // namespace tolvan::host
