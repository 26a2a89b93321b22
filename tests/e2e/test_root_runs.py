"""The programs started as root, as a root crontab or an operator's sudo starts them.

The door's folder and every name in it belong to the door's user. A run started as root in a
folder another user owns works as that user (its files are that user's, its log says so); in a
folder of root's that another group or anyone may write it is refused with status 77, one line,
and nothing opened; in a folder only root may write it runs as root. amcheck judges the door's
access by the folder's owner, and its repair gives back, as root and through a checked
descriptor, what an earlier root run left as root's, and nothing outside the folder.

Each case makes its own door folder (make_door), runs one program (run) and looks at the
status, standard error, the log and the owners of what is there afterwards (owners). Needs
root; skipped, with one line, otherwise.
"""

import json
import os
import pwd
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time

from tmux_screen import Failures, binary_directory, require_tool

BIN = binary_directory()
TIMEOUT = 60
NOT_PERMITTED = 77
DOOR_UIDS = (4242, 65534)  # a uid with no passwd entry, and nobody
BATCH = ["amaint", "/AMORADA.CFG", "/MDAYS:30", "/CDAYS:90"]
OLD_INDEX = b"3,ANN,x\r\n8,BOB,w\r\n"  # AMAST.INX for amixcvrt
# A traced call's first argument, a name relative to the current folder.
RELATIVE_NAME = re.compile(r'^\d+ +\w+\((AT_FDCWD, )?"[^/"]')
# program -> (command, standard input)
PROGRAMS = {
    "amaint": (BATCH, None),
    "amcheck": (["amcheck"], None),
    "amcheck --json": (["amcheck", "--json"], None),
    "amcheck --repair": (["amcheck", "--repair"], None),
    "amixcvrt": (["amixcvrt"], None),
    "amconv": (["amconv"], b"Y"),
    "amaint menu 4": (["amaint", "/AMORADA.CFG"], b"45"),
}
# The programs that write, each a way an attacker's folder could be written through.
WRITERS = ("amaint", "amaint menu 4", "amcheck --repair", "amixcvrt", "amconv")
SECRET = b"root's secret, never the door's\n"


def running_as(uid):
    """The words a run uses for the user it became."""
    try:
        return f"running as user {pwd.getpwuid(uid).pw_name} (uid {uid}), the owner of the " \
               f"door's folder"
    except KeyError:
        return f"running as uid {uid}, the owner of the door's folder"


def make_door(parent, name, owner=0, group=None, mode=0o755, setup=None):
    """A sample door in parent/name, changed by `setup(door)`; then the folder and everything in
    it given to owner:group (group: the owner's), the folder's permissions `mode`."""
    door = os.path.join(parent, name)
    os.mkdir(door)
    subprocess.run([os.path.join(BIN, "sample_door"), "--users", "40", "--messages", "30",
                    "--seed", "7"], cwd=door, check=True, capture_output=True, timeout=TIMEOUT)
    if setup is not None:
        setup(door)
    group = owner if group is None else group
    for folder, folders, files in os.walk(door):
        for entry in [folder] + [os.path.join(folder, n) for n in folders + files]:
            os.lchown(entry, owner, group)
    os.chmod(door, mode)
    return door


def run(program, door, traced=False):
    """(status, standard output, standard error, names the run opened) of one program as root;
    the names are traced only when asked (strace), else None."""
    words, keys = PROGRAMS[program]
    command = [os.path.join(BIN, words[0]), *words[1:]]
    trace = None
    if traced:
        trace = os.path.join(os.path.dirname(door), "trace")
        command = [require_tool("strace", "strace"), "-f", "-qq", "-o", trace, "-e",
                   "trace=open,openat,openat2,creat,mkdir,mkdirat,rename,renameat,renameat2,"
                   "unlink,unlinkat,link,linkat,chown,fchownat,chmod,fchmodat,truncate",
                   *command]
    # The leak check cannot run under strace.
    environment = dict(os.environ, ASAN_OPTIONS="detect_leaks=0") if traced else None
    result = subprocess.run(command, cwd=door, input=keys,
                            stdin=subprocess.DEVNULL if keys is None else None,
                            capture_output=True, timeout=TIMEOUT, env=environment)
    opened = None
    if trace is not None:
        with open(trace) as f:
            # Names relative to the current folder (the door's): everything the run touched in it.
            opened = [line.strip() for line in f if RELATIVE_NAME.search(line)]
        os.remove(trace)
    return (result.returncode, result.stdout.decode(errors="replace"),
            result.stderr.decode(errors="replace"), opened)


