#!/usr/bin/env python3
"""The whole-process benchmark: tolvan against the floor program (the same
conversion done plainly, with tolvan's host calls and bytes) and an awk
one-liner, on generated listings of several sizes, with no terminal and in a
pseudo-terminal whose output is read and thrown away as fast as it comes.
Each figure is the median of several runs, the runs interleaved so that a
slow moment of the machine hits every program alike; tolvan and the floor
run back to back, taking turns to go first, and the ratio of their times is
given both from the medians and as the median of each pair's own ratio. Peak resident memory comes from /usr/bin/time (its %M is the
getrusage figure of the process it ran). In the pseudo-terminal the bytes
each program sends are counted too, beside the least a terminal needs: the
move to each entry's first changed cell and the cells up to its last one.

Run through bench/run.sh, which builds the programs first.
"""

import argparse
import filecmp
import hashlib
import json
import os
import re
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import runner  # noqa: E402  (the process runner shared with the fault scripts)

TIME = "/usr/bin/time"

# The conversion as an awk one-liner with awk's own buffered output: for
# context only, it has no screen and no keyboard.
AWK_PROGRAM = (
    r'BEGIN { RS = "\r\n?"; ORS = "\r\n" } '
    r'/^@/ { p = substr($0, 2); if (p !~ /\\$/) p = p "\\"; next } '
    r'{ n = substr($0, 1, 13); gsub(/ /, "", n); d = substr($0, 13); sub(/^ +/, "", d); '
    r'print p n " " n " " d > "FILES.DIR" }'
)

SCREEN_ROWS, SCREEN_COLUMNS = 25, 80


def generator_digest():
    with open(os.path.join(HERE, "gen_listing.py"), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:12]


def listing_for(data_dir, entries):
    """The generated listing of `entries` entries, made once and kept."""
    path = os.path.join(data_dir, f"listing-{entries}-{generator_digest()}.bbs")
    if not os.path.exists(path):
        print(f"generating {entries} entries ...", file=sys.stderr, flush=True)
        subprocess.run(
            [sys.executable, os.path.join(HERE, "gen_listing.py"), str(entries), path + ".part"],
            check=True,
        )
        os.rename(path + ".part", path)
    return path


def remove_output(workdir):
    try:
        os.unlink(os.path.join(workdir, "FILES.DIR"))
    except FileNotFoundError:
        pass


def symbol_lengths():
    """The length of the UTF-8 form of each byte's code page 437 symbol, as
    tolvan draws them (0x00 and 0xFF as a blank)."""
    lengths = bytearray(256)
    for byte in range(256):
        if byte < 0x80:
            # 0x14 and 0x15 are the pilcrow and section signs; the other
            # control codes and 0x7F have symbols of three bytes.
            plain = 0x20 <= byte < 0x7F or byte == 0
            lengths[byte] = 1 if plain else 2 if byte in (0x14, 0x15) else 3
        else:
            lengths[byte] = 1 if byte == 0xFF else len(bytes([byte]).decode("cp437").encode())
    return bytes(lengths)


def least_terminal_bytes(listing):
    """The bytes per entry a terminal must be sent at least for the progress
    row to show each entry as tolvan's rules place it: for every entry whose
    screen text changes a cell of the row (what earlier, longer texts left
    behind stays), the move to the first changed cell and the UTF-8 form of
    the cells from there to the last changed one."""
    cache = listing + ".least-bytes.json"
    if os.path.exists(cache):
        with open(cache) as f:
            return json.load(f)["per_entry"]
    lengths = symbol_lengths()
    with open(listing, "rb") as f:
        data = f.read().split(b"\x1a", 1)[0]
    lines = re.split(b"\r\n?", data)
    if lines and lines[-1] == b"":
        lines.pop()
    row = bytearray(b" " * SCREEN_COLUMNS)
    path = b""
    entries = total = 0
    for line in lines:
        if line.startswith(b"@"):
            path = line[1:] if line.endswith(b"\\") else line[1:] + b"\\"
            continue
        name = line[:13].replace(b" ", b"")
        text = (path + name + b" " + name + b" " + line[12:].lstrip(b" "))[:79]
        entries += 1
        shown = bytes(row[:len(text)])
        difference = int.from_bytes(shown, "big") ^ int.from_bytes(text, "big")
        if difference == 0:
            continue
        first = len(text) - 1 - (difference.bit_length() - 1) // 8
        last = len(text) - 1 - ((difference & -difference).bit_length() - 1) // 8
        total += len(f"\x1b[5;{first + 1}H") + sum(text[first:last + 1].translate(lengths))
        row[:len(text)] = text
    per_entry = total / entries if entries else 0.0
    with open(cache, "w") as f:
        json.dump({"per_entry": per_entry}, f)
    return per_entry


