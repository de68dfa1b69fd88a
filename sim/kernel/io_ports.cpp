// SPDX-License-Identifier: Apache-2.0
// The I/O privilege of each thread and the ports no device owns.

#include "io_ports.h"

#include <cerrno>

namespace boardsim {

Answer IoPorts::iopl(pid_t pid, pid_t tid, int level, Faults &faults) {
    if (level < 0 || level > 3) return Answer::fail(EINVAL);
    if (faults.hit(FaultKind::Iopl)) return Answer::fail(EPERM);
    if (level == 3)
        privileged_.insert({pid, tid});
    else
        privileged_.erase({pid, tid});
    return {};
}

uint32_t IoPorts::latched(uint16_t port) const {
    auto it = ports_.find(port);
    return it == ports_.end() ? 0 : it->second;
}

}  // namespace boardsim
