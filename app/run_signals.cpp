#include "app/run_signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

namespace app::run_signals {
namespace {

struct Watch {
    sigset_t set;
    std::mutex mutex;  // the board is attached and detached under it
    sim::Board* board = nullptr;
    std::atomic<int> first{0};
};

// Never destroyed: the thread may take a signal while the process exits.
Watch& watch() {
    static Watch* const instance = new Watch;
    return *instance;
}

void take_signals() {
    Watch& w = watch();
    for (;;) {
        int signal = 0;
        if (sigwait(&w.set, &signal) != 0) continue;
        std::lock_guard<std::mutex> lock(w.mutex);
        int none = 0;
        w.first.compare_exchange_strong(none, signal);
        if (w.board) w.board->cut_power();
    }
}

}  // namespace

void install() {
    Watch& w = watch();
    sigemptyset(&w.set);
    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        sigaddset(&w.set, signal);
    if (int error = pthread_sigmask(SIG_BLOCK, &w.set, nullptr)) {
        throw std::system_error(error, std::generic_category(), "blocking the signals");
    }
    std::thread(take_signals).detach();
}

void attach(sim::Board* board) {
    Watch& w = watch();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.board = board;
    if (board && w.first.load()) board->cut_power();
}

int taken() {
    return watch().first.load();
}

std::string signal_name(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGINT:
            return "SIGINT";
    }
    return "signal " + std::to_string(signal);
}

}  // namespace app::run_signals
