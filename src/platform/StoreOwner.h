#pragma once
// Who may run an import on a store folder. The folder, its run lock, its history and its
// rejected records belong to one account, the store's owner; a file that root creates there
// (mode 0600 or 0644, owned by root) would lock that owner out of every later run, the clerk's
// window included. So root runs only on a store that root owns.

#include <string>

namespace tarnwick::platform {

// Empty when this process may run on the store in `storeDir`; else the text that says why not:
// we are root (effective user 0) and the folder belongs to another account. A folder that
// cannot be looked at is left to the run itself to report.
std::string RootOnOthersStoreText(const std::string& storeDir);

}  // namespace tarnwick::platform
