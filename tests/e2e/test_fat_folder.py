"""The door's folder on a FAT file system, which makes no hard links and keeps no owners or
permissions: a batch run, amcheck --repair of a damaged store and an index file, the repair run
again, and menu choice 4 after an index file went missing all end 0, and leave the door's files
as the same runs leave them in a folder where links work (a reference folder beside, the same
sample door, the same steps). AMBACKUP holds the files each run replaced, with their old bytes;
what the repair took out is kept once; a run prints at most one warning line, and never a chown
or chmod an operator could not carry out there.

Needs root (mount), mkfs.vfat (dosfstools), and a FAT file system to mount the image with: the
kernel's vfat through a loop device, else fusefat. Skipped, with one line naming the reason,
where none can be mounted.
"""

import os
import shutil
import subprocess
import sys
import tempfile

from tmux_screen import Failures, binary_directory, require_tool

BIN = binary_directory()
TIMEOUT = 120
BATCH = ["amaint", "/AMORADA.CFG", "/MDAYS:30", "/CDAYS:90"]
RECORD = 80  # a message record


def mount_fat(image, mount_point):
    """Mounts the FAT image; None when mounted, else why it could not be."""
    kernel = subprocess.run(["mount", "-t", "vfat", "-o", "loop", image, mount_point],
                            capture_output=True, text=True)
    if kernel.returncode == 0:
        return None
    why = f"mount -t vfat -o loop: {(kernel.stderr.strip() or 'failed').splitlines()[0]}"
    fusefat = shutil.which("fusefat")
    if fusefat is None:
        return why + "; fusefat is not installed"
    fuse = subprocess.run([fusefat, "-o", "rw+", image, mount_point], capture_output=True,
                          text=True)
    if fuse.returncode != 0 or not os.path.ismount(mount_point):
        return why + f"; fusefat: {(fuse.stderr.strip() or 'not mounted').splitlines()[0]}"
    return None


def run(folder, words, keys=None):
    """(status, standard error) of one program in the folder."""
    result = subprocess.run([os.path.join(BIN, words[0]), *words[1:]], cwd=folder, input=keys,
                            stdin=subprocess.DEVNULL if keys is None else None,
                            capture_output=True, timeout=TIMEOUT)
    return result.returncode, result.stderr.decode(errors="replace")


def door_files(folder):
    """{NAME: bytes} of the files in the folder, AMBACKUP left out."""
    files = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                files[name.upper()] = f.read()
    return files


def kept(folder):
    """{NAME: bytes} of what AMBACKUP holds."""
    backups = os.path.join(folder, "AMBACKUP")
    return door_files(backups) if os.path.isdir(backups) else {}


def taken_out(folder):
    """The pieces the repair took out of AMSG.DAT, their bytes in name order."""
    return [content for name, content in sorted(kept(folder).items())
            if name.startswith("AMSG.DAT.TAKEN-OUT-")]


def damage(folder):
    """A record of no known kind in the store (the second), and an index file gone."""
    store = os.path.join(folder, "AMSG.DAT")
    with open(store, "r+b") as f:
        f.seek(RECORD)
        f.write(b"99999")
    remove_an_index_file(folder)


def remove_an_index_file(folder):
    index_files = sorted(n for n in os.listdir(folder) if n.upper().startswith("AMINDEX"))
    os.remove(os.path.join(folder, index_files[-1]))


def check_warnings(failures, where, errors):
    warnings = [line for line in errors.splitlines() if "warning" in line or "keeps no" in line]
    failures.check(len(warnings) <= 1, f"{where}: more than one warning line:\n{errors}")
    failures.check("chown " not in errors and "chmod " not in errors,
                   f"{where}: a chown or chmod to carry out:\n{errors}")


