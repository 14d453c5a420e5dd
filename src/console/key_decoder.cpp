#include "console/key_decoder.h"

#include <vector>

#include "console/cp437.h"
#include "runtime/ascii_case.h"

namespace tolvan {
namespace {

constexpr char kEscape = 0x1B;

// The extended keys a terminal sends as sequences.
enum ExtendedKey {
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kHome,
  kUp,
  kPageUp,
  kLeft,
  kRight,
  kEnd,
  kDown,
  kPageDown,
  kInsert,
  kDelete,
  kNoKey
};

struct ScanCodes {
  unsigned char plain, shift, ctrl, alt;
};

// The PC BIOS scan codes; shifted cursor keys have no code of their own.
constexpr ScanCodes kScanCodes[] = {
    {59, 84, 94, 104},  {60, 85, 95, 105},  {61, 86, 96, 106},    {62, 87, 97, 107},
    {63, 88, 98, 108},  {64, 89, 99, 109},  {65, 90, 100, 110},   {66, 91, 101, 111},
    {67, 92, 102, 112}, {68, 93, 103, 113}, {133, 135, 137, 139}, {134, 136, 138, 140},
    {71, 71, 119, 151}, {72, 72, 141, 152}, {73, 73, 132, 153},   {75, 75, 115, 155},
    {77, 77, 116, 157}, {79, 79, 117, 159}, {80, 80, 145, 160},   {81, 81, 118, 161},
    {82, 82, 146, 162}, {83, 83, 147, 163}};

enum Modifier { kPlain, kShift, kCtrl, kAlt };

constexpr unsigned char kShiftTabCode = 15;
constexpr unsigned char kCtrlAtCode = 3;  // Ctrl+Space and Ctrl+@ send NUL

struct Decoded {
  std::size_t consumed = 0;
  std::string key;  // empty: the bytes gave no key
  bool incomplete = false;
};

std::string extended(unsigned char code) { return std::string{'\0', static_cast<char>(code)}; }

std::string key_text(ExtendedKey key, Modifier modifier) {
  if (key == kNoKey) return "";
  const ScanCodes& codes = kScanCodes[key];
  switch (modifier) {
    case kShift:
      return extended(codes.shift);
    case kCtrl:
      return extended(codes.ctrl);
    case kAlt:
      return extended(codes.alt);
    case kPlain:
      break;
  }
  return extended(codes.plain);
}

// xterm's modifier parameter: 1 + (Shift 1, Alt 2, Ctrl 4, Meta 8).
Modifier modifier_of(int parameter) {
  if (parameter < 2) return kPlain;
  const int bits = parameter - 1;
  if (bits & 4) return kCtrl;
  if (bits & (2 | 8)) return kAlt;
  if (bits & 1) return kShift;
  return kPlain;
}

// The scan code of Alt with the character `c`, 0 when the PC has none.
unsigned char alt_scan_code(unsigned char c) {
  static constexpr std::string_view kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr unsigned char kRowStart[] = {16, 30, 44};
  const char lower = to_small(static_cast<char>(c));
  for (int r = 0; r < 3; ++r) {
    const std::size_t at = kRows[r].find(lower);
    if (at != std::string_view::npos) return static_cast<unsigned char>(kRowStart[r] + at);
  }
  if (c >= '1' && c <= '9') return static_cast<unsigned char>(120 + (c - '1'));
  switch (c) {
    case '0':
      return 129;
    case '-':
      return 130;
    case '=':
      return 131;
    case 0x7F:
    case 0x08:
      return 14;  // Backspace
    case '\r':
      return 28;
    case '[':
      return 26;
    case ']':
      return 27;
    case ';':
      return 39;
    case '\'':
      return 40;
    case '`':
      return 41;
    case '\\':
      return 43;
    case ',':
      return 51;
    case '.':
      return 52;
    case '/':
      return 53;
    default:
      return 0;
  }
}

Decoded alt_key(unsigned char c, std::size_t consumed) {
  const unsigned char code = alt_scan_code(c);
  return {consumed, code ? extended(code) : "", false};
}

// The byte classes of a control sequence (ECMA-48); SS3 takes only digits
// and ';' as parameters.
bool is_csi_parameter(char c) { return c >= 0x30 && c <= 0x3F; }
bool is_intermediate(char c) { return c >= 0x20 && c <= 0x2F; }
bool is_final(char c) { return c >= 0x40 && c <= 0x7E; }
bool is_ss3_parameter(char c) { return (c >= '0' && c <= '9') || c == ';'; }

// Numeric parameters separated by ';' (-1 for an empty one). False for any
// other parameter byte (private forms such as '?' or '<').
bool parse_parameters(std::string_view bytes, std::vector<int>& parameters) {
  int value = -1;
  for (char c : bytes) {
    if (c == ';') {
      parameters.push_back(value);
      value = -1;
    } else if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value) * 10 + (c - '0');
      if (value > 9999) return false;
    } else {
      return false;
    }
  }
  if (!bytes.empty()) parameters.push_back(value);
  return true;
}

