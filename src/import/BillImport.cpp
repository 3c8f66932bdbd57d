#include "import/BillImport.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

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
    const TField* billField = nullptr;  // looked up once, at the first line
    for (details.MoveFirst(); !details.AtEnd(); details.MoveNext()) {
        if (billField == nullptr) billField = &details.FieldNamed(kBillField);
        const std::string bill = billField->StringValue();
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
    TFieldMap& MasterFields;  // master file to master table
    TFieldMap& LineFields;    // detail file to detail table
};

// The select of one bill's master or lines, the bill a parameter.
std::string BillSelect(const std::string& table, const std::string& bill) {
    return "SELECT * FROM " + table + " where MASTERBILLID = " + KeyMarker("K1", KeyMarkerWidth({bill}));
}

// Deletes the stored lines of `bills` (a shorter list than `blockSize` repeats its last bill, so
// that every block runs the same text).
void DeleteStoredLines(TImportData& data, const std::string& detailTable, std::vector<std::string> bills,
                       std::size_t blockSize) {
    if (bills.empty()) return;
    const int width = KeyMarkerWidth(bills);
    while (bills.size() < blockSize) bills.push_back(bills.back());
    std::string text = "DELETE FROM " + detailTable + " WHERE MASTERBILLID ";
    if (bills.size() == 1) {
        text += "= " + KeyMarker("K1", width);
    } else {
        text += "IN (";
        for (std::size_t i = 0; i < bills.size(); ++i) text += (i > 0 ? ", " : "") + KeyMarker("K" + std::to_string(i + 1), width);
        text += ")";
    }
    sql::TSQLQuery& query = data.SQLQuery1;
    query.Close();
    if (query.SQL().size() != 1 || query.SQL().front() != text) {
        query.ClearSQL();
        query.AddSQL(text);
    }
    // The markers stand in the text in their order: the i-th parameter is K<i+1>.
    sql::TParams& params = query.Params();
    std::string name;
    for (std::size_t i = 0; i < bills.size(); ++i) {
        name = "K" + std::to_string(i + 1);
        const int at = static_cast<int>(i);
        sql::TParam& param = at < params.Count() && params[at].Name() == name ? params[at] : params.ParamByName(name);
        param.SetValue(TVariant(bills[i]), ftString);
    }
    query.RunSQL();
}

void FilterToBill(TClientDataSet& details, const std::string& bill) {
    std::string filter = "MASTERBILLID = " + QuotedKey(bill);
    if (details.Filtered()) {
        details.SetFilter(std::move(filter));  // the filter is swapped in place
        return;
    }
    details.SetFilter(std::move(filter));
    details.SetFiltered(true);
}

std::string RefusedMasterText(const std::string& bill) {
    return "not imported: the database refused the master record of bill " + QuotedKey(bill);
}

std::string LineKey(const std::string& bill, int line) {
    return "MASTERBILLID = " + QuotedKey(bill) + ", line " + std::to_string(line);
}

// The current master record's bill: its master upserted, its stored lines replaced by the
// detail file's (filtered to this bill). A refused master keeps the stored lines and keeps the
// file's lines beside it in rejected/.
void ImportOneBill(TTransfer& transfer, IImportView& view, const TBillFiles& files, TRuleCounts& lines) {
    TImportData& data = transfer.Data();
    TClientDataSet& details = data.CDS_Mast;
    const std::string bill = data.CDS_Main.FieldNamed(kBillField).StringValue();
    const std::string billKey = QuotedKey(bill);
    FilterToBill(details, bill);
    const auto ofThisBill = [&bill](const std::string& lineBill) { return lineBill == bill; };

    const bool existed = transfer.KeyedOpen(BillSelect(files.MasterTable, bill), {bill});
    transfer.MappedCopy(data.CDS_Main, files.MasterFields);
    const bool masterWritten = transfer.ApplyStep(data.CDS_Main, files.MasterPath, "MASTERBILLID = " + billKey);
    transfer.CountApplied(masterWritten, existed);
    if (!masterWritten) {
        KeepLinesAsRefused(transfer, details, files.DetailPath, lines, ofThisBill,
                           [&bill](const std::string&) { return RefusedMasterText(bill); }, true);
        return;
    }

    DeleteStoredLines(data, files.DetailTable, {bill}, 1);
    TCommandDataSet& target = data.ClientDataSet2;
    transfer.OpenWithValues(BillSelect(files.DetailTable, bill), {details.AtEnd() ? std::string() : bill});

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
        transfer.MappedCopy(details, files.LineFields);
        ++(transfer.ApplyStep(details, files.DetailPath, LineKey(bill, details.RecordNumber())) ? lines.Inserted
                                                                                              : lines.Refused);
    }
}

