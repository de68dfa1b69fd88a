// SPDX-License-Identifier: Apache-2.0
// boardctl's look around the board (buses, smbus scan, smbus dump, cpld
// dump) against the simulated board, whose chips, held addresses and
// controllers are known.

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

using namespace proc_test;
using Args = std::vector<std::string>;

// A JSON document's field as json-c writes it, or why there is none.
std::string json_text(const std::string &doc, const char *key) {
    // A document that json-c cannot parse comes back whole inside the marker, so a failed
    // comparison prints what boardctl actually wrote.
    json_object *parsed = json_tokener_parse(doc.c_str());
    if (parsed == nullptr) return "<not JSON: " + doc + ">";
    json_object *value = json_object_object_get(parsed, key);
    // The value is written back as JSON text, so an array field reads like ["0x56"]. Strings keep
    // their quotes, and JSON_C_TO_STRING_NOSLASHESCAPE leaves "/" unescaped.
    std::string text = value == nullptr
                           ? "<missing>"
                           : json_object_to_json_string_ext(
                                 value, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
    // The string from json_object_to_json_string_ext belongs to the parsed tree. It must be copied
    // into text before the tree is released here.
    json_object_put(parsed);
    return text;
}

// The lines of a text from the one starting with prefix on, count of them.
std::string lines_from(const std::string &text, const std::string &prefix, int count) {
    // Searching for "\n" + prefix matches the prefix only at the start of a line. To reach a
    // text's very first line, callers prepend "\n" to the text.
    size_t at = text.find("\n" + prefix);
    // A missing line returns a marker holding the whole text, so the failing expectation shows the
    // full output.
    if (at == std::string::npos) return "<no line " + prefix + " in:\n" + text + ">";
    // at + 1 skips the matched newline, so the result starts with the prefix itself.
    std::istringstream in(text.substr(at + 1));
    std::string out;
    std::string line;
    // Stops after count lines or at the end of the text, whichever comes first. Each line gets its
    // "\n" back, even a final line that had none.
    for (int i = 0; i < count && std::getline(in, line); ++i)
        out += line + "\n";
    return out;
}

// Each test gets its own simulated board. TearDown then requires that boardctl left no device
// handle open, even when the test itself failed.
class BoardctlScan : public ::testing::Test {
  protected:
    void TearDown() override { EXPECT_EQ(board.open_handles(), 0); }

    Boardsim board;
};

// ---------------------------------------------------------------- scan

TEST_F(BoardctlScan, Scan_GridOfABoardBusWithAHeldAddress) {
    // Bus 23 already carries the fan controller at 0x4d. This adds a chip at 0x50 and has a driver
    // hold 0x2f.
    board.ctl({"i2c", "add", "23", "0x50"});
    board.ctl({"i2c", "claim", "23", "0x2f"});
    Result r = boardctl(board, {"smbus", "scan", "23", "-y"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The grid covers only 0x03 to 0x77. Row 00 therefore opens with three blank cells for
    // 0x00–0x02, and row 70 stops after column 7. The held 0x2f shows UU in row 20, column f.
    EXPECT_EQ(r.out,
              "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n"
              "00:          -- -- -- -- -- -- -- -- -- -- -- -- --\n"
              "10: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --\n"
              "20: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- UU\n"
              "30: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --\n"
              "40: -- -- -- -- -- -- -- -- -- -- -- -- -- 4d -- --\n"
              "50: 50 -- -- -- -- -- -- -- -- -- -- -- -- -- -- --\n"
              "60: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --\n"
              "70: -- -- -- -- -- -- -- --\n");
}

TEST_F(BoardctlScan, Scan_EachBusFindsItsChips) {
    // set_up holds simulator commands run before the scan. answering and held are the JSON array
    // texts that json_text must return for those keys.
    struct Case {
        std::vector<Args> set_up;
        std::string bus;
        std::string answering;
        std::string held;
    };
    const Case cases[] = {
        {{}, "0", R"(["0x56"])", "[]"},
        {{}, "3", R"(["0x1a"])", "[]"},
        {{}, "11", R"(["0x1a"])", "[]"},
        {{}, "12", R"(["0x5a"])", "[]"},
        {{}, "13", R"(["0x5b"])", "[]"},
        {{}, "23", R"(["0x4d"])", "[]"},
        // A driver holds the supply: UU, never probed.
        {{{"i2c", "claim", "12", "0x5a"}}, "12", "[]", R"(["0x5a"])"},
        // A supply taken out leaves its bus empty.
        {{{"psu", "1", "absent"}}, "13", "[]", "[]"},
        // The kernel's i2c-stub adapter, one chip and one held address.
        {{{"i2c", "add", "5", "0x20"}, {"i2c", "claim", "5", "0x77"}},
         "5",
         R"(["0x20"])",
         R"(["0x77"])"},
        // An SMBus-only controller probes the same.
        {{{"i2c", "adapter", "0", "smbus"}}, "0", R"(["0x56"])", "[]"},
    };
    // Every case runs on a fresh simulator so one case's set-up cannot leak into the next. The
    // fixture's board stays untouched here.
    for (const Case &c : cases) {
        // Failure messages name the bus and set-up of the case being checked.
        SCOPED_TRACE(c.bus + " " + testing::PrintToString(c.set_up));
        Boardsim fresh;
        for (const Args &words : c.set_up)
            fresh.ctl(words);
        Result r = boardctl(fresh, {"smbus", "scan", c.bus, "-y", "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(json_text(r.out, "bus"), c.bus);
        EXPECT_EQ(json_text(r.out, "answering"), c.answering);
        EXPECT_EQ(json_text(r.out, "held"), c.held);
        // The fixture's TearDown checks only its own board, so each fresh simulator's handles are
        // checked here.
        EXPECT_EQ(fresh.open_handles(), 0);
    }
}

TEST_F(BoardctlScan, Scan_EmptyBusShowsOnlyDashes) {
    // Marking supply 1 absent empties bus 13, as the scan cases above expect.
    board.ctl({"psu", "1", "absent"});
    Result r = boardctl(board, {"smbus", "scan", "13", "-y"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("UU"), std::string::npos) << r.out;
    // Starts after the header line. Each step cuts off the four-character row label, such as "00:
    // ". Because the output ends with a newline, the step after the last row lands on size() and
    // ends the loop.
    std::string cells;
    for (size_t at = r.out.find('\n') + 1; at < r.out.size(); at = r.out.find('\n', at) + 1)
        cells += r.out.substr(at + 4, r.out.find('\n', at) - at - 4);  // past "00: "
    // Every cell left, including the blank ones before 0x03, may be only a dash or a space.
    EXPECT_EQ(cells.find_first_not_of("- "), std::string::npos) << r.out;
}

// The probes are reads: one receive byte on each address the driver does
// not hold, after I2C_SLAVE (never the forcing request), and nothing else.
TEST_F(BoardctlScan, Scan_ProbesWithReceiveByteOnly) {
    board.ctl({"i2c", "claim", "23", "0x2f"});
    // Marks the simulator's log, so only operations made by this scan are read back.
    uint64_t before = board.log_seq();
    ASSERT_EQ(boardctl(board, {"smbus", "scan", "23", "-y"}).status, 0);
    std::istringstream log(board.ctl({"log", "--since", std::to_string(before)}));
    int selects = 0, probes = 0;
    for (std::string line; std::getline(log, line);) {
        // Only ioctl entries are counted; any other logged operation is skipped.
        if (line.find("\"op\":\"ioctl\"") == std::string::npos) continue;
        if (line.find("\"cmd\":\"slave\"") != std::string::npos) {
            ++selects;
        } else if (line.find("\"cmd\":\"smbus\"") != std::string::npos) {
            ++probes;
            EXPECT_NE(line.find("\"rw\":\"read\",\"size\":\"byte\""), std::string::npos) << line;
        } else {
            // Any ioctl that is neither a select nor a transfer must be the functionality query.
            EXPECT_NE(line.find("\"cmd\":\"funcs\""), std::string::npos) << line;
        }
    }
    // Every address from 0x03 to 0x77 is selected, the held one included: 0x77 − 0x03 + 1 = 117.
    EXPECT_EQ(selects, 0x77 - 0x03 + 1);
    // The held address is selected but never read, leaving 116 probes.
    EXPECT_EQ(probes, selects - 1);  // 0x2f is held
}

// ---------------------------------------------------------------- asking

TEST_F(BoardctlScan, ScanAndDump_AskFirstNothingOpenedUnlessConfirmed) {
    struct Case {
        // question is the warning expected on stderr. aborted is the line printed after a refusal.
        Args args;
        std::string question;
        std::string aborted;
    };
    const Case cases[] = {
        {{"smbus", "scan", "23"},
         "boardctl will probe addresses 0x03 to 0x77 of /dev/i2c-23 with receive-byte reads; "
         "probing can confuse some chips and upset the bus.\n",
         "Aborted: nothing was probed.\n"},
        {{"smbus", "dump", "23", "0x4d", "word"},
         "boardctl will read registers 0x00 to 0xff of device 0x4d on bus 23 with word-data "
         "reads; reading can change the state of some chips.\n",
         "Aborted: nothing was read.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // End of input with no answer, "n" and "no" must all count as a refusal.
        for (const char *answer : {"", "n\n", "no\n"}) {
            uint64_t before = board.log_seq();
            // The third argument is the text boardctl receives as its answer.
            Result r = boardctl(board, c.args, answer);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            // The warning, the prompt and the abort notice all go to stderr; stdout stays empty.
            EXPECT_EQ(r.err, c.question + "Continue? [y/N] " + c.aborted);
            // An unchanged sequence number shows that the simulator recorded no operation at all,
            // not even opening the bus.
            EXPECT_EQ(board.log_seq(), before) << "a bus was opened before the answer";
        }
        // Only after "y" does the command run. Both outputs contain a "40: " row: the scan grid's
        // row with 0x4d, and the word dump's row for registers 0x40–0x47.
        Result yes = boardctl(board, c.args, "y\n");
        EXPECT_EQ(yes.status, 0) << yes.err;
        EXPECT_NE(yes.out.find("40: "), std::string::npos) << yes.out;
    }
}

// ---------------------------------------------------------------- dump

// A stub chip whose registers are known: text, a word, the ends of a byte.
class BoardctlDump : public BoardctlScan {
  protected:
    // A stub chip at 0x20 on bus 5 gets registers 0x40–0x46 set to three printable bytes, then
    // 0x1f, 0xff, 0x7f and 0x80 for the non-printable edges. Register 0x08 holds the word 0xbeef.
    void SetUp() override {
        board.ctl({"i2c", "add", "5", "0x20"});
        const char *words[][2] = {{"0x40", "0x4b"}, {"0x41", "0x56"},  {"0x42", "0x52"},
                                  {"0x43", "0x1f"}, {"0x44", "0xff"},  {"0x45", "0x7f"},
                                  {"0x46", "0x80"}, {"0x08", "0xbeef"}};
        for (const auto &w : words)
            board.ctl({"set", "i2c", "5", "0x20", w[0], w[1]});
    }
};

TEST_F(BoardctlDump, Bytes_GridWithCharactersAndXXWhereARegisterFails) {
    // A refused read at 0x47 must show XX in the grid and X in the character column, without
    // failing the dump.
    board.ctl({"fault", "add", "i2c", "5", "0x20", "0x47", "nack"});
    Result r = boardctl(board, {"smbus", "dump", "5", "0x20", "-y"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The leading "\n" lets lines_from match the header, which is the first line of the output. A
    // byte read of 0x08 gives ef, the low byte of 0xbeef.
    EXPECT_EQ(lines_from("\n" + r.out, "     0", 2),
              "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n"
              "00: 00 00 00 00 00 00 00 00 ef 00 00 00 00 00 00 00    ........?.......\n");
    // As expected here, 0x00 and 0xff print as '.', and 0x1f, 0x7f and 0x80 print as '?'.
    EXPECT_EQ(lines_from(r.out, "40:", 1),
              "40: 4b 56 52 1f ff 7f 80 XX 00 00 00 00 00 00 00 00    KVR?.??X........\n");
    EXPECT_EQ(lines_from(r.out, "f0:", 1),
              "f0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00    ................\n");
    // One header line plus 16 rows of 16 registers each.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 17);
}

TEST_F(BoardctlDump, Words_EightARowLowByteFirst) {
    // A refused read at 0x0a must show XXXX in the third column of row 08.
    board.ctl({"fault", "add", "i2c", "5", "0x20", "0x0a", "nack"});
    Result r = boardctl(board, {"smbus", "dump", "5", "0x20", "word", "-y"});
    EXPECT_EQ(r.status, 0) << r.err;
    // With eight words a row, each header column names two registers. For example "2,a" is column
    // 2 of row 00 and of row 08.
    EXPECT_EQ(lines_from("\n" + r.out, "     0,8", 3),
              "     0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f\n"
              "00: 0000 0000 0000 0000 0000 0000 0000 0000\n"
              "08: beef 0000 XXXX 0000 0000 0000 0000 0000\n");
    EXPECT_EQ(lines_from(r.out, "f8:", 1), "f8: 0000 0000 0000 0000 0000 0000 0000 0000\n");
    // One header line plus 32 rows of 8 words each: 256 registers.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 33);
}

TEST_F(BoardctlDump, Json_EveryRegisterInOrderNullWhereItFails) {
    board.ctl({"fault", "add", "i2c", "5", "0x20", "0x41", "nack"});
    // Both modes must list all 256 registers, even though only one of them fails.
    for (const char *mode : {"byte", "word"}) {
        SCOPED_TRACE(mode);
        Result r = boardctl(board, {"smbus", "dump", "5", "0x20", mode, "-y", "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        json_object *doc = json_tokener_parse(r.out.c_str());
        ASSERT_NE(doc, nullptr) << r.out;
        json_object *values = json_object_object_get(doc, "values");
        ASSERT_EQ(json_object_array_length(values), 256u);
        bool word = std::string(mode) == "word";
        // Byte values have two hex digits and word values four, so the same register reads 0x4b or
        // 0x004b.
        EXPECT_STREQ(json_object_get_string(json_object_array_get_idx(values, 0x40)),
                     word ? "0x004b" : "0x4b");
        // The refused register is a JSON null, which json_object_array_get_idx returns as nullptr.
        EXPECT_EQ(json_object_array_get_idx(values, 0x41), nullptr);
        EXPECT_STREQ(json_object_get_string(json_object_array_get_idx(values, 0x08)),
                     word ? "0xbeef" : "0xef");
        EXPECT_STREQ(json_object_get_string(json_object_object_get(doc, "addr")), "0x20");
        EXPECT_STREQ(json_object_get_string(json_object_object_get(doc, "mode")), mode);
        json_object_put(doc);
    }
}

// A supply answers only the PMBus commands it has: those show, the rest XX.
TEST_F(BoardctlDump, Words_OfASupplyShowItsCommands) {
    // This dumps the real supply on bus 12, with no stub chip involved.
    Result r = boardctl(board, {"smbus", "dump", "12", "0x5a", "word", "-y", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    json_object *doc = json_tokener_parse(r.out.c_str());
    ASSERT_NE(doc, nullptr) << r.out;
    json_object *values = json_object_object_get(doc, "values");
    // The single read of command 0x88 must print exactly the text the dump lists for it, plus a
    // newline.
    std::string read_vin = boardctl(board, {"smbus", "get", "12", "0x5a", "0x88", "w"}).out;
    EXPECT_EQ(json_object_get_string(json_object_array_get_idx(values, 0x88)) + std::string("\n"),
              read_vin);
    // Register 0x00 is not among the supply's commands, so it comes back null.
    EXPECT_EQ(json_object_array_get_idx(values, 0x00), nullptr);
    json_object_put(doc);
}

TEST_F(BoardctlScan, Failures_NameTheBusOrDeviceAndTheReason) {
    struct Case {
        std::vector<Args> set_up;
        Args args;
        std::string error;
    };
    const Case cases[] = {
        {{},
         {"smbus", "scan", "99"},
         "Error: cannot scan bus 99: /dev/i2c-99: No such file or directory\n"},
        // A stub bus whose last chip is gone has no node any more.
        {{{"i2c", "add", "5", "0x20"}, {"i2c", "remove", "5", "0x20"}},
         {"smbus", "scan", "5"},
         "Error: cannot scan bus 5: /dev/i2c-5: No such file or directory\n"},
        {{{"fault", "add", "i2c", "23", "missing"}},
         {"smbus", "dump", "23", "0x4d"},
         "Error: cannot read bus 23 address 0x4d: /dev/i2c-23: No such file or directory\n"},
        {{},
         {"smbus", "dump", "23", "0x50"},
         "Error: cannot read bus 23 address 0x50 registers 0x00 to 0xff: no acknowledge\n"},
        {{{"i2c", "claim", "12", "0x5a"}},
         {"smbus", "dump", "12", "0x5a", "word"},
         "Error: cannot read bus 12 address 0x5a: busy: a kernel driver holds the address, or "
         "the bus stays busy\n"},
        {{{"fault", "add", "cpld", "missing"}},
         {"cpld", "dump"},
         "Error: cannot read CPLD register 0x100: /dev/cpld: No such file or directory\n"},
        {{{"fault", "add", "cpld", "read", "0x200"}, {"fault", "add", "cpld", "read", "0x201"}},
         {"cpld", "dump", "0x200", "2"},
         "Error: cannot read CPLD registers 0x0200 to 0x0201: Input/output error\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Boardsim fresh;
        for (const Args &words : c.set_up)
            fresh.ctl(words);
        Args args = c.args;
        // Only the smbus commands ask for confirmation, so only they get -y; the cpld commands run
        // without asking.
        if (args[0] == "smbus") args.push_back("-y");
        Result r = boardctl(fresh, args);
        // Every failure must leave stdout empty and exit with status 1, with one error line on
        // stderr.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.error);
        // Even a command that failed must close everything it opened.
        EXPECT_EQ(fresh.open_handles(), 0);
    }
}

// ---------------------------------------------------------------- cpld dump

TEST_F(BoardctlScan, CpldDump_GridOfTheRangeXXWhereARegisterFails) {
    // Sets two registers and makes 0x207 fail before dumping 16 registers from 0x204.
    board.ctl({"set", "cpld", "0x205", "0x02"});
    board.ctl({"set", "cpld", "0x20c", "0x41"});
    board.ctl({"fault", "add", "cpld", "read", "0x207"});
    Result r = boardctl(board, {"cpld", "dump", "0x204", "0x10"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Rows align to 16. Row 0200 starts at 0x204, so cells 0 to 3 are blank: 4 cells × 3
    // characters = 12.
    const std::string blank_cells(12, ' ');
    // Row 0210 holds only 0x210–0x213. The rest of the row is padded with 39 spaces: 35 for the
    // twelve missing cells and 4 for the gap before the character column. Missing positions in the
    // character column are left blank too.
    EXPECT_EQ(r.out,
              "       0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n"
              "0200: " +
                  blank_cells +
                  "00 02 00 XX 00 00 00 00 41 00 00 00        .?.X....A...\n"
                  "0210: 00 00 00 00 " +
                  std::string(39, ' ') + "....\n");

    // In JSON, "reg" names the first register in four hex digits, and the failing 0x207 becomes
    // null.
    Result json = boardctl(board, {"cpld", "dump", "0x204", "4", "--json"});
    EXPECT_EQ(json.out, "{\"reg\":\"0x0204\",\"values\":[\"0x00\",\"0x02\",\"0x00\",null]}\n");
}

TEST_F(BoardctlScan, CpldDump_DefaultsToTheBoardsRegisters) {
    board.ctl({"set", "cpld", "0x3ff", "0x5a"});
    // With no range given, the dump covers 0x100 to 0x3ff, where the value set at 0x3ff shows as
    // the last cell of the last row.
    Result r = boardctl(board, {"cpld", "dump"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_from("\n" + r.out, "0100:", 1).substr(0, 6), "0100: ");
    EXPECT_EQ(lines_from(r.out, "03f0:", 1),
              "03f0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 5a    ...............Z\n");
    // One header line plus 0x30 rows: (0x400 − 0x100) / 16.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 0x30);

    // FIRST alone: 256 registers, or up to 0xffff.
    Result page = boardctl(board, {"cpld", "dump", "0x300"});
    // Starting at 0x300, the dump gives 256 registers: one header line plus 16 rows.
    EXPECT_EQ(std::count(page.out.begin(), page.out.end(), '\n'), 1 + 0x10);
    // Starting at 0xfff0, 256 registers would run past 0xffff, so only the 16 up to 0xffff are
    // listed.
    Result last = boardctl(board, {"cpld", "dump", "0xfff0", "--json"});
    json_object *doc = json_tokener_parse(last.out.c_str());
    ASSERT_NE(doc, nullptr) << last.out;
    EXPECT_EQ(json_object_array_length(json_object_object_get(doc, "values")), 16u);
    json_object_put(doc);
}

// ---------------------------------------------------------------- buses

TEST_F(BoardctlScan, Buses_EachWithItsNodeAbilitiesAndDevices) {
    Result r = boardctl(board, {"buses"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const char *i2c_words =
        "  abilities: I2C, SMBus quick, byte, byte data, word data, process call, block data, "
        "block process call, I2C block, PEC\n";
    // Each bus is listed on three lines: node and functionality mask, abilities, then the known
    // devices with the names in brackets.
    EXPECT_EQ(lines_from("\n" + r.out, "bus 0 ", 3),
              std::string("bus 0   /dev/i2c-0  functionality 0x0fff8009\n") + i2c_words +
                  "  devices:   system EEPROM 0x56\n");
    EXPECT_EQ(lines_from(r.out, "bus 11", 3),
              std::string("bus 11  /dev/i2c-11  functionality 0x0fff8009\n") + i2c_words +
                  "  devices:   temperature monitor 0x1a (U7273, Q7000, Q7001, Q7751, Q7752)\n");
    // These device lines are checked anywhere in the output, because their buses' other lines are
    // not compared.
    for (const char *device :
         {"temperature monitor 0x1a (Q5, Q6)", "power supply PSUL 0x5a (FAN4)",
          "power supply PSUR 0x5b (FAN5)", "fan controller 0x4d (FAN1, FAN2, FAN3)"})
        EXPECT_NE(r.out.find(std::string("  devices:   ") + device + "\n"), std::string::npos)
            << device << " in\n"
            << r.out;
    std::string starts;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("bus ")) starts += line.substr(0, 8) + "|";
    // Buses come in ascending number, with the "bus N" label padded to eight columns.
    EXPECT_EQ(starts, "bus 0   |bus 3   |bus 11  |bus 12  |bus 13  |bus 23  |");
}

TEST_F(BoardctlScan, Buses_AnSmbusControllerHasNoI2c) {
    // This simulator starts with adapter 0 as an SMBus-only controller.
    Boardsim smbus("b", {"--adapter", "0", "smbus"});
    Result r = boardctl(smbus, {"buses", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    json_object *doc = json_tokener_parse(r.out.c_str());
    ASSERT_NE(doc, nullptr) << r.out;
    json_object *bus0 = json_object_array_get_idx(json_object_object_get(doc, "buses"), 0);
    // Compared with the I2C controller in the listing above, the mask differs. The abilities lose
    // I2C and gain host notify.
    EXPECT_STREQ(json_object_get_string(json_object_object_get(bus0, "functionality")),
                 "0x1fff8008");
    std::string abilities = json_object_to_json_string_ext(
        json_object_object_get(bus0, "abilities"), JSON_C_TO_STRING_PLAIN);
    EXPECT_EQ(abilities,
              R"(["SMBus quick","byte","byte data","word data","process call","block data",)"
              R"("block process call","I2C block","PEC","host notify"])");
    // Index 1 is bus 3, which is still a full I2C controller.
    json_object *bus3 = json_object_array_get_idx(json_object_object_get(doc, "buses"), 1);
    EXPECT_STREQ(json_object_get_string(
                     json_object_array_get_idx(json_object_object_get(bus3, "abilities"), 0)),
                 "I2C");
    json_object_put(doc);
    EXPECT_EQ(smbus.open_handles(), 0);
}

TEST_F(BoardctlScan, Buses_AMissingNodeNamedWithItsReasonStatus1) {
    board.ctl({"fault", "add", "i2c", "3", "missing"});
    Result r = boardctl(board, {"buses"});
    EXPECT_EQ(r.status, 1);
    // A bus whose node is missing shows the reason in place of functionality and abilities, but
    // its known devices are still listed.
    EXPECT_EQ(lines_from(r.out, "bus 3 ", 2),
              "bus 3   /dev/i2c-3: No such file or directory\n"
              "  devices:   temperature monitor 0x1a (Q5, Q6)\n");
    // One failing bus does not stop the listing of the buses after it.
    EXPECT_NE(r.out.find("bus 23  /dev/i2c-23  functionality"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "Error: cannot look at bus 3: /dev/i2c-3: No such file or directory\n");

    Result json = boardctl(board, {"buses", "--json"});
    EXPECT_EQ(json.status, 1);
    json_object *doc = json_tokener_parse(json.out.c_str());
    ASSERT_NE(doc, nullptr) << json.out;
    // In JSON, the failing bus carries an "error" field and has no "functionality" field.
    json_object *bus3 = json_object_array_get_idx(json_object_object_get(doc, "buses"), 1);
    EXPECT_STREQ(json_object_get_string(json_object_object_get(bus3, "error")),
                 "/dev/i2c-3: No such file or directory");
    EXPECT_EQ(json_object_object_get(bus3, "functionality"), nullptr);
    json_object_put(doc);
}

// ---------------------------------------------------------------- arguments

TEST_F(BoardctlScan, BadArguments_Status2NamingItAndNoDeviceOpened) {
    // Each entry pairs a set of arguments with the word the complaint must name. The cases cover a
    // missing, negative, non-numeric or extra bus argument, and addresses outside 0x03–0x77. They
    // also cover the modes "b" and "long", a first CPLD register above 0xffff, and counts that are
    // 0, exceed 0x10000 or run past 0xffff (0xff00 + 0x101 = 0x10001).
    expect_bad_arguments(board, {
                                    {{"smbus", "scan"}, "BUS"},
                                    {{"smbus", "scan", "-1", "-y"}, "BUS"},
                                    {{"smbus", "scan", "x3", "-y"}, "BUS"},
                                    {{"smbus", "scan", "3", "4", "-y"}, "4"},
                                    {{"smbus", "dump", "23", "-y"}, "ADDR"},
                                    {{"smbus", "dump", "23", "0x02", "-y"}, "ADDR"},
                                    {{"smbus", "dump", "23", "0x78", "-y"}, "ADDR"},
                                    {{"smbus", "dump", "23", "0x4d", "b", "-y"}, "MODE"},
                                    {{"smbus", "dump", "23", "0x4d", "long", "-y"}, "MODE"},
                                    {{"cpld", "dump", "0x10000"}, "FIRST"},
                                    {{"cpld", "dump", "0", "0"}, "COUNT"},
                                    {{"cpld", "dump", "0", "0x10001"}, "COUNT"},
                                    {{"cpld", "dump", "0xff00", "0x101"}, "COUNT"},
                                    {{"cpld", "dump", "0xffff", "2"}, "COUNT"},
                                    {{"buses", "3"}, "3"},
                                });
}

}  // namespace
