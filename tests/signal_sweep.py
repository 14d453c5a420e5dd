#!/usr/bin/env python3
"""Signal sweep: the console's events delivered at every moment of a few
fixed runs of tolvan, each in a run of its own, as the fault sweep fails
every host call.

The runs, each on a pseudo-terminal read through a real terminal emulator
(libvterm, screen_dump) but the last:
- normal: the fault sweep's sample listing, converted to its end;
- escape: the same with ESC typed ahead, so that the run ends on it through
  the lone-ESC wait;
- fifo: FILES.DIR a FIFO shrunk to a page and a listing of half again as
  much, so that the run fills it and waits for room; its reader (a thread of
  the sweep) reads once the run sleeps in that wait;
- unread: the terminal takes no output until the run waits to write to it
  (at its end, or in a give-back), and then takes all (the leader suspends
  its output, tcflow, and resumes it at the entry of that wait: a terminal
  nobody reads would fill after a number of bytes that varies with the
  kernel's pace, and so would the calls);
- headless: no terminal; the rows go to standard error.

Each run is a job as a shell makes one (tests/support/job_leader.py): its
own process group, the terminal's foreground group, in a session whose
leader stays alive, waits with WUNTRACED and continues it whenever it sees
it stopped, writing on the terminal meanwhile what a shell writes there
(the stop's report, the job's name), so that a run that still held the
screen must paint it again. The leader traces the job with ptrace and counts its moments:
the entry of each wait (ppoll, pselect6) and of each read or write of the
terminal (with no terminal, of standard error). A reference run, made twice
with the monotonic clock stopped (libfrozen_clock.so, as in the fault
sweep), lists them; both lists must agree, and every delivery must meet the
same calls up to its moment, or the sweep itself is wrong.

At every moment, each event in a run of its own (see EVENTS): SIGTSTP;
SIGTSTP and then SIGCONT (sent where a continue 1 ms later lands on a
machine with room to spare: at the next wait that can block, or once the
run is seen stopped); SIGCONT; SIGWINCH with the window made smaller (and
put back at the next read or wait of the terminal, if one comes; at a
write, which may be the run's last, as the write returns); SIGIO;
SIGQUIT (the break key); SIGINT, SIGTERM, SIGHUP; SIGUSR1.

Each delivery passes when:
- the run ends within RUN_BOUND;
- its exit code is what the event means: the reference run's own for a
  stop, a continue, a resize and SIGIO once the terminal is armed for it
  (death by SIGIO where it is not); the reference's code for the break key;
  128 + n for SIGINT, SIGTERM and SIGHUP; death by SIGUSR1 for SIGUSR1;
- FILES.DIR (with a FIFO, what its reader got) is the reference's where the
  event does not end the run, whole entries from the start of it for every
  end the program makes itself, and a part of it from its start for a death;
- the terminal's mode is as before the run, the cursor shown, wrapping on;
- the final screen is the reference's, clipped to the window at the end,
  where the run goes on; for an end the program makes itself, the screen of
  the entries written (or the one before it, when the end came as the entry
  was to be shown), or the reference's end or a part of its summary once
  FILES.DIR is whole; after a death the screen is not asked for (the crash
  handler gives the terminal back, not the grid);
- nothing is left stopped: SIGTSTP is seen as one stop, the pair's stop (if
  made) comes before its continue, and no other event stops the run.

Prints one row per run and event (moments, deliveries, failures,
outcomes), each failure with its case, and ends with the line
"N signals delivered at M calls: N passed, N failed".

Usage: signal_sweep.py --build BUILD_DIR [--jobs N] [--run NAME]...
  (or --tolvan, --screen-dump, --frozen-clock for the built files)
"""

import argparse
import collections
import concurrent.futures
import fcntl
import json
import os
import shutil
import signal
import sys
import tempfile
import threading
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
import fault_sweep  # noqa: E402  (its sample listings and FIFO helpers)
import reference  # noqa: E402
import runner  # noqa: E402

LEADER = os.path.join(HERE, "support", "job_leader.py")
RUN_BOUND = 10.0  # seconds a run may take
LISTING = "LIST.BBS"
ESC = b"\x1b"

