"""The nightly batch run as cron starts it: `amaint /AMORADA.CFG /MDAYS:30 /CDAYS:90` with
standard input at its end and standard output into a log. The result is worked out here a
second time, from the files as they were, and compared byte for byte: the message store and
its index, the user master file and the per-letter index files; and the log, from its first
line (when, which version, which command line) to its last (what was done, the status)."""

import datetime
import os
import re
import subprocess
import tempfile

from tmux_screen import Failures, at, binary_directory

BIN = binary_directory()
TODAY = datetime.date.today()  # amaint reads the clock; the sample is written for today
MESSAGE = 80
USER = 387


def age(text):
    """Days from the date text MM-DD-YYYY to today, as the door counts them."""
    month, day, year = int(text[0:2]), int(text[3:5]), int(text[6:10])
    return (TODAY - datetime.date(year, month, day)).days


def number(value):
    return (" %d " % value) if value >= 0 else ("%d " % value)


def expected_messages(store, index_text, limit):
    records = [store[i:i + MESSAGE] for i in range(0, len(store) - MESSAGE + 1, MESSAGE)]
    kept, purged, marked = [], 0, 0
    for line in index_text.decode("latin-1").split("\r\n"):
        if not line:
            continue
        first, last, key = line.split(",", 2)
        first, last = int(first), int(last)
        if key.rstrip(" ") == "*" * 10:
            marked += 1
            continue
        if age(records[first - 1][70:80].decode()) > limit:
            purged += 1
            continue
        kept.extend(records[first - 1:last])
    new_store = b"".join(kept)
    lines, start = [], None
    for n, record in enumerate(kept, 1):
        if record[:5] == b"00000":
            if start is not None:
                lines.append((start, n - 1, key))
            start, key = n, record[15:25]
    if start is not None:
        lines.append((start, len(kept), key))
    new_index = b"".join(number(a).encode() + b"," + number(b).encode() + b"," + k + b"\r\n"
                         for a, b, k in lines)
    return new_store, new_index, purged, marked


def expected_users(users, limit):
    records = [users[i:i + USER] for i in range(0, len(users) - USER + 1, USER)]
    marked = sum(1 for r in records if age(r[62:72].decode()) > limit)
    kept = [r for r in records if r[362:363] != b"Y" and age(r[62:72].decode()) <= limit]
    indexes = {}
    for n, record in enumerate(kept, 1):
        initial = record[30]
        name = "AMINDEX." + chr(initial) if ord("A") <= initial <= ord("Z") else "AMINDEX"
        indexes[name] = indexes.get(name, b"") + n.to_bytes(2, "little") + record[30:40]
    return b"".join(kept), indexes, marked, len(records) - len(kept)


def row(*pieces):
    """A screen row holding each text at its column, as the log shows it."""
    cells = [" "] * 80
    for column, text in pieces:
        cells[column - 1:column - 1 + len(text)] = text
    return "".join(cells).rstrip()


