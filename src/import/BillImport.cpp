#include "import/BillImport.h"

#include <functional>
#include <unordered_set>

#include "base/StopRequest.h"
#include "import/SqlText.h"
#include "import/WorkList.h"

namespace tarnwick::import {

namespace {

constexpr std::string_view kBillField = "MASTERBILLID";

// ---- pairing on the work list --------------------------------------------------------------

// The detail row a master row takes among the rows naming the detail table: the one of the same
// download (prefix and remainder equal to the master's), else the last one in list order. 0
// when the list has none.
int DetailRowFor(const TWorkList& list, std::string_view detailTable, int masterRow) {
    const TWorkItem& master = list.Item(masterRow);
    int last = 0;
    for (int row : list.RowsOf(detailTable)) {
        const TWorkItem& item = list.Item(row);
        if (item.Prefix == master.Prefix && item.Rest == master.Rest) return row;
        last = row;
    }
    return last;
}

// Every waiting row naming the detail table is taken with the master, so that the walk passes
// over it; the master reads the row of its own download, or else the last one.
int TakeDetailRows(TWorkList& list, IImportView& view, std::string_view detailTable, int masterRow) {
    for (int row : list.RowsOf(detailTable)) {
        TWorkItem& item = list.Item(row);
        if (item.State != TWorkState::Waiting) continue;
        item.State = TWorkState::WithMaster;
        view.ItemChanged(list, row);
    }
    return DetailRowFor(list, detailTable, masterRow);
}

// Detail rows that no master row of the kind takes: their lines would never be imported. Answered
// only to the first master row of the kind in the list, so that they are reported once.
std::vector<int> UntakenDetailRows(const TWorkList& list, std::string_view masterTable, std::string_view detailTable,
                                   int masterRow) {
    const std::vector<int> masters = list.RowsOf(masterTable);
    if (masters.empty() || masters.front() != masterRow) return {};
    std::vector<int> untaken;
    for (int row : list.RowsOf(detailTable)) {
        bool taken = false;
        for (int master : masters) taken = taken || DetailRowFor(list, detailTable, master) == row;
        if (!taken) untaken.push_back(row);
    }
    return untaken;
}

// ---- lines kept as refused -----------------------------------------------------------------

std::string NoBillText(const std::string& bill, std::string_view where) {
    return "no bill " + QuotedKey(bill) + " in the master file " + std::string(where);
}

// Keeps every line of `details` (as it stands: filtered or not) that `keep` chooses in rejected/,
// with the reason `why` gives for its bill, and counts it as read and refused. `lineNumbers`:
// the key text names the line's number within its bill.
void KeepLinesAsRefused(TTransfer& transfer, TClientDataSet& details, const std::string& path, TRuleCounts& lines,
                        const std::function<bool(const std::string& bill)>& keep,
                        const std::function<std::string(const std::string& bill)>& why, bool lineNumbers = false) {
    for (details.MoveFirst(); !details.AtEnd(); details.MoveNext()) {
        const std::string bill = details.FieldNamed(kBillField).StringValue();
        if (!keep(bill)) continue;
        ++lines.Read;
        ++lines.Refused;
        std::string key = "MASTERBILLID = " + QuotedKey(bill);
        if (lineNumbers) key += ", line " + std::to_string(details.RecordNumber());
        transfer.Data().Rejected().Add(details, path, key, why(bill));
    }
}

// Loads the detail file `path` whole and keeps all its lines as refused.
void KeepFileAsRefused(TTransfer& transfer, const std::string& path, TRuleCounts& lines, const std::string& where) {
    if (IsEmptyFile(path)) return;
    TClientDataSet& details = transfer.Data().CDS_Mast;
    details.SetFiltered(false);
    transfer.ReadingFile(path);
    details.LoadPacketFile(path);
    KeepLinesAsRefused(transfer, details, path, lines, [](const std::string&) { return true; },
                       [&where](const std::string& bill) { return NoBillText(bill, where); });
}

// ---- one bill --------------------------------------------------------------------------------

// What the bills of one master file share.
struct TBillFiles {
    const std::string& MasterTable;
    const std::string& MasterPath;
    const std::string& DetailTable;
    const std::string& DetailPath;
};

void DeleteStoredLines(TImportData& data, const std::string& detailTable, const std::string& bill) {
    data.SQLQuery1.Close();
    data.SQLQuery1.ClearSQL();
    data.SQLQuery1.AddSQL("DELETE FROM " + detailTable + " WHERE MASTERBILLID = " + QuotedKey(bill));
    data.SQLQuery1.RunSQL();
}

// The current master record's bill: its master upserted, its stored lines replaced by the
// detail file's (filtered to this bill). A refused master keeps the stored lines and keeps the
// file's lines beside it in rejected/.
void ImportOneBill(TTransfer& transfer, IImportView& view, const TBillFiles& files, TRuleCounts& lines) {
    TImportData& data = transfer.Data();
    TClientDataSet& details = data.CDS_Mast;
    const std::string bill = data.CDS_Main.FieldNamed(kBillField).StringValue();
    const std::string billKey = QuotedKey(bill);
    details.SetFiltered(false);
    details.SetFilter("MASTERBILLID = " + billKey);
    details.SetFiltered(true);
    const auto ofThisBill = [&bill](const std::string& lineBill) { return lineBill == bill; };

    const bool existed = transfer.KeyedOpen("SELECT * FROM " + files.MasterTable + " where MASTERBILLID = " + billKey);
    transfer.RecordCopy(data.CDS_Main);
    const bool masterWritten = transfer.ApplyStep(data.CDS_Main, files.MasterPath, "MASTERBILLID = " + billKey);
    transfer.CountApplied(masterWritten, existed);
    if (!masterWritten) {
        KeepLinesAsRefused(transfer, details, files.DetailPath, lines, ofThisBill, [&billKey](const std::string&) {
            return "not imported: the database refused the master record of bill " + billKey;
        }, true);
        return;
    }

    DeleteStoredLines(data, files.DetailTable, bill);
    TCommandDataSet& target = data.ClientDataSet2;
    target.Close();
    target.SetCommandText("SELECT * FROM " + files.DetailTable + " where MASTERBILLID = " +
                          QuotedKey(details.AtEnd() ? std::string() : bill));
    target.Open();

    IProgressBar& progress = view.BillProgress();
    details.MoveFirst();
    progress.SetMax(details.RecordTotal());
    progress.SetPosition(0);
    for (; !details.AtEnd(); details.MoveNext()) {
        if (!ofThisBill(details.FieldNamed(kBillField).StringValue())) continue;
        ThrowIfStopRequested();
        progress.SetPosition(details.RecordNumber());
        ++lines.Read;
        target.BeginInsert();
        transfer.RecordCopy(details);
        const std::string key = "MASTERBILLID = " + billKey + ", line " + std::to_string(details.RecordNumber());
        ++(transfer.ApplyStep(details, files.DetailPath, key) ? lines.Inserted : lines.Refused);
    }
}

}  // namespace

TRuleCounts KeepLinesWithoutMaster(const TTableRule& rule, TTransfer& transfer, TImportContext& context) {
    TRuleCounts lines;
    if (context.List.HasTable(rule.Name)) return lines;
    KeepFileAsRefused(transfer, context.Path, lines, "(no " + std::string(rule.Name) + " file in the work list)");
    transfer.Transaction().Commit();
    return lines;
}

TRuleCounts ImportBills(const TTableRule& rule, TTransfer& transfer, TImportContext& context) {
    TImportData& data = transfer.Data();
    TWorkList& list = context.List;
    const std::string detailTable(rule.Target);
    const std::string& masterPath = context.Path;
    TRuleCounts lines;

    const int detailRow = TakeDetailRows(list, context.View, detailTable, context.Row);
    const std::string detailPath = detailRow > 0 ? list.Item(detailRow).Path : std::string();
    // Lines of a detail file that no master takes are kept as refused, never dropped unseen.
    const auto keepUntakenLines = [&] {
        for (int row : UntakenDetailRows(list, context.TableName, detailTable, context.Row))
            KeepFileAsRefused(transfer, list.Item(row).Path, lines, "(no master file of this download in the work list)");
        transfer.Transaction().Commit();
        return lines;
    };

    if (IsEmptyFile(masterPath)) return keepUntakenLines();  // no packet, no bills
    transfer.ReadingFile(masterPath);
    data.CDS_Main.LoadPacketFile(masterPath);
    if (detailRow > 0 && IsEmptyFile(detailPath)) {
        // A detail file of 0 bytes would reopen the lines of the file loaded before, or none at
        // all; either way every bill's stored lines would be deleted. Stop before any bill is touched.
        if (data.CDS_Main.RecordTotal() > 0)
            throw EImportError(std::string(FileNameOf(detailPath)) + ": the detail file is empty (0 bytes) while " +
                               std::string(FileNameOf(masterPath)) + " holds " +
                               std::to_string(data.CDS_Main.RecordTotal()) +
                               " bills; no bill was imported, since their stored lines would be deleted");
        return keepUntakenLines();
    }
    TClientDataSet& details = data.CDS_Mast;
    details.SetFiltered(false);
    transfer.ReadingFile(detailPath);
    details.LoadPacketFile(detailPath);
    transfer.ReadingFile(masterPath);
    // A bill's lines are those whose identifier equals the bill's exactly: a trailing "*" of an
    // identifier is a character of it, not a prefix match.
    details.SetFilterOptions(foNoPartialCompare);
    context.View.FileProgress().SetMax(data.CDS_Main.RecordTotal());
    context.View.FileProgress().SetPosition(0);

    const TBillFiles files{context.TableName, masterPath, detailTable, detailPath};
    std::unordered_set<std::string> bills;
    // A bill is one unit: its master, the delete of its lines and its lines never span a commit.
    transfer.Transaction().Begin();
    transfer.RecordLoop(data.CDS_Main, [&] {
        bills.insert(data.CDS_Main.FieldNamed(kBillField).StringValue());
        ImportOneBill(transfer, context.View, files, lines);
        transfer.Transaction().UnitDone();
    });

    // Lines of bills the master file does not name.
    details.SetFiltered(false);
    const std::string masterName(FileNameOf(masterPath));
    KeepLinesAsRefused(transfer, details, detailPath, lines, [&bills](const std::string& bill) { return !bills.contains(bill); },
                       [&masterName](const std::string& bill) { return NoBillText(bill, masterName); });
    return keepUntakenLines();
}

}  // namespace tarnwick::import
