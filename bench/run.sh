#!/usr/bin/env bash
# The whole-process benchmark in one command: builds tolvan and the floor
# program (in build-bench, optimised as the default build is), generates the
# listings once (kept in $TOLVAN_BENCH_DIR, default /tmp/tolvan-bench) and
# prints the table. Extra arguments go to bench/run.py (--sizes, --runs).
# Takes about fifteen minutes with the default sizes and nine rounds.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -x /usr/bin/time ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y time
fi

build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DTOLVAN_BUILD_BENCH=ON -DTOLVAN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target tolvan floor >/dev/null
exec python3 bench/run.py --tolvan "$build/tolvan" --floor "$build/bench/floor" "$@"
