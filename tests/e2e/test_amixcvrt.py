"""amixcvrt at a real terminal: the banner and the two counters, the index files it writes
byte for byte, a second run, and the refusals that leave every index file as it was."""

import os

from tmux_screen import Door, Failures, Pane, binary_directory, check_rows

AMIXCVRT = os.path.join(binary_directory(), "amixcvrt")

CONVERTED_ALREADY = "Converted already: every entry ends its index file; nothing was written"

BANNER = {
    1: "Amorada DataBase Index Conversion",
    2: "                by",
    3: "       Morvale Door Software",
    4: "         v1.0    02/03/92",
}


def entry(record_number, alias):
    return record_number.to_bytes(2, "little", signed=True) + alias[:10].ljust(10, b" ")





def conversion(failures):
    with Door() as door:
        inx = (b'3,ANN,x\r\n7,ANDY,y\r\n9," BOB",z\r\n8, BOB,w\r\n2,STARGAZER_42,v\r\n'
               b"5,andy,u\r\n6,,t\r\n")
        door.write("AMAST.INX", inx)
        # The second run finds every entry at the end of its index file: it writes nothing.
        for run, row12, cursor in ((1, "Converting Record : 7", (12, 23)),
                                   (2, CONVERTED_ALREADY, (12, len(CONVERTED_ALREADY) + 1))):
            with Pane(AMIXCVRT, door.path) as pane:
                failures.equal(pane.wait_for_exit(), 0, f"run {run}: exit status")
                check_rows(pane, failures,
                             {**BANNER, 10: "Loading Index File: 7", 12: row12},
                             f"run {run}")
                failures.equal(pane.cursor(), cursor, f"run {run}: cursor behind the last text")
                before, after = pane.stty_before_after()
                failures.equal(after, before, f"run {run}: terminal settings restored")
            failures.equal(door.read("AMINDEX.A"), entry(3, b"ANN") + entry(7, b"ANDY"),
                           f"run {run}: AMINDEX.A")
            failures.equal(door.read("AMINDEX.B"), entry(8, b"BOB"), f"run {run}: AMINDEX.B")
            failures.equal(door.read("AMINDEX.S"), entry(2, b"STARGAZER_"),
                           f"run {run}: AMINDEX.S")
            failures.equal(door.read("AMINDEX"),
                           entry(9, b" BOB") + entry(5, b"andy") + entry(6, b""),
                           f"run {run}: AMINDEX")
            failures.equal(door.read("AMAST.INX"), inx, f"run {run}: AMAST.INX unchanged")
        failures.equal(door.files(), ["AMAST.INX", "AMINDEX", "AMINDEX.A", "AMINDEX.B",
                                      "AMINDEX.S", "X.CFG"], "the files after two runs")


def empty_old_index(failures):
    with Door() as door:
        door.write("AMAST.INX", b"")
        with Pane(AMIXCVRT, door.path) as pane:
            failures.equal(pane.wait_for_exit(), 0, "empty AMAST.INX: exit status")
            check_rows(pane, failures,
                         {**BANNER, 10: "Loading Index File:", 12: "Converting Record :"},
                         "empty AMAST.INX")
        failures.equal(door.files(), ["AMAST.INX", "X.CFG"], "empty AMAST.INX: no index file")


def refusals(failures):
    cases = [
        ("malformed", b"1,ANN,x\r\n2,\"BOB,y\r\n", 65, "Loading Index File: 2",
         "entry 2 (line 2): the quote that opens its alias is not closed"),
        ("record number", b"1,ANN,x\r\n2,BOB,y\r\n40000,CAT,z\r\n", 65, "Loading Index File: 3",
         'entry 3 (line 3): record number "40000" is not a whole number from -32768 to 32767'),
        ("missing", None, 74, "", "open AMAST.INX: No such file or directory"),
    ]
    for name, inx, status, row10, reason in cases:
        with Door() as door:
            if inx is not None:
                door.write("AMAST.INX", inx)
            door.write("AMINDEX.A", entry(4, b"ALF"))
            with Pane(AMIXCVRT + " 2> .stderr", door.path) as pane:
                failures.equal(pane.wait_for_exit(), status, f"{name}: exit status")
                expected = {**BANNER, 10: row10}
                rows = pane.rows()
                for row in range(1, 10):
                    failures.equal(rows[row].rstrip(), expected.get(row, ""), f"{name}: row {row}")
                failures.equal(rows[10].rstrip(), row10, f"{name}: row 10")
                failures.check("Converting Record" not in "".join(rows[1:]),
                               f"{name}: nothing converted on the screen")
                before, after = pane.stty_before_after()
                failures.equal(after, before, f"{name}: terminal settings restored")
            report = door.read(".stderr").decode()
            failures.check(report.startswith("amixcvrt: ") and reason in report and
                           report.count("\n") == 1, f"{name}: one line with the reason, got "
                           f"{report!r}")
            failures.equal(door.read("AMINDEX.A"), entry(4, b"ALF"), f"{name}: AMINDEX.A kept")
            expected_files = ["AMINDEX.A", "X.CFG"] if inx is None else \
                ["AMAST.INX", "AMINDEX.A", "X.CFG"]
            failures.equal(door.files(), expected_files, f"{name}: no index file created")


def main():
    failures = Failures()
    conversion(failures)
    empty_old_index(failures)
    refusals(failures)
    failures.finish()


if __name__ == "__main__":
    main()
