#pragma once
// The figures of a run for node_exporter's textfile collector: one file per store,
// tarnwick-<store>.prom in the metrics folder, replaced whole (written beside, then renamed) at
// the end of every run, so a scrape never reads half a file. Filled from what the run knows at
// its end; the writer knows nothing of the workflow.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "import/ImportView.h"

namespace tarnwick::app {

// What one table got over all files of the run.
struct TTableFigures {
    long Read = 0, Inserted = 0, Updated = 0, Skipped = 0, Refused = 0;
};

struct TRunMetrics {
    std::string Store;          // the store folder, without a trailing "/"; the label store="..."
    double Started = 0;         // seconds since the epoch
    double Ended = 0;
    int ExitCode = 0;           // the unattended run's exit code
    int Files = 0;              // files a rule imported (or tried to)
    int FilesDeleted = 0;       // files the clear stage deleted
    std::map<std::string, TTableFigures> Tables;  // by table name
};

// The result word of an exit code: complete (0, 3), failure (1), warning (2), hand-off (4: not
// started), download (5: not started, what download/ held was imported), timeout (6: the download
// wait), root (7), usage (64), busy (75), stopped (130, 143: SIGINT, SIGTERM).
std::string RunResultOfExitCode(int exitCode);
// Adds each row's figures to its table's and counts the files.
void AddRows(TRunMetrics& metrics, const std::vector<import::TRowResult>& rows);

// The file's text in the Prometheus text format. `lastComplete`: the end time of the latest
// complete run, this one when it is complete.
std::string MetricsText(const TRunMetrics& metrics, std::optional<double> lastComplete);
// The file of the store in `folder` ("tarnwick-<store as a name>.prom").
std::string MetricsFilePath(const std::string& folder, const std::string& store);
// Writes the store's file in `folder`, keeping the latest complete run's end time of the file it
// replaces when this run is not complete. Empty on success, else the text to tell once: the run
// itself is not affected.
std::string WriteMetricsFile(const std::string& folder, const TRunMetrics& metrics);

}  // namespace tarnwick::app
