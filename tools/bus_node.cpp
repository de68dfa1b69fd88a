// SPDX-License-Identifier: Apache-2.0
#include "bus_node.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>

#include "platform.h"

namespace bus_node {

namespace {

// Carries out Node's requests as ioctls on one descriptor, opened by the constructor and closed by
// the destructor, always through plat_open, plat_ioctl and plat_close. The three SMBus reads share
// smbus_read, which fills an i2c_smbus_data union from which each method takes its byte or word. A
// Node built with a negative bus, or whose open failed, keeps fd_ at -1 and records the cause in
// error_. abilities turns the I2C_FUNCS word into words using the ABILITIES table.
bool smbus_read(int fd, uint8_t command, uint32_t size, i2c_smbus_data *data) {
    i2c_smbus_ioctl_data args{I2C_SMBUS_READ, command, size, data};
    return plat_ioctl(fd, I2C_SMBUS, &args) >= 0;
}

// One ability: its word and the bits that make it, read and write halves.
struct Ability {
    const char *word;
    uint64_t read;
    uint64_t write;  // 0 for an ability of one bit
};

// abilities reports the entries in this order.
constexpr Ability ABILITIES[] = {
    {"I2C", I2C_FUNC_I2C, 0},
    {"10-bit addresses", I2C_FUNC_10BIT_ADDR, 0},
    {"protocol mangling", I2C_FUNC_PROTOCOL_MANGLING, 0},
    {"no start", I2C_FUNC_NOSTART, 0},
    {"SMBus quick", I2C_FUNC_SMBUS_QUICK, 0},
    {"byte", I2C_FUNC_SMBUS_READ_BYTE, I2C_FUNC_SMBUS_WRITE_BYTE},
    {"byte data", I2C_FUNC_SMBUS_READ_BYTE_DATA, I2C_FUNC_SMBUS_WRITE_BYTE_DATA},
    {"word data", I2C_FUNC_SMBUS_READ_WORD_DATA, I2C_FUNC_SMBUS_WRITE_WORD_DATA},
    {"process call", I2C_FUNC_SMBUS_PROC_CALL, 0},
    {"block data", I2C_FUNC_SMBUS_READ_BLOCK_DATA, I2C_FUNC_SMBUS_WRITE_BLOCK_DATA},
    {"block process call", I2C_FUNC_SMBUS_BLOCK_PROC_CALL, 0},
    {"I2C block", I2C_FUNC_SMBUS_READ_I2C_BLOCK, I2C_FUNC_SMBUS_WRITE_I2C_BLOCK},
    {"PEC", I2C_FUNC_SMBUS_PEC, 0},
    {"host notify", I2C_FUNC_SMBUS_HOST_NOTIFY, 0},
    {"slave", I2C_FUNC_SLAVE, 0},
};

}  // namespace

std::string path(int bus) {
    return "/dev/i2c-" + std::to_string(bus);
}

Node::Node(int bus) {
    if (bus < 0) {
        error_ = EINVAL;
        return;
    }
    // Opened read-write and kept open for every later request on this bus.
    fd_ = plat_open(path(bus).c_str(), O_RDWR);
    if (fd_ < 0) error_ = errno;
}

// errno stays as the last failed request left it, for the caller's message.
Node::~Node() {
    if (fd_ < 0) return;
    int saved = errno;
    plat_close(fd_);
    errno = saved;
}

bool Node::functionality(uint64_t &funcs) const {
    // The ioctl writes an unsigned long, so it is read into one and only then widened into funcs.
    unsigned long word = 0;
    if (plat_ioctl(fd_, I2C_FUNCS, &word) < 0) return false;
    funcs = word;
    return true;
}

bool Node::select(int addr) const {
    // I2C_SLAVE takes the address as the ioctl argument itself, not as a pointer to it.
    return plat_ioctl(fd_, I2C_SLAVE, reinterpret_cast<void *>(static_cast<unsigned long>(addr))) >=
           0;
}

bool Node::receive_byte(uint8_t &value) const {
    i2c_smbus_data data{};
    // Receive byte sends no command byte, so 0 fills that slot.
    if (!smbus_read(fd_, 0, I2C_SMBUS_BYTE, &data)) return false;
    value = data.byte;
    return true;
}

bool Node::read_byte_data(uint8_t reg, uint8_t &value) const {
    i2c_smbus_data data{};
    if (!smbus_read(fd_, reg, I2C_SMBUS_BYTE_DATA, &data)) return false;
    value = data.byte;
    return true;
}

bool Node::read_word_data(uint8_t reg, uint16_t &value) const {
    i2c_smbus_data data{};
    if (!smbus_read(fd_, reg, I2C_SMBUS_WORD_DATA, &data)) return false;
    value = data.word;
    return true;
}

std::vector<std::string> abilities(uint64_t funcs) {
    std::vector<std::string> words;
    for (const Ability &a : ABILITIES) {
        bool read = (funcs & a.read) != 0;
        bool write = a.write != 0 && (funcs & a.write) != 0;
        // A one-bit ability is listed only when set. A pair is listed plainly when both halves are
        // set, marked when only one is, and left out when neither is. For example, only the
        // write-byte bit gives "byte (write only)".
        if (a.write == 0 || (read && write)) {
            if (read) words.push_back(a.word);
        } else if (read || write) {
            words.push_back(std::string(a.word) + (read ? " (read only)" : " (write only)"));
        }
    }
    return words;
}

}  // namespace bus_node