def owners(door):
    """{name under the door: (uid, gid, permissions)} for everything, AMBACKUP's files too."""
    found = {}
    for folder, folders, files in os.walk(door):
        for name in [folder] + [os.path.join(folder, n) for n in folders + files]:
            status = os.lstat(name)
            found[os.path.relpath(name, door)] = (status.st_uid, status.st_gid,
                                                  stat.S_IMODE(status.st_mode))
    return found


def snapshot(door):
    """Every name with its owner, permissions, size, times and inode: a refusal changes none."""
    found = {}
    for folder, folders, files in os.walk(door):
        for name in [folder] + [os.path.join(folder, n) for n in folders + files]:
            s = os.lstat(name)
            found[os.path.relpath(name, door)] = (s.st_ino, s.st_uid, s.st_gid, s.st_mode,
                                                  s.st_size, s.st_mtime_ns, s.st_ctime_ns)
    return found


def door_folder_mode(user_file_mode):
    """AMBACKUP's permissions for a door whose AMAST.DAT has these: written by its owner only,
    read and searched where AMAST.DAT may be read."""
    readable = user_file_mode & 0o044
    return 0o700 | readable | (readable >> 2)


def findings(stdout):
    """(code, file) of each finding of amcheck's JSON report."""
    return {(f["code"], f["file"]) for f in json.loads(stdout)["findings"]}


def old_user_file(door):
    """AMAST.DAT as 165-byte records, for amconv."""
    path = os.path.join(door, "AMAST.DAT")
    with open(path, "rb") as f:
        users = f.read()
    with open(path, "wb") as f:
        f.write(b"".join(users[at:at + 165] for at in range(0, len(users), 387)))


def old_index(door):
    """AMAST.INX, for amixcvrt."""
    with open(os.path.join(door, "AMAST.INX"), "wb") as f:
        f.write(OLD_INDEX)


SETUP = {"amconv": old_user_file, "amixcvrt": old_index}


def a_users_folder_is_worked_as_its_owner(failures, parent):
    """Each program started as root in a folder uid X owns works as X: what it makes is X's and
    its log or report says it changed user."""
    for uid in DOOR_UIDS:
        for program in ("amaint", "amixcvrt", "amconv", "amcheck"):
            what = f"{program} as root in the folder of uid {uid}"
            door = make_door(parent, f"owned-{uid}-{program}", owner=uid,
                             setup=SETUP.get(program))
            status, out, err, _ = run(program, door)
            failures.equal(status, 0, f"{what}: status ({err.strip()} {out[-300:]})")
            said = out.splitlines()[1] if program == "amaint" and len(out.splitlines()) > 1 \
                else out if program == "amcheck" else err
            failures.check(running_as(uid) in said,
                           f"{what}: says {running_as(uid)!r}, got {said[:300]!r}")
            if program == "amaint":
                # The log's second line, right after the start line.
                failures.check(out.splitlines()[1].endswith("amaint: " + running_as(uid)),
                               f"{what}: the log's second line, got {out.splitlines()[:2]!r}")
                failures.check(os.path.isdir(os.path.join(door, "AMBACKUP")),
                               f"{what}: the run kept backups")
            if program in ("amixcvrt", "amconv"):
                failures.equal(err.strip(), f"{program}: {running_as(uid)}",
                               f"{what}: standard error")
            not_theirs = {name: access for name, access in owners(door).items()
                          if access[0] != uid}
            failures.equal(not_theirs, {}, f"{what}: files not the owner's after the run")


