"""What `make install` puts in place: cmake --install of the build directory, with a prefix
and DESTDIR, gives the four programs, their manual pages and the examples, the programs run
from there, and every page renders without a single groff warning. `make uninstall` then
removes every file installed and every folder the install made. (The systemd units are
checked by test_systemd_units.py.)"""

import os
import re
import subprocess
import tempfile

from tmux_screen import Failures, binary_directory, require_tool

BUILD = binary_directory()
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAMS = ("amaint", "amixcvrt", "amconv", "amcheck")
EXAMPLES = ("crontab", "example.conf", "override.conf")
# Every page: no line wider than a terminal of 80 columns.
WIDTH_CHECKED = ("amaint", "amixcvrt", "amconv", "amcheck")


def project_version():
    with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as cache:
        found = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", cache.read(), re.M)
    return found.group(1) if found else None


def install(failures, work):
    """Installs into work/stage/<work>/usr; returns that prefix as staged."""
    cmake = require_tool("cmake", "cmake")
    prefix = os.path.join(work, "usr")
    stage = os.path.join(work, "stage")
    env = dict(os.environ, DESTDIR=stage)
    # A folder there before the install, empty, as /usr/local/bin is on a fresh system: the
    # uninstall must leave it.
    os.makedirs(stage + prefix + "/bin")
    result = subprocess.run([cmake, "--install", BUILD, "--prefix", prefix], env=env,
                            capture_output=True, text=True, timeout=120)
    failures.equal(result.returncode, 0, f"cmake --install: exit status ({result.stderr.strip()})")
    failures.check(not os.path.exists(prefix), "DESTDIR ignored: files installed under the "
                   "bare prefix " + prefix)
    return stage + prefix


def installed_files(failures, root):
    for program in PROGRAMS:
        path = os.path.join(root, "bin", program)
        failures.check(os.path.isfile(path) and os.access(path, os.X_OK),
                       f"bin/{program} installed and executable")
        installed_unchanged(failures, root, os.path.join("share", "man", "man1", program + ".1"),
                            os.path.join("man", program + ".1"))
    documents = os.path.join("share", "doc", "amorada-maintenance")
    for document in ("door-authors.md", "security.md"):
        installed_unchanged(failures, root, os.path.join(documents, document),
                            os.path.join("docs", document))
    for document in ("README.md", "LICENSE"):
        installed_unchanged(failures, root, os.path.join(documents, document), document)
    installed_unchanged(failures, root,
                        os.path.join("share", "amorada-maintenance", "amcheck-report.schema.json"),
                        os.path.join("man", "amcheck-report.schema.json"))
    for example in EXAMPLES:
        installed_unchanged(failures, root, os.path.join(documents, "examples", example),
                            os.path.join("examples", example))


def installed_unchanged(failures, root, installed_name, source_name):
    """The file is installed under `root` as it stands in the source."""
    path = os.path.join(root, installed_name)
    if not os.path.isfile(path):
        failures.check(False, f"{installed_name} installed")
        return
    with open(path, "rb") as installed, \
            open(os.path.join(SOURCE, source_name), "rb") as source:
        failures.equal(installed.read(), source.read(), f"{installed_name} installed unchanged")


def installed_programs_run(failures, root):
    """Each installed program is a working one: the usage screen, a missing file, a no."""
    cases = [
        ("amaint", [], b"", 64, "Command Line Prameters Missing or Invalid"),
        ("amixcvrt", [], b"", 74, "Amorada DataBase Index Conversion"),  # and no AMAST.INX
        ("amconv", [], b"n", 0, "Continue? <Y/N>:"),
        ("amcheck", [], b"", 65, "AMAST.DAT: is missing"),  # and creates none
    ]
    for program, arguments, keys, status, shown in cases:
        with tempfile.TemporaryDirectory() as door:
            result = subprocess.run([os.path.join(root, "bin", program), *arguments], cwd=door,
                                    input=keys, capture_output=True, timeout=30)
            failures.equal(result.returncode, status, f"installed {program}: exit status")
            failures.check(shown in result.stdout.decode("utf-8", "replace"),
                           f"installed {program}: shows {shown!r}, got {result.stdout[:200]!r}")
            failures.equal(os.listdir(door), [], f"installed {program}: no file created")


def exit_statuses():
    with open(os.path.join(SOURCE, "shared", "exit_status.h"), encoding="utf-8") as header:
        return sorted({int(value) for value in re.findall(r"=\s*(\d+);", header.read())})


