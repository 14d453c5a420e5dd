#!/usr/bin/env python3
"""The whole-process benchmark: tolvan against the floor program (the same
conversion done plainly, with tolvan's host calls and bytes) and awk doing
the same conversion, on generated listings of several sizes, with no
terminal and in a pseudo-terminal whose output is read and thrown away as
fast as it comes.
Each figure is the median of several runs, the runs interleaved so that a
slow moment of the machine hits every program alike: for each size, tolvan
and the floor with no terminal and in the pseudo-terminal run back to back
(the floor, tolvan, tolvan, the floor, or the other way round, taking
turns), so that each ratio (tolvan over the floor in each mode, and tolvan
in the pseudo-terminal over tolvan with none) is given both from the medians
and as the median of each pair's own ratio. The floor's old way (a screen
write per entry and a keyboard read per line, `floor --per-entry`) runs once
a round beside them, for reference. Peak resident memory comes from
/usr/bin/time (its %M is the getrusage figure of the process it ran). In the
pseudo-terminal the bytes each program sends are counted too, per entry and
per run, beside the least a per-entry screen would need: the move to each
entry's first changed cell and the cells up to its last one.

Then FILES.DIR's life (bench/files_dir.py): a first conversion in a fresh
folder and one over an existing FILES.DIR, tolvan against the floor with no
terminal, in rounds of their own, and the close of FILES.DIR timed in each.

Then tolvan runs on rate-limited terminals: a pseudo-terminal whose reader
takes at most RATE bytes a second (read in small pieces every 10 ms, as a
serial line or a slow link drains), each run paired with one on a fast
terminal. For each, the process's end, the arrival of the terminal's last
byte, the bytes sent, and whether the terminal, once drained, shows the
final screen (read by libvterm through screen_dump, against the rows worked
out from the listing as tests/support/reference.py does).

Last, ESC's delay: tolvan converts a long listing on a fast pseudo-terminal,
ESC is typed once the progress row shows, and the time from the key's write
to the process's end is taken (and to the terminal's last byte), over a few
runs. Every wait there is bounded: a run that does not end is killed and the
benchmark stops.

Run through bench/run.sh, which builds the programs first.
"""

import argparse
import errno
import filecmp
import hashlib
import json
import os
import re
import statistics
import select
import subprocess
import sys
import termios
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import reference  # noqa: E402  (the conversion worked out apart from the program)
import runner  # noqa: E402  (the process runner shared with the fault scripts)
import plot  # noqa: E402  (the pictures of results.json)
import files_dir  # noqa: E402  (a first conversion and one over an existing FILES.DIR)

TIME = "/usr/bin/time"

# The conversion as a user could write it in awk, with awk's own buffered
# output (no screen, no keyboard): a user's alternative, for context. DOS
# text as the benchmark's listings are: CR, or CR LF, ends a line (a lone LF
# is data), the first Ctrl-Z ends the listing, and no empty line follows the
# last line end. Bytes stay bytes under LC_ALL=C.
AWK_PROGRAM = r"""
BEGIN { RS = "\r\n?"; ORS = "\r\n"; printf "" > "FILES.DIR" }
{
    z = index($0, "\032")
    if (z == 1) exit
    if (z > 1) { $0 = substr($0, 1, z - 1); last = 1 }
}
/^@/ {
    path = substr($0, 2)
    if (path !~ /\\$/) path = path "\\"
}
!/^@/ {
    name = substr($0, 1, 13); gsub(/ /, "", name)
    text = substr($0, 13); sub(/^ +/, "", text)
    print path name " " name " " text > "FILES.DIR"
}
last { exit }
"""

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


