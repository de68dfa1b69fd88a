// SPDX-License-Identifier: Apache-2.0
// Reading the daemon's health report: every value's type is checked before
// it is used, so a document of the wrong shape is named and nothing of it is
// taken; a file caught empty or half-written is read again until it holds a
// whole document, within the bound; what can never become one (a file that
// cannot be opened or is no small regular file, text that is not JSON or not
// a report) is reported at once.

#include "health_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using health_reader::Outcome;
using health_reader::Verdict;

constexpr const char *DOC = "{ \"sensor\": [ ], \"fan\": [ ], \"psu\": [ ] }";

TEST(HealthReader, Parse_DaemonDocument_EveryEntryInOrder) {
    const char *doc =
        "{ \"sensor\": [ { \"name\": \"Q5\", \"status\": \"OK\", \"temp\": \"35\" }, { \"name\": "
        "\"Q6\", \"status\": \"WARN\", \"temp\": \"-3\" } ], \"fan\": [ { \"name\": \"FAN1\", "
        "\"status\": \"ERR\", \"speed\": \"0\" } ], \"psu\": [ { \"name\": \"PSUL\", \"status\": "
        "\"OK\", \"voltage\": \"230\" } ] }";
    health_reader::Parsed p = health_reader::parse(doc);
    ASSERT_EQ(p.verdict, Verdict::Report) << p.why;
    auto text = [](const std::vector<health_reader::Entry> &list) {
        std::string t;
        for (const health_reader::Entry &e : list)
            t += e.name + "/" + e.status + "/" + e.value + " ";
        return t;
    };
    EXPECT_EQ(text(p.report.lists[0]), "Q5/OK/35 Q6/WARN/-3 ");
    EXPECT_EQ(text(p.report.lists[1]), "FAN1/ERR/0 ");
    EXPECT_EQ(text(p.report.lists[2]), "PSUL/OK/230 ");
}

TEST(HealthReader, Parse_WhatIsNotAReport_NamedWithNothingTaken) {
    const std::string lists = R"("sensor": [], "fan": [], "psu": [)";
    struct Case {
        std::string text;
        Verdict verdict;
        std::string why;
    };
    const Case cases[] = {
        {"{}", Verdict::NotReport, "no \"sensor\" list"},
        {R"({"sensor": 5})", Verdict::NotReport, "\"sensor\" is not an array"},
        {R"({"sensor": {}})", Verdict::NotReport, "\"sensor\" is not an array"},
        {R"({"sensor": null})", Verdict::NotReport, "\"sensor\" is not an array"},
        {R"({"sensor": [1, 2]})", Verdict::NotReport, "\"sensor\" entry 0 is not an object"},
        {R"({"sensor": [], "fan": []})", Verdict::NotReport, "no \"psu\" list"},
        {"{" + lists + R"({"name": "PSUL", "status": "OK"}]})", Verdict::NotReport,
         "\"psu\" entry 0 has no string \"voltage\""},
        {"{" + lists + R"({"name": "PSUL", "status": "OK", "voltage": 230}]})", Verdict::NotReport,
         "\"psu\" entry 0 has no string \"voltage\""},
        {"{" + lists + R"({"name": "a", "status": "OK", "voltage": "1"}, {"name": null}]})",
         Verdict::NotReport, "\"psu\" entry 1 has no string \"name\""},
        {"[]", Verdict::NotReport, "the document is not an object"},
        {R"("text")", Verdict::NotReport, "the document is not an object"},
        {std::string(DOC) + " garbage", Verdict::NotReport, "text after the document at byte 42"},
        {std::string(DOC) + "{}", Verdict::NotReport, "text after the document at byte 41"},
        {std::string(DOC) + std::string(1, '\0') + "x", Verdict::NotReport,
         "text after the document at byte 41"},
        {"oops", Verdict::NotJson, "unexpected character at byte 0"},
        {"{\"sensor\": \"\xff\"}", Verdict::NotJson, "invalid utf-8 string at byte 12"},
        // json-c lets these through; they are no more UTF-8 than 0xff.
        {"{\"sensor\": \"\xc0\x80\"}", Verdict::NotJson, "invalid utf-8 string at byte 12"},
        {"{\"sensor\": \"a\xed\xa0\x80\"}", Verdict::NotJson, "invalid utf-8 string at byte 13"},
        {"{ \"sensor\": [ { \"na", Verdict::Incomplete, "the document ends early"},
        {"42", Verdict::Incomplete, "the document ends early"},
    };
    for (const Case &c : cases) {
        health_reader::Parsed p = health_reader::parse(c.text);
        EXPECT_EQ(p.verdict, c.verdict) << c.text;
        EXPECT_EQ(p.why, c.why) << c.text;
        for (const auto &list : p.report.lists)
            EXPECT_TRUE(list.empty()) << c.text;
    }
}

TEST(HealthReader, Parse_WhiteSpaceAfterAndMembersBesides_Taken) {
    for (std::string text :
         {std::string(DOC) + " \n\t\r",
          std::string(R"({"sensor": [], "fan": [], "psu": [], "more": 1})"),
          std::string(R"({"sensor": [{"name": "Q5", "status": "OK", )"
                      R"("temp": "35", "unit": "C"}], "fan": [], "psu": []})")}) {
        health_reader::Parsed p = health_reader::parse(text);
        EXPECT_EQ(p.verdict, Verdict::Report) << text << ": " << p.why;
    }
}

