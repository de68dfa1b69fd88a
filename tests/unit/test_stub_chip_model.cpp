// SPDX-License-Identifier: Apache-2.0
// The stub register chip answers as a chip of the kernel's i2c-stub: each
// sequence of SMBus transactions below gives the results and bytes that
// i2c-stub gives for it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i2c_node.h"
#include "sim_fixture.h"

namespace {

using sim_test::SimBoardTest;

// Short names for the transfer direction, so each row of the table below fits on one line.
constexpr uint8_t R = I2C_SMBUS_READ;
constexpr uint8_t W = I2C_SMBUS_WRITE;

// One transaction: the union's bytes going in (byte: [b]; word: [low, high];
// block: [count, data...]) and, for reads, coming back.
struct Step {
    uint8_t rw;
    // The SMBus transaction kind, one of the I2C_SMBUS_* sizes, which decides how the chip reads
    // the union.
    uint32_t size;
    uint8_t command;
    // Bytes copied to the start of the union's block before the call. The union's byte and word
    // members share that storage, so {0xCD, 0xAB} is read as a word by a WORD_DATA write.
    std::vector<uint8_t> in;
    // Expected errno of the transfer; 0 means it succeeds.
    int err;
    // Bytes expected at the start of the union afterwards. An empty list means nothing is checked,
    // as for every write.
    std::vector<uint8_t> out;
};

// A named run of steps against one chip, each step seeing the state the earlier ones left.
struct Sequence {
    const char *what;
    std::vector<Step> steps;
};

class StubChip : public SimBoardTest {};

TEST_F(StubChip, Sequences_AnswerAsI2cStub) {
    const Sequence sequences[] = {
        {"byte access uses the low byte of the word",
         {{W, I2C_SMBUS_WORD_DATA, 0x10, {0xCD, 0xAB}, 0, {}},
          {R, I2C_SMBUS_BYTE_DATA, 0x10, {}, 0, {0xCD}},
          {W, I2C_SMBUS_BYTE_DATA, 0x10, {0x12}, 0, {}},
          {R, I2C_SMBUS_WORD_DATA, 0x10, {}, 0, {0x12, 0xAB}}}},
        {"byte data sets the pointer to command + 1; receive byte advances it",
         {{W, I2C_SMBUS_BYTE_DATA, 0x21, {0x77}, 0, {}},
          {W, I2C_SMBUS_BYTE_DATA, 0x22, {0x88}, 0, {}},
          {R, I2C_SMBUS_BYTE_DATA, 0x20, {}, 0, {0x00}},
          {R, I2C_SMBUS_BYTE, 0, {}, 0, {0x77}},
          {R, I2C_SMBUS_BYTE, 0, {}, 0, {0x88}}}},
        {"send byte sets the pointer",
         {{W, I2C_SMBUS_BYTE_DATA, 0x31, {0x5A}, 0, {}},
          {W, I2C_SMBUS_BYTE, 0x31, {}, 0, {}},
          {R, I2C_SMBUS_BYTE, 0, {}, 0, {0x5A}}}},
        {"word access leaves the pointer alone",
         {{W, I2C_SMBUS_BYTE, 0x41, {}, 0, {}},
          {W, I2C_SMBUS_WORD_DATA, 0x50, {0x01, 0x02}, 0, {}},
          {W, I2C_SMBUS_BYTE_DATA, 0x41, {0x99}, 0, {}},
          {W, I2C_SMBUS_BYTE, 0x41, {}, 0, {}},
          {R, I2C_SMBUS_WORD_DATA, 0x50, {}, 0, {0x01, 0x02}},
          {R, I2C_SMBUS_BYTE, 0, {}, 0, {0x99}}}},
        {"pointer after register 0xff wraps to 0x00",
         {{W, I2C_SMBUS_BYTE_DATA, 0x00, {0x42}, 0, {}},
          {R, I2C_SMBUS_BYTE_DATA, 0xFF, {}, 0, {0x00}},
          {R, I2C_SMBUS_BYTE, 0, {}, 0, {0x42}}}},
        {"block read before any block write",
         {{R, I2C_SMBUS_BLOCK_DATA, 0x60, {}, EOPNOTSUPP, {}}}},
        {"block kept per command; its word is first byte << 8 | length",
         {{W, I2C_SMBUS_BLOCK_DATA, 0x60, {3, 1, 2, 3}, 0, {}},
          {R, I2C_SMBUS_BLOCK_DATA, 0x60, {}, 0, {3, 1, 2, 3}},
          {R, I2C_SMBUS_WORD_DATA, 0x60, {}, 0, {0x03, 0x01}},
          {R, I2C_SMBUS_BLOCK_DATA, 0x61, {}, EOPNOTSUPP, {}}}},
        {"a shorter block write keeps the longest length",
         {{W, I2C_SMBUS_BLOCK_DATA, 0x60, {3, 1, 2, 3}, 0, {}},
          {W, I2C_SMBUS_BLOCK_DATA, 0x60, {2, 9, 8}, 0, {}},
          {R, I2C_SMBUS_BLOCK_DATA, 0x60, {}, 0, {3, 9, 8, 3}},
          {R, I2C_SMBUS_WORD_DATA, 0x60, {}, 0, {0x03, 0x09}}}},
        {"block write of 0 or above 32 bytes",
         {{W, I2C_SMBUS_BLOCK_DATA, 0x60, {0}, EINVAL, {}},
          {W, I2C_SMBUS_BLOCK_DATA, 0x60, {33}, EINVAL, {}},
          {R, I2C_SMBUS_BLOCK_DATA, 0x60, {}, EOPNOTSUPP, {}}}},
        {"quick", {{W, I2C_SMBUS_QUICK, 0, {}, 0, {}}, {R, I2C_SMBUS_QUICK, 0, {}, 0, {}}}},
        {"I2C block on the stub's own bus, clipped at the last register",
         {{W, I2C_SMBUS_I2C_BLOCK_DATA, 0xFE, {3, 0x11, 0x22, 0x33}, 0, {}},
          {R, I2C_SMBUS_I2C_BLOCK_DATA, 0xFE, {4}, 0, {2, 0x11, 0x22}},
          {R, I2C_SMBUS_BYTE_DATA, 0x00, {}, 0, {0x00}}}},
        {"I2C block of more than 32 bytes, read or write",
         {{W, I2C_SMBUS_I2C_BLOCK_DATA, 0x00, {33}, EINVAL, {}},
          {R, I2C_SMBUS_I2C_BLOCK_DATA, 0x00, {255}, EINVAL, {}},
          {R, I2C_SMBUS_I2C_BLOCK_DATA, 0x00, {32}, 0, {32}}}},
        {"process calls", {{W, I2C_SMBUS_PROC_CALL, 0, {0, 0}, EOPNOTSUPP, {}}}},
    };
    // Each sequence gets its own chip at bus 40, address 0x50, added before and removed after. The
    // sequences depend on this: "block write of 0 or above 32 bytes" expects EOPNOTSUPP at 0x60,
    // which an earlier sequence had written.
    for (const Sequence &seq : sequences) {
        SCOPED_TRACE(seq.what);
        board.ctl_ok("i2c add 40 0x50");
        board::FdGuard fd = sim_test::open_node(40, 0x50);
        for (size_t i = 0; i < seq.steps.size(); ++i) {
            const Step &s = seq.steps[i];
            // Zeroed so that bytes past `in` are 0. An I2C block read passes only {4}, the number
            // of bytes wanted, in block[0].
            i2c_smbus_data d{};
            std::copy(s.in.begin(), s.in.end(), d.block);
            sim_test::Xfer x = sim_test::smbus(fd.get(), s.rw, s.command, s.size, &d);
            // strerrorname_np names the errno that came back, so a failure shows EINVAL rather
            // than a bare number.
            EXPECT_EQ(x.err, s.err) << "step " << i << ": " << strerrorname_np(x.err);
            if (!s.out.empty()) {
                // Only the first out.size() bytes are compared. For a block read these are the
                // count and then the data, e.g. {3, 1, 2, 3}.
                EXPECT_EQ(std::vector<uint8_t>(d.block, d.block + s.out.size()), s.out)
                    << "step " << i;
            }
        }
        // The node's descriptor is closed before the chip it belongs to is removed.
        fd.reset();
        board.ctl_ok("i2c remove 40 0x50");
    }
}

TEST_F(StubChip, SetRegister_ReadBackAsWord) {
    board.ctl_ok("i2c add 23 0x4e");
    // Sets register 0x6e of the chip at bus 23, address 0x4e, to the whole 16-bit value 0xbeef,
    // which the word read below must return unchanged.
    board.ctl_ok("set i2c 23 0x4e 0x6e 0xbeef");
    board::FdGuard fd = sim_test::open_node(23, 0x4e);
    i2c_smbus_data d{};
    EXPECT_EQ(sim_test::smbus(fd.get(), R, 0x6e, I2C_SMBUS_WORD_DATA, &d).result, 0);
    EXPECT_EQ(d.word, 0xbeef);
    // Registers run from 0x00 to 0xff, so 0x100 is refused, with boardctl status 2.
    EXPECT_EQ(board.ctl("set i2c 23 0x4e 0x100 0").status, 2);
}

}  // namespace
