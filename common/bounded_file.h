// SPDX-License-Identifier: Apache-2.0
// Files that the tools read whole (a health report, a scenario, a record):
// regular files only, and only up to a size that fits what they hold, so that
// a FIFO, a device such as /dev/zero or a huge file given by mistake is
// refused with a reason instead of blocking the program or filling memory.
#ifndef COMMON_BOUNDED_FILE_H
#define COMMON_BOUNDED_FILE_H

#include <cstddef>
#include <string>

namespace bounded_file {

struct Text {
    bool ok = false;
    std::string text;   // the file's bytes when ok
    std::string error;  // why not otherwise: "not a regular file", "larger than 65536 bytes",
                        // or the system's reason ("No such file or directory")
};

// Reads the open descriptor whole when it is a regular file of at most limit
// bytes. The descriptor stays open; the caller closes it.
Text read_fd(int fd, std::size_t limit);

// Opens path without blocking (a FIFO or a terminal never holds the caller),
// reads it as read_fd does and closes it.
Text read_path(const std::string &path, std::size_t limit);

}  // namespace bounded_file

#endif
