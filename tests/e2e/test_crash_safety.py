"""amaint survives being killed at any moment and a second copy started beside it.

Each run of amaint (the nightly batch, the message purge, the user purge and the index rebuild
from the menu) is killed with SIGKILL by strace just before one of its system calls: every
call that opens, renames, flushes, removes, truncates or locks a file, and a spread of its
writes and fcntl calls. Right after the kill AMAST.DAT still holds every user that the run
keeps; one more run of the same command then leaves every file of the door directory byte
for byte as one uninterrupted run does, with no work file or pending-work marker left. A few
of these repair runs are killed in turn, and a third run must still end in that result.
Last, two batch runs and two index rebuilds are started at once, round after round: one
may refuse with status 75, none may break the files.
"""

import concurrent.futures
import datetime
import os
import shutil
import signal
import subprocess
import tempfile
import time

from tmux_screen import Failures, binary_directory, differences

BIN = binary_directory()
AMAINT = os.path.join(BIN, "amaint")
TODAY = datetime.date.today()  # amaint reads the clock; the sample is written for today
USER = 387
WORKERS = 2
LOCKED = 75
# LeakSanitizer cannot run under ptrace; the runs without strace keep it.
TRACED_ENVIRONMENT = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")

# name, arguments, standard input (None: at its end). Lines typed into a pipe end in CR LF.
SCENARIOS = [
    ("batch", ["/AMORADA.CFG", "/MDAYS:30", "/CDAYS:90"], None),
    ("message purge", ["/AMORADA.CFG"], b"230\r\nY\r\n5"),
    ("user purge", ["/AMORADA.CFG"], b"390\r\nY\r\n5"),
    ("index rebuild", ["/AMORADA.CFG"], b"45"),
]
# Killed before every one of these calls...
EVERY_CALL = ["openat", "rename", "renameat", "renameat2", "fsync", "fdatasync", "unlink",
              "unlinkat", "ftruncate", "flock"]
# ...and before the first three, the last three and ten between of these.
SOME_CALLS = ["pwrite64", "write", "fcntl"]
# The calls at which a repair run is killed in turn.
REPAIR_CALLS = ["rename", "renameat", "renameat2", "fsync", "fdatasync", "unlink", "unlinkat",
                "ftruncate"]
ROUNDS = 20
# The files each scenario changes, and so keeps in AMBACKUP.
BACKED_UP = {"batch": ("AMAST.DAT", "AMSG.DAT", "AMSG.INX"),
             "message purge": ("AMSG.DAT", "AMSG.INX"),
             "user purge": ("AMAST.DAT",),
             "index rebuild": ()}


def run(door, scenario, strace=(), environment=None):
    _, arguments, keys = scenario
    command = ["strace", "-f", *strace, AMAINT] if strace else [AMAINT]
    return subprocess.run(command + arguments, cwd=door, input=keys,
                          stdin=subprocess.DEVNULL if keys is None else None,
                          capture_output=True, timeout=60, env=environment)


def kill_at(door, scenario, call, n):
    """One run killed just before its n-th `call`; whether the kill happened."""
    result = run(door, scenario, ["-o", "/dev/null", "-e", "trace=" + call,
                                  "-e", f"inject={call}:signal=KILL:when={n}"],
                 TRACED_ENVIRONMENT)
    return result.returncode in (-signal.SIGKILL, 128 + signal.SIGKILL)


def count_calls(door, scenario, calls, trace_file):
    """How often one uninterrupted run makes each of `calls`, and its exit status."""
    result = run(door, scenario, ["-o", trace_file, "-e", "trace=" + ",".join(calls)],
                 TRACED_ENVIRONMENT)
    counts = dict.fromkeys(calls, 0)
    first_pid = None
    with open(trace_file) as f:
        for line in f:
            pid, _, rest = line.partition(" ")
            name = rest.lstrip().split("(", 1)[0]
            first_pid = first_pid or pid
            if pid == first_pid and name in counts:
                counts[name] += 1
    return counts, result.returncode


def snapshot(door):
    """Every file and folder under the door directory: relative name -> bytes (None: folder).
    AMBACKUP is compared as every other folder: a night keeps one generation of each file, the
    file as the night's first run found it, also when that run was killed and run again; the
    earlier night's generation moves down by one and stays."""
    files = {}
    for top, folders, names in os.walk(door):
        for name in folders:
            files[os.path.relpath(os.path.join(top, name), door) + "/"] = None
        for name in names:
            path = os.path.relpath(os.path.join(top, name), door)
            with open(os.path.join(top, name), "rb") as f:
                files[path] = f.read()
    if "AMBACKUP/NIGHTS" in files:
        files["AMBACKUP/NIGHTS"] = nights_kept(files["AMBACKUP/NIGHTS"])
    return files


