// SPDX-License-Identifier: Apache-2.0
// How an ioctl's argument travels from the caller's memory to the simulated
// board and back: the copies in and out that the kernel's drivers make. Both
// simulated platforms (the socket one and the in-process one) use it, so the
// board sees the same request bytes whichever way it is reached.
#ifndef SIM_BACKEND_IOCTL_MARSHAL_H
#define SIM_BACKEND_IOCTL_MARSHAL_H

#include "wire.h"

namespace boardsim {

struct Marshal {
    unsigned long request;
    // Appends the argument bytes the driver would copy in.
    void (*copy_in)(unsigned long request, const void *arg, Writer &out);
    // Copies the board's answer back into the caller's memory.
    void (*copy_back)(unsigned long request, void *arg, const Reply &reply);
};

// i2c-dev's requests by their codes; any other request takes a flat record of
// the size its code encodes (the CPLD driver's), copied back whole on success.
const Marshal &marshal_of(unsigned long request);

}  // namespace boardsim

#endif
