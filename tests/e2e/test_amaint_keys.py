"""Keys that a terminal sends as an escape sequence are one key each, at a real terminal: Alt+D
on a user's screen goes on searching and marks nobody, Alt+E does not end the search, Alt+2 and
Alt+5 at the menu draw it again (no purge starts, the program does not end), Alt+D at the search
prompt puts nothing into the line, a key the decoder does not know (Shift+Tab) goes on as any
other key, and Escape alone is still the Escape key.

The door is a sample door; which users the search finds is worked out here from AMAST.DAT's
bytes, as the door's rules describe the search."""

import os
import shutil
import subprocess
import tempfile

from amaint_screens import CLEAR, MENU
from tmux_screen import RECORD_LENGTH, Failures, Pane, at, binary_directory

BIN = binary_directory()
AMAINT = os.path.join(BIN, "amaint")
PROMPT = "Enter Logon Name or Alias (Full or Partial): "
DELETED_FLAG = 362  # offset of deletedFlag in a 387-byte record
SEARCH = "SMITH"


def door_files(path):
    """Every file of the door, with its bytes (AMBACKUP's files included)."""
    files = {}
    for folder, _, names in os.walk(path):
        for name in names:
            full = os.path.join(folder, name)
            with open(full, "rb") as f:
                files[os.path.relpath(full, path)] = f.read()
    return files


def deleted_flags(path):
    """Each record's deletedFlag byte, in record order."""
    with open(os.path.join(path, "AMAST.DAT"), "rb") as f:
        data = f.read()
    return bytes(data[k + DELETED_FLAG] for k in range(0, len(data), RECORD_LENGTH))


def marked(before, path):
    """The records (numbered from 1) whose deletedFlag is not what it was, with their flags."""
    after = deleted_flags(path)
    changed = [f"record {k + 1}: {before[k:k + 1]!r} -> {after[k:k + 1]!r}"
               for k in range(min(len(before), len(after))) if before[k] != after[k]]
    return changed if len(before) == len(after) else changed + ["the number of records"]


def matches(path, text):
    """The records the search shows, in order: live users whose 25-byte logon name or 10-byte
    alias holds the text, byte for byte."""
    with open(os.path.join(path, "AMAST.DAT"), "rb") as f:
        data = f.read()
    needle = text.upper().encode("cp437")
    found = []
    for start in range(0, len(data), RECORD_LENGTH):
        record = data[start:start + RECORD_LENGTH]
        if record[DELETED_FLAG:DELETED_FLAG + 1] == b"Y":
            continue
        if needle in record[5:30] or needle in record[30:40]:
            found.append(record)
    return found


def user_screen(record):
    def shown(begin, end):
        return record[begin:end].decode("cp437").rstrip()

    times = int.from_bytes(record[138:140], "little", signed=True)
    return {
        1: at(15, "A M O R A D A   M A I N T E N A N C E"),
        2: at(15, "_" * 45),
        4: at(15, "Pin Number      : " + shown(0, 5)),
        5: at(15, "Logon Name      : " + shown(5, 30)),
        6: at(15, "Alias           : " + shown(30, 40)),
        7: at(15, "City            : " + shown(40, 60)),
        8: at(15, "State           : " + shown(60, 62)),
        9: at(15, "Last Date On    : " + shown(62, 72)),
        10: at(15, "Last Time On    : " + shown(72, 80)),
        11: at(15, "Sex             : " + shown(80, 81)),
        12: at(15, "Age             : " + shown(81, 83)),
        13: at(15, "Times On Today  :" + (f" {times}" if times >= 0 else str(times))),
        16: at(15, "<C/R>=Continue Search, <D>=Delete, <E>=End"),
    }


def press(pane, key):
    """Sends one key (tmux writes its bytes to the terminal in one write) and returns how much
    output there was before it, for drawn_since."""
    pane.sync()
    before = len(pane.output())
    pane.send(key)
    return before


def drawn_since(pane, before):
    pane.sync()
    return pane.output()[before:]


class ScenarioEnds(Exception):
    """A screen that is not the one expected: what follows in the scenario would mean nothing."""


def expect_screen(pane, failures, expected, cursor, when):
    """The whole screen and the cursor, as one check; a mismatch ends the scenario."""
    pane.wait_for_screen(expected, cursor)
    rows = pane.rows()
    wrong = [f"row {row}: {rows[row].rstrip()!r} instead of {expected.get(row, '')!r}"
             for row in range(1, 26) if rows[row].rstrip() != expected.get(row, "")]
    if pane.cursor() != cursor:
        wrong.append(f"cursor {pane.cursor()} instead of {cursor}")
    if wrong:
        failures.check(False, f"{when}: " + "; ".join(wrong[:3]))
        raise ScenarioEnds()


def expect_user(pane, failures, record, when):
    expect_screen(pane, failures, user_screen(record), (16, 57), when)


def expect_menu(pane, failures, when):
    expect_screen(pane, failures, MENU, (16, 41), when)


