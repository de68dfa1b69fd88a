// SPDX-License-Identifier: Apache-2.0
// boardctl's bus commands (smbus, eeprom, pmbus) against the simulated board.

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <string>
#include <vector>

#include "process.h"

namespace {

using namespace proc_test;
using Args = std::vector<std::string>;

// A field of a one-line JSON document, as text.
std::string json_field(const std::string &doc, const char *key) {
    // Text that does not parse comes back as a marker holding the whole output, so a failed
    // EXPECT_EQ shows what the command printed.
    json_object *parsed = json_tokener_parse(doc.c_str());
    if (parsed == nullptr) return "<not JSON: " + doc + ">";
    json_object *value = json_object_object_get(parsed, key);
    // A missing key gives "<missing>". A present key gives json-c's string form, so numbers and
    // arrays come back as their JSON text.
    std::string text = value == nullptr ? "<missing>" : json_object_get_string(value);
    // The value's text is copied into text before json_object_put frees the tree it points into.
    json_object_put(parsed);
    return text;
}

// A board with a register-file chip at bus 5, address 0x20, holding words
// that read as known PMBus values.
class BoardctlBus : public ::testing::Test {
  protected:
    // Every TEST_F here starts with a chip at bus 5 address 0x20 that holds these four 16-bit
    // words.
    void SetUp() override {
        board.ctl({"i2c", "add", "5", "0x20"});
        // 0x127f has two different bytes, so a byte read (0x7f, the low byte) can be told apart
        // from a word read.
        board.ctl({"set", "i2c", "5", "0x20", "0x10", "0x127f"});
        board.ctl({"set", "i2c", "5", "0x20", "0x88", "0xd32c"});  // 12.6875
        board.ctl({"set", "i2c", "5", "0x20", "0x89", "0xefff"});  // -0.125
        board.ctl({"set", "i2c", "5", "0x20", "0x8b", "0x1800"});  // 12.00 V
    }
    // After each test, whatever it ran, no device handle may be left open.
    void TearDown() override { EXPECT_EQ(board.open_handles(), 0); }

