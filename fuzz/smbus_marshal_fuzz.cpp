// SPDX-License-Identifier: Apache-2.0
// SMBus and raw I2C requests as the simulated backend carries them: the
// caller's i2c_smbus_ioctl_data and i2c_rdwr_ioctl_data records, built from
// the input, are marshalled into the wire request exactly as the backend
// does, answered by a board in this process, and the answer copied back
// into the caller's buffers. Every buffer is allocated at its exact size, so
// that a copy past its end is caught.
//
// Between requests the input may hold or free an address (a kernel driver
// bound to it), give the bus the other controller, or inject a one-shot
// fault of any i2c kind; request codes may carry bits above the low 32,
// which the system call drops.
//
// After each request: the result is the kernel's (0 or -1 for SMBus, the
// messages done or -1 for I2C_RDWR), a failure's errno is one i2c-dev and
// the bus drivers give, a held address refuses I2C_SLAVE alone, the
// functionality word is the controller's, and no more data comes back than
// was asked for.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "board_state.h"
#include "faults.h"
#include "fuzz_check.h"
#include "ioctl_marshal.h"
#include "server.h"
#include "wire.h"

using namespace boardsim;

namespace {

constexpr pid_t CLIENT_PID = 4242;

// The buses of the board, and one that holds only stub chips.
constexpr int BUSES[] = {0, 3, 11, 12, 13, 23, 40};
// The board's devices, a stub chip, and addresses where none answers.
constexpr uint16_t ADDRS[] = {0x56, 0x5a, 0x5b, 0x4c, 0x2e, 0x20, 0x50, 0x00, 0x7f};

bool kernel_errno(int error) {
    switch (error) {
        case EINVAL:      // i2c-dev's checks, a bad block length
        case EFAULT:      // no argument to copy in
        case ENXIO:       // no acknowledge
        case EBUSY:       // a kernel driver holds the address
        case ENODEV:      // no chip (stub bus), or the bus went away
        case EOPNOTSUPP:  // a transfer the adapter cannot do
        case EBADMSG:     // a bad PEC
        case EPROTO:      // a block count out of range
        case ENOTTY:      // not an i2c-dev request
        case ETIMEDOUT:
        case EAGAIN:
        case EIO:
            return true;
        default:
            return false;
    }
}

// The bus under test: its controller and the addresses drivers hold.
struct BusState {
    int bus;
    Adapter adapter;
    std::set<uint16_t> held;
};

// One request through the backend's marshalling and the board; the answer
// as the backend's caller sees it. high: bits above the low 32 of the code,
// which the board must drop as the system call does.
Reply submit(Board &board, Handle &handle, unsigned long request, void *arg, uint64_t high = 0) {
    const Marshal &marshal = marshal_of(request);
    Writer out(Op::Ioctl);
    out.u64(request | high << 32).u64(reinterpret_cast<uintptr_t>(arg));
    marshal.copy_in(request, arg, out);
    Answer answer = answer_request(board, "", CLIENT_PID, handle, out.payload());
    Reply reply{answer.result, answer.error, std::move(answer.out)};
    marshal.copy_back(request, arg, reply);
    FUZZ_CHECK(board.open_handles == 1);
    if (reply.result < 0) {
        FUZZ_CHECK(reply.result == -1 && kernel_errno(reply.error) && reply.data.empty());
    } else {
        FUZZ_CHECK(reply.error == 0);
    }
    return reply;
}

uint32_t pick_size(FuzzedDataProvider &in) {
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 8)
                            : in.ConsumeIntegral<uint32_t>();
}

void smbus_request(FuzzedDataProvider &in, Board &board, Handle &handle) {
    i2c_smbus_ioctl_data req{};
    req.read_write =
        in.ConsumeBool() ? in.ConsumeIntegralInRange<uint8_t>(0, 1) : in.ConsumeIntegral<uint8_t>();
    req.command = in.ConsumeIntegral<uint8_t>();
    req.size = pick_size(in);
    auto data = std::make_unique<i2c_smbus_data>();
    std::vector<uint8_t> bytes =
        in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, sizeof *data));
    if (!bytes.empty()) std::memcpy(data.get(), bytes.data(), bytes.size());
    const i2c_smbus_data sent = *data;
    const bool given = in.ConsumeIntegralInRange<int>(0, 15) != 0;
    req.data = given ? data.get() : nullptr;

    Reply reply =
        submit(board, handle, I2C_SMBUS, in.ConsumeIntegralInRange<int>(0, 31) ? &req : nullptr);
    if (reply.result < 0) {
        // A failed transfer leaves the caller's data as it was.
        FUZZ_CHECK(std::memcmp(data.get(), &sent, sizeof sent) == 0);
        return;
    }
    FUZZ_CHECK(reply.result == 0);
    const bool back = smbus_copies_back(req.read_write, req.size);
    FUZZ_CHECK(reply.data.size() == (back ? smbus_data_size(req.size) : 0));
    if (!back) FUZZ_CHECK(std::memcmp(data.get(), &sent, sizeof sent) == 0);
    // An SMBus block read brings 1 to 32 bytes.
    if (back && req.read_write == I2C_SMBUS_READ && req.size == I2C_SMBUS_BLOCK_DATA)
        FUZZ_CHECK(data->block[0] >= 1 && data->block[0] <= I2C_SMBUS_BLOCK_MAX);
}

