"""Many nights of one board: the door works by day, the nightly maintenance runs each night.

One board, started from a large sample door, lives through NIGHTS nights run by the commands
of the systemd unit (read from systemd/amorada-maintenance@.service.in and expanded as systemd
expands them from examples/example.conf: the set-up check, amcheck, amaint), then through
CRON_NIGHTS more run by the lines of examples/crontab (read from it, the door's folder and
the programs' folder put in). Both run as another user than root, as the unit and the crontab
do. Between nights a door simulator adds callers at the end of AMAST.DAT, lets some callers
visit (their last visit written in place under a record lock), writes messages to AMSG.DAT
and AMSG.INX and marks some for removal, as docs/door-authors.md says the door does.

The programs read the system's date, and nothing here can set it: every night moves the dates
in the door's files back one day instead (the users' last visits, the messages' dates), which
to the programs is a clock that moves on one day a night.

Faults are drawn from a seed (printed; `--seed N` runs one again): SIGKILL of amaint or amcheck
after a random delay, or by strace at a random system call; nights where the folder cannot
make hard links (strace fails every link with EPERM); a record of no kind written into
AMSG.DAT, which stops the night at amcheck, followed by what the README tells the operator to
do, `amcheck --repair`; a night gone back over with `amcheck --restore`, the model taken back to
what it held before the night.

After every night the files are held against the test's own model of the board (each caller by
a unique name in the record, each message by its unique key, with its date, the door's marks
and the day limits): every caller and message the rules keep is there exactly once, none comes
from nowhere; after a maintained night nothing is left that the rules remove, and amcheck finds
no damage; a night after a fault ends with status 0; AMBACKUP gains at most one generation of
each file a night."""

import argparse
import collections
import copy
import datetime
import fcntl
import os
import random
import re
import signal
import subprocess
import tempfile
import time

from tmux_screen import Failures, binary_directory, require_tool
from test_systemd_units import as_another_user, board_variables, command_line, unit_settings

BIN = binary_directory()
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
USER = 387
MESSAGE = 80
NIGHTS = 60          # run by the systemd unit's commands
CRON_NIGHTS = 20     # then by the crontab's lines
NEW_USERS = 175      # a day
VISITS = 120         # a day
NEW_MESSAGES = 120   # a day
MARKED = 4           # messages the door marks for removal a day
# LeakSanitizer cannot run under ptrace; a traced run keeps the rest of the sanitizers.
TRACED = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
# Calls before which strace kills a run, and the largest count drawn for each.
KILL_CALLS = {"rename": 6, "renameat2": 6, "fsync": 12, "fdatasync": 12, "unlink": 30,
              "unlinkat": 30, "ftruncate": 4, "pwrite64": 200, "openat": 60, "flock": 2,
              "fcntl": 60, "link": 4, "linkat": 4}
FAULTS = ["kill amaint after a delay", "kill amaint at a call", "kill amcheck after a delay",
          "kill amcheck at a call", "no hard links", "damaged message", "restore of the night"]


def date_text(day):
    return day.strftime("%m-%d-%Y")


def parse_date(text):
    return datetime.date(int(text[6:10]), int(text[0:2]), int(text[3:5]))


def user_id(record):
    name = record[5:30].decode("latin-1").rstrip()
    return int(name[len("NIGHTS CALLER "):]) if name.startswith("NIGHTS CALLER ") else name


def number(value):
    return " %d " % value


