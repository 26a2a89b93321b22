"""amconv at a real terminal: the warning and its single key, the conversion with its numbers
running over the lines of the screen, the warning with two bells when there is no user master
file, and a file that is not one of 165-byte records refused before the question."""

import os

from tmux_screen import Door, Failures, Pane, binary_directory, check_rows, user_record

AMCONV = os.path.join(binary_directory(), "amconv")
LEGACY_LENGTH = 165

WARNING = {
    1: "Amorada Database Conversion Utility  v1.0",
    3: "DO NOT USE THIS UTILITY IF YOU ARE RUNNING",
    4: "AMORADA v1.3 OR GREATER !!!!!!",
    6: "Continue? <Y/N>:",
}


def legacy_record(k, deleted=b"N"):
    """A 165-byte record: bytes of every value, a readable alias, `deleted` at byte 140."""
    data = bytearray((i * 7 + k * 31 + 1) % 256 for i in range(LEGACY_LENGTH))
    data[30:40] = f"USER{k}".encode().ljust(10, b" ")
    data[140:141] = deleted
    return bytes(data)


def converted(legacy):
    return legacy[:140] + bytes(222) + legacy[140:165]





def declined(failures):
    with Door() as door:
        door.write("AMAST.DAT", legacy_record(1))
        with Pane(AMCONV, door.path) as pane:
            pane.wait_for_text(6, "Continue? <Y/N>:")
            pane.wait_for_screen(WARNING, (6, 18))
            check_rows(pane, failures, WARNING, "warning")
            failures.equal(pane.cursor(), (6, 18), "waiting behind the prompt")
            pane.send("n")
            failures.equal(pane.wait_for_exit(), 0, "key n: exit status")
            check_rows(pane, failures, WARNING, "after n (not echoed, nothing more written)")
            before, after = pane.stty_before_after()
            failures.equal(after, before, "key n: terminal settings restored")
        failures.equal(door.files(), ["AMAST.DAT", "X.CFG"], "key n: no file created")
        failures.equal(door.read("AMAST.DAT"), legacy_record(1), "key n: AMAST.DAT unchanged")


def conversion(failures):
    with Door() as door:
        legacy = legacy_record(1) + legacy_record(2, b"Y") + legacy_record(3)
        door.write("AMAST.DAT", legacy)
        with Pane(AMCONV, door.path) as pane:
            pane.wait_for_text(6, "Continue? <Y/N>:")
            pane.send("Y")
            failures.equal(pane.wait_for_exit(), 0, "conversion: exit status")
            check_rows(pane, failures, {**WARNING, 7: "Working... 1  2  3",
                                        9: "Conversion Complete....!"}, "conversion")
            failures.equal(pane.output().count(b"\a"), 0, "conversion: no bell")
            before, after = pane.stty_before_after()
            failures.equal(after, before, "conversion: terminal settings restored")
        failures.equal(door.files(), ["AMAST.DAT", "AMBACKUP", "X.CFG"], "conversion: the files")
        failures.equal(sorted(os.listdir(os.path.join(door.path, "AMBACKUP"))),
                       ["AMAST.DAT", "NIGHTS"], "conversion: the backup and its night")
        failures.equal(door.read("AMBACKUP/AMAST.DAT"), legacy,
                       "conversion: the 165-byte file kept as it was")
        new = door.read("AMAST.DAT")
        failures.equal(new, converted(legacy_record(1)) + converted(legacy_record(2, b"Y")) +
                       converted(legacy_record(3)), "conversion: AMAST.DAT byte for byte")
        failures.equal(new[387 + 362:387 + 363], b"Y", "conversion: the deleted user stays so")


