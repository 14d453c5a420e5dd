// The host's two conventional options, --help and --version. The program
// takes no options: every argument is part of the listing's name. These two
// tails alone are answered before anything else (no signal caught, the
// terminal and FILES.DIR untouched), and only when no listing has that name,
// so that every other run makes exactly the calls it always made.
#pragma once

#include <optional>
#include <string_view>

namespace tolvan {

enum class ProgramOption { kHelp, kVersion };

// The option that the command tail is, once joined and with its leading
// blanks removed, when it is exactly "--help" or "--version"; nothing for
// every other tail. Reads the arguments only: no host call, no allocation.
std::optional<ProgramOption> program_option(int argc, const char* const* argv);

// The option as typed, which is also the name of the listing it may be.
std::string_view option_name(ProgramOption option);

// What the option prints: the usage, or the name and version, in lines
// ended by LF.
std::string_view option_text(ProgramOption option);

// The option's answer when no listing has its name: its text on standard
// output. False when it could not be written whole (standard output closed
// or full, its reader gone); nothing else is said then.
bool answer_option(ProgramOption option);

}  // namespace tolvan
