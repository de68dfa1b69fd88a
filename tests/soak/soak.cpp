// SPDX-License-Identifier: Apache-2.0
// The soak: the daemon's own fan control cycle and health cycle, run for a
// long stretch of model time against the in-process simulated board, with
// transient device faults on a share of the requests and fans, supplies and
// sensors changing under it. After every cycle the board must hold no open
// device handle, and every fan write and every health document must equal
// what the reference model of the control law predicts from the readings
// that cycle actually received (taken from the board's transaction log).
//
// The cycles run as the daemon's timers interleave them: a fan control cycle
// every 2 s from 2 s, a health cycle every 5 s from 1 s, on the board's model
// clock. The run is seeded; the same seed gives the same output, digest
// included.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <uv.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "board/board.h"
#include "inproc/inproc_board.h"
#include "log_answers.h"
#include "reference_model.h"
#include "schedule.h"
#include "smartfan.h"

namespace {

namespace inproc = boardsim::inproc;

constexpr uint64_t FAN_FIRST_US = 2'000'000;
constexpr uint64_t FAN_PERIOD_US = 2'000'000;
constexpr uint64_t HEALTH_FIRST_US = 1'000'000;
constexpr uint64_t HEALTH_PERIOD_US = 5'000'000;
// A cycle leaves at most a few hundred log entries; the log keeps many
// more, and scanning it for a cycle's entries stays cheap.
constexpr size_t LOG_ENTRIES = 1024;
// 4 << 20 is 4 MiB of log text; whichever of the entry limit and the byte limit is reached first
// bounds the log.
constexpr size_t LOG_BYTES = 4u << 20;
// Matched verbatim in the captured stdout; the count in run() steps past it by sizeof - 1 so the
// terminating nul is not counted.
constexpr char CPLD_ERROR_LINE[] = "\r  read_cpld error  85\n";

// Defaults for any option left off the command line.
struct Options {
    uint64_t seed = 1;
    uint64_t fan_cycles = 100000;
    int64_t health_cycles = -1;  // -1: as many as fall due among the fan cycles
    std::string model = "b";
    double fault_rate = 0.05;
    double hotplug_rate = 0.05;
};

// Running totals for the final report. The digest chains every cycle's log lines and every health
// document read, starting from DIGEST_START, so two runs with one seed can be compared by it.
struct Figures {
    uint64_t fan_cycles = 0;
    uint64_t health_cycles = 0;
    uint64_t accesses = 0;
    uint64_t failed = 0;
    uint64_t matched = 0;
    uint64_t writes_compared = 0;
    uint64_t writes_lost = 0;
    uint64_t documents = 0;
    uint64_t handle_checks = 0;
    uint64_t heartbeats = 0;
    uint64_t faults_unused = 0;
    uint64_t cpld_failures = 0;  // CPLD requests refused: each prints the library's error line
    uint64_t digest = soak::DIGEST_START;
};

// The heartbeat goes to a socket of the soak's own rather than to the
// supervisor's port 11000, which the daemon's process tests listen on.
class HeartbeatSink {
  public:
    // Resets the daemon's global sender config, and then binds a non-blocking UDP socket to
    // loopback port 0 so the kernel picks a free port. getsockname reads that port back into the
    // sender's destination. Any failure ends the process with status 2.
    HeartbeatSink() {
        uv_loop_init(&loop_);
        heartbeat_sender_config = {};
        heartbeat_sender_config.pid = static_cast<int32_t>(getpid());
        heartbeat_setup(&loop_);
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) < 0) {
            perror("soak: heartbeat socket");
            exit(2);
        }
        heartbeat_sender_config.destination.sin_port = addr.sin_port;
    }
    // Running the loop after uv_close lets the close finish, so uv_loop_close does not find the
    // handle still open.
    ~HeartbeatSink() {
        uv_close(reinterpret_cast<uv_handle_t *>(&heartbeat_sender_config.handle), nullptr);
        uv_run(&loop_, UV_RUN_DEFAULT);
        uv_loop_close(&loop_);
        close(fd_);
    }
    HeartbeatSink(const HeartbeatSink &) = delete;
    HeartbeatSink &operator=(const HeartbeatSink &) = delete;

    // Completes the cycle's send and takes its datagram: the datagrams
    // received, each checked to be 16 bytes carrying the process ID.
    std::string collect(uint64_t &good) {
        // At most 1000 non-blocking loop turns for the send to complete, so a send that never
        // completes cannot hang the soak.
        for (int i = 0; i < 1000 && heartbeat_sender_config.in_flight; ++i)
            uv_run(&loop_, UV_RUN_NOWAIT);
        if (heartbeat_sender_config.in_flight) return "the heartbeat send never completed";
        char buf[64];
        int got = 0;
        // Reads until recv fails, which on this non-blocking socket happens once no datagram is
        // queued. The 64-byte buffer means a longer datagram is reported at no more than 64 bytes.
        for (ssize_t n; (n = recv(fd_, buf, sizeof buf, 0)) >= 0; ++got) {
            int32_t pid = 0;
            memcpy(&pid, buf, sizeof pid);
            bool zeros = n == 16 && std::all_of(buf + 4, buf + 16, [](char c) { return c == 0; });
            if (n != 16 || pid != heartbeat_sender_config.pid || !zeros)
                return "a heartbeat datagram of " + std::to_string(n) + " bytes is malformed";
            ++good;
        }
        // Exactly one datagram is expected per health cycle.
        if (got != 1) return std::to_string(got) + " heartbeat datagrams in one health cycle";
        return {};
    }

  private:
    uv_loop_t loop_;
    int fd_ = -1;
};

