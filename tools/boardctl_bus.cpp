// SPDX-License-Identifier: Apache-2.0
// boardctl smbus|eeprom|pmbus: devices on the I2C buses, in the manner of
// i2c-tools. Every argument is checked before a bus is opened; a read prints
// its value alone (0x7f for a byte, 0x1234 for a word), or a JSON document
// with --json.

#include <json-c/json.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board_buses.h"
#include "boardctl.h"
#include "completion.h"
#include "confirm.h"
#include "device_error.h"
#include "json_out.h"
#include "number_arg.h"
#include "psu_readings.h"
#include "tlvinfo.h"

namespace boardctl {

// Collects the number of every bus that board_buses::buses() lists, as decimal text, and hands
// them to completion::offers. add_device attaches the result to the BUS argument.
CLI::Validator board_bus_offers() {
    std::vector<std::string> numbers;
    for (const board_buses::Bus &bus : board_buses::buses())
        numbers.push_back(std::to_string(bus.number));
    return completion::offers(numbers);
}

namespace {

// Addresses below 0x03 and above 0x77 are reserved on I2C (general call,
// start byte, CBUS, high-speed and 10-bit codes), as i2cget refuses them.
constexpr int ADDR_FIRST = 0x03;
constexpr int ADDR_LAST = 0x77;
// One past the highest 16-bit EEPROM offset. OFFSET must be below it, COUNT may reach it, and a
// read or write must not run past it: 0xfff0 with 0x20 bytes reaches 0x10010 and is refused.
constexpr int OFFSET_END = 0x10000;
// The most data bytes that one SMBus block may carry. The block callback refuses more before any
// bus is touched.
constexpr int SMBUS_BLOCK_MAX = 32;

// eeprom write sends 8-byte pages starting at multiples of 8, so no page
// crosses the page of a 24C64-like part (32 bytes) or of smaller ones.
constexpr int EEPROM_PAGE = 8;
// How long an EEPROM may stay busy with its write cycle (5 ms on a 24C64)
// before eeprom write gives up on it.
constexpr auto WRITE_CYCLE_LIMIT = std::chrono::milliseconds(200);
// The pause between acknowledge polls in wait_and_verify. Against the 200 ms limit that allows on
// the order of 400 attempts.
constexpr auto POLL_INTERVAL = std::chrono::microseconds(500);

// A bus number and a 7-bit address, as add_device parses them from BUS and ADDR.
struct Device {
    int bus = 0;
    int addr = 0;
};

// Formats value as "0x" and at least digits lowercase hex digits, padded with zeros. A wider value
// keeps all its digits, so hex(0x123, 2) gives "0x123". The 16-byte buffer holds any 32-bit value
// with its prefix.
std::string hex(unsigned value, int digits) {
    char text[16];
    snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

using json_out::Json;

// Every JSON document starts here, with the bus as a number and the address as two-digit hex text,
// so each command names its device the same way.
Json json_device(const Device &d) {
    Json doc = json_out::object();
    json_object_object_add(doc.get(), "bus", json_object_new_int(d.bus));
    json_object_object_add(doc.get(), "addr", json_object_new_string(hex(d.addr, 2).c_str()));
    return doc;
}

void json_put(json_object *doc, const char *key, const std::string &value) {
    json_object_object_add(doc, key, json_object_new_string(value.c_str()));
}

// Builds a json-c array of two-digit hex strings, one per byte. The caller adds it to a document,
// which then owns it.
json_object *json_bytes(const uint8_t *bytes, size_t count) {
    json_object *array = json_object_new_array();
    for (size_t i = 0; i < count; ++i)
        json_object_array_add(array, json_object_new_string(hex(bytes[i], 2).c_str()));
    return array;
}

void print_json(const Json &doc) {
    json_out::print(doc);
}

// Names a device in the confirmation questions, e.g. "device 0x4d on bus 23".
std::string where(const Device &d) {
    return "device " + hex(d.addr, 2) + " on bus " + std::to_string(d.bus);
}

// "1 byte", "2 bytes".
std::string bytes_text(size_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// "Error: cannot read bus 5 address 0x20 register 0x10: no acknowledge",
// with the reason the failed call left in errno.
int failed(const char *verb, const Device &d, const std::string &item, int why) {
    return fail(std::string("cannot ") + verb + " " + device_error::i2c(d.bus, d.addr, item, why));
}

// e.g. register_item(0x88) gives "register 0x88".
std::string register_item(int reg) {
    return "register " + hex(static_cast<unsigned>(reg), 2);
}

// "offset 0x0010", or "offsets 0x0010 to 0x001f".
std::string offset_item(int offset, int count) {
    std::string first = hex(static_cast<unsigned>(offset), 4);
    // A single byte, or a count of 0, names only its own offset.
    if (count <= 1) return "offset " + first;
    return "offsets " + first + " to " + hex(static_cast<unsigned>(offset + count - 1), 4);
}

// Narrows the address to the int8_t that the chips_* calls take. Every ADDR accepted is at most
// 0x77, so the value stays positive.
int8_t chip(const Device &d) {
    return static_cast<int8_t>(d.addr);
}

// Options shared by the commands.

CLI::Option *add_number(CLI::App *cmd, const char *name, int &into, const char *what, int low,
                        int high) {
    // Stores the option in into after passing its text through number_arg(low, high). The Option
    // is returned so callers can chain required() or check().
    return cmd->add_option(name, into, what)->transform(number_arg(low, high));
}

void add_device(CLI::App *cmd, Device &d) {
    // BUS accepts any non-negative int, with the offers of board_bus_offers attached as a check on
    // top.
    add_number(cmd, "BUS", d.bus, "Bus number, the N of /dev/i2c-N", 0, INT_MAX)
        ->required()
        ->check(board_bus_offers());
    // The bounds are the reserved ranges above, so 0x02 or 0x78 is refused at parse time.
    add_number(cmd, "ADDR", d.addr, "Device address, 0x03 to 0x77", ADDR_FIRST, ADDR_LAST)
        ->required();
}

CLI::Option *add_yes(CLI::App *cmd, bool &yes) {
    return cmd->add_flag("-y,--yes", yes, "Write without asking for confirmation");
}

// smbus

struct SmbusArgs {
    // One SmbusArgs is shared by get, set and block. Only the chosen subcommand's options fill it,
    // and mode stays "b" unless MODE is given.
    Device dev;
    int reg = 0;
    int value = 0;
    std::string mode = "b";
    std::vector<int> bytes;
    bool json = false;
    bool yes = false;
};

// Reads the register as a word when MODE is w and as a byte otherwise. It prints only the value,
// so a script can use it as it stands. A negative result becomes an error carrying errno's reason.
int smbus_get(const SmbusArgs &a) {
    bool word = a.mode == "w";
    uint8_t reg = static_cast<uint8_t>(a.reg);
    uint16_t w = 0;
    uint8_t b = 0;
    int result = word ? chips_read_word(a.dev.bus, chip(a.dev), reg, &w)
                      : chips_read_byte(a.dev.bus, chip(a.dev), reg, &b);
    if (result < 0) return failed("read", a.dev, register_item(a.reg), errno);
    // A word prints with four digits and a byte with two, so a word of 0x007f stays "0x007f".
    std::string text = word ? hex(w, 4) : hex(b, 2);
    if (!a.json) {
        printf("%s\n", text.c_str());
        return 0;
    }
    Json doc = json_device(a.dev);
    json_put(doc.get(), "reg", hex(static_cast<unsigned>(a.reg), 2));
    json_put(doc.get(), "mode", a.mode);
    json_put(doc.get(), "value", text);
    print_json(doc);
    return 0;
}

// As i2cset: a word goes low byte first, without PEC.
int smbus_set(const SmbusArgs &a) {
    bool word = a.mode == "w";
    std::string what = "write " + hex(static_cast<unsigned>(a.value), word ? 4 : 2) +
                       " to register " + hex(static_cast<unsigned>(a.reg), 2) + " of " +
                       where(a.dev);
    // Declining the question returns STATUS_NOT_CONFIRMED before anything is written.
    if (!confirm_write(what, a.yes)) return STATUS_NOT_CONFIRMED;
    // Splits the value low byte first: 0x1234 gives {0x34, 0x12}. In byte mode the callback has
    // kept the value at or below 0xff, so bytes[1] is 0.
    const uint8_t bytes[2] = {static_cast<uint8_t>(a.value), static_cast<uint8_t>(a.value >> 8)};
    // A nonzero return is a failure, reported with the reason left in errno.
    if (i2c_smbus_write(a.dev.bus, static_cast<uint16_t>(a.dev.addr), static_cast<uint8_t>(a.reg),
                        word, 1, bytes) != 0)
        return failed("write", a.dev, register_item(a.reg), errno);
    return 0;
}

int smbus_block(const SmbusArgs &a) {
    std::string what = "write a block of " + bytes_text(a.bytes.size()) + " to register " +
                       hex(static_cast<unsigned>(a.reg), 2) + " of " + where(a.dev);
    if (!confirm_write(what, a.yes)) return STATUS_NOT_CONFIRMED;
    // Narrows each int to a byte. The BYTES transform has limited each value to 0..0xff, and the
    // callback has limited the count to 32, so none of the casts here loses anything.
    std::vector<uint8_t> data(a.bytes.begin(), a.bytes.end());
    if (chips_write_block(a.dev.bus, chip(a.dev), static_cast<uint8_t>(a.reg),
                          static_cast<uint8_t>(data.size()), data.data()) != 0)
        return failed("write a block to", a.dev, register_item(a.reg), errno);
    return 0;
}

// Registers get, set and block under smbus. Each callback only stores a closure in action, so no
// bus is touched until the whole command line has parsed.
void add_smbus_commands(CLI::App &app, Action &action) {
    CLI::App *smbus = app.add_subcommand(
        "smbus",
        "SMBus devices: registers (byte or word, low byte first as on the bus), scans, dumps");
    // Held by shared_ptr because the stored actions copy it and outlive this function. The helper
    // lambdas take it by reference only while registering.
    auto args = std::make_shared<SmbusArgs>();
    auto add_reg = [&args](CLI::App *cmd) {
        add_number(cmd, "REG", args->reg, "Register (command code), 0 to 0xff", 0, 0xFF)
            ->required();
    };
    auto add_mode = [&args](CLI::App *cmd) {
        cmd->add_option("MODE", args->mode, "b: byte data (default), w: word data")
            ->check(CLI::IsMember({"b", "w"}));
    };

    CLI::App *get = smbus->add_subcommand("get", "Read one register, as i2cget");
    add_device(get, args->dev);
    add_reg(get);
    add_mode(get);
    add_json(get, args->json);
    get->footer(
        "Prints the value alone: 0x7f for a byte, 0x1234 for a word.\n"
        "Example: boardctl smbus get 3 0x1a 0x00\n"
        "         boardctl smbus get 12 0x5a 0x88 w --json");
    get->callback([&action, args] { action = [args] { return smbus_get(*args); }; });

    CLI::App *set = smbus->add_subcommand("set", "Write one register, as i2cset");
    add_device(set, args->dev);
    add_reg(set);
    add_number(set, "VALUE", args->value, "Value, 0 to 0xff (b) or 0 to 0xffff (w)", 0, 0xFFFF)
        ->required();
    add_mode(set);
    add_yes(set, args->yes);
    set->footer(
        "A word goes low byte first, without PEC. Asks before writing unless -y.\n"
        "Example: boardctl smbus set 23 0x4d 0x30 0x80 -y\n"
        "         boardctl smbus set 12 0x5a 0x3b 0x1234 w");
    // MODE is parsed after VALUE, so the byte limit, which depends on both, is checked here once
    // both are known. "set 3 0x1a 0x10 0x100" ends with a usage error, because 0x100 is more than
    // a byte.
    set->callback([&action, args] {
        if (args->mode == "b" && args->value > 0xFF)
            throw CLI::ValidationError("VALUE", hex(static_cast<unsigned>(args->value), 2) +
                                                    " is more than a byte (0 to 0xff with b)");
        action = [args] { return smbus_set(*args); };
    });

    CLI::App *block = smbus->add_subcommand("block", "Write an SMBus block to one register");
    add_device(block, args->dev);
    add_reg(block);
    block->add_option("BYTES", args->bytes, "1 to 32 bytes, each 0 to 0xff")
        ->required()
        ->transform(number_arg(0, 0xFF));
    add_yes(block, args->yes);
    block->footer(
        "The block goes with PEC, as every block write of the library does.\n"
        "Example: boardctl smbus block 12 0x5a 0x3b 0x01 0x02 0x03 -y");
    // The per-byte transform does not bound how many BYTES are given, so the 32-byte SMBus limit
    // is checked here: 33 bytes end with a usage error.
    block->callback([&action, args] {
        if (args->bytes.size() > SMBUS_BLOCK_MAX)
            throw CLI::ValidationError("BYTES", std::to_string(args->bytes.size()) +
                                                    " bytes are more than an SMBus block (32)");
        action = [args] { return smbus_block(*args); };
    });
}

// eeprom

struct EepromArgs {
    // Shared by read, write and decode. count defaults to 1, so a read without COUNT prints a
    // single byte.
    Device dev;
    int offset = 0;
    int count = 1;
    std::vector<int> bytes;
    bool json = false;
    bool yes = false;
};

// Resizes into to count zeroed bytes and fills it with one read at a 16-bit offset. It returns
// true only when the read returns 0; on false, errno holds the reason.
bool read_range(const Device &d, int offset, int count, std::vector<uint8_t> &into) {
    into.assign(static_cast<size_t>(count), 0);
    return i2c_smbus_read_16reg(d.bus, static_cast<uint16_t>(d.addr), static_cast<uint16_t>(offset),
                                count, into.data()) == 0;
}

// Rows of 16: "0x0010: 54 6c 76 49 ...  TlvInfo.".
void print_hexdump(int offset, const std::vector<uint8_t> &bytes) {
    constexpr size_t ROW = 16;
    for (size_t row = 0; row < bytes.size(); row += ROW) {
        // Each row starts with the absolute offset of its first byte: offset 0x0010 at row 16
        // gives "0x0020:".
        std::string line = hex(static_cast<unsigned>(offset + row), 4) + ":";
        std::string text;
        for (size_t i = row; i < row + ROW; ++i) {
            if (i < bytes.size()) {
                // substr(2) drops the "0x", so each byte shows as two bare digits.
                line += " " + hex(bytes[i], 2).substr(2);
                // Printable ASCII (0x20 to 0x7e) shows as itself; anything else shows as a dot.
                text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
            } else {
                // A short last row gets three spaces for each missing byte, so its text column
                // lines up with full rows.
                line += "   ";
            }
        }
        printf("%s  %s\n", line.c_str(), text.c_str());
    }
}

// Reads the whole range in one transfer before printing, so a failed read prints no partial
// output. --json takes precedence; otherwise one byte prints alone and more print as a hex dump.
int eeprom_read(const EepromArgs &a) {
    std::vector<uint8_t> bytes;
    if (!read_range(a.dev, a.offset, a.count, bytes))
        return failed("read", a.dev, offset_item(a.offset, a.count), errno);
    if (a.json) {
        Json doc = json_device(a.dev);
        json_put(doc.get(), "offset", hex(static_cast<unsigned>(a.offset), 4));
        json_object_object_add(doc.get(), "data", json_bytes(bytes.data(), bytes.size()));
        print_json(doc);
    } else if (a.count == 1) {
        printf("%s\n", hex(bytes[0], 2).c_str());
    } else {
        print_hexdump(a.offset, bytes);
    }
    return 0;
}

// Acknowledge polling: the EEPROM does not answer while its write cycle
// runs. Reading the page back ends the wait and shows what it holds now.
bool wait_and_verify(const Device &d, int page, const uint8_t *expected, std::string &why) {
    // The deadline is kept on the monotonic clock, so a change of wall time cannot stretch or cut
    // it.
    auto give_up = std::chrono::steady_clock::now() + WRITE_CYCLE_LIMIT;
    std::vector<uint8_t> back;
    // Each failed read counts as the EEPROM still being busy. The loop retries every POLL_INTERVAL
    // until a read succeeds or 200 ms pass, and errno from the last failed read is reported.
    while (!read_range(d, page, EEPROM_PAGE, back)) {
        if (std::chrono::steady_clock::now() >= give_up) {
            why = "the EEPROM does not answer after the write: " +
                  device_error::i2c(d.bus, d.addr, offset_item(page, EEPROM_PAGE), errno);
            return false;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    // After a good read, back holds exactly EEPROM_PAGE bytes, so expected must point at as many.
    if (!std::equal(back.begin(), back.end(), expected)) {
        why = "the EEPROM does not hold what was written: bus " + std::to_string(d.bus) +
              " address " + hex(static_cast<unsigned>(d.addr), 2) + " " +
              offset_item(page, EEPROM_PAGE);
        return false;
    }
    return true;
}

// Writes only the bytes given: the pages around them are read first and
// written back with their other bytes as they were.
int eeprom_write(const EepromArgs &a) {
    int count = static_cast<int>(a.bytes.size());
    // first rounds the offset down to a page start, and end rounds offset + count up to one.
    // Offset 6 with 4 bytes gives first 0 and end 16, which is two pages. Offset 0x1f05 with 2
    // bytes gives 0x1f00 to 0x1f08, which is one page.
    int first = a.offset / EEPROM_PAGE * EEPROM_PAGE;
    int end = (a.offset + count + EEPROM_PAGE - 1) / EEPROM_PAGE * EEPROM_PAGE;
    std::string what = "write " + bytes_text(a.bytes.size()) + " at " + hex(a.offset, 4) +
                       " of EEPROM " + where(a.dev);
    if (!confirm_write(what, a.yes)) return STATUS_NOT_CONFIRMED;

    std::vector<uint8_t> pages;
    // The pages are read whole before anything is written, so the bytes outside the given range go
    // back unchanged. A failed read leaves the EEPROM untouched.
    if (!read_range(a.dev, first, end - first, pages))
        return failed("read", a.dev, offset_item(first, end - first), errno);
    // Lays the new bytes over the copy at their place in it: offset 6 with first 0 lands at index
    // 6.
    std::copy(a.bytes.begin(), a.bytes.end(), pages.begin() + (a.offset - first));

    // Pages go one at a time, and each waits for its write cycle and read-back before the next. A
    // failure therefore stops with the earlier pages written and the later ones as they were.
    for (int page = first; page < end; page += EEPROM_PAGE) {
        const uint8_t *data = &pages[static_cast<size_t>(page - first)];
        if (i2c_smbus_write_16reg_8byte(a.dev.bus, static_cast<uint16_t>(a.dev.addr),
                                        static_cast<uint16_t>(page), EEPROM_PAGE, data) != 0)
            return failed("write", a.dev, offset_item(page, EEPROM_PAGE), errno);
        std::string why;
        if (!wait_and_verify(a.dev, page, data, why)) return fail(why.c_str());
    }
    return 0;
}

// Prints a version and length line, then one line per field with its code, name and text, then the
// CRC verdict.
void print_tlvinfo(const tlvinfo::Image &image, size_t length) {
    printf("TlvInfo version %d, %zu bytes of fields\n", image.version, length);
    for (const tlvinfo::Field &f : image.fields)
        printf("0x%02x %-18s %s\n", f.code, tlvinfo::field_name(f.code),
               tlvinfo::field_text(f).c_str());
    if (image.has_crc)
        printf("CRC-32 %s\n", image.crc_valid() ? "valid" : "INVALID");
    else
        printf("CRC-32 missing\n");
}

// Gives the same content as print_tlvinfo as one JSON document. crc_valid is always present;
// crc_computed appears only when the image carries a CRC.
void print_tlvinfo_json(const Device &d, const tlvinfo::Image &image, size_t length) {
    Json doc = json_device(d);
    json_object_object_add(doc.get(), "version", json_object_new_int(image.version));
    json_object_object_add(doc.get(), "length", json_object_new_int(static_cast<int>(length)));
    json_object *fields = json_object_new_array();
    for (const tlvinfo::Field &f : image.fields) {
        json_object *field = json_object_new_object();
        json_put(field, "code", hex(f.code, 2));
        json_put(field, "name", tlvinfo::field_name(f.code));
        json_put(field, "value", tlvinfo::field_text(f));
        json_object_array_add(fields, field);
    }
    json_object_object_add(doc.get(), "fields", fields);
    json_object_object_add(doc.get(), "crc_valid", json_object_new_boolean(image.crc_valid()));
    if (image.has_crc) json_put(doc.get(), "crc_computed", hex(image.computed_crc, 8));
    print_json(doc);
}

// Reads the fixed header at offset 0 and gets the field length it declares from
// tlvinfo::header_length. It then reads that many bytes after the header and parses header and
// fields as one image.
int eeprom_decode(const EepromArgs &a) {
    uint8_t header[tlvinfo::HEADER_SIZE];
    if (i2c_smbus_read_16reg(a.dev.bus, static_cast<uint16_t>(a.dev.addr), 0, sizeof header,
                             header) != 0)
        return failed("read", a.dev, offset_item(0, sizeof header), errno);
    size_t length = 0;
    std::string why;
    if (!tlvinfo::header_length(header, length, why)) return fail(why.c_str());
    // image is the header followed by the fields, the whole image that tlvinfo::parse takes.
    std::vector<uint8_t> image(header, header + sizeof header);
    std::vector<uint8_t> fields;
    if (!read_range(a.dev, sizeof header, static_cast<int>(length), fields))
        return failed("read", a.dev, offset_item(sizeof header, static_cast<int>(length)), errno);
    image.insert(image.end(), fields.begin(), fields.end());

    tlvinfo::Image parsed;
    if (!tlvinfo::parse(image, parsed, why)) return fail(why.c_str());
    // The image is printed before the CRC is judged. A missing or bad CRC still shows what the
    // EEPROM holds, and then ends with a failing status.
    if (a.json)
        print_tlvinfo_json(a.dev, parsed, length);
    else
        print_tlvinfo(parsed, length);
    if (!parsed.has_crc) return fail("the TlvInfo image has no CRC-32 at its end");
    if (!parsed.crc_valid()) {
        fprintf(stderr, "Error: TlvInfo CRC-32 mismatch: stored 0x%08x, computed 0x%08x\n",
                parsed.stored_crc, parsed.computed_crc);
        return STATUS_FAILED;
    }
    return 0;
}

// read, write and decode all address the EEPROM by 16-bit offset, through one shared EepromArgs.
void add_eeprom_commands(CLI::App &app, Action &action) {
    CLI::App *eeprom =
        app.add_subcommand("eeprom", "EEPROMs with a 16-bit internal offset (24C32 to 24C512)");
    eeprom->footer(
        "The transfers are raw I2C messages (I2C_RDWR): on a bus whose controller is SMBus-only\n"
        "each command fails and says so.");
    auto args = std::make_shared<EepromArgs>();
    auto add_offset = [&args](CLI::App *cmd) {
        add_number(cmd, "OFFSET", args->offset, "Offset of the first byte, 0 to 0xffff", 0,
                   OFFSET_END - 1)
            ->required();
    };

    CLI::App *read = eeprom->add_subcommand("read", "Read COUNT bytes (default 1) from OFFSET on");
    add_device(read, args->dev);
    add_offset(read);
    // COUNT may reach 0x10000, so offset 0 can read all 64 KiB. The callback still checks offset
    // plus count.
    add_number(read, "COUNT", args->count, "Number of bytes, 1 to 65536", 1, OFFSET_END);
    add_json(read, args->json);
    read->footer(
        "One byte prints as 0x54; more print as a hex dump of 16 bytes a line.\n"
        "Example: boardctl eeprom read 0 0x56 0x0000\n"
        "         boardctl eeprom read 0 0x56 0x0000 64");
    read->callback([&action, args] {
        // Offset 0xfff0 with count 0x20 reaches 0x10010 and is refused. Offset 0xff00 with count
        // 0x100 ends exactly at 0x10000 and passes.
        if (args->offset + args->count > OFFSET_END)
            throw CLI::ValidationError("COUNT", "the bytes run past offset 0xffff");
        action = [args] { return eeprom_read(*args); };
    });

    CLI::App *write =
        eeprom->add_subcommand("write", "Write BYTES from OFFSET on, leaving every other byte");
    add_device(write, args->dev);
    add_offset(write);
    write->add_option("BYTES", args->bytes, "Bytes to write, each 0 to 0xff")
        ->required()
        ->transform(number_arg(0, 0xFF));
    add_yes(write, args->yes);
    write->footer(
        "Reads the 8-byte pages around the bytes first and writes them back whole, one\n"
        "page at a time, waiting for the EEPROM's write cycle after each and reading the\n"
        "page back. Asks before writing unless -y.\n"
        "Example: boardctl eeprom write 0 0x56 0x1f00 0xde 0xad -y");
    write->callback([&action, args] {
        // The size is widened to int64_t, so the sum with the offset is done in 64 bits.
        if (args->offset + static_cast<int64_t>(args->bytes.size()) > OFFSET_END)
            throw CLI::ValidationError("BYTES", "the bytes run past offset 0xffff");
        action = [args] { return eeprom_write(*args); };
    });

    CLI::App *decode =
        eeprom->add_subcommand("decode", "Show the TlvInfo identification image and check its CRC");
    add_device(decode, args->dev);
    add_json(decode, args->json);
    decode->footer(
        "Lists each field as: code, name, value; then \"CRC-32 valid\" or \"CRC-32 INVALID\"\n"
        "(exit status 1).\n"
        "Example: boardctl eeprom decode 0 0x56");
    decode->callback([&action, args] { action = [args] { return eeprom_decode(*args); }; });
}

// pmbus

struct PmbusArgs {
    Device dev;
    int command = 0;
    std::string format = "linear11";
    bool json = false;
};

// Reads one PMBus word with the SMBus word read. It prints the word decoded as LINEAR11 or
// LINEAR16 in hundredths, or as the bare word for raw.
int pmbus_get(const PmbusArgs &a) {
    uint16_t word = 0;
    if (chips_read_word(a.dev.bus, chip(a.dev), static_cast<uint8_t>(a.command), &word) < 0)
        return failed("read", a.dev, "command " + hex(static_cast<unsigned>(a.command), 2), errno);
    std::string raw = hex(word, 4);
    bool converted = a.format != "raw";
    // Decoded in 64 bits, as psu and status decode the supplies' readings:
    // the library's int decoders cannot hold the largest LINEAR11 words.
    const int64_t hundredths =
        psu_readings::hundredths(word, a.format == "linear16" ? psu_readings::Format::Linear16
                                                              : psu_readings::Format::Linear11);
    const std::string value = psu_readings::units_text(hundredths);
    if (!a.json) {
        printf("%s\n", converted ? value.c_str() : raw.c_str());
        return 0;
    }
    Json doc = json_device(a.dev);
    json_put(doc.get(), "command", hex(static_cast<unsigned>(a.command), 2));
    json_put(doc.get(), "format", a.format);
    json_put(doc.get(), "raw", raw);
    // The JSON "value" holds the reading as a number (hundredths divided by 100) together with its
    // text. It is left out for raw.
    if (converted)
        json_object_object_add(
            doc.get(), "value",
            json_out::decimal(true, static_cast<double>(hundredths) / 100, value));
    print_json(doc);
    return 0;
}

void add_pmbus_commands(CLI::App &app, Action &action) {
    CLI::App *pmbus = app.add_subcommand("pmbus", "PMBus readings of a power supply");
    auto args = std::make_shared<PmbusArgs>();
    CLI::App *get = pmbus->add_subcommand("get", "Read one PMBus word and convert it");
    add_device(get, args->dev);
    add_number(get, "CMD", args->command, "PMBus command code, 0 to 0xff", 0, 0xFF)->required();
    get->add_option("FORMAT", args->format,
                    "linear11 (default), linear16 (output voltage, exponent -9) or raw")
        ->check(CLI::IsMember({"linear11", "linear16", "raw"}));
    add_json(get, args->json);
    get->footer(
        "Prints the reading with two decimals (12.68), or the word (0xd32c) for raw.\n"
        "Example: boardctl pmbus get 12 0x5a 0x88             # READ_VIN\n"
        "         boardctl pmbus get 12 0x5a 0x8b linear16    # READ_VOUT");
    get->callback([&action, args] { action = [args] { return pmbus_get(*args); }; });
}

}  // namespace

// Registers the smbus, eeprom and pmbus groups on app. Each one sets action only when one of its
// subcommands is chosen.
void add_bus_commands(CLI::App &app, Action &action) {
    add_smbus_commands(app, action);
    add_eeprom_commands(app, action);
    add_pmbus_commands(app, action);
}

}  // namespace boardctl