def menu_keys(failures, door):
    """Alt+2 and Alt+5 at the menu: one key each, choice 0: the menu is drawn again, once."""
    with Pane(AMAINT + " /AMORADA.CFG", door) as pane:
        expect_menu(pane, failures, "menu")
        for key, name in (("M-2", "Alt+2"), ("M-5", "Alt+5")):
            before = press(pane, key)
            expect_menu(pane, failures, f"{name} at the menu")
            drawn = drawn_since(pane, before)
            failures.equal(drawn.count(CLEAR), 1, f"{name}: the menu is drawn again once")
            failures.check(b"How Many Days" not in drawn, f"{name}: no purge starts")
            # The program goes on: the next key (Alt+2) draws the menu once more.
            before = press(pane, "M-2")
            pane.settle(lambda: CLEAR in pane.output()[before:] or pane.status() is not None)
            failures.equal(pane.status(), None, f"{name}: the program goes on")
            expect_menu(pane, failures, f"{name}, then Alt+2")
            failures.equal(drawn_since(pane, before).count(CLEAR), 1,
                           f"{name}: the next key draws the menu once more")
        pane.send("5")
        failures.equal(pane.wait_for_exit(), 0, "menu: exit status")


def prompt_keys(failures, door, found):
    """Alt+D at the search prompt puts nothing into the line: S M I, Alt+D, T H is SMITH."""
    with Pane(AMAINT + " /AMORADA.CFG", door) as pane:
        expect_menu(pane, failures, "prompt")
        pane.send("1")
        pane.wait_for_text(12, PROMPT.strip())
        pane.send_literal("SMI")
        pane.wait_for_text(12, PROMPT + "SMI")
        press(pane, "M-d")
        # The keys typed after it are taken after it: once they show, Alt+D has done what it
        # does, and the line and the cursor show that it typed nothing.
        pane.send_literal("TH")
        pane.settle(lambda: pane.rows()[12].rstrip().endswith("TH"))
        pane.sync()
        failures.equal(pane.rows()[12].rstrip(), PROMPT + "SMITH", "Alt+D at the prompt")
        failures.equal(pane.cursor(), (12, len(PROMPT) + 6), "Alt+D at the prompt: cursor")
        pane.send("Enter")
        expect_user(pane, failures, found[0], "the search after Alt+D at the prompt")
        press(pane, "E")
        expect_menu(pane, failures, "prompt: E ends the search")
        pane.send("5")
        failures.equal(pane.wait_for_exit(), 0, "prompt: exit status")


def review_keys(failures, door, found):
    """Alt+D, Alt+Shift+D, Alt+E, Shift+Tab, Escape on users' screens."""
    with Pane(AMAINT + " /AMORADA.CFG", door) as pane:
        expect_menu(pane, failures, "review")
        flags = deleted_flags(door)
        pane.send("1")
        pane.wait_for_text(12, PROMPT.strip())
        pane.send_literal(SEARCH)
        pane.send("Enter")
        expect_user(pane, failures, found[0], "the first SMITH")

        # Alt+D on a user's screen: the next user, as after any other key; nobody marked.
        before = press(pane, "M-d")
        expect_user(pane, failures, found[1], "Alt+D goes on to the second SMITH")
        failures.equal(drawn_since(pane, before).count(CLEAR), 1, "Alt+D: one user screen drawn")
        failures.equal(marked(flags, door), [], "Alt+D: no deletedFlag changed")

        # Alt+Shift+D (ESC D) and Alt+E are neither D nor E either.
        press(pane, "M-D")
        expect_user(pane, failures, found[2], "Alt+Shift+D goes on")
        press(pane, "M-e")
        expect_user(pane, failures, found[3], "Alt+E goes on")
        failures.equal(marked(flags, door), [], "Alt+Shift+D, Alt+E: no deletedFlag changed")

        # A sequence the decoder does not know (Shift+Tab, ESC [ Z) is a key all the same.
        press(pane, "BTab")
        expect_user(pane, failures, found[4], "Shift+Tab goes on")

        # Escape alone is still Escape: it goes on; E sent after it ends the search.
        press(pane, "Escape")
        expect_user(pane, failures, found[5], "Escape goes on")
        press(pane, "E")
        expect_menu(pane, failures, "E after Escape ends the search")

        pane.send("5")
        failures.equal(pane.wait_for_exit(), 0, "review: exit status")
        before_stty, after_stty = pane.stty_before_after()
        failures.equal(after_stty, before_stty, "terminal settings restored")


def main():
    failures = Failures()
    door = tempfile.mkdtemp(prefix="amorada-keys-")
    try:
        subprocess.run([os.path.join(BIN, "sample_door"), "--seed", "26", "--today",
                        "01-28-1992"], cwd=door, check=True, capture_output=True)
        found = matches(door, SEARCH)
        assert len(found) >= 6, f"the sample door has only {len(found)} users named {SEARCH}"
        flags = deleted_flags(door)
        files = door_files(door)
        for scenario in (lambda: menu_keys(failures, door),
                         lambda: prompt_keys(failures, door, found),
                         lambda: review_keys(failures, door, found)):
            try:
                scenario()
            except ScenarioEnds:
                pass
            except AssertionError as timeout:  # a screen that never came
                failures.check(False, str(timeout).splitlines()[0])
        failures.equal(marked(flags, door), [], "no deletedFlag changed in the whole run")
        after = door_files(door)
        failures.equal(sorted(after), sorted(files), "the door's files (no backup, no work file)")
        failures.equal([name for name in files if after.get(name) != files[name]], [],
                       "files changed")
    finally:
        shutil.rmtree(door, ignore_errors=True)
    failures.finish()


if __name__ == "__main__":
    main()