class Soak {
  public:
    Soak(const Options &options, FILE *report)
        : options_(options),
          report_(report),
          schedule_(options.seed, options.fault_rate, options.hotplug_rate) {}

    int run();

  private:
    bool control(const std::string &command);
    // Injects the cycle's faults, runs it, clears what is left of them and
    // hands the cycle's accesses to check; false on a mismatch.
    template <typename Cycle, typename Check>
    bool cycle(const char *what, uint64_t number, const std::vector<soak::Target> &targets,
               Cycle run, Check check);
    bool fail(const std::string &what, uint64_t number, const std::string &why);
    void print_figures(double seconds);

    Options options_;
    FILE *report_;
    soak::Schedule schedule_;
    Figures f_;
    std::string root_;
    std::string health_path_;
    double model_seconds_ = 0;
};

// Sends one command to the in-process board; a nonzero status is reported with the board's own
// text and stops the run.
bool Soak::control(const std::string &command) {
    boardsim::ControlResult r = inproc::control(command);
    if (r.status == 0) return true;
    fprintf(report_, "soak: the board refused '%s': %s", command.c_str(), r.text.c_str());
    return false;
}

// Always false, so callers can return its result directly.
bool Soak::fail(const std::string &what, uint64_t number, const std::string &why) {
    fprintf(report_, "MISMATCH in %s %llu (model time %.3f s):\n  %s\n", what.c_str(),
            static_cast<unsigned long long>(number), inproc::board().clock.now(), why.c_str());
    return false;
}

