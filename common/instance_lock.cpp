// SPDX-License-Identifier: Apache-2.0
#include "instance_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform.h"

namespace instance_lock {

namespace {

// A look by holder() holds a shared lock for a moment: the daemon tries
// again a few times before it takes the lock for busy.
constexpr int TRIES = 10;
constexpr auto RETRY_AFTER = std::chrono::milliseconds(10);

// Never waits on what stands at the path (a FIFO with no writer, a
// terminal), never follows a link and never takes a terminal for the
// daemon's own.
constexpr int OPEN_FLAGS = O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

// The largest text a daemon writes: "2147483647\n".
constexpr size_t MAX_PID_TEXT = 11;

// The PID a lock file's text names: a decimal from 1 to the largest pid_t,
// then at most a newline; 0 for anything else.
pid_t parse_pid(std::string_view text) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    // from_chars takes no '+', space or base prefix, a '-' gives a number
    // below 1, and a number beyond pid_t is out of range rather than cut
    // down to one that fits (4294967297 is not PID 1).
    pid_t pid = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || pid <= 0)
        return 0;
    return pid;
}

bool regular_file(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The PID the file names when that process runs (one of another user is
// there too: kill says EPERM); 0 otherwise. A file left by a daemon that is
// gone, or written by something else, names nobody.
pid_t running_holder(int fd) {
    char text[MAX_PID_TEXT + 1];
    ssize_t n = pread(fd, text, sizeof text, 0);
    if (n <= 0 || static_cast<size_t>(n) > MAX_PID_TEXT) return 0;
    pid_t pid = parse_pid({text, static_cast<size_t>(n)});
    if (pid > 0 && (kill(pid, 0) == 0 || errno == EPERM)) return pid;
    return 0;
}

void write_pid(int fd, pid_t self) {
    char text[24];
    int length = snprintf(text, sizeof text, "%d\n", static_cast<int>(self));
    if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, text, static_cast<size_t>(length), 0);
}

Taken unavailable(int error) {
    return Taken{Outcome::Unavailable, 0, strerror(error), error};
}

}  // namespace

Taken take(pid_t self) {
    if (plat_make_dir(DIR, 0755) < 0 && errno != EEXIST) return unavailable(errno);
    int fd = plat_open_file(PATH, O_RDWR | O_CREAT | OPEN_FLAGS, 0644);
    if (fd < 0) return unavailable(errno);
    if (!regular_file(fd)) {
        close(fd);
        return Taken{Outcome::Unavailable, 0, "Not a regular file", 0};
    }
    for (int attempt = 1;; ++attempt) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        int error = errno;
        if (error != EWOULDBLOCK || attempt == TRIES) {
            pid_t holder = running_holder(fd);
            close(fd);
            if (error != EWOULDBLOCK) return unavailable(error);
            return Taken{Outcome::Busy, holder, {}};
        }
        std::this_thread::sleep_for(RETRY_AFTER);
    }
    // The descriptor stays open, and the lock held, until the process ends.
    write_pid(fd, self);
    return Taken{Outcome::Held, 0, {}};
}

std::optional<pid_t> holder() {
    int fd = plat_open_file(PATH, O_RDONLY | OPEN_FLAGS, 0);
    if (fd < 0) return std::nullopt;
    // Anything but a regular file is no daemon's lock: a daemon runs
    // without the guard there.
    std::optional<pid_t> found;
    if (regular_file(fd)) {
        if (flock(fd, LOCK_SH | LOCK_NB) == 0)
            flock(fd, LOCK_UN);
        else if (errno == EWOULDBLOCK)
            found = running_holder(fd);
    }
    close(fd);
    return found;
}

}  // namespace instance_lock
