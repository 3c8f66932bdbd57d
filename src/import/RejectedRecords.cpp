/*
 * Copies of refused records wait here with their log lines until Commit keeps them or Discard
 * drops them. Commit appends each kept line to rejected.log, or to the listed refusals in a dry
 * run. WritePackets then rebuilds one data packet per source file from the copied field
 * descriptions, optional parameters and rows. Each file's rows are split at Kept: rows below it
 * are committed, rows above it are still pending. Writing a log line or a packet creates the
 * folder first if it is missing, and any failure to create or write a file is raised as
 * EFOpenError with the system's reason.
 */
#include "import/RejectedRecords.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/Text.h"
#include "data/clientdataset/DataErrors.h"
#include "dsengine/DSIntf.h"
#include "import/WorkList.h"
#include "platform/FileWrite.h"
#include "platform/LocalTime.h"

namespace tarnwick::import {

namespace {

using namespace tarnwick::dsengine;

// Declared ahead so that WriteAll can use it. It reads errno, so callers must leave errno as the
// failed call set it.
[[noreturn]] void RaiseCannotCreate(const std::string& path);

// A log line is one line: the database's message may span several; any other control
// character is written as an escape.
std::string OneLine(std::string text) {
    // Tabs are replaced too, because a tab separates the fields of a log line.
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return PrintableName(text);
}

// The folder and its files hold customers' data: only the store's own user may read them.
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// On a failed write the descriptor is closed, but errno is saved and restored around close(). That
// way the raised message gives the write's error, not the close's.
void WriteAll(int fd, const std::string& path, const char* data, std::size_t size) {
    if (platform::WriteAll(fd, data, size)) return;
    const int error = errno;
    ::close(fd);
    errno = error;
    RaiseCannotCreate(path);
}

// Turns a packet writer status other than DBERR_NONE into EDBClient, using the writer's own text
// for that status.
void CheckWriter(IDSWriter& writer, DBResult status) {
    if (status == DBERR_NONE) return;
    std::string text;
    writer.GetErrorString(status, text);
    throw EDBClient(text, static_cast<int>(status));
}

[[noreturn]] void RaiseCannotCreate(const std::string& path) {
    throw EFOpenError("Cannot create file \"" + PrintableName(path) + "\". " + std::strerror(errno));
}

}  // namespace

// The trailing '/' lets every path be built by plain concatenation, e.g. "store/rejected" plus
// "rejected.log" gives "store/rejected/rejected.log".
TRejectedRecords::TRejectedRecords(std::string folder) : folder_(std::move(folder)) {
    if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

void TRejectedRecords::EnsureFolder() const {
    std::error_code error;
    const std::filesystem::path folder(folder_);
    if (std::filesystem::is_directory(folder, error)) return;
    // folder_ ends in '/', so parent_path() is the folder itself and its parent_path() is the
    // folder that holds it. Only that containing folder is made here, and errors are ignored, so
    // the folder itself gets kFolderMode from mkdir below.
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path().parent_path(), error);
    // EEXIST is accepted, since another writer may make the folder between the check and mkdir.
    if (::mkdir(folder_.c_str(), kFolderMode) != 0 && errno != EEXIST)
        throw EFOpenError("Cannot create folder \"" + PrintableName(folder_) + "\". " + std::strerror(errno));
}

// Each source path is described once: later refusals of the same path reuse the entry, so a packet
// keeps the field layout of the first refusal from that file.
TRejectedRecords::TSourceFile& TRejectedRecords::FileFor(const TCustomClientDataSet& source,
                                                         const std::string& path) {
    for (TSourceFile& file : pending_)
        if (file.Path == path) return file;
    TSourceFile file;
    file.Path = path;
    IDSBase& base = *source.DSBase();
    source.CheckEngine(base.GetFieldDescs(file.Fields));
    // The loop runs from 0 up to and including the field count. Optional parameters are therefore
    // read for number 0 as well as for each 1-based field number.
    for (std::uint32_t fieldNo = 0; fieldNo <= file.Fields.size(); ++fieldNo) {
        std::vector<std::string> names;
        source.CheckEngine(base.GetOptParameterNames(fieldNo, names));
        for (const std::string& name : names) {
            std::string value;
            source.CheckEngine(base.GetOptParameter(fieldNo, name, value));
            file.Parameters.push_back({fieldNo, {name, value}});
        }
    }
    pending_.push_back(std::move(file));
    return pending_.back();
}

std::vector<TRejectedRecords::TValue> TRejectedRecords::CopyCurrentRecord(
    const TCustomClientDataSet& source, const std::vector<DSFLDDesc>& fields) {
    IDSCursor& cursor = *source.DSCursor();
    std::uint32_t recordSize = 0;
    source.CheckEngine(cursor.GetProp(curpropRECORDSIZE, recordSize));
    // The whole record is copied into a buffer sized by the cursor's record size, and every field
    // below is read from that copy.
    std::vector<std::uint8_t> record(recordSize);
    source.CheckEngine(cursor.GetCurrentRecord(record.data()));

    std::vector<TValue> values;
    for (std::uint32_t fieldNo = 1; fieldNo <= fields.size(); ++fieldNo) {
        const DSFLDDesc& desc = fields[fieldNo - 1];
        std::uint32_t blank = BLANK_NONE;
        // The first read passes no buffer and only learns whether the field is blank. A blank
        // field is stored as no value, which BuildPacket leaves null.
        source.CheckEngine(cursor.GetField(record.data(), fieldNo, nullptr, blank));
        if (blank != BLANK_NONE) {
            values.emplace_back();
            continue;
        }
        if (desc.iFldType == fldBLOB) {
            std::uint32_t length = 0;
            source.CheckEngine(cursor.GetBlobLen(record.data(), fieldNo, length));
            std::string bytes(length, '\0');
            source.CheckEngine(cursor.GetBlob(record.data(), fieldNo, 0, bytes.data(), length));
            // The bytes are resized to the length GetBlob reports, which may be shorter than
            // GetBlobLen's.
            bytes.resize(length);
            values.emplace_back(std::move(bytes));
            continue;
        }
        // A non-blob value is kept as the field's raw form, iFldLen bytes, and PutField writes
        // that form back unchanged.
        std::string form(static_cast<std::size_t>(desc.iFldLen), '\0');
        source.CheckEngine(cursor.GetField(record.data(), fieldNo, form.data(), blank));
        values.emplace_back(std::move(form));
    }
    return values;
}

void TRejectedRecords::Add(const TCustomClientDataSet& source, const std::string& path,
                           const std::string& keyText, const std::string& message) {
    // The logged number is the record's place in `source` at the moment of the refusal.
    Add(source, path, source.RecordNumber(), keyText, message);
}

void TRejectedRecords::Add(const TCustomClientDataSet& source, const std::string& path, int recordNumber,
                           const std::string& keyText, const std::string& message) {
    TSourceFile& file = FileFor(source, path);
    // The row copy and the log line are appended together, so pending rows and pending lines stay
    // in step until Commit or Discard.
    file.Rows.push_back(CopyCurrentRecord(source, file.Fields));
    pendingLines_.push_back({path, recordNumber, keyText, message});
    ++count_;
}

void TRejectedRecords::Commit() {
    // The pending lines are moved out and cleared before anything is written. A Discard after a
    // failed write therefore finds no pending lines to subtract from the count.
    std::vector<TPendingLine> lines = std::move(pendingLines_);
    pendingLines_.clear();
    // Rows up to here become kept, and a later Discard truncates back only to this mark.
    for (TSourceFile& file : pending_) file.Kept = file.Rows.size();
    if (listOnly_) {
        for (TPendingLine& line : lines)
            listed_.push_back({std::move(line.Path), line.RecordNumber, std::move(line.KeyText), std::move(line.Message)});
        return;
    }
    for (const TPendingLine& line : lines) WriteLogLine(line.Path, line.RecordNumber, line.KeyText, line.Message);
}

void TRejectedRecords::Discard() {
    // Pending refusals no longer count, so Count() gives only refusals whose transaction committed
    // or is still open.
    count_ -= static_cast<int>(pendingLines_.size());
    pendingLines_.clear();
    for (TSourceFile& file : pending_) file.Rows.resize(file.Kept);
}

void TRejectedRecords::WriteLogLine(const std::string& path, int recordNumber, const std::string& keyText,
                                    const std::string& message) {
    EnsureFolder();
    // Tab-separated fields: local time, file name, "record N", key, message. The last two are
    // forced onto one line by OneLine.
    const std::string line = platform::LocalTimeText() + '\t' + PrintableName(FileNameOf(path)) + '\t' + "record " +
                             std::to_string(recordNumber) + '\t' + OneLine(keyText) + '\t' + OneLine(message) + '\n';
    const int fd = ::open(LogPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
    if (fd < 0) RaiseCannotCreate(LogPath());
    WriteAll(fd, LogPath(), line.data(), line.size());
    ::close(fd);
}

// The packet is written in UTF-8 XML mode. Fields are added before parameters and rows, and each
// row is started by InitRow and ended by PostRow.
std::vector<std::uint8_t> TRejectedRecords::BuildPacket(const TSourceFile& file) const {
    std::unique_ptr<IDSWriter> writer;
    if (CreateDSWriter(writer) != DBERR_NONE || !writer) throw EDBClient("Cannot create the packet writer", 0);
    CheckWriter(*writer, writer->SetProp(basepropXMLMODE, xmlmodeXMLUTF8));
    for (const DSFLDDesc& desc : file.Fields) CheckWriter(*writer, writer->AddField(desc));
    for (const auto& [fieldNo, parameter] : file.Parameters)
        CheckWriter(*writer, writer->AddOptParameter(fieldNo, parameter.first, parameter.second));
    for (const std::vector<TValue>& row : file.Rows) {
        CheckWriter(*writer, writer->InitRow());
        for (std::uint32_t fieldNo = 1; fieldNo <= row.size(); ++fieldNo) {
            const TValue& value = row[fieldNo - 1];
            if (!value) continue;  // InitRow left it null
            if (file.Fields[fieldNo - 1].iFldType == fldBLOB) {
                CheckWriter(*writer, writer->PutBlob(fieldNo, value->data(), static_cast<std::uint32_t>(value->size())));
            } else {
                CheckWriter(*writer, writer->PutField(fieldNo, value->data()));
            }
        }
        CheckWriter(*writer, writer->PostRow());
    }
    std::vector<std::uint8_t> packet;
    CheckWriter(*writer, writer->GetPacket(packet));
    return packet;
}

// A taken name is retried with a counter before the extension, e.g. PRODUCT.cds, then
// PRODUCT-2.cds, PRODUCT-3.cds. A name without a dot gets the counter at its end.
std::string TRejectedRecords::FreePacketPath(const std::string& fileName) const {
    std::string candidate = folder_ + fileName;
    const auto dot = fileName.rfind('.');
    const std::string stem = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : fileName.substr(dot);
    for (int n = 2; std::filesystem::exists(candidate); ++n)
        candidate = folder_ + stem + "-" + std::to_string(n) + extension;
    return candidate;
}

void TRejectedRecords::WritePackets() {
    // Refusals still pending belong to a transaction that never committed.
    Discard();
    // Every file entry is taken out, so a second call writes nothing for the same refusals. In a
    // dry run they are dropped without being written.
    std::vector<TSourceFile> files = std::move(pending_);
    pending_.clear();
    if (listOnly_) return;
    for (const TSourceFile& file : files) {
        // A file whose refusals were all discarded gets no packet.
        if (file.Rows.empty()) continue;
        const std::vector<std::uint8_t> packet = BuildPacket(file);
        EnsureFolder();
        std::string target;
        int fd = -1;
        do {  // a name taken meanwhile is never written over: the next free one is tried
            target = FreePacketPath(std::string(FileNameOf(file.Path)));
            fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
        } while (fd < 0 && errno == EEXIST);
        if (fd < 0) RaiseCannotCreate(target);
        WriteAll(fd, target, reinterpret_cast<const char*>(packet.data()), packet.size());
        // close() can report a late write error, which is raised like a failed open.
        if (::close(fd) != 0) RaiseCannotCreate(target);
    }
}

}  // namespace tarnwick::import
