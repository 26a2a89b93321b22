"""amcheck --restore against snapshots of the door taken before each night.

A sample board goes through four nights of amaint's batch run with day limits that remove
messages and users (one night messages only, one night users only, one night nothing). Before
each night the test keeps the door's files as they stand. Going back over any night listed must
give AMAST.DAT, AMSG.DAT and AMSG.INX exactly as they stood before it, index files that amcheck
finds right, and a new night that undoes the restore. Then the restore of one night is killed
with SIGKILL by strace before each of its calls (every open, rename, flush, write and delete):
right after the kill the files are as before the restore or the change is recorded in AMAINT.PND;
amcheck never reports damage; `amcheck --repair` finishes it (or, when nothing was recorded, the
restore run again does it), and each file has at most one more generation than before.
"""

import os
import re
import shutil
import signal
import subprocess
import tempfile

from tmux_screen import Failures, binary_directory, differences

BIN = binary_directory()
FILES = ("AMAST.DAT", "AMSG.DAT", "AMSG.INX")
# (MDAYS, CDAYS) of each night: messages and users; nothing; messages only; users only.
NIGHTS = [("300", "600"), ("300", "600"), ("100", "600"), ("100", "200"), ("20", "50")]
CALLS = ["openat", "rename", "renameat", "renameat2", "fsync", "fdatasync", "unlink",
         "unlinkat", "write", "pwrite64", "link", "linkat"]
TRACED_ENVIRONMENT = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")


def run(door, program, *arguments, strace=()):
    command = [os.path.join(BIN, program), *arguments]
    if strace:
        command = ["strace", "-f", *strace, *command]
    return subprocess.run(command, cwd=door, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=120, env=TRACED_ENVIRONMENT if strace else None)


