// The existence test the driver makes before it opens the listing: does the
// name match at least one regular file? It answers, it never fails, and
// hands the open the name as it resolved it, so that it is resolved once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvan {

// When `name` matches at least one regular file (links followed), the name
// the listing is opened by: `name` with its letter case resolved (as typed
// where it holds wildcards, which the open refuses); nothing otherwise.
// - A name ending with "/" stands for every file in that folder.
// - "*" and "?" in the last part match as a shell pattern does (a leading "."
//   only by a "." in the pattern), ignoring the case of a to z; "*.*"
//   matches every name, one without a dot or with a leading dot included.
//   Wildcards in the folder part match nothing.
// - Without wildcards, the name matches the one file that it names under the
//   letter-case rule of resolve_letter_case.
// Every failure of the search (missing path, no access) makes it nothing.
std::optional<std::string> listing_exists(std::string_view name);

// Whether `name` matches `pattern` by the rules above.
bool matches_pattern(std::string_view pattern, std::string_view name);

}  // namespace tolvan
