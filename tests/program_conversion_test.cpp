// The whole program, run with no terminal: the screen's rows arrive on
// standard error, FILES.DIR and the exit code are checked byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "program_run.h"
#include "test_files.h"

namespace tolvan {
namespace {

using testing::ProgramRun;
using testing::read_file;
using testing::RunOptions;
using testing::screen_rows;
using testing::TempDir;
using testing::write_file;
using Rows = std::vector<std::string>;

using testing::kBanner;

Rows not_found_rows(const std::string& shown_name) {
  return {kBanner,
          "",
          "ERROR: " + shown_name + " file not found.",
          "",
          "Syntax: TOLVAN filename.BBS",
          "",
          "Output will be written to FILES.DIR"};
}

class ProgramConversionTest : public ::testing::Test {
 protected:
  ProgramRun run(const std::vector<std::string>& args, const RunOptions& options = {}) {
    ProgramRun result = testing::run_headless(args, dir_.path(), options);
    EXPECT_EQ(result.standard_output, "") << "standard output is never used";
    return result;
  }
  void listing(std::string_view bytes, const std::string& name = "LIST.BBS") {
    write_file(dir_.file(name), bytes);
  }
  bool has_output() const {
    struct stat info;
    return ::lstat(dir_.file("FILES.DIR").c_str(), &info) == 0;
  }
  std::string output() const { return read_file(dir_.file("FILES.DIR")); }

