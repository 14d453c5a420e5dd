// Fuzzes the key decoder on arbitrary byte streams, cut into arbitrary
// reads, and checks as properties: how the bytes are cut into reads does not
// change the keys (so no sequence split across reads comes out as a lone ESC
// and its tail); every key text is one byte, or 0 and a non-zero scan code;
// every byte is consumed once the wait is over. A second part types known
// keys in their terminal forms and expects exactly their PC key texts.
// Streams run to the whole input (tens of KiB under run.sh), long enough that
// a decoder spending more than linear time on a held sequence times out.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/key_decoder.h"

namespace {

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "key decoding property failed: %s\n", what);
  std::abort();
}

// Takes every key the decoder can give without waiting.
void take_ready_keys(tolvan::KeyDecoder& decoder, std::vector<std::string>& keys) {
  for (std::string key = decoder.take_key(false); !key.empty(); key = decoder.take_key(false)) {
    keys.push_back(key);
  }
}

// Ends the stream: the wait for the rest of a sequence is over.
void take_remaining_keys(tolvan::KeyDecoder& decoder, std::vector<std::string>& keys) {
  take_ready_keys(decoder, keys);
  for (int rounds = 0; !decoder.empty(); ++rounds) {
    check(rounds < 1 << 16, "the decoder consumes every byte once the wait is over");
    std::string key = decoder.take_key(true);
    if (!key.empty()) keys.push_back(key);
    take_ready_keys(decoder, keys);
  }
}

// Feeds `bytes` in reads of the sizes `input` chooses, or in one read.
std::vector<std::string> decode_in_reads(const std::string& bytes, FuzzedDataProvider* input) {
  tolvan::KeyDecoder decoder;
  std::vector<std::string> keys;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t left = bytes.size() - at;
    const std::size_t size = input ? input->ConsumeIntegralInRange<std::size_t>(1, left) : left;
    decoder.feed(std::string_view(bytes).substr(at, size));
    at += size;
    take_ready_keys(decoder, keys);
  }
  take_remaining_keys(decoder, keys);
  return keys;
}

struct KnownKey {
  std::string sent;
  std::string key;  // "" for a sequence that gives no key
};

// ESC [, zeros that pad the first parameter, then `tail`, in `length` bytes.
std::string padded_csi(std::size_t length, const std::string& tail) {
  return "\x1b[" + std::string(length - 2 - tail.size(), '0') + tail;
}

// Keys in the forms terminals send, with their PC key texts; the last two are
// the longest sequence that gives a key and one byte more, which gives none.
const std::vector<KnownKey>& known_keys() {
  static const std::vector<KnownKey> keys = {
      {"a", "a"},
      {"Z", "Z"},
      {"7", "7"},
      {"\r", "\r"},
      {"\x03", "\x03"},
      {"\t", "\t"},
      {"\x1b[A", {'\0', 72}},
      {"\x1b[B", {'\0', 80}},
      {"\x1b[C", {'\0', 77}},
      {"\x1b[D", {'\0', 75}},
      {"\x1bOA", {'\0', 72}},
      {"\x1bOP", {'\0', 59}},
      {"\x1b[11~", {'\0', 59}},
      {"\x1b[15~", {'\0', 63}},
      {"\x1b[21~", {'\0', 68}},
      {"\x1b[H", {'\0', 71}},
      {"\x1b[1~", {'\0', 71}},
      {"\x1b[4~", {'\0', 79}},
      {"\x1b[2~", {'\0', 82}},
      {"\x1b[3~", {'\0', 83}},
      {"\x1b[5~", {'\0', 73}},
      {"\x1b[6~", {'\0', 81}},
      {"\x1b[[A", {'\0', 59}},
      {"\x1b[1;5A", {'\0', '\x8d'}},
      {padded_csi(tolvan::KeyDecoder::kLongestSequence, "1;5A"), {'\0', '\x8d'}},
      {padded_csi(tolvan::KeyDecoder::kLongestSequence + 1, "1;5A"), ""},
  };
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);

  if (input.ConsumeBool()) {
    // Known keys, typed one after the other, ESC alone only as the last.
    std::string sent;
    std::vector<std::string> expected;
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 32);
    for (std::size_t i = 0; i < count; ++i) {
      const auto& key =
          known_keys()[input.ConsumeIntegralInRange<std::size_t>(0, known_keys().size() - 1)];
      sent += key.sent;
      if (!key.key.empty()) expected.push_back(key.key);
    }
    if (input.ConsumeBool()) {
      sent += '\x1b';
      expected.push_back("\x1b");
    }
    check(decode_in_reads(sent, &input) == expected, "known keys come out as their key texts");
    return 0;
  }

  const std::string bytes = input.ConsumeRandomLengthString();
  const std::vector<std::string> at_once = decode_in_reads(bytes, nullptr);
  const std::vector<std::string> in_reads = decode_in_reads(bytes, &input);
  check(at_once == in_reads, "the cut into reads does not change the keys");
  check(at_once.size() <= bytes.size(), "no more keys than bytes");
  for (const std::string& key : at_once) {
    check(key.size() == 1 || (key.size() == 2 && key[0] == '\0' && key[1] != '\0'),
          "a key text is one byte, or 0 and a scan code");
  }
  return 0;
}
