// ListingReader: hands the listing to the driver one line at a time. It owns
// the listing file from open_listing to close and alone decides where a line
// ends and where the listing ends. In DOS text CR ends a line and one LF
// directly after that CR belongs to the line end (a lone LF is data); in Unix
// text LF ends a line too, so CR, LF and CR LF each end one (LF CR is two).
// Which of the two a listing is, its first CR or LF decides. The first Ctrl-Z
// (or the physical end) ends the listing. The listing is read in 128-byte
// blocks, one positioned read per block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/host_file.h"

namespace tolvan {

inline constexpr std::size_t kBlockSize = 128;

class ListingReader {
 public:
  // How a block is read: up to `size` bytes at `offset` in one call, as
  // host::read_at does (a count of 0 is the end; fewer than asked is a short
  // read, and the next block starts where it stopped). A test puts in its
  // own to show the reader a short read or a failure at a chosen block.
  using BlockRead = host::Transfer (*)(const host::FileDescriptor& file, char* buffer,
                                       std::size_t size, std::uint64_t offset);

  explicit ListingReader(BlockRead read_block = host::read_at) : read_block_(read_block) {}

  // Opens `name` (matched ignoring letter case) read-only, without waiting,
  // and reads the first block. Raises 64 for an empty or wildcard name, 75
  // when what opens is not a regular file (a directory, a FIFO, a device),
  // else the mapped host error (53 no such file, 76 no such directory, 75
  // access refused, ...).
  void open_listing(std::string_view name);

  // True when no byte is left or the next byte is Ctrl-Z. Consumes nothing;
  // may read the next block and so raise a mapped read error.
  bool at_end();

  // The next line without its line end, in the reader's line buffer: valid
  // until the next read_line. Raises 15 for a line longer than the maximum
  // string length, 62 when nothing is left, or a mapped read error.
  std::string_view read_line();

  // Releases the file; never fails; closing twice does nothing.
  void close();

  // The open listing's device and inode, by which FILES.DIR is told from it;
  // nothing while no listing is open.
  std::optional<host::FileIdentity> identity() const;

 private:
  // Makes the next unread byte available in `block_`, reading the next block
  // when this one is used up. False when the listing holds no further byte.
  bool look();

  // How the listing's lines end, decided by its first CR or LF, then fixed.
  // Unix text because a listing saved on this host ends its lines in LF alone.
  enum class LineEnds { kUndecided, kDos, kUnix };

  BlockRead read_block_;
  host::FileDescriptor file_;
  host::FileIdentity identity_;
  std::string path_;  // as opened, for the mapping of read errors
  std::array<char, kBlockSize> block_{};
  std::string line_;  // the line read_line gives; keeps its storage from line to line
  // Invariant: the next unread byte is at file offset block_offset_ + read_index_.
  std::uint64_t block_offset_ = 0;
  std::size_t block_fill_ = 0;
  std::size_t read_index_ = 0;
  LineEnds line_ends_ = LineEnds::kUndecided;
};

}  // namespace tolvan
