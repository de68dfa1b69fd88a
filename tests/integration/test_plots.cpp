// SPDX-License-Identifier: Apache-2.0
// Pictures and records: 'boardctl curves', 'boardsim record' and
// 'boardsim plot'. gnuplot draws the pictures; the setup script installs it.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "process.h"
#include "wire.h"

namespace {

using namespace proc_test;
namespace fs = std::filesystem;

// A private directory, removed at the end of the test.
class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/plots-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// A Unix socket listening at path, as a board would; -1 when it cannot be had.
int socket_listening(const std::string &path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(fd, 1) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

bool is_png(const std::string &bytes) {
    return bytes.size() > 100 && bytes.starts_with("\x89PNG\r\n\x1a\n");
}

bool is_svg(const std::string &bytes) {
    return bytes.find("<svg") != std::string::npos && bytes.find("</svg>") != std::string::npos;
}

std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// ----------------------------------------------------------- boardctl curves

// The duty a curve gives at t: the floor of 40 % up to its floor
// temperature, then slope percent per degree up to 100 %.
int duty(int t, int floor_temp, int slope) {
    return std::min(100, std::max(40, 40 + slope * (t - floor_temp)));
}

struct ProfileCurves {
    std::string model;
    std::string first_line;
    std::string a;
    std::string b;
    int a_floor;  // of the rise curve; the drop curve's is two degrees lower
    int b_floor;
    int slope;
};

std::string expected_table(const ProfileCurves &p) {
    char line[128];
    snprintf(line, sizeof line, "%4s %11s %11s %11s %11s\n", "TEMP", (p.a + " RISE").c_str(),
             (p.a + " DROP").c_str(), (p.b + " RISE").c_str(), (p.b + " DROP").c_str());
    std::string text = p.first_line + "\n" + line;
    for (int t = 0; t < 100; ++t) {
        snprintf(line, sizeof line, "%4d %10d%% %10d%% %10d%% %10d%%\n", t,
                 duty(t, p.a_floor, p.slope), duty(t, p.a_floor - 2, p.slope),
                 duty(t, p.b_floor, p.slope), duty(t, p.b_floor - 2, p.slope));
        text += line;
    }
    return text;
}

const ProfileCurves PROFILES[] = {
    {"b", "profile 0: KVR-T5210B", "Q7001", "Q7751", 31, 50, 4},
    {"br", "profile 1: KVR-T5210BR", "U7273", "Q7000", 29, 45, 3},
};

// The profile comes from the board's airflow bits, or from --model whatever
// the board says.
TEST(Curves, Table_EachProfile_MatchesItsCurves) {
    for (const ProfileCurves &p : PROFILES) {
        SCOPED_TRACE(p.model);
        Boardsim board(p.model);
        Result detected = boardctl(board, {"curves"});
        EXPECT_EQ(detected.status, 0) << detected.err;
        EXPECT_EQ(detected.out, expected_table(p));

        Boardsim other(p.model == "b" ? "br" : "b");
        Result named = boardctl(other, {"curves", "--model", p.model});
        EXPECT_EQ(named.status, 0) << named.err;
        EXPECT_EQ(named.out, detected.out);
    }
}

TEST(Curves, AirflowUnreadable_FailsWithoutModel) {
    Boardsim board;
    board.ctl({"fault", "add", "cpld", "read", "0x20c"});
    Result r = boardctl(board, {"curves"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("TEMP"), std::string::npos) << r.out;
    EXPECT_EQ(r.err,
              "Error: cannot read the fan airflow bits: CPLD register 0x20c: Input/output error\n");
    EXPECT_EQ(boardctl(board, {"curves", "--model", "br"}).status, 0);
}

TEST(Curves, Plot_PngAndSvg_Drawn) {
    Boardsim board;
    TempDir dir;
    Result png = boardctl(board, {"curves", "--plot", dir / "curves.png"});
    EXPECT_EQ(png.status, 0) << png.err;
    EXPECT_EQ(png.out, "");
    EXPECT_TRUE(is_png(read_file(dir / "curves.png")));

    Result svg = boardctl(board, {"curves", "--model", "br", "--plot", dir / "curves.SVG"});
    EXPECT_EQ(svg.status, 0) << svg.err;
    std::string picture = read_file(dir / "curves.SVG");
    EXPECT_TRUE(is_svg(picture));
    for (const char *title : {"U7273 rise", "U7273 drop", "Q7000 rise", "Q7000 drop"})
        EXPECT_NE(picture.find(title), std::string::npos) << title;
}

TEST(Curves, BadArguments_Status2BeforeAnyDevice) {
    Boardsim board;
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const Case cases[] = {
        {{"curves", "--plot", "/tmp/curves.jpg"}, "does not end in .png or .svg"},
        {{"curves", "--plot", "/tmp/png"}, "does not end in .png or .svg"},
        {{"curves", "--model", "x"}, "--model"},
    };
    uint64_t seq = board.log_seq();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        Result r = boardctl(board, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    EXPECT_EQ(board.log_seq(), seq) << "a device was touched";
}

// Names that would run a command if they reached gnuplot's script or a
// shell: each is written as the file it names, and nothing else happens.
TEST(Curves, Plot_HostileNames_WrittenAsNamed) {
    Boardsim board;
    TempDir dir;
    const std::string names[] = {
        "a'; system('touch pwned'); 'b.png",
        "a\"; system(\"touch pwned\"); \"b.png",
        "|touch pwned.png",
        "line\nsystem('touch pwned')\n.svg",
        "$(touch pwned).png",
    };
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        Result r = boardctl(board, {"curves", "--plot", name});
        EXPECT_EQ(r.status, 0) << r.err;
        std::string picture = read_file(dir / name);
        EXPECT_TRUE(is_png(picture) || is_svg(picture));
    }
    fs::current_path(before);
    std::vector<std::string> expected(std::begin(names), std::end(names));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(dir.path()), expected);
}

TEST(Curves, GnuplotMissing_ClearErrorStatus1NoPicture) {
    Boardsim board;
    TempDir dir;
    Result curves = run({BOARDCTL_SIM_PATH, "curves", "--plot", dir / "c.png"},
                        {board.env(), "PATH=" + dir.path()});
    EXPECT_EQ(curves.status, 1);
    EXPECT_NE(curves.err.find("Error: gnuplot is not installed"), std::string::npos) << curves.err;
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{});
}

// ------------------------------------------------ boardsim record and plot

std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

const std::string HEADER =
    "time\tload\tambient\tQ5\tQ6\tU7273\tQ7000\tQ7001\tQ7751\tQ7752"
    "\tfan0_duty\tfan0_rpm\tfan0_state\tfan1_duty\tfan1_rpm\tfan1_state"
    "\tfan2_duty\tfan2_rpm\tfan2_state\tfan3_duty\tfan3_rpm\tfan3_state"
    "\tfan4_duty\tfan4_rpm\tfan4_state\tfaults";

// A fan stall and an injected fault a few model seconds apart. Model time
// stands until the recorder has its first line, so the record starts at
// model time 0 however slowly the processes start; then it runs at twice
// real time, slow enough for a recorder built with a sanitizer to keep up.
class RecordRun : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file(dir / "trouble.scenario",
                   "at 0s set load 0.5\n"
                   "at 5s fan 1 stall\n"
                   "at 7s fault add i2c 11 0x1a 0x04 nack\n"
                   "at 9s fan 1 ok\n"
                   "at 11s fault clear\n");
        board.emplace(
            "b", std::vector<std::string>{"--speed", "0", "--scenario", dir / "trouble.scenario"});
    }

    // Records until model time 'duration'.
    Result record(const std::string &file, const std::string &duration) {
        Process recorder(
            {BOARDSIM_PATH, "record", "--socket", board->socket(), "--duration", duration, file});
        auto lines = [&] {
            std::string text = read_file(file);
            return std::count(text.begin(), text.end(), '\n');
        };
        for (int i = 0; i < 1000 && lines() < 5; ++i)
            std::this_thread::sleep_for(10ms);
        board->ctl({"clock", "speed", "2"});
        std::optional<int> status = recorder.wait(30s);
        return {status.value_or(-1), recorder.out(), recorder.err()};
    }

    TempDir dir;
    std::optional<Boardsim> board;
};

