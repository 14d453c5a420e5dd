#include "conversion/program_option.h"

#include <unistd.h>

#include <cstddef>

#include "runtime/host_file.h"

namespace tolvan {

namespace {

constexpr std::string_view kUsage =
    "Usage: tolvan LISTING\n"
    "Converts the WildCat *.BBS file listing LISTING into a TBBS file directory,\n"
    "FILES.DIR, written in the current folder, and shows its progress on the\n"
    "terminal. All the arguments together are the listing's name.\n"
    "tolvan --help shows this text, tolvan --version the version.\n"
    "Manual: man tolvan\n";
constexpr std::string_view kVersion = "tolvan " TOLVAN_VERSION "\n";

// Whether the arguments, joined with one blank between them and their
// leading blanks removed, are exactly `word`: compared as they are read, so
// that a tail of any length costs no allocation.
bool tail_is(int argc, const char* const* argv, std::string_view word) {
  std::size_t matched = 0;
  bool started = false;  // past the leading blanks
  const auto take = [&](char byte) {
    if (!started && byte == ' ') return true;
    started = true;
    if (matched == word.size() || word[matched] != byte) return false;
    ++matched;
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    if (i > 1 && !take(' ')) return false;
    for (const char* byte = argv[i]; *byte != '\0'; ++byte) {
      if (!take(*byte)) return false;
    }
  }
  return matched == word.size();
}

}  // namespace

std::optional<ProgramOption> program_option(int argc, const char* const* argv) {
  for (const ProgramOption option : {ProgramOption::kHelp, ProgramOption::kVersion}) {
    if (tail_is(argc, argv, option_name(option))) return option;
  }
  return std::nullopt;
}

std::string_view option_name(ProgramOption option) {
  return option == ProgramOption::kHelp ? "--help" : "--version";
}

std::string_view option_text(ProgramOption option) {
  return option == ProgramOption::kHelp ? kUsage : kVersion;
}

bool answer_option(ProgramOption option) {
  return host::write_whole(STDOUT_FILENO, option_text(option));
}

}  // namespace tolvan
