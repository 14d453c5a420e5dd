#include "conversion/listing_line_converter.h"

#include <algorithm>
#include <cstring>

#include "runtime/run_error.h"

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

  // The name is the field's bytes with the blanks removed. Every byte is
  // stored and only a non-blank one kept, with no branch a byte.
  const std::size_t field = std::min(input_line.size(), kNameFieldLength);
  std::size_t name_length = 0;
  for (std::size_t i = 0; i < field; ++i) {
    file_name_[name_length] = input_line[i];
    name_length += input_line[i] != kBlank;
  }
  const std::string_view file_name(file_name_.data(), name_length);
  std::size_t from = kDescriptionStart;
  while (from < input_line.size() && input_line[from] == kBlank) ++from;
  const std::string_view description = input_line.substr(std::min(from, input_line.size()));
  ++lines_written_;
  return DirectoryEntry{current_path_, file_name, description};
}

std::string_view ListingLineConverter::entry_text(const DirectoryEntry& entry) {
  const std::size_t length =
      entry.current_path.size() + 2 * entry.file_name.size() + 2 + entry.description.size();
  // The buffer only grows, so that it is not cut and filled again for every
  // entry; the text is written in place with no check a piece.
  if (entry_text_.size() < length) entry_text_.resize(length);
  char* out = put(entry_text_.data(), entry.current_path);
  out = put(out, entry.file_name);
  *out++ = kBlank;
  out = put(out, entry.file_name);
  *out++ = kBlank;
  put(out, entry.description);
  return std::string_view(entry_text_.data(), length);
}

std::string_view screen_text(std::string_view entry_text) {
  // The whole entry text would have to fit in one string before it is cut.
  if (entry_text.size() > kMaxStringLength) throw RunError{kErrorStringTooLong};
  return entry_text.substr(0, kScreenTextLength);
}

}  // namespace tolvan
