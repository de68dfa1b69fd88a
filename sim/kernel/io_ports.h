// SPDX-License-Identifier: Apache-2.0
// The x86 I/O ports as a program sees them: inb, inl, outb and outl work
// only in a thread whose I/O privilege level iopl(2) has raised to 3, and
// fault in any other (the answer is EPERM). The privilege belongs to one
// thread: a thread inherits it only from the thread that creates it, which
// the board does not see, so every other thread starts without it. A port
// that no device owns keeps the last value written to it.
#ifndef SIM_IO_PORTS_H
#define SIM_IO_PORTS_H

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "answer.h"
#include "faults.h"

namespace boardsim {

class IoPorts {
  public:
    // iopl(level) in thread tid of process pid: EINVAL outside 0 to 3,
    // EPERM when a fault refuses it.
    Answer iopl(pid_t pid, pid_t tid, int level, Faults &faults);
    // Whether that thread may use the ports.
    bool privileged(pid_t pid, pid_t tid) const { return privileged_.contains({pid, tid}); }

    // The last value written to a port that no device owns; 0 before any.
    uint32_t latched(uint16_t port) const;
    void latch(uint16_t port, uint32_t value) { ports_[port] = value; }

  private:
    std::set<std::pair<pid_t, pid_t>> privileged_;
    std::map<uint16_t, uint32_t> ports_;
};

}  // namespace boardsim

#endif
