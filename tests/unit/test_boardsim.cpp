// SPDX-License-Identifier: Apache-2.0
// The simulated board itself: control commands, fault counts, handles of
// clients that vanish or never read, the privacy and ownership of its socket,
// the transaction log's bounds, and port access widths.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocators count what they hand out (GCC ships no header
// for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

#include "board/board.h"
#include "board/cpld_dev.h"
#include "board_state.h"
#include "control.h"
#include "i2c_node.h"
#include "platform.h"
#include "sim_fixture.h"
#include "terminal_text.h"
#include "watchdog_model.h"
#include "wire.h"

namespace {

using boardsim::Op;
using boardsim::Writer;
using sim_test::SimBoardTest;

// A raw connection to the board, closed at the end of its scope.
class Conn {
  public:
    explicit Conn(const std::string &path) : fd_(boardsim::connect_socket(path)) {
        if (fd_ < 0) throw std::runtime_error("cannot connect to " + path);
    }
    ~Conn() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }
    std::optional<boardsim::Reply> call(const Writer &request) {
        return boardsim::call(fd_, request.payload());
    }
    void send(const Writer &request) { ASSERT_TRUE(boardsim::send_frame(fd_, request.payload())); }

  private:
    int fd_;
};

Writer control_request(const std::vector<std::string> &words) {
    return std::move(Writer(Op::Control).bytes(boardsim::join_words(words)));
}

// A JSON document that a strict parser takes: no trailing text, valid UTF-8.
bool strict_json(const std::string &text) {
    json_tokener *tok = json_tokener_new();
    json_tokener_set_flags(tok, JSON_TOKENER_STRICT | JSON_TOKENER_VALIDATE_UTF8);
    json_object *doc = json_tokener_parse_ex(tok, text.c_str(), static_cast<int>(text.size()));
    bool ok = doc != nullptr && json_tokener_get_error(tok) == json_tokener_success;
    json_object_put(doc);
    json_tokener_free(tok);
    return ok;
}

// Fills the log with count CPLD reads, one entry each.
void fill_log(int count) {
    std::vector<uint8_t> values(static_cast<size_t>(count));
    ASSERT_EQ(cpldRegRead(0, values.data(), count), count);
}

class BoardSim : public SimBoardTest {};

TEST_F(BoardSim, Control_UnknownOrMalformed_Status2AndNothingChanges) {
    board.ctl_ok("clock speed 0");  // model time held: the state compares whole
    board.ctl_ok("fault add cpld write 0x20a");
    const std::string before = board.ctl_ok("state");
    const char *commands[] = {
        "",
        "bogus",
        "set",
        "set cpld 0x20c",
        "set cpld 0x10000 1",
        "set cpld 0x20c 0x100",
        "set cpld zz 1",
        "set cpld 0x20c -1",
        "fault",
        "fault add cpld read",
        "fault add cpld bogus 1",
        "fault add cpld read 0x20c --count 0",
        "fault add cpld read 0x20c --count x",
        "fault add cpld read 0x1ffff",
        "fault add cpld slow 0",
        "fault add cpld slow soon",
        "fault add cpld slow 600001",
        "log --since x",
        "set gpio core 32 1",
        "set gpio north 1 1",
        "set gpio sus 1 2",
        "set watchdog-timeout 0",
        "set watchdog-timeout soon",
        "fault add iopl 3",
    };
    for (const char *command : commands) {
        sim_test::CtlResult r = board.ctl(command);
        EXPECT_EQ(r.status, 2) << "'" << command << "'";
        EXPECT_FALSE(r.text.empty()) << "'" << command << "' gave no message";
    }
    sim_test::expect_refused(board, {
                                        "",
                                        "bogus",
                                        "set",
                                        "set cpld 0x20c",
                                        "set cpld 0x10000 1",
                                        "set cpld 0x20c 0x100",
                                        "set cpld zz 1",
                                        "set cpld 0x20c -1",
                                        "fault",
                                        "fault add cpld read",
                                        "fault add cpld bogus 1",
                                        "fault add cpld read 0x20c --count 0",
                                        "fault add cpld read 0x20c --count x",
                                        "fault add cpld read 0x1ffff",
                                        "log --since x",
                                    });
    EXPECT_EQ(board.ctl_ok("state"), before);
}

