// The letter case of a to z, the only letters whose case the program knows:
// names match without regard to it as on the system the formats come from,
// and terminals send some keys in small letters. Every other byte is left
// as it is.
#pragma once

namespace tolvan {

// The capital of a small letter a to z; any other byte unchanged.
constexpr char to_capital(char byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte;
}

// The small letter of a capital A to Z; any other byte unchanged.
constexpr char to_small(char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}

}  // namespace tolvan
