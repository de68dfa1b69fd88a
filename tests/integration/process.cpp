// SPDX-License-Identifier: Apache-2.0
#include "process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "wire.h"

// The test process's own environment, which the constructor merges into each child's environment.
extern char **environ;

namespace proc_test {

// Starts the program with a pipe on its standard output and another on its standard error, then
// gives each pipe's read end to a thread that collects it until every holder of the write end has
// closed it.
Process::Process(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                 const std::string &stdin_path) {
    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC keeps the read ends out of the child; the dup2 actions below give the child copies
    // on descriptors 1 and 2 that survive exec.
    if (pipe2(out_pipe, O_CLOEXEC) < 0 || pipe2(err_pipe, O_CLOEXEC) < 0)
        throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Nothing to read: a program that asks (boardctl's confirmation) sees
    // the end of its input rather than the terminal of whoever runs the tests.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    // Spawn file actions run in order, so this open replaces the /dev/null opened on standard
    // input above; run passes "/dev/null" itself when it has no input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stdin_path.c_str(), O_RDONLY, 0);
    // Only the three standard descriptors, as a service gets them: one the
    // test runner left open would change what a program under test can open.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    // The extra variables replace inherited ones of the same name: getenv
    // would find an inherited BOARDSIM_SOCKET first and drive another board.
    auto name_of = [](const std::string &entry) { return entry.substr(0, entry.find('=')); };
    // The extra entries come first, then each inherited entry whose name none of them has: with
    // env {"BOARDSIM_SOCKET=/tmp/x"}, an inherited BOARDSIM_SOCKET is dropped and PATH is kept.
    std::vector<std::string> environment(env.begin(), env.end());
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string &x) {
            return name_of(x) == name_of(entry);
        });
        if (!replaced) environment.push_back(entry);
    }
    // The pointers point into the strings of v, so args and environment must stay alive until
    // posix_spawn returns; the null ends the array as posix_spawn requires.
    auto c_strings = [](std::vector<std::string> &v) {
        std::vector<char *> p;
        for (std::string &s : v)
            p.push_back(s.data());
        p.push_back(nullptr);
        return p;
    };
    std::vector<std::string> args = argv;
    std::vector<char *> c_args = c_strings(args);
    std::vector<char *> c_env = c_strings(environment);
    // posix_spawn does not search PATH, so argv[0] must be a path; it returns the error number
    // instead of setting errno, hence strerror(rc).
    int rc = posix_spawn(&pid_, c_args[0], &actions, nullptr, c_args.data(), c_env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copies of the write ends must be closed, or the readers would never see end of
    // file and the joins would block.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(rc));
    }
    // Both threads write into this object's buffers under mutex_, so the Process is neither copied
    // nor moved while they run.
    out_reader_ = std::thread([this, fd = out_pipe[0]] { collect(fd, out_); });
    err_reader_ = std::thread([this, fd = err_pipe[0]] { collect(fd, err_); });
}

// A process that was never waited to its end is killed and reaped first, so that the joins below
// do not wait on a live child.
Process::~Process() {
    if (!status_) {
        kill(pid_, SIGKILL);
        wait(10s);
    }
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
}

// Reads until end of file or an error, retrying reads that a signal interrupted; each chunk is
// appended under mutex_ so that out() and err() can copy the buffers meanwhile.
void Process::collect(int fd, std::string &into) {
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        into.append(buf, static_cast<size_t>(n));
    }
    close(fd);
}

void Process::signal(int signum) {
    kill(pid_, signum);
}

// Polls waitpid without blocking every 5 ms until the deadline; once the child is reaped, status_
// is kept, so later calls skip the loop. A child killed by SIGKILL (9) gives 137.
std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (!status_) {
        int raw = 0;
        pid_t done = waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        // On timeout the readers are left running, and the process can still be waited on later.
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
    // The pipes close when the process (and anything it started) is gone;
    // collect the last of the output before answering.
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
    return status_;
}

std::string Process::out() {
    std::lock_guard lock(mutex_);
    return out_;
}

std::string Process::err() {
    std::lock_guard lock(mutex_);
    return err_;
}

// Polls fresh copies of both outputs every 5 ms; the predicate is checked at least once, even with
// a zero timeout.
bool Process::wait_for(const std::function<bool(const std::string &, const std::string &)> &ready,
                       std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        if (ready(out(), err())) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}

// Non-empty input goes through a temporary file in /tmp that becomes the child's standard input
// and is removed after the wait; empty input leaves /dev/null.
Result run(const std::vector<std::string> &argv, const std::vector<std::string> &env,
           const std::string &input) {
    std::string stdin_path = "/dev/null";
    if (!input.empty()) {
        char tmpl[] = "/tmp/boardsim-input-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0 || write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
            throw std::runtime_error("cannot write the standard input file");
        close(fd);
        stdin_path = tmpl;
    }
    Process p(argv, env, stdin_path);
    // A program still running after 30 s reports status -1, and p's destructor then kills it.
    std::optional<int> status = p.wait(30s);
    if (!input.empty()) unlink(stdin_path.c_str());
    return {status.value_or(-1), p.out(), p.err()};
}

Result run_shell(const std::string &script, const std::vector<std::string> &argv,
                 const std::vector<std::string> &env) {
    // "bash" becomes $0, so the entries of argv become $1 onwards, the script's "$@".
    std::vector<std::string> args{"/bin/bash", "-c", script, "bash"};
    args.insert(args.end(), argv.begin(), argv.end());
    return run(args, env);
}

