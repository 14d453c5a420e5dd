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
//
// Decoding takes time in proportion to the bytes fed. An unfinished sequence
// is held and looked at again after each read only while it is at most
// kLongestSequence bytes; a longer one is dropped as an unknown sequence: its
// further bytes are skipped as they come, without being held, up to its
// final byte (or the byte that breaks it off, or the end of the wait).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvan {

class KeyDecoder {
 public:
  // The longest sequence, its final byte included, that can give a key. Keys
  // take at most 8 bytes ("CSI 24;16~"), the reports a terminal sends a few
  // dozen (device attributes); the bound holds them all with room to spare
  // and keeps looking again at a held sequence cheap.
  static constexpr std::size_t kLongestSequence = 64;

  // Appends bytes read from the terminal.
  void feed(std::string_view bytes);
  // The next key text, consuming its bytes; unknown sequences before it are
  // dropped. "" when no complete key is held: the buffer is empty, or it ends
  // inside a sequence that more bytes could finish. With `wait_over` set such
  // a tail is taken as it stands (ESC alone is 27, ESC and a character Alt).
  std::string take_key(bool wait_over);
  // True when no byte is held and no dropped sequence is under way.
  bool empty() const { return start_ == buffer_.size() && dropping_ == kNotDropping; }
  // Drops every byte held, and the sequence being dropped.
  void clear();

 private:
  // Where a sequence being dropped stands: which bytes still belong to it.
  enum Dropping { kNotDropping, kCsiParameters, kCsiIntermediates, kSs3Parameters };

  // Skips the held bytes of the sequence being dropped, its final byte
  // included. False when they ran out while the rest may still come.
  bool skip_dropped(bool wait_over);

  // Bytes fed, oldest first; those before start_ are taken already. Taken
  // bytes are let go once they are the larger part, so that taking keys one
  // by one from a long read stays linear.
  std::string buffer_;
  std::size_t start_ = 0;
  Dropping dropping_ = kNotDropping;
};

}  // namespace tolvan
