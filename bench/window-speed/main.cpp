// Window speed benchmark: one large PRODUCT file (150 000 records by default, none of them in the
// table yet) imported by the window on Qt's offscreen platform, clicked "2.檔案列表", and by an
// unattended --list run, each on a fresh copy of the same store database, alternately, three
// times each. Prints the seconds of every run, the best of each side and their ratio.
//
// Usage: bench_window_speed [records]

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "SamplePackets.h"
#include "app/CommandLine.h"
#include "app/FormTarnwick.h"
#include "import/ImportData.h"
#include "import/TableRules.h"
#include "platform/ExecutablePath.h"
#include "sqlfb/TestStore.h"

using namespace tarnwick;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double ListRun(const std::string& storeDir) {
    import::TImportData data(storeDir);
    const import::TRuleTable rules = import::MakeStoreRules(data);
    std::ostringstream out, err;
    const auto started = Clock::now();
    const int code = app::RunUnattended(app::TLaunchMode::List, rules, app::WalkHooksFor(data), storeDir, out, err);
    const double seconds = Seconds(started);
    if (code != 0) std::cerr << "--list ended with " << code << ": " << err.str() << '\n';
    return seconds;
}

double WindowRun(const std::string& storeDir) {
    import::TImportData data(storeDir);
    const import::TRuleTable rules = import::MakeStoreRules(data);
    app::TFormTarnwick form(rules, storeDir, "Tarnwick");
    form.Workflow().SetWalkHooks(app::WalkHooksFor(data));
    form.PresentBox = [](auto, const QString& caption, const QString& text) {
        std::cerr << caption.toStdString() << ": " << text.toStdString() << '\n';
    };
    form.show();
    QApplication::processEvents();
    const auto started = Clock::now();
    form.SpeedButton4->click();
    // The window's own event loop runs meanwhile, as in the program.
    QEventLoop loop;
    QTimer poll;
    poll.callOnTimeout([&] {
        if (!form.ChainRunning()) loop.quit();
    });
    poll.start(20);
    loop.exec();
    return Seconds(started);
}

}  // namespace

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::atoi(argv[1]) : 150000;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    tarnwick::testing::TestStore store;
    const std::string storeDir = store.Folder() + "/";
    fs::create_directories(storeDir + "download");
    fs::copy_file(platform::ExecutableDir() + "lantrel", storeDir + "Lantrel.exe");
    const std::string seed = storeDir + "SEED.FDB";
    fs::copy_file(store.Database(), seed);
    const sampledata::TTable& product = sampledata::StoreTable("PRODUCT");
    const std::string xml = sampledata::PacketXml(product, sampledata::SampleRows(product, records, 1, 6));
    const std::string file = storeDir + "download/HQ__PRODUCT__1.XML";

    std::printf("one PRODUCT file of %d records, fresh store database before each run\n", records);
    double bestList = 1e9, bestWindow = 1e9;
    for (int trial = 1; trial <= 3; ++trial) {
        for (const bool window : {false, true}) {
            fs::copy_file(seed, store.Database(), fs::copy_options::overwrite_existing);
            sampledata::WriteFile(file, xml);
            const double seconds = window ? WindowRun(storeDir) : ListRun(storeDir);
            std::printf("  %-7s %7.2f s  %8.0f records/s\n", window ? "window" : "--list", seconds, records / seconds);
            std::fflush(stdout);
            (window ? bestWindow : bestList) = std::min(window ? bestWindow : bestList, seconds);
        }
    }
    std::printf("best: --list %.2f s, window %.2f s; the window takes %.1f%% of --list's time\n", bestList, bestWindow,
                100.0 * bestWindow / bestList);
    return 0;
}
