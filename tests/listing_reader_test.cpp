#include "textfile/listing_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "runtime/run_error.h"
#include "test_files.h"

namespace tolvan {
namespace {

using testing::error_of;
using testing::TempDir;
using testing::write_file;

std::vector<std::string> read_lines(const std::string& path) {
  ListingReader reader;
  reader.open_listing(path);
  std::vector<std::string> lines;
  while (!reader.at_end()) lines.emplace_back(reader.read_line());
  EXPECT_TRUE(reader.at_end());  // asking again changes nothing
  return lines;
}

class ListingReaderTest : public ::testing::Test {
 protected:
  std::string listing(std::string_view bytes) {
    const std::string path = dir_.file("LIST.BBS");
    write_file(path, bytes);
    return path;
  }
  TempDir dir_;
};

TEST_F(ListingReaderTest, Framing) {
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
    EXPECT_EQ(read_lines(listing(row.bytes)), row.lines) << ::testing::PrintToString(row.bytes);
  }
}

TEST_F(ListingReaderTest, CrAtBlockEndWithLfInNextBlock) {
  const std::string first(127, 'a');  // the CR is byte 128, its LF byte 129
  EXPECT_EQ(read_lines(listing(first + "\r\nB\r\n")), (std::vector<std::string>{first, "B"}));
}

// The first CR or LF decides: an LF first makes it Unix text, where CR, LF and
// CR LF each end a line; a CR first keeps a lone LF as data.
TEST_F(ListingReaderTest, UnixText) {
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
    EXPECT_EQ(read_lines(listing(row.bytes)), row.lines) << row.what;
  }
}

TEST_F(ListingReaderTest, EachOpenDecidesItsOwnLineEnds) {
  const std::string unix_path = dir_.file("UNIX.BBS");
  write_file(unix_path, "AB\nCD\n");
  const std::string dos_path = listing("AB\r\nC\nD\r\n");
  ListingReader reader;
  reader.open_listing(unix_path);
  EXPECT_EQ(reader.read_line(), "AB");
  reader.open_listing(dos_path);
  EXPECT_EQ(reader.read_line(), "AB");
  EXPECT_EQ(reader.read_line(), "C\nD");
  reader.open_listing(unix_path);
  EXPECT_EQ(reader.read_line(), "AB");
  EXPECT_EQ(reader.read_line(), "CD");
}

TEST_F(ListingReaderTest, LinesAcrossManyBlocksAndAtEveryLength) {
  std::string bytes;
  std::vector<std::string> expected;
  for (std::size_t length : {0, 1, 126, 127, 128, 129, 255, 256, 257, 1000}) {
    expected.push_back(std::string(length, static_cast<char>('a' + length % 26)));
    bytes += expected.back() + "\r\n";
  }
  EXPECT_EQ(read_lines(listing(bytes)), expected);
}

TEST_F(ListingReaderTest, CtrlZAtStartOfLaterBlock) {
  const std::string line(126, 'x');  // line and CR LF fill the first block
  EXPECT_EQ(read_lines(listing(line + "\r\n\x1a"
                                      "AFTER\r\n")),
            std::vector<std::string>{line});
}

TEST_F(ListingReaderTest, LongestLineIsDeliveredWhole) {
  const std::string line(kMaxStringLength, 'L');
  EXPECT_EQ(read_lines(listing(line + "\r\n")), std::vector<std::string>{line});
  EXPECT_EQ(read_lines(listing(line)), std::vector<std::string>{line});
  EXPECT_EQ(read_lines(listing(line + "\n")), std::vector<std::string>{line});
  EXPECT_EQ(read_lines(listing(line + "\nB\n")), (std::vector<std::string>{line, "B"}));
}

