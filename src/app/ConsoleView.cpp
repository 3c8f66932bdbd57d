/*
 * Prints an unattended run's progress line by line and turns what the chain reported into an exit
 * code. Row, rule and caption lines go to `out`; warnings, failures and stops go to `err`. Each
 * print first calls ClearLive, so the redrawn live line never mixes with other text. The file
 * progress bar drives DrawLive, which redraws at most every 100 ms. Paths added through
 * AppendMemo1 decide which names get escaped in warnings and rule summaries, and WriteSummary
 * prints the closing per-file table.
 */
#include "app/ConsoleView.h"

#include <algorithm>
#include <cstdio>

#include "app/CommandLine.h"
#include "import/WorkList.h"
#include "base/Text.h"

namespace tarnwick::app {

namespace {

// An empty `from` would match at the same place forever, hence the early return. The search
// resumes after the inserted text, so a `to` that contains `from` is not replaced again.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty() || from == to) return;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

using Clock = std::chrono::steady_clock;
// The pause is skipped for the final position, so the line always ends showing the full count.
constexpr auto kRedrawPause = std::chrono::milliseconds(100);

// snprintf always ends the text with a zero, so anything past 511 characters is cut off rather
// than overflowing the buffer.
std::string Format(const char* format, auto... values) {
    char text[512];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// The table and file columns are as wide as their longest text (16 and 33 at least), so the
// number columns stay aligned.
struct TSummaryWidths {
    int Table = 16, File = 33;
};

std::string SummaryLine(const TSummaryWidths& widths, const std::string& table, const std::string& file,
                        const std::string& read, const std::string& inserted, const std::string& updated,
                        const std::string& skipped, const std::string& refused, const std::string& seconds) {
    // The text columns are left-aligned and padded to the shared widths. The six number columns
    // are right-aligned in fixed widths, so the header words fit above the figures.
    return Format("%-*s %-*s %4s %9s %8s %8s %8s %9s", widths.Table, table.c_str(), widths.File, file.c_str(),
                  read.c_str(), inserted.c_str(), updated.c_str(), skipped.c_str(), refused.c_str(),
                  seconds.c_str());
}

}  // namespace

// File names come from the download folder as they are: a name holding a line break must not
// start a line of its own in what we print.
std::string TConsoleView::WithNamesEscaped(const std::string& text) const {
    std::string shown = text;
    // Both the whole path and its bare file name are replaced, so a message quoting either form
    // prints escaped.
    for (const std::string& line : memo1_) {
        const std::string printable = PrintableName(line);
        if (printable == line) continue;
        ReplaceAll(shown, line, printable);
        const std::string name(import::FileNameOf(line));
        ReplaceAll(shown, name, PrintableName(name));
    }
    return shown;
}

// The line is drawn from the model's values after the update, not from the argument itself.
void TConsoleView::TLiveBar::SetPosition(int position) {
    model_.SetPosition(position);
    view_.DrawLive(model_.Position(), model_.Max());
}

void TConsoleView::DrawLive(int position, int max) {
    // With no known total there is no count or rate to show.
    if (!live_ || max <= 0) return;
    const auto now = Clock::now();
    if (liveShown_ && now - lastDrawn_ < kRedrawPause && position < max) return;
    lastDrawn_ = now;
    const double seconds = std::chrono::duration<double>(now - rowStarted_).count();
    std::string line = "\r" + liveTable_ + "  " + std::to_string(position) + " of " + std::to_string(max) + " records";
    // The rate is measured from RowReached, so it covers only this file. For example, 500 of 1500
    // records after 2 s gives 250 records/s and 4 s left.
    if (seconds > 0 && position > 0) {
        const double rate = position / seconds;
        line += Format("  %.0f records/s  %.0f s left", rate, (max - position) / rate);
    }
    // No newline is written; the carriage return and the erase-to-end-of-line code let the next
    // draw overwrite a longer previous line.
    out_ << line << "\x1b[K" << std::flush;
    liveShown_ = true;
}

void TConsoleView::ClearLive() {
    if (!liveShown_) return;
    out_ << "\r\x1b[K";
    liveShown_ = false;
}

void TConsoleView::SayHistoryNotWritten(const std::string& text) {
    ClearLive();
    err_ << text << std::endl;
}

namespace {

std::string SummaryFile(const import::TRowResult& row) {
    return PrintableName(import::FileNameOf(row.Path)) + (row.Failed ? " (failed)" : "");
}

}  // namespace

void WriteSummary(std::ostream& out, const std::vector<import::TRowResult>& rows) {
    TSummaryWidths widths;
    for (const import::TRowResult& row : rows) {
        widths.Table = std::max(widths.Table, static_cast<int>(row.Table.size()));
        widths.File = std::max(widths.File, static_cast<int>(SummaryFile(row).size()));
    }
    out << SummaryLine(widths, "table", "file", "read", "inserted", "updated", "skipped", "refused", "seconds") << '\n';
    import::TRowResult total;
    for (const import::TRowResult& row : rows) {
        out << SummaryLine(widths, row.Table, SummaryFile(row),
                           std::to_string(row.Read), std::to_string(row.Inserted), std::to_string(row.Updated),
                           std::to_string(row.Skipped), std::to_string(row.Refused), Format("%.2f", row.Seconds))
            << '\n';
        total.Read += row.Read;
        total.Inserted += row.Inserted;
        total.Updated += row.Updated;
        total.Skipped += row.Skipped;
        total.Refused += row.Refused;
        total.Seconds += row.Seconds;
    }
    out << SummaryLine(widths, "total", std::to_string(rows.size()) + (rows.size() == 1 ? " file" : " files"),
                       std::to_string(total.Read), std::to_string(total.Inserted), std::to_string(total.Updated),
                       std::to_string(total.Skipped), std::to_string(total.Refused), Format("%.2f", total.Seconds))
        << '\n';
    // Without the guard, a run that took 0 seconds would divide by zero.
    if (total.Seconds > 0) out << Format("%.0f records per second", total.Read / total.Seconds) << '\n';
    else out << "records per second: -\n";
    out << std::flush;
}

void TConsoleView::RowReached(int row, const std::string& table, const std::string& path,
                              import::TRowOutcome outcome) {
    ClearLive();
    liveTable_ = table;
    // The table and start time are reset here, so the live line and its rate belong to the new
    // row.
    rowStarted_ = Clock::now();
    out_ << "row " << row << "  " << (table.empty() ? "-" : PrintableName(table)) << "  "
         << PrintableName(import::FileNameOf(path));
    if (outcome == import::TRowOutcome::AlreadyDone) out_ << "  (done already)";
    if (outcome == import::TRowOutcome::NoRule) out_ << "  (no rule)";
    out_ << std::endl;
}

void TConsoleView::RuleFinished(int row, const std::string& table, const std::string& summary) {
    ClearLive();
    out_ << "row " << row << "  " << PrintableName(table) << ": " << WithNamesEscaped(summary) << std::endl;
}

void TConsoleView::SetCaption(const std::string& caption) {
    caption_ = caption;
    ClearLive();
    out_ << caption << std::endl;
}

void TConsoleView::ShowWarning(const std::string& text) {
    // Recorded warnings change the exit code; SayHistoryNotWritten deliberately does not record
    // anything.
    warnings_.push_back(text);
    ClearLive();
    err_ << WithNamesEscaped(text) << std::endl;
}

void TConsoleView::ShowNotice(TNotice notice, const std::string& text) {
    // A notice is a warning that also sets the flag ExitCode checks for that case.
    if (notice == TNotice::HandOffNotStarted) handOffFailed_ = true;
    if (notice == TNotice::AnotherImportRunning) busy_ = true;
    if (notice == TNotice::DownloadNotStarted) downloadFailed_ = true;
    ShowWarning(text);
}

void TConsoleView::ShowError(const std::string& text) {
    errors_.push_back(text);
    ClearLive();
    err_ << WithNamesEscaped(text) << std::endl;
}

void TConsoleView::ShowStopped(int signal, const std::string& text) {
    stoppedBy_ = signal;
    ClearLive();
    err_ << text << std::endl;
}

int TConsoleView::ExitCode() const {
    // Checked in priority order: busy, then failures, then a signal, then whether the hand-off was
    // reached. Signal 15 gives 143; a nonzero stop value that is not positive gives 1.
    if (busy_) return kExitBusy;
    if (!errors_.empty()) return 1;
    if (stoppedBy_ > 0) return 128 + stoppedBy_;
    if (stoppedBy_ != 0) return 1;
    // `closed_` means the hand-off stage was reached. A failed download start gives 5 even when
    // other warnings came too.
    if (closed_) {
        if (handOffFailed_) return kExitHandOffNotStarted;
        if (downloadFailed_) return kExitDownloadNotStarted;
        return warnings_.empty() ? 0 : 3;
    }
    // A chain that stopped before the hand-off counts as a failure (1) when it left no warning to
    // explain it.
    return warnings_.empty() ? 1 : 2;
}

}  // namespace tarnwick::app
