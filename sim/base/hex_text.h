// SPDX-License-Identifier: Apache-2.0
// Register addresses and values as the board's documents write them.
#ifndef SIM_HEX_TEXT_H
#define SIM_HEX_TEXT_H

#include <algorithm>
#include <cstdio>
#include <string>

namespace boardsim {

// "0x" and the value in hex, at least width digits (an unsigned value has
// at most eight).
inline std::string hex(unsigned value, int width = 0) {
    char text[16];
    snprintf(text, sizeof text, "0x%0*x", std::clamp(width, 0, 8), value);
    return text;
}

}  // namespace boardsim

#endif