TEST_F(ListingReaderTest, LineOverMaximumLengthIsError15) {
  for (std::string_view ending : {"\r\n", "", "\x1a"}) {
    const std::string path = listing(std::string(kMaxStringLength + 1, 'L') + std::string(ending));
    EXPECT_EQ(error_of([&] { read_lines(path); }), 15);
  }
  // A Unix listing whose first line is over the limit, and one whose later line is.
  const std::string over(kMaxStringLength + 1, 'L');
  for (const std::string& bytes : {over + "\n", "AB\n" + over + "\n", "AB\n" + over}) {
    const std::string path = listing(bytes);
    EXPECT_EQ(error_of([&] { read_lines(path); }), 15) << bytes.substr(0, 4);
  }
  // A CR first keeps a lone LF as data: it counts towards the line's length.
  const std::string path = listing("AB\r\n" + std::string(kMaxStringLength, 'L') + "\n\r\n");
  EXPECT_EQ(error_of([&] { read_lines(path); }), 15);
}

TEST_F(ListingReaderTest, UnixListingLongerThanTheLimitIsReadLineByLine) {
  std::string lf_only;
  std::vector<std::string> expected;
  while (lf_only.size() <= 3 * kMaxStringLength) {
    expected.push_back("NAME.ZIP     a description " + std::to_string(expected.size()));
    lf_only += expected.back() + "\n";
  }
  EXPECT_EQ(read_lines(listing(lf_only)), expected);
}

TEST_F(ListingReaderTest, ReadPastEndIsError62) {
  for (std::string_view bytes : {"", "\x1a", "AB\r\n", "AB\x1a"}) {
    ListingReader reader;
    reader.open_listing(listing(bytes));
    while (!reader.at_end()) reader.read_line();
    EXPECT_EQ(error_of([&] { reader.read_line(); }), 62) << ::testing::PrintToString(bytes);
  }
}

// The block reads of a reader made with faulty_read: the Nth (from 1) is
// cut to `short_count` bytes, or fails with `error`.
struct BlockFault {
  int block = 0;
  std::size_t short_count = 0;
  int error = 0;
};
BlockFault g_fault;
int g_blocks_read = 0;

host::Transfer faulty_read(const host::FileDescriptor& file, char* buffer, std::size_t size,
                           std::uint64_t offset) {
  ++g_blocks_read;
  if (g_blocks_read == g_fault.block && g_fault.error != 0) return {0, g_fault.error};
  if (g_blocks_read == g_fault.block) size = std::min(size, g_fault.short_count);
  return host::read_at(file, buffer, size, offset);
}

// Six lines of 50 bytes: three blocks and a part.
std::string six_lines() {
  std::string bytes;
  for (char c = 'A'; c < 'G'; ++c) bytes += std::string(48, c) + "\r\n";
  return bytes;
}

std::vector<std::string> read_lines_with(const std::string& path, const BlockFault& fault) {
  g_fault = fault;
  g_blocks_read = 0;
  ListingReader reader(faulty_read);
  reader.open_listing(path);
  std::vector<std::string> lines;
  while (!reader.at_end()) lines.emplace_back(reader.read_line());
  return lines;
}

// A short read is no end: the next block is read from where it stopped, and
// the lines are those of the whole reads; only a read of 0 bytes ends.
TEST_F(ListingReaderTest, ShortReadAtAnyBlockGivesTheSameLines) {
  const std::string path = listing(six_lines());
  const std::vector<std::string> whole = read_lines(path);
  ASSERT_EQ(whole.size(), 6u);
  for (const int block : {1, 2, 3}) {
    for (const std::size_t count : {1u, 49u, 50u, 127u}) {
      SCOPED_TRACE("block " + std::to_string(block) + " cut to " + std::to_string(count));
      EXPECT_EQ(read_lines_with(path, {block, count, 0}), whole);
    }
  }
}