// The key of "CSI n ~" and its rxvt twins.
ExtendedKey tilde_key(int n, Modifier& modifier) {
  switch (n) {
    case 1:
    case 7:
      return kHome;
    case 2:
      return kInsert;
    case 3:
      return kDelete;
    case 4:
    case 8:
      return kEnd;
    case 5:
      return kPageUp;
    case 6:
      return kPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return ExtendedKey(kF1 + (n - 11));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return ExtendedKey(kF6 + (n - 17));
    case 23:
      return kF11;
    case 24:
      return kF12;
    default:
      break;
  }
  // The Linux console sends Shift+F1 to Shift+F8 as F13 to F20.
  static constexpr int kShifted[] = {25, 26, 28, 29, 31, 32, 33, 34};
  for (int i = 0; i < 8; ++i) {
    if (n == kShifted[i]) {
      modifier = kShift;
      return ExtendedKey(kF1 + i);
    }
  }
  return kNoKey;
}

// The key of a final letter: cursor keys, Home, End and F1 to F4.
ExtendedKey letter_key(char final) {
  switch (final) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    case 'P':
      return kF1;
    case 'Q':
      return kF2;
    case 'R':
      return kF3;
    case 'S':
      return kF4;
    default:
      return kNoKey;
  }
}

std::string csi_key(const std::vector<int>& p, char final) {
  if (final == '~' || final == '$' || final == '^' || final == '@') {
    if (p.empty() || p.size() > 2) return "";
    Modifier modifier = final == '$' ? kShift : (final == '~' ? kPlain : kCtrl);
    if (final == '~' && p.size() == 2) modifier = modifier_of(p[1]);
    if (final != '~' && p.size() != 1) return "";
    const ExtendedKey key = tilde_key(p[0], modifier);
    return key_text(key, modifier);
  }
  if (final >= 'a' && final <= 'd' && p.empty()) {  // rxvt Shift+arrow
    return key_text(letter_key(to_capital(final)), kShift);
  }
  if (final == 'Z' && p.empty()) return extended(kShiftTabCode);
  // "CSI 1;m X", or the older "CSI m X".
  Modifier modifier = kPlain;
  if (p.size() == 1) {
    modifier = modifier_of(p[0]);
  } else if (p.size() == 2) {
    if (p[0] != 1 && p[0] != -1) return "";  // e.g. a cursor position report
    modifier = modifier_of(p[1]);
  } else if (p.size() > 2) {
    return "";
  }
  return key_text(letter_key(final), modifier);
}

Decoded decode_csi(std::string_view b, bool wait_over) {
  if (b.size() == 2) return wait_over ? alt_key('[', 2) : Decoded{0, "", true};
  if (b[2] == '[') {  // the Linux console's F1 to F5: "ESC [ [ A" to "ESC [ [ E"
    if (b.size() == 3) return wait_over ? Decoded{3, "", false} : Decoded{0, "", true};
    const char c = b[3];
    return {4, (c >= 'A' && c <= 'E') ? key_text(ExtendedKey(kF1 + (c - 'A')), kPlain) : "", false};
  }
  std::size_t i = 2;
  while (i < b.size() && is_csi_parameter(b[i])) ++i;
  const std::string_view parameters = b.substr(2, i - 2);
  // rxvt ends Shift forms with '$', which is an intermediate byte elsewhere.
  if (i == b.size() || b[i] != '$') {
    while (i < b.size() && is_intermediate(b[i])) ++i;
  }
  if (i == b.size()) return wait_over ? Decoded{i, "", false} : Decoded{0, "", true};
  const char final = b[i];
  if (final != '$' && !is_final(final)) return {i, "", false};  // broken off
  std::vector<int> p;
  if (!parse_parameters(parameters, p)) return {i + 1, "", false};
  return {i + 1, csi_key(p, final), false};
}

