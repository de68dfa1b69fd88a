// SPDX-License-Identifier: Apache-2.0
// The controller's functionality word in words, as boardctl buses shows it.

#include <gtest/gtest.h>
#include <linux/i2c.h>

#include <string>
#include <vector>

#include "bus_node.h"

namespace {

using Words = std::vector<std::string>;

TEST(BusNodeAbilities, WordsOfFunctionality) {
    struct Case {
        uint64_t funcs;
        Words words;
    };
    const Case cases[] = {
        {0, {}},
        // A read and write pair is one word; either half alone says which.
        {I2C_FUNC_SMBUS_BYTE, {"byte"}},
        {I2C_FUNC_SMBUS_READ_BYTE, {"byte (read only)"}},
        {I2C_FUNC_SMBUS_WRITE_BYTE, {"byte (write only)"}},
        {I2C_FUNC_SMBUS_WRITE_BLOCK_DATA | I2C_FUNC_SMBUS_WORD_DATA,
         {"word data", "block data (write only)"}},
        {I2C_FUNC_SMBUS_READ_I2C_BLOCK, {"I2C block (read only)"}},
        // An i801 chipset controller: every SMBus transfer, no plain I2C.
        {I2C_FUNC_SMBUS_PEC | I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE |
             I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_WORD_DATA | I2C_FUNC_SMBUS_BLOCK_DATA |
             I2C_FUNC_SMBUS_I2C_BLOCK | I2C_FUNC_SMBUS_HOST_NOTIFY,
         {"SMBus quick", "byte", "byte data", "word data", "block data", "I2C block", "PEC",
          "host notify"}},
        // An I2C controller and what i2c-core emulates on it; the older
        // emulation word has no SMBus block read.
        {I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL,
         {"I2C", "SMBus quick", "byte", "byte data", "word data", "process call",
          "block data (write only)", "I2C block", "PEC"}},
        {I2C_FUNC_I2C | I2C_FUNC_10BIT_ADDR | I2C_FUNC_PROTOCOL_MANGLING | I2C_FUNC_NOSTART |
             I2C_FUNC_SLAVE,
         {"I2C", "10-bit addresses", "protocol mangling", "no start", "slave"}},
        // Bits no ability names are left out.
        {0xC0000000u | I2C_FUNC_SMBUS_QUICK, {"SMBus quick"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bus_node::abilities(c.funcs), c.words) << std::hex << c.funcs;
}

}  // namespace
