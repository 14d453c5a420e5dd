// The file system as the program sees it: the one place that makes file
// calls. An open file is a FileDescriptor that closes itself. Every call but
// the close goes through retry_on_interrupt, the looks at a file too: a
// signal can cut those short on network and user-space file systems, and an
// interrupted look must not pass for a missing file. Nothing here decides:
// failures come back as errno values, which the reader, the writer and the
// name rules turn into RunErrors by their own rules. Only running out of
// memory in a look or a scan raises std::bad_alloc, as a failed allocation
// does, for it must not pass for a missing file either.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tolvan::host {

// Calls `call` again while it fails with EINTR; returns its last result. A
// call fails with -1, or with a null pointer and errno set (errno is cleared
// before such a call: readdir's end is a null pointer that leaves it as it
// was). A -1 always sets errno, so nothing is cleared before the others.
template <typename Call>
auto retry_on_interrupt(Call call) -> decltype(call()) {
  decltype(call()) result;
  bool interrupted;
  do {
    if constexpr (std::is_pointer_v<decltype(result)>) {
      errno = 0;
      result = call();
      interrupted = result == nullptr && errno == EINTR;
    } else {
      result = call();
      interrupted = result == -1 && errno == EINTR;
    }
  } while (interrupted);
  return result;
}

// Writes all of `bytes` to `fd`. A write that does not go through, for want
// of room (EAGAIN on a descriptor that does not wait) or cut short by a
// signal (EINTR), calls `on_no_room(fd)`: true to try again, false to stop
// with the rest unwritten. A partial write goes on with the rest; bytes once
// accepted are never sent again. Returns what is left, empty when all went
// out, with the errno of a failed write (0 when none failed), and whether it
// stopped because `on_no_room` said so. Makes no call but write and what
// `on_no_room` makes, so it is async-signal-safe when that is.
struct WriteResult {
  std::string_view left;
  int error = 0;
  bool no_room = false;
};
template <typename Wait>
WriteResult write_all(int fd, std::string_view bytes, Wait&& on_no_room) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(count));
    } else if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!on_no_room(fd)) return WriteResult{bytes, 0, true};
    } else {
      return WriteResult{bytes, count < 0 ? errno : 0};  // EPIPE, EIO after a hang-up, ...
    }
  }
  return WriteResult{bytes, 0};
}

// What wait_ready waits for.
enum class Readiness { kReadable, kWritable };

// Waits until `fd` is ready (or a read or write would fail at once: the
// reader gone, a hang-up), or `timeout_milliseconds` have passed (-1: no
// bound), with the signal mask `mask` in force during the wait only (nullptr:
// the mask as it is). Returns > 0 when ready, 0 at the timeout, -1 with
// errno set (EINTR: a signal came). The one wait on a descriptor: ppoll
// where the host has it, else pselect (POSIX's, and the only one a macOS
// terminal answers), which lets the signals in as free of races. Makes no
// other call, so it is async-signal-safe.
int wait_ready(int fd, Readiness want, int timeout_milliseconds, const sigset_t* mask);

// Where the wait is pselect, its set is sized for every descriptor below
// this (8 KiB on the stack); ppoll takes any. No number the host gives out
// makes a wait end at once or spin: an open gives a descriptor below it.
#if TOLVAN_WAIT_WITH_PPOLL
inline constexpr int kWaitableDescriptors = INT_MAX;
#else
inline constexpr int kWaitableDescriptors = 65536;
#endif

// Writes all of `bytes` to `fd` by write_all, waiting as long as it takes
// for room, with SIGPIPE ignored for the write and its disposition put back
// after, so that a reader that has gone is a failure (EPIPE) and not the
// end of the process. True when every byte went out.
bool write_whole(int fd, std::string_view bytes);

// An open file owned by one object: closed when the object goes, moved but
// never copied.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { close(); }
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int get() const { return fd_; }

  // Closes the file, if one is open, ignoring what the host reports.
  void close();

  // Closes the file, if one is open, and returns the errno of a failed close
  // (a write the host had deferred), else 0. The descriptor is gone either
  // way; an interrupted close is not known to have failed and gives 0.
  int close_reporting();

 private:
  int fd_ = -1;
};

