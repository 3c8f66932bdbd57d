/*
 * Finds the running executable through /proc/self/exe and derives folders from it with a trailing
 * "/", while ProgramFolder prefers the folder in argv0.
 */
#include "platform/ExecutablePath.h"

#include <unistd.h>

#include <climits>
#include <vector>

namespace tarnwick::platform {

std::string ExecutablePath() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        // On failure the path is empty, and ExecutableDir then answers "./".
        if (n < 0) return {};
        // readlink neither ends the text with a null nor says it cut it short: a result that fills
        // the buffer may be cut, so the buffer is doubled and the read repeated.
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

std::string ExecutableDir() {
    const std::string path = ExecutablePath();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string ProgramFolder(const char* argv0) {
    const std::string path = argv0 != nullptr ? argv0 : "";
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ExecutableDir();
    return path.substr(0, slash + 1);
}

}  // namespace tarnwick::platform
