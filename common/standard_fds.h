// SPDX-License-Identifier: Apache-2.0
// Standard input, output and error for the tools: open, on /dev/null where
// the program was started without them, before the program opens anything
// else. Otherwise the first files and sockets it opens would take numbers 0
// to 2, and its messages would be written into them.
#ifndef COMMON_STANDARD_FDS_H
#define COMMON_STANDARD_FDS_H

namespace standard_fds {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is not open. When
// /dev/null cannot be opened, says so ("Error: ...") and ends the program with status 1.
void open_missing();

}  // namespace standard_fds

#endif
