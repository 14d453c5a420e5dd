#include "conversion/listing_line_converter.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "conversion/run_error.h"

namespace tolvan {

namespace {

constexpr char kPathMark = '@';
constexpr char kBackslash = '\\';
constexpr char kBlank = ' ';  // tab and every other byte are not blanks
// Byte 13 (0-based 12) is both the name field's last and the description field's first.
constexpr std::size_t kDescriptionStart = kNameFieldLength - 1;

// Bit k set for each byte k (the k-th in memory) of the eight at `bytes`
// that is a blank.
unsigned blank_bits(const char* bytes) {
  constexpr std::uint64_t kBlanks = 0x2020202020202020ULL;
  constexpr std::uint64_t kLowBits = 0x7F7F7F7F7F7F7F7FULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  // Gathers the bit 0 of each byte into the top byte, byte k's as bit 56 + k.
  constexpr std::uint64_t kGather = 0x0102040810204080ULL;
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  const std::uint64_t other = word ^ kBlanks;  // zero where a blank was
  const std::uint64_t not_blank = (other | ((other & kLowBits) + kLowBits)) & kHighBits;
  return static_cast<unsigned>((((not_blank ^ kHighBits) >> 7) * kGather) >> 56);
}

char* put(char* out, std::string_view piece) {
  // memcpy is not to be given a null pointer, even for no bytes.
  if (!piece.empty()) std::memcpy(out, piece.data(), piece.size());
  return out + piece.size();
}

// When the name field of `line` is a name followed by nothing but blanks,
// as in nearly every listing, the name as a part of the line; otherwise a
// view with no data. Found thirteen bytes at a time.
std::string_view name_in_place(std::string_view line) {
  if constexpr (std::endian::native != std::endian::little) return {};
  if (line.size() < kNameFieldLength) return {};
  static_assert(kNameFieldLength <= 16);
  const unsigned blanks = blank_bits(line.data()) | blank_bits(line.data() + kNameFieldLength - 8)
                                                        << (kNameFieldLength - 8);
  const auto name_length = static_cast<unsigned>(std::countr_zero(blanks | 1u << kNameFieldLength));
  const unsigned field = (1u << kNameFieldLength) - 1;
  if (blanks != (field & ~((1u << name_length) - 1))) return {};
  return line.substr(0, name_length);
}

}  // namespace

std::optional<DirectoryEntry> ListingLineConverter::convert_line(std::string_view input_line) {
  if (!input_line.empty() && input_line.front() == kPathMark) {
    current_path_.assign(input_line.substr(1));
    if (current_path_.empty() || current_path_.back() != kBackslash) current_path_ += kBackslash;
    return std::nullopt;
  }

  std::string_view file_name = name_in_place(input_line);
  if (file_name.data() == nullptr) {
    // Blanks inside or in front: the other bytes are gathered. Every byte is
    // stored and only a non-blank one kept, with no branch a byte.
    const std::size_t field = std::min(input_line.size(), kNameFieldLength);
    std::size_t name_length = 0;
    for (std::size_t i = 0; i < field; ++i) {
      file_name_[name_length] = input_line[i];
      name_length += input_line[i] != kBlank;
    }
    file_name = std::string_view(file_name_.data(), name_length);
  }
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
