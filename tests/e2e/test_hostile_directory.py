"""The real programs against a hostile or careless door directory.

Each case copies a small sample door, plants one hostile thing in it (a symbolic link to a
root-only file in another folder, a dangling link, a link to a folder, a FIFO, a folder, an
escape sequence in an index line, files that belong to someone else) and runs one program:
the nightly batch, the menu's index rebuild, amixcvrt or amconv. Every case checks that the run
ends within a few seconds with the status it should, that nothing outside the door directory
changed (bytes, mode, owner, times), that standard error holds one escaped line per report and
names the file, and that the door directory is either untouched (a refusal) or exactly what
the same run makes of a clean copy, less the planted work files.

As root, the cases that need another user run amaint through setpriv as uid 65534.
"""

import grp
import os
import pwd
import shutil
import stat
import subprocess
import tempfile
import time

from tmux_screen import Failures, binary_directory, differences

BIN = binary_directory()
TIMEOUT = 5  # seconds; a run that waits on a FIFO would never end by itself
NOBODY = 65534
DOOR_ID = 4321  # owner and group of the door's files in the ownership cases
VICTIM_TEXT = b"root's own file\nline 2\nline 3\nline 4\nline 5\nline 6\n"
ESCAPES = b"\x1b]0;TITLE\x07\x1b[2J"
OLD_INDEX = b"3,ANN,x\r\n8,BOB,w\r\n"  # AMAST.INX for amixcvrt

# program -> command after the binary directory, standard input (None: at its end)
PROGRAMS = {
    "batch": (["amaint", "/AMORADA.CFG", "/MDAYS:30", "/CDAYS:90"], None),
    "rebuild": (["amaint", "/AMORADA.CFG"], b"45"),
    "amixcvrt": (["amixcvrt"], None),
    "amconv": (["amconv"], b"Y"),
}

# What is planted under a name. bytes: a file with them; a function: the file's bytes changed.
LINK = "a symbolic link to the root-only file outside"
DANGLING = "a symbolic link to a name outside that does not exist"
LINK_TO_FOLDER = "a symbolic link to the folder outside"
FIFO = "a FIFO"
FOLDER = "a folder"
GONE = "removed"


def mode(bits):
    return ("mode", bits)


def owned(bits):
    """Owner and group DOOR_ID, these permission bits."""
    return ("owned", bits)


def user_name(uid):
    try:
        return pwd.getpwuid(uid).pw_name
    except KeyError:
        return str(uid)


def group_name(gid):
    try:
        return grp.getgrgid(gid).gr_name
    except KeyError:
        return str(gid)


def link(name):
    return f"{name}: is a symbolic link, not a regular file"


def fifo(name):
    return f"{name}: is a FIFO, not a regular file"


def folder(name):
    return f"{name}: is a directory, not a regular file"


def should_belong(name):
    return (f"amaint: warning: {name} should belong to user {user_name(DOOR_ID)} and group "
            f"{group_name(DOOR_ID)} with permissions ")


OWNED_664 = {name: owned(0o664) for name in ("AMSG.DAT", "AMSG.INX", "AMAST.DAT")}
OWNED_666 = {name: owned(0o666) for name in ("AMSG.DAT", "AMSG.INX", "AMAST.DAT")}

