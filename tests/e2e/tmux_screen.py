"""Drives the real programs in an 80x25 tmux pane, as an operator at a terminal would.

Each Pane runs one command in a private tmux server (its own socket), records every byte the
program writes (pipe-pane), and reads back what the screen shows and where the cursor is.
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import time
import uuid


def require_tool(name, package):
    """The path of a tool a test needs; its absence stops the test, naming the package."""
    path = shutil.which(name)
    if path is None:
        raise SystemExit(f"FAIL: {name} is not installed; it comes with the Debian package "
                         f"{package} (apt-get install {package})")
    return path


def binary_directory():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="directory holding amaint, amixcvrt, amconv")
    arguments, _ = parser.parse_known_args()
    return os.path.abspath(arguments.bin)


class Pane:
    def __init__(self, command, cwd, width=80, height=25):
        self.socket = "amorada-" + uuid.uuid4().hex[:12]
        self.cwd = cwd
        # The harness keeps its own files apart, one directory per pane: a pane must never take
        # the status, terminal settings or output that an earlier pane left in the same door.
        self.files = tempfile.mkdtemp(prefix="amorada-pane-")
        self.output_file = os.path.join(self.files, "output")
        self.status_file = os.path.join(self.files, "status")
        self.before_file = os.path.join(self.files, "stty-before")
        self.after_file = os.path.join(self.files, "stty-after")
        self.go_file = os.path.join(self.files, "go")
        self.exit_title = _title("exit")
        # The shell waits until the output is recorded, keeps the terminal settings before and
        # after, marks the end of everything the command wrote, and stays (silent) so the
        # screen can be read after the program has ended.
        script = (
            "trap : INT; "  # Ctrl-C is for the program; the shell stays
            f"while [ ! -e {shlex.quote(self.go_file)} ]; do sleep 0.02; done; "
            f"stty -g > {shlex.quote(self.before_file)}; "
            f"{command}; echo $? > {shlex.quote(self.status_file)}; "
            f"stty -g > {shlex.quote(self.after_file)}; "
            f"printf '\\033]2;{self.exit_title}\\033\\\\'; exec sleep 600"
        )
        self._tmux("-f", "/dev/null", "new-session", "-d", "-x", str(width), "-y", str(height),
                   "-s", "e2e", "-c", cwd, "sh", "-c", script)
        self._tmux("set-option", "-g", "status", "off")
        self._tmux("resize-window", "-t", "e2e", "-x", str(width), "-y", str(height), check=False)
        self._tmux("pipe-pane", "-t", "e2e", "-o", "cat >> " + shlex.quote(self.output_file))
        # The program starts only once tmux copies the pane's output to the file.
        self.wait_for(lambda: self._format("#{pane_pipe}") == "1", "the output to be recorded")
        open(self.go_file, "w").close()

    def _tmux(self, *arguments, check=True):
        return subprocess.run(["tmux", "-u", "-L", self.socket, *arguments], check=check,
                              capture_output=True, text=True)

    def _format(self, text):
        return self._tmux("display-message", "-p", "-t", "e2e", text).stdout.rstrip("\n")

    def close(self):
        self._tmux("kill-server", check=False)
        shutil.rmtree(self.files, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send(self, *keys):
        """tmux key names: "9", "Up", "Enter", "C-c", "Escape"."""
        self._tmux("send-keys", "-t", "e2e", *keys)

    def send_literal(self, text):
        self._tmux("send-keys", "-t", "e2e", "-l", text)

    def rows(self):
        """The 25 rows of the screen, 1-based: rows()[1] is the top row, trailing blanks kept."""
        text = self._tmux("capture-pane", "-p", "-t", "e2e").stdout
        lines = text.split("\n")
        lines = (lines + [""] * 30)[:25]
        return [None] + lines

    def cursor(self):
        """(row, column), counted from 1."""
        x, y = self._tmux("display-message", "-p", "-t", "e2e",
                          "#{cursor_x} #{cursor_y}").stdout.split()
        return int(y) + 1, int(x) + 1

    def pid(self):
        return int(self._tmux("display-message", "-p", "-t", "e2e", "#{pane_pid}").stdout)

    def _recorded(self):
        try:
            with open(self.output_file, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def output(self):
        """Every byte the program has written so far, as far as tmux has recorded it."""
        return MARKER.sub(b"", self._recorded())

    def status(self):
        try:
            with open(self.status_file) as f:
                text = f.read().strip()
                return int(text) if text else None
        except FileNotFoundError:
            return None

    def stty_before_after(self):
        with open(self.before_file) as f:
            before = f.read().strip()
        with open(self.after_file) as f:
            after = f.read().strip()
        return before, after

    def wait_for(self, predicate, what, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate():
                return
            time.sleep(0.02)
        raise AssertionError("timed out waiting for " + what + "\nscreen:\n" +
                             "\n".join(self.rows()[1:]))

    def wait_for_text(self, row, text, timeout=10.0):
        self.wait_for(lambda: text in self.rows()[row], f"{text!r} on row {row}", timeout)

    def settle(self, predicate, timeout=5.0):
        """Waits until `predicate` holds or the time is up; the checks that follow report
        whatever still differs. A screen is drawn in more than one piece when the program
        flushes in between, so a check of the whole screen waits for it first."""
        deadline = time.monotonic() + timeout
        while not predicate() and time.monotonic() < deadline:
            time.sleep(0.02)

    def wait_for_screen(self, expected, cursor=None, timeout=5.0):
        """Settles until every row reads as `expected` ({row: text}; rows not named are empty)
        and the cursor stands at `cursor` (row, column), if given."""
        def shown():
            rows = self.rows()
            return (all(rows[row].rstrip() == expected.get(row, "") for row in range(1, 26))
                    and (cursor is None or self.cursor() == cursor))

        self.settle(shown, timeout)

    def _wait_for_marker(self, title, what, timeout):
        # tmux takes the pane's output in order: once the marker has set the pane title, the
        # screen holds every byte written before it; once the file holds the marker, so does
        # the file.
        self.wait_for(lambda: self._format("#{pane_title}") == title and
                      _marker(title) in self._recorded(), what, timeout)

    def sync(self, timeout=10.0):
        """Makes the screen and output() hold everything the program has written so far. Only
        while the program waits for a key: the marker goes to the pane's terminal as one
        write, and one made in the middle of a drawing could split an escape sequence."""
        title = _title("sync")
        fd = os.open(self._format("#{pane_tty}"), os.O_WRONLY | os.O_NOCTTY)
        try:
            os.write(fd, _marker(title))
        finally:
            os.close(fd)
        self._wait_for_marker(title, "the screen and the output to catch up", timeout)

    def wait_for_exit(self, timeout=10.0):
        """The exit status, once the screen and output() hold all the program wrote."""
        self.wait_for(lambda: self.status() is not None and os.path.exists(self.after_file)
                      and os.path.getsize(self.after_file) > 0, "the program to end", timeout)
        self._wait_for_marker(self.exit_title, "the last output of the program", timeout)
        return self.status()


# An operating system command that sets the pane title, ended by ESC \ (not BEL, which would
# ring). The harness writes it to mark a place in the pane's output; output() leaves it out.
MARKER = re.compile(rb"\x1b\]2;amorada-[a-z]+-[0-9a-f]{32}\x1b\\")


def _title(kind):
    return f"amorada-{kind}-{uuid.uuid4().hex}"


def _marker(title):
    return b"\x1b]2;" + title.encode() + b"\x1b\\"


class Door:
    """A temporary door directory with the door's five-line configuration file."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="amorada-e2e-")
        with open(os.path.join(self.path, "X.CFG"), "wb") as f:
            f.write(b"1\r\n2\r\n3\r\n4\r\n5\r\n")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)

    def files(self):
        return sorted(n for n in os.listdir(self.path) if not n.startswith("."))

    def read(self, name):
        with open(os.path.join(self.path, name), "rb") as f:
            return f.read()

    def write(self, name, data):
        with open(os.path.join(self.path, name), "wb") as f:
            f.write(data)


