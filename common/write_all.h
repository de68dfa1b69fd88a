// SPDX-License-Identifier: Apache-2.0
// All of a text written to a descriptor, however many writes it takes.
// Only write(2) is called (no allocation, no lock, no stdio), so the daemon
// may use it on any thread and at any point of its start, and a signal
// handler may too, keeping errno as it found it.
#ifndef COMMON_WRITE_ALL_H
#define COMMON_WRITE_ALL_H

#include <cstddef>
#include <string_view>

// Writes text to fd, again after a write that a signal cut short (EINTR)
// and after each partial write. 0 once all of it is written; otherwise the
// errno value of the write that failed, which errno holds too (ENOSPC for a
// write that took nothing). written, when given, says how much went: all of
// it, or what went before the failure (a descriptor that would block fails
// with EAGAIN, and its writer waits and goes on from there).
int write_all(int fd, std::string_view text, size_t *written = nullptr);

#endif
