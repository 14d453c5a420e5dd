// --help and --version: which tails they are, and the program's answer with
// and without a terminal: the text on standard output alone, the terminal
// and FILES.DIR untouched, exit 2 when the text cannot be written; a file of
// that name is a listing like any other.
#include "conversion/program_option.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "program_run.h"
#include "pty_terminal.h"
#include "terminal_checks.h"
#include "test_files.h"
#include "traced_run.h"

namespace tolvan {
namespace {

using testing::ProgramRun;
using testing::PtyOptions;
using testing::PtyTerminal;
using testing::read_file;
using testing::run_headless;
using testing::screen_rows;
using testing::TempDir;
using testing::write_file;

const std::string kVersionLine = "tolvan " TOLVAN_VERSION "\n";

std::optional<ProgramOption> option_of(std::vector<std::string> args) {
  std::vector<const char*> argv{"tolvan"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return program_option(static_cast<int>(argv.size()), argv.data());
}

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += "\"" + arg + "\" ";
  return text;
}

TEST(ProgramOption, OnlyTheExactTailsAreOptions) {
  struct Row {
    std::vector<std::string> args;
    std::optional<ProgramOption> option;
  };
  const Row rows[] = {
      {{"--help"}, ProgramOption::kHelp},
      {{"--version"}, ProgramOption::kVersion},
      {{"", "--help"}, ProgramOption::kHelp},  // leading blanks go after the joining
      {{" ", " --version"}, ProgramOption::kVersion},
      {{"  --help"}, ProgramOption::kHelp},
      {{"--help", ""}, std::nullopt},  // a trailing blank stays part of the name
      {{"--help "}, std::nullopt},
      {{"--help", "x"}, std::nullopt},
      {{"--version", "--help"}, std::nullopt},
      {{"-h"}, std::nullopt},
      {{"-help"}, std::nullopt},
      {{"--HELP"}, std::nullopt},
      {{"--he", "lp"}, std::nullopt},
      {{"--helpx"}, std::nullopt},
      {{"--hel"}, std::nullopt},
      {{"\t--help"}, std::nullopt},  // only blanks are removed
      {{"-V"}, std::nullopt},
      {{}, std::nullopt},
      {{""}, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(option_of(row.args), row.option) << joined(row.args);
  }
}

TEST(ProgramOption, TextsSayWhatAUserNeeds) {
  const std::string usage(option_text(ProgramOption::kHelp));
  for (const char* part :
       {"Usage: tolvan LISTING\n", "FILES.DIR", "current folder", "man tolvan"}) {
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(usage.back(), '\n');
  EXPECT_EQ(option_text(ProgramOption::kVersion), kVersionLine);
}

class ProgramOptionRunTest : public ::testing::Test {
 protected:
  bool has_directory_file() const { return std::filesystem::exists(dir_.file("FILES.DIR")); }

  TempDir dir_;
};

TEST_F(ProgramOptionRunTest, AnsweredOnStandardOutputAlone) {
  struct Row {
    std::vector<std::string> args;
    std::string_view text;
  };
  const Row rows[] = {
      {{"--help"}, option_text(ProgramOption::kHelp)},
      {{"", "--help"}, option_text(ProgramOption::kHelp)},
      {{"--version"}, kVersionLine},
      {{" --version"}, kVersionLine},
  };
  for (const Row& row : rows) {
    const ProgramRun run = run_headless(row.args, dir_.path());
    EXPECT_EQ(run.exit_code, 0) << joined(row.args);
    EXPECT_EQ(run.standard_output, row.text) << joined(row.args);
    EXPECT_EQ(run.standard_error, "") << joined(row.args);
    EXPECT_FALSE(has_directory_file()) << joined(row.args);
  }
}

TEST_F(ProgramOptionRunTest, AnExistingFilesDirIsLeftAlone) {
  write_file(dir_.file("FILES.DIR"), "OLD.ZIP OLD.ZIP kept\r\n");
  for (const char* option : {"--help", "--version"}) {
    const ProgramRun run = run_headless({option}, dir_.path());
    EXPECT_EQ(run.exit_code, 0) << option;
    EXPECT_EQ(read_file(dir_.file("FILES.DIR")), "OLD.ZIP OLD.ZIP kept\r\n") << option;
  }
}

TEST_F(ProgramOptionRunTest, AFileOfThatNameIsConverted) {
  struct Row {
    std::string file;
    std::vector<std::string> args;
  };
  const Row rows[] = {
      {"--help", {"--help"}},
      {"--HELP", {"--help"}},  // the letter-case rule finds it
      {"--Version", {"", "--version"}},
  };
  for (const Row& row : rows) {
    TempDir dir;
    write_file(dir.file(row.file), "A.ZIP        one\r\n");
    const ProgramRun run = run_headless(row.args, dir.path());
    EXPECT_EQ(run.exit_code, 0) << row.file;
    EXPECT_EQ(run.standard_output, "") << row.file;
    EXPECT_EQ(screen_rows(run),
              (std::vector<std::string>{testing::kBanner, "", "", "", "A.ZIP A.ZIP one",
                                        " 1 lines written to FILES.DIR", "Done."}))
        << row.file;
    EXPECT_EQ(read_file(dir.file("FILES.DIR")), "A.ZIP A.ZIP one\r\n") << row.file;
  }
}

TEST_F(ProgramOptionRunTest, EveryOtherTailIsAName) {
  struct Row {
    std::vector<std::string> args;
    std::string error_row;
  };
  const Row rows[] = {
      {{"-h"}, "ERROR: -h file not found."},
      {{"--help", "x"}, "ERROR: --help x file not found."},
      {{"--help", ""}, "ERROR: --help  file not found."},
      {{"--HELP"}, "ERROR: --HELP file not found."},
      {{"--version", "--help"}, "ERROR: --version --help file not found."},
  };
  for (const Row& row : rows) {
    const ProgramRun run = run_headless(row.args, dir_.path());
    EXPECT_EQ(run.exit_code, 1) << joined(row.args);
    EXPECT_EQ(run.standard_output, "") << joined(row.args);
    const std::vector<std::string> rows_shown = screen_rows(run);
    ASSERT_GE(rows_shown.size(), 3u) << joined(row.args);
    EXPECT_EQ(rows_shown[2], row.error_row) << joined(row.args);
    EXPECT_FALSE(has_directory_file()) << joined(row.args);
  }
}

// How standard output cannot be written.
enum class Unwritable { kClosed, kFull, kReaderGone };

// Runs tolvan with `args` in `directory` with no terminal, SIGPIPE at its
// default, and a standard output that cannot be written.
ProgramRun run_with_unwritable_output(const std::vector<std::string>& args,
                                      const std::string& directory, Unwritable output) {
  int err[2], gone[2];
  if (::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(gone, O_CLOEXEC) != 0) return {};
  ::close(gone[0]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    testing::become_child_without_terminal(gone[1], err[1], directory);
    if (output == Unwritable::kClosed) ::close(STDOUT_FILENO);
    if (output == Unwritable::kFull) {
      const int full = ::open("/dev/full", O_WRONLY);
      if (full < 0 || ::dup2(full, STDOUT_FILENO) < 0) ::_exit(122);
    }
    std::signal(SIGPIPE, SIG_DFL);
    std::vector<char*> argv{const_cast<char*>(TOLVAN_BINARY)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(err[1]);
  ::close(gone[1]);
  ProgramRun run;
  testing::collect_output(::open("/dev/null", O_RDONLY | O_CLOEXEC), err[0], run);
  run.exit_code = testing::wait_for_child(pid);
  return run;
}

TEST_F(ProgramOptionRunTest, AnUnwritableStandardOutputExitsWithTwoSilently) {
  for (const Unwritable output :
       {Unwritable::kClosed, Unwritable::kFull, Unwritable::kReaderGone}) {
    for (const char* option : {"--help", "--version"}) {
      const ProgramRun run = run_with_unwritable_output({option}, dir_.path(), output);
      EXPECT_EQ(run.exit_code, 2) << option << " with output " << static_cast<int>(output);
      EXPECT_EQ(run.standard_error, "") << option << " with output " << static_cast<int>(output);
      EXPECT_FALSE(has_directory_file());
    }
  }
}

TEST_F(ProgramOptionRunTest, TheTerminalIsNeverOpened) {
  SKIP_WITHOUT_STRACE();
  const auto opens_of = [&](const std::string& option) {
    const std::string trace = dir_.file("trace");
    const ProgramRun run = testing::run_without_terminal(
        {testing::strace_path(), "-qq", "-o", trace, "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
         "trace=open,openat", TOLVAN_BINARY, option},
        dir_.path());
    EXPECT_EQ(run.exit_code, option == "--help" ? 0 : 1) << option;
    return read_file(trace);
  };
  const std::string help_opens = opens_of("--help");
  EXPECT_NE(help_opens, "");  // the trace holds the program's own opens
  EXPECT_EQ(help_opens.find("/dev/tty"), std::string::npos) << help_opens;
  // The same trace of a run that shows its screen does see it.
  EXPECT_NE(opens_of("-h").find("\"/dev/tty\""), std::string::npos);
}

// The usage as a terminal shows it: its output processing turns LF into CR LF.
std::string as_terminal_output(std::string_view text) {
  std::string shown;
  for (const char byte : text) shown += byte == '\n' ? std::string("\r\n") : std::string(1, byte);
  return shown;
}

TEST_F(ProgramOptionRunTest, OnATerminalOnlyTheTextIsWritten) {
  for (const ProgramOption option : {ProgramOption::kHelp, ProgramOption::kVersion}) {
    PtyOptions options;
    options.working_directory = dir_.path();
    PtyTerminal term({TOLVAN_BINARY, std::string(option_name(option))}, options);
    ASSERT_EQ(term.wait_exit(), 0) << option_name(option);
    // Nothing but the text: no screen cleared, no cursor hidden or moved.
    EXPECT_EQ(term.output(), as_terminal_output(option_text(option))) << option_name(option);
    EXPECT_TRUE(testing::terminal_restored(term)) << option_name(option);
    EXPECT_FALSE(has_directory_file());
  }
}

TEST_F(ProgramOptionRunTest, OnATerminalWithOutputRedirectedTheTerminalGetsNothing) {
  PtyOptions options;
  options.working_directory = dir_.path();
  options.stdout_path = dir_.file("usage.txt");
  PtyTerminal term({TOLVAN_BINARY, "--help"}, options);
  ASSERT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(term.output(), "");
  EXPECT_TRUE(testing::same_termios(term.termios_before(), term.termios_now()));
  EXPECT_EQ(read_file(dir_.file("usage.txt")), option_text(ProgramOption::kHelp));
}

}  // namespace
}  // namespace tolvan
