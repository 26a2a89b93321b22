"""What an operator running the programs from cron is told: every non-zero status comes with one
line on standard error (cron mails it; standard output goes to a log nobody reads), a standard
output that cannot be written ends the program with 74, and a refused run has written nothing.
One table of command lines, each with the folder it runs in, its status and its line."""

import hashlib
import os
import shutil
import subprocess
import tempfile

from tmux_screen import Failures, binary_directory

BIN = binary_directory()


SAMPLE = []  # the sample door, written once; each case runs on a copy of it


def make_door(path):
    if not SAMPLE:
        SAMPLE.append(tempfile.mkdtemp(prefix="amorada-stderr-sample-"))
        subprocess.run([os.path.join(BIN, "sample_door"), "--users", "60", "--messages", "50"],
                       cwd=SAMPLE[0], check=True, capture_output=True)
    for name in os.listdir(SAMPLE[0]):  # the files only: the folder keeps its own mode
        shutil.copy2(os.path.join(SAMPLE[0], name), os.path.join(path, name))


def snapshot(path):
    """Every name in the folder (AMBACKUP included) with a digest of its bytes."""
    found = {}
    for folder, _, names in os.walk(path):
        for name in names:
            full = os.path.join(folder, name)
            with open(full, "rb") as f:
                found[os.path.relpath(full, path)] = hashlib.sha256(f.read()).hexdigest()
    return found


def two_spellings(path, exact):
    """AMINDEX.B under two other spellings, or (exact) AMAST.DAT with a copy as amast.dat."""
    if exact:
        shutil.copyfile(os.path.join(path, "AMAST.DAT"), os.path.join(path, "amast.dat"))
    else:
        os.rename(os.path.join(path, "AMINDEX.B"), os.path.join(path, "amindex.b"))
        shutil.copyfile(os.path.join(path, "amindex.b"), os.path.join(path, "Amindex.B"))


def ambiguous(path):
    two_spellings(path, exact=False)


def exact_beside_another(path):
    two_spellings(path, exact=True)


BATCH = ["/AMORADA.CFG", "/MDAYS:30", "/CDAYS:90"]
USAGE = 64
FILE_FAILURE = 74
SEE_HELP = "; see amaint --help"
FOLDER_LINE = ("amaint: /BBS/DOORS/AMORADA/AMORADA.CFG: amaint reads the configuration file from "
               "the current folder, which must be the door's; in a crontab: cd /path/to/door && "
               "amaint /AMORADA.CFG /MDAYS:m /CDAYS:c")
STDOUT_LINE = "{}: write error on standard output"
AMBIGUOUS_LINE = ("amaint: start-up: check AMINDEX.B: several files answer to this name (Amindex.B, "
                  "amindex.b) and none is spelled AMINDEX.B: rename the door's own to AMINDEX.B "
                  "and move the others away; nothing was written")