def expected_final_rows(listing):
    """The screen at the end of a whole run of `listing`, as
    reference.summary_rows gives it; the progress row is folded from the last
    entries back (each cell is the last text's that reached it), so that a
    listing of a million entries takes seconds."""
    cache = listing + ".final-rows.json"
    if os.path.exists(cache):
        with open(cache) as f:
            return json.load(f)["rows"]
    with open(listing, "rb") as f:
        entries = reference.entry_texts(f.read())
    row, filled = [None] * reference.COLUMNS, 0
    longest = max((len(e) for e in entries), default=0)
    reach = min(longest, reference.SCREEN_TEXT_LENGTH)
    for text in reversed(entries):
        shown = reference.symbols(text[:reference.SCREEN_TEXT_LENGTH])
        for i, symbol in enumerate(shown):
            if row[i] is None:
                row[i] = symbol
                filled += 1
        if filled >= reach:
            break
    progress = "".join(c if c is not None else " " for c in row).rstrip(" ")
    rows = reference.BANNER, "", "", "", progress
    rows = list(rows[:3] if not entries else rows)
    rows += [f" {len(entries)} lines written to FILES.DIR", "Done."]
    with open(cache, "w") as f:
        json.dump({"rows": rows}, f)
    return rows


SLOW_TICK = 0.01  # seconds between two reads of a rate-limited terminal


def run_rate_limited(command, workdir, rate, screen_dump, timeout=900.0):
    """Runs `command` on a pseudo-terminal of 25 x 80 whose reader takes at
    most `rate` bytes a second (None: as fast as they come): every 10 ms it
    reads what that allows, never more than one tick's worth at once, as a
    line drains; the program is never waited for. Returns a dict: the
    process's end and the last byte's arrival (seconds from the start), the
    bytes, the exit code, whether the terminal's mode came back, and what the
    terminal shows once drained (None without screen_dump)."""
    remove_output(workdir)
    os.sync()
    terminal = runner.InTerminal(pinned(command), workdir, rows=SCREEN_ROWS,
                                 columns=SCREEN_COLUMNS)
    master, process, started = terminal.master, terminal.process, terminal.started
    ended = {}

    def wait():
        process.wait()
        ended["at"] = time.monotonic()

    waiter = threading.Thread(target=wait, daemon=True)
    waiter.start()
    os.set_blocking(master, False)
    output = bytearray()
    last_byte = started
    budget, most = 0.0, None if rate is None else max(1.0, 2 * rate * SLOW_TICK)
    tick = time.monotonic()
    deadline = started + timeout
    closed = False
    try:
        while not closed and time.monotonic() < deadline:
            if rate is None:
                select_timeout = SLOW_TICK
                select.select([master], [], [], select_timeout)
                want = 1 << 16
            else:
                tick += SLOW_TICK
                pause = tick - time.monotonic()
                if pause > 0:
                    time.sleep(pause)  # the pace of the line itself
                budget = min(budget + rate * SLOW_TICK, most)
                want = int(budget)
                if want < 1:
                    continue
            while want > 0:
                try:
                    chunk = os.read(master, want)
                except BlockingIOError:
                    break
                except OSError as error:
                    if error.errno != errno.EIO:
                        raise
                    chunk = b""
                if not chunk:
                    closed = True  # every user of the terminal has closed it
                    break
                last_byte = time.monotonic()
                output += chunk
                if rate is not None:
                    budget -= len(chunk)
                    want -= len(chunk)
        if not closed:
            runner.kill_group(process.pid)
        waiter.join()
        after = termios.tcgetattr(master)
    finally:
        os.close(master)
    shown = None
    if screen_dump:
        screen = runner.screen(bytes(output), screen_dump, SCREEN_ROWS, SCREEN_COLUMNS)
        shown = {"rows": screen.trimmed(), "cursor_visible": screen.cursor_visible,
                 "autowrap": screen.autowrap}
    return {"end": ended["at"] - started, "last_byte": last_byte - started,
            "bytes": len(output), "exit_code": runner.code_of(process.returncode),
            "drained": closed, "mode_restored": after == terminal.termios_before,
            "screen": shown}


def slow_cases(text):
    """"10000@960,1000000@960" -> [(10000, 960), (1000000, 960)]."""
    cases = []
    for item in filter(None, text.split(",")):
        entries, rate = item.split("@")
        cases.append((int(entries), int(float(rate))))
    return cases


