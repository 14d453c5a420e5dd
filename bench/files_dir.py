"""The benchmark's part on FILES.DIR's life: a first conversion in a folder
(no FILES.DIR before it) and a conversion over an existing FILES.DIR (the
last run's output, a whole conversion's worth), tolvan against the floor,
with no terminal.

For each size the four runs go back to back in rounds: the floor and tolvan
in a fresh folder, then tolvan and the floor over an existing FILES.DIR, or
that order reversed, by turns, each after `sync`. The floor creates
FILES.DIR with O_CREAT | O_TRUNC, which truncates an existing file and
leaves one it creates alone; tolvan truncates only a FILES.DIR that holds
something. On ext4 a truncation to zero makes the close write the whole
file back (auto_da_alloc), so the close is timed too: in runs of their own
under `strace -f -T`, with only the close of FILES.DIR stopped (seccomp-bpf),
so the rest of the run goes at full speed.

Run from bench/run.py, which passes the programs, the listings and its way
of pinning a command to the timed CPU.
"""

import filecmp
import os
import re
import statistics
import sys

import runner  # noqa: E402  (the process runner shared with the fault scripts)

CASES = ("fresh", "existing")
CASE_NAMES = {"fresh": "none (a first conversion)", "existing": "the last run's output"}
TARGETS = {"fresh": 1.03, "existing": 1.05}


def workdir_for(data, entries, program, case):
    path = os.path.join(data, f"work-{entries}-{program}-files-{case}")
    os.makedirs(path, exist_ok=True)
    return path


def files_dir(workdir):
    return os.path.join(workdir, "FILES.DIR")


def prepare(workdir, case, command):
    """A fresh folder has no FILES.DIR; an existing one holds a whole
    conversion's output (the last run's, or an untimed run's the first
    time). Then nothing of it is left to write back."""
    path = files_dir(workdir)
    if case == "fresh":
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
    elif not os.path.exists(path) or os.path.getsize(path) == 0:
        check(runner.run_headless(command, workdir), command, case)
    os.sync()


def check(run, command, case):
    if run.exit_code != 0 or b"Done." not in run.stderr:
        sys.exit(f"{command} ({case} FILES.DIR) failed: exit {run.exit_code}, "
                 f"output ends {run.stderr[-300:]!r}")
    return run


def timed_run(command, workdir, case, pinned):
    prepare(workdir, case, command)
    return check(runner.run_headless(pinned(command), workdir), command, case).seconds


def close_seconds(command, workdir, case, pinned):
    """The time of FILES.DIR's last close in one run, from strace -T."""
    prepare(workdir, case, command)
    trace = os.path.join(workdir, ".close-trace")
    # seccomp-bpf, which stops the program at its closes alone, needs -f.
    traced = ["strace", "-f", "--seccomp-bpf", "-T", "-o", trace, "-e", "trace=close",
              "-P", os.path.realpath(files_dir(workdir))] + command
    check(runner.run_headless(pinned(traced), workdir), command, case)
    with open(trace) as f:
        times = re.findall(r"^(?:\d+\s+)?close\(\d+\)\s+= 0 <([0-9.]+)>", f.read(), re.M)
    if not times:
        sys.exit(f"no close of FILES.DIR traced for {command} ({case})")
    return float(times[-1])


def run(sizes, listings, programs, data, rounds, close_runs, pinned):
    """The rounds, then the closes. Returns {"samples": {(n, program, case):
    [s]}, "pairs": {(n, case): [tolvan / floor]}, "closes": {(n, program,
    case): [s]}}; stops when the outputs differ."""
    samples, pairs, closes = {}, {}, {}
    order = (("floor", "fresh"), ("tolvan", "fresh"), ("tolvan", "existing"),
             ("floor", "existing"))
    for number in range(rounds):
        print(f"FILES.DIR made or emptied, round {number + 1} of {rounds}", file=sys.stderr,
              flush=True)
        for entries in sizes:
            seconds = {}
            for program, case in order if number % 2 == 0 else order[::-1]:
                command = programs[program] + [listings[entries]]
                workdir = workdir_for(data, entries, program, case)
                seconds[program, case] = timed_run(command, workdir, case, pinned)
                samples.setdefault((entries, program, case), []).append(seconds[program, case])
            for case in CASES:
                pairs.setdefault((entries, case), []).append(
                    seconds["tolvan", case] / seconds["floor", case])
            first = files_dir(workdir_for(data, entries, "tolvan", "fresh"))
            for program, case in order[1:] + order[:1]:
                other = files_dir(workdir_for(data, entries, program, case))
                if not filecmp.cmp(first, other, shallow=False):
                    sys.exit(f"FILES.DIR of {program} ({case}, {entries} entries) differs from "
                             "tolvan's in a fresh folder")
    for entries in sizes:
        for number in range(close_runs):
            print(f"the close of FILES.DIR, {entries:,} entries, run {number + 1} of "
                  f"{close_runs}", file=sys.stderr, flush=True)
            for program, case in order if number % 2 == 0 else order[::-1]:
                command = programs[program] + [listings[entries]]
                workdir = workdir_for(data, entries, program, case)
                closes.setdefault((entries, program, case), []).append(
                    close_seconds(command, workdir, case, pinned))
    return {"samples": samples, "pairs": pairs, "closes": closes}


def report(sizes, results, rounds, close_runs):
    samples, pairs, closes = results["samples"], results["pairs"], results["closes"]

    def median(entries, program, case):
        return statistics.median(samples[entries, program, case])

    def close_ms(entries, program, case):
        values = closes.get((entries, program, case))
        if not values:
            return ""
        return (f"{statistics.median(values) * 1e3:.2f} ({min(values) * 1e3:.2f} to "
                f"{max(values) * 1e3:.2f})")

    print(f"\nFILES.DIR made or emptied, with no terminal: medians of {rounds} interleaved "
          f"rounds; the close of FILES.DIR, median (fastest to slowest) of {close_runs} runs "
          "under strace -T:\n")
    print("| entries | FILES.DIR before | tolvan s | floor s | tolvan / floor | run by run "
          "| tolvan's close ms | the floor's close ms |")
    print("|---:|---|---:|---:|---:|---:|---:|---:|")
    for entries in sizes:
        for case in CASES:
            tolvan, floor = median(entries, "tolvan", case), median(entries, "floor", case)
            print(f"| {entries:,} | {CASE_NAMES[case]} | {tolvan:.3f} | {floor:.3f} "
                  f"| {tolvan / floor:.3f} | {statistics.median(pairs[entries, case]):.3f} "
                  f"| {close_ms(entries, 'tolvan', case)} | {close_ms(entries, 'floor', case)} |")

    def met(condition):
        return "met" if condition else "MISSED"

    print("\nTargets:")
    for case in CASES:
        for entries in sizes:
            ratio = median(entries, "tolvan", case) / median(entries, "floor", case)
            paired = statistics.median(pairs[entries, case])
            target = TARGETS[case]
            print(f"- {entries:,} entries, FILES.DIR before: {CASE_NAMES[case]}: tolvan/floor "
                  f"{ratio:.3f}, run by run {paired:.3f} (target <= {target:.2f}: "
                  f"{met(ratio <= target)}, run by run {met(paired <= target)})")


def as_json(results):
    return {
        "samples (seconds)": {f"{n} {p} {c}": v for (n, p, c), v in results["samples"].items()},
        "tolvan over floor, run by run": {f"{n} {c}": v for (n, c), v in results["pairs"].items()},
        "close of FILES.DIR (seconds)": {
            f"{n} {p} {c}": v for (n, p, c), v in results["closes"].items()},
    }