// A FIFO opened for reading and writing has a reader while it is being
// opened for writing alone; once the first descriptor is closed, none.
const char *const INTO_A_CLOSED_PIPE =
    "d=$(mktemp -d) && mkfifo \"$d/f\" && exec 3<>\"$d/f\" 4>\"$d/f\" 3<&- && rm -r \"$d\" && "
    "trap '' PIPE && exec \"$@\" >&4 4>&-";

// The socket and the platform root both live in a fresh private directory; the hw_info directory
// of the tree exists before the server starts, and the board counts as ready once "listening"
// appears on its standard output within 10 s.
Boardsim::Boardsim(const std::string &model, const std::vector<std::string> &serve_options) {
    char tmpl[] = "/tmp/boardsim-proc-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    socket_ = dir_ + "/boardsim.sock";
    std::filesystem::create_directories(dir_ + "/root/sys/kernel/config/platform/hw_info");
    std::vector<std::string> argv{BOARDSIM_PATH, "serve",        "--socket", socket_,
                                  "--root",      dir_ + "/root", "--model",  model};
    argv.insert(argv.end(), serve_options.begin(), serve_options.end());
    // Emplaced into the optional because Process can be neither copied nor moved.
    process_.emplace(argv);
    bool ready = process_->wait_for(
        [](const std::string &out, const std::string &) {
            return out.find("listening") != std::string::npos;
        },
        10s);
    if (!ready) throw std::runtime_error("boardsim did not start: " + process_->err());
}

// A clean stop is SIGTERM followed by exit status 0 within 10 s; the directory, socket and tree
// included, is removed either way.
Boardsim::~Boardsim() {
    process_->signal(SIGTERM);
    std::optional<int> status = process_->wait(10s);
    EXPECT_EQ(status, 0) << "boardsim did not stop cleanly: " << process_->err();
    std::filesystem::remove_all(dir_);
}

// A failing status only marks the test failed; the output is still returned.
std::string Boardsim::ctl(const std::vector<std::string> &words) {
    std::vector<std::string> argv{BOARDSIM_PATH, "ctl", "--socket", socket_};
    argv.insert(argv.end(), words.begin(), words.end());
    Result r = run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

namespace {
// Parses the state text into *doc, which the caller must release with json_object_put; the
// returned field belongs to doc, so it must be read before that release.
json_object *state_field(const std::string &state, const char *key, json_object **doc) {
    *doc = json_tokener_parse(state.c_str());
    return json_object_object_get(*doc, key);
}
}  // namespace

int Boardsim::open_handles() {
    json_object *doc = nullptr;
    int n = json_object_get_int(state_field(ctl({"state"}), "open_handles", &doc));
    json_object_put(doc);
    return n;
}

uint64_t Boardsim::log_seq() {
    json_object *doc = nullptr;
    uint64_t n = json_object_get_uint64(state_field(ctl({"state"}), "log_seq", &doc));
    json_object_put(doc);
    return n;
}

// boardctl-sim becomes argv[0], and the board's BOARDSIM_SOCKET replaces any inherited one.
Result boardctl(const Boardsim &board, std::vector<std::string> args, const std::string &input) {
    args.insert(args.begin(), BOARDCTL_SIM_PATH);
    return run(args, {board.env()}, input);
}

// log_seq is read once before all cases and once after; an unchanged value means that no case's
// command reached a device.
void expect_bad_arguments(Boardsim &board, const std::vector<BadArguments> &cases) {
    uint64_t before = board.log_seq();
    for (const BadArguments &c : cases) {
        Result r = boardctl(board, c.args);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args);
        EXPECT_NE(r.err.find(c.named), std::string::npos)
            << testing::PrintToString(c.args) << r.err;
        EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
    }
    EXPECT_EQ(board.log_seq(), before) << "a bad argument reached a device";
}

// Binds UDP on loopback port 11000; a failure is kept in why_ rather than thrown, so a test can
// report it through bound() and why().
HeartbeatReceiver::HeartbeatReceiver() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(11000);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0)
        why_ = std::string("cannot bind UDP 127.0.0.1:11000: ") + strerror(errno);
}

HeartbeatReceiver::~HeartbeatReceiver() {
    if (fd_ >= 0) close(fd_);
}

std::optional<HeartbeatReceiver::Datagram> HeartbeatReceiver::receive(
    std::chrono::milliseconds timeout) {
    // The timeout is split into seconds and microseconds: 1500 ms gives 1 s and 500000 µs.
    // SO_RCVTIMEO then makes recv fail once that time passes without a datagram.
    timeval tv{static_cast<time_t>(timeout.count() / 1000),
               static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[256];
    // On a datagram socket, a datagram longer than 256 bytes is cut to 256.
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return Datagram{Clock::now(), std::string(buf, static_cast<size_t>(n))};
}

json_object *strict_line(const std::string &out) {
    // Exactly one newline is allowed, and only as the last byte: "{}\n" passes, while "{}" and
    // "{}\n{}\n" are refused.
    if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1) return nullptr;
    json_tokener *tok = json_tokener_new();
    json_tokener_set_flags(tok, JSON_TOKENER_STRICT);
    // The text is parsed without its newline; it counts as whole only when the parse succeeds and
    // ends exactly there, so trailing characters are refused.
    json_object *doc = json_tokener_parse_ex(tok, out.c_str(), static_cast<int>(out.size() - 1));
    bool whole = json_tokener_get_error(tok) == json_tokener_success &&
                 json_tokener_get_parse_end(tok) == out.size() - 1;
    json_tokener_free(tok);
    if (!whole) {
        json_object_put(doc);
        return nullptr;
    }
    return doc;
}

}  // namespace proc_test
