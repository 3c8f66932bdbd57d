#pragma once
// Where the running program lives. The store folder is the folder of the executable: the
// download folder, the configuration files and the sibling programs are found beside it.

#include <string>

namespace tarnwick::platform {

// Full path of the running executable (resolved through /proc/self/exe).
std::string ExecutablePath();
// Its folder, with a trailing "/".
std::string ExecutableDir();
// The folder a program was started from, with a trailing "/": the folder of `argv0` when that is
// a path (a link there is not followed: a store's sibling programs may be links to the installed
// ones), else ExecutableDir().
std::string ProgramFolder(const char* argv0);

}  // namespace tarnwick::platform