def identity_while_waiting(door):
    """The Uid, Gid, Groups and CapEff lines of /proc/<pid>/status of amaint's menu, started as
    root in `door`, once it waits for a key (its user changed); {} if it never did."""
    process = subprocess.Popen([os.path.join(BIN, "amaint"), "/AMORADA.CFG"], cwd=door,
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    found = {}
    try:
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and process.poll() is None:
            with open(f"/proc/{process.pid}/status") as f:
                lines = dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)
            if lines.get("State", "").startswith("S") and not lines["Uid"].startswith("0\t"):
                found = {key: lines[key].split() for key in ("Uid", "Gid", "Groups", "CapEff")}
                break
            time.sleep(0.05)
    finally:
        process.stdin.close()
        try:
            process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return found


def the_process_holds_nothing_of_roots(failures, parent):
    """The changed run's real, effective, saved and file-system ids are the owner's, its groups
    the owner's own (from the system, when it knows the uid) and the folder's, no capability."""
    for uid in DOOR_UIDS:
        try:
            entry = pwd.getpwuid(uid)
            gid, groups = entry.pw_gid, set(os.getgrouplist(entry.pw_name, entry.pw_gid))
        except KeyError:
            gid, groups = uid, {uid}  # the folder's group
        groups.add(uid)  # the folder's group: the owner's uid, as make_door gives it
        door = make_door(parent, f"identity-{uid}", owner=uid)
        found = identity_while_waiting(door)
        what = f"amaint's menu as root in the folder of uid {uid}"
        failures.equal(found.get("Uid"), [str(uid)] * 4, f"{what}: user ids")
        failures.equal(found.get("Gid"), [str(gid)] * 4, f"{what}: group ids")
        failures.equal(sorted(int(g) for g in found.get("Groups", [])), sorted(groups),
                       f"{what}: supplementary groups")
        failures.equal(int(found.get("CapEff", ["1"])[0], 16), 0, f"{what}: capabilities")


def roots_open_folder_is_refused(failures, parent):
    """Root's folder that anyone, or a group other than root's, may write, sticky or not: every
    program ends with 77 and one line naming the folder, its owner and mode and what to do,
    having opened nothing in it."""
    cases = [(program, 0o777, 0) for program in PROGRAMS if program != "amcheck --json"] + \
            [("amaint", 0o775, 4242), ("amcheck --repair", 0o1777, 0), ("amaint", 0o1770, 4242)]
    for number, (program, mode, group) in enumerate(cases):
        what = f"{program} as root in root's folder {mode:04o} of group {group}"
        door = make_door(parent, f"open-{number}", owner=0, group=group, mode=mode)
        before = snapshot(door)
        status, out, err, opened = run(program, door, traced=True)
        failures.equal(status, NOT_PERMITTED, f"{what}: status")
        lines = err.splitlines()
        failures.check(len(lines) == 1 and all(t in lines[0] for t in (
            program.split()[0] + ": ", door, "belongs to root", f"{mode:04o}",
            "as the door's user", f"chmod go-w {door}")),
            f"{what}: one line naming the folder, owner, mode and what to do, got {lines!r}")
        failures.equal(out, "", f"{what}: standard output")
        failures.equal(opened, [], f"{what}: names opened or changed in the folder")
        failures.equal(snapshot(door), before, f"{what}: the folder after the refusal")


def roots_closed_folder_runs_as_root(failures, parent):
    """Root's folder only root (and root's group) may write: root's door, run as root."""
    for mode in (0o755, 0o775):
        what = f"amaint as root in root's folder {mode:04o}"
        door = make_door(parent, f"closed-{mode:o}", owner=0, mode=mode)
        status, out, err, _ = run("amaint", door)
        failures.equal(status, 0, f"{what}: status ({err.strip()})")
        failures.check("running as" not in out + err, f"{what}: no change of user said")
        failures.equal({n: a for n, a in owners(door).items() if a[0] != 0}, {},
                       f"{what}: files not root's")