def content_digest(data):
    """The digest amaint records of a file's bytes: the length and a 64-bit FNV-1a hash."""
    value = 14695981039346656037
    for byte in data:
        value = ((value ^ byte) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return b"%d %016x" % (len(data), value)


class Board:
    """The door's folder and the model of what it should hold."""

    def __init__(self, door, rng):
        self.door, self.rng = door, rng
        self.today = datetime.date.today()  # the real date the files' dates were last set for
        self.day = 0                         # the simulated day
        self.users = {}                      # id -> [last visit day, deleted]
        self.messages = {}                   # key -> [date day, marked, header sans date, records]
        self.next_user = 1
        self.next_message = 1
        self.figures = collections.Counter()
        self.wrong_marks = []  # callers a night marked deleted though the rules keep them

    def path(self, name):
        return os.path.join(self.door, name)

    # -- the start: the sample door, every caller given a unique name ---------------------------

    def start(self, users, messages):
        subprocess.run([os.path.join(BIN, "sample_door"), "--users", str(users), "--messages",
                        str(messages), "--seed", str(self.rng.randrange(1 << 30)), "--today",
                        date_text(self.today)], cwd=self.door, check=True, capture_output=True,
                       timeout=120)
        with open(self.path("AMAST.DAT"), "r+b") as f:
            data = bytearray(f.read())
            for k in range(len(data) // USER):
                record = data[k * USER:(k + 1) * USER]
                data[k * USER + 5:k * USER + 30] = self.new_user_name()
                self.users[self.next_user - 1] = [
                    (parse_date(record[62:72].decode()) - self.today).days,
                    record[362:363] == b"Y"]
            f.seek(0)
            f.write(data)
        store = self.read("AMSG.DAT")
        for first, last, key_field in self.index_lines():
            header = store[(first - 1) * MESSAGE:first * MESSAGE]
            key = header[15:25]
            self.messages[key] = [(parse_date(header[70:80].decode()) - self.today).days,
                                  key_field == b"*" * 10, header[:70], last - first + 1]
        self.figures["callers at the start"] = len(self.users)
        self.figures["messages at the start"] = len(self.messages)

    def new_user_name(self):
        name = b"NIGHTS CALLER %06d" % self.next_user
        self.next_user += 1
        return name.ljust(25)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def index_lines(self):
        lines = []
        for line in self.read("AMSG.INX").split(b"\r\n"):
            if line:
                first, last, key = line.split(b",", 2)
                lines.append((int(first), int(last), key))
        return lines

    # -- the clock: the files' dates move back one day ----------------------------------------

    def next_day(self):
        """Moves every date in the door's files back one day (and back the days the real date
        moved on since, should it have passed midnight)."""
        self.day += 1
        today = datetime.date.today()
        shift = datetime.timedelta(days=(today - self.today).days - 1)
        self.today = today
        fd = os.open(self.path("AMAST.DAT"), os.O_RDWR)
        try:
            fcntl.lockf(fd, fcntl.LOCK_EX, 0, 0, os.SEEK_SET)
            data = bytearray(os.pread(fd, os.fstat(fd).st_size, 0))
            for at in range(62, len(data), USER):
                data[at:at + 10] = date_text(parse_date(data[at:at + 10].decode()) +
                                             shift).encode()
            os.pwrite(fd, bytes(data), 0)
        finally:
            os.close(fd)
        store = bytearray(self.read("AMSG.DAT"))
        recorded = self.recorded_new_store(store)
        for at in range(0, len(store), MESSAGE):
            if store[at:at + 5] == b"00000":
                store[at + 70:at + 80] = date_text(parse_date(store[at + 70:at + 80].decode()) +
                                                   shift).encode()
        with open(self.path("AMSG.DAT"), "r+b") as f:
            f.write(store)
        if recorded:
            # The record of an interrupted purge names its new store by a digest of its bytes;
            # under a real clock they stay as they are. The dates moved, so the digest moves too.
            line, length = recorded
            marker = self.read("AMAINT.PND").replace(
                line, b"AMSG.NEW " + content_digest(bytes(store[:length])) + b"\r\n")
            with open(self.path("AMAINT.PND"), "r+b") as f:
                f.write(marker)

    def recorded_new_store(self, store):
        """The line of AMAINT.PND that names an interrupted purge's new store, and the store's
        length, when AMSG.DAT begins with that store; else None."""
        if not os.path.exists(self.path("AMAINT.PND")):
            return None
        match = re.search(rb"AMSG\.NEW (\d+) ([0-9a-f]{16})\r\n", self.read("AMAINT.PND"))
        if not match or os.path.exists(self.path("AMSG.NEW")):
            return None
        length = int(match.group(1))
        if content_digest(bytes(store[:length])) != match.group(1) + b" " + match.group(2):
            return None
        return match.group(0), length

    # -- the door by day ------------------------------------------------------------------------

    def add_user(self):
        """A new caller at the end of AMAST.DAT: the slot past the end locked, the file checked
        to be the one named AMAST.DAT, its length taken again, the record written; then its
        index entry appended."""
        name = self.new_user_name()
        uid = self.next_user - 1
        alias = b"N%06d" % uid
        record = (b"%05d" % self.rng.randrange(100000) + name + alias.ljust(10) +
                  b"SPRINGFIELD".ljust(20) + b"IL" + date_text(self.today).encode() +
                  b"21:15:00" + b"F" + b"33" + bytes(self.rng.randrange(256) for _ in range(55)) +
                  (1).to_bytes(2, "little") + bytes(222) + b"N" + bytes(range(24)))
        assert len(record) == USER
        while True:
            fd = os.open(self.path("AMAST.DAT"), os.O_RDWR)
            try:
                at = os.fstat(fd).st_size // USER * USER
                fcntl.lockf(fd, fcntl.LOCK_EX, USER, at, os.SEEK_SET)
                opened, named = os.fstat(fd), os.stat(self.path("AMAST.DAT"))
                if (opened.st_dev, opened.st_ino) != (named.st_dev, named.st_ino):
                    continue
                if opened.st_size // USER * USER != at:
                    continue
                os.pwrite(fd, record, at)
                k = at // USER + 1
            finally:
                os.close(fd)
            break
        index_name = self.path("AMINDEX." + chr(alias[0]))
        owner = os.stat(self.path("AMAST.DAT"))
        with open(index_name, "ab") as index:
            index.write(k.to_bytes(2, "little") + alias[:10].ljust(10))
        os.chown(index_name, owner.st_uid, owner.st_gid)
        os.chmod(index_name, owner.st_mode & 0o666)
        self.users[uid] = [self.day, False]
        self.figures["callers added"] += 1

    def visit(self, uids):
        """Callers visit: each one's record found, locked, checked, read again and its last
        visit set to today."""
        fd = os.open(self.path("AMAST.DAT"), os.O_RDWR)
        try:
            data = os.pread(fd, os.fstat(fd).st_size, 0)
            where = {user_id(data[k:k + USER]): k for k in range(0, len(data), USER)}
            for uid in uids:
                at = where[uid]
                fcntl.lockf(fd, fcntl.LOCK_EX, USER, at, os.SEEK_SET)
                opened, named = os.fstat(fd), os.stat(self.path("AMAST.DAT"))
                assert (opened.st_dev, opened.st_ino) == (named.st_dev, named.st_ino)
                record = bytearray(os.pread(fd, USER, at))
                assert user_id(record) == uid
                record[62:72] = date_text(self.today).encode()
                os.pwrite(fd, bytes(record), at)
                fcntl.lockf(fd, fcntl.LOCK_UN, USER, at, os.SEEK_SET)
                self.users[uid][0] = self.day
        finally:
            os.close(fd)
        self.figures["visits"] += len(uids)

    def add_messages(self, count):
        """Messages written as the door writes them: records at the end of AMSG.DAT, a line
        each at the end of AMSG.INX."""
        records = os.path.getsize(self.path("AMSG.DAT")) // MESSAGE
        store, index = bytearray(), bytearray()
        for _ in range(count):
            key = b"NGT%06d " % self.next_message
            self.next_message += 1
            header = (b"00000" + b"FROM%d" % self.rng.randrange(1, 9999)).ljust(15) + key + \
                b"Night mail".ljust(45)
            length = 1 + self.rng.randrange(4)
            store += header + date_text(self.today).encode()
            for c in range(length - 1):
                store += (b"11111" + b"line %d of a message written by day" % c).ljust(MESSAGE)
            index += number(records + 1).encode() + b"," + number(records + length).encode() + \
                b"," + key + b"\r\n"
            records += length
            self.messages[key] = [self.day, False, header, length]
        with open(self.path("AMSG.DAT"), "ab") as f:
            f.write(store)
        with open(self.path("AMSG.INX"), "ab") as f:
            f.write(index)
        self.figures["messages added"] += count

    def mark_messages(self, count):
        """The door marks messages for removal: ten asterisks for the key in AMSG.INX."""
        lines = self.read("AMSG.INX").split(b"\r\n")
        unmarked = [n for n, line in enumerate(lines) if line and not line.endswith(b"*" * 10)]
        for n in self.rng.sample(unmarked, min(count, len(unmarked))):
            first, last, key = lines[n].split(b",", 2)
            lines[n] = first + b"," + last + b"," + b"*" * 10
            self.messages[key][1] = True
        with open(self.path("AMSG.INX"), "wb") as f:
            f.write(b"\r\n".join(lines))

    def take_amaints_marks(self):
        """Callers a night cut short marked deleted before its compaction are gone to the door,
        which never lets one of them call again (a record marked deleted is no caller's); each
        must have been too old on the night that marked it."""
        users = self.read("AMAST.DAT")
        for k in range(0, len(users) - USER + 1, USER):
            if users[k + 362:k + 363] == b"Y":
                model = self.users.get(user_id(users[k:k + USER]))
                if model is not None and not model[1]:
                    if (self.day - 1) - model[0] <= CDAYS:
                        self.wrong_marks.append(user_id(users[k:k + USER]))
                    model[1] = True

    def door_day(self):
        self.take_amaints_marks()
        present = [uid for uid, (_, deleted) in self.users.items() if not deleted]
        self.visit(self.rng.sample(present, min(VISITS, len(present))))
        for _ in range(NEW_USERS):
            self.add_user()
        # Also after a night killed between AMSG.DAT's rename and AMSG.INX's: the next night's
        # run keeps what the door wrote meanwhile.
        if os.path.exists(self.path("AMAINT.PND")):
            self.figures["days of messages after an interrupted change"] += 1
        self.add_messages(NEW_MESSAGES)
        self.mark_messages(MARKED)

    def damage_a_message(self):
        """A continuation record of a message the night keeps becomes a record of no kind: the
        repair keeps the message up to it."""
        store = bytearray(self.read("AMSG.DAT"))
        # One the night keeps: a damaged record inside a message the purge removes goes with it.
        lines = [(first, last, key) for first, last, key in self.index_lines()
                 if last > first and not key.startswith(b"*") and
                 self.day - self.messages[key][0] <= MDAYS]
        first, last, key = self.rng.choice(lines)
        at = self.rng.randrange(first + 1, last + 1)
        store[(at - 1) * MESSAGE:(at - 1) * MESSAGE + 5] = b"     "
        with open(self.path("AMSG.DAT"), "r+b") as f:
            f.write(store)
        self.messages[key][3] = at - first
        return key

    # -- the check after a night ----------------------------------------------------------------

    def check(self, failures, maintained, what, restored=False):
        users = self.read("AMAST.DAT")
        found = collections.Counter(user_id(users[k:k + USER]) for k in range(0, len(users),
                                                                                 USER))
        failures.equal(self.wrong_marks, [], f"{what}: callers marked deleted that the rules keep")
        self.wrong_marks.clear()
        kept = {uid for uid, (last, deleted) in self.users.items()
                if not deleted and self.day - last <= CDAYS}
        failures.equal(sorted(set(found) - set(self.users), key=str), [],
                       f"{what}: callers from nowhere")
        self.settle(failures, what, "callers", found, self.users, kept, maintained, restored)

        if os.path.exists(self.path("AMAINT.PND")):
            # A run killed amid a change of the message files: AMSG.DAT and AMSG.INX belong
            # together again once the next run finishes it.
            self.figures["nights left a change to finish"] += 1
            return
        store = self.read("AMSG.DAT")
        seen = collections.Counter()
        for first, last, key_field in self.index_lines():
            header = store[(first - 1) * MESSAGE:first * MESSAGE]
            key = header[15:25]
            seen[key] += 1
            model = self.messages.get(key)
            if model is None:
                failures.check(False, f"{what}: a message from nowhere, {header!r}")
                continue
            body = store[first * MESSAGE:last * MESSAGE]
            failures.check(
                header[:70] == model[2] and last - first + 1 == model[3] and
                all(body[k:k + 5] == b"11111" for k in range(0, len(body), MESSAGE)) and
                (key_field == b"*" * 10) == model[1] and
                (self.today - parse_date(header[70:80].decode())).days == self.day - model[0],
                f"{what}: message {key!r} as the door wrote it, records {first}..{last}")
        kept = {key for key, (day, marked, _, _) in self.messages.items()
                if not marked and self.day - day <= MDAYS}
        self.settle(failures, what, "messages", seen, self.messages, kept, maintained, restored)

    def settle(self, failures, what, kind, seen, model, kept, maintained, restored=False):
        """Holds what the night left against the model: `seen` counts each caller or message
        found, `kept` is what the rules keep. Each is there once, none kept is lost, after a
        maintained night none the rules remove is left, after a restore every one the model held
        before the night is back; the model then forgets those gone."""
        if restored:
            failures.equal(sorted(set(model) - set(seen), key=str), [],
                           f"{what}: {kind} the restore did not bring back")
        failures.equal(sorted((one for one, n in seen.items() if n > 1), key=str), [],
                       f"{what}: {kind} found twice")
        lost = sorted(kept - set(seen), key=str)
        failures.equal(lost, [], f"{what}: {kind} the rules keep, lost")
        self.figures[f"{kind} lost"] += len(lost)
        if maintained:
            failures.equal(sorted(set(seen) - kept, key=str), [],
                           f"{what}: {kind} the rules remove, still there")
        for one in set(model) - set(seen):
            del model[one]
            self.figures[f"{kind} removed"] += 1


MDAYS = CDAYS = None


def generations(door):
    """AMBACKUP's generations of each file: name -> [inode of NAME, NAME.1, ...]."""
    folder = os.path.join(door, "AMBACKUP")
    found = {}
    if os.path.isdir(folder):
        for name in os.listdir(folder):
            match = re.fullmatch(r"(AMAST\.DAT|AMSG\.DAT|AMSG\.INX)(?:\.(\d+))?", name)
            if match:
                found.setdefault(match.group(1), {})[int(match.group(2) or 0)] = \
                    os.stat(os.path.join(folder, name)).st_ino
    return {name: [g[k] for k in sorted(g)] for name, g in found.items()}


def new_generations(before, after):
    """How many generations each file gained: where the newest one before now stands."""
    gained = {}
    for name, now in after.items():
        old = before.get(name)
        if not old:
            gained[name] = len(now)
        else:
            gained[name] = now.index(old[0]) if old[0] in now else len(now)
    return gained


class Runner:
    """Runs the night's commands as the door's user, with a fault where the night has one."""

    def __init__(self, door, variables):
        self.door, self.variables = door, variables
        self.as_door = as_another_user()
        self.strace = require_tool("strace", "strace")
        self.durations = {}

    def run(self, command, fault=None, rng=None, name=None):
        """(status, stdout, stderr) of one command; `fault` is (kind, program) or None. The
        duration of a whole run of `name` bounds the delay of a later kill of it."""
        full = self.as_door + command
        environment = dict(os.environ, **self.variables)
        kind = fault[0] if fault else None
        if kind == "call":
            call = rng.choice(sorted(KILL_CALLS))
            when = rng.randint(1, KILL_CALLS[call])
            full = [self.strace, "-f", "-o", "/dev/null", "-e", f"trace={call}", "-e",
                    f"inject={call}:signal=KILL:when={when}", *full]
            environment.update(ASAN_OPTIONS="detect_leaks=0")
        elif kind == "nolink":
            full = [self.strace, "-f", "-o", "/dev/null", "-e", "trace=link,linkat", "-e",
                    "inject=link,linkat:error=EPERM", *full]
            environment.update(ASAN_OPTIONS="detect_leaks=0")
        started = time.monotonic()
        process = subprocess.Popen(full, cwd=self.door, env=environment, umask=0o077,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, start_new_session=True)
        if kind == "delay":
            time.sleep(rng.uniform(0, self.durations.get(name, 0.5)))
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        out, err = process.communicate(timeout=300)
        if kind in ("delay", "call") and killed(process.returncode):
            LANDED[f"{fault[1]} killed"] += 1
            if kind == "call":
                print(f"  {name} killed before {call} number {when}", flush=True)
        if kind is None and name:
            self.durations[name] = time.monotonic() - started
        return process.returncode, out.decode("latin-1"), err.decode("latin-1")


LANDED = collections.Counter()  # the kills that ended a run, by program
LAST_REPORT = [""]  # what the command that stopped the last night said


def killed(status):
    return status in (-signal.SIGKILL, 128 + signal.SIGKILL)


def main():
    global MDAYS, CDAYS
    parser = argparse.ArgumentParser()
    parser.add_argument("--seed", type=int, default=None)
    arguments, _ = parser.parse_known_args()
    # The test suite gives a seed known to pass (AMORADA_NIGHTS_SEED); by hand, a new one each run.
    if arguments.seed is not None:
        seed = arguments.seed
    elif os.environ.get("AMORADA_NIGHTS_SEED", "").isdigit():
        seed = int(os.environ["AMORADA_NIGHTS_SEED"])
    else:
        seed = random.randrange(1 << 31)
    print(f"seed {seed} (run again with --seed {seed})", flush=True)
    rng = random.Random(seed)
    failures = Failures()
    started = time.monotonic()

    service = unit_settings(os.path.join(SOURCE, "systemd", "amorada-maintenance@.service.in"))
    variables = board_variables(os.path.join(SOURCE, "examples", "example.conf"))
    MDAYS, CDAYS = int(variables["AMORADA_MDAYS"]), int(variables["AMORADA_CDAYS"])
    # The unit as installed from this build: its programs are this build's.
    unit = [[word.replace("@AMORADA_BINDIR@", BIN) for word in command_line(value, variables)]
            for value in service["ExecStartPre"] + service["ExecStart"]]
    with open(os.path.join(SOURCE, "examples", "crontab"), encoding="utf-8") as crontab:
        cron = [line.split(None, 5) for line in crontab.read().split("\n")
                if line.strip() and not line.startswith("#")]
    cron.sort(key=lambda fields: (int(fields[1]), int(fields[0])))
    amcheck = os.path.join(BIN, "amcheck")

    # The faults of the nights, never two nights running: the night after a fault shows that
    # the fault did not stop it.
    total = NIGHTS + CRON_NIGHTS
    schedule = [None] * total
    for k in range(1, total, 2):
        if rng.random() < 0.45:
            schedule[k] = rng.choice(FAULTS)
    # Every kind at least once in the unit's nights.
    for kind, k in zip(FAULTS, rng.sample(range(1, NIGHTS - 1, 2), len(FAULTS))):
        schedule[k] = kind

    with tempfile.TemporaryDirectory(prefix="amorada-nights-") as work:
        os.chmod(work, 0o755)
        door = os.path.join(work, "door")
        os.mkdir(door)
        board = Board(door, rng)
        board.start(10000, 3000)
        if os.geteuid() == 0:  # the unit and the crontab run as the door's user, never root
            subprocess.run(["chown", "-R", "nobody:nogroup", door], check=True)
        runner = Runner(door, variables)
        faults = collections.Counter()
        for night in range(1, total + 1):
            fault = schedule[night - 1]
            board.next_day()
            board.door_day()
            damaged = board.damage_a_message() if fault == "damaged message" else None
            before = generations(door)
            # What the files hold now, which going back over the night gives again.
            model_before = copy.deepcopy((board.users, board.messages))
            what = f"seed {seed}, night {night} ({fault or 'no fault'})"
            by_cron = night > NIGHTS
            maintained, statuses = night_run(runner, unit, cron, door, fault, rng, by_cron,
                                             amcheck, failures, what)
            if fault:
                faults[fault] += 1
            if damaged is not None:
                repair = runner.run([amcheck, "--repair"])
                failures.equal(repair[0], 0, f"{what}: amcheck --repair ({repair[1][-800:]})")
                board.figures["repairs"] += 1
            if fault in (None, "no hard links", "restore of the night"):
                failures.equal(statuses, [0] * len(statuses),
                               f"{what}: the night's statuses ({LAST_REPORT[0]})")
            restored = fault == "restore of the night" and maintained
            if restored:
                # The operator finds the night's day limits wrong and goes back over it, as the
                # README says: the newest night amcheck lists.
                listed = runner.run([amcheck, "--restore"])[1]
                newest = re.search(r"^ +(\d+)  \d{4}-", listed, re.M)
                failures.check(newest is not None, f"{what}: amcheck --restore lists a night")
                if newest:
                    status, out, err = runner.run([amcheck, "--restore", newest.group(1)])
                    failures.equal(status, 0, f"{what}: amcheck --restore ({out}{err})")
                    board.users, board.messages = model_before
                    board.figures["restores"] += 1
                    maintained = False  # what the night removed is back
            gained = new_generations(before, generations(door))
            # A restore keeps the files it replaces: one generation more.
            failures.check(all(n <= 1 + restored for n in gained.values()),
                           f"{what}: at most one generation of each file, got {gained}")
            board.check(failures, maintained, what, restored)
            if maintained or damaged is not None or restored:
                status, out, _ = runner.run([amcheck])
                failures.equal(status, 0, f"{what}: amcheck after the night ({out[:800]})")
            if failures.messages:
                break
        users = len(board.users)
        messages = len(board.messages)
        failures.check(users > 10000 and messages > 3000,
                       f"the board grew past 10000 callers and 3000 messages: {users}, "
                       f"{messages}")
        elapsed = time.monotonic() - started
        print(f"nights: {night} ({min(night, NIGHTS)} by the unit, "
              f"{max(0, night - NIGHTS)} by cron); faults: {dict(faults)}; "
              f"{dict(LANDED)}")
        print(f"figures: {dict(board.figures)}; at the end {users} callers, {messages} "
              f"messages; {elapsed:.0f} s")
    failures.finish()


def night_run(runner, unit, cron, door, fault, rng, by_cron, amcheck, failures, what):
    """Runs one night; gives whether amaint's run was whole, and the statuses of the
    commands that ran."""
    program_fault = None
    if fault and fault.startswith("kill"):
        program = fault.split()[1]
        program_fault = ("delay" if fault.endswith("delay") else "call", program)
    elif fault == "no hard links":
        program_fault = ("nolink", "amaint")
    statuses = []
    if not by_cron:
        for command in unit:
            name = os.path.basename(command[0])
            this = program_fault if program_fault and program_fault[1] == name else None
            status, out, err = runner.run(command, this, rng, name)
            statuses.append(status)
            if this and this[0] in ("delay", "call") and status != 0:
                failures.check(killed(status), f"{what}: {name} killed, status {status} "
                               f"({err[-400:]})")
            if fault == "damaged message" and name == "amcheck":
                failures.equal(status, 65, f"{what}: amcheck stops the night on damage")
            if status != 0:
                LAST_REPORT[0] = f"{name}: {out[:1500]}{err[-600:]}"
                return False, statuses
        return True, statuses
    maintained = False
    for fields in cron:
        line = fields[5].replace("/bbs/doors/amorada", door).replace("/usr/bin/", BIN + "/")
        name = "amaint" if "/amaint " in line else "amcheck"
        this = program_fault if program_fault and program_fault[1] == name else None
        status, out, err = runner.run(["/bin/sh", "-c", line], this, rng, "cron " + name)
        statuses.append(status)
        if name == "amaint":
            maintained = status == 0
            if fault == "damaged message":
                failures.equal(status, 65, f"{what}: amaint refuses the damaged store")
        elif this is None:
            # The crontab mails amcheck's report only when it found damage.
            failures.equal(out != "", fault == "damaged message",
                           f"{what}: amcheck's report for the mail ({out[:600]})")
    return maintained, statuses


if __name__ == "__main__":
    main()
