// LineFramer: decides where a listing's lines end and where the listing
// ends, over the blocks a source hands it. In DOS text CR ends a line and one
// LF directly after that CR belongs to the line end (a lone LF is data); in
// Unix text LF ends a line too, so CR, LF and CR LF each end one (LF CR is
// two). Which of the two a listing is, its first CR or LF decides. The first
// Ctrl-Z (or the physical end) ends the listing. It owns the current block
// and the line buffer; the source owns the bytes.
//
// A source is any type with
//   std::size_t read_block(char* buffer, std::size_t size, std::uint64_t offset);
// reading up to `size` bytes at `offset` in one call: 0 is the end, fewer than
// asked is a short read (the next block starts where it stopped), and a
// failure raises the source's own mapped RunError. The listing's file is one;
// tests hold their blocks in memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/run_error.h"

namespace tolvan {

inline constexpr std::size_t kBlockSize = 128;

template <typename Source>
class LineFramer {
 public:
  // Starts over at the source's first byte, line ends undecided, and reads
  // the first block.
  void restart(Source& source);

  // True when no byte is left or the next byte is Ctrl-Z. Consumes nothing;
  // may read the next block and so raise the source's error.
  bool at_end(Source& source) { return !look(source) || block_[read_index_] == kCtrlZ; }

  // The next line without its line end, in the framer's line buffer: valid
  // until the next read_line. Raises 15 for a line longer than the maximum
  // string length, 62 when nothing is left, or the source's error.
  std::string_view read_line(Source& source);

 private:
  static constexpr char kCr = '\r';
  static constexpr char kLf = '\n';
  static constexpr char kCtrlZ = '\x1a';

  // How the listing's lines end, decided by its first CR or LF, then fixed.
  // Unix text because a listing saved on this host ends its lines in LF alone.
  enum class LineEnds { kUndecided, kDos, kUnix };

  static const char* find(const char* begin, char byte, std::size_t count) {
    return static_cast<const char*>(std::memchr(begin, byte, count));
  }
  // The first CR or LF among `count` bytes, or null: the LF is looked for
  // first so that each search stops at the line's end, whichever byte ends it.
  static const char* find_cr_or_lf(const char* begin, std::size_t count) {
    const char* lf = find(begin, kLf, count);
    const char* cr = find(begin, kCr, lf != nullptr ? static_cast<std::size_t>(lf - begin) : count);
    return cr != nullptr ? cr : lf;
  }

  // Makes the next unread byte available in `block_`, reading the next block
  // when this one is used up. False when the listing holds no further byte.
  bool look(Source& source);

  std::array<char, kBlockSize> block_{};
  std::string line_;  // the line read_line gives; keeps its storage from line to line
  // Invariant: the next unread byte is at offset block_offset_ + read_index_.
  std::uint64_t block_offset_ = 0;
  std::size_t block_fill_ = 0;
  std::size_t read_index_ = 0;
  LineEnds line_ends_ = LineEnds::kUndecided;
};

template <typename Source>
void LineFramer<Source>::restart(Source& source) {
  block_offset_ = 0;
  block_fill_ = 0;
  read_index_ = 0;
  line_ends_ = LineEnds::kUndecided;
  look(source);
}

template <typename Source>
bool LineFramer<Source>::look(Source& source) {
  if (read_index_ < block_fill_) return true;
  block_offset_ += read_index_;
  read_index_ = 0;
  block_fill_ = 0;  // a failed read leaves no stale block behind
  block_fill_ = source.read_block(block_.data(), block_.size(), block_offset_);
  return block_fill_ > 0;
}

template <typename Source>
std::string_view LineFramer<Source>::read_line(Source& source) {
  line_.clear();
  while (look(source)) {
    const char* begin = block_.data() + read_index_;
    const std::size_t left = block_fill_ - read_index_;
    // DOS text, the common case, looks for CR alone: the same work as if
    // there were no Unix text.
    const char* end =
        line_ends_ == LineEnds::kDos ? find(begin, kCr, left) : find_cr_or_lf(begin, left);
    const std::size_t before_end = end != nullptr ? static_cast<std::size_t>(end - begin) : left;
    const char* ctrl_z = find(begin, kCtrlZ, before_end);
    const std::size_t count =
        ctrl_z != nullptr ? static_cast<std::size_t>(ctrl_z - begin) : before_end;
    // Checked before any further block is read: a line over the limit is 15
    // whatever the blocks after it hold.
    if (line_.size() + count > kMaxStringLength) throw RunError{kErrorStringTooLong};
    line_.append(begin, count);
    read_index_ += count;
    if (ctrl_z != nullptr) break;  // the listing ends here; the Ctrl-Z stays unread
    if (end == nullptr) continue;
    ++read_index_;  // the CR or LF
    if (*end == kLf) {
      // Found only in Unix text or before any CR, which makes the listing
      // Unix text. Nothing after an LF belongs to its line end: no look ahead.
      line_ends_ = LineEnds::kUnix;
      return line_;
    }
    if (line_ends_ == LineEnds::kUndecided) line_ends_ = LineEnds::kDos;
    if (look(source) && block_[read_index_] == kLf) ++read_index_;
    return line_;
  }
  // Nothing consumed by this call means there was no line to read.
  if (line_.empty()) throw RunError{kErrorInputPastEnd};
  return line_;
}

}  // namespace tolvan
