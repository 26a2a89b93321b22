#!/usr/bin/env python3
"""`make mutants`: each hand-written mutant of tests/mutants.py applied in turn to a copy of the
tree, built, and held to the tests that cover its rule. Every mutant must make one of them fail.

The copy is build/mutants/src (the working tree without build/ and .git, brought up to date at
every start), built in build/mutants/build (Debug, ccache, no sanitizers): the working tree is
never written, and a run cut short leaves at most one file of the copy changed, which the next
start puts back. Each mutant's snippet must occur exactly once in its file, and each pattern of
its gtest filters must name a test: anything else stops the run before any mutant is tried (a
mutant that mutates nothing, or runs no test, would say nothing of the tests).

The unmutated copy is built and its tests run first: a test that fails without a mutant would
kill every mutant. Then, for each mutant, its tests run in the order listed until one fails.
A mutant whose tests all pass SURVIVED; one that does not compile is reported as such; either
ends the run with status 1. A test that runs past its time limit counts as failing (a mutant
that loops for ever is found).

  tools/run_mutants.py                 every mutant
  tools/run_mutants.py --only NAME ... those named
  tools/run_mutants.py --list          the list, each snippet checked
"""

import argparse
import filecmp
import fnmatch
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "build", "mutants")
SOURCE = os.path.join(WORK, "src")
BUILD = os.path.join(WORK, "build")
LOGS = os.path.join(WORK, "logs")
JOBS = os.environ.get("JOBS", "2")
TEST_SECONDS = 900
PROGRAMS = ["amaint", "amcheck", "amixcvrt", "amconv", "sample_door"]


def load_mutants():
    loader = importlib.util.spec_from_file_location(
        "mutants", os.path.join(ROOT, "tests", "mutants.py"))
    module = importlib.util.module_from_spec(loader)
    loader.loader.exec_module(module)
    return module.MUTANTS


def sync_copy():
    """Makes build/mutants/src the working tree's files (build/ and .git left out), writing only
    the files that differ, so that the build of the copy recompiles only what changed."""
    os.makedirs(SOURCE, exist_ok=True)
    wanted = set()
    for folder, folders, files in os.walk(ROOT):
        relative = os.path.relpath(folder, ROOT)
        if relative == ".":
            folders[:] = [f for f in folders if f not in ("build", ".git")]
        for name in files:
            path = os.path.normpath(os.path.join(relative, name))
            wanted.add(path)
            source = os.path.join(ROOT, path)
            copy = os.path.join(SOURCE, path)
            if os.path.islink(source):
                continue
            if not os.path.isfile(copy) or not filecmp.cmp(source, copy, shallow=False):
                # Written now, not with the source's time: an object built from the copy's
                # earlier contents may be newer than the source, and would be taken as current.
                os.makedirs(os.path.dirname(copy), exist_ok=True)
                shutil.copyfile(source, copy)
                shutil.copymode(source, copy)
    for folder, _, files in os.walk(SOURCE):
        for name in files:
            path = os.path.normpath(os.path.relpath(os.path.join(folder, name), SOURCE))
            if path not in wanted:
                os.remove(os.path.join(SOURCE, path))


def snippet_problems(mutants):
    problems = []
    names = set()
    for mutant in mutants:
        name = mutant["name"]
        if name in names:
            problems.append(f"{name}: the name is used twice")
        names.add(name)
        if not (mutant.get("unit") or mutant.get("slow") or mutant.get("e2e")):
            problems.append(f"{name}: names no test to run")
        path = os.path.join(SOURCE, mutant["file"])
        if not os.path.isfile(path):
            problems.append(f"{name}: {mutant['file']} is not in the tree")
            continue
        with open(path, encoding="utf-8") as f:
            text = f.read()
        found = text.count(mutant["find"])
        if found != 1:
            problems.append(f"{name}: {mutant['find']!r} occurs {found} times in "
                            f"{mutant['file']}, not once")
        if mutant["find"] == mutant["replace"]:
            problems.append(f"{name}: the replacement is the snippet itself")
    return problems


