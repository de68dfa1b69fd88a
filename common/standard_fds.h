// SPDX-License-Identifier: Apache-2.0
// Standard input, output and error: open, on /dev/null where the program
// was started without them, before the program opens anything else.
// Otherwise the first files and sockets it opens would take numbers 0 to 2,
// and its messages would be written into them.
#ifndef COMMON_STANDARD_FDS_H
#define COMMON_STANDARD_FDS_H

namespace standard_fds {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is not open. 0, or
// the errno value of the open that failed; the program says so as it says
// its other failures. Only fcntl(2) and open(2) are called, so it may run
// at any point of a program's start.
int open_missing();

// The same for the tools: when /dev/null cannot be opened, says so
// ("Error: cannot open /dev/null: ...") and ends the program with status 1.
void open_missing_or_end();

}  // namespace standard_fds

#endif
