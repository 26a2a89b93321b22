"""Measures the two conversion programs on the largest inputs their formats allow:

- amconv on a legacy AMAST.DAT of 32767 records of 165 bytes (answer "Y" from a pipe),
- amixcvrt on an AMAST.INX of 32767 entries spread over all 27 index files,

each started in a fresh directory, standard output to a file. Reported: the median wall time of
a few runs, the same for `cp` of the same input file (the cost of merely reading and writing
it), their ratio, and the system calls per record counted by `strace -c -f` over a whole run
(start-up and the screen included).

Usage: python3 bench/conversions.py --bin build/conv [--runs 5]
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import tempfile
import time

RECORDS = 32767
LEGACY_LENGTH = 165


def legacy_user_file():
    rng = random.Random(1992)
    records = []
    for k in range(1, RECORDS + 1):
        record = bytearray(rng.randbytes(LEGACY_LENGTH))
        record[30:40] = f"USER{k}".encode().ljust(10, b" ")
        record[140] = ord("Y") if k % 10 == 0 else ord("N")
        records.append(bytes(record))
    return b"".join(records)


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


def fresh_directory(root, files):
    path = tempfile.mkdtemp(dir=root)
    for name, data in files.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)
    return path


def timed(command, cwd, stdin_data):
    """Wall time of one run; standard output to a file, as from a batch or a log."""
    with open(os.path.join(cwd, ".stdout"), "wb") as out:
        start = time.perf_counter()
        run = subprocess.run(command, cwd=cwd, input=stdin_data, stdout=out,
                             stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
    if run.returncode != 0:
        raise SystemExit(f"{command[0]} failed ({run.returncode}): {run.stderr.decode()}")
    return elapsed


def syscalls(command, cwd, stdin_data):
    """Total system calls of one run, and the five most frequent, from strace -c -f."""
    summary = os.path.join(cwd, ".strace")
    with open(os.path.join(cwd, ".stdout"), "wb") as out:
        subprocess.run(["strace", "-c", "-f", "-o", summary, *command], cwd=cwd,
                       input=stdin_data, stdout=out, stderr=subprocess.DEVNULL, check=True)
    total = 0
    calls = []
    with open(summary) as f:
        for line in f:
            fields = line.split()
            # "% time seconds usecs/call calls [errors] syscall"; the "total" line ends it.
            if len(fields) >= 5 and fields[-1] == "total":
                total = int(fields[3])
            elif len(fields) >= 5 and fields[3].isdigit() and not fields[-1].startswith("-"):
                calls.append((int(fields[3]), fields[-1]))
    calls.sort(reverse=True)
    return total, calls[:5]


def measure(name, command, input_name, input_data, stdin_data, runs, root, check):
    program_times = []
    copy_times = []
    for _ in range(runs):
        cwd = fresh_directory(root, {input_name: input_data})
        program_times.append(timed(command, cwd, stdin_data))
        check(cwd)
        shutil.rmtree(cwd)

        cwd = fresh_directory(root, {input_name: input_data})
        copy_times.append(timed(["cp", input_name, "COPY"], cwd, None))
        shutil.rmtree(cwd)

    cwd = fresh_directory(root, {input_name: input_data})
    total, top = syscalls(command, cwd, stdin_data)
    shutil.rmtree(cwd)

    program = statistics.median(program_times)
    copy = statistics.median(copy_times)
    print(f"{name}: {RECORDS} records, {len(input_data)} bytes in")
    print(f"  wall time, median of {runs}: {program * 1000:.1f} ms "
          f"(runs: {', '.join(f'{t * 1000:.1f}' for t in program_times)})")
    print(f"  cp of {input_name}, median of {runs}: {copy * 1000:.1f} ms; "
          f"ratio {program / copy:.1f}")
    print(f"  system calls (strace -c -f, whole run): {total}, {total / RECORDS:.2f} per record; "
          f"most: {', '.join(f'{c} {n}' for c, n in top)}")
    return program, total / RECORDS


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="directory holding amixcvrt and amconv")
    parser.add_argument("--runs", type=int, default=5)
    arguments = parser.parse_args()
    binaries = os.path.abspath(arguments.bin)

    legacy = legacy_user_file()
    inx = old_index()

    def amconv_done(cwd):
        size = os.path.getsize(os.path.join(cwd, "AMAST.DAT"))
        assert size == RECORDS * 387, size

    def amixcvrt_done(cwd):
        entries = sum(os.path.getsize(os.path.join(cwd, n)) for n in os.listdir(cwd)
                      if n.startswith("AMINDEX")) // 12
        assert entries == RECORDS, entries

    with tempfile.TemporaryDirectory(prefix="amorada-bench-") as root:
        amconv = measure("amconv", [os.path.join(binaries, "amconv")], "AMAST.DAT", legacy, b"Y",
                         arguments.runs, root, amconv_done)
        amixcvrt = measure("amixcvrt", [os.path.join(binaries, "amixcvrt")], "AMAST.INX", inx,
                           None, arguments.runs, root, amixcvrt_done)

    print("figures: amconv within 1 s and at most 3 calls per record: "
          f"{'met' if amconv[0] < 1 and amconv[1] <= 3 else 'NOT met'}; "
          "amixcvrt within 1 s and at most 5 calls per entry: "
          f"{'met' if amixcvrt[0] < 1 and amixcvrt[1] <= 5 else 'NOT met'}")


if __name__ == "__main__":
    main()
