// What an unattended nightly run relies on, with the program run as a timer runs it: the bound
// on the wait for the download program, and the window locks a timer's run and the clerk's
// desktop share.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/StoreFixture.h"
#include "app/RunMetrics.h"
#include "app/Workflow.h"
#include "platform/WindowLock.h"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using testing::Exists;
using testing::ReadFile;
using testing::WriteFile;

class NightlyRunTest : public testing::StoreFixture {
protected:
    NightlyRunTest() {
        InstallSiblings();
        fs::copy_file(platform::ExecutableDir() + "tarnwick", Store() + "tarnwick");
    }
    static int Shell(const std::string& command) {
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    static std::string Quote(const std::string& text) { return "'" + text + "'"; }
    // Runs the store's program with `args` under `env`; answers its exit code.
    int Tarnwick(const std::string& args, const std::string& env = "") {
        return Shell("cd " + Quote(Store()) + " && " + env + " ./tarnwick " + args + " > " + Quote(Root() + "out") +
                     " 2> " + Quote(Root() + "err"));
    }
    std::string Err() const { return ReadFile(Root() + "err"); }
    // The process running the store's program `name` (0: none).
    pid_t Running(const std::string& name) const {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::error_code error;
            const auto exe = fs::read_symlink(entry.path() / "exe", error);
            if (!error && exe == Store() + name) return static_cast<pid_t>(std::stol(entry.path().filename()));
        }
        return 0;
    }
    struct stat info_ {};
    void StopDownloadProgram() {
        if (const pid_t download = Running("Scrivel.exe")) ::kill(download, SIGKILL);
    }
};

// A download program that never closes its window: the run ends after the bound with exit 6,
// imports nothing, leaves download/ and outbox/ as they were and starts no hand-off.
TEST_F(NightlyRunTest, TheDownloadWaitEndsAfterItsBound) {
    WriteFile(Download() + "HQ__NONE__1.XML", "x");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Tarnwick("--run --download-wait 1", "SCRIVEL_DELAY_MS=60000"), 6) << Err();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(Running("Scrivel.exe") != 0) << "the download program is not Tarnwick's to end";
    StopDownloadProgram();
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_EQ(Err(), DownloadWaitText(std::chrono::seconds(1)) + "\n");
    EXPECT_TRUE(Exists(Download() + "HQ__NONE__1.XML"));
    EXPECT_FALSE(HandedOff());
    const std::string history = ReadFile(Store() + "import.log");
    EXPECT_NE(history.find("\tend\twarning\t6\t0\tno\tThe download program Scrivel.exe still had its window after 1 seconds"),
              std::string::npos)
        << history;
}

// The bound belongs to --run alone and takes whole seconds.
TEST_F(NightlyRunTest, TheDownloadWaitOptionIsCheckedAtTheStart) {
    for (const std::string args : {"--list --download-wait 5", "--check --download-wait 5", "--download-wait 5",
                                   "--run --download-wait", "--run --download-wait 1.5", "--run --download-wait -1"})
        EXPECT_EQ(Tarnwick(args), 64) << args;
    EXPECT_FALSE(Exists(Store() + "import.log"));
}

