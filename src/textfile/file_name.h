// File names as the program prepares them before the host sees them. The
// listing's name is matched without regard to the letter case of a to z, as
// on the system the formats come from; FILES.DIR is always written under that
// name in capitals.
#pragma once

#include <string>
#include <string_view>

namespace tolvan {

// Raises error 64 (bad file name) when `name` is empty or holds "*" or "?".
void check_file_name(std::string_view name);

// `name` with a to z turned into capitals; every other byte unchanged.
std::string capitalised(std::string_view name);

// True when the two bytes are equal once a to z are taken as capitals.
bool same_letter(char a, char b);

// The path of an existing file that `path` names without regard to letter
// case: `path` itself when it exists; otherwise each part is matched against
// its folder's entries, an exact match first, then among the others the
// first in byte order. Parts that match nothing stay as typed, so that the
// host then reports the missing file or folder.
std::string resolve_letter_case(std::string_view path);

}  // namespace tolvan
