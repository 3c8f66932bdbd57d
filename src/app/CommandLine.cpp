#include "app/CommandLine.h"

#include <algorithm>

#include "app/ConsoleView.h"
#include "app/RunMetrics.h"
#include "app/Workflow.h"
#include "import/WorkList.h"

namespace tarnwick::app {

namespace {

double SecondsSinceEpoch() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

TLaunchMode ParseCommandLine(const std::vector<std::string>& args) {
    if (args.empty()) return TLaunchMode::Window;
    if (args.size() > 1) return TLaunchMode::Invalid;
    if (args[0] == "--run") return TLaunchMode::Run;
    if (args[0] == "--list") return TLaunchMode::List;
    if (args[0] == "--check") return TLaunchMode::Check;
    if (args[0] == "--help" || args[0] == "-h") return TLaunchMode::Help;
    if (args[0] == "--version") return TLaunchMode::Version;
    return TLaunchMode::Invalid;
}

bool TakeOption(std::vector<std::string>& args, std::string_view option) {
    const auto before = args.size();
    std::erase(args, option);
    return args.size() != before;
}

std::optional<std::string> TakeValueOption(std::vector<std::string>& args, std::string_view option) {
    const auto at = std::find(args.begin(), args.end(), option);
    if (at == args.end()) return std::nullopt;
    if (at + 1 == args.end()) {
        args.erase(at);
        return std::string();
    }
    std::string value = *(at + 1);
    args.erase(at, at + 2);
    return value;
}

std::optional<long> TakeSecondsOption(std::vector<std::string>& args, std::string_view option) {
    const auto value = TakeValueOption(args, option);
    if (!value) return std::nullopt;
    if (!value->empty() && value->size() <= 9 && value->find_first_not_of("0123456789") == std::string::npos)
        return std::stol(*value);
    return -1;
}

std::string VersionText() {
#ifdef TARNWICK_VERSION
    return std::string("tarnwick ") + TARNWICK_VERSION + "\n";
#else
    return "tarnwick (version unknown)\n";
#endif
}

const char* UsageText() {
    return "Usage: tarnwick [--run | --list | --check | --help | --version] [--store DIR]\n"
           "                [--commit-each-record] [--download-wait SECONDS] [--metrics-dir DIR]\n"
           "\n"
           "Imports the data packet files of the store folder's download/ folder into the store\n"
           "database, deletes them and starts the hand-off program Lantrel.exe of the store.\n"
           "The store folder is DIR (--store), else the folder of the program itself.\n"
           "\n"
           "  (none)   open the window; click \"1.資料下載\" or \"2.檔案列表\"\n"
           "  --run    unattended: start Scrivel.exe, wait for it, then list, import, clear, hand off\n"
           "  --list   unattended: start at the file list (no download)\n"
           "  --check  dry run on the files already in download/: every rule runs inside one\n"
           "           transaction that is rolled back; nothing is written, deleted or started.\n"
           "           Lists each record the database would refuse. Exit code 0 all would\n"
           "           import, 3 some would be refused, 1 the chain would stop (message on stderr)\n"
           "  --help   show this text\n"
           "  --version  show the program's version\n"
           "  --commit-each-record  with --run or --list: commit every record on its own instead of\n"
           "           a file at a time (keyed files and bills in batches)\n"
           "  --download-wait SECONDS  with --run: stop (exit 6) when Scrivel.exe still has its\n"
           "           window after that long, importing nothing (default 3600; 0 waits for ever)\n"
           "  --metrics-dir DIR  with --run or --list: at the end, write the run's figures for\n"
           "           node_exporter's textfile collector to DIR/tarnwick-<store>.prom\n"
           "\n"
           "Unattended runs print one line per work-list row and what each rule wrote, then a\n"
           "summary table; every run is recorded in import.log beside the program.\n"
           "Exit codes: 0 the chain reached the hand-off stage; 1 a failure (its message on\n"
           "stderr); 2 a warning that stopped the chain, such as a missing download folder (on\n"
           "stderr); 3 the chain reached the hand-off stage, but the database refused records\n"
           "(kept in rejected/; the warning on stderr); 4 the files were imported and deleted, but\n"
           "the hand-off program could not be started (the reason on stderr); 5 the download program\n"
           "could not be started, the files already in download/ were imported (on stderr); 6 the\n"
           "download program still ran when the wait ended, nothing was touched; 7 run as root on a\n"
           "store folder another account owns, nothing was touched; 64 a bad command line; 75\n"
           "another import of this store was running, nothing was touched (on stderr); 130 or 143\n"
           "stopped by SIGINT or SIGTERM: the open transaction was rolled back and the files stay\n"
           "in download/.\n";
}

TWalkHooks WalkHooksFor(import::TImportData& data) {
    return {[&data] { data.WalkStarted(); }, [&data] { return data.RefusalWarning(); },
            [&data] { return data.FailurePlace(); }};
}

std::vector<std::string> WouldRefuseLines(const import::TRejectedRecords& rejected) {
    std::vector<std::string> lines;
    for (const auto& refusal : rejected.Listed()) {
        std::string message = refusal.Message;
        for (char& c : message)
            if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        lines.push_back("would be refused: " + std::string(import::FileNameOf(refusal.Path)) + ", record " +
                        std::to_string(refusal.RecordNumber) + ", " + refusal.KeyText + ": " + message);
    }
    return lines;
}

int RunUnattended(TLaunchMode mode, const import::TRuleTable& rules, const TWalkHooks& hooks,
                  const std::string& storeDir, std::ostream& out, std::ostream& err,
                  const TUnattendedOptions& options) {
    TConsoleView view(out, err, options.LiveProgress);
    TWorkflow workflow(view, rules, storeDir);
    workflow.SetWalkHooks(hooks);
    TRunHistory history(storeDir);
    history.SetOnNotWritten([&view](const std::string& text) { view.SayHistoryNotWritten(text); });
    const char* how = mode == TLaunchMode::Run ? "run" : mode == TLaunchMode::Check ? "check" : "list";
    workflow.SetHistory(&history, how);
    workflow.SetExitCodeSource([&view] { return view.ExitCode(); });
    workflow.SetDryRun(mode == TLaunchMode::Check);
    workflow.SetDownloadWaitLimit(options.DownloadWaitLimit);
    const double started = SecondsSinceEpoch();
    workflow.Click(mode == TLaunchMode::Run ? &TWorkflow::SpeedButton1Click : &TWorkflow::SpeedButton4Click);
    if (!workflow.Rows().empty()) WriteSummary(out, workflow.Rows());
    if (mode == TLaunchMode::Check && options.WouldRefuse)
        for (const std::string& line : options.WouldRefuse()) out << line << '\n';
    out << std::flush;
    // A dry run leaves no trace; the others tell the monitoring how they ended.
    if (!options.MetricsDir.empty() && mode != TLaunchMode::Check) {
        TRunMetrics metrics;
        metrics.Store = storeDir.size() > 1 && storeDir.back() == '/' ? storeDir.substr(0, storeDir.size() - 1) : storeDir;
        metrics.Started = started;
        metrics.Ended = SecondsSinceEpoch();
        metrics.ExitCode = view.ExitCode();
        metrics.FilesDeleted = workflow.LastEnd().FilesDeleted;
        AddRows(metrics, workflow.Rows());
        if (const std::string failure = WriteMetricsFile(options.MetricsDir, metrics); !failure.empty())
            err << failure << std::endl;
    }
    return view.ExitCode();
}

}  // namespace tarnwick::app
