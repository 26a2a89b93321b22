// What the terminal's signals do while the keyboard is in raw mode. The handlers do only what
// is safe in a handler: put the terminal's settings back and end the program, or give the
// shell its settings while the program is stopped.
#pragma once

#include <termios.h>

namespace amorada {

// Whether raw mode is on and guarded already (one console at a time owns it).
bool rawModeGuarded();

// Call before raw mode goes on: SIGINT, SIGTERM, SIGHUP and SIGQUIT put `original` back on `fd`
// and end the program with status 130, the screen as it is; Ctrl-Z puts `original` back while
// the program is stopped and `raw` again when it goes on.
void guardRawMode(int fd, const termios& original, const termios& raw);

// Call after `original` is back: the signals get their previous actions.
void releaseRawMode();

}  // namespace amorada
