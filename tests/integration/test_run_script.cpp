// SPDX-License-Identifier: Apache-2.0
// The demonstration as a user meets it: scripts/run.sh on the programs built
// here, its board at the socket the simulated programs look in when
// BOARDSIM_SOCKET is unset (in a /tmp of the test's own), reached by another
// process with no variable, and ended by Ctrl-C with status 0 and nothing
// left behind: no process, no socket, no run directory. And what the clients
// say when no board answers at all.

#include <gtest/gtest.h>
#include <json-c/json.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "wire.h"

extern std::string private_tmp_refused;
// Each test process gets a /tmp of its own: the demo's board sits at a fixed
// path there.
extern const bool process_tests_private_tmp = true;

namespace {

using namespace proc_test;
namespace fs = std::filesystem;

#define NEEDS_PRIVATE_TMP()                                              \
    if (!private_tmp_refused.empty())                                    \
    GTEST_SKIP() << "no /tmp of the test's own (" << private_tmp_refused \
                 << "): the demo's socket is the user's"

// The processes that descend from root, by the parent links in /proc.
std::set<pid_t> descendants(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const fs::directory_entry &e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        children[parent].push_back(std::stoi(name));
    }
    std::set<pid_t> found;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        for (pid_t c : children[p])
            if (found.insert(c).second) todo.push_back(c);
    }
    return found;
}

// Running, or at least not yet reaped and gone: a zombie has ended.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return false;
    return line.substr(line.rfind(')') + 2, 1) != "Z";
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What follows the first occurrence of label in text, to the end of its line.
std::string after(const std::string &text, const std::string &label) {
    size_t at = text.find(label);
    if (at == std::string::npos) return "";
    at += label.size();
    return text.substr(at, text.find('\n', at) - at);
}

// The demonstration, started as from a terminal of its own: in a session
// of its own, so that a Ctrl-C goes to its whole foreground group.
class Demo {
  public:
    explicit Demo(std::vector<std::string> args) {
        std::vector<std::string> argv{"/usr/bin/setsid", RUN_SCRIPT};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--built", BUILD_DIR});
        process_.emplace(argv);
    }
    ~Demo() {
        if (!ended_) end();
    }

    Process &process() { return *process_; }

    // Until the script tells the user how to reach the board.
    bool started() {
        return process_->wait_for(
            [](const std::string &, const std::string &err) {
                return err.find("In another terminal") != std::string::npos;
            },
            30s);
    }