# what, program, run as (None: ourselves; "nobody": uid 65534, no groups; "door group": uid
# 65534 in group DOOR_ID), planted, status, a text for each line of standard error, the
# planted names a run that succeeds leaves no more.
CASES = [
    ("work file AMAST.NEW linked outside", "batch", None, {"AMAST.NEW": LINK}, 0, [],
     ["AMAST.NEW"]),
    ("work file AMSG.NEW linked outside", "batch", None, {"AMSG.NEW": LINK}, 0, [],
     ["AMSG.NEW"]),
    ("work file AMSG.INX.NEW linked outside", "batch", None, {"AMSG.INX.NEW": LINK}, 0, [],
     ["AMSG.INX.NEW"]),
    ("AMAST.DAT linked outside", "batch", None, {"AMAST.DAT": LINK}, 74, [link("AMAST.DAT")],
     []),
    ("amast.dat (lower case) linked outside", "batch", None,
     {"AMAST.DAT": GONE, "amast.dat": LINK}, 74, [link("amast.dat")], []),
    ("AMSG.DAT linked outside", "batch", None, {"AMSG.DAT": LINK}, 74, [link("AMSG.DAT")], []),
    ("AMSG.INX linked outside", "batch", None, {"AMSG.INX": LINK}, 74, [link("AMSG.INX")], []),
    ("AMINDEX.A linked outside", "batch", None, {"AMINDEX.A": LINK}, 74, [link("AMINDEX.A")],
     []),
    ("AMINDEX.A linked outside, index rebuild", "rebuild", None, {"AMINDEX.A": LINK}, 74,
     [link("AMINDEX.A")], []),
    ("AMAINT.PND linked outside", "batch", None, {"AMAINT.PND": LINK}, 74,
     [link("AMAINT.PND")], []),
    ("AMAINT.ERR linked outside", "batch", None, {"AMAINT.ERR": LINK}, 74,
     [link("AMAINT.ERR")], []),
    ("configuration file linked outside", "batch", None, {"AMORADA.CFG": LINK}, 78,
     [link("AMORADA.CFG")], []),
    ("AMAST.DAT a dangling link", "batch", None, {"AMAST.DAT": DANGLING}, 74,
     [link("AMAST.DAT")], []),
    ("AMSG.DAT a link to a folder", "batch", None, {"AMSG.DAT": LINK_TO_FOLDER}, 74,
     [link("AMSG.DAT")], []),
    ("AMSG.INX a FIFO", "batch", None, {"AMSG.INX": FIFO}, 74, [fifo("AMSG.INX")], []),
    ("AMSG.DAT a FIFO", "batch", None, {"AMSG.DAT": FIFO}, 74, [fifo("AMSG.DAT")], []),
    ("AMAST.DAT a FIFO", "batch", None, {"AMAST.DAT": FIFO}, 74, [fifo("AMAST.DAT")], []),
    ("AMAST.DAT a FIFO, index rebuild", "rebuild", None, {"AMAST.DAT": FIFO}, 74,
     [fifo("AMAST.DAT")], []),
    ("configuration file a FIFO", "batch", None, {"AMORADA.CFG": FIFO}, 78,
     [fifo("AMORADA.CFG")], []),
    ("AMSG.INX a folder", "batch", None, {"AMSG.INX": FOLDER}, 74, [folder("AMSG.INX")], []),
    ("AMAST.DAT a folder", "batch", None, {"AMAST.DAT": FOLDER}, 74, [folder("AMAST.DAT")],
     []),
    ("configuration file a folder", "batch", None, {"AMORADA.CFG": FOLDER}, 78,
     [folder("AMORADA.CFG")], []),
    ("AMBACKUP linked to the folder outside", "batch", None, {"AMBACKUP": LINK_TO_FOLDER}, 74,
     ["check AMBACKUP: is a symbolic link, not a folder"], []),
    ("AMBACKUP a file", "batch", None, {"AMBACKUP": b"not a folder"}, 74,
     ["check AMBACKUP: is a regular file, not a folder"], []),
    ("amixcvrt: AMINDEX.B linked outside", "amixcvrt", None, {"AMINDEX.B": LINK}, 74,
     [link("AMINDEX.B")], []),
    ("amixcvrt: AMAST.INX a FIFO", "amixcvrt", None, {"AMAST.INX": FIFO}, 74,
     [fifo("AMAST.INX")], []),
    ("amconv: work file AMAST.NEW linked outside", "amconv", None, {"AMAST.NEW": LINK}, 0, [],
     ["AMAST.NEW"]),
    ("amconv: AMAST.DAT linked outside", "amconv", None, {"AMAST.DAT": LINK}, 74,
     [link("AMAST.DAT")], []),
    ("index rebuild keeps the sysop's files beside the index files", "rebuild", None,
     {"amindex-backup-2026.tar.gz": b"\x1f\x8b backup", "AMINDEX12.A": b"twelve",
      "AMINDEX.BAK": b"old index", "amindex1.txt": b"notes"}, 0, [],
     ["AMINDEX.BAK", "amindex1.txt"]),
    ("escape sequence in a malformed AMSG.INX line", "batch", None,
     {"AMSG.INX": lambda old: ESCAPES + b",1,KEY\r\n" + old}, 65,
     ['AMSG.INX: line 1: the first record number is not a number: '
      '"\\x1B]0;TITLE\\x07\\x1B[2J"'], []),
    ("AMSG.INX that its reader may not read", "batch", "nobody", {"AMSG.INX": mode(0o000)},
     74, ["open AMSG.INX: Permission denied"], []),
    ("files of the door's user, run in the door's group", "batch", "door group", OWNED_664, 0,
     [], []),
    ("files of the door's user, run outside the door's group", "batch", "nobody", OWNED_666, 0,
     # The backups too: AMBACKUP and the copy of AMAST.DAT kept in it.
     [should_belong(name) for name in ("AMSG.DAT", "AMSG.INX", "AMAST.DAT", "AMBACKUP",
                                       "AMBACKUP/AMAST.DAT")], []),
]


