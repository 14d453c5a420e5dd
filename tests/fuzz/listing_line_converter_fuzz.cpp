// Fuzzes the listing line converter on arbitrary sequences of lines and checks
// its rules as properties: a path line sets the prefix and gives no entry, a
// file line is counted and gives the name field without blanks and the
// description field without leading blanks, the entry text is the six pieces
// in order, and the screen text is its first 79 bytes or error 15.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "conversion/listing_line_converter.h"
#include "runtime/run_error.h"

namespace {

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "conversion property failed: %s\n", what);
  std::abort();
}

// The next line: arbitrary bytes, sometimes repeated up to the maximum string
// length so that very long paths and descriptions are reached as well.
std::string next_line(FuzzedDataProvider& input) {
  const bool stretch = input.ConsumeBool();
  std::string line = input.ConsumeRandomLengthString(256);
  if (stretch && !line.empty()) {
    const auto times = input.ConsumeIntegralInRange<std::size_t>(1, tolvan::kMaxStringLength);
    std::string longer;
    while (longer.size() < tolvan::kMaxStringLength && times * line.size() > longer.size()) {
      longer += line;
    }
    line = longer.substr(0, std::min(times * line.size(), tolvan::kMaxStringLength));
  }
  return line;
}

void check_file_line(tolvan::ListingLineConverter& converter, const std::string& line,
                     const tolvan::DirectoryEntry& entry, const std::string& path) {
  std::string name = line.substr(0, 13);
  std::erase(name, ' ');
  check(entry.file_name == name, "the name is bytes 1 to 13 without blanks");
  const std::string field = line.size() > 12 ? line.substr(12) : std::string();
  check(entry.description.empty() || entry.description.front() != ' ',
        "the description never begins with a blank");
  check(field.size() >= entry.description.size(), "the description comes from byte 13 on");
  const std::size_t cut = field.size() - entry.description.size();
  check(field.substr(cut) == entry.description, "the description ends the field");
  check(field.find_first_not_of(' ') >= cut, "only blanks are dropped from the field");
  check(entry.current_path == path, "the entry carries the prefix in force");

  const std::string text(converter.entry_text(entry));
  check(text == path + name + " " + name + " " + std::string(entry.description),
        "the entry text is path, name, blank, name, blank, description");
  try {
    const std::string screen(tolvan::screen_text(converter.entry_text(entry)));
    check(text.size() <= tolvan::kMaxStringLength, "an over-long entry text is refused");
    check(screen == text.substr(0, tolvan::kScreenTextLength), "the screen text is the start");
  } catch (const tolvan::RunError& error) {
    check(error.error_number == tolvan::kErrorStringTooLong, "the screen text fails with 15");
    check(text.size() > tolvan::kMaxStringLength, "15 only for an over-long entry text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  tolvan::ListingLineConverter converter;
  while (input.remaining_bytes() > 0) {
    const std::string line = next_line(input);
    const std::string path_before = converter.current_path();
    const std::uint64_t count_before = converter.lines_written();
    const auto entry = converter.convert_line(line);
    if (!line.empty() && line.front() == '@') {
      check(!entry, "a path line gives no entry");
      check(converter.lines_written() == count_before, "a path line is not counted");
      std::string path = line.substr(1);
      if (path.empty() || path.back() != '\\') path += '\\';
      check(converter.current_path() == path, "a path line sets the prefix");
    } else {
      check(entry.has_value(), "a file line gives an entry");
      check(converter.lines_written() == count_before + 1, "a file line is counted once");
      check(converter.current_path() == path_before, "a file line keeps the prefix");
      check_file_line(converter, line, *entry, path_before);
    }
  }
  return 0;
}
