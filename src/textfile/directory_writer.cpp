#include "textfile/directory_writer.h"

#include <cerrno>
#include <string>
#include <utility>

#include "runtime/host_error.h"
#include "runtime/run_error.h"
#include "textfile/file_name.h"

namespace tolvan {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Whether the locked file is empty. A length of 0 seen before the lock is
// looked at again: another run may have written the file and let it go in
// between, and its bytes would then outlast ours.
bool empty_under_lock(const host::FileDescriptor& file, const host::FileStatus& before,
                      const std::string& path) {
  if (!before.empty) return false;
  const host::FileStatus locked = host::status_of(file);
  if (locked.error != 0) throw host_error(locked.error, path);
  return locked.empty;
}

}  // namespace

void DirectoryWriter::create_directory_file(std::string_view name,
                                            std::optional<host::FileIdentity> listing) {
  check_file_name(name);
  file_.close();  // a second create does not keep the first
  waits_in_owner_ = false;
  const std::string path = capitalised(name);
  // Not waiting at the open: a FIFO named FILES.DIR with no reader would
  // otherwise hold the run there for good, deaf to every signal.
  host::Opened opened = host::open_or_create_for_writing(path);
  // A missing folder is looked for where a link leads, not beside the link.
  if (opened.error != 0) throw host_error(opened.error, host::link_target(path));
  const host::FileStatus status = host::status_of(opened.file);
  if (status.error != 0) throw host_error(status.error, path);
  // Under any of its names, a link or another letter case, the listing would
  // be emptied before it is read.
  if (listing && status.identity == *listing) throw dos_error(kDosSharingViolation);
  if (status.regular) {
    // Held to the close, so that no other run in this folder, nor a program
    // that locks its records, finds the file emptied under it.
    if (const int err = host::lock_without_waiting(opened.file)) throw lock_error(err, path);
    // Emptied in place rather than replaced, so permissions and links survive;
    // only when it holds something, since on ext4 a truncation to zero makes
    // the close write the whole file back.
    if (!empty_under_lock(opened.file, status, path)) {
      if (const int err = host::truncate_to_empty(opened.file)) throw host_error(err, path);
    }
  } else {
    // A device or a pipe is written as it is, as the shell's ">" does: it
    // holds no old entries to lose, and a lock on it (on /dev/null, say)
    // would stop unrelated runs. Its writes wait in the owner's step.
    if (const int err = host::set_nonblocking(opened.file)) throw host_error(err, path);
    waits_in_owner_ = true;
  }
  file_ = std::move(opened.file);
}

std::string_view DirectoryWriter::write_text(std::string_view text) {
  if (text.empty()) return {};
  if (waits_in_owner_) {
    // No wait here: what finds no room goes back to the owner.
    const host::WriteResult written = host::write_all(file_.get(), text, [](int) { return false; });
    if (written.error != 0) throw write_error(written.error);
    if (!written.no_room && !written.left.empty()) throw RunError{kErrorDiskFull};  // takes no more
    return written.left;
  }
  const host::Transfer written = host::write_once(file_, text);
  if (written.error != 0) throw write_error(written.error);
  if (written.count < text.size()) throw RunError{kErrorDiskFull};
  return {};
}

std::string_view DirectoryWriter::end_line() { return write_text(kLineEnd); }

void DirectoryWriter::close() { file_.close(); }  // a failure to close is not reported

void DirectoryWriter::close_checked() {
  if (const int err = file_.close_reporting()) throw write_error(err);
}

}  // namespace tolvan