def nights_kept(record):
    """The record of the nights that kept the backups, without what differs from run to run (the
    night's number and time, the device, inode and time of each backup): which program kept a
    backup of which file of which size."""
    kept = set()
    for line in record.split(b"\n"):
        fields = line.split()
        if len(fields) == 9:
            kept.add(b" ".join([fields[3], fields[4], fields[7]]))
    return b"; ".join(sorted(kept))


def earlier_night(name):
    return b"an earlier night's " + name.encode()


def expected_backups(before, scenario):
    """AMBACKUP after one whole run: each file it changes as the run found it, the earlier
    night's backup of it moved down to NAME.1; the others' as they were; the record of the night
    that kept them."""
    kept = {}
    for name in ("AMAST.DAT", "AMSG.DAT", "AMSG.INX"):
        if name in BACKED_UP[scenario[0]]:
            kept["AMBACKUP/" + name] = before[name]
            kept["AMBACKUP/" + name + ".1"] = earlier_night(name)
        else:
            kept["AMBACKUP/" + name] = earlier_night(name)
    # The night that kept them is recorded, each backup by its file and size.
    if BACKED_UP[scenario[0]]:
        kept["AMBACKUP/NIGHTS"] = b"; ".join(sorted(
            b"amaint %s %d" % (name.encode(), len(before[name])) for name in BACKED_UP[scenario[0]]))
    return kept


def users(files):
    data = files.get("AMAST.DAT") or b""
    return {data[i:i + USER] for i in range(0, len(data) - USER + 1, USER)}


def spread(count):
    """The first three, the last three and ten spread evenly between, of 1..count."""
    picks = {1, 2, 3, count - 2, count - 1, count}
    picks |= {round(1 + i * (count - 1) / 11) for i in range(1, 11)}
    return sorted(n for n in picks if 1 <= n <= count)


class Trial:
    """A fresh copy of the template door in its own temporary folder."""

    def __init__(self, template):
        self.folder = tempfile.mkdtemp(prefix="amorada-crash-")
        self.door = os.path.join(self.folder, "door")
        shutil.copytree(template, self.door)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.folder, ignore_errors=True)


def try_kills(template, scenario, kills, result):
    """Kills successive runs at `kills` [(call, n), ...], then runs once more without strace.
    Returns what went wrong and the files as the first kill left them."""
    problems, after_first = [], None
    with Trial(template) as trial:
        for call, n in kills:
            if not kill_at(trial.door, scenario, call, n):
                problems.append(f"no kill at {call} #{n}")
            files = snapshot(trial.door)
            after_first = files if after_first is None else after_first
            lost = len(users(result) - users(files))
            if lost:
                problems.append(f"after the kill at {call} #{n} AMAST.DAT lacks {lost} of the "
                                f"{len(users(result))} users the run keeps")
        repair = run(trial.door, scenario)
        if repair.returncode != 0:
            problems.append(f"the next run ended {repair.returncode}: "
                            f"{repair.stderr.decode(errors='replace').strip()}")
        wrong = differences(snapshot(trial.door), result)
        if wrong:
            problems.append("then the files differ from one whole run: " + wrong)
    return problems, after_first


def repair_counts(template, scenario, kills):
    """How often the run after `kills` makes each of the repair calls."""
    with Trial(template) as trial:
        for call, n in kills:
            kill_at(trial.door, scenario, call, n)
        return count_calls(trial.door, scenario, REPAIR_CALLS,
                           os.path.join(trial.folder, "trace"))[0]


