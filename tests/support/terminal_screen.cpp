#include "terminal_screen.h"

#include <vterm.h>

#include <cstdint>

namespace tolvan::testing {
namespace {

void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

int colour_index(const VTermColor& colour, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
    return -1;
  }
  if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
  return -2;
}

}  // namespace

struct TerminalScreenCallbacks {
  static int settermprop(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) {
      static_cast<TerminalScreen*>(user)->cursor_visible_ = value->boolean != 0;
    }
    return 1;
  }
};

TerminalScreen::TerminalScreen(int rows, int columns) : rows_(rows), columns_(columns) {
  vterm_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vterm_, 1);
  screen_ = vterm_obtain_screen(vterm_);
  static VTermScreenCallbacks callbacks{};
  callbacks.settermprop = &TerminalScreenCallbacks::settermprop;
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_reset(screen_, 1);
}

TerminalScreen::~TerminalScreen() { vterm_free(vterm_); }

void TerminalScreen::feed(std::string_view bytes) {
  output_.append(bytes);
  // libvterm 0.1 can lose a UTF-8 character split between two of its
  // inputs, so an unfinished one waits for the rest.
  unfinished_.append(bytes);
  std::size_t complete = unfinished_.size();
  for (std::size_t back = 1; back <= 3 && back <= unfinished_.size(); ++back) {
    const auto c = static_cast<unsigned char>(unfinished_[unfinished_.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (length > back) complete = unfinished_.size() - back;
    break;
  }
  vterm_input_write(vterm_, unfinished_.data(), complete);
  unfinished_.erase(0, complete);
}

void TerminalScreen::resize(int rows, int columns) {
  vterm_set_size(vterm_, rows, columns);
  rows_ = rows;
  columns_ = columns;
}

std::string TerminalScreen::row_text(int row) const {
  std::string text;
  for (int column = 1; column <= columns_; ++column) text += cell(row, column).text;
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

TerminalCell TerminalScreen::cell(int row, int column) const {
  VTermScreenCell vcell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &vcell);
  TerminalCell out;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && vcell.chars[i] != 0; ++i) {
    append_utf8(out.text, vcell.chars[i]);
  }
  if (out.text.empty()) out.text.push_back(' ');
  out.foreground = colour_index(vcell.fg, true);
  out.background = colour_index(vcell.bg, false);
  return out;
}

TerminalPosition TerminalScreen::cursor() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
  return {position.row + 1, position.col + 1};
}

bool TerminalScreen::autowrap() const {
  const std::size_t on = output_.rfind("\x1b[?7h");
  const std::size_t off = output_.rfind("\x1b[?7l");
  if (off == std::string::npos) return true;
  return on != std::string::npos && on > off;
}

}  // namespace tolvan::testing
