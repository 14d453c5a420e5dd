#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang (in build-fuzz) and runs each for
# a bounded time, starting from its seed corpus in tests/fuzz/corpus. New
# inputs go to build-fuzz/corpus, crashes to build-fuzz/artifacts.
# Usage: tests/fuzz/run.sh [seconds per harness, default 60] [harness ...]
#   JOBS=n limits the parallel build jobs (default: every CPU).
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-60}
shift || true
build=${BUILD_DIR:-build-fuzz}

if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer -o /dev/null - 2>/dev/null; then
  echo "clang++ -fsanitize=fuzzer does not work: install clang and libclang-rt-14-dev" >&2
  exit 1
fi

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DTOLVAN_BUILD_FUZZERS=ON \
  -DTOLVAN_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target listing_reader_fuzz listing_line_converter_fuzz \
  key_decoder_fuzz

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  harnesses=(listing_reader_fuzz listing_line_converter_fuzz key_decoder_fuzz)
fi

mkdir -p "$build/artifacts"
# Lines just under, at and just over the maximum string length, and key
# sequences that go on unfinished for tens of KiB, are too big to keep as seed
# files; they are made here.
mkdir -p "$build/corpus/listing_reader" "$build/corpus/key_decoder"
python3 - "$build/corpus/listing_reader" "$build/corpus/key_decoder" <<'PY'
import sys
d = sys.argv[1]
open(f"{d}/longest_line", "wb").write(b"A" * 32750 + b"\r\nB")
open(f"{d}/line_too_long", "wb").write(b"B" * 32751 + b"\r\n")
open(f"{d}/unix_text_longer_than_a_line", "wb").write(b"C\n" * 16376)
open(f"{d}/unix_longest_line", "wb").write(b"A" * 32750 + b"\nB")
open(f"{d}/unix_line_too_long", "wb").write(b"B" * 32751 + b"\n")
open(f"{d}/lf_as_data_too_long", "wb").write(b"X\r" + b"C\n" * 16376)
# The key decoder's harness takes its last byte as the choice (even: an
# arbitrary stream, the rest of the input fed a byte per read).
k = sys.argv[2]
open(f"{k}/long_unfinished_csi", "wb").write(b"\x1b[" + b"7" * 65000 + b"\x1b[A" + b"\0")
open(f"{k}/long_unfinished_ss3", "wb").write(b"\x1bO" + b"5;" * 32500 + b"Px" + b"\0")
open(f"{k}/long_intermediates", "wb").write(b"\x1b[1" + b" " * 65000 + b"~\x1b" + b"\0")
PY

for harness in "${harnesses[@]}"; do
  name=${harness%_fuzz}
  max_len=4096
  # Over 64 KiB: the reader's longest lines, and unfinished key sequences
  # long enough that decoding in more than linear time shows.
  case $name in listing_reader | key_decoder) max_len=70000 ;; esac
  mkdir -p "$build/corpus/$name"
  echo "== $harness for ${seconds}s (log in $build/$harness.log)"
  if ! "$build/tests/fuzz/$harness" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/$harness-" \
      "$build/corpus/$name" "tests/fuzz/corpus/$name" >"$build/$harness.log" 2>&1; then
    tail -n 60 "$build/$harness.log"
    echo "$harness failed; the input that failed is in $build/artifacts" >&2
    exit 1
  fi
  grep -E '^Done|number_of_executed_units|new_units_added|peak_rss' "$build/$harness.log"
done
