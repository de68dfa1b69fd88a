// SPDX-License-Identifier: Apache-2.0
// The controllers under the simulated board's buses and what they put on the
// wire.

#include "i2c_adapter.h"

#include <cerrno>
#include <cstring>

namespace boardsim {

namespace {

// What the chipset's SMBus controller reports: every SMBus size with PEC,
// host notify, no plain I2C. The word Debian's 6.1 kernel gives for an i801.
constexpr uint64_t SMBUS_FUNCS =
    I2C_FUNC_SMBUS_PEC | I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA |
    I2C_FUNC_SMBUS_WORD_DATA | I2C_FUNC_SMBUS_PROC_CALL | I2C_FUNC_SMBUS_BLOCK_DATA |
    I2C_FUNC_SMBUS_I2C_BLOCK | I2C_FUNC_SMBUS_BLOCK_PROC_CALL | I2C_FUNC_SMBUS_HOST_NOTIFY;
// An I2C controller: plain 7-bit messages and all that i2c-core emulates
// with them.
constexpr uint64_t I2C_FUNCS_WORD = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL_ALL;
// i2c-stub as the board's tests load it: no process calls, no PEC.
constexpr uint64_t STUB_FUNCS = I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE |
                                I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_WORD_DATA |
                                I2C_FUNC_SMBUS_BLOCK_DATA | I2C_FUNC_SMBUS_I2C_BLOCK;

bool is_process_call(uint32_t size) {
    return size == I2C_SMBUS_PROC_CALL || size == I2C_SMBUS_BLOCK_PROC_CALL;
}

// Whether the device sends bytes back after a repeated start (or, for a
// receive byte, right after its address).
bool device_answers(const SmbusXfer &x) {
    return (x.read && x.size != I2C_SMBUS_QUICK) || is_process_call(x.size);
}

// What the host sends after the address: the command, then a write's or a
// process call's data (a block with its count, an I2C block without).
std::vector<uint8_t> host_bytes(const SmbusXfer &x) {
    std::vector<uint8_t> out;
    if (x.size == I2C_SMBUS_QUICK || (x.size == I2C_SMBUS_BYTE && x.read)) return out;
    out.push_back(x.command);
    if (x.read && !is_process_call(x.size)) return out;
    const uint8_t *block = x.data.block;
    switch (x.size) {
        case I2C_SMBUS_BYTE_DATA:
            out.push_back(x.data.byte);
            break;
        case I2C_SMBUS_WORD_DATA:
        case I2C_SMBUS_PROC_CALL:
            out.push_back(static_cast<uint8_t>(x.data.word));
            out.push_back(static_cast<uint8_t>(x.data.word >> 8));
            break;
        case I2C_SMBUS_BLOCK_DATA:
        case I2C_SMBUS_BLOCK_PROC_CALL:
            out.insert(out.end(), block, block + 1 + block[0]);
            break;
        case I2C_SMBUS_I2C_BLOCK_DATA:
            out.insert(out.end(), block + 1, block + 1 + block[0]);
            break;
        default:  // send byte: the command is the byte
            break;
    }
    return out;
}

// The device's answer: as many bytes as the size takes, a block's count
// first, stored in the transaction's data. got holds them in wire order.
int device_answer(I2cDevice &dev, const DeviceEnv &env, SmbusXfer &x, std::vector<uint8_t> &got) {
    switch (x.size) {
        case I2C_SMBUS_BYTE:
        case I2C_SMBUS_BYTE_DATA:
            got.resize(1);
            dev.read(env, got);
            x.data.byte = got[0];
            return 0;
        case I2C_SMBUS_WORD_DATA:
        case I2C_SMBUS_PROC_CALL:
            got.resize(2);
            dev.read(env, got);
            x.data.word = static_cast<uint16_t>(got[0] | got[1] << 8);
            return 0;
        case I2C_SMBUS_I2C_BLOCK_DATA:
            got.resize(x.data.block[0]);
            dev.read(env, got);
            std::memcpy(x.data.block + 1, got.data(), got.size());
            return 0;
        default: {  // an SMBus block, read or process call
            uint8_t count = 0;
            dev.read(env, {&count, 1});
            if (count == 0 || count > I2C_SMBUS_BLOCK_MAX) return -EPROTO;
            got.resize(1 + count);
            got[0] = count;
            dev.read(env, std::span<uint8_t>(got).subspan(1));
            std::memcpy(x.data.block, got.data(), got.size());
            return 0;
        }
    }
}

}  // namespace

const char *adapter_name(Adapter adapter) {
    switch (adapter) {
        case Adapter::Smbus:
            return "smbus";
        case Adapter::I2c:
            return "i2c";
        case Adapter::Stub:
            return "stub";
    }
    return "";
}

std::optional<Adapter> parse_adapter(std::string_view name) {
    if (name == "smbus") return Adapter::Smbus;
    if (name == "i2c") return Adapter::I2c;
    return std::nullopt;
}

uint64_t adapter_funcs(Adapter adapter) {
    switch (adapter) {
        case Adapter::Smbus:
            return SMBUS_FUNCS;
        case Adapter::I2c:
            return I2C_FUNCS_WORD;
        case Adapter::Stub:
            return STUB_FUNCS;
    }
    return 0;
}

int check_block_length(const SmbusXfer &x) {
    const bool sized = (x.size == I2C_SMBUS_BLOCK_DATA && !x.read) ||
                       x.size == I2C_SMBUS_BLOCK_PROC_CALL || x.size == I2C_SMBUS_I2C_BLOCK_DATA;
    const uint8_t len = x.data.block[0];
    return sized && (len == 0 || len > I2C_SMBUS_BLOCK_MAX) ? -EINVAL : 0;
}

bool carries_pec(uint32_t size) {
    return size != I2C_SMBUS_QUICK && size != I2C_SMBUS_I2C_BLOCK_DATA;
}

int smbus_on_wire(I2cDevice &dev, const DeviceEnv &env, uint8_t addr, SmbusXfer &x, bool pec,
                  bool &pec_sent) {
    pec_sent = false;
    StopGuard stop(env);
    stop.touch(&dev);
    const uint8_t aw = static_cast<uint8_t>(addr << 1);
    const uint8_t ar = aw | 1;
    if (!dev.acknowledges(env)) return -ENXIO;
    if (x.size == I2C_SMBUS_QUICK) return 0;

    std::vector<uint8_t> sent = host_bytes(x);
    if (!device_answers(x)) {
        if (pec) sent.push_back(crc8(crc8(0, {&aw, 1}), sent));
        const size_t acked = dev.write(env, sent);
        // A PEC byte the device refuses has gone over the wire all the same.
        pec_sent = pec && acked + 1 >= sent.size();
        if (acked < sent.size()) return -ENXIO;
        ++dev.writes;
        return 0;
    }
    uint8_t crc = 0;
    if (!sent.empty()) {
        if (dev.write(env, sent) < sent.size()) return -ENXIO;
        if (!x.read) ++dev.writes;  // a process call's data
        crc = crc8(crc8(0, {&aw, 1}), sent);
        if (!dev.acknowledges(env)) return -ENXIO;  // the repeated start
    }
    crc = crc8(crc, {&ar, 1});
    std::vector<uint8_t> got;
    if (int result = device_answer(dev, env, x, got); result < 0) return result;
    if (!pec) return 0;
    pec_sent = true;
    const uint8_t expected = crc8(crc, got);
    uint8_t received = expected;
    if (!dev.sends_pec()) dev.read(env, {&received, 1});
    return received == expected ? 0 : -EBADMSG;
}

int read_message(I2cDevice &dev, const DeviceEnv &env, std::span<uint8_t> buf, bool recv_len,
                 size_t &got) {
    if (!recv_len) {
        dev.read(env, buf);
        got = buf.size();
        return 0;
    }
    const size_t besides = buf[0];
    uint8_t count = 0;
    dev.read(env, {&count, 1});
    if (count == 0 || count > I2C_SMBUS_BLOCK_MAX) return -EPROTO;
    got = besides + count;
    buf[0] = count;
    dev.read(env, buf.subspan(1, got - 1));
    return 0;
}

uint8_t crc8(uint8_t crc, std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

}  // namespace boardsim