ESC_TIMEOUT = 30.0  # seconds a run typed ESC may take in all before it counts as hung
ESC_AFTER = 0.25  # seconds from the start before the key, well into the conversion


def run_escaped(command, workdir):
    """Runs `command` on a fast pseudo-terminal of 25 x 80 (its output read as
    fast as it comes), types ESC once the progress row has been drawn and
    ESC_AFTER has passed, and reads on until the terminal closes. Returns a
    dict: seconds from the key's write to the process's end, to the first
    byte after it (the frame sent before the lone-ESC wait: the key seen) and
    to the last byte's arrival, the exit code, whether the run ended before its summary,
    and whether the terminal's mode came back. Every wait is bounded; a run
    that does not end is killed (exit code None)."""
    remove_output(workdir)
    os.sync()
    terminal = runner.InTerminal(pinned(command), workdir, rows=SCREEN_ROWS,
                                 columns=SCREEN_COLUMNS, output_limit=4096)
    master, process, started = terminal.master, terminal.process, terminal.started
    # The process's end is seen the moment it comes: its pidfd turns readable.
    pidfd = os.pidfd_open(process.pid)
    deadline = started + ESC_TIMEOUT
    typed = ended = first_byte = last_byte = None
    drawn = False
    try:
        while time.monotonic() < deadline and not (terminal.closed and ended is not None):
            now = time.monotonic()
            if typed is None and drawn and now - started >= ESC_AFTER:
                os.write(master, b"\x1b")
                typed = time.monotonic()
            if typed is None:
                wait = max(0.0, started + ESC_AFTER - now) if drawn else 0.05
            else:
                wait = 0.05
            watched = ([] if terminal.closed else [master]) + ([] if ended is not None else [pidfd])
            ready = select.select(watched, [], [], min(wait, max(0.0, deadline - now)))[0]
            if pidfd in ready:
                ended = time.monotonic()
            if master in ready:
                before = terminal.output_bytes
                terminal.pump(0)
                if terminal.output_bytes > before:
                    last_byte = time.monotonic()
                    if typed is not None and first_byte is None:
                        first_byte = last_byte
                    # A move to the progress row after the banner: the
                    # conversion has drawn an entry (the clear before the
                    # banner moves to every row).
                    banner = terminal.output.rfind(reference.BANNER.encode())
                    drawn = drawn or (banner >= 0
                                      and terminal.output.find(b"\x1b[5;", banner) >= 0)
        code = None
        if ended is not None:
            code = runner.code_of(process.wait())
        else:
            runner.kill_group(process.pid)
            process.wait()
        after = termios.tcgetattr(master)
    finally:
        os.close(pidfd)
        os.close(master)
    return {"typed_at": None if typed is None else typed - started,
            "to_end": None if ended is None or typed is None else ended - typed,
            "to_first_byte": None if first_byte is None else first_byte - typed,
            "to_last_byte": None if last_byte is None or typed is None else last_byte - typed,
            "exit_code": code, "stopped_early": b"Done." not in terminal.output,
            "mode_restored": after == terminal.termios_before}