// ---- the lines of each bill -----------------------------------------------------------------

// An identifier as a filter compares it: without its trailing blanks.
std::string_view WithoutTrailingBlanks(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// The lines of a detail file by bill, worked out in one pass over the file: a bill's lines are
// then reached by their record numbers instead of a filter per bill. Keyed as a filter on the
// bill's identifier compares, without trailing blanks; a line remembers the blanks its own
// identifier had, since only the lines whose identifier equals the bill's exactly are its lines.
// Lines without an identifier belong to no bill.
class TLineIndex {
public:
    struct TLine {
        int Record = 0;          // in the unfiltered detail file
        std::size_t Blanks = 0;  // trailing blanks of the line's identifier
    };

    // Indexes the lines of `details`, which must not be filtered.
    void Build(TClientDataSet& details) {
        lines_.clear();
        unnamed_.clear();
        const TField* billField = nullptr;       // looked up once, at the first line
        const TStringField* textField = nullptr;  // a text one reads its state and text at once
        for (details.MoveFirst(); !details.AtEnd(); details.MoveNext()) {
            if (billField == nullptr) {
                billField = &details.FieldNamed(kBillField);
                if (billField->DataType() == ftString) textField = dynamic_cast<const TStringField*>(billField);
            }
            const bool named = textField != nullptr ? textField->GetText(bill_) : !billField->IsNull();
            if (!named) {
                unnamed_.push_back(details.RecordNumber());
                continue;
            }
            if (textField == nullptr) bill_ = billField->StringValue();
            const std::string_view key = WithoutTrailingBlanks(bill_);
            const std::size_t blanks = bill_.size() - key.size();
            bill_.resize(key.size());
            lines_[bill_].push_back({details.RecordNumber(), blanks});
        }
    }

    // The lines a filter on `bill` finds, in file order; a line is the bill's own when its
    // Blanks equal BlanksOf(bill).
    const std::vector<TLine>& LinesOf(const std::string& bill) const {
        static const std::vector<TLine> none;
        const auto found = lines_.find(std::string(WithoutTrailingBlanks(bill)));
        return found == lines_.end() ? none : found->second;
    }
    static std::size_t BlanksOf(const std::string& bill) {
        return bill.size() - WithoutTrailingBlanks(bill).size();
    }

    // The lines whose identifier (empty for none) is not in `bills`, in file order, with it.
    std::vector<std::pair<int, std::string>> LinesNotIn(const std::unordered_set<std::string>& bills) const {
        std::vector<std::pair<int, std::string>> out;
        if (!bills.contains(std::string())) for (int record : unnamed_) out.emplace_back(record, std::string());
        for (const auto& [key, lines] : lines_) {
            for (const TLine& line : lines) {
                std::string bill = key + std::string(line.Blanks, ' ');
                if (!bills.contains(bill)) out.emplace_back(line.Record, std::move(bill));
            }
        }
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return out;
    }

private:
    std::unordered_map<std::string, std::vector<TLine>> lines_;
    std::vector<int> unnamed_;
    std::string bill_;  // room for the line in hand's identifier
};

// Shows `details` whole again after a filter to one bill.
void Unfilter(TClientDataSet& details) {
    if (details.Filtered()) details.SetFiltered(false);
}

// A bill of a block: its master record, its identifier and the master row found for it.
struct TBlockBill {
    int Number = 0;
    std::string Bill;
    TBlockKey Key;
    std::string Refusal;  // the master's refusal; empty when written
};

// The bills of `block` written together: one select and one apply for their masters, one delete
// of their stored lines, one apply for their lines. What is refused is kept in the order the bills
// come, as bill by bill keeps it. Without the masters' rows told apart, bill by bill.
void ImportBillBlock(TTransfer& transfer, IImportView& view, const TBillFiles& files, const TLineIndex& index,
                     TRuleCounts& lines, std::vector<TBlockBill>& block, std::size_t blockSize) {
    TImportData& data = transfer.Data();
    TClientDataSet& masters = data.CDS_Main;
    TClientDataSet& details = data.CDS_Mast;
    TCommandDataSet& target = data.ClientDataSet2;
    std::vector<TBlockKey*> keys;
    for (TBlockBill& bill : block) keys.push_back(&bill.Key);
    if (!transfer.OpenBlockRows(files.MasterTable, {kBillField}, keys, blockSize)) {
        for (const TBlockBill& bill : block) {
            masters.MoveToRecord(bill.Number);
            transfer.AtRecord(masters);
            ImportOneBill(transfer, view, files, lines);
            transfer.Transaction().UnitDone();
        }
        return;
    }
    const int rows = target.RecordTotal();
    for (const TBlockBill& bill : block) {
        masters.MoveToRecord(bill.Number);
        transfer.AtRecord(masters);
        target.MoveToRecord(bill.Key.Row != 0 ? bill.Key.Row : rows + 1);
        if (bill.Key.Row != 0) target.BeginEdit();
        else target.BeginInsert();
        transfer.MappedCopy(masters, files.MasterFields);
        target.PostRecord();
    }
    const std::vector<std::string> masterRefusals = transfer.ApplyBlock(static_cast<int>(block.size()));
    std::vector<std::string> written;
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i].Refusal = masterRefusals[i];
        transfer.CountApplied(masterRefusals[i].empty(), block[i].Key.Row != 0);
        if (masterRefusals[i].empty()) written.push_back(block[i].Bill);
    }

    // The lines of the bills written: one delete, their inserts posted, one apply.
    struct TPostedLine {
        std::size_t Bill;  // in the block
        int Line;          // within its bill
        int Record;        // in the detail file
    };
    std::vector<TPostedLine> posted;
    if (!written.empty()) {
        DeleteStoredLines(data, files.DetailTable, written, blockSize);
        transfer.OpenWithValues(BillSelect(files.DetailTable, written.front()), {written.front()});
        IProgressBar& progress = view.BillProgress();
        std::vector<int> records;  // the lines of the bill in hand
        Unfilter(details);
        for (std::size_t b = 0; b < block.size(); ++b) {
            if (!block[b].Refusal.empty()) continue;
            masters.MoveToRecord(block[b].Number);
            transfer.AtRecord(masters);
            // A line's number within its bill counts every line a filter on the bill finds.
            const std::vector<TLineIndex::TLine>& found = index.LinesOf(block[b].Bill);
            const std::size_t blanks = TLineIndex::BlanksOf(block[b].Bill);
            progress.SetMax(static_cast<int>(found.size()));
            progress.SetPosition(0);
            records.clear();
            const std::size_t first = posted.size();
            for (std::size_t i = 0; i < found.size(); ++i) {
                if (found[i].Blanks != blanks) continue;
                records.push_back(found[i].Record);
                posted.push_back({b, static_cast<int>(i + 1), found[i].Record});
            }
            std::size_t next = first;
            transfer.InsertCopies(details, records, files.LineFields, [&](int) {
                ThrowIfStopRequested();
                progress.SetPosition(posted[next++].Line);
            });
        }
    }
    const std::vector<std::string> lineRefusals = transfer.ApplyBlock(static_cast<int>(posted.size()));
    if (!posted.empty()) target.ClearRecords();

    // What was refused, bill by bill.
    std::size_t at = 0;
    for (std::size_t b = 0; b < block.size(); ++b) {
        const TBlockBill& bill = block[b];
        if (!bill.Refusal.empty()) {
            masters.MoveToRecord(bill.Number);
            data.Rejected().Add(masters, files.MasterPath, "MASTERBILLID = " + QuotedKey(bill.Bill), bill.Refusal);
            FilterToBill(details, bill.Bill);
            KeepLinesAsRefused(transfer, details, files.DetailPath, lines,
                               [&bill](const std::string& lineBill) { return lineBill == bill.Bill; },
                               [&bill](const std::string&) { return RefusedMasterText(bill.Bill); }, true);
            continue;
        }
        for (; at < posted.size() && posted[at].Bill == b; ++at) {
            ++lines.Read;
            if (lineRefusals[at].empty()) {
                ++lines.Inserted;
                continue;
            }
            ++lines.Refused;
            Unfilter(details);
            details.MoveToRecord(posted[at].Record);
            // Named as bill by bill names it: by its place among the lines a filter on the bill shows.
            data.Rejected().Add(details, files.DetailPath, posted[at].Line, LineKey(bill.Bill, posted[at].Line),
                                lineRefusals[at]);
        }
    }
    // A bill never spans a commit: the batch may end after any of them, all being written.
    for (std::size_t b = 0; b < block.size(); ++b) transfer.Transaction().UnitDone();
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

    TFieldMap masterFields, lineFields;
    const TBillFiles files{context.TableName, masterPath, detailTable, detailPath, masterFields, lineFields};
    std::unordered_set<std::string> bills;
    TLineIndex index;  // written in blocks: the lines of each bill
    // A bill is one unit: its master, the delete of its lines and its lines never span a commit.
    transfer.Transaction().Begin();
    if (data.CommitPolicy().EachRecord) {
        transfer.RecordLoop(data.CDS_Main, [&] {
            bills.insert(data.CDS_Main.FieldNamed(kBillField).StringValue());
            ImportOneBill(transfer, context.View, files, lines);
            transfer.Transaction().UnitDone();
        });
    } else {
        // Blocks of whole bills; a bill named twice in the file starts a new block, so that it
        // finds what its first record wrote.
        TClientDataSet& masters = data.CDS_Main;
        index.Build(details);
        const std::size_t blockSize = static_cast<std::size_t>(std::max(1, data.CommitPolicy().BlockRecords));
        std::vector<TBlockBill> block;
        std::unordered_set<std::string> forms;
        while (!masters.AtEnd()) {
            block.clear();
            forms.clear();
            const std::size_t room =
                std::min(blockSize, static_cast<std::size_t>(transfer.Transaction().UnitsLeft()));
            while (!masters.AtEnd() && block.size() < room) {
                transfer.AtRecord(masters);
                std::string bill = masters.FieldNamed(kBillField).StringValue();
                if (!forms.insert(ComparedKeyForm(bill, true)).second) break;
                ++transfer.Counts().Read;
                bills.insert(bill);
                TBlockBill entry;
                entry.Number = masters.RecordNumber();
                entry.Key.Values = {bill};
                entry.Bill = std::move(bill);
                block.push_back(std::move(entry));
                masters.MoveNext();
            }
            const int next = masters.AtEnd() ? masters.RecordTotal() + 1 : masters.RecordNumber();
            ImportBillBlock(transfer, context.View, files, index, lines, block, blockSize);
            masters.MoveToRecord(next);
        }
    }

    // Lines of bills the master file does not name.
    details.SetFiltered(false);
    const std::string masterName(FileNameOf(masterPath));
    if (data.CommitPolicy().EachRecord) {
        KeepLinesAsRefused(transfer, details, detailPath, lines,
                           [&bills](const std::string& bill) { return !bills.contains(bill); },
                           [&masterName](const std::string& bill) { return NoBillText(bill, masterName); });
    } else {
        for (const auto& [record, bill] : index.LinesNotIn(bills)) {
            details.MoveToRecord(record);
            ++lines.Read;
            ++lines.Refused;
            transfer.Data().Rejected().Add(details, detailPath, "MASTERBILLID = " + QuotedKey(bill),
                                           NoBillText(bill, masterName));
        }
    }
    return keepUntakenLines();
}

}  // namespace tarnwick::import
