#!/usr/bin/env python3
"""Fault matrix: drives the built tolvan through the failures a real host
can hand it and checks, for each, the exit code, the run-time error report
row, that FILES.DIR holds exactly the bytes that were accepted, and, in a
pseudo-terminal, that the terminal settings after the run equal those before.

Usage: fault_matrix.py PATH/TO/tolvan

Cases that need something the host may not allow (mounting a tmpfs, tracing
with strace to widen a race) are skipped with the reason when it is missing.
Refusals of access are tested as the user nobody when running as root, since
root is granted every access. Ends with "fault matrix: N passed, M failed" and
a non-zero exit code when any check failed.
"""

import errno
import fcntl
import os
import re
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "bench"))
import gen_listing  # noqa: E402  (the benchmark's listing generator)

BANNER = "WildCat *.BBS To TBBS *.DIR convertion utility 0.1"
REPORT = re.compile(r"^Error (\d+) at pgm-ctr: (\d+)$")
ROWS, COLUMNS = 25, 80
PROGRESS_ROW = 5
SCREEN_TEXT_LENGTH = 79
STATE_TIMEOUT = 60.0  # seconds to wait for a state before the check fails


# ---------------------------------------------------------------- reference

def listing_lines(data):
    """The lines of a listing by its framing: CR ends a line, one LF after it
    belongs to the line end, the first Ctrl-Z ends the listing."""
    end = data.find(b"\x1a")
    if end >= 0:
        data = data[:end]
    lines, i = [], 0
    while i < len(data):
        cr = data.find(b"\r", i)
        if cr < 0:
            lines.append(data[i:])
            break
        lines.append(data[i:cr])
        i = cr + 1
        if i < len(data) and data[i] == 0x0A:
            i += 1
    return lines


def entry_texts(data):
    """The FILES.DIR lines (without line ends) a listing converts to."""
    path, entries = b"", []
    for line in listing_lines(data):
        if line[:1] == b"@":
            path = line[1:] if line[1:].endswith(b"\\") else line[1:] + b"\\"
            continue
        name = line[:13].replace(b" ", b"")
        entries.append(path + name + b" " + name + b" " + line[12:].lstrip(b" "))
    return entries


def cp437_symbols(data):
    """How the screen shows bytes (the listings here hold no control bytes;
    0xFF is drawn as a plain blank)."""
    return "".join(" " if b == 0xFF else bytes([b]).decode("cp437") for b in data)


def progress_row(entries, shown):
    """Row 5 after the first `shown` entries were shown: each screen text
    overwrites only its own cells."""
    row = [" "] * COLUMNS
    for text in entries[:shown]:
        for i, symbol in enumerate(cp437_symbols(text[:SCREEN_TEXT_LENGTH])):
            row[i] = symbol
    return "".join(row).rstrip(" ")


def trimmed(rows):
    """Rows as the screen gives them back: up to the last non-blank one."""
    rows = list(rows)
    while rows and not rows[-1]:
        rows.pop()
    return rows


def shown_rows(entries, shown):
    """The rows above the cursor after `shown` entries were shown; the cursor
    then stands at the start of the next row."""
    if shown == 0:
        return [BANNER, "", ""]
    return [BANNER, "", "", "", progress_row(entries, shown)]


def before_report(entries, shown):
    """The rows above a report: it begins on the row below the cursor."""
    return shown_rows(entries, shown) + ([""] if shown else [])


def joined(entries):
    return b"".join(e + b"\r\n" for e in entries)


def whole_entries(data, entries):
    """How many whole entries `data` is, or None when it is not a run of
    whole entries from the start of the expected output."""
    offset = 0
    for count, entry in enumerate(entries):
        if offset == len(data):
            return count
        line = entry + b"\r\n"
        if data[offset:offset + len(line)] != line:
            return None
        offset += len(line)
    return len(entries) if offset == len(data) else None


# ---------------------------------------------------------------- running

