// TerminalOutput: the control sequences the console sends, each named once,
// and the translation of the grid's changes into them. Plain code over bytes.
// Every cell is drawn in light grey on black with its code page 437 symbol;
// the terminal's own wrapping is off during the run, so each run of cells is
// a positioned write and a scroll is a line feed on the bottom row (the Linux
// console has no scroll-up sequence), followed by a repaint of the new row
// (not every terminal fills it with the background colour).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/screen_grid.h"

namespace tolvan {

inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
inline constexpr std::string_view kWrapOff = "\x1b[?7l";
inline constexpr std::string_view kWrapOn = "\x1b[?7h";
inline constexpr std::string_view kLightGreyOnBlack = "\x1b[0;37;40m";
inline constexpr std::string_view kResetColours = "\x1b[0m";
// The terminal's whole screen scrolls on a line feed at the bottom (moves the cursor home).
inline constexpr std::string_view kFullScrollRegion = "\x1b[r";
// Cursor keys and keypad as plain keys, whatever an earlier program left.
inline constexpr std::string_view kNormalKeys = "\x1b[?1l\x1b>";
// The cursor's place (and colours) kept and brought back, around a
// sequence that moves it. ESC 7 and ESC 8, written in octal: a hex escape
// would swallow the digit.
inline constexpr std::string_view kSaveCursor = "\0337";
inline constexpr std::string_view kRestoreCursor = "\0338";

// What a signal handler sends when the terminal must be handed back at once
// (a crash, a stop), and the hand-back when not even its sequence can be
// formed: the defaults of hand_back_sequence with the cursor left where it
// stands. A literal, so that nothing needs to be built for it: kResetColours,
// kWrapOn, kSaveCursor, kFullScrollRegion, kRestoreCursor, kShowCursor.
inline constexpr std::string_view kGiveBackBytes = "\x1b[0m\x1b[?7h\0337\x1b[r\0338\x1b[?25h";

// The cursor to (row, column), 1-based.
std::string move_to(int row, int column);

// Scrolling limited to rows 1 to `rows` (moves the cursor home). Sent with
// every scroll, so that a terminal that has grown during the run (a resize
// resets the region) still scrolls just the rows the console keeps.
std::string scroll_region(int rows);

// What the console sends when it takes the terminal over.
std::string take_over_sequence();
// What it sends when it hands the terminal back: the defaults again, the
// cursor visible at (row, column).
std::string hand_back_sequence(int row, int column);

// Appends to `out` what makes a terminal of rows x columns show `changes`.
void render_changes(const std::vector<GridChange>& changes, int rows, int columns,
                    std::string& out);

// Appends to `out` what makes a terminal show the whole of `grid`, every
// cell of every row: the repaint after another program used the terminal.
void render_grid(const ScreenGrid& grid, std::string& out);

// The grid as lines of UTF-8 text, for a run without a terminal: the rows up
// to the last one holding a non-blank cell, each without its trailing blanks
// and ended by "\n".
std::string screen_rows_text(const ScreenGrid& grid);

}  // namespace tolvan
