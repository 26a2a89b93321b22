"""System calls and wall time of the user purge and the index rebuild of amaint on the largest
user master file the door can number (32767 users), run as the real program.

System calls are counted with `strace -c -f` (deterministic, unlike times on a shared machine),
and each operation's own calls are found by subtracting a run that does everything else:

- index rebuild: `amaint /AMORADA.CFG` with the keys "4" then "5" (rebuild, then exit) minus the
  same with "5" alone;
- marking pass: a batch run in which nobody is old enough, minus one on an empty AMAST.DAT;
- purge that marks half the users: the batch run `amaint /AMORADA.CFG /MDAYS:30 /CDAYS:365`
  minus the run on an empty AMAST.DAT, minus the index rebuild of the file it leaves behind.

Wall time: the median of a few runs of each, against `cp` of the same AMAST.DAT.

Usage: python3 bench/syscalls.py [--bin build/bench] [--users 32767] [--runs 5]
"""

import argparse
import datetime
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

RECORD = 387
CONFIG = b"".join(b"line %d\r\n" % i for i in range(1, 6))


def make_users(count, seed=1992):
    """AMAST.DAT of `count` users; the even-numbered ones last called 400-700 days ago, the odd
    ones within the last 300 days. Aliases begin with every capital letter and with other bytes
    (lower case, digits, blanks, punctuation), so all 27 index files are written."""
    rng = random.Random(seed)
    today = datetime.date.today()
    initials = [chr(c) for c in range(ord("A"), ord("Z") + 1)] + list("abz09 [_")
    records = bytearray()
    for number in range(1, count + 1):
        record = bytearray(rng.randbytes(RECORD))  # the door's own areas: any bytes
        days = rng.randint(400, 700) if number % 2 == 0 else rng.randint(0, 300)
        last = today - datetime.timedelta(days=days)
        alias = (rng.choice(initials) + "USER%05d" % number)[:10].ljust(10)

        def put(offset, width, text):
            record[offset:offset + width] = text.encode("latin-1")[:width].ljust(width)

        put(0, 5, "%05d" % number)
        put(5, 25, "CALLER NUMBER %d" % number)
        put(30, 10, alias)
        put(40, 20, "SPRINGFIELD")
        put(60, 2, "IL")
        put(62, 10, last.strftime("%m-%d-%Y"))
        put(72, 8, "21:15:00")
        put(80, 1, "M")
        put(81, 2, "34")
        record[362] = ord("N")
        records += record
    return bytes(records)


def door_directory(root, name, users):
    path = os.path.join(root, name)
    os.mkdir(path)
    with open(os.path.join(path, "AMORADA.CFG"), "wb") as f:
        f.write(CONFIG)
    with open(os.path.join(path, "AMAST.DAT"), "wb") as f:
        f.write(users)
    return path


def fresh_copy(source, root, name):
    path = os.path.join(root, name)
    if os.path.exists(path):
        shutil.rmtree(path)
    shutil.copytree(source, path)
    return path


def run(command, cwd, keys, strace_output=None):
    """Runs the command in `cwd` with `keys` on standard input (none: /dev/null) and standard
    output to a file; returns the exit status."""
    if strace_output is not None:
        command = ["strace", "-c", "-f", "-o", strace_output] + command
    with open(os.path.join(cwd, "screen.log"), "wb") as out:
        if keys is None:
            with open(os.devnull, "rb") as stdin:
                return subprocess.run(command, cwd=cwd, stdin=stdin, stdout=out).returncode
        return subprocess.run(command, cwd=cwd, input=keys, stdout=out).returncode


def syscall_counts(path):
    """{name: calls} from an `strace -c` summary."""
    counts = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            # % time, seconds, usecs/call, calls, [errors,] syscall
            if len(fields) >= 5 and re.fullmatch(r"[\d.]+", fields[0]) and fields[-1] != "total":
                counts[fields[-1]] = int(fields[3])
    return counts


def counted(amaint, source, root, name, arguments, keys):
    path = fresh_copy(source, root, name)
    trace = os.path.join(root, name + ".strace")
    status = run([amaint] + arguments, path, keys, trace)
    if status != 0:
        sys.exit("%s: amaint ended with status %d" % (name, status))
    return syscall_counts(trace), path


def difference(a, b):
    names = sorted(set(a) | set(b))
    return {n: a.get(n, 0) - b.get(n, 0) for n in names if a.get(n, 0) != b.get(n, 0)}


