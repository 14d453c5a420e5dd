#include "textfile/line_framer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/run_error.h"
#include "test_files.h"

namespace tolvan {
namespace {

using testing::error_of;

// A listing held in memory, read as blocks: the Nth read (from 1) can be
// cut to `short_count` bytes, or fail with `error_number`.
struct MemorySource {
  std::string bytes;
  int fault_block = 0;
  std::size_t short_count = 0;
  std::uint8_t error_number = 0;
  int blocks_read = 0;

  std::size_t read_block(char* buffer, std::size_t size, std::uint64_t offset) {
    ++blocks_read;
    if (blocks_read == fault_block && error_number != 0) throw RunError{error_number};
    if (blocks_read == fault_block) size = std::min(size, short_count);
    if (offset >= bytes.size()) return 0;
    const std::size_t count = std::min<std::size_t>(size, bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, count);
    return count;
  }
};

std::vector<std::string> lines_of(MemorySource& source) {
  LineFramer<MemorySource> framer;
  framer.restart(source);
  std::vector<std::string> lines;
  while (!framer.at_end(source)) lines.emplace_back(framer.read_line(source));
  EXPECT_TRUE(framer.at_end(source));  // asking again changes nothing
  return lines;
}

std::vector<std::string> lines_of(std::string_view bytes) {
  MemorySource source{std::string(bytes)};
  return lines_of(source);
}

TEST(LineFramer, Framing) {
  using Lines = std::vector<std::string>;
  struct Row {
    std::string_view bytes;
    Lines lines;
  };
  const Row rows[] = {
      {"AB\r\nCD\r\n", {"AB", "CD"}},
      {"AB\r\nCD", {"AB", "CD"}},
      {"AB\rCD\r", {"AB", "CD"}},
      {"AB\r\r\nCD\r\n", {"AB", "", "CD"}},
      {"AB\r\n\r\n", {"AB", ""}},
      {"AB\r\n\n", {"AB", "\n"}},
      {"AB\r\n\nCD\r\n", {"AB", "\nCD"}},
      {"AB\nCD\n", {"AB", "CD"}},  // Unix text: see UnixText
      {"AB\n\r\n", {"AB", ""}},
      {"AB\r\n\x1a"
       "CD\r\n",
       {"AB"}},
      {"AB\x1a"
       "CD\r\n",
       {"AB"}},
      {"AB\r\x1a", {"AB"}},
      {"\r\n", {""}},
      {"\r", {""}},
      {std::string_view("\tA\0B\xff\r\n", 7), {std::string("\tA\0B\xff", 5)}},
      {"", {}},
      {"\x1a", {}},
      {"\x1a\r\nAB", {}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(lines_of(row.bytes), row.lines) << ::testing::PrintToString(row.bytes);
  }
}

TEST(LineFramer, CrAtBlockEndWithLfInNextBlock) {
  const std::string first(127, 'a');  // the CR is byte 128, its LF byte 129
  EXPECT_EQ(lines_of(first + "\r\nB\r\n"), (std::vector<std::string>{first, "B"}));
}

// The first CR or LF decides: an LF first makes it Unix text, where CR, LF and
// CR LF each end a line; a CR first keeps a lone LF as data.
TEST(LineFramer, UnixText) {
  using Lines = std::vector<std::string>;
  const std::string a127(127, 'a');
  const std::string a128(128, 'a');
  const std::string a125(125, 'a');
  struct Row {
    std::string what;
    std::string bytes;
    Lines lines;
  };
  const Row rows[] = {
      {"LF only", "AB\nCD\n", {"AB", "CD"}},
      {"LF first, then CR LF and a lone CR", "AB\nCD\r\nEF\rGH\n", {"AB", "CD", "EF", "GH"}},
      {"LF CR is two line ends", "AB\n\rCD\n\r", {"AB", "", "CD", ""}},
      {"CR CR is two line ends", "AB\nCD\r\rEF", {"AB", "CD", "", "EF"}},
      {"CR first, then lone LFs are data", "AB\r\nCD\nEF\n\r\nG\n", {"AB", "CD\nEF\n", "G\n"}},
      {"a lone CR first", "AB\rC\nD\r", {"AB", "C\nD"}},
      {"LF as the 128th byte of a block", a127 + "\nB\n", {a127, "B"}},
      {"LF as the 128th byte, a CR first in the next", a127 + "\n\rB\n", {a127, "", "B"}},
      {"LF as the first byte of the next block", a128 + "\nB\n", {a128, "B"}},
      {"CR LF across a block boundary", "X\n" + a125 + "\r\nB\n", {"X", a125, "B"}},
      {"CR at a block's end, CR next", "X\n" + a125 + "\r\rB\n", {"X", a125, "", "B"}},
      {"Ctrl-Z before any line end", "AB\x1a\nCD\n", {"AB"}},
      {"Ctrl-Z first", "\x1a\nCD\n", {}},
      {"Ctrl-Z after a line",
       "AB\n\x1a"
       "CD\n",
       {"AB"}},
      {"Ctrl-Z inside a later line",
       "AB\nCD\x1a"
       "EF\n",
       {"AB", "CD"}},
      {"empty lines", "\n\nAB\n\n\nCD\n", {"", "", "AB", "", "", "CD"}},
      {"a lone LF", "\n", {""}},
      {"no final empty line", "AB\nCD\n", {"AB", "CD"}},
      {"a last line with no line end", "AB\nCD", {"AB", "CD"}},
      {"a last line of a lone CR", "AB\n\r", {"AB", ""}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(lines_of(row.bytes), row.lines) << row.what;
  }
}

TEST(LineFramer, LinesAcrossManyBlocksAndAtEveryLength) {
  std::string bytes;
  std::vector<std::string> expected;
  for (std::size_t length : {0, 1, 126, 127, 128, 129, 255, 256, 257, 1000}) {
    expected.push_back(std::string(length, static_cast<char>('a' + length % 26)));
    bytes += expected.back() + "\r\n";
  }
  EXPECT_EQ(lines_of(bytes), expected);
}

TEST(LineFramer, CtrlZAtStartOfLaterBlock) {
  const std::string line(126, 'x');  // line and CR LF fill the first block
  EXPECT_EQ(lines_of((line + "\r\n\x1a"
                             "AFTER\r\n")),
            std::vector<std::string>{line});
}

TEST(LineFramer, LongestLineIsDeliveredWhole) {
  const std::string line(kMaxStringLength, 'L');
  EXPECT_EQ(lines_of(line + "\r\n"), std::vector<std::string>{line});
  EXPECT_EQ(lines_of(line), std::vector<std::string>{line});
  EXPECT_EQ(lines_of(line + "\n"), std::vector<std::string>{line});
  EXPECT_EQ(lines_of(line + "\nB\n"), (std::vector<std::string>{line, "B"}));
}

TEST(LineFramer, LineOverMaximumLengthIsError15) {
  for (std::string_view ending : {"\r\n", "", "\x1a"}) {
    const std::string bytes = std::string(kMaxStringLength + 1, 'L') + std::string(ending);
    EXPECT_EQ(error_of([&] { lines_of(bytes); }), 15);
  }
  // A Unix listing whose first line is over the limit, and one whose later line is.
  const std::string over(kMaxStringLength + 1, 'L');
  for (const std::string& bytes : {over + "\n", "AB\n" + over + "\n", "AB\n" + over}) {
    EXPECT_EQ(error_of([&] { lines_of(bytes); }), 15) << bytes.substr(0, 4);
  }
  // A CR first keeps a lone LF as data: it counts towards the line's length.
  const std::string bytes = "AB\r\n" + std::string(kMaxStringLength, 'L') + "\n\r\n";
  EXPECT_EQ(error_of([&] { lines_of(bytes); }), 15);
}

TEST(LineFramer, UnixListingLongerThanTheLimitIsReadLineByLine) {
  std::string lf_only;
  std::vector<std::string> expected;
  while (lf_only.size() <= 3 * kMaxStringLength) {
    expected.push_back("NAME.ZIP     a description " + std::to_string(expected.size()));
    lf_only += expected.back() + "\n";
  }
  EXPECT_EQ(lines_of(lf_only), expected);
}

TEST(LineFramer, ReadPastEndIsError62) {
  for (std::string_view bytes : {"", "\x1a", "AB\r\n", "AB\x1a"}) {
    MemorySource source{std::string(bytes)};
    LineFramer<MemorySource> framer;
    framer.restart(source);
    while (!framer.at_end(source)) framer.read_line(source);
    EXPECT_EQ(error_of([&] { framer.read_line(source); }), 62) << ::testing::PrintToString(bytes);
  }
}

// Six lines of 50 bytes: three blocks and a part.
std::string six_lines() {
  std::string bytes;
  for (char c = 'A'; c < 'G'; ++c) bytes += std::string(48, c) + "\r\n";
  return bytes;
}

// A short read is no end: the next block is read from where it stopped, and
// the lines are those of the whole reads; only a read of 0 bytes ends.
TEST(LineFramer, ShortReadAtAnyBlockGivesTheSameLines) {
  const std::vector<std::string> whole = lines_of(six_lines());
  ASSERT_EQ(whole.size(), 6u);
  for (const int block : {1, 2, 3}) {
    for (const std::size_t count : {1u, 49u, 50u, 127u}) {
      SCOPED_TRACE("block " + std::to_string(block) + " cut to " + std::to_string(count));
      MemorySource source{six_lines(), block, count};
      EXPECT_EQ(lines_of(source), whole);
    }
  }
}

// A failed read stops the framing with the source's error at the read that
// meets it: the lines before that block are delivered first.
TEST(LineFramer, FailedReadAtABlockIsTheSourcesError) {
  struct Row {
    int block;
    std::size_t lines_before;  // delivered before the read that fails
  };
  // Lines of 50 bytes, blocks of 128: block 2 is met by the third line, block
  // 3 by the sixth, and block 4, past the end, by the end test after it.
  for (const Row row : {Row{1, 0}, Row{2, 2}, Row{3, 5}, Row{4, 6}}) {
    SCOPED_TRACE("block " + std::to_string(row.block));
    MemorySource source{six_lines(), row.block, 0, 57};
    LineFramer<MemorySource> framer;
    std::size_t lines = 0;
    const int error = error_of([&] {
      framer.restart(source);
      while (!framer.at_end(source)) {
        framer.read_line(source);
        ++lines;
      }
    });
    EXPECT_EQ(error, 57);
    EXPECT_EQ(lines, row.lines_before);
    EXPECT_EQ(source.blocks_read, row.block);
  }
}

// After a restart the line ends are undecided again.
TEST(LineFramer, EachRestartDecidesItsOwnLineEnds) {
  MemorySource unix_text{"AB\nC\rD\n"};
  MemorySource dos_text{"AB\r\nC\nD\r\n"};
  LineFramer<MemorySource> framer;
  framer.restart(unix_text);
  EXPECT_EQ(framer.read_line(unix_text), "AB");
  framer.restart(dos_text);
  EXPECT_EQ(framer.read_line(dos_text), "AB");
  EXPECT_EQ(framer.read_line(dos_text), "C\nD");
  framer.restart(unix_text);
  EXPECT_EQ(framer.read_line(unix_text), "AB");
  EXPECT_EQ(framer.read_line(unix_text), "C");
  EXPECT_EQ(framer.read_line(unix_text), "D");
}

}  // namespace
}  // namespace tolvan
