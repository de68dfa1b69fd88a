// SPDX-License-Identifier: Apache-2.0
// Fault injection: rules that make a device node vanish or a request fail,
// once, N times, or until cleared. A rule is checked before the device model
// acts and falls through when it does not match.
#ifndef SIM_FAULTS_H
#define SIM_FAULTS_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace boardsim {

enum class FaultKind {
    CpldMissing,      // /dev/cpld does not exist
    CpldRead,         // the read request for a register fails
    CpldWrite,        // the write request for a register fails
    CpldSlow,         // every CPLD request is answered only after a delay
    Iopl,             // the I/O privilege level cannot be changed
    I2cMissing,       // the node of a bus does not exist
    I2cNack,          // a device does not acknowledge its address
    I2cRegNack,       // a device does not acknowledge one register (command byte)
    I2cShort,         // an I2C_RDWR to a device completes fewer messages than given
    I2cTransferNack,  // a device does not acknowledge one kind of transfer
};

// The kinds of transfer a fault can single out: the SMBus protocols by
// their names in the SMBus specification, the I2C block transfers, and raw
// I2C_RDWR messages.
enum class I2cTransfer : uint8_t {
    None,
    Quick,
    Send,     // send byte
    Receive,  // receive byte
    WriteByte,
    ReadByte,
    WriteWord,
    ReadWord,
    ProcessCall,
    BlockWrite,
    BlockRead,
    BlockProcessCall,
    I2cBlockWrite,
    I2cBlockRead,
    Rdwr,
};
// The kind of an SMBus transaction of this direction and size (the kernel's
// I2C_SMBUS_... sizes, an I2C block of the old kind taken as a plain one).
I2cTransfer smbus_transfer(bool read, uint32_t size);
// The kinds' names, as the fault words spell them, joined by ", ".
std::string i2c_transfer_names();

struct FaultRule {
    FaultKind kind;
    uint16_t reg = 0;
    uint32_t delay_ms = 0;                     // CpldSlow: how long each answer takes
    int bus = 0;                               // i2c rules
    uint8_t addr = 0;                          // i2c rules but 'missing'
    I2cTransfer transfer = I2cTransfer::None;  // I2cTransferNack: the kind it fails
    int remaining = -1;                        // -1: until cleared

    std::string spec() const;  // in the words that added it
};

// The forms a fault spec takes, its numbers in capitals.
inline constexpr std::array<const char *, 10> FAULT_FORMS = {
    "cpld missing",
    "cpld read REG",
    "cpld write REG",
    "cpld slow MS",
    "iopl",
    "i2c BUS missing",
    "i2c BUS ADDR nack",
    "i2c BUS ADDR REG nack",
    "i2c BUS ADDR TRANSFER nack",
    "i2c BUS ADDR short",
};

// Parses the words of a fault spec ("cpld read 0x20c"). On failure returns
// nothing and sets why.
std::optional<FaultRule> parse_fault(const std::vector<std::string> &words, std::string &why);

class Faults {
  public:
    void add(const FaultRule &rule) { rules_.push_back(rule); }
    void clear() { rules_.clear(); }
    const std::vector<FaultRule> &rules() const { return rules_; }

    // True when a rule matches; the rule's count is used up by one.
    bool hit(FaultKind kind, uint16_t reg = 0);
    // The delay of a matching CpldSlow rule, used up by one; 0 when none.
    uint32_t delay(FaultKind kind);
    bool hit_i2c(FaultKind kind, int bus, uint8_t addr = 0, uint8_t reg = 0,
                 I2cTransfer transfer = I2cTransfer::None);

  private:
    bool hit_rule(const FaultRule &probe);
    std::vector<FaultRule> rules_;
};

}  // namespace boardsim

#endif
