"""The systemd units of the nightly run, as cmake --install puts them in place: systemd-analyze
verify takes them, and a board's drop-in made from the examples, without a word; they start the
programs this installation put in place; the variables they use are those the example board
file sets; their command lines, expanded as systemd expands them from the examples, check and
purge a sample door; a board whose drop-in is missing is refused with a line saying what to do."""

import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile

from tmux_screen import Failures, binary_directory, require_tool

BUILD = binary_directory()
BOARD = "example"
SERVICE = f"amorada-maintenance@{BOARD}.service"


def install(failures, work):
    """Installs under the prefix work/usr with DESTDIR work/stage (an absolute unit folder, as
    the package's, stays inside the stage too), then lets work/usr lead to the staged files, so
    that the programs the units name are there. Gives the installed files by their path."""
    prefix, stage = os.path.join(work, "usr"), os.path.join(work, "stage")
    cmake = require_tool("cmake", "cmake")
    result = subprocess.run([cmake, "--install", BUILD, "--prefix", prefix],
                            env=dict(os.environ, DESTDIR=stage), capture_output=True, text=True,
                            timeout=120)
    failures.equal(result.returncode, 0, f"cmake --install: exit status ({result.stderr.strip()})")
    os.symlink(stage + prefix, prefix)
    with open(os.path.join(BUILD, "install_manifest.txt"), encoding="utf-8") as manifest:
        installed = manifest.read().split()
    return {path: stage + path for path in installed}


def unit_settings(path):
    """Each key of a unit file with its values in order; comments and sections left out, a
    line ending in a backslash joined to the next as systemd joins them."""
    settings = {}
    with open(path, encoding="utf-8") as unit:
        for line in re.sub(r"\\\n", " ", unit.read()).split("\n"):
            line = line.strip()
            if line and line[0] not in "#;[":
                key, value = line.split("=", 1)
                settings.setdefault(key, []).append(value)
    return settings


def board_variables(path):
    """The variables a board file sets (commented ones left out)."""
    with open(path, encoding="utf-8") as board:
        return dict(re.findall(r"^(\w+)=(.*)$", board.read(), re.M))


def command_line(value, variables):
    """An Exec line as systemd runs it: ${NAME} from the environment file, $$ a dollar, %n the
    unit's name, %i the board's, %% a per cent sign, words split and quotes removed."""
    value = re.sub(r"\$\{(\w+)\}", lambda name: variables.get(name.group(1), ""), value)
    value = re.sub(r"%([%ni])", lambda m: {"%": "%", "n": SERVICE, "i": BOARD}[m.group(1)],
                   value)
    return shlex.split(value.replace("$$", "$"))


def units_verified(failures, files, work):
    """systemd-analyze verify on the installed units, and on one board's: the units under its
    name beside the example drop-in."""
    analyze = require_tool("systemd-analyze", "systemd")
    units = [path for name, path in files.items() if name.endswith((".service", ".timer"))]
    failures.equal(sorted(os.path.basename(path) for path in units),
                   ["amorada-maintenance@.service", "amorada-maintenance@.timer"],
                   "the units installed")
    board = os.path.join(work, "units")
    os.makedirs(os.path.join(board, SERVICE + ".d"))
    for unit in units:
        shutil.copy(unit, os.path.join(board, os.path.basename(unit).replace("@.", f"@{BOARD}.")))
    examples = {os.path.basename(name): path for name, path in files.items()
                if "/examples/" in name}
    shutil.copy(examples["override.conf"], os.path.join(board, SERVICE + ".d", "override.conf"))
    for what, paths in (("the installed units", units),
                        (f"the units of board {BOARD} with the example drop-in",
                         [os.path.join(board, name) for name in sorted(os.listdir(board))
                          if not name.endswith(".d")])):
        result = subprocess.run([analyze, "verify", "--man=no", *paths], capture_output=True,
                                text=True, timeout=120)
        failures.equal((result.returncode, result.stdout + result.stderr), (0, ""),
                       f"systemd-analyze verify, {what}")
    drop_in = unit_settings(examples["override.conf"])
    failures.check(drop_in.get("WorkingDirectory") == drop_in.get("ReadWritePaths") is not None,
                   "override.conf: the folder the programs run in is the one they may write")
    return examples


