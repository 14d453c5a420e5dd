#include "conversion/listing_line_converter.h"

#include <gtest/gtest.h>

#include "runtime/run_error.h"
#include "test_files.h"

namespace tolvan {
namespace {

using testing::error_of;

TEST(ListingLineConverter, PathLines) {
  struct Row {
    std::string_view line;
    std::string_view current_path;
  };
  const Row rows[] = {
      {"@C:\\BBS\\FILES", "C:\\BBS\\FILES\\"},
      {"@D:\\UPLOAD\\", "D:\\UPLOAD\\"},  // no second backslash
      {"@", "\\"},
      {"@ c:\\x ", " c:\\x \\"},  // blanks and small letters kept
      {"@files/", "files/\\"},    // only a backslash counts
      {"@\t\\", "\t\\"},
      {std::string_view("@A\0B", 4), std::string_view("A\0B\\", 4)},
  };
  for (const Row& row : rows) {
    ListingLineConverter converter;
    EXPECT_FALSE(converter.convert_line(row.line).has_value()) << row.line;
    EXPECT_EQ(converter.current_path(), row.current_path) << row.line;
    EXPECT_EQ(converter.lines_written(), 0u) << row.line;
  }
}

TEST(ListingLineConverter, FileLines) {
  struct Row {
    std::string_view line;
    std::string_view file_name;
    std::string_view description;
    std::string_view entry_text;  // with no path line before it
  };
  const Row rows[] = {
      {"GAME.ZIP     A fine game", "GAME.ZIP", "A fine game", "GAME.ZIP GAME.ZIP A fine game"},
      {"MY FILE.TXT  desc", "MYFILE.TXT", "desc", "MYFILE.TXT MYFILE.TXT desc"},
      {"ABCDEFGH.ZIPXtra info", "ABCDEFGH.ZIPX", "Xtra info",
       "ABCDEFGH.ZIPX ABCDEFGH.ZIPX Xtra info"},
      {"README", "README", "", "README README "},
      {"", "", "", "  "},
      {"             continued", "", "continued", "  continued"},
      {"GAME.ZIP     A fine game  ", "GAME.ZIP", "A fine game  ",
       "GAME.ZIP GAME.ZIP A fine game  "},
      {"A.ZIP        \tTabbed", "A.ZIP", "\tTabbed", "A.ZIP A.ZIP \tTabbed"},
      {"x@y", "x@y", "", "x@y x@y "},
      {" @y", "@y", "", "@y @y "},
      {"             ", "", "", "  "},  // thirteen blanks
      {"            ", "", "", "  "},   // twelve: no description field
      {"ABCDEFGHIJKL", "ABCDEFGHIJKL", "", "ABCDEFGHIJKL ABCDEFGHIJKL "},
      {"ABCDEFGHIJKLM", "ABCDEFGHIJKLM", "M", "ABCDEFGHIJKLM ABCDEFGHIJKLM M"},
      {"\tTAB.ZIP     d", "\tTAB.ZIP", "d", "\tTAB.ZIP \tTAB.ZIP d"},
      {"A.ZIP        inner  blanks ", "A.ZIP", "inner  blanks ", "A.ZIP A.ZIP inner  blanks "},
  };
  for (const Row& row : rows) {
    ListingLineConverter converter;
    const auto entry = converter.convert_line(row.line);
    ASSERT_TRUE(entry.has_value()) << row.line;
    EXPECT_EQ(entry->file_name, row.file_name) << row.line;
    EXPECT_EQ(entry->description, row.description) << row.line;
    EXPECT_EQ(converter.entry_text(*entry), row.entry_text) << row.line;
    EXPECT_EQ(converter.lines_written(), 1u) << row.line;
  }
  // One converter for all of them: nothing of a line's name or text is left
  // over for the next, shorter or longer.
  ListingLineConverter converter;
  for (const Row& row : rows) {
    const auto entry = converter.convert_line(row.line);
    ASSERT_TRUE(entry.has_value()) << row.line;
    EXPECT_EQ(entry->file_name, row.file_name) << row.line;
    EXPECT_EQ(converter.entry_text(*entry), row.entry_text) << row.line;
  }
}

TEST(ListingLineConverter, PathPrefixesLaterEntriesAndPathLinesReplaceEachOther) {
  ListingLineConverter converter;
  EXPECT_EQ(converter.entry_text(*converter.convert_line("GAME.ZIP     A fine game")),
            "GAME.ZIP GAME.ZIP A fine game");
  converter.convert_line("@C:\\BBS\\FILES");
  EXPECT_EQ(converter.entry_text(*converter.convert_line("GAME.ZIP     A fine game")),
            "C:\\BBS\\FILES\\GAME.ZIP GAME.ZIP A fine game");
  converter.convert_line("@D:\\UP");
  EXPECT_EQ(converter.entry_text(*converter.convert_line("")), "D:\\UP\\  ");
  EXPECT_EQ(converter.lines_written(), 3u);
}

TEST(ListingLineConverter, CountsBeyondSinglePrecision) {
  ListingLineConverter converter;
  for (int i = 0; i < 16777218; ++i) converter.convert_line("A");
  EXPECT_EQ(converter.lines_written(), 16777218u);
}

TEST(ScreenText, FirstSeventyNineBytes) {
  ListingLineConverter converter;
  converter.convert_line("@C:\\BBS\\FILES");
  const std::string description(69, 'd');
  const std::string line = "GAME.ZIP     " + description;  // the entry refers to it
  const auto entry = converter.convert_line(line);
  EXPECT_EQ(converter.entry_text(*entry).size(), 100u);
  EXPECT_EQ(screen_text(converter.entry_text(*entry)),
            "C:\\BBS\\FILES\\GAME.ZIP GAME.ZIP " + std::string(48, 'd'));

  struct Row {
    std::size_t entry_length;
    std::size_t screen_length;
  };
  // "A A " is four bytes; the description makes up the rest.
  for (const Row row : {Row{79, 79}, Row{80, 79}, Row{4, 4}, Row{78, 78}}) {
    ListingLineConverter lengths;
    const std::string short_line = "A            " + std::string(row.entry_length - 4, 'x');
    const auto e = lengths.convert_line(short_line);
    const std::string_view text = lengths.entry_text(*e);
    ASSERT_EQ(text.size(), row.entry_length);
    EXPECT_EQ(screen_text(text), text.substr(0, row.screen_length));
  }
}

TEST(ScreenText, EntryOverMaximumStringLengthIsWrittenWholeButNotShown) {
  ListingLineConverter converter;
  converter.convert_line("@" + std::string(20000, 'p'));
  EXPECT_EQ(converter.current_path().size(), 20001u);
  const std::string line(13012, 'n');
  const auto entry = converter.convert_line(line);
  EXPECT_EQ(converter.lines_written(), 1u);
  const std::string_view text = converter.entry_text(*entry);
  EXPECT_EQ(text.size(), 33029u);
  EXPECT_EQ(error_of([&] { (void)screen_text(text); }), 15);
}

TEST(ScreenText, EntryOfExactlyMaximumStringLengthIsShown) {
  ListingLineConverter converter;
  // A path of 32,748 bytes; an empty line adds its two blanks.
  converter.convert_line("@" + std::string(32747, 'p'));
  const auto entry = converter.convert_line("");
  ASSERT_EQ(converter.entry_text(*entry).size(), 32750u);
  EXPECT_EQ(screen_text(converter.entry_text(*entry)).size(), 79u);
  const auto longer = converter.convert_line("             a");
  ASSERT_EQ(converter.entry_text(*longer).size(), 32751u);
  EXPECT_EQ(error_of([&] { (void)screen_text(converter.entry_text(*longer)); }), 15);
}

}  // namespace
}  // namespace tolvan
