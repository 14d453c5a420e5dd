#include "conversion/listing_line_converter.h"

#include <algorithm>
#include <cstring>

#include "conversion/run_error.h"

namespace tolvan {

namespace {

constexpr char kPathMark = '@';
constexpr char kBackslash = '\\';
constexpr char kBlank = ' ';  // tab and every other byte are not blanks
// Byte 13 (0-based 12) is both the name field's last and the description field's first.
constexpr std::size_t kDescriptionStart = kNameFieldLength - 1;

char* put(char* out, std::string_view piece) {
  // memcpy is not to be given a null pointer, even for no bytes.
  if (!piece.empty()) std::memcpy(out, piece.data(), piece.size());
  return out + piece.size();
}

}  // namespace

std::optional<DirectoryEntry> ListingLineConverter::convert_line(std::string_view input_line) {
  if (!input_line.empty() && input_line.front() == kPathMark) {
    current_path_.assign(input_line.substr(1));
    if (current_path_.empty() || current_path_.back() != kBackslash) current_path_ += kBackslash;
    return std::nullopt;
  }

  std::size_t name_length = 0;
  for (char byte : input_line.substr(0, kNameFieldLength)) {
    if (byte != kBlank) file_name_[name_length++] = byte;
  }
  std::string_view description;
  if (input_line.size() > kDescriptionStart) {
    description = input_line.substr(kDescriptionStart);
    description.remove_prefix(std::min(description.find_first_not_of(kBlank), description.size()));
  }
  ++lines_written_;
  return DirectoryEntry{current_path_, std::string_view(file_name_.data(), name_length),
                        description};
}

std::string_view ListingLineConverter::entry_text(const DirectoryEntry& entry) {
  const std::string_view blank(&kBlank, 1);
  // Sized first and filled in place: no piece is appended with a check of its own.
  entry_text_.resize(entry.current_path.size() + 2 * entry.file_name.size() + 2 +
                     entry.description.size());
  char* out = entry_text_.data();
  for (std::string_view piece :
       {entry.current_path, entry.file_name, blank, entry.file_name, blank, entry.description}) {
    out = put(out, piece);
  }
  return entry_text_;
}

std::string_view screen_text(std::string_view entry_text) {
  // The whole entry text would have to fit in one string before it is cut.
  if (entry_text.size() > kMaxStringLength) throw RunError{kErrorStringTooLong};
  return entry_text.substr(0, kScreenTextLength);
}

}  // namespace tolvan
