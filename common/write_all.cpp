// SPDX-License-Identifier: Apache-2.0
#include "write_all.h"

#include <unistd.h>

#include <cerrno>

int write_all(int fd, std::string_view text, size_t *written) {
    size_t done = 0;
    int error = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that took nothing counts as ENOSPC, so the loop ends instead of spinning on
            // a descriptor that accepts no bytes.
            error = n < 0 ? errno : ENOSPC;
            errno = error;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Counts only the bytes that went before a failure, so a writer that got EAGAIN can go on from
    // this offset.
    if (written != nullptr) *written = done;
    return error;
}