def run_esc_delays(entries, listings, programs, workdirs, args):
    """ESC typed into `args.esc_runs` runs of the listing of `entries`; stops
    the benchmark on a run that was not stopped by it."""
    runs = []
    for number in range(args.esc_runs):
        print(f"ESC typed into a run of {entries:,} entries, run {number + 1} of {args.esc_runs}",
              file=sys.stderr, flush=True)
        run = run_escaped(programs["tolvan"] + [listings[entries]],
                          workdirs[entries, "tolvan", "slow"])
        if (run["exit_code"] != 0 or run["to_end"] is None or not run["stopped_early"]
                or not run["mode_restored"]):
            sys.exit(f"tolvan ({entries} entries, ESC typed) did not stop on ESC as it should: "
                     f"{run}")
        runs.append(run)
    return runs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tolvan", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--screen-dump",
                        help="libvterm's screen of a recording (tests/support/screen_dump.cpp); "
                             "without it the slow terminals' screens are not checked")
    parser.add_argument("--data", default=os.environ.get("TOLVAN_BENCH_DIR", "/tmp/tolvan-bench"))
    parser.add_argument("--sizes", default="10000,100000,1000000")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--small-repeats", type=int, default=3,
                        help="runs per round for listings of 100,000 entries or fewer, "
                             "whose short runs scatter more")
    parser.add_argument("--large-repeats", type=int, default=3,
                        help="runs per round for listings of more than 100,000 entries")
    parser.add_argument("--slow", default="10000@960,10000@1000000,1000000@960",
                        help="rate-limited terminals, ENTRIES@BYTES-PER-SECOND, comma-separated "
                             "(empty: none)")
    parser.add_argument("--slow-runs", type=int, default=3,
                        help="runs of each rate-limited case, each beside one on a fast terminal")
    parser.add_argument("--esc-runs", type=int, default=7,
                        help="runs ESC is typed into, for its delay to the process's end "
                             "(0: none)")
    parser.add_argument("--esc-entries", type=int, default=1000000,
                        help="the listing those runs convert (entries)")
    parser.add_argument("--files-sizes", default="100000,1000000,4000000",
                        help="the listings converted in a fresh folder and over an existing "
                             "FILES.DIR, with no terminal (entries, comma-separated; empty: none)")
    parser.add_argument("--files-runs", type=int, default=15,
                        help="the rounds of those runs")
    parser.add_argument("--close-runs", type=int, default=3,
                        help="runs of each of those cases whose close of FILES.DIR is timed "
                             "under strace -T (0: none)")
    parser.add_argument("--no-pin", action="store_true",
                        help="leave the programs and this script to the system's CPU choice")
    parser.add_argument("--plots", metavar="DIR",
                        help="also draw the pictures of results.json into DIR (bench/plot.py, "
                             "gnuplot)")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")

    # The benchmark sends no signal, and the runner's reset of them is one
    # more exec that every timed run would count.
    runner.DEFAULT_SIGNALS = []
    pinning = "not pinned" if args.no_pin else pin_to_cpus()
    sizes = [int(s) for s in args.sizes.split(",")] if args.sizes else []
    slow = slow_cases(args.slow)
    os.makedirs(args.data, exist_ok=True)
    esc_sizes = {args.esc_entries} if args.esc_runs > 0 else set()
    files_sizes = ([int(s) for s in args.files_sizes.split(",")]
                   if args.files_sizes and args.files_runs > 0 else [])
    listings = {n: listing_for(args.data, n)
                for n in sorted(set(sizes) | {n for n, _ in slow} | esc_sizes | set(files_sizes))}
    # An empty listing measures what a run costs besides its entries.
    listings[0] = os.path.join(args.data, "empty.bbs")
    open(listings[0], "wb").close()
    programs = {
        "tolvan": [os.path.abspath(args.tolvan)],
        "floor": [os.path.abspath(args.floor)],
        "floor --per-entry": [os.path.abspath(args.floor), "--per-entry"],
        "awk": ["env", "LC_ALL=C", "awk", AWK_PROGRAM],
    }
    cases = [("tolvan", "headless"), ("floor", "headless"), ("awk", "headless"),
             ("tolvan", "pty"), ("floor", "pty"), ("floor --per-entry", "pty")]
    workdirs = {}
    for entries in listings:
        for program, mode in cases + [("tolvan", "slow")]:
            workdir = os.path.join(args.data, f"work-{entries}-{program.replace(' --', '-')}-{mode}")
            os.makedirs(workdir, exist_ok=True)
            workdirs[entries, program, mode] = workdir

    samples = {}  # (entries, program, mode) -> list of (seconds, rss, bytes written)
    # (entries, "headless" or "pty"): tolvan's time over the floor's run beside it;
    # (entries, "pty/headless"): tolvan's time in the pseudo-terminal over its run
    # with no terminal beside it.
    pair_ratios = {}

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

    group = (("floor", "headless"), ("tolvan", "headless"), ("tolvan", "pty"), ("floor", "pty"))
    for round_number in range(args.runs):
        print(f"round {round_number + 1} of {args.runs}", file=sys.stderr, flush=True)
        for entries in [0] + sizes:
            repeats = args.small_repeats if entries <= 100000 else args.large_repeats
            for repeat in range(repeats):
                # The four back to back, in this order or the reverse by
                # turns: each pair whose ratio is taken runs side by side, so
                # that a slow spell of the machine falls on both alike, and
                # neither of a pair always goes first.
                order = group if (round_number + repeat) % 2 == 0 else group[::-1]
                seconds = {case: timed_run(entries, *case) for case in order}
                for mode in ("headless", "pty"):
                    pair_ratios.setdefault((entries, mode), []).append(
                        seconds["tolvan", mode] / seconds["floor", mode])
                pair_ratios.setdefault((entries, "pty/headless"), []).append(
                    seconds["tolvan", "pty"] / seconds["tolvan", "headless"])
                if entries > 0:
                    timed_run(entries, "awk", "headless")
            # The old per-entry way, for reference only: once a round.
            timed_run(entries, "floor --per-entry", "pty")
            if entries == 0:
                continue
            # tolvan's FILES.DIR must be the conversion awk makes, in both modes.
            awk_out = os.path.join(workdirs[entries, "awk", "headless"], "FILES.DIR")
            for mode in ("headless", "pty"):
                ours = os.path.join(workdirs[entries, "tolvan", mode], "FILES.DIR")
                if not filecmp.cmp(ours, awk_out, shallow=False):
                    sys.exit(f"tolvan's FILES.DIR ({mode}, {entries} entries) differs from awk's")
                # The floor is only a floor while it writes exactly tolvan's bytes.
                for floor in ("floor", "floor --per-entry") if mode == "pty" else ("floor",):
                    floor_out = os.path.join(workdirs[entries, floor, mode], "FILES.DIR")
                    if not filecmp.cmp(ours, floor_out, shallow=False):
                        sys.exit(f"the {floor}'s FILES.DIR ({mode}, {entries} entries) differs "
                                 f"from tolvan's")

    files_results = (files_dir.run(files_sizes, listings, programs, args.data, args.files_runs,
                                   args.close_runs, pinned) if files_sizes else None)
    slow_runs = run_slow_terminals(slow, listings, programs, workdirs, args)
    esc_runs = (run_esc_delays(args.esc_entries, listings, programs, workdirs, args)
                if args.esc_runs > 0 else [])

    if sizes:
        report(sizes, listings, cases, samples, pair_ratios, args, pinning)
    if files_results:
        files_dir.report(files_sizes, files_results, args.files_runs, args.close_runs)
    report_slow(slow, slow_runs, args)
    report_esc(esc_runs, args)
    with open(os.path.join(args.data, "results.json"), "w") as f:
        json.dump({"revision": tolvan_revision(), "pinning": pinning,
                   "samples": {f"{n} {p} {m}": v for (n, p, m), v in samples.items()},
                   "samples, fields": ["seconds", "peak RSS KiB", "terminal bytes"],
                   "tolvan over floor, run by run": {
                       f"{n} {m}": v for (n, m), v in pair_ratios.items()
                       if m in ("headless", "pty")},
                   "tolvan on a pty over no terminal, run by run": {
                       f"{n}": v for (n, m), v in pair_ratios.items() if m == "pty/headless"},
                   "terminal bytes per run, tolvan": {
                       f"{n}": statistics.median(s[2] for s in samples[n, "tolvan", "pty"])
                       for n in [0] + sizes},
                   "rate-limited terminals": [
                       {"entries": n, "bytes per second": rate, "runs": runs}
                       for (n, rate), runs in slow_runs.items()],
                   "ESC's delay": {"entries": args.esc_entries, "runs": esc_runs,
                                   **esc_summary(esc_runs)},
                   "FILES.DIR made or emptied": (files_dir.as_json(files_results)
                                                 if files_results else None)},
                  f, indent=1)
    if args.plots:
        for path in plot.draw(os.path.join(args.data, "results.json"), args.plots):
            print(f"\nDrew {path}", file=sys.stderr)