def run_logged(command, log, cwd, timeout=None):
    """Runs `command`, its output appended to `log`; gives (status, output). Status None: it ran
    past `timeout`."""
    with open(log, "a", encoding="utf-8") as out:
        out.write("$ " + " ".join(command) + "\n")
        out.flush()
        try:
            result = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, timeout=timeout, text=True,
                                    errors="replace")
        except subprocess.TimeoutExpired as expired:
            text = expired.stdout if isinstance(expired.stdout, str) else ""
            out.write(text + f"\n[ran past {timeout} seconds]\n")
            return None, text
        out.write(result.stdout)
        return result.returncode, result.stdout


def configure(log):
    if os.path.isfile(os.path.join(BUILD, "build.ninja")) or \
            os.path.isfile(os.path.join(BUILD, "Makefile")):
        return True
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    status, _ = run_logged(
        ["cmake", "-S", SOURCE, "-B", BUILD, *generator, "-DCMAKE_BUILD_TYPE=Debug",
         "-DAMORADA_SANITIZE=OFF", "-DAMORADA_WERROR=OFF", "-DAMORADA_TESTS=ON",
         "-DPython3_EXECUTABLE=" + sys.executable, "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"],
        log, ROOT)
    return status == 0


def targets_of(mutants):
    targets = set()
    for mutant in mutants:
        if mutant.get("unit"):
            targets.add("unit_tests")
        if mutant.get("slow"):
            targets.add("slow_tests")
        if mutant.get("e2e"):
            targets.update(PROGRAMS)
    return sorted(targets)


def build(targets, log):
    status, _ = run_logged(["cmake", "--build", BUILD, "-j", JOBS, "--target", *targets], log,
                           ROOT)
    return status == 0


def test_commands(mutant):
    """The mutant's tests, in order: (label, command)."""
    commands = []
    if mutant.get("unit"):
        commands.append(("unit_tests", [os.path.join(BUILD, "unit_tests"),
                                        "--gtest_filter=" + mutant["unit"]]))
    if mutant.get("slow"):
        commands.append(("slow_tests", [os.path.join(BUILD, "slow_tests"),
                                        "--gtest_filter=" + mutant["slow"]]))
    for script in mutant.get("e2e", []):
        commands.append((script, [sys.executable, os.path.join(SOURCE, "tests", "e2e", script),
                                  "--bin", BUILD]))
    return commands


FAILED_TEST = re.compile(r"^\[  FAILED  \] (\S+\.\S+)", re.MULTILINE)
RUNNING_TEST = re.compile(r"^\[ RUN      \] (\S+)", re.MULTILINE)


def run_tests(commands, log):
    """Runs the commands until one fails; gives what failed (None when every one passed)."""
    for label, command in commands:
        status, output = run_logged(command, log, SOURCE, TEST_SECONDS)
        if status is None:
            return f"{label}: ran past {TEST_SECONDS} seconds"
        if status != 0:
            failed = sorted(set(FAILED_TEST.findall(output)))
            if failed:
                return f"{label}: " + ", ".join(failed)
            if status < 0:
                running = RUNNING_TEST.findall(output)
                during = f" in {running[-1]}" if running else ""
                return f"{label}: ended by signal {-status}{during}"
            return f"{label}: status {status}"
    return None


def listed_tests(binary):
    """The full names of the tests in a gtest binary."""
    output = subprocess.run([binary, "--gtest_list_tests"], stdout=subprocess.PIPE, text=True,
                            check=True).stdout
    names = []
    suite = ""
    for line in output.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            suite = line.split()[0]
        else:
            names.append(suite + line.split()[0])
    return names


