// SPDX-License-Identifier: Apache-2.0
// Confirmation before boardctl changes the board, as i2cset asks, or probes
// it, as i2cdetect and i2cdump ask: the question goes to standard error, the
// answer comes from standard input, and only "y" or "yes" goes ahead (an
// empty answer or end of input does not). -y answers yes without asking, for
// scripts.
#ifndef TOOLS_CONFIRM_H
#define TOOLS_CONFIRM_H

#include <cstdio>
#include <string>

// Exit status of a write or probe that the user did not confirm.
inline constexpr int STATUS_NOT_CONFIRMED = 1;

// True when what boardctl will do may go ahead; otherwise "Aborted:
// nothing_done" follows the question.
inline bool confirm(const std::string &what, bool yes, const char *nothing_done) {
    if (yes) return true;
    fprintf(stderr, "boardctl will %s.\nContinue? [y/N] ", what.c_str());
    fflush(stderr);
    char answer[16] = {};
    bool go = false;
    if (fgets(answer, sizeof answer, stdin) != nullptr) {
        std::string a(answer);
        while (!a.empty() && (a.back() == '\n' || a.back() == '\r'))
            a.pop_back();
        go = a == "y" || a == "Y" || a == "yes" || a == "YES" || a == "Yes";
    }
    if (!go) fprintf(stderr, "Aborted: %s.\n", nothing_done);
    return go;
}

// True when the write described by what may go ahead.
inline bool confirm_write(const std::string &what, bool yes) {
    return confirm(what, yes, "nothing was written");
}

#endif