def run_slow_terminals(slow, listings, programs, workdirs, args):
    """Each rate-limited case `args.slow_runs` times, each run beside one of
    the same listing on a fast terminal (taking turns to go first). Returns
    {(entries, rate): [{"fast": run, "slow": run}, ...]}; stops on a run that
    fails or does not end."""
    results = {}
    screen_dump = os.path.abspath(args.screen_dump) if args.screen_dump else None
    for entries, rate in slow:
        expected = expected_final_rows(listings[entries])
        for number in range(args.slow_runs):
            print(f"{entries:,} entries on a terminal of {rate:,} bytes/s, run {number + 1} of "
                  f"{args.slow_runs}", file=sys.stderr, flush=True)
            command = programs["tolvan"] + [listings[entries]]
            workdir = workdirs[entries, "tolvan", "slow"]
            pair = {}
            for which in ("fast", "slow") if number % 2 == 0 else ("slow", "fast"):
                run = run_rate_limited(command, workdir, rate if which == "slow" else None,
                                       screen_dump)
                if run["exit_code"] != 0 or not run["drained"]:
                    sys.exit(f"tolvan ({entries} entries, {which} terminal of {rate} bytes/s) "
                             f"failed: {run}")
                if run["screen"] is not None:
                    run["screen_right"] = (run["screen"]["rows"] == expected
                                           and run["screen"]["cursor_visible"]
                                           and run["screen"]["autowrap"]
                                           and run["mode_restored"])
                    if not run["screen_right"]:
                        run["expected_rows"] = expected
                pair[which] = run
            results.setdefault((entries, rate), []).append(pair)
    return results


