#!/usr/bin/env python3
"""Fault matrix: the real faults that neither the fault sweep (one failed
call at a time) nor the C++ suite makes: a small tmpfs filled up, a
read-only mount, the listing removed between its existence test and its
open (a real race, widened by strace holding the open), termination signals
mid-run with no terminal, a file-size limit of exactly the whole output, and
a refusal of the host's (as the user nobody) seen on a terminal. For each it
checks the exit code, the report row, FILES.DIR, and on the terminal that it
was given back as it was found.

Usage: fault_matrix.py --build BUILD_DIR
  (or --tolvan PATH --screen-dump PATH)

Cases that need what the host may not allow (mounting, strace, becoming
nobody) are skipped with the reason. An exception in a case fails that case
only. Ends with "fault matrix: N passed, M failed, K skipped" and a non-zero
exit code when a check failed.
"""

import argparse
import concurrent.futures
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
sys.path.insert(0, os.path.join(HERE, "..", "bench"))
import gen_listing  # noqa: E402  (the benchmark's listing generator)
import reference  # noqa: E402
import runner  # noqa: E402
from reference import BANNER  # noqa: E402

OLD_CONTENT = b"OLD FILES.DIR CONTENT\r\n"
HOLD_SECONDS = 5  # how long strace holds the open of the listing


class Matrix:
    def __init__(self, tolvan, screen_dump, base):
        self.tolvan = tolvan
        self.screen_dump = screen_dump
        self.base = base
        self.passed = 0
        self.failed = []
        self.skipped = []
        self.cases = {}  # case -> checks passed
        self.lock = threading.Lock()  # some cases run side by side

    def check(self, case, what, condition, detail=""):
        with self.lock:
            self.record(case, what, condition, detail)

    def record(self, case, what, condition, detail):
        if condition:
            self.passed += 1
            self.cases[case] = self.cases.get(case, 0) + 1
        else:
            self.failed.append(f"{case}: {what}" + (f" ({detail})" if detail else ""))
            print(f"FAIL {case}: {what}" + (f"\n     {detail}" if detail else ""), flush=True)

    def skip(self, case, reason):
        self.skipped.append(f"{case}: {reason}")

    def check_report(self, case, code, rows, error_number, rows_before):
        """The run stopped with the report of `error_number` on the row after
        `rows_before`."""
        self.check(case, "exit code 2 after a report", code == 2, f"exit code {code}")
        report = reference.report_of(rows)
        self.check(case, f"report of error {error_number} below {len(rows_before)} rows",
                   report is not None and report[0] == error_number
                   and rows[:-1] == rows_before and len(rows) == len(rows_before) + 1,
                   f"rows {rows!r}")

    def new_folder(self, name):
        """A folder every user may enter and write, for the unprivileged runs."""
        path = os.path.join(self.base, name)
        os.makedirs(path)
        os.chmod(path, 0o777)
        return path


def write(path, data, mode=0o644):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def read(path):
    with open(path, "rb") as f:
        return f.read()


# ---------------------------------------------------------------- the cases

def exact_file_size_limit(m, listing, entries):
    case = "file-size limit exactly the whole output"
    cwd = m.new_folder("fsize-exact")
    output = reference.joined(entries)
    run = runner.run_headless(runner.with_file_size_limit([m.tolvan, listing], len(output)), cwd)
    m.check(case, "exit code 0", run.exit_code == 0, f"exit code {run.exit_code}")
    m.check(case, "FILES.DIR complete", read(os.path.join(cwd, "FILES.DIR")) == output)
    m.check(case, "summary shown", run.stderr_rows() == reference.summary_rows(entries),
            f"rows {run.stderr_rows()[-3:]!r}")


def can_mount(m):
    probe = m.new_folder("mount-probe")
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", probe],
                          capture_output=True, text=True)
    if done.returncode != 0:
        return False, (done.stderr.strip() or "mount failed")
    subprocess.run(["umount", probe], check=True)
    return True, ""


