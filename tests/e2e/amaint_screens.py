"""What amaint's screens show, for the end-to-end tests that drive it: its main menu and the
sequence that clears the screen."""

from tmux_screen import at, check_rows

CLEAR = b"\x1b[2J"

MENU = {
    1: at(10, "M O R V A L E   D O O R / U T I L I T Y    S O F T W A R E"),
    2: "",
    3: at(26, "Amorada Maintenance"),
    4: at(26, "_" * 23),
    5: at(29, "v1.3      01/28/92"),
    6: at(26, "Morvale Door Software"),
    7: at(26, "_" * 23),
    8: "",
    9: at(22, "(1) User Review/Maintenance"),
    10: at(22, "(2) Purge Messages"),
    11: at(22, "(3) Purge Users/Recreate Indexes"),
    12: at(22, "(4) Recreate User Indexes"),
    13: at(22, "(5) Exit"),
    14: "",
    15: "",
    16: at(28, "Your Choice:"),
}


def check_menu(pane, failures, when):
    pane.wait_for_screen(MENU, (16, 41))
    check_rows(pane, failures, MENU, when)
    failures.equal(pane.cursor(), (16, 41), f"{when}: cursor")
