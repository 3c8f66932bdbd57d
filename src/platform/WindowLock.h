#pragma once
// Window lookup by class between the programs of the suite. A program "has a window of class C"
// while it holds an exclusive lock on the file "C.window" in its store folder's window-locks/
// folder; the lock goes with the process, so a program that dies never leaves the others waiting.
// The locks live with the store, not with a login session, so a nightly run started by a system
// service (no XDG_RUNTIME_DIR) sees the download program the clerk has open on the desktop, and
// the other way round. `TWindowClassLock` owns the lock file's descriptor for its lifetime.

#include <string>

namespace tarnwick::platform {

// The window lock folder of the store in `storeDir`, with a trailing "/": storeDir + "window-locks/".
// Created with mode 0700 when missing.
std::string WindowLockFolder(const std::string& storeDir);

// True while some process holds the window lock of `className` for the store in `storeDir`.
bool FindWindowClass(const std::string& storeDir, const std::string& className);

// Takes the window lock of a class on construction (without waiting) and releases it on
// destruction. `Held()` says whether it was taken; another holder means another window exists.
class TWindowClassLock {
public:
    TWindowClassLock(const std::string& storeDir, const std::string& className);
    ~TWindowClassLock();
    TWindowClassLock(const TWindowClassLock&) = delete;
    TWindowClassLock& operator=(const TWindowClassLock&) = delete;

    bool Held() const { return fd_ >= 0; }
    void Release();

private:
    int fd_ = -1;
};

}  // namespace tarnwick::platform
