#include "console/cp437.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace tolvan {
namespace {

// 0x00-0x1F and 0x7F show the PC's symbols; 0x20-0x7E are ASCII.
constexpr std::array<char16_t, 32> kLow = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr char16_t kHouse = 0x2302;  // 0x7F
constexpr std::array<char16_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

constexpr char32_t code_point_of(unsigned char byte) {
  if (byte < 0x20) return kLow[byte];
  if (byte < 0x7F) return byte;
  if (byte == 0x7F) return kHouse;
  return kHigh[byte - 0x80];
}

// The UTF-8 form of each byte's symbol, worked out once: every progress
// text passes through here.
struct Utf8Symbol {
  char bytes[3];
  unsigned char length;
};

constexpr Utf8Symbol utf8_symbol(unsigned char byte) {
  char32_t code = code_point_of(byte);
  if (code == 0x0000 || code == 0x00A0) code = ' ';
  if (code < 0x80) return {{static_cast<char>(code), 0, 0}, 1};
  if (code < 0x800) {
    return {{static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F)), 0}, 2};
  }
  return {{static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
           static_cast<char>(0x80 | (code & 0x3F))},
          3};
}

constexpr std::array<Utf8Symbol, 256> make_utf8_symbols() {
  std::array<Utf8Symbol, 256> symbols{};
  for (std::size_t byte = 0; byte < symbols.size(); ++byte)
    symbols[byte] = utf8_symbol(static_cast<unsigned char>(byte));
  return symbols;
}

constexpr std::array<Utf8Symbol, 256> kUtf8Symbols = make_utf8_symbols();

// Bytes 0x20 to 0x7E are their own symbol, in one byte.
bool is_plain(char byte) { return byte >= 0x20 && byte <= 0x7E; }

// The first byte from `next` on that is not plain, or `end`; eight at a time.
const char* end_of_plain(const char* next, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  for (; end - next >= 8; next += 8) {
    std::uint64_t word;
    std::memcpy(&word, next, sizeof word);
    // A high bit for a byte from 0x80 up, one that 1 more takes there (0x7F)
    // and one that 0x20 less takes there (below 0x20). A carry or borrow
    // between bytes comes only from such a byte, so none shows in a word of
    // plain bytes.
    if (((word | (word + kOnes) | (word - 0x20 * kOnes)) & kHighBits) != 0) break;
  }
  while (next != end && is_plain(*next)) ++next;
  return next;
}

}  // namespace

char32_t cp437_code_point(unsigned char byte) { return code_point_of(byte); }

void append_cp437_utf8(std::string& out, unsigned char byte) {
  const Utf8Symbol& symbol = kUtf8Symbols[byte];
  out.append(symbol.bytes, symbol.length);
}

void append_cp437_utf8(std::string& out, std::string_view bytes) {
  const char* next = bytes.data();
  const char* const end = next + bytes.size();
  while (next != end) {
    const char* const plain_end = end_of_plain(next, end);
    if (plain_end != next) out.append(next, static_cast<std::size_t>(plain_end - next));
    if (plain_end == end) return;
    // The symbols up to the next plain byte, gathered and appended together.
    // Each is copied as all three bytes of its table entry, so room for three
    // is left before the next.
    char gathered[3 * 32];
    char* put = gathered;
    const char* const last_room = gathered + sizeof gathered - sizeof(Utf8Symbol::bytes);
    for (next = plain_end; next != end && !is_plain(*next) && put <= last_room; ++next) {
      const Utf8Symbol& symbol = kUtf8Symbols[static_cast<unsigned char>(*next)];
      std::memcpy(put, symbol.bytes, sizeof symbol.bytes);
      put += symbol.length;
    }
    out.append(gathered, static_cast<std::size_t>(put - gathered));
  }
}

std::size_t cp437_utf8_length(std::string_view bytes) {
  std::size_t length = 0;
  for (const char byte : bytes) length += kUtf8Symbols[static_cast<unsigned char>(byte)].length;
  return length;
}

int cp437_byte_for(char32_t code_point) {
  for (int byte = 1; byte < 256; ++byte) {
    if (cp437_code_point(static_cast<unsigned char>(byte)) == code_point) return byte;
  }
  return -1;
}

}  // namespace tolvan
