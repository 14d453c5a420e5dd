"""The leader of a session that runs one command as a shell runs a job, for
the signal sweep: the command in a process group of its own, the terminal's
foreground group (when there is a terminal), its leader alive and waiting
with WUNTRACED all the while, and continuing it (SIGCONT) whenever it sees
it stopped. Started through runner.py (a new session, the terminal its
controlling one), so that the sweep itself never forks.

The leader also traces the job with ptrace (PTRACE_SEIZE, so the job's
stops stay job-control stops that the leader sees as a shell would) and
counts its moments: the entry of every wait (ppoll, pselect6) and of every
read or write of the terminal (with no terminal, of standard error, where
its screen goes). With --count it lists them; with --event E --at K it holds
the job at the entry of moment K and delivers event E there:

  SIGxxx    the signal, sent to the job (kill) while it is held;
  pair      SIGTSTP, then SIGCONT where a continue sent 1 ms later lands on
            a machine with room to spare: at the entry of the next wait
            that can block (a timeout that is not zero), or once the job is
            seen stopped, whichever comes first;
  resize    the window made smaller (the kernel sends SIGWINCH), and made
            as it was again at the entry of the next read or wait of the
            terminal, if one comes (frames go out only at writes, so none
            was formed at the smaller size in between); at a write, which
            may be the run's last, as soon as it returns.

With --suspended the terminal takes no output (its output suspended, as a
terminal nobody reads takes none once its buffers are full, but from the
same call in every run) until the job waits to write to it: from the entry
of that wait on, it takes all again.

The report (JSON, written to --report at the end) holds the moments seen,
whether the event was delivered and at which moment, the stops seen and
whether one came after the event's own continue (left stopped), and the
job's wait status. The job's process number goes to --report + ".pid" as
soon as it is known.

Usage: job_leader.py --report PATH [--count | --event E --at K]
                     [--preload LIB] [--suspended] -- COMMAND...
"""

import argparse
import ctypes
import fcntl
import json
import os
import platform
import signal
import struct
import sys
import termios

libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.restype = ctypes.c_long
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]

PTRACE_SYSCALL = 24
PTRACE_SEIZE = 0x4206
PTRACE_INTERRUPT = 0x4207
PTRACE_LISTEN = 0x4208
PTRACE_GET_SYSCALL_INFO = 0x420E
PTRACE_O_TRACESYSGOOD = 0x1
PTRACE_O_TRACEEXEC = 0x10
PTRACE_O_EXITKILL = 0x100000
PTRACE_EVENT_EXEC = 4
PTRACE_EVENT_STOP = 128
SYSCALL_INFO_ENTRY = 1
SYSCALL_INFO_EXIT = 2
STOP_SIGNALS = {signal.SIGSTOP, signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU}
F_SETFL = 4
O_ASYNC = 0o20000

# The calls counted, by number; Python has no table of system calls.
CALLS = {"x86_64": {0: "read", 1: "write", 271: "ppoll", 270: "pselect6", 72: "fcntl"},
         "aarch64": {63: "read", 64: "write", 73: "ppoll", 72: "pselect6", 25: "fcntl"}}
NAMES = CALLS.get(platform.machine(), {})


class SyscallInfo(ctypes.Structure):
    _fields_ = [("op", ctypes.c_uint8), ("pad", ctypes.c_uint8 * 3), ("arch", ctypes.c_uint32),
                ("instruction_pointer", ctypes.c_uint64), ("stack_pointer", ctypes.c_uint64),
                ("nr", ctypes.c_uint64), ("args", ctypes.c_uint64 * 6),
                ("ret_data", ctypes.c_uint32), ("pad2", ctypes.c_uint32)]


def ptrace(request, pid, addr=0, data=0):
    result = libc.ptrace(request, pid, addr, data)
    if result < 0:
        error = ctypes.get_errno()
        raise OSError(error, f"ptrace {request:#x}: {os.strerror(error)}")
    return result


def syscall_info(pid):
    info = SyscallInfo()
    ptrace(PTRACE_GET_SYSCALL_INFO, pid, ctypes.sizeof(info), ctypes.addressof(info))
    return info


def memory(pid, address, size):
    with open(f"/proc/{pid}/mem", "rb") as f:
        f.seek(address)
        return f.read(size)


def file_of(pid, fd):
    try:
        return os.readlink(f"/proc/{pid}/fd/{fd}")
    except OSError:
        return ""


def target(pid, fd, headless):
    path = file_of(pid, fd)
    if path == "/dev/tty" or path.startswith("/dev/pts/"):
        return "terminal"
    if headless and fd == 2:
        return "stderr"
    if path.endswith("/FILES.DIR"):
        return "FILES.DIR"
    return "other"