# The events, by the name the leader takes.
EVENTS = ["SIGTSTP", "pair", "SIGCONT", "resize", "SIGIO", "SIGQUIT", "SIGINT", "SIGTERM",
          "SIGHUP", "SIGUSR1"]
LABELS = {"pair": "SIGTSTP+SIGCONT", "resize": "SIGWINCH"}
TERMINATION = {"SIGINT": signal.SIGINT, "SIGTERM": signal.SIGTERM, "SIGHUP": signal.SIGHUP}


class Run:
    """One of the runs the sweep delivers its events in."""

    def __init__(self, name, args, base):
        self.name, self.args, self.base = name, args, base
        self.terminal = name != "headless"
        self.keys = ESC if name == "escape" else b""
        self.fifo = name == "fifo"
        self.unread = name == "unread"
        self.size = (runner.ROWS, runner.COLUMNS)
        # With a FIFO, half again what the shrunk FIFO holds: it fills once,
        # and once drained takes the rest.
        self.listing = (fault_sweep.long_listing(fault_sweep.PIPE_SIZE * 3 // 2) if self.fifo
                        else fault_sweep.sample_listing())
        self.entries = reference.entry_texts(self.listing)
        self.expected = reference.joined(self.entries)

    def new_folder(self):
        path = tempfile.mkdtemp(prefix=self.name + "-", dir=self.base)
        with open(os.path.join(path, LISTING), "wb") as f:
            f.write(self.listing)
        if self.fifo:
            os.mkfifo(os.path.join(path, "FILES.DIR"))
        return path

    def environment(self):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C", "TERM": "xterm"}
        if self.args.sanitized:
            # The leak check cannot run under a tracer; the stopped clock
            # comes before the sanitizer's runtime.
            env["ASAN_OPTIONS"] = "detect_leaks=0:verify_asan_link_order=0"
        return env


class Outcome:
    def __init__(self):
        self.report = None  # the leader's
        self.code = None  # the exit code, or 128 + the signal; None: did not end
        self.died_of = None
        self.files_dir = None
        self.rows = []
        self.screen = None
        self.run = None

    def summary(self):
        if self.code is None:
            return "hung"
        if self.died_of:
            return f"died of {signal.Signals(self.died_of).name}"
        return f"exit {self.code}"


def waits_to_write(pid, path, wait):
    """Whether process `pid` sleeps in `wait` to write to its file open on
    `path` (not merely held by its tracer at the call's entry)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state == "S" and fault_sweep.waits_for_room(pid, path, wait)


def run_pid(report):
    try:
        with open(report + ".pid") as f:
            return int(f.read())
    except (OSError, ValueError):
        return None


class GatedReader:
    """The FIFO's reader: there before the run (the FIFO shrunk to a page),
    reading nothing until the run sleeps waiting for room in it, then
    everything as it comes until finish() takes the rest."""

    def __init__(self, path, report, wait):
        self.path, self.report, self.wait = os.path.realpath(path), report, wait
        self.end = fault_sweep.ReadEnd(path)
        fcntl.fcntl(self.end.fd, fault_sweep.F_SETPIPE_SZ, fault_sweep.PIPE_SIZE)
        self.data = bytearray()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        while not self.done.is_set():
            pid = run_pid(self.report)
            if pid and waits_to_write(pid, self.path, self.wait):
                break
            self.done.wait(0.001)  # looking for the state
        while not self.done.is_set():
            chunk = self.end.read(1 << 16)
            if chunk:
                self.data += chunk
            else:
                self.done.wait(0.001)

    def finish(self):
        self.done.set()
        self.thread.join()
        while chunk := self.end.read(1 << 16):
            self.data += chunk
        self.end.close()
        return bytes(self.data)


def leader_command(run, report, event=None, at=None):
    command = [sys.executable, LEADER, "--report", report, "--preload", run.args.frozen_clock]
    command += ["--event", event, "--at", str(at)] if event else ["--count"]
    if run.unread:
        command.append("--suspended")
    return command + ["--", run.args.tolvan, LISTING]


def start_and_finish(run, cwd, command, report):
    """Runs the leader and its job as the run says; the outcome."""
    outcome = Outcome()
    reader = (GatedReader(os.path.join(cwd, "FILES.DIR"), report, run.args.wait_call)
              if run.fifo else None)
    try:
        if run.terminal:
            started = runner.InTerminal(command, cwd, env=run.environment(), keys=run.keys,
                                        rows=run.size[0], columns=run.size[1])
            result = started.finish(RUN_BOUND)
        else:
            started = runner.Headless(command, cwd, env=run.environment())
            result = started.finish(RUN_BOUND)
    finally:
        received = reader.finish() if reader else None
    outcome.run = result
    if result.exit_code is not None:
        try:
            with open(report) as f:
                outcome.report = json.load(f)
        except (OSError, ValueError):
            outcome.report = None
    if outcome.report:
        outcome.code = outcome.report["exited"]
        outcome.died_of = outcome.report["signal"]
        if outcome.died_of:
            outcome.code = 128 + outcome.died_of
    if run.fifo:
        outcome.files_dir = received
    else:
        outcome.files_dir = fault_sweep.read_files_dir(cwd)
    if run.terminal:
        rows, columns = (outcome.report or {}).get("window") or run.size
        outcome.screen = runner.screen(result.output, run.args.screen_dump, rows, columns)
        outcome.rows = outcome.screen.trimmed()
        outcome.window = (rows, columns)
    else:
        outcome.rows = result.stderr_rows()
        outcome.window = None
    return outcome


class Case:
    def __init__(self, run, event, at, moment):
        self.run, self.event, self.at, self.moment = run, event, at, moment
        self.problems = []
        self.outcome = "not run"

    def describe(self):
        moment = self.moment or {}
        what = f"{moment.get('call')} {moment.get('on')}"
        if "timeout" in moment:
            what += f" for {moment['for']}, timeout {moment['timeout']}"
        return (f"{self.run.name}: {LABELS.get(self.event, self.event)} at moment #{self.at} "
                f"[{what}]: {self.outcome}")


def clipped(rows, window):
    """`rows` as a window of `window` (rows, columns) shows them."""
    if window is None:
        return rows
    return reference.trimmed([row[:window[1]].rstrip() for row in rows[:window[0]]])


def screens_after_end(run, baseline, data):
    """The screens a run that ended itself may show, FILES.DIR holding `data`."""
    count = reference.whole_entries(data, run.entries)
    screens = [reference.trimmed(reference.shown_rows(run.entries, count))]
    if count == 0:
        screens.append([])  # ended before the banner was shown
    if count:
        screens.append(reference.trimmed(reference.shown_rows(run.entries, count - 1)))
    if data == baseline.files_dir:
        # Whole: the reference's end, or a part of its summary.
        shown = reference.trimmed(reference.shown_rows(run.entries, count))
        rest = baseline.rows[len(shown):]
        for n in range(len(rest) + 1):
            for row in rest[n:n + 1] or [""]:
                for cut in range(len(row) + 1):
                    screens.append(reference.trimmed(shown + rest[:n] + [row[:cut].rstrip()]))
    return screens


def check(case, outcome, baseline):
    run, event, problems = case.run, case.event, case.problems
    report = outcome.report
    if outcome.code is None:
        problems.append(f"did not end within {RUN_BOUND:.0f} s")
        return
    if report is None:
        problems.append("the leader gave no report")
        return
    if report["delivered_at"] != case.at:
        problems.append(f"the run made only {len(report['moments'])} moments: nothing delivered")
        return
    if report["moments"][:case.at] != baseline.report["moments"][:case.at]:
        differing = next(n for n, (a, b) in enumerate(zip(report["moments"],
                                                          baseline.report["moments"]))
                         if a != b)
        problems.append(f"the calls up to the moment are not the reference run's: moment "
                        f"#{differing + 1} is {report['moments'][differing]}")
    armed = case.moment.get("armed", False)
    dies = {"SIGUSR1": signal.SIGUSR1, "SIGIO": None if armed else signal.SIGIO}.get(event)
    ends = event in TERMINATION or event == "SIGQUIT"
    # The exit code.
    if dies:
        if outcome.died_of != dies:
            problems.append(f"{outcome.summary()}, not death by {dies.name}")
    elif event in TERMINATION:
        expected = 128 + TERMINATION[event]
        if outcome.died_of or outcome.code != expected:
            problems.append(f"{outcome.summary()}, not exit {expected}")
    elif outcome.died_of or outcome.code != baseline.code:
        problems.append(f"{outcome.summary()}, not exit {baseline.code}")
    # FILES.DIR; an end before it was made leaves none.
    data = outcome.files_dir
    if data is None and (dies or ends):
        data = b""
    if dies:
        if data is None or not baseline.files_dir.startswith(data):
            problems.append(f"FILES.DIR {describe_data(run, data)}, not a part of the output "
                            "from its start")
    elif ends:
        if data is None or not baseline.files_dir.startswith(data) or \
                reference.whole_entries(data, run.entries) is None:
            problems.append(f"FILES.DIR {describe_data(run, data)}, not whole entries")
    elif data != baseline.files_dir:
        problems.append(f"FILES.DIR {describe_data(run, data)}, not the reference's")
    # The terminal given back, and what it shows.
    if run.terminal:
        if not outcome.run.terminal_restored():
            problems.append("terminal mode not restored")
        if not outcome.screen.cursor_visible:
            problems.append("cursor left hidden")
        if not outcome.screen.autowrap:
            problems.append("wrapping left off")
    if not dies and data is not None:
        if ends:
            if outcome.rows not in screens_after_end(run, baseline, data):
                problems.append(f"screen rows {outcome.rows!r}")
        elif outcome.rows != clipped(baseline.rows, outcome.window):
            problems.append(f"screen rows {outcome.rows!r}, not the reference's clipped to "
                            f"{outcome.window}")
    # Nothing left stopped.
    stops = report["stops"]
    if report["left_stopped"]:
        problems.append("left stopped: it stopped after the continue had come "
                        "(its leader had to continue it)")
    if event == "SIGTSTP":
        if len(stops) != 1:
            problems.append(f"{len(stops)} stops, not one")
    elif event == "pair":
        if len(stops) > 1:
            problems.append(f"{len(stops)} stops")
    elif stops:
        problems.append(f"stopped {len(stops)} times")


def describe_data(run, data):
    if data is None:
        return "missing"
    count = reference.whole_entries(data, run.entries)
    if count is not None:
        return f"of {count} whole entries of {len(run.entries)}"
    if run.expected.startswith(data):
        return f"cut inside an entry ({len(data)} bytes)"
    return f"not the expected output ({len(data)} bytes)"


def case_folder_run(run, command_of):
    cwd = run.new_folder()
    report = cwd + ".json"
    try:
        return start_and_finish(run, cwd, command_of(report), report)
    finally:
        shutil.rmtree(cwd, ignore_errors=True)
        for path in (report, report + ".pid"):
            if os.path.exists(path):
                os.unlink(path)


def deliver(run, event, at, moment, baseline):
    case = Case(run, event, at, moment)
    try:
        outcome = case_folder_run(run, lambda report: leader_command(run, report, event, at))
        case.outcome = outcome.summary()
        check(case, outcome, baseline)
    except Exception:  # one case's exception fails that case only
        case.problems.append("exception: " + traceback.format_exc().strip().splitlines()[-1])
    return case


def reference_run(run):
    """The run with no event, twice: (outcome, problems)."""
    problems = []
    outcomes = []
    for _ in range(2):
        outcomes.append(case_folder_run(run, lambda report: leader_command(run, report)))
    outcome = outcomes[0]
    if outcome.report is None or outcome.code is None:
        return outcome, ["the reference run did not end, or its leader gave no report"]
    if outcomes[1].report is None or outcomes[1].report["moments"] != outcome.report["moments"]:
        problems.append("two reference runs made different calls (is the clock stopped?)")
    if not outcome.report["moments"]:
        problems.append("no moment found (is ptrace refused here?)")
    if outcome.code != 0 or outcome.report["stops"]:
        problems.append(f"reference run: {outcome.summary()}, {len(outcome.report['stops'])} "
                        "stops")
    if run.keys == ESC:
        if reference.whole_entries(outcome.files_dir or b"", run.entries) is None:
            problems.append(f"the run on ESC wrote {describe_data(run, outcome.files_dir)}")
        if not any(m["call"] in ("ppoll", "pselect6") and m["for"] == "reading"
                   for m in outcome.report["moments"]):
            problems.append("the run on ESC made no lone-ESC wait")
    else:
        if outcome.files_dir != run.expected:
            problems.append(f"reference FILES.DIR {describe_data(run, outcome.files_dir)}")
        if outcome.rows != reference.summary_rows(run.entries):
            problems.append(f"reference screen rows {outcome.rows!r}")
    if run.fifo and not any(m.get("on") == "FILES.DIR" for m in outcome.report["moments"]):
        problems.append("the run never waited for room in the FIFO")
    if run.unread and not any(m.get("on") == "terminal" and m.get("for") == "writing"
                              and m.get("timeout") is None for m in outcome.report["moments"]):
        problems.append("the run never waited for the terminal at its end")
    if run.terminal and not (outcome.run.terminal_restored() and outcome.screen.cursor_visible
                             and outcome.screen.autowrap):
        problems.append("reference run: terminal not given back")
    return outcome, problems


def report_table(cases):
    table = collections.OrderedDict()
    for case in cases:
        row = table.setdefault((case.run.name, case.event), {
            "moments": 0, "failed": 0, "outcomes": collections.Counter()})
        row["moments"] += 1
        row["failed"] += 1 if case.problems else 0
        row["outcomes"][case.outcome] += 1
    print(f"{'run':<9} {'signal':<16} {'moments':>7} {'failed':>6}  outcomes")
    for (name, event), row in table.items():
        outcomes = ", ".join(f"{o} {n}" for o, n in sorted(row["outcomes"].items()))
        print(f"{name:<9} {LABELS.get(event, event):<16} {row['moments']:>7} "
              f"{row['failed']:>6}  {outcomes}")


RUN_NAMES = ("normal", "escape", "fifo", "unread", "headless")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", help="the build folder (with tests built)")
    parser.add_argument("--tolvan")
    parser.add_argument("--screen-dump")
    parser.add_argument("--frozen-clock", help="the stopped-clock shim (libfrozen_clock.so)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--run", choices=RUN_NAMES, action="append")
    args = parser.parse_args()
    if args.build:
        args.tolvan = args.tolvan or os.path.join(args.build, "tolvan")
        args.screen_dump = args.screen_dump or os.path.join(args.build, "tests", "screen_dump")
        args.frozen_clock = args.frozen_clock or os.path.join(args.build, "tests",
                                                              "libfrozen_clock.so")
    if not (args.tolvan and args.screen_dump and args.frozen_clock):
        parser.error("give --build, or --tolvan, --screen-dump and --frozen-clock")
    args.tolvan = os.path.abspath(args.tolvan)
    args.frozen_clock = os.path.abspath(args.frozen_clock)
    args.wait_call = fault_sweep.wait_call_of(args.tolvan)
    with open(args.tolvan, "rb") as f:
        args.sanitized = b"__asan_init" in f.read()

    base = tempfile.mkdtemp(prefix="tolvan-signals-")
    cases, failed_references, moments = [], [], 0
    try:
        runs = [Run(name, args, base) for name in args.run or RUN_NAMES]
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            references = list(pool.map(reference_run, runs))
            futures = []
            for run, (baseline, problems) in zip(runs, references):
                if problems:
                    failed_references.append(f"{run.name}: reference run: "
                                             + "; ".join(problems))
                    continue
                for at, moment in enumerate(baseline.report["moments"], start=1):
                    moments += 1
                    for event in EVENTS:
                        futures.append(pool.submit(deliver, run, event, at, moment, baseline))
            cases = [f.result() for f in futures]
    finally:
        shutil.rmtree(base, ignore_errors=True)

    report_table(cases)
    failed = [c for c in cases if c.problems]
    for line in failed_references:
        print("FAIL " + line)
    for case in failed:
        print("FAIL " + case.describe() + ": " + "; ".join(case.problems))
    failures = len(failed) + len(failed_references)
    print(f"{len(cases)} signals delivered at {moments} calls: {len(cases) - len(failed)} passed, "
          f"{failures} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
