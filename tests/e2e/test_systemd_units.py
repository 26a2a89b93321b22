"""The systemd units of the nightly run, as cmake --install puts them in place: systemd-analyze
verify takes them, and a board's drop-in made from the examples, without a word; they start the
programs this installation put in place; the variables they use are those the example board
file sets; their command lines, expanded as systemd expands them from the examples, check and
purge a sample door; a board whose drop-in is missing is refused with a line saying what to do."""

import os
import re
import shlex
import shutil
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
    return guard, variables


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
        guard, variables = units_run_the_installed_programs(failures, files, examples, work)
        guard_refuses_a_board_not_set_up(failures, guard, variables, work)
        guard_refuses_values_that_are_not_the_boards(failures, guard, variables, work)
    failures.finish()


if __name__ == "__main__":
    main()