// A file told apart from every other: its device and inode.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Gives `file` a descriptor wait_ready takes (below kWaitableDescriptors),
// moved to the lowest free number when it has none; returns 0, or the errno
// of a failure (EMFILE when no number below is free), the file then still
// open. The opens below do it.
int keep_waitable(FileDescriptor& file);

// An open's result: the file, or the errno of the failure.
struct Opened {
  FileDescriptor file;
  int error = 0;
};

// Opens `path` read-only. The open never waits (a FIFO with no writer cannot
// hold it); the file is then made blocking again.
Opened open_for_reading(const std::string& path);

// Opens `path` for writing, creating it (0666 less the umask) when it does
// not exist; changes nothing in an existing file. Never waits at the open (a
// FIFO with no reader gives ENXIO); the file is then made blocking again.
Opened open_or_create_for_writing(const std::string& path);

// What an open file is.
struct FileStatus {
  int error = 0;  // errno of a failed look
  bool regular = false;
  bool empty = false;  // a regular file of length 0
  FileIdentity identity;
};
FileStatus status_of(const FileDescriptor& file);

// A read's or a write's result: the bytes moved, or the errno of the failure.
struct Transfer {
  std::size_t count = 0;
  int error = 0;
};

// Reads up to `size` bytes at `offset` in one call; a count of 0 is the end.
Transfer read_at(const FileDescriptor& file, char* buffer, std::size_t size, std::uint64_t offset);

// Writes `bytes` at the current position in one call; a short count is
// returned as it is.
Transfer write_once(const FileDescriptor& file, std::string_view bytes);

// Makes reads and writes of the file return at once instead of waiting (for
// a pipe or a device); returns the errno of a failure, else 0.
int set_nonblocking(const FileDescriptor& file);

// Cuts the file to length 0 in place; returns the errno of a failure, else 0.
int truncate_to_empty(const FileDescriptor& file);

// Locks the whole file for this program alone without waiting, held until
// the file is closed. Where flock is a lock manager of its own (Linux), two:
// an flock lock and a record lock held by the open file (each refuses
// another program that takes its kind); elsewhere one record lock, which
// there flock sees too: held by the open file where the host has such locks,
// else the process's own (F_SETLK), which any close of the file releases, so
// the file must have no other descriptor. (Taking flock too would refuse the
// program's own run where the two kinds are one lock manager's.) Returns 0,
// or the errno of the first that failed: EWOULDBLOCK, EAGAIN or EACCES when
// another holds it (see lock_error).
int lock_without_waiting(const FileDescriptor& file);

// Whether lock_without_waiting takes the flock lock too.
inline constexpr bool kLocksAreOpenFileLocks = TOLVAN_LOCK_OPEN_FILE != 0;

// The folder part of `path`: everything before its last "/" ("/" itself for
// a name in the root), or "" for a name with no folder part (the current
// folder's).
std::string_view folder_part(std::string_view path);
// The rest: the last part of `path`, after its last "/".
std::string_view last_part(std::string_view path);

// The path that `path` names once its links are followed, each relative to
// the folder the link is in; `path` itself when it is no link. A link that
// cannot be read ends the chain there.
std::string link_target(const std::string& path);

// The three looks by name below raise std::bad_alloc when the host is out of
// memory; any other failure answers false.

// True when `path` names a regular file, links followed.
bool is_regular_file(const std::string& path);

// True when `path` names a folder, links followed, that is still there:
// one removed while current or open no longer counts.
bool is_folder(const std::string& path);

// True when `path` names any entry, a dangling link included.
bool exists(const std::string& path);

// The names in one folder ("." and ".." included), in the host's order.
class FolderScan {
 public:
  // "" is the current folder. A folder that cannot be read has no
  // names; out of memory, the scan and next raise std::bad_alloc.
  explicit FolderScan(const std::string& folder);
  ~FolderScan();
  FolderScan(const FolderScan&) = delete;
  FolderScan& operator=(const FolderScan&) = delete;

  // The next name, valid until the following call; nothing when none is left.
  std::optional<std::string_view> next();

 private:
  DIR* folder_;
};

}  // namespace tolvan::host