    // Ctrl-C: the script's status, once everything it started has gone.
    std::optional<int> end() {
        ended_ = true;
        // The script says how to reach the board before it starts the daemon
        // and the view: give them a moment to appear.
        std::set<pid_t> started = descendants(process_->pid());
        for (auto until = Clock::now() + 10s; started.size() < 3 && Clock::now() < until;) {
            std::this_thread::sleep_for(20ms);
            started = descendants(process_->pid());
        }
        EXPECT_GE(started.size(), 3u) << "the board, the daemon and the view";
        kill(-process_->pid(), SIGINT);
        auto deadline = Clock::now() + 15s;
        std::set<pid_t> left = started;
        while (!left.empty() && Clock::now() < deadline) {
            std::erase_if(left, [](pid_t p) { return !running(p); });
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(left.empty()) << left.size() << " processes still run after Ctrl-C";
        for (pid_t p : left)
            kill(p, SIGKILL);
        return process_->wait(10s);
    }

  private:
    std::optional<Process> process_;
    bool ended_ = false;
};

std::vector<fs::path> run_directories() {
    std::vector<fs::path> found;
    for (const fs::directory_entry &e : fs::directory_iterator("/tmp"))
        if (e.path().filename().string().starts_with("smartfan-run-")) found.push_back(e.path());
    return found;
}

json_object *thermal_of(json_object *state) {
    return json_object_object_get(state, "thermal");
}

TEST(RunScript, DemoAtTheDefaultSocket_ReachedWithoutVariable_CtrlCEndsAll) {
    NEEDS_PRIVATE_TMP();
    unsetenv("BOARDSIM_SOCKET");
    const std::string socket = boardsim::default_socket_path();
    Demo demo({});
    ASSERT_TRUE(demo.started()) << demo.process().err();
    const std::string said = demo.process().err();
    EXPECT_EQ(said.find("export"), std::string::npos) << "no variable to set: " << said;
    EXPECT_NE(said.find("boardsim ctl set load 0.9"), std::string::npos) << said;

    // Another process, with no variable set, reaches the demo's board.
    Result temp = run({BOARDCTL_SIM_PATH, "temp", "Q5"});
    EXPECT_EQ(temp.status, 0) << temp.err;
    EXPECT_TRUE(temp.out.starts_with("Q5:")) << temp.out;
    Result load = run({BOARDSIM_PATH, "ctl", "set", "load", "0.9"});
    EXPECT_EQ(load.status, 0) << load.err;
    // The view (into a pipe here) shows what the other process did.
    EXPECT_TRUE(demo.process().wait_for(
        [](const std::string &out, const std::string &) {
            return out.find("load 0.90") != std::string::npos;
        },
        10s))
        << demo.process().out();

    // The daemon's and the board's output go to the log the script names.
    std::string log = after(said, "The daemon's and the board's output: ");
    ASSERT_FALSE(log.empty()) << said;
    if (!log.starts_with("/")) log = fs::path(RUN_SCRIPT).parent_path().parent_path() / log;
    EXPECT_NE(read_file(log).find("listening on " + socket), std::string::npos) << log;
    EXPECT_NE(read_file(log).find("PID "), std::string::npos) << "the daemon's first line: " << log;

    EXPECT_EQ(demo.end(), 0) << demo.process().err();
    EXPECT_FALSE(fs::exists(socket)) << "the board's socket is left";
    EXPECT_TRUE(run_directories().empty()) << run_directories().front();
    EXPECT_TRUE(demo.process().err().ends_with("smartfan ended with status 0\n"))
        << demo.process().err();
}

// A board that answers at the default socket already keeps it: the demo's
// board takes a socket of its own, the script prints the one line that
// names it, and Ctrl-C removes the demo's socket, never the other's.
TEST(RunScript, DefaultSocketServed_OwnSocketAndTheExportLine_OtherBoardLeftAlone) {
    NEEDS_PRIVATE_TMP();
    unsetenv("BOARDSIM_SOCKET");
    const std::string socket = boardsim::default_socket_path();
    Process other({BOARDSIM_PATH, "serve", "--model", "b"});
    ASSERT_TRUE(other.wait_for(
        [](const std::string &out, const std::string &) {
            return out.find("listening") != std::string::npos;
        },
        10s))
        << other.err();

    Demo demo({"br"});
    ASSERT_TRUE(demo.started()) << demo.process().err();
    const std::string said = demo.process().err();
    EXPECT_NE(said.find("another boardsim already serves " + socket +
                        ": this demo's board takes a socket of its own\n"),
              std::string::npos)
        << said;
    const std::string own = after(said, "In another terminal: export BOARDSIM_SOCKET=");
    ASSERT_FALSE(own.empty()) << said;
    EXPECT_NE(own, socket);

    Result demo_board = run({BOARDCTL_SIM_PATH, "model"}, {"BOARDSIM_SOCKET=" + own});
    EXPECT_EQ(demo_board.out, "profile 1: KVR-T5210BR\n") << demo_board.err;
    Result other_board = run({BOARDCTL_SIM_PATH, "model"});
    EXPECT_EQ(other_board.out, "profile 0: KVR-T5210B\n") << other_board.err;

    EXPECT_EQ(demo.end(), 0) << demo.process().err();
    EXPECT_FALSE(fs::exists(own));
    EXPECT_EQ(run({BOARDCTL_SIM_PATH, "model"}).out, "profile 0: KVR-T5210B\n")
        << "the other board no longer answers at its socket";
    other.signal(SIGTERM);
    EXPECT_EQ(other.wait(10s), 0);
}

// --scenario takes a scenario's name (sim/scenarios/NAME.scenario) or a
// file's path, and the board runs it.
TEST(RunScript, Scenario_ByNameOrPath_RunsOnTheBoard) {
    NEEDS_PRIVATE_TMP();
    unsetenv("BOARDSIM_SOCKET");
    const std::string own = "/tmp/warm.scenario";
    std::ofstream(own) << "at 0s set ambient 31\n";
    struct Case {
        std::string scenario;
        const char *field;
        double value;
    };
    // idle.scenario sets the load to 0.05 at once.
    const Case cases[] = {{"idle", "load", 0.05}, {own, "ambient", 31}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario);
        Demo demo({"--scenario", c.scenario});
        ASSERT_TRUE(demo.started()) << demo.process().err();
        double value = -1;
        for (int i = 0; i < 50 && value != c.value; ++i) {
            Result state = run({BOARDSIM_PATH, "ctl", "state"});
            json_object *doc = json_tokener_parse(state.out.c_str());
            value = json_object_get_double(json_object_object_get(thermal_of(doc), c.field));
            json_object_put(doc);
            if (value != c.value) std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(demo.end(), 0) << demo.process().err();
    }
}

// --help says the usage and names every scenario there is; a bad command
// line is refused with status 2 before anything is built or started.
TEST(RunScript, HelpAndRefusals) {
    Result help = run({RUN_SCRIPT, "--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_TRUE(
        help.out.starts_with("Usage: scripts/run.sh [b|br] [--scenario NAME] [--built DIR]\n"))
        << help.out;
    for (const fs::directory_entry &e : fs::directory_iterator(SCENARIO_DIR))
        EXPECT_NE(help.out.find(" " + e.path().stem().string()), std::string::npos)
            << e.path() << " not named in\n"
            << help.out;

    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const Case cases[] = {
        {{"bx"}, "run.sh: unexpected argument 'bx'\n"},
        {{"--scenario"}, "run.sh: --scenario needs a value\n"},
        {{"--scenario", "no-such"},
         "run.sh: --scenario no-such: neither a scenario of sim/scenarios nor a file\n"},
        {{"--built", "/nonexistent"}, "run.sh: --built /nonexistent: no boardsim built there\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv{RUN_SCRIPT};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Result r = run(argv);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args);
        EXPECT_TRUE(r.err.starts_with(c.said)) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// With no board at all, every client says so once, in at most three lines
// that name the path it tried, where the path came from and how to start a
// board, and ends with status 1 without a line of output.
TEST(NoBoard, EveryClient_SaysSoOnceWithTheFix_Status1) {
    NEEDS_PRIVATE_TMP();
    const std::string fallback = boardsim::default_socket_path();
    struct Where {
        std::optional<std::string> variable;  // BOARDSIM_SOCKET, or unset
        std::string first;                    // the first line
    };
    const Where places[] = {
        {std::nullopt, "boardsim: no simulated board answers at " + fallback +
                           " (the default: BOARDSIM_SOCKET is unset)"},
        {"/nonexistent/s.sock",
         "boardsim: no simulated board answers at /nonexistent/s.sock (from BOARDSIM_SOCKET)"},
    };
    const std::vector<std::vector<std::string>> clients = {
        {BOARDCTL_SIM_PATH, "temp"},
        {BOARDCTL_SIM_PATH, "status"},
        {BOARDCTL_SIM_PATH, "fan", "set", "0", "50", "-y"},
        {BOARDSIM_PATH, "ctl", "state"},
        {BOARDSIM_PATH, "view"},
        {BOARDSIM_PATH, "record", "/tmp/run.tsv"},
    };
    for (const Where &w : places) {
        if (w.variable)
            setenv("BOARDSIM_SOCKET", w.variable->c_str(), 1);
        else
            unsetenv("BOARDSIM_SOCKET");
        for (const std::vector<std::string> &argv : clients) {
            SCOPED_TRACE(w.first + ": " + testing::PrintToString(argv));
            Result r = run(argv);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            std::vector<std::string> lines = lines_of(r.err);
            EXPECT_LE(lines.size(), 3u) << r.err;
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0], w.first);
            EXPECT_NE(r.err.find("start one with 'scripts/run.sh' (the demo) or 'boardsim serve'"),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find("set\n  BOARDSIM_SOCKET to the socket of one that runs"),
                      std::string::npos)
                << r.err;
            EXPECT_FALSE(fs::exists("/tmp/run.tsv"));
        }
    }
    unsetenv("BOARDSIM_SOCKET");
}

}  // namespace
