/*
 * Turns a store's run figures into a Prometheus text-format file for node_exporter's textfile
 * collector and writes it in place of the previous one. MetricsText lays out the gauges,
 * MetricsFilePath derives a per-store file name, and WriteMetricsFile ties them together. When
 * this run did not complete, it carries the latest-complete end time over from the old file; it
 * then writes a temporary file named by the process id, syncs it and renames it over the .prom
 * file. Failures come back as a message, not an exception, after the temporary file is removed.
 */
#include "app/RunMetrics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tarnwick::app {

namespace {

// The one gauge carried over between files; ReadValue looks for it in the old file when a run is
// not complete.
constexpr std::string_view kLastComplete = "tarnwick_last_complete_run_end_time_seconds";

// A label value with \, " and line breaks escaped as the text format wants them.
std::string Label(std::string_view text) {
    // Only backslash, double quote and line feed are escaped: a"b becomes a\"b; other bytes, UTF-8
    // included, pass unchanged.
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string Number(double value) {
    char text[64];
    // Three decimals keep millisecond detail in times given as seconds: 12.34567 is written
    // 12.346.
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// The value of `name` in a file this writer made before (its line "name{...} value").
std::optional<double> ReadValue(const std::string& path, std::string_view name) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // The line must start with name directly followed by {, so a longer metric name that
        // merely begins with name does not match; HELP and TYPE lines start with # and are
        // skipped.
        if (line.rfind(name, 0) != 0 || line.size() <= name.size() || line[name.size()] != '{') continue;
        // The value follows the last blank: in name{store="x"} 12.500 it is 12.500; a line whose
        // value strtod cannot read gives no value.
        const auto blank = line.rfind(' ');
        if (blank == std::string::npos) return std::nullopt;
        char* end = nullptr;
        const double value = std::strtod(line.c_str() + blank + 1, &end);
        if (end == line.c_str() + blank + 1) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

bool Complete(int exitCode) { return exitCode == 0 || exitCode == 3; }

}  // namespace

std::string RunResultOfExitCode(int exitCode) {
    switch (exitCode) {
        case 0:
        case 3: return "complete";
        case 1: return "failure";
        case 2: return "warning";
        case 4: return "hand-off";
        case 5: return "download";
        case 6: return "timeout";
        case 7: return "root";
        case 64: return "usage";
        case 75: return "busy";
        case 130:
        case 143: return "stopped";
        // Codes without a case, such as -1, give other, which matches none of the result samples
        // MetricsText writes.
        default: return "other";
    }
}

void AddRows(TRunMetrics& metrics, const std::vector<import::TRowResult>& rows) {
    for (const import::TRowResult& row : rows) {
        // operator[] creates a zeroed entry for a new table, so figures of several files into one
        // table add up; each row counts as one file, failed or not.
        TTableFigures& table = metrics.Tables[row.Table];
        table.Read += row.Read;
        table.Inserted += row.Inserted;
        table.Updated += row.Updated;
        table.Skipped += row.Skipped;
        table.Refused += row.Refused;
        ++metrics.Files;
    }
}

std::string MetricsText(const TRunMetrics& metrics, std::optional<double> lastComplete) {
    const std::string store = "store=\"" + Label(metrics.Store) + "\"";
    std::ostringstream out;
    // Each plain metric gets its HELP and TYPE lines and one sample labelled with the store.
    const auto metric = [&](std::string_view name, std::string_view help, const std::string& value) {
        out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << " gauge\n"
            << name << '{' << store << "} " << value << '\n';
    };
    metric("tarnwick_run_start_time_seconds", "When the store's last import run started.", Number(metrics.Started));
    metric("tarnwick_run_end_time_seconds", "When the store's last import run ended.", Number(metrics.Ended));
    metric("tarnwick_run_exit_code", "The exit code of the store's last import run.", std::to_string(metrics.ExitCode));
    out << "# HELP tarnwick_run_result The result of the store's last import run (the one with value 1).\n"
           "# TYPE tarnwick_run_result gauge\n";
    // One sample per result word, 1 for the run's own result and 0 for the rest; root, usage and
    // other leave all eight at 0.
    for (const char* result : {"complete", "failure", "warning", "hand-off", "download", "timeout", "stopped", "busy"})
        out << "tarnwick_run_result{" << store << ",result=\"" << result << "\"} "
            << (RunResultOfExitCode(metrics.ExitCode) == result ? 1 : 0) << '\n';
    metric("tarnwick_run_files", "Files the store's last import run imported or tried to.", std::to_string(metrics.Files));
    metric("tarnwick_run_files_deleted", "Files the store's last import run deleted from download/.",
           std::to_string(metrics.FilesDeleted));
    // Left out while no complete run is known, so no zero time is reported.
    if (lastComplete)
        metric(kLastComplete, "When the store's latest complete import run ended.", Number(*lastComplete));
    out << "# HELP tarnwick_run_records Records of the store's last import run per table and outcome.\n"
           "# TYPE tarnwick_run_records gauge\n";
    // std::map keeps tables in name order, so equal figures always give the same line order.
    for (const auto& [table, figures] : metrics.Tables) {
        const std::pair<const char*, long> outcomes[] = {{"read", figures.Read},
                                                         {"inserted", figures.Inserted},
                                                         {"updated", figures.Updated},
                                                         {"skipped", figures.Skipped},
                                                         {"refused", figures.Refused}};
        for (const auto& [outcome, count] : outcomes)
            out << "tarnwick_run_records{" << store << ",table=\"" << Label(table) << "\",outcome=\"" << outcome
                << "\"} " << count << '\n';
    }
    return out.str();
}

std::string MetricsFilePath(const std::string& folder, const std::string& store) {
    // Readable, and told apart by a hash where two store paths read the same.
    std::string name;
    // Every character but letters, digits and - becomes _: /srv/my store gives _srv_my_store, and
    // the leading _ is dropped below, leaving srv_my_store.
    for (char c : store) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        name += plain ? c : '_';
    }
    while (!name.empty() && name.front() == '_') name.erase(0, 1);
    if (name.size() > 80) name.resize(80);
    // A 32-bit hash over every byte of the whole store path, even past the 80-character cap,
    // written as - and eight hex digits: /srv/my store and /srv/my_store share srv_my_store but,
    // as a rule, not the suffix.
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : store) hash = (hash ^ c) * 16777619u;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%08" PRIx32, hash);
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    return path + "tarnwick-" + name + suffix + ".prom";
}

