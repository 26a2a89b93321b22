"""`make bench`: every operation of the three programs on the largest files the formats allow,
measured side by side in one run with the bulk reference (bench/bulk_reference.c: the least
work that writes the same files, with the same safety steps, every file read and written in
one piece):

- the index rebuild (amaint, menu choice 4) of 32767 users,
- the user purge (batch run without AMSG.INX) of 32767 users, half of them too old,
- the message purge (menu choice 2) of a store of 32767 records in 1000 messages,
- the whole batch run on all of them, as cron starts it,
- amconv of a legacy AMAST.DAT of 32767 records, amixcvrt of an AMAST.INX of 32767 entries,
- amcheck --repair of the same door with its files damaged (no reference: beside the batch run),
- amcheck --restore of the batch run's night on the door it left, beside the batch run itself,
  in turns.

For each: the median wall time of a few runs of the program and of the reference, taken in
turns, and their ratio; the system calls per record of both, counted with `strace -c -f`
(which does not depend on the machine's load); the peak memory (resident set) of both, from
/usr/bin/time. An operation that runs inside a larger run of amaint (the rebuild, the message purge) is
counted as the difference in calls from a run that does everything else. The files both leave
are compared byte for byte.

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
        for name, data in files.items():
            with open(os.path.join(path, name), "wb") as f:
                f.write(data)
        return path

    def run(self, command, files, stdin=None, strace=False, keep=False, memory=False,
            statuses=(0,)):
        """Runs `command` in a fresh directory; returns (seconds, system calls or None, peak
        resident kB or None, directory or None). A status not in `statuses` ends the bench."""
        cwd = self.directory(files)
        summary = os.path.join(self.root, "strace%d" % self.count)
        peak_file = os.path.join(self.root, "peak%d" % self.count)
        if strace:
            command = ["strace", "-c", "-f", "-o", summary] + command
        if memory:
            command = ["/usr/bin/time", "-f", "%M", "-o", peak_file] + command
        with open(os.path.join(self.root, "log%d" % self.count), "wb") as log:
            start = time.perf_counter()
            child = subprocess.Popen(command, cwd=cwd, stdout=log, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL if stdin is None else
                                     subprocess.PIPE)
            if stdin is not None:
                child.stdin.write(stdin)
                child.stdin.close()
            _, status = os.waitpid(child.pid, 0)
            seconds = time.perf_counter() - start
            child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode not in statuses:
            sys.exit("%s ended with status %d: %s" % (command, child.returncode,
                                                      child.stderr.read().decode()))
        child.stderr.close()
        calls = None
        if strace:
            with open(summary) as f:
                for line in f:
                    fields = line.split()
                    if len(fields) >= 5 and fields[-1] == "total":
                        calls = int(fields[3])
        peak = None
        if memory:
            with open(peak_file) as f:
                peak = int(f.read().split()[-1])
        if not keep:
            shutil.rmtree(cwd)
            cwd = None
        return seconds, calls, peak, cwd


def contents(path):
    """Every file under `path` ({relative name: bytes})."""
    found = {}
    for folder, _, names in os.walk(path):
        for name in names:
            full = os.path.join(folder, name)
            with open(full, "rb") as f:
                found[os.path.relpath(full, path)] = f.read()
    return found


def main():
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bench"))
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    binary = lambda name: os.path.abspath(os.path.join(options.bin, name))  # noqa: E731
    amaint = binary("amaint")
    reference = binary("bulk_reference")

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

        operations = [
            # name, records, unit, program, its input, stdin, the run that does everything
            # else (for the calls), reference command, targets
            ("index rebuild (menu choice 4)", RECORDS, "user", menu, user_files, b"45",
             (menu, user_files, b"5"), [reference, "rebuild"], {"calls": 0.05, "ratio": 1.5}),
            ("user purge, half too old, with rebuild", RECORDS, "user", batch, user_files,
             None, None, [reference, "userpurge", "365"], {"ratio": 1.5}),
            ("message purge (menu choice 2)", copied, "record copied", menu, message_files,
             b"230\nY\n5", (menu, message_files, b"5"), [reference, "msgpurge", "30"], {}),
            # The same two against a reference that also marks each user found too old in
            # place under its record lock, as amaint does while the door runs.
            ("user purge; reference marks under lock", RECORDS, "user", batch, user_files,
             None, None, [reference, "userpurge-locked", "365"], {"ratio": 1.5}),
            ("batch run (cron)", RECORDS, "user", batch, all_files, None, None,
             [reference, "batch", "30", "365"], {"ratio": 1.5}),
            ("batch run; reference marks under lock", RECORDS, "user", batch, all_files, None,
             None, [reference, "batch-locked", "30", "365"], {"ratio": 1.5}),
            ("amconv", RECORDS, "record", [binary("amconv")], {"AMAST.DAT": legacy_users()},
             b"Y", None, [reference, "amconv"], {"calls": 0.05, "ratio": 1.5}),
            ("amixcvrt", RECORDS, "entry", [binary("amixcvrt")], {"AMAST.INX": old_index()},
             None, None, [reference, "amixcvrt"], {"calls": 0.05, "ratio": 1.5}),
        ]

        rows = []
        for name, records, unit, command, files, stdin, rest, ref, targets in operations:
            times, ref_times = [], []
            for _ in range(options.runs):  # in turns, so both see the same load
                times.append(bench.run(command, files, stdin)[0])
                ref_times.append(bench.run(ref, files)[0])
            memory = bench.run(command, files, stdin, memory=True)[2]
            ref_memory = bench.run(ref, files, memory=True)[2]
            calls = bench.run(command, files, stdin, strace=True)[1]
            if rest is not None:
                calls -= bench.run(*rest, strace=True)[1]
            ref_calls = bench.run(ref, files, strace=True)[1]
            # The files both leave, byte for byte (the reference writes no log).
            program_dir = bench.run(command, files, stdin, keep=True)[3]
            ref_dir = bench.run(ref, files, keep=True)[3]
            left, ref_left = contents(program_dir), contents(ref_dir)
            same = all(left.get(file) == data for file, data in ref_left.items())
            shutil.rmtree(program_dir)
            shutil.rmtree(ref_dir)
            rows.append((name, records, unit, statistics.median(times),
                         statistics.median(ref_times), calls, ref_calls, memory, ref_memory,
                         same, targets))

        print("median of %d runs each, taken in turns; reference: bench/bulk_reference.c; "
              "system calls: strace -c -f; peak: resident set (/usr/bin/time)" % options.runs)
        print("%-40s %9s %9s %6s %9s %9s %8s %8s %5s" % (
            "operation", "median", "reference", "ratio", "calls/rec", "ref", "peak",
            "ref peak", "bytes"))
        for (name, records, unit, seconds, ref_seconds, calls, ref_calls, memory, ref_memory,
             same, targets) in rows:
            notes = []
            ratio = seconds / ref_seconds
            if "ratio" in targets:
                notes.append("<= %.1fx %s" % (targets["ratio"], "met" if ratio <=
                                               targets["ratio"] else "NOT MET"))
            if "calls" in targets:
                notes.append("<= %.2f calls %s" % (targets["calls"], "met" if calls / records <=
                                                   targets["calls"] else "NOT MET"))
            notes.append("<= 32 MB %s" % ("met" if memory <= 32 * 1024 else "NOT MET"))
            print("%-40s %6.1f ms %6.1f ms %6.2f %9.3f %9.3f %5.1f MB %5.1f MB %5s  "
                  "per %s (%d)  [%s]" % (
                      name, seconds * 1000, ref_seconds * 1000, ratio, calls / records,
                      ref_calls / records, memory / 1024, ref_memory / 1024,
                      "same" if same else "DIFFER", unit, records, "; ".join(notes)))
        batch_seconds = next(row[3] for row in rows if row[0] == "batch run (cron)")
        repair_timing(bench, binary, damaged(all_files), batch_seconds)
        restore_timing(bench, binary, all_files, batch)


def damaged(files):
    """The door's files damaged as a bad night leaves them: a record of no known kind in the
    middle of AMSG.DAT, a piece of a record at the end of it and of AMAST.DAT, a garbage line in
    AMSG.INX; no index files at all."""
    store = bytearray(files["AMSG.DAT"])
    middle = (RECORDS // 2) * MESSAGE
    store[middle:middle + 5] = b"99999"
    return dict(files, **{"AMSG.DAT": bytes(store) + b"zz", "AMAST.DAT": files["AMAST.DAT"] + b"xyz",
                          "AMSG.INX": files["AMSG.INX"] + b"garbage\r\n"})


def repair_timing(bench, binary, files, batch_seconds):
    """The repair's median time beside the batch run's; it ends 65 when something is left that
    it only reports (the random bytes of the bench's users carry odd deletion marks)."""
    command = [binary("amcheck"), "--repair"]
    times = [bench.run(command, files, statuses=(0, 65))[0] for _ in range(bench.runs)]
    kept = bench.run(command, files, keep=True, statuses=(0, 65))[3]
    left = contents(kept)
    shutil.rmtree(kept)
    taken = sum(len(data) for name, data in left.items() if ".TAKEN-OUT-" in name)
    print("%-40s %6.1f ms, batch run %6.1f ms (ratio %.2f); %d bytes taken out into AMBACKUP" % (
        "amcheck --repair (damaged door)", statistics.median(times) * 1000, batch_seconds * 1000,
        statistics.median(times) / batch_seconds, taken))


def restore_timing(bench, binary, files, batch):
    """The restore of the night a batch run kept, on the door that run left (copied with the
    files' times, which the record of the nights knows them by), beside the batch run on the
    door it started from: both in turns, each in a fresh folder."""
    night = bench.run(batch, files, keep=True)[3]
    restore = [binary("amcheck"), "--restore", "1"]
    times, batch_times = [], []
    for _ in range(bench.runs):
        batch_times.append(bench.run(batch, files)[0])
        bench.count += 1
        door = os.path.join(bench.root, "run%d" % bench.count)
        shutil.copytree(night, door)
        start = time.perf_counter()
        subprocess.run(restore, cwd=door, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
        restored = contents(door)
        shutil.rmtree(door)
    same = all(restored[name] == files[name] for name in ("AMAST.DAT", "AMSG.DAT", "AMSG.INX"))
    seconds, batch_seconds = statistics.median(times), statistics.median(batch_times)
    print("%-40s %6.1f ms, batch run %6.1f ms (ratio %.2f) [<= 1.5x %s]; files %s as before "
          "the night" % ("amcheck --restore (the batch run's night)", seconds * 1000,
                         batch_seconds * 1000, seconds / batch_seconds,
                         "met" if seconds <= 1.5 * batch_seconds else "NOT MET",
                         "the same" if same else "NOT the same"))
    shutil.rmtree(night)


if __name__ == "__main__":
    main()