def full_disk_on_small_tmpfs(m, listing, entries):
    case = "full disk (a 64 KiB tmpfs)"
    mountpoint = m.new_folder("small-tmpfs")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0777", "tmpfs", mountpoint],
                   check=True)
    try:
        run = runner.run_headless([m.tolvan, listing], mountpoint)
        data = read(os.path.join(mountpoint, "FILES.DIR"))
    finally:
        subprocess.run(["umount", mountpoint], check=True)
    output = reference.joined(entries)
    m.check(case, "the disk filled before the end", 0 < len(data) < len(output),
            f"{len(data)} of {len(output)} bytes")
    m.check(case, "FILES.DIR is the start of the output", output.startswith(data))
    # The entries whose text and line end went in whole were shown.
    shown = sum(1 for end in reference.entry_ends(entries)[1:] if end <= len(data))
    m.check_report(case, run.exit_code, run.stderr_rows(), 61,
                   reference.before_report(entries, shown))


def read_only_mount(m, listing_data):
    for label, existing in (("FILES.DIR missing", False), ("FILES.DIR there", True)):
        case = f"read-only mount ({label})"
        mountpoint = m.new_folder(f"ro-{existing}")
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mountpoint], check=True)
        try:
            write(os.path.join(mountpoint, "LIST.BBS"), listing_data)
            if existing:
                write(os.path.join(mountpoint, "FILES.DIR"), OLD_CONTENT)
            subprocess.run(["mount", "-o", "remount,ro", mountpoint], check=True)
            run = runner.run_headless([m.tolvan, "LIST.BBS"], mountpoint)
            m.check_report(case, run.exit_code, run.stderr_rows(), 70, [BANNER, "", ""])
            path = os.path.join(mountpoint, "FILES.DIR")
            if existing:
                m.check(case, "FILES.DIR unchanged", read(path) == OLD_CONTENT)
            else:
                m.check(case, "no FILES.DIR made", not os.path.exists(path))
        finally:
            subprocess.run(["umount", mountpoint], check=True)


def refusal_in_a_terminal(m, listing_data):
    """A read-only FILES.DIR as the user nobody: the host's own refusal, on a
    real terminal, which must be given back as it was."""
    case = "read-only FILES.DIR, as nobody, in a terminal"
    cwd = m.new_folder("read-only")
    write(os.path.join(cwd, "LIST.BBS"), listing_data)
    write(os.path.join(cwd, "FILES.DIR"), OLD_CONTENT, 0o444)
    run = runner.run_in_terminal(runner.as_user([m.tolvan, "LIST.BBS"], "nobody"), cwd)
    screen = runner.screen(run.output, m.screen_dump)
    m.check_report(case, run.exit_code, screen.trimmed(), 75, [BANNER, "", ""])
    m.check(case, "FILES.DIR unchanged", read(os.path.join(cwd, "FILES.DIR")) == OLD_CONTENT)
    m.check(case, "terminal mode restored", run.terminal_restored())
    m.check(case, "cursor shown, wrapping on", screen.cursor_visible and screen.autowrap)