def report(sizes, listings, cases, samples, pair_ratios, args, pinning):
    def median(entries, program, mode, index):
        return statistics.median(s[index] for s in samples[entries, program, mode])

    print(f"\nMedians of {args.runs} interleaved rounds ({args.small_repeats} runs a round up "
          f"to 100,000 entries, {args.large_repeats} above; floor --per-entry once a round); "
          f"tolvan {tolvan_revision()}, {os.cpu_count()} cores, {pinning}.\n")

    def paired_ratio(entries, mode):
        """The median of the ratios of each pair's runs side by side."""
        return statistics.median(pair_ratios[entries, mode])

    def terminal_bytes(entries, program):
        """Bytes per entry to the terminal, what the empty listing's run sends left out."""
        return (median(entries, program, "pty", 2) - median(0, program, "pty", 2)) / entries

    print("| entries | listing MB | mode | program | s per M entries | MB/s | peak RSS KiB "
          "| tolvan / floor | run by run | terminal bytes per entry | terminal KB per run |")
    print("|---:|---:|---|---|---:|---:|---:|---:|---:|---:|---:|")
    for entries in sizes:
        megabytes = os.path.getsize(listings[entries]) / 1e6
        for program, mode in cases:
            seconds = median(entries, program, mode, 0)
            rss = median(entries, program, mode, 1)
            ratio = paired = ""
            if program == "tolvan":
                ratio = f"{seconds / median(entries, 'floor', mode, 0):.3f}"
                paired = f"{paired_ratio(entries, mode):.3f}"
            shown = per_run = ""
            if mode == "pty":
                shown = f"{terminal_bytes(entries, program):.2f}"
                per_run = f"{median(entries, program, mode, 2) / 1e3:,.1f}"
            print(f"| {entries:,} | {megabytes:.1f} | {mode} | {program} "
                  f"| {seconds / entries * 1e6:.3f} | {megabytes / seconds:.1f} | {rss:,.0f} "
                  f"| {ratio} | {paired} | {shown} | {per_run} |")
        print(f"| {entries:,} | {megabytes:.1f} | pty | least per entry: move and changed cells "
              f"| | | | | | {least_terminal_bytes(listings[entries]):.2f} | |")

    print("\nAn empty listing (start-up and end only): " + "; ".join(
        f"{program} {mode} {median(0, program, mode, 0) * 1e3:.1f} ms, "
        f"{median(0, program, mode, 1):,.0f} KiB"
        for program, mode in cases if program != "awk"))

    print("\nThe same tolvan on a pseudo-terminal against no terminal (its runs side by side):\n")
    print("| entries | pty s | no terminal s | pty / no terminal | run by run "
          "| the floor's old per-entry way / tolvan on the pty |")
    print("|---:|---:|---:|---:|---:|---:|")
    for entries in sizes:
        pty, headless = median(entries, "tolvan", "pty", 0), median(entries, "tolvan", "headless", 0)
        old = median(entries, "floor --per-entry", "pty", 0)
        print(f"| {entries:,} | {pty:.3f} | {headless:.3f} | {pty / headless:.3f} "
              f"| {paired_ratio(entries, 'pty/headless'):.3f} | {old / pty:.2f} |")

    def met(condition):
        return "met" if condition else "MISSED"

    print("\nTargets:")
    for entries in (n for n in sizes if n >= 100000):
        for mode in ("headless", "pty"):
            ratio = median(entries, "tolvan", mode, 0) / median(entries, "floor", mode, 0)
            paired = paired_ratio(entries, mode)
            print(f"- {entries:,} entries, {mode}: tolvan/floor {ratio:.3f}, run by run "
                  f"{paired:.3f} (target <= 1.05: {met(ratio <= 1.05)}, run by run "
                  f"{met(paired <= 1.05)})")
    for entries in sizes:
        ratio = median(entries, "tolvan", "pty", 0) / median(entries, "tolvan", "headless", 0)
        paired = paired_ratio(entries, "pty/headless")
        target = (f" (target <= 1.10: {met(ratio <= 1.10)}, run by run {met(paired <= 1.10)})"
                  if entries >= 1000000 else " (the target is set at 1,000,000 entries)")
        print(f"- {entries:,} entries: tolvan on a pty / with no terminal {ratio:.3f}, run by "
              f"run {paired:.3f}{target}")
    for entries in sizes:
        sent = median(entries, "tolvan", "pty", 2)
        target = (f" (target <= 100 KB: {met(sent <= 100e3)})" if entries >= 1000000
                  else " (the target is set at 1,000,000 entries)")
        print(f"- {entries:,} entries: terminal bytes of a run on a fast terminal "
              f"{sent / 1e3:,.1f} KB, {terminal_bytes(entries, 'tolvan'):.3f} an entry (the "
              f"floor {terminal_bytes(entries, 'floor'):.3f}, a per-entry screen's least "
              f"{least_terminal_bytes(listings[entries]):.1f}){target}")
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
              f"{per_entry:+.1%} (target within 10%: {met(abs(per_entry) <= 0.10)}; the floor "
              f"{growth('floor', True):+.1%}; the whole run's time over the entries "
              f"{growth('tolvan', False):+.1%}, the floor's {growth('floor', False):+.1%}); "
              f"peak RSS {rss_growth:+,.0f} KiB (target within 1024 KiB: "
              f"{met(abs(rss_growth) <= 1024)})")


