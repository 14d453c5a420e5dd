// macOS's pselect refuses a descriptor at or past FD_SETSIZE unless asked
// for its variant that takes a set of any size; elsewhere the name means
// nothing.
#define _DARWIN_UNLIMITED_SELECT 1

#include "runtime/host_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>
#if TOLVAN_LOCK_OPEN_FILE
#include <sys/file.h>
#endif

#include <climits>
#include <csignal>
#include <new>
#include <utility>

namespace tolvan::host {

namespace {

constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask

// After a failed look or scan: running out of memory (the kernel's, or the
// C library's own allocation in opendir) is raised as a failed allocation,
// not taken for a missing file.
void raise_when_out_of_memory() {
  if (errno == ENOMEM) throw std::bad_alloc();
}

// Looks at `path`, following links or not, into `info`; false when it cannot
// be seen.
bool look_at(const std::string& path, bool follow_links, struct stat& info) {
  const int result = retry_on_interrupt(
      [&] { return follow_links ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info); });
  if (result != 0) {
    raise_when_out_of_memory();
    return false;
  }
  return true;
}

// Opens without waiting, then clears O_NONBLOCK so that reads and writes wait
// as usual.
Opened open_without_waiting(const std::string& path, int flags) {
  Opened opened;
  opened.file = FileDescriptor(retry_on_interrupt(
      [&] { return ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, kNewFileMode); }));
  if (!opened.file.is_open()) {
    opened.error = errno;
    return opened;
  }
  const int unwaitable = keep_waitable(opened.file);
  if (unwaitable != 0) {
    opened.error = unwaitable;
    opened.file.close();
    return opened;
  }
  const int fd = opened.file.get();
  const int status_flags = retry_on_interrupt([&] { return ::fcntl(fd, F_GETFL); });
  if (status_flags < 0 ||
      retry_on_interrupt([&] { return ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK); }) < 0) {
    opened.error = errno;
    opened.file.close();
  }
  return opened;
}

}  // namespace

int wait_ready(int fd, Readiness want, int timeout_milliseconds, const sigset_t* mask) {
  timespec timeout{timeout_milliseconds / 1000, (timeout_milliseconds % 1000) * 1000000L};
  const timespec* bound = timeout_milliseconds < 0 ? nullptr : &timeout;
#if TOLVAN_WAIT_WITH_PPOLL
  pollfd descriptor{fd, static_cast<short>(want == Readiness::kReadable ? POLLIN : POLLOUT), 0};
  return ::ppoll(&descriptor, 1, bound, mask);
#else
  // A set sized for `fd`: one fd_set holds FD_SETSIZE descriptors, and a
  // larger number would end the wait at once. Sets laid end to end are one
  // bit array, as pselect reads as far as its first argument says.
  static_assert(sizeof(fd_set) * CHAR_BIT == FD_SETSIZE, "an fd_set is its bits alone");
  if (fd < 0 || fd >= kWaitableDescriptors) {
    errno = EINVAL;
    return -1;
  }
  fd_set sets[kWaitableDescriptors / FD_SETSIZE];
  for (int i = 0; i <= fd / FD_SETSIZE; ++i) FD_ZERO(&sets[i]);
  FD_SET(fd % FD_SETSIZE, &sets[fd / FD_SETSIZE]);
  return ::pselect(fd + 1, want == Readiness::kReadable ? sets : nullptr,
                   want == Readiness::kWritable ? sets : nullptr, nullptr, bound, mask);
#endif
}

int keep_waitable(FileDescriptor& file) {
  if (!file.is_open() || file.get() < kWaitableDescriptors) return 0;
  // The lowest free number instead, when there is one below the bound.
  const int low = ::fcntl(file.get(), F_DUPFD_CLOEXEC, 0);
  if (low < 0) return errno;
  FileDescriptor moved(low);
  if (low >= kWaitableDescriptors) return EMFILE;
  file = std::move(moved);
  return 0;
}

bool write_whole(int fd, std::string_view bytes) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  const bool ignored = ::sigaction(SIGPIPE, &ignore, &before) == 0;
  // Waits as long as it takes for room (or for a write that fails at once:
  // the reader gone, a hang-up).
  const WriteResult result = write_all(fd, bytes, [](int room_fd) {
    retry_on_interrupt([&] { return wait_ready(room_fd, Readiness::kWritable, -1, nullptr); });
    return true;
  });
  if (ignored) ::sigaction(SIGPIPE, &before, nullptr);
  return result.left.empty();
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void FileDescriptor::close() { (void)close_reporting(); }

int FileDescriptor::close_reporting() {
  if (fd_ < 0) return 0;
  // Never retried: the descriptor is released even when close fails.
  const int result = ::close(std::exchange(fd_, -1));
  return result < 0 && errno != EINTR ? errno : 0;
}

