"""amaint at a terminal that does not sit still: Ctrl-\\, Ctrl-Z and fg, a window that changes
its size or is too small, and a terminal that cannot place the cursor (TERM=dumb)."""

import fcntl
import os
import shlex
import struct
import subprocess
import termios

from amaint_screens import CLEAR, MENU, check_menu
from tmux_screen import (Door, Failures, Pane, at, binary_directory, check_rows, user_record)

AMAINT = os.path.join(binary_directory(), "amaint")
PROMPT = "Enter Logon Name or Alias (Full or Partial): "


def tmux(pane, *arguments):
    return subprocess.run(["tmux", "-u", "-L", pane.socket, *arguments], check=True,
                          capture_output=True, text=True).stdout


def resize(pane, width, height):
    tmux(pane, "resize-window", "-t", "e2e", "-x", str(width), "-y", str(height))


def keys_waiting(pane):
    """How many typed bytes wait in the pane's terminal for the program to read them."""
    fd = os.open(tmux(pane, "display-message", "-p", "-t", "e2e", "#{pane_tty}").strip(),
                 os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]
    finally:
        os.close(fd)


def clears(pane):
    return pane.output().count(CLEAR)


def quit_key(failures):
    # Ctrl-\ reaches the pane's shell too: it must stay to record the status.
    with Door() as door, Pane("trap : QUIT; " + AMAINT + " /X.CFG", door.path) as pane:
        pane.wait_for_text(16, "Your Choice:")
        pane.send("C-\\")
        failures.equal(pane.wait_for_exit(), 130, "Ctrl-\\: exit status")
        before, after = pane.stty_before_after()
        failures.equal(after, before, "Ctrl-\\: terminal settings restored")
        check_menu(pane, failures, "Ctrl-\\: the screen stays as it was")


def user_screen_rows():
    return {
        1: at(15, "A M O R A D A   M A I N T E N A N C E"),
        2: at(15, "_" * 45),
        4: at(15, "Pin Number      : 11111"),
        5: at(15, "Logon Name      : JOHN SMITH"),
        6: at(15, "Alias           : JOHNNY"),
        7: at(15, "City            : SPRINGFIELD"),
        8: at(15, "State           : IL"),
        9: at(15, "Last Date On    : 01-28-1992"),
        10: at(15, "Last Time On    : 21:15:00"),
        11: at(15, "Sex             : M"),
        12: at(15, "Age             : 34"),
        13: at(15, "Times On Today  : 1"),
        16: at(15, "<C/R>=Continue Search, <D>=Delete, <E>=End"),
    }


def stop_and_go_on(failures):
    """Ctrl-Z, the shell's text over the screen, then fg: the screen comes back without a key."""
    # An interactive bash gives job control. Each time amaint stops, the shell covers the screen
    # with its own text and waits for Enter, then runs fg (written out twice: bash leaves a
    # loop whose job stops).
    shell_text = "the shell was here"
    go_on = f"printf '\\033[H\\033[2J{shell_text}\\n'; read -r _; fg"
    script = f"{shlex.quote(AMAINT)} /X.CFG; {go_on}; {go_on}"
    command = "bash --norc --noprofile -i -c " + shlex.quote(script)
    with Door() as door:
        door.write("AMAST.DAT", user_record("JOHN SMITH", "JOHNNY", pin="11111"))
        with Pane(command, door.path) as pane:
            pane.wait_for_text(16, "Your Choice:")
            pane.send("C-z")
            pane.wait_for_text(1, shell_text)
            failures.check(MENU[16] not in pane.rows()[16], "the shell's text covers the menu")
            pane.send("Enter")  # fg
            pane.wait_for_text(16, "Your Choice:")
            check_menu(pane, failures, "after Ctrl-Z and fg at the menu")

            pane.send("1")
            pane.wait_for_text(12, PROMPT.strip())
            pane.send_literal("smi")
            pane.send("Enter")
            pane.wait_for_text(4, "11111")
            pane.send("C-z")
            pane.wait_for_text(1, shell_text)
            failures.check("JOHN SMITH" not in pane.rows()[5], "the shell's text covers the user")
            pane.send("Enter")  # fg
            pane.wait_for_text(16, "<D>=Delete")
            check_rows(pane, failures, user_screen_rows(), "after Ctrl-Z and fg on the review")
            failures.equal(pane.cursor(), (16, 57), "after Ctrl-Z and fg on the review: cursor")

            pane.send("E")
            pane.wait_for_text(16, "Your Choice:")
            pane.send("5")
            failures.equal(pane.wait_for_exit(), 0, "after Ctrl-Z and fg: exit status")
            before, after = pane.stty_before_after()
            failures.equal(after, before, "after Ctrl-Z and fg: terminal settings restored")
        failures.equal(door.read("AMAST.DAT")[362:363], b"N", "nobody deleted")