def report_slow(slow, slow_runs, args):
    if not slow:
        return
    print(f"\ntolvan on rate-limited terminals (a reader taking at most so many bytes a second, "
          f"in pieces every {SLOW_TICK * 1e3:.0f} ms), medians of {args.slow_runs} runs, each "
          f"beside one on a fast terminal; seconds from the start:\n")
    print("| entries | terminal bytes/s | process ends | on a fast terminal | held back "
          "| last byte arrives | terminal bytes | final screen shown |")
    print("|---:|---:|---:|---:|---:|---:|---:|---|")

    def screen_checks(pairs):
        return [p[w].get("screen_right") for p in pairs for w in ("slow", "fast")]

    for entries, rate in slow:
        pairs = slow_runs[entries, rate]
        held = [p["slow"]["end"] - p["fast"]["end"] for p in pairs]
        checks = screen_checks(pairs)
        shown = ("not checked (no screen_dump)" if None in checks else
                 f"{sum(checks)} of {len(checks)} runs" + ("" if all(checks) else " (WRONG)"))
        print(f"| {entries:,} | {rate:,} "
              f"| {statistics.median(p['slow']['end'] for p in pairs):.3f} "
              f"| {statistics.median(p['fast']['end'] for p in pairs):.3f} "
              f"| {statistics.median(held):+.3f} (at most {max(held):+.3f}) "
              f"| {statistics.median(p['slow']['last_byte'] for p in pairs):.2f} "
              f"| {statistics.median(p['slow']['bytes'] for p in pairs):,.0f} | {shown} |")
    print("\nTargets:")
    for entries, rate in slow:
        pairs = slow_runs[entries, rate]
        held = [p["slow"]["end"] - p["fast"]["end"] for p in pairs]
        checks = screen_checks(pairs)
        shown = "not checked" if None in checks else "met" if all(checks) else "MISSED"
        print(f"- {entries:,} entries at {rate:,} bytes/s: the process ends "
              f"{statistics.median(held):+.3f} s (at most {max(held):+.3f} s) after the same "
              f"run on a fast terminal (target within 1 s: "
              f"{'met' if max(held) <= 1.0 else 'MISSED'}); the drained terminal shows the final "
              f"screen: {shown}")


