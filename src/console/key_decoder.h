// KeyDecoder: turns the bytes a terminal sends into the PC's key texts: one
// byte for a key with a character code, "\0" and the scan code for an
// extended key (function, cursor and editing keys, Alt with a letter). It
// owns the bytes read but not yet taken as keys. Plain code over bytes: the
// caller reads the terminal, feeds the bytes, and decides when the short wait
// for the rest of a sequence is over.
//
// Forms understood: CSI and SS3 sequences as xterm, VTE, tmux, rxvt and the
// Linux console send them, with xterm's modifier parameter (Shift, Alt, Ctrl
// give the PC's Shift, Alt and Ctrl codes; Ctrl wins over Alt over Shift) and
// rxvt's "$", "^" and "@" finals; ESC and a character is Alt with it; UTF-8
// characters become their code page 437 byte. A sequence the decoder does not
// know is consumed whole and gives no key; only ESC by itself gives 27.
#pragma once

#include <string>
#include <string_view>

namespace tolvan {

class KeyDecoder {
 public:
  // Appends bytes read from the terminal.
  void feed(std::string_view bytes);
  // The next key text, consuming its bytes; unknown sequences before it are
  // dropped. "" when no complete key is held: the buffer is empty, or it ends
  // inside a sequence that more bytes could finish. With `wait_over` set such
  // a tail is taken as it stands (ESC alone is 27, ESC and a character Alt).
  std::string take_key(bool wait_over);
  // True when no byte is held.
  bool empty() const { return buffer_.empty(); }
  // Drops every byte held.
  void clear() { buffer_.clear(); }

 private:
  // Bytes fed and not yet taken, oldest first.
  std::string buffer_;
};

}  // namespace tolvan
