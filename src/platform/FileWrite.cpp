/*
 * Writes one buffer fully to a descriptor, going on after short writes and interrupted calls.
 */
#include "platform/FileWrite.h"

#include <unistd.h>

#include <cerrno>

namespace tarnwick::platform {

bool WriteAll(int fd, const char* data, std::size_t size, std::size_t* written) {
    std::size_t done = 0;
    bool ok = true;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Setting errno to 0 lets the caller tell a write of nothing from a real error.
            if (n == 0) errno = 0;
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (written != nullptr) *written = done;
    return ok;
}

}  // namespace tarnwick::platform
