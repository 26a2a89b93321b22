"""amcheck as cron and people run it. On a sound sample door it finds nothing, ends with status 0
and leaves the directory as it was, to the time stamp; on damaged copies it ends with 65 and names
the damaged file, on copies with notices only (an odd deletion mark, a work file left) with 0
(65 with --fail-on notice), and the text report leads each finding with its severity, marks the
findings a repair mends and ends with what to run;
its preview with /MDAYS:30 /CDAYS:90 lists exactly the users and messages that
`amaint /AMORADA.CFG /MDAYS:30 /CDAYS:90` then removes; every --json document is valid against
man/amcheck-report.schema.json, with the texts of the files converted from code page 437, dates in
ISO 8601 and texts without their filler beside the stored ones; and the command line's own
statuses."""

import json
import os
import re
import shutil
import subprocess
import tempfile

from tmux_screen import Failures, binary_directory

try:
    import jsonschema
except ImportError:
    raise SystemExit("FAIL: python3's jsonschema is not installed; it comes with the Debian "
                     "package python3-jsonschema (apt-get install python3-jsonschema)")

BIN = binary_directory()
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
with open(os.path.join(SOURCE, "man", "amcheck-report.schema.json"), encoding="utf-8") as schema:
    VALIDATOR = jsonschema.Draft202012Validator(
        json.load(schema), format_checker=jsonschema.Draft202012Validator.FORMAT_CHECKER)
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


def document(failures, result, what):
    """The --json report, checked against the schema (every error named)."""
    report = json.loads(result.stdout)
    errors = [f"{'/'.join(map(str, e.absolute_path))}: {e.message}"
              for e in VALIDATOR.iter_errors(report)]
    failures.equal(errors, [], f"{what}: the JSON report is valid against its schema")
    return report


def findings(report):
    return [(f["file"], f["text"]) for f in report["findings"]]


def text_matches_json(failures, text, report, what):
    """The text report leads each finding with the severity the JSON gives it, marks the
    findings the JSON calls repairable, and ends with the status and what to run."""
    lines = text.decode().splitlines()
    repairable = sum(f["repairable"] for f in report["findings"])
    failures.equal(sum(line.endswith(" [repairable]") for line in lines), repairable,
                   f"{what}: the findings marked [repairable] in the text report")
    failures.equal([line.split(": ", 2)[:2] for line in lines
                    if line.startswith(("  damage: ", "  notice: "))],
                   [[f"  {f['severity']}", f["file"]] for f in report["findings"]],
                   f"{what}: each finding's line led by its severity, in order")
    failures.equal(lines[-2], f"Status {report['status']}", f"{what}: the status, next to last")
    damage = any(f["severity"] == "damage" for f in report["findings"])
    if not report["findings"]:
        wanted = "Nothing to run"
    elif not damage:
        wanted = "No damage: "
    elif repairable:
        wanted = 'Run "amcheck --repair" to mend'
    else:
        wanted = '"amcheck --repair" mends none of them'
    failures.check(lines[-1].startswith(wanted), f"{what}: the last line says what to run: "
                   f"{lines[-1]!r}")


def sound_door(failures, door):
    before = snapshot(door)
    for arguments in ([], ["--json"], ["/MDAYS:30", "/CDAYS:90"], ["--json", "/mdays:30",
                                                                   "/cdays:90"]):
        result = run(door, *arguments)
        failures.equal(result.returncode, 0, f"sound door {arguments}: status "
                       f"({result.stdout[:600]!r})")
        failures.equal(result.stderr, b"", f"sound door {arguments}: nothing on standard error")
        if "--json" in arguments:
            report = document(failures, result, f"sound door {arguments}")
            failures.equal(report["findings"], [], "sound door: no findings")
            failures.equal(report["status"], 0, "sound door: the status in the document")
            failures.equal(report["statistics"]["users"]["total"], 40, "users counted")
            failures.equal(report["statistics"]["messages"]["total"], 30, "messages counted")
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
# returns it). Each is damage (status 65) but those NOTICES names.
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
    ("a deletion mark in lower case", lambda d: patch(d, "AMAST.DAT", 362, b"y"), "AMAST.DAT"),
]
NOTICES = ("a work file left behind", "a deletion mark in lower case")


