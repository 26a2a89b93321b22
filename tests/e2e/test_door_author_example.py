"""The door authors' example in docs/door-authors.md, compiled and run as a door would run it.

The ```c block is taken from the document as it stands and compiled with the system's C compiler,
warnings as errors, beside a small driver: the driver is the door's part the example leaves out
(find_user, the change, a main). Then it changes a user's record in a door directory: a plain
update, a user who is not there, an AMAST.DAT that amaint's compaction replaces between the door's
search and its lock (the example must find the user again in the new file and leave the old one
alone), and a record lock of the kind amaint takes, which the example must wait for."""

import datetime
import fcntl
import os
import re
import shlex
import struct
import subprocess
import tempfile
import time

from tmux_screen import Failures, binary_directory, user_record

BIN = binary_directory()
DOCUMENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                        "door-authors.md")
RECORD = 387

# The door's own part: its search (record by record, through the descriptor it is given), the
# change it makes (a new city), and a main that prints update_user's result and how many
# searches it took. BETWEEN_SEARCH_AND_LOCK, when set, runs once after the first search, before
# the example takes its lock: the moment a nightly compaction may replace AMAST.DAT.
DRIVER = r"""
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int update_user(void (*change)(unsigned char *record));

static char alias[10];
static const char *city;
static int searches;

long find_user(int fd)
{
    unsigned char record[387];
    long found = 0;
    ++searches;
    for (long k = 1; pread(fd, record, sizeof record, (off_t)(k - 1) * 387) == 387; ++k)
        if (memcmp(record + 30, alias, sizeof alias) == 0) {
            found = k;
            break;
        }
    const char *between = getenv("BETWEEN_SEARCH_AND_LOCK");
    if (between != NULL && searches == 1 && system(between) != 0)
        exit(3);
    return found;
}

static void change(unsigned char *record)
{
    memset(record + 40, ' ', 20);
    memcpy(record + 40, city, strlen(city));
}

int main(int argc, char **argv)
{
    if (argc != 3 || strlen(argv[1]) > sizeof alias || strlen(argv[2]) > 20)
        return 2;
    memset(alias, ' ', sizeof alias);
    memcpy(alias, argv[1], strlen(argv[1]));
    city = argv[2];
    int result = update_user(change);
    printf("%d %d\n", result, searches);
    return 0;
}
"""


def example_source():
    with open(DOCUMENT, encoding="utf-8") as document:
        blocks = re.findall(r"^```c\n(.*?)^```$", document.read(), re.M | re.S)
    if len(blocks) != 1:
        raise SystemExit(f"{DOCUMENT}: expected one ```c block, found {len(blocks)}")
    return blocks[0]


def build(root):
    for name, text in (("example.c", example_source()), ("driver.c", DRIVER)):
        with open(os.path.join(root, name), "w", encoding="utf-8") as source:
            source.write(text)
    program = os.path.join(root, "door")
    compiled = subprocess.run(["cc", "-Wall", "-Wextra", "-Werror", "-o", program,
                               os.path.join(root, "example.c"), os.path.join(root, "driver.c")],
                              capture_output=True, text=True)
    if compiled.returncode != 0:
        raise SystemExit("the example does not compile:\n" + compiled.stderr)
    return program


def today(days_ago=0):
    return (datetime.date.today() - datetime.timedelta(days=days_ago)).strftime("%m-%d-%Y")


# OLDTIMER has not called for years: amaint's user purge removes it, and every user behind it
# moves up one record.
USERS = [user_record("OLD TIMER", "OLDTIMER", last_date="01-20-2001"),
         user_record("ZEPHYR WIND", "ZEPHYR", last_date=today(3)),
         user_record("TARA GET", "TARGET", last_date=today(1)),
         user_record("LAST ONE", "OMEGA", last_date=today(2))]


def changed(record, city):
    return record[:40] + city.encode().ljust(20) + record[60:]  # the city, bytes 40 to 59


def door_directory(root, name):
    door = os.path.join(root, name)
    os.mkdir(door)
    write(door, "AMAST.DAT", b"".join(USERS))
    write(door, "AMORADA.CFG", b"".join(b"line %d\r\n" % n for n in range(1, 6)))
    return door


def write(door, name, data):
    with open(os.path.join(door, name), "wb") as file:
        file.write(data)


def read(door, name):
    with open(os.path.join(door, name), "rb") as file:
        return file.read()


