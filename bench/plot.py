#!/usr/bin/env python3
"""Draws two pictures from the benchmark's results.json, as SVG, with gnuplot:

- bench-time-per-entry.svg: a whole run's time over its entries, against the
  listing's size, for tolvan with no terminal and on a pseudo-terminal, the
  floor in both modes, and awk doing the same conversion;
- bench-slow-terminals.svg: when the process ends, and when the terminal's last
  byte arrives, against the terminal's speed (fast, then each rate-limited
  one), for each listing size that ran on them.

Run by bench/run.py at its end (--plots DIR); on its own it redraws them
from an earlier run: plot.py RESULTS.JSON DIR.
"""

import argparse
import json
import os
import statistics
import subprocess
import tempfile

PROGRAMS = (  # (program, mode, legend, line style)
    ("tolvan", "headless", "tolvan, no terminal", 1),
    ("tolvan", "pty", "tolvan, on a terminal", 2),
    ("floor", "headless", "floor, no terminal", 3),
    ("floor", "pty", "floor, on a terminal", 4),
    ("awk", "headless", "awk (buffered, no screen)", 5),
)

STYLES = """
set terminal svg size 720,500 dynamic font "sans,13" background "white"
set style line 1 lc rgb "#1f5fa8" lw 2.5 pt 7 ps 0.9
set style line 2 lc rgb "#d0601a" lw 2.5 pt 5 ps 0.9
set style line 3 lc rgb "#1f5fa8" lw 1.5 dt 2 pt 6 ps 0.9
set style line 4 lc rgb "#d0601a" lw 1.5 dt 2 pt 4 ps 0.9
set style line 5 lc rgb "#3a8a3a" lw 2 pt 9 ps 1.0
set style line 6 lc rgb "#7a4aa8" lw 2.5 pt 7 ps 0.9
set style line 7 lc rgb "#7a4aa8" lw 1.5 dt 2 pt 6 ps 0.9
set style line 8 lc rgb "#b03060" lw 2.5 pt 5 ps 0.9
set style line 9 lc rgb "#b03060" lw 1.5 dt 2 pt 4 ps 0.9
set grid xtics ytics lc rgb "#dddddd"
set border 3
set tics nomirror
set xlabel offset 0,0.4
set key outside below left Left reverse maxrows 3 width 2
"""


def rate_label(rate):
    if rate is None:
        return "fast"
    if rate >= 1e6:
        return f"{rate / 1e6:g} MB/s"
    if rate >= 1e3:
        return f"{rate / 1e3:g} kB/s"
    return f"{rate:g} B/s"


def time_per_entry(results, folder):
    """Writes the data of the first picture; returns the gnuplot commands."""
    samples = results["samples"]
    sizes = sorted({int(key.split()[0]) for key in samples} - {0})
    data = os.path.join(folder, "time-per-entry.dat")
    with open(data, "w") as f:
        f.write("# entries, then microseconds per entry of each program ('?': not run)\n")
        for entries in sizes:
            row = [str(entries)]
            for program, mode, _, _ in PROGRAMS:
                runs = samples.get(f"{entries} {program} {mode}")
                row.append(f"{statistics.median(r[0] for r in runs) / entries * 1e6:.4f}"
                           if runs else "?")
            f.write(" ".join(row) + "\n")
    plots = ", ".join(f"'{data}' using 1:{column + 2} with linespoints ls {style} "
                      f"title '{legend}'"
                      for column, (_, _, legend, style) in enumerate(PROGRAMS))
    return f"""
set title "Time per entry against the listing's size (medians; whole run over its entries)"
set xlabel "entries in the listing"
set ylabel "microseconds per entry"
set logscale x
set format x "%.0s%c"
set xrange [{sizes[0] / 1.6}:{sizes[-1] * 1.6}]
set yrange [0:*]
set datafile missing "?"
plot {plots}
"""


def slow_terminals(results, folder):
    """Writes the data of the second picture; returns the gnuplot commands."""
    cases = results["rate-limited terminals"]
    rates = sorted({c["bytes per second"] for c in cases}, reverse=True)
    columns = [None] + rates  # fast first, then slower and slower
    sizes = sorted({c["entries"] for c in cases})
    plots = []
    for index, entries in enumerate(sizes):
        ends, last_bytes = {}, {}
        for case in (c for c in cases if c["entries"] == entries):
            for pair in case["runs"]:
                ends.setdefault(None, []).append(pair["fast"]["end"])
                last_bytes.setdefault(None, []).append(pair["fast"]["last_byte"])
                ends.setdefault(case["bytes per second"], []).append(pair["slow"]["end"])
                last_bytes.setdefault(case["bytes per second"], []).append(
                    pair["slow"]["last_byte"])
        data = os.path.join(folder, f"slow-terminals-{entries}.dat")
        with open(data, "w") as f:
            f.write("# position, terminal, seconds to the process's end, to the last byte\n")
            for position, rate in enumerate(columns):
                if rate in ends:
                    f.write(f"{position} \"{rate_label(rate)}\" "
                            f"{statistics.median(ends[rate]):.4f} "
                            f"{statistics.median(last_bytes[rate]):.4f}\n")
        style = 6 + 2 * (index % 2)
        plots.append(f"'{data}' using 1:3 with linespoints ls {style} "
                     f"title '{entries:,} entries: the process ends'")
        plots.append(f"'{data}' using 1:4 with linespoints ls {style + 1} "
                     f"title '{entries:,} entries: the last byte reaches the terminal'")
    tics = ", ".join(f'"{rate_label(rate)}" {position}' for position, rate in enumerate(columns))
    return f"""
set title "When the run ends against the terminal's speed (medians)"
set xlabel "the terminal takes"
set ylabel "seconds from the start"
unset logscale
set logscale y
set format x "%g"
set format y "%g"
set xrange [-0.3:{len(columns) - 0.7}]
set yrange [*:*]
set xtics ({tics})
plot {", ".join(plots)}
"""


def draw(results_path, out_dir):
    with open(results_path) as f:
        results = json.load(f)
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory() as folder:
        script = STYLES
        drawn = []
        if any(not key.startswith("0 ") for key in results["samples"]):
            path = os.path.join(out_dir, "bench-time-per-entry.svg")
            script += f"set output '{path}'\n" + time_per_entry(results, folder)
            drawn.append(path)
        if results["rate-limited terminals"]:
            path = os.path.join(out_dir, "bench-slow-terminals.svg")
            script += f"set output '{path}'\n" + slow_terminals(results, folder)
            drawn.append(path)
        script += "set output\n"
        subprocess.run(["gnuplot"], input=script.encode(), check=True)
    return drawn


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results", help="results.json of a benchmark run")
    parser.add_argument("out_dir", help="the folder the SVG files are written to")
    args = parser.parse_args()
    for path in draw(args.results, args.out_dir):
        print(f"drew {path}")


if __name__ == "__main__":
    main()
