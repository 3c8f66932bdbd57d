#pragma once
// The request to stop the running chain: set by a signal (SIGTERM, SIGINT) or by the clerk who
// closes the window during an import; read by the import between records, bills and rows and by
// the download wait, which then raise EStopped. The running transaction is rolled back on the way
// out, the files stay. One request for the whole process; a new chain starts with none.

#include <atomic>
#include <string>

#include "base/Exception.h"

namespace tarnwick {

// The signal number of the request; kStopByUser when the clerk asked for it.
inline constexpr int kStopByUser = -1;

// Raised where a stop request is noticed. Signal(): the signal number, or kStopByUser.
class EStopped : public Exception {
public:
    explicit EStopped(int signal);
    int Signal() const noexcept { return signal_; }

private:
    int signal_;
};

// Records a stop request (the first one wins). Async-signal-safe.
void RequestStop(int signal) noexcept;
// 0 when no stop was requested, else the request's signal number or kStopByUser.
int StopRequested() noexcept;
// Forgets a request; a new chain starts with none.
void ClearStopRequest() noexcept;
// Raises EStopped when a stop was requested.
inline void ThrowIfStopRequested() {
    if (const int signal = StopRequested()) throw EStopped(signal);
}

// "SIGTERM", "SIGINT", "SIG<n>", or "the clerk" for kStopByUser.
std::string StopCauseName(int signal);
// The message of a stopped run: "Stopped by SIGTERM: ..."
std::string StoppedText(int signal);

}  // namespace tarnwick