def run_door(program, door, alias, city, between=None):
    environment = dict(os.environ)
    environment.pop("BETWEEN_SEARCH_AND_LOCK", None)
    if between:
        environment["BETWEEN_SEARCH_AND_LOCK"] = between
    return subprocess.Popen([program, alias, city], cwd=door, env=environment,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def finished(process, timeout=60):
    out, err = process.communicate(timeout=timeout)
    return process.returncode, out.strip(), err


def plain_updates(failures, program, root):
    # (what, alias, expected "result searches", AMAST.DAT after)
    cases = [
        ("a user's record", "TARGET", "0 1",
         USERS[:2] + [changed(USERS[2], "NIGHT OWL CITY")] + USERS[3:]),
        ("no such user", "NOBODY", "1 1", USERS),
    ]
    for what, alias, expected, after in cases:
        door = door_directory(root, what.replace(" ", "-").replace("'", ""))
        status, out, err = finished(run_door(program, door, alias, "NIGHT OWL CITY"))
        failures.equal((status, out), (0, expected), f"{what}: result and searches ({err})")
        failures.check(read(door, "AMAST.DAT") == b"".join(after),
                       f"{what}: AMAST.DAT holds exactly the change")


def replaced_between_search_and_lock(failures, program, root):
    """amaint's nightly run compacts AMAST.DAT after the door found its user at record 3 and
    before it locked that record: the door must find the user again, at record 2 of the new
    file, and write nothing to the file it first opened."""
    door = door_directory(root, "compacted")
    # What the door opened, held open here to be read afterwards: a second name for it would make
    # amaint refuse AMAST.DAT.
    first_file = os.open(os.path.join(door, "AMAST.DAT"), os.O_RDONLY)
    batch = " ".join(shlex.quote(word) for word in
                     [os.path.join(BIN, "amaint"), "/AMORADA.CFG", "/MDAYS:30", "/CDAYS:90"])
    status, out, err = finished(run_door(program, door, "TARGET", "NIGHT OWL CITY",
                                         between=f"{batch} > amaint.log 2> amaint.err"))
    failures.equal((status, out), (0, "0 2"),
                   f"compaction meanwhile: the user found again in the new file ({err}; "
                   f"amaint said {read(door, 'amaint.err')!r})")
    failures.check(read(door, "AMAST.DAT") ==
                   USERS[1] + changed(USERS[2], "NIGHT OWL CITY") + USERS[3],
                   "compaction meanwhile: the change is in the new AMAST.DAT, at record 2")
    try:
        first = os.pread(first_file, 8 * RECORD, 0)
    finally:
        os.close(first_file)
    failures.check(len(first) == 4 * RECORD and first[2 * RECORD:3 * RECORD] == USERS[2] and
                   first[3 * RECORD:] == USERS[3],
                   "compaction meanwhile: nothing written to the file the door first opened")


def waits_for_a_lock(pid):
    """Whether process `pid` waits for a file lock now."""
    with open("/proc/locks", encoding="ascii", errors="replace") as locks:
        for line in locks:
            fields = line.split()
            if len(fields) > 5 and fields[1] == "->" and fields[5] == str(pid):
                return True
    return False


def waits_for_a_lock_amaint_holds(failures, program, root):
    """amaint locks records with open-file-description locks; the door's classic lock waits."""
    door = door_directory(root, "locked")
    holder = os.open(os.path.join(door, "AMAST.DAT"), os.O_RDWR)
    try:
        # struct flock: l_type, l_whence, l_start, l_len, l_pid (0 for this kind of lock).
        lock = struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 2 * RECORD, RECORD, 0)
        fcntl.fcntl(holder, fcntl.F_OFD_SETLK, lock)
        process = run_door(program, door, "TARGET", "NIGHT OWL CITY")
        # The kernel lists a lock request that waits in /proc/locks, after "->", with its pid.
        deadline = time.monotonic() + 20
        while not waits_for_a_lock(process.pid) and process.poll() is None \
                and time.monotonic() < deadline:
            time.sleep(0.01)
        failures.check(waits_for_a_lock(process.pid),
                       "a record amaint holds: the door waits for its lock")
        failures.check(process.poll() is None, "a record amaint holds: the door has not ended")
        failures.check(read(door, "AMAST.DAT") == b"".join(USERS),
                       "a record amaint holds: nothing written while it is held")
        unlock = struct.pack("hhqqi4x", fcntl.F_UNLCK, os.SEEK_SET, 2 * RECORD, RECORD, 0)
        fcntl.fcntl(holder, fcntl.F_OFD_SETLK, unlock)
    finally:
        os.close(holder)
    status, out, err = finished(process)
    failures.equal((status, out), (0, "0 1"), f"a record amaint held: the door goes on ({err})")
    failures.check(read(door, "AMAST.DAT") ==
                   b"".join(USERS[:2] + [changed(USERS[2], "NIGHT OWL CITY")] + USERS[3:]),
                   "a record amaint held: the change is made once it is let go")


def main():
    failures = Failures()
    with tempfile.TemporaryDirectory(prefix="amorada-door-example-") as root:
        program = build(root)
        plain_updates(failures, program, root)
        replaced_between_search_and_lock(failures, program, root)
        waits_for_a_lock_amaint_holds(failures, program, root)
    failures.finish()


if __name__ == "__main__":
    main()
