#!/usr/bin/env python3
"""Instructions per entry, counted by valgrind's callgrind: repeatable
whatever else the machine is doing, where whole-process times are not. Each
program converts a generated listing of ENTRIES entries and an empty one,
with no terminal and in a pseudo-terminal of 25 x 80 whose output is read
and counted; the figure per entry is the difference over ENTRIES, so the
start-up and end drop out. Bytes per entry to the terminal are counted the
same way.

Usage: instructions.py [--entries N] [--keep DIR] PROGRAM...
"""

import argparse
import errno
import fcntl
import os
import struct
import subprocess
import sys
import tempfile
import termios

HERE = os.path.dirname(os.path.abspath(__file__))
ROWS, COLUMNS = 25, 80


def callgrind_command(program, out_file):
    return ["valgrind", "--tool=callgrind", "--quiet", f"--callgrind-out-file={out_file}",
            program]


def total_instructions(out_file):
    with open(out_file) as f:
        for line in f:
            if line.startswith("totals:") or line.startswith("summary:"):
                return int(line.split()[1])
    raise RuntimeError(f"no totals in {out_file}")


def run_headless(command, workdir):
    subprocess.run(command, cwd=workdir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, start_new_session=True, check=True)
    return 0


def run_in_pty(command, workdir):
    """Runs `command` on a new pseudo-terminal; returns the bytes it wrote."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    pid = os.fork()
    if pid == 0:
        try:
            os.close(master)
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            for fd in (0, 1, 2):
                os.dup2(slave, fd)
            os.chdir(workdir)
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    os.close(slave)
    count = 0
    while True:
        try:
            data = os.read(master, 1 << 16)
        except OSError as error:
            if error.errno == errno.EIO:
                break
            raise
        if not data:
            break
        count += len(data)
    _, status = os.waitpid(pid, 0)
    os.close(master)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{command} failed in the pseudo-terminal")
    return count


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--entries", type=int, default=20000)
    parser.add_argument("--keep", help="a folder for the listings, kept between runs")
    args = parser.parse_args()

    data = args.keep or tempfile.mkdtemp(prefix="tolvan-instructions-")
    os.makedirs(data, exist_ok=True)
    listing = os.path.join(data, f"listing-{args.entries}.bbs")
    if not os.path.exists(listing):
        subprocess.run([sys.executable, os.path.join(HERE, "gen_listing.py"), str(args.entries),
                        listing], check=True)
    empty = os.path.join(data, "empty.bbs")
    open(empty, "wb").close()

    print(f"| program | mode | instructions per entry | terminal bytes per entry |")
    print(f"|---|---|---:|---:|")
    for program in args.programs:
        program = os.path.abspath(program)
        for mode, runner in (("headless", run_headless), ("pty", run_in_pty)):
            figures = []
            for name in (empty, listing):
                with tempfile.TemporaryDirectory(dir=data) as workdir:
                    out_file = os.path.join(workdir, "callgrind.out")
                    written = runner(callgrind_command(program, out_file) + [name], workdir)
                    figures.append((total_instructions(out_file), written))
            instructions = (figures[1][0] - figures[0][0]) / args.entries
            written = (figures[1][1] - figures[0][1]) / args.entries
            shown = f"{written:.1f}" if mode == "pty" else ""
            print(f"| {os.path.relpath(program)} | {mode} | {instructions:,.0f} | {shown} |",
                  flush=True)


if __name__ == "__main__":
    main()
