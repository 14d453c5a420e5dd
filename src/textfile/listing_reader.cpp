#include "textfile/listing_reader.h"

#include <cstring>
#include <utility>

#include "runtime/host_error.h"
#include "runtime/run_error.h"
#include "textfile/file_name.h"

namespace tolvan {

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kCtrlZ = '\x1a';

const char* find(const char* begin, char byte, std::size_t count) {
  return static_cast<const char*>(std::memchr(begin, byte, count));
}

// The first CR or LF among `count` bytes, or null: the LF is looked for first
// so that each search stops at the line's end, whichever byte ends it.
const char* find_cr_or_lf(const char* begin, std::size_t count) {
  const char* lf = find(begin, kLf, count);
  const char* cr = find(begin, kCr, lf != nullptr ? static_cast<std::size_t>(lf - begin) : count);
  return cr != nullptr ? cr : lf;
}

}  // namespace

void ListingReader::open_listing(std::string_view name) {
  check_file_name(name);
  file_.close();  // a second open does not keep the first
  path_ = resolve_letter_case(name);
  host::Opened opened = host::open_for_reading(path_);
  if (opened.error != 0) throw host_error(opened.error, path_);
  const host::FileStatus status = host::status_of(opened.file);
  if (status.error != 0) throw host_error(status.error, path_);
  // Only a regular file ends: a FIFO or a device put in the listing's place
  // after the existence test could hold the run for good.
  if (!status.regular) throw dos_error(kDosAccessDenied);
  file_ = std::move(opened.file);
  identity_ = status.identity;
  block_offset_ = 0;
  block_fill_ = 0;
  read_index_ = 0;
  line_ends_ = LineEnds::kUndecided;
  look();
}

bool ListingReader::look() {
  if (read_index_ < block_fill_) return true;
  block_offset_ += read_index_;
  read_index_ = 0;
  block_fill_ = 0;
  const host::Transfer read = read_block_(file_, block_.data(), block_.size(), block_offset_);
  if (read.error != 0) throw host_error(read.error, path_);
  block_fill_ = read.count;
  return block_fill_ > 0;
}

bool ListingReader::at_end() { return !look() || block_[read_index_] == kCtrlZ; }

std::string_view ListingReader::read_line() {
  line_.clear();
  while (look()) {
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
    if (look() && block_[read_index_] == kLf) ++read_index_;
    return line_;
  }
  // Nothing consumed by this call means there was no line to read.
  if (line_.empty()) throw RunError{kErrorInputPastEnd};
  return line_;
}

void ListingReader::close() { file_.close(); }  // a failure to close is not reported

std::optional<host::FileIdentity> ListingReader::identity() const {
  if (!file_.is_open()) return std::nullopt;
  return identity_;
}

}  // namespace tolvan