// Every number a control word takes is refused, with its range, when it is
// not a number in that range: NaN passes a range check made with < and >,
// and a whole number above the option's width was cut to its low bits.
TEST_F(BoardSim, Control_NumbersOutsideTheirRange_RefusedNothingChanges) {
    board.ctl_ok("clock speed 0");  // model time held: the state compares whole
    const std::string before = board.ctl_ok("state");
    struct Real {
        const char *command;
        const char *range;
    };
    const Real reals[] = {
        {"set temp 0", "-128 to 127"}, {"set load", "0 to 1"},
        {"set ambient", "-40 to 85"},  {"set watchdog-timeout", "0.001 to 1000000000"},
        {"clock speed", "0 to 1000"},
    };
    std::vector<std::pair<std::string, std::string>> cases;  // command, what the refusal says
    for (const Real &r : reals)
        for (const char *x : {"nan", "inf", "1e308", "1e309", "1000000001", "-1000"})
            cases.push_back({std::string(r.command) + " " + x,
                             "'" + std::string(x) + "' is not a number from " + r.range});
    // A negative NaN or infinity reads as an option, which these commands
    // do not have: refused all the same.
    for (const Real &r : reals)
        for (const char *x : {"-inf", "-nan"})
            cases.push_back({std::string(r.command) + " " + x, ""});
    const std::pair<const char *, const char *> wholes[] = {
        {"clock advance 9223372036854775808",
         "'9223372036854775808' is not a number from 0 to 31536000000000"},
        {"clock advance 31536000000001",
         "'31536000000001' is not a number from 0 to 31536000000000"},
        {"clock advance 1e308", "is not a number"},
        {"clock advance nan", "is not a number"},
        {"set i2c 4294967296 0x56 0 0x41", "BUS: '4294967296' is not a number from 0 to 1048575"},
        {"set i2c 0 0x56 4294967296 0x42", "REG: '4294967296' is not a number from 0 to 65535"},
        {"set i2c 0 0x56 0 0x10000", "VALUE: '0x10000' is not a number from 0 to 0xffff"},
        {"set i2c 0 0x156 0 1", "ADDR: '0x156' is not a number from 0 to 0x7f"},
        {"set i2c 0 0x56 0x10000 1", "REG: '0x10000' is not a number from 0 to 0xffff"},
        {"i2c add 0x100000 0x20", "BUS: '0x100000' is not a number from 0 to 0xfffff"},
    };
    for (const auto &[command, said] : wholes)
        cases.push_back({command, said});
    for (const auto &[command, said] : cases) {
        sim_test::CtlResult r = board.ctl(command);
        EXPECT_EQ(r.status, 2) << command;
        EXPECT_FALSE(r.text.empty()) << command;
        EXPECT_NE(r.text.find(said), std::string::npos) << command << " said " << r.text;
    }
    const std::string after = board.ctl_ok("state");
    EXPECT_EQ(after, before);
    EXPECT_TRUE(strict_json(after));
    // The largest move there is, twice over, and the edges of the ranges.
    for (const char *command : {"clock advance 31536000000000", "clock advance 31536000000000",
                                "set load 1", "set temp 0 -128", "set ambient 85"})
        board.ctl_ok(command);
    auto model_time = [](json_object *state) {
        return json_object_get_double(sim_test::field(state, "thermal.model_time"));
    };
    sim_test::Json start(json_tokener_parse(before.c_str()));
    EXPECT_NEAR(model_time(board.state().get()), model_time(start.get()) + 2 * 31536000.0, 0.01);
}

// The model clock never wraps and never takes a speed it cannot run at;
// the watchdog never takes a timeout that would never run out.
TEST(BoardSimClock, Boundaries_RefusedOrHeldAtTheEnd) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    boardsim::ModelClock clock(0);
    for (double speed : {NaN, INF, -INF, -1.0, 1000.5}) {
        EXPECT_FALSE(clock.set_speed(speed)) << speed;
        EXPECT_EQ(clock.speed(), 0) << speed;
    }
    clock.advance_us(boardsim::ModelClock::END_US - 5);
    clock.advance_us(boardsim::ModelClock::END_US);
    EXPECT_EQ(clock.now_us(), boardsim::ModelClock::END_US);
    EXPECT_TRUE(clock.set_speed(1000));
    EXPECT_EQ(clock.now_us(), boardsim::ModelClock::END_US);

    boardsim::WatchdogModel watchdog;
    for (double timeout : {NaN, INF, 0.0, -1.0, 2e9}) {
        EXPECT_FALSE(watchdog.set_timeout(timeout)) << timeout;
        EXPECT_EQ(watchdog.timeout(), boardsim::WatchdogModel::DEFAULT_TIMEOUT) << timeout;
    }
}

// A supply that a stub chip covers is off the bus: the commands that reach
// the supply itself are refused with the reason, its presence bit (the
// CPLD's) still moves, and the state says it is covered.
TEST_F(BoardSim, Supply_CoveredByAStubChip_RefusedWithTheReasonStateSaysCovered) {
    board.ctl_ok("i2c add 12 0x5a --cover");
    for (const char *command : {"psu 0 vin 1000", "psu 0 fail vin", "psu 0 ok", "psu 0 ok temp"}) {
        sim_test::CtlResult r = board.ctl(command);
        EXPECT_EQ(r.status, 2) << command;
        EXPECT_EQ(r.text, "Error: supply 0 is covered by a stub chip at bus 12 address 0x5a\n")
            << command;
    }
    board.ctl_ok("psu 0 absent");
    sim_test::Json state = board.state();
    EXPECT_TRUE(json_object_get_boolean(sim_test::field(state.get(), "psus.0.covered")));
    EXPECT_FALSE(json_object_get_boolean(sim_test::field(state.get(), "psus.0.present")));
    EXPECT_EQ(json_object_get_int(sim_test::field(state.get(), "psus.0.readings.vin")), 230000);
    EXPECT_FALSE(json_object_get_boolean(sim_test::field(state.get(), "psus.1.covered")));
    board.ctl_ok("psu 1 vin 1000");

    board.ctl_ok("i2c remove 12 0x5a");
    board.ctl_ok("psu 0 vin 198000");
    state = board.state();
    EXPECT_FALSE(json_object_get_boolean(sim_test::field(state.get(), "psus.0.covered")));
    EXPECT_EQ(json_object_get_int(sim_test::field(state.get(), "psus.0.readings.vin")), 198000);
}

