/*
 * Waits for SIGTERM and SIGINT with sigtimedwait on the watcher thread that the constructor
 * starts; it installs no handlers. This works because Block() has already masked both signals, so
 * they stay pending until that wait picks them up. Each wait lasts at most 100 ms, after which the
 * loop checks running_ and the grace deadline again, so the destructor's join returns within about
 * one such pause. `first` remembers the first signal, and `deadline` is meaningful only once
 * `first` is set.
 */
#include "platform/StopSignals.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnwick::platform {

namespace {

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// Writes straight to standard error with write(2), then calls _exit, which skips static
// destructors and atexit handlers. The exit status is 128 + signal: 143 for SIGTERM (15), 130 for
// SIGINT (2).
[[noreturn]] void EndNow(int signal, const char* why) {
    const char* name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
    const std::string text = std::string("tarnwick: ") + name + why + "\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    ::_exit(128 + signal);
}

}  // namespace

void TStopSignals::Block() {
    const sigset_t set = StopSet();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TStopSignals::TStopSignals(std::function<void(int)> arrived, std::chrono::milliseconds grace)
    : arrived_(std::move(arrived)), grace_(grace), thread_([this] { Watch(); }) {}

TStopSignals::~TStopSignals() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
}

void TStopSignals::Watch() {
    const sigset_t set = StopSet();
    int first = 0;
    std::chrono::steady_clock::time_point deadline{};
    while (running_) {
        const timespec pause{0, 100 * 1000 * 1000};
        siginfo_t info{};
        const int signal = ::sigtimedwait(&set, &info, &pause);
        if (signal > 0) {
            // A signal that arrives after the first one has been handled ends the process at once,
            // without waiting out the grace period.
            if (first != 0) EndNow(signal, " again: ending at once");
            first = signal;
            deadline = std::chrono::steady_clock::now() + grace_;
            if (arrived_) arrived_(signal);
        } else if (first != 0 && std::chrono::steady_clock::now() > deadline) {
            EndNow(first, ": the run did not stop in time; ending at once");
        }
    }
}

}  // namespace tarnwick::platform