def data_files(door):
    files = {}
    for name in FILES:
        path = os.path.join(door, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                files[name] = f.read()
    return files


def generations(door):
    folder = os.path.join(door, "AMBACKUP")
    counts = dict.fromkeys(FILES, 0)
    for name in os.listdir(folder):
        base = re.sub(r"\.\d+$", "", name)
        if base in counts:
            counts[base] += 1
    return counts


def listed_nights(door):
    result = run(door, "amcheck", "--restore")
    return [int(m.group(1)) for m in re.finditer(rb"^ +(\d+)  \d{4}-", result.stdout, re.M)]


def make_board(root, failures):
    door = os.path.join(root, "board")
    os.makedirs(door)
    made = subprocess.run([os.path.join(BIN, "sample_door"), "--users", "300", "--messages",
                           "200"], cwd=door, capture_output=True)
    failures.equal(made.returncode, 0, "sample_door")
    with open(os.path.join(door, "AMORADA.CFG"), "wb") as f:
        f.write(b"".join(b"line %d\r\n" % n for n in range(1, 6)))
    before = []  # the files before each night that changed anything, oldest first
    for mdays, cdays in NIGHTS:
        files = data_files(door)
        night = run(door, "amaint", "/AMORADA.CFG", f"/MDAYS:{mdays}", f"/CDAYS:{cdays}")
        failures.equal(night.returncode, 0, f"the night /MDAYS:{mdays} /CDAYS:{cdays}")
        if data_files(door) != files:
            before.append(files)
    return door, before


def check_restores(root, door, before, failures):
    nights = listed_nights(door)
    failures.equal(sorted(nights), list(range(1, len(before) + 1)),
                   "the nights listed are those that changed a file")
    for number in nights:
        copy = os.path.join(root, f"restore-{number}")
        shutil.copytree(door, copy, symlinks=True)
        now = data_files(copy)
        dry = run(copy, "amcheck", "--restore", str(number), "--dry-run")
        failures.equal(dry.returncode, 0, f"--dry-run of night {number}")
        failures.equal(differences(data_files(copy), now), "", f"--dry-run of {number} writes")
        done = run(copy, "amcheck", "--restore", str(number))
        failures.equal(done.returncode, 0, f"the restore of night {number}: {done.stderr!r}")
        failures.equal(differences(data_files(copy), before[number - 1]), "",
                       f"the files after going back over night {number}")
        check = run(copy, "amcheck")
        failures.equal(check.returncode, 0, f"amcheck after the restore of {number}")
        undo = re.search(rb"amcheck --restore (\d+)` undoes it", done.stdout)
        failures.check(undo is not None, f"the restore names its own night: {done.stdout!r}")
        if undo:
            again = run(copy, "amcheck", "--restore", undo.group(1).decode())
            failures.equal(again.returncode, 0, f"undoing the restore of {number}")
            failures.equal(differences(data_files(copy), now), "",
                           f"the files after undoing the restore of {number}")
        shutil.rmtree(copy)
    refused = run(door, "amcheck", "--restore", "99")
    failures.equal(refused.returncode, 64, "a night AMBACKUP does not keep")


def count_calls(door, trace_file, night):
    run(door, "amcheck", "--restore", night,
        strace=["-o", trace_file, "-e", "trace=" + ",".join(CALLS)])
    counts = dict.fromkeys(CALLS, 0)
    with open(trace_file) as f:
        for line in f:
            name = line.partition(" ")[2].lstrip().split("(", 1)[0]
            if name in counts:
                counts[name] += 1
    return counts


def check_kills(root, door, before, failures):
    night = "2"
    target = before[1]
    shutil.copytree(door, os.path.join(root, "counted"), symlinks=True)
    counts = count_calls(os.path.join(root, "counted"), os.path.join(root, "trace"), night)
    start = data_files(door)
    kept_before = generations(door)
    tried = recorded = 0
    for call, count in counts.items():
        for n in range(1, count + 1):
            copy = os.path.join(root, f"kill-{call}-{n}")
            shutil.copytree(door, copy, symlinks=True)
            result = run(copy, "amcheck", "--restore", night,
                         strace=["-o", "/dev/null", "-e", "trace=" + call,
                                 "-e", f"inject={call}:signal=KILL:when={n}"])
            if result.returncode not in (-signal.SIGKILL, 128 + signal.SIGKILL):
                shutil.rmtree(copy)
                continue
            tried += 1
            where = f"killed at {call} #{n}"
            left = data_files(copy)
            pending = os.path.exists(os.path.join(copy, "AMAINT.PND"))
            recorded += pending
            if not pending:
                failures.check(left in (start, target),
                               f"{where}: no change recorded, and the files are neither as "
                               f"before nor as restored: {differences(left, start)}")
            check = run(copy, "amcheck")
            failures.check(check.returncode == 0,
                           f"{where}: amcheck ended {check.returncode}: "
                           f"{check.stdout.decode(errors='replace')[-600:]}")
            repair = run(copy, "amcheck", "--repair")
            failures.equal(repair.returncode, 0, f"{where}: amcheck --repair")
            if data_files(copy) != target:
                again = run(copy, "amcheck", "--restore", night)
                failures.equal(again.returncode, 0, f"{where}: the restore run again")
            failures.equal(differences(data_files(copy), target), "",
                           f"{where}: the files in the end")
            failures.equal(run(copy, "amcheck").returncode, 0, f"{where}: amcheck in the end")
            for name, count_now in generations(copy).items():
                failures.check(count_now <= min(kept_before[name] + 1, 7),
                               f"{where}: {name} has {count_now} generations, "
                               f"{kept_before[name]} before")
            shutil.rmtree(copy)
    failures.check(tried > 30, f"only {tried} kill points were reached")
    failures.check(recorded > 3, f"only {recorded} kills came after the record")
    print(f"restore kill points: {tried} tried, {recorded} after the change was recorded")


def main():
    failures = Failures()
    root = tempfile.mkdtemp(prefix="amorada-restore-")
    try:
        door, before = make_board(root, failures)
        check_restores(root, door, before, failures)
        if shutil.which("strace"):
            check_kills(root, door, before, failures)
        else:
            print("SKIP the kills: strace is not installed (apt-get install strace)")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    failures.finish()


if __name__ == "__main__":
    main()
