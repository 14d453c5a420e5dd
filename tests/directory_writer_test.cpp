#include "textfile/directory_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "runtime/run_error.h"
#include "test_files.h"
#include "textfile/listing_reader.h"

namespace tolvan {
namespace {

using testing::error_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

ino_t inode_of(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_ino;
}

class DirectoryWriterTest : public ::testing::Test {
 protected:
  std::string output() const { return read_file(dir_.file("FILES.DIR")); }
  TempDir dir_;
  testing::ScopedCurrentDir in_dir_{dir_.path()};
};

TEST_F(DirectoryWriterTest, CreatesFilesDirInCapitals) {
  write_file(dir_.file("files.dir"), "other letters: left alone");
  DirectoryWriter writer;
  writer.create_directory_file("files.dir");
  EXPECT_EQ(writer.write_text("A.ZIP A.ZIP first"), "");
  EXPECT_EQ(writer.end_line(), "");
  writer.close();
  EXPECT_EQ(output(), "A.ZIP A.ZIP first\r\n");
  EXPECT_EQ(read_file(dir_.file("files.dir")), "other letters: left alone");
}

TEST_F(DirectoryWriterTest, EmptiesExistingLongerFileInPlace) {
  write_file(dir_.file("FILES.DIR"), std::string(10000, 'o'));
  ::chmod(dir_.file("FILES.DIR").c_str(), 0640);
  const ino_t before = inode_of(dir_.file("FILES.DIR"));
  DirectoryWriter writer;
  writer.create_directory_file("files.dir");
  for (std::string_view text : {"ONE.ZIP ONE.ZIP 1234", "TWO.ZIP TWO.ZIP 5678"}) {
    EXPECT_EQ(writer.write_text(text), "");
    EXPECT_EQ(writer.end_line(), "");
  }
  writer.close();
  EXPECT_EQ(output(), "ONE.ZIP ONE.ZIP 1234\r\nTWO.ZIP TWO.ZIP 5678\r\n");
  struct stat info {};
  ::stat(dir_.file("FILES.DIR").c_str(), &info);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(info.st_ino, before);
}

TEST_F(DirectoryWriterTest, CreatingAloneLeavesAnEmptyFile) {
  write_file(dir_.file("FILES.DIR"), "old");
  DirectoryWriter writer;
  writer.create_directory_file("files.dir");
  writer.close();
  EXPECT_EQ(output(), "");
}

TEST_F(DirectoryWriterTest, FollowsALink) {
  write_file(dir_.file("real.dir"), "old contents");
  ::symlink("real.dir", dir_.file("FILES.DIR").c_str());
  DirectoryWriter writer;
  writer.create_directory_file("files.dir");
  EXPECT_EQ(writer.write_text("X X "), "");
  EXPECT_EQ(writer.end_line(), "");
  writer.close();
  EXPECT_EQ(read_file(dir_.file("real.dir")), "X X \r\n");
  struct stat info {};
  ::lstat(dir_.file("FILES.DIR").c_str(), &info);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST_F(DirectoryWriterTest, SecondCreateKeepsNoEarlierDescriptor) {
  DirectoryWriter writer;
  writer.create_directory_file("files.dir");
  EXPECT_EQ(writer.write_text("first"), "");
  const int open_after_first = testing::open_descriptor_count();
  writer.create_directory_file("files.dir");
  EXPECT_EQ(testing::open_descriptor_count(), open_after_first);
  EXPECT_EQ(writer.write_text("second"), "");
  writer.close();
  EXPECT_EQ(output(), "second");
}

TEST_F(DirectoryWriterTest, WritesBytesAsGivenWithNoLineBreaksOrEndMarker) {
  const std::string long_line(40000, 'x');
  const std::string all_bytes = [] {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    return bytes;
  }();
  DirectoryWriter writer;
  writer.create_directory_file("files.dir");
  EXPECT_EQ(writer.write_text(long_line), "");
  EXPECT_EQ(writer.write_text(""), "");  // leaves no trace
  EXPECT_EQ(writer.end_line(), "");
  EXPECT_EQ(writer.write_text(all_bytes), "");
  EXPECT_EQ(writer.end_line(), "");
  writer.close();
  EXPECT_EQ(output(), long_line + "\r\n" + all_bytes + "\r\n");
}

TEST_F(DirectoryWriterTest, TheOpenListingIsNeverEmptied) {
  write_file(dir_.file("FILES.DIR"), "the listing\r\n");
  write_file(dir_.file("OTHER.BBS"), "another listing\r\n");
  ::symlink("FILES.DIR", dir_.file("LINK.BBS").c_str());
  for (const std::string name : {"FILES.DIR", "LINK.BBS"}) {
    ListingReader listing;
    listing.open_listing(name);
    DirectoryWriter writer;
    EXPECT_EQ(error_of([&] { writer.create_directory_file("files.dir", listing.identity()); }), 70)
        << name;
    EXPECT_EQ(output(), "the listing\r\n");
  }
  ListingReader other;
  other.open_listing("OTHER.BBS");
  DirectoryWriter writer;
  writer.create_directory_file("files.dir", other.identity());
  writer.close();
  EXPECT_EQ(output(), "");
}

TEST_F(DirectoryWriterTest, FileLockedByAnotherIsError70AndKept) {
#ifdef __linux__
  // Elsewhere (the BSDs, macOS) flock and the record locks are one lock
  // manager's, and the record lock alone refuses another program's flock.
  if (!host::kLocksAreOpenFileLocks) {
    GTEST_SKIP() << "on Linux flock is a lock manager of its own, which the record lock alone "
                    "(this build's way) cannot see (the end-to-end tests show the record locks "
                    "it does see)";
  }
#endif
  write_file(dir_.file("FILES.DIR"), "another run's");
  const int other = ::open(dir_.file("FILES.DIR").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  DirectoryWriter writer;
  EXPECT_EQ(error_of([&] { writer.create_directory_file("files.dir"); }), 70);
  EXPECT_EQ(output(), "another run's");
  ::close(other);
  writer.create_directory_file("files.dir");
  EXPECT_EQ(output(), "");
}

// Each refusal leaves the folder as it was; the host's own refusals are met
// as the unprivileged user (root passes every permission check).
TEST_F(DirectoryWriterTest, RefusalsLeaveTheFileAsItWas) {
  enum class Before { kNothing, kDirectory, kReadOnlyFile, kUnwritableFolder, kRemovedFolder };
  struct Row {
    std::string name;
    Before before;
    int error_number;
  };
  const Row rows[] = {
      {"files.dir", Before::kDirectory, 75},
      {"", Before::kNothing, 64},
      {"*.DIR", Before::kNothing, 64},
      {"files.dir", Before::kReadOnlyFile, 75},
      {"files.dir", Before::kUnwritableFolder, 75},
      {"files.dir", Before::kRemovedFolder, 76},  // path not found, not file not found
  };
  const std::string files_dir = dir_.file("FILES.DIR");
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "\"" << row.name << "\", case " << int(row.before));
    if (row.before == Before::kDirectory) ::mkdir(files_dir.c_str(), 0755);
    if (row.before == Before::kReadOnlyFile) {
      write_file(files_dir, "kept");
      ::chmod(files_dir.c_str(), 0444);
    }
    if (row.before == Before::kUnwritableFolder) ::chmod(dir_.path().c_str(), 0555);
    const int result = testing::in_child([&] {
      if (row.before == Before::kReadOnlyFile || row.before == Before::kUnwritableFolder) {
        if (!testing::drop_to_unprivileged_user()) return 99;
      }
      if (row.before == Before::kRemovedFolder) {
        const std::string gone = dir_.file("gone");
        if (::mkdir(gone.c_str(), 0755) != 0 || ::chdir(gone.c_str()) != 0 ||
            ::rmdir(gone.c_str()) != 0) {
          return 99;
        }
      }
      DirectoryWriter writer;
      return error_of([&] { writer.create_directory_file(row.name); });
    });
    ::chmod(dir_.path().c_str(), 0777);
    EXPECT_EQ(result, row.error_number);
    struct stat info {};
    const bool there = ::lstat(files_dir.c_str(), &info) == 0;
    switch (row.before) {
      case Before::kDirectory:
        EXPECT_TRUE(there && S_ISDIR(info.st_mode));
        ::rmdir(files_dir.c_str());
        break;
      case Before::kReadOnlyFile:
        EXPECT_EQ(output(), "kept");
        ::unlink(files_dir.c_str());
        break;
      default:
        EXPECT_FALSE(there);
    }
  }
}

// A FIFO with no room hands back what it did not take, a tail of the text,
// without waiting; once its reader makes room the rest goes out, each byte
// once and in order.
TEST_F(DirectoryWriterTest, FullFifoHandsBackTheRestWithoutWaiting) {
  ASSERT_EQ(::mkfifo(dir_.file("FILES.DIR").c_str(), 0644), 0);
  const int reader = ::open(dir_.file("FILES.DIR").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  DirectoryWriter writer;
  writer.create_directory_file("files.dir");
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) text += "ENTRY" + std::to_string(i) + " ";
  std::string got;
  std::string_view rest = writer.write_text(text);
  ASSERT_FALSE(rest.empty()) << "a FIFO holds less than the text";
  int rounds = 0;
  for (; !rest.empty() && rounds < 1000; ++rounds) {
    EXPECT_EQ(text.substr(text.size() - rest.size()), rest) << "the rest is the text's tail";
    char buffer[65536];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
    rest = writer.write_text(rest);
  }
  EXPECT_TRUE(rest.empty());
  EXPECT_EQ(writer.end_line(), "");
  writer.close();
  char buffer[65536];
  for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  ::close(reader);
  EXPECT_EQ(got, text + "\r\n");
}

// A file-size limit gives real short writes, then refused ones.
TEST_F(DirectoryWriterTest, FullDiskIsError61AndKeepsAcceptedBytes) {
  struct Row {
    rlim_t limit;
    std::size_t entries_before_error;
  };
  // Each entry is 20 bytes of text and CR LF: 22 bytes.
  for (const Row row : {Row{50, 2}, Row{44, 2}, Row{43, 1}, Row{0, 0}}) {
    const int result = testing::in_child([&] {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{row.limit, row.limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 99;
      DirectoryWriter writer;
      writer.create_directory_file("files.dir");
      return error_of([&] {
        for (int i = 0; i < 10; ++i) {
          if (!writer.write_text("ENTRY.ZIP ENTRY.ZIP ").empty())
            return;                                // a regular file hands nothing back
          if (!writer.end_line().empty()) return;  // a regular file hands nothing back
        }
      });
    });
    EXPECT_EQ(result, 61) << "limit " << row.limit;
    const std::string kept = output();
    EXPECT_EQ(kept.size(), row.limit) << "limit " << row.limit;
    std::string expected;
    for (std::size_t i = 0; i < row.entries_before_error + 1; ++i)
      expected += "ENTRY.ZIP ENTRY.ZIP \r\n";
    EXPECT_EQ(kept, expected.substr(0, row.limit));
  }
}

}  // namespace
}  // namespace tolvan