def steps(failures, fat, reference):
    """Each step in both folders; the FAT folder's outcome held to the reference's."""
    for folder in (fat, reference):
        subprocess.run([os.path.join(BIN, "sample_door"), "--users", "40", "--messages", "30",
                        "--seed", "7"], cwd=folder, check=True, capture_output=True,
                       timeout=TIMEOUT)
    failures.equal(door_files(fat), door_files(reference), "the sample doors")

    # The nightly batch run: the replaced and changed files kept with their old bytes.
    before = door_files(fat)
    for folder in (fat, reference):
        status, errors = run(folder, BATCH)
        failures.equal(status, 0, f"batch run in {folder}: {errors}")
        if folder == fat:
            check_warnings(failures, "batch run", errors)
    failures.equal(door_files(fat), door_files(reference), "the door's files after the batch run")
    for name in ("AMAST.DAT", "AMSG.DAT", "AMSG.INX"):
        failures.equal(kept(fat).get(name), before[name], f"AMBACKUP/{name} after the batch run")

    # The repair of a damaged store and a missing index file; the folder sound afterwards.
    for folder in (fat, reference):
        damage(folder)
    damaged = door_files(fat)
    for folder in (fat, reference):
        status, errors = run(folder, ["amcheck", "--repair"])
        failures.equal(status, 0, f"amcheck --repair in {folder}: {errors}")
        if folder == fat:
            check_warnings(failures, "amcheck --repair", errors)
        status, errors = run(folder, ["amcheck"])
        failures.equal(status, 0, f"amcheck after the repair in {folder}: {errors}")
    failures.equal(door_files(fat), door_files(reference), "the door's files after the repair")
    failures.equal(kept(fat).get("AMSG.DAT"), damaged["AMSG.DAT"], "AMBACKUP/AMSG.DAT")
    failures.equal(kept(fat).get("AMSG.INX"), damaged["AMSG.INX"], "AMBACKUP/AMSG.INX")
    failures.check(len(taken_out(reference)) == 1, "the reference repair took nothing out")
    failures.equal(taken_out(fat), taken_out(reference), "what the repair took out")

    # The repair again: nothing to change, nothing taken out twice.
    status, errors = run(fat, ["amcheck", "--repair"])
    failures.equal(status, 0, f"the second amcheck --repair: {errors}")
    failures.equal(taken_out(fat), taken_out(reference), "taken out after a second repair")

    # Menu choice 4 after an index file went missing, then the menu left.
    for folder in (fat, reference):
        remove_an_index_file(folder)
        status, errors = run(folder, ["amaint", "/AMORADA.CFG"], keys=b"45")
        failures.equal(status, 0, f"menu choice 4 in {folder}: {errors}")
        if folder == fat:
            check_warnings(failures, "menu choice 4", errors)
    failures.equal(door_files(fat), door_files(reference), "the door's files after choice 4")
    status, errors = run(fat, ["amcheck"])
    failures.equal(status, 0, f"amcheck after choice 4: {errors}")


def main():
    if os.geteuid() != 0:
        print("SKIP: test_fat_folder needs root (mounts a FAT image)")
        return
    mkfs = require_tool("mkfs.vfat", "dosfstools")
    parent = tempfile.mkdtemp(prefix="amorada-fat-")
    image = os.path.join(parent, "fat.img")
    mount_point = os.path.join(parent, "fat")
    os.mkdir(mount_point)
    failures = Failures()
    try:
        with open(image, "wb") as f:
            f.truncate(32 * 1024 * 1024)
        subprocess.run([mkfs, image], check=True, capture_output=True, timeout=TIMEOUT)
        why = mount_fat(image, mount_point)
        if why is not None:
            print(f"SKIP: test_fat_folder: no FAT file system can be mounted here ({why})")
            return
        try:
            fat = os.path.join(mount_point, "door")
            reference = os.path.join(parent, "reference")
            os.mkdir(fat)
            os.mkdir(reference)
            steps(failures, fat, reference)
        finally:
            subprocess.run(["umount", mount_point], capture_output=True, timeout=TIMEOUT)
    finally:
        shutil.rmtree(parent, ignore_errors=True)
    failures.finish()


if __name__ == "__main__":
    sys.exit(main())
