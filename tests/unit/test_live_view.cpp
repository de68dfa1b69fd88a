// SPDX-License-Identifier: Apache-2.0
// The live view's text: the supplies from the board's state (absent, a read
// that fails, covered by a stub chip, readings in units) and the daemon's health report as the view
// last read it (whole, empty or garbled while being rewritten, missing).

#include "live_view.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace {

using boardsim::HealthShown;
using health_reader::Outcome;
using sim_test::SimBoardTest;

using LiveView = SimBoardTest;

constexpr const char *PSU_HEADER =
    "  psu     vin V     iin A    vout V    iout A    pout W     pin W    temp C\n";

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

std::string view_of(sim_test::SimBoard &board, const HealthShown &health) {
    sim_test::Json state = board.state();
    return boardsim::render_view(state.get(), health, "12:00:00");
}

TEST_F(LiveView, Supplies_PresenceReadingsInUnitsAndFailingReads) {
    struct Case {
        std::vector<std::string> commands;
        std::string lines;
    };
    const Case cases[] = {
        {{},
         std::string(PSU_HEADER) +
             "  0      230.00      0.58     12.00     10.00    120.00    133.00     35.00\n"},
        {{"psu 1 absent"}, "\n  1   absent\n"},
        {{"psu 1 present", "psu 1 vin 198000", "psu 1 iin -250"},
         "\n  1      198.00     -0.25     12.00"},
        {{"psu 0 fail pin", "psu 0 fail fan"},
         "\n  0      230.00      0.58     12.00     10.00    120.00      FAIL     35.00"
         "  fan speed FAIL\n"},
        {{"psu 0 ok"},
         "\n  0      230.00      0.58     12.00     10.00    120.00    133.00     35.00\n"},
        {{"i2c add 12 0x5a --cover"}, "\n  0   covered by a stub chip at bus 12 address 0x5a\n"},
        {{"i2c remove 12 0x5a"}, "\n  0      230.00      0.58"},
    };
    for (const Case &c : cases) {
        for (const std::string &command : c.commands)
            board.ctl_ok(command);
        std::string text = view_of(board, {});
        EXPECT_TRUE(has(text, c.lines)) << c.lines << "\nnot in\n" << text;
    }
}

