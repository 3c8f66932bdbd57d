#include "platform/ProgramStart.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace tarnwick::platform {

namespace {

constexpr const char* kReadyVariable = "MORVANE_READY_FD";

class Pipe {
public:
    Pipe() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
        // Keep both ends above the standard descriptors: the child replaces descriptor 0.
        for (int& fd : fds_) {
            if (fd >= 0 && fd < 3) {
                const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
                ::close(fd);
                fd = moved;
            }
        }
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    bool Ok() const { return fds_[0] >= 0 && fds_[1] >= 0; }
    int Read() const { return fds_[0]; }
    int Write() const { return fds_[1]; }
    void CloseRead() { CloseEnd(0); }
    void CloseWrite() { CloseEnd(1); }

private:
    void CloseEnd(int i) {
        if (fds_[i] >= 0) ::close(fds_[i]);
        fds_[i] = -1;
    }
    int fds_[2];
};

// Reads until end of file or the deadline. Answers what was read (at most a few bytes matter).
std::string ReadUntilClosed(int fd, std::chrono::steady_clock::time_point deadline) {
    std::string got;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return got;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return got;
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return got;  // end of file: every write end is closed
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

std::vector<std::string> SplitAtBlanks(const std::string& text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// 0 when `path` names a regular file that we may execute, else the error number of why not.
int ExecutableError(const std::string& path) {
    struct stat st {};
    if (path.empty()) return ENOENT;
    if (::stat(path.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EACCES;
    return ::access(path.c_str(), X_OK) == 0 ? 0 : errno;
}

}  // namespace

bool IsExecutableFile(const std::string& path) { return ExecutableError(path) == 0; }

// The descriptor a started program finds its ready pipe on: the first after the standard three.
constexpr int kReadyDescriptor = 3;

bool StartProgram(const std::string& program, const std::vector<std::string>& args,
                  std::chrono::milliseconds readyTimeout, int* error) {
    int ignored = 0;
    int& reason = error != nullptr ? *error : ignored;
    reason = ExecutableError(program);
    if (reason != 0) return false;
    Pipe ready;  // closed by the program when ready, or with its exit
    if (!ready.Ok()) {
        reason = errno != 0 ? errno : EMFILE;
        return false;
    }

    std::vector<std::string> env;
    const std::string prefix = std::string(kReadyVariable) + "=";
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
    env.push_back(prefix + std::to_string(kReadyDescriptor));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The program starts in a session of its own, reading /dev/null. Descriptors opened without
    // close-on-exec (by the database client, for one) would let it hold our files for as long as
    // it runs: it gets the standard three and the ready pipe, nothing else. The signal mask
    // survives exec: a program started while we keep SIGTERM and SIGINT blocked for our own stop
    // handling would otherwise never see them (a shutdown, a unit's stop, the clerk's Ctrl+C).
    // The spawn shares our memory until the exec instead of copying it, so the start costs the
    // same however much the import holds.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    sigset_t none, piped;
    ::sigemptyset(&none);
    ::sigemptyset(&piped);
    ::sigaddset(&piped, SIGPIPE);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &piped);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, ready.Write(), kReadyDescriptor);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, kReadyDescriptor + 1);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        reason = spawned;
        return false;
    }
    // Reaped the moment it ends, so that it never stays behind as our zombie; once we end first,
    // init adopts it. Without a thread to spare the start still counts: a program that ends
    // before we do then waits as our zombie until we end.
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
    }
    ready.CloseWrite();
    ReadUntilClosed(ready.Read(), std::chrono::steady_clock::now() + readyTimeout);
    return true;
}

int WinExec(const std::string& commandLine, int /*showState*/,
            std::chrono::milliseconds readyTimeout) {
    for (std::size_t end = commandLine.find(' '); ; end = commandLine.find(' ', end + 1)) {
        const std::string program = commandLine.substr(0, end);
        if (IsExecutableFile(program)) {
            const auto args =
                end == std::string::npos ? std::vector<std::string>{} : SplitAtBlanks(commandLine.substr(end + 1));
            return StartProgram(program, args, readyTimeout) ? 33 : 0;
        }
        if (end == std::string::npos) return 2;
    }
}

}  // namespace tarnwick::platform