TEST_F(BoardSim, Control_Help_Status0WithUsage) {
    sim_test::CtlResult r = board.ctl("fault add --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.text.find("SPEC"), std::string::npos) << r.text;
}

// The command line is built once and parsed again for each command: what an
// option of one command was given must not stand in for the next command's
// default.
TEST_F(BoardSim, Control_OneCommandAfterAnother_NothingCarriesOver) {
    board.ctl_ok("fault add cpld read 0x20c --count 2");
    board.ctl_ok("fault add cpld read 0x20d");
    EXPECT_EQ(json_object_get_int(sim_test::field(board.state().get(), "faults.1.remaining")), -1);
    board.ctl_ok("fault clear");

    board.ctl_ok("psu 1 fail vin");
    board.ctl_ok("psu 1 fail pin");
    board.ctl_ok("psu 1 ok vin");
    board.ctl_ok("psu 1 ok");  // every reading, not vin again
    EXPECT_EQ(json_object_array_length(sim_test::field(board.state().get(), "psus.1.failing")), 0u);

    board.ctl_ok("fan 0 rpm 5000");
    board.ctl_ok("fan 0 stall");  // takes no RPM: the one before is not carried
    board.ctl_ok("fan 0 ok");

    board.ctl_ok("set cpld 0x20c 0x12");
    EXPECT_EQ(board.ctl("set cpld 0x20c").status, 2);  // VALUE still required
    uint8_t value = 0;
    ASSERT_EQ(read_cpld(0x20c, &value), 0);
    EXPECT_EQ(value, 0x12);
    EXPECT_EQ(board.ctl_ok("log --since " + std::to_string(board.last_seq())), "");
    EXPECT_NE(board.ctl_ok("log"), "");  // every entry again, not since the last
}

// Bytes the allocator has handed out and not had back.
size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

// A board serves control commands for as long as it runs: parsing the next
// one must not keep anything of the ones before.
TEST(BoardSimControl, ManyCommands_HeapStaysFlat) {
    boardsim::Board board(boardsim::Model::B, "");
    const std::vector<std::vector<std::string>> commands = {
        {"set", "cpld", "0x20c", "0x12"},
        {"fault", "add", "cpld", "read", "0x20c", "--count", "2"},
        {"fault", "clear"},
        {"set", "cpld", "nowhere"},  // refused
    };
    auto run = [&](int rounds) {
        for (int i = 0; i < rounds; ++i)
            for (const auto &words : commands) boardsim::run_control(board, words);
    };
    run(2000);
    size_t before = heap_in_use();
    run(10000);
    size_t after = heap_in_use();
    EXPECT_LT(after, before + 256 * 1024) << "grew from " << before << " to " << after << " bytes";
}

TEST_F(BoardSim, Fault_Count_FailsThatManyRequestsThenVanishes) {
    board.ctl_ok("fault add cpld read 0x20c --count 2");
    uint8_t value = 0;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(read_cpld(0x20c, &value), -1);
    EXPECT_EQ(read_cpld(0x20c, &value), -1);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_cpld(0x20c, &value), 0);
    EXPECT_EQ(json_object_array_length(sim_test::field(board.state().get(), "faults")), 0u);
}

TEST_F(BoardSim, Fault_Clear_RemovesEveryRule) {
    board.ctl_ok("fault add cpld missing");
    board.ctl_ok("fault add cpld read 0x20c");
    board.ctl_ok("fault clear");
    uint8_t value = 0;
    EXPECT_EQ(read_cpld(0x20c, &value), 0);
}

