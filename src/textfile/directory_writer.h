// DirectoryWriter: owns FILES.DIR for the whole run. It locks the file and
// empties it in place (or creates it), appends each entry's text and its CR
// LF line end, and closes it. There is no buffer: every call that writes is
// one write to the host before it returns, so whatever was written before a
// stop stays in the file. No end-of-file marker is ever added.
//
// A FILES.DIR that is no regular file (a pipe, a FIFO, a device) is written
// without the host waiting: a write that finds no room hands back what it
// could not write, for its owner to wait for room (where the run's signals
// and break key get in) and write the rest, so that a reader that stops
// reading cannot hold the run for good.
#pragma once

#include <optional>
#include <string_view>

#include "runtime/host_file.h"

namespace tolvan {

class DirectoryWriter {
 public:
  DirectoryWriter() = default;
  DirectoryWriter(const DirectoryWriter&) = delete;
  DirectoryWriter& operator=(const DirectoryWriter&) = delete;

  // Opens `name`, in capitals, in the current directory for writing (creating
  // it when it does not exist). A regular file is locked until the close and
  // cut to length 0 in place, so it keeps its permissions and links; a device
  // or a pipe is written as it is. Raises 64 for an empty or wildcard name;
  // 70, leaving the file untouched, when it is the open `listing` itself or
  // another program holds a lock on it (flock or a record lock); else the
  // mapped host error (75 read-only or a directory, 68 a FIFO with no reader,
  // 76 a link into a folder that is not there).
  void create_directory_file(std::string_view name,
                             std::optional<host::FileIdentity> listing = std::nullopt);

  // Appends all of `text` in one write; an empty text writes nothing. A short
  // write or a full disk raises 61, keeping every byte the host accepted.
  // A pipe or a device with no room for all of it (or a write cut short by a
  // signal) takes what it can: the rest is returned, a tail of `text`, to be
  // written once there is room (wait_for_room's descriptor); a reader that
  // has left raises 68. Empty when all went out, always for a regular file.
  [[nodiscard]] std::string_view write_text(std::string_view text);

  // Appends CR LF in one write, failing as write_text does, and returns what
  // a pipe or a device did not take, as it does.
  [[nodiscard]] std::string_view end_line();

  // The descriptor to wait on for room when a write handed bytes back.
  int descriptor() const { return file_.get(); }

  // Closes the file; never fails; closing twice does nothing.
  void close();

  // Closes the file at the end of a whole run and reports what the host
  // reports there, a write it had deferred: 61 for a full disk, a quota or a
  // size limit, else the mapped error. The file is closed either way.
  void close_checked();

 private:
  host::FileDescriptor file_;
  // Set while file_ is a pipe or a device, written without the host waiting.
  bool waits_in_owner_ = false;
};

}  // namespace tolvan
