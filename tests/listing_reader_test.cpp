/*
 * Runs the listing reader on real files in a temporary directory. A test writes the bytes, opens
 * the path and takes lines until the end test answers true, or reads a few and opens another
 * listing on the same reader. Failed opens are compared by run error number, and open descriptors
 * are counted across a second open.
 */
#include "textfile/listing_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
  // Each call writes the same LIST.BBS, so a test that needs two listings at once writes the other
  // under its own name.
  std::string listing(std::string_view bytes) {
    const std::string path = dir_.file("LIST.BBS");
    write_file(path, bytes);
    return path;
  }
  TempDir dir_;
};

// The framing through a real file, over several blocks: the lines are those
// the framer's own tests show from memory.
TEST_F(ListingReaderTest, ReadsTheLinesOfARealFile) {
  using Lines = std::vector<std::string>;
  // With CR LF this line takes 302 bytes, so it spans several blocks of 128; two of them put the
  // Ctrl-Z at offset 604, in the fifth block.
  const std::string long_line(300, 'x');
  struct Row {
    std::string bytes;
    Lines lines;
  };
  const Row rows[] = {
      {"AB\r\nCD\r\n", {"AB", "CD"}},
      {"AB\nCD\r\nEF\rGH\n", {"AB", "CD", "EF", "GH"}},
      {long_line + "\r\n" + long_line + "\r\n\x1a" + "AFTER\r\n", {long_line, long_line}},
      {"", {}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(read_lines(listing(row.bytes)), row.lines) << row.bytes.substr(0, 8);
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
  // The first open left "CD" unread; opening the file again starts from its first line.
  reader.open_listing(unix_path);
  EXPECT_EQ(reader.read_line(), "AB");
  EXPECT_EQ(reader.read_line(), "CD");
}

TEST_F(ListingReaderTest, OpenFailures) {
  // This file makes both wildcard names below match something, yet they still give 64, and it
  // stands as the non-folder in LIST.BBS/X.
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
  // Counted while the first listing is open, so an equal count later means its descriptor was
  // released.
  const int open_after_first = testing::open_descriptor_count();
  reader.open_listing(path);
  EXPECT_EQ(testing::open_descriptor_count(), open_after_first);
  EXPECT_EQ(reader.read_line(), "AB");
}

TEST_F(ListingReaderTest, UnreadableListingIsError75ForAnUnprivilegedUser) {
  const std::string path = listing("AB\r\n");
  ::chmod(path.c_str(), 0200);
  // Root would pass the mode bits, so the open runs in a child that gives up its privileges; 99
  // keeps a failed drop from looking like error 75.
  const int result = testing::in_child([&] {
    if (!testing::drop_to_unprivileged_user()) return 99;
    ListingReader reader;
    return error_of([&] { reader.open_listing(path); });
  });
  EXPECT_EQ(result, 75);
}

}  // namespace
}  // namespace tolvan
