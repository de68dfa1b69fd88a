// SPDX-License-Identifier: Apache-2.0
// One i2c-dev node held open for the look-around commands (buses, scan,
// dump): they make many requests on one bus, as i2c-tools does, where the
// library opens the node afresh for each. Every request goes through the
// platform boundary, so the simulated board sees exactly what a kernel
// would. The node is closed when the object goes.
#ifndef TOOLS_BUS_NODE_H
#define TOOLS_BUS_NODE_H

#include <cstdint>
#include <string>
#include <vector>

namespace bus_node {

// "/dev/i2c-3".
std::string path(int bus);

class Node {
  public:
    // Opens the bus's node; on failure valid() is false and error() holds
    // errno as the open left it.
    explicit Node(int bus);
    ~Node();
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;

    bool valid() const { return fd_ >= 0; }
    int error() const { return error_; }

    // Each returns true, or false with errno as the failed request left it.
    // I2C_FUNCS: the controller's functionality word.
    bool functionality(uint64_t &funcs) const;
    // I2C_SLAVE (never the forcing request): EBUSY when a kernel driver
    // holds the address.
    bool select(int addr) const;
    // SMBus receive byte, byte data and word data reads of the selected
    // device; a word as it came on the bus, low byte first.
    bool receive_byte(uint8_t &value) const;
    bool read_byte_data(uint8_t reg, uint8_t &value) const;
    bool read_word_data(uint8_t reg, uint16_t &value) const;

  private:
    int fd_ = -1;
    int error_ = 0;
};

// The functionality word in the words an i2c-tools user knows ("I2C",
// "SMBus quick", "byte", "byte data", ... "PEC"); a read or write half of
// a pair alone is marked as such ("block data (write only)").
std::vector<std::string> abilities(uint64_t funcs);

}  // namespace bus_node

#endif
