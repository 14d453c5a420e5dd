// ListingReader: hands the driver the listing one line at a time. It owns the
// listing file from open_listing to close: it opens it and reads it in
// 128-byte blocks, one positioned read per block, for a LineFramer, which
// alone decides where a line ends and where the listing ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/host_file.h"
#include "textfile/line_framer.h"

namespace tolvan {

class ListingReader {
 public:
  // Opens `name`, its letter case as the existence test resolved it,
  // read-only, without waiting, and reads the first block. Raises 64 for an empty or wildcard name,
  // 75 when what opens is not a regular file (a directory, a FIFO, a device), else the mapped host
  // error (53 no such file, 76 no such directory, 75 access refused, ...).
  void open_listing(std::string_view name);

  // True when no byte is left or the next byte is Ctrl-Z. Consumes nothing;
  // may read the next block and so raise a mapped read error.
  bool at_end() { return framer_.at_end(file_); }

  // The next line without its line end: valid until the next read_line.
  // Raises 15 for a line longer than the maximum string length, 62 when
  // nothing is left, or a mapped read error.
  std::string_view read_line() { return framer_.read_line(file_); }

  // Releases the file; never fails; closing twice does nothing.
  void close();

  // The open listing's device and inode, by which FILES.DIR is told from it;
  // nothing while no listing is open.
  std::optional<host::FileIdentity> identity() const;

 private:
  // The framer's source: the open listing, its read errors mapped with its
  // path.
  struct ListingFile {
    std::size_t read_block(char* buffer, std::size_t size, std::uint64_t offset);

    host::FileDescriptor descriptor;
    host::FileIdentity identity;
    std::string path;  // as opened, for the mapping of read errors
  };

  ListingFile file_;
  LineFramer<ListingFile> framer_;
};

}  // namespace tolvan