def read_peak_rss_kib(path):
    with open(path) as f:
        lines = [line for line in f.read().split() if line.strip()]
    return int(lines[-1])


# The CPU every timed program runs on (None: wherever the system puts it).
# Both programs then run on the same CPU, and the reader of the
# pseudo-terminal never shares it with them: one cause of scatter fewer on a
# virtual machine, whose CPUs are not alike from one moment to the next.
timed_cpu = None


def pinned(command):
    return command if timed_cpu is None else ["taskset", "-c", str(timed_cpu)] + command


def pin_to_cpus():
    """Keeps the timed programs on one CPU and this script (the reader of the
    pseudo-terminal) on another, when there are two to choose from."""
    global timed_cpu
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 2:
        return "not pinned (one CPU)"
    # The last two, away from the first, which serves the most interrupts.
    timed_cpu, reader_cpu = cpus[-1], cpus[-2]
    os.sched_setaffinity(0, {reader_cpu})
    return f"the programs on CPU {timed_cpu}, the reader on CPU {reader_cpu}"


def run_headless(command, workdir):
    """Runs `command` with no terminal (the shared runner's way). Returns
    (seconds, peak RSS KiB, exit code, standard error)."""
    rss_file = os.path.join(workdir, ".rss")
    run = runner.run_headless(pinned([TIME, "-f", "%M", "-o", rss_file] + command), workdir)
    return run.seconds, read_peak_rss_kib(rss_file), run.exit_code, run.stderr, 0


