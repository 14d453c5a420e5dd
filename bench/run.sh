#!/usr/bin/env bash
# The whole-process benchmark in one command: builds tolvan, the floor
# program and screen_dump (in build-bench, optimised as the default build
# is), generates the listings once (kept in $TOLVAN_BENCH_DIR, default
# /tmp/tolvan-bench), prints the tables and draws the pictures of
# results.json (bench/plot.py, with gnuplot) into docs/, or $PLOTS_DIR when
# set. Extra arguments go to bench/run.py (--sizes, --runs, --slow,
# --slow-runs, --esc-runs, --esc-entries, --files-sizes, --files-runs,
# --close-runs).
# Takes about twenty-five minutes with the default sizes, fifteen rounds, the runs
# in a fresh folder and over an existing FILES.DIR (up to 4,000,000 entries,
# fifteen rounds, then their closes timed under strace), the rate-limited
# terminals and ESC's delay: ESC typed into a run of 1,000,000
# entries on a fast terminal, seven times, timed from the key's write to the
# process's end (every wait bounded: a run that does not stop is killed).
# The build uses $JOBS parallel jobs (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
missing=()
[ -x /usr/bin/time ] || missing+=(time)
# gnuplot without X, for the pictures.
command -v gnuplot >/dev/null || missing+=(gnuplot-nox)
# libvterm, for reading what a rate-limited terminal shows once drained.
pkg-config --exists vterm 2>/dev/null || missing+=(pkg-config libvterm-dev)
if [ "${#missing[@]}" -gt 0 ]; then
  $sudo apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi

build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DTOLVAN_BUILD_BENCH=ON -DTOLVAN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-4}" --target tolvan floor screen_dump >/dev/null
# The bench's own screen_dump, or the test build's when that build has tests.
dump="$build/bench/screen_dump"
[ -x "$dump" ] || dump="$build/tests/screen_dump"
exec python3 bench/run.py --tolvan "$build/tolvan" --floor "$build/bench/floor" \
  --screen-dump "$dump" --plots "${PLOTS_DIR:-$PWD/docs}" "$@"