// The order matters. Faults go in before the cycle runs, leftover rules are counted and cleared
// before the next cycle, and only then is the log read and checked. The check runs against the
// answers the cycle actually got.
template <typename Cycle, typename Check>
bool Soak::cycle(const char *what, uint64_t number, const std::vector<soak::Target> &targets,
                 Cycle run, Check check) {
    boardsim::Board &board = inproc::board();
    for (const std::string &spec : schedule_.faults(targets)) {
        // Straight into the board's rules: the control command's parser
        // would cost more than the cycle.
        std::istringstream in(spec);
        std::vector<std::string> words{std::istream_iterator<std::string>(in), {}};
        std::string why;
        std::optional<boardsim::FaultRule> rule = boardsim::parse_fault(words, why);
        if (!rule) return fail(what, number, "the board refused the fault '" + spec + "': " + why);
        // Each fault fires on one matching request only.
        rule->remaining = 1;
        board.faults.add(*rule);
    }
    // The sequence number before the cycle; since(first) then yields just this cycle's entries.
    const uint64_t first = board.log.last_seq();
    run();
    // Rules still present found no request to hit, for instance when an absent fan skipped its
    // access.
    f_.faults_unused += board.faults.rules().size();
    // Clearing them keeps a leftover fault from firing in the next cycle.
    board.faults.clear();

    if (board.open_handles != 0)
        return fail(what, number, std::to_string(board.open_handles) + " device handles open");
    ++f_.handle_checks;
    const std::string lines = board.log.since(first);
    // One newline per entry: if fewer lines came back than sequence numbers advanced, the log's
    // entry or byte limit dropped some of this cycle's entries.
    if (static_cast<uint64_t>(std::count(lines.begin(), lines.end(), '\n')) !=
        board.log.last_seq() - first)
        return fail(what, number, "the transaction log lost entries of this cycle");
    f_.digest = soak::digest_lines(f_.digest, lines);
    std::vector<soak::Access> accesses;
    std::string why;
    if (!soak::parse_accesses(lines, accesses, why)) return fail(what, number, why);
    f_.accesses += accesses.size();
    // A refused CPLD request is an opened /dev/cpld access whose first request failed; the total
    // is later compared with the error lines the library printed.
    for (const soak::Access &a : accesses)
        if (a.path == "/dev/cpld" && a.opened && !a.requests.empty() && a.requests[0].result < 0)
            ++f_.cpld_failures;

    soak::LogAnswers answers(std::move(accesses));
    // The check runs before finish(), and a mismatch found by the answers is reported ahead of the
    // check's own problem text.
    std::string problem = check(answers);
    answers.finish();
    f_.matched += answers.matched;
    f_.failed += answers.failed;
    f_.writes_compared += answers.writes_compared;
    f_.writes_lost += answers.writes_lost;
    if (!answers.ok()) return fail(what, number, answers.mismatch());
    if (!problem.empty()) return fail(what, number, problem);
    return true;
}

