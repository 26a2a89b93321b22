"""The nightly batch run on the largest files the formats allow: 32767 users, and a message
store of 32767 records in 1000 messages (sample_door), run as cron runs it:
`amaint /AMORADA.CFG /MDAYS:30 /CDAYS:90`, standard input at its end, the log to a file.

Reports the median wall time of the run against `cp` of the same three files, and the system
calls of the message purge (strace -c -f of the batch run minus the same run without AMSG.INX,
which skips the purge) per message record copied.

Usage: python3 bench/batch_run.py [--bin build/bench] [--runs 5]
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import tempfile
import time

FILES = ("AMAST.DAT", "AMSG.DAT", "AMSG.INX")


def fresh(source, root, name, without=()):
    target = os.path.join(root, name)
    shutil.rmtree(target, ignore_errors=True)
    shutil.copytree(source, target)
    for file in without:
        os.remove(os.path.join(target, file))
    return target


def batch(amaint, cwd, strace_output=None):
    command = [amaint, "/AMORADA.CFG", "/MDAYS:30", "/CDAYS:90"]
    if strace_output:
        command = ["strace", "-c", "-f", "-o", strace_output] + command
    with open(os.path.join(cwd, "batch.log"), "wb") as log:
        subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=log, check=True)


def total_syscalls(path):
    with open(path) as f:
        for line in f:
            match = re.match(r"\s*100\.00\s+\S+\s+\S+\s+(\d+)", line)
            if match:
                return int(match.group(1))
    raise SystemExit("no total in " + path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(os.path.dirname(__file__), "..", "build",
                                                      "bench"))
    parser.add_argument("--runs", type=int, default=5)
    arguments = parser.parse_args()
    amaint = os.path.abspath(os.path.join(arguments.bin, "amaint"))
    sample_door = os.path.abspath(os.path.join(arguments.bin, "sample_door"))

    with tempfile.TemporaryDirectory(prefix="amorada-bench-") as root:
        source = os.path.join(root, "source")
        os.mkdir(source)
        subprocess.run([sample_door, "--users", "32767", "--messages", "1000",
                        "--store-records", "32767"], cwd=source, check=True,
                       stdout=subprocess.DEVNULL)

        amaint_times, cp_times = [], []
        for _ in range(arguments.runs):
            door = fresh(source, root, "door")
            start = time.perf_counter()
            batch(amaint, door)
            amaint_times.append(time.perf_counter() - start)
            copy = os.path.join(root, "copy")
            shutil.rmtree(copy, ignore_errors=True)
            os.mkdir(copy)
            start = time.perf_counter()
            subprocess.run(["cp"] + [os.path.join(source, f) for f in FILES] + [copy], check=True)
            cp_times.append(time.perf_counter() - start)
        amaint_median = statistics.median(amaint_times)
        cp_median = statistics.median(cp_times)
        print(f"batch run: median {amaint_median * 1000:.1f} ms over {arguments.runs} runs; "
              f"cp of the same files: median {cp_median * 1000:.1f} ms; "
              f"ratio {amaint_median / cp_median:.1f}")

        door = fresh(source, root, "door")
        batch(amaint, door, os.path.join(root, "with.strace"))
        copied = os.path.getsize(os.path.join(door, "AMSG.DAT")) // 80
        without = fresh(source, root, "without", without=("AMSG.INX",))
        batch(amaint, without, os.path.join(root, "without.strace"))
        purge = total_syscalls(os.path.join(root, "with.strace")) - \
            total_syscalls(os.path.join(root, "without.strace"))
        print(f"message purge: {purge} system calls for {copied} records copied = "
              f"{purge / max(copied, 1):.3f} per record copied (limit 2)")
        print(f"batch run in all: {total_syscalls(os.path.join(root, 'with.strace'))} "
              f"system calls")


if __name__ == "__main__":
    main()
