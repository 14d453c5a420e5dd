#!/usr/bin/env python3
"""Fault sweep: one fixed sample run of tolvan, in which every host call and
every allocation fails in turn, each in a run of its own.

The sample is a listing of 36 entries under four path lines, converted once
on a pseudo-terminal with one key typed ahead (FILES.DIR there already, to be
emptied) and once with no terminal (FILES.DIR made new, the listing named in
small letters so that the folder is read to find it); then both again with
FILES.DIR a FIFO whose reader (a thread of the sweep, there before the run)
takes everything the run writes. For each of the four:

- A traced run (strace -f -k) lists every host call by name, with its stack;
  the calls made by the program's own code (a frame of the tolvan binary
  below the outermost one; not the loader's or the C library's start-up) are
  swept: for the Nth call of name NAME, a run with
  `strace -e inject=NAME:error=ERRNO:when=N` for every errno that fits the
  call (see ERRNOS). The injected run's own trace shows which call got the
  fault; it must be the counted one, or the sweep itself is wrong.
- The allocation shim (libfail_malloc.so) counts the allocations of a run;
  each of them fails in a run of its own (FAIL_MALLOC_AT=N).
- With a FIFO, the wait for room (ppoll), which a run with no fault never
  makes, fails too: after EAGAIN on the first entry's write, and on its line
  end's.

Every faulted run must:
- end by itself within the bound, with exit code 0, 1 or 2 (never a signal:
  none is sent; 134 is an abort);
- leave the terminal's mode as it was, the cursor shown and wrapping on, as a
  real terminal emulator (libvterm, screen_dump) sees them;
- leave FILES.DIR untouched when the fault came before it was emptied, hold
  exactly the bytes written before a failed write of it, and otherwise be the
  expected output up to a whole entry, never less than what was written
  before the fault; complete when the exit code is 0 (with a FIFO, all this
  of what its reader got, which is nothing when no entry was written);
- show the not-found message with exit code 1 and an "Error N at pgm-ctr: S"
  row with exit code 2; for a failed allocation or ENOMEM, error 7 or no
  effect, never the not-found message (and after a failed allocation, no
  row where there was none to show it on: before the console was had, or in
  the give-back of the screen after a whole conversion);
- with EINTR, give exactly the result of the run with no fault; the same
  with EAGAIN on a write of the FIFO (the wait finds room at once, and no
  byte goes twice), whether or not the wait itself fails;
- with EPIPE on a write of the FIFO (its reader left), error 68 at the site
  of that write (19, an entry; 20, its line end), the reader holding exactly
  the bytes written before; with ENXIO at the open of the FIFO (no reader),
  error 68 at 16.
An EIO on the terminal says the terminal is gone: what that very call would
have put on the screen (or into the terminal's mode) is not asked for.

In the two FIFO modes, runs with no fault injected then meet a reader that
leaves or stalls. The listing is longer (FILES.DIR eight times what the FIFO
holds) and the reader shrinks the FIFO to a page (F_SETPIPE_SZ), so the run
fills it and waits for room in ppoll; /proc/PID/syscall (ppoll's number, on
x86_64 and aarch64; the cases are skipped elsewhere) and the pollfd it points
at say exactly when. Nothing is timed: each step waits, within the bound, for
a state (the run in that wait, or the bytes the reader is to take there).
- The reader takes N bytes, then leaves, for N of 0, 1, 47, a FIFO's worth,
  half the output, and all but one byte of what the run can have written by
  then (N and a full FIFO), so that the run is always still writing: error 68
  at 19 or 20, exit 2, the reader holding the output's first N bytes, the
  screen as after the entries written whole, the terminal given back.
- The reader never reads; once the run waits, SIGTERM, SIGINT, SIGHUP or
  SIGXCPU (exit 128 + n) or, on the terminal, the break key (exit 0) ends
  it: the FIFO holds a part of the output from its start, each byte once,
  the screen shows the entries written whole and no summary, the terminal
  is given back.

Every run has the monotonic clock stopped (libfrozen_clock.so), so that the
screen's frames, which go out as time passes, come at the same calls in every
run: the first at once, then only those the run's waits and its end make.

Prints one line per call kind and mode (calls swept, faults, outcomes; the
readers that leave or stall as two more kinds), each failure with its case,
and ends with the line "N passed, N failed".

Usage: fault_sweep.py --build BUILD_DIR [--jobs N]
                     [--mode terminal|headless|fifo-terminal|fifo-headless]...
  (or --tolvan, --shim, --screen-dump, --frozen-clock for the built files)
"""

import argparse
import collections
import concurrent.futures
import fcntl
import os
import platform
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
import reference  # noqa: E402
import runner  # noqa: E402

RUN_BOUND = 30.0  # seconds one faulted run may take
OLD_CONTENT = b"OLD FILES.DIR CONTENT\r\n"
TYPED_AHEAD = b"x"
LISTING = "LIST.BBS"
# The name the run is given. With no terminal it is in small letters, so that
# the listing is found by reading the folder (opendir, getdents64) and those
# calls are swept too; on the terminal it is the name as it is.
ARGUMENT = {True: LISTING, False: LISTING.lower()}
# The runs the sweep starts from: on the terminal or not, FILES.DIR a FIFO
# (read by the sweep) or a file.
MODES = {"terminal": (True, False), "headless": (False, False),
         "fifo-terminal": (True, True), "fifo-headless": (False, True)}

# Calls whose failure means nothing to the program: not swept, but shown.
NOT_SWEPT = {"exit_group", "exit", "rt_sigreturn", "getpid", "gettid", "getppid", "getuid",
             "geteuid", "getgid", "getegid"}
MEMORY_CALLS = {"mmap", "munmap", "mremap", "mprotect", "brk", "madvise"}
# Calls whose failure the kernel never reports, so that an injected error
# tests nothing a run can meet: left out by this rule, and the reason shown
# in the summary.
NEVER_FAIL = {
    "brk": "the kernel never fails brk: it answers with the old break, which the C "
           "library takes as the failure, and reads an error number as a new break",
}
# Calls whose first argument is what the call writes: strace shows the bytes
# when it succeeds and only the address when it fails, so it does not tell
# one call from another.
OUTPUT_FIRST = {"getrandom", "pipe", "pipe2", "uname", "sysinfo", "times", "getcwd"}


