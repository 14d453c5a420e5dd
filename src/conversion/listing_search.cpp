#include "conversion/listing_search.h"

#include <string>

#include "runtime/host_file.h"
#include "textfile/file_name.h"

namespace tolvan {

namespace {

constexpr std::string_view kWildcards = "*?";
constexpr std::string_view kEveryName = "*.*";

bool glob(std::string_view pattern, std::string_view name) {
  // Greedy match with one point to come back to, at the last "*".
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || same_letter(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool matches_pattern(std::string_view pattern, std::string_view name) {
  if (name == "." || name == "..") return false;
  if (pattern == kEveryName) return true;
  // As in a shell, a leading dot is matched only by a dot.
  if (!name.empty() && name.front() == '.' && (pattern.empty() || pattern.front() != '.')) {
    return false;
  }
  return glob(pattern, name);
}

std::optional<std::string> listing_exists(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string full(name);
  if (full.back() == '/') full.append(kEveryName);

  const std::string folder(host::folder_part(full));
  const std::string_view last = host::last_part(full);

  if (folder.find_first_of(kWildcards) != std::string::npos) return std::nullopt;
  if (last.find_first_of(kWildcards) == std::string_view::npos) {
    std::string resolved = resolve_letter_case(full);
    if (!host::is_regular_file(resolved)) return std::nullopt;
    return resolved;
  }

  const std::string resolved = resolve_letter_case(folder);
  const std::string prefix = resolved.empty() ? "" : resolved == "/" ? "/" : resolved + "/";
  host::FolderScan scan(resolved);
  while (const auto entry = scan.next()) {
    if (matches_pattern(last, *entry) && host::is_regular_file(prefix + std::string(*entry))) {
      // A name ending in "/" is opened as its resolved folder; a pattern as
      // typed, for the open to refuse.
      return name.back() == '/' ? prefix : std::string(name);
    }
  }
  return std::nullopt;
}

}  // namespace tolvan
