// SPDX-License-Identifier: Apache-2.0
// Power-supply telemetry: the PMBus words decoded into milli-units, the
// presence test before any transfer, a failed read that leaves the record
// alone, the CPLD status bits, and the guard of the raw word access.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "board/board.h"
#include "sim_fixture.h"

namespace {

using sim_test::SimBoardTest;

using PsuTelemetry = SimBoardTest;

// A record no successful read would produce, to see whether it was touched.
constexpr psu_info UNTOUCHED = {-1, -2, -3, -4, -5, -6, -7};

bool same(const psu_info &a, const psu_info &b) {
    return a.vin == b.vin && a.iin == b.iin && a.vout == b.vout && a.iout == b.iout &&
           a.pout == b.pout && a.pin == b.pin && a.temperature == b.temperature;
}

// Whether any I2C device node was opened (the presence register lives in the CPLD).
bool touched_i2c(const std::vector<sim_test::Json> &entries) {
    for (const std::string &line : sim_test::i2c_log(entries))
        if (line.find("/dev/i2c") != std::string::npos) return true;
    return false;
}

TEST_F(PsuTelemetry, GetPsuInfo_Words_DecodedIntoMilliUnits) {
    // The words of supply 0, then the record they give.
    struct Case {
        uint16_t vin, iin, vout, iout, pout, pin, temp;
        psu_info expected;
    };
    const Case cases[] = {
        // 230 V in, 11.75 A in, 12.00 V out, 35.5 degrees.
        {0xF398,
         0xD2F0,
         0x1800,
         0xD2F0,
         0xF398,
         0xF398,
         0xF08E,
         {230000, 11750, 12000, 11750, 230000, 230000, 35}},
        // The largest LINEAR11 readings stop at the largest value ending in 0
        // instead of wrapping negative; the smallest at its mirror.
        {0x6907,
         0x6907,
         0x0000,
         0x6C00,
         0x6907,
         0x6907,
         0x0000,
         {2147483640, 2147483640, 0, -2147483640, 2147483640, 2147483640, 0}},
        // Negative readings and exponents truncate toward zero.
        {0xF001, 0xFFFF, 0x0001, 0xF7FF, 0x0000, 0x0001, 0xF7FF, {250, -500, 0, -250, 0, 1000, 0}},
    };
    for (const Case &c : cases) {
        const std::pair<int, uint16_t> words[] = {{0x88, c.vin},  {0x89, c.iin},  {0x8B, c.vout},
                                                  {0x8C, c.iout}, {0x96, c.pout}, {0x97, c.pin},
                                                  {0x8D, c.temp}};
        for (auto [cmd, word] : words)
            board.ctl_ok("set i2c 12 0x5a " + std::to_string(cmd) + " " + std::to_string(word));
        psu_info info = UNTOUCHED;
        EXPECT_EQ(getPsuInfo(0, &info), 0);
        EXPECT_EQ(info.vin, c.expected.vin) << std::hex << c.vin;
        EXPECT_EQ(info.iin, c.expected.iin) << std::hex << c.iin;
        EXPECT_EQ(info.vout, c.expected.vout) << std::hex << c.vout;
        EXPECT_EQ(info.iout, c.expected.iout) << std::hex << c.iout;
        EXPECT_EQ(info.pout, c.expected.pout) << std::hex << c.pout;
        EXPECT_EQ(info.pin, c.expected.pin) << std::hex << c.pin;
        EXPECT_EQ(info.temperature, c.expected.temperature) << std::hex << c.temp;

        int millivolt = -1;
        EXPECT_EQ(read_psu_vin(0, &millivolt), 0);
        EXPECT_EQ(millivolt, c.expected.vin) << std::hex << c.vin;
    }
}

TEST_F(PsuTelemetry, GetPsuInfo_SevenWordsInOrderFromTheSupplysBus) {
    uint64_t mark = board.last_seq();
    psu_info info{};
    ASSERT_EQ(getPsuInfo(1, &info), 0);
    std::vector<std::string> reads;
    for (const std::string &line : sim_test::i2c_log(board.log_since(mark)))
        if (line.rfind("read word_data", 0) == 0) reads.push_back(line.substr(0, 19));
    EXPECT_EQ(reads, (std::vector<std::string>{"read word_data 0x88", "read word_data 0x89",
                                               "read word_data 0x8b", "read word_data 0x8c",
                                               "read word_data 0x96", "read word_data 0x97",
                                               "read word_data 0x8d"}));
}

TEST_F(PsuTelemetry, GetPsuInfo_AbsentOrNoSuchSupply_MinusOneWithoutBusTraffic) {
    board.ctl_ok("psu 1 absent");
    for (int index : {1, 2, -1}) {
        uint64_t mark = board.last_seq();
        psu_info info = UNTOUCHED;
        EXPECT_EQ(getPsuInfo(index, &info), -1) << index;
        EXPECT_TRUE(same(info, UNTOUCHED)) << index;
        EXPECT_FALSE(touched_i2c(board.log_since(mark))) << index;
    }
}

// READ_PIN fails through a bus fault or through the supply itself; either
// way the record keeps what it held, and once the read answers again the
// whole record is filled.
TEST_F(PsuTelemetry, GetPsuInfo_ReadPinFails_RecordUntouchedUntilItAnswers) {
    struct Case {
        const char *fail;
        const char *restore;
    };
    const Case cases[] = {
        {"fault add i2c 12 0x5a 0x97 nack", "fault clear"},
        {"psu 0 fail pin", "psu 0 ok pin"},
        {"psu 0 fail pin", "psu 0 ok"},
    };
    for (const Case &c : cases) {
        board.ctl_ok(c.fail);
        psu_info info = UNTOUCHED;
        EXPECT_LT(getPsuInfo(0, &info), 0) << c.fail;
        EXPECT_TRUE(same(info, UNTOUCHED)) << c.fail;
        board.ctl_ok(c.restore);
        EXPECT_EQ(getPsuInfo(0, &info), 0) << c.restore;
        EXPECT_EQ(info.pin, 133000) << c.restore;
        EXPECT_EQ(info.temperature, 35) << c.restore;
    }
}

TEST_F(PsuTelemetry, ReadPsuVin_ReadFails_OutputUntouched) {
    board.ctl_ok("fault add i2c 12 0x5a 0x88 nack");
    int millivolt = 7;
    EXPECT_LT(read_psu_vin(0, &millivolt), 0);
    EXPECT_EQ(millivolt, 7);
}

TEST_F(PsuTelemetry, GetPsuStatus_Bit_OfCpldRegister0x125) {
    board.ctl_ok("set cpld 0x125 0x08");
    EXPECT_EQ(getPsuStatus(3), 1);
    EXPECT_EQ(getPsuStatus(2), 0);
}

// Calls that must be refused with -1 before anything reaches a device.
TEST_F(PsuTelemetry, Guard_OutsideTheFittedSupplies_MinusOneWithoutTransfer) {
    board.ctl_ok("psu 1 absent");
    uint16_t word = 0x1234;
    int millivolt = 7;
    struct Case {
        const char *what;
        int (*call)(uint16_t *, int *);
    };
    const Case cases[] = {
        {"read_psu_vin 2", [](uint16_t *, int *mv) { return read_psu_vin(2, mv); }},
        {"read_psu_vin -1", [](uint16_t *, int *mv) { return read_psu_vin(-1, mv); }},
        {"getPsuStatus 8", [](uint16_t *, int *) { return getPsuStatus(8); }},
        {"getPsuStatus -1", [](uint16_t *, int *) { return getPsuStatus(-1); }},
        {"read_psu 12 0x5b", [](uint16_t *w, int *) { return read_psu(12, 0x5b, 0x88, w); }},
        {"read_psu 13 0x5a", [](uint16_t *w, int *) { return read_psu(13, 0x5a, 0x88, w); }},
        {"read_psu 12 0x58", [](uint16_t *w, int *) { return read_psu(12, 0x58, 0x88, w); }},
        {"read_psu 14 0x5a", [](uint16_t *w, int *) { return read_psu(14, 0x5a, 0x88, w); }},
        {"read_psu absent", [](uint16_t *w, int *) { return read_psu(13, 0x5b, 0x88, w); }},
        {"write_psu 12 0x5b", [](uint16_t *, int *) { return write_psu(12, 0x5b, 0x3b, 0x10); }},
        {"write_psu absent", [](uint16_t *, int *) { return write_psu(13, 0x5b, 0x3b, 0x10); }},
    };
    for (const Case &c : cases) {
        uint64_t mark = board.last_seq();
        errno = 0;
        EXPECT_EQ(c.call(&word, &millivolt), -1) << c.what;
        // The raw access says why a caller gets nothing: no supply there.
        if (std::string(c.what).find("_psu ") != std::string::npos) {
            EXPECT_EQ(errno, ENODEV) << c.what;
        }
        EXPECT_FALSE(touched_i2c(board.log_since(mark))) << c.what;
        // Only the presence register may have been read.
        for (const std::string &op : sim_test::log_ops(board.log_since(mark)))
            EXPECT_TRUE(op == "open" || op == "close" || op == "ioctl read 0x204")
                << c.what << ": " << op;
    }
    EXPECT_EQ(word, 0x1234);
    EXPECT_EQ(millivolt, 7);
}

TEST_F(PsuTelemetry, RawAccess_FittedSupply_WordAsReceivedAndWrittenWithPec) {
    board.ctl_ok("set i2c 12 0x5a 0x88 0xF398");
    uint16_t word = 0;
    EXPECT_EQ(read_psu(12, 0x5a, 0x88, &word), 0);
    EXPECT_EQ(word, 0xF398);

    uint64_t mark = board.last_seq();
    EXPECT_EQ(write_psu(13, 0x5b, 0x3b, 0x10032), 0);  // the low 16 bits go out
    std::vector<std::string> writes;
    for (const std::string &line : sim_test::i2c_log(board.log_since(mark)))
        if (line.rfind("write", 0) == 0) writes.push_back(line);
    EXPECT_EQ(writes, (std::vector<std::string>{"write word_data 0x3b [0x32 0x00] pec"}));
}

}  // namespace
