#pragma once
// A store with the real program in it (tarnwick, its driver and the sibling stand-ins), started
// as a child process with its output in a file: for tests that signal or kill a running import.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ImportFixture.h"
#include "platform/ExecutablePath.h"

namespace tarnwick::import::testing {

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ProgramStore : public ImportStore {
protected:
    using Clock = std::chrono::steady_clock;

    void SetUp() override {
        ImportStore::SetUp();
        namespace fs = std::filesystem;
        for (const char* file : {"tarnwick", "libsqlfb.so"})
            fs::copy_file(platform::ExecutableDir() + file, store_.Folder() + "/" + file);
        fs::copy_file(platform::ExecutableDir() + "lantrel", store_.Folder() + "/Lantrel.exe");
        fs::copy_file(platform::ExecutableDir() + "scrivel", store_.Folder() + "/Scrivel.exe");
    }

    // Where the program's stdout and stderr go.
    std::string Out() const { return store_.Folder() + "/out"; }

    // Starts `tarnwick <mode>`; the test's own connection is closed first (embedded Firebird
    // lets one process at a time hold the database).
    pid_t Start(const char* mode) {
        data_->SQLConnection1.Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Emptied here, not only by the child: a wait for the program's output must never find
        // the output of the run before, left there while the child has not yet opened the file.
        std::ofstream(Out(), std::ios::trunc);
        const pid_t child = ::fork();
        if (child == 0) {
            const std::string program = store_.Folder() + "/tarnwick";
            const int out = ::open(Out().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execl(program.c_str(), program.c_str(), mode, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return child;
    }
    // Waits until the program's output holds `text` (or it ended); answers whether it did.
    bool WaitFor(pid_t child, const std::string& text) {
        const auto until = Clock::now() + std::chrono::seconds(120);
        while (Clock::now() < until) {
            if (ReadAll(Out()).find(text) != std::string::npos) return true;
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Waits for the program's end; its exit code, -1 when a signal ended it.
    static int Finish(pid_t child) {
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The rows of a select. An ended program's hold on the embedded database may take a moment
    // to go: the read tries again for a while.
    std::vector<std::string> Read(const std::string& select) {
        for (int attempt = 0;; ++attempt) {
            try {
                return Rows(select);
            } catch (const EDatabaseError& failure) {
                if (attempt == 100 || failure.Message().find("already opened") == std::string::npos) throw;
                data_->SQLConnection1.Close();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }
};

}  // namespace tarnwick::import::testing