# program, arguments, how the folder is changed first, standard output to /dev/full,
# status, the lines on standard error, whether the run may write.
CASES = [
    ("amaint", ["/AMORADA.CFG", "/MDAYS:3O", "/CDAYS:90"], None, False, USAGE,
     ["amaint: /MDAYS:3O: the day limit is not a number of days" + SEE_HELP], False),
    ("amaint", ["/AMORADA.CFG", "/MDAYS:+5", "/CDAYS:90"], None, False, USAGE,
     ["amaint: /MDAYS:+5: the day limit is not a number of days" + SEE_HELP], False),
    # A unit's configuration name in quotes that holds a keyword of its own.
    ("amaint", ["/AMORADA.CFG /MDAYS:30", "/MDAYS:9999", "/CDAYS:9999"], None, False, USAGE,
     ["amaint: /MDAYS: is given twice; a batch run takes each keyword once, as in /FILE.CFG "
      "/MDAYS:m /CDAYS:c" + SEE_HELP], False),
    ("amaint", ["/AMORADA.CFG", "/MDAYS:30"], None, False, USAGE,
     ["amaint: /MDAYS:30 is given without /CDAYS:; a batch run takes both" + SEE_HELP], False),
    ("amaint", ["AMORADA.CFG", "/MDAYS:30", "/CDAYS:90"], None, False, USAGE,
     ["amaint: AMORADA.CFG: the configuration file's name is written with a / in front, as in "
      "/AMORADA.CFG" + SEE_HELP], False),
    ("amaint", [], None, False, USAGE,
     ["amaint: no configuration file given (amaint /FILE.CFG for the menu, amaint /FILE.CFG "
      "/MDAYS:m /CDAYS:c for a batch run)" + SEE_HELP], False),
    ("amaint", ["/bbs/doors/amorada/AMORADA.CFG", "/MDAYS:30", "/CDAYS:90"], None, False, USAGE,
     [FOLDER_LINE], False),
    ("amaint", ["/NONE.CFG", "/MDAYS:30", "/CDAYS:90"], None, False, 78,
     ["amaint: configuration file: open NONE.CFG: No such file or directory"], False),
    ("amaint", BATCH, None, True, FILE_FAILURE, [STDOUT_LINE.format("amaint")], True),
    # The menu, with no key to come: its own line first, then the log's.
    ("amaint", ["/AMORADA.CFG"], None, True, FILE_FAILURE,
     ["amaint: start-up: standard input ended while waiting for a key",
      STDOUT_LINE.format("amaint")], True),
    ("amaint", ["/AMORADA.CFG", "/MDAYS:3O", "/CDAYS:90"], None, True, FILE_FAILURE,
     ["amaint: /MDAYS:3O: the day limit is not a number of days" + SEE_HELP,
      STDOUT_LINE.format("amaint")], False),
    ("amaint", BATCH, ambiguous, False, FILE_FAILURE, [AMBIGUOUS_LINE], False),
    ("amixcvrt", [], ambiguous, False, FILE_FAILURE,
     [AMBIGUOUS_LINE.replace("amaint: start-up:", "amixcvrt: starting:")], False),
    ("amaint", BATCH, exact_beside_another, False, 0, [], True),
    ("amcheck", [], None, True, FILE_FAILURE, [STDOUT_LINE.format("amcheck")], False),
    ("amcheck", [], ambiguous, False, 65,
     ["amcheck: 1 finding of damage; the report on standard output says what is wrong"], False),
    ("amcheck", ["/MDAYS:30"], None, False, USAGE, None, False),
    ("amixcvrt", [], None, True, FILE_FAILURE,
     ["amixcvrt: loading the old index: open AMAST.INX: No such file or directory",
      STDOUT_LINE.format("amixcvrt")], True),
    ("amconv", [], None, False, 65, None, False),
] + [(program, [option], None, True, FILE_FAILURE, [STDOUT_LINE.format(program)], False)
     for program in ("amaint", "amcheck", "amixcvrt", "amconv")
     for option in ("--help", "--version")]


def run_case(failures, case):
    program, arguments, prepare, full, status, lines, writes = case
    what = f"{program} {' '.join(arguments)}{' > /dev/full' if full else ''}" + \
        (f" ({prepare.__name__})" if prepare else "")
    with tempfile.TemporaryDirectory(prefix="amorada-stderr-") as door:
        make_door(door)
        if prepare:
            prepare(door)
        before = snapshot(door)
        with open("/dev/full" if full else os.devnull, "wb") as out:
            result = subprocess.run([os.path.join(BIN, program), *arguments], cwd=door,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE,
                                    timeout=60)
        got = result.stderr.decode(errors="replace").splitlines()
        failures.equal(result.returncode, status, f"{what}: status")
        if lines is None:  # a text of its own; one line at least, naming the program
            failures.check(bool(got) and got[0].startswith(program + ":"),
                           f"{what}: a line on standard error, got {got!r}")
        else:
            failures.equal(got, lines, f"{what}: standard error")
        if not writes:
            failures.equal(snapshot(door), before, f"{what}: nothing written")
        return what, result.returncode, got


