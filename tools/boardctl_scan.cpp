// SPDX-License-Identifier: Apache-2.0
// boardctl buses, smbus scan and smbus dump: the look around a board that
// i2cdetect -l, i2cdetect -r and i2cdump give, with the board's own names.
// Each holds one bus node open for its many requests.

#include <linux/i2c.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board_buses.h"
#include "boardctl.h"
#include "bus_node.h"
#include "checked_output.h"
#include "confirm.h"
#include "device_error.h"
#include "json_out.h"
#include "number_arg.h"
#include "register_grid.h"

namespace boardctl {

namespace {

using device_error::hex;
using json_out::Json;
using register_grid::Cell;

// Addresses i2cdetect probes by default: the reserved ones (general call,
// CBUS, high-speed and 10-bit codes) are left alone.
constexpr int ADDR_FIRST = 0x03;
// ADDR_FIRST and ADDR_LAST bound both the scan loop and the dump command's ADDR option, so
// changing them moves both. The probes vector is sized ADDR_LAST + 1 so that an address can index
// it directly.
constexpr int ADDR_LAST = 0x77;
// One cell per register offset, 0x00 to 0xff. read_registers casts each index to uint8_t, so this
// count must stay at most 0x100 for every index to name a distinct register.
constexpr unsigned REGISTERS = 0x100;

// Puts ", " between words but none before the first. An empty list yields an empty string, so a
// bus with no devices prints "devices:" with nothing after it.
std::string joined(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &w : words)
        text += (text.empty() ? "" : ", ") + w;
    return text;
}

// Builds a new JSON array of the words in their given order. Callers add the array to a parent
// object, which then owns it.
json_object *json_texts(const std::vector<std::string> &words) {
    json_object *list = json_object_new_array();
    for (const std::string &w : words)
        json_object_array_add(list, json_out::text(w));
    return list;
}

// buses

// What one bus's node told: its functionality word, or why it told nothing.
struct BusLook {
    // The bus number this look belongs to, copied from the argument.
    int bus = 0;
    // True only when the node opened and the functionality query succeeded. funcs means something
    // only then, and why only otherwise.
    bool read = false;
    uint64_t funcs = 0;
    // The failure text, node path first. print_bus shows it in place of the functionality line,
    // and list_buses collects it for its error messages.
    std::string why;
};

// Opens this one bus's node and queries it once. The node lives only for the call, so list_buses
// opens and closes each bus in turn. errno is read straight after functionality fails, before the
// string building can change it.
BusLook look_at(int bus) {
    BusLook look;
    look.bus = bus;
    bus_node::Node node(bus);
    if (!node.valid()) {
        look.why = bus_node::path(bus) + ": " + strerror(node.error());
    } else if (!node.functionality(look.funcs)) {
        look.why = bus_node::path(bus) + ": functionality: " + device_error::i2c_reason(errno);
    } else {
        look.read = true;
    }
    return look;
}

// Gives the name and address, adding the serves text in parentheses only when it is non-empty.
std::string device_text(const board_buses::Device &d) {
    std::string text = d.name + " " + hex(d.addr);
    return d.serves.empty() ? text : text + " (" + d.serves + ")";
}

// Prints either a readable header (node path, functionality as 8 hex digits and abilities in
// words) or the failure reason. Either way it then prints the board's device list, so devices show
// even when the node could not be read.
void print_bus(const board_buses::Bus &bus, const BusLook &look) {
    if (look.read)
        printf("bus %-2d  %s  functionality %s\n  abilities: %s\n", bus.number,
               bus_node::path(bus.number).c_str(),
               hex(static_cast<unsigned>(look.funcs), 8).c_str(),
               joined(bus_node::abilities(look.funcs)).c_str());
    else
        printf("bus %-2d  %s\n", bus.number, look.why.c_str());
    std::vector<std::string> devices;
    for (const board_buses::Device &d : bus.devices)
        devices.push_back(device_text(d));
    printf("  devices:   %s\n", joined(devices).c_str());
}

// Every bus gets the same keys. functionality and abilities are null when the node could not be
// read, and error is null when it could, so a consumer can test a single field.
json_object *bus_json(const board_buses::Bus &bus, const BusLook &look) {
    json_object *b = json_object_new_object();
    json_object_object_add(b, "bus", json_object_new_int(bus.number));
    json_object_object_add(b, "node", json_out::text(bus_node::path(bus.number)));
    json_object_object_add(
        b, "functionality",
        look.read ? json_out::hex(static_cast<unsigned>(look.funcs), 8) : nullptr);
    json_object_object_add(b, "abilities",
                           look.read ? json_texts(bus_node::abilities(look.funcs)) : nullptr);
    json_object_object_add(b, "error", look.read ? nullptr : json_out::text(look.why));
    // Devices come from the board's table, not from probing, so they appear whatever state the
    // node is in.
    json_object *devices = json_object_new_array();
    for (const board_buses::Device &d : bus.devices) {
        json_object *dev = json_object_new_object();
        json_object_object_add(dev, "addr", json_out::hex(d.addr, 2));
        json_object_object_add(dev, "name", json_out::text(d.name));
        json_object_object_add(dev, "serves", json_out::text(d.serves));
        json_object_array_add(devices, dev);
    }
    json_object_object_add(b, "devices", devices);
    return b;
}

// Walks the board's buses in table order. Text mode prints each bus as it goes; JSON mode collects
// them into one document printed once at the end. Returns STATUS_FAILED if any bus could not be
// read.
int list_buses(bool json) {
    // The document is built in both modes but printed only when json is set.
    Json doc = json_out::object();
    json_object *list = json_object_new_array();
    std::vector<std::string> failures;
    for (const board_buses::Bus &bus : board_buses::buses()) {
        BusLook look = look_at(bus.number);
        // Failures are recorded in both modes so that they are reported after the output and
        // decide the exit status.
        if (!look.read) failures.push_back("bus " + std::to_string(bus.number) + ": " + look.why);
        if (json)
            json_object_array_add(list, bus_json(bus, look));
        else
            print_bus(bus, look);
    }
    json_object_object_add(doc.get(), "buses", list);
    if (json) json_out::print(doc);
    // The table before the failures, as on a terminal; a failed write is
    // told at the end of main.
    checked_output::flush();
    // Each failure gets its own message, after the flush, so the messages follow the listing.
    for (const std::string &f : failures)
        fail("cannot look at " + f);
    return failures.empty() ? 0 : STATUS_FAILED;
}

// smbus scan

std::string scan_question(int bus) {
    // Built from the same constants as the scan loop, so the question names exactly the range that
    // will be probed.
    return "probe addresses " + hex(ADDR_FIRST) + " to " + hex(ADDR_LAST) + " of " +
           bus_node::path(bus) +
           " with receive-byte reads; probing can confuse some chips and upset the bus";
}

// "0x1a" strings of the addresses whose probe came out as kind.
json_object *json_addresses(const std::vector<register_grid::Probe> &probes,
                            register_grid::Probe kind) {
    // The index into probes is the address itself. Addresses below ADDR_FIRST stay Skipped, so
    // they never match Answered or Held.
    json_object *list = json_object_new_array();
    for (size_t addr = 0; addr < probes.size(); ++addr)
        if (probes[addr] == kind)
            json_object_array_add(list, json_out::hex(static_cast<unsigned>(addr), 2));
    return list;
}

// As i2cdetect -r: I2C_SLAVE on each address (EBUSY: a kernel driver holds
// it), then one receive byte; nothing is ever written to a device.
int scan_bus(int bus, bool json, bool yes) {
    using register_grid::Probe;
    // Confirmation comes before the node is even opened, so a declined scan touches nothing.
    if (!confirm(scan_question(bus), yes, "nothing was probed")) return STATUS_NOT_CONFIRMED;
    std::string where = "bus " + std::to_string(bus);
    bus_node::Node node(bus);
    if (!node.valid())
        return fail("cannot scan " + where + ": " + bus_node::path(bus) + ": " +
                    strerror(node.error()));
    uint64_t funcs = 0;
    if (!node.functionality(funcs))
        return fail("cannot scan " + where + ": functionality: " + device_error::i2c_reason(errno));
    // Checked once before any address is selected. A controller without receive-byte support fails
    // here instead of having every address shown as silent.
    if ((funcs & I2C_FUNC_SMBUS_READ_BYTE) == 0)
        return fail("cannot scan " + where +
                    ": its controller cannot make the receive-byte reads the scan probes with");
    // Every slot starts Skipped. Only ADDR_FIRST to ADDR_LAST are overwritten below.
    std::vector<Probe> probes(ADDR_LAST + 1, Probe::Skipped);
    for (int addr = ADDR_FIRST; addr <= ADDR_LAST; ++addr) {
        uint8_t byte = 0;
        // A select error other than EBUSY ends the whole scan with no grid printed. EBUSY marks
        // the address as held by a driver and the scan goes on.
        if (!node.select(addr)) {
            if (errno != EBUSY)
                return fail("cannot scan " + device_error::i2c(bus, addr, "", errno));
            probes[addr] = Probe::Held;
        } else {
            // A failed receive byte counts as no device whatever its errno, so a bus error at one
            // address shows as nothing there rather than stopping the scan.
            probes[addr] = node.receive_byte(byte) ? Probe::Answered : Probe::Nothing;
        }
    }
    // Text mode prints only the grid. The JSON output lists just the answering and held addresses,
    // so silent ones are known by their absence.
    if (!json) {
        fputs(register_grid::addresses(probes).c_str(), stdout);
        return 0;
    }
    Json doc = json_out::object();
    json_object_object_add(doc.get(), "bus", json_object_new_int(bus));
    json_object_object_add(doc.get(), "answering", json_addresses(probes, Probe::Answered));
    json_object_object_add(doc.get(), "held", json_addresses(probes, Probe::Held));
    json_out::print(doc);
    return 0;
}

// smbus dump

struct DumpArgs {
    // Set by add_bus, after number_arg and board_bus_offers have checked it.
    int bus = 0;
    // Already limited to ADDR_FIRST..ADDR_LAST by the ADDR option.
    int addr = 0;
    // Only "word" selects word reads; any other value is read as bytes. The MODE option limits it
    // to "byte" or "word", and "byte" is the default when MODE is omitted.
    std::string mode = "byte";
    bool json = false;
    bool yes = false;
};

// Names the device, the bus and the read mode, so the user sees what will be read before agreeing.
std::string dump_question(const DumpArgs &a) {
    return "read registers 0x00 to 0xff of device " + hex(static_cast<unsigned>(a.addr)) +
           " on bus " + std::to_string(a.bus) + " with " + a.mode +
           "-data reads; reading can change the state of some chips";
}

// Every register, one read each; a read that fails leaves its cell empty
// and its reason in why.
std::vector<Cell> read_registers(const bus_node::Node &node, bool word, int &why) {
    // All 256 cells start empty; only successful reads fill them.
    std::vector<Cell> cells(REGISTERS);
    for (unsigned reg = 0; reg < REGISTERS; ++reg) {
        uint8_t byte = 0;
        uint16_t w = 0;
        // Each register is read on its own. why is overwritten on every failure, so it ends up
        // holding the errno of the last register that failed, which dump_device reports when
        // nothing read.
        bool read = word ? node.read_word_data(static_cast<uint8_t>(reg), w)
                         : node.read_byte_data(static_cast<uint8_t>(reg), byte);
        if (read)
            cells[reg] = word ? w : byte;
        else
            why = errno;
    }
    return cells;
}

void print_dump_json(const DumpArgs &a, const std::vector<Cell> &cells) {
    Json doc = json_out::object();
    json_object_object_add(doc.get(), "bus", json_object_new_int(a.bus));
    json_object_object_add(doc.get(), "addr", json_out::hex(static_cast<unsigned>(a.addr), 2));
    json_object_object_add(doc.get(), "mode", json_out::text(a.mode));
    json_object *values = json_object_new_array();
    // Asks for 4 hex digits per value in word mode and 2 in byte mode.
    int digits = a.mode == "word" ? 4 : 2;
    for (const Cell &cell : cells)
        json_object_array_add(values, cell ? json_out::hex(*cell, digits) : nullptr);
    json_object_object_add(doc.get(), "values", values);
    json_out::print(doc);
}

// As i2cdump: a register that does not read shows XX and the others still
// show; a device of which no register reads is a failure.
int dump_device(const DumpArgs &a) {
    if (!confirm(dump_question(a), a.yes, "nothing was read")) return STATUS_NOT_CONFIRMED;
    bus_node::Node node(a.bus);
    // An open failure is reported against the device address, with the error saved by the node.
    if (!node.valid())
        return fail("cannot read " + device_error::i2c(a.bus, a.addr, "", node.error()));
    // The device must be selected before any data read. Any select failure, including EBUSY when a
    // kernel driver holds the address, stops the dump before a register is touched.
    if (!node.select(a.addr))
        return fail("cannot read " + device_error::i2c(a.bus, a.addr, "", errno));
    int why = 0;
    bool word = a.mode == "word";
    std::vector<Cell> cells = read_registers(node, word, why);
    // Only a device with no readable register fails. A partial dump prints with gaps and exits 0.
    if (!register_grid::any_read(cells))
        return fail("cannot read " +
                    device_error::i2c(a.bus, a.addr, "registers 0x00 to 0xff", why));
    if (a.json)
        print_dump_json(a, cells);
    else
        fputs((word ? register_grid::words(cells) : register_grid::bytes(0, cells, 2)).c_str(),
              stdout);
    return 0;
}

// Shared by scan and dump. BUS is required, parsed by number_arg from 0 to INT_MAX, then checked
// against board_bus_offers.
CLI::Option *add_bus(CLI::App *cmd, int &bus) {
    return cmd->add_option("BUS", bus, "Bus number, the N of /dev/i2c-N")
        ->required()
        ->transform(number_arg(0, INT_MAX))
        ->check(board_bus_offers());
}

// The arguments live in a shared_ptr captured by both the parse callback and the action, so the
// parsed values outlive this function. The callback only installs the action; the scan runs when
// the caller invokes it.
void add_scan_command(CLI::App &smbus, Action &action) {
    struct ScanArgs {
        int bus = 0;
        bool json = false;
        bool yes = false;
    };
    auto scan_args = std::make_shared<ScanArgs>();
    CLI::App *scan =
        smbus.add_subcommand("scan", "Probe a bus for devices with reads only, as i2cdetect -r");
    add_bus(scan, scan_args->bus);
    add_json(scan, scan_args->json);
    scan->add_flag("-y,--yes", scan_args->yes, "Probe without asking for confirmation");
    scan->footer(
        "Probes 0x03 to 0x77 with one receive byte each, never a write. The grid shows\n"
        "-- where nothing answers, the address where a device answers and UU where a\n"
        "kernel driver holds the address. Asks first unless -y: probing can confuse\n"
        "some chips.\n"
        "Example: boardctl smbus scan 23 -y");
    // action is captured by reference, so the Action it refers to must outlive command-line
    // parsing.
    scan->callback([&action, scan_args] {
        action = [scan_args] { return scan_bus(scan_args->bus, scan_args->json, scan_args->yes); };
    });
}

void add_dump_command(CLI::App &smbus, Action &action) {
    // Held the same way as the scan arguments, so the action still reads the parsed values after
    // this function returns.
    auto args = std::make_shared<DumpArgs>();
    CLI::App *dump =
        smbus.add_subcommand("dump", "Read registers 0x00 to 0xff of a device, as i2cdump");
    add_bus(dump, args->bus);
    dump->add_option("ADDR", args->addr, "Device address, 0x03 to 0x77")
        ->required()
        ->transform(number_arg(ADDR_FIRST, ADDR_LAST));
    dump->add_option("MODE", args->mode, "byte: byte data (default), word: word data")
        ->check(CLI::IsMember({"byte", "word"}));
    add_json(dump, args->json);
    dump->add_flag("-y,--yes", args->yes, "Read without asking for confirmation");
    dump->footer(
        "Bytes show 16 a row with their characters; words (low byte first, as on the\n"
        "bus) 8 a row. XX marks a register that does not read. Asks first unless -y:\n"
        "reading can change the state of some chips.\n"
        "Example: boardctl smbus dump 23 0x4d -y\n"
        "         boardctl smbus dump 12 0x5a word -y");
    // Parsing only stores the closure; dump_device reads *args when the action runs.
    dump->callback([&action, args] { action = [args] { return dump_device(*args); }; });
}

}  // namespace

// The json flag lives in a shared_ptr<bool> because add_json binds to it during parsing and the
// action reads it later.
void add_buses_command(CLI::App &app, Action &action) {
    CLI::App *buses = app.add_subcommand(
        "buses", "The board's I2C buses: node, controller's abilities, devices (as i2cdetect -l)");
    auto json = std::make_shared<bool>(false);
    add_json(buses, *json);
    buses->footer(
        "Asks each bus's controller for its functionality word (I2C_FUNCS) and lists\n"
        "it in words; a bus whose node cannot be opened shows why (exit status 1).\n"
        "Example: boardctl buses\n         boardctl buses --json");
    buses->callback([&action, json] { action = [json] { return list_buses(*json); }; });
}

// Scan and dump write to the same action slot, so whichever subcommand was parsed decides what
// runs.
void add_scan_commands(CLI::App &smbus, Action &action) {
    add_scan_command(smbus, action);
    add_dump_command(smbus, action);
}

}  // namespace boardctl
