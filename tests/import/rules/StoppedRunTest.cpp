// The real program stopped by SIGTERM or SIGINT: in the middle of a large full-replace file and
// during the wait for the download program. It ends within a few seconds with 128 + the signal's
// number, says so, rolls back the open transaction (the table keeps its old rows), keeps the
// files, starts no hand-off and writes the history's end line; a run afterwards ends exactly as
// one never interrupted.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "ProgramFixture.h"

namespace tarnwick::import::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class StoppedRunTest : public ProgramStore {
protected:
    // The exit code, and how long the program took to end after `signal` was sent.
    std::pair<int, double> Signal(pid_t child, int signal) {
        ::kill(child, signal);
        const auto sent = Clock::now();
        int status = 0;
        ::waitpid(child, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                std::chrono::duration<double>(Clock::now() - sent).count()};
    }
    std::vector<std::string> Sales() { return Read("SELECT * FROM PROD_SALE ORDER BY 1"); }
    std::string LastHistoryLine() {
        const std::vector<std::string> lines = LogLines(store_.Folder() + "/import.log");
        return lines.empty() ? std::string() : lines.back();
    }
};

TEST_F(StoppedRunTest, ASignalStopsTheRunWholeAndARerunConverges) {
    // Large enough that the run is still in the file when the signal comes, however fast it writes.
    constexpr int kSales = 150000;
    data_->SQLConnection1.ExecuteStatement(
        "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 3000) DO BEGIN "
        "INSERT INTO PROD_SALE (SALE_ID, PROD_ID) VALUES (-:I, 'old'); I = I + 1; END END",
        nullptr);
    const sampledata::TTable& sale = sampledata::StoreTable("PROD_SALE");
    const std::string saleXml = sampledata::PacketXml(sale, sampledata::SampleRows(sale, kSales, 1, 5));
    const std::vector<std::string> oldSales = Sales();
    const std::string file = download_ + "HQ__PROD_SALE__1.XML";
    sampledata::WriteFile(file, saleXml);

    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        const pid_t child = Start("--list");
        ASSERT_TRUE(WaitFor(child, "PROD_SALE  HQ__PROD_SALE__1.XML")) << ReadAll(Out());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto [code, seconds] = Signal(child, signal);
        const std::string out = ReadAll(Out());
        if (out.find("PROD_SALE: read") != std::string::npos) {
            std::printf("  (the run had ended first)\n");
            continue;
        }
        EXPECT_EQ(code, 128 + signal) << out;
        EXPECT_LT(seconds, 5.0);
        const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
        EXPECT_NE(out.find("Stopped by " + name + ": the open transaction was rolled back"), std::string::npos) << out;
        EXPECT_EQ(out.find("connection shutdown"), std::string::npos) << out;
        EXPECT_EQ(Sales(), oldSales);
        EXPECT_TRUE(fs::exists(file));
        EXPECT_FALSE(fs::exists(store_.Folder() + "/handoff.log"));
        EXPECT_NE(LastHistoryLine().find("\tend\tstopped\t" + std::to_string(128 + signal) + "\t0\tno\tStopped by " + name),
                  std::string::npos)
            << LastHistoryLine();
    }

    // Stopped during the wait for the download program: nothing was listed or touched.
    ::setenv("SCRIVEL_DELAY_MS", "5000", 1);
    const pid_t waiting = Start("--run");
    ::unsetenv("SCRIVEL_DELAY_MS");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const auto [code, seconds] = Signal(waiting, SIGTERM);
    EXPECT_EQ(code, 143) << ReadAll(Out());
    EXPECT_LT(seconds, 5.0);
    EXPECT_NE(LastHistoryLine().find("\tend\tstopped\t143\t"), std::string::npos) << LastHistoryLine();
    EXPECT_TRUE(fs::exists(file));

    const pid_t rerun = Start("--list");
    int status = 0;
    ::waitpid(rerun, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(Out());
    EXPECT_EQ(Sales().size(), static_cast<std::size_t>(kSales));
    EXPECT_TRUE(fs::is_empty(download_));
}

// A busy window under a real X server: "2.檔案列表" clicked as a clerk clicks it (xdotool), then
// SIGTERM in the middle of the full-replace file. The window ends with 143 within a few seconds,
// the table keeps its old rows, the file stays and the history's end line says "stopped".
TEST_F(StoppedRunTest, ABusyWindowStopsOnSigterm) {
    if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "Xvfb and xdotool are not installed (tools/install-deps installs them)";
    // Large enough that the import is still writing when the signal comes, however fast it writes.
    constexpr int kSales = 120000;
    data_->SQLConnection1.ExecuteStatement(
        "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 3000) DO BEGIN "
        "INSERT INTO PROD_SALE (SALE_ID, PROD_ID) VALUES (-:I, 'old'); I = I + 1; END END",
        nullptr);
    const sampledata::TTable& sale = sampledata::StoreTable("PROD_SALE");
    const std::vector<std::string> oldSales = Sales();
    const std::string file = download_ + "HQ__PROD_SALE__1.XML";
    sampledata::WriteFile(file, sampledata::PacketXml(sale, sampledata::SampleRows(sale, kSales, 1, 5)));
    data_->SQLConnection1.Close();

    // A display of our own.
    int display = 90 + ::getpid() % 400;
    while (fs::exists("/tmp/.X" + std::to_string(display) + "-lock")) ++display;
    const std::string name = ":" + std::to_string(display);
    const pid_t server = ::fork();
    if (server == 0) {
        ::freopen("/dev/null", "w", stderr);
        ::execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 100 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(display)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const pid_t window = ::fork();
    if (window == 0) {
        const std::string program = store_.Folder() + "/tarnwick";
        const int out = ::open(Out().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::setenv("DISPLAY", name.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // Under the leak checker: Qt's X11 plugin allocates inside GLib and D-Bus, whose frames
        // only the slow unwinder sees, so that the suppressions naming them match.
        if (const char* asan = std::getenv("ASAN_OPTIONS"))
            ::setenv("ASAN_OPTIONS", (std::string(asan) + ":fast_unwind_on_malloc=0").c_str(), 1);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const std::string xdotool = "DISPLAY=" + name + " timeout 20 xdotool";
    const int clicked = std::system((xdotool + " search --sync --onlyvisible --name FormTarnwick "
                                                "mousemove --window %1 136 25 click 1 >/dev/null 2>&1")
                                        .c_str());
    const std::string history = store_.Folder() + "/import.log";
    bool started = false;
    for (int i = 0; i < 200 && !started; ++i) {
        started = ReadAll(history).find("\tstart\twindow") != std::string::npos;
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const bool ended = LastHistoryLine().find("\tend\t") != std::string::npos;
    const auto [code, seconds] = Signal(window, SIGTERM);
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);

    EXPECT_EQ(clicked, 0);
    ASSERT_TRUE(started) << "the click did not start a chain: " << ReadAll(Out());
    if (ended) GTEST_SKIP() << "the import had ended before the signal: " << ReadAll(history);
    EXPECT_EQ(code, 143) << ReadAll(Out());
    EXPECT_LT(seconds, 5.0);
    EXPECT_EQ(Sales(), oldSales);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(store_.Folder() + "/handoff.log"));
    EXPECT_NE(LastHistoryLine().find("\tend\tstopped\t-\t0\tno\tStopped by SIGTERM"), std::string::npos)
        << LastHistoryLine();
}

}  // namespace
}  // namespace tarnwick::import::testing
