"""amixcvrt killed at any moment and run again: the index files of one whole run, no entry twice.

A door directory with index files already there (amixcvrt adds behind them) and an old index
AMAST.INX. One uninterrupted run gives the result. Then each run is killed with SIGKILL by strace
just before one of its calls (every call that opens, renames, flushes or removes a file, and
every write) and run once more without strace: the index files must then be those of one whole
run. Right after each kill, every index file is as before the run or as after it, unless the
change is recorded in AMAINT.PND (the next run finishes it). A run killed after it removed its
record has made the whole change: the next run finds the conversion made and writes nothing, as
a second run after a whole one does.
"""

import os
import shutil
import signal
import subprocess
import tempfile

from tmux_screen import Failures, binary_directory, differences

AMIXCVRT = os.path.join(binary_directory(), "amixcvrt")
CALLS = ["openat", "rename", "renameat", "renameat2", "fsync", "fdatasync", "unlink",
         "unlinkat", "write", "pwrite64", "ftruncate"]
TRACED_ENVIRONMENT = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
CONVERTED_ALREADY = b"Converted already: every entry ends its index file; nothing was written"


def entry(record_number, alias):
    return record_number.to_bytes(2, "little", signed=True) + alias[:10].ljust(10, b" ")


def write_door(door):
    os.makedirs(door)
    names = [b"ANN", b"BOB", b"CAROL", b"ANDY", b"bea", b"ZED", b"CLIFF", b"1ST"]
    with open(os.path.join(door, "AMAST.INX"), "wb") as f:
        for number, alias in enumerate(names * 4, 1):
            f.write(b"%d,%s%d,x\r\n" % (number, alias, number))
    with open(os.path.join(door, "AMINDEX.B"), "wb") as f:
        f.write(entry(90, b"BERT"))
    with open(os.path.join(door, "AMINDEX"), "wb") as f:
        f.write(entry(91, b"2ND"))


def snapshot(door):
    files = {}
    for name in sorted(os.listdir(door)):
        path = os.path.join(door, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                files[name] = f.read()
    return files


def run(door, strace=()):
    command = ["strace", "-f", *strace, AMIXCVRT] if strace else [AMIXCVRT]
    return subprocess.run(command, cwd=door, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=60, env=TRACED_ENVIRONMENT if strace else None)


def count_calls(door, trace_file):
    run(door, ["-o", trace_file, "-e", "trace=" + ",".join(CALLS)])
    counts = dict.fromkeys(CALLS, 0)
    with open(trace_file) as f:
        for line in f:
            name = line.partition(" ")[2].lstrip().split("(", 1)[0]
            if name in counts:
                counts[name] += 1
    return counts


def main():
    failures = Failures()
    root = tempfile.mkdtemp(prefix="amorada-amixcvrt-kills-")
    try:
        template = os.path.join(root, "template")
        write_door(template)
        before = snapshot(template)
        whole_door = os.path.join(root, "whole")
        shutil.copytree(template, whole_door)
        failures.equal(run(whole_door).returncode, 0, "the uninterrupted run")
        whole = snapshot(whole_door)
        again = run(whole_door)
        failures.equal(again.returncode, 0, "a second run")
        failures.equal(differences(snapshot(whole_door), whole), "",
                       "a second run writes nothing")
        failures.check(CONVERTED_ALREADY in again.stdout,
                       f"a second run says the conversion was made: {again.stdout!r}")
        shutil.copytree(template, os.path.join(root, "counted"))
        counts = count_calls(os.path.join(root, "counted"), os.path.join(root, "trace"))
        tried = held = complete = 0
        for call, count in counts.items():
            for n in range(1, count + 1):
                door = os.path.join(root, f"kill-{call}-{n}")
                shutil.copytree(template, door)
                result = run(door, ["-o", "/dev/null", "-e", "trace=" + call,
                                    "-e", f"inject={call}:signal=KILL:when={n}"])
                if result.returncode not in (-signal.SIGKILL, 128 + signal.SIGKILL):
                    shutil.rmtree(door)
                    continue
                tried += 1
                left = snapshot(door)
                problems = []
                if left == whole:
                    complete += 1  # the change was whole: the next run must find it made
                elif "AMAINT.PND" not in left:
                    kept = {name: data for name, data in left.items()
                            if not name.endswith(".NEW")}
                    if kept != before:
                        problems.append("an index file changed, and no change is recorded: " +
                                        differences(kept, before))
                again = run(door)
                if again.returncode != 0:
                    problems.append(f"the next run ended {again.returncode}: "
                                    f"{again.stderr.decode(errors='replace').strip()}")
                wrong = differences(snapshot(door), whole)
                if wrong:
                    problems.append("then the files differ from one whole run: " + wrong)
                held += not problems
                failures.check(not problems, f"killed at {call} #{n}: " + " | ".join(problems))
                shutil.rmtree(door)
        failures.check(tried > 20, f"only {tried} kill points were reached")
        print(f"amixcvrt kill points: {tried} tried, {held} held; {complete} came after the "
              f"change was whole")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    failures.finish()


if __name__ == "__main__":
    main()
