// The console over a long run of progress texts, watched through a terminal
// emulator after every one of them: what the terminal shows must be the grid,
// cell for cell, though only the cells that change are sent. The probe waits
// for a key after each entry; the test types it once the screen has been
// checked, so every entry's screen is seen and none is skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "console/cp437.h"
#include "console/screen_grid.h"
#include "pty_terminal.h"
#include "test_files.h"

namespace tolvan {
namespace {

using testing::PtyOptions;
using testing::PtyTerminal;

constexpr std::chrono::milliseconds kEntryTimeout{5000};

// The progress texts of a run: successive entries of listing areas (shared
// prefixes, names and words), with code page 437 and control bytes, entries
// shown twice, entries that change one cell or two cells some way apart,
// short texts over long ones, and texts of the full 79 bytes.
std::vector<std::string> progress_texts(int count) {
  unsigned seed = 1989;
  const auto next = [&seed](unsigned bound) {
    seed = seed * 1103515245 + 12345;
    return (seed >> 16) % bound;
  };
  using namespace std::string_view_literals;
  const std::string_view words[] = {"game "sv,       "shareware "sv,    "modem "sv,
                                    "fixed bugs "sv, "\xb0\xb1\xb2 "sv, "\x01\x0d\x0a "sv,
                                    "caf\x82 "sv,    "\x7f\xff\x00 "sv};
  std::vector<std::string> texts;
  std::string path = "C:\\BBS\\FILES\\";
  std::string last;
  for (int i = 0; i < count; ++i) {
    std::string text;
    switch (i % 6) {
      case 0:
      case 1: {
        if (next(10) == 0) path = "D:\\AREA" + std::to_string(i) + "\\";
        const std::string name = "FILE" + std::to_string(next(1000)) + ".ZIP";
        text = path + name + " " + name + " ";
        for (unsigned w = next(12); w > 0; --w) text += words[next(8)];
        break;
      }
      case 2:
        text = last;  // nothing changes
        break;
      case 3:
        text = last;
        if (!text.empty()) text[next(static_cast<unsigned>(text.size()))] = '#';
        break;
      case 4: {
        text = last + std::string(60, '=');
        const std::size_t first = next(40);
        text[first] = '<';
        text[first + 1 + next(14)] = '>';  // a gap of 0 to 13 cells that agree
        break;
      }
      case 5:
        text = path + "  ";  // the rest of the row keeps what longer texts left
        break;
    }
    text = text.substr(0, 79);
    texts.push_back(text);
    last = text;
  }
  return texts;
}

// The text escaped for the probe's text= step.
std::string probe_escaped(const std::string& text) {
  std::string out;
  char escape[8];
  for (unsigned char byte : text) {
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte >= 0x7f) {
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

std::string symbol(unsigned char byte) {
  std::string out;
  append_cp437_utf8(out, byte);
  return out;
}

// The first cell where the terminal does not show the grid, or "".
std::string first_difference(const PtyTerminal& term, const ScreenGrid& grid) {
  for (int row = 1; row <= grid.rows(); ++row) {
    for (int column = 1; column <= grid.columns(); ++column) {
      const testing::TerminalCell cell = term.cell(row, column);
      const unsigned char byte = grid.cell(row, column);
      if (cell.text != symbol(byte) || cell.foreground != 7 || cell.background != 0) {
        return "cell " + std::to_string(row) + "," + std::to_string(column) + ": byte " +
               std::to_string(byte) + " shown as \"" + cell.text + "\" in " +
               std::to_string(cell.foreground) + " on " + std::to_string(cell.background);
      }
    }
  }
  return "";
}

TEST(ConsoleDisplayProgress, ScreenAfterEveryEntryIsTheGrid) {
  const std::vector<std::string> texts = progress_texts(240);
  for (const auto& [rows, columns] : {std::pair{25, 40}, std::pair{25, 80}, std::pair{50, 132}}) {
    SCOPED_TRACE(::testing::Message() << rows << " x " << columns);
    // The run as the driver makes it, and now and then a text on the bottom
    // row and a line end, so that the screen scrolls between entries.
    std::vector<std::string> steps = {CONSOLE_PROBE, "clear", "text=WildCat", "end", "end"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i % 50 == 49) {
        steps.insert(steps.end(), {"move=" + std::to_string(rows) + ",1", "text=bottom", "end"});
      }
      steps.insert(steps.end(), {"move=5,1", "text=" + probe_escaped(texts[i]), "end", "keys=1"});
    }
    PtyOptions options;
    options.rows = rows;
    options.columns = columns;
    PtyTerminal term(steps, options);

    ScreenGrid grid(rows, columns);
    grid.clear();
    grid.print_text("WildCat");
    grid.line_end();
    grid.line_end();
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i % 50 == 49) {
        grid.move_cursor(rows, 1);
        grid.print_text("bottom");
        grid.line_end();
      }
      grid.move_cursor(5, 1);
      grid.print_text(texts[i]);
      grid.line_end();
      const bool shown =
          term.wait_until([&] { return first_difference(term, grid).empty(); }, kEntryTimeout);
      ASSERT_TRUE(shown) << "entry " << i << ": " << first_difference(term, grid);
      ASSERT_TRUE(term.write_keys("k"));
    }
    EXPECT_EQ(term.wait_exit(), 0);
  }
}

}  // namespace
}  // namespace tolvan
