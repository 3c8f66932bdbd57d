/*
 * Compares the effective user with the owner of the store folder. When root meets a folder owned
 * by another account, it builds the refusal text that names that owner.
 */
#include "platform/StoreOwner.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace tarnwick::platform {

namespace {

std::string UserName(uid_t uid) {
    // If getpwuid_r fails (ERANGE when 4096 bytes cannot hold the entry) or finds no entry, the
    // owner is named as "user <uid>" instead.
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return "user " + std::to_string(uid);
}

}  // namespace

std::string RootOnOthersStoreText(const std::string& storeDir) {
    if (::geteuid() != 0) return {};
    struct stat st {};
    // A folder that stat cannot read, or one that root owns, gives the empty text.
    if (::stat(storeDir.c_str(), &st) != 0 || st.st_uid == 0) return {};
    const std::string owner = UserName(st.st_uid);
    return "Refusing to run as root on the store in " + storeDir + ", which belongs to " + owner +
           ": the files root would leave there (the run lock, import.log) would keep " + owner +
           " and the clerk's window from running. Run it as " + owner +
           " (the nightly unit does once tarnwick-make-store has run as root on the store); nothing was touched.";
}

}  // namespace tarnwick::platform
