// SPDX-License-Identifier: Apache-2.0
// Owns one descriptor opened through the platform boundary and closes it on
// every path out of the scope that opened it.
#ifndef BOARD_FD_GUARD_H
#define BOARD_FD_GUARD_H

#include <cerrno>
#include <type_traits>
#include <utility>

#include "platform.h"

namespace board {

class FdGuard {
  public:
    explicit FdGuard(int fd) noexcept : fd_(fd) {}
    FdGuard(FdGuard &&other) noexcept : fd_(other.release()) {}
    FdGuard &operator=(FdGuard &&other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    FdGuard(const FdGuard &) = delete;
    FdGuard &operator=(const FdGuard &) = delete;
    ~FdGuard() { reset(); }

    static FdGuard open(const char *path, int flags) noexcept {
        return FdGuard(plat_open(path, flags));
    }

    bool valid() const noexcept { return fd_ >= 0; }
    int get() const noexcept { return fd_; }

    // Hands the descriptor to the caller, who closes it.
    int release() noexcept { return std::exchange(fd_, -1); }

    // Closes now; a caller that must close before it prints uses this.
    // errno stays as the failed call before the close left it, so that the
    // caller learns why an operation failed, not how its cleanup went.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) {
            int saved = errno;
            plat_close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }

  private:
    int fd_;
};

static_assert(std::is_nothrow_move_constructible_v<FdGuard>);
static_assert(std::is_nothrow_move_assignable_v<FdGuard>);

}  // namespace board

#endif