def traced_open_stopped(strace_pid, path):
    """The pid of the traced tolvan when it is held at the entry of its open
    of `path`, else None."""
    try:
        with open(f"/proc/{strace_pid}/task/{strace_pid}/children") as f:
            children = f.read().split()
    except OSError:
        return None
    for child in children:
        try:
            with open(f"/proc/{child}/syscall") as f:
                fields = f.read().split()
            with open(f"/proc/{child}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            names = []
            # openat's path is its second argument; open's (musl's call), its first.
            for argument in (fields[2], fields[1]):
                try:
                    with open(f"/proc/{child}/mem", "rb") as mem:
                        # To the end of its page first: the name may be the
                        # last string of the stack (an argument), whose
                        # mapping ends there.
                        address = int(argument, 16)
                        mem.seek(address)
                        text = mem.read(4096 - address % 4096)
                        if b"\0" not in text:
                            text += mem.read(4096)
                        names.append(text.split(b"\0", 1)[0])
                except (OSError, ValueError, OverflowError):
                    continue
        except (OSError, ValueError, OverflowError, IndexError):
            continue
        # Held by the tracer in an open (the only call that stops) of the path.
        if state == "t" and path.encode() in names:
            return child
    return None


def vanishing_listing(m, listing_data, label, error_number, remove):
    """The listing (or its directory) is removed between the existence test
    and the open: strace holds the open of the listing at its entry while the
    file goes, a real race widened rather than a faked error."""
    case = f"listing removed between its test and its open ({label})"
    cwd = m.new_folder(f"vanish-{remove}")
    folder = os.path.join(cwd, "AREA")
    os.mkdir(folder)
    listing = os.path.join(folder, "LIST.BBS")
    write(listing, listing_data)
    write(os.path.join(cwd, "FILES.DIR"), OLD_CONTENT)
    # Only the opens stop the program (seccomp), and only the listing's is held
    # (by openat, or by open where the C library takes it: musl).
    command = ["strace", "-f", "-qq", "-o", "/dev/null", "--seccomp-bpf", "-P", listing,
               "-e", "trace=/^open(at)?$",
               "-e", f"inject=/^open(at)?$:delay_enter={HOLD_SECONDS * 1000000}", m.tolvan, listing]
    # A sanitizer build's leak check cannot run under strace.
    tracer = runner.Headless(command, cwd, env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    deadline = time.monotonic() + runner.TIMEOUT
    held = None
    while held is None and tracer.process.poll() is None and time.monotonic() < deadline:
        held = traced_open_stopped(tracer.pid, listing)
        if held is None:
            time.sleep(0.005)  # polling for the state: the hold
    m.check(case, "the open of the listing was held", held is not None)
    if held is not None:
        if remove == "file":
            os.unlink(listing)
        else:
            shutil.rmtree(folder)
    run = tracer.finish()
    m.check_report(case, run.exit_code, run.stderr_rows(), error_number, [BANNER, "", ""])
    m.check(case, "FILES.DIR untouched", read(os.path.join(cwd, "FILES.DIR")) == OLD_CONTENT)


def signal_headless(m, listing, entries, signal_number):
    """A termination signal mid-run with no terminal. The run is stopped
    (SIGSTOP) once FILES.DIR has grown, so that it is surely mid-run when the
    signal comes; it acts at the next progress text or poll."""
    name = signal.Signals(signal_number).name
    case = f"{name} mid-run, no terminal"
    cwd = m.new_folder(f"signal-headless-{name}")
    files_dir = os.path.join(cwd, "FILES.DIR")
    started = runner.Headless([m.tolvan, listing], cwd)
    deadline = time.monotonic() + runner.TIMEOUT
    while (started.process.poll() is None and time.monotonic() < deadline
           and (not os.path.exists(files_dir) or os.path.getsize(files_dir) == 0)):
        time.sleep(0.001)  # polling for the state: FILES.DIR has grown
    os.kill(started.pid, signal.SIGSTOP)
    _, status = os.waitpid(started.pid, os.WUNTRACED)
    stopped = os.WIFSTOPPED(status)
    m.check(case, "stopped mid-run", stopped, "the run ended before the signal")
    if stopped:
        os.kill(started.pid, signal_number)
        os.kill(started.pid, signal.SIGCONT)
    run = started.finish()
    if not stopped:
        return
    m.check(case, f"exit code {128 + signal_number}", run.exit_code == 128 + signal_number,
            f"exit code {run.exit_code}")
    written = reference.whole_entries(read(files_dir), entries)
    m.check(case, "FILES.DIR holds whole entries from the start",
            written is not None and 0 < written < len(entries), f"{written} entries")
    if written:
        # At most the entry whose progress text was due is written, not shown.
        rows = run.stderr_rows()
        m.check(case, "the screen shows the last entry written or the one before",
                rows in (reference.trimmed(reference.shown_rows(entries, written)),
                         reference.trimmed(reference.shown_rows(entries, written - 1))),
                f"rows {rows!r}")


# ---------------------------------------------------------------- running

def guarded(m, name, body, *arguments):
    """Runs one case; an exception fails that case and the others go on."""
    try:
        body(m, *arguments)
    except Exception:
        m.check(name, "ran without an exception", False, traceback.format_exc().strip())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", help="the build folder (with tests built)")
    parser.add_argument("--tolvan")
    parser.add_argument("--screen-dump")
    args = parser.parse_args()
    if args.build:
        args.tolvan = args.tolvan or os.path.join(args.build, "tolvan")
        args.screen_dump = args.screen_dump or os.path.join(args.build, "tests", "screen_dump")
    if not (args.tolvan and args.screen_dump):
        parser.error("give --build, or --tolvan and --screen-dump")

    base = tempfile.mkdtemp(prefix="tolvan-faults-")
    os.chmod(base, 0o755)
    # A copy the user nobody may run, wherever the build lies (a clone in a
    # 0700 folder included).
    os.makedirs(os.path.join(base, "bin"))
    program = os.path.join(base, "bin", "tolvan")
    shutil.copy(args.tolvan, program)
    os.chmod(program, 0o755)
    m = Matrix(program, os.path.abspath(args.screen_dump), base)
    try:
        small = b"".join(line + b"\r\n" for line in gen_listing.generate(40, seed=7))
        big = b"".join(line + b"\r\n" for line in gen_listing.generate(20000, seed=8))
        # Long enough (seconds) that a slow machine still catches it mid-run.
        long = b"@C:\\LONG\r\n" + b"".join(b"F%07d.ZIP  x\r\n" % i for i in range(500000))
        data = m.new_folder("data")
        paths = {}
        for name, content in (("SMALL.BBS", small), ("BIG.BBS", big), ("LONG.BBS", long)):
            paths[name] = os.path.join(data, name)
            write(paths[name], content)

        guarded(m, "file-size limit", exact_file_size_limit, paths["SMALL.BBS"],
                reference.entry_texts(small))
        mountable, why = can_mount(m)
        if mountable:
            guarded(m, "full disk (a 64 KiB tmpfs)", full_disk_on_small_tmpfs,
                    paths["BIG.BBS"], reference.entry_texts(big))
            guarded(m, "read-only mount", read_only_mount, small)
        else:
            m.skip("full disk (a 64 KiB tmpfs)", f"mounting is not allowed here: {why}")
            m.skip("read-only mount", f"mounting is not allowed here: {why}")
        if os.geteuid() == 0 and shutil.which("setpriv") is None:
            m.skip("refusal in a terminal", "running as root without setpriv to become nobody")
        else:
            guarded(m, "refusal in a terminal", refusal_in_a_terminal, small)
        for signal_number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            guarded(m, f"{signal.Signals(signal_number).name} mid-run, no terminal",
                    signal_headless, paths["LONG.BBS"], reference.entry_texts(long),
                    signal_number)
        probe = (subprocess.run(["strace", "-qq", "-o", "/dev/null", "true"],
                                capture_output=True) if shutil.which("strace") else None)
        if probe is None or probe.returncode != 0:
            m.skip("listing removed between its test and its open",
                   "strace is not installed" if probe is None
                   else "strace cannot trace here: " + probe.stderr.decode().strip())
        else:
            # Both hold their open for the same seconds: side by side.
            with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
                for label, error_number, remove in (("the file", 53, "file"),
                                                     ("its directory", 76, "directory")):
                    pool.submit(guarded, m, f"listing removed ({label})", vanishing_listing,
                                small, label, error_number, remove)
    finally:
        shutil.rmtree(base, ignore_errors=True)

    failed_cases = {line.split(": ", 1)[0] for line in m.failed}
    for case, count in m.cases.items():
        if case not in failed_cases:
            print(f"ok   {case} ({count} checks)")
    for line in m.skipped:
        print("skipped:", line)
    print(f"fault matrix: {m.passed} passed, {len(m.failed)} failed, {len(m.skipped)} skipped")
    sys.exit(1 if m.failed else 0)


if __name__ == "__main__":
    main()
