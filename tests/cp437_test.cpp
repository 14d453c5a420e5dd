#include "console/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvan {
namespace {

std::string utf8_of(unsigned char byte) {
  std::string out;
  append_cp437_utf8(out, byte);
  return out;
}

TEST(Cp437, SymbolsAsUtf8) {
  const std::pair<unsigned char, const char*> cases[] = {
      {0x00, " "},      {0x01, "\u263A"}, {0x07, "\u2022"}, {0x09, "\u25CB"}, {0x0A, "\u25D9"},
      {0x0D, "\u266A"}, {0x1B, "\u2190"}, {0x1F, "\u25BC"}, {0x20, " "},      {0x41, "A"},
      {0x7E, "~"},      {0x7F, "\u2302"}, {0x80, "\u00C7"}, {0x9E, "\u20A7"}, {0xB0, "\u2591"},
      {0xC9, "\u2554"}, {0xDB, "\u2588"}, {0xE1, "\u00DF"}, {0xFE, "\u25A0"}, {0xFF, " "},
  };
  for (const auto& [byte, text] : cases) {
    EXPECT_EQ(utf8_of(byte), text) << "byte " << int(byte);
  }
}

TEST(Cp437, NoByteBecomesAControlCharacter) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string out = utf8_of(static_cast<unsigned char>(byte));
    ASSERT_FALSE(out.empty());
    for (unsigned char c : out) {
      EXPECT_TRUE(c >= 0x20 && c != 0x7F) << "byte " << byte;
    }
    // A C1 control U+0080-U+009F would be C2 80-9F in UTF-8.
    EXPECT_FALSE(static_cast<unsigned char>(out[0]) == 0xC2 &&
                 static_cast<unsigned char>(out[1]) < 0xA0)
        << "byte " << byte;
  }
}

TEST(Cp437, EveryByteHasItsOwnSymbol) {
  for (int byte = 1; byte < 256; ++byte) {
    EXPECT_EQ(cp437_byte_for(cp437_code_point(static_cast<unsigned char>(byte))), byte);
  }
  EXPECT_EQ(cp437_byte_for(0x4E2D), -1);  // a character the code page lacks
}

}  // namespace
}  // namespace tolvan