def run_in_pty(command, workdir):
    """Runs `command` on a new pseudo-terminal of 25 x 80 (the shared runner's
    way); the output is read and dropped as fast as it comes. Returns
    (seconds, peak RSS KiB, exit code, last output bytes, bytes written)."""
    rss_file = os.path.join(workdir, ".rss")
    run = runner.run_in_terminal(pinned([TIME, "-f", "%M", "-o", rss_file] + command), workdir,
                                 rows=SCREEN_ROWS, columns=SCREEN_COLUMNS, output_limit=4096)
    return (run.seconds, read_peak_rss_kib(rss_file), run.exit_code, run.output,
            run.output_bytes)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tolvan", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--data", default=os.environ.get("TOLVAN_BENCH_DIR", "/tmp/tolvan-bench"))
    parser.add_argument("--sizes", default="10000,100000,1000000")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--small-repeats", type=int, default=3,
                        help="runs per round for listings of 100,000 entries or fewer, "
                             "whose short runs scatter more")
    parser.add_argument("--large-repeats", type=int, default=2,
                        help="runs per round for listings of more than 100,000 entries")
    parser.add_argument("--no-pin", action="store_true",
                        help="leave the programs and this script to the system's CPU choice")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")

    pinning = "not pinned" if args.no_pin else pin_to_cpus()
    sizes = [int(s) for s in args.sizes.split(",")]
    os.makedirs(args.data, exist_ok=True)
    listings = {n: listing_for(args.data, n) for n in sizes}
    # An empty listing measures what a run costs besides its entries.
    listings[0] = os.path.join(args.data, "empty.bbs")
    open(listings[0], "wb").close()
    programs = {
        "tolvan": [os.path.abspath(args.tolvan)],
        "floor": [os.path.abspath(args.floor)],
        "awk": ["env", "LC_ALL=C", "awk", AWK_PROGRAM],
    }
    cases = [(p, m) for p, m in
             (("tolvan", "headless"), ("floor", "headless"), ("awk", "headless"),
              ("tolvan", "pty"), ("floor", "pty"))]
    workdirs = {}
    for entries in [0] + sizes:
        for program, mode in cases:
            workdir = os.path.join(args.data, f"work-{entries}-{program}-{mode}")
            os.makedirs(workdir, exist_ok=True)
            workdirs[entries, program, mode] = workdir

    samples = {}  # (entries, program, mode) -> list of (seconds, rss, bytes written)
    pair_ratios = {}  # (entries, mode) -> tolvan's time over the floor's run beside it

    def timed_run(entries, program, mode):
        command = programs[program] + [listings[entries]]
        workdir = workdirs[entries, program, mode]
        # Each run makes FILES.DIR anew: emptying the last run's output in
        # place would add a cost of the file system's to the run.
        remove_output(workdir)
        # No write-back of an earlier run's output is left to slow this one.
        os.sync()
        run = run_headless if mode == "headless" else run_in_pty
        seconds, rss, code, output, written = run(command, workdir)
        if code != 0 or (program != "awk" and b"Done." not in output):
            sys.exit(f"{program} ({mode}, {entries} entries) failed: exit {code}, "
                     f"output ends {output[-300:]!r}")
        samples.setdefault((entries, program, mode), []).append((seconds, rss, written))
        return seconds

    for round_number in range(args.runs):
        print(f"round {round_number + 1} of {args.runs}", file=sys.stderr, flush=True)
        for entries in [0] + sizes:
            repeats = args.small_repeats if entries <= 100000 else args.large_repeats
            for mode in ("headless", "pty"):
                for repeat in range(repeats):
                    # tolvan and the floor back to back, taking turns to go
                    # first, so that a slow spell of the machine falls on both
                    # alike and a drift favours neither.
                    first_tolvan = (round_number + repeat) % 2 == 0
                    order = ("tolvan", "floor") if first_tolvan else ("floor", "tolvan")
                    seconds = {program: timed_run(entries, program, mode) for program in order}
                    pair_ratios.setdefault((entries, mode), []).append(
                        seconds["tolvan"] / seconds["floor"])
                    if mode == "headless" and entries > 0:
                        timed_run(entries, "awk", mode)
            if entries == 0:
                continue
            # tolvan's FILES.DIR must be the conversion awk makes, in both modes.
            awk_out = os.path.join(workdirs[entries, "awk", "headless"], "FILES.DIR")
            for mode in ("headless", "pty"):
                ours = os.path.join(workdirs[entries, "tolvan", mode], "FILES.DIR")
                if not filecmp.cmp(ours, awk_out, shallow=False):
                    sys.exit(f"tolvan's FILES.DIR ({mode}, {entries} entries) differs from awk's")
                # The floor is only a floor while it writes exactly tolvan's bytes.
                floor_out = os.path.join(workdirs[entries, "floor", mode], "FILES.DIR")
                if not filecmp.cmp(ours, floor_out, shallow=False):
                    sys.exit(f"the floor's FILES.DIR ({mode}, {entries} entries) differs from "
                             f"tolvan's")

    report(sizes, listings, cases, samples, pair_ratios, args, pinning)
    with open(os.path.join(args.data, "results.json"), "w") as f:
        json.dump({"samples": {f"{n} {p} {m}": v for (n, p, m), v in samples.items()},
                   "tolvan over floor, run by run": {f"{n} {m}": v
                                                     for (n, m), v in pair_ratios.items()}},
                  f, indent=1)


