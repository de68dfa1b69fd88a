// SPDX-License-Identifier: Apache-2.0
#include "private_netns.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace netns {

namespace {

std::string failed(const std::string &what, int err = errno) {
    return what + ": " + std::strerror(err);
}

// Writes text to a file of /proc/self; "" or why not.
std::string write_proc(const char *path, const std::string &text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return failed(std::string("open ") + path);
    ssize_t n = write(fd, text.data(), text.size());
    int err = errno;
    close(fd);
    if (n != static_cast<ssize_t>(text.size())) return failed(std::string("write ") + path, err);
    return "";
}

// A user namespace in which the caller keeps its own user and group ids, so
// the files it makes and the permissions it meets stay as they were outside;
// it holds the capabilities that the new network namespace asks for.
std::string enter_user_and_network() {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) < 0)
        return failed("unshare(CLONE_NEWUSER|CLONE_NEWNET)");
    auto same_inside = [](unsigned id) {
        return std::to_string(id) + " " + std::to_string(id) + " 1";
    };
    // The group map may only be written once setgroups is refused.
    std::string why = write_proc("/proc/self/setgroups", "deny");
    if (why.empty()) why = write_proc("/proc/self/uid_map", same_inside(uid));
    if (why.empty()) why = write_proc("/proc/self/gid_map", same_inside(gid));
    return why;
}

std::string bring_loopback_up() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failed("socket");
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    std::string why;
    if (ioctl(fd, SIOCGIFFLAGS, &ifr) < 0) {
        why = failed("SIOCGIFFLAGS lo");
    } else {
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
        if (ioctl(fd, SIOCSIFFLAGS, &ifr) < 0) why = failed("SIOCSIFFLAGS lo");
    }
    close(fd);
    return why;
}

}  // namespace

std::string enter_private() {
    // A privileged process makes the network namespace alone; any other one
    // (or one whose privilege a container took away) goes through a user
    // namespace of its own.
    if (unshare(CLONE_NEWNET) < 0) {
        std::string why = failed("unshare(CLONE_NEWNET)");
        if (errno != EPERM) return why;
        if (std::string also = enter_user_and_network(); !also.empty()) return why + "; " + also;
    }
    return bring_loopback_up();
}

std::string enter_private_tmp(const std::vector<std::string> &keep) {
    if (unshare(CLONE_NEWNS) < 0) return failed("unshare(CLONE_NEWNS)");
    // What is mounted here from now on stays here.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0)
        return failed("mount --make-rprivate /");
    // The /tmp underneath stays reachable through this descriptor.
    const int old_tmp = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (old_tmp < 0) return failed("open /tmp");
    std::string why;
    if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") < 0)
        why = failed("mount -t tmpfs tmpfs /tmp");
    for (const std::string &tree : keep) {
        if (!why.empty()) break;
        if (!tree.starts_with("/tmp/")) continue;
        std::error_code ec;
        std::filesystem::create_directories(tree, ec);
        if (ec) {
            why = "mkdir -p " + tree + ": " + ec.message();
            break;
        }
        const std::string below = "/proc/self/fd/" + std::to_string(old_tmp) + "/" + tree.substr(5);
        if (mount(below.c_str(), tree.c_str(), nullptr, MS_BIND | MS_REC, nullptr) < 0)
            why = failed("mount --rbind " + tree);
    }
    close(old_tmp);
    return why;
}

}  // namespace netns
