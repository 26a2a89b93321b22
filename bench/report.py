"""`make bench`: every operation of the three programs on the largest files the formats allow,
measured side by side in one run, as the real programs run:

- the index rebuild (amaint, menu choice 4) of 32767 users,
- the user purge (batch run without AMSG.INX) of 32767 users, half of them too old,
- the message purge (menu choice 2) of a store of 32767 records in 1000 messages,
- the whole batch run on all of them, as cron starts it,
- amconv of a legacy AMAST.DAT of 32767 records, amixcvrt of an AMAST.INX of 32767 entries.

For each: the median wall time of a few runs, the median of `cp` of the same input files (what
merely reading and writing them costs) and the ratio, and the system calls per record counted
with `strace -c -f` (which does not depend on the machine's load). An operation that runs
inside a larger run (the rebuild, the purges) is counted as the difference from a run that
does everything else.

Usage: python3 bench/report.py [--bin build/bench] [--runs 5]
"""

import argparse
import datetime
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

USER = 387
MESSAGE = 80
LEGACY = 165
RECORDS = 32767
CONFIG = b"".join(b"line %d\r\n" % i for i in range(1, 6))


# ---- inputs -------------------------------------------------------------------------------

def users_half_too_old(count, seed=1992):
    """AMAST.DAT: the even-numbered users last called 400-700 days ago, the odd ones within the
    last 300 days; aliases begin with every capital letter and with other bytes, so all 27
    index files are written."""
    rng = random.Random(seed)
    today = datetime.date.today()
    initials = [chr(c) for c in range(ord("A"), ord("Z") + 1)] + list("abz09 [_")
    records = bytearray()
    for number in range(1, count + 1):
        record = bytearray(rng.randbytes(USER))  # the door's own areas: any bytes
        days = rng.randint(400, 700) if number % 2 == 0 else rng.randint(0, 300)

        def put(offset, width, text):
            record[offset:offset + width] = text.encode("latin-1")[:width].ljust(width)

        put(0, 5, "%05d" % (number % 100000))
        put(5, 25, "CALLER NUMBER %d" % number)
        put(30, 10, rng.choice(initials) + "USER%05d" % number)
        put(62, 10, (today - datetime.timedelta(days=days)).strftime("%m-%d-%Y"))
        record[362] = ord("N")
        records += record
    return bytes(records)


def legacy_users():
    rng = random.Random(1992)
    records = bytearray()
    for k in range(1, RECORDS + 1):
        record = bytearray(rng.randbytes(LEGACY))
        record[30:40] = f"USER{k}".encode().ljust(10, b" ")
        record[140] = ord("Y") if k % 10 == 0 else ord("N")
        records += record
    return bytes(records)


def old_index():
    rng = random.Random(1991)
    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    lines = []
    for k in range(1, RECORDS + 1):
        alias = rng.choice(letters + "abc0 ") + "".join(rng.choice(letters) for _ in range(9))
        # Some aliases quoted (leading blanks, commas), as the old door wrote them.
        item = f'"{alias}"' if k % 3 == 0 else alias.lstrip() or "X"
        lines.append(f"{k},{item},{rng.randint(1, 99)}\r\n")
    return "".join(lines).encode("ascii")


# ---- running and counting -----------------------------------------------------------------

class Bench:
    def __init__(self, root, runs):
        self.root = root
        self.runs = runs
        self.count = 0

    def directory(self, files):
        """A fresh directory holding `files` ({name: bytes})."""
        self.count += 1
        path = os.path.join(self.root, "run%d" % self.count)
        os.mkdir(path)
        os.mkdir(os.path.join(path, "C"))  # where cp puts its copies
        for name, data in files.items():
            with open(os.path.join(path, name), "wb") as f:
                f.write(data)
        return path

    def run(self, command, files, stdin=None, strace=False):
        """Runs `command` in a fresh directory; returns (seconds, system calls or None)."""
        cwd = self.directory(files)
        summary = os.path.join(cwd, ".strace")
        if strace:
            command = ["strace", "-c", "-f", "-o", summary] + command
        with open(os.path.join(cwd, ".log"), "wb") as log:
            start = time.perf_counter()
            done = subprocess.run(command, cwd=cwd, input=stdin, stdout=log,
                                  stderr=subprocess.PIPE,
                                  stdin=subprocess.DEVNULL if stdin is None else None)
            seconds = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit("%s ended with status %d: %s" % (command, done.returncode,
                                                      done.stderr.decode()))
        calls = None
        if strace:
            with open(summary) as f:
                for line in f:
                    fields = line.split()
                    if len(fields) >= 5 and fields[-1] == "total":
                        calls = int(fields[3])
        shutil.rmtree(cwd)
        return seconds, calls

    def median(self, command, files, stdin=None):
        return statistics.median(self.run(command, files, stdin)[0] for _ in range(self.runs))

    def calls(self, command, files, stdin=None):
        return self.run(command, files, stdin, strace=True)[1]