  TempDir dir_;
};

TEST_F(ProgramConversionTest, NoArgumentIsNotFound) {
  const ProgramRun result = run({});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(screen_rows(result)[2], "ERROR:  file not found.");  // two blanks
  EXPECT_EQ(screen_rows(result), not_found_rows(""));
  EXPECT_FALSE(has_output());
}

// A listing past 4 GiB (sparse: its entries, the Ctrl-Z that ends it, then a
// hole) converts exactly as the same entries alone do, on every build: a
// 32-bit one without 64-bit offsets could not open it and showed the usage.
TEST_F(ProgramConversionTest, ListingPastFourGibibytesConvertsAsItsEntries) {
  static_assert(sizeof(off_t) == 8, "the listing past 4 GiB needs 64-bit offsets here too");
  const std::string entries = "A.ZIP        one\r\nB.ZIP        two\r\n\x1a";
  listing(entries, "SMALL.BBS");
  const ProgramRun small = run({"SMALL.BBS"});
  ASSERT_EQ(small.exit_code, 0);
  const std::string small_output = output();
  listing(entries, "BIG.BBS");
  ASSERT_EQ(::truncate(dir_.file("BIG.BBS").c_str(), static_cast<off_t>(5LL << 30)), 0);
  const ProgramRun big = run({"BIG.BBS"});
  EXPECT_EQ(big.exit_code, 0);
  EXPECT_EQ(output(), small_output);
  EXPECT_EQ(screen_rows(big), screen_rows(small));
}

TEST_F(ProgramConversionTest, NamesThatMatchNothing) {
  listing("A.ZIP        a\r\n");
  ::mkdir(dir_.file("AREA").c_str(), 0755);
  write_file(dir_.file("AREA/X.BBS"), "x");
  write_file(dir_.file("FILES.DIR"), "old contents");
  struct Row {
    std::vector<std::string> args;
    std::string shown;
  };
  const Row rows[] = {
      {{"   "}, ""},
      {{"LIST.BBS", "extra"}, "LIST.BBS extra"},
      {{"LIST.BBS "}, "LIST.BBS "},
      {{"Missing.Bbs"}, "Missing.Bbs"},
      {{"\tLIST.BBS"}, "\xe2\x97\x8bLIST.BBS"},  // a tab stays part of the name
      {{"AREA"}, "AREA"},                        // a directory
      {{"NODIR/LIST.BBS"}, "NODIR/LIST.BBS"},
      {{"*.ZIP"}, "*.ZIP"},
  };
  for (const Row& row : rows) {
    const ProgramRun result = run(row.args);
    EXPECT_EQ(result.exit_code, 1) << row.shown;
    EXPECT_EQ(screen_rows(result), not_found_rows(row.shown));
  }
  EXPECT_EQ(output(), "old contents");
}

TEST_F(ProgramConversionTest, NameIsTakenAsTypedAfterLeadingBlanks) {
  listing("A.ZIP        first\r\n");
  listing("B.ZIP        second\r\n", "LIST.BBS extra");
  struct Row {
    std::vector<std::string> args;
    std::string entry;
  };
  const Row rows[] = {
      {{"LIST.BBS"}, "A.ZIP A.ZIP first"},
      {{"   LIST.BBS"}, "A.ZIP A.ZIP first"},
      {{"list.bbs"}, "A.ZIP A.ZIP first"},
      {{"LIST.BBS", "extra"}, "B.ZIP B.ZIP second"},
      {{"list.bbs", "EXTRA"}, "B.ZIP B.ZIP second"},
      {{"./List.Bbs"}, "A.ZIP A.ZIP first"},
      {{dir_.file("LIST.BBS")}, "A.ZIP A.ZIP first"},
  };
  for (const Row& row : rows) {
    const ProgramRun result = run(row.args);
    EXPECT_EQ(result.exit_code, 0) << row.entry;
    EXPECT_EQ(output(), row.entry + "\r\n");
    EXPECT_EQ(screen_rows(result),
              (Rows{kBanner, "", "", "", row.entry, " 1 lines written to FILES.DIR", "Done."}));
  }
}

TEST_F(ProgramConversionTest, ListingsWithoutEntriesSummariseOnRowsThreeAndFour) {
  for (std::string_view bytes : {"", "\x1a", "@C:\\BBS\r\n@D:\\UP\r\n",
                                 "\x1a"
                                 "A.ZIP  a\r\n"}) {
    listing(bytes);
    write_file(dir_.file("FILES.DIR"), "old contents");
    const ProgramRun result = run({"LIST.BBS"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(screen_rows(result), (Rows{kBanner, "", " 0 lines written to FILES.DIR", "Done."}));
    EXPECT_EQ(output(), "");
  }
}

TEST_F(ProgramConversionTest, ThreeEntries) {
  listing("@C:\\BBS\\FILES\r\nGAME.ZIP     A fine game\r\nREADME\r\n             continued\r\n");
  write_file(dir_.file("FILES.DIR"), std::string(10000, 'o'));
  const ProgramRun result = run({"LIST.BBS"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(output(),
            "C:\\BBS\\FILES\\GAME.ZIP GAME.ZIP A fine game\r\n"
            "C:\\BBS\\FILES\\README README \r\n"
            "C:\\BBS\\FILES\\  continued\r\n");
  // Each entry overwrites only as many cells as it has.
  EXPECT_EQ(screen_rows(result),
            (Rows{kBanner, "", "", "", "C:\\BBS\\FILES\\  continuedME ZIP A fine game",
                  " 3 lines written to FILES.DIR", "Done."}));
}

TEST_F(ProgramConversionTest, ShortEntryOverLongOneOnTheProgressRow) {
  const std::string long_description(60, 'L');
  listing("A.ZIP        " + long_description + "\r\nB.ZIP        short\r\n");
  const ProgramRun result = run({"LIST.BBS"});
  ASSERT_EQ(screen_rows(result).size(), 7u);
  const std::string long_entry = "A.ZIP A.ZIP " + long_description;
  const std::string short_entry = "B.ZIP B.ZIP short";
  EXPECT_EQ(screen_rows(result)[4], short_entry + long_entry.substr(short_entry.size()));
}

TEST_F(ProgramConversionTest, ProgressRowShowsSeventyNineBytesInCodePage437) {
  const std::string description = "\x80\xb0\xdb" + std::string(100, 'd');
  listing("@C:\\BBS\\FILES\r\nGAME.ZIP     " + description + "\r\n");
  const ProgramRun result = run({"LIST.BBS"});
  EXPECT_EQ(output(), "C:\\BBS\\FILES\\GAME.ZIP GAME.ZIP " + description + "\r\n");
  // 31 bytes of path and names, then 48 of the description.
  EXPECT_EQ(
      screen_rows(result)[4],
      "C:\\BBS\\FILES\\GAME.ZIP GAME.ZIP \xc3\x87\xe2\x96\x91\xe2\x96\x88" + std::string(45, 'd'));
}

TEST_F(ProgramConversionTest, SampleListingGivesTheShippedDirectory) {
  write_file(dir_.file("SAMPLE.BBS"),
             read_file(std::string(TOLVAN_SOURCE_DIR) + "/examples/SAMPLE.BBS"));
  const ProgramRun result = run({"sample.bbs"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(output(), read_file(std::string(TOLVAN_SOURCE_DIR) + "/examples/FILES.DIR"));
  EXPECT_EQ(screen_rows(result)[5], " 8 lines written to FILES.DIR");
}

// The sample saved on a Unix host (LF line ends, the Ctrl-Z kept) gives the
// same FILES.DIR, and an old one of more entries is replaced, not kept.
TEST_F(ProgramConversionTest, SampleListingWithUnixLineEndsGivesTheShippedDirectory) {
  std::string sample = read_file(std::string(TOLVAN_SOURCE_DIR) + "/examples/SAMPLE.BBS");
  for (std::size_t at = sample.find("\r\n"); at != std::string::npos;
       at = sample.find("\r\n", at)) {
    sample.erase(at, 1);
  }
  ASSERT_EQ(sample.find('\r'), std::string::npos);
  listing(sample, "SAMPLE.BBS");
  write_file(dir_.file("FILES.DIR"),
             read_file(std::string(TOLVAN_SOURCE_DIR) + "/examples/FILES.DIR") +
                 "OLD.ZIP OLD.ZIP an entry from before\r\n");
  const ProgramRun result = run({"sample.bbs"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(output(), read_file(std::string(TOLVAN_SOURCE_DIR) + "/examples/FILES.DIR"));
  EXPECT_EQ(screen_rows(result).at(5), " 8 lines written to FILES.DIR");
}

// Each failure's report stands on the row below the cursor, with the fixed
// number of the call that failed; the run ends with exit code 2. These are
// refused before the first entry, and FILES.DIR is left as it was.
TEST(ProgramRefusals, ReportedBeforeTheFirstEntry) {
  // What FILES.DIR is before the run, and must still be after it.
  enum class Kept { kNone, kFile, kReadOnlyFile, kDirectory, kFifo };
  struct Row {
    std::string args;
    bool listing_readable;
    Kept files_dir;
    bool unprivileged;  // the host's own refusal, which root would pass
    std::string report;
  };
  const Row rows[] = {
      {"*.BBS", true, Kept::kFile, false, "Error 64 at pgm-ctr: 15"},  // a wildcard with a match
      {"l?st.bbs", true, Kept::kFile, false, "Error 64 at pgm-ctr: 15"},
      {"area/", true, Kept::kNone, false, "Error 75 at pgm-ctr: 15"},  // a directory's name
      {"LIST.BBS", false, Kept::kNone, true, "Error 75 at pgm-ctr: 15"},
      {"LIST.BBS", true, Kept::kReadOnlyFile, true, "Error 75 at pgm-ctr: 16"},
      {"LIST.BBS", true, Kept::kDirectory, false, "Error 75 at pgm-ctr: 16"},
      // A FIFO with no reader is refused, not waited on: the device is unavailable.
      {"LIST.BBS", true, Kept::kFifo, false, "Error 68 at pgm-ctr: 16"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args + " " + row.report);
    TempDir dir;
    write_file(dir.file("LIST.BBS"), "A.ZIP        a\r\n");
    if (!row.listing_readable) ::chmod(dir.file("LIST.BBS").c_str(), 0200);
    ::mkdir(dir.file("AREA").c_str(), 0755);
    write_file(dir.file("AREA/X.BBS"), "x");
    const std::string files_dir = dir.file("FILES.DIR");
    mode_t kind = 0;
    switch (row.files_dir) {
      case Kept::kNone:
        break;
      case Kept::kReadOnlyFile:
        write_file(files_dir, "old contents");
        ::chmod(files_dir.c_str(), 0444);
        kind = S_IFREG;
        break;
      case Kept::kFile:
        write_file(files_dir, "old contents");
        kind = S_IFREG;
        break;
      case Kept::kDirectory:
        ::mkdir(files_dir.c_str(), 0755);
        kind = S_IFDIR;
        break;
      case Kept::kFifo:
        ::mkfifo(files_dir.c_str(), 0644);
        kind = S_IFIFO;
        break;
    }
    RunOptions options;
    options.unprivileged = row.unprivileged;
    const ProgramRun result = testing::run_headless({row.args}, dir.path(), options);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(screen_rows(result), (Rows{kBanner, "", "", row.report}));
    EXPECT_EQ(result.standard_output, "");
    struct stat info;
    const bool there = ::lstat(files_dir.c_str(), &info) == 0;
    EXPECT_EQ(there ? info.st_mode & S_IFMT : 0, kind);
    if (kind == S_IFREG) {
      EXPECT_EQ(read_file(files_dir), "old contents");
    }
  }
}

TEST_F(ProgramConversionTest, FullDiskIsError61AndKeepsWhatWasWritten) {
  listing("A.ZIP        first\r\nB.ZIP        second\r\nC.ZIP        third\r\n");
  const std::string full = "A.ZIP A.ZIP first\r\nB.ZIP B.ZIP second\r\nC.ZIP C.ZIP third\r\n";
  struct Row {
    rlim_t limit;
    std::string report;
    std::string progress_row;
  };
  const Row rows[] = {
      {10, "Error 61 at pgm-ctr: 19", ""},                    // inside the first entry
      {18, "Error 61 at pgm-ctr: 20", ""},                    // inside its line end
      {19, "Error 61 at pgm-ctr: 19", "A.ZIP A.ZIP first"},   // first line whole, nothing more
      {45, "Error 61 at pgm-ctr: 19", "B.ZIP B.ZIP second"},  // inside the third entry
  };
  for (const Row& row : rows) {
    const ProgramRun result =
        run({"LIST.BBS"}, {.file_size_limit = row.limit, .unprivileged = false});
    EXPECT_EQ(result.exit_code, 2) << row.limit;
    EXPECT_EQ(output(), full.substr(0, row.limit));
    const Rows screen = screen_rows(result);
    if (row.progress_row.empty()) {
      // The cursor still stood on row 3.
      EXPECT_EQ(screen, (Rows{kBanner, "", "", row.report}));
    } else {
      EXPECT_EQ(screen, (Rows{kBanner, "", "", "", row.progress_row, "", row.report}));
    }
  }
}

TEST_F(ProgramConversionTest, ClosedStandardErrorKeepsTheExitCode) {
  listing("A.ZIP        a\r\n");
  RunOptions unread;
  unread.standard_error_unread = true;
  EXPECT_EQ(run({"LIST.BBS"}, unread).exit_code, 0);
  EXPECT_EQ(run({"MISSING.BBS"}, unread).exit_code, 1);
  EXPECT_EQ(output(), "A.ZIP A.ZIP a\r\n");
}

TEST_F(ProgramConversionTest, EntryTooLongToShowIsWrittenWholeThenError15) {
  const std::string path(20000, 'p');
  const std::string name_and_description(13012, 'n');
  listing("@" + path + "\r\n" + name_and_description + "\r\nNEXT.ZIP     never read\r\n");
  const ProgramRun result = run({"LIST.BBS"});
  EXPECT_EQ(result.exit_code, 2);
  const std::string written = output();
  EXPECT_EQ(written.size(), 33029u + 2);
  EXPECT_EQ(written, path + "\\" + std::string(13, 'n') + " " + std::string(13, 'n') + " " +
                         std::string(13000, 'n') + "\r\n");
  // The cursor was at row 5 when the screen text failed.
  EXPECT_EQ(screen_rows(result), (Rows{kBanner, "", "", "", "", "Error 15 at pgm-ctr: 22"}));
}

// The allocations of a run over `entries` entries, counted by the shim.
unsigned long allocations_without_terminal(int entries) {
  TempDir dir;
  write_file(dir.file("LIST.BBS"), testing::shaped_listing(entries));
  const std::string count_file = dir.file("allocations");
  const ProgramRun result =
      testing::run_without_terminal({"/usr/bin/env", std::string("LD_PRELOAD=") + FAIL_MALLOC_SHIM,
                                     "FAIL_MALLOC_COUNT=" + count_file, TOLVAN_BINARY, "LIST.BBS"},
                                    dir.path());
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  EXPECT_EQ(screen_rows(result).at(5),
            " " + std::to_string(entries) + " lines written to FILES.DIR");
  return std::stoul(read_file(count_file));
}

// What is allocated is allocated once per run: twice the entries, the same count.
TEST(ProgramAllocations, NoAllocationPerLineWithoutTerminal) {
  SKIP_FOR_FOREIGN_PROGRAM("a static program of another C library takes no preloaded allocator");
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' allocator cannot be combined with the allocation shim";
#endif
  EXPECT_EQ(allocations_without_terminal(2 * 300), allocations_without_terminal(300));
}

TEST_F(ProgramConversionTest, ListingLineTooLongIsError15) {
  listing("A.ZIP        a\r\n" + std::string(32751, 'x') + "\r\n");
  const ProgramRun result = run({"LIST.BBS"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(output(), "A.ZIP A.ZIP a\r\n");
  EXPECT_EQ(screen_rows(result),
            (Rows{kBanner, "", "", "", "A.ZIP A.ZIP a", "", "Error 15 at pgm-ctr: 18"}));
}

}  // namespace
}  // namespace tolvan