def a_root_file_left_by_an_earlier_run(failures, parent):
    """AMAST.DAT and an AMBACKUP left as root's (0600, 0700) in the door's folder: amcheck as root
    finds the door's user shut out; amaint as root, working as the door's user, names the
    command that mends it; amcheck --repair as root gives them to the door's user, and not a
    root file outside that a hard link (AMAINT.ERR) names; the night then runs."""
    uid = DOOR_UIDS[0]
    outside = os.path.join(parent, "root-only")
    with open(outside, "wb") as f:
        f.write(b"root's own\n")
    os.chmod(outside, 0o600)

    def left_by_root(door):
        os.chown(os.path.join(door, "AMAST.DAT"), 0, 0)
        os.chmod(os.path.join(door, "AMAST.DAT"), 0o600)
        backup = os.path.join(door, "AMBACKUP")
        os.mkdir(backup, 0o700)
        with open(os.path.join(backup, "AMSG.DAT"), "wb") as f:
            f.write(b"kept by root\n")
        os.chmod(os.path.join(backup, "AMSG.DAT"), 0o600)

    door = make_door(parent, "left-by-root", owner=uid)
    left_by_root(door)
    what = "amcheck --json as root, AMAST.DAT root's 0600 in the folder of uid 4242"
    status, out, err, _ = run("amcheck", door)
    failures.check(status != 0, f"{what}: status {status}, not sound")
    status, out, err, _ = run("amcheck --json", door)
    failures.check(("door-access", "AMAST.DAT") in findings(out) if out.startswith("{") else
                   False, f"{what}: a door-access finding on AMAST.DAT, got {out[:400]!r}")

    what = "amaint as root, AMAST.DAT root's 0600 in the folder of uid 4242"
    status, out, err, _ = run("amaint", door)
    failures.check(status != 0 and "amcheck --repair as root" in err and
                   len(err.splitlines()) == 1,
                   f"{what}: fails with one line naming amcheck --repair, got {status} {err!r}")

    os.link(outside, os.path.join(door, "AMAINT.ERR"))
    what = "amcheck --repair as root"
    status, out, err, _ = run("amcheck --repair", door)
    after = owners(door)
    for name in ("AMAST.DAT", "AMBACKUP", "AMBACKUP/AMSG.DAT"):
        failures.equal(after.get(name, (None,))[0], uid, f"{what}: owner of {name}")
    failures.equal(after["AMAST.DAT"][1:], (uid, 0o600),
                   f"{what}: AMAST.DAT's group (the folder's, not root's) and permissions")
    failures.equal(after["AMBACKUP"][2], 0o700, f"{what}: AMBACKUP's permissions")
    victim = os.stat(outside)
    failures.equal((victim.st_uid, stat.S_IMODE(victim.st_mode)), (0, 0o600),
                   f"{what}: the root file outside, linked as AMAINT.ERR")
    failures.check(running_as(uid) in out, f"{what}: the report says it changed user")
    os.remove(os.path.join(door, "AMAINT.ERR"))
    status, out, err, _ = run("amaint", door)
    failures.equal((status, err), (0, ""), "amaint as root after the repair: status, warnings")


def a_root_file_linked_into_the_folder_is_not_given_away(failures, parent):
    """The door's user links a root-only file outside as AMAINT.ERR (or AMSG.NEW, a work file
    name): amcheck --repair as root, which gives door files the door's access, must leave it
    root's, as it was."""
    uid = DOOR_UIDS[0]
    for name in ("AMAINT.ERR", "AMSG.NEW"):
        victim = os.path.join(parent, f"root-only-{name}")
        with open(victim, "wb") as f:
            f.write(b"root's own\n")
        os.chmod(victim, 0o600)
        door = make_door(parent, f"linked-{name}", owner=uid)
        os.link(victim, os.path.join(door, name))
        run("amcheck --repair", door)
        status = os.stat(victim)
        failures.equal((status.st_uid, status.st_gid, stat.S_IMODE(status.st_mode)), (0, 0, 0o600),
                       f"amcheck --repair as root, {name} a hard link to a root file outside: "
                       f"the file outside")