Opened open_for_reading(const std::string& path) { return open_without_waiting(path, O_RDONLY); }

Opened open_or_create_for_writing(const std::string& path) {
  return open_without_waiting(path, O_WRONLY | O_CREAT);
}

FileStatus status_of(const FileDescriptor& file) {
  struct stat info;
  FileStatus status;
  if (retry_on_interrupt([&] { return ::fstat(file.get(), &info); }) != 0) {
    status.error = errno;
    return status;
  }
  status.regular = S_ISREG(info.st_mode);
  status.empty = status.regular && info.st_size == 0;
  status.identity = FileIdentity{info.st_dev, info.st_ino};
  return status;
}

Transfer read_at(const FileDescriptor& file, char* buffer, std::size_t size, std::uint64_t offset) {
  const ssize_t count = retry_on_interrupt(
      [&] { return ::pread(file.get(), buffer, size, static_cast<off_t>(offset)); });
  if (count < 0) return Transfer{0, errno};
  return Transfer{static_cast<std::size_t>(count), 0};
}

Transfer write_once(const FileDescriptor& file, std::string_view bytes) {
  // An interrupted write has written nothing, so it is made again whole.
  const ssize_t count =
      retry_on_interrupt([&] { return ::write(file.get(), bytes.data(), bytes.size()); });
  if (count < 0) return Transfer{0, errno};
  return Transfer{static_cast<std::size_t>(count), 0};
}

int set_nonblocking(const FileDescriptor& file) {
  const int fd = file.get();
  const int status_flags = retry_on_interrupt([&] { return ::fcntl(fd, F_GETFL); });
  if (status_flags < 0 ||
      retry_on_interrupt([&] { return ::fcntl(fd, F_SETFL, status_flags | O_NONBLOCK); }) < 0) {
    return errno;
  }
  return 0;
}

int truncate_to_empty(const FileDescriptor& file) {
  return retry_on_interrupt([&] { return ::ftruncate(file.get(), 0); }) < 0 ? errno : 0;
}

int lock_without_waiting(const FileDescriptor& file) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;  // from offset 0, l_len 0: to the end, however long
#if TOLVAN_LOCK_OPEN_FILE
  if (retry_on_interrupt([&] { return ::flock(file.get(), LOCK_EX | LOCK_NB); }) < 0) return errno;
#endif
#if TOLVAN_HAVE_OFD_SETLK
  // Held by the open file, not the process: no other close can drop it.
  constexpr int kCommand = F_OFD_SETLK;
#else
  constexpr int kCommand = F_SETLK;
#endif
  return retry_on_interrupt([&] { return ::fcntl(file.get(), kCommand, &whole); }) < 0 ? errno : 0;
}

std::string_view folder_part(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return path.substr(0, slash == 0 ? 1 : slash);
}

std::string_view last_part(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string link_target(const std::string& path) {
  std::string target = path;
  // As many links as the host itself follows in one name.
  for (int links = 0; links < 40; ++links) {
    char buffer[PATH_MAX];
    const ssize_t length =
        retry_on_interrupt([&] { return ::readlink(target.c_str(), buffer, sizeof buffer); });
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) break;
    const std::string_view found(buffer, static_cast<std::size_t>(length));
    const std::size_t slash = target.rfind('/');
    if (found.front() == '/' || slash == std::string::npos) {
      target.assign(found);
    } else {
      target.resize(slash + 1);
      target.append(found);
    }
  }
  return target;
}

bool is_regular_file(const std::string& path) {
  struct stat info;
  return look_at(path, true, info) && S_ISREG(info.st_mode);
}

bool is_folder(const std::string& path) {
  struct stat info;
  // A removed folder still answers while it is current or open; it has no
  // links left.
  return look_at(path, true, info) && S_ISDIR(info.st_mode) && info.st_nlink > 0;
}

bool exists(const std::string& path) {
  struct stat info;
  return look_at(path, false, info);
}

FolderScan::FolderScan(const std::string& folder)
    : folder_(
          retry_on_interrupt([&] { return ::opendir(folder.empty() ? "." : folder.c_str()); })) {
  if (folder_ == nullptr) raise_when_out_of_memory();
}

FolderScan::~FolderScan() {
  if (folder_ != nullptr) ::closedir(folder_);
}

std::optional<std::string_view> FolderScan::next() {
  if (folder_ == nullptr) return std::nullopt;
  const dirent* entry = retry_on_interrupt([&] { return ::readdir(folder_); });
  if (entry == nullptr) {
    raise_when_out_of_memory();  // else the end, or a failed read: no more names
    return std::nullopt;
  }
  return std::string_view(entry->d_name);
}

}  // namespace tolvan::host