def units_run_the_installed_programs(failures, files, examples, work):
    """Each command of the service is a program installed here (or the shell); run as systemd
    would run them for the example board, amcheck passes the sample door and amaint's batch
    run purges it."""
    service = unit_settings(next(path for name, path in files.items()
                                 if name.endswith("@.service")))
    variables = board_variables(examples["example.conf"])
    used = {name for value in service["ExecStartPre"] + service["ExecStart"]
            for name in re.findall(r"\$\{(\w+)\}", value)}
    failures.equal(sorted(used), sorted(variables), "the variables the service uses are the "
                   "ones example.conf sets")
    guard, check = (command_line(value, variables) for value in service["ExecStartPre"])
    # The guard reads the board's values from its environment, as systemd hands them over.
    used |= set(re.findall(r"\$\$(AMORADA_\w+)", " ".join(service["ExecStartPre"])))
    purge = command_line(service["ExecStart"][0], variables)
    failures.equal(guard[0], "/bin/sh", "the first command checks the set-up")
    for command in (check, purge):
        failures.check(command[0] in files and os.access(command[0], os.X_OK),
                       f"{command[0]}: a program this installation put in place")
    door = os.path.join(work, "door")
    os.mkdir(door)
    subprocess.run([os.path.join(BUILD, "sample_door")], cwd=door, check=True,
                   capture_output=True, timeout=60)
    result = subprocess.run(check, cwd=door, capture_output=True, text=True, timeout=60)
    failures.equal(result.returncode, 0, f"{check}: the sample door is sound ({result.stdout})")
    result = subprocess.run(purge, cwd=door, capture_output=True, text=True, timeout=60)
    failures.equal(result.returncode, 0, f"{purge}: status ({result.stderr})")
    expected = (f"/{variables.get('AMORADA_CONFIG')} /MDAYS:{variables.get('AMORADA_MDAYS')} "
                f"/CDAYS:{variables.get('AMORADA_CDAYS')}")
    failures.check(result.stdout.startswith("20") and
                   result.stdout.split("\n")[0].endswith(expected),
        f"{purge}: the batch run's start line, got {result.stdout[:200]!r}")
    failures.check("users removed, index files rebuilt; exit status 0" in result.stdout,
                   f"{purge}: the batch run purged, got {result.stdout[-300:]!r}")
    return guard, check, purge, variables


# LeakSanitizer cannot run under ptrace; a traced run keeps the rest of the sanitizers.
TRACED_ENVIRONMENT = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
RENAMES = ("rename", "renameat", "renameat2")