def main():
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bench"))
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    binary = lambda name: os.path.abspath(os.path.join(options.bin, name))  # noqa: E731
    amaint = binary("amaint")

    with tempfile.TemporaryDirectory(prefix="amorada-bench-") as root:
        bench = Bench(root, options.runs)
        door = bench.directory({})
        subprocess.run([binary("sample_door"), "--messages", "1000", "--store-records",
                        str(RECORDS), "--users", "0"], cwd=door, check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(door, "AMSG.DAT"), "rb") as f:
            store = f.read()
        with open(os.path.join(door, "AMSG.INX"), "rb") as f:
            message_index = f.read()
        users = users_half_too_old(RECORDS)
        kept_users = RECORDS - RECORDS // 2
        user_files = {"AMORADA.CFG": CONFIG, "AMAST.DAT": users}
        all_files = dict(user_files, **{"AMSG.DAT": store, "AMSG.INX": message_index})
        message_files = {"AMORADA.CFG": CONFIG, "AMSG.DAT": store, "AMSG.INX": message_index}
        menu = [amaint, "/AMORADA.CFG"]
        batch = [amaint, "/AMORADA.CFG", "/MDAYS:30", "/CDAYS:365"]

        # How many message records the purge copies.
        probe = bench.directory(message_files)
        subprocess.run(menu, cwd=probe, input=b"230\nY\n5", stdout=subprocess.DEVNULL,
                       check=True)
        copied = os.path.getsize(os.path.join(probe, "AMSG.DAT")) // MESSAGE

        rows = []

        def measure(name, records, unit, command, files, stdin, baseline, copied_files,
                    limits):
            """One row: the median time against cp of `copied_files`, and the system calls
            per record (less those of the `baseline` run, when given)."""
            seconds = bench.median(command, files, stdin)
            calls = bench.calls(command, files, stdin)
            if baseline is not None:
                calls -= bench.calls(*baseline)
            copy_seconds = bench.median(["cp"] + copied_files + ["C/"], files)
            rows.append((name, records, unit, seconds, copy_seconds, calls, limits))
            return calls

        measure("index rebuild (menu choice 4)", RECORDS, "user", menu, user_files, b"45",
                (menu, user_files, b"5"), ["AMAST.DAT"], {"calls": 6})
        empty_users = {"AMORADA.CFG": CONFIG, "AMAST.DAT": b""}
        purge_calls = measure("user purge, half too old, with rebuild", RECORDS, "user", batch,
                              user_files, None, (batch, empty_users, None), ["AMAST.DAT"], {})
        measure("message purge (menu choice 2)", copied, "record copied", menu, message_files,
                b"230\nY\n5", (menu, message_files, b"5"), ["AMSG.DAT", "AMSG.INX"],
                {"calls": 2})
        measure("batch run (cron)", RECORDS, "user", batch, all_files, None, None,
                ["AMAST.DAT", "AMSG.DAT", "AMSG.INX"], {"seconds": 2.0})
        measure("amconv", RECORDS, "record", [binary("amconv")], {"AMAST.DAT": legacy_users()},
                b"Y", None, ["AMAST.DAT"], {"seconds": 1.0, "calls": 3})
        measure("amixcvrt", RECORDS, "entry", [binary("amixcvrt")], {"AMAST.INX": old_index()},
                None, None, ["AMAST.INX"], {"seconds": 1.0, "calls": 5})

        # The user purge before its rebuild, against its budget: 1 call per user to mark, 4
        # per marked user (lock, read again, write, unlock), 2 per user to compact.
        probe = bench.directory(user_files)
        subprocess.run(batch, cwd=probe, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       check=True)
        with open(os.path.join(probe, "AMAST.DAT"), "rb") as f:
            left = {"AMORADA.CFG": CONFIG, "AMAST.DAT": f.read()}
        rebuild_left = bench.calls(menu, left, b"45") - bench.calls(menu, left, b"5")
        marked = RECORDS - kept_users
        budget = RECORDS + 4 * marked + 2 * RECORDS

        print("median of %d runs each; cp: the same input files copied; system calls: "
              "strace -c -f" % options.runs)
        print("%-40s %10s %9s %6s %10s" % ("operation", "median", "cp", "ratio", "calls/rec"))
        for name, records, unit, seconds, copy_seconds, calls, limits in rows:
            notes = []
            if "seconds" in limits:
                notes.append("<= %.0f s %s" % (limits["seconds"],
                                               "met" if seconds <= limits["seconds"] else
                                               "NOT MET"))
            if "calls" in limits:
                notes.append("<= %d calls %s" % (limits["calls"],
                                                 "met" if calls / records <= limits["calls"]
                                                 else "NOT MET"))
            print("%-40s %7.1f ms %6.1f ms %6.1f %10.3f  per %s (%d)%s" % (
                name, seconds * 1000, copy_seconds * 1000, seconds / copy_seconds,
                calls / records, unit, records, ("  [" + "; ".join(notes) + "]") if notes
                else ""))
        print("user purge before its rebuild: %d calls; budget %d (1 per user to mark, 4 per "
              "marked user, 2 per user to compact): %s" % (
                  purge_calls - rebuild_left, budget,
                  "met" if purge_calls - rebuild_left <= budget else "NOT MET"))


if __name__ == "__main__":
    main()
