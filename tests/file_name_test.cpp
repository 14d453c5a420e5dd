#include "textfile/file_name.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "runtime/run_error.h"
#include "test_files.h"

namespace tolvan {
namespace {

using testing::error_of;
using testing::TempDir;
using testing::write_file;

TEST(FileName, CapitalsOnlyForAToZ) {
  EXPECT_EQ(capitalised("files.dir"), "FILES.DIR");
  EXPECT_EQ(capitalised("az\xe4\xff{`@[09"), "AZ\xe4\xff{`@[09");
}

TEST(FileName, EmptyOrWildcardNamesAreRefused) {
  for (std::string_view name : {"", "*", "?", "*.BBS", "A?.BBS", "dir*/x"}) {
    EXPECT_EQ(error_of([&] { check_file_name(name); }), 64) << name;
  }
  EXPECT_NO_THROW(check_file_name(" "));
  EXPECT_NO_THROW(check_file_name("[a].bbs"));
}

TEST(FileName, ResolvesEachPartIgnoringCase) {
  TempDir dir;
  ::mkdir(dir.file("Area").c_str(), 0755);
  ::mkdir(dir.file("Area/Sub").c_str(), 0755);
  write_file(dir.file("Area/Sub/File.Bbs"), "");
  struct Row {
    std::string typed;
    std::string resolved;
  };
  const Row rows[] = {
      {dir.file("area/sub/file.bbs"), dir.file("Area/Sub/File.Bbs")},
      {dir.file("AREA/SUB/FILE.BBS"), dir.file("Area/Sub/File.Bbs")},
      {dir.file("Area/Sub/File.Bbs"), dir.file("Area/Sub/File.Bbs")},
      {dir.file("area//./sub/"), dir.file("Area//./Sub/")},
      {dir.file("area/missing/file.bbs"), dir.file("Area/missing/file.bbs")},
      {dir.file("area/sub/../sub/FILE.BBS"), dir.file("Area/Sub/../Sub/File.Bbs")},
  };
  for (const Row& row : rows) EXPECT_EQ(resolve_letter_case(row.typed), row.resolved);
}

TEST(FileName, RelativeNamesResolveInTheCurrentDirectory) {
  TempDir dir;
  write_file(dir.file("LIST.BBS"), "");
  testing::ScopedCurrentDir in_dir(dir.path());
  EXPECT_EQ(resolve_letter_case("list.bbs"), "LIST.BBS");
  EXPECT_EQ(resolve_letter_case("./list.bbs"), "./LIST.BBS");
  EXPECT_EQ(resolve_letter_case("nothing"), "nothing");
}

}  // namespace
}  // namespace tolvan
