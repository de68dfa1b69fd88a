// SPDX-License-Identifier: Apache-2.0
#include "device_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace device_error {

namespace {

// Errors of opening a node: the node's path is the place to name.
bool at_node(int error) {
    // Turns an errno value into text for a board failure. at_node picks out the open errors that
    // belong to the device node's path. i2c_reason gives the I2C adapters' codes their own words
    // and falls back to strerror for the rest. i2c and cpld put the device's place in front of
    // either. hex writes register numbers with a minimum count of digits.
    switch (error) {
        case ENOENT:
        case EACCES:
        case EPERM:
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
        case EMFILE:
        case ENFILE:
        case EROFS:
        case EISDIR:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The adapters' codes as the kernel's I2C fault codes describe them.
std::string i2c_reason(int error) {
    switch (error) {
        // Both codes are reported as no acknowledge.
        case ENXIO:
        case EREMOTEIO:
            return "no acknowledge";
        case EBADMSG:
            return "bad PEC";
        case ETIMEDOUT:
            return "timed out";
        case EOPNOTSUPP:
            return "the controller cannot make this transfer";
        case EBUSY:
            return "busy: a kernel driver holds the address, or the bus stays busy";
        case EAGAIN:
            return "arbitration lost";
        case EPROTO:
            return "the device broke the SMBus protocol";
        case ESHUTDOWN:
            return "the controller is suspended";
        case EIO:
            return "I/O error (the transfer failed or stopped short)";
        default:
            return strerror(error);
    }
}

std::string hex(unsigned value, int digits) {
    char text[16];
    // digits is a minimum, so 0x125 with 2 digits still prints all three: "0x125".
    snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

std::string i2c(int bus, int addr, const std::string &item, int error) {
    std::string place = "bus " + std::to_string(bus) + " address " +
                        hex(static_cast<unsigned>(addr)) + (item.empty() ? "" : " " + item);
    // For an open error, the node path and strerror's text replace the I2C words.
    if (at_node(error)) return place + ": /dev/i2c-" + std::to_string(bus) + ": " + strerror(error);
    return place + ": " + i2c_reason(error);
}

std::string cpld_reason(int error) {
    return at_node(error) ? std::string("/dev/cpld: ") + strerror(error) : strerror(error);
}

std::string cpld(int reg, int error) {
    return "CPLD register " + hex(static_cast<unsigned>(reg), 3) + ": " + cpld_reason(error);
}

}  // namespace device_error
