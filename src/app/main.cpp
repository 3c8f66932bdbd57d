// Program entry: without an argument the main window and its message loop; --run and --list
// the same chain unattended, without a window; --help the usage text; --store DIR the store
// folder (else the program's own folder). The import's data side
// (connection, datasets) and the rule table live here for as long as the window or the run.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/AppText.h"
#include "app/CommandLine.h"
#include "import/ImportData.h"
#include "import/TableRules.h"
#include "base/StopRequest.h"
#include "platform/ExecutablePath.h"
#include "platform/StopSignals.h"
#include "platform/StoreFolder.h"
#include "platform/StoreOwner.h"

#ifdef TARNWICK_WITH_WINDOW
#include <QApplication>

#include "app/FormTarnwick.h"
#include "data/sql/SQLConnection.h"
#endif

int main(int argc, char** argv) {
    using namespace tarnwick;
    // Before any thread or library starts: SIGTERM and SIGINT reach only the watch below.
    platform::TStopSignals::Block();
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool commitEachRecord = app::TakeOption(args, app::kCommitEachRecord);
    const std::optional<long> downloadWait = app::TakeSecondsOption(args, app::kDownloadWait);
    const std::optional<std::string> store = app::TakeValueOption(args, app::kStore);
    const std::optional<std::string> metricsDir = app::TakeValueOption(args, app::kMetricsDir);
    app::TLaunchMode mode = app::ParseCommandLine(args);
    if (store && (store->empty() || mode == app::TLaunchMode::Help || mode == app::TLaunchMode::Version))
        mode = app::TLaunchMode::Invalid;
    if (commitEachRecord && mode != app::TLaunchMode::Run && mode != app::TLaunchMode::List)
        mode = app::TLaunchMode::Invalid;
    // The nightly unit passes the metrics folder; a dry run takes it and writes nothing.
    if (metricsDir && (metricsDir->empty() || (mode != app::TLaunchMode::Run && mode != app::TLaunchMode::List &&
                                               mode != app::TLaunchMode::Check)))
        mode = app::TLaunchMode::Invalid;
    if (downloadWait && (mode != app::TLaunchMode::Run || *downloadWait < 0)) mode = app::TLaunchMode::Invalid;
    switch (mode) {
        case app::TLaunchMode::Help:
            std::cout << app::UsageText();
            return 0;
        case app::TLaunchMode::Version:
            std::cout << app::VersionText();
            return 0;
        case app::TLaunchMode::Invalid:
            std::cerr << app::UsageText();
            return app::kExitUsage;
        default:
            break;
    }
    if (store) {
        std::error_code error;
        if (!std::filesystem::is_directory(*store, error)) {
            std::cerr << "tarnwick: the store folder " << *store << " does not exist" << std::endl;
            return app::kExitUsage;
        }
        platform::SetStoreFolder(*store);
    }
    // Before anything of the store is opened or created.
    if (const std::string refusal = platform::RootOnOthersStoreText(platform::StoreFolder()); !refusal.empty()) {
        std::cerr << refusal << std::endl;
        return app::kExitRootOnOthersStore;
    }
    switch (mode) {
        case app::TLaunchMode::Help:
        case app::TLaunchMode::Version:
        case app::TLaunchMode::Invalid:
            break;
        case app::TLaunchMode::Run:
        case app::TLaunchMode::List:
        case app::TLaunchMode::Check: {
            const std::string storeDir = platform::StoreFolder();
            import::TImportData data(storeDir);
            data.SetCommitEachRecord(commitEachRecord);
            if (mode == app::TLaunchMode::Check) data.StartDryRun();
            const import::TRuleTable rules = import::MakeStoreRules(data);
            app::TUnattendedOptions options;
            options.LiveProgress = ::isatty(STDOUT_FILENO) == 1;
            if (metricsDir) options.MetricsDir = *metricsDir;
            if (downloadWait) options.DownloadWaitLimit = std::chrono::seconds(*downloadWait);
            options.WouldRefuse = [&data] { return app::WouldRefuseLines(data.Rejected()); };
            const platform::TStopSignals stopSignals([](int signal) { RequestStop(signal); });
            const int code = app::RunUnattended(mode, rules, app::WalkHooksFor(data), storeDir, std::cout, std::cerr, options);
            if (mode == app::TLaunchMode::Check) data.EndDryRun();
            return code;
        }
        case app::TLaunchMode::Window:
            break;
    }
#ifdef TARNWICK_WITH_WINDOW
    QApplication application(argc, argv);
    const std::string storeDir = platform::StoreFolder();
    import::TImportData data(storeDir);
    const import::TRuleTable rules = import::MakeStoreRules(data);
    // The data layer says it is busy from the chain's thread; the cursor changes on the window's.
    sql::TBusyCursor::SetHook([](bool busy) {
        QMetaObject::invokeMethod(qApp, [busy] {
            if (busy)
                QApplication::setOverrideCursor(Qt::WaitCursor);
            else
                QApplication::restoreOverrideCursor();
        }, Qt::QueuedConnection);
    });
    app::TFormTarnwick form(rules, storeDir, std::string(app::kProgramTitle));
    form.Workflow().SetWalkHooks(app::WalkHooksFor(data));
    app::TRunHistory history(storeDir);
    history.SetOnNotWritten([&form](const std::string& text) {
        std::cerr << text << std::endl;
        QMetaObject::invokeMethod(&form, [&form, text] {
            form.PresentBox(app::TFormTarnwick::TBox::Warning, QString::fromStdString(std::string(app::kWarningCaption)),
                            QString::fromStdString(text));
        }, Qt::QueuedConnection);
    });
    form.Workflow().SetHistory(&history, "window");
    // A running chain stops first; an idle window ends at once (with 128 + the signal).
    const platform::TStopSignals stopSignals([&form](int signal) {
        RequestStop(signal);
        QMetaObject::invokeMethod(&form, [&form, signal] { form.SignalArrived(signal); }, Qt::QueuedConnection);
    });
    form.show();
    const int code = application.exec();
    sql::TBusyCursor::SetHook(nullptr);
    return code;
#else
    std::cerr << "tarnwick: built without its window; use --run, --list or --check\n";
    return app::kExitUsage;
#endif
}
