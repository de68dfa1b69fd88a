// SPDX-License-Identifier: Apache-2.0
// boardctl-sim as an engineer runs it against the simulated board.

#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <thread>

#include "process.h"

namespace {

using namespace proc_test;
using Args = std::vector<std::string>;

// Each case pairs a command line with a text its refusal must contain, and expect_bad_arguments is
// also given the board. REG must be a number from 0 to 65535, so 0x10000, a word, a bare "0x" and
// " 12" with its leading space are all refused. A COUNT of 0 is refused as well. Surplus words are
// listed back in the order given.
TEST(Boardctl, BadArguments_Status2NamingTheArgumentWithoutDeviceAccess) {
    Boardsim board;
    std::vector<BadArguments> cases = {
        {{"cpld", "read"}, "REG"},
        {{"cpld", "read", "0x10000"}, "REG"},
        {{"cpld", "read", "twelve"}, "REG"},
        {{"cpld", "read", "0x"}, "REG"},
        {{"cpld", "read", " 12"}, "REG"},
        {{"cpld", "read", "0x20c", "0"}, "COUNT"},
        {{"cpld", "read", "0x20c", "many"}, "COUNT"},
        {{"cpld", "write", "-1", "1"}, "REG"},
        {{"cpld", "write", "0x20a"}, "VALUE"},
        {{"cpld", "write", "0x20a", "0x100"}, "VALUE"},
        {{"cpld", "write", "0x20a", "1", "-1"}, "VALUE"},
        {{"cpld", "poke"}, "poke"},
        {{"cpld", "read", "0x20c", "2", "one", "two"}, "not expected: one two\n"},
        {{"model", "one", "two", "three"}, "not expected: one two three\n"},
        {{"cpld"}, "subcommand"},
        {{}, "subcommand"},
    };
    // One value more than there are registers.
    Args too_many{"cpld", "write", "0"};
    // 0x10001 is 65537 copies of "1" written from register 0. The last one would land past
    // register 65535, so the refusal names the limit of 65536.
    too_many.insert(too_many.end(), 0x10001, "1");
    cases.push_back({too_many, "VALUE: at most 65536 values"});
    expect_bad_arguments(board, cases);
}

// A refused command line says so in one form: "Error:", what is wrong in
// the user's own words (0x80, not 128), the nearest command for a typing
// slip, and which help tells more.
TEST(Boardctl, ParseErrors_ErrorLineInTheUsersWordsThenWhereHelpIs) {
    Boardsim board;
    // Most refusals end by pointing at a help page. Each case appends the command whose help is
    // meant, e.g. "smbus get --help'".
    const std::string help = "\nRun 'boardctl-sim ";
    expect_bad_arguments(
        board,
        {
            {{"smbus", "get", "1", "0x80", "0"},
             "Error: ADDR: '0x80' is not a number from 0x03 to 0x77" + help +
                 "smbus get --help' for more information.\n"},
            {{"cpld", "read", "65536"}, "Error: REG: '65536' is not a number from 0 to 65535\n"},
            {{"cpld", "read", "0x1_0"}, "Error: REG: '0x1_0' is not a number (decimal, or hex"},
            {{"tmep"}, "Error: unknown command 'tmep'; did you mean 'temp'?" + help + "--help'"},
            {{"gpio", "sus", "gte", "1"}, "Error: unknown command 'gte'; did you mean 'get'?"},
            {{"cpld", "poke"}, "Error: unknown command 'poke' (commands: read, write, dump)"},
            {{"--verison"}, "Error: unknown option '--verison'; did you mean '--version'?"},
            {{"fan", "set"}, "Error: N is required" + help + "fan set --help'"},
        });
}

TEST(Boardctl, Version_NamesProgramAndProjectVersion) {
    Boardsim board;
    Result ctl = boardctl(board, {"--version"});
    EXPECT_EQ(ctl.status, 0);
    // The line must be the program name, one space, and three dot-separated numbers.
    EXPECT_TRUE(
        testing::internal::RE::FullMatch(ctl.out, "boardctl-sim [0-9]+\\.[0-9]+\\.[0-9]+\n"))
        << ctl.out;
    Result sim = run({BOARDSIM_PATH, "--version"});
    EXPECT_EQ(sim.status, 0);
    // boardsim must report the same version. Taking substr from the first space turns
    // "boardctl-sim 1.2.3\n" into " 1.2.3\n", which gives "boardsim 1.2.3\n".
    EXPECT_EQ(sim.out, "boardsim" + ctl.out.substr(ctl.out.find(' ')));
}

// Help at every level, from the top down to one subcommand, exits 0 and prints a Usage text on
// standard output.
TEST(Boardctl, Help_EveryCommand_Status0) {
    Boardsim board;
    for (const Args &args : {Args{"--help"}, Args{"model", "--help"}, Args{"cpld", "--help"},
                             Args{"cpld", "read", "--help"}, Args{"cpld", "write", "--help"}}) {
        Result r = boardctl(board, args);
        EXPECT_EQ(r.status, 0) << testing::PrintToString(args);
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << r.out;
    }
}

TEST(Boardctl, Cpld_WriteThenRead_RoundTripsSingleAndRuns) {
    Boardsim board;
    // -y lets the write go ahead without the confirmation prompt, which otherwise aborts the
    // write.
    EXPECT_EQ(boardctl(board, {"cpld", "write", "0x20a", "0xc5", "-y"}).status, 0);
    // A single register read prints the value alone, as two hex digits.
    Result one = boardctl(board, {"cpld", "read", "0x20a"});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, "0xc5\n");