def numbers_over_the_screen(failures):
    """600 numbers fill more than the screen: they wrap at column 80 and the screen scrolls."""
    count = 600
    progress = "Working..." + "".join(f" {k} " for k in range(1, count + 1))
    lines = [progress[i:i + 80].rstrip() for i in range(0, len(progress), 80)]
    assert len(progress) % 80 != 0
    # The screen ends with the numbers, an empty row and the last line above the cursor.
    shown = (lines + ["", "Conversion Complete....!", ""])[-25:]
    expected = {row: text for row, text in enumerate(shown, start=1)}
    with Door() as door:
        door.write("AMAST.DAT", b"".join(legacy_record(k) for k in range(1, count + 1)))
        with Pane(AMCONV, door.path) as pane:
            pane.wait_for_text(6, "Continue? <Y/N>:")
            pane.send("y")
            failures.equal(pane.wait_for_exit(), 0, "600 records: exit status")
            check_rows(pane, failures, expected, "600 records")
            failures.equal(pane.cursor(), (25, 1), "600 records: cursor")
        failures.equal(len(door.read("AMAST.DAT")), count * 387, "600 records: file length")


def missing_user_file(failures):
    with Door() as door:
        with Pane(AMCONV + " 2> .stderr", door.path) as pane:
            pane.wait_for_text(6, "Continue? <Y/N>:")
            pane.send("Y")
            failures.equal(pane.wait_for_exit(), 74, "missing AMAST.DAT: exit status")
            check_rows(pane, failures, {**WARNING,
                                        8: "Old AMAST.DAT file NOT FOUND !!!!",
                                        9: "Use this program ONLY if you are",
                                        10: "CURRENTLY running v1.0, v1.1 or",
                                        11: "v1.2 of Amorada !!!!!"}, "missing AMAST.DAT")
            failures.equal(pane.cursor(), (12, 1), "missing AMAST.DAT: cursor")
            failures.equal(pane.output().count(b"\a"), 2, "missing AMAST.DAT: two bells")
            failures.check(b"v1.2 of Amorada !!!!! \r" in pane.output(),
                           "missing AMAST.DAT: the last line keeps its blank")
        failures.equal(door.read(".stderr"),
                       b"amconv: opening AMAST.DAT: open AMAST.DAT: No such file or directory\n",
                       "missing AMAST.DAT: one line on standard error")
        failures.equal(door.files(), ["X.CFG"], "missing AMAST.DAT: no file created")


def refused_layouts(failures):
    """Files of today's door: one a whole number of 387-byte records only, two of both lengths
    (165 users of 387 bytes, 387 pieces of 165; 55 users, 129 pieces, 28 of them never dated)
    that their records tell apart."""
    cases = [
        ("two users of today's door", b"".join(user_record("A", "A") for _ in range(2)),
         "AMAST.DAT is 774 bytes, not a whole number of 165-byte records"),
        ("165 users of today's door", b"".join(user_record("A", "A") for _ in range(165)),
         "AMAST.DAT is 63855 bytes and reads as 387-byte records"),
        ("55 users of today's door, 28 never dated",
         b"".join(user_record(f"CALLER {k}", f"C{k}", last_date="01-28-1992" if k <= 27 else "")
                  for k in range(1, 56)),
         "AMAST.DAT is 21285 bytes and reads as 387-byte records"),
    ]
    for what, data, said in cases:
        with Door() as door:
            door.write("AMAST.DAT", data)
            with Pane(AMCONV + " 2> .stderr", door.path) as pane:
                failures.equal(pane.wait_for_exit(), 65, f"{what}: exit status")
                check_rows(pane, failures, {}, f"{what}: nothing shown, nothing asked")
                before, after = pane.stty_before_after()
                failures.equal(after, before, f"{what}: terminal settings restored")
            report = door.read(".stderr").decode()
            failures.check(report.startswith("amconv: " + said) and report.count("\n") == 1,
                           f"{what}: one line on standard error, got {report!r}")
            failures.equal(door.files(), ["AMAST.DAT", "X.CFG"], f"{what}: no file created")
            failures.equal(door.read("AMAST.DAT"), data, f"{what}: AMAST.DAT unchanged")


def main():
    failures = Failures()
    declined(failures)
    conversion(failures)
    numbers_over_the_screen(failures)
    missing_user_file(failures)
    refused_layouts(failures)
    failures.finish()


if __name__ == "__main__":
    main()
