// SPDX-License-Identifier: Apache-2.0
#include "bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bounded_file {

namespace {

Text failure(std::string why) {
    Text t;
    t.error = std::move(why);
    return t;
}

}  // namespace

Text read_fd(int fd, std::size_t limit) {
    struct stat st {};
    if (fstat(fd, &st) < 0) return failure(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return failure("not a regular file");
    // The size is checked again while reading: the file may grow meanwhile,
    // and some regular files (sysfs, configfs, proc) report no size at all.
    std::string too_large = "larger than " + std::to_string(limit) + " bytes";
    if (static_cast<std::size_t>(st.st_size) > limit) return failure(too_large);
    Text t;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure(std::strerror(errno));
        }
        if (n == 0) break;
        if (t.text.size() + static_cast<std::size_t>(n) > limit) return failure(too_large);
        t.text.append(buf, static_cast<std::size_t>(n));
    }
    t.ok = true;
    return t;
}

Text read_path(const std::string &path, std::size_t limit) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failure(std::strerror(errno));
    Text t = read_fd(fd, limit);
    close(fd);
    return t;
}

}  // namespace bounded_file
