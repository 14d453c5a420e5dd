// TerminalScreen: a real terminal emulator (libvterm) fed with the bytes a
// program wrote to its terminal, showing what a user would see: every cell's
// character and colours, the cursor and its visibility, and the terminal's
// wrap mode. PtyTerminal feeds one as the output arrives; screen_dump feeds
// one from a recording, for the scripts that run the program themselves.
#pragma once

#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace tolvan::testing {

// One cell as the emulator shows it. Colours are palette indexes; -1 is the
// terminal's default colour, -2 a colour given as RGB.
struct TerminalCell {
  std::string text;  // UTF-8; " " for an empty cell
  int foreground = -1;
  int background = -1;
};

struct TerminalPosition {
  int row = 0;  // 1-based
  int column = 0;
  bool operator==(const TerminalPosition&) const = default;
};

class TerminalScreen {
 public:
  // A blank screen of the given size, cursor shown, wrap on.
  TerminalScreen(int rows, int columns);
  ~TerminalScreen();
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  // Takes the next bytes of output; a UTF-8 character split across two
  // pieces is shown once its rest has come.
  void feed(std::string_view bytes);
  // Changes the size, as a user resizing the window does.
  void resize(int rows, int columns);

  // The text of a row (1-based), trailing blanks removed.
  std::string row_text(int row) const;
  TerminalCell cell(int row, int column) const;
  TerminalPosition cursor() const;
  bool cursor_visible() const { return cursor_visible_; }
  // Whether the terminal's own wrap at the right margin (DECAWM) is on, as
  // the last "CSI ?7h" or "CSI ?7l" left it (on at start).
  bool autowrap() const;
  // Every byte fed so far.
  const std::string& output() const { return output_; }
  int rows() const { return rows_; }
  int columns() const { return columns_; }

 private:
  int rows_;
  int columns_;
  std::string output_;
  std::string unfinished_;  // the start of a UTF-8 character still to come
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  bool cursor_visible_ = true;

  friend struct TerminalScreenCallbacks;
};

}  // namespace tolvan::testing