    Boardsim board;
};

TEST_F(BoardctlBus, Reads_EachKind_ValueAloneOrJson) {
    struct Case {
        Args args;
        std::string out;
    };
    // The expected texts fix several renderings. A byte read prints the low byte. Linear values
    // print two decimals cut rather than rounded, so 12.6875 shows as 12.68 and -0.125 as -0.12.
    // raw prints the stored word. The EEPROM data at bus 0 address 0x56 comes from the board
    // itself, not from SetUp.
    const Case cases[] = {
        {{"smbus", "get", "5", "0x20", "0x10"}, "0x7f\n"},
        {{"smbus", "get", "5", "0x20", "0x10", "w"}, "0x127f\n"},
        {{"pmbus", "get", "5", "0x20", "0x88"}, "12.68\n"},
        {{"pmbus", "get", "5", "0x20", "0x89", "linear11"}, "-0.12\n"},
        {{"pmbus", "get", "5", "0x20", "0x8b", "linear16"}, "12.00\n"},
        {{"pmbus", "get", "5", "0x20", "0x88", "raw"}, "0xd32c\n"},
        {{"eeprom", "read", "0", "0x56", "0"}, "0x54\n"},
        {{"eeprom", "read", "0", "0x56", "0", "9"},
         "0x0000: 54 6c 76 49 6e 66 6f 00 01                       TlvInfo..\n"},
    };
    for (const Case &c : cases) {
        Result r = boardctl(board, c.args);
        EXPECT_EQ(r.status, 0) << testing::PrintToString(c.args) << r.err;
        EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
        // A successful read writes nothing to standard error.
        EXPECT_EQ(r.err, "");
    }

    // With --json, the output carries context beside the value: addr for the word read, and raw
    // for the pmbus read.
    Result word = boardctl(board, {"smbus", "get", "5", "0x20", "0x10", "w", "--json"});
    EXPECT_EQ(json_field(word.out, "value"), "0x127f");
    EXPECT_EQ(json_field(word.out, "addr"), "0x20");
    Result vin = boardctl(board, {"pmbus", "get", "5", "0x20", "0x88", "--json"});
    EXPECT_EQ(json_field(vin.out, "value"), "12.68");
    EXPECT_EQ(json_field(vin.out, "raw"), "0xd32c");
    Result bytes = boardctl(board, {"eeprom", "read", "0", "0x56", "0", "2", "--json"});
    // json-c prints an array with spaces inside the brackets, so the two bytes compare as exactly
    // this text.
    EXPECT_EQ(json_field(bytes.out, "data"), "[ \"0x54\", \"0x6c\" ]");
}

// ADDR runs from 0x03 to 0x77, so 0x02 and 0x78 are each one past an end. A byte VALUE stops at
// 0xff and a word at 0xffff. block needs at least one byte, each below 0x100. An EEPROM offset
// past 0xffff is refused, and so is a count or byte list that would run past it from 0xffff.
// linear8 is not a FORMAT, and CMD 256 does not fit a byte.
TEST_F(BoardctlBus, BadArguments_Status2NamingItAndNoDeviceOpened) {
    expect_bad_arguments(board,
                         {
                             {{"smbus", "get", "5", "0x02", "0"}, "ADDR"},
                             {{"smbus", "get", "5", "0x78", "0"}, "ADDR"},
                             {{"smbus", "get", "-1", "0x20", "0"}, "BUS"},
                             {{"smbus", "get", "5", "0x20", "0x100"}, "REG"},
                             {{"smbus", "get", "5", "0x20", "0", "q"}, "MODE"},
                             {{"smbus", "set", "5", "0x20", "0", "0x100", "-y"}, "VALUE"},
                             {{"smbus", "set", "5", "0x20", "0", "0x10000", "w", "-y"}, "VALUE"},
                             {{"smbus", "set", "5", "0x20", "0", "ten", "-y"}, "VALUE"},
                             {{"smbus", "block", "5", "0x20", "0", "-y"}, "BYTES"},
                             {{"smbus", "block", "5", "0x20", "0", "0x100", "-y"}, "BYTES"},
                             {{"eeprom", "read", "0", "0x56", "0x10000"}, "OFFSET"},
                             {{"eeprom", "read", "0", "0x56", "0xffff", "2"}, "COUNT"},
                             {{"eeprom", "write", "0", "0x56", "0xffff", "1", "2", "-y"}, "BYTES"},
                             {{"eeprom", "decode", "0", "0x80"}, "ADDR"},
                             {{"pmbus", "get", "12", "0x5a", "0x88", "linear8"}, "FORMAT"},
                             {{"pmbus", "get", "12", "0x5a", "256"}, "CMD"},
                         });
}

TEST_F(BoardctlBus, Writes_NotConfirmed_AbortWithoutOpeningAnything) {
    // log_seq, compared before and after, shows that none of the refused writes reached the board.
    uint64_t before = board.log_seq();
    // None of these commands carries -y, so each one stops at the confirmation prompt.
    for (const Args &args : {Args{"smbus", "set", "5", "0x20", "0x40", "1"},
                             Args{"smbus", "block", "5", "0x20", "0x40", "1", "2"},
                             Args{"eeprom", "write", "0", "0x56", "0x100", "1"}}) {
        Result r = boardctl(board, args);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
        EXPECT_NE(r.err.find("Continue? [y/N] Aborted: nothing was written."), std::string::npos)
            << r.err;
    }
    EXPECT_EQ(board.log_seq(), before);
}

// A word is stored low byte first, so 0xbeef written as a word reads back as 0xef from register
// 0x40 alone.
TEST_F(BoardctlBus, SmbusSet_ThenGet_WordGoesLowByteFirst) {
    EXPECT_EQ(boardctl(board, {"smbus", "set", "5", "0x20", "0x40", "0xbeef", "w", "-y"}).status,
              0);
    EXPECT_EQ(boardctl(board, {"smbus", "get", "5", "0x20", "0x40", "w"}).out, "0xbeef\n");
    EXPECT_EQ(boardctl(board, {"smbus", "get", "5", "0x20", "0x40"}).out, "0xef\n");
}

TEST_F(BoardctlBus, FailedRead_Status1WithError) {
    // The nack fault makes the chip at bus 5 address 0x20 stop acknowledging.
    board.ctl({"fault", "add", "i2c", "5", "0x20", "nack"});
    Result r = boardctl(board, {"smbus", "get", "5", "0x20", "0x10"});
    EXPECT_EQ(r.status, 1);
    // A failed read prints no value on standard output.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Error:"), std::string::npos) << r.err;
}

// Four bytes across an 8-byte and a 32-byte boundary: two pages go out, and
// nothing else changes (a page crossing the part's 32-byte page would wrap
// to its start, onto the TlvInfo header).
TEST_F(BoardctlBus, EepromWrite_AcrossPages_OnlyTheGivenBytesChange) {
    // Reading 48 bytes covers offsets 0 to 0x2f, which includes the written run and its neighbours
    // on both sides.
    const Args read = {"eeprom", "read", "0", "0x56", "0", "48", "--json"};
    Result before = boardctl(board, read);
    ASSERT_EQ(before.status, 0) << before.err;
    // The four bytes at 0x1e to 0x21 cross 0x20, which is both an 8-byte and a 32-byte boundary.
    Result w = boardctl(
        board, {"eeprom", "write", "0", "0x56", "0x1e", "0xa1", "0xa2", "0xa3", "0xa4", "-y"});
    EXPECT_EQ(w.status, 0) << w.err;
    Result after = boardctl(board, read);
    ASSERT_EQ(after.status, 0) << after.err;

    json_object *old_doc = json_tokener_parse(before.out.c_str());
    json_object *new_doc = json_tokener_parse(after.out.c_str());
    json_object *old_data = json_object_object_get(old_doc, "data");
    json_object *new_data = json_object_object_get(new_doc, "data");
    // data must hold all 48 entries before the loop indexes into both arrays.
    ASSERT_EQ(json_object_array_length(new_data), 48u);
    for (size_t offset = 0; offset < 48; ++offset) {
        std::string got = json_object_get_string(json_object_array_get_idx(new_data, offset));
        // The written offsets must hold 0xa1 to 0xa4. offset - 0x1d gives 1 to 4, e.g. 0x20 - 0x1d
        // = 3 gives "0xa3". Every other offset must match the first read.
        if (offset >= 0x1e && offset <= 0x21)
            EXPECT_EQ(got, "0xa" + std::to_string(offset - 0x1d)) << offset;
        else
            EXPECT_EQ(got, json_object_get_string(json_object_array_get_idx(old_data, offset)))
                << "neighbour at " << offset;
    }
    // The documents are freed only after the loop, because old_data and new_data point into them.
    json_object_put(old_doc);
    json_object_put(new_doc);
}

TEST_F(BoardctlBus, EepromDecode_GoodImage_FieldsAndValidCrc) {
    // decode prints one line per TlvInfo field, then a CRC verdict.
    Result r = boardctl(board, {"eeprom", "decode", "0", "0x56"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("TlvInfo version 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0x21 Product Name       KVR-T5210B\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0x24 Base MAC Address   02:4b:56:52:10:00\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("CRC-32 valid\n"), std::string::npos) << r.out;
    Result json = boardctl(board, {"eeprom", "decode", "0", "0x56", "--json"});
    EXPECT_EQ(json_field(json.out, "crc_valid"), "true");
}

TEST_F(BoardctlBus, EepromDecode_CorruptedByte_CrcInvalidStatus1) {
    // One letter of the product name changes; the stored CRC stays.
    Result w = boardctl(board, {"eeprom", "write", "0", "0x56", "0x0d", "0x58", "-y"});
    ASSERT_EQ(w.status, 0) << w.err;
    Result r = boardctl(board, {"eeprom", "decode", "0", "0x56"});
    // A CRC mismatch still prints the decoded fields and the INVALID line, but it exits 1 with an
    // error. The JSON form reports crc_valid false with the same status.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("CRC-32 INVALID\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Error: TlvInfo CRC-32 mismatch"), std::string::npos) << r.err;
    Result json = boardctl(board, {"eeprom", "decode", "0", "0x56", "--json"});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json_field(json.out, "crc_valid"), "false");
}

// On a bus whose controller is SMBus-only the EEPROM commands cannot make
// their raw transfers: each fails, writes nothing and says why. A failure of
// another kind gives its own reason.
TEST(BoardctlEeprom, SmbusOnlyController_FailsAndSaysWhy) {
    // The extra Boardsim arguments make adapter 0 SMBus-only from the start.
    Boardsim board("b", {"--adapter", "0", "smbus"});
    struct Case {
        Args args;
        const char *said;
    };
    // Each error ends with this reason. The part before it names the offsets of the transfer that
    // failed.
    const std::string why = ": the controller cannot make this transfer\n";
    // The offsets differ by command: one offset for a single read, 0x0100 to 0x0107 for the
    // one-byte write, and 0x0000 to 0x000a (eleven bytes) for decode. All three are reported as
    // reads.
    for (const Case &c :
         {Case{{"eeprom", "read", "0", "0x56", "0"}, "offset 0x0000"},
          Case{{"eeprom", "write", "0", "0x56", "0x100", "0x12", "-y"}, "offsets 0x0100 to 0x0107"},
          Case{{"eeprom", "decode", "0", "0x56"}, "offsets 0x0000 to 0x000a"}}) {
        Result r = boardctl(board, c.args);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
        // A failing EEPROM command prints nothing on standard output.
        EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, "Error: cannot read bus 0 address 0x56 " + std::string(c.said) + why)
            << testing::PrintToString(c.args);
    }
    EXPECT_EQ(board.open_handles(), 0);

    // With adapter 0 switched to full I2C, the read works again. 0x100 still holding 0xff shows
    // that the refused write changed nothing.
    board.ctl({"i2c", "adapter", "0", "i2c"});
    EXPECT_EQ(boardctl(board, {"eeprom", "read", "0", "0x56", "0x100"}).out, "0xff\n")
        << "nothing was written";
    // A rdwr nack fault on the same part gives "no acknowledge" instead, so each kind of failure
    // keeps its own reason.
    board.ctl({"fault", "add", "i2c", "0", "0x56", "rdwr", "nack"});
    EXPECT_EQ(boardctl(board, {"eeprom", "read", "0", "0x56", "0"}).err,
              "Error: cannot read bus 0 address 0x56 offset 0x0000: no acknowledge\n");
}

// Every bus subcommand's help must exit 0 and show an "Example: boardctl" line.
TEST_F(BoardctlBus, Help_EveryBusCommand_Status0WithExample) {
    for (const Args &args : {Args{"smbus", "get", "--help"}, Args{"smbus", "set", "--help"},
                             Args{"smbus", "block", "--help"}, Args{"eeprom", "read", "--help"},
                             Args{"eeprom", "write", "--help"}, Args{"eeprom", "decode", "--help"},
                             Args{"pmbus", "get", "--help"}}) {
        Result r = boardctl(board, args);
        EXPECT_EQ(r.status, 0) << testing::PrintToString(args);
        EXPECT_NE(r.out.find("Example: boardctl"), std::string::npos) << r.out;
    }
}

}  // namespace
