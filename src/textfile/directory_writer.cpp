#include "textfile/directory_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "conversion/run_error.h"
#include "textfile/file_name.h"

namespace tolvan {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask

int open_retrying(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags, kNewFileMode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

void DirectoryWriter::create_directory_file(std::string_view name) {
  check_file_name(name);
  const std::string path = capitalised(name);
  // Not waiting at the open: a FIFO named FILES.DIR with no reader would
  // otherwise hold the run there for good, deaf to every signal.
  constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NONBLOCK;
  fd_ = open_retrying(path.c_str(), kFlags);
  if (fd_ < 0 && errno == ENOENT) fd_ = open_retrying(path.c_str(), kFlags | O_CREAT);
  if (fd_ < 0) throw host_error(errno, path);
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  // Emptied in place rather than replaced, so permissions and links survive.
  int result;
  do {
    result = ::ftruncate(fd_, 0);
  } while (result < 0 && errno == EINTR);
  if (result < 0) throw host_error(errno, path);
}

void DirectoryWriter::write_text(std::string_view text) {
  if (text.empty()) return;
  ssize_t written;
  do {
    written = ::write(fd_, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0) throw write_error(errno);
  if (static_cast<std::size_t>(written) < text.size()) throw RunError{kErrorDiskFull};
}

void DirectoryWriter::end_line() { write_text(kLineEnd); }

void DirectoryWriter::close() {
  if (fd_ >= 0) ::close(fd_);  // a failure to close is not reported
  fd_ = -1;
}

}  // namespace tolvan
