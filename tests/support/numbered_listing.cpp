#include "numbered_listing.h"

#include <cstdio>

namespace tolvan::testing {

std::string numbered_entry(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "F%07d.ZIP", number);
  char text[64];
  std::snprintf(text, sizeof text, "%s %s description %07d", name, name, number);
  return text;
}

std::string numbered_listing(int count) {
  std::string bytes;
  for (int i = 1; i <= count; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "F%07d.ZIP  description %07d\r\n", i, i);
    bytes += line;
  }
  return bytes;
}

int whole_numbered_lines(const std::string& output) {
  int lines = 0;
  std::size_t position = 0;
  while (position < output.size()) {
    const std::string expected = numbered_entry(lines + 1) + "\r\n";
    if (output.compare(position, expected.size(), expected) != 0) return -1;
    position += expected.size();
    ++lines;
  }
  return lines;
}

}  // namespace tolvan::testing
