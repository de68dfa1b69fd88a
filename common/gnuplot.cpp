// SPDX-License-Identifier: Apache-2.0
// Runs gnuplot as a child process and collects the picture it prints.

#include "gnuplot.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "atomic_file.h"

extern char **environ;

namespace gnuplot {

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
    if (text.size() < tail.size()) return false;
    std::string_view end = text.substr(text.size() - tail.size());
    for (size_t i = 0; i < tail.size(); ++i)
        if (tolower(static_cast<unsigned char>(end[i])) != tail[i]) return false;
    return true;
}

int error(const std::string &what) {
    fprintf(stderr, "Error: %s\n", what.c_str());
    return 1;
}

// An operating-system descriptor (a pipe end, the picture file) that closes
// itself; board devices go through the platform boundary instead.
class FdGuard {
  public:
    FdGuard() = default;
    explicit FdGuard(int fd) noexcept : fd_(fd) {}
    FdGuard(const FdGuard &) = delete;
    FdGuard &operator=(const FdGuard &) = delete;
    FdGuard &operator=(FdGuard &&other) noexcept {
        reset();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    ~FdGuard() { reset(); }
    int get() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset() noexcept {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// A pipe whose ends close themselves.
struct Pipe {
    FdGuard read;
    FdGuard write;
    bool open() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        read = FdGuard(fds[0]);
        write = FdGuard(fds[1]);
        return true;
    }
};

// While gnuplot runs, a write to its input after it has ended must fail with
// EPIPE instead of ending this process.
struct IgnoreSigpipe {
    struct sigaction old {};
    IgnoreSigpipe() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &old);
    }
    ~IgnoreSigpipe() { sigaction(SIGPIPE, &old, nullptr); }
};

// Feeds input to the child and collects its two outputs until both close;
// feeding stops early when the child stops reading.
void exchange(FdGuard &in, FdGuard &out, FdGuard &err, const std::string &input,
              std::string &picture, std::string &messages) {
    size_t sent = 0;
    if (input.empty()) in.reset();
    std::array<char, 65536> buffer;
    while (out.get() >= 0 || err.get() >= 0) {
        std::array<pollfd, 3> fds{
            {{in.get(), POLLOUT, 0}, {out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}}};
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) {
            ssize_t n = write(in.get(), input.data() + sent, input.size() - sent);
            if (n > 0) sent += static_cast<size_t>(n);
            if ((n < 0 && errno != EINTR && errno != EAGAIN) || sent == input.size()) in.reset();
        }
        for (auto [index, into] : {std::pair{1, &picture}, std::pair{2, &messages}}) {
            if (fds[index].revents == 0) continue;
            FdGuard &fd = index == 1 ? out : err;
            ssize_t n = read(fd.get(), buffer.data(), buffer.size());
            if (n > 0)
                into->append(buffer.data(), static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                fd.reset();
        }
    }
}

// The picture replaces the file whole, or leaves it as it was (a full disk
// never leaves a cut picture); a FIFO, a device or a directory named by
// mistake is refused untouched.
int write_file(const std::string &path, const std::string &bytes) {
    std::string why = atomic_file::replace(path, bytes, atomic_file::MODE_AS_OPEN);
    return why.empty() ? 0 : error(path + ": " + why);
}

}  // namespace

std::optional<std::string> terminal_for(std::string_view path, int width, int height) {
    std::string size = " size " + std::to_string(width) + "," + std::to_string(height);
    if (ends_with(path, ".png"))
        return "set terminal pngcairo" + size + " enhanced font 'DejaVu Sans,10'";
    if (ends_with(path, ".svg"))
        return "set terminal svg" + size + " enhanced font 'DejaVu Sans,10' background 'white'";
    return std::nullopt;
}

std::string quote(std::string_view text) {
    // Double quotes: gnuplot takes a backslash escape for every character
    // that could end or change the string there. (In single quotes a run of
    // doubled quotes, as in 'it''''s', is misread; a backquote left as it is
    // in double quotes runs a shell command.) \140 is a backquote: an octal
    // escape that starts with 1 is never read on into a digit after it.
    std::string q = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            q += {'\\', c};
        else if (c == '`')
            q += "\\140";
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            q += ' ';
        else
            q += c;
    }
    return q + "\"";
}

int draw(const std::string &script, const std::string &path) {
    Pipe in;
    Pipe out;
    Pipe err;
    if (!in.open() || !out.open() || !err.open())
        return error(std::string("pipe: ") + strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
    char name[] = "gnuplot";
    char *argv[] = {name, nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, name, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == ENOENT)
        return error(
            "gnuplot is not installed; it draws the pictures (Debian package gnuplot-nox)");
    if (rc != 0) return error(std::string("cannot run gnuplot: ") + strerror(rc));
    // Only the child keeps these ends, so each stream ends when it does.
    in.read.reset();
    out.write.reset();
    err.write.reset();

    std::string picture;
    std::string messages;
    {
        IgnoreSigpipe guard;
        exchange(in.write, out.read, err.read, script, picture, messages);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || picture.empty()) {
        while (!messages.empty() && (messages.back() == '\n' || messages.back() == ' '))
            messages.pop_back();
        return error("gnuplot failed" + (messages.empty() ? std::string() : ": " + messages));
    }
    return write_file(path, picture);
}

}  // namespace gnuplot