def rename_of(door, command, name, work):
    """The system call that renames `name` in one whole run of `command` in `door`, and how
    many calls of it the run makes up to that one: (call, n); None when it renames no such
    file."""
    trace = os.path.join(work, "renames.trace")
    subprocess.run([require_tool("strace", "strace"), "-o", trace, "-e",
                    "trace=" + ",".join(RENAMES), *command], cwd=door, capture_output=True,
                   timeout=120, env=TRACED_ENVIRONMENT, stdin=subprocess.DEVNULL)
    counts = dict.fromkeys(RENAMES, 0)
    with open(trace, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            call, _, arguments = line.partition("(")
            if call in counts:
                counts[call] += 1
                # In the door's folder: the backups are renamed inside AMBACKUP, through its
                # descriptor, under the same names.
                if arguments.startswith((f'"{name}",', f'AT_FDCWD, "{name}",')):
                    return call, counts[call]
    return None


def killed_between_the_stores_rename_and_the_indexs(failures, door, purge, work):
    """The batch run of the unit killed with SIGKILL just before it renames AMSG.INX.NEW over
    AMSG.INX: AMSG.NEW has taken AMSG.DAT's place, the index is the old one."""
    trial = os.path.join(work, "trial")
    shutil.copytree(door, trial)
    where = rename_of(trial, purge, "AMSG.INX.NEW", work)
    failures.check(where is not None, f"{purge}: renames AMSG.INX.NEW")
    if where is None:
        return
    call, n = where
    result = subprocess.run([require_tool("strace", "strace"), "-o", "/dev/null", "-e",
                             f"trace={call}", "-e", f"inject={call}:signal=KILL:when={n}",
                             *purge], cwd=door, capture_output=True, timeout=120,
                            env=TRACED_ENVIRONMENT, stdin=subprocess.DEVNULL)
    failures.check(result.returncode in (-signal.SIGKILL, 128 + signal.SIGKILL),
                   f"{purge}: killed before its rename of AMSG.INX.NEW, status {result.returncode}")
    left = sorted(os.listdir(door))
    failures.check("AMAINT.PND" in left and "AMSG.INX.NEW" in left and "AMSG.NEW" not in left,
                   f"the killed run left its record and the new index, not the new store: {left}")


def damage_a_store_record(door):
    """The first continuation record of AMSG.DAT becomes a record of no kind."""
    path = os.path.join(door, "AMSG.DAT")
    with open(path, "r+b") as store:
        data = store.read()
        at = next(k for k in range(80, len(data), 80) if data[k:k + 5] == b"11111")
        store.seek(at)
        store.write(b"     ")


def mark_a_user_oddly(door):
    """The first user's deletion mark becomes a lower-case y, which the door lives with."""
    with open(os.path.join(door, "AMAST.DAT"), "r+b") as users:
        users.seek(362)
        users.write(b"y")


def the_night_stops_only_on_damage(failures, check, purge, work):
    """The service's two commands, as systemd runs them, on door states: the night goes on to
    amaint after notices (the work of a night killed between the store's rename and the
    index's writing, which amaint finishes; an odd deletion mark), with the notices in
    amcheck's report on standard output, which the journal keeps; it stops (65) on damage."""
    sample = os.path.join(work, "sample")
    os.mkdir(sample)
    subprocess.run([os.path.join(BUILD, "sample_door")], cwd=sample, check=True,
                   capture_output=True, timeout=60)
    states = [
        ("a night killed between the store's rename and the index's writing",
         lambda door: killed_between_the_stores_rename_and_the_indexs(failures, door, purge,
                                                                     work),
         0, ["  notice: AMAINT.PND: an interrupted message purge: the next amaint run "
             "finishes it"], "Finished the message purge an interrupted run left"),
        ("an odd deletion mark", mark_a_user_oddly, 0, ["  notice: AMAST.DAT: 1 record carries"],
         None),
        ("a record of no kind in AMSG.DAT", damage_a_store_record, 65,
         ["  damage: AMSG.DAT: record "], None),
    ]
    for number, (what, make, status, reported, finished) in enumerate(states):
        door = os.path.join(work, f"night-{number}")
        shutil.copytree(sample, door)
        make(door)
        result = subprocess.run(check, cwd=door, capture_output=True, text=True, timeout=60)
        failures.equal(result.returncode, status, f"{what}: {check[0]}'s status "
                       f"({result.stdout[:1500]})")
        for line in reported:
            failures.check(line in result.stdout,
                           f"{what}: the journal gets {line!r}, got {result.stdout[:1500]!r}")
        if status != 0:
            continue  # systemd does not start amaint
        failures.equal(len([line for line in result.stdout.split("\n")
                            if line.startswith(("  notice: ", "  damage: "))]), 1,
                       f"{what}: one finding, got {result.stdout[:1500]!r}")
        night = subprocess.run(purge, cwd=door, capture_output=True, text=True, timeout=120)
        failures.equal(night.returncode, 0, f"{what}: the batch run's status ({night.stderr})")
        if finished:
            failures.check(finished in night.stdout,
                           f"{what}: the batch run says {finished!r}, got {night.stdout[:600]!r}")
            after = subprocess.run(check, cwd=door, capture_output=True, text=True, timeout=60)
            failures.equal((after.returncode, after.stdout.split("\n")[0]),
                           (0, "amcheck: the door's files are sound"),
                           f"{what}: amcheck after the night")


def as_another_user(group="nogroup"):
    """The words that run a command as nobody with `group` when the test runs as root (the
    service never runs as root); none when it does not."""
    if os.geteuid() != 0:
        return []
    return [require_tool("setpriv", "util-linux"), "--reuid=nobody", f"--regid={group}",
            "--clear-groups", "--"]


def guard_refuses_a_board_not_set_up(failures, guard, variables, work):
    """Without its drop-in the service would run as root in /, or in a folder it may not
    write: the first command stops it there. Another user in a folder it may write passes."""
    writable, read_only = os.path.join(work, "writable"), os.path.join(work, "read-only")
    os.mkdir(writable, 0o777)
    os.chmod(writable, 0o777)
    os.mkdir(read_only, 0o555)
    as_other = as_another_user()
    cases = [(as_other, writable, 0), (as_other, "/", 78), (as_other, read_only, 78)]
    if os.geteuid() == 0:
        cases.append(([], writable, 78))
        cases.append((as_another_user(group="0"), writable, 78))  # Group=root
    environment = dict(os.environ, **variables)
    for user, folder, status in cases:
        result = subprocess.run(user + guard, cwd=folder, capture_output=True, text=True,
                                timeout=30, env=environment)
        what = f"the set-up check as {'root' if os.geteuid() == 0 and not user else 'a user'} " \
               f"in {folder}"
        failures.equal(result.returncode, status, f"{what}: status")
        failures.equal(result.stderr.startswith(f"{SERVICE}: not set up") and
                       f"systemctl edit {SERVICE}" in result.stderr, status != 0,
                       f"{what}: the line saying what to do, got {result.stderr!r}")


def guard_refuses_values_that_are_not_the_boards(failures, guard, variables, work):
    """The board file's values reach amaint's command line: a configuration name that is no
    bare file name (a blank would add a keyword of its own), and limits that are no numbers of
    days, are refused before anything runs, with the line naming the value."""
    folder = os.path.join(work, "writable")
    as_other = as_another_user()
    cases = [
        ("AMORADA_CONFIG", "AMORADA.CFG /MDAYS:9999", False),
        ("AMORADA_CONFIG", "../AMORADA.CFG", False),
        ("AMORADA_CONFIG", "/etc/passwd", False),
        ("AMORADA_CONFIG", "", False),
        ("AMORADA_CONFIG", "..", False),
        ("AMORADA_CONFIG", "amorada.cfg", True),
        ("AMORADA_MDAYS", "30 /CDAYS:1", False),
        ("AMORADA_MDAYS", "3O", False),
        ("AMORADA_MDAYS", "", False),
        ("AMORADA_CDAYS", "-1", True),
        ("AMORADA_CDAYS", "90.5", True),
        ("AMORADA_CDAYS", "90.", False),
        ("AMORADA_CDAYS", "-n", False),
    ]
    for name, value, accepted in cases:
        environment = dict(os.environ, **variables)
        environment[name] = value
        result = subprocess.run(as_other + guard, cwd=folder, capture_output=True, text=True,
                                timeout=30, env=environment)
        what = f"the set-up check with {name}={value!r}"
        failures.equal(result.returncode, 0 if accepted else 78, f"{what}: status")
        failures.equal(result.stderr.startswith(f"{SERVICE}: ") and
                       f"{name}={value} " in result.stderr and
                       f"/etc/amorada/{BOARD}.conf" in result.stderr, not accepted,
                       f"{what}: the line naming it, got {result.stderr!r}")


def main():
    failures = Failures()
    with tempfile.TemporaryDirectory(prefix="amorada-units-") as work:
        os.chmod(work, 0o755)  # the other user reaches the folders inside
        files = install(failures, work)
        examples = units_verified(failures, files, work)
        guard, check, purge, variables = units_run_the_installed_programs(failures, files,
                                                                          examples, work)
        the_night_stops_only_on_damage(failures, check, purge, work)
        guard_refuses_a_board_not_set_up(failures, guard, variables, work)
        guard_refuses_values_that_are_not_the_boards(failures, guard, variables, work)
    failures.finish()


if __name__ == "__main__":
    main()
