/*
 * Keeps one stop request for the whole process in a lock-free atomic int, so a signal handler can
 * set it while the chain's thread polls it. The first nonzero signal stays until ClearStopRequest.
 */
#include "base/StopRequest.h"

#include <csignal>

namespace tarnwick {

namespace {

std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

EStopped::EStopped(int signal) : Exception(StoppedText(signal)), signal_(signal) {}

void RequestStop(int signal) noexcept {
    int none = 0;
    // Stores only while the value is still 0, so a later signal never replaces the first one.
    stopSignal.compare_exchange_strong(none, signal);
}

int StopRequested() noexcept { return stopSignal.load(std::memory_order_relaxed); }

void ClearStopRequest() noexcept { stopSignal.store(0); }

std::string StopCauseName(int signal) {
    if (signal == kStopByUser) return "the clerk";
    if (signal == SIGTERM) return "SIGTERM";
    if (signal == SIGINT) return "SIGINT";
    return "SIG" + std::to_string(signal);
}

std::string StoppedText(int signal) {
    return "Stopped by " + StopCauseName(signal) +
           ": the open transaction was rolled back; the files stay in download/ for the next run.";
}

}  // namespace tarnwick