def an_open_ambackup_is_closed(failures, parent):
    """An AMBACKUP anyone may write (an earlier release made it 0777) is brought to the door's
    folder mode before a backup goes in, in a user's folder and in root's."""
    for owner in (DOOR_UIDS[0], 0):
        door = make_door(parent, f"ambackup-{owner}", owner=owner,
                         setup=lambda d: os.mkdir(os.path.join(d, "AMBACKUP"), 0o777))
        os.chmod(os.path.join(door, "AMBACKUP"), 0o777)
        what = f"amaint as root with AMBACKUP 0777 in the folder of uid {owner}"
        status, out, err, _ = run("amaint", door)
        failures.equal(status, 0, f"{what}: status ({err.strip()})")
        user_file = stat.S_IMODE(os.stat(os.path.join(door, "AMAST.DAT")).st_mode)
        failures.equal(oct(owners(door)["AMBACKUP"][2]), oct(door_folder_mode(user_file)),
                       f"{what}: AMBACKUP's permissions after the run")
        failures.check(len(os.listdir(os.path.join(door, "AMBACKUP"))) > 0,
                       f"{what}: backups kept")

    # Made 0777 by an earlier root run in the door's folder: the door's user cannot narrow it, so
    # nothing is kept there until amcheck --repair, as root, gives it to the door's user.
    uid = DOOR_UIDS[0]
    door = make_door(parent, "ambackup-roots", owner=uid)
    os.mkdir(os.path.join(door, "AMBACKUP"))
    os.chmod(os.path.join(door, "AMBACKUP"), 0o777)
    what = f"amaint as root with root's AMBACKUP 0777 in the folder of uid {uid}"
    status, out, err, _ = run("amaint", door)
    failures.check(status != 0 and len(err.splitlines()) == 1 and
                   "amcheck --repair as root" in err,
                   f"{what}: fails with one line naming amcheck --repair, got {status} {err!r}")
    failures.equal(os.listdir(os.path.join(door, "AMBACKUP")), [], f"{what}: nothing kept")
    status, out, err, _ = run("amcheck --repair", door)
    user_file = stat.S_IMODE(os.stat(os.path.join(door, "AMAST.DAT")).st_mode)
    failures.equal(owners(door)["AMBACKUP"], (uid, uid, door_folder_mode(user_file)),
                   f"amcheck --repair as root after it: AMBACKUP's owner, group, permissions")
    status, out, err, _ = run("amaint", door)
    failures.equal(status, 0, f"amaint as root after the repair: status ({err.strip()})")


# A user record of the door's layout that the purge would find too old, with the secret in it:
# a file outside that a run would mark, copy and compact if it took it for AMAST.DAT.
ALIAS = b"VXQZ-KEPT9"  # the record's alias: an index entry would carry it
OLD_USER = (SECRET.ljust(30, b" ") + ALIAS.ljust(32, b" ") + b"01-01-1990").ljust(387, b" ")
CONTENTS = {}  # path of each file victim() made -> its bytes


def victim(parent, name, owner=0, contents=SECRET):
    """A file outside the door's folder, of `owner`, 0600, holding `contents` (the secret in
    it): what an attack aims at. Gives its path."""
    path = os.path.join(parent, name)
    CONTENTS[path] = contents
    with open(path, "wb") as f:
        f.write(contents)
    os.chown(path, owner, owner)
    os.chmod(path, 0o600)
    return path


def untouched(failures, path, owner, what):
    """The file outside is as victim() made it: its bytes, owner and mode."""
    status = os.stat(path)
    with open(path, "rb") as f:
        found = f.read()
    failures.equal((found, status.st_uid, stat.S_IMODE(status.st_mode)),
                   (CONTENTS[path], owner, 0o600),
                   f"{what}: the file outside (bytes, owner, permissions)")


def leaked(door, uid, secret=SECRET):
    """The names in the door's folder the door's user could read that hold the secret."""
    found = []
    for folder, _, files in os.walk(door):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                continue
            status = os.stat(path)
            if status.st_nlink > 1:
                continue  # the planted link itself, the file outside
            readable = (status.st_uid == uid and status.st_mode & 0o400) or status.st_mode & 0o004
            with open(path, "rb") as f:
                if readable and secret in f.read():
                    found.append(os.path.relpath(path, door))
    return found


