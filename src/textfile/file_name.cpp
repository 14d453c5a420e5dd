#include "textfile/file_name.h"

#include <algorithm>
#include <optional>

#include "runtime/ascii_case.h"
#include "runtime/host_file.h"
#include "runtime/run_error.h"

namespace tolvan {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_letter);
}

// The entry of `folder` that matches `part` ignoring case; the first in
// byte order when several do.
std::optional<std::string> find_entry(const std::string& folder, std::string_view part) {
  host::FolderScan scan(folder);
  std::optional<std::string> best;
  while (const auto name = scan.next()) {
    if (same_name(*name, part) && (!best || *name < *best)) best = std::string(*name);
  }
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
  std::transform(result.begin(), result.end(), result.begin(), to_capital);
  return result;
}

bool same_letter(char a, char b) { return to_capital(a) == to_capital(b); }

std::string resolve_letter_case(std::string_view path) {
  std::string exact(path);
  if (exact.empty() || host::exists(exact)) return exact;

  std::string resolved;
  std::size_t start = 0;
  if (path.front() == '/') {
    resolved = "/";
    start = 1;
  }
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, slash - start);
    const std::string folder = resolved;
    if (!part.empty() && part != "." && part != ".." && !host::exists(folder + std::string(part))) {
      if (auto match = find_entry(folder, part)) {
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