int Soak::run() {
    const auto started = std::chrono::steady_clock::now();
    // mkdtemp fills in the XXXXXX in place and creates the directory.
    char dir[] = "/tmp/smartfan-soak-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        perror("soak: mkdtemp");
        return 2;
    }
    root_ = dir;
    health_path_ = root_ + HEALTH_FILE;
    std::filesystem::create_directories(std::filesystem::path(health_path_).parent_path());

    // The library prints a line for every CPLD request refused; they go to a
    // file, to be counted, and the report keeps its own stream.
    const std::string library_output = root_ + "/library-output";
    // Flushed before fd 1 is redirected, so text already buffered goes to the old stdout. The
    // report writes through the duplicate that main made earlier.
    fflush(stdout);
    int out = open(library_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0) {
        perror("soak: library output");
        return 2;
    }
    close(out);

    // Anything but "br" selects B; the command line accepts only b and br.
    const boardsim::Model model = options_.model == "br" ? boardsim::Model::BR : boardsim::Model::B;
    boardsim::Board &board = inproc::start(model, root_);
    // Replaces the board's log with one of the soak's size.
    board.log = boardsim::TransactionLog(LOG_ENTRIES, LOG_BYTES);

    // A lambda, so an early return 1 still destroys the heartbeat sink and its loop before the
    // library output is read and the board is stopped.
    int result = [&] {
        HeartbeatSink heartbeat;
        // Profile selection, with no fault: the daemon ends when it fails.
        int profile = -1;
        // An empty target list means no faults. The model reads CPLD 0x20C; if that read failed it
        // expects -1, and it must equal the daemon's SwitchModel.
        if (!cycle(
                "profile selection", 0, {}, [&] { SwitchModel = GetSwitchModelFromFanAirflow(); },
                [&](soak::LogAnswers &answers) -> std::string {
                    std::optional<uint8_t> airflow = answers.cpld_read(0x20C);
                    profile = airflow ? soak::profile_of_airflow(*airflow) : -1;
                    if (profile != SwitchModel)
                        return "the daemon chose profile " + std::to_string(SwitchModel) +
                               ", the model " + std::to_string(profile);
                    return {};
                }))
            return 1;
        // The law's profile is the one the model derived, already confirmed to equal the daemon's.
        soak::ControlModel law(profile);
        auto check_fans = [&](soak::LogAnswers &answers) -> std::string {
            law.fan_cycle(answers);
            return {};
        };
        if (!cycle(
                "fan control start-up", 0, soak::fan_cycle_targets(), [] { fsc_init(); },
                [&](soak::LogAnswers &answers) -> std::string {
                    law.start(answers);
                    return {};
                }))
            return 1;

        // By default, counts the health deadlines that fall by the last fan cycle: 100000 fan
        // cycles give (200000e6 + 1e6) / 5e6 = 40000 health cycles.
        const uint64_t health_total =
            options_.health_cycles >= 0
                ? static_cast<uint64_t>(options_.health_cycles)
                : (options_.fan_cycles * FAN_PERIOD_US + FAN_FIRST_US - HEALTH_FIRST_US) /
                      HEALTH_PERIOD_US;
        uint64_t fan_due = FAN_FIRST_US;
        uint64_t health_due = HEALTH_FIRST_US;
        // Runs whichever cycle is due first, and the fan cycle wins a tie. Once one kind has run
        // its total, only the other kind runs.
        while (f_.fan_cycles < options_.fan_cycles || f_.health_cycles < health_total) {
            const bool fan = f_.fan_cycles < options_.fan_cycles &&
                             (f_.health_cycles >= health_total || fan_due <= health_due);
            const uint64_t due = fan ? fan_due : health_due;
            const uint64_t now = board.clock.now_us();
            // Advances the model clock only forward, up to the deadline; if the clock is already
            // past it, the cycle runs at once.
            if (due > now) inproc::advance_us(due - now);
            // Events are applied after the clock reaches the deadline and before the cycle runs,
            // so the cycle sees them.
            for (const std::string &command : schedule_.events())
                if (!control(command)) return 1;

            if (fan) {
                // Progress goes to stderr because stdout now goes to the library-output file.
                if (++f_.fan_cycles % 10000 == 0)
                    fprintf(stderr, "soak: %llu fan cycles\n",
                            static_cast<unsigned long long>(f_.fan_cycles));
                fan_due += FAN_PERIOD_US;
                if (!cycle(
                        "fan cycle", f_.fan_cycles, soak::fan_cycle_targets(),
                        [] { fsc_run(nullptr); }, check_fans))
                    return 1;
                continue;
            }
            ++f_.health_cycles;
            health_due += HEALTH_PERIOD_US;
            if (!cycle(
                    "health cycle", f_.health_cycles, soak::health_cycle_targets(),
                    [] { heartbeat_health_update(nullptr); },
                    [&](soak::LogAnswers &answers) -> std::string {
                        const std::string expected = law.health_document(answers);
                        // If the answers already mismatched, the cycle reports that, and the
                        // document is not compared.
                        if (!answers.ok()) return {};
                        std::ifstream file(health_path_, std::ios::binary);
                        std::stringstream text;
                        text << file.rdbuf();
                        // The document enters the digest before it is compared, so a differing
                        // document is in the digest too.
                        f_.digest = soak::digest_text(f_.digest, text.str());
                        if (text.str() != expected)
                            return "health document differs\n    model:  " + expected +
                                   "\n    daemon: " + text.str();
                        ++f_.documents;
                        // The heartbeat is checked only after the document matched; its message,
                        // if any, becomes the cycle's problem.
                        return heartbeat.collect(f_.heartbeats);
                    }))
                return 1;
        }
        return 0;
    }();

    // Flushes stdout so every line the library buffered is in the file before it is read.
    fflush(stdout);
    std::ifstream library(library_output, std::ios::binary);
    std::stringstream printed;
    printed << library.rdbuf();
    uint64_t lines = 0;
    // Counts non-overlapping occurrences of the error line.
    for (size_t at = 0; (at = printed.str().find(CPLD_ERROR_LINE, at)) != std::string::npos;
         at += sizeof CPLD_ERROR_LINE - 1)
        ++lines;
    // Only compared when every cycle passed, since a run cut short would leave the counts apart.
    if (result == 0 && lines != f_.cpld_failures) {
        fprintf(report_, "MISMATCH: the library printed %llu CPLD error lines for %llu refusals\n",
                static_cast<unsigned long long>(lines),
                static_cast<unsigned long long>(f_.cpld_failures));
        result = 1;
    }

    // Model time is read before stop().
    model_seconds_ = inproc::board().clock.now();
    inproc::stop();
    std::filesystem::remove_all(root_);
    print_figures(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    fprintf(report_, "result: %s\n", result == 0 ? "no mismatch" : "FAILED");
    return result;
}