def section(text, title):
    """The source lines of one .SH section."""
    found = re.search(r"^\.SH " + re.escape(title) + r"\n(.*?)(?=^\.SH |\Z)", text, re.M | re.S)
    return found.group(1) if found else ""


def manual_pages(failures, root):
    groff = require_tool("groff", "groff-base")
    version = project_version()
    statuses = exit_statuses()
    for program in PROGRAMS:
        page = os.path.join(root, "share", "man", "man1", program + ".1")
        if not os.path.isfile(page):
            continue
        for device in ("utf8", "ascii"):
            result = subprocess.run([groff, "-ww", "-man", "-T" + device, page],
                                    capture_output=True, text=True, timeout=60)
            failures.equal(result.returncode, 0, f"{program}.1 -T{device}: groff exit status")
            failures.equal(result.stderr, "", f"{program}.1 -T{device}: groff warnings")
        if program in WIDTH_CHECKED:
            # Read at a terminal of 80 columns, no line is wider.
            result = subprocess.run([groff, "-man", "-Tutf8", "-rLL=80n", "-P-cbou", page],
                                    capture_output=True, text=True, timeout=60)
            wide = [line for line in result.stdout.splitlines() if len(line) > 80]
            failures.equal(wide, [], f"{program}.1: lines wider than 80 columns")
        with open(page, encoding="utf-8") as f:
            text = f.read()
        title = re.search(r"^\.TH (\S+) 1 \S+ \"amorada-maintenance (\S+)\"", text, re.M)
        failures.check(title is not None and title.group(1) == program.upper(),
                       f"{program}.1: .TH names {program.upper()} in section 1")
        if title is not None:
            failures.equal(title.group(2), version, f"{program}.1: version in .TH")
        for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "EXIT STATUS", "EXAMPLES",
                        "SEE ALSO"):
            failures.check(section(text, heading).strip() != "", f"{program}.1: {heading}")
        see_also = section(text, "SEE ALSO")
        for other in PROGRAMS:
            if other != program:
                failures.check(f".BR {other} (1)" in see_also,
                               f"{program}.1: SEE ALSO names {other}(1)")
    # amaint can end with every status there is: its page lists each one.
    with open(os.path.join(root, "share", "man", "man1", "amaint.1"), encoding="utf-8") as f:
        listed = {int(value) for value in re.findall(r"^\.TP\n\.B (\d+)$",
                                                     section(f.read(), "EXIT STATUS"), re.M)}
    failures.equal(sorted(listed), statuses, "amaint.1: EXIT STATUS lists exit_status.h")


def uninstalled(failures, stage, root):
    """make uninstall with the same DESTDIR and this build's manifest leaves no file behind,
    and no folder of the package's own."""
    make = require_tool("make", "make")
    result = subprocess.run([make, "-s", "-C", SOURCE, "uninstall", f"DESTDIR={stage}",
                             f"MANIFEST={os.path.join(BUILD, 'install_manifest.txt')}"],
                            capture_output=True, text=True, timeout=60)
    failures.equal(result.returncode, 0, f"make uninstall: exit status ({result.stderr.strip()})")
    left = [os.path.join(folder, name) for folder, _, names in os.walk(stage) for name in names]
    failures.equal(left, [], "make uninstall: every installed file removed")
    # The folders the install made are gone; the one there before it (bin) and the folders
    # above it stay.
    folders = sorted(os.path.relpath(folder, stage) for folder, _, _ in os.walk(stage))
    before = os.path.relpath(os.path.join(root, "bin"), stage).split(os.sep)
    kept = sorted(["."] + [os.path.join(*before[:n]) for n in range(1, len(before) + 1)])
    failures.equal(folders, kept, "make uninstall: the folders the install made removed, the "
                   "one there before kept")


def main():
    failures = Failures()
    if not os.path.isfile(os.path.join(BUILD, "cmake_install.cmake")):
        raise SystemExit(f"FAIL: {BUILD} is not a CMake build directory (no cmake_install.cmake)")
    with tempfile.TemporaryDirectory() as work:
        root = install(failures, work)
        installed_files(failures, root)
        installed_programs_run(failures, root)
        manual_pages(failures, root)
        uninstalled(failures, os.path.join(work, "stage"), root)
    failures.finish()


if __name__ == "__main__":
    main()