void rdwr_request(FuzzedDataProvider &in, Board &board, Handle &handle) {
    uint32_t nmsgs = in.ConsumeIntegralInRange<int>(0, 7)
                         ? in.ConsumeIntegralInRange<uint32_t>(1, 4)
                         : in.ConsumeIntegral<uint32_t>();
    // Messages are built only for counts i2c-dev would take in.
    const uint32_t built = nmsgs <= RDWR_MAX_MSGS ? nmsgs : 0;
    std::vector<i2c_msg> msgs(built);
    std::vector<std::unique_ptr<uint8_t[]>> bufs(built);
    std::vector<std::vector<uint8_t>> sent(built);
    for (uint32_t i = 0; i < built; ++i) {
        i2c_msg &m = msgs[i];
        m.addr = in.ConsumeBool()
                     ? ADDRS[in.ConsumeIntegralInRange<size_t>(0, std::size(ADDRS) - 1)]
                     : in.ConsumeIntegral<uint16_t>();
        m.flags =
            in.ConsumeBool() ? (in.ConsumeBool() ? I2C_M_RD : 0) : in.ConsumeIntegral<uint16_t>();
        m.len = in.ConsumeIntegralInRange<int>(0, 15) ? in.ConsumeIntegralInRange<uint16_t>(0, 40)
                                                      : in.ConsumeIntegral<uint16_t>();
        if (in.ConsumeIntegralInRange<int>(0, 15) == 0) continue;  // no buffer
        bufs[i] = std::make_unique<uint8_t[]>(m.len + 1);  // new[] of 0 is not a null buffer
        sent[i] = in.ConsumeBytes<uint8_t>(m.len);
        sent[i].resize(m.len);
        if (m.len > 0) std::memcpy(bufs[i].get(), sent[i].data(), m.len);
        m.buf = bufs[i].get();
    }
    i2c_rdwr_ioctl_data req{in.ConsumeIntegralInRange<int>(0, 15) ? msgs.data() : nullptr, nmsgs};
    if (built == 0 && req.msgs != nullptr)
        req.msgs = reinterpret_cast<i2c_msg *>(&req);  // not read

    Reply reply =
        submit(board, handle, I2C_RDWR, in.ConsumeIntegralInRange<int>(0, 31) ? &req : nullptr);
    size_t read_bytes = 0;
    for (uint32_t i = 0; i < built; ++i)
        if (msgs[i].flags & I2C_M_RD) read_bytes += msgs[i].len;
    if (reply.result < 0) {
        for (uint32_t i = 0; i < built; ++i)
            if (bufs[i] && msgs[i].len > 0)
                FUZZ_CHECK(std::memcmp(bufs[i].get(), sent[i].data(), msgs[i].len) == 0);
        return;
    }
    FUZZ_CHECK(built > 0 && static_cast<uint32_t>(reply.result) <= nmsgs);
    // Every read buffer comes back whole, and nothing else.
    FUZZ_CHECK(reply.data.size() == read_bytes);
    for (uint32_t i = 0; i < built; ++i)
        if (!(msgs[i].flags & I2C_M_RD) && msgs[i].len > 0)
            FUZZ_CHECK(std::memcmp(bufs[i].get(), sent[i].data(), msgs[i].len) == 0);
}

uint16_t pick_addr(FuzzedDataProvider &in) {
    return in.ConsumeIntegralInRange<int>(0, 7)
               ? ADDRS[in.ConsumeIntegralInRange<size_t>(0, std::size(ADDRS) - 1)]
               : in.ConsumeIntegral<uint16_t>();
}

void select_request(FuzzedDataProvider &in, Board &board, Handle &handle, const BusState &bus) {
    unsigned long code = in.ConsumeBool() ? I2C_SLAVE : I2C_SLAVE_FORCE;
    uintptr_t addr = pick_addr(in);
    uint64_t high = in.ConsumeIntegralInRange<int>(0, 7) ? 0 : in.ConsumeIntegral<uint32_t>();
    Reply reply = submit(board, handle, code, reinterpret_cast<void *>(addr), high);
    if (addr > 0x7F) return;
    // A held address refuses I2C_SLAVE alone; anything else in range is taken.
    const bool refused = code == I2C_SLAVE && bus.held.contains(static_cast<uint16_t>(addr));
    FUZZ_CHECK(refused ? reply.result == -1 && reply.error == EBUSY : reply.result == 0);
}

