"""The conversion worked out independently of the program, for the fault
scripts: the lines of a listing, the FILES.DIR entries they give, and the
screen rows a run shows on the way (banner, progress row, summary, report).
"""

import re

BANNER = "WildCat *.BBS To TBBS *.DIR convertion utility 0.1"
REPORT = re.compile(r"^Error (\d+) at pgm-ctr: (\d+)$")
COLUMNS = 80
SCREEN_TEXT_LENGTH = 79  # bytes of an entry shown on the progress row
LINE_END = b"\r\n"

# Code page 437's symbols for the bytes below 0x20 and for 0x7F; 0x00 and
# 0xFF (a no-break space) show as blanks.
LOW_SYMBOLS = (" \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640"
               "\u266a\u266b\u263c\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191"
               "\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc")


def listing_lines(data):
    """The lines of a listing by its framing: the first Ctrl-Z ends the
    listing; the first CR or LF decides its text. After a CR first (DOS
    text) CR ends a line and one LF after it belongs to the line end, a lone
    LF is data; after an LF first (Unix text) CR, LF and CR LF each end a
    line."""
    end = data.find(b"\x1a")
    if end >= 0:
        data = data[:end]
    cr, lf = data.find(b"\r"), data.find(b"\n")
    unix = lf >= 0 and (cr < 0 or lf < cr)
    lines, i = [], 0
    while i < len(data):
        cr = data.find(b"\r", i)
        lf = data.find(b"\n", i) if unix else -1
        if cr < 0 and lf < 0:
            lines.append(data[i:])
            break
        if lf >= 0 and (cr < 0 or lf < cr):
            lines.append(data[i:lf])
            i = lf + 1
            continue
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


def joined(entries):
    """FILES.DIR holding `entries`, each with its line end."""
    return b"".join(e + LINE_END for e in entries)


def entry_ends(entries):
    """The length of FILES.DIR after each whole entry, 0 (none) first."""
    ends, size = [0], 0
    for entry in entries:
        size += len(entry) + len(LINE_END)
        ends.append(size)
    return ends


def whole_entries(data, entries):
    """How many whole entries `data` is, or None when it is not a run of
    whole entries from the start of the expected output."""
    ends = entry_ends(entries)
    if len(data) not in ends or data != joined(entries)[:len(data)]:
        return None
    return ends.index(len(data))


def symbols(data):
    """How the screen shows bytes: each byte its code page 437 symbol."""
    out = []
    for b in data:
        if b < 0x20:
            out.append(LOW_SYMBOLS[b])
        elif b == 0x7F:
            out.append("\u2302")
        elif b == 0xFF:
            out.append(" ")
        else:
            out.append(bytes([b]).decode("cp437"))
    return "".join(out)


def progress_row(entries, shown):
    """Row 5 after the first `shown` entries were shown: each screen text
    overwrites only its own cells."""
    row = [" "] * COLUMNS
    for text in entries[:shown]:
        for i, symbol in enumerate(symbols(text[:SCREEN_TEXT_LENGTH])):
            row[i] = symbol
    return "".join(row).rstrip(" ")


def trimmed(rows):
    """Rows as a screen gives them back: up to the last non-blank one."""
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


def summary_rows(entries):
    """The screen at the normal end."""
    return shown_rows(entries, len(entries)) + [
        f" {len(entries)} lines written to FILES.DIR", "Done."]


def not_found_rows(name):
    return [BANNER, "", f"ERROR: {name} file not found.", "", "Syntax: TOLVAN filename.BBS", "",
            "Output will be written to FILES.DIR"]


def report_of(rows):
    """(error number, call site) of the last report row among `rows`, or None."""
    for row in reversed(rows):
        match = REPORT.match(row)
        if match:
            return int(match.group(1)), int(match.group(2))
    return None
