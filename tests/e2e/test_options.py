"""--help and --version of each program: the usage text ending in the manual page's name, or
the version in GNU's form (the package, the copyright and licence LICENSE gives), on standard
output, status 0, nothing written in the directory and, at a terminal, the screen and the
terminal's settings left as they were. amixcvrt and amconv refuse every other argument with
one line."""

import os
import re
import subprocess
import tempfile

from tmux_screen import Failures, Pane, binary_directory

BIN = binary_directory()
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Each program, and the manual pages its usage text points to.
PROGRAMS = {"amaint": ["amaint(1)"], "amixcvrt": ["amixcvrt(1)", "amaint(1)"],
            "amconv": ["amconv(1)", "amaint(1)"], "amcheck": ["amcheck(1)", "amaint(1)"]}


def project_version():
    with open(os.path.join(BIN, "CMakeCache.txt"), encoding="utf-8") as cache:
        return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", cache.read(), re.M).group(1)


def run(program, *arguments):
    """The program run in an empty directory: its result and what the directory holds after."""
    with tempfile.TemporaryDirectory(prefix="amorada-options-") as empty:
        result = subprocess.run([os.path.join(BIN, program), *arguments], cwd=empty,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
        return result, os.listdir(empty)


def licence_holder():
    """Who holds the copyright and under which licence, as LICENSE and debian/copyright say:
    --version must say the same."""
    with open(os.path.join(SOURCE, "LICENSE"), encoding="utf-8") as licence:
        text = licence.read()
    licence_name = text.split("\n")[0].split()[0]  # "MIT License"
    holder = re.search(r"^Copyright \(c\) (.+)$", text, re.M).group(1)
    with open(os.path.join(SOURCE, "debian", "copyright"), encoding="utf-8") as copyright_file:
        debian = copyright_file.read()
    return licence_name, holder, debian


def answers(failures, version):
    licence_name, holder, debian = licence_holder()
    failures.check(f"Copyright: {holder}\n" in debian and "License: Expat\n" in debian,
                   f"debian/copyright names {holder!r} and the Expat licence, as LICENSE does")
    for program in PROGRAMS:
        for option in ("--help", "-h"):
            result, left = run(program, option)
            text = result.stdout.decode()
            what = f"{program} {option}"
            failures.equal(result.returncode, 0, f"{what}: exit status")
            failures.equal(result.stderr, b"", f"{what}: nothing on standard error")
            failures.equal(left, [], f"{what}: nothing written")
            lines = text.split("\n")
            failures.equal(lines[-2:], [f"Full documentation: man {program}", ""],
                           f"{what}: the last line names the manual page")
            if program in PROGRAMS:
                failures.check(max(len(line) for line in lines) <= 79,
                               f"{what}: fits an 80-column screen")
                failures.check(text.startswith(program + " - ") and f"Usage: {program}" in text
                               and "Exit status:" in text and "\x1b" not in text,
                               f"{what}: the usage text, got {text[:200]!r}")
                failures.check(all(page in lines[-3] for page in PROGRAMS[program]),
                               f"{what}: the line before names {PROGRAMS[program]}")
        for option in ("--version", "-V"):
            result, left = run(program, option)
            what = f"{program} {option}"
            failures.equal(result.returncode, 0, f"{what}: exit status")
            failures.equal(result.stderr, b"", f"{what}: nothing on standard error")
            lines = result.stdout.decode().split("\n")
            failures.equal(lines[0], f"{program} (Amorada maintenance tools) {version}",
                           f"{what}: first line")
            failures.equal(lines[1], f"Copyright (C) {holder}", f"{what}: copyright line")
            failures.check(len(lines) == 4 and lines[3] == "" and
                           lines[2].startswith(f"License {licence_name} (Expat)") and
                           "NO WARRANTY" in lines[2] and len(lines[2]) <= 79,
                           f"{what}: one licence line as LICENSE says, got {lines[2:]!r}")
            failures.equal(left, [], f"{what}: nothing written")


def other_arguments(failures):
    for program in ("amixcvrt", "amconv"):
        for arguments in (["x"], ["--help", "x"], ["/AMORADA.CFG"], ["--HELP"], [""]):
            result, left = run(program, *arguments)
            what = f"{program} {arguments}"
            failures.equal((result.returncode, result.stdout, result.stderr),
                           (64, b"", f"{program}: takes no arguments; see {program} --help\n"
                            .encode()), what)
            failures.equal(left, [], f"{what}: nothing written")


def at_a_terminal(failures):
    """A line already on the screen stays, and no escape sequence or raw mode comes near it."""
    for program in PROGRAMS:
        with tempfile.TemporaryDirectory(prefix="amorada-options-") as empty:
            command = f"echo BEFORE; {os.path.join(BIN, program)} --help"
            with Pane(command, empty, height=50) as pane:  # the whole text, unscrolled
                failures.equal(pane.wait_for_exit(), 0, f"{program} --help at a terminal: status")
                rows = pane.rows()
                failures.equal(rows[1].rstrip(), "BEFORE", f"{program} --help: screen kept")
                failures.check(rows[2].startswith(program + " - "),
                               f"{program} --help: the text follows, got {rows[2]!r}")
                failures.check(b"\x1b" not in pane.output(),
                               f"{program} --help: no escape sequence")
                before, after = pane.stty_before_after()
                failures.equal(after, before, f"{program} --help: terminal settings")
            failures.equal(os.listdir(empty), [], f"{program} --help at a terminal: nothing written")


def main():
    failures = Failures()
    answers(failures, project_version())
    other_arguments(failures)
    at_a_terminal(failures)
    failures.finish()


if __name__ == "__main__":
    main()
