// TerminalOutput: the control sequences the console sends, each named once,
// and the translation of the grid's changes into them. Plain code over bytes.
// Every cell is drawn in light grey on black with its code page 437 symbol;
// the colours are set when the terminal is taken over, and nothing the
// console sends changes them. The terminal's own wrapping is off during the
// run, so each run of cells is a positioned write and a scroll is a line feed
// on the bottom row (the Linux console has no scroll-up sequence).
#pragma once

#include <string>
#include <string_view>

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
// Every cell blank in the colours set (a repaint's first step).
inline constexpr std::string_view kClearScreen = "\x1b[2J";
// Cursor keys and keypad as plain keys, whatever an earlier program left.
inline constexpr std::string_view kNormalKeys = "\x1b[?1l\x1b>";
// Column 1 of the next row, scrolling at the bottom: the shell's prompt on a
// row of its own.
inline constexpr std::string_view kLineEnd = "\r\n";
// The cursor's place (and colours) kept and brought back, around a
// sequence that moves it. ESC 7 and ESC 8, written in octal: a hex escape
// would swallow the digit.
inline constexpr std::string_view kSaveCursor = "\0337";
inline constexpr std::string_view kRestoreCursor = "\0338";

// What a signal handler sends when the terminal must be given back at once
// (a crash, a stop), and the give-back when not even its sequence can be
// formed: the defaults of give_back_sequence with the cursor left where it
// stands. A literal, so that nothing needs to be built for it.
inline constexpr std::string_view kGiveBackBytes =
    "\x1b[0m"     // kResetColours
    "\x1b[?7h"    // kWrapOn
    "\0337"       // kSaveCursor: the region's reset moves the cursor home
    "\x1b[r"      // kFullScrollRegion
    "\0338"       // kRestoreCursor
    "\x1b[?25h";  // kShowCursor

// The cursor to (row, column), 1-based.
std::string move_to(int row, int column);
// The same, appended to `out`.
void append_move_to(std::string& out, int row, int column);

// Scrolling limited to rows 1 to `rows` (moves the cursor home). Sent with
// every scroll, so that a terminal that has grown during the run (a resize
// resets the region) still scrolls just the rows the console keeps.
std::string scroll_region(int rows);

// What the console sends when it takes the terminal over: the cursor hidden,
// wrap off, the colours of every cell. Sent again whenever something else may
// have changed these (the terminal taken over again after a stop).
std::string take_over_sequence();
// What it sends when it gives the terminal back: the defaults again, the
// cursor visible at (row, column), then, with `line_end`, CR LF (the line end
// the shell does not put before its prompt).
std::string give_back_sequence(int row, int column, bool line_end = false);

// Appends to `out` what makes the terminal show `changes` of `grid` (the
// record grid.take_changes gave, before the grid changed again): the scrolls,
// then each span as a move and its cells. Spans on one row are sent as one
// when the cells between them take no more bytes than a move to the next.
void render_changes(const ScreenGrid& grid, const GridChanges& changes, std::string& out);
// The same for a window of `window_rows` x `window_columns`, which shows the
// grid's top left part: cells outside it are not sent. The scrolls are sent
// as they are; a window shorter than the grid cannot scroll its rows (the
// caller repaints instead).
void render_changes(const ScreenGrid& grid, const GridChanges& changes, int window_rows,
                    int window_columns, std::string& out);

// The grid as lines of UTF-8 text, for a run without a terminal: the rows up
// to the last one holding a non-blank cell, each without its trailing blanks
// and ended by "\n".
std::string screen_rows_text(const ScreenGrid& grid);

}  // namespace tolvan
