// Micro-benchmark of the listing reader: every line of a listing shaped like
// a real one (names in 12 columns, descriptions of 20 to 200 bytes, CR LF;
// or LF alone, as Unix text), read from the page cache. The figure is the
// time per line, the 128-byte reads included.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "textfile/listing_reader.h"

namespace {

constexpr int kLines = 20000;

// The listing in a fresh temporary folder, removed again at exit.
struct Listing {
  explicit Listing(const std::string& line_end);
  ~Listing() {
    std::remove(path.c_str());
    ::rmdir(folder.c_str());
  }
  std::string folder;
  std::string path;
};

Listing::Listing(const std::string& line_end) {
  char name[] = "/tmp/tolvan-reader-bench-XXXXXX";
  if (::mkdtemp(name) == nullptr) std::abort();
  folder = name;
  path = folder + "/LIST.BBS";
  std::string bytes;
  unsigned seed = 1989;
  for (int i = 0; i < kLines; ++i) {
    seed = seed * 1103515245 + 12345;
    if (i % 300 == 0) {
      bytes += "@C:\\BBS\\FILES\\AREA" + std::to_string(i / 300) + line_end;
      continue;
    }
    std::string line = "NAME" + std::to_string(i % 10000) + ".ZIP";
    line.resize(13, ' ');
    const std::size_t length = 20 + (seed >> 16) % 181;
    for (std::size_t j = 0; j < length; ++j) line += static_cast<char>('a' + (j * 7 + i) % 26);
    bytes += line + line_end;
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    std::abort();
  }
  std::fclose(file);
}

void read_every_line(benchmark::State& state, const Listing& listing) {
  const std::string& path = listing.path;
  std::size_t bytes = 0;
  for (auto _ : state) {
    tolvan::ListingReader reader;
    reader.open_listing(path);
    while (!reader.at_end()) {
      const auto line = reader.read_line();
      bytes += line.size();
      benchmark::DoNotOptimize(line.data());
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["per_line"] = benchmark::Counter(
      static_cast<double>(kLines),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ReadLine(benchmark::State& state) {
  static const Listing listing("\r\n");
  read_every_line(state, listing);
}
BENCHMARK(BM_ReadLine)->Unit(benchmark::kMillisecond);

void BM_ReadLineUnixText(benchmark::State& state) {
  static const Listing listing("\n");
  read_every_line(state, listing);
}
BENCHMARK(BM_ReadLineUnixText)->Unit(benchmark::kMillisecond);

}  // namespace