    EXPECT_EQ(boardctl(board, {"cpld", "write", "0x205", "2", "0", "2", "-y"}).status, 0);
    // With a count, the read prints one "register: value" line each for 0x0205, 0x0206 and 0x0207.
    Result run3 = boardctl(board, {"cpld", "read", "0x205", "3"});
    EXPECT_EQ(run3.status, 0);
    EXPECT_EQ(run3.out, "0x0205: 0x02\n0x0206: 0x00\n0x0207: 0x02\n");

    // A leading zero is no octal prefix: 010 is register ten.
    EXPECT_EQ(boardctl(board, {"cpld", "write", "010", "07", "-y"}).status, 0);
    // Reading 0xa back as 0x07 shows that 07 was taken as seven and 010 as decimal ten.
    EXPECT_EQ(boardctl(board, {"cpld", "read", "0xa"}).out, "0x07\n");
    // After all the writes and reads, no device handle may be left open.
    EXPECT_EQ(board.open_handles(), 0);
}

TEST(Boardctl, Model_AirflowBits_NameTheProfile) {
    for (auto [model, expected] :
         {std::pair{"b", "profile 0: KVR-T5210B\n"}, std::pair{"br", "profile 1: KVR-T5210BR\n"}}) {
        // The Boardsim argument picks the model: "b" must answer as profile 0 and "br" as profile
        // 1.
        Boardsim board(model);
        Result r = boardctl(board, {"model"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
    }
}

TEST(Boardctl, FailedOperation_Status1) {
    Boardsim board;
    // These faults make the simulator fail a CPLD read of 0x20c and a CPLD write of 0x20a.
    board.ctl({"fault", "add", "cpld", "read", "0x20c"});
    board.ctl({"fault", "add", "cpld", "write", "0x20a"});
    // The two-register read from 0x20b covers 0x20b and 0x20c, so its second register hits the
    // read fault. model is expected to fail under these faults as well.
    for (const Args &args :
         {Args{"model"}, Args{"cpld", "read", "0x20c"}, Args{"cpld", "read", "0x20b", "2"},
          Args{"cpld", "write", "0x20a", "1", "-y"}}) {
        Result r = boardctl(board, args);
        // A failed device operation exits 1, not the 2 of a refused command line, and reports
        // "Error:" on standard error.
        EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
        EXPECT_NE(r.err.find("Error:"), std::string::npos) << r.err;
    }
}

TEST(Boardctl, NoSimulator_SaysSoAndFails) {
    // No Boardsim exists here. BOARDSIM_SOCKET points into a directory that does not exist, so
    // nothing can answer at it.
    Result r = run({BOARDCTL_SIM_PATH, "cpld", "read", "0x20c"},
                   {"BOARDSIM_SOCKET=/tmp/boardsim-nonexistent-dir/boardsim.sock"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find("no simulated board answers at /tmp/boardsim-nonexistent-dir/boardsim.sock"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Error:"), std::string::npos) << "the one reason, not each failure";
}

// A board that goes away while a command runs is a device lost mid-run,
// not a missing board: the command goes on and says what fails, the reason
// said once.
TEST(Boardctl, BoardGoesAwayMidRun_CommandGoesOnSayingWhatFails) {
    // The board sits in an optional so that reset() can destroy it while the watch is still
    // running.
    std::optional<Boardsim> board(std::in_place);
    // env() points the child at this board, and --watch 1 makes status repeat its report.
    Process watch({BOARDCTL_SIM_PATH, "status", "--watch", "1"}, {board->env()});
    // Seeing SUPPLY in a report proves the watch reached the board before the board goes away.
    ASSERT_TRUE(
        watch.wait_for([](const std::string &out,
                          const std::string &) { return out.find("SUPPLY") != std::string::npos; },
                       10s))
        << watch.err();
    board.reset();
    ASSERT_TRUE(watch.wait_for(
        [](const std::string &, const std::string &err) {
            // The outer find starts after the reason. While the reason is absent, the inner find
            // gives npos and a search from npos also gives npos, so the wait goes on until an
            // "Error: " line follows the reason.
            return err.find("Error: ", err.find("no simulated board answers")) != std::string::npos;
        },
        10s))
        << watch.err();
    // This leaves the watch time for more rounds against the vanished board.
    std::this_thread::sleep_for(1500ms);
    // wait(0ms) gives nullopt while the process still runs, so a watch that quit on the lost board
    // fails here.
    EXPECT_EQ(watch.wait(0ms), std::nullopt) << "the command ended: " << watch.err();
    const std::string err = watch.err();
    size_t said = 0;
    // Each hit advances at by one, so the next search starts past it and every occurrence is
    // counted once.
    for (size_t at = 0; (at = err.find("no simulated board answers", at)) != std::string::npos;
         ++at)
        ++said;
    // The reason must appear exactly once, however many rounds fail after it.
    EXPECT_EQ(said, 1u) << err;
    watch.signal(SIGINT);
    // Only the signal ends the watch, and wait then reports 128 + SIGINT.
    EXPECT_EQ(watch.wait(5s), 128 + SIGINT);
}

}  // namespace
