"""One way to run a program for the test scripts and the benchmark: with no
terminal (a new session, so /dev/tty cannot be opened; standard input from
/dev/null, standard output and error read through pipes) or on a new
pseudo-terminal of its own that is its controlling terminal and standard
streams, with keys typed ahead and its output read as fast as it comes.

No function here forks the calling Python process itself (the fault sweep
runs many of these from threads): the child's session and controlling
terminal come from util-linux's `setsid --ctty`, limits from `prlimit`, the
unprivileged user from `setpriv`, each put in front of the command.

Every run starts with every signal at its default action (coreutils'
`env --default-signal` in front of the rest), whatever the caller left
ignored: under `nohup`, or as a shell script's background job, SIGHUP or
SIGINT and SIGQUIT would otherwise stay ignored in the program, and the
checks that end runs with them would fail. A check of a signal ignored at
start ignores it itself, in its own command (`env --ignore-signal=NAME`).

What a terminal run shows is read by a real terminal emulator: `screen()`
hands the recorded output to screen_dump (libvterm, built with the tests).
"""

import errno
import fcntl
import grp
import os
import pwd
import select
import signal
import struct
import subprocess
import termios
import time
from dataclasses import dataclass

ROWS, COLUMNS = 25, 80
TIMEOUT = 60.0  # seconds a run may take before it counts as hung and is killed


@dataclass
class Run:
    exit_code: object  # int: the exit code, or 128 + the signal that ended it; None: hung
    stdout: bytes = b""
    stderr: bytes = b""
    output: bytes = b""  # what reached the terminal (terminal runs; maybe only its end)
    output_bytes: int = 0  # how many bytes reached the terminal in all
    termios_before: list = None  # the terminal's mode before the run and after it
    termios_after: list = None
    seconds: float = 0.0

    def stderr_rows(self):
        """The rows a run with no terminal writes to standard error at its end."""
        rows = self.stderr.decode("utf-8", "replace").split("\n")
        if rows[-1] == "":
            rows.pop()
        return rows

    def terminal_restored(self):
        return self.termios_before == self.termios_after


@dataclass
class Screen:
    rows: list  # every row's text, trailing blanks removed
    cursor: tuple
    cursor_visible: bool
    autowrap: bool

    def trimmed(self):
        """The rows up to the last non-blank one."""
        rows = list(self.rows)
        while rows and not rows[-1]:
            rows.pop()
        return rows


def code_of(returncode):
    """subprocess's return code as a shell gives it: 128 + N for signal N."""
    return 128 - returncode if returncode < 0 else returncode


# Put in front of every command run here (see above).
DEFAULT_SIGNALS = ["env", "--default-signal"]


def as_user(command, user):
    """`command` run as `user` (when running as root; any other user already
    meets the refusals)."""
    if user is None or os.geteuid() != 0:
        return command
    return ["setpriv", f"--reuid={user}", f"--regid={group_of(user)}", "--clear-groups"] + command


def group_of(user):
    return grp.getgrgid(pwd.getpwnam(user).pw_gid).gr_name


def with_file_size_limit(command, limit):
    """`command` with a byte-exact limit on the size of the files it writes."""
    if limit is None:
        return command
    return ["prlimit", f"--fsize={limit}:{limit}", "--"] + command


class Headless:
    """A started run with no terminal."""

    def __init__(self, command, cwd, env=None):
        self.started = time.monotonic()
        self.process = subprocess.Popen(DEFAULT_SIGNALS + command, cwd=cwd, env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, start_new_session=True)
        self.pid = self.process.pid

    def finish(self, timeout=TIMEOUT):
        try:
            stdout, stderr = self.process.communicate(timeout=timeout)
            code = code_of(self.process.returncode)
        except subprocess.TimeoutExpired:
            kill_group(self.pid)
            stdout, stderr = self.process.communicate()
            code = None
        return Run(code, stdout, stderr, seconds=time.monotonic() - self.started)


def run_headless(command, cwd, env=None, timeout=TIMEOUT):
    return Headless(command, cwd, env).finish(timeout)


def echo_length(keys):
    """How many bytes the first (cooked) mode echoes for `keys`: ECHOCTL
    shows a control byte as ^X."""
    return sum(2 if (b < 0x20 and b != 0x09) or b == 0x7F else 1 for b in keys)