TEST_F(BoardSim, Handle_ClientVanishesWithoutClosing_CountedAsClosed) {
    int fd = plat_open("/dev/cpld", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(board.open_handles(), 1);
    uint64_t mark = board.last_seq();
    close(fd);  // as the kernel does when a process exits
    for (int i = 0; i < 200 && board.open_handles() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(board.open_handles(), 0);
    auto log = board.log_since(mark);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_STREQ(json_object_get_string(sim_test::field(log[0].get(), "by")), "exit");
}

TEST_F(BoardSim, Model_BR_SetsAllAirflowBits) {
    sim_test::SimBoard br(boardsim::Model::BR);
    EXPECT_EQ(br.cpld(0x20c), 0x07);
    EXPECT_EQ(board.cpld(0x20c), 0x00);
    EXPECT_EQ(board.cpld(0x234), 0x00) << "fan modules present";
    EXPECT_EQ(board.cpld(0x204), 0x00) << "power supplies present";
}

TEST_F(BoardSim, Socket_IsPrivate) {
    struct stat st {};
    ASSERT_EQ(stat(board.socket().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A client that goes before it has read its reply costs only its own
// connection: the board (and the process serving it) goes on.
TEST_F(BoardSim, Client_HangsUpBeforeItsReply_DroppedAloneBoardServesOthers) {
    fill_log(5000);  // a log reply far larger than the socket's buffer
    struct Case {
        const char *how;
        std::function<void(Conn &)> hang_up;
    };
    const Case cases[] = {
        {"after asking for the log", [](Conn &c) { c.send(control_request({"log"})); }},
        {"after asking for the log many times",
         [](Conn &c) {
             for (int i = 0; i < 50; ++i)
                 c.send(control_request({"log"}));
         }},
        {"while a slow CPLD request is answered",
         [this](Conn &c) {
             // Long enough that the others are asked while it is pending.
             board.ctl_ok("fault add cpld slow 500 --count 1");
             c.send(std::move(Writer(Op::Open).i32(O_RDWR).bytes("/dev/cpld")));
             c.send(std::move(Writer(Op::Ioctl)
                                  .u64(CPLD_IOC_READ_REG)
                                  .u64(0)
                                  .bytes(std::string("\x0c\x02\x00\x00", 4))));
         }},
        {"in the middle of a frame",
         [](Conn &c) {
             uint32_t len = 100;
             ASSERT_EQ(write(c.fd(), &len, sizeof len), static_cast<ssize_t>(sizeof len));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        {
            Conn conn(board.socket());
            c.hang_up(conn);
        }
        // Let the board find the connection gone, then ask it again.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(board.state()) << "the board no longer answers";
        for (int i = 0; i < 400 && board.open_handles() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A client that asks and asks but reads nothing is held back once its
// unread replies pile up; it gets every reply, in order, once it reads, and
// the others are served all along.
TEST_F(BoardSim, Client_ReadsNoReplies_HeldBackThenServedInOrder) {
    fill_log(5000);
    const std::string log = board.ctl_ok("log");
    constexpr int REQUESTS = 100;  // tens of megabytes of replies
    Conn greedy(board.socket());
    std::thread asker([&] {
        for (int i = 0; i < REQUESTS; ++i)
            greedy.send(control_request({"log"}));
        greedy.send(control_request({"state"}));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(board.state()) << "another client waits behind the greedy one";
    for (int i = 0; i < REQUESTS; ++i) {
        std::string raw;
        ASSERT_TRUE(boardsim::recv_frame(greedy.fd(), raw)) << "reply " << i;
        ASSERT_EQ(raw.substr(2 * sizeof(int32_t)), log) << "reply " << i;
    }
    std::string last;
    ASSERT_TRUE(boardsim::recv_frame(greedy.fd(), last));
    EXPECT_NE(last.find("\"open_handles\""), std::string::npos);
    asker.join();
}

std::string frame_header(uint32_t length, Op op) {
    std::string bytes(reinterpret_cast<const char *>(&length), sizeof length);
    return bytes + static_cast<char>(op);
}

// A frame too long for its operation is refused as soon as its header and
// operation are in, and its bytes are dropped as they come; the frames after
// it are read as usual. A length no frame may have breaks the stream.
TEST(WireRequests, TooLongForItsOperation_RefusedAtOnceItsBytesNeverHeld) {
    using boardsim::MAX_CONTROL_LINE;
    using boardsim::MAX_REQUEST;
    struct Case {
        uint32_t length;
        Op op;
        bool refused;
    };
    const Case cases[] = {
        {MAX_CONTROL_LINE + 1, Op::Control, false},
        {MAX_CONTROL_LINE + 2, Op::Control, true},
        {20'000'000, Op::Control, true},
        {MAX_CONTROL_LINE + 2, Op::Ioctl, false},
        {MAX_REQUEST, Op::Open, false},
        {MAX_REQUEST + 1, Op::Open, true},
        {boardsim::MAX_FRAME, Op::Ioctl, true},
    };
    const std::string next = frame_header(1, Op::Close);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.length));
        boardsim::RequestStream requests;
        requests.feed(frame_header(c.length, c.op));
        std::optional<boardsim::RequestStream::Frame> frame = requests.next();
        if (c.refused) {
            ASSERT_TRUE(frame);
            EXPECT_TRUE(frame->refused);
            EXPECT_EQ(frame->op, c.op);
            EXPECT_EQ(frame->length, c.length);
        } else {
            EXPECT_FALSE(frame);
        }
        // The rest of the frame, in pieces, then a frame after it.
        const std::string piece(64 << 10, 'a');
        for (uint32_t sent = 1; sent < c.length; sent += static_cast<uint32_t>(piece.size())) {
            requests.feed(std::string_view(piece).substr(0, c.length - sent));
            EXPECT_LE(requests.held(), c.refused ? 0u : c.length + sizeof c.length);
        }
        if (!c.refused) {
            frame = requests.next();
            ASSERT_TRUE(frame);
            EXPECT_FALSE(frame->refused);
            EXPECT_EQ(frame->payload.size(), c.length);
        }
        requests.feed(next);
        frame = requests.next();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->payload, std::string(1, static_cast<char>(Op::Close)));
        EXPECT_EQ(requests.held(), 0u);
    }
    boardsim::RequestStream broken;
    broken.feed(frame_header(boardsim::MAX_FRAME + 1, Op::Control) + next);
    EXPECT_FALSE(broken.next());
    EXPECT_TRUE(broken.broken());
    EXPECT_EQ(broken.held(), 0u);
}

// How long one state request takes to be answered, in milliseconds.
double state_round_trip_ms(const std::string &socket) {
    auto start = std::chrono::steady_clock::now();
    std::optional<boardsim::Reply> reply = boardsim::control(socket, {"state"});
    EXPECT_TRUE(reply && reply->result == 0) << "the board did not answer";
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Clients that hold incomplete requests, one that announces a huge control
// line and one that sends a burst of commands: the bytes held for them all
// stay bounded (those holding the most are disconnected), the huge line is
// refused as it is announced with a clear reply, and another client is
// answered promptly all along.
TEST_F(BoardSim, HostileClients_BoundedAndRefusedOthersAnsweredPromptly) {
    constexpr int HOLDERS = 40;  // each holds all but the last byte of a largest request
    const std::string partial = frame_header(boardsim::MAX_REQUEST, Op::Ioctl) +
                                std::string(boardsim::MAX_REQUEST - 2, '\0');
    std::vector<std::unique_ptr<Conn>> holders;
    std::atomic<bool> done{false};
    std::vector<double> latencies;
    std::thread prober([&] {
        while (!done) {
            latencies.push_back(state_round_trip_ms(board.socket()));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    int refused_sends = 0;
    for (int i = 0; i < HOLDERS; ++i) {
        holders.push_back(std::make_unique<Conn>(board.socket()));
        if (send(holders.back()->fd(), partial.data(), partial.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(partial.size()))
            ++refused_sends;
    }

    // A 20 MB control line: refused as announced, before its bytes are sent.
    Conn huge(board.socket());
    const timeval patience{10, 0};  // a board that waits for the whole line never answers
    setsockopt(huge.fd(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    const std::string head = frame_header(20'000'000, Op::Control);
    ASSERT_EQ(send(huge.fd(), head.data(), head.size(), MSG_NOSIGNAL), 5);
    std::string raw;
    ASSERT_TRUE(boardsim::recv_frame(huge.fd(), raw));
    std::optional<boardsim::Reply> refusal = boardsim::parse_reply(raw);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->result, 2);
    EXPECT_EQ(refusal->data,
              "Error: the command is 19999999 bytes long; at most 65536 are taken\n");
    // Its bytes go by unheld, and the connection serves on after them.
    const std::string words(1 << 20, '\0');
    for (size_t left = 20'000'000 - 1; left > 0;) {
        size_t n = std::min(left, words.size());
        ASSERT_EQ(send(huge.fd(), words.data(), n, MSG_NOSIGNAL), static_cast<ssize_t>(n));
        left -= n;
    }
    std::optional<boardsim::Reply> after = huge.call(control_request({"fault", "clear"}));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->result, 0);

    // A burst of commands sent at once, its replies read only afterwards.
    Conn burst(board.socket());
    constexpr int BURST = 10000;
    std::string commands;
    for (int i = 0; i < BURST; ++i)
        commands += frame_header(13, Op::Control) + std::string("fault\0clear\0", 12);
    const auto burst_start = std::chrono::steady_clock::now();
    std::thread sender([&] {
        ASSERT_EQ(send(burst.fd(), commands.data(), commands.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(commands.size()));
    });
    for (int i = 0; i < BURST; ++i)
        ASSERT_TRUE(boardsim::recv_frame(burst.fd(), raw)) << "reply " << i;
    sender.join();
    const double burst_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - burst_start)
            .count();
    done = true;
    prober.join();

    int disconnected = 0;
    for (const std::unique_ptr<Conn> &c : holders) {
        char byte;
        if (recv(c->fd(), &byte, 1, MSG_DONTWAIT) == 0) ++disconnected;
    }
    const int fit = static_cast<int>(boardsim::Server::MAX_HELD_TOTAL / partial.size());
    EXPECT_GE(disconnected, HOLDERS - fit) << refused_sends << " sends refused";
    EXPECT_LT(disconnected, HOLDERS) << "the budget holds more than one request";
    ASSERT_FALSE(latencies.empty());
    double worst = *std::max_element(latencies.begin(), latencies.end());
    std::printf(
        "state answered %zu times meanwhile, the slowest in %.1f ms; the burst took "
        "%.1f ms\n",
        latencies.size(), worst, burst_ms);
    // Well under a second; a build with a sanitizer on a loaded machine may
    // take longer over everything, so the burst's own time stretches the
    // bound, never past half of it.
    EXPECT_LT(worst, std::max(1000.0, burst_ms / 2));
}

// Readable, or hung up by the server, within the time; false otherwise.
bool answered_or_hung_up(int fd, std::chrono::milliseconds within) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(within.count())) == 1;
}

bool hung_up(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

// Clients that ask for a large log and never read: the replies the server
// holds for them all stay within its budget, the slowest are disconnected
// (and the log says so), a client that reads is served its whole reply
// meanwhile, and one that was kept gets its reply whole when it reads at last.
TEST_F(BoardSim, ManyClientsAskForTheLogNeverRead_HeldRepliesBoundedSlowestDropped) {
#if defined(__SANITIZE_THREAD__)
    // The server is one thread, so ThreadSanitizer has nothing to find here,
    // and it makes the 140 MB of replies this takes minutes; the plain and
    // AddressSanitizer builds run it.
    GTEST_SKIP() << "single-threaded server; run in the other builds";
#endif
    {
        // A few I2C_RDWR writes of the most bytes the kernel takes, each
        // byte logged: a large log in a few requests.
        board.ctl_ok("i2c add 3 0x20");
        board::FdGuard fd = sim_test::open_node(3, 0x20);
        std::vector<uint8_t> bytes(8192, 0xab);
        std::vector<i2c_msg> msgs(I2C_RDWR_IOCTL_MAX_MSGS, i2c_msg{0x20, 0, 8192, bytes.data()});
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(sim_test::rdwr(fd.get(), msgs).result, I2C_RDWR_IOCTL_MAX_MSGS);
    }
    const std::string log = board.ctl_ok("log");
    ASSERT_GT(log.size(), 6u << 20) << "a log reply far larger than the sockets' buffers";
    constexpr int GREEDY = 20;  // together they ask for twice the budget and more
    const size_t frame = sizeof(uint32_t) + 2 * sizeof(int32_t) + log.size();
    const size_t fit = boardsim::Server::MAX_UNSENT_TOTAL / frame;
    ASSERT_LT(fit, static_cast<size_t>(GREEDY) / 2);

    const uint64_t mark = board.last_seq();
    const size_t before = heap_in_use();
    std::vector<std::unique_ptr<Conn>> greedy;
    for (int i = 0; i < GREEDY; ++i) {
        greedy.push_back(std::make_unique<Conn>(board.socket()));
        greedy.back()->send(control_request({"log"}));
    }
    for (int i = 0; i < GREEDY; ++i)
        ASSERT_TRUE(answered_or_hung_up(greedy[i]->fd(), std::chrono::seconds(30))) << i;
    board.ctl_ok("fault clear");  // the server is done with the last of them
    const size_t held = heap_in_use() - std::min(before, heap_in_use());
    EXPECT_LT(held, boardsim::Server::MAX_UNSENT_TOTAL + (4u << 20))
        << "the server holds " << held << " bytes for clients that do not read";
    auto still_connected = [&] {
        std::vector<Conn *> kept;
        for (const std::unique_ptr<Conn> &c : greedy)
            if (!hung_up(c->fd())) kept.push_back(c.get());
        return kept;
    };
    const size_t first_kept = still_connected().size();
    EXPECT_EQ(first_kept, fit) << "as many as the budget holds";

    // A client that reads is served while the others fill the budget: one
    // of them makes room for its reply.
    Conn reader(board.socket());
    std::optional<boardsim::Reply> reply = reader.call(control_request({"log"}));
    ASSERT_TRUE(reply) << "the reading client was dropped";
    EXPECT_EQ(reply->result, 0);
    EXPECT_EQ(reply->data.substr(0, log.size()), log);
    std::vector<Conn *> kept = still_connected();
    ASSERT_EQ(kept.size(), first_kept - 1);
    int said = 0;
    for (const sim_test::Json &e : board.log_since(mark))
        if (std::string(json_object_get_string(sim_test::field(e.get(), "op"))) == "disconnect") {
            EXPECT_STREQ(json_object_get_string(sim_test::field(e.get(), "cause")),
                         "unread replies");
            EXPECT_GE(json_object_get_uint64(sim_test::field(e.get(), "bytes")), log.size());
            ++said;
        }
    EXPECT_EQ(said, GREEDY - static_cast<int>(kept.size()));

    std::string raw;
    ASSERT_TRUE(boardsim::recv_frame(kept.front()->fd(), raw));
    EXPECT_EQ(raw.substr(2 * sizeof(int32_t)), log);
}

// A server that ends removes its socket path only while the path is still
// the socket it bound.
TEST(BoardSimServer, ShutDown_PathNoLongerOurs_LeftInPlace) {
    struct Case {
        const char *what;
        bool another_server;  // else a plain file
    };
    const Case cases[] = {
        {"removed, then served by another board", true},
        {"replaced by a plain file", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char tmpl[] = "/tmp/boardsim-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        const std::string path = std::string(tmpl) + "/s.sock";
        auto first = std::make_unique<boardsim::Server>(
            boardsim::ServerOptions{path, "", boardsim::Model::B, 0});
        std::string why;
        ASSERT_TRUE(first->listen(why)) << why;
        first->start_thread();
        ASSERT_EQ(unlink(path.c_str()), 0);

        std::unique_ptr<boardsim::Server> second;
        if (c.another_server) {
            second = std::make_unique<boardsim::Server>(
                boardsim::ServerOptions{path, "", boardsim::Model::BR, 0});
            ASSERT_TRUE(second->listen(why)) << why;
            second->start_thread();
        } else {
            FILE *f = fopen(path.c_str(), "w");
            ASSERT_NE(f, nullptr);
            fclose(f);
        }
        first.reset();
        EXPECT_TRUE(std::filesystem::exists(path)) << "the first server removed the path";
        if (c.another_server) {
            std::optional<boardsim::Reply> reply = boardsim::control(path, {"state"});
            ASSERT_TRUE(reply) << "the survivor no longer answers";
            EXPECT_NE(reply->data.find("\"model\":\"br\""), std::string::npos) << reply->data;
            second.reset();
            EXPECT_FALSE(std::filesystem::exists(path)) << "the survivor left its own socket";
        }
        std::filesystem::remove_all(tmpl);
    }
}

// The log keeps to both bounds, oldest first, and counts what it dropped.
TEST(TransactionLog, Bounds_OldestEntriesGoFirstAndAreCounted) {
    struct Case {
        const char *what;
        size_t max_entries;
        size_t max_bytes;
        size_t path_len;  // of each of the ten entries
        uint64_t first_kept;
    };
    // Each line is 28 bytes of text and a newline, plus its path.
    const Case cases[] = {
        {"under both bounds", 100, 100000, 10, 1},
        {"entries bound", 4, 100000, 10, 7},
        {"bytes bound", 100, 700, 100, 6},
        {"both, bytes tighter", 6, 700, 100, 6},
        {"an entry larger than the whole bound", 100, 50, 100, 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        boardsim::TransactionLog log(c.max_entries, c.max_bytes);
        for (int i = 0; i < 10; ++i) {
            json_object *entry = json_object_new_object();
            json_object_object_add(entry, "path",
                                   json_object_new_string(std::string(c.path_len, 'p').c_str()));
            log.add(1, entry);
        }
        EXPECT_EQ(log.last_seq(), 10u);
        EXPECT_EQ(log.dropped(), c.first_kept - 1);
        std::string text = log.since(0);
        EXPECT_LE(text.size(), c.max_bytes);
        std::string first_line = text.substr(0, text.find('\n'));
        if (c.first_kept <= 10)
            EXPECT_EQ(first_line.rfind("{\"seq\":" + std::to_string(c.first_kept) + ",", 0), 0u)
                << first_line;
        else
            EXPECT_EQ(text, "");
    }
}

// Paths enter the log bounded in length and as valid UTF-8, whatever bytes
// the client sent; every log line and the state stay strict JSON.
TEST_F(BoardSim, Log_AnyPathBytes_RecordedBoundedAsStrictJson) {
    struct Case {
        std::string path;
        std::string recorded;
    };
    const Case cases[] = {
        {"/dev/nothing", "/dev/nothing"},
        {"/dev/caf\xc3\xa9", "/dev/caf\xc3\xa9"},
        {"/dev/\xff\xfe", "/dev/\\xFF\\xFE"},
        {"/dev/cut\xc3", "/dev/cut\\xC3"},
        {"/dev/\xed\xa0\x80", "/dev/\\xED\\xA0\\x80"},  // a surrogate
        {"/dev/\xc0\xaf", "/dev/\\xC0\\xAF"},           // an overlong '/'
        {std::string(300, 'a'), std::string(256, 'a') + "...(44 more bytes)"},
        {std::string(255, 'a') + "\xc3\xa9", std::string(255, 'a') + "...(2 more bytes)"},
        // Controls kept, but escaped in the line (json-c does C0; C1 and
        // bidirectional controls too), which reads inert on a terminal.
        {"/dev/\x1b[2J\x07", "/dev/\x1b[2J\x07"},
        {"/dev/\xc2\x9b"
         "31m",
         "/dev/\xc2\x9b"
         "31m"},
        {"/dev/\xe2\x80\xae"
         "21c2i",
         "/dev/\xe2\x80\xae"
         "21c2i"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.path));
        uint64_t mark = board.last_seq();
        EXPECT_EQ(plat_open(c.path.c_str(), O_RDWR), -1);
        std::string text = board.ctl_ok("log --since " + std::to_string(mark));
        ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        text.pop_back();
        EXPECT_TRUE(strict_json(text)) << text;
        EXPECT_TRUE(terminal_text::inert(text)) << text;
        sim_test::Json entry(json_tokener_parse(text.c_str()));
        EXPECT_EQ(json_object_get_string(sim_test::field(entry.get(), "path")), c.recorded);
    }
    EXPECT_TRUE(strict_json(board.ctl_ok("state")));
    EXPECT_EQ(json_object_get_uint64(sim_test::field(board.state().get(), "log_dropped")), 0u);
}

// Port accesses are a byte or a 32-bit word; a byte read gives the low
// byte of what the port holds.
TEST_F(BoardSim, Port_Widths_ByteAndWordOnlyByteReadGives8Bits) {
    ASSERT_EQ(plat_iopl(3), 0);
    struct Case {
        const char *what;
        Op op;
        uint8_t width;
        uint32_t value;  // written, or expected back
        int error;       // 0: the access succeeds
    };
    const Case cases[] = {
        {"outl", Op::PortOut, 4, 0x12345678, 0},
        {"inl", Op::PortIn, 4, 0x12345678, 0},
        {"inb", Op::PortIn, 1, 0x78, 0},
        {"outb keeps 8 bits", Op::PortOut, 1, 0x1A5, 0},
        {"inl after outb", Op::PortIn, 4, 0xA5, 0},
        {"in, width 2", Op::PortIn, 2, 0, EINVAL},
        {"in, width 0", Op::PortIn, 0, 0, EINVAL},
        {"out, width 2", Op::PortOut, 2, 0xBEEF, EINVAL},
        {"out, width 8", Op::PortOut, 8, 0xBEEF, EINVAL},
        {"inl after refused writes", Op::PortIn, 4, 0xA5, 0},
    };
    constexpr uint16_t PORT = 0x600;  // a plain port: the GPIO blocks merge byte writes
    Conn conn(board.socket());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Writer request(c.op);
        request.i32(gettid()).u8(c.width).put(PORT);
        if (c.op == Op::PortOut) request.u32(c.value);
        std::optional<boardsim::Reply> reply = conn.call(request);
        ASSERT_TRUE(reply);
        if (c.error != 0) {
            EXPECT_EQ(reply->result, -1);
            EXPECT_EQ(reply->error, c.error);
            continue;
        }
        EXPECT_EQ(reply->result, 0);
        if (c.op == Op::PortIn) {
            uint32_t value = 0;
            ASSERT_EQ(reply->data.size(), sizeof value);
            std::memcpy(&value, reply->data.data(), sizeof value);
            EXPECT_EQ(value, c.value);
        }
    }
    ASSERT_EQ(plat_iopl(0), 0);
}

// The I/O privilege is the calling thread's, as iopl(2) gives it: another
// thread of the same process has none until it raises its own, and keeps
// its own when the first drops it.
TEST_F(BoardSim, Iopl_BelongsToTheThreadThatRaisedIt) {
    constexpr uint16_t PORT = 0x600;
    auto port_errno = [&](pid_t tid) {
        Conn conn(board.socket());
        std::optional<boardsim::Reply> reply =
            conn.call(std::move(Writer(Op::PortIn).i32(tid).u8(4).put(PORT)));
        return reply ? reply->error : -1;
    };
    const pid_t main_thread = gettid();
    pid_t other = 0;
    int other_before = -1, other_after = -1;
    ASSERT_EQ(plat_iopl(3), 0);
    std::thread([&] {
        other = gettid();
        other_before = port_errno(other);
        ASSERT_EQ(plat_iopl(3), 0);
        other_after = port_errno(other);
    }).join();
    EXPECT_EQ(port_errno(main_thread), 0);
    EXPECT_EQ(other_before, EPERM) << "a thread that did not raise it has none";
    EXPECT_EQ(other_after, 0);

    ASSERT_EQ(plat_iopl(0), 0);
    EXPECT_EQ(port_errno(main_thread), EPERM);
    EXPECT_EQ(port_errno(other), 0) << "the other thread keeps its own";
}

TEST(BoardSimGpio, Level_OutputsDriveTheirLatch_OtherLinesReadTheOutsideWorld) {
    boardsim::GpioModel gpio;
    gpio.set_external(boardsim::GpioBlockId::Core, 1, true);
    gpio.set_external(boardsim::GpioBlockId::Core, 2, true);
    gpio.write(0x500, 4, 0x0000000F);  // lines 0 to 3 in GPIO use
    // Lines 2 and 3 become outputs; line 2 falls from the outside level to
    // its latch.
    EXPECT_EQ(gpio.write(0x504, 4, 0xFFFFFFF3).driven_changed, 0x00000004u);
    // Writing an input's level bit changes only its latch.
    boardsim::GpioChange change = gpio.write(0x508, 4, 0x00000009);
    EXPECT_EQ(gpio.read(0x508), 0x0000000Au) << "line 1 outside high, line 3 driven high";
    EXPECT_EQ(change.driven_changed, 0x00000008u) << "line 3 rose";
    EXPECT_EQ(gpio.block(boardsim::GpioBlockId::Core).latch, 0x00000009u);
    // Turning line 0 into an output drives the latch it already holds.
    gpio.write(0x504, 1, 0xF2);
    EXPECT_EQ(gpio.read(0x504), 0xFFFFFFF2u) << "a byte write changes the low byte only";
    EXPECT_EQ(gpio.read(0x508), 0x0000000Bu);
    EXPECT_EQ(gpio.read(0x588), 0u) << "the SUS block is apart";
    EXPECT_FALSE(boardsim::GpioModel::owns(0x50C));
}

TEST(BoardSimWatchdog, Countdown_ArmedByBit2Rising_ServicedByLine15_StoppedByClearing) {
    using boardsim::GpioBlockId;
    const boardsim::GpioChange wdi_edge{GpioBlockId::Core, 1u << 15, 0};
    const boardsim::GpioChange other_line{GpioBlockId::Core, 1u << 14, 0};
    const boardsim::GpioChange sus_line15{GpioBlockId::Sus, 1u << 15, 0};
    struct Step {
        enum { Control, Gpio, Check } kind;
        double at;
        uint8_t before = 0, after = 0;
        boardsim::GpioChange change{};
        bool expires = false;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"runs out 60 s after arming",
         {{Step::Control, 0, 0x00, 0x04},
          {Step::Check, 59.9},
          {Step::Check, 60.0, 0, 0, {}, true}}},
        {"rewriting the set bit does not restart",
         {{Step::Control, 0, 0x00, 0x04},
          {Step::Control, 50, 0x04, 0x84},
          {Step::Check, 60.0, 0, 0, {}, true}}},
        {"clearing the bit stops it",
         {{Step::Control, 0, 0x00, 0x04}, {Step::Control, 30, 0x04, 0x00}, {Step::Check, 1000}}},
        {"a level change of core line 15 restarts it",
         {{Step::Control, 0, 0x00, 0x04},
          {Step::Gpio, 50, 0, 0, wdi_edge},
          {Step::Check, 109.9},
          {Step::Check, 110.0, 0, 0, {}, true}}},
        {"other lines do not service it",
         {{Step::Control, 0, 0x00, 0x04},
          {Step::Gpio, 50, 0, 0, other_line},
          {Step::Gpio, 55, 0, 0, sus_line15},
          {Step::Check, 60.0, 0, 0, {}, true}}},
        {"service before arming does not arm",
         {{Step::Gpio, 0, 0, 0, wdi_edge}, {Step::Check, 1000}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        boardsim::WatchdogModel wd;
        for (const Step &s : c.steps) {
            if (s.kind == Step::Control) wd.control_written(s.before, s.after, s.at);
            if (s.kind == Step::Gpio) wd.gpio_written(s.change, s.at);
            if (s.kind == Step::Check) {
                EXPECT_EQ(wd.take_expiry(s.at), s.expires) << s.at;
            }
        }
        // An expiry is taken once and disarms.
        EXPECT_FALSE(wd.take_expiry(1e9));
        EXPECT_FALSE(wd.armed());
    }
}

TEST(BoardSimServer, Listen_DirectoryOpenToOthers_Refused) {
    char tmpl[] = "/tmp/boardsim-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    chmod(tmpl, 0755);
    boardsim::Server server({std::string(tmpl) + "/s.sock", "", boardsim::Model::B, 0});
    std::string why;
    EXPECT_FALSE(server.listen(why));
    EXPECT_NE(why.find("not private"), std::string::npos) << why;
    std::filesystem::remove_all(tmpl);
}

}  // namespace