def snapshot(folder_path):
    """Every entry of a folder, and the folder itself as ".": kind, permissions, owner, group,
    change and modification times, and what it holds (bytes, a link's target, a folder's
    names)."""
    entries = {}
    for name in [".", *os.listdir(folder_path)]:
        path = os.path.join(folder_path, name)
        status = os.lstat(path)
        content = None
        if stat.S_ISREG(status.st_mode):
            try:
                with open(path, "rb") as f:
                    content = f.read()
            except PermissionError:
                content = "unreadable"
        elif stat.S_ISLNK(status.st_mode):
            content = os.readlink(path)
        elif stat.S_ISDIR(status.st_mode) and name != ".":
            content = sorted(os.listdir(path))
        entries[name] = (stat.S_IFMT(status.st_mode), stat.S_IMODE(status.st_mode),
                         status.st_uid, status.st_gid, status.st_mtime_ns, status.st_ctime_ns,
                         content)
    return entries


def contents(entries):
    """The door's files by kind and content alone (a run makes its files anew)."""
    return {name: (entry[0], entry[6]) for name, entry in entries.items() if name != "."}


def run(program, door, binaries, user=None):
    """Exit status (None: did not end in time), standard error, seconds taken."""
    words, keys = PROGRAMS[program]
    command = [os.path.join(binaries, words[0]), *words[1:]]
    environment = None
    if user is not None:
        command = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}",
                   "--groups=" + str(DOOR_ID) if user == "door group" else "--clear-groups",
                   *command]
        environment = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    started = time.monotonic()
    try:
        result = subprocess.run(command, cwd=door, input=keys,
                                stdin=subprocess.DEVNULL if keys is None else None,
                                capture_output=True, timeout=TIMEOUT, env=environment)
        return result.returncode, result.stderr, time.monotonic() - started
    except subprocess.TimeoutExpired as expired:
        return None, expired.stderr or b"", time.monotonic() - started


def plant(door, outside, template, planted):
    """Puts the hostile things in place. A link's target outside is a root-only (0600) file
    holding what the door's file holds, or a text of six lines where there is none."""
    victim = os.path.join(outside, "victim")
    for name, thing in planted.items():
        path = os.path.join(door, name)
        if thing in (LINK, DANGLING, LINK_TO_FOLDER, FIFO, FOLDER, GONE) and \
                os.path.lexists(path):
            os.remove(path)
        if thing == LINK:
            with open(victim, "wb") as f:
                f.write(template.get(name.upper(), VICTIM_TEXT))
            os.chmod(victim, 0o600)
            os.symlink(victim, path)
        elif thing == DANGLING:
            os.symlink(os.path.join(outside, "not-there"), path)
        elif thing == LINK_TO_FOLDER:
            os.symlink(outside, path)
        elif thing == FIFO:
            os.mkfifo(path)
        elif thing == FOLDER:
            os.mkdir(path)
        elif isinstance(thing, bytes):
            with open(path, "wb") as f:
                f.write(thing)
        elif callable(thing):
            with open(path, "rb") as f:
                old = f.read()
            with open(path, "wb") as f:
                f.write(thing(old))
        elif thing[0] == "mode":
            os.chmod(path, thing[1])
        elif thing[0] == "owned":
            os.chown(path, DOOR_ID, DOOR_ID)
            os.chmod(path, thing[1])


def check_report(failures, what, stderr, texts):
    """One line per expected text, each holding it; no control byte but the line ends."""
    failures.check(all(0x20 <= b < 0x7F or b == 0x0A for b in stderr),
                   f"{what}: standard error holds a byte outside 0x20..0x7E: {stderr!r}")
    failures.check(not stderr or stderr.endswith(b"\n"),
                   f"{what}: standard error does not end with a line end: {stderr!r}")
    lines = stderr.decode("ascii", errors="replace").splitlines()
    failures.check(len(lines) == len(texts) and all(any(t in line for line in lines)
                                                    for t in texts),
                   f"{what}: standard error should be {len(texts)} line(s) holding {texts!r}, "
                   f"got {lines!r}")