def countdown(column, n):
    """The pieces a countdown from n - 1 to 0 prints at one column, in their order."""
    return [(column, number(value)) for value in range(n - 1, -1, -1)]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def night(failures, users_count, messages_count, store_records=None):
    """One batch run on a sample door of this many users and messages (spread over this many
    store records), against the result worked out here."""
    with tempfile.TemporaryDirectory(prefix="amorada-batch-") as door:
        sample = [os.path.join(BIN, "sample_door"), "--users", str(users_count), "--messages",
                  str(messages_count), "--today", TODAY.strftime("%m-%d-%Y")]
        if store_records is not None:
            sample += ["--store-records", str(store_records)]
        subprocess.run(sample, cwd=door, check=True, capture_output=True)
        store, index, users = (read(os.path.join(door, n))
                               for n in ("AMSG.DAT", "AMSG.INX", "AMAST.DAT"))
        new_store, new_index, purged_messages, marked_messages = expected_messages(store, index,
                                                                                   30)
        new_users, indexes, purged_users, removed_users = expected_users(users, 90)
        index_lines = index.count(b"\r\n")
        failures.check(0 < len(new_store) < len(store), "the sample keeps some messages")
        failures.check(0 < len(new_users) < len(users), "the sample keeps some users")

        # cron: no terminal, nothing on standard input, the keywords in any case.
        run = subprocess.run([os.path.join(BIN, "amaint"), "/amorada.cfg", "/mdays:30",
                              "/cdays:90"], cwd=door, stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=120)
        failures.equal(run.returncode, 0, "exit status")
        failures.equal(run.stderr, b"", "nothing on standard error")
        log = run.stdout.decode("utf-8").split("\n")
        stamp = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d "
        failures.check(re.fullmatch(stamp + r"amaint \d+\.\d+\.\d+: /amorada\.cfg /mdays:30 "
                                    r"/cdays:90", log[0]),
                       f"first line: when, the version and the command line, got {log[0]!r}")
        failures.check(re.fullmatch(stamp + re.escape(
            f"amaint: {purged_messages + marked_messages} messages removed ({marked_messages} "
            f"of them marked by the door), {removed_users} users removed, index files "
            f"rebuilt; exit status 0"), log[-2]), f"last line: what was done, got {log[-2]!r}")
        failures.check(marked_messages > 0 and removed_users > purged_users,
                       "the sample has messages marked by the door and users deleted already")
        failures.equal(log[1:-2] + log[-1:], [
            # Each countdown is printed from N - 1 down to 0 at one column: on a large board its
            # first figures are wide enough to cover a letter of the label after it, as on the
            # door's own screen.
            row((15, "Message Purge in Progress...... Msgs:      Purged:"),
                *countdown(52, index_lines), (66, number(purged_messages))),
            at(15, "Caller Purge in Progress....."),
            row((15, "Processing User:      Purge:"), *countdown(31, len(users) // USER),
                (43, number(purged_users))),
            at(15, "Erasing Old Index Files......."),
            at(15, "Recreating Indexes:  0"),
            at(25, "Index Recreation Complete!"),
            "",
        ], "the log reads as the screen did")

        failures.equal(read(os.path.join(door, "AMSG.DAT")), new_store, "AMSG.DAT")
        failures.equal(read(os.path.join(door, "AMSG.INX")), new_index, "AMSG.INX")
        failures.equal(read(os.path.join(door, "AMAST.DAT")), new_users, "AMAST.DAT")
        names = sorted(n for n in os.listdir(door) if n.startswith("AMINDEX"))
        failures.equal(names, sorted(indexes), "the index files")
        for name in names:
            failures.equal(read(os.path.join(door, name)), indexes.get(name), name)
        leftovers = sorted(set(os.listdir(door)) - {"AMORADA.CFG", "AMSG.DAT", "AMSG.INX",
                                                      "AMAST.DAT", "AMBACKUP"} - set(names))
        failures.equal(leftovers, [], "no work file left behind")
        # The three files the run changed, kept as the run found them, and the record of the
        # night that kept them.
        backups = os.path.join(door, "AMBACKUP")
        failures.equal(sorted(os.listdir(backups)) if os.path.isdir(backups) else None,
                       ["AMAST.DAT", "AMSG.DAT", "AMSG.INX", "NIGHTS"], "the backups")
        for name, before in (("AMAST.DAT", users), ("AMSG.DAT", store), ("AMSG.INX", index)):
            if os.path.isfile(os.path.join(backups, name)):
                failures.equal(read(os.path.join(backups, name)), before, "backup " + name)
        return len(store) // MESSAGE, index_lines, len(index)


def interrupted_night(failures):
    """A night killed (SIGKILL) while it works leaves its record, AMAINT.RUN, behind: the next
    night's first line says when the killed run began, and once it ends the record is gone. A
    record while another run holds the run lock is that run's, at work: not called interrupted;
    nor is a file under the name that is no run's record."""
    import fcntl
    import signal
    import time
    with tempfile.TemporaryDirectory(prefix="amorada-batch-") as door:
        subprocess.run([os.path.join(BIN, "sample_door"), "--users", "300", "--messages", "100",
                        "--today", TODAY.strftime("%m-%d-%Y")], cwd=door, check=True,
                       capture_output=True)
        command = [os.path.join(BIN, "amaint"), "/AMORADA.CFG", "/MDAYS:30", "/CDAYS:90"]
        # The door holds a lock over every user record: the purge waits for it, and is killed
        # while it waits.
        users = open(os.path.join(door, "AMAST.DAT"), "r+b")
        fcntl.lockf(users, fcntl.LOCK_EX)
        killed = subprocess.Popen(command, cwd=door, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        record = os.path.join(door, "AMAINT.RUN")
        # The record is made, then written: it is read once its line is whole.
        deadline = time.monotonic() + 20
        began = b""
        while not began.endswith(b"\r\n") and time.monotonic() < deadline:
            time.sleep(0.01)
            try:
                with open(record, "rb") as f:
                    began = f.read()
            except FileNotFoundError:
                pass
        killed.send_signal(signal.SIGKILL)
        out, _ = killed.communicate(timeout=60)
        fcntl.lockf(users, fcntl.LOCK_UN)
        users.close()
        failures.check(re.fullmatch(rb"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\r\n", began),
                       f"the record names when the run began, got {began!r}")
        failures.check("exit status" not in out.decode(), "the killed run wrote no last line")
        run = subprocess.run(command, cwd=door, stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=60)
        log = run.stdout.decode().split("\n")
        failures.equal(run.returncode, 0, f"the next night: status ({run.stderr!r})")
        failures.check(log[0].endswith(
            f" /CDAYS:90 (the run of {began.decode().strip()} was interrupted)"),
            f"the next night's first line says so, got {log[0]!r}")
        failures.check(not os.path.exists(record), "the record gone after the night")
        run = subprocess.run(command, cwd=door, stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=60)
        failures.check(run.stdout.decode().split("\n")[0].endswith(" /CDAYS:90"),
                       "the night after: nothing said")

        # A record beside a run lock that another program holds: a run at work.
        with open(record, "wb") as f:
            f.write(b"2026-12-12 03:30:01\r\n")
        holder = os.open(door, os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(holder, fcntl.LOCK_EX)
        waiting = subprocess.Popen(command, cwd=door, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # The first line, which would call the record interrupted, is written while the lock
        # is held still; the run then waits for the lock.
        first = waiting.stdout.readline()
        os.remove(record)  # the run that held the lock ends, taking its record
        fcntl.flock(holder, fcntl.LOCK_UN)
        os.close(holder)
        out, _ = waiting.communicate(timeout=60)
        failures.check(first.startswith(b"20") and b"interrupted" not in first,
                       f"a run at work is not called interrupted, got {first!r}")
        failures.equal(waiting.returncode, 0, "the run that waited for the lock: status")
        # A file under the name that is no run's record: nothing of it is shown.
        with open(record, "wb") as f:
            f.write(b"\x1b[2J not a time\r\n")
        run = subprocess.run(command, cwd=door, stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=60)
        failures.check(run.stdout.decode().split("\n")[0].endswith(" /CDAYS:90"),
                       f"no record, nothing said, got {run.stdout[:200]!r}")


def main():
    failures = Failures()
    interrupted_night(failures)
    night(failures, 500, 400)
    # A board larger than the sample: a store of 3500 messages, whose index is far longer than
    # a thousand lines.
    records, lines, length = night(failures, 1000, 3500)
    failures.check(lines == 3500, f"3500 index lines, got {lines}")
    # The largest files the formats allow: test_batch_run_largest.py, with the slow tests.
    failures.finish()


if __name__ == "__main__":
    main()
