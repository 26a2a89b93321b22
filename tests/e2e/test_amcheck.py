"""amcheck as cron and people run it. On a sound sample door it finds nothing, ends with status 0
and leaves the directory as it was, to the time stamp; on damaged copies it ends with 65 and names
the damaged file; its preview with /MDAYS:30 /CDAYS:90 lists exactly the users and messages that
`amaint /AMORADA.CFG /MDAYS:30 /CDAYS:90` then removes; --json always parses, with the texts of
the files converted from code page 437; and the command line's own statuses."""

import json
import os
import re
import shutil
import subprocess
import tempfile

from tmux_screen import Failures, binary_directory

BIN = binary_directory()
AMCHECK = os.path.join(BIN, "amcheck")
USER = 387
MESSAGE = 80


def run(door, *arguments):
    return subprocess.run([AMCHECK, *arguments], cwd=door, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60)


def snapshot(door):
    """Every name with its kind, size and the times a change would move; the directory's too."""
    def stamp(path):
        status = os.lstat(path)
        return (status.st_mode, status.st_size, status.st_mtime_ns, status.st_ctime_ns)
    names = {name: stamp(os.path.join(door, name)) for name in os.listdir(door)}
    return stamp(door), names


def read(door, name):
    with open(os.path.join(door, name), "rb") as f:
        return f.read()


def write(door, name, data):
    with open(os.path.join(door, name), "wb") as f:
        f.write(data)


def findings(result):
    return [(f["file"], f["problem"]) for f in json.loads(result.stdout)["findings"]]


def sound_door(failures, door):
    before = snapshot(door)
    for arguments in ([], ["--json"], ["/MDAYS:30", "/CDAYS:90"], ["--json", "/mdays:30",
                                                                   "/cdays:90"]):
        result = run(door, *arguments)
        failures.equal(result.returncode, 0, f"sound door {arguments}: status "
                       f"({result.stdout[:600]!r})")
        failures.equal(result.stderr, b"", f"sound door {arguments}: nothing on standard error")
        if "--json" in arguments:
            document = json.loads(result.stdout)
            failures.equal(document["findings"], [], "sound door: no findings")
            failures.equal(document["status"], 0, "sound door: the status in the document")
            failures.equal(document["statistics"]["users"]["total"], 40, "users counted")
            failures.equal(document["statistics"]["messages"]["total"], 30, "messages counted")
        else:
            failures.check(result.stdout.startswith(b"amcheck: the door's files are sound\n"),
                           f"sound door {arguments}: says so, got {result.stdout[:80]!r}")
    failures.equal(snapshot(door), before, "the sound door is unchanged, to the time stamp")


def first_index_file_with(door, entries):
    return next(n for n in sorted(os.listdir(door))
                if n.startswith("AMINDEX") and os.path.getsize(os.path.join(door, n)) >= 12 * entries)


def truncate_index(door):
    name = first_index_file_with(door, 2)
    write(door, name, read(door, name)[:-12])
    return name