def errnos_for(call):
    """The errnos a call can really be answered with: EINTR for every call a
    signal can interrupt, and those its kind and its file give."""
    name, target, text = call.name, call.target, call.text
    if name in MEMORY_CALLS:
        return ["ENOMEM"]
    if name in ("rt_sigaction", "rt_sigprocmask", "sigaltstack"):
        return ["EINVAL", "EINTR"]
    if name in ("open", "openat", "openat2", "creat"):
        found = ["EACCES", "EIO", "ENOMEM", "EINTR"]
        if "O_CREAT" in text:
            found.append("ENOSPC")
        if "O_NONBLOCK" in text:
            found.append("EAGAIN")  # a lease held by another process
        if call.fifo and '"FILES.DIR"' in text:
            found.append("ENXIO")  # the FIFO's reader left before the open
        return found
    if name in ("newfstatat", "fstat", "stat", "lstat", "statx", "access", "faccessat",
                "faccessat2", "readlink", "readlinkat"):
        by_descriptor = "AT_EMPTY_PATH" in text or name == "fstat"
        return (["EIO", "ENOMEM", "EINTR"] if by_descriptor
                else ["EACCES", "EIO", "ENOMEM", "EINTR"])
    if name == "getdents64":
        return ["EIO", "ENOMEM", "EINTR"]
    if name in ("read", "pread64", "readv", "preadv"):
        return ["EIO", "EINTR"] + (["EAGAIN"] if target in ("terminal", "pipe") else [])
    if name in ("write", "pwrite64", "writev", "pwritev"):
        if target in ("terminal", "pipe"):
            return ["EIO", "EINTR", "EAGAIN"]
        if target == "fifo":
            # A FIFO is full (the descriptor does not wait), its reader left,
            # or the call was cut short; no disk to fill.
            return ["EAGAIN", "EPIPE", "EINTR", "EIO"]
        return ["EIO", "ENOSPC", "EINTR"]
    if name in ("fsync", "fdatasync"):
        return ["EIO", "ENOSPC", "EINTR"]
    if name == "ftruncate":
        return ["EIO", "EPERM", "EINTR"]
    if name == "flock":
        return ["EAGAIN", "ENOLCK", "EINTR"]
    if name == "fcntl":
        return ["EACCES", "EAGAIN", "EINTR"] if "F_SETLK" in text or "F_OFD_SETLK" in text \
            else ["EINTR"]
    if name == "ioctl":
        return ["EIO", "EINTR"]
    if name in ("poll", "ppoll", "select", "pselect6"):
        return ["ENOMEM", "EINTR"]
    if name == "close":
        return ["EIO", "EINTR"]
    return ["EIO", "EINTR"]


# ---------------------------------------------------------------- the sample

AREAS = [b"@C:\\BBS\\FILES\\GAMES", b"@C:\\BBS\\FILES\\UTILS\\", b"@D:\\UPLOAD",
         b"@E:\\CD\\TEXTS"]
WORDS = b"archive update patch demo driver source viewer editor modem door".split()


def sample_listing():
    """36 entries under four path lines: names of every length, descriptions
    from none to past the 79 bytes shown, a continuation line, code page 437
    bytes."""
    areas, words = AREAS, WORDS
    lines = []
    for area, path in enumerate(areas):
        lines.append(path)
        for i in range(9):
            n = area * 9 + i
            if n == 13:
                lines.append(b" " * 13 + b"continued: more about the entry above")
                continue
            stem = b"F%d" % n + b"X" * (n % 7)
            name = (stem + b"." + (b"ZIP", b"ARJ", b"TXT")[n % 3]).ljust(13)
            text = b" ".join(words[(n + k) % len(words)] for k in range((n * 5) % 17))
            if n % 8 == 3:
                text += b" \x84\x87 \xb0\xb1\xb2 \xc4\xc4"
            lines.append(name + text)
    return b"".join(line + b"\r\n" for line in lines)