// Writes the report's closing figures. Wall time goes to stderr, so the report stays identical for
// one seed.
void Soak::print_figures(double seconds) {
    auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    fprintf(report_, "seed: %llu, model %s, faults on %.1f %% of accesses, events %.1f %%\n",
            u(options_.seed), options_.model.c_str(), options_.fault_rate * 100,
            options_.hotplug_rate * 100);
    fprintf(report_, "cycles run: %llu fan, %llu health (model time %.1f s)\n", u(f_.fan_cycles),
            u(f_.health_cycles), model_seconds_);
    uint64_t injected = 0;
    std::string kinds;
    for (int t = 0; t < soak::FAULT_TYPES; ++t) {
        injected += schedule_.injected[t];
        kinds += std::string(t == 0 ? "" : ", ") +
                 soak::fault_name(static_cast<soak::FaultType>(t)) + " " +
                 std::to_string(schedule_.injected[t]);
    }
    fprintf(report_, "faults injected: %llu (%s); %llu found no request\n", u(injected),
            kinds.c_str(), u(f_.faults_unused));
    uint64_t events = 0;
    std::string by_kind;
    for (const auto &[kind, n] : schedule_.events_by_kind) {
        events += n;
        by_kind += (by_kind.empty() ? "" : ", ") + kind + " " + std::to_string(n);
    }
    fprintf(report_, "hot-plug and sensor events: %llu (%s)\n", u(events), by_kind.c_str());
    fprintf(report_, "device accesses: %llu, %llu failed\n", u(f_.accesses), u(f_.failed));
    fprintf(report_,
            "comparisons: %llu accesses matched to the model; %llu fan writes compared (%llu "
            "stopped by a fault before the bus); %llu health documents; %llu heartbeats; "
            "%llu CPLD error lines; open handles checked %llu times\n",
            u(f_.matched), u(f_.writes_compared), u(f_.writes_lost), u(f_.documents),
            u(f_.heartbeats), u(f_.cpld_failures), u(f_.handle_checks));
    fprintf(report_, "digest: %016llx\n", u(f_.digest));
    fprintf(stderr, "soak: %.1f s\n", seconds);
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    CLI::App app{
        "Runs the daemon's fan control and health cycles against the in-process simulated board "
        "with seeded faults and hot-plug, and checks every fan write and health document "
        "against the reference model of the control law.",
        "soak"};
    app.add_option("--seed", options.seed, "Seed of the fault and event schedule");
    app.add_option("--fan-cycles", options.fan_cycles, "Fan control cycles to run");
    app.add_option("--health-cycles", options.health_cycles,
                   "Health cycles to run (default: as many as fall due, one every 2.5 fan "
                   "cycles)");
    app.add_option("--model", options.model, "Switch model: b or br")
        ->check(CLI::IsMember({"b", "br"}));
    app.add_option("--fault-rate", options.fault_rate, "Share of device accesses that fail")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--event-rate", options.hotplug_rate,
                   "Chance of a hot-plug or sensor event before each cycle")
        ->check(CLI::Range(0.0, 0.9));
    CLI11_PARSE(app, argc, argv);

    // The report writes to a duplicate of the original stdout, made before run() points fd 1 at
    // the library file. Line buffering sends each line as it is written.
    FILE *report = fdopen(dup(STDOUT_FILENO), "w");
    if (report == nullptr) {
        perror("soak: report");
        return 2;
    }
    setvbuf(report, nullptr, _IOLBF, 0);
    // Exit status: 0 with no mismatch, 1 on a mismatch or a refused command, 2 on a setup failure.
    int status = Soak(options, report).run();
    fclose(report);
    return status;
}