class InTerminal:
    """A started run on a pseudo-terminal of its own. `keys` are typed before
    the command starts, while the terminal is still in its first mode; the
    command starts once their echo is back, so they wait in its input queue.
    `output_limit` keeps only the end of the output (the benchmark)."""

    def __init__(self, command, cwd, env=None, keys=b"", rows=ROWS, columns=COLUMNS,
                 output_limit=None):
        self.rows, self.columns = rows, columns
        self.output_limit = output_limit
        self.output = b""
        self.output_bytes = 0
        self.closed = False
        self.master, slave = os.openpty()
        try:
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
            self.termios_before = termios.tcgetattr(self.master)
            if keys:
                os.write(self.master, keys)
                echoed = b""
                deadline = time.monotonic() + TIMEOUT
                while len(echoed) < echo_length(keys) and time.monotonic() < deadline:
                    if select.select([self.master], [], [], 1.0)[0]:
                        echoed += os.read(self.master, 4096)
            self.started = time.monotonic()
            self.process = subprocess.Popen(DEFAULT_SIGNALS + ["setsid", "--ctty"] + command,
                                            cwd=cwd, env=env, stdin=slave, stdout=slave,
                                            stderr=slave)
        except BaseException:
            os.close(self.master)
            raise
        finally:
            os.close(slave)  # the terminal closes once every user of it is gone
        self.pid = self.process.pid

    def pump(self, seconds):
        """Reads what the terminal has sent, waiting up to `seconds` for the
        first byte; False once the terminal has closed."""
        if self.closed:
            return False
        ready = select.select([self.master], [], [], seconds)[0]
        while ready:
            try:
                chunk = os.read(self.master, 1 << 16)
            except OSError as error:
                if error.errno != errno.EIO:
                    raise
                chunk = b""
            if not chunk:
                self.closed = True  # EIO: every user of the terminal has closed it
                return False
            self.output += chunk
            self.output_bytes += len(chunk)
            if self.output_limit is not None:
                self.output = self.output[-self.output_limit:]
            ready = select.select([self.master], [], [], 0)[0]
        return True

    def wait_until(self, predicate, timeout=TIMEOUT):
        """Reads the output until `predicate()` holds; False on timeout."""
        deadline = time.monotonic() + timeout
        while not predicate():
            if time.monotonic() > deadline:
                return False
            if not self.pump(0.01) and self.process.poll() is not None:
                return predicate()
        return True

    def finish(self, timeout=TIMEOUT):
        """Reads everything until the command has ended and the terminal has
        closed; a command still running after `timeout` is killed (exit code
        None)."""
        deadline = time.monotonic() + timeout
        code = None
        try:
            while not self.closed and time.monotonic() < deadline:
                self.pump(0.05)
            if self.closed:
                try:
                    code = code_of(self.process.wait(max(0.0, deadline - time.monotonic())))
                except subprocess.TimeoutExpired:
                    pass
            if code is None:
                kill_group(self.pid)
                self.process.wait()
            seconds = time.monotonic() - self.started
            after = termios.tcgetattr(self.master)
        finally:
            os.close(self.master)
        return Run(code, output=self.output, output_bytes=self.output_bytes,
                   termios_before=self.termios_before,
                   termios_after=after, seconds=seconds)


def run_in_terminal(command, cwd, env=None, keys=b"", rows=ROWS, columns=COLUMNS,
                    output_limit=None, timeout=TIMEOUT):
    return InTerminal(command, cwd, env, keys, rows, columns, output_limit).finish(timeout)


def kill_group(pid):
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def screen(output, screen_dump, rows=ROWS, columns=COLUMNS):
    """What a real terminal (libvterm) of that size shows after `output`."""
    done = subprocess.run([screen_dump, str(rows), str(columns)], input=output,
                          capture_output=True, check=True)
    lines = done.stdout.decode("utf-8", "replace").split("\n")
    cursor = tuple(int(n) for n in lines[0].split()[1:])
    visible = lines[1] == "cursor-visible 1"
    autowrap = lines[2] == "autowrap 1"
    return Screen(lines[3:3 + rows], cursor, visible, autowrap)