Decoded decode_ss3(std::string_view b, bool wait_over) {
  if (b.size() == 2) return wait_over ? alt_key('O', 2) : Decoded{0, "", true};
  std::size_t i = 2;
  while (i < b.size() && is_ss3_parameter(b[i])) ++i;
  if (i == b.size()) return wait_over ? Decoded{i, "", false} : Decoded{0, "", true};
  const char final = b[i];
  if (!is_final(final)) return {i, "", false};
  std::vector<int> p;
  parse_parameters(b.substr(2, i - 2), p);
  const Modifier modifier = p.empty() ? kPlain : modifier_of(p.back());
  if (final >= 'a' && final <= 'd') {  // rxvt Ctrl+arrow
    return {i + 1, key_text(letter_key(to_capital(final)), kCtrl), false};
  }
  // The keypad in application mode sends its digits and signs this way.
  if (final == 'M') return {i + 1, "\r", false};
  if (final == 'X') return {i + 1, "=", false};
  if (final >= 'j' && final <= 'y') {
    return {i + 1, std::string(1, "*+,-./0123456789"[final - 'j']), false};
  }
  return {i + 1, key_text(letter_key(final), modifier), false};
}

Decoded decode_escape(std::string_view b, bool wait_over) {
  if (b.size() == 1) return wait_over ? Decoded{1, "\x1b", false} : Decoded{0, "", true};
  const char c = b[1];
  if (c == kEscape) return {1, "\x1b", false};
  if (c == '[') return decode_csi(b, wait_over);
  if (c == 'O') return decode_ss3(b, wait_over);
  if (c == '\t') return {2, extended(kShiftTabCode), false};  // the Linux console's Shift+Tab
  return alt_key(static_cast<unsigned char>(c), 2);
}

// A UTF-8 character becomes its code page 437 byte; a byte that does not
// start valid UTF-8 is taken as it is.
Decoded decode_utf8(std::string_view b, bool wait_over) {
  const auto lead = static_cast<unsigned char>(b[0]);
  const Decoded raw{1, std::string(1, b[0]), false};
  std::size_t length = 0;
  char32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return raw;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (k >= b.size()) return wait_over ? raw : Decoded{0, "", true};
    const auto next = static_cast<unsigned char>(b[k]);
    if ((next & 0xC0) != 0x80) return raw;
    code = (code << 6) | (next & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length]) return raw;
  const int byte = cp437_byte_for(code);
  return {length, byte > 0 ? std::string(1, static_cast<char>(byte)) : "", false};
}

Decoded decode_front(std::string_view b, bool wait_over) {
  const auto c = static_cast<unsigned char>(b[0]);
  if (c == kEscape) return decode_escape(b, wait_over);
  if (c == 0x00) return {1, extended(kCtrlAtCode), false};
  if (c == 0x7F) return {1, "\x08", false};  // Backspace as the PC sends it
  if (c >= 0x80) return decode_utf8(b, wait_over);
  return {1, std::string(1, static_cast<char>(c)), false};
}

}  // namespace

void KeyDecoder::feed(std::string_view bytes) {
  if (start_ > 0 && start_ >= buffer_.size() - start_) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::string KeyDecoder::take_key(bool wait_over) {
  for (;;) {
    if (dropping_ != kNotDropping && !skip_dropped(wait_over)) return "";
    if (start_ == buffer_.size()) {
      buffer_.clear();  // keeps its capacity for the next read
      start_ = 0;
      return "";
    }
    const std::string_view held = std::string_view(buffer_).substr(start_);
    const Decoded decoded = decode_front(held, wait_over);
    if (decoded.incomplete) {
      if (held.size() <= kLongestSequence) return "";
      // Only a control sequence grows this long unfinished: its bytes so far
      // are parameters, then intermediates.
      if (held[1] == 'O') {
        dropping_ = kSs3Parameters;
      } else {
        dropping_ = is_intermediate(held.back()) ? kCsiIntermediates : kCsiParameters;
      }
      start_ = buffer_.size();
      continue;
    }
    start_ += decoded.consumed;
    // A sequence over the bound gives no key however it was cut into reads.
    if (!decoded.key.empty() && decoded.consumed <= kLongestSequence) return decoded.key;
  }
}

void KeyDecoder::clear() {
  buffer_.clear();
  start_ = 0;
  dropping_ = kNotDropping;
}

// The same byte classes as decode_csi and decode_ss3, one byte at a time.
bool KeyDecoder::skip_dropped(bool wait_over) {
  for (; start_ < buffer_.size(); ++start_) {
    const char c = buffer_[start_];
    if (dropping_ == kSs3Parameters ? is_ss3_parameter(c)
                                    : (dropping_ == kCsiParameters && is_csi_parameter(c))) {
      continue;
    }
    if (dropping_ == kCsiParameters && c == '$') {  // rxvt's final, as in decode_csi
      ++start_;
    } else if (dropping_ != kSs3Parameters && is_intermediate(c)) {
      dropping_ = kCsiIntermediates;
      continue;
    } else if (is_final(c)) {
      ++start_;
    }
    // Its final byte is taken; a byte that breaks it off is left to decode.
    dropping_ = kNotDropping;
    return true;
  }
  if (!wait_over) return false;
  dropping_ = kNotDropping;
  return true;
}

}  // namespace tolvan