def unmatched_filters(mutants):
    """Each pattern of a mutant's filter that names no test of its binary (a test renamed or
    moved to the other set would otherwise leave the mutant with nothing to run)."""
    problems = []
    for key, binary in (("unit", "unit_tests"), ("slow", "slow_tests")):
        wanted = [m for m in mutants if m.get(key)]
        if not wanted:
            continue
        names = listed_tests(os.path.join(BUILD, binary))
        for mutant in wanted:
            for pattern in mutant[key].split("-")[0].split(":"):
                if pattern and not fnmatch.filter(names, pattern):
                    problems.append(f"{mutant['name']}: {pattern!r} names no test of {binary}")
    return problems


def baseline(mutants, log):
    """The tests of every mutant, on the unmutated copy: each must pass."""
    units = sorted({m["unit"] for m in mutants if m.get("unit")})
    slows = sorted({m["slow"] for m in mutants if m.get("slow")})
    scripts = sorted({s for m in mutants for s in m.get("e2e", [])})
    commands = test_commands({"unit": ":".join(units), "slow": ":".join(slows),
                              "e2e": scripts})
    return run_tests(commands, log)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--only", nargs="+", metavar="NAME", help="run these mutants only")
    parser.add_argument("--list", action="store_true", help="list the mutants and check them")
    arguments = parser.parse_args()

    started = time.monotonic()
    mutants = load_mutants()
    if arguments.only:
        unknown = set(arguments.only) - {m["name"] for m in mutants}
        if unknown:
            print("no mutant named " + ", ".join(sorted(unknown)), file=sys.stderr)
            return 2
        mutants = [m for m in mutants if m["name"] in arguments.only]
    sync_copy()
    problems = snippet_problems(mutants)
    if arguments.list:
        for mutant in mutants:
            print(f"{mutant['name']:32} {mutant['file']}: {mutant['find']!r} -> "
                  f"{mutant['replace']!r}")
    if problems:
        print("make mutants: the list no longer fits the sources; nothing was run:",
              file=sys.stderr)
        for problem in problems:
            print("  " + problem, file=sys.stderr)
        return 2
    if arguments.list:
        return 0

    os.makedirs(LOGS, exist_ok=True)
    log = os.path.join(LOGS, "baseline.log")
    open(log, "w").close()
    targets = targets_of(mutants)
    if not configure(log) or not build(targets, log):
        print(f"make mutants: the unmutated tree does not build; see {log}", file=sys.stderr)
        return 2
    unmatched = unmatched_filters(mutants)
    if unmatched:
        print("make mutants: the list names tests that are not there; no mutant was run:",
              file=sys.stderr)
        for problem in unmatched:
            print("  " + problem, file=sys.stderr)
        return 2
    failed = baseline(mutants, log)
    if failed:
        print(f"make mutants: a test fails without any mutant ({failed}); see {log}",
              file=sys.stderr)
        return 2
    print(f"baseline: built and passed in {time.monotonic() - started:.0f} s", flush=True)

    results = []
    for mutant in mutants:
        began = time.monotonic()
        log = os.path.join(LOGS, mutant["name"] + ".log")
        open(log, "w").close()
        path = os.path.join(SOURCE, mutant["file"])
        with open(path, encoding="utf-8") as f:
            original = f.read()
        try:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original.replace(mutant["find"], mutant["replace"], 1))
            if not build(targets_of([mutant]), log):
                outcome = ("BUILD FAILED", f"see {log}")
            else:
                failed = run_tests(test_commands(mutant), log)
                outcome = ("killed", failed) if failed else ("SURVIVED", f"see {log}")
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)
        seconds = time.monotonic() - began
        results.append((mutant["name"], *outcome))
        print(f"{mutant['name']:32} {outcome[0]:12} {seconds:5.0f} s  {outcome[1]}", flush=True)

    alive = [r for r in results if r[1] != "killed"]
    minutes = (time.monotonic() - started) / 60
    print(f"\n{len(results) - len(alive)} of {len(results)} mutants killed in {minutes:.1f} min")
    for name, outcome, detail in alive:
        print(f"  {outcome}: {name} ({detail})")
    return 1 if alive else 0


if __name__ == "__main__":
    sys.exit(main())
