"""amaint at a real terminal: the usage screen, the main menu, its keys, and the terminal
settings it leaves behind on a normal end and on Ctrl-C."""

import datetime
import os
import subprocess

from amaint_screens import CLEAR, check_menu
from tmux_screen import Door, Failures, Pane, at, binary_directory, user_record

AMAINT = os.path.join(binary_directory(), "amaint")


def usage_screen(failures):
    with Door() as door, Pane(AMAINT + " x.cfg", door.path) as pane:
        failures.equal(pane.wait_for_exit(), 64, "usage screen: exit status")
        rows = pane.rows()
        failures.equal(rows[7].rstrip(), "Command Line Prameters Missing or Invalid", "usage row 7")
        failures.equal(rows[9].rstrip(), "Format: /xxxxxx.CFG /MDAYS:yyy /CDAYS:zzz", "usage row 9")
        failures.equal(rows[12].rstrip(), at(15, "xxxxxx.CFG   Amorada Configuration File Name"),
                       "usage row 12")
        failures.equal(rows[15].rstrip(),
                       at(15, "yyy          Delete msg if msg is older than yyy days"),
                       "usage row 15")
        failures.equal(rows[16].rstrip(),
                       at(15, "zzz          Delete User if Door not Accessed in zzz days"),
                       "usage row 16")
        failures.equal(pane.output().count(b"\a"), 1, "usage screen: one bell")
        before, after = pane.stty_before_after()
        failures.equal(after, before, "usage screen: terminal settings restored")
        failures.equal(door.files(), ["X.CFG"], "usage screen: no file created")


def menu_keys_and_exit(failures):
    with Door() as door, Pane(AMAINT + " /x.cfg", door.path) as pane:
        pane.wait_for_text(16, "Your Choice:")
        check_menu(pane, failures, "first draw")
        # Every key but 1-5 clears the menu and draws it again.
        for key in ["9", "0", "a", "Enter", "Space", "Escape", "Up", "Down", "Left", "Right",
                    "F1", "Home"]:
            pane.sync()  # the count starts from all the program has drawn so far
            clears = pane.output().count(CLEAR)
            pane.send(key)
            pane.wait_for(lambda: pane.output().count(CLEAR) == clears + 1, f"redraw after {key}")
            check_menu(pane, failures, f"after {key}")
            failures.check(pane.status() is None, f"{key} ended the program")
        pane.send("5")
        failures.equal(pane.wait_for_exit(), 0, "key 5: exit status")
        check_menu(pane, failures, "after 5 (the menu stays on the screen)")
        before, after = pane.stty_before_after()
        failures.equal(after, before, "normal end: terminal settings restored")
        failures.equal(door.files(), ["X.CFG"], "the menu alone touches no file")


def interrupted(failures):
    with Door() as door, Pane(AMAINT + " /X.CFG", door.path) as pane:
        pane.wait_for_text(16, "Your Choice:")
        pane.send("C-c")
        failures.equal(pane.wait_for_exit(), 130, "Ctrl-C: exit status")
        before, after = pane.stty_before_after()
        failures.equal(after, before, "Ctrl-C: terminal settings restored")


def configuration_problems(failures):
    with Door() as door:
        with open(os.path.join(door.path, "FOUR.CFG"), "wb") as f:
            f.write(b"1\r\n2\r\n3\r\n4\r\n")
        os.mkdir(os.path.join(door.path, "DIR.CFG"))
        open(os.path.join(door.path, "EMPTY.CFG"), "wb").close()
        for name in ["FOUR.CFG", "DIR.CFG", "EMPTY.CFG", "MISSING.CFG"]:
            with Pane(f"{AMAINT} /{name} 2> .stderr", door.path) as pane:
                failures.equal(pane.wait_for_exit(), 78, f"{name}: exit status")
                failures.check(all(r.strip() == "" for r in pane.rows()[1:]),
                               f"{name}: the screen stays blank")
                with open(os.path.join(door.path, ".stderr")) as f:
                    report = f.read()
                failures.check(name in report and report.count("\n") == 1,
                               f"{name}: one line naming the file, got {report!r}")
                before, after = pane.stty_before_after()
                failures.equal(after, before, f"{name}: terminal settings restored")
        failures.equal(door.files(), ["DIR.CFG", "EMPTY.CFG", "FOUR.CFG", "X.CFG"],
                       "no data file touched")