TEST_F(LiveView, HealthReport_LastWholeDocumentOrAClearNote) {
    const std::string doc =
        "{ \"sensor\": [ { \"name\": \"Q5\", \"status\": \"OK\", \"temp\": \"35\" }, { \"name\": "
        "\"Q6\", \"status\": \"WARN\", \"temp\": \"-3\" } ], \"fan\": [ { \"name\": \"FAN1\", "
        "\"status\": \"OK\", \"speed\": \"7680\" }, { \"name\": \"FAN4\", \"status\": \"NA\", "
        "\"speed\": \"0\" } ], \"psu\": [ { \"name\": \"PSUL\", \"status\": \"OK\", \"voltage\": "
        "\"230\" }, { \"name\": \"PSUR\", \"status\": \"NA\", \"voltage\": \"0\" } ] }";
    const std::string entries =
        "    sensor  Q5 35  Q6 -3 WARN\n"
        "    fan     FAN1 7680  FAN4 0 NA\n"
        "    psu     PSUL 230  PSUR 0 NA\n";
    const std::string path = "/r/sys/kernel/config/platform/hw_info/health";
    const health_reader::Read whole{Outcome::Document, doc, "", {}};
    const health_reader::Read empty{Outcome::Empty, "", "", {}};
    const health_reader::Read garbled{Outcome::NotJson, "{ \"sens", "the document ends early", {}};
    const health_reader::Read missing{Outcome::Unreadable, "", "No such file or directory", {}};
    const health_reader::Read fifo{Outcome::Unreadable, "", "not a regular file", {}};
    const health_reader::Read wrong{
        Outcome::NotReport, "{\"sensor\": 5}", "\"sensor\" is not an array", {}};
    const std::string current = "  health report (temp C, speed rpm, voltage V)";
    const std::string none = "  health report: no health report ";

    struct Case {
        const char *what;
        std::vector<health_reader::Read> reads;
        std::string shown;
    };
    const Case cases[] = {
        {"whole", {whole}, current + "\n" + entries},
        {"missing", {missing}, none + "(" + path + ": No such file or directory)\n"},
        {"empty, none before", {empty}, none + "(the file stays empty)\n"},
        {"garbled, none before", {garbled}, none + "(the file holds no whole report)\n"},
        {"empty after whole",
         {whole, empty},
         current + ": the file stays empty; the previous report\n" + entries},
        {"garbled after whole",
         {whole, garbled},
         current + ": the file holds no whole report; the previous report\n" + entries},
        {"whole again", {whole, garbled, whole}, current + "\n" + entries},
        {"not a report, none before",
         {wrong},
         none + "(not a health report: \"sensor\" is not an array)\n"},
        {"not a report after whole",
         {whole, wrong},
         current + ": not a health report: \"sensor\" is not an array; the previous report\n" +
             entries},
        {"no regular file", {fifo}, none + "(" + path + ": not a regular file)\n"},
        {"empty lists",
         {{Outcome::Document, "{ \"sensor\": [ ], \"fan\": [ ], \"psu\": [ ] }", "", {}}},
         current + "\n    sensor  none\n    fan     none\n    psu     none\n"},
        {"missing after whole, the last report's lists gone",
         {whole, missing},
         none + "(" + path + ": No such file or directory)\n"},
    };
    for (const Case &c : cases) {
        HealthShown health;
        for (const health_reader::Read &read : c.reads)
            boardsim::take_health(health, read, path);
        std::string text = view_of(board, health);
        EXPECT_TRUE(has(text, c.shown)) << c.what << ":\n" << c.shown << "\nnot in\n" << text;
        // The report comes last: what follows it is its own.
        EXPECT_TRUE(text.substr(text.find("  health report")).ends_with(c.shown)) << c.what << ":\n"
                                                                                  << text;
    }

    // A document handed to the view that is not a report is named, never
    // walked into.
    std::string text = view_of(board, {"{\"sensor\": [1, 2]}", "", std::nullopt, std::nullopt});
    EXPECT_TRUE(has(text,
                    "  health report: not a health report: \"sensor\" entry 0 is not an "
                    "object\n"))
        << text;

    text = view_of(board, boardsim::no_platform_tree());
    EXPECT_TRUE(has(text, none + "(the board has no platform file tree: serve --root DIR)\n"))
        << text;
}

// The report's age is the file's modification time against the clock at
// each reading: older than three health cycles (15 s) it is marked stale,
// also while the file stays garbled and the view keeps the last report; a
// report without a known time, or written "in the future" (the clock set
// back), is not.
TEST_F(LiveView, HealthReport_OlderThanThreeCycles_MarkedStale) {
    const std::string doc = R"({ "sensor": [ ], "fan": [ ], "psu": [ ] })";
    const std::string path = "/r/health";
    const timespec now{1'000'000, 500'000'000};
    auto written = [&](time_t ago) {
        health_reader::Read r{Outcome::Document, doc, "", {}};
        r.has_mtime = true;
        r.mtime = {now.tv_sec - ago, now.tv_nsec};
        return r;
    };
    const health_reader::Read garbled{Outcome::NotJson, "{", "ends early", {}};
    const health_reader::Read untimed{Outcome::Document, doc, "", {}};
    const std::string heading = "  health report (temp C, speed rpm, voltage V)";
    const std::string stale = ": STALE, written ";
    struct Case {
        const char *what;
        std::vector<health_reader::Read> reads;
        std::vector<timespec> at;  // the clock at each reading
        std::string shown;
    };
    const Case cases[] = {
        {"fresh", {written(3)}, {now}, heading + "\n"},
        {"15 s, the limit", {written(15)}, {now}, heading + "\n"},
        {"16 s",
         {written(16)},
         {now},
         heading + stale + "16 s ago: the daemon may not be running\n"},
        {"an hour", {written(3600)}, {now}, heading + stale + "3600 s ago"},
        {"aged while the file is garbled",
         {written(10), garbled},
         {now, {now.tv_sec + 10, now.tv_nsec}},
         heading + stale +
             "20 s ago: the daemon may not be running; the file holds no whole report; the "
             "previous report\n"},
        {"in the future", {written(-60)}, {now}, heading + "\n"},
        {"no time known", {untimed}, {now}, heading + "\n"},
        {"fresh again", {written(40), written(1)}, {now, now}, heading + "\n"},
    };
    for (const Case &c : cases) {
        HealthShown health;
        for (size_t i = 0; i < c.reads.size(); ++i)
            boardsim::take_health(health, c.reads[i], path, c.at[i]);
        std::string text = view_of(board, health);
        EXPECT_TRUE(has(text, c.shown)) << c.what << ":\n" << c.shown << "\nnot in\n" << text;
    }
}