def exact_spelling_is_used(failures):
    """With AMAST.DAT beside amast.dat the run purges AMAST.DAT and leaves amast.dat as it was."""
    with tempfile.TemporaryDirectory(prefix="amorada-stderr-") as door:
        make_door(door)
        exact_beside_another(door)
        before = snapshot(door)
        result = subprocess.run([os.path.join(BIN, "amaint"), *BATCH], cwd=door,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        after = snapshot(door)
        failures.equal(result.returncode, 0, "exact spelling beside another: status")
        failures.equal(after["amast.dat"], before["amast.dat"], "amast.dat left as it was")
        failures.check(after["AMAST.DAT"] != before["AMAST.DAT"], "AMAST.DAT purged")


def closed_standard_output(failures):
    """Started with standard output closed, amaint must not hand its number to a door file (the
    log's lines would go into it): the run does its work, the files stay sound, and it ends 74."""
    with tempfile.TemporaryDirectory(prefix="amorada-stderr-") as door:
        make_door(door)
        result = subprocess.run([os.path.join(BIN, "amaint"), *BATCH], cwd=door,
                                stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                preexec_fn=lambda: os.close(1), timeout=60)
        got = result.stderr.decode(errors="replace").splitlines()
        what = "amaint batch >&-"
        failures.equal((result.returncode, got),
                       (FILE_FAILURE, ["amaint: write error on standard output: Bad file "
                                       "descriptor"]), what)
        check = subprocess.run([os.path.join(BIN, "amcheck")], cwd=door,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        failures.equal(check.returncode, 0, f"{what}: amcheck finds the door sound afterwards: "
                       f"{check.stdout.decode(errors='replace')[:300]}")
        return what, result.returncode, got


def read_only_folder(failures):
    """A door on a file system mounted read-only: one line, nothing attempted. Needs root and
    mount(8); skipped (and said so) otherwise."""
    if os.geteuid() != 0 or shutil.which("mount") is None:
        print("SKIP: read-only folder (needs root and mount)")
        return None
    mount_point = tempfile.mkdtemp(prefix="amorada-readonly-")
    try:
        # Only root may write in it, as in root's own door (a tmpfs is 1777 by default, a folder
        # a root run refuses before it looks any further).
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m,mode=0755", "tmpfs",
                           mount_point],
                          capture_output=True).returncode != 0:
            print("SKIP: read-only folder (tmpfs cannot be mounted here)")
            return None
        try:
            make_door(mount_point)
            os.makedirs(os.path.join(mount_point, "AMBACKUP"))  # as after an earlier night
            subprocess.run(["mount", "-o", "remount,ro", mount_point], check=True)
            result = subprocess.run([os.path.join(BIN, "amaint"), *BATCH], cwd=mount_point,
                                    stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            got = result.stderr.decode(errors="replace").splitlines()
            what = "amaint batch on a read-only folder"
            failures.equal((result.returncode, got),
                           (FILE_FAILURE, ["amaint: the door directory is read-only (Read-only "
                                           "file system); nothing was changed"]), what)
            return what, result.returncode, got
        finally:
            subprocess.run(["umount", mount_point], check=True)
    finally:
        os.rmdir(mount_point)


def main():
    failures = Failures()
    try:
        table = [run_case(failures, case) for case in CASES]
        exact_spelling_is_used(failures)
        table.append(closed_standard_output(failures))
        read_only = read_only_folder(failures)
    finally:
        if SAMPLE:
            shutil.rmtree(SAMPLE[0])
    if read_only:
        table.append(read_only)
    for what, status, lines in table:
        print(f"{status:>3}  {what}  ->  {' | '.join(lines)}")
    failures.finish()


if __name__ == "__main__":
    main()
