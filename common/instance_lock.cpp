// SPDX-License-Identifier: Apache-2.0
#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform.h"

namespace instance_lock {

namespace {

// A look by holder() holds a shared lock for a moment: the daemon tries
// again a few times before it takes the lock for busy.
constexpr int TRIES = 10;
constexpr auto RETRY_AFTER = std::chrono::milliseconds(10);

// The PID at the start of the file: 0 when there is none.
pid_t read_pid(int fd) {
    char text[24] = {};
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    char *end = nullptr;
    long pid = strtol(text, &end, 10);
    return end != text && *end == '\n' && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

void write_pid(int fd, pid_t self) {
    char text[24];
    int length = snprintf(text, sizeof text, "%d\n", static_cast<int>(self));
    if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, text, static_cast<size_t>(length), 0);
}

Taken unavailable(int error) {
    return Taken{Outcome::Unavailable, 0, error};
}

}  // namespace

Taken take(pid_t self) {
    if (plat_make_dir(DIR, 0755) < 0 && errno != EEXIST) return unavailable(errno);
    int fd = plat_open_file(PATH, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return unavailable(errno);
    for (int attempt = 1;; ++attempt) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        int error = errno;
        if (error != EWOULDBLOCK || attempt == TRIES) {
            pid_t holder = read_pid(fd);
            close(fd);
            if (error != EWOULDBLOCK) return unavailable(error);
            return Taken{Outcome::Busy, holder, 0};
        }
        std::this_thread::sleep_for(RETRY_AFTER);
    }
    // The descriptor stays open, and the lock held, until the process ends.
    write_pid(fd, self);
    return Taken{Outcome::Held, 0, 0};
}

std::optional<pid_t> holder() {
    int fd = plat_open_file(PATH, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) return std::nullopt;
    std::optional<pid_t> found;
    if (flock(fd, LOCK_SH | LOCK_NB) == 0)
        flock(fd, LOCK_UN);
    else if (errno == EWOULDBLOCK)
        found = read_pid(fd);
    close(fd);
    return found;
}

}  // namespace instance_lock
