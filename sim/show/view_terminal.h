// SPDX-License-Identifier: Apache-2.0
// The terminal of 'boardsim view'. On a terminal the view takes its
// alternate screen, as top does, with the cursor hidden and lines cut at the
// right edge rather than wrapped, and gives it back as it was when it ends.
//
// A signal that ends the view (Ctrl-C, a termination request, a hang-up, a
// quit) is only noted by its handler: the view then gives the terminal back
// and ends as that signal would have ended it. The ending signals are
// blocked but while the view waits (for the next refresh, or for the
// terminal to take in more of a screen), so a signal never comes unseen
// between a check and a wait, and a terminal that stops taking text in never
// holds the view.
#ifndef SIM_VIEW_TERMINAL_H
#define SIM_VIEW_TERMINAL_H

#include <string_view>

namespace boardsim::view_terminal {

// At the start of every view, on a terminal or not: the signal mask it
// waits with from here on is the one it started with.
void begin();

// Takes the terminal's alternate screen; from here on the ending signals
// are noted rather than taken at once. Standard output must be a terminal.
void take_screen();

// All of text on the terminal, as the terminal has room for it; false when
// an ending signal comes first or the terminal is gone (errno says why).
bool draw(std::string_view text);

// Gives the terminal back as it was, for a view that ends of itself.
void give_back();

// Sleeps for seconds, or until an ending signal comes.
void pause_for(double seconds);

// Whether an ending signal has come.
bool ending();

// Once an ending signal has come: gives the terminal back, if it takes it
// in within a moment, and ends the program as that signal would have.
[[noreturn]] void give_back_and_end();

}  // namespace boardsim::view_terminal

#endif