def at(column, text):
    return " " * (column - 1) + text


def check_rows(pane, failures, expected, when):
    """Every row of the screen against `expected` ({row: text}; rows not named are empty)."""
    rows = pane.rows()
    for row in range(1, 26):
        failures.equal(rows[row].rstrip(), expected.get(row, ""), f"{when}: row {row}")


def differences(got, want):
    """What differs between two {name: contents} maps, in one line; "" when nothing does."""
    missing = sorted(set(want) - set(got))
    extra = sorted(set(got) - set(want))
    changed = sorted(n for n in set(got) & set(want) if got[n] != want[n])
    return "; ".join(f"{what} {', '.join(names)}" for what, names in
                     (("missing", missing), ("left over", extra), ("changed", changed)) if names)


class Failures:
    """Collects the checks of one run so that every broken one is reported."""

    def __init__(self):
        self.messages = []

    def check(self, condition, message):
        if not condition:
            self.messages.append(message)
            print("FAIL:", message)

    def equal(self, actual, expected, message):
        self.check(actual == expected, f"{message}: expected {expected!r}, got {actual!r}")

    def finish(self):
        if self.messages:
            raise SystemExit(f"{len(self.messages)} check(s) failed")
        print("all checks passed")


RECORD_LENGTH = 387


def user_record(logon, alias, last_date="01-28-1992", pin="12345", city="SPRINGFIELD",
                state="IL", last_time="21:15:00", sex="M", age="34", times_on_today=1,
                deleted=b"N"):
    """A 387-byte user record; text fields are code page 437 bytes, filled with blanks."""

    def text(value, width):
        data = value if isinstance(value, bytes) else value.encode("cp437")
        return data[:width].ljust(width, b" ")

    record = (text(pin, 5) + text(logon, 25) + text(alias, 10) + text(city, 20) +
              text(state, 2) + text(last_date, 10) + text(last_time, 8) + text(sex, 1) +
              text(age, 2) + bytes((i * 7 + 3) % 256 for i in range(55)) +
              (times_on_today & 0xFFFF).to_bytes(2, "little") + bytes(222) + deleted +
              bytes(range(24)))
    assert len(record) == RECORD_LENGTH
    return record
