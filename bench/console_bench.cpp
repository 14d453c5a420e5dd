// Micro-benchmarks of the console's plain code: the number text of the
// summary count, the cell placement of one progress text (the driver's
// move, text and line end), and its translation into terminal output.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/key_decoder.h"
#include "console/number_text.h"
#include "console/screen_grid.h"
#include "console/terminal_output.h"
#include "real_number_text.h"

namespace {

void BM_NumberTextCount(benchmark::State& state) {
  const auto value = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    std::string text = tolvan::number_text(value);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_NumberTextCount)->Arg(0)->Arg(42)->Arg(9999999)->Arg(16777216)->Arg(1234567891);

void BM_NumberTextReal(benchmark::State& state) {
  const double values[] = {0.5, -0.0625, 123.456, 1.5e-7, 3.4028234663852886e38};
  std::size_t next = 0;
  for (auto _ : state) {
    std::string text = tolvan::testing::real_number_text(values[next]);
    next = (next + 1) % std::size(values);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_NumberTextReal);

// A progress text of `length` bytes, some of them beyond ASCII.
std::string progress_text(std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += static_cast<char>(i % 17 == 0 ? 0xB0 + i % 16 : 'A' + i % 26);
  }
  return text;
}

void BM_PlaceProgressText(benchmark::State& state) {
  tolvan::ScreenGrid grid(tolvan::kDefaultRows, tolvan::kDefaultColumns);
  const std::string text = progress_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    grid.move_cursor(5, 1);
    grid.print_text(text);
    grid.line_end();
    const auto& changes = grid.take_changes();
    benchmark::DoNotOptimize(changes.spans.data());
  }
}
BENCHMARK(BM_PlaceProgressText)->Arg(30)->Arg(79);

// Placement and its terminal output together: what one entry costs the
// console before the write.
void BM_RenderProgressText(benchmark::State& state) {
  tolvan::ScreenGrid grid(tolvan::kDefaultRows, tolvan::kDefaultColumns);
  const std::string text = progress_text(static_cast<std::size_t>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    grid.move_cursor(5, 1);
    grid.print_text(text);
    grid.line_end();
    out.clear();
    tolvan::render_changes(grid, grid.take_changes(), out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_RenderProgressText)->Arg(30)->Arg(79);

// The screen texts of successive entries of one listing area: the same
// prefix, names of different lengths, descriptions of different words and
// lengths, now and then a code page 437 byte.
std::vector<std::string> successive_screen_texts() {
  const char* const names[] = {"GAME.ZIP GAME.ZIP ", "UTIL1234.ARJ UTIL1234.ARJ ", "X.TXT X.TXT ",
                               "  ", "DOORS.LZH DOORS.LZH "};
  const char* const words[] = {"shareware ", "modem ",           "terminal ", "fixed bugs ",
                               "\xb0\xb1 ",  "registered copy ", "zmodem ",   "new features "};
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < 16; ++i) {
    std::string text = std::string("C:\\BBS\\FILES\\AREA0042\\") + names[i % 5];
    for (std::size_t w = 0; w < 3 + i % 9; ++w) text += words[(i * 3 + w) % 8];
    texts.push_back(text.substr(0, 79));
  }
  return texts;
}

// What the console does for one progress row before its write: the move,
// the text, the line end, and the terminal output of what they changed,
// over a run of successive entries.
void BM_RenderProgressRow(benchmark::State& state) {
  tolvan::ScreenGrid grid(tolvan::kDefaultRows, tolvan::kDefaultColumns);
  const std::vector<std::string> texts = successive_screen_texts();
  std::string out;
  std::size_t next = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    grid.move_cursor(5, 1);
    grid.print_text(texts[next]);
    grid.line_end();
    next = (next + 1) % texts.size();
    out.clear();
    tolvan::render_changes(grid, grid.take_changes(), out);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes_out"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RenderProgressRow);

void BM_DecodeKeys(benchmark::State& state) {
  const std::string typed = "ab\x1b[A\x1bOP\x1b[15~\x1b[1;5C\r\x03";
  for (auto _ : state) {
    tolvan::KeyDecoder decoder;
    decoder.feed(typed);
    for (std::string key = decoder.take_key(false); !key.empty(); key = decoder.take_key(false)) {
      benchmark::DoNotOptimize(key.data());
    }
  }
}
BENCHMARK(BM_DecodeKeys);

// ESC [ and `range` digits fed a byte per read, then "~": the time must grow
// in proportion to the length of the unfinished sequence.
void BM_DecodeLongUnfinishedSequence(benchmark::State& state) {
  const std::string typed =
      "\x1b[" + std::string(static_cast<std::size_t>(state.range(0)), '7') + "~";
  for (auto _ : state) {
    tolvan::KeyDecoder decoder;
    for (char c : typed) {
      decoder.feed(std::string_view(&c, 1));
      std::string key = decoder.take_key(false);
      benchmark::DoNotOptimize(key.data());
    }
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DecodeLongUnfinishedSequence)->Range(1 << 10, 1 << 18)->Complexity();

}  // namespace