// Names and words from the health file reach the terminal as visible text,
// never as escape sequences it would obey.
TEST_F(LiveView, HealthReport_ControlCharactersShownEscaped) {
    const std::string doc =
        "{ \"sensor\": [ { \"name\": \"Q5\\u001b[2J\", \"status\": \"\\u001b]0;x\\u0007\", "
        "\"temp\": \"35\" } ], \"fan\": [ ], \"psu\": [ ] }";
    HealthShown health;
    boardsim::take_health(health, {Outcome::Document, doc, "", {}}, "/r/health");
    std::string text = view_of(board, health);
    EXPECT_TRUE(has(text, "    sensor  Q5\\x1b[2J 35 \\x1b]0;x\\x07\n")) << text;
    EXPECT_EQ(text.find('\033'), std::string::npos) << text;
}

// Faults are labelled as injected ones, beside the flags the fans show.
TEST_F(LiveView, Faults_LabelledInjected) {
    EXPECT_TRUE(has(view_of(board, {}), "  injected faults: none\n"));
    board.ctl_ok("fault add iopl --count 2");
    EXPECT_TRUE(has(view_of(board, {}), "  injected faults: iopl (2 left)\n"))
        << view_of(board, {});
}

// On a short terminal the least important lines go, the lowest of them
// first, and the order of the rest stays; the first line never goes.
TEST(LiveViewFit, ShortTerminal_LowestRankedGoFromTheBottom) {
    using boardsim::Rank;
    const boardsim::Lines lines = {
        {"reach", Rank::Reach},          {"board", Rank::Board},
        {"heading", Rank::Heading},      {"reading 1", Rank::Reading},
        {"reading 2", Rank::Reading},    {"leds", Rank::Controls},
        {"health", Rank::HealthHeading}, {"list 1", Rank::HealthEntry},
        {"list 2", Rank::HealthEntry},
    };
    struct Case {
        size_t rows;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {20,
         {"reach", "board", "heading", "reading 1", "reading 2", "leds", "health", "list 1",
          "list 2"}},
        {8, {"reach", "board", "heading", "reading 1", "reading 2", "leds", "health", "list 1"}},
        {6, {"reach", "board", "heading", "reading 1", "reading 2", "leds"}},
        {4, {"reach", "board", "reading 1", "reading 2"}},
        {2, {"reach", "board"}},
        {1, {"reach"}},
        {0, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(boardsim::fit_lines(lines, c.rows), c.kept) << c.rows << " rows";
}

// The log below the view: its last lines as text, whatever the file is;
// of a large file only the end is read, and its first line there, cut in
// two, is not shown.
TEST(LiveViewLog, Tail_LastLinesAsTextOrWhyNot) {
    char tmpl[] = "/tmp/live-view-log-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    auto file = [&](const std::string &name, const std::string &text) {
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
        return dir + "/" + name;
    };
    std::string large;
    for (int i = 0; i < 5000; ++i)
        large += "line " + std::to_string(i) + "\n";
    struct Case {
        std::string path;
        size_t count;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {file("three", "a\nb\nc\n"), 2, {"b", "c"}},
        {file("unended", "a\nb"), 5, {"a", "b"}},
        {file("controls", "\033[2Jx\r\n"), 1, {"\\x1b[2Jx\\r"}},
        {file("empty", ""), 3, {}},
        {file("large", large), 2, {"line 4998", "line 4999"}},
        {dir + "/none", 3, {dir + "/none: No such file or directory"}},
        {dir, 3, {dir + ": not a regular file"}},
        {file("any", "a\n"), 0, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(boardsim::log_tail(c.path, c.count), c.lines) << c.path;
    // All that a 16 KiB end holds, and not the cut line it begins with.
    std::vector<std::string> end = boardsim::log_tail(dir + "/large", 100000);
    EXPECT_GT(end.size(), 1000u);
    EXPECT_LT(end.size(), 2000u);
    EXPECT_TRUE(end.front().starts_with("line ")) << end.front();
    EXPECT_EQ(end.back(), "line 4999");
    std::filesystem::remove_all(dir);
}

}  // namespace
