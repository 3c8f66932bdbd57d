/*
 * Keeps the chosen folder in a function-local static, so it exists on first use whatever the order
 * of static initialization; while it is empty, the executable's folder is used.
 */
#include "platform/StoreFolder.h"

#include <filesystem>

#include "platform/ExecutablePath.h"

namespace tarnwick::platform {

namespace {

std::string& Chosen() {
    static std::string folder;
    return folder;
}

}  // namespace

std::string StoreFolder() { return Chosen().empty() ? ExecutableDir() : Chosen(); }

void SetStoreFolder(const std::string& folder) {
    std::error_code error;
    std::string absolute = std::filesystem::absolute(folder, error).lexically_normal().string();
    // When absolute() fails, the folder is kept as it was given, relative or not.
    if (error) absolute = folder;
    if (absolute.empty() || absolute.back() != '/') absolute += '/';
    Chosen() = absolute;
}

}  // namespace tarnwick::platform
