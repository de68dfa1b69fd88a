// SPDX-License-Identifier: Apache-2.0
// smartfan start-up, the three event loops and shutdown.
//
// The main thread selects the profile, prepares the fan control, and then
// runs the default loop, whose two timers only wake the two worker loops: the
// fan-control loop runs one fan control cycle per wake-up, the health loop
// one health report and heartbeat. Wake-ups that arrive while a worker is
// busy fold into one, so a worker's cycles never overlap or queue up. Signal
// 10 ends each of the three threads; the process ends, with status 0, when
// the last of them has ended.
//
// Signal 10 is held (blocked) from the first code of the program that runs,
// before the shared libraries' constructors and main, until all three
// watchers are in place, so one that comes early waits for them instead of
// taking its default action, and the worker threads, which inherit the mask,
// never take it at all: the event library's process-wide handler runs on the
// main thread and passes each delivery on to every watcher. A thread that
// stops its watcher holds the signal again first, so when the last watcher is
// gone and the default action is back, no thread can take a late signal 10.
// Only the dynamic loader's work comes before the signal is held; a signal
// 10 in that short time still ends the process at once, as it would any
// program that has not started yet.
//
// Right after its PID line the daemon takes the lock that lets one smartfan
// run at a time (instance_lock.h); a second one ends with status 1.
//
// Every loop, handle and thread is created once and lives until the process
// ends; they are static so that nothing is left on the heap.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "instance_lock.h"
#include "smartfan.h"
#include "standard_fds.h"
#include "write_all.h"

namespace {

constexpr uint64_t FSC_FIRST_MS = 2000;
constexpr uint64_t FSC_PERIOD_MS = 2000;
constexpr uint64_t HEALTH_FIRST_MS = 1000;
constexpr uint64_t HEALTH_PERIOD_MS = 5000;
constexpr int STOP_SIGNAL = SIGUSR1;

constexpr char FSC_BANNER[] = "Fan Control Algorithm thread will start event loop\n";
constexpr char HEALTH_BANNER[] = "System Health Status thread will start event loop\n";
static_assert(sizeof FSC_BANNER - 1 == 51 && sizeof HEALTH_BANNER - 1 == 50);

uv_loop_t fsc_loop;
uv_loop_t health_loop;
uv_async_t fsc_wakeup;
uv_async_t health_wakeup;
uv_timer_t fsc_timer;
uv_timer_t health_timer;
uv_signal_t fsc_signal;
uv_signal_t health_signal;
uv_signal_t main_signal;
pthread_t fsc_tid;
pthread_t health_tid;

// The main thread and the two workers. The last of them to end ends the
// process: the thread library would only do so once every thread of the
// process has ended, including helper threads that a library or a sanitizer
// may have started.
std::atomic<int> running_threads{3};

// Each fixed text leaves in a single write so that it arrives whole and in
// order whether standard output is a terminal, a pipe or a file.
__attribute__((format(printf, 1, 2))) void say(const char *format, ...) {
    char line[128];
    va_list args;
    va_start(args, format);
    int len = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (len > 0)
        write_all(STDOUT_FILENO, {line, std::min(static_cast<size_t>(len), sizeof line - 1)});
}

[[noreturn]] void fail(const char *what, const char *why) {
    fprintf(stderr, "smartfan: cannot create %s: %s\n", what, why);
    exit(1);
}

void check_uv(int rc, const char *what) {
    if (rc < 0) fail(what, uv_strerror(rc));
}

// The workers are never joined: detached, each one's resources go back to
// the system as soon as it ends.
void start_thread(pthread_t *tid, void *(*body)(void *), uv_loop_t *loop, const char *what) {
    int rc = pthread_create(tid, nullptr, body, loop);
    if (rc == 0) rc = pthread_detach(*tid);
    if (rc != 0) fail(what, strerror(rc));
}

// pthread_exit unwinds through the event library's frames above the caller,
// so nothing on this path may be noexcept.
[[noreturn]] void end_this_thread() {
    if (running_threads.fetch_sub(1) == 1) exit(0);
    pthread_exit(nullptr);
}

void set_stop_signal_mask(int how) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, STOP_SIGNAL);
    pthread_sigmask(how, &set, nullptr);
}

// The executable's pre-initialisation functions run before any shared
// library's constructor: the earliest code of the program's own.
void hold_stop_signal_at_load(int, char **, char **) {
    set_stop_signal_mask(SIG_BLOCK);
}
[[gnu::section(".preinit_array"),
  gnu::used]] void (*const hold_at_load)(int, char **, char **) = hold_stop_signal_at_load;

// Runs on every loop when signal 10 arrives.
void signal_handler(uv_signal_t *handle, int signum) {
    say("Signal received: %d\n", signum);
    set_stop_signal_mask(SIG_BLOCK);
    uv_signal_stop(handle);
    end_this_thread();
}

void *run_worker(uv_loop_t *loop, std::string_view banner) {
    write_all(STDERR_FILENO, banner);
    uv_run(loop, UV_RUN_DEFAULT);
    end_this_thread();
}

