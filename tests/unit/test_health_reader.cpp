// Reading the daemon's health report: a file caught empty or half-written
// is read again until it holds a whole document, within the bound; a file
// that cannot be opened is reported at once.

#include "health_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

using health_reader::Outcome;

constexpr const char *DOC = "{ \"sensor\": [ ], \"fan\": [ ], \"psu\": [ ] }";

TEST(HealthReader, Read_RereadsAnEmptyOrPartFileWithinTheBound) {
    struct Case {
        const char *what;
        std::vector<std::string> contents;  // what each open finds; "\1" cannot be opened
        Outcome outcome;
        std::string text;
        size_t opens;
    };
    const Case cases[] = {
        {"whole at once", {DOC}, Outcome::Document, DOC, 1},
        {"empty, then whole", {"", "", DOC}, Outcome::Document, DOC, 3},
        {"half written, then whole", {"{ \"sensor\": [ { \"na", DOC}, Outcome::Document, DOC, 2},
        {"empty throughout", {"", "", ""}, Outcome::Empty, "", 3},
        {"garbled throughout", {"oops", "oops", "oops"}, Outcome::NotJson, "oops", 3},
        {"JSON but no object", {"42", "42", "42"}, Outcome::NotJson, "42", 3},
        {"whole after the bound", {"", "", "", DOC}, Outcome::Empty, "", 3},
        {"missing", {"\1"}, Outcome::Unreadable, "", 1},
        {"missing after an empty read", {"", "\1"}, Outcome::Unreadable, "", 2},
    };
    for (const Case &c : cases) {
        size_t opens = 0;
        health_reader::Read r = health_reader::read(
            [&]() -> FILE * {
                const std::string &text = c.contents.at(opens++);
                if (text == "\1") {
                    errno = ENOENT;
                    return nullptr;
                }
                FILE *f = tmpfile();
                fputs(text.c_str(), f);
                rewind(f);
                return f;
            },
            3, std::chrono::milliseconds(0));
        EXPECT_EQ(r.outcome, c.outcome) << c.what;
        EXPECT_EQ(r.text, c.text) << c.what;
        EXPECT_EQ(opens, c.opens) << c.what;
        EXPECT_EQ(r.error, c.outcome == Outcome::Unreadable ? ENOENT : 0) << c.what;
    }
}

}  // namespace
