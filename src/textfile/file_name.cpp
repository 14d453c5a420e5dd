#include "textfile/file_name.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "conversion/run_error.h"

namespace tolvan {

namespace {

char capital(char byte) { return byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 32) : byte; }

bool exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_letter);
}

// The entry of `directory` that matches `part` ignoring case; the first in
// byte order when several do.
std::optional<std::string> find_entry(const std::string& directory, std::string_view part) {
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> best;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (same_name(name, part) && (!best || name < *best)) best = std::string(name);
  }
  ::closedir(dir);
  return best;
}

}  // namespace

void check_file_name(std::string_view name) {
  if (name.empty() || name.find_first_of("*?") != std::string_view::npos) {
    throw RunError{kErrorBadFileName};
  }
}

std::string capitalised(std::string_view name) {
  std::string result(name);
  std::transform(result.begin(), result.end(), result.begin(), capital);
  return result;
}

bool same_letter(char a, char b) { return capital(a) == capital(b); }

std::string resolve_letter_case(std::string_view path) {
  std::string exact(path);
  if (exact.empty() || exists(exact)) return exact;

  std::string resolved;
  std::size_t start = 0;
  if (path.front() == '/') {
    resolved = "/";
    start = 1;
  }
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, slash - start);
    const std::string directory = resolved;
    if (!part.empty() && part != "." && part != ".." && !exists(directory + std::string(part))) {
      if (auto match = find_entry(directory, part)) {
        resolved += *match;
      } else {
        // Nothing matches: the rest stays as typed.
        resolved.append(path.substr(start));
        return resolved;
      }
    } else {
      resolved.append(part);
    }
    if (slash < path.size()) resolved += '/';
    start = slash + 1;
  }
  return resolved;
}

}  // namespace tolvan