class Result:
    def __init__(self, exit_code, rows, output=b""):
        self.exit_code = exit_code
        self.rows = rows      # the screen's rows, trailing blanks dropped
        self.output = output  # the raw terminal output (pty runs)


def as_root():
    return os.geteuid() == 0


def unprivileged(command):
    """Root passes every permission check; the refusals need another user."""
    if not as_root():
        return command
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + command


def limits(file_size):
    """A pre-exec function that sets a byte-exact file-size limit, with the
    signal ignored so that writes come back short or with EFBIG."""
    def apply():
        if file_size is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))
    return apply


def run_headless(command, cwd, file_size=None):
    """In a new session, so /dev/tty cannot be opened: the screen's rows
    arrive on standard error at the end."""
    done = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                          start_new_session=True, preexec_fn=limits(file_size),
                          timeout=STATE_TIMEOUT)
    if done.stdout:
        return Result(done.returncode, ["(standard output used: %r)" % done.stdout[:80]])
    return Result(done.returncode, stderr_rows(done.stderr))


def stderr_rows(data):
    rows = data.decode("utf-8", "replace").split("\n")
    if rows[-1] == "":
        rows.pop()
    return rows


END_MARK = b"<end of the run>"


class Pty:
    """A pseudo-terminal of 25 x 80 whose slave side stays open here, so that
    `stty -g` can read its settings before and after the run."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        self.slave_name = os.ttyname(self.slave)

    def settings(self):
        return subprocess.run(["stty", "-g"], stdin=self.slave, capture_output=True,
                              text=True, check=True).stdout.strip()

    def start(self, command, cwd, file_size=None):
        pid = os.fork()
        if pid == 0:
            try:
                os.close(self.master)
                os.setsid()
                fd = os.open(self.slave_name, os.O_RDWR)  # becomes the controlling terminal
                fcntl.ioctl(fd, termios.TIOCSCTTY, 0)
                for target in (0, 1, 2):
                    os.dup2(fd, target)
                os.chdir(cwd)
                limits(file_size)()
                os.execvp(command[0], command)
            finally:
                os._exit(127)
        return pid

    def read_available(self, wait):
        """What the terminal has sent; waits up to `wait` seconds for the first byte."""
        data = b""
        ready, _, _ = select.select([self.master], [], [], wait)
        while ready:
            try:
                chunk = os.read(self.master, 1 << 16)
            except OSError as error:
                if error.errno == errno.EIO:
                    break
                raise
            if not chunk:
                break
            data += chunk
            ready, _, _ = select.select([self.master], [], [], 0)
        return data

    def finish(self, pid):
        """Reads everything until the process has ended; returns (exit code, output)."""
        output = b""
        deadline = time.monotonic() + STATE_TIMEOUT
        while True:
            output += self.read_available(0.05)
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                # The terminal passes output on in order but not at once: what
                # the run wrote last is all read once a mark written after it is.
                os.write(self.slave, END_MARK)
                while not output.endswith(END_MARK) and time.monotonic() < deadline:
                    output += self.read_available(0.05)
                return os.waitstatus_to_exitcode(status), output.removesuffix(END_MARK)
            if time.monotonic() > deadline:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                return None, output

    def close(self):
        os.close(self.master)
        os.close(self.slave)


def run_in_pty(command, cwd, file_size=None):
    pty = Pty()
    try:
        before = pty.settings()
        code, output = pty.finish(pty.start(command, cwd, file_size))
        after = pty.settings()
    finally:
        pty.close()
    return Result(code, Screen(output).rows(), output), before, after


class Screen:
    """Just enough of a VT terminal to read back what the program drew:
    cursor positioning, erasing, colours (ignored), modes (wrap only), line
    feeds and UTF-8 text. A sequence it does not know is kept in `unknown`."""

    def __init__(self, output):
        self.cells = [[" "] * COLUMNS for _ in range(ROWS)]
        self.row = self.column = 0
        self.wrap = True
        self.unknown = []
        self.feed(output.decode("utf-8", "replace"))

    def feed(self, text):
        i = 0
        while i < len(text):
            c = text[i]
            if c == "\x1b":
                i = self.escape(text, i)
                continue
            if c == "\r":
                self.column = 0
            elif c == "\n":
                self.line_feed()
            elif c == "\b":
                self.column = max(0, self.column - 1)
            elif c in "\x07\x00":
                pass
            elif ord(c) >= 0x20:
                if self.column >= COLUMNS:
                    if self.wrap:
                        self.column = 0
                        self.line_feed()
                    else:
                        self.column = COLUMNS - 1
                self.cells[self.row][self.column] = c
                self.column += 1
            else:
                self.unknown.append(repr(c))
            i += 1

    def line_feed(self):
        if self.row == ROWS - 1:
            self.cells = self.cells[1:] + [[" "] * COLUMNS]
        else:
            self.row += 1

    def escape(self, text, i):
        if text[i + 1:i + 2] == "[":
            j = i + 2
            while j < len(text) and "\x30" <= text[j] <= "\x3f":
                j += 1
            while j < len(text) and "\x20" <= text[j] <= "\x2f":
                j += 1
            if j >= len(text):
                return len(text)
            self.csi(text[i + 2:j], text[j])
            return j + 1
        if text[i + 1:i + 2] in ("7", "8", "=", ">"):
            return i + 2
        if text[i + 1:i + 2] == "(":
            return i + 3
        self.unknown.append(repr(text[i:i + 2]))
        return i + 2

    def csi(self, parameters, final):
        private = parameters.startswith("?")
        values = [int(p) if p.isdigit() else 0 for p in parameters.lstrip("?").split(";")]
        first = values[0] if values and values[0] else 1
        if private:
            if final in "hl" and 7 in values:
                self.wrap = final == "h"
            elif final not in "hl":
                self.unknown.append("CSI " + parameters + final)
            return
        if final in "Hf":
            row = values[0] if values and values[0] else 1
            column = values[1] if len(values) > 1 and values[1] else 1
            self.row, self.column = min(row, ROWS) - 1, min(column, COLUMNS) - 1
        elif final == "J":
            mode = values[0] if values else 0
            if mode == 2 or mode == 3:
                self.cells = [[" "] * COLUMNS for _ in range(ROWS)]
            elif mode == 0:
                self.cells[self.row][self.column:] = [" "] * (COLUMNS - self.column)
                for r in range(self.row + 1, ROWS):
                    self.cells[r] = [" "] * COLUMNS
            else:
                self.unknown.append("CSI " + parameters + final)
        elif final == "K":
            mode = values[0] if values else 0
            if mode == 0:
                self.cells[self.row][self.column:] = [" "] * (COLUMNS - self.column)
            elif mode == 2:
                self.cells[self.row] = [" "] * COLUMNS
            else:
                self.unknown.append("CSI " + parameters + final)
        elif final == "S":
            for _ in range(first):
                self.cells = self.cells[1:] + [[" "] * COLUMNS]
        elif final == "A":
            self.row = max(0, self.row - first)
        elif final == "B":
            self.row = min(ROWS - 1, self.row + first)
        elif final == "C":
            self.column = min(COLUMNS - 1, self.column + first)
        elif final == "D":
            self.column = max(0, self.column - first)
        elif final == "G":
            self.column = min(first, COLUMNS) - 1
        elif final == "d":
            self.row = min(first, ROWS) - 1
        elif final in "mr":
            pass
        else:
            self.unknown.append("CSI " + parameters + final)

    def rows(self):
        rows = ["".join(r).rstrip(" ") for r in self.cells]
        while rows and not rows[-1]:
            rows.pop()
        if self.unknown:
            rows.append("(sequences not understood: %s)" % ", ".join(self.unknown[:5]))
        return rows


# ---------------------------------------------------------------- checks

class Matrix:
    def __init__(self, tolvan):
        self.tolvan = os.path.abspath(tolvan)
        self.passed = 0
        self.failed = []
        self.skipped = []
        self.sites = {}  # what failed where -> report rows seen
        self.cases = {}  # case -> checks passed

    def check(self, case, what, condition, detail=""):
        if condition:
            self.passed += 1
            self.cases[case] = self.cases.get(case, 0) + 1
        else:
            self.failed.append(f"{case}: {what}" + (f" ({detail})" if detail else ""))
            print(f"FAIL {case}: {what}" + (f"\n     {detail}" if detail else ""), flush=True)

    def skip(self, case, reason):
        self.skipped.append(f"{case}: {reason}")
        print(f"skip {case}: {reason}", flush=True)

    def check_rows(self, case, result, rows):
        self.check(case, "screen rows", result.rows == rows,
                   f"expected {rows!r}, got {result.rows!r}")

    def check_report(self, case, result, error_number, rows_before, place):
        """The run stopped with the report of `error_number` on the row after
        `rows_before`; remembers the call site under `place`."""
        self.check(case, "exit code 2 after a report", result.exit_code == 2,
                   f"exit code {result.exit_code}")
        report = result.rows[len(rows_before)] if len(result.rows) > len(rows_before) else ""
        match = REPORT.match(report)
        self.check(case, f"report of error {error_number} on row {len(rows_before) + 1}",
                   match is not None and int(match.group(1)) == error_number
                   and result.rows == rows_before + [report],
                   f"rows {result.rows!r}")
        if match and place:
            self.sites.setdefault(place, set()).add(report)

    def check_same_site(self, case, place):
        reports = self.sites.get(place, set())
        self.check(case, f"one call site for every failure at {place}", len(reports) == 1,
                   f"reports {sorted(reports)!r}")


def new_folder(base, name):
    """A folder every user may enter and write, for the unprivileged runs."""
    path = os.path.join(base, name)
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


OLD_CONTENT = b"OLD FILES.DIR CONTENT\r\n"


# ---------------------------------------------------------------- the cases

def full_disk_by_size_limit(m, base, listing, entries):
    """A file-size limit gives real short writes and EFBIG: the limit at
    several points of the output."""
    output = joined(entries)
    third_start = len(joined(entries[:2]))
    third_text_end = third_start + len(entries[2])
    points = [
        ("before the first byte", 0, 0, "write_text"),
        ("inside the third entry's text", third_start + 7, 2, "write_text"),
        ("after the third entry's text", third_text_end, 2, "end_line"),
        ("between the third entry's CR and LF", third_text_end + 1, 2, "end_line"),
    ]
    for label, limit, shown, place in points:
        case = f"full disk (file-size limit {limit}, {label})"
        cwd = new_folder(base, f"fsize-{limit}")
        result = run_headless([m.tolvan, listing], cwd, file_size=limit)
        m.check_report(case, result, 61, before_report(entries, shown), place)
        m.check(case, "FILES.DIR holds exactly the accepted bytes",
                read(os.path.join(cwd, "FILES.DIR")) == output[:limit])
    m.check_same_site("full disk in an entry's text", "write_text")
    m.check_same_site("full disk in a line end", "end_line")
    m.check("full disk", "the text and the line end have their own call sites",
            m.sites.get("write_text") != m.sites.get("end_line"))

    case = "file-size limit exactly the whole output"
    cwd = new_folder(base, "fsize-exact")
    result = run_headless([m.tolvan, listing], cwd, file_size=len(output))
    m.check(case, "exit code 0", result.exit_code == 0, f"exit code {result.exit_code}")
    m.check(case, "FILES.DIR complete", read(os.path.join(cwd, "FILES.DIR")) == output)
    m.check(case, "summary shown", result.rows[-2:] == [f" {len(entries)} lines written to "
                                                       "FILES.DIR", "Done."],
            f"rows {result.rows[-3:]!r}")

    case = "full disk in a terminal (file-size limit inside the third entry)"
    cwd = new_folder(base, "fsize-pty")
    limit = third_start + 7
    result, before, after = run_in_pty([m.tolvan, listing], cwd, file_size=limit)
    m.check_report(case, result, 61, before_report(entries, 2), "write_text")
    m.check(case, "FILES.DIR holds exactly the accepted bytes",
            read(os.path.join(cwd, "FILES.DIR")) == output[:limit])
    m.check(case, "terminal settings restored", before == after, f"{before} / {after}")


def can_mount(base):
    probe = os.path.join(base, "mount-probe")
    os.makedirs(probe)
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", probe],
                          capture_output=True, text=True)
    if done.returncode != 0:
        return False, (done.stderr.strip() or "mount failed")
    subprocess.run(["umount", probe], check=True)
    return True, ""


def full_disk_on_small_tmpfs(m, base, listing, entries):
    case = "full disk (a 64 KiB tmpfs)"
    mountpoint = new_folder(base, "small-tmpfs")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0777", "tmpfs", mountpoint],
                   check=True)
    try:
        result = run_headless([m.tolvan, listing], mountpoint)
        data = read(os.path.join(mountpoint, "FILES.DIR"))
    finally:
        subprocess.run(["umount", mountpoint], check=True)
    output = joined(entries)
    m.check(case, "the disk filled before the end", 0 < len(data) < len(output),
            f"{len(data)} of {len(output)} bytes")
    m.check(case, "FILES.DIR is the start of the output", output.startswith(data))
    shown, end = 0, 0
    while shown < len(entries) and end + len(entries[shown]) + 2 <= len(data):
        end += len(entries[shown]) + 2
        shown += 1
    m.check_report(case, result, 61, before_report(entries, shown), None)


def read_only_mount(m, base, listing_data):
    for label, existing in (("FILES.DIR missing", False), ("FILES.DIR there", True)):
        case = f"read-only mount ({label})"
        mountpoint = new_folder(base, f"ro-{existing}")
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mountpoint], check=True)
        try:
            write(os.path.join(mountpoint, "LIST.BBS"), listing_data)
            if existing:
                write(os.path.join(mountpoint, "FILES.DIR"), OLD_CONTENT)
            subprocess.run(["mount", "-o", "remount,ro", mountpoint], check=True)
            result = run_headless([m.tolvan, "LIST.BBS"], mountpoint)
            m.check_report(case, result, 70, [BANNER, "", ""], "create")
            path = os.path.join(mountpoint, "FILES.DIR")
            if existing:
                m.check(case, "FILES.DIR unchanged", read(path) == OLD_CONTENT)
            else:
                m.check(case, "no FILES.DIR made", not os.path.exists(path))
        finally:
            subprocess.run(["umount", mountpoint], check=True)


def refusals(m, base, listing_data):
    case = "read-only FILES.DIR"
    cwd = new_folder(base, "read-only")
    write(os.path.join(cwd, "LIST.BBS"), listing_data)
    write(os.path.join(cwd, "FILES.DIR"), OLD_CONTENT, 0o444)
    result = run_headless(unprivileged([m.tolvan, "LIST.BBS"]), cwd)
    m.check_report(case, result, 75, [BANNER, "", ""], "create")
    m.check(case, "FILES.DIR unchanged", read(os.path.join(cwd, "FILES.DIR")) == OLD_CONTENT)

    case = "read-only FILES.DIR in a terminal"
    result, before, after = run_in_pty(unprivileged([m.tolvan, "LIST.BBS"]), cwd)
    m.check_report(case, result, 75, [BANNER, "", ""], "create")
    m.check(case, "FILES.DIR unchanged", read(os.path.join(cwd, "FILES.DIR")) == OLD_CONTENT)
    m.check(case, "terminal settings restored", before == after, f"{before} / {after}")

    case = "FILES.DIR is a directory"
    cwd = new_folder(base, "directory")
    write(os.path.join(cwd, "LIST.BBS"), listing_data)
    os.mkdir(os.path.join(cwd, "FILES.DIR"))
    result = run_headless([m.tolvan, "LIST.BBS"], cwd)
    m.check_report(case, result, 75, [BANNER, "", ""], "create")
    m.check(case, "the directory is left as it was",
            os.path.isdir(os.path.join(cwd, "FILES.DIR"))
            and not os.listdir(os.path.join(cwd, "FILES.DIR")))

    case = "unreadable listing"
    cwd = new_folder(base, "unreadable")
    write(os.path.join(cwd, "LIST.BBS"), listing_data, 0o200)
    write(os.path.join(cwd, "FILES.DIR"), OLD_CONTENT, 0o666)
    result = run_headless(unprivileged([m.tolvan, "LIST.BBS"]), cwd)
    m.check_report(case, result, 75, [BANNER, "", ""], "open")
    m.check(case, "FILES.DIR untouched", read(os.path.join(cwd, "FILES.DIR")) == OLD_CONTENT)


def not_found(m, base):
    for label, name in (("a missing file", "NOPE.BBS"),
                        ("a missing directory part", "nodir/LIST.BBS")):
        case = f"not found ({label})"
        cwd = new_folder(base, "not-found-" + label.split()[-2])
        write(os.path.join(cwd, "FILES.DIR"), OLD_CONTENT)
        result = run_headless([m.tolvan, name], cwd)
        m.check(case, "exit code 1", result.exit_code == 1, f"exit code {result.exit_code}")
        m.check_rows(case, result, [BANNER, "", f"ERROR: {name} file not found.", "",
                                    "Syntax: TOLVAN filename.BBS", "",
                                    "Output will be written to FILES.DIR"])
        m.check(case, "FILES.DIR untouched", read(os.path.join(cwd, "FILES.DIR")) == OLD_CONTENT)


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
        except OSError:
            continue
        if state != "t" or not fields or fields[0] != "257":  # openat, held by the tracer
            continue
        try:
            with open(f"/proc/{child}/mem", "rb") as mem:
                mem.seek(int(fields[2], 16))
                name = mem.read(4096).split(b"\0", 1)[0]
        except (OSError, ValueError, OverflowError):
            continue
        if name == path.encode():
            return child
    return None


def vanishing_listing(m, base, listing_data):
    """The listing (or its directory) is removed between the existence test
    and the open: strace holds the open of the listing at its entry while the
    file goes, a real race widened rather than a faked error."""
    if shutil.which("strace") is None:
        m.skip("listing deleted between check and open", "strace is not installed")
        return
    probe = subprocess.run(["strace", "-qq", "-o", "/dev/null", "true"], capture_output=True)
    if probe.returncode != 0:
        m.skip("listing deleted between check and open",
               "strace cannot trace here: " + probe.stderr.decode().strip())
        return
    for label, error_number, remove in (("the file", 53, "file"),
                                         ("its directory", 76, "directory")):
        case = f"listing deleted between check and open ({label})"
        cwd = new_folder(base, f"vanish-{remove}")
        folder = os.path.join(cwd, "AREA")
        os.mkdir(folder)
        listing = os.path.join(folder, "LIST.BBS")
        write(listing, listing_data)
        write(os.path.join(cwd, "FILES.DIR"), OLD_CONTENT)
        # Held for 5 s; the file goes as soon as the hold is seen.
        command = ["strace", "-qq", "-o", "/dev/null", "-P", listing, "-e", "trace=openat",
                   "-e", "inject=openat:delay_enter=5000000", m.tolvan, listing]
        tracer = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  start_new_session=True)
        deadline = time.monotonic() + STATE_TIMEOUT
        held = None
        while held is None and tracer.poll() is None and time.monotonic() < deadline:
            held = traced_open_stopped(tracer.pid, listing)
            if held is None:
                time.sleep(0.005)
        m.check(case, "the open of the listing was held", held is not None)
        if held is not None:
            if remove == "file":
                os.unlink(listing)
            else:
                shutil.rmtree(folder)
        _, stderr = tracer.communicate(timeout=STATE_TIMEOUT)
        result = Result(tracer.returncode, stderr_rows(stderr))
        m.check_report(case, result, error_number, [BANNER, "", ""], "open")
        m.check(case, "FILES.DIR untouched", read(os.path.join(cwd, "FILES.DIR")) == OLD_CONTENT)


def acted_on_rows(entries, written):
    """The screens a termination signal can leave once `written` entries are
    in FILES.DIR: acted on at the next progress text (the entry due there is
    written, not shown) or at the poll after the line (it is shown too)."""
    return [trimmed(shown_rows(entries, written - 1)), trimmed(shown_rows(entries, written))]


def signals_headless(m, base, listing, entries):
    """A termination signal mid-run with no terminal. The run is stopped
    (SIGSTOP) once FILES.DIR has grown, so that it is surely mid-run when the
    signal is sent; it acts at the next progress text or poll."""
    for signal_number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        name = signal.Signals(signal_number).name
        case = f"{name} mid-run, no terminal"
        cwd = new_folder(base, f"signal-headless-{name}")
        err_path = os.path.join(cwd, "..", f"stderr-{name}")
        with open(err_path, "wb") as err:
            process = subprocess.Popen([m.tolvan, listing], cwd=cwd, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=err,
                                       start_new_session=True)
        files_dir = os.path.join(cwd, "FILES.DIR")
        deadline = time.monotonic() + STATE_TIMEOUT
        while (process.poll() is None and time.monotonic() < deadline
               and (not os.path.exists(files_dir) or os.path.getsize(files_dir) == 0)):
            time.sleep(0.001)
        os.kill(process.pid, signal.SIGSTOP)
        _, status = os.waitpid(process.pid, os.WUNTRACED)
        stopped = os.WIFSTOPPED(status)
        m.check(case, "stopped mid-run", stopped, "the run ended before the signal")
        if not stopped:
            continue
        os.kill(process.pid, signal_number)
        os.kill(process.pid, signal.SIGCONT)
        _, status = os.waitpid(process.pid, 0)
        code = os.waitstatus_to_exitcode(status)
        m.check(case, f"exit code {128 + signal_number}", code == 128 + signal_number,
                f"exit code {code}")
        written = whole_entries(read(files_dir), entries)
        m.check(case, "FILES.DIR holds whole entries from the start",
                written is not None and 0 < written < len(entries), f"{written} entries")
        rows = stderr_rows(read(err_path))
        if written:
            m.check(case, "screen rows", rows in acted_on_rows(entries, written), f"{rows!r}")


def signals_in_pty(m, base, listing, entries):
    """A termination signal mid-run on a terminal that nobody reads: the run
    blocks on its own screen output long before its end, so it is surely
    mid-run; then the output is drained and the run must stop."""
    for signal_number in (signal.SIGTERM, signal.SIGHUP):
        name = signal.Signals(signal_number).name
        case = f"{name} mid-run, in a terminal"
        cwd = new_folder(base, f"signal-pty-{name}")
        pty = Pty()
        try:
            before = pty.settings()
            pid = pty.start([m.tolvan, listing], cwd)
            files_dir = os.path.join(cwd, "FILES.DIR")
            deadline = time.monotonic() + STATE_TIMEOUT
            while (time.monotonic() < deadline and
                   (not os.path.exists(files_dir) or os.path.getsize(files_dir) == 0)):
                time.sleep(0.001)
            os.kill(pid, signal_number)
            code, output = pty.finish(pid)
            after = pty.settings()
        finally:
            pty.close()
        m.check(case, f"exit code {128 + signal_number}", code == 128 + signal_number,
                f"exit code {code}")
        written = whole_entries(read(files_dir), entries)
        m.check(case, "FILES.DIR holds whole entries from the start",
                written is not None and 0 < written < len(entries), f"{written} entries")
        rows = Screen(output).rows()
        if written:
            m.check(case, "screen rows", rows in acted_on_rows(entries, written), f"{rows!r}")
        m.check(case, "terminal settings restored", before == after, f"{before} / {after}")


def normal_runs(m, base, listing, entries):
    """The same run headless and in a terminal shows the same screen (which
    also vouches for the small terminal reader used above)."""
    case = "normal run, no terminal"
    cwd = new_folder(base, "normal-headless")
    headless = run_headless([m.tolvan, listing], cwd)
    summary = [f" {len(entries)} lines written to FILES.DIR", "Done."]
    m.check(case, "exit code 0", headless.exit_code == 0, f"exit code {headless.exit_code}")
    m.check_rows(case, headless, shown_rows(entries, len(entries)) + summary)
    m.check(case, "FILES.DIR complete", read(os.path.join(cwd, "FILES.DIR")) == joined(entries))

    case = "normal run, in a terminal"
    cwd = new_folder(base, "normal-pty")
    result, before, after = run_in_pty([m.tolvan, listing], cwd)
    m.check(case, "exit code 0", result.exit_code == 0, f"exit code {result.exit_code}")
    m.check(case, "the same screen as with no terminal", result.rows == headless.rows,
            f"{result.rows!r}")
    m.check(case, "FILES.DIR complete", read(os.path.join(cwd, "FILES.DIR")) == joined(entries))
    m.check(case, "terminal settings restored", before == after, f"{before} / {after}")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    base = tempfile.mkdtemp(prefix="tolvan-faults-")
    os.chmod(base, 0o755)
    # A copy the user nobody may run, wherever the build lies.
    program = os.path.join(new_folder(base, "bin"), "tolvan")
    shutil.copy(sys.argv[1], program)
    os.chmod(program, 0o755)
    m = Matrix(program)
    try:
        small = b"".join(line + b"\r\n" for line in gen_listing.generate(40, seed=7))
        big = b"".join(line + b"\r\n" for line in gen_listing.generate(20000, seed=8))
        data = new_folder(base, "data")
        small_path = os.path.join(data, "SMALL.BBS")
        big_path = os.path.join(data, "BIG.BBS")
        write(small_path, small)
        write(big_path, big)
        small_entries, big_entries = entry_texts(small), entry_texts(big)
        # Long enough (seconds) that a slow machine still catches it mid-run.
        long = b"@C:\\LONG\r\n" + b"".join(b"F%07d.ZIP  x\r\n" % i for i in range(500000))
        long_path = os.path.join(data, "LONG.BBS")
        write(long_path, long)

        started = time.monotonic()

        def timed(label):
            nonlocal started
            print(f"  {label}: {time.monotonic() - started:.1f} s", flush=True)
            started = time.monotonic()

        normal_runs(m, base, small_path, small_entries)
        timed("normal runs")
        full_disk_by_size_limit(m, base, small_path, small_entries)
        timed("full disk by a file-size limit")
        mountable, why = can_mount(base)
        if mountable:
            full_disk_on_small_tmpfs(m, base, big_path, big_entries)
            read_only_mount(m, base, small)
        else:
            m.skip("full disk (small tmpfs)", f"mounting is not allowed here: {why}")
            m.skip("read-only mount", f"mounting is not allowed here: {why}")
        timed("mounts")
        if as_root() and shutil.which("setpriv") is None:
            m.skip("refusals", "running as root without setpriv to become nobody")
        else:
            refusals(m, base, small)
        timed("refusals")
        not_found(m, base)
        vanishing_listing(m, base, small)
        timed("vanishing listing")
        signals_headless(m, base, long_path, entry_texts(long))
        signals_in_pty(m, base, big_path, big_entries)
        timed("signals")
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