// A timer's run (a system service: no XDG_RUNTIME_DIR) while the clerk's desktop has the download
// program open: the run sees its window, starts no second one, and lists download/ only once it
// has gone, so a file that arrives meanwhile is imported by this run.
TEST_F(NightlyRunTest, ATimersRunWaitsForTheDownloadProgramOfTheDesktop) {
    const testing::TTempFolder desktop("tarnwick-desktop");
    ASSERT_EQ(Shell("cd " + Quote(Store()) + " && XDG_RUNTIME_DIR=" + Quote(desktop.Path()) +
                    " SCRIVEL_DELAY_MS=2500 ./Scrivel.exe AD > /dev/null 2>&1 &"),
              0);
    for (int i = 0; i < 500 && !platform::FindWindowClass(Store(), "TFormScrivel"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(platform::FindWindowClass(Store(), "TFormScrivel"));
    int code = -1;
    std::thread timer([&] { code = Tarnwick("--run --download-wait 60", "env -u XDG_RUNTIME_DIR"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    WriteFile(Download() + "HQ__NONE__late.XML", "x");
    timer.join();
    EXPECT_EQ(code, 0) << Err();
    EXPECT_FALSE(Exists(Download() + "HQ__NONE__late.XML")) << "the run did not wait for the desktop's download program";
    EXPECT_TRUE(HandedOff());
    StopDownloadProgram();
}

// The installed program runs on the store it is told, from outside it: the store's download/,
// sibling programs and history are used, nothing of the program's own folder.
TEST_F(NightlyRunTest, TheProgramRunsOnTheStoreItIsGiven) {
    fs::remove(Store() + "tarnwick");
    WriteFile(Download() + "HQ__NONE__1.XML", "x");
    const std::string program = Quote(platform::ExecutableDir() + "tarnwick");
    EXPECT_EQ(Shell("cd / && " + program + " --list --store " + Quote(Store()) + " > " + Quote(Root() + "out") + " 2> " +
                    Quote(Root() + "err")),
              0)
        << Err();
    EXPECT_FALSE(Exists(Download() + "HQ__NONE__1.XML"));
    EXPECT_TRUE(HandedOff());
    EXPECT_NE(ReadFile(Store() + "import.log").find("\tend\tcomplete\t0\t1\tyes\t"), std::string::npos);
    EXPECT_FALSE(Exists(platform::ExecutableDir() + "import.log"));
    for (const std::string args : {"--list --store", "--help --store /", "--list --store /no/such/folder"})
        EXPECT_EQ(Shell(program + " " + args + " > /dev/null 2>&1"), 64) << args;
    EXPECT_EQ(Shell(program + " --version > " + Quote(Root() + "out")), 0);
    EXPECT_EQ(ReadFile(Root() + "out").rfind("tarnwick ", 0), 0u);
}

// The metrics file of a run: written at the end of --run and --list, never by --check; the latest
// complete run's end time outlives the runs that did not complete; a folder that is not there is
// said once on stderr and changes nothing else.
TEST_F(NightlyRunTest, EachRunLeavesItsMetricsForTheMonitoring) {
    const testing::TTempFolder metrics("tarnwick-metrics");
    const std::string file = MetricsFilePath(metrics.Path(), Store().substr(0, Store().size() - 1));
    const std::string option = " --metrics-dir " + Quote(metrics.Path());
    WriteFile(Download() + "HQ__NONE__1.XML", "x");
    EXPECT_EQ(Tarnwick("--check" + option), 0) << Err();
    EXPECT_FALSE(Exists(file));

    EXPECT_EQ(Tarnwick("--list" + option), 0) << Err();
    const std::string complete = ReadFile(file);
    const std::string store = "store=\"" + Store().substr(0, Store().size() - 1) + "\"";
    EXPECT_NE(complete.find("tarnwick_run_exit_code{" + store + "} 0\n"), std::string::npos) << complete;
    EXPECT_NE(complete.find("tarnwick_run_result{" + store + ",result=\"complete\"} 1\n"), std::string::npos);
    EXPECT_NE(complete.find("tarnwick_run_files_deleted{" + store + "} 1\n"), std::string::npos);
    const auto lastLine = [](const std::string& text) {
        const auto at = text.find("tarnwick_last_complete_run_end_time_seconds{");
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    ASSERT_NE(lastLine(complete), "");
    EXPECT_EQ(::stat(file.c_str(), &info_), 0);
    EXPECT_EQ(info_.st_mode & 0777, 0644u) << "node_exporter reads it under its own account";

    fs::remove_all(Download());
    EXPECT_EQ(Tarnwick("--list" + option), 2) << Err();
    const std::string warning = ReadFile(file);
    EXPECT_NE(warning.find("tarnwick_run_result{" + store + ",result=\"warning\"} 1\n"), std::string::npos) << warning;
    EXPECT_EQ(lastLine(warning), lastLine(complete));
    for (const auto& entry : fs::directory_iterator(metrics.Path()))
        EXPECT_EQ(entry.path().extension(), ".prom") << "left behind: " << entry.path();

    fs::create_directories(Download());
    WriteFile(Download() + "HQ__NONE__2.XML", "x");
    EXPECT_EQ(Tarnwick("--list --metrics-dir " + Quote(Root() + "no-such-folder")), 0) << Err();
    EXPECT_EQ(Err().find("The run's metrics cannot be written to " + Root() + "no-such-folder/tarnwick-"), 0u) << Err();
    EXPECT_EQ(Err().find("The run's metrics", 1), std::string::npos) << "said more than once: " << Err();
    EXPECT_FALSE(Exists(Download() + "HQ__NONE__2.XML"));
}

// Labels keep the text format whatever the store's path and the table's name hold.
TEST(RunMetricsTest, FiguresPerTableWithLabelsEscaped) {
    TRunMetrics metrics;
    metrics.Store = "/srv/a \"b\" \\c";
    metrics.ExitCode = 3;
    AddRows(metrics, {{1, "PRODUCT", "/x/HQ__PRODUCT__1.XML", "keyed", 10, 4, 5, 0, 1, 0.1, false},
                      {2, "PRODUCT", "/x/HQ__PRODUCT__2.XML", "keyed", 5, 5, 0, 0, 0, 0.1, false},
                      {3, "PSALE_MASTER", "/x/HQ__PSALE_MASTER__1.XML", "bill", 7, 7, 0, 0, 0, 0.1, true}});
    const std::string text = MetricsText(metrics, 12.5);
    const std::string store = "store=\"/srv/a \\\"b\\\" \\\\c\"";
    EXPECT_NE(text.find("tarnwick_run_records{" + store + ",table=\"PRODUCT\",outcome=\"read\"} 15\n"), std::string::npos) << text;
    EXPECT_NE(text.find("tarnwick_run_records{" + store + ",table=\"PRODUCT\",outcome=\"refused\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("tarnwick_run_records{" + store + ",table=\"PSALE_MASTER\",outcome=\"inserted\"} 7\n"), std::string::npos);
    EXPECT_NE(text.find("tarnwick_run_files{" + store + "} 3\n"), std::string::npos);
    EXPECT_NE(text.find("tarnwick_run_result{" + store + ",result=\"complete\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("tarnwick_last_complete_run_end_time_seconds{" + store + "} 12.500\n"), std::string::npos);
    EXPECT_NE(MetricsFilePath("/m", "/srv/a b"), MetricsFilePath("/m", "/srv/a_b"));
}

}  // namespace
}  // namespace tarnwick::app
