// Listings of numbered file lines for the end-to-end tests: all entries have
// the same length, so the progress row shows exactly the last one shown, and
// a FILES.DIR cut short anywhere tells how many whole entries it holds.
#pragma once

#include <string>

namespace tolvan::testing {

// The entry of listing line `number`: "Fnnnnnnn.ZIP Fnnnnnnn.ZIP description nnnnnnn".
std::string numbered_entry(int number);

// Lines 1 to `count`, each ended by CR LF.
std::string numbered_listing(int count);

// The number of whole entries in `output`, checking that it holds nothing
// else and that they are the first entries in order; -1 when it does not.
int whole_numbered_lines(const std::string& output);

}  // namespace tolvan::testing
