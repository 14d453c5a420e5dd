#include "conversion/listing_line_converter.h"

#include "conversion/run_error.h"

namespace tolvan {

namespace {

constexpr char kPathMark = '@';
constexpr char kBackslash = '\\';
constexpr char kBlank = ' ';  // tab and every other byte are not blanks
// Bytes 1 to 13 are the name field, byte 13 on the description field.
constexpr std::size_t kNameFieldLength = 13;
constexpr std::size_t kDescriptionStart = 12;  // 0-based byte 13

std::size_t entry_text_length(const DirectoryEntry& entry) {
  return entry.current_path.size() + 2 * entry.file_name.size() + 2 + entry.description.size();
}

// Appends the entry text to `text`, up to `limit` bytes of it.
void append_entry_text(const DirectoryEntry& entry, std::size_t limit, std::string& text) {
  const std::string_view blank(&kBlank, 1);
  for (std::string_view piece :
       {entry.current_path, std::string_view(entry.file_name), blank,
        std::string_view(entry.file_name), blank, std::string_view(entry.description)}) {
    if (text.size() >= limit) return;
    text.append(piece.substr(0, limit - text.size()));
  }
}

}  // namespace

std::optional<DirectoryEntry> ListingLineConverter::convert_line(std::string_view input_line) {
  if (!input_line.empty() && input_line.front() == kPathMark) {
    current_path_.assign(input_line.substr(1));
    if (current_path_.empty() || current_path_.back() != kBackslash) current_path_ += kBackslash;
    return std::nullopt;
  }

  DirectoryEntry entry;
  entry.current_path = current_path_;
  for (char byte : input_line.substr(0, kNameFieldLength)) {
    if (byte != kBlank) entry.file_name += byte;
  }
  if (input_line.size() > kDescriptionStart) {
    std::string_view field = input_line.substr(kDescriptionStart);
    const auto first = field.find_first_not_of(kBlank);
    if (first != std::string_view::npos) entry.description.assign(field.substr(first));
  }
  ++lines_written_;
  return entry;
}

std::string entry_text(const DirectoryEntry& entry) {
  std::string text;
  text.reserve(entry_text_length(entry));
  append_entry_text(entry, entry_text_length(entry), text);
  return text;
}

std::string screen_text(const DirectoryEntry& entry) {
  // The whole entry text would have to fit in one string before it is cut.
  if (entry_text_length(entry) > kMaxStringLength) throw RunError{kErrorStringTooLong};
  std::string text;
  text.reserve(kScreenTextLength);
  append_entry_text(entry, kScreenTextLength, text);
  return text;
}

}  // namespace tolvan
