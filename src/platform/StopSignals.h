#pragma once
// SIGTERM and SIGINT received in one place. Block() runs first thing in main, before any other
// thread or library starts: every thread started later (the window's chain, the database
// engine's own) inherits the mask, so no handler of the engine ever runs for them and nothing is
// shut down under the import's feet. A TStopSignals then waits for them on a thread of its own
// and tells `arrived` (on that thread). A second signal, or a program still running `grace`
// after the first, ends the process at once with 128 + the signal's number: the database rolls
// back what was not committed.

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace tarnwick::platform {

class TStopSignals {
public:
    // Blocks SIGTERM and SIGINT in the calling thread.
    static void Block();

    explicit TStopSignals(std::function<void(int signal)> arrived,
                          std::chrono::milliseconds grace = std::chrono::seconds(10));
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

private:
    void Watch();

    std::function<void(int)> arrived_;
    std::chrono::milliseconds grace_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

}  // namespace tarnwick::platform
