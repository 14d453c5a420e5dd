// Code page 437: the symbol the PC text screen shows for each byte, as
// Unicode, and the way back for keys typed as UTF-8. Every byte has a symbol,
// control codes included, so no byte of a text ever reaches the terminal as a
// control byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvan {

// Appends the UTF-8 form of the symbol for `byte`. 0x00 and 0xFF (no-break
// space) are drawn as a plain blank.
void append_cp437_utf8(std::string& out, unsigned char byte);
// The same for every byte of `bytes`, in order: the plain ASCII runs in one
// piece each, the other symbols a run at a time.
void append_cp437_utf8(std::string& out, std::string_view bytes);
// The number of bytes append_cp437_utf8 appends for `bytes`.
std::size_t cp437_utf8_length(std::string_view bytes);

// The Unicode code point of the symbol for `byte` (0x0000 for 0x00).
char32_t cp437_code_point(unsigned char byte);

// The byte whose symbol is `code_point`, or -1 when code page 437 has none.
int cp437_byte_for(char32_t code_point);

}  // namespace tolvan