def esc_summary(runs):
    """The median and spread, in seconds, of ESC's delay to the process's end
    and to the terminal's last byte (empty without runs)."""
    if not runs:
        return {}
    summary = {}
    for field in ("to_end", "to_first_byte", "to_last_byte"):
        values = [run[field] for run in runs if run[field] is not None]
        if not values:
            continue
        summary[field] = {"median": statistics.median(values), "min": min(values),
                          "max": max(values)}
    return summary


def report_esc(runs, args):
    if not runs:
        return
    summary = esc_summary(runs)
    end, last = summary["to_end"], summary["to_last_byte"]
    first = summary.get("to_first_byte")
    seen = "" if first is None else f"{first['median'] * 1e3:.2f}"
    print(f"\nESC typed into tolvan converting {args.esc_entries:,} entries on a fast terminal "
          f"(about {ESC_AFTER:.2f} s in, once the progress row shows), {len(runs)} runs; "
          f"milliseconds from the key's write:\n")
    print("| entries | runs | to the process's end, median | fastest | slowest "
          "| to the first byte after the key (the key seen), median "
          "| to the terminal's last byte, median | every run's end |")
    print("|---:|---:|---:|---:|---:|---:|---:|---|")
    every = ", ".join(f"{run['to_end'] * 1e3:.1f}" for run in runs)
    print(f"| {args.esc_entries:,} | {len(runs)} | {end['median'] * 1e3:.1f} "
          f"| {end['min'] * 1e3:.1f} | {end['max'] * 1e3:.1f} | {seen} | {last['median'] * 1e3:.1f} "
          f"| {every} |")
    print(f"\n- ESC's delay from the key to the process's end: median {end['median'] * 1e3:.1f} ms "
          f"({end['min'] * 1e3:.1f} to {end['max'] * 1e3:.1f}; reported, no limit set); every "
          f"run stopped without its summary, exit code 0, the terminal's mode given back")


def tolvan_revision():
    try:
        return subprocess.run(["git", "-C", HERE, "rev-parse", "--short", "HEAD"],
                              capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "(unknown revision)"


if __name__ == "__main__":
    main()