// The requests that take a plain number.
void number_request(FuzzedDataProvider &in, Board &board, Handle &handle) {
    constexpr unsigned long CODES[] = {I2C_PEC, I2C_TENBIT, I2C_TIMEOUT, I2C_RETRIES};
    unsigned long code = CODES[in.ConsumeIntegralInRange<size_t>(0, std::size(CODES) - 1)];
    uint64_t value = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint64_t>(0, 1)
                                      : in.ConsumeIntegral<uint64_t>();
    Reply reply = submit(board, handle, code, reinterpret_cast<void *>(value));
    if (code == I2C_TIMEOUT) FUZZ_CHECK((reply.result == 0) == (value <= INT32_MAX / 10));
    if (code == I2C_RETRIES) FUZZ_CHECK((reply.result == 0) == (value <= INT32_MAX));
}

// A fault of any i2c kind that takes effect once, on the next request to
// an address of the bus.
void one_fault(FuzzedDataProvider &in, Board &board, int bus) {
    constexpr FaultKind KINDS[] = {FaultKind::I2cNack, FaultKind::I2cShort, FaultKind::I2cRegNack,
                                   FaultKind::I2cTransferNack};
    FaultRule rule{KINDS[in.ConsumeIntegralInRange<size_t>(0, std::size(KINDS) - 1)]};
    rule.bus = bus;
    rule.addr = static_cast<uint8_t>(pick_addr(in) & 0x7F);
    rule.reg = in.ConsumeIntegral<uint8_t>();
    if (rule.kind == FaultKind::I2cTransferNack)
        rule.transfer =
            static_cast<I2cTransfer>(in.ConsumeIntegralInRange<int>(1, int(I2cTransfer::Rdwr)));
    rule.remaining = 1;
    board.faults.add(rule);
}

// A driver takes or lets go of an address, or the bus gets the other
// controller (a stub bus keeps its own).
void change_bus(FuzzedDataProvider &in, Board &board, BusState &bus) {
    const auto addr = static_cast<uint8_t>(pick_addr(in) & 0x7F);
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            FUZZ_CHECK(board.i2c.claim(bus.bus, addr) == bus.held.insert(addr).second);
            break;
        case 1:
            FUZZ_CHECK(board.i2c.unclaim(bus.bus, addr) == (bus.held.erase(addr) == 1));
            break;
        default: {
            Adapter adapter = in.ConsumeBool() ? Adapter::Smbus : Adapter::I2c;
            const bool taken = board.i2c.set_adapter(bus.bus, adapter);
            FUZZ_CHECK(taken == (bus.adapter != Adapter::Stub));
            if (taken) bus.adapter = adapter;
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    Board board(Model::B, "");
    board.clock.set_speed(0);
    board.log.set_enabled(false);  // logging requests is wire_frames_fuzz's part
    // A stub chip gives an SMBus-only bus with I2C block transfers.
    FUZZ_CHECK(board.i2c.add_stub(40, 0x20));
    Handle handle;
    BusState bus{
        BUSES[in.ConsumeIntegralInRange<size_t>(0, std::size(BUSES) - 1)], Adapter::I2c, {}};
    if (bus.bus == 40) bus.adapter = Adapter::Stub;
    Answer opened = board.open(CLIENT_PID, handle, "/dev/i2c-" + std::to_string(bus.bus), O_RDWR);
    FUZZ_CHECK(opened.result == 0 && board.open_handles == 1);

    for (int requests = 0; requests < 64 && in.remaining_bytes() > 0; ++requests) {
        switch (in.ConsumeIntegralInRange<int>(0, 11)) {
            case 0:
            case 1:
                select_request(in, board, handle, bus);
                break;
            case 2:
                number_request(in, board, handle);
                break;
            case 3: {
                unsigned long funcs = 0;
                Reply reply = submit(board, handle, I2C_FUNCS, in.ConsumeBool() ? &funcs : nullptr);
                if (reply.result == 0)
                    FUZZ_CHECK(funcs == adapter_funcs(bus.adapter) &&
                               reply.data.size() == sizeof(uint64_t));
                break;
            }
            case 4:
                one_fault(in, board, bus.bus);
                break;
            case 5:
                change_bus(in, board, bus);
                break;
            case 6:
            case 7:
                smbus_request(in, board, handle);
                break;
            default:
                rdwr_request(in, board, handle);
                break;
        }
    }
    board.close(CLIENT_PID, handle, false);
    FUZZ_CHECK(board.open_handles == 0);
    return 0;
}