def main():
    started = time.monotonic()
    failures = Failures()
    root = tempfile.mkdtemp(prefix="amorada-hostile-")
    os.chmod(root, 0o755)  # the door's other user must reach the doors below
    as_root = os.geteuid() == 0
    tried = held = 0
    try:
        # The programs as another user may run them, whatever the build directory allows.
        binaries = os.path.join(root, "bin")
        os.mkdir(binaries)
        for name in ("amaint", "amixcvrt", "amconv"):
            shutil.copy(os.path.join(BIN, name), binaries)
            os.chmod(os.path.join(binaries, name), 0o755)

        template = os.path.join(root, "template")
        os.mkdir(template)
        subprocess.run([os.path.join(BIN, "sample_door"), "--users", "30", "--messages", "20",
                        "--seed", "3"], cwd=template, check=True, capture_output=True)
        with open(os.path.join(template, "AMAST.INX"), "wb") as f:
            f.write(OLD_INDEX)
        # Index files of an earlier rebuild, for the links and the rebuild to meet.
        failures.equal(run("rebuild", template, binaries)[0], 0, "the template's rebuild")
        template_files = {name: content for name, (_, content) in
                          contents(snapshot(template)).items()}

        # amconv converts a file of 165-byte records: the start of each user's record.
        with open(os.path.join(template, "AMAST.DAT"), "rb") as f:
            users = f.read()
        legacy = b"".join(users[at:at + 165] for at in range(0, len(users), 387))

        # What each program that succeeds makes of a clean copy.
        results = {}
        for program in ("batch", "rebuild", "amconv"):
            clean = os.path.join(root, "clean-" + program)
            shutil.copytree(template, clean)
            if program == "amconv":
                with open(os.path.join(clean, "AMAST.DAT"), "wb") as f:
                    f.write(legacy)
            failures.equal(run(program, clean, binaries)[0], 0, f"{program} on a clean copy")
            results[program] = contents(snapshot(clean))
        failures.check(results["batch"] != contents(snapshot(template)),
                       "the batch run on a clean copy changes files")

        for number, (what, program, user, planted, status, report, gone) in enumerate(CASES):
            if user is not None and not as_root and any(
                    isinstance(t, tuple) and t[0] == "owned" for t in planted.values()):
                print(f"skipped (needs root to give files away): {what}")
                continue
            if user is not None and not as_root:
                user = None  # mode 000 stops us already: we are not root
            if user is not None and shutil.which("setpriv") is None:
                print(f"skipped (no setpriv to run as uid {NOBODY}): {what}")
                continue
            tried += 1
            before_failures = len(failures.messages)
            case = os.path.join(root, f"case-{number}")
            door, outside = os.path.join(case, "door"), os.path.join(case, "outside")
            shutil.copytree(template, door)
            if program == "amconv":
                with open(os.path.join(door, "AMAST.DAT"), "wb") as f:
                    f.write(legacy)
            os.mkdir(outside)
            if user is not None:
                os.chmod(case, 0o755)
                os.chmod(door, 0o777)  # a careless door directory: anyone may write in it
            plant(door, outside, template_files, planted)
            door_before, outside_before = snapshot(door), snapshot(outside)

            ended, stderr, seconds = run(program, door, binaries, user)

            failures.check(ended is not None, f"{what}: the run did not end within {TIMEOUT} s")
            failures.equal(ended, status, f"{what}: exit status")
            check_report(failures, what, stderr, report)
            failures.equal(differences(snapshot(outside), outside_before), "",
                           f"{what}: the folder outside the door")
            if status != 0:
                failures.equal(differences(snapshot(door), door_before), "",
                               f"{what}: the door directory after the refusal")
            else:
                want = dict(results[program])
                want.update({name: (stat.S_IFREG, thing) for name, thing in planted.items()
                             if isinstance(thing, bytes) and name not in gone})
                after = snapshot(door)
                failures.equal(differences(contents(after), want), "",
                               f"{what}: the door directory against a run on a clean copy")
                for name, thing in planted.items():
                    if isinstance(thing, tuple) and thing[0] == "owned" and name in after:
                        failures.equal(oct(after[name][1]), oct(thing[1]),
                                       f"{what}: permissions of the new {name}")
                        if user == "door group":
                            failures.equal(after[name][3], DOOR_ID,
                                           f"{what}: group of the new {name}")
            held += len(failures.messages) == before_failures
            print(f"{'held' if len(failures.messages) == before_failures else 'FAILED':6} "
                  f"{seconds:4.1f} s  {what}")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print(f"hostile cases: {tried} tried, {held} held")
    print(f"duration: {time.monotonic() - started:.1f} s")
    failures.finish()


if __name__ == "__main__":
    main()
