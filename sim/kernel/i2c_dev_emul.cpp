// SPDX-License-Identifier: Apache-2.0
// i2c-dev as the kernel provides it, over the simulated board's buses.
//
// The request checks and their errno values are i2c-dev's and i2c-core's
// own; what happens on a bus is its controller's (i2c_adapter.h): a
// board bus runs each transaction over the wire to the device models (a
// missing acknowledge fails the transfer with ENXIO, a bad PEC on a read
// with EBADMSG), while a bus that holds only stub chips behaves as the
// kernel's i2c-stub adapter. Fault rules are checked before any device acts
// and fall through when they do not match.

#include "i2c_dev_emul.h"

#include <linux/i2c-dev.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "eeprom_model.h"
#include "hex_text.h"
#include "psu_model.h"
#include "stub_chip_model.h"
#include "wire.h"

namespace boardsim {

namespace {

// The buses the board always has: the constructor creates each of them, and only these may have
// their controller changed. A bus that add_stub creates is not in this list.
constexpr int BOARD_BUSES[] = {0, 3, 11, 12, 13, 23};

// The kernel's names of the transaction sizes, without their prefix.
const char *size_name(uint32_t size) {
    // Null stands for any number that is not one of the kernel's sizes. smbus fails such a request
    // with EINVAL, and log_smbus_head logs the raw number in its place.
    switch (size) {
        case I2C_SMBUS_QUICK:
            return "quick";
        case I2C_SMBUS_BYTE:
            return "byte";
        case I2C_SMBUS_BYTE_DATA:
            return "byte_data";
        case I2C_SMBUS_WORD_DATA:
            return "word_data";
        case I2C_SMBUS_PROC_CALL:
            return "proc_call";
        case I2C_SMBUS_BLOCK_DATA:
            return "block_data";
        case I2C_SMBUS_I2C_BLOCK_BROKEN:
            return "i2c_block_broken";
        case I2C_SMBUS_BLOCK_PROC_CALL:
            return "block_proc_call";
        case I2C_SMBUS_I2C_BLOCK_DATA:
            return "i2c_block_data";
        default:
            return nullptr;
    }
}

void add_string(json_object *entry, const char *key, const std::string &text) {
    json_object_object_add(entry, key, json_object_new_string(text.c_str()));
}

// Each byte becomes a two-digit hex string, in the order given.
json_object *byte_array(std::span<const uint8_t> bytes) {
    json_object *array = json_object_new_array();
    for (uint8_t b : bytes)
        json_object_array_add(array, json_object_new_string(hex(b, 2).c_str()));
    return array;
}

// The data bytes of a transaction in wire order: not the command, not a
// block's count byte, not the PEC byte.
std::span<const uint8_t> data_bytes(const SmbusXfer &x) {
    // A send byte has no data of its own, because its command is the byte. A receive byte's data
    // is the byte that came back. A block's count is capped at 32, so a larger count from the
    // caller still gives a span inside the block array.
    switch (x.size) {
        case I2C_SMBUS_BYTE:
            if (!x.read) return {};
            [[fallthrough]];
        case I2C_SMBUS_BYTE_DATA:
            return {&x.data.byte, 1};
        case I2C_SMBUS_WORD_DATA:
        case I2C_SMBUS_PROC_CALL:
            // Host byte order is the wire's: low byte first.
            return {reinterpret_cast<const uint8_t *>(&x.data.word), 2};
        case I2C_SMBUS_BLOCK_DATA:
        case I2C_SMBUS_BLOCK_PROC_CALL:
        case I2C_SMBUS_I2C_BLOCK_DATA:
            return {x.data.block + 1, std::min<size_t>(x.data.block[0], I2C_SMBUS_BLOCK_MAX)};
        default:
            return {};
    }
}

// The sizes whose data begins with a count byte in block[0].
bool is_block(uint32_t size) {
    return size == I2C_SMBUS_BLOCK_DATA || size == I2C_SMBUS_BLOCK_PROC_CALL ||
           size == I2C_SMBUS_I2C_BLOCK_DATA;
}

bool is_process_call(uint32_t size) {
    return size == I2C_SMBUS_PROC_CALL || size == I2C_SMBUS_BLOCK_PROC_CALL;
}

// A block logs its count apart from its bytes. For example, block {3, a, b, c} logs len 3 and
// three data bytes.
void log_data(json_object *entry, const SmbusXfer &x) {
    if (is_block(x.size))
        json_object_object_add(entry, "len", json_object_new_int(x.data.block[0]));
    json_object_object_add(entry, "data", byte_array(data_bytes(x)));
}

// The address, direction and size of an I2C_SMBUS request; numbers that are
// none of the kernel's as they came.
void log_smbus_head(json_object *entry, uint16_t addr, uint8_t read_write, uint32_t size) {
    add_string(entry, "addr", hex(addr, 2));
    // Only 0 and 1 get a name. Any other value is logged as a number, so the log shows what was
    // passed even though the request then fails.
    if (read_write <= 1)
        add_string(entry, "rw", read_write == I2C_SMBUS_READ ? "read" : "write");
    else
        json_object_object_add(entry, "rw", json_object_new_int(read_write));
    if (const char *name = size_name(size))
        add_string(entry, "size", name);
    else
        json_object_object_add(entry, "size", json_object_new_uint64(size));
}

// Takes n bytes off the front of a record.
std::optional<std::string_view> take(std::string_view &in, size_t n) {
    // When fewer than n bytes are left, in stays as it was. take_message turns that into EFAULT.
    if (in.size() < n) return std::nullopt;
    std::string_view part = in.substr(0, n);
    in.remove_prefix(n);
    return part;
}

}  // namespace

I2cDevEmul::I2cDevEmul(Model model, const BoardRegisters &registers, const ModelClock &clock)
    : registers_(registers), clock_(clock) {
    // Indexing inserts an empty Bus. A board bus with no devices is then still found, so I2C_FUNCS
    // and transfers on it do not fail with ENODEV.
    for (int bus : BOARD_BUSES)
        buses_[bus];
    buses_[EEPROM_BUS].devices[EEPROM_ADDR] = make_eeprom(model, write_cycle_);
    for (size_t i = 0; i < std::size(PSU_PLACES); ++i)
        buses_[PSU_PLACES[i].bus].devices[PSU_PLACES[i].addr] =
            make_psu(static_cast<int>(i), PSU_PLACES[i].addr);
}

// For example, "/dev/i2c-12" gives 12, while "/dev/i2c-", "/dev/i2c-012" and "/dev/i2c-1a" give
// nothing. The cap of 7 digits keeps bus * 10 + digit inside an int (at most 9999999).
std::optional<int> I2cDevEmul::bus_of(std::string_view path) {
    constexpr std::string_view prefix = "/dev/i2c-";
    if (!path.starts_with(prefix)) return std::nullopt;
    path.remove_prefix(prefix.size());
    // The kernel names nodes by the plain decimal number.
    if (path.empty() || path.size() > 7 || (path.size() > 1 && path[0] == '0')) return std::nullopt;
    int bus = 0;
    for (char c : path) {
        if (c < '0' || c > '9') return std::nullopt;
        bus = bus * 10 + (c - '0');
    }
    return bus;
}

std::span<const int> I2cDevEmul::board_buses() {
    return BOARD_BUSES;
}

bool I2cDevEmul::board_bus(int bus) {
    return std::find(std::begin(BOARD_BUSES), std::end(BOARD_BUSES), bus) != std::end(BOARD_BUSES);
}

Answer I2cDevEmul::request(Faults &faults, I2cClient &client, unsigned long code, uint64_t value,
                           std::string_view record, json_object *entry) {
    // Each case logs its "cmd" before checking anything, so a refused request still appears in the
    // log. An unknown code gives ENOTTY.
    switch (code) {
        case I2C_SLAVE:
        case I2C_SLAVE_FORCE:
            return select(client, code, value, entry);
        case I2C_TENBIT:
            add_string(entry, "cmd", "tenbit");
            json_object_object_add(entry, "tenbit", json_object_new_boolean(value != 0));
            // The flag is only stored here. select reads it to decide whether addresses above 0x7F
            // are allowed.
            client.tenbit = value != 0;
            return {};
        case I2C_PEC:
            add_string(entry, "cmd", "pec");
            json_object_object_add(entry, "pec", json_object_new_boolean(value != 0));
            // The flag is only stored here. smbus asks for PEC only when this is set and the size
            // carries a PEC byte.
            client.pec = value != 0;
            return {};
        case I2C_RETRIES:
        case I2C_TIMEOUT:
            add_string(entry, "cmd", code == I2C_RETRIES ? "retries" : "timeout");
            json_object_object_add(entry, "value", json_object_new_uint64(value));
            // The timeout comes in units of 10 ms; i2c-dev takes at most
            // INT_MAX / 10 of them, so that the milliseconds fit an int.
            if (value > (code == I2C_RETRIES ? INT_MAX : INT_MAX / 10)) return Answer::fail(EINVAL);
            return {};
        case I2C_FUNCS: {
            add_string(entry, "cmd", "funcs");
            // value is where the caller wants the word stored. Zero leaves nowhere to put it.
            if (value == 0) return Answer::fail(EFAULT);
            auto bus = buses_.find(client.bus);
            if (bus == buses_.end()) return Answer::fail(ENODEV);  // its chips were removed
            uint64_t funcs = adapter_funcs(bus->second.adapter);
            add_string(entry, "funcs", hex(static_cast<unsigned>(funcs), 8));
            // The answer's output is the word's eight bytes in host order.
            return {0, 0, std::string(reinterpret_cast<const char *>(&funcs), sizeof funcs)};
        }
        case I2C_SMBUS:
            add_string(entry, "cmd", "smbus");
            return smbus(faults, client, value, record, entry);
        case I2C_RDWR:
            add_string(entry, "cmd", "rdwr");
            return rdwr(faults, client, value, record, entry);
        default:
            return Answer::fail(ENOTTY);
    }
}

Answer I2cDevEmul::select(I2cClient &client, unsigned long code, uint64_t value,
                          json_object *entry) {
    add_string(entry, "cmd", code == I2C_SLAVE ? "slave" : "slave_force");
    add_string(entry, "addr", hex(static_cast<unsigned>(value), 2));
    // For example, 0x50 is always taken. 0x150 is taken only when tenbit is on, and transfers then
    // send 0x150 & 0x7F, which is 0x50. Anything above 0x3FF is always refused.
    if (value > 0x3FF || (!client.tenbit && value > 0x7F)) return Answer::fail(EINVAL);
    // A driver bound to the address keeps it from I2C_SLAVE, not from
    // I2C_SLAVE_FORCE; the selection stays as it was.
    if (code == I2C_SLAVE) {
        auto bus = buses_.find(client.bus);
        if (bus != buses_.end() && value <= 0x7F &&
            bus->second.claimed.contains(static_cast<uint8_t>(value)))
            return Answer::fail(EBUSY);
    }
    // The address is stored only after every check has passed.
    client.addr = static_cast<uint16_t>(value);
    return {};
}

Answer I2cDevEmul::smbus(Faults &faults, I2cClient &client, uint64_t value, std::string_view record,
                         json_object *entry) {
    // The record holds the direction, the command, the size, a flag for whether a data pointer was
    // given, and then the data bytes, in that order.
    Reader in(record);
    uint8_t read_write = 0, command = 0, data_given = 0;
    uint32_t size = 0;
    if (value == 0 || !in.get(read_write) || !in.get(command) || !in.get(size) ||
        !in.get(data_given))
        return Answer::fail(EFAULT);

    const char *name = size_name(size);
    log_smbus_head(entry, client.addr, read_write, size);
    // i2c-dev's own checks, before anything reaches the bus.
    if (name == nullptr || read_write > 1) return Answer::fail(EINVAL);
    const bool read = read_write == I2C_SMBUS_READ;
    // A quick or send-byte transaction needs no data pointer, so it may come without one.
    const bool uses_data = size != I2C_SMBUS_QUICK && !(size == I2C_SMBUS_BYTE && !read);
    if (uses_data && !data_given) return Answer::fail(EINVAL);

    SmbusXfer x{read, command, size, {}};
    // Only as many bytes as the record holds are copied. The rest of x.data stays zero from its
    // initializer.
    if (smbus_copies_in(read_write, size)) {
        std::string_view bytes = in.rest();
        std::memcpy(&x.data, bytes.data(), std::min(bytes.size(), sizeof x.data));
    }
    // An old-style I2C block is run as a plain I2C block. A read of that kind always asks for 32
    // bytes.
    if (size == I2C_SMBUS_I2C_BLOCK_BROKEN) {
        x.size = I2C_SMBUS_I2C_BLOCK_DATA;
        if (read) x.data.block[0] = I2C_SMBUS_BLOCK_MAX;
    }
    // Quick and receive byte send no command. The command is used for logging and for matching
    // register NACK rules.
    const bool has_command = size != I2C_SMBUS_QUICK && !(size == I2C_SMBUS_BYTE && read);
    if (has_command) add_string(entry, "command", hex(command, 2));
    // A process call's data goes out whichever way it is asked; its answer
    // is logged as the reply.
    const bool call = is_process_call(size);
    // Written data is logged before the transfer, so it is recorded even when the transfer fails.
    // Read data is logged only after success.
    if ((!read || call) && uses_data) log_data(entry, x);

    bool pec_sent = false;
    int result =
        transfer(faults, client, x, client.pec && carries_pec(x.size), has_command, pec_sent);
    // pec_sent is set inside the transfer even on paths that fail, so the log says whether a PEC
    // byte reached the wire.
    json_object_object_add(entry, "pec", json_object_new_boolean(pec_sent));
    if (result < 0) return Answer::fail(-result);
    if (call)
        json_object_object_add(entry, "reply", byte_array(data_bytes(x)));
    else if (read)
        log_data(entry, x);
    Answer answer;
    // The size copied back is taken from the size as requested, not from x.size, which an
    // old-style I2C block has replaced.
    if (smbus_copies_back(read_write, size))
        answer.out.assign(reinterpret_cast<const char *>(&x.data), smbus_data_size(size));
    return answer;
}

int I2cDevEmul::transfer(Faults &faults, const I2cClient &client, SmbusXfer &x, bool pec,
                         bool has_command, bool &pec_sent) {
    pec_sent = false;
    auto bus_it = buses_.find(client.bus);
    if (bus_it == buses_.end()) return -ENODEV;
    if (int result = check_block_length(x); result < 0) return result;
    Bus &bus = bus_it->second;
    const uint8_t addr = client.addr & 0x7F;
    if (faults.hit_i2c(FaultKind::I2cNack, client.bus, addr)) return -ENXIO;
    if (faults.hit_i2c(FaultKind::I2cTransferNack, client.bus, addr, 0,
                       smbus_transfer(x.read, x.size)))
        return -ENXIO;
    if (has_command && faults.hit_i2c(FaultKind::I2cRegNack, client.bus, addr, x.command))
        return -ENXIO;
    auto dev_it = bus.devices.find(addr);
    // On the stub adapter a missing chip gives ENODEV. On a board controller nobody acknowledges,
    // which gives ENXIO.
    if (dev_it == bus.devices.end()) return bus.adapter == Adapter::Stub ? -ENODEV : -ENXIO;
    I2cDevice &dev = *dev_it->second;
    // A chip of the i2c-stub kind answers the whole transaction: no PEC
    // byte goes anywhere.
    if (std::optional<int> result = dev.smbus(x)) return *result;
    return smbus_on_wire(dev, env(), addr, x, pec, pec_sent);
}

Answer I2cDevEmul::rdwr(Faults &faults, I2cClient &client, uint64_t value, std::string_view record,
                        json_object *entry) {
    // The record holds nmsgs, a flag for whether a message array was given, and then each message.
    // From 1 to RDWR_MAX_MSGS messages are allowed.
    Reader in(record);
    uint32_t nmsgs = 0;
    uint8_t msgs_given = 0;
    if (value == 0 || !in.get(nmsgs) || !in.get(msgs_given)) return Answer::fail(EFAULT);
    json_object_object_add(entry, "nmsgs", json_object_new_uint64(nmsgs));
    if (!msgs_given || nmsgs == 0 || nmsgs > RDWR_MAX_MSGS) return Answer::fail(EINVAL);

    std::vector<Message> msgs;
    // The array is added to the entry first, so messages parsed before a failure still show in the
    // log.
    json_object *logged = json_object_new_array();
    json_object_object_add(entry, "msgs", logged);
    std::string_view rest = in.rest();
    for (uint32_t i = 0; i < nmsgs; ++i) {
        Message m{};
        // Parsing stops at the first bad message, and that message's errno fails the whole call.
        if (int error = take_message(rest, logged, m)) return Answer::fail(error);
        msgs.push_back(std::move(m));
    }

    int result = run_messages(faults, client, msgs);
    if (result < 0) return Answer::fail(-result);
    // The result is the number of messages run. Each read message's buffer is appended to the
    // output in message order.
    Answer answer{result, 0, {}};
    for (const Message &m : msgs)
        if (m.flags & I2C_M_RD) answer.out += m.buf;
    return answer;
}

// Takes one message of an I2C_RDWR off the record as i2c-dev copies it in,
// and logs it: 0, or the errno that refuses the call.
int I2cDevEmul::take_message(std::string_view &rest, json_object *logged, Message &m) {
    // The header holds the address, the flags, the length, and whether a buffer was given.
    Reader head(rest);
    uint8_t buf_given = 0;
    if (!head.get(m.addr) || !head.get(m.flags) || !head.get(m.len) || !head.get(buf_given))
        return EFAULT;
    rest = head.rest();
    // The log entry is made before the length check, so a refused message still shows its length.
    m.log = json_object_new_object();
    json_object_array_add(logged, m.log);
    add_string(m.log, "addr", hex(m.addr, 2));
    add_string(m.log, "flags", hex(m.flags, 4));
    json_object_object_add(m.log, "len", json_object_new_int(m.len));
    if (m.len > RDWR_MAX_LEN) return EINVAL;
    if (buf_given) {
        std::optional<std::string_view> bytes = take(rest, m.len);
        if (!bytes) return EFAULT;
        m.buf = *bytes;
    } else if (m.len > 0) {
        return EFAULT;
    }
    // A block whose length the device sends: the first byte says how
    // many bytes besides the block's to read, and the buffer must hold
    // the largest block.
    if (m.flags & I2C_M_RECV_LEN) {
        // The length is checked before buf[0] is read, and a length of 1 or more means a buffer
        // was given. For example, buf[0] = 1 needs a length of at least 33.
        if (!(m.flags & I2C_M_RD) || m.len < 1 || static_cast<uint8_t>(m.buf[0]) < 1 ||
            m.len < static_cast<uint8_t>(m.buf[0]) + I2C_SMBUS_BLOCK_MAX)
            return EINVAL;
    }
    // A write's data is logged now. A read's data is logged after the device has answered.
    if (!(m.flags & I2C_M_RD)) {
        json_object_object_add(
            m.log, "data",
            byte_array({reinterpret_cast<const uint8_t *>(m.buf.data()), m.buf.size()}));
    }
    return 0;
}

int I2cDevEmul::run_messages(Faults &faults, const I2cClient &client, std::vector<Message> &msgs) {
    auto bus_it = buses_.find(client.bus);
    if (bus_it == buses_.end()) return -ENODEV;
    Bus &bus = bus_it->second;
    // Only an I2C controller takes raw messages, and plain 7-bit ones.
    if (!takes_raw_messages(bus.adapter)) return -EOPNOTSUPP;
    for (const Message &m : msgs)
        if (m.flags & I2C_M_TEN) return -EOPNOTSUPP;
    DeviceEnv e = env();
    // The guard sends a stop to each device the loop reached, on every return path.
    StopGuard stop(e);
    size_t limit = msgs.size();
    // The short rule is matched on the first message's address and drops the last message. With 2
    // messages, 1 runs and 1 is returned. With 1 message, none runs and 0 is returned.
    if (faults.hit_i2c(FaultKind::I2cShort, client.bus, msgs[0].addr & 0x7F)) --limit;
    for (size_t i = 0; i < limit; ++i) {
        Message &m = msgs[i];
        const uint8_t addr = m.addr & 0x7F;  // the wire keeps 7 bits
        const bool read = m.flags & I2C_M_RD;
        if (faults.hit_i2c(FaultKind::I2cNack, client.bus, addr)) return -ENXIO;
        if (faults.hit_i2c(FaultKind::I2cTransferNack, client.bus, addr, 0, I2cTransfer::Rdwr))
            return -ENXIO;
        // A write's first byte is taken as the register, for register NACK rules.
        if (!read && !m.buf.empty() &&
            faults.hit_i2c(FaultKind::I2cRegNack, client.bus, addr, static_cast<uint8_t>(m.buf[0])))
            return -ENXIO;
        auto dev_it = bus.devices.find(addr);
        if (dev_it == bus.devices.end()) return -ENXIO;
        I2cDevice &dev = *dev_it->second;
        // The device is marked before its acknowledge, so a device that refuses its address still
        // sees the stop.
        stop.touch(&dev);
        if (!dev.acknowledges(e)) return -ENXIO;
        auto *bytes = reinterpret_cast<uint8_t *>(m.buf.data());
        if (read) {
            size_t got = 0;
            if (int result =
                    read_message(dev, e, {bytes, m.buf.size()}, m.flags & I2C_M_RECV_LEN, got);
                result < 0)
                return result;
            json_object_object_add(m.log, "data", byte_array({bytes, got}));
        } else {
            // A write the device cuts short fails the call. The writes counter counts only whole
            // writes.
            if (dev.write(e, {bytes, m.buf.size()}) < m.buf.size()) return -ENXIO;
            ++dev.writes;
        }
    }
    return static_cast<int>(limit);
}

bool I2cDevEmul::add_stub(int bus, uint8_t addr, bool cover) {
    // A new bus made here is a stub adapter. A bus that already exists keeps its controller.
    auto [it, created] = buses_.try_emplace(bus);
    if (created) it->second.adapter = Adapter::Stub;
    auto &devices = it->second.devices;
    auto dev_it = devices.find(addr);
    if (dev_it == devices.end()) {
        devices.emplace(addr, make_stub_chip());
        return true;
    }
    // A stub already at the address, or a real device when cover is false, leaves everything as it
    // was and returns false.
    if (!cover || std::strcmp(dev_it->second->kind(), "stub") == 0) return false;
    // The real device is kept under (bus, addr) so that remove_stub can put it back.
    covered_[{bus, addr}] = std::exchange(dev_it->second, make_stub_chip());
    return true;
}

void I2cDevEmul::place(int bus, uint8_t addr, std::unique_ptr<I2cDevice> device) {
    // Any device at the address is replaced, and the bus is created if it is missing. covered_ is
    // left as it is.
    buses_[bus].devices[addr] = std::move(device);
}

bool I2cDevEmul::remove_stub(int bus, uint8_t addr) {
    auto bus_it = buses_.find(bus);
    if (bus_it == buses_.end()) return false;
    auto &devices = bus_it->second.devices;
    auto dev_it = devices.find(addr);
    // Only a stub can be removed this way.
    if (dev_it == devices.end() || std::strcmp(dev_it->second->kind(), "stub") != 0) return false;
    // A stub that covers a real device gives its place back to that device, and the bus stays.
    if (auto covered = covered_.find({bus, addr}); covered != covered_.end()) {
        dev_it->second = std::move(covered->second);
        covered_.erase(covered);
        return true;
    }
    devices.erase(dev_it);
    // The stub adapter goes with its last chip, and its drivers with it.
    if (bus_it->second.adapter == Adapter::Stub && devices.empty()) buses_.erase(bus_it);
    return true;
}

size_t I2cDevEmul::stub_chips() const {
    size_t count = 0;
    // Stubs that cover real devices are counted too.
    for (const auto &[number, bus] : buses_)
        for (const auto &[addr, device] : bus.devices)
            count += std::strcmp(device->kind(), "stub") == 0;
    return count;
}

bool I2cDevEmul::set_adapter(int bus, Adapter adapter) {
    // Only board buses may change controller, and never to the stub kind. at() throws if the bus
    // is missing.
    if (!board_bus(bus) || adapter == Adapter::Stub) return false;
    buses_.at(bus).adapter = adapter;
    return true;
}

bool I2cDevEmul::claim(int bus, uint8_t addr) {
    auto it = buses_.find(bus);
    // This is false when the bus is missing or the address is already claimed. A claim makes
    // I2C_SLAVE fail with EBUSY for that address.
    return it != buses_.end() && it->second.claimed.insert(addr).second;
}

bool I2cDevEmul::unclaim(int bus, uint8_t addr) {
    auto it = buses_.find(bus);
    // This is false when the bus is missing or the address was not claimed.
    return it != buses_.end() && it->second.claimed.erase(addr) == 1;
}

const I2cDevice *I2cDevEmul::device(int bus, uint8_t addr) const {
    auto bus_it = buses_.find(bus);
    if (bus_it == buses_.end()) return nullptr;
    auto dev_it = bus_it->second.devices.find(addr);
    return dev_it == bus_it->second.devices.end() ? nullptr : dev_it->second.get();
}

// The real device hidden under a stub at this address, or null if there is none.
I2cDevice *I2cDevEmul::covered(int bus, uint8_t addr) const {
    auto it = covered_.find({bus, addr});
    return it == covered_.end() ? nullptr : it->second.get();
}

json_object *I2cDevEmul::to_json() const {
    json_object *buses = json_object_new_object();
    // Buses are keyed by their decimal number and devices by their address in hex. "stub_only"
    // appears only for the stub adapter.
    for (const auto &[number, bus] : buses_) {
        json_object *b = json_object_new_object();
        if (bus.adapter == Adapter::Stub)
            json_object_object_add(b, "stub_only", json_object_new_boolean(true));
        add_string(b, "adapter", adapter_name(bus.adapter));
        add_string(b, "funcs", hex(static_cast<unsigned>(adapter_funcs(bus.adapter)), 8));
        json_object *claimed = json_object_new_array();
        for (uint8_t addr : bus.claimed)
            json_object_array_add(claimed, json_object_new_string(hex(addr, 2).c_str()));
        json_object_object_add(b, "claimed", claimed);
        json_object *devices = json_object_new_object();
        for (const auto &[addr, dev] : bus.devices) {
            // Each device's own JSON gets its kind and its count of completed writes added.
            json_object *d = dev->to_json(env());
            json_object_object_add(d, "kind", json_object_new_string(dev->kind()));
            json_object_object_add(d, "writes", json_object_new_uint64(dev->writes));
            json_object_object_add(devices, hex(addr, 2).c_str(), d);
        }
        json_object_object_add(b, "devices", devices);
        json_object_object_add(buses, std::to_string(number).c_str(), b);
    }
    json_object *i2c = json_object_new_object();
    json_object_object_add(i2c, "eeprom_write_cycle", json_object_new_boolean(write_cycle_));
    json_object_object_add(i2c, "buses", buses);
    return i2c;
}

}  // namespace boardsim