// A failed read stops the run with the mapped error at the read that meets
// it: the lines before that block are delivered first.
TEST_F(ListingReaderTest, FailedReadAtABlockIsItsMappedError) {
  const std::string path = listing(six_lines());
  struct Row {
    int block;
    std::size_t lines_before;  // delivered before the read that fails
  };
  // Lines of 50 bytes, blocks of 128: block 2 is met by the third line, block
  // 3 by the sixth, and block 4, past the end, by the end test after it.
  for (const Row row : {Row{1, 0}, Row{2, 2}, Row{3, 5}, Row{4, 6}}) {
    SCOPED_TRACE("block " + std::to_string(row.block));
    g_fault = {row.block, 0, EIO};
    g_blocks_read = 0;
    ListingReader reader(faulty_read);
    std::size_t lines = 0;
    const int error = error_of([&] {
      reader.open_listing(path);
      while (!reader.at_end()) {
        reader.read_line();
        ++lines;
      }
    });
    EXPECT_EQ(error, 57);  // EIO: general failure
    EXPECT_EQ(lines, row.lines_before);
    EXPECT_EQ(g_blocks_read, row.block);
  }
}

TEST_F(ListingReaderTest, OpenFailures) {
  write_file(dir_.file("LIST.BBS"), "x");
  ::mkdir(dir_.file("SUBDIR").c_str(), 0755);
  struct Row {
    std::string name;
    int error_number;
  };
  const Row rows[] = {
      {"", 64},
      {dir_.file("*.BBS"), 64},
      {dir_.file("LIST.BB?"), 64},
      {dir_.file("MISSING.BBS"), 53},
      {dir_.file("NODIR/LIST.BBS"), 76},
      {dir_.file("LIST.BBS/X"), 76},
      {dir_.file("SUBDIR"), 75},  // a directory opens but is no regular file
      {dir_.file("SUBDIR/"), 75},
      {"/dev/null", 75},  // nor is a device, however it reads
  };
  for (const Row& row : rows) {
    ListingReader reader;
    EXPECT_EQ(error_of([&] { reader.open_listing(row.name); }), row.error_number) << row.name;
  }
}

TEST_F(ListingReaderTest, SecondOpenKeepsNoEarlierDescriptor) {
  const std::string path = listing("AB\r\nCD\r\n");
  ListingReader reader;
  reader.open_listing(path);
  const int open_after_first = testing::open_descriptor_count();
  reader.open_listing(path);
  EXPECT_EQ(testing::open_descriptor_count(), open_after_first);
  EXPECT_EQ(reader.read_line(), "AB");
}

TEST_F(ListingReaderTest, UnreadableListingIsError75ForAnUnprivilegedUser) {
  const std::string path = listing("AB\r\n");
  ::chmod(path.c_str(), 0200);
  const int result = testing::in_child([&] {
    if (!testing::drop_to_unprivileged_user()) return 99;
    ListingReader reader;
    return error_of([&] { reader.open_listing(path); });
  });
  EXPECT_EQ(result, 75);
}

TEST_F(ListingReaderTest, NameMatchesIgnoringLetterCase) {
  ::mkdir(dir_.file("Files").c_str(), 0755);
  write_file(dir_.file("Files/List.Bbs"), "ONE\r\n");
  EXPECT_EQ(read_lines(dir_.file("files/list.bbs")), std::vector<std::string>{"ONE"});
  EXPECT_EQ(read_lines(dir_.file("FILES/LIST.BBS")), std::vector<std::string>{"ONE"});
}

TEST_F(ListingReaderTest, ExactNameWinsOverOtherCase) {
  write_file(dir_.file("list.bbs"), "SMALL\r\n");
  write_file(dir_.file("LIST.BBS"), "CAPITAL\r\n");
  write_file(dir_.file("List.bbs"), "MIXED\r\n");
  EXPECT_EQ(read_lines(dir_.file("list.bbs")), std::vector<std::string>{"SMALL"});
  // No exact match: the first in byte order ("LIST.BBS" < "List.bbs" < "list.bbs").
  EXPECT_EQ(read_lines(dir_.file("lIST.BBS")), std::vector<std::string>{"CAPITAL"});
}

}  // namespace
}  // namespace tolvan
