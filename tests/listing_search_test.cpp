#include "conversion/listing_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_files.h"

namespace tolvan {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(ListingSearch, Patterns) {
  struct Row {
    std::string_view pattern;
    std::string_view name;
    bool matches;
  };
  const Row rows[] = {
      {"*", "LIST.BBS", true},
      {"*.*", "LIST.BBS", true},
      {"*.*", "README", true},
      {"*.BBS", "list.bbs", true},
      {"*.bbs", "LIST.BBS", true},
      {"*.BBS", "LIST.BBX", false},
      {"L?ST.BBS", "LIST.BBS", true},
      {"L?ST.BBS", "LST.BBS", false},
      {"?", "", false},
      {"*S", "LIST.BBS", true},
      {"*I*T*", "LIST.BBS", true},
      {"A*B*C", "AXBXBC", true},
      {"A*B*C", "AXBXBD", false},
      {"*", ".hidden", false},
      {"*.*", ".hidden", true},
      {".*", ".hidden", true},
      {"*", ".", false},
      {"*", "..", false},
      {"\xe4*", "\xc4X", false},  // only a to z fold
      {"[A]*", "[a]x", true},     // brackets are plain bytes
      {"[A]*", "Ax", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(matches_pattern(row.pattern, row.name), row.matches)
        << row.pattern << " ~ " << row.name;
  }
}

TEST(ListingSearch, Files) {
  TempDir dir;
  write_file(dir.file("List.Bbs"), "x");
  write_file(dir.file(".hidden"), "x");
  ::mkdir(dir.file("Area").c_str(), 0755);
  write_file(dir.file("Area/FILE.BBS"), "x");
  ::mkdir(dir.file("Empty").c_str(), 0755);
  ::mkdir(dir.file("OnlyDirs").c_str(), 0755);
  ::mkdir(dir.file("OnlyDirs/sub").c_str(), 0755);
  ::mkdir(dir.file("Linked").c_str(), 0755);
  ::symlink("../List.Bbs", dir.file("Linked/link.bbs").c_str());
  ::symlink("nowhere", dir.file("Dangling").c_str());
  ::mkfifo(dir.file("Fifo").c_str(), 0644);
  struct Row {
    std::string name;
    bool exists;
  };
  const Row rows[] = {
      {dir.file("List.Bbs"), true},
      {dir.file("LIST.BBS"), true},
      {dir.file("list.bbs"), true},
      {dir.file("area/file.bbs"), true},
      {dir.file("Missing.bbs"), false},
      {dir.file("Nodir/List.Bbs"), false},
      {dir.file("Area"), false},  // a folder
      {dir.file("Area/"), true},
      {dir.file("area/"), true},
      {dir.file("Empty/"), false},
      {dir.file("OnlyDirs/"), false},
      {dir.file("Linked/link.bbs"), true},
      {dir.file("Linked/"), true},
      {dir.file("Dangling"), false},
      {dir.file("Fifo"), false},
      {dir.file("*.BBS"), true},
      {dir.file("l*"), true},
      {dir.file("*.ZIP"), false},
      {dir.file("a*/FILE.BBS"), false},  // wildcards in the folder part
      {dir.file("AREA/*"), true},
      {dir.file("Nodir/*"), false},
      {dir.file(".hid*"), true},
      {dir.file("List.Bbs "), false},  // a trailing blank stays part of the name
      {"", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(listing_exists(row.name).has_value(), row.exists) << row.name;
}

TEST(ListingSearch, RelativeNamesAndTheCurrentDirectory) {
  TempDir dir;
  write_file(dir.file("LIST.BBS"), "x");
  testing::ScopedCurrentDir in_dir(dir.path());
  EXPECT_TRUE(listing_exists("list.bbs"));
  EXPECT_TRUE(listing_exists("*.bbs"));
  EXPECT_TRUE(listing_exists("./"));
  EXPECT_FALSE(listing_exists("other.bbs"));
}

// The name the listing is opened by: resolved here, once, for the open.
TEST(ListingSearch, GivesTheNameToOpenWithItsLetterCaseResolved) {
  TempDir dir;
  ::mkdir(dir.file("Files").c_str(), 0755);
  write_file(dir.file("Files/List.Bbs"), "ONE\r\n");
  write_file(dir.file("list.bbs"), "SMALL\r\n");
  write_file(dir.file("LIST.BBS"), "CAPITAL\r\n");
  write_file(dir.file("List.bbs"), "MIXED\r\n");
  struct Row {
    std::string name;
    std::string opened;
  };
  const Row rows[] = {
      {dir.file("files/list.bbs"), dir.file("Files/List.Bbs")},
      {dir.file("FILES/LIST.BBS"), dir.file("Files/List.Bbs")},
      {dir.file("list.bbs"), dir.file("list.bbs")},  // the exact name wins
      // No exact match: the first in byte order ("LIST.BBS" < "List.bbs" < "list.bbs").
      {dir.file("lIST.BBS"), dir.file("LIST.BBS")},
      {dir.file("files/"), dir.file("Files/")},  // a folder's name, for the open to refuse
      {dir.file("FILES/*.BBS"), dir.file("FILES/*.BBS")},  // a pattern as typed
  };
  for (const Row& row : rows) EXPECT_EQ(listing_exists(row.name), row.opened) << row.name;
}

TEST(ListingSearch, UnreadableDirectoryIsNotFoundForAnUnprivilegedUser) {
  TempDir dir;
  ::mkdir(dir.file("Locked").c_str(), 0755);
  write_file(dir.file("Locked/LIST.BBS"), "x");
  ::chmod(dir.file("Locked").c_str(), 0);
  const int result = testing::in_child([&] {
    if (!testing::drop_to_unprivileged_user()) return 99;
    return (listing_exists(dir.file("Locked/LIST.BBS")) ? 1 : 0) +
           (listing_exists(dir.file("Locked/*")) ? 2 : 0) +
           (listing_exists(dir.file("Locked/")) ? 4 : 0);
  });
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace tolvan
