// ListingLineConverter: the rules that turn one line of a WildCat *.BBS
// listing into a TBBS FILES.DIR entry. A line whose first byte is "@" is a
// path line and sets the directory prefix; every other line is a file line and
// gives one entry. The converter owns the prefix and the entry count for the
// whole run, and the buffer each entry text is formed in; it does no input or
// output of its own. In the steady state nothing is allocated per line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvan {

// Bytes 1 to 13 of a line are its name field.
inline constexpr std::size_t kNameFieldLength = 13;

// The entry of one file line. It refers to the line, to the converter's
// prefix and to its copy of the name without copying them, so it lives as long
// as the line does and until the next convert_line; no path line can come
// between converting a line and writing and showing its entry.
struct DirectoryEntry {
  std::string_view current_path;
  std::string_view file_name;    // bytes 1 to 13 with every blank removed
  std::string_view description;  // byte 13 on, leading blanks removed
};

// How much of an entry the progress row shows.
inline constexpr std::size_t kScreenTextLength = 79;

class ListingLineConverter {
 public:
  // A path line replaces current_path and gives no entry; a file line is
  // counted and gives its entry. Never fails.
  std::optional<DirectoryEntry> convert_line(std::string_view input_line);

  // The FILES.DIR line of `entry` without its line end: path, name, blank,
  // name, blank, description. Formed in the converter's buffer, which keeps its
  // storage from entry to entry; valid until the next call. Not bound by the
  // maximum string length.
  std::string_view entry_text(const DirectoryEntry& entry);

  const std::string& current_path() const { return current_path_; }
  // Exact, where a single-precision counter would stop at 16,777,216.
  std::uint64_t lines_written() const { return lines_written_; }

 private:
  std::string current_path_;                        // empty, or ends with a backslash
  std::array<char, kNameFieldLength> file_name_{};  // the last entry's name
  std::string entry_text_;  // entry texts are formed here; as long as the longest yet
  std::uint64_t lines_written_ = 0;
};

// The screen text of an entry: the first kScreenTextLength bytes of its entry
// text, which has been formed whole. Raises error 15 when that is longer than
// the maximum string length.
std::string_view screen_text(std::string_view entry_text);

}  // namespace tolvan