def crafted_markers_rename_nothing_outside(failures, parent):
    """AMAINT.PND made by the folder's writers: an index conversion whose lines name a root file
    outside (by its absolute path, by ../), another door file, a folder. Each writing program,
    run as root, stops with 65 and a line naming AMAINT.PND, and renames nothing: the file
    outside keeps its bytes, owner and permissions, and the door's files stay as they were."""
    uid = DOOR_UIDS[0]
    # A sticky folder anyone may write, as /tmp: the door's user can put bait.NEW beside root's
    # bait there.
    shared = os.path.join(parent, "shared")
    os.mkdir(shared)
    os.chmod(shared, 0o1777)
    lines = {
        "absolute": lambda bait: bait,
        "up the tree": lambda bait: os.path.relpath(bait, start=os.path.join(parent, "x", "door")),
        "another door file": lambda bait: "AMAST.DAT",
        "a folder": lambda bait: "AMBACKUP",
    }
    for number, program in enumerate(WRITERS):
        for kind, line in lines.items():
            what = f"{program} as root, AMAINT.PND converting {kind}"
            bait = victim(shared, f"bait-{number}-{kind.replace(' ', '-')}")
            planted = bait + ".NEW"
            with open(planted, "wb") as f:
                f.write(b"the door user's bytes\n")
            os.chown(planted, uid, uid)

            def craft(door, line=line, bait=bait):
                if SETUP.get(program):
                    SETUP[program](door)
                with open(os.path.join(door, "AMAINT.PND"), "wb") as f:
                    f.write(b"index conversion\r\n" + line(bait).encode() + b"\r\nend\r\n")
                with open(os.path.join(door, "AMAST.DAT.NEW"), "wb") as f:
                    f.write(b"the door user's bytes\n")
                os.makedirs(os.path.join(door, "AMBACKUP.NEW"), exist_ok=True)

            os.makedirs(os.path.join(parent, "x"), exist_ok=True)
            door = make_door(os.path.join(parent, "x"), f"marker-{number}-{kind.replace(' ', '-')}",
                             owner=uid, setup=craft)
            before = snapshot(door)
            status, out, err, _ = run(program, door)
            untouched(failures, bait, 0, what)
            # amconv finishes no change of amaint's: it sends the operator to amaint, which
            # refuses the record.
            expected = (75, "run amaint first") if program == "amconv" else \
                (65, "index conversion")
            failures.equal(status, expected[0], f"{what}: status ({err.strip()} {out[-300:]!r})")
            failures.check("AMAINT.PND" in out + err and expected[1] in out + err,
                           f"{what}: a line naming the record, got {err!r} {out[-400:]!r}")
            failures.equal(snapshot(door), before, f"{what}: the door's folder after the run")


def links_to_files_outside_are_never_used(failures, parent):
    """A hard link under each door name to a file outside: root's own (root may make such a
    link itself), and one the door's user owns elsewhere. No writing program, run as root,
    writes it, cuts it, copies it where the door's user may read it, or gives it away; each ends
    with a status other than 0."""
    uid = DOOR_UIDS[0]
    names = ("AMAST.DAT", "AMSG.DAT", "AMSG.INX", "AMAINT.ERR", "AMINDEX.A")
    for number, program in enumerate(WRITERS):
        for name in names:
            for owner in (0, uid):
                what = f"{program} as root, {name} a hard link to a file of uid {owner} outside"
                outside = victim(parent, f"outside-{number}-{name}-{owner}", owner=owner)

                def plant(door, name=name, outside=outside):
                    if SETUP.get(program):
                        SETUP[program](door)
                    if program == "amaint":
                        # The night appends the damage it finds to AMAINT.ERR: make the store
                        # damaged, so that it would.
                        with open(os.path.join(door, "AMSG.DAT"), "r+b") as f:
                            f.seek(80)
                            f.write(b"99999")
                    path = os.path.join(door, name)
                    if os.path.exists(path):
                        os.remove(path)
                    os.link(outside, path)

                door = make_door(parent, f"link-{number}-{name}-{owner}", owner=uid, setup=plant)
                # make_door gave everything in the folder to the door's user, the file outside
                # too through its link: give it back.
                os.chown(outside, owner, owner)
                status, out, err, _ = run(program, door)
                untouched(failures, outside, owner, what)
                failures.check(status != 0, f"{what}: status {status} ({err.strip()})")
                failures.equal(leaked(door, uid), [], f"{what}: names that give it away")


