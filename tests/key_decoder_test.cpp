#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvan {
namespace {

using Keys = std::vector<std::string>;

std::string ext(int code) { return std::string{'\0', static_cast<char>(code)}; }

// Feeds `pieces` one read at a time, taking the keys complete after each, then
// lets the wait for a sequence's rest run out.
Keys decode(const std::vector<std::string>& pieces) {
  KeyDecoder decoder;
  Keys keys;
  for (const std::string& piece : pieces) {
    decoder.feed(piece);
    for (std::string key = decoder.take_key(false); !key.empty(); key = decoder.take_key(false)) {
      keys.push_back(key);
    }
  }
  for (std::string key = decoder.take_key(true); !key.empty(); key = decoder.take_key(true)) {
    keys.push_back(key);
  }
  EXPECT_TRUE(decoder.empty());
  return keys;
}

struct KeyCase {
  const char* bytes;
  Keys keys;
};

void expect_keys(const std::vector<KeyCase>& cases) {
  for (const KeyCase& c : cases) {
    const std::string bytes(c.bytes);
    EXPECT_EQ(decode({bytes}), c.keys) << "bytes " << testing::PrintToString(bytes);
  }
}

TEST(KeyDecoder, CharacterKeys) {
  expect_keys({
      {"a", {"a"}},
      {"ab", {"a", "b"}},
      {"\r", {"\r"}},
      {"\t", {"\t"}},
      {"\x03", {"\x03"}},  // Ctrl+C is an ordinary key
      {"\x1a", {"\x1a"}},  // so is Ctrl+Z
      {"\x7f", {"\x08"}},  // Backspace as the PC gives it
      {"\x08", {"\x08"}},
      {"\xc3\xa9", {"\x82"}},  // é typed as UTF-8 is code page 437's 130
      {"\xe2\x96\x88", {"\xdb"}},
      {"\xe9", {"\xe9"}},    // a byte that is not UTF-8 stays itself
      {"\xe4\xb8\xad", {}},  // a character the code page lacks gives no key
  });
  KeyDecoder decoder;
  decoder.feed(std::string(1, '\0'));
  EXPECT_EQ(decoder.take_key(false), ext(3));  // Ctrl+Space, Ctrl+@
}

TEST(KeyDecoder, ExtendedKeysOfEachTerminal) {
  expect_keys({
      // xterm, VTE, tmux
      {"\x1bOP", {ext(59)}},
      {"\x1bOQ", {ext(60)}},
      {"\x1bOR", {ext(61)}},
      {"\x1bOS", {ext(62)}},
      {"\x1b[15~", {ext(63)}},
      {"\x1b[17~", {ext(64)}},
      {"\x1b[18~", {ext(65)}},
      {"\x1b[19~", {ext(66)}},
      {"\x1b[20~", {ext(67)}},
      {"\x1b[21~", {ext(68)}},
      {"\x1b[23~", {ext(133)}},
      {"\x1b[24~", {ext(134)}},
      {"\x1b[A", {ext(72)}},
      {"\x1b[B", {ext(80)}},
      {"\x1b[C", {ext(77)}},
      {"\x1b[D", {ext(75)}},
      {"\x1bOA", {ext(72)}},
      {"\x1bOB", {ext(80)}},
      {"\x1bOC", {ext(77)}},
      {"\x1bOD", {ext(75)}},
      {"\x1b[H", {ext(71)}},
      {"\x1b[F", {ext(79)}},
      {"\x1bOH", {ext(71)}},
      {"\x1bOF", {ext(79)}},
      {"\x1b[1~", {ext(71)}},
      {"\x1b[4~", {ext(79)}},
      {"\x1b[2~", {ext(82)}},
      {"\x1b[3~", {ext(83)}},
      {"\x1b[5~", {ext(73)}},
      {"\x1b[6~", {ext(81)}},
      {"\x1b[Z", {ext(15)}},
      // rxvt
      {"\x1b[11~", {ext(59)}},
      {"\x1b[12~", {ext(60)}},
      {"\x1b[13~", {ext(61)}},
      {"\x1b[14~", {ext(62)}},
      {"\x1b[7~", {ext(71)}},
      {"\x1b[8~", {ext(79)}},
      // the Linux console
      {"\x1b[[A", {ext(59)}},
      {"\x1b[[B", {ext(60)}},
      {"\x1b[[C", {ext(61)}},
      {"\x1b[[D", {ext(62)}},
      {"\x1b[[E", {ext(63)}},
      {"\x1b\t", {ext(15)}},
  });
}

TEST(KeyDecoder, ModifiedKeysGiveThePcCodes) {
  expect_keys({
      {"\x1b[1;5A", {ext(141)}},                            // Ctrl+Up
      {"\x1b[1;3A", {ext(152)}},                            // Alt+Up
      {"\x1b[1;2A", {ext(72)}},                             // Shift+Up has no code of its own
      {"\x1b[1;5D", {ext(115)}},                            // Ctrl+Left
      {"\x1b[1;5C", {ext(116)}},                            // Ctrl+Right
      {"\x1b[1;2P", {ext(84)}},                             // Shift+F1
      {"\x1b[1;3P", {ext(104)}},                            // Alt+F1
      {"\x1b[15;5~", {ext(98)}},                            // Ctrl+F5
      {"\x1b[24;2~", {ext(136)}},                           // Shift+F12
      {"\x1b[3;5~", {ext(147)}},                            // Ctrl+Del
      {"\x1b[1;7A", {ext(141)}},                            // Ctrl+Alt+Up: Ctrl wins
      {"\x1b[1;9A", {ext(152)}},                            // Meta counts as Alt
      {"\x1b[5A", {ext(141)}},                              // the older form without the 1
      {"\x1bO5A", {ext(141)}},    {"\x1b[5^", {ext(132)}},  // rxvt Ctrl+PgUp
      {"\x1b[3$", {ext(83)}},                               // rxvt Shift+Del
      {"\x1b[2@", {ext(146)}},                              // rxvt Ctrl+Shift+Ins
      {"\x1bOd", {ext(115)}},                               // rxvt Ctrl+Left
      {"\x1b[a", {ext(72)}},                                // rxvt Shift+Up
      {"\x1b[25~", {ext(84)}},                              // the Linux console's Shift+F1 (F13)
      {"\x1b[34~", {ext(91)}},                              // and Shift+F8 (F20)
  });
}

TEST(KeyDecoder, EscapeAndAlt) {
  expect_keys({
      {"\x1b", {"\x1b"}},
      {"\x1b\x1b", {"\x1b", "\x1b"}},
      {"\x1b\x1b[A", {"\x1b", ext(72)}},
      {"\x1b"
       "a",
       {ext(30)}},
      {"\x1bZ", {ext(44)}},
      {"\x1bq", {ext(16)}},
      {"\x1bm", {ext(50)}},
      {"\x1b"
       "1",
       {ext(120)}},
      {"\x1b"
       "0",
       {ext(129)}},
      {"\x1b\x7f", {ext(14)}},
      {"\x1b\r", {ext(28)}},
      {"\x1b[", {ext(26)}},  // Alt+[ once the wait is over
      {"\x1bO", {ext(24)}},  // Alt+O
      {"\x1b!", {}},         // Alt with a character the PC gives no code
      {"a\x1b", {"a", "\x1b"}},
  });
}

TEST(KeyDecoder, UnknownSequencesAreConsumedWhole) {
  expect_keys({
      {"\x1b[99~", {}},
      {"\x1b[?1;2c", {}},     // a device attributes reply
      {"\x1b[24;80R", {}},    // a cursor position report
      {"\x1b[8;25;80t", {}},  // a window size report
      {"\x1b[200~x", {"x"}},
      {"\x1b[1;5X"
       "b",
       {"b"}},
      {"\x1bOz"
       "c",
       {"c"}},
      {"\x1b[[Z"
       "d",
       {"d"}},
      {"\x1b[1;", {}},                // cut off, and the wait ran out
      {"\x1b[1;5\x1b[B", {ext(80)}},  // broken off by the next sequence
      {"\x1b[12\x03", {"\x03"}},
  });
}

TEST(KeyDecoder, SequencesSplitAcrossReads) {
  const std::pair<std::vector<std::string>, Keys> cases[] = {
      {{"\x1b", "[A"}, {ext(72)}},   {{"\x1b[", "A"}, {ext(72)}},
      {{"\x1b[1", "5~"}, {ext(63)}}, {{"\x1b[1;", "5A"}, {ext(141)}},
      {{"\x1bO", "P"}, {ext(59)}},   {{"x\x1b", "OPy"}, {"x", ext(59), "y"}},
      {{"\xc3", "\xa9"}, {"\x82"}},  {{"\x1b[[", "A"}, {ext(59)}},
  };
  for (const auto& [pieces, keys] : cases) {
    EXPECT_EQ(decode(pieces), keys) << testing::PrintToString(pieces);
  }
}

// `bytes` one read per byte, as the console reads them, and in one read.
void expect_keys_in_both_cuts(const std::string& bytes, const Keys& keys) {
  std::vector<std::string> one_by_one;
  for (char c : bytes) one_by_one.emplace_back(1, c);
  EXPECT_EQ(decode(one_by_one), keys) << "byte by byte: " << testing::PrintToString(bytes);
  EXPECT_EQ(decode({bytes}), keys) << "in one read: " << testing::PrintToString(bytes);
}

// ESC [, then zeros that pad the first parameter, then `tail`, in `length` bytes.
std::string padded_csi(std::size_t length, const std::string& tail) {
  return "\x1b[" + std::string(length - 2 - tail.size(), '0') + tail;
}

TEST(KeyDecoder, SequenceUpToTheBoundStillGivesItsKey) {
  const std::size_t bound = KeyDecoder::kLongestSequence;
  expect_keys_in_both_cuts(padded_csi(bound, "1;5A"), {ext(141)});
  expect_keys_in_both_cuts(padded_csi(bound, "15~") + "x", {ext(63), "x"});
}

TEST(KeyDecoder, SequenceOverTheBoundIsDroppedWhole) {
  const std::size_t over = KeyDecoder::kLongestSequence + 1;
  const std::string digits(100, '7');
  const std::pair<std::string, Keys> cases[] = {
      {padded_csi(over, "1;5A") + "x", {"x"}},
      {padded_csi(over, "15~") + "\x1b[A", {ext(72)}},
      {"\x1b[" + digits + "~y", {"y"}},
      {"\x1b[" + digits + "$w", {"w"}},                   // rxvt's final after parameters
      {"\x1b[1" + std::string(100, ' ') + "$~z", {"z"}},  // intermediates, '$' among them
      {"\x1bO" + digits + "Pq", {"q"}},                   // SS3
      {"\x1b[" + digits + "\x1b[B", {ext(80)}},           // broken off by the next sequence
      {"\x1b[" + digits + "\x03", {"\x03"}},              // or by a control character
      {"\x1b[" + digits + "\x1b", {"\x1b"}},              // or by a lone ESC
      {"\x1b[" + digits, {}},                             // unfinished when the wait ran out
      {"\x1b[1" + std::string(100, ' '), {}},
  };
  for (const auto& [bytes, keys] : cases) expect_keys_in_both_cuts(bytes, keys);
}

TEST(KeyDecoder, LongUnfinishedSequenceIsDroppedAsItComes) {
  // 300,000 digits fed a byte at a time, each read followed by a take as the
  // console does: dropped as they come, and the key after them decodes.
  KeyDecoder decoder;
  Keys keys;
  const auto feed = [&](char c) {
    decoder.feed(std::string(1, c));
    for (std::string key = decoder.take_key(false); !key.empty(); key = decoder.take_key(false)) {
      keys.push_back(key);
    }
  };
  feed('\x1b');
  feed('[');
  for (int i = 0; i < 300000; ++i) feed(static_cast<char>('0' + i % 10));
  EXPECT_TRUE(keys.empty());
  EXPECT_FALSE(decoder.empty()) << "the sequence is still under way";
  feed('~');
  feed('x');
  EXPECT_EQ(keys, Keys{"x"});
  EXPECT_TRUE(decoder.empty());
}

TEST(KeyDecoder, IncompleteSequenceWaitsUntilTheWaitIsOver) {
  KeyDecoder decoder;
  decoder.feed("a\x1b");
  EXPECT_EQ(decoder.take_key(false), "a");
  EXPECT_EQ(decoder.take_key(false), "");
  EXPECT_FALSE(decoder.empty());
  EXPECT_EQ(decoder.take_key(true), "\x1b");
  EXPECT_TRUE(decoder.empty());
}

}  // namespace
}  // namespace tolvan