std::string WriteMetricsFile(const std::string& folder, const TRunMetrics& metrics) {
    // A complete run uses its own end time; otherwise the old file's value is carried over, and
    // lost if that file is missing or unreadable.
    const std::string path = MetricsFilePath(folder, metrics.Store);
    std::optional<double> lastComplete =
        Complete(metrics.ExitCode) ? std::optional<double>(metrics.Ended) : ReadValue(path, kLastComplete);
    const std::string text = MetricsText(metrics, lastComplete);
    // Not named *.prom until it is whole: the collector reads only those.
    const std::string temporary = path + "." + std::to_string(::getpid()) + ".tmp";
    const auto failed = [&](const std::string& what) {
        // errno is read before unlink, which could change it, so the reason belongs to the step
        // that failed.
        const std::string reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        return "The run's metrics cannot be written to " + path + " (" + what + ": " + reason +
               "); the import is not affected.";
    };
    // O_NOFOLLOW makes open fail if the temporary name is a symbolic link; O_TRUNC empties a
    // leftover file of that name.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return failed("create");
    // node_exporter runs under its own account: the file is readable whatever the umask.
    ::fchmod(fd, 0644);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write returning 0 sets no errno; ENOSPC gives the message a cause.
            if (n == 0) errno = ENOSPC;
            const std::string message = failed("write");
            ::close(fd);
            return message;
        }
        done += static_cast<std::size_t>(n);
    }
    // fsync gets the text to disk before the rename makes it visible; errno is saved because close
    // may overwrite it.
    const bool synced = ::fsync(fd) == 0;
    const int syncError = errno;
    if (::close(fd) != 0 || !synced) {
        if (!synced) errno = syncError;
        return failed("write");
    }
    // The rename replaces the old .prom in one step, so a scrape sees the old file or the new one,
    // never a mix.
    if (::rename(temporary.c_str(), path.c_str()) != 0) return failed("rename");
    return {};
}

}  // namespace tarnwick::app