def resized(failures):
    with Door() as door, Pane(AMAINT + " /X.CFG", door.path) as pane:
        pane.wait_for_text(16, "Your Choice:")
        for width, height in [(100, 30), (80, 25)]:
            drawn = clears(pane)
            resize(pane, width, height)
            pane.wait_for(lambda: clears(pane) > drawn, f"a repaint at {width}x{height}")
            pane.wait_for_text(16, "Your Choice:")
            check_menu(pane, failures, f"resized to {width}x{height}")
        failures.check(pane.status() is None, "a resize ended the program")
        pane.send("5")
        failures.equal(pane.wait_for_exit(), 0, "resized: exit status")


def small_window(failures):
    notice = "Window 60x20: amaint needs 80x25. Please make it larger."
    with Door() as door, Pane(AMAINT + " /X.CFG", door.path, width=60, height=20) as pane:
        pane.wait_for_text(1, notice)
        check_rows(pane, failures, {1: notice}, "60x20")
        failures.check(b"Your Choice" not in pane.output(), "60x20: nothing of the menu drawn")

        pane.send("5")  # typed blind: must not end the program once the window is large
        pane.wait_for(lambda: keys_waiting(pane) == 1, "the key to reach the terminal")
        resize(pane, 80, 25)
        pane.wait_for_text(16, "Your Choice:")
        check_menu(pane, failures, "enlarged to 80x25")
        failures.check(pane.status() is None, "a key typed at the small window chose Exit")

        resize(pane, 60, 20)
        pane.wait_for_text(1, notice)
        pane.send("C-c")
        failures.equal(pane.wait_for_exit(), 130, "Ctrl-C at the small window: exit status")
        before, after = pane.stty_before_after()
        failures.equal(after, before, "Ctrl-C at the small window: terminal settings restored")


def dumb_terminal(failures):
    """A terminal that cannot place the cursor gets plain lines; a key is typed with Enter."""
    with Door() as door, Pane("TERM=dumb " + AMAINT + " /X.CFG", door.path) as pane:
        pane.wait_for(lambda: any("Your Choice:" in row for row in pane.rows()[1:]),
                      "the menu as plain lines")
        pane.send("9", "Enter")
        pane.wait_for(lambda: pane.output().count(b"Your Choice:") == 2, "the menu again")
        pane.send("5", "Enter")
        failures.equal(pane.wait_for_exit(), 0, "TERM=dumb: exit status")
        failures.check(b"\x1b" not in pane.output(), "TERM=dumb: no escape sequence")
        failures.check(at(26, "Amorada Maintenance").encode() in pane.output(),
                       "TERM=dumb: the menu's rows as lines")
        before, after = pane.stty_before_after()
        failures.equal(after, before, "TERM=dumb: terminal settings unchanged")


def main():
    failures = Failures()
    quit_key(failures)
    stop_and_go_on(failures)
    resized(failures)
    small_window(failures)
    dumb_terminal(failures)
    failures.finish()


if __name__ == "__main__":
    main()