def long_listing(least_output):
    """Entries under the sample's four paths, as many as make at least
    `least_output` bytes of FILES.DIR."""
    lines, n, size = [], 0, 0
    while size < least_output:
        path = AREAS[n // 50 % len(AREAS)]
        if n % 50 == 0:
            lines.append(path)
        stem = b"L%d" % n + b"X" * (n % 4)
        name = (stem + b"." + (b"ZIP", b"ARJ", b"TXT")[n % 3]).ljust(13)
        text = b" ".join(WORDS[(n + k) % len(WORDS)] for k in range((n * 7) % 19))
        if n % 11 == 5:
            text += b" \x84\x87 \xb0\xb1\xb2"
        lines.append(name + text)
        size += len(reference.entry_texts(b"".join(
            line + b"\r\n" for line in (path, lines[-1])))[0]) + 2
        n += 1
    return b"".join(line + b"\r\n" for line in lines)


class Mode:
    """One of the runs the sweep starts from (see MODES)."""

    def __init__(self, name, args, base):
        self.name = name
        self.args = args
        self.base = base
        self.terminal, self.fifo = MODES[name]
        self.argument = ARGUMENT[self.terminal]
        self.listing = sample_listing()
        self.entries = reference.entry_texts(self.listing)
        self.expected = reference.joined(self.entries)

    def new_folder(self, listing=None):
        path = tempfile.mkdtemp(prefix=self.name + "-", dir=self.base)
        with open(os.path.join(path, LISTING), "wb") as f:
            f.write(self.listing if listing is None else listing)
        if self.fifo:
            os.mkfifo(os.path.join(path, "FILES.DIR"))
        elif self.terminal:
            with open(os.path.join(path, "FILES.DIR"), "wb") as f:
                f.write(OLD_CONTENT)
        return path

    def untouched(self):
        """FILES.DIR (with a FIFO, what its reader got) when the run wrote none."""
        if self.fifo:
            return b""
        return OLD_CONTENT if self.terminal else None

    def environment(self):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C", "TERM": "xterm"}
        # The clock stopped, so that the screen's frames, sent as time passes,
        # come at the same calls in every run (see frozen_clock.cpp);
        # shim_command loads it beside the allocation shim.
        env["LD_PRELOAD"] = self.args.frozen_clock
        if self.args.sanitized:
            # The leak check cannot run under strace; the shim comes before
            # the sanitizer's runtime.
            env["ASAN_OPTIONS"] = "detect_leaks=0:verify_asan_link_order=0"
        return env

    def run(self, command, cwd):
        """Runs `command` as this mode runs the program; returns the outcome,
        with FILES.DIR as the run left it (a FIFO: what its reader got)."""
        env = self.environment()
        reader = FifoReader(os.path.join(cwd, "FILES.DIR")) if self.fifo else None
        try:
            if self.terminal:
                result = runner.run_in_terminal(command, cwd, env=env, keys=TYPED_AHEAD,
                                                timeout=RUN_BOUND)
                screen = runner.screen(result.output, self.args.screen_dump)
                outcome = Outcome(result, screen.trimmed(), screen)
            else:
                result = runner.run_headless(command, cwd, env=env, timeout=RUN_BOUND)
                outcome = Outcome(result, result.stderr_rows(), None)
        finally:
            received = reader.finish() if reader else None
        outcome.files_dir = received if self.fifo else read_files_dir(cwd)
        return outcome


class FifoReader:
    """The reader of a FIFO, there before the run (so that the program's open
    finds it) and reading everything as it comes, in a thread of its own,
    until finish() takes the rest and closes its end."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
        self.data = bytearray()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.read_all, daemon=True)
        self.thread.start()

    def take(self):
        """Reads what is waiting; True at the end (no writer, nothing left)."""
        while True:
            try:
                chunk = os.read(self.fd, 1 << 16)
            except BlockingIOError:
                return False
            if not chunk:
                return True
            self.data += chunk

    def read_all(self):
        while not self.done.is_set():
            if select.select([self.fd], [], [], 0.05)[0] and self.take():
                # The writer has gone (or none came yet): select would
                # answer at once again, so look back a little later.
                self.done.wait(0.01)

    def finish(self):
        self.done.set()
        self.thread.join()
        try:
            self.take()
        finally:
            os.close(self.fd)
        return bytes(self.data)


class Outcome:
    def __init__(self, run, rows, screen):
        self.run = run
        self.code = run.exit_code
        self.rows = rows
        self.screen = screen
        self.files_dir = None

    def result(self):
        """What a run with no fault is compared on (see RESULT_PARTS)."""
        if self.screen is None:
            return (self.code, self.rows, self.files_dir, True, True, True)
        return (self.code, self.rows, self.files_dir, self.run.terminal_restored(),
                self.screen.cursor_visible, self.screen.autowrap)

    def summary(self):
        if self.code is None:
            return "hung"
        if self.code == 2:
            report = reference.report_of(self.rows)
            return f"error {report[0]}" if report else "exit 2 without a report"
        return f"exit {self.code}"


def read_files_dir(cwd):
    try:
        with open(os.path.join(cwd, "FILES.DIR"), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


# ---------------------------------------------------------------- the trace

class Call:
    def __init__(self, index, name, ordinal, text, fifo=False):
        self.index = index  # among all the calls of the run
        self.name = name
        self.ordinal = ordinal  # among the calls of this name: strace's when=N
        self.text = text
        self.fifo = fifo  # FILES.DIR is a FIFO in this run
        self.stack = []
        self.own = False
        descriptor = re.match(r"\w+\((-?\d+)<([^>]*)>", text)
        path = descriptor.group(2) if descriptor else None
        self.path = path
        if path is None:
            self.target = None
        elif path == "/dev/tty" or path.startswith("/dev/pts/"):
            self.target = "terminal"
        elif path.startswith("pipe:"):
            self.target = "pipe"
        elif path.endswith("/FILES.DIR"):
            # A FIFO shows under its path as a file does: the mode tells.
            self.target = "fifo" if fifo else "files.dir"
        else:
            self.target = "file"
        # The last " = N": what the call returned (a string argument may hold one too).
        results = re.findall(r"\) += (-?\d+)", text)
        self.result = int(results[-1]) if results else None

    def head(self, folder):
        """What identifies the call from one run to another: its name, its
        descriptor and what that is open on, and for the calls that take a
        path after a descriptor the path; never output (what was read, an
        address), folders or process numbers."""
        arguments = split_arguments(self.text[len(self.name) + 1:])
        kept = (arguments[:2] if self.name in AT_CALLS
                else [] if self.name in OUTPUT_FIRST else arguments[:1])
        text = self.name + "(" + ", ".join(kept)
        text = text.replace(folder, "FOLDER")
        text = re.sub(r"pipe:\[\d+\]", "pipe", text)
        text = re.sub(r"/proc/\d+/", "/proc/PID/", text)
        return re.sub(r"0x[0-9a-f]+", "0x", text)


AT_CALLS = {"openat", "openat2", "newfstatat", "statx", "faccessat", "faccessat2",
            "readlinkat", "unlinkat", "mkdirat", "renameat", "renameat2", "fchmodat"}


def split_arguments(text):
    """The top-level arguments of a traced call, from just after its "(";
    quotes, braces and brackets are kept whole."""
    arguments, current, depth, quoted, escaped = [], "", 0, False, False
    for c in text:
        if quoted:
            current += c
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                quoted = False
            continue
        if c == '"':
            quoted = True
        elif c in "{[(":
            depth += 1
        elif c in "}])":
            if depth == 0:
                break
            depth -= 1
        elif c == "," and depth == 0:
            arguments.append(current.strip())
            current = ""
            continue
        current += c
    arguments.append(current.strip())
    return arguments


CALL_LINE = re.compile(r"^\d+\s+([a-z_0-9]+)\((.*)$")


def parse_trace(path, binary, fifo=False):
    calls, counts = [], collections.Counter()
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith(" > "):
                if calls:
                    calls[-1].stack.append(line[3:].strip())
                continue
            match = CALL_LINE.match(line)
            if not match:
                continue
            name = match.group(1)
            counts[name] += 1
            text = line.split(None, 1)[1].rstrip("\n")
            calls.append(Call(len(calls) + 1, name, counts[name], text, fifo))
    for call in calls:
        # The outermost frame (_start) is the binary's in every call.
        call.own = any(frame.startswith(binary + "(") for frame in call.stack[:-1])
    return calls


def swept(call, args):
    return (call.own and call.name not in NOT_SWEPT and call.name not in NEVER_FAIL
            and not (args.sanitized and call.name in MEMORY_CALLS))


def strace_command(mode, extra):
    return (["strace", "-f", "-qq", "-y", "-s", "256"] + extra
            + [mode.args.tolvan, mode.argument])


# ---------------------------------------------------------------- checks

class Case:
    def __init__(self, mode, kind, label, call=None, error=None, at=None):
        self.mode, self.kind, self.label = mode, kind, label
        self.call, self.error, self.at = call, error, at
        self.problems = []
        self.outcome = "not run"

    def describe(self):
        if self.call is not None and self.label is None:
            text = self.call.text.replace(self.mode.traced_folder, ".")
            return (f"{self.mode.name}: {self.call.name} #{self.call.ordinal} {self.error} "
                    f"[{text[:90]}]: {self.outcome}")
        if self.at is not None:
            return f"{self.mode.name}: allocation #{self.at}: {self.outcome}"
        return f"{self.mode.name}: {self.label}: {self.outcome}"


def check_common(case, outcome, context):
    """The checks every faulted run must pass; `context` is what the trace
    says about the moment of the fault (see call_context)."""
    mode = case.mode
    problems = case.problems
    code = outcome.code
    if code is None:
        problems.append(f"did not end within {RUN_BOUND:.0f} s")
        return
    if code not in (0, 1, 2):
        problems.append(f"exit code {code}")
    screen_lost = context.get("screen_lost", False)
    if mode.terminal:
        if not outcome.run.terminal_restored() and not context.get("mode_lost", False):
            problems.append("terminal mode not restored")
        if not screen_lost:
            if not outcome.screen.cursor_visible:
                problems.append("cursor left hidden")
            if not outcome.screen.autowrap:
                problems.append("wrapping left off")
    data = outcome.files_dir
    untouched = mode.untouched()
    if code == 0:
        if data != mode.expected:
            problems.append(f"exit 0 with FILES.DIR {describe_data(data, mode)}")
        if not screen_lost and "Done." not in outcome.rows:
            problems.append("exit 0 without the summary")
    elif code == 1:
        if data != untouched:
            problems.append(f"exit 1 with FILES.DIR {describe_data(data, mode)}")
        if not any(row.endswith(" file not found.") for row in outcome.rows):
            problems.append("exit 1 without the not-found message")
    elif code == 2:
        if reference.report_of(outcome.rows) is None and not report_has_no_place(case, outcome):
            problems.append("exit 2 without an error report row")
    if code in (1, 2) or code is None:
        check_files_dir(case, data, context)


def report_has_no_place(case, outcome):
    """Whether a run that ended with exit code 2 and no report row could not
    have shown one: a failed allocation before the console was had (nothing
    shown, FILES.DIR untouched) or while the screen was being given back
    after a whole conversion (the terminal as at the normal end; with no
    terminal the rows written to standard error are what failed, so none
    is)."""
    mode = case.mode
    if case.at is None:
        return False
    if outcome.rows == [] and outcome.files_dir == mode.untouched():
        return True
    handed_back = reference.summary_rows(mode.entries) if mode.terminal else []
    return outcome.files_dir == mode.expected and outcome.rows == handed_back


def check_files_dir(case, data, context):
    mode = case.mode
    if data == mode.untouched() and context.get("before_emptied", True):
        return
    written = context.get("written_before")
    if context.get("failed_write") is not None:
        # Nothing of the failed write was accepted.
        if data != mode.expected[:written]:
            case.problems.append(f"FILES.DIR {describe_data(data, mode)}, not the {written} "
                                 "bytes written before the failed write")
        return
    if data is None or reference.whole_entries(data, mode.entries) is None:
        case.problems.append(f"FILES.DIR {describe_data(data, mode)}")
    elif written is not None and len(data) < written:
        case.problems.append(f"FILES.DIR lost bytes: {len(data)} of the {written} written before")


def describe_data(data, mode):
    if data is None:
        return "missing"
    if data == mode.untouched():
        return "untouched"
    count = reference.whole_entries(data, mode.entries)
    if count is not None:
        return f"of {count} whole entries of {len(mode.entries)}"
    if mode.expected.startswith(data):
        return f"cut inside an entry ({len(data)} bytes)"
    return f"not the expected output ({len(data)} bytes)"


def call_context(call, calls):
    """What the trace says about the moment of the fault."""
    emptied = [c.index for c in calls if c.target == "files.dir" and c.name == "ftruncate"]
    opened = [c.index for c in calls if c.name == "openat" and '"FILES.DIR"' in c.text
              and c.result is not None and c.result >= 0]
    emptied_at = (emptied or opened or [len(calls) + 1])[0]
    written = sum(c.result for c in calls if c.index < call.index and writes_files_dir(c)
                  and c.result and c.result > 0)
    context = {"before_emptied": call.index <= emptied_at, "written_before": written,
               "failed_write": None}
    if writes_files_dir(call):
        context["failed_write"] = call.index
    return context


def writes_files_dir(call):
    return call.target in ("files.dir", "fifo") and call.name in ("write", "pwrite64", "writev")


def fifo_write_site(call):
    """The call site a FIFO write's failure is reported at: an entry's line
    end is a write of its own."""
    return 20 if split_arguments(call.text[len(call.name) + 1:])[1] == '"\\r\\n"' else 19


def expect_report(case, outcome, number, sites):
    """The run ended through the report of error `number` at one of `sites`."""
    report = reference.report_of(outcome.rows)
    if outcome.code != 2 or report is None or report[0] != number or report[1] not in sites:
        where = " or ".join(str(site) for site in sites)
        case.problems.append(f"not error {number} at {where} with exit 2")


def sweep_call(mode, calls, call, error, baseline):
    case = Case(mode, call.name, None, call=call, error=error)
    cwd = mode.new_folder()
    trace = os.path.join(cwd, "..", os.path.basename(cwd) + ".trace")
    try:
        command = strace_command(mode, [
            "--seccomp-bpf", "-o", trace, "-e", f"trace={call.name}",
            "-e", f"inject={call.name}:error={error}:when={call.ordinal}"])
        outcome = mode.run(command, cwd)
        case.outcome = outcome.summary()
        problem = wrong_call(trace, call, calls, cwd, mode.traced_folder)
        if problem:
            case.problems.append(problem)
        context = call_context(call, calls)
        # EINTR, and EAGAIN on the FIFO (its wait finds room at once), must
        # come to nothing: no byte lost, none written twice.
        harmless = error == "EINTR" or (error == "EAGAIN" and call.target == "fifo")
        if harmless:
            context["failed_write"] = None
        if error == "EIO" and call.target in ("terminal", "pipe"):
            # The screen (with no terminal, standard error) is gone: what
            # this call would have shown or set is lost with it.
            context["screen_lost"] = call.name in ("write", "writev")
            context["mode_lost"] = call.name == "ioctl" and "TCSETS" in call.text
        if harmless:
            if outcome.result() != baseline.result():
                case.problems.append(f"{error} changed the result: "
                                     + differences(outcome, baseline))
        if error == "EPIPE" and call.target == "fifo":
            expect_report(case, outcome, 68, (fifo_write_site(call),))
        if error == "ENXIO":
            expect_report(case, outcome, 68, (16,))
        check_common(case, outcome, context)
        if error == "ENOMEM":
            check_out_of_memory(case, outcome)
    except Exception:  # one case's exception fails that case only
        case.problems.append("exception: " + traceback.format_exc().strip().splitlines()[-1])
    finally:
        shutil.rmtree(cwd, ignore_errors=True)
        if os.path.exists(trace):
            os.unlink(trace)
    return case


def sweep_wait(mode, call, error, baseline):
    """The wait for room, which a run with no fault never makes: the FIFO
    write `call` gets EAGAIN and the wait (ppoll, or pselect6 in a build that
    waits the POSIX way) `error`. The write is tried again: exactly the
    result of the run with no fault."""
    wait = mode.args.wait_call
    case = Case(mode, wait, f"{wait} {error} in the wait after write #{call.ordinal} EAGAIN",
                call=call, error=error)
    cwd = mode.new_folder()
    trace = os.path.join(cwd, "..", os.path.basename(cwd) + ".trace")
    try:
        command = strace_command(mode, [
            "--seccomp-bpf", "-o", trace, "-e", f"trace=write,{wait}",
            "-e", f"inject=write:error=EAGAIN:when={call.ordinal}",
            "-e", f"inject={wait}:error={error}:when=1"])
        outcome = mode.run(command, cwd)
        case.outcome = outcome.summary()
        with open(trace, encoding="utf-8", errors="replace") as f:
            polls = [line for line in f if CALL_LINE.match(line)
                     and CALL_LINE.match(line).group(1) == wait]
        if not (polls and "(INJECTED)" in polls[0] and "/FILES.DIR>" in polls[0]):
            case.problems.append("the fault hit no wait for room in the FIFO: "
                                 + (polls[0].strip()[:110] if polls else f"no {wait}"))
        if outcome.result() != baseline.result():
            case.problems.append(f"{error} changed the result: " + differences(outcome, baseline))
        check_common(case, outcome, {})
    except Exception:
        case.problems.append("exception: " + traceback.format_exc().strip().splitlines()[-1])
    finally:
        shutil.rmtree(cwd, ignore_errors=True)
        if os.path.exists(trace):
            os.unlink(trace)
    return case


def wrong_call(trace, call, calls, folder, traced_folder):
    """Why the fault did not hit the counted call, or None: the calls of its
    name before it must be those of the traced run, and the fault must hit
    the next one, on the same descriptor."""
    same_name = [c for c in calls if c.name == call.name]
    seen = 0
    with open(trace, encoding="utf-8", errors="replace") as f:
        for line in f:
            match = CALL_LINE.match(line)
            if not match or match.group(1) != call.name:
                continue
            seen += 1
            here = Call(0, call.name, seen, line.split(None, 1)[1].rstrip("\n"))
            counted = same_name[seen - 1] if seen <= len(same_name) else None
            if "(INJECTED)" in line:
                if seen != call.ordinal:
                    return f"the fault hit {call.name} #{seen}"
                if counted is None or here.head(folder) != counted.head(traced_folder):
                    return f"the fault hit another call: {here.text[:110]}"
                return None
            if counted is None or here.head(folder) != counted.head(traced_folder):
                return f"{call.name} #{seen} differs from the traced run: {here.text[:110]}"
    return "no call got the fault"


RESULT_PARTS = ("exit code", "screen rows", "FILES.DIR", "terminal mode", "cursor", "wrap")


def differences(outcome, baseline):
    return ", ".join(part for part, a, b in zip(RESULT_PARTS, outcome.result(), baseline.result())
                     if a != b)


def sweep_allocation(mode, at, baseline):
    case = Case(mode, "allocation", None, at=at)
    cwd = mode.new_folder()
    try:
        outcome = mode.run(shim_command(mode, f"FAIL_MALLOC_AT={at}"), cwd)
        case.outcome = outcome.summary()
        check_common(case, outcome, {})
        check_out_of_memory(case, outcome)
        if outcome.code == 0 and outcome.result() != baseline.result():
            case.problems.append("exit 0 but not the result of the run with no fault: "
                                 + differences(outcome, baseline))
    except Exception:
        case.problems.append("exception: " + traceback.format_exc().strip().splitlines()[-1])
    finally:
        shutil.rmtree(cwd, ignore_errors=True)
    return case


def check_out_of_memory(case, outcome):
    """A failed allocation, or a host call out of memory, is error 7 when it
    is reported at all; never a missing listing."""
    if outcome.code == 1:
        case.problems.append("out of memory taken for a missing listing")
    if outcome.code == 2:
        report = reference.report_of(outcome.rows)
        if report and report[0] != 7:
            case.problems.append(f"out of memory reported as error {report[0]}")


def shim_command(mode, setting):
    return ["env", f"LD_PRELOAD={mode.args.shim}:{mode.args.frozen_clock}", setting,
            mode.args.tolvan, mode.argument]


# ---------------------------------------------------------------- a reader that leaves or stalls

# The numbers in /proc/PID/syscall of the calls the program waits in for
# room in a FIFO: ppoll, or pselect6 in a build that waits the POSIX way.
# Python has no table of system calls.
WAIT_NUMBERS = {"ppoll": {"x86_64": 271, "aarch64": 73}.get(platform.machine()),
                "pselect6": {"x86_64": 270, "aarch64": 72}.get(platform.machine())}


def wait_call_of(tolvan):
    """The call the built program waits in: ppoll when it imports it (or, for
    a static program, holds it)."""
    symbols = subprocess.run(["nm", "-D", "--undefined-only", tolvan], capture_output=True,
                             text=True).stdout
    if not symbols.strip():
        symbols = subprocess.run(["nm", tolvan], capture_output=True, text=True).stdout
    return "ppoll" if re.search(r"\bppoll\b", symbols) else "pselect6"
PIPE_SIZE = 4096  # the FIFO is shrunk to a page, so that a short listing fills it many times
BREAK_KEY = b"\x1c"  # Ctrl+\ (SIGQUIT from the terminal)
# How a stalled run is ended: a termination signal (exit 128 + n), or on the
# terminal the break key (exit 0 with no summary).
STALL_ENDINGS = {"headless": [signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGXCPU]}
STALL_ENDINGS["terminal"] = STALL_ENDINGS["headless"] + ["break key"]


class Piped:
    """The listing and FILES.DIR of the cases whose reader leaves or stalls:
    FILES.DIR many times what the shrunk FIFO holds, so that the run is still
    writing when its reader goes, whatever the host keeps in the pipe."""

    def __init__(self):
        probe, other = os.pipe()
        try:
            # What the FIFO holds at most, once shrunk (a page may be larger).
            self.capacity = fcntl.fcntl(probe, F_SETPIPE_SZ, PIPE_SIZE)
        finally:
            os.close(probe)
            os.close(other)
        self.listing = long_listing(8 * self.capacity)
        self.entries = reference.entry_texts(self.listing)
        self.expected = reference.joined(self.entries)
        self.ends = reference.entry_ends(self.entries)

    def leave_after(self):
        """The bytes a reader takes before it leaves: none, one, a few, one
        FIFO's worth, half the output, and the most that still leaves the run
        writing: all but one byte of what the run can have written by then
        (the bytes taken and a full FIFO)."""
        total = len(self.expected)
        return [0, 1, 47, self.capacity, total // 2, total - self.capacity - 1]

    def whole_within(self, size):
        """How many whole entries the first `size` bytes of FILES.DIR hold."""
        return sum(1 for end in self.ends[1:] if end <= size)


F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)


def waits_for_room(pid, path, wait):
    """Whether process `pid` is blocked in `wait` (ppoll or pselect6) for room
    in its file opened on `path`: then it has bytes left to write there and
    stays so until the reader reads or leaves, or a signal comes."""
    try:
        with open(f"/proc/{pid}/syscall") as f:
            fields = f.read().split()
        if int(fields[0]) != WAIT_NUMBERS[wait]:
            return False  # "running" is no number either
        with open(f"/proc/{pid}/mem", "rb") as mem:
            if wait == "ppoll":
                if int(fields[2], 16) != 1:
                    return False
                mem.seek(int(fields[1], 16))
                fd, events, _ = struct.unpack("=ihh", mem.read(8))
                writing = bool(events & select.POLLOUT)
            else:
                # pselect6(nfds, readfds, writefds, ...): the one descriptor
                # in the write set.
                count, written = int(fields[1], 16), int(fields[3], 16)
                if written == 0:
                    return False
                mem.seek(written)
                bits = int.from_bytes(mem.read((count + 7) // 8), "little")
                fd, writing = count - 1, bool(bits >> (count - 1) & 1)
        return writing and os.readlink(f"/proc/{pid}/fd/{fd}") == path
    except (OSError, ValueError, IndexError, struct.error):
        return False


def start(mode, cwd):
    """The program started as the mode runs it, with no tracer."""
    command = [mode.args.tolvan, mode.argument]
    if mode.terminal:
        return runner.InTerminal(command, cwd, env=mode.environment(), keys=TYPED_AHEAD)
    return runner.Headless(command, cwd, env=mode.environment())


def wait_for_state(started, predicate):
    """Waits, within the bound, until `predicate()` holds, reading a
    terminal's output meanwhile so that the run never waits for it."""
    if isinstance(started, runner.InTerminal):
        return started.wait_until(predicate, RUN_BOUND)
    deadline = time.monotonic() + RUN_BOUND
    while not predicate():
        if time.monotonic() > deadline or started.process.poll() is not None:
            return predicate()
        time.sleep(0.002)  # polling for the state, within the bound
    return True


def finished(mode, started):
    run = started.finish(RUN_BOUND)
    if mode.terminal:
        screen = runner.screen(run.output, mode.args.screen_dump)
        return Outcome(run, screen.trimmed(), screen)
    return Outcome(run, run.stderr_rows(), None)


def check_handed_back(case, outcome):
    if case.mode.terminal:
        if not outcome.run.terminal_restored():
            case.problems.append("terminal mode not restored")
        if not outcome.screen.cursor_visible:
            case.problems.append("cursor left hidden")
        if not outcome.screen.autowrap:
            case.problems.append("wrapping left off")


class ReadEnd:
    """The FIFO's read end, opened before the run; closed once."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)

    def read(self, size):
        """Up to `size` bytes, b"" when none waits."""
        try:
            return os.read(self.fd, size)
        except BlockingIOError:
            return b""

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1


def piped_case(mode, piped, kind, label, body):
    """Runs `body(case, started, reader)` on a run of the long listing into a
    shrunk FIFO, once the run waits for room in it."""
    case = Case(mode, kind, label)
    cwd = mode.new_folder(piped.listing)
    fifo = os.path.realpath(os.path.join(cwd, "FILES.DIR"))
    reader = ReadEnd(fifo)
    started = None
    try:
        fcntl.fcntl(reader.fd, F_SETPIPE_SZ, PIPE_SIZE)
        started = start(mode, cwd)
        if not wait_for_state(started, lambda: waits_for_room(started.pid, fifo, mode.args.wait_call)):
            case.problems.append("the run never waited for room in the FIFO")
        body(case, started, reader)
    except Exception:
        case.problems.append("exception: " + traceback.format_exc().strip().splitlines()[-1])
    finally:
        if started is not None and started.process.poll() is None:
            runner.kill_group(started.pid)
            started.process.wait()
        reader.close()
        shutil.rmtree(cwd, ignore_errors=True)
    return case


def reader_leaves(mode, piped, count):
    """The reader takes `count` bytes once the run waits for room, then
    leaves: the run, still writing, ends with error 68 at an entry or its
    line end, the reader holding the first `count` bytes."""

    def body(case, started, reader):
        taken = bytearray()

        def take():
            if len(taken) < count:
                taken.extend(reader.read(count - len(taken)))
            return len(taken) == count

        if not case.problems and not wait_for_state(started, take):
            case.problems.append(f"the FIFO gave {len(taken)} bytes, not {count}")
        reader.close()  # the reader leaves
        outcome = finished(mode, started)
        case.outcome = outcome.summary()
        expect_report(case, outcome, 68, (19, 20))
        if len(taken) == count and bytes(taken) != piped.expected[:count]:
            case.problems.append(f"the {count} bytes the reader got are not the output's first")
        # Shown: the entries written whole, at least those the reader took,
        # at most those and what the FIFO held.
        shown = range(piped.whole_within(count), piped.whole_within(count + piped.capacity) + 1)
        if not any(outcome.rows[:-1] == reference.before_report(piped.entries, n)
                   for n in shown):
            case.problems.append(f"screen rows {outcome.rows!r}")
        check_handed_back(case, outcome)

    return piped_case(mode, piped, "reader leaves", f"reader leaves after {count} bytes", body)


def reader_stalls(mode, piped, ending):
    """The reader never reads: the run fills the FIFO and waits for room,
    where `ending` (a termination signal, or the break key) gets in."""
    label = ending if isinstance(ending, str) else signal.Signals(ending).name

    def body(case, started, reader):
        # Sent even when the run was not seen waiting: whether it ends on it
        # then tells more.
        if isinstance(ending, str):
            os.write(started.master, BREAK_KEY)
        else:
            os.kill(started.pid, ending)
        outcome = finished(mode, started)
        case.outcome = outcome.summary()
        expected_code = 0 if isinstance(ending, str) else 128 + ending
        if outcome.code != expected_code:
            case.problems.append(f"exit code {outcome.code}, not {expected_code}")
        # The run has ended: what the FIFO holds is all it took.
        received = bytearray()
        while chunk := reader.read(1 << 16):
            received += chunk
        # Whatever the FIFO took, in order and once; never all of it.
        if not (0 < len(received) < len(piped.expected)
                and piped.expected.startswith(received)):
            case.problems.append(f"the FIFO got {len(received)} bytes, not a part of the output "
                                 "from its start")
        # The entries written whole were shown, and no summary.
        written = piped.whole_within(len(received))
        if outcome.rows != reference.trimmed(reference.shown_rows(piped.entries, written)):
            case.problems.append(f"screen rows {outcome.rows!r} after {written} entries")
        check_handed_back(case, outcome)

    return piped_case(mode, piped, "reader stalls", f"reader stalls, then {label}", body)


# ---------------------------------------------------------------- the sweep

def baseline_case(mode):
    """The run with no fault, under strace as the faulted runs are: it must
    be the reference conversion. Returns (case, outcome, calls)."""
    case = Case(mode, "baseline", "the run with no fault, traced")
    cwd = mode.new_folder()
    trace = os.path.join(mode.base, f"{mode.name}.trace")
    outcome, calls = None, []
    mode.traced_folder = cwd
    try:
        outcome = mode.run(strace_command(mode, ["-k", "-o", trace]), cwd)
        case.outcome = outcome.summary()
        if outcome.code != 0:
            case.problems.append(f"exit code {outcome.code}")
        if outcome.files_dir != mode.expected:
            case.problems.append("FILES.DIR is not the expected conversion")
        if outcome.rows != reference.summary_rows(mode.entries):
            case.problems.append(f"screen rows {outcome.rows!r}")
        if mode.terminal and not (outcome.run.terminal_restored() and
                                  outcome.screen.cursor_visible and outcome.screen.autowrap):
            case.problems.append("terminal not given back")
        calls = parse_trace(trace, os.path.realpath(mode.args.tolvan), mode.fifo)
        if not any(c.own for c in calls):
            case.problems.append("no call of the program's own found in the trace "
                                 "(strace -k gave no stacks?)")
    except Exception:
        case.problems.append("exception: " + traceback.format_exc().strip().splitlines()[-1])
    finally:
        shutil.rmtree(cwd, ignore_errors=True)
    return case, outcome, calls


def allocation_count(mode):
    cwd = mode.new_folder()
    count_file = os.path.join(mode.base, f"{mode.name}.allocations")
    try:
        mode.run(shim_command(mode, f"FAIL_MALLOC_COUNT={count_file}"), cwd)
        with open(count_file) as f:
            return int(f.read().strip())
    finally:
        shutil.rmtree(cwd, ignore_errors=True)


def report(cases, calls_by_mode, args):
    table = collections.OrderedDict()
    for case in cases:
        if case.kind == "baseline":
            continue
        row = table.setdefault((case.mode.name, case.kind), {
            "calls": set(), "faults": 0, "failed": 0, "outcomes": collections.Counter()})
        row["calls"].add(case.call.ordinal if case.call else case.at or case.label)
        row["faults"] += 1
        row["failed"] += 1 if case.problems else 0
        row["outcomes"][case.outcome] += 1
    print(f"{'mode':<13} {'call':<14} {'calls':>5} {'faults':>6} {'failed':>6}  outcomes")
    for (mode, kind), row in table.items():
        outcomes = ", ".join(f"{name} {n}" for name, n in sorted(row["outcomes"].items()))
        print(f"{mode:<13} {kind:<14} {len(row['calls']):>5} {row['faults']:>6} "
              f"{row['failed']:>6}  {outcomes}")
    for mode, calls in calls_by_mode.items():
        other = collections.Counter(c.name for c in calls if not c.own)
        skipped = collections.Counter(c.name for c in calls if c.own and not swept(c, args))
        print(f"{mode}: {sum(other.values())} calls of the loader and the C library's start "
              f"and end not swept; of the program's own not swept: "
              + (", ".join(f"{n} {k}" for n, k in sorted(skipped.items())) or "none"))
    ruled_out = sorted({c.name for calls in calls_by_mode.values() for c in calls
                        if c.own and c.name in NEVER_FAIL})
    for name in ruled_out:
        print(f"not swept by rule: {name}: {NEVER_FAIL[name]}")


def failure_lines(failed):
    """One line per failed case; runs of allocations in a row that failed
    alike share one line."""
    lines, run = [], []

    def flush():
        if run:
            first, last = run[0], run[-1]
            numbers = f"#{first.at}" if first is last else f"#{first.at} to #{last.at}"
            lines.append(f"{first.mode.name}: allocation {numbers}: {first.outcome}: "
                         + "; ".join(first.problems))
            run.clear()

    for case in failed:
        if case.at is None:
            flush()
            lines.append(case.describe() + ": " + "; ".join(case.problems))
            continue
        if run and not (run[-1].mode is case.mode and run[-1].at + 1 == case.at
                        and run[-1].problems == case.problems
                        and run[-1].outcome == case.outcome):
            flush()
        run.append(case)
    flush()
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", help="the build folder (with tests built)")
    parser.add_argument("--tolvan")
    parser.add_argument("--shim")
    parser.add_argument("--screen-dump")
    parser.add_argument("--frozen-clock", help="the stopped-clock shim (libfrozen_clock.so)")
    parser.add_argument("--jobs", type=int,
                        default=int(os.environ.get("TOLVAN_SWEEP_JOBS", len(os.sched_getaffinity(0)))))
    parser.add_argument("--mode", choices=tuple(MODES), action="append")
    parser.add_argument("--no-allocations", action="store_true",
                        help="sweep the host calls only (a sanitizer build has its own allocator)")
    args = parser.parse_args()
    if args.build:
        args.tolvan = args.tolvan or os.path.join(args.build, "tolvan")
        args.shim = args.shim or os.path.join(args.build, "tests", "libfail_malloc.so")
        args.screen_dump = args.screen_dump or os.path.join(args.build, "tests", "screen_dump")
        args.frozen_clock = args.frozen_clock or os.path.join(args.build, "tests",
                                                              "libfrozen_clock.so")
    if not (args.tolvan and args.screen_dump and args.frozen_clock
            and (args.shim or args.no_allocations)):
        parser.error("give --build, or --tolvan, --shim, --screen-dump and --frozen-clock")
    args.tolvan = os.path.abspath(args.tolvan)
    args.wait_call = wait_call_of(args.tolvan)
    args.frozen_clock = os.path.abspath(args.frozen_clock)
    args.shim = os.path.abspath(args.shim) if args.shim else None
    if shutil.which("strace") is None:
        sys.exit("fault sweep: strace is not installed")
    with open(args.tolvan, "rb") as f:
        args.sanitized = b"__asan_init" in f.read()
    if args.sanitized:
        # The sanitizer's allocator owns malloc and the memory calls.
        print("sanitizer build: allocations and memory calls are not swept")
        args.no_allocations = True

    base = tempfile.mkdtemp(prefix="tolvan-sweep-")
    cases, calls_by_mode, piped = [], {}, None
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            futures = []
            for name in args.mode or tuple(MODES):
                mode = Mode(name, args, base)
                case, baseline, calls = baseline_case(mode)
                cases.append(case)
                if case.problems:
                    continue
                calls_by_mode[name] = calls
                for call in calls:
                    if swept(call, args):
                        for error in errnos_for(call):
                            futures.append(pool.submit(sweep_call, mode, calls, call, error,
                                                       baseline))
                if mode.fifo:
                    # The wait after the first entry's text and after its line end.
                    for call in [c for c in calls if c.target == "fifo" and c.name == "write"][:2]:
                        wait = args.wait_call
                        for error in errnos_for(Call(0, wait, 1, wait + "(")):
                            futures.append(pool.submit(sweep_wait, mode, call, error, baseline))
                    if WAIT_NUMBERS[args.wait_call] is None:
                        print(f"{name}: no reader leaves or stalls: the number of {wait} "
                              f"on {platform.machine()} is not known here")
                    else:
                        piped = piped or Piped()
                        for count in piped.leave_after():
                            futures.append(pool.submit(reader_leaves, mode, piped, count))
                        for ending in STALL_ENDINGS["terminal" if mode.terminal else "headless"]:
                            futures.append(pool.submit(reader_stalls, mode, piped, ending))
                if not args.no_allocations:
                    counting = Case(mode, "baseline", "counting the allocations")
                    try:
                        count = allocation_count(mode)
                    except Exception:
                        count = 0
                        counting.problems.append(
                            "exception: " + traceback.format_exc().strip().splitlines()[-1])
                    cases.append(counting)
                    for at in range(1, count + 1):
                        futures.append(pool.submit(sweep_allocation, mode, at, baseline))
            cases += [f.result() for f in futures]
    finally:
        shutil.rmtree(base, ignore_errors=True)

    report(cases, calls_by_mode, args)
    failed = [c for c in cases if c.problems]
    baselines = [c for c in cases if c.kind == "baseline"]
    print(f"{len(cases) - len(baselines)} faults injected: "
          f"{sum(1 for c in cases if c.call)} failed host calls, "
          f"{sum(1 for c in cases if c.at)} failed allocations, "
          f"{sum(1 for c in cases if c.kind in ('reader leaves', 'reader stalls'))} FIFO "
          "readers that left or stalled")
    for line in failure_lines(failed):
        print("FAIL " + line)
    print(f"{len(cases) - len(failed)} passed, {len(failed)} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