def holds_open(pid, path):
    """Whether process `pid` has `path` open."""
    folder = f"/proc/{pid}/fd"
    try:
        descriptors = os.listdir(folder)
    except OSError:
        return False
    for descriptor in descriptors:
        try:
            if os.readlink(os.path.join(folder, descriptor)) == os.path.realpath(path):
                return True
        except OSError:
            pass
    return False


def a_name_swapped_while_the_run_waits(failures, parent):
    """amaint waits for the run lock another program holds; meanwhile the door's user puts a
    hard link to a root file outside (holding records of the door's layout) under AMAST.DAT, or
    a symbolic link under AMSG.DAT. When the lock comes free the run must not mark, cut or copy
    the file outside, nor put what it holds where the door's user may read it."""
    import fcntl
    uid = DOOR_UIDS[0]
    cases = [("amaint", "AMAST.DAT", "hard"), ("amaint menu 4", "AMAST.DAT", "hard"),
             ("amaint", "AMSG.DAT", "symbolic")]
    for number, (program, name, link) in enumerate(cases):
        what = f"{program} as root, a {link} link put under {name} while it waits for the lock"
        door = make_door(parent, f"swap-{number}", owner=uid)
        outside = victim(parent, f"swapped-in-{number}", contents=OLD_USER * 2)
        holder = os.open(door, os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(holder, fcntl.LOCK_EX)
        words, keys = PROGRAMS[program]
        process = subprocess.Popen([os.path.join(BIN, words[0]), *words[1:]], cwd=door,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        try:
            if keys:
                process.stdin.write(keys)
            process.stdin.close()
            process.stdin = None
            # It waits for the lock holding the folder open (for flock) between its tries: seen
            # so twice, 50 ms apart, it has started and waits.
            deadline, seen = time.monotonic() + 20, 0
            while seen < 2 and process.poll() is None and time.monotonic() < deadline:
                seen = seen + 1 if holds_open(process.pid, door) else 0
                time.sleep(0.05)
            failures.equal(seen, 2, f"{what}: waits for the lock holding the folder open")
            failures.equal(process.poll(), None, f"{what}: still waiting for the lock")
            os.remove(os.path.join(door, name))
            (os.link if link == "hard" else os.symlink)(outside, os.path.join(door, name))
        finally:
            fcntl.flock(holder, fcntl.LOCK_UN)
            os.close(holder)
            out, err = process.communicate(timeout=TIMEOUT)
        untouched(failures, outside, 0, what)
        failures.check(process.returncode != 0 and len(err.splitlines()) == 1,
                       f"{what}: status {process.returncode} and one line, got {err!r}")
        failures.equal(leaked(door, uid, SECRET) + leaked(door, uid, ALIAS), [],
                       f"{what}: names that give it away")


def main():
    if os.geteuid() != 0:
        print("SKIP: test_root_runs needs root (runs the programs as root and gives folders to "
              "other uids)")
        return
    failures = Failures()
    parent = tempfile.mkdtemp(prefix="amorada-root-runs-")
    os.chmod(parent, 0o755)  # the door's users reach the folders inside
    try:
        a_users_folder_is_worked_as_its_owner(failures, parent)
        the_process_holds_nothing_of_roots(failures, parent)
        roots_open_folder_is_refused(failures, parent)
        roots_closed_folder_runs_as_root(failures, parent)
        a_root_file_left_by_an_earlier_run(failures, parent)
        a_root_file_linked_into_the_folder_is_not_given_away(failures, parent)
        an_open_ambackup_is_closed(failures, parent)
        crafted_markers_rename_nothing_outside(failures, parent)
        links_to_files_outside_are_never_used(failures, parent)
        a_name_swapped_while_the_run_waits(failures, parent)
    finally:
        shutil.rmtree(parent, ignore_errors=True)
    failures.finish()


if __name__ == "__main__":
    sys.exit(main())