def report(sizes, listings, cases, samples, pair_ratios, args, pinning):
    def median(entries, program, mode, index):
        return statistics.median(s[index] for s in samples[entries, program, mode])

    print(f"\nMedians of {args.runs} interleaved rounds ({args.small_repeats} runs a round up "
          f"to 100,000 entries, {args.large_repeats} above); tolvan {tolvan_revision()}, "
          f"{os.cpu_count()} cores, {pinning}.\n")
    def paired_ratio(entries, mode):
        """The median of tolvan's time over the floor's run beside it."""
        return statistics.median(pair_ratios[entries, mode])

    def terminal_bytes(entries, program):
        """Bytes per entry to the terminal, what the empty listing's run sends left out."""
        return (median(entries, program, "pty", 2) - median(0, program, "pty", 2)) / entries

    print("| entries | listing MB | mode | program | s per M entries | MB/s | peak RSS KiB "
          "| tolvan / floor | run by run | terminal bytes per entry |")
    print("|---:|---:|---|---|---:|---:|---:|---:|---:|---:|")
    for entries in sizes:
        megabytes = os.path.getsize(listings[entries]) / 1e6
        for program, mode in cases:
            seconds = median(entries, program, mode, 0)
            rss = median(entries, program, mode, 1)
            ratio = paired = ""
            if program == "tolvan":
                ratio = f"{seconds / median(entries, 'floor', mode, 0):.3f}"
                paired = f"{paired_ratio(entries, mode):.3f}"
            shown = f"{terminal_bytes(entries, program):.1f}" if mode == "pty" else ""
            print(f"| {entries:,} | {megabytes:.1f} | {mode} | {program} "
                  f"| {seconds / entries * 1e6:.3f} | {megabytes / seconds:.1f} | {rss:,.0f} "
                  f"| {ratio} | {paired} | {shown} |")
        if any(mode == "pty" for _, mode in cases):
            print(f"| {entries:,} | {megabytes:.1f} | pty | least: move and changed cells "
                  f"| | | | | | {least_terminal_bytes(listings[entries]):.1f} |")

    print("\nAn empty listing (start-up and end only): " + "; ".join(
        f"{program} {mode} {median(0, program, mode, 0) * 1e3:.1f} ms, "
        f"{median(0, program, mode, 1):,.0f} KiB"
        for program, mode in cases if program != "awk"))

    print("\nTargets:")
    for entries in (n for n in sizes if n >= 100000):
        for mode in ("headless", "pty"):
            ratio = median(entries, "tolvan", mode, 0) / median(entries, "floor", mode, 0)
            paired = paired_ratio(entries, mode)
            print(f"- {entries:,} entries, {mode}: tolvan/floor {ratio:.3f}, run by run "
                  f"{paired:.3f} (target <= 1.05: "
                  f"{'met' if ratio <= 1.05 else 'MISSED'}, run by run "
                  f"{'met' if paired <= 1.05 else 'MISSED'})")
    for entries in sizes:
        sent, least = terminal_bytes(entries, "tolvan"), least_terminal_bytes(listings[entries])
        print(f"- {entries:,} entries: terminal bytes per entry {sent:.1f}, the move and the "
              f"changed cells {least:.1f}, the floor {terminal_bytes(entries, 'floor'):.1f} "
              f"(target: at most the move and the changed cells: "
              f"{'met' if sent <= least else 'MISSED'})")
    if len(sizes) < 2:
        return
    small, large = min(sizes), max(sizes)
    for mode in ("headless", "pty"):
        def growth(program, net):
            start = median(0, program, mode, 0) if net else 0.0
            per_small = (median(small, program, mode, 0) - start) / small
            per_large = (median(large, program, mode, 0) - start) / large
            return per_large / per_small - 1

        # Time per entry is what a run takes beyond the empty listing's run
        # (starting the process and its timer, the take-over and the end),
        # over its entries: a fixed cost spread over 10,000 entries would
        # otherwise pass for a cost of each.
        per_entry = growth("tolvan", True)
        rss_growth = median(large, "tolvan", mode, 1) - median(small, "tolvan", mode, 1)
        print(f"- {mode}, {large:,} against {small:,} entries: time per entry "
              f"{per_entry:+.1%} (target within 10%: "
              f"{'met' if abs(per_entry) <= 0.10 else 'MISSED'}; the floor "
              f"{growth('floor', True):+.1%}; the whole run's time over the entries "
              f"{growth('tolvan', False):+.1%}, the floor's {growth('floor', False):+.1%}); "
              f"peak RSS {rss_growth:+,.0f} KiB (target within 1024 KiB: "
              f"{'met' if abs(rss_growth) <= 1024 else 'MISSED'})")


def tolvan_revision():
    try:
        return subprocess.run(["git", "-C", HERE, "rev-parse", "--short", "HEAD"],
                              capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "(unknown revision)"


if __name__ == "__main__":
    main()
