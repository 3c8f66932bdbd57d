#pragma once
// The store folder a run works on: its download/ folder, configuration files, database, history
// and sibling programs. An installed program is told it (`tarnwick --store DIR`); a program in a
// store folder of its own, as an uninstalled build's demo store has it, takes the folder of its
// executable.

#include <string>

namespace tarnwick::platform {

// The store folder with a trailing "/": the one set last, else ExecutableDir().
std::string StoreFolder();
// Sets the store folder for the whole process (made absolute; a trailing "/" is added).
void SetStoreFolder(const std::string& folder);

}  // namespace tarnwick::platform