def show(title, counts, per):
    total = sum(counts.values())
    detail = ", ".join("%s %+d" % (n, c) for n, c in sorted(counts.items(), key=lambda x: -abs(x[1])))
    print("%-44s %8d calls  %6.3f per user   (%s)" % (title, total, total / per, detail))
    return total


def median_seconds(command_for, runs):
    times = []
    for i in range(runs):
        command, cwd, keys = command_for(i)
        start = time.perf_counter()
        status = run(command, cwd, keys)
        times.append(time.perf_counter() - start)
        if status != 0:
            sys.exit("%s ended with status %d" % (command[0], status))
    return statistics.median(times), times


def main():
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bench"))
    parser.add_argument("--users", type=int, default=32767)
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    amaint = os.path.abspath(os.path.join(options.bin, "amaint"))
    n = options.users
    batch = ["/AMORADA.CFG", "/MDAYS:30", "/CDAYS:365"]
    nobody = ["/AMORADA.CFG", "/MDAYS:30", "/CDAYS:100000"]
    interactive = ["/AMORADA.CFG"]

    with tempfile.TemporaryDirectory(prefix="amorada-bench-") as root:
        users = make_users(n)
        full = door_directory(root, "full", users)
        empty = door_directory(root, "empty", b"")
        marked = n // 2
        print("AMAST.DAT: %d users (%d bytes), %d of them last called more than 365 days ago"
              % (n, len(users), marked))
        print()

        # The index rebuild alone: menu choice 4, its pause ended by the key 5, which then ends
        # the run.
        menu, _ = counted(amaint, full, root, "menu", interactive, b"5")
        rebuild_all, _ = counted(amaint, full, root, "rebuild", interactive, b"45")
        rebuild = difference(rebuild_all, menu)
        show("index rebuild (choice 4)", rebuild, n)

        # The marking pass alone: nobody is old enough, so nothing is written or compacted.
        baseline, _ = counted(amaint, empty, root, "batch-empty", nobody, None)
        nobody_all, _ = counted(amaint, full, root, "batch-nobody", nobody, None)
        show("marking pass, nobody marked", difference(nobody_all, baseline), n)

        # The batch run that purges half: marking, compaction, then the rebuild of what is left.
        purge_all, purged = counted(amaint, full, root, "batch-purge", batch, None)
        left = os.path.getsize(os.path.join(purged, "AMAST.DAT")) // RECORD
        if left != n - marked:
            sys.exit("the purge left %d users, not %d" % (left, n - marked))
        # Measured as the purge ran it: with no old index file left to erase.
        for name in os.listdir(purged):
            if name.upper().startswith("AMINDEX"):
                os.remove(os.path.join(purged, name))
        after_menu, _ = counted(amaint, purged, root, "after-menu", interactive, b"5")
        after_rebuild, _ = counted(amaint, purged, root, "after-rebuild", interactive, b"45")
        rebuild_left = difference(after_rebuild, after_menu)
        purge = difference(difference(purge_all, baseline), rebuild_left)
        show("user purge with the rebuild of %d users" % left, difference(purge_all, baseline), n)
        total = show("user purge before its rebuild", purge, n)
        budget = 1 * n + 4 * marked + 2 * n
        print("  budget for marking (1 per user + 4 per marked) and compaction (2 per user): "
              "%d; measured %d" % (budget, total))
        show("  its rebuild of the %d users left" % left, rebuild_left, left)
        print()

        # Wall time, median of a few runs each, against cp of the same AMAST.DAT.
        runs = options.runs
        copies = [fresh_copy(full, root, "time-%d" % i) for i in range(runs)]
        purge_time, purge_times = median_seconds(
            lambda i: ([amaint] + batch, copies[i], None), runs)
        rebuild_time, rebuild_times = median_seconds(
            lambda i: ([amaint] + interactive, full, b"45"), runs)
        cp_time, cp_times = median_seconds(
            lambda i: (["cp", "AMAST.DAT", "COPY.DAT"], full, None), runs)
        for title, median, times in [
            ("batch user purge (half marked, compaction, rebuild)", purge_time, purge_times),
            ("index rebuild (choice 4, then exit)", rebuild_time, rebuild_times),
            ("cp AMAST.DAT COPY.DAT", cp_time, cp_times),
        ]:
            print("%-54s median %7.1f ms  (%s)" % (title, median * 1000,
                                                  " ".join("%.1f" % (t * 1000) for t in times)))


if __name__ == "__main__":
    main()
