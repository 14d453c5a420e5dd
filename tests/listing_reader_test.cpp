#include "textfile/listing_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "conversion/run_error.h"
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
  while (!reader.at_end()) lines.push_back(reader.read_line());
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
      {"AB\nCD\n", {"AB\nCD\n"}},
      {"AB\n\r\n", {"AB\n"}},
      {"AB\r\n\x1a" "CD\r\n", {"AB"}},
      {"AB\x1a" "CD\r\n", {"AB"}},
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
  EXPECT_EQ(read_lines(listing(line + "\r\n\x1a" "AFTER\r\n")), std::vector<std::string>{line});
}

TEST_F(ListingReaderTest, LongestLineIsDeliveredWhole) {
  const std::string line(kMaxStringLength, 'L');
  EXPECT_EQ(read_lines(listing(line + "\r\n")), std::vector<std::string>{line});
  EXPECT_EQ(read_lines(listing(line)), std::vector<std::string>{line});
}

TEST_F(ListingReaderTest, LineOverMaximumLengthIsError15) {
  for (std::string_view ending : {"\r\n", "", "\x1a"}) {
    const std::string path = listing(std::string(kMaxStringLength + 1, 'L') + std::string(ending));
    EXPECT_EQ(error_of([&] { read_lines(path); }), 15);
  }
  // LF-only line ends make the whole listing one line.
  std::string lf_only;
  while (lf_only.size() <= kMaxStringLength) lf_only += "NAME.ZIP     a description\n";
  const std::string path = listing(lf_only);
  EXPECT_EQ(error_of([&] { read_lines(path); }), 15);
}

TEST_F(ListingReaderTest, ReadPastEndIsError62) {
  for (std::string_view bytes : {"", "\x1a", "AB\r\n", "AB\x1a"}) {
    ListingReader reader;
    reader.open_listing(listing(bytes));
    while (!reader.at_end()) reader.read_line();
    EXPECT_EQ(error_of([&] { reader.read_line(); }), 62) << ::testing::PrintToString(bytes);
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
