// Micro-benchmarks of the conversion rules: one line converted, and the two
// texts made from its entry, over lines shaped like those of a real listing.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "conversion/listing_line_converter.h"

namespace {

using tolvan::ListingLineConverter;

// A file line: a name in 12 columns, the blank in column 13, a description
// of `description_length` bytes.
std::string file_line(std::size_t description_length) {
  std::string line = "GAMES123.ZIP ";
  for (std::size_t i = 0; i < description_length; ++i) line += static_cast<char>('a' + i % 26);
  return line;
}

void BM_ConvertFileLine(benchmark::State& state) {
  ListingLineConverter converter;
  converter.convert_line("@C:\\BBS\\FILES\\AREA0001");
  const std::string line = file_line(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto entry = converter.convert_line(line);
    benchmark::DoNotOptimize(entry);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ConvertFileLine)->Arg(20)->Arg(100)->Arg(200);

void BM_ConvertPathLine(benchmark::State& state) {
  ListingLineConverter converter;
  const std::string line = "@C:\\BBS\\FILES\\AREA0001";
  for (auto _ : state) {
    auto entry = converter.convert_line(line);
    benchmark::DoNotOptimize(entry);
    benchmark::DoNotOptimize(converter.current_path().data());
  }
}
BENCHMARK(BM_ConvertPathLine);

void BM_ContinuationLine(benchmark::State& state) {
  ListingLineConverter converter;
  const std::string line = std::string(13, ' ') + "and the rest of the description";
  for (auto _ : state) {
    auto entry = converter.convert_line(line);
    benchmark::DoNotOptimize(entry);
  }
}
BENCHMARK(BM_ContinuationLine);

void BM_EntryText(benchmark::State& state) {
  ListingLineConverter converter;
  converter.convert_line("@C:\\BBS\\FILES\\AREA0001");
  const std::string line = file_line(static_cast<std::size_t>(state.range(0)));
  const auto entry = converter.convert_line(line);
  for (auto _ : state) {
    const std::string_view text = converter.entry_text(*entry);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_EntryText)->Arg(20)->Arg(100)->Arg(200);

void BM_ScreenText(benchmark::State& state) {
  ListingLineConverter converter;
  converter.convert_line("@C:\\BBS\\FILES\\AREA0001");
  const std::string line = file_line(static_cast<std::size_t>(state.range(0)));
  const auto entry = converter.convert_line(line);
  for (auto _ : state) {
    const std::string_view text = tolvan::screen_text(converter.entry_text(*entry));
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_ScreenText)->Arg(20)->Arg(100)->Arg(200);

// convert_line with the entry text and the screen text, as the driver uses
// them for each file line.
void BM_LineToTexts(benchmark::State& state) {
  ListingLineConverter converter;
  converter.convert_line("@C:\\BBS\\FILES\\AREA0001");
  std::vector<std::string> lines;
  for (std::size_t length : {24, 57, 110, 143, 199, 35, 88, 161})
    lines.push_back(file_line(length));
  std::size_t next = 0;
  for (auto _ : state) {
    const auto entry = converter.convert_line(lines[next]);
    next = (next + 1) % lines.size();
    const std::string_view text = converter.entry_text(*entry);
    const std::string_view screen = tolvan::screen_text(text);
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(screen.data());
  }
}
BENCHMARK(BM_LineToTexts);

}  // namespace