def patch(door, name, offset, data):
    with open(os.path.join(door, name), "r+b") as f:
        f.seek(offset)
        f.write(data)


def damaged_doors(failures, sample, root):
    for number, (what, damage, file) in enumerate(DAMAGES):
        door = os.path.join(root, f"damaged-{number}")
        shutil.copytree(sample, door, symlinks=True)
        file = damage(door) or file
        before = snapshot(door)
        severity, status = ("notice", 0) if what in NOTICES else ("damage", 65)
        result = run(door, "--json")
        failures.equal(result.returncode, status, f"{what}: status")
        report = document(failures, result, what)
        found = [(f["file"], f["severity"]) for f in report["findings"]]
        failures.check((file, severity) in found,
                       f"{what}: a finding of {severity} names {file}; found {found}")
        text = run(door)
        failures.equal(text.returncode, status, f"{what}: status of the text report")
        failures.check(f"  {severity}: {file}: ".encode() in text.stdout,
                       f"{what}: the text report names {file}: {text.stdout[:300]!r}")
        failures.equal(text.stderr.decode().endswith("; the report on standard output says what "
                                                     "is wrong\n"), status != 0,
                       f"{what}: a line on standard error only with status 65: {text.stderr!r}")
        text_matches_json(failures, text.stdout, report, what)
        strict = run(door, "--fail-on", "notice")
        failures.equal(strict.returncode, 65, f"{what}: --fail-on notice: status")
        strict = run(door, "--json", "--fail-on=notice")
        failures.equal(json.loads(strict.stdout)["status"], 65,
                       f"{what}: --fail-on=notice: the status in the document")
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
    preview = document(failures, result, "preview")["wouldPurge"]
    users, store = read(door, "AMAST.DAT"), read(door, "AMSG.DAT")

    batch = subprocess.run([os.path.join(BIN, "amaint"), "/AMORADA.CFG", "/MDAYS:30",
                            "/CDAYS:90"], cwd=door, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60)
    failures.equal(batch.returncode, 0, "the batch run's status")
    removed = removed_users(users, read(door, "AMAST.DAT"))
    failures.check(removed, "the batch run removes users")
    failures.equal([(u["record"], u["aliasRaw"]) for u in preview["users"]], removed,
                   "the preview's users are those the batch run removed")
    gone = header_keys(store) - header_keys(read(door, "AMSG.DAT"))
    failures.check(gone, "the batch run removes messages")
    failures.equal(sorted(m["keyRaw"] for m in preview["messages"]), sorted(gone),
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
    report = document(failures, result, "odd alias")  # raises if the escaping is wrong
    failures.equal(report["wouldPurge"]["users"][0]["aliasRaw"], alias.decode("cp437"),
                   "odd alias: converted from code page 437 as stored")
    failures.check(any(alias.decode("cp437") in f["text"] for f in report["findings"]),
                   "odd alias: named in a finding")
    text = run(door, "/MDAYS:30", "/CDAYS:90")
    failures.check(b"\x1b" not in text.stdout and b"\x01" not in text.stdout,
                   "odd alias: no control byte reaches the terminal")
    failures.check('Q"\\\\x01\\x1B[2Jéß'.encode() in text.stdout,
                   f"odd alias: shown escaped, got {text.stdout[:400]!r}")


def stored_fields_in_the_json(failures, sample, root):
    """A door damaged in several ways at once, among them a last visit and a message date that
    are no dates and an alias and a key filled with zero bytes: the report, with and without the
    preview, is valid against the schema, gives each finding its code, the dates in ISO 8601 or
    null beside the stored text, the texts without their filler beside the stored bytes."""
    door = os.path.join(root, "stored-fields")
    shutil.copytree(sample, door)
    users = bytearray(read(door, "AMAST.DAT"))
    first = users[0:USER]
    users[30:40] = first[30:33] + bytes(7)  # the alias's first three bytes, zero bytes after
    users[62:72] = b"01-20-92  "
    users[USER + 362] = ord("y")
    write(door, "AMAST.DAT", bytes(users) + b"torn")
    store = bytearray(read(door, "AMSG.DAT"))
    header = next(at for at in range(0, len(store), MESSAGE) if store[at:at + 5] == b"00000")
    store[header + 15:header + 25] = b"K9" + bytes(8)
    store[header + 70:header + 80] = b" " * 10
    write(door, "AMSG.DAT", bytes(store))
    os.mkdir(os.path.join(door, "AMBACKUP"))
    write(door, os.path.join("AMBACKUP", "AMAST.DAT"), bytes(first))

    result = run(door, "--json")
    failures.equal(result.returncode, 65, "several kinds: status")
    report = document(failures, result, "several kinds")
    # The alias's index entry no longer matches it.
    index = "AMINDEX." + chr(first[30]) if ord("A") <= first[30] <= ord("Z") else "AMINDEX"
    failures.equal(sorted({(f["code"], f["file"], f["severity"], f["repairable"])
                           for f in report["findings"]}),
                   [("index-entry-wrong", index, "damage", True),
                    ("last-visit-not-a-date", "AMAST.DAT", "notice", False),
                    ("message-date-not-a-date", "AMSG.INX", "notice", False),
                    ("odd-deletion-mark", "AMAST.DAT", "notice", False),
                    ("user-file-piece", "AMAST.DAT", "damage", True),
                    ("user-not-indexed", index, "damage", True)],
                   "several kinds: each finding's code, file, severity and whether a repair "
                   "mends it")
    failures.check(re.fullmatch(r"\d{4}-\d{2}-\d{2}", report["today"]) is not None,
                   f"today in ISO 8601: {report['today']!r}")
    text = run(door)
    text_matches_json(failures, text.stdout, report, "several kinds")
    failures.equal(text.stdout.decode().splitlines()[-1],
                   'Run "amcheck --repair" to mend 3 of 6 findings; see amcheck(1) for the rest.',
                   "several kinds: what to run")

    result = run(door, "--json", "/MDAYS:30", "/CDAYS:90")
    preview = document(failures, result, "several kinds, preview")["wouldPurge"]
    user = next((u for u in preview["users"] if u["record"] == 1), None)
    failures.equal(user and (user["alias"], user["aliasRaw"], user["lastVisit"],
                             user["lastVisitRaw"]),
                   (first[30:33].decode("cp437"), (first[30:33] + bytes(7)).decode("cp437"),
                    None, "01-20-92  "),
                   "the user of no date: alias without its filler, last visit null and stored")
    message = next((m for m in preview["messages"] if m["keyRaw"] == "K9" + "\0" * 8), None)
    failures.equal(message and (message["key"], message["date"], message["dateRaw"]),
                   ("K9", None, " " * 10),
                   f"the message of no date: key without its filler, date null and stored; "
                   f"{preview['messages'][:3]}")
    dated = [m for m in preview["messages"] if m["date"] is not None]
    failures.check(dated and all(m["date"] == "{}-{}-{}".format(m["dateRaw"][6:10],
                                                                m["dateRaw"][0:2],
                                                                m["dateRaw"][3:5])
                                 for m in dated),
                   "the other messages' dates in ISO 8601, their stored dates beside")


def project_version():
    with open(os.path.join(BIN, "CMakeCache.txt"), encoding="utf-8") as cache:
        return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", cache.read(), re.M).group(1)


def command_line(failures, root):
    door = os.path.join(root, "empty")
    os.mkdir(door)
    for arguments in (["--help"], ["-h"]):
        result = run(door, *arguments)
        failures.equal(result.returncode, 0, f"{arguments}: status")
        failures.check(result.stdout.startswith(b"amcheck - "), f"{arguments}: usage text")
    for arguments in (["--version"], ["-V"]):
        result = run(door, *arguments)
        failures.equal((result.returncode, result.stdout.decode().split("\n")[0]),
                       (0, f"amcheck (Amorada maintenance tools) {project_version()}"),
                       f"{arguments}")
    for arguments in (["--bogus"], ["/MDAYS:30"], ["/CDAYS:90", "/CDAYS:90"], ["extra"],
                      ["--dry-run"], ["--repair", "/MDAYS:30", "/CDAYS:90"], ["--fail-on"],
                      ["--fail-on", "notices"], ["--fail-on=", "--json"],
                      ["--fail-on", "damage", "--fail-on", "notice"]):
        result = run(door, *arguments)
        failures.equal(result.returncode, 64, f"{arguments}: status")
        failures.equal(result.stdout, b"", f"{arguments}: nothing on standard output")
        failures.check(result.stderr.startswith(b"amcheck: ") and result.stderr.count(b"\n") == 1
                       and result.stderr.endswith(b"; see amcheck --help\n"),
                       f"{arguments}: one line, the reason and where to read more, "
                       f"got {result.stderr!r}")
    result = run(door, "--fail-on", "damage")
    failures.equal(result.returncode, 65, "an empty directory: status")
    failures.check(b"  damage: AMAST.DAT: is missing" in result.stdout,
                   "an empty directory: no AMAST.DAT")
    failures.equal(os.listdir(door), [], "an empty directory stays empty")


def repair_from_the_command_line(failures, sample, root):
    """A damaged copy: the dry run writes nothing and says what it would do; the repair mends
    it, says what it did, keeps what it took out in AMBACKUP, and the folder is sound after."""
    door = os.path.join(root, "repair")
    shutil.copytree(sample, door)
    store = bytearray(read(door, "AMSG.DAT"))
    store[MESSAGE * 3:MESSAGE * 3 + 5] = b"99999"
    write(door, "AMSG.DAT", bytes(store))
    before = snapshot(door)
    dry = run(door, "--repair", "-n")
    failures.equal(dry.returncode, 65, "--repair -n: the status of the check")
    failures.equal(snapshot(door), before, "--repair -n: nothing written")
    failures.check(b"would repair: AMSG.DAT: " in dry.stdout, f"--repair -n: {dry.stdout[:300]!r}")
    done = run(door, "--repair", "--json")
    failures.equal(done.returncode, 0, f"--repair: status, stderr {done.stderr!r}")
    report = document(failures, done, "--repair --json")
    if report is not None:
        failures.check(report["repairRun"] and not report["dryRun"] and report["repairs"] and
                       not report["findings"], f"--repair --json: {report['repairs']!r}")
    taken = [name for name in os.listdir(os.path.join(door, "AMBACKUP"))
             if name.startswith("AMSG.DAT.TAKEN-OUT-")]
    failures.equal(len(taken), 1, "--repair: the damaged message kept in AMBACKUP")
    failures.equal(read(door, os.path.join("AMBACKUP", "AMSG.DAT")), bytes(store),
                   "--repair: the store as it was, the newest backup")
    failures.equal(run(door).returncode, 0, "amcheck after the repair: sound")
    again = snapshot(door)
    failures.equal(run(door, "--repair").returncode, 0, "a second repair: status")
    failures.equal(snapshot(door), again, "a second repair changes nothing")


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
        stored_fields_in_the_json(failures, sample, root)
        repair_from_the_command_line(failures, sample, root)
        command_line(failures, root)
    failures.finish()


if __name__ == "__main__":
    main()
