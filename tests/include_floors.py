#!/usr/bin/env python3
"""Include floors: the program's folders stand on one another, and no source
includes a header of a folder above its own or beside it.

    runtime                 the floor everything stands on
    textfile   console      side by side: neither includes the other
    conversion              stands on both
    main.cpp                the program, on top

A link alone does not keep the floors: a header-only use links fine. So every
quoted include of every source under src/ is read, resolved (a relative one
against its file's folder), and its folder judged against the includer's.

Usage: include_floors.py SRC_DIR       checks the tree; lists each climb
       include_floors.py --self-test   shows the check refusing made-up
                                        climbing and sideways includes
Ends with "N passed, N failed" over the files (or cases) looked at.
"""

import os
import re
import sys
import tempfile

FLOORS = {"runtime": 0, "textfile": 1, "console": 1, "conversion": 2}
TOP = 3  # the program's own files directly under src/
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def folder_of(src, path):
    """The folder of src/ that `path` lies in, "" for src/ itself, None
    outside it."""
    relative = os.path.relpath(os.path.normpath(path), src)
    if relative.startswith(".."):
        return None
    parts = relative.split(os.sep)
    return parts[0] if len(parts) > 1 else ""


def floor_of(folder):
    return TOP if folder == "" else FLOORS.get(folder)


def climbs(src, source):
    """The includes of `source` that climb or go sideways, as messages."""
    own = folder_of(src, source)
    own_floor = floor_of(own)
    found = []
    with open(source, encoding="utf-8", errors="replace") as f:
        text = f.read()
    for name in INCLUDE.findall(text):
        first = name.split("/", 1)[0]
        if first in FLOORS:
            target = os.path.join(src, name)
        else:
            target = os.path.join(os.path.dirname(source), name)
        folder = folder_of(src, target)
        if folder is None or folder == own:
            continue
        floor = floor_of(folder)
        if floor is None:
            found.append(f'{source}: includes "{name}", in {folder}/, a folder of no floor')
        elif own_floor is None:
            found.append(f"{source}: in {own}/, a folder of no floor")
        elif floor > own_floor:
            found.append(f'{source}: includes "{name}", a floor above {own or "src"}/')
        elif floor == own_floor:
            found.append(f'{source}: includes "{name}", beside {own}/ on its floor')
    return found


def check(src):
    sources = []
    for folder, _, files in os.walk(src):
        sources += [os.path.join(folder, f) for f in files if f.endswith((".cpp", ".h"))]
    failed = 0
    for source in sorted(sources):
        problems = climbs(src, source)
        for problem in problems:
            print("FAIL " + problem)
        failed += 1 if problems else 0
    print(f"{len(sources) - failed} passed, {failed} failed")
    return 0 if failed == 0 and sources else 1


def self_test():
    """Each made-up include against the verdict it must get."""
    cases = [
        ("runtime/host_file.cpp", '#include "console/terminal.h"', True),
        ("textfile/listing_reader.cpp", '#include "console/screen_grid.h"', True),
        ("console/terminal.cpp", '#include "textfile/file_name.h"', True),
        ("console/terminal.cpp", '#include "conversion/call_site.h"', True),
        ("runtime/run_error.h", '#include "../textfile/file_name.h"', True),
        ("textfile/file_name.cpp", '#  include "runtime/host_file.h"', False),
        ("conversion/call_site.h", '#include "console/terminal.h"', False),
        ("console/terminal.cpp", '#include "terminal.h"', False),
        ("main.cpp", '#include "conversion/conversion_driver.h"', False),
    ]
    failed = 0
    with tempfile.TemporaryDirectory() as src:
        for folder in FLOORS:
            os.makedirs(os.path.join(src, folder))
        for path, line, refused in cases:
            source = os.path.join(src, path)
            with open(source, "w", encoding="utf-8") as f:
                f.write(line + "\n")
            got = bool(climbs(src, source))
            if got != refused:
                failed += 1
                print(f"FAIL {path}: {line}: {'refused' if got else 'let through'}")
            os.unlink(source)
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    return check(os.path.abspath(sys.argv[1]))


if __name__ == "__main__":
    sys.exit(main())