void *fsc_thread(void *loop) {
    return run_worker(static_cast<uv_loop_t *>(loop), {FSC_BANNER, sizeof FSC_BANNER - 1});
}

void *health_thread(void *loop) {
    return run_worker(static_cast<uv_loop_t *>(loop), {HEALTH_BANNER, sizeof HEALTH_BANNER - 1});
}

void wake(uv_timer_t *timer) {
    uv_async_send(static_cast<uv_async_t *>(timer->data));
}
void fsc_timer_callback(uv_timer_t *timer) {
    wake(timer);
}
void health_timer_callback(uv_timer_t *timer) {
    wake(timer);
}

void start_signal_watcher(uv_loop_t *loop, uv_signal_t *watcher, const char *what) {
    check_uv(uv_signal_init(loop, watcher), what);
    check_uv(uv_signal_start(watcher, signal_handler, STOP_SIGNAL), what);
}

void start_timer(uv_loop_t *loop, uv_timer_t *timer, uv_async_t *wakeup, uv_timer_cb callback,
                 uint64_t first, uint64_t period, const char *what) {
    check_uv(uv_timer_init(loop, timer), what);
    timer->data = wakeup;
    check_uv(uv_timer_start(timer, callback, first, period), what);
}

// One daemon at a time: a second one, started beside the one that runs,
// ends before it touches a device. Where no lock can be made at all the
// daemon runs on without it: fan control matters more than the guard.
void take_instance_lock() {
    instance_lock::Taken lock = instance_lock::take(getpid());
    switch (lock.outcome) {
        case instance_lock::Outcome::Held:
            return;
        case instance_lock::Outcome::Busy:
            if (lock.holder > 0)
                fprintf(stderr, "smartfan: another smartfan is running (PID %d): this one ends\n",
                        static_cast<int>(lock.holder));
            else
                fprintf(stderr, "smartfan: another smartfan holds the lock on %s: this one ends\n",
                        instance_lock::PATH);
            exit(1);
        case instance_lock::Outcome::Unavailable:
            fprintf(stderr,
                    "smartfan: cannot lock %s (%s): running without the guard against a second "
                    "smartfan\n",
                    instance_lock::PATH, lock.why.c_str());
            return;
    }
}

}  // namespace

int main() {
    // Signal 10 is held already (hold_stop_signal_at_load).
    // Descriptors 0, 1 and 2 are open from here on, on /dev/null where the
    // daemon was started without them: otherwise the event library's own
    // descriptors would take those numbers, the fixed texts would be written
    // into them, and the library refuses to close a descriptor below 3.
    if (int error = standard_fds::open_missing(); error != 0)
        fail("the standard descriptors on /dev/null", strerror(error));

    // The library prints its error lines with printf: unbuffered, each line
    // goes out at once and in order with the daemon's own texts.
    setvbuf(stdout, nullptr, _IONBF, 0);

    heartbeat_sender_config = {};
    heartbeat_sender_config.pid = static_cast<int32_t>(getpid());
    say("PID %d\n", heartbeat_sender_config.pid);
    take_instance_lock();

    int model = GetSwitchModelFromFanAirflow();
    if (model < 0) {
        say("\r!!! %s Critical error to get switch model!!!\n", "main");
        return 0;
    }
    SwitchModel = model;

    fsc_init();

    check_uv(uv_loop_init(&fsc_loop), "the fan-control loop");
    check_uv(uv_async_init(&fsc_loop, &fsc_wakeup, fsc_run), "the fan-control wake-up");
    start_signal_watcher(&fsc_loop, &fsc_signal, "the fan-control signal watcher");
    start_thread(&fsc_tid, fsc_thread, &fsc_loop, "the fan-control thread");

    check_uv(uv_loop_init(&health_loop), "the health loop");
    check_uv(uv_async_init(&health_loop, &health_wakeup, heartbeat_health_update),
             "the health wake-up");
    check_uv(heartbeat_setup(&health_loop), "the heartbeat sender");
    start_signal_watcher(&health_loop, &health_signal, "the health signal watcher");
    start_thread(&health_tid, health_thread, &health_loop, "the health thread");

    uv_loop_t *main_loop = uv_default_loop();
    if (main_loop == nullptr) fail("the default loop", "the event library could not set it up");
    start_timer(main_loop, &fsc_timer, &fsc_wakeup, fsc_timer_callback, FSC_FIRST_MS, FSC_PERIOD_MS,
                "the fan-control timer");
    start_timer(main_loop, &health_timer, &health_wakeup, health_timer_callback, HEALTH_FIRST_MS,
                HEALTH_PERIOD_MS, "the health timer");
    start_signal_watcher(main_loop, &main_signal, "the main signal watcher");
    // Every watcher is in place: a signal 10 that came during start-up is
    // delivered now, on this thread.
    set_stop_signal_mask(SIG_UNBLOCK);

    uv_run(main_loop, UV_RUN_DEFAULT);
    // Returning from main would end the process under the worker threads.
    end_this_thread();
}
