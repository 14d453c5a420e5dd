#include "console/cp437.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A whole text comes out as its bytes' symbols one after the other, wherever
// the plain and the other bytes fall against the eight-byte steps.
TEST(Cp437, TextIsItsSymbolsInOrder) {
  std::vector<std::string> texts = {"", "A", "plain text of more than eight bytes"};
  for (int byte = 0; byte < 256; ++byte) {
    for (std::size_t at : {0, 1, 7, 8, 9, 15, 16, 30}) {
      std::string text(31, 'x');
      text[at] = static_cast<char>(byte);
      texts.push_back(text.substr(0, at + 1 + at % 3));
    }
  }
  unsigned seed = 437;
  for (int i = 0; i < 500; ++i) {
    std::string text;
    const std::size_t length = i % 90;
    for (std::size_t j = 0; j < length; ++j) {
      seed = seed * 1103515245 + 12345;
      // Mostly plain, with runs of symbols: long and short, every kind.
      const unsigned pick = seed >> 16;
      text += static_cast<char>(pick % 4 == 0 ? (pick >> 8) % 256 : 0x20 + (pick >> 8) % 95);
    }
    texts.push_back(text);
  }
  // More symbols than one gathering holds, of one length and of mixed lengths.
  texts.push_back(std::string(100, '\xb0'));
  texts.push_back(std::string(100, '\x80'));
  for (int i = 0; i < 50; ++i) texts.back() += "\x14\xb0\x80";
  for (const std::string& text : texts) {
    std::string expected;
    for (unsigned char byte : text) expected += utf8_of(byte);
    std::string out = "kept";
    append_cp437_utf8(out, text);
    EXPECT_EQ(out, "kept" + expected) << ::testing::PrintToString(text);
    EXPECT_EQ(cp437_utf8_length(text), expected.size()) << ::testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace tolvan
