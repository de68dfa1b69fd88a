// SPDX-License-Identifier: Apache-2.0
#include "atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "terminal_text.h"
#include "write_all.h"

namespace atomic_file {

namespace {

// Every signal that ends a program by default, or that a program may catch
// to end itself, waits while the temporary file exists. Faults raised by the
// program's own code (SIGSEGV, SIGBUS...) cannot wait and are left alone.
class HeldSignals {
  public:
    HeldSignals() {
        sigset_t held;
        sigfillset(&held);
        for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
            sigdelset(&held, s);
        sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    ~HeldSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    HeldSignals(const HeldSignals &) = delete;
    HeldSignals &operator=(const HeldSignals &) = delete;

    // The SIGXFSZ that a write past the file size limit raised along with its
    // EFBIG: the failure is reported as such, so the signal is dropped rather
    // than ending the program once it is let through.
    void drop_file_size_signal() {
        if (sigismember(&previous_, SIGXFSZ)) return;  // held by the caller: theirs
        sigset_t pending;
        sigpending(&pending);
        if (!sigismember(&pending, SIGXFSZ)) return;
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, SIGXFSZ);
        const timespec now{};
        sigtimedwait(&only, nullptr, &now);
    }

  private:
    sigset_t previous_;
};

std::string system_reason(int error) {
    return std::strerror(error);
}

std::string directory_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The file path names once its symbolic links are followed.
struct Target {
    std::string path;  // "" when it cannot be written; why says why
    std::string why;
    bool exists = false;
    mode_t permissions = 0;
};

Target failure(std::string why) {
    Target t;
    t.why = std::move(why);
    return t;
}

Target resolve(const std::string &path) {
    std::string at = path;
    const uid_t me = geteuid();
    for (int links = 0;; ++links) {
        if (at.empty() || at.back() == '/')
            return failure(links == 0 ? "not a file name"
                                      : "it links to " + terminal_text::visible(at) +
                                            ", which is not a regular file");
        struct stat st {};
        if (lstat(at.c_str(), &st) != 0) {
            // A new file, whose directory must exist (said when the
            // temporary file cannot be made).
            if (errno == ENOENT) return {at, "", false, 0};
            return failure(system_reason(errno));
        }
        if (S_ISREG(st.st_mode)) return {at, "", true, static_cast<mode_t>(st.st_mode & 07777)};
        if (!S_ISLNK(st.st_mode))
            return failure(links == 0 ? "not a regular file"
                                      : "it links to " + terminal_text::visible(at) +
                                            ", which is not a regular file");
        if (links == MAX_LINKS) return failure(system_reason(ELOOP));
        if (st.st_uid != me && st.st_uid != 0)
            return failure("it is a symbolic link of user " + std::to_string(st.st_uid) +
                           ", not followed");
        char target[PATH_MAX];
        ssize_t n = readlink(at.c_str(), target, sizeof target);
        if (n < 0) return failure(system_reason(errno));
        if (static_cast<size_t>(n) == sizeof target) return failure(system_reason(ENAMETOOLONG));
        std::string next(target, static_cast<size_t>(n));
        at = next.starts_with('/') ? next : directory_of(at) + next;
    }
}

// Makes a new temporary file beside the target, with create_mode as open(2)
// applies it; its descriptor, or -1 with errno set.
int make_temporary(const std::string &target, mode_t create_mode, std::string &temp) {
    static constexpr char LETTERS[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::string dir = directory_of(target);
    const std::string name = target.substr(dir.size());
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char bytes[6];
        if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return -1;
        std::string random;
        for (unsigned char b : bytes)
            random += LETTERS[b % (sizeof LETTERS - 1)];
        temp = dir + temporary_name(name, random);
        int fd =
            open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

std::string temporary_name(std::string_view name, std::string_view random) {
    // "." + NAME + "." + random within NAME_MAX; a cut never splits a UTF-8
    // character.
    const size_t room = NAME_MAX - 2 - random.size();
    if (name.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name = name.substr(0, cut);
    }
    std::string temp = ".";
    temp.append(name).append(".").append(random);
    return temp;
}

std::string replace(const std::string &path, std::string_view text, mode_t mode) {
    HeldSignals held;
    const Target target = resolve(path);
    if (target.path.empty()) return target.why;

    const bool as_open = mode == MODE_AS_OPEN;
    std::string temp;
    int fd = make_temporary(target.path, as_open && !target.exists ? 0666 : 0600, temp);
    if (fd < 0) return system_reason(errno);
    int error = 0;
    if (!as_open || target.exists)
        error = fchmod(fd, as_open ? target.permissions : mode) < 0 ? errno : 0;
    if (error == 0) error = write_all(fd, text);
    // A write error may only show at close (a full disk on some file systems).
    if (close(fd) < 0 && error == 0) error = errno;
    if (error == 0 && rename(temp.c_str(), target.path.c_str()) < 0) error = errno;
    if (error == 0) return "";
    unlink(temp.c_str());
    if (error == EFBIG) held.drop_file_size_signal();
    return system_reason(error);
}

}  // namespace atomic_file
