#include "runtime/host_error.h"

#include <cerrno>
#include <string>

#include "runtime/host_file.h"

namespace tolvan {

namespace {

// DOS error codes that the host mapping produces.
constexpr int kDosFileNotFound = 2;
constexpr int kDosPathNotFound = 3;
constexpr int kDosTooManyOpenFiles = 4;
constexpr int kDosInvalidHandle = 6;
constexpr int kDosInsufficientMemory = 8;
constexpr int kDosWriteProtected = 19;
constexpr int kDosUnknownUnit = 20;
#if TOLVAN_HAVE_ENOMEDIUM
constexpr int kDosDriveNotReady = 21;
#endif
constexpr int kDosGeneralFailure = 31;
constexpr int kDosOther = 34;

// The folder `path` is in, "." for a name with no folder part.
std::string folder_of(std::string_view path) {
  const std::string_view folder = host::folder_part(path);
  return folder.empty() ? "." : std::string(folder);
}

}  // namespace

int dos_code_for_errno(int err, bool folder_part_exists) {
  switch (err) {
    case ENOENT:
      return folder_part_exists ? kDosFileNotFound : kDosPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kDosAccessDenied;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case ENOMEM:
      return kDosInsufficientMemory;
    case EROFS:
      return kDosWriteProtected;
    case ETXTBSY:
      return kDosSharingViolation;
    case EIO:
      return kDosGeneralFailure;
    case ENXIO:
    case ENODEV:
    case EPIPE:  // a pipe or FIFO whose reader has gone
      return kDosUnknownUnit;
#if TOLVAN_HAVE_ENOMEDIUM  // Linux's own
    case ENOMEDIUM:
      return kDosDriveNotReady;
#endif
    case EBADF:
      return kDosInvalidHandle;
    default:
      return kDosOther;
  }
}

RunError host_error(int err, std::string_view path) {
  // Only a missing file needs to know whether its folder is there.
  const bool folder_exists = err == ENOENT && host::is_folder(folder_of(path));
  return dos_error(dos_code_for_errno(err, folder_exists));
}

RunError lock_error(int err, std::string_view path) {
  if (err == EWOULDBLOCK || err == EAGAIN || err == EACCES) return dos_error(kDosLockViolation);
  return host_error(err, path);
}

RunError write_error(int err) {
  if (err == ENOSPC || err == EDQUOT || err == EFBIG) return RunError{kErrorDiskFull};
  return dos_error(dos_code_for_errno(err, true));
}

}  // namespace tolvan
