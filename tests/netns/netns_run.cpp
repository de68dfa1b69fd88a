// SPDX-License-Identifier: Apache-2.0
// netns-run: runs a command in a network namespace of its own with only the
// loopback interface up, so that what it binds or sends on 127.0.0.1 (the
// supervisor's UDP port 11000 above all) is its alone.
//
//   netns-run COMMAND [ARGUMENT...]
//
// The command replaces netns-run, so it receives the caller's signals and its
// exit status is netns-run's. Exit status 125 when no namespace can be made
// (the reason on standard error), 126 when the command cannot be run, 127
// when it is not found.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "private_netns.h"

namespace {

constexpr char USAGE[] =
    "Usage: netns-run COMMAND [ARGUMENT...]\n"
    "Runs COMMAND in a network namespace of its own with only its loopback interface up:\n"
    "what it binds or sends on 127.0.0.1 meets nothing outside it. Unix sockets (paths)\n"
    "are reached as before. As root the namespace is made directly, otherwise inside a\n"
    "user namespace that keeps the caller's user and group ids.\n"
    "Exit status: the command's; 125 when no namespace can be made, 126 when COMMAND\n"
    "cannot be run, 127 when it is not found.\n";

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fputs(USAGE, stderr);
        return 125;
    }
    const std::string first = argv[1];
    if (first == "-h" || first == "--help") {
        std::fputs(USAGE, stdout);
        return 0;
    }
    int start = first == "--" ? 2 : 1;
    if (start >= argc) {
        std::fputs(USAGE, stderr);
        return 125;
    }
    if (std::string why = netns::enter_private(); !why.empty()) {
        std::fprintf(stderr, "netns-run: cannot make a private network namespace: %s\n",
                     why.c_str());
        return 125;
    }
    execvp(argv[start], argv + start);
    const int err = errno;
    std::fprintf(stderr, "netns-run: %s: %s\n", argv[start], std::strerror(err));
    return err == ENOENT ? 127 : 126;
}
