// SPDX-License-Identifier: Apache-2.0
// The soak's reference model against the worked examples of the control
// law, so that a mismatch in the soak points at the daemon and not at a
// model that is wrong the same way.

#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

#include "reference_model.h"

namespace {

using soak::ControlModel;

// A board that answers from tables: sensors by index (a missing entry fails
// the read), CPLD registers, byte and word registers by (bus, addr, reg).
class TableBoard : public soak::DeviceAnswers {
  public:
    std::map<int, int> temps;
    std::map<uint16_t, uint8_t> cpld;
    std::map<std::tuple<int, int, int>, uint8_t> bytes;
    std::map<std::tuple<int, int, int>, uint16_t> words;
    std::vector<uint8_t> written;  // PWM bytes, in order

    std::optional<uint8_t> cpld_read(uint16_t reg) override {
        auto it = cpld.find(reg);
        return it == cpld.end() ? std::nullopt : std::optional<uint8_t>(it->second);
    }
    std::optional<uint8_t> read_byte(int bus, uint8_t addr, uint8_t reg) override {
        if (addr == 0x1a) {
            static const std::map<std::pair<int, int>, int> sensor = {
                {{3, 1}, 0},  {{3, 2}, 1},  {{11, 7}, 2}, {{11, 1}, 3},
                {{11, 2}, 4}, {{11, 3}, 5}, {{11, 4}, 6}};
            auto it = temps.find(sensor.at({bus, reg}));
            if (it == temps.end()) return std::nullopt;
            return static_cast<uint8_t>(it->second);
        }
        auto it = bytes.find({bus, addr, reg});
        return it == bytes.end() ? std::nullopt : std::optional<uint8_t>(it->second);
    }
    std::optional<uint16_t> read_word(int bus, uint8_t addr, uint8_t reg) override {
        auto it = words.find({bus, addr, reg});
        return it == words.end() ? std::nullopt : std::optional<uint16_t>(it->second);
    }
    void write_byte(int bus, uint8_t addr, uint8_t reg, uint8_t value) override {
        EXPECT_EQ(bus, 23);
        EXPECT_EQ(addr, 0x4d);
        EXPECT_EQ(reg, (std::vector<uint8_t>{0x60, 0x40, 0x30}[written.size() % 3]));
        written.push_back(value);
    }
    void all_sensors(int temp) {
        for (int s = 0; s < soak::SENSORS; ++s)
            temps[s] = temp;
    }
    // The duty all three fans were just set to, or -1 when none was written.
    int take_duty() {
        if (written.empty()) return -1;
        EXPECT_EQ(written.size(), 3u);
        int pwm = written[0];
        written.clear();
        for (int duty = 0; duty <= 100; ++duty)
            if (duty * 255 / 100 == pwm) return duty;
        return 1000 + pwm;
    }
};

TEST(SoakReferenceModel, Linear11_WorkedExamples_DecodeToHundredths) {
    const std::pair<uint16_t, int64_t> cases[] = {
        {0xD32C, 1268},   {0xE8C8, 2500}, {0xF398, 23000}, {0x1200, 204800},
        {0x0001, 100},    {0xE801, 12},   {0xEFFF, -12},   {0x07FF, -100},
        {0xFC18, -50000}, {0x8400, -1},   {0x8001, 0},     {0x7A8F, 2146304000}};
    for (auto [word, hundredths] : cases)
        EXPECT_EQ(soak::linear11_hundredths(word), hundredths) << std::hex << word;
}

TEST(SoakReferenceModel, Curves_BreakPoints_MatchTheTables) {
    EXPECT_EQ(soak::curve_duty(29, 3, 29), 40);  // roa rise U7273
    EXPECT_EQ(soak::curve_duty(29, 3, 30), 43);
    EXPECT_EQ(soak::curve_duty(29, 3, 48), 97);
    EXPECT_EQ(soak::curve_duty(29, 3, 49), 100);
    EXPECT_EQ(soak::curve_duty(48, 4, 49), 44);  // foa drop Q7751
    EXPECT_EQ(soak::curve_duty(48, 4, 62), 96);
    EXPECT_EQ(soak::curve_duty(48, 4, 63), 100);
    EXPECT_EQ(soak::curve_duty(31, 4, -5), 40);  // clamped into the table
    EXPECT_EQ(soak::curve_duty(31, 4, 120), 100);
    EXPECT_EQ(soak::module_rpm(7840), 8024);
    EXPECT_EQ(soak::module_rpm(62919), 1000);
    EXPECT_EQ(soak::module_rpm(62920), 0);
    EXPECT_EQ(soak::module_rpm(0), 0);
}

// The trend detector's worked sequence on node 4 of the KVR-T5210B profile,
// node 5 held still: the fans are written exactly where the evaluation acts,
// at the duty of the curve the node's state selects.
TEST(SoakReferenceModel, TrendSequence_WritesFansOnlyWhereTheNodeActs) {
    TableBoard board;
    board.all_sensors(0);
    board.temps[4] = 40;
    ControlModel law(0);
    law.start(board);
    EXPECT_EQ(board.take_duty(), 76);  // rise curve at 40

    struct Row {
        int reading;
        int written;  // -1: no write
    };
    const Row rows[] = {{41, -1}, {42, 84}, {42, -1}, {43, 88}, {41, 88}, {39, 80}, {36, 68},
                        {37, -1}, {35, -1}, {36, -1}, {37, 64}, {36, -1}, {37, -1}};
    for (const Row &row : rows) {
        board.temps[4] = row.reading;
        law.fan_cycle(board);
        EXPECT_EQ(board.take_duty(), row.written) << "reading " << row.reading;
    }
}

TEST(SoakReferenceModel, FanControlWorkedExample_AndFailedReadings) {
    TableBoard board;
    board.all_sensors(30);
    board.temps[4] = 35;
    board.temps[5] = 55;
    ControlModel law(0);
    law.start(board);
    EXPECT_EQ(board.take_duty(), 60);
    for (auto [reading, written] : {std::pair{37, 64}, {36, -1}, {35, 64}}) {
        board.temps[4] = reading;
        law.fan_cycle(board);
        EXPECT_EQ(board.take_duty(), written);
    }
    // A failure at sensor 6 keeps the new readings of 0 to 5 and writes nothing.
    board.all_sensors(20);
    board.temps.erase(6);
    law.fan_cycle(board);
    EXPECT_EQ(board.take_duty(), -1);
    EXPECT_EQ(law.temperature(5), 20);
    EXPECT_EQ(law.temperature(6), 30);

    // A failed first reading sets every fan to 40 %.
    TableBoard cold;
    ControlModel br(1);
    br.start(cold);
    EXPECT_EQ(cold.take_duty(), 40);
}

TEST(SoakReferenceModel, HealthDocument_StatusWordsAndTextForm) {
    TableBoard board;
    board.all_sensors(30);
    board.temps[0] = -5;
    board.temps[4] = 85;  // at its warning limit
    ControlModel law(0);
    law.start(board);
    board.cpld[0x234] = 0x40;              // fan module 1 absent
    board.cpld[0x204] = 0x10;              // supply 1 absent
    board.bytes[{23, 0x4d, 0x25}] = 0x08;  // fan module 0 faulty
    board.bytes[{23, 0x4d, 0x3e}] = 0x1e;  // fan module 2: count 7840
    board.bytes[{23, 0x4d, 0x3f}] = 0xa0;
    board.words[{12, 0x5a, 0x90}] = 0x1a71;  // 625 * 2^3 rpm
    board.words[{12, 0x5a, 0x88}] = 0xf398;  // 230 V
    EXPECT_EQ(law.health_document(board),
              "{ \"sensor\": [ { \"name\": \"Q5\", \"status\": \"OK\", \"temp\": \"-5\" }, "
              "{ \"name\": \"Q6\", \"status\": \"OK\", \"temp\": \"30\" }, "
              "{ \"name\": \"U7273\", \"status\": \"OK\", \"temp\": \"30\" }, "
              "{ \"name\": \"Q7000\", \"status\": \"OK\", \"temp\": \"30\" }, "
              "{ \"name\": \"Q7001\", \"status\": \"WARN\", \"temp\": \"85\" }, "
              "{ \"name\": \"Q7751\", \"status\": \"OK\", \"temp\": \"30\" }, "
              "{ \"name\": \"Q7752\", \"status\": \"OK\", \"temp\": \"30\" } ], "
              "\"fan\": [ { \"name\": \"FAN1\", \"status\": \"ERR\", \"speed\": \"0\" }, "
              "{ \"name\": \"FAN2\", \"status\": \"NA\", \"speed\": \"0\" }, "
              "{ \"name\": \"FAN3\", \"status\": \"OK\", \"speed\": \"8024\" }, "
              "{ \"name\": \"FAN4\", \"status\": \"OK\", \"speed\": \"5000\" }, "
              "{ \"name\": \"FAN5\", \"status\": \"NA\", \"speed\": \"0\" } ], "
              "\"psu\": [ { \"name\": \"PSUL\", \"status\": \"OK\", \"voltage\": \"230\" }, "
              "{ \"name\": \"PSUR\", \"status\": \"NA\", \"voltage\": \"0\" } ] }");

    // Unreadable presence counts as fitted; a failed low byte is an error
    // with the high byte's speed; a failed high byte no speed at all.
    board.cpld.clear();
    board.bytes.erase({23, 0x4d, 0x3f});
    board.bytes[{23, 0x4d, 0x6e}] = 0x1e;
    board.bytes[{23, 0x4d, 0x6f}] = 0xa0;
    board.bytes[{23, 0x4d, 0x25}] = 0x00;
    const std::string doc = law.health_document(board);
    EXPECT_NE(doc.find("{ \"name\": \"FAN1\", \"status\": \"OK\", \"speed\": \"8024\" }"),
              std::string::npos);
    EXPECT_NE(doc.find("{ \"name\": \"FAN2\", \"status\": \"ERR\", \"speed\": \"0\" }"),
              std::string::npos);
    EXPECT_NE(doc.find("{ \"name\": \"FAN3\", \"status\": \"ERR\", \"speed\": \"8192\" }"),
              std::string::npos);  // count 0x1e00
    EXPECT_NE(doc.find("{ \"name\": \"PSUR\", \"status\": \"ERR\", \"voltage\": \"0\" }"),
              std::string::npos);
}

}  // namespace
