// SPDX-License-Identifier: Apache-2.0
// A network namespace of the calling process's own, with only its loopback
// up: whatever the process and its children bind or send on 127.0.0.1 stays
// between them, so two runs of the daemon, its tests or a demonstration never
// meet on the supervisor's port. Unix sockets are paths in the file system and
// are reached from inside as before.
#ifndef TESTS_PRIVATE_NETNS_H
#define TESTS_PRIVATE_NETNS_H

#include <string>
#include <vector>

namespace netns {

// Moves the calling thread, and every process it starts afterwards, into a
// new network namespace and brings its loopback interface up. Call it before
// the process starts any thread: an unprivileged process needs a user
// namespace for it, which only a single-threaded process may enter.
// Returns "" on success, or why the namespace could not be made.
std::string enter_private();

// Moves the calling thread, and every process it starts afterwards, into a
// mount namespace of its own with an empty tmpfs on /tmp: the paths that
// programs take for granted there (the simulated board's default socket
// /tmp/boardsim-UID/boardsim.sock) are its alone. Needs the privilege that
// enter_private gives an unprivileged caller, so call it after that, before
// any thread starts. The trees in keep (the source and build trees) that
// lie under /tmp are bound into the new one at the same paths, so that a
// checkout in /tmp still reaches its programs and scripts. Returns "" on
// success, or why not.
std::string enter_private_tmp(const std::vector<std::string> &keep);

}  // namespace netns

#endif
