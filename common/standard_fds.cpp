// SPDX-License-Identifier: Apache-2.0
#include "standard_fds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace standard_fds {

int open_missing() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // open takes the lowest free number: fd itself, the ones below it
        // being open by now.
        if (open("/dev/null", O_RDWR) < 0) return errno;
    }
    return 0;
}

void open_missing_or_end() {
    if (int error = open_missing(); error != 0) {
        fprintf(stderr, "Error: cannot open /dev/null: %s\n", strerror(error));
        exit(1);
    }
}

}  // namespace standard_fds
