// SPDX-License-Identifier: Apache-2.0
// The kernel interfaces a program on the simulated board sees: the CPLD
// driver, i2c-dev with the buses' controllers, the I/O ports with each
// thread's privilege from iopl(2), and the faults injected into their
// transfers. Each request is answered as the kernel answers it (a
// result, an errno, the bytes copied back) and its fields go into the
// transaction log's entry handed in. Uses devices/, the argument records of
// wire/ and base/.
#ifndef SIM_ANSWER_H
#define SIM_ANSWER_H

#include <cstdint>
#include <string>

namespace boardsim {

// What a kernel call answers: a result, an errno, and the bytes copied back
// to the caller.
struct Answer {
    int32_t result = 0;
    int32_t error = 0;
    std::string out;
    uint32_t delay_ms = 0;  // a slow device: the answer leaves this much later

    static Answer fail(int error) { return {-1, error, {}}; }
};

}  // namespace boardsim

#endif