def without_a_terminal(failures):
    """From cron or a pipe: plain lines, never an escape sequence; no endless wait."""
    with Door() as door:
        run = subprocess.run([AMAINT, "/X.CFG"], cwd=door.path, input=b"95",
                             capture_output=True, timeout=20)
        failures.equal(run.returncode, 0, "piped keys 9 then 5: exit status")
        failures.check(b"\x1b" not in run.stdout, "piped keys: no escape sequence in the output")
        lines = run.stdout.decode().split("\n")
        failures.equal(lines.count(at(26, "Amorada Maintenance")), 2,
                       "piped keys: the menu as shown twice (drawn, redrawn)")
        failures.check(at(28, "Your Choice:") in lines, "piped keys: the choice line")

        run = subprocess.run([AMAINT, "/X.CFG"], cwd=door.path, stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=20)
        failures.equal(run.returncode, 66, "standard input at its end: exit status")
        failures.check(b"standard input ended" in run.stderr, "standard input at its end: report")

        failures.equal(door.files(), ["X.CFG"], "no data file touched")

        # A batch run from cron: no key can come, and none is needed.
        run = subprocess.run([AMAINT, "/X.CFG", "/MDAYS:30", "/CDAYS:90"], cwd=door.path,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        failures.equal(run.returncode, 0, "batch run with standard input at its end: status")
        failures.check(b"\x1b" not in run.stdout, "batch run: no escape sequence in the log")
        failures.equal(run.stderr, b"", "batch run: nothing on standard error")

        run = subprocess.run([AMAINT], cwd=door.path, stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=20)
        failures.equal(run.returncode, 64, "usage without a terminal: exit status")
        failures.check(b"\x1b" not in run.stdout and
                       b"Command Line Prameters Missing or Invalid" in run.stdout,
                       "usage without a terminal: plain lines")


def user_file_of_both_lengths(failures):
    """55 users of today's door are 21285 bytes, as many as 129 old records; 3 users and 159
    bytes of a fourth are 1320 bytes, 8 old records. With callers whose visits the door never
    dated (the users the purge is there to remove), the night's run and the menu take such files;
    129 users of the door's releases 1.0 to 1.2 are still refused."""
    today = datetime.date.today().strftime("%m-%d-%Y")
    dated = [user_record(f"CALLER {k}", f"C{k}", last_date=today if k <= 27 else "")
             for k in range(1, 56)]
    old = b"".join(r[:140] + r[362:] for r in dated[:27] + dated[:27] + dated[:27] +
                   dated[:27] + dated[:21])
    assert len(old) == 129 * 165 == 21285
    cases = [("55 users, 28 never dated", b"".join(dated), 0, b"".join(dated[:27])),
             ("3 users and a piece of a fourth", b"".join(dated[:3]) + dated[3][:159], 0,
              b"".join(dated[:3]) + dated[3][:159]),
             ("129 old users", old, 65, old)]
    for what, users, status, kept in cases:
        with Door() as door:
            door.write("AMAST.DAT", users)
            run = subprocess.run([AMAINT, "/X.CFG", "/MDAYS:30", "/CDAYS:90"], cwd=door.path,
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            failures.equal(run.returncode, status, f"{what}: batch run status")
            failures.equal(door.read("AMAST.DAT"), kept, f"{what}: AMAST.DAT after the run")
            failures.equal(run.stderr.decode(), "" if status == 0 else
                           "amaint: AMAST.DAT is 21285 bytes and reads as the 165-byte user "
                           "records of the door's releases 1.0 to 1.2: convert it with amconv "
                           "first; nothing was changed\n", f"{what}: standard error")
    for what, users, status, _ in cases:
        if status != 0:
            continue
        with Door() as door:
            door.write("AMAST.DAT", users)
            with Pane(AMAINT + " /X.CFG", door.path) as pane:
                pane.wait_for_text(16, "Your Choice:")
                check_menu(pane, failures, f"{what}: the menu")
                pane.send("5")
                failures.equal(pane.wait_for_exit(), 0, f"{what}: menu, key 5: status")


def main():
    failures = Failures()
    usage_screen(failures)
    menu_keys_and_exit(failures)
    interrupted(failures)
    configuration_problems(failures)
    without_a_terminal(failures)
    user_file_of_both_lengths(failures)
    failures.finish()


if __name__ == "__main__":
    main()
