// SPDX-License-Identifier: Apache-2.0
#include "atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace atomic_file {

namespace {

// The signals that end a program by default while it writes (Ctrl-C, a
// hang-up, a termination request) wait until the temporary file has been
// renamed or removed.
class HeldSignals {
  public:
    HeldSignals() {
        sigset_t held;
        sigemptyset(&held);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            sigaddset(&held, s);
        sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    ~HeldSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    HeldSignals(const HeldSignals &) = delete;
    HeldSignals &operator=(const HeldSignals &) = delete;

  private:
    sigset_t previous_;
};

std::string system_reason() {
    return std::strerror(errno);
}

// Writes all of text to fd.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Fills the temporary file fd and closes it; why not otherwise.
std::string fill(int fd, std::string_view text, mode_t mode) {
    std::string why;
    if (fchmod(fd, mode) < 0 || !write_all(fd, text)) why = system_reason();
    // A write error may only show at close (a full disk on some file systems).
    if (close(fd) < 0 && why.empty()) why = system_reason();
    return why;
}

}  // namespace

std::string replace(const std::string &path, std::string_view text, mode_t mode) {
    if (path.empty() || path.back() == '/') return "not a file name";
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return "not a regular file";
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = dir + "." + name + ".XXXXXX";

    HeldSignals held;
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return system_reason();
    std::string why = fill(fd, text, mode);
    if (why.empty() && rename(temp.c_str(), path.c_str()) < 0) why = system_reason();
    if (!why.empty()) unlink(temp.c_str());
    return why;
}

}  // namespace atomic_file
