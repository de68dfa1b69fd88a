// SPDX-License-Identifier: Apache-2.0
// The controller under each i2c-dev bus of the simulated board, as i2c-core
// and the adapter drivers behave: the functionality word it reports
// (I2C_FUNCS), which transfers it carries out, and an SMBus transaction or
// a raw read message as it goes over the wire to a device model.
//
// The board's buses sit on one of two kinds of controller, chosen per bus:
//   smbus  a chipset SMBus host controller (the i801 kind): every SMBus
//          transaction size in hardware, with PEC, and no raw I2C messages,
//          so I2C_RDWR fails with EOPNOTSUPP.
//   i2c    an I2C controller: raw messages (I2C_RDWR, blocks whose length
//          the device sends included), and every SMBus size through
//          i2c-core's emulation as messages, the core computing the PEC.
// On the wire both run an SMBus transaction as the same bytes. A bus that
// holds only stub chips is the kernel's i2c-stub adapter: the chips answer
// whole SMBus transactions, PEC is ignored, raw messages are refused, and
// an address without a chip fails with ENODEV.
#ifndef SIM_I2C_ADAPTER_H
#define SIM_I2C_ADAPTER_H

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "i2c_device.h"

namespace boardsim {

enum class Adapter { Smbus, I2c, Stub };

const char *adapter_name(Adapter adapter);
// The kinds a board bus may be given: "smbus" or "i2c".
std::optional<Adapter> parse_adapter(std::string_view name);
// What I2C_FUNCS reports.
uint64_t adapter_funcs(Adapter adapter);
// Whether the adapter takes raw I2C messages (I2C_RDWR).
inline bool takes_raw_messages(Adapter adapter) {
    return adapter == Adapter::I2c;
}

// The length check every adapter gets from i2c-dev and i2c-core before the
// transfer: a block written (SMBus, I2C or process-call block) and an I2C
// block read take 1 to 32 bytes. 0 or -EINVAL.
int check_block_length(const SmbusXfer &x);

// Whether a transaction of this size takes a PEC byte when PEC is on: all
// but quick and I2C block transfers.
bool carries_pec(uint32_t size);

// One SMBus transaction as the controller runs it on the wire: the address,
// the command and data the host sends, and after a repeated start what the
// device sends back, a PEC byte over every byte including the addresses when
// pec is on. 0 or a negative errno: ENXIO for a missing acknowledge, EPROTO
// for a block count the device gives outside 1 to 32, EBADMSG for a bad PEC
// on a read. pec_sent tells whether a PEC byte went over the wire.
int smbus_on_wire(I2cDevice &dev, const DeviceEnv &env, uint8_t addr, SmbusXfer &x, bool pec,
                  bool &pec_sent);

// One read message of I2C_RDWR to a device that acknowledged its address:
// the device sends buf.size() bytes. With recv_len the first byte it sends
// is the count of the block that follows: buf[0] holds how many bytes to
// read besides the block's (i2c-dev has checked it is 1 or more and that buf
// has room for a whole block), and got becomes that plus the count. 0, or
// -EPROTO for a count outside 1 to 32.
int read_message(I2cDevice &dev, const DeviceEnv &env, std::span<uint8_t> buf, bool recv_len,
                 size_t &got);

// The stop condition at the end of a transfer, whatever path it ends on:
// each device the transfer touched sees it once.
class StopGuard {
  public:
    explicit StopGuard(const DeviceEnv &env) : env_(env) {}
    StopGuard(const StopGuard &) = delete;
    StopGuard &operator=(const StopGuard &) = delete;
    ~StopGuard() {
        for (I2cDevice *d : touched_)
            d->stop(env_);
    }
    void touch(I2cDevice *d) {
        if (std::find(touched_.begin(), touched_.end(), d) == touched_.end()) touched_.push_back(d);
    }

  private:
    const DeviceEnv &env_;
    std::vector<I2cDevice *> touched_;
};

}  // namespace boardsim

#endif