def two_at_once(template, scenario):
    """Two runs started together; their exit statuses and standard errors, and the files."""
    _, arguments, keys = scenario
    with Trial(template) as trial:
        keys_file = os.path.join(trial.folder, "keys")
        with open(keys_file, "wb") as f:
            f.write(keys or b"")
        stdins = [open(keys_file, "rb") for _ in range(2)]  # each its own offset
        runs = [subprocess.Popen([AMAINT] + arguments, cwd=trial.door, stdin=stdin,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                for stdin in stdins]
        for stdin in stdins:
            stdin.close()
        ended = []
        for process in runs:
            _, stderr = process.communicate(timeout=60)
            ended.append((process.returncode, stderr))
        return ended, snapshot(trial.door)


def describe(scenario, kills):
    return f"{scenario[0]}, kill at " + " then ".join(f"{call} #{n}" for call, n in kills)


def try_all(pool, template, points, results, failures):
    """Every kill point [(scenario, kills)]; how many held, and the files each first kill left."""
    jobs = [pool.submit(try_kills, template, scenario, kills, results[scenario[0]])
            for scenario, kills in points]
    held, left = 0, []
    for (scenario, kills), job in zip(points, jobs):
        problems, after = job.result()
        held += not problems
        left.append(after)
        failures.check(not problems, describe(scenario, kills) + ": " + " | ".join(problems))
    return held, left


def main():
    started = time.monotonic()
    failures = Failures()
    root = tempfile.mkdtemp(prefix="amorada-crash-template-")
    template = os.path.join(root, "door")
    os.mkdir(template)
    try:
        subprocess.run([os.path.join(BIN, "sample_door"), "--users", "36", "--messages", "28",
                        "--seed", "8", "--today", TODAY.strftime("%m-%d-%Y")], cwd=template,
                       check=True, capture_output=True)
        # Index files from an earlier rebuild, for the runs to remove and write again.
        failures.equal(run(template, SCENARIOS[3]).returncode, 0, "the template's rebuild")
        # The backups of an earlier night, which a run moves down to NAME.1.
        os.mkdir(os.path.join(template, "AMBACKUP"))
        for name in ("AMAST.DAT", "AMSG.DAT", "AMSG.INX"):
            with open(os.path.join(template, "AMBACKUP", name), "wb") as f:
                f.write(earlier_night(name))
        before = snapshot(template)

        results, points = {}, []
        for scenario in SCENARIOS:
            name = scenario[0]
            with Trial(template) as trial:
                failures.equal(run(trial.door, scenario).returncode, 0,
                               f"{name}: an uninterrupted run")
                results[name] = snapshot(trial.door)
            with Trial(template) as trial:
                counts, status = count_calls(trial.door, scenario, EVERY_CALL + SOME_CALLS,
                                             os.path.join(trial.folder, "trace"))
                failures.equal(status, 0, f"{name}: the run under strace")
                failures.equal(differences(snapshot(trial.door), results[name]), "",
                               f"{name}: the run under strace leaves what the run without does")
            failures.check(users(results[name]), f"{name}: the result keeps users")
            failures.equal({path: data for path, data in results[name].items()
                            if path.startswith("AMBACKUP/") and data is not None},
                           expected_backups(before, scenario), f"{name}: the backups")
            for call in EVERY_CALL + SOME_CALLS:
                picks = range(1, counts[call] + 1) if call in EVERY_CALL else spread(counts[call])
                points += [(scenario, [(call, n)]) for n in picks]
                if picks:
                    print(f"{name:14} {call:10} {len(picks):3} kill points of "
                          f"{counts[call]} calls")
        failures.check(any(results[s[0]] != before for s in SCENARIOS), "the runs change files")

        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            held, left = try_all(pool, template, points, results, failures)
            marked = sum("AMAINT.PND" in files for files in left)
            print(f"first order: {len(points)} tried, {held} held; {marked} left AMAINT.PND")

            # Second order, from one kill per scenario: one that left the pending-work marker,
            # or else one that left files neither as before nor as after the run.
            starts = {}
            for (scenario, kills), files in zip(points, left):
                rank = 2 if "AMAINT.PND" in files else int(files not in (before,
                                                                         results[scenario[0]]))
                if rank:
                    starts.setdefault(scenario[0], {}).setdefault(rank, []).append(
                        (scenario, kills))
            starts = [found[max(found)][len(found[max(found)]) // 2] for found in starts.values()]
            second = []
            for (scenario, kills), counts in zip(starts, pool.map(
                    lambda start: repair_counts(template, *start), starts)):
                print(f"{describe(scenario, kills)}: the next run is killed at " +
                      (", ".join(f"{c} x{k}" for c, k in counts.items() if k) or "none"))
                second += [(scenario, kills + [(c, k)])
                           for c in REPAIR_CALLS for k in range(1, counts[c] + 1)]
            second_held, _ = try_all(pool, template, second, results, failures)
            print(f"second order: {len(second)} tried, {second_held} held")
            print(f"kill points: {len(points) + len(second)} tried, {held + second_held} held")

            for scenario in (SCENARIOS[0], SCENARIOS[3]):
                jobs = [pool.submit(two_at_once, template, scenario) for _ in range(ROUNDS)]
                rounds_held = 0
                for number, job in enumerate(jobs, 1):
                    ended, files = job.result()
                    statuses = [status for status, _ in ended]
                    problems = [f"ended {statuses}"] if (
                        not set(statuses) <= {0, LOCKED} or 0 not in statuses) else []
                    problems += [f"the refused run wrote {stderr!r} on standard error"
                                 for status, stderr in ended
                                 if status == LOCKED and stderr.count(b"\n") != 1]
                    wrong = differences(files, results[scenario[0]])
                    if wrong:
                        problems.append("the files differ from one whole run: " + wrong)
                    rounds_held += not problems
                    failures.check(not problems, f"two {scenario[0]} runs at once, round "
                                   f"{number}: " + " | ".join(problems))
                print(f"two {scenario[0]} runs at once: {ROUNDS} rounds, {rounds_held} held")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print(f"duration: {time.monotonic() - started:.1f} s")
    failures.finish()


if __name__ == "__main__":
    main()