TEST_F(RecordRun, Record_OneLinePerModelSecond_WithFanStateAndFaults) {
    Result r = record(dir / "run.tsv", "14");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = split(read_file(dir / "run.tsv"), '\n');
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "# boardsim record: one line per second of model time");
    EXPECT_EQ(lines[1], "# model b");
    EXPECT_EQ(lines[2], "# controlling Q7001 Q7751");
    EXPECT_EQ(lines[3], HEADER);

    bool stalled = false;
    bool faulted = false;
    double last = -1;
    for (size_t i = 4; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        std::vector<std::string> f = split(lines[i], '\t');
        ASSERT_EQ(f.size(), 26u);
        double time = std::stod(f[0]);
        if (last >= 0) {
            EXPECT_GT(time, last);
            EXPECT_LT(time - last, 2.0) << "a model second was skipped";
        }
        last = time;
        if (time >= 1) {
            EXPECT_EQ(f[1], "0.500");
        }
        EXPECT_EQ(f[12], "ok");  // fan 0
        stalled = stalled || f[15].find("stall") != std::string::npos;
        faulted = faulted || f[25] == "i2c 11 0x1a 0x04 nack";
    }
    // The first line is the record's start: within its first model second (a
    // loaded machine may let a millisecond of model time pass first).
    EXPECT_LT(std::stod(split(lines[4], '\t')[0]), 1.0);
    EXPECT_GE(std::stod(split(lines.back(), '\t')[0]), 14.0);
    EXPECT_GE(lines.size() - 4, 14u);
    EXPECT_TRUE(stalled);
    EXPECT_TRUE(faulted);

    // The same run drawn: the troubles are labelled on the picture.
    Result svg = run({BOARDSIM_PATH, "plot", dir / "run.tsv", "--out", dir / "run.svg"});
    EXPECT_EQ(svg.status, 0) << svg.err;
    std::string picture = read_file(dir / "run.svg");
    EXPECT_TRUE(is_svg(picture));
    EXPECT_NE(picture.find("fan 1 stall"), std::string::npos);
    EXPECT_NE(picture.find("fault i2c 11 0x1a 0x04 nack"), std::string::npos);

    Result png = run({BOARDSIM_PATH, "plot", dir / "run.tsv", "--out", dir / "run.png"});
    EXPECT_EQ(png.status, 0) << png.err;
    EXPECT_TRUE(is_png(read_file(dir / "run.png")));

    Result missing = run({BOARDSIM_PATH, "plot", dir / "run.tsv", "--out", dir / "no.png"},
                         {"PATH=" + dir.path()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Error: gnuplot is not installed"), std::string::npos)
        << missing.err;
    EXPECT_FALSE(fs::exists(dir / "no.png"));
}

TEST(Record, NoBoard_Status1NoFile) {
    TempDir dir;
    Result r = run({BOARDSIM_PATH, "record", "--socket", dir / "none.sock", dir / "run.tsv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no simulated board answers"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "run.tsv"));
}

// Each flaw is named with its line; no picture is drawn.
TEST(Plots, MalformedRecord_ClearErrorStatus1) {
    TempDir dir;
    const std::string good =
        "0.000\t0.500\t25.00\t40\t41\t42\t43\t44\t45\t46"
        "\t40\t9000\tok\t40\t9000\tok\t40\t9000\tok\t40\t9000\tok\t40\t9000\tok\t-";
    struct Case {
        std::string text;
        std::string said;
    };
    auto with = [&](size_t field, const std::string &value) {
        std::vector<std::string> f = split(good, '\t');
        f[field] = value;
        std::string line;
        for (const std::string &x : f)
            line += (line.empty() ? "" : "\t") + x;
        return HEADER + "\n" + line + "\n";
    };
    const Case cases[] = {
        {"", "no header line; not a boardsim record"},
        {"# model b\n" + HEADER + "\n", "no samples"},
        {"time,load,ambient\n" + good + "\n", "line 1: not the header of a boardsim record"},
        {HEADER + "\n0.0\t0.5\t25\n", "line 2: 3 fields where 26 belong"},
        {with(3, "warm"), "line 2: bad a temperature"},
        {with(13, "4x"), "line 2: bad fan1_duty"},
        {with(15, "melted"), "line 2: bad fan1_state"},
        {HEADER + "\n" + good + "\n-1" + good.substr(5) + "\n", "line 3: time goes back"},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string file = dir / ("bad" + std::to_string(n++) + ".tsv");
        SCOPED_TRACE(file + ": " + c.said);
        write_file(file, c.text);
        Result r = run({BOARDSIM_PATH, "plot", file, "--out", dir / "bad.png"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Error: " + file), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "bad.png"));
    }
    // A record that cannot be read is a failure, not a bad command line.
    Result absent = run({BOARDSIM_PATH, "plot", dir / "absent.tsv", "--out", dir / "bad.png"});
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.err, "Error: " + dir / "absent.tsv" + ": No such file or directory\n");
}

// A record is anyone's text: its fault list becomes labels on the picture as
// text, never as gnuplot commands, whatever quotes, backslashes or
// backquotes it holds; numbers of any size are drawn.
TEST(Plots, HostileFaultText_DrawnAsText) {
    TempDir dir;
    const std::string pwned = dir / "pwned";
    const std::string samples =
        "0\t0.5\t25\t40\t41\t42\t43\t44\t45\t46"
        "\t40\t9000\tok\t40\t9000\tok\t40\t9000\tok"
        "\t40\t9000\tok\t40\t9000\tok\t";
    struct Case {
        std::string faults;
        std::string drawn;  // a part of the label as the picture shows it
    };
    const Case cases[] = {
        {"a'; system('touch " + pwned + "'); 'b; \" ; system(\"touch " + pwned + "\") ; \"",
         "system("},
        {"it''s here", "it''s here"},
        {"''''", "''''"},
        {"`touch " + pwned + "` and \\\" \\140", "`touch "},
        {"back\\slash\\", "back\\slash\\"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.faults);
        write_file(dir / "run.tsv", HEADER + "\n" + samples + c.faults + "\n");
        Result r = run({BOARDSIM_PATH, "plot", dir / "run.tsv", "--out", dir / "run.svg"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::string picture = read_file(dir / "run.svg");
        EXPECT_TRUE(is_svg(picture));
        EXPECT_NE(picture.find(c.drawn), std::string::npos);
        EXPECT_FALSE(fs::exists(pwned));
    }
    // 1e300 in fixed notation is 301 digits, far too long for a number's
    // room in the script.
    const std::string rest = samples.substr(samples.find("\t40\t41")) + "-\n";
    write_file(dir / "run.tsv",
               HEADER + "\n0\t0.5\t1e300" + rest + "1\t0.5\t-1e300" + rest + "2\t1e300\t0" + rest);
    Result big = run({BOARDSIM_PATH, "plot", dir / "run.tsv", "--out", dir / "run.svg"});
    EXPECT_EQ(big.status, 0) << big.err;
}
// The script 'boardsim plot' gives gnuplot, caught by a gnuplot of the
// test's own on PATH that keeps its input and answers with a picture.
std::string plot_script(const TempDir &dir, const std::string &record) {
    fs::create_directories(dir / "bin");
    write_file(dir / "bin/gnuplot",
               "#!/bin/sh\n/bin/cat > '" + dir / "script.gp" + "'\necho '<svg/>'\n");
    fs::permissions(dir / "bin/gnuplot", fs::perms::owner_all);
    write_file(dir / "run.tsv", record);
    Result r = run({BOARDSIM_PATH, "plot", dir / "run.tsv", "--out", dir / "run.svg"},
                   {"PATH=" + dir / "bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir / "script.gp");
}

// A series' legend entry in the script: its title and how it is drawn.
struct LegendEntry {
    std::string title;
    std::string style;
};

std::vector<LegendEntry> legend_of(const std::string &script) {
    std::vector<LegendEntry> entries;
    const std::string key = "keyentry with ";
    for (size_t at = script.find(key); at != std::string::npos; at = script.find(key, at + 1)) {
        size_t style = script.find(' ', at + key.size()) + 1;
        size_t title = script.find(" title \"", style);
        size_t end = script.find('"', title + 8);
        entries.push_back(
            {script.substr(title + 8, end - title - 8), script.substr(style, title - style)});
    }
    return entries;
}

// Every series has a style of its own (colour, dash pattern, width, point
// type), so that lines with equal values do not hide each other; the
// legend is in words; the warning limits of the sensors that drive the fans
// are drawn as lines, one for each limit, naming the sensors it holds for.
TEST(Plots, EverySeriesItsOwnStyle_LimitsDrawn_LegendInWords) {
    // Three fan modules at one duty and speed, both supplies' fans alike.
    std::string samples;
    for (int t = 0; t < 30; ++t)
        samples += std::to_string(t) +
                   "\t0.5\t25\t40\t40\t40\t40\t40\t40\t40"
                   "\t60\t9000\tok\t60\t9000\tok\t60\t9000\tok"
                   "\t40\t9200\tok\t40\t9200\tok\t-\n";
    struct Case {
        const char *model;
        const char *controlling;
        std::vector<std::string> limits;  // the limit lines' titles
    };
    const Case cases[] = {
        {"b", "Q7001 Q7751", {"Q7001 and Q7751 warning limit 85 °C"}},
        {"br", "U7273 Q7000", {"U7273 and Q7000 warning limit 85 °C"}},
        {"b", "Q5 Q7001", {"Q5 warning limit 90 °C", "Q7001 warning limit 85 °C"}},
        {"x", "Q7001 Q7751", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.controlling);
        TempDir dir;
        std::string script =
            plot_script(dir, "# model " + std::string(c.model) + "\n# controlling " +
                                 c.controlling + "\n" + HEADER + "\n" + samples);
        std::vector<LegendEntry> legend = legend_of(script);
        // 7 sensors, the ambient, the limits; 3 duties, the load; 5 speeds.
        ASSERT_EQ(legend.size(), 17 + c.limits.size()) << script;
        for (size_t i = 0; i < legend.size(); ++i)
            for (size_t j = i + 1; j < legend.size(); ++j)
                EXPECT_NE(legend[i].style, legend[j].style)
                    << legend[i].title << " and " << legend[j].title;
        std::vector<std::string> titles;
        for (const LegendEntry &e : legend)
            titles.push_back(e.title);
        for (const std::string &limit : c.limits) {
            EXPECT_NE(std::find(titles.begin(), titles.end(), limit), titles.end()) << limit;
            std::string value = limit.substr(limit.rfind("limit ") + 6, 2);
            EXPECT_NE(script.find("using 1:(" + value + ") with lines"), std::string::npos);
        }
        for (const char *words : {"fan module 0 (FAN1) duty written", "fan module 2 (FAN3) speed",
                                  "psu 1 fan (FAN5) speed", "switch load", "ambient"})
            EXPECT_NE(std::find(titles.begin(), titles.end(), words), titles.end()) << words;
        std::string controlling = c.controlling;
        std::string first = controlling.substr(0, controlling.find(' '));
        EXPECT_NE(std::find(titles.begin(), titles.end(), first + ", drives the fans"),
                  titles.end());
        EXPECT_EQ(script.find("(curve)"), std::string::npos);
    }
}

// Records and pictures are read and written as regular files only: a
// device, a FIFO (which would block for ever) or a record larger than
// 32 MiB is refused at once, and the picture is not written there.
TEST(Plots, NotARegularFileOrTooLarge_RefusedAtOnce) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    write_file(dir / "huge.tsv", HEADER + "\n");
    fs::resize_file(dir / "huge.tsv", (32u << 20) + 1);
    write_file(dir / "run.tsv", HEADER +
                                    "\n0\t0.5\t25\t40\t41\t42\t43\t44\t45\t46"
                                    "\t40\t9000\tok\t40\t9000\tok\t40\t9000\tok"
                                    "\t40\t9000\tok\t40\t9000\tok\t-\n");
    struct Case {
        std::string record;
        std::string picture;
        std::string said;
    };
    const Case cases[] = {
        {"/dev/zero", dir / "a.svg", "Error: /dev/zero: not a regular file"},
        {dir / "fifo", dir / "a.svg", "Error: " + dir / "fifo" + ": not a regular file"},
        {dir / "huge.tsv", dir / "a.svg",
         "Error: " + dir / "huge.tsv" + ": larger than 33554432 bytes"},
        {dir / "run.tsv", dir / "fifo.svg", "Error: " + dir / "fifo.svg" + ": not a regular file"},
        {dir / "run.tsv", dir / "dir.svg", "Error: " + dir / "dir.svg" + ": not a regular file"},
    };
    ASSERT_EQ(mkfifo((dir / "fifo.svg").c_str(), 0600), 0);
    fs::create_directory(dir / "dir.svg");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record + " " + c.picture);
        Process plot({BOARDSIM_PATH, "plot", c.record, "--out", c.picture});
        std::optional<int> status = plot.wait(30s);
        ASSERT_TRUE(status) << "still waiting";
        EXPECT_EQ(*status, 1);
        EXPECT_NE(plot.err().find(c.said), std::string::npos) << plot.err();
        EXPECT_FALSE(fs::exists(dir / "a.svg"));
    }
    EXPECT_TRUE(fs::is_fifo(dir / "fifo.svg"));
}

// The picture replaces the file whole or leaves it as it was: a write that
// fails part way (here the file size limit, set before the program starts)
// leaves the old picture and no temporary file. A symbolic link is followed
// to the picture it names, the link kept; a link to /dev/null is refused.
TEST(Plots, Picture_WrittenWholeOrLeftAsItWas) {
    TempDir dir;
    write_file(dir / "run.tsv", HEADER +
                                    "\n0\t0.5\t25\t40\t41\t42\t43\t44\t45\t46"
                                    "\t40\t9000\tok\t40\t9000\tok\t40\t9000\tok"
                                    "\t40\t9000\tok\t40\t9000\tok\t-\n");
    fs::create_directory(dir / "pictures");
    const std::string picture = dir / "pictures/run.svg";
    write_file(picture, "old picture");
    Result cut = run_shell("ulimit -f 8 && exec \"$@\"",  // 4 KiB
                           {BOARDSIM_PATH, "plot", dir / "run.tsv", "--out", picture});
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err, "Error: " + picture + ": File too large\n");
    EXPECT_EQ(read_file(picture), "old picture");
    EXPECT_EQ(entries(dir / "pictures"), std::vector<std::string>{"run.svg"});

    fs::create_symlink("pictures/run.svg", dir / "link.svg");
    fs::create_symlink("/dev/null", dir / "null.svg");
    Result linked = run({BOARDSIM_PATH, "plot", dir / "run.tsv", "--out", dir / "link.svg"});
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_TRUE(is_svg(read_file(picture)));
    EXPECT_TRUE(fs::is_symlink(dir / "link.svg"));
    Result null = run({BOARDSIM_PATH, "plot", dir / "run.tsv", "--out", dir / "null.svg"});
    EXPECT_EQ(null.status, 1);
    EXPECT_EQ(null.err, "Error: " + dir / "null.svg" +
                            ": it links to /dev/null, which is not a regular file\n");
    EXPECT_TRUE(fs::is_symlink(dir / "null.svg"));
    EXPECT_EQ(entries(dir / "pictures"), std::vector<std::string>{"run.svg"});
}

// A record of very many troubles (here 32,000 distinct faults in force at
// once, then a fan that stalls every other second) is drawn in time linear
// in the record: the first hundred troubles are marked, in the order they
// begin, their labels on six rows, and the picture says how many more there
// are.
TEST(Plots, ManyTroubles_FirstHundredMarkedTheRestCounted) {
    TempDir dir;
    const std::string fans = "\t40\t9000\tok\t40\t9000\tok\t40\t9000\tok\t40\t9000\tok\t";
    std::string faults;
    for (int i = 0; i < 32000; ++i)
        faults += (i == 0 ? "" : "; ") + std::string("cpld read ") + std::to_string(i);
    std::string record =
        HEADER + "\n0\t0.5\t25\t40\t41\t42\t43\t44\t45\t46\t40\t0\tstall" + fans + faults + "\n";
    for (int t = 1; t < 400; ++t)
        record += std::to_string(t) + "\t0.5\t25\t40\t41\t42\t43\t44\t45\t46\t40\t0\t" +
                  (t % 2 ? "ok" : "stall") + fans + "-\n";
    const std::string script = plot_script(dir, record);

    size_t objects = 0;
    std::set<std::string> rows;
    for (size_t at = 0; (at = script.find("\nset object ", at)) != std::string::npos; ++at)
        ++objects;
    for (size_t at = 0; (at = script.find(", graph 0.", at)) != std::string::npos; ++at)
        rows.insert(script.substr(at, script.find(' ', at + 8) - at));
    EXPECT_EQ(objects, 100u);
    EXPECT_LE(rows.size(), 7u);  // six rows of labels, and the note's place
    // The fan's first stall and the faults begin together, in the record's order.
    EXPECT_NE(script.find("set label 1 \"fan 0 stall\" at 0, graph 0.94"), std::string::npos);
    EXPECT_NE(script.find("set label 2 \"fault cpld read 0\" at 0, graph 0.85"), std::string::npos);
    EXPECT_NE(script.find("set label 100 \"fault cpld read 98\" at 0,"), std::string::npos);
    EXPECT_NE(script.find("set label 101 \"32100 more troubles from 0 s on, not marked\""),
              std::string::npos)
        << script.substr(script.find("set label 100"), 300);
}

// A record whose file system is full ends with the reason and status 1, and
// the file holds whole lines only: /dev/full refuses the first write; a
// small tmpfs (in a mount namespace of its own, where the test may make one)
// fills up in the middle of the record.
TEST(Record, WriteFails_Status1WithTheReasonFileEndsWithAWholeLine) {
    Boardsim board("b", {"--speed", "1000"});
    Result full = run({BOARDSIM_PATH, "record", "--socket", board.socket(), "/dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("Error: cannot write /dev/full: No space left on device"),
              std::string::npos)
        << full.err;

    TempDir dir;
    const std::string file = dir / "small/run.tsv";
    fs::create_directory(dir / "small");
    const std::string unshare = "/usr/bin/unshare";  // util-linux
    if (!fs::exists(unshare)) GTEST_SKIP() << "no " << unshare << " to make a mount namespace";
    Result r = run({unshare, "--mount", "sh", "-c",
                    "mount -t tmpfs -o size=16k tmpfs \"$1\" || exit 99; \"$2\" record --socket "
                    "\"$3\" --duration 100000 \"$4\"; echo \"status $?\"; cat \"$4\"",
                    "sh", dir / "small", BOARDSIM_PATH, board.socket(), file});
    if (!r.out.starts_with("status "))
        GTEST_SKIP() << "cannot mount a small tmpfs here (it takes the right to make a mount "
                        "namespace): "
                     << r.err;
    EXPECT_TRUE(r.out.starts_with("status 1\n")) << r.out.substr(0, 100) << r.err;
    EXPECT_NE(r.err.find("Error: cannot write " + file + ": No space left on device"),
              std::string::npos)
        << r.err;
    const std::string text = r.out.substr(r.out.find('\n') + 1);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::vector<std::string> lines = split(text, '\n');
    ASSERT_GT(lines.size(), 10u) << "the file system filled up too soon to tell";
    EXPECT_EQ(lines[3], HEADER);
    for (size_t i = 4; i < lines.size(); ++i)
        EXPECT_EQ(split(lines[i], '\t').size(), 26u) << lines[i];
}

// A board that answers with something other than its state is named for
// what it said.
TEST(Record, BoardRefusesItsState_SaysWhatItSaid) {
    TempDir dir;
    const std::string socket = dir / "s.sock";
    int listener = socket_listening(socket);
    ASSERT_GE(listener, 0);
    const std::string said =
        "Error: the answer (70000000 bytes) is larger than one reply can carry; ask for less\n";
    std::thread board([&] {
        int fd = accept(listener, nullptr, nullptr);
        std::string request;
        if (fd >= 0 && boardsim::recv_frame(fd, request))
            boardsim::send_frame(fd, boardsim::reply_payload(1, EMSGSIZE, said));
        if (fd >= 0) close(fd);
    });
    Result r = run({BOARDSIM_PATH, "record", "--socket", socket, dir / "run.tsv"});
    board.join();
    close(listener);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: the board on " + socket +
                         " refused its state: " + said.substr(0, said.size() - 1)),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Success"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "run.tsv"));
}

}  // namespace
