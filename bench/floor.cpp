// floor: the least work a conversion run can do on this host, for the
// benchmark to hold tolvan against. It makes the host calls tolvan must make
// for a listing and nothing more: the listing opened and read in 128-byte
// positioned reads, FILES.DIR opened (created when missing) and cut to length
// 0, for every file line one write of its text and one of the line end, on a
// terminal one screen write per shown entry (the move to the progress row and
// up to 79 bytes, unconverted) and one keyboard poll after every line, path
// lines included. With no terminal the closing rows go to standard error.
//
// It converts nothing: it finds line ends (CR, one LF after it, Ctrl-Z) and
// tells path lines by their first byte, and writes each file line's own bytes
// where tolvan writes the entry text. The entry text is longer by the prefix
// and the repeated name, which costs next to nothing in a write of this size.
//
// Usage: floor LISTING   (the exact name; no letter-case matching)
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t kBlockSize = 128;
constexpr std::size_t kScreenTextLength = 79;
constexpr char kMoveToProgressRow[] = "\x1b[5;1H";

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "floor: %s: %s\n", what, std::strerror(errno));
  _exit(2);
}

void write_all(int fd, const char* data, std::size_t size) {
  if (::write(fd, data, size) != static_cast<ssize_t>(size)) fail("write");
}

struct Run {
  int listing = -1;
  int directory = -1;
  int tty = -1;
  unsigned long long entries = 0;
  std::string screen;  // the progress write, reused

  void line_done(const std::string& line) {
    if (line.empty() || line.front() != '@') {
      // An entry text is never empty (it holds two blanks at least).
      if (line.empty()) {
        write_all(directory, "  ", 2);
      } else {
        write_all(directory, line.data(), line.size());
      }
      write_all(directory, "\r\n", 2);
      ++entries;
      if (tty >= 0) {
        screen.assign(kMoveToProgressRow);
        screen.append(line, 0, kScreenTextLength);
        write_all(tty, screen.data(), screen.size());
      }
    }
    if (tty >= 0) {
      pollfd key{tty, POLLIN, 0};
      if (::poll(&key, 1, 0) > 0) {
        char byte;
        if (::read(tty, &byte, 1) == 1 && byte == 27) _exit(0);
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor LISTING\n");
    return 2;
  }
  Run run;
  run.tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  run.listing = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (run.listing < 0) fail("open listing");
  run.directory = ::open("FILES.DIR", O_WRONLY | O_CLOEXEC);
  if (run.directory < 0 && errno == ENOENT) {
    run.directory = ::open("FILES.DIR", O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  }
  if (run.directory < 0) fail("open FILES.DIR");
  if (::ftruncate(run.directory, 0) != 0) fail("ftruncate");

  char block[kBlockSize];
  off_t offset = 0;
  std::string line;
  bool line_started = false;  // bytes gathered, or a CR seen, for this line
  bool after_cr = false;      // a CR ended the last line; an LF next belongs to it
  bool ended = false;
  while (!ended) {
    const ssize_t count = ::pread(run.listing, block, kBlockSize, offset);
    if (count < 0) fail("pread");
    if (count == 0) break;
    offset += count;
    for (ssize_t i = 0; i < count; ++i) {
      const char byte = block[i];
      if (after_cr) {
        after_cr = false;
        if (byte == '\n') continue;
      }
      if (byte == '\x1a') {
        ended = true;
        break;
      }
      if (byte == '\r') {
        run.line_done(line);
        line.clear();
        line_started = false;
        after_cr = true;
        continue;
      }
      line += byte;
      line_started = true;
    }
  }
  if (line_started) run.line_done(line);

  ::close(run.directory);
  ::close(run.listing);
  const std::string summary =
      " " + std::to_string(run.entries) + " lines written to FILES.DIR\r\nDone.\r\n";
  write_all(run.tty >= 0 ? run.tty : STDERR_FILENO, summary.data(), summary.size());
  return 0;
}
