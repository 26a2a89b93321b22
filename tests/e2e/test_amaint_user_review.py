"""Menu choice 1 at a real terminal: the search, the user screen, deleting a user (exactly
one byte changes on disk), ending the search, and data that holds escape sequences."""

import os

from tmux_screen import (RECORD_LENGTH, Door, Failures, Pane, at, binary_directory, check_rows,
                         user_record)

AMAINT = os.path.join(binary_directory(), "amaint")
PROMPT = "Enter Logon Name or Alias (Full or Partial): "

USERS = [
    user_record("JOHN SMITH", "JOHNNY", pin="11111"),
    user_record("MARY SMITHERS", "Smitty", pin="22222", sex="F", age="29", times_on_today=-3),
    user_record("PETE", b"\x1b[2J\x1b[H", pin="33333", city=b"\x07\x1b]0;owned\x07"),
    user_record(b"JOS\x82 GARC\x8eA", "PEPE", pin="44444"),
    user_record("ANNE SMITH", "ANNIE", pin="55555"),
]


def user_screen(logon, alias, pin, city="SPRINGFIELD", sex="M", age="34", times=" 1"):
    return {
        1: at(15, "A M O R A D A   M A I N T E N A N C E"),
        2: at(15, "_" * 45),
        4: at(15, "Pin Number      : " + pin),
        5: at(15, "Logon Name      : " + logon),
        6: at(15, "Alias           : " + alias),
        7: at(15, "City            : " + city),
        8: at(15, "State           : IL"),
        9: at(15, "Last Date On    : 01-28-1992"),
        10: at(15, "Last Time On    : 21:15:00"),
        11: at(15, "Sex             : " + sex),
        12: at(15, "Age             : " + age),
        13: at(15, "Times On Today  :" + times),
        16: at(15, "<C/R>=Continue Search, <D>=Delete, <E>=End"),
    }


def check_screen(pane, failures, expected, when):
    pane.wait_for_screen(expected, (16, 57))
    check_rows(pane, failures, expected, when)
    failures.equal(pane.cursor(), (16, 57), f"{when}: cursor")


def main():
    failures = Failures()
    with Door() as door:
        path = os.path.join(door.path, "AMAST.DAT")
        with open(path, "wb") as f:
            f.write(b"".join(USERS))
        with open(path, "rb") as f:
            before = f.read()

        with Pane(AMAINT + " /X.CFG", door.path) as pane:
            pane.wait_for_text(16, "Your Choice:")
            pane.send("1")
            pane.wait_for_text(12, PROMPT.strip())
            failures.equal(pane.rows()[12].rstrip(), PROMPT.rstrip(), "search prompt")
            pane.send_literal("smi")
            pane.send("Enter")
            pane.wait_for_text(1, "A M O R A D A")
            check_screen(pane, failures, user_screen("JOHN SMITH", "JOHNNY", "11111"),
                         "first match")

            pane.send("d")  # delete John Smith; the search goes on
            pane.wait_for_text(4, "22222")
            check_screen(pane, failures,
                         user_screen("MARY SMITHERS", "Smitty", "22222", sex="F", age="29",
                                     times="-3"),
                         "second match")
            with open(path, "rb") as f:
                after = f.read()
            changed = [i for i in range(len(before)) if before[i] != after[i]]
            failures.equal(changed, [362], "deleting the first user changes its flag byte only")
            failures.equal(after[362:363], b"Y", "the flag is Y")

            pane.send("E")  # end the search: the menu is back
            pane.wait_for_text(16, "Your Choice:")
            failures.equal(pane.rows()[3].rstrip(), at(26, "Amorada Maintenance"), "menu again")

            # An alias and a city holding escape sequences and a bell show as glyphs.
            pane.send("1")
            pane.wait_for_text(12, PROMPT.strip())
            pane.send_literal("pete")
            pane.send("Enter")
            pane.wait_for_text(4, "33333")
            check_screen(pane, failures,
                         user_screen("PETE", "←[2J←[H", "33333", city="•←]0;owned•"),
                         "escape sequences as glyphs")
            pane.send("Enter")
            pane.wait_for_text(16, "Your Choice:")

            # What the operator types is matched in code page 437: é is the byte 0x82.
            pane.send("1")
            pane.wait_for_text(12, PROMPT.strip())
            pane.send_literal("josé")
            pane.send("Enter")
            pane.wait_for_text(4, "44444")
            jose = at(15, "Logon Name      : JOSé GARCÄA")
            pane.settle(lambda: pane.rows()[5].rstrip() == jose)  # row 5 comes after row 4
            failures.equal(pane.rows()[5].rstrip(), jose, "typed é finds the stored 0x82")
            pane.send("Down")  # an arrow key continues the search: no more matches
            pane.wait_for_text(16, "Your Choice:")

            # A search that matches nobody returns to the menu.
            pane.send("1")
            pane.wait_for_text(12, PROMPT.strip())
            pane.send_literal("NOBODY")
            pane.send("Enter")
            pane.wait_for_text(16, "Your Choice:")

            pane.send("5")
            failures.equal(pane.wait_for_exit(), 0, "exit status")
            before_stty, after_stty = pane.stty_before_after()
            failures.equal(after_stty, before_stty, "terminal settings restored")
        with open(path, "rb") as f:
            final = f.read()
        failures.equal(len(final), len(USERS) * RECORD_LENGTH, "no record lost")
        failures.equal([i for i in range(len(before)) if before[i] != final[i]], [362],
                       "only the deleted user's flag changed in the whole run")
    failures.finish()


if __name__ == "__main__":
    main()