def describe(pid, name, args, headless):
    """The moment a call's entry is, or None when it is none: its call, what
    its descriptor is, and for a wait what for and how long at most."""
    if name in ("read", "write"):
        where = target(pid, args[0], headless)
        if where in ("terminal", "stderr"):
            return {"call": name, "on": where, "blocks": False}
        return None
    if name == "ppoll":
        fd, events, _ = struct.unpack("=ihh", memory(pid, args[0], 8)) if args[1] else (-1, 0, 0)
        timeout = None if args[2] == 0 else struct.unpack("=qq", memory(pid, args[2], 16))
    elif name == "pselect6":
        count = args[0]
        fd, events = count - 1, 0
        for bit, address in ((1, args[1]), (4, args[2])):
            if address and int.from_bytes(memory(pid, address, (count + 7) // 8),
                                          "little") >> (count - 1) & 1:
                events |= bit
        timeout = None if args[4] == 0 else struct.unpack("=qq", memory(pid, args[4], 16))
    else:
        return None
    milliseconds = None if timeout is None else timeout[0] * 1000 + timeout[1] // 1000000
    return {"call": name, "on": target(pid, fd, headless),
            "for": "writing" if events & 4 else "reading",
            "timeout": milliseconds, "blocks": milliseconds != 0}


class Leader:
    def __init__(self, args):
        self.args = args
        self.headless = not os.isatty(0)
        self.moments = []
        self.stops = []  # each: the moment count when seen, after the event's continue or not
        self.left_stopped = False
        self.delivered_at = None
        self.continue_sent = False  # the event's own continue (pair)
        self.pending_continue = False
        self.resized_back = None  # the window to put back, while it is changed
        self.armed = False  # the terminal raises SIGIO for input
        self.entry = None
        self.back_on_exit = False
        self.suspended = False

    def start(self):
        if self.args.suspended:
            termios.tcflow(0, termios.TCOOFF)
            self.suspended = True
        go_read, go_write = os.pipe()
        pid = os.fork()
        if pid == 0:
            try:
                os.close(go_write)
                os.setpgid(0, 0)
                if not self.headless:
                    # The terminal's foreground group, taken from the
                    # background with SIGTTOU held back.
                    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTTOU})
                    os.tcsetpgrp(0, os.getpgrp())
                for number in range(1, signal.NSIG):
                    if number not in (signal.SIGKILL, signal.SIGSTOP):
                        try:
                            signal.signal(number, signal.SIG_DFL)
                        except (OSError, ValueError):
                            pass
                signal.pthread_sigmask(signal.SIG_SETMASK, set())
                os.read(go_read, 1)  # traced from here on
                env = dict(os.environ)
                if self.args.preload:
                    env["LD_PRELOAD"] = self.args.preload
                os.execvpe(self.args.command[0], self.args.command, env)
            finally:
                os._exit(127)
        os.close(go_read)
        # A shell sets the group from both sides, so that neither waits.
        try:
            os.setpgid(pid, pid)
        except OSError:
            pass
        if not self.headless:
            try:
                os.tcsetpgrp(0, pid)
            except OSError:
                pass
        self.pid = pid
        with open(self.args.report + ".pid", "w") as f:
            f.write(str(pid))
        ptrace(PTRACE_SEIZE, pid, 0,
               PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL)
        ptrace(PTRACE_INTERRUPT, pid)
        _, status = os.waitpid(pid, 0)
        ptrace(PTRACE_SYSCALL, pid)
        os.write(go_write, b"g")
        os.close(go_write)

    def deliver(self, moment):
        event = self.args.event
        self.delivered_at = len(self.moments)
        if event == "pair":
            os.kill(self.pid, signal.SIGTSTP)
            self.pending_continue = True
        elif event == "resize":
            self.resize()
            # A write may be the run's last: put back as it returns, so that
            # the window at the end is one the run can have painted for.
            self.back_on_exit = moment["call"] == "write"
        else:
            os.kill(self.pid, getattr(signal, event))

    def resize(self):
        if self.headless:
            os.kill(self.pid, signal.SIGWINCH)
            return
        size = fcntl.ioctl(0, termios.TIOCGWINSZ, b"\0" * 8)
        rows, columns, x, y = struct.unpack("HHHH", size)
        self.resized_back = size
        fcntl.ioctl(0, termios.TIOCSWINSZ,
                    struct.pack("HHHH", rows * 4 // 5, columns * 3 // 4, x, y))

    def send_continue(self):
        self.pending_continue = False
        self.continue_sent = True
        os.kill(self.pid, signal.SIGCONT)

    def on_entry(self, info):
        name = NAMES.get(info.nr)
        if name == "fcntl":
            self.entry = ("fcntl", list(info.args))
            return
        self.entry = None
        if name is None:
            return
        args = list(info.args)
        try:
            moment = describe(self.pid, name, args, self.headless)
        except (OSError, struct.error):
            moment = None
        if moment is None:
            return
        moment["armed"] = self.armed
        self.moments.append(moment)
        number = len(self.moments)
        if self.resized_back is not None and number > self.delivered_at and (
                moment["call"] != "write"):
            fcntl.ioctl(0, termios.TIOCSWINSZ, self.resized_back)
            self.resized_back = None
        if self.pending_continue and moment["blocks"]:
            self.send_continue()
        if self.args.event and number == self.args.at:
            self.deliver(moment)
        if self.suspended and moment["on"] == "terminal" and moment.get("for") == "writing" \
                and moment["blocks"]:
            # The run waits for the terminal: it takes output again, and
            # its reader keeps up from here.
            termios.tcflow(0, termios.TCOON)
            self.suspended = False

    def on_exit(self, info):
        if self.back_on_exit and self.resized_back is not None:
            fcntl.ioctl(0, termios.TIOCSWINSZ, self.resized_back)
            self.resized_back = None
        if self.entry and self.entry[0] == "fcntl":
            fd, command, flags = self.entry[1][:3]
            if (command == F_SETFL and info.nr == 0  # rval in the union's first field
                    and target(self.pid, fd, self.headless) == "terminal"):
                self.armed = bool(flags & O_ASYNC)
        self.entry = None

    def holds_terminal(self):
        try:
            return any(file_of(self.pid, fd) == "/dev/tty"
                       for fd in os.listdir(f"/proc/{self.pid}/fd"))
        except OSError:
            return False

    def say(self, text):
        """Writes `text` to the terminal as far as it takes it at once."""
        if self.headless:
            return
        # An open file of its own: the job shares the leader's.
        try:
            fd = os.open("/dev/tty", os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
        except OSError:
            return
        try:
            os.write(fd, text)
        except OSError:
            pass
        finally:
            os.close(fd)

    def on_group_stop(self):
        self.stops.append({"at": len(self.moments), "after_continue": self.continue_sent})
        if self.continue_sent:
            self.left_stopped = True  # the event's continue had come already
        ptrace(PTRACE_LISTEN, self.pid)
        # As a shell does: the job's stop reported, then its name as it is
        # brought back; a run that still holds the terminal must paint its
        # screen again (one that gave it back already has ended its screen).
        if self.holds_terminal():
                self.say(b"\r\n[1]+  Stopped                 tolvan LIST.BBS\r\n$ fg\r\ntolvan LIST.BBS\r\n")
        if self.pending_continue:
            self.send_continue()
        else:
            os.kill(self.pid, signal.SIGCONT)  # as the shell's fg does

    def run(self):
        self.start()
        pid = self.pid
        while True:
            _, status = os.waitpid(pid, 0)
            if os.WIFEXITED(status) or os.WIFSIGNALED(status):
                return status
            stop = os.WSTOPSIG(status)
            event = status >> 16
            resume_with = 0
            if stop == signal.SIGTRAP | 0x80:
                info = syscall_info(pid)
                if info.op == SYSCALL_INFO_ENTRY:
                    self.on_entry(info)
                elif info.op == SYSCALL_INFO_EXIT:
                    self.on_exit(info)
            elif event == PTRACE_EVENT_STOP:
                if stop in STOP_SIGNALS:
                    self.on_group_stop()
                    continue  # listening: the continue wakes it with another stop
            elif event == PTRACE_EVENT_EXEC:
                self.moments.clear()  # the program's own calls from here
            else:
                resume_with = stop  # a signal for the job: delivered
            try:
                ptrace(PTRACE_SYSCALL, pid, 0, resume_with)
            except ProcessLookupError:
                pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--report", required=True)
    parser.add_argument("--count", action="store_true")
    parser.add_argument("--event")
    parser.add_argument("--at", type=int)
    parser.add_argument("--preload")
    parser.add_argument("--suspended", action="store_true",
                        help="the terminal takes no output until the job waits to write to it")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    # Its own changes of the window, from the background, never stop it.
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    leader = Leader(args)
    status = leader.run()
    code = os.waitstatus_to_exitcode(status)
    report = {"moments": leader.moments, "delivered_at": leader.delivered_at,
              "stops": leader.stops, "left_stopped": leader.left_stopped,
              "exited": code if code >= 0 else None,
              "signal": -code if code < 0 else None}
    if not leader.headless:
        rows, columns, _, _ = struct.unpack("HHHH", fcntl.ioctl(0, termios.TIOCGWINSZ, b"\0" * 8))
        report["window"] = [rows, columns]
    with open(args.report, "w") as f:
        json.dump(report, f)
    sys.exit(code if code >= 0 else 128 - code)


if __name__ == "__main__":
    main()
