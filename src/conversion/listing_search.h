// The existence test the driver makes before it opens the listing: does the
// name match at least one regular file? It answers, it never fails.
#pragma once

#include <string_view>

namespace tolvan {

// True when `name` matches at least one regular file (links followed).
// - A name ending with "/" stands for every file in that directory.
// - "*" and "?" in the last part match as a shell pattern does (a leading "."
//   only by a "." in the pattern), ignoring the case of a to z; "*.*"
//   matches every name, one without a dot or with a leading dot included.
//   Wildcards in the directory part match nothing.
// - Without wildcards, the name matches the one file that it names under the
//   letter-case rule of resolve_letter_case.
// Every failure of the search (missing path, no access) makes it false.
bool listing_exists(std::string_view name);

// Whether `name` matches `pattern` by the rules above.
bool matches_pattern(std::string_view pattern, std::string_view name);

}  // namespace tolvan
