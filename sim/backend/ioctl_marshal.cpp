// SPDX-License-Identifier: Apache-2.0
// The copies in and out of i2c-dev's and the CPLD driver's requests.

#include "ioctl_marshal.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/ioctl.h>

#include <algorithm>
#include <cstring>

namespace boardsim {
namespace {

void no_copy_in(unsigned long, const void *, Writer &) {}
void no_copy_back(unsigned long, void *, const Reply &) {}

// One flat record of the size the request code encodes, copied back whole on
// success: the CPLD driver's requests.
void record_copy_in(unsigned long request, const void *arg, Writer &out) {
    if (_IOC_SIZE(request) > 0 && arg != nullptr)
        out.bytes({static_cast<const char *>(arg), _IOC_SIZE(request)});
}

void record_copy_back(unsigned long request, void *arg, const Reply &reply) {
    if (reply.result >= 0 && _IOC_SIZE(request) > 0 && arg != nullptr)
        std::memcpy(arg, reply.data.data(),
                    std::min<size_t>(_IOC_SIZE(request), reply.data.size()));
}

void copy_bytes_back(void *to, const std::string &from, size_t offset, size_t len) {
    if (to != nullptr && offset + len <= from.size()) std::memcpy(to, from.data() + offset, len);
}

void funcs_copy_back(unsigned long, void *arg, const Reply &reply) {
    uint64_t funcs = 0;
    if (reply.result != 0 || reply.data.size() != sizeof funcs) return;
    std::memcpy(&funcs, reply.data.data(), sizeof funcs);
    if (arg != nullptr) *static_cast<unsigned long *>(arg) = static_cast<unsigned long>(funcs);
}

void smbus_copy_in(unsigned long, const void *arg, Writer &out) {
    if (arg == nullptr) return;  // the kernel cannot copy the record in
    const auto *req = static_cast<const i2c_smbus_ioctl_data *>(arg);
    out.u8(req->read_write).u8(req->command).u32(req->size).u8(req->data != nullptr);
    if (req->data != nullptr && smbus_copies_in(req->read_write, req->size))
        out.bytes({reinterpret_cast<const char *>(req->data), smbus_data_size(req->size)});
}

void smbus_copy_back(unsigned long, void *arg, const Reply &reply) {
    if (arg == nullptr || reply.result != 0) return;
    const auto *req = static_cast<const i2c_smbus_ioctl_data *>(arg);
    if (!smbus_copies_back(req->read_write, req->size)) return;
    copy_bytes_back(req->data, reply.data, 0, smbus_data_size(req->size));
}

// The messages travel only when i2c-dev would take them in; past its limits
// the board refuses the request without looking at them.
bool rdwr_takes_msgs(const i2c_rdwr_ioctl_data *req) {
    return req->msgs != nullptr && req->nmsgs >= 1 && req->nmsgs <= RDWR_MAX_MSGS;
}

void rdwr_copy_in(unsigned long, const void *arg, Writer &out) {
    if (arg == nullptr) return;
    const auto *req = static_cast<const i2c_rdwr_ioctl_data *>(arg);
    out.u32(req->nmsgs).u8(req->msgs != nullptr);
    if (!rdwr_takes_msgs(req)) return;
    for (uint32_t i = 0; i < req->nmsgs; ++i) {
        const i2c_msg &msg = req->msgs[i];
        out.put(msg.addr).put(msg.flags).put(msg.len).u8(msg.buf != nullptr);
        if (msg.buf != nullptr && msg.len <= RDWR_MAX_LEN)
            out.bytes({reinterpret_cast<const char *>(msg.buf), msg.len});
    }
}

// Every read buffer comes back whenever the transfer did not fail, also when
// it completed fewer messages than it was given.
void rdwr_copy_back(unsigned long, void *arg, const Reply &reply) {
    if (arg == nullptr || reply.result < 0) return;
    const auto *req = static_cast<const i2c_rdwr_ioctl_data *>(arg);
    if (!rdwr_takes_msgs(req)) return;
    size_t offset = 0;
    for (uint32_t i = 0; i < req->nmsgs; ++i) {
        const i2c_msg &msg = req->msgs[i];
        if ((msg.flags & I2C_M_RD) == 0) continue;
        copy_bytes_back(msg.buf, reply.data, offset, msg.len);
        offset += msg.len;
    }
}

// i2c-dev's requests; those that take a plain number carry it in the frame's
// value alone. Every other request takes a flat record.
constexpr Marshal FLAT_RECORD = {0, record_copy_in, record_copy_back};
constexpr Marshal MARSHALS[] = {
    {I2C_SLAVE, no_copy_in, no_copy_back},    {I2C_SLAVE_FORCE, no_copy_in, no_copy_back},
    {I2C_TENBIT, no_copy_in, no_copy_back},   {I2C_PEC, no_copy_in, no_copy_back},
    {I2C_RETRIES, no_copy_in, no_copy_back},  {I2C_TIMEOUT, no_copy_in, no_copy_back},
    {I2C_FUNCS, no_copy_in, funcs_copy_back}, {I2C_SMBUS, smbus_copy_in, smbus_copy_back},
    {I2C_RDWR, rdwr_copy_in, rdwr_copy_back},
};

}  // namespace

const Marshal &marshal_of(unsigned long request) {
    for (const Marshal &m : MARSHALS)
        if (m.request == request) return m;
    return FLAT_RECORD;
}

}  // namespace boardsim