def damage_store(door):
    store = bytearray(read(door, "AMSG.DAT"))
    record = next(k for k in range(1, len(store) // MESSAGE) if store[k * MESSAGE:k * MESSAGE + 5]
                  == b"11111")
    store[record * MESSAGE:record * MESSAGE + 5] = b"     "
    write(door, "AMSG.DAT", bytes(store))


def link_user_file(door):
    outside = os.path.join(os.path.dirname(door), os.path.basename(door) + "-AMAST.DAT")
    os.rename(os.path.join(door, "AMAST.DAT"), outside)
    os.symlink(outside, os.path.join(door, "AMAST.DAT"))


def sparse_giant(name):
    """The file made 2 GiB long without a byte written: far beyond its format, costing no disk."""
    return lambda d: os.truncate(os.path.join(d, name), 2 ** 31)


def unconvert_user_file(door):
    """AMAST.DAT as the door's releases 1.0 to 1.2 kept it: 165-byte records."""
    users = read(door, "AMAST.DAT")
    write(door, "AMAST.DAT", b"".join(users[k:k + 140] + users[k + 362:k + USER]
                                      for k in range(0, len(users), USER)))


# What is done to a copy of the sample, and the file the finding must name (None: the function
# returns it).
DAMAGES = [
    ("a piece of a record at the end of AMAST.DAT",
     lambda d: write(d, "AMAST.DAT", read(d, "AMAST.DAT") + b"torn"), "AMAST.DAT"),
    ("an index entry lost", truncate_index, None),
    ("a malformed line in AMSG.INX",
     lambda d: write(d, "AMSG.INX", read(d, "AMSG.INX") + b" 7 , x ,KEY\r\n"), "AMSG.INX"),
    ("a store record of neither kind", damage_store, "AMSG.DAT"),
    ("a work file left behind",
     lambda d: write(d, "AMSG.NEW", read(d, "AMSG.DAT")), "AMSG.NEW"),
    ("AMAST.DAT a symbolic link", link_user_file, "AMAST.DAT"),
    ("no AMAST.DAT", lambda d: os.remove(os.path.join(d, "AMAST.DAT")), "AMAST.DAT"),
    ("a sparse AMSG.INX of 2 GiB", sparse_giant("AMSG.INX"), "AMSG.INX"),
    ("AMAST.DAT not converted yet", unconvert_user_file, "AMAST.DAT"),
]


def damaged_doors(failures, sample, root):
    for number, (what, damage, file) in enumerate(DAMAGES):
        door = os.path.join(root, f"damaged-{number}")
        shutil.copytree(sample, door, symlinks=True)
        file = damage(door) or file
        before = snapshot(door)
        result = run(door, "--json")
        failures.equal(result.returncode, 65, f"{what}: status")
        found = findings(result)
        failures.check(any(name == file for name, _ in found),
                       f"{what}: a finding names {file}; found {found}")
        text = run(door)
        failures.equal(text.returncode, 65, f"{what}: status of the text report")
        failures.check(f"  {file}: ".encode() in text.stdout,
                       f"{what}: the text report names {file}: {text.stdout[:300]!r}")
        failures.equal(snapshot(door), before, f"{what}: the door is unchanged")


def removed_users(before, after):
    """Record numbers of `before` that the compacted `after` no longer holds."""
    removed, kept = [], 0
    for k in range(len(before) // USER):
        record = before[k * USER:(k + 1) * USER]
        if after[kept * USER:(kept + 1) * USER] == record:
            kept += 1
        else:
            removed.append((k + 1, record[30:40].decode("cp437")))
    return removed


def header_keys(store):
    return {store[at + 15:at + 25].decode("cp437")
            for at in range(0, len(store) - MESSAGE + 1, MESSAGE) if store[at:at + 5] == b"00000"}


def preview_matches_the_batch_run(failures, sample, root):
    door = os.path.join(root, "preview")
    shutil.copytree(sample, door)
    result = run(door, "--json", "/MDAYS:30", "/CDAYS:90")
    failures.equal(result.returncode, 0, "preview: status")
    preview = json.loads(result.stdout)["wouldPurge"]
    users, store = read(door, "AMAST.DAT"), read(door, "AMSG.DAT")

    batch = subprocess.run([os.path.join(BIN, "amaint"), "/AMORADA.CFG", "/MDAYS:30",
                            "/CDAYS:90"], cwd=door, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60)
    failures.equal(batch.returncode, 0, "the batch run's status")
    removed = removed_users(users, read(door, "AMAST.DAT"))
    failures.check(removed, "the batch run removes users")
    failures.equal([(u["record"], u["alias"]) for u in preview["users"]], removed,
                   "the preview's users are those the batch run removed")
    gone = header_keys(store) - header_keys(read(door, "AMSG.DAT"))
    failures.check(gone, "the batch run removes messages")
    failures.equal(sorted(m["key"] for m in preview["messages"]), sorted(gone),
                   "the preview's messages are those the batch run removed")

    after = run(door)
    failures.equal(after.returncode, 0, f"the door the batch run left is sound: {after.stdout!r}")


def texts_are_converted_and_escaped(failures, sample, root):
    """An alias with a quote, a backslash, control bytes and code page 437 letters, and a date
    the purge takes as the year 92: it appears in findings and in the preview."""
    door = os.path.join(root, "odd")
    shutil.copytree(sample, door)
    alias = b'Q"\\\x01\x1b[2J\x82\xe1'
    users = bytearray(read(door, "AMAST.DAT"))
    users[30:40] = alias
    users[62:72] = b"01-28-92  "
    write(door, "AMAST.DAT", bytes(users))
    result = run(door, "--json", "/MDAYS:30", "/CDAYS:90")
    failures.equal(result.returncode, 65, "odd alias: status")
    document = json.loads(result.stdout)  # raises if the escaping is wrong
    failures.equal(document["wouldPurge"]["users"][0]["alias"], alias.decode("cp437"),
                   "odd alias: converted from code page 437 as stored")
    failures.check(any(alias.decode("cp437") in f["problem"] for f in document["findings"]),
                   "odd alias: named in a finding")
    text = run(door, "/MDAYS:30", "/CDAYS:90")
    failures.check(b"\x1b" not in text.stdout and b"\x01" not in text.stdout,
                   "odd alias: no control byte reaches the terminal")
    failures.check('Q"\\\\x01\\x1B[2Jéß'.encode() in text.stdout,
                   f"odd alias: shown escaped, got {text.stdout[:400]!r}")


def project_version():
    with open(os.path.join(BIN, "CMakeCache.txt"), encoding="utf-8") as cache:
        return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", cache.read(), re.M).group(1)


def command_line(failures, root):
    door = os.path.join(root, "empty")
    os.mkdir(door)
    for arguments in (["--help"], ["-h"]):
        result = run(door, *arguments)
        failures.equal(result.returncode, 0, f"{arguments}: status")
        failures.check(result.stdout.startswith(b"usage: amcheck"), f"{arguments}: usage text")
    for arguments in (["--version"], ["-V"]):
        result = run(door, *arguments)
        failures.equal((result.returncode, result.stdout.decode().split("\n")[0]),
                       (0, f"amcheck (Amorada maintenance tools) {project_version()}"),
                       f"{arguments}")
    for arguments in (["--bogus"], ["/MDAYS:30"], ["/CDAYS:90", "/CDAYS:90"], ["extra"]):
        result = run(door, *arguments)
        failures.equal(result.returncode, 64, f"{arguments}: status")
        failures.equal(result.stdout, b"", f"{arguments}: nothing on standard output")
        failures.check(b"usage: amcheck" in result.stderr, f"{arguments}: usage on stderr")
    result = run(door)
    failures.equal(result.returncode, 65, "an empty directory: status")
    failures.check(b"  AMAST.DAT: is missing" in result.stdout, "an empty directory: no AMAST.DAT")
    failures.equal(os.listdir(door), [], "an empty directory stays empty")


def main():
    failures = Failures()
    with tempfile.TemporaryDirectory(prefix="amorada-amcheck-") as root:
        sample = os.path.join(root, "sample")
        os.mkdir(sample)
        subprocess.run([os.path.join(BIN, "sample_door"), "--users", "40", "--messages", "30",
                        "--seed", "5"], cwd=sample, check=True, capture_output=True)
        sound_door(failures, sample)
        damaged_doors(failures, sample, root)
        preview_matches_the_batch_run(failures, sample, root)
        texts_are_converted_and_escaped(failures, sample, root)
        command_line(failures, root)
    failures.finish()


if __name__ == "__main__":
    main()
