// What the terminal's signals do while a TerminalConsole draws on it. The handlers do only
// what is safe in a handler: put the terminal's settings back and end the program, give the
// shell its settings while the program is stopped, or note that the screen must be drawn
// again, which the program then does in its own flow.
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

// SIGCONT (the program goes on after Ctrl-Z) and SIGWINCH (the window changed its size) become
// repaint requests. Returns a descriptor that is readable while a request waits, for a wait
// to watch beside the keyboard; -1 when another console catches them already.
int catchRepaintRequests();

// The two signals get their previous actions back; requests no longer come.
void releaseRepaintRequests();

// Whether a request may be waiting; a look without a system call, for frequent places.
bool repaintRequested();

// Whether a request came since the last call; the descriptor is empty afterwards.
bool takeRepaintRequest();

// Blocks until a request comes; at once when one waits.
void waitForRepaintRequest();

}  // namespace amorada
