// SPDX-License-Identifier: Apache-2.0
// The library prints its fixed line for a failed CPLD request on standard
// output. A command whose standard output is a screen or a JSON document of
// its own sends that line to standard error, with its other failures, while
// it reads the board.
#ifndef TOOLS_LIBRARY_LINES_H
#define TOOLS_LIBRARY_LINES_H

#include <unistd.h>

#include <cstdio>

class LibraryLinesToStderr {
  public:
    LibraryLinesToStderr() {
        fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        if (saved_ >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    ~LibraryLinesToStderr() {
        fflush(stdout);
        if (saved_ < 0) return;
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    LibraryLinesToStderr(const LibraryLinesToStderr &) = delete;
    LibraryLinesToStderr &operator=(const LibraryLinesToStderr &) = delete;

  private:
    int saved_;
};

#endif
