// screen_dump: shows a recording of a program's terminal output on a real
// terminal emulator (TerminalScreen, libvterm) and prints what a user would
// see at its end, for the test scripts, which run the program themselves.
//
//   screen_dump ROWS COLUMNS < output
//
// Prints "cursor ROW COLUMN", "cursor-visible 0|1", "autowrap 0|1", then
// every row's text (trailing blanks removed), one a line, ROWS lines.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "terminal_screen.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: screen_dump ROWS COLUMNS < output\n", stderr);
    return 64;
  }
  const int rows = std::atoi(argv[1]);
  const int columns = std::atoi(argv[2]);
  if (rows <= 0 || columns <= 0) return 64;
  tolvan::testing::TerminalScreen screen(rows, columns);
  char buffer[1 << 16];
  for (;;) {
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count > 0) {
      screen.feed(std::string_view(buffer, static_cast<std::size_t>(count)));
    } else if (count == 0) {
      break;
    } else if (errno != EINTR) {
      std::perror("screen_dump: read");
      return 1;
    }
  }
  const tolvan::testing::TerminalPosition cursor = screen.cursor();
  std::printf("cursor %d %d\ncursor-visible %d\nautowrap %d\n", cursor.row, cursor.column,
              screen.cursor_visible() ? 1 : 0, screen.autowrap() ? 1 : 0);
  for (int row = 1; row <= rows; ++row) std::printf("%s\n", screen.row_text(row).c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}
