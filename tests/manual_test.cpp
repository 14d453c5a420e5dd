// The manual page is what a user looks a report up in ("Error 75 at
// pgm-ctr: 16"), so its two tables are checked against the program's own
// numbers: every error number the program can show, and every call site with
// the step it names. A new site or error number fails here until the manual
// lists it, and one the program cannot show on this host fails until the
// build leaves it out. The version it names and its copyright line are the
// package's.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "conversion/call_site.h"
#include "runtime/host_error.h"
#include "runtime/run_error.h"

namespace tolvan {
namespace {

// The manual this build installs: docs/tolvan.1 as the host's program is
// (without error 71 where the host has no ENOMEDIUM).
constexpr char kManualPath[] = TOLVAN_MANUAL;
constexpr char kLicencePath[] = TOLVAN_SOURCE_DIR "/LICENSE";

// Linux numbers its errno values from 1 to 133 (EHWPOISON).
constexpr int kLastErrno = 133;

// A listing that is FILES.DIR itself, or a FILES.DIR another run holds, is
// refused as a DOS sharing or lock violation.
constexpr int kErrorSharingViolation = 70;

// One entry of a tagged list: ".TP", then ".B tag", then the body's lines.
struct TaggedEntry {
  std::string tag;
  std::string body;
};

// The roff escapes the two tables use, turned into the text they show.
std::string plain_text(std::string text) {
  const std::pair<std::string, std::string> escapes[] = {
      {"\\-", "-"}, {"\\(dq", "\""}, {"\\(aq", "'"}, {"\\&", ""}, {"\\e", "\\"},
  };
  for (const auto& [escape, shown] : escapes) {
    for (auto at = text.find(escape); at != std::string::npos;
         at = text.find(escape, at + shown.size())) {
      text.replace(at, escape.size(), shown);
    }
  }
  return text;
}

bool is_heading(const std::string& line) {
  return line.rfind(".SS", 0) == 0 || line.rfind(".SH", 0) == 0;
}

// The entries of the subsection headed `.SS title`, in their order.
std::vector<TaggedEntry> tagged_entries(const std::vector<std::string>& lines,
                                        const std::string& title) {
  std::vector<TaggedEntry> entries;
  auto line = lines.begin();
  while (line != lines.end() && *line != ".SS " + title && *line != ".SS \"" + title + "\"") {
    ++line;
  }
  if (line == lines.end()) return entries;
  for (++line; line != lines.end() && !is_heading(*line); ++line) {
    if (*line == ".TP" && line + 1 != lines.end() && (line + 1)->rfind(".B ", 0) == 0) {
      ++line;
      entries.push_back({plain_text(line->substr(3)), ""});
    } else if (!entries.empty() && !line->empty() && line->front() != '.') {
      TaggedEntry& entry = entries.back();
      entry.body += (entry.body.empty() ? "" : " ") + plain_text(*line);
    } else if (!entries.empty() && line->rfind(".PP", 0) == 0) {
      break;  // the list ends with the paragraph after it
    }
  }
  return entries;
}

class ManualTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream file(kManualPath);
    ASSERT_TRUE(file) << "cannot read " << kManualPath;
    for (std::string line; std::getline(file, line);) lines_.push_back(line);
  }

  std::vector<std::string> lines_;
};

TEST_F(ManualTest, ErrorTableListsExactlyTheNumbersTheProgramCanShow) {
  // Not error 6 (a number that is not finite): the count shown is exact, so
  // the program never gives it, and the manual says so outside the list.
  std::set<int> can_show = {
      kErrorArgumentOutOfRange, kErrorOutOfMemory, kErrorStringTooLong,    kErrorDiskFull,
      kErrorInputPastEnd,       kErrorBadFileName, kErrorSharingViolation,
  };
  for (int err = 1; err <= kLastErrno; ++err) {
    for (const bool folder_part_exists : {true, false}) {
      can_show.insert(error_number_for_dos_code(dos_code_for_errno(err, folder_part_exists)));
    }
    can_show.insert(write_error(err).error_number);
  }

  std::map<int, int> listed;  // number -> times listed
  for (const TaggedEntry& entry : tagged_entries(lines_, "Error numbers")) {
    const int number = std::stoi(entry.tag);
    EXPECT_EQ(std::to_string(number), entry.tag) << "an error number that is not a number";
    EXPECT_FALSE(entry.body.empty()) << "error " << number << " has no cause in the manual";
    ++listed[number];
  }
  for (const int number : can_show) {
    EXPECT_EQ(listed[number], 1) << "error " << number
                                 << " can be shown: docs/tolvan.1 must list it once";
  }
  for (const auto& [number, times] : listed) {
    EXPECT_TRUE(can_show.count(number))
        << "docs/tolvan.1 lists error " << number << ", which the program never shows";
  }
}

TEST_F(ManualTest, CallSiteTableListsEverySiteWithItsStep) {
  std::map<int, std::vector<std::string>> listed;  // site -> the steps given for it
  for (const TaggedEntry& entry : tagged_entries(lines_, "Call sites")) {
    listed[std::stoi(entry.tag)].push_back(entry.body);
  }
  std::set<int> sites;
  for (const CallSiteStep& site : kCallSiteSteps) {
    sites.insert(site.site);
    const std::vector<std::string>& steps = listed[site.site];
    EXPECT_EQ(steps.size(), 1u) << "docs/tolvan.1 must list call site " << site.site << " ("
                                << site.step << ") once";
    if (steps.size() == 1) {
      EXPECT_EQ(steps.front(), site.step) << "call site " << site.site;
    }
  }
  for (const auto& [site, steps] : listed) {
    EXPECT_TRUE(sites.count(site))
        << "docs/tolvan.1 lists call site " << site << ", which the program does not have";
  }
}

TEST_F(ManualTest, EveryVersionNamedIsThePackagesOwn) {
  const std::regex named_version("tolvan ([0-9]+\\.[0-9]+\\.[0-9]+)");
  int named = 0;
  for (const std::string& line : lines_) {
    for (std::sregex_iterator match(line.begin(), line.end(), named_version), end; match != end;
         ++match) {
      EXPECT_EQ((*match)[1].str(), std::string(TOLVAN_VERSION)) << line;
      ++named;
    }
  }
  EXPECT_GE(named, 2) << "the title line and --version's entry name the version";
}

TEST_F(ManualTest, CopyrightIsTheLicencesOwn) {
  std::ifstream licence(kLicencePath);
  ASSERT_TRUE(licence) << "cannot read " << kLicencePath;
  std::string holder;  // the year and the holder
  for (std::string line; std::getline(licence, line);) {
    if (line.rfind("Copyright (c) ", 0) == 0) holder = line.substr(14);
  }
  ASSERT_FALSE(holder.empty()) << "LICENSE has no copyright line";
  auto heading = std::find(lines_.begin(), lines_.end(), ".SH COPYRIGHT");
  ASSERT_NE(heading, lines_.end()) << "docs/tolvan.1 has no COPYRIGHT section";
  ASSERT_NE(heading + 1, lines_.end());
  EXPECT_EQ(*(heading + 1), "Copyright \\(co " + holder + ".");
}

}  // namespace
}  // namespace tolvan
