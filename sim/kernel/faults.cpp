// SPDX-License-Identifier: Apache-2.0
#include "faults.h"

#include <linux/i2c.h>

#include <array>

#include "hex_text.h"
#include "number_text.h"

namespace boardsim {

namespace {

// Upper bound for 'cpld slow MS'. With the zero check, a delay lies from 1 to 600000 ms and fits
// the uint32_t it is cast to.
constexpr uint64_t MAX_DELAY_MS = 600000;  // ten minutes

// The names of the transfer kinds, in the order of I2cTransfer (None first).
constexpr std::array<const char *, 15> TRANSFER_NAME = {
    "",
    "quick",
    "send",
    "receive",
    "write-byte",
    "read-byte",
    "write-word",
    "read-word",
    "process-call",
    "block-write",
    "block-read",
    "block-process-call",
    "i2c-block-write",
    "i2c-block-read",
    "rdwr",
};

// Starts at 1, so the empty name of None never matches and no parsed rule gets transfer None. The
// index found is cast straight to I2cTransfer, so TRANSFER_NAME must keep the enum's order.
std::optional<I2cTransfer> parse_transfer(const std::string &word) {
    for (size_t i = 1; i < TRANSFER_NAME.size(); ++i)
        if (word == TRANSFER_NAME[i]) return static_cast<I2cTransfer>(i);
    return std::nullopt;
}

// Only values up to 0xFFFF pass, so the cast cannot wrap; on failure reg is left untouched.
bool parse_reg(const std::string &word, uint16_t &reg) {
    std::optional<uint64_t> value = parse_number(word);
    if (!value || *value > 0xFFFF) return false;
    reg = static_cast<uint16_t>(*value);
    return true;
}

// The i2c fault words: 'i2c BUS missing', 'i2c BUS ADDR nack',
// 'i2c BUS ADDR REG nack', 'i2c BUS ADDR TRANSFER nack', 'i2c BUS ADDR short'.
std::optional<FaultRule> parse_i2c_fault(const std::vector<std::string> &words, std::string &why) {
    std::optional<uint64_t> bus = parse_number(words[1]);
    if (!bus || *bus > 0xFFFFF) {
        why = "BUS: '" + words[1] + "' is not a bus number";
        return std::nullopt;
    }
    FaultRule rule{FaultKind::I2cMissing};
    rule.bus = static_cast<int>(*bus);
    if (words.size() == 3 && words[2] == "missing") return rule;
    // A shape such as 'i2c 3 nack' returns here with why empty, so parse_fault falls through to
    // the unknown-fault message.
    if (words.size() < 4) return std::nullopt;
    std::optional<uint64_t> addr = parse_number(words[2]);
    if (!addr || *addr > 0x7F) {
        why = "ADDR: '" + words[2] + "' is not a 7-bit address";
        return std::nullopt;
    }
    rule.addr = static_cast<uint8_t>(*addr);
    // 'i2c 3 0x5a nack' gives I2cNack on bus 3, address 0x5a, with reg left at 0.
    if (words.size() == 4 && (words[3] == "nack" || words[3] == "short")) {
        rule.kind = words[3] == "nack" ? FaultKind::I2cNack : FaultKind::I2cShort;
        return rule;
    }
    if (words.size() == 5 && words[4] == "nack") {
        // A transfer name is tried before a register number, so 'i2c 3 0x5a read-word nack' gives
        // I2cTransferNack for read-word transfers to 0x5a. No name is a number, so the two
        // readings never collide.
        if (std::optional<I2cTransfer> transfer = parse_transfer(words[3])) {
            rule.kind = FaultKind::I2cTransferNack;
            rule.transfer = *transfer;
            return rule;
        }
        std::optional<uint64_t> reg = parse_number(words[3]);
        // 'i2c 3 0x5a 0x10 nack' gives I2cRegNack on register 0x10. When the word is neither a
        // name nor a byte, the reason lists the names accepted.
        if (!reg || *reg > 0xFF) {
            why = "REG: '" + words[3] + "' is neither a register from 0 to 0xff nor a transfer (" +
                  i2c_transfer_names() + ")";
            return std::nullopt;
        }
        rule.kind = FaultKind::I2cRegNack;
        rule.reg = static_cast<uint16_t>(*reg);
        return rule;
    }
    return std::nullopt;
}

}  // namespace

// Joins every name but None's with ", ", so the list starts 'quick, send, receive'.
std::string i2c_transfer_names() {
    std::string names;
    for (size_t i = 1; i < TRANSFER_NAME.size(); ++i)
        names += (i > 1 ? ", " : "") + std::string(TRANSFER_NAME[i]);
    return names;
}

// Maps the read flag and size of an I2C_SMBUS request to the transfer a rule names. Quick and the
// two process calls ignore the direction; the other sizes split into a read and a write kind.
I2cTransfer smbus_transfer(bool read, uint32_t size) {
    switch (size) {
        case I2C_SMBUS_QUICK:
            return I2cTransfer::Quick;
        case I2C_SMBUS_BYTE:
            return read ? I2cTransfer::Receive : I2cTransfer::Send;
        case I2C_SMBUS_BYTE_DATA:
            return read ? I2cTransfer::ReadByte : I2cTransfer::WriteByte;
        case I2C_SMBUS_WORD_DATA:
            return read ? I2cTransfer::ReadWord : I2cTransfer::WriteWord;
        case I2C_SMBUS_PROC_CALL:
            return I2cTransfer::ProcessCall;
        case I2C_SMBUS_BLOCK_DATA:
            return read ? I2cTransfer::BlockRead : I2cTransfer::BlockWrite;
        case I2C_SMBUS_BLOCK_PROC_CALL:
            return I2cTransfer::BlockProcessCall;
        // Both i2c block sizes count as the same i2c-block transfer.
        case I2C_SMBUS_I2C_BLOCK_BROKEN:
        case I2C_SMBUS_I2C_BLOCK_DATA:
            return read ? I2cTransfer::I2cBlockRead : I2cTransfer::I2cBlockWrite;
        // An unknown size gives None, which no rule from parse_transfer carries.
        default:
            return I2cTransfer::None;
    }
}

std::string FaultRule::spec() const {
    switch (kind) {
        case FaultKind::CpldMissing:
            return "cpld missing";
        case FaultKind::CpldRead:
            return "cpld read " + hex(reg);
        case FaultKind::CpldWrite:
            return "cpld write " + hex(reg);
        case FaultKind::CpldSlow:
            return "cpld slow " + std::to_string(delay_ms);
        case FaultKind::Iopl:
            return "iopl";
        case FaultKind::I2cMissing:
            return "i2c " + std::to_string(bus) + " missing";
        case FaultKind::I2cNack:
            return "i2c " + std::to_string(bus) + " " + hex(addr, 2) + " nack";
        case FaultKind::I2cRegNack:
            return "i2c " + std::to_string(bus) + " " + hex(addr, 2) + " " + hex(reg, 2) + " nack";
        case FaultKind::I2cShort:
            return "i2c " + std::to_string(bus) + " " + hex(addr, 2) + " short";
        // Indexes TRANSFER_NAME by the enum value, so the spec round-trips to the name that was
        // parsed.
        case FaultKind::I2cTransferNack:
            return "i2c " + std::to_string(bus) + " " + hex(addr, 2) + " " +
                   TRANSFER_NAME[static_cast<size_t>(transfer)] + " nack";
    }
    return {};
}

std::optional<FaultRule> parse_fault(const std::vector<std::string> &words, std::string &why) {
    if (words.size() == 2 && words[0] == "cpld" && words[1] == "missing")
        return FaultRule{FaultKind::CpldMissing};
    if (words.size() == 1 && words[0] == "iopl") return FaultRule{FaultKind::Iopl};
    if (words.size() == 3 && words[0] == "cpld" && (words[1] == "read" || words[1] == "write")) {
        FaultRule rule{words[1] == "read" ? FaultKind::CpldRead : FaultKind::CpldWrite};
        if (!parse_reg(words[2], rule.reg)) {
            why = "REG: '" + words[2] + "' is not a register number from 0 to 0xffff";
            return std::nullopt;
        }
        return rule;
    }
    if (words.size() == 3 && words[0] == "cpld" && words[1] == "slow") {
        std::optional<uint64_t> ms = parse_number(words[2]);
        if (!ms || *ms == 0 || *ms > MAX_DELAY_MS) {
            why = "MS: '" + words[2] + "' is not a delay from 1 to " +
                  std::to_string(MAX_DELAY_MS) + " milliseconds";
            return std::nullopt;
        }
        FaultRule rule{FaultKind::CpldSlow};
        rule.delay_ms = static_cast<uint32_t>(*ms);
        return rule;
    }
    if (words.size() >= 3 && words[0] == "i2c") {
        if (std::optional<FaultRule> rule = parse_i2c_fault(words, why)) return rule;
        if (!why.empty()) return std::nullopt;
    }
    std::string joined;
    for (const std::string &w : words)
        joined += (joined.empty() ? "" : " ") + w;
    // The known forms come from FAULT_FORMS, each one quoted and joined by commas.
    std::string known;
    for (const char *form : FAULT_FORMS)
        known += (known.empty() ? "'" : ", '") + std::string(form) + "'";
    why = "unknown fault '" + joined + "'; known: " + known;
    return std::nullopt;
}

bool Faults::hit(FaultKind kind, uint16_t reg) {
    FaultRule probe{kind};
    probe.reg = reg;
    return hit_rule(probe);
}

bool Faults::hit_i2c(FaultKind kind, int bus, uint8_t addr, uint8_t reg, I2cTransfer transfer) {
    FaultRule probe{kind};
    probe.bus = bus;
    probe.addr = addr;
    probe.reg = reg;
    probe.transfer = transfer;
    return hit_rule(probe);
}

// Compares transfer as well, so a transfer-nack rule matches only probes of that same transfer. Of
// equal rules, the earliest added is spent first.
bool Faults::hit_rule(const FaultRule &probe) {
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if (it->kind != probe.kind || it->reg != probe.reg || it->bus != probe.bus ||
            it->addr != probe.addr || it->transfer != probe.transfer)
            continue;
        // A count of 0 or below, such as -1, is never used up. A positive count is decremented and
        // the rule is erased at 0; the erase is harmless because the loop returns at once.
        if (it->remaining > 0 && --it->remaining == 0) rules_.erase(it);
        return true;
    }
    return false;
}

// The first rule of the kind supplies the delay; 0 when there is none.
uint32_t Faults::delay(FaultKind kind) {
    for (const FaultRule &rule : rules_) {
        if (rule.kind != kind) continue;
        uint32_t ms = rule.delay_ms;
        // A slow rule built by parse_fault has reg, bus and addr at 0, the same as this probe, so
        // this spends one count of the rule whose delay was read.
        hit(kind);
        return ms;
    }
    return 0;
}

}  // namespace boardsim
