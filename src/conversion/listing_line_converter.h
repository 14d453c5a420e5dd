// ListingLineConverter: the rules that turn one line of a WildCat *.BBS
// listing into a TBBS FILES.DIR entry. A line whose first byte is "@" is a
// path line and sets the directory prefix; every other line is a file line and
// gives one entry. The converter owns the prefix and the entry count for the
// whole run; it does no input or output of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvan {

// The entry of one file line. `current_path` refers to the converter's prefix,
// which no path line can change before the entry has been written and shown.
struct DirectoryEntry {
  std::string_view current_path;
  std::string file_name;    // bytes 1 to 13 with every blank removed
  std::string description;  // byte 13 on, leading blanks removed
};

// How much of an entry the progress row shows.
inline constexpr std::size_t kScreenTextLength = 79;

class ListingLineConverter {
 public:
  // A path line replaces current_path and gives no entry; a file line is
  // counted and gives its entry. Never fails.
  std::optional<DirectoryEntry> convert_line(std::string_view input_line);

  const std::string& current_path() const { return current_path_; }
  // Exact, where a single-precision counter would stop at 16,777,216.
  std::uint64_t lines_written() const { return lines_written_; }

 private:
  std::string current_path_;  // empty, or ends with a backslash
  std::uint64_t lines_written_ = 0;
};

// The FILES.DIR line without its line end: path, name, blank, name, blank,
// description. Not bound by the maximum string length.
std::string entry_text(const DirectoryEntry& entry);

// The first kScreenTextLength bytes of the entry text. Raises error 15 when
// the whole entry text would be longer than the maximum string length.
std::string screen_text(const DirectoryEntry& entry);

}  // namespace tolvan