// json-c takes NaN and Infinity, which JSON has not got, and holds no integer
// beyond 64 bits; boardctl health --json writes the document out again, so
// such a document is refused wherever the value stands, and every number
// that is kept is held as written.
TEST(HealthReader, Parse_ValuesJsonHasNotOrCannotBeHeld_RefusedWherever) {
    // value in the place of sensor Q5's "temp" (used) or in a member besides
    // (unused).
    auto used = [](const std::string &value) {
        return R"({"sensor": [{"name": "Q5", "status": "OK", "temp": )" + value +
               R"(}], "fan": [], "psu": []})";
    };
    auto unused = [](const std::string &value) {
        return R"({"sensor": [], "fan": [], "psu": [], "more": [1, )" + value + "]}";
    };
    const std::string thirty_digits = "123456789012345678901234567890";
    const std::string no_string = "\"sensor\" entry 0 has no string \"temp\"";
    struct Case {
        std::string value;
        std::string why;  // "@" for the value's byte; "" for taken
        std::string why_used;
    };
    const Case cases[] = {
        {"NaN", "NaN at byte @ is not JSON", ""},
        {"Infinity", "Infinity at byte @ is not JSON", ""},
        {"-Infinity", "-Infinity at byte @ is not JSON", ""},
        {thirty_digits, "the integer at byte @ does not fit in 64 bits", ""},
        {"-" + thirty_digits, "the integer at byte @ does not fit in 64 bits", ""},
        {"18446744073709551616", "the integer at byte @ does not fit in 64 bits", ""},
        {"-9223372036854775809", "the integer at byte @ does not fit in 64 bits", ""},
        // Numbers json-c holds as written: taken where a number may stand.
        {"18446744073709551615", "", no_string},
        {"-9223372036854775808", "", no_string},
        {"1e400", "", no_string},
        {"-1e400", "", no_string},
        {"1E+2", "", no_string},
        {R"("NaN Infinity 1e400 123456789012345678901234567890")", "", ""},
    };
    for (const Case &c : cases) {
        for (bool in_temp : {false, true}) {
            const std::string text = in_temp ? used(c.value) : unused(c.value);
            std::string why = c.why.empty() && in_temp ? c.why_used : c.why;
            if (size_t at = why.find('@'); at != std::string::npos)
                why.replace(at, 1, std::to_string(text.find(c.value)));
            health_reader::Parsed p = health_reader::parse(text);
            EXPECT_EQ(p.verdict, why.empty() ? Verdict::Report : Verdict::NotReport) << text;
            EXPECT_EQ(p.why, why) << text;
        }
    }
}

class HealthReaderFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/health-reader-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        unlink(path().c_str());
        rmdir(dir_.c_str());
    }
    std::string path() const { return dir_ + "/health"; }
    void write(const std::string &bytes) {
        FILE *f = fopen(path().c_str(), "w");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }

    std::string dir_;
};

TEST_F(HealthReaderFile, Read_RereadsAnEmptyOrPartFileWithinTheBoundOnly) {
    struct Case {
        const char *what;
        std::vector<std::string> contents;  // what each open finds; "\1" cannot be opened
        Outcome outcome;
        std::string text;
        std::string why;
        size_t opens;
    };
    const Case cases[] = {
        {"whole at once", {DOC}, Outcome::Document, DOC, "", 1},
        {"empty, then whole", {"", "", DOC}, Outcome::Document, DOC, "", 3},
        {"half written, then whole",
         {"{ \"sensor\": [ { \"na", DOC},
         Outcome::Document,
         DOC,
         "",
         2},
        {"empty throughout", {"", "", ""}, Outcome::Empty, "", "", 3},
        {"half written throughout",
         {"{ \"sens", "{ \"sens", "{ \"sens"},
         Outcome::NotJson,
         "{ \"sens",
         "the document ends early",
         3},
        {"whole after the bound", {"", "", "", DOC}, Outcome::Empty, "", "", 3},
        {"garbled", {"oops"}, Outcome::NotJson, "oops", "unexpected character at byte 0", 1},
        {"not a report", {"{}"}, Outcome::NotReport, "{}", "no \"sensor\" list", 1},
        {"garbage after the document",
         {std::string(DOC) + "x"},
         Outcome::NotReport,
         std::string(DOC) + "x",
         "text after the document at byte 41",
         1},
        {"missing", {"\1"}, Outcome::Unreadable, "", "No such file or directory", 1},
        {"missing after an empty read",
         {"", "\1"},
         Outcome::Unreadable,
         "",
         "No such file or directory",
         2},
        {"over the limit",
         {std::string(health_reader::LIMIT + 1, ' ')},
         Outcome::Unreadable,
         "",
         "larger than 65536 bytes",
         1},
    };
    for (const Case &c : cases) {
        size_t opens = 0;
        health_reader::Read r = health_reader::read(
            [&]() -> int {
                const std::string &text = c.contents.at(opens++);
                if (text == "\1") {
                    unlink(path().c_str());
                } else {
                    write(text);
                }
                return open(path().c_str(), health_reader::OPEN_FLAGS);
            },
            3, std::chrono::milliseconds(0));
        EXPECT_EQ(r.outcome, c.outcome) << c.what;
        EXPECT_EQ(r.text, c.text) << c.what;
        EXPECT_EQ(r.why, c.why) << c.what;
        EXPECT_EQ(opens, c.opens) << c.what;
    }
}

// The configfs attribute holds at most 4095 bytes; a report padded up to
// the limit is still taken.
TEST_F(HealthReaderFile, Read_ReportUpToTheLimit_Taken) {
    std::string text = DOC;
    text.resize(health_reader::LIMIT, ' ');
    write(text);
    health_reader::Read r =
        health_reader::read([&] { return open(path().c_str(), health_reader::OPEN_FLAGS); });
    EXPECT_EQ(r.outcome, Outcome::Document) << r.why;
}

}  // namespace
