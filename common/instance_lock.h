// SPDX-License-Identifier: Apache-2.0
// One smartfan at a time: the daemon holds the kernel's flock on a file under
// /run (under the board's root on the simulated board) for its whole life,
// with its PID written in the file. The lock, not the file's presence, is
// what counts: a daemon that was killed leaves the file, but the kernel has
// let go of its lock, so the next one starts.
//
// Whatever else stands at the path (a FIFO, a directory, a symbolic link, a
// device) is never waited on nor followed: it is no lock.
#ifndef COMMON_INSTANCE_LOCK_H
#define COMMON_INSTANCE_LOCK_H

#include <sys/types.h>

#include <optional>
#include <string>

namespace instance_lock {

inline constexpr const char *DIR = "/run/smartfan";
inline constexpr const char *PATH = "/run/smartfan/smartfan.lock";

enum class Outcome {
    Held,         // this process holds the lock until it ends
    Busy,         // another process holds it
    Unavailable,  // no lock could be made (no writable /run, not a regular file)
};

struct Taken {
    Outcome outcome;
    pid_t holder = 0;  // Busy: the running process the file names, 0 when none
    std::string why;   // Unavailable: the reason, "Not a regular file" or the system's
    int error = 0;     // Unavailable: the system's errno behind why, 0 for "Not a regular file"
};

// The daemon's lock, taken for the rest of the process's life, with self
// written into the file. The directory is made when missing.
Taken take(pid_t self);

// The PID of the daemon that holds the lock (0 when the file names no
// running process), or nothing when none holds it. Looks without making
// anything; the lock is tried for a moment only, and take() waits that
// moment out.
std::optional<pid_t> holder();

}  // namespace instance_lock

#endif
