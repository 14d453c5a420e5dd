// Fuzzes the listing reader on arbitrary file contents and checks its framing
// as properties: the lines delivered, each joined with the line end it
// consumed, give back exactly the bytes before the first Ctrl-Z. The first CR
// or LF decides the line ends: after a CR first they are CR or CR LF (a lone
// LF is data), after an LF first also LF alone. No line is longer than the
// maximum string length, and a line over it stops the read with error 15 and
// nothing else.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/run_error.h"
#include "textfile/listing_reader.h"

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kCtrlZ = '\x1a';

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "framing property failed: %s\n", what);
  std::abort();
}

// The listing lives in memory; the reader opens it by name like any file.
const std::string& listing_path() {
  static const std::string path = [] {
    const int fd = memfd_create("listing", 0);
    if (fd < 0) std::abort();
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

void store(const std::string& path, std::string_view bytes) {
  const int fd = std::stoi(path.substr(path.rfind('/') + 1));
  if (ftruncate(fd, 0) != 0) std::abort();
  if (pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string& path = listing_path();
  store(path, bytes);
  // What the listing is: everything before the first Ctrl-Z.
  const std::string_view listing = bytes.substr(0, bytes.find(kCtrlZ));
  // Unix text: an LF comes before any CR.
  const std::size_t first_end = listing.find_first_of("\r\n");
  const bool unix_text = first_end != std::string_view::npos && listing[first_end] == kLf;
  const std::string_view line_ends = unix_text ? "\r\n" : "\r";

  tolvan::ListingReader reader;
  reader.open_listing(path);
  std::size_t position = 0;  // how much of `listing` the delivered lines account for
  try {
    while (!reader.at_end()) {
      check(!reader.at_end(), "asking at_end twice gives the same answer");
      const std::string_view line = reader.read_line();
      check(line.size() <= tolvan::kMaxStringLength, "no line is over the maximum length");
      check(line.find(kCr) == std::string_view::npos, "a CR never reaches a line");
      check(!unix_text || line.find(kLf) == std::string_view::npos,
            "an LF never reaches a line in Unix text");
      check(line.find(kCtrlZ) == std::string_view::npos, "a Ctrl-Z never reaches a line");
      check(listing.substr(position, line.size()) == line, "the line is the listing's next bytes");
      position += line.size();
      if (position == listing.size()) {
        // A last line without a line end; a CR LF at the very end gives no extra line.
        check(!line.empty(), "no empty line is made up at the end");
      } else {
        const char end = listing[position];
        check(end == kCr || (unix_text && end == kLf), "a line ends only at a line end");
        ++position;
        // The one LF straight after a CR belongs to the line end; nothing
        // after an LF does.
        if (end == kCr && position < listing.size() && listing[position] == kLf) ++position;
      }
    }
    check(position == listing.size(), "the lines cover every byte before the first Ctrl-Z");
  } catch (const tolvan::RunError& error) {
    check(error.error_number == tolvan::kErrorStringTooLong, "the only error is 15");
    const std::size_t line_end =
        std::min(listing.find_first_of(line_ends, position), listing.size());
    check(line_end - position > tolvan::kMaxStringLength, "15 only for a line over the maximum");
  }
  return 0;
}
