#include "import/TableRules.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_map>

#include "import/BillImport.h"
#include "import/SqlText.h"
#include "import/TransferSteps.h"
#include "import/WorkList.h"

namespace tarnwick::import {

namespace {

using enum TRuleKind;

TKeyPart Unquoted(std::string_view connector, std::string_view field) { return {connector, field, false}; }

}  // namespace

const std::vector<TTableRule>& StoreTableRules() {
    // clang-format off
    static const std::vector<TTableRule> rules{
        // Name               Kind         Target             Key                                                                      Presence
        {"ADDCASH_SUB",       FullReplace, "ADDCASH_SUB",     {},                                                                      {}},
        {"SMARTCARD_DATA",    FullReplace, "SMARTCARD_DATA",  {},                                                                      {}},
        {"MEMBER_CLASS",      FullReplace, "MEMBER_CLASS",    {},                                                                      {}},
        {"PROD_DEPART",       KeyedUpsert, "PROD_DEPART",     {{" where PD_DEPID = ", "PD_DEPID"}},                                    {}},
        {"PROD_TOPITEM",      KeyedUpsert, "PROD_TOPITEM",    {{" where TOP_ITEMID = ", "TOP_ITEMID"}},                                {}},
        {"PROD_HIITEM",       KeyedUpsert, "PROD_HIITEM",     {{" where PD_GRPID = ", "PD_GRPID"}},                                    {}},
        {"PROD_ITEM",         KeyedUpsert, "PROD_ITEM",       {{" where PD_ITEMID = ", "PD_ITEMID"}},                                  "PD_ITEMID"},
        {"PROVIDER",          KeyedUpsert, "PROVIDER",        {{" where PROVIDER_ID = ", "PROVIDER_ID"}},                              {}},
        {"MEMBER",            KeyedUpsert, "MEMBER",          {{" where MEMBER_ID = ", "MEMBER_ID"}},                                  {}},
        {"MEMBER_UPDATE",     KeyedUpsert, "MEMBER",          {{"  where MEMBER_ID = ", "MEMBER_ID"}},                                 {}},
        {"PRODUCT",           KeyedUpsert, "PRODUCT",         {{" where PROD_ID = ", "PROD_ID"}},                                      {}, TQuantities::KeptOrZeroed},
        {"PRODUCT_UPDATE",    KeyedUpsert, "PRODUCT",         {{" where PROD_ID = ", "PROD_ID"}},                                      {}, TQuantities::Copied, true},
        {"PROD_SALE",         FullReplace, "PROD_SALE",       {},                                                                      {}},
        {"CUSTOMER",          KeyedUpsert, "CUSTOMER",        {{" where CUST_ID = ", "CUST_ID"}},                                      {}},
        {"PSALE_MASTER",      Bill,        "PSALE_SUB",       {},                                                                      {}},
        {"CHGPRICE_MASTER",   Bill,        "CHGPRICE_SUB",    {},                                                                      {}},
        {"PTSALE_MASTER",     Bill,        "PTSALE_SUB",      {},                                                                      {}},
        {"EMPLOYEE",          KeyedUpsert, "EMPLOYEE",        {{" where EMPLOYEE_ID = ", "EMPLOYEE_ID"}},                              "EMPLOYEE_ID"},
        {"LOC_KEY_MAP",       KeyedUpsert, "LOC_KEY_MAP",     {Unquoted(" where BASE_NO = ", "BASE_NO")},                              "BASE_NO"},
        {"LOC_KEY_MAP_SUB",   KeyedUpsert, "LOC_KEY_MAP_SUB", {{" where PDC_NO = ", "PDC_NO"}, {" and ID_NO = ", "ID_NO"}},            "PDC_NO"},
        {"ORG_MAIN",          KeyedUpsert, "ORG_MAIN",        {{" where ORG_MAIN_ID = ", "ORG_MAIN_ID"}},                              "ORG_MAIN_ID"},
        {"ORG_POWER_SET",     KeyedUpsert, "ORG_POWER_SET",   {{" where ORG_MAIN_ID = ", "ORG_MAIN_ID"}, {" AND FORM_NAME = ", "FORM_NAME"}}, "FORM_NAME"},
        {"ORG_POWER_SET2",    KeyedUpsert, "ORG_POWER_SET2",  {{" where ORG_MAIN_ID = ", "ORG_MAIN_ID"}, {" AND FORM_NAME = ", "FORM_NAME"}}, "FORM_NAME"},
        {"STORE_QTY",         KeyedUpsert, "STORE_QTY",       {{" where PROD_ID = ", "PROD_ID"}, {" AND STOCK_ID = ", "STOCK_ID"}},    {}},
    };
    // clang-format on
    return rules;
}

std::string KeyClause(const TTableRule& rule, const TDataSet& source, const std::string& fileName) {
    std::string clause;
    for (const TKeyPart& part : rule.Key) {
        const std::string value = source.FieldNamed(part.Field).StringValue();
        clause += part.Connector;
        if (part.Quoted) {
            clause += QuotedKey(value);
            continue;
        }
        // Without quotes the value is SQL text of its own: only a number may go there.
        const std::string_view number = TrimBlanks(value);
        if (!IsPlainDecimal(number))
            throw EImportError(fileName + ": record " + std::to_string(source.RecordNumber()) + ": field '" +
                               std::string(part.Field) + "' holds \"" + value +
                               "\", which is not a plain decimal number");
        clause += number;
    }
    return clause;
}

namespace {

constexpr std::string_view kNowQty = "NOW_QTY";
constexpr std::string_view kBeforeQty = "BEFORE_QTY";

// The key text of a refusal: the clause without its leading blanks and "where".
std::string KeyText(std::string_view clause) {
    clause = TrimBlanks(clause);
    if (clause.starts_with("where ")) clause.remove_prefix(6);
    return std::string(clause);
}

void ImportFullReplace(const TTableRule& rule, TTransfer& transfer, const std::string& path) {
    TImportData& data = transfer.Data();
    TClientDataSet& source = data.ClientDataSet1;
    TCommandDataSet& target = data.ClientDataSet2;
    // The file is loaded before the table is emptied, so a file that cannot be read leaves the
    // table as it was.
    transfer.LoadStep(source, path);
    // The delete and every insert are one transaction: other connections see the old rows until
    // the last record is written, and a failure on the way gives the old rows back.
    transfer.Transaction().Begin();
    transfer.WholeTableOpen(std::string(rule.Target));
    if (data.CommitPolicy().EachRecord) {
        transfer.RecordLoop(source, [&] {
            target.BeginInsert();
            transfer.MappedCopy(source);
            transfer.CountApplied(transfer.ApplyStep(source, path, "(whole table)"), false);
        });
        transfer.Transaction().Commit();
        return;
    }
    std::vector<int> block;  // the records posted since the last apply
    const auto applyBlock = [&] {
        if (block.empty()) return;
        const int current = source.AtEnd() ? source.RecordTotal() + 1 : source.RecordNumber();
        const std::vector<std::string> refusals = transfer.ApplyBlock(static_cast<int>(block.size()));
        for (std::size_t i = 0; i < block.size(); ++i) {
            if (!refusals[i].empty()) {
                source.MoveToRecord(block[i]);
                data.Rejected().Add(source, path, "(whole table)", refusals[i]);
            }
            transfer.CountApplied(refusals[i].empty(), false);
        }
        block.clear();
        // The rows written are the database's now: the command dataset keeps none of them.
        target.ClearRecords();
        source.MoveToRecord(current);
    };
    transfer.RecordLoop(source, [&] {
        target.BeginInsert();
        transfer.MappedCopy(source);
        target.PostRecord();
        block.push_back(source.RecordNumber());
        if (block.size() >= static_cast<std::size_t>(std::max(1, 4 * data.CommitPolicy().BlockRecords))) applyBlock();
    });
    applyBlock();
    transfer.Transaction().Commit();
}

// What a keyed rule writes one file with.
class TKeyedWrite {
public:
    TKeyedWrite(const TTableRule& rule, TTransfer& transfer, const std::string& path)
        : rule_(rule),
          transfer_(transfer),
          data_(transfer.Data()),
          source_(transfer.Data().ClientDataSet1),
          path_(path),
          fileName_(FileNameOf(path)),
          quantitiesKept_(rule.Quantities == TQuantities::KeptOrZeroed),
          excluded_(quantitiesKept_ ? TFieldNames{std::string(kNowQty), std::string(kBeforeQty)} : TFieldNames{}),
          blockRecords_(static_cast<std::size_t>(std::max(1, transfer.Data().CommitPolicy().BlockRecords))) {
        for (const TKeyPart& part : rule.Key) keyColumns_.push_back(part.Field);
    }

    // A frame of its own, so that profiles can count a keyed file's write alone.
    [[gnu::noinline]] void Run() {
        transfer_.LoadStep(source_, path_);
        transfer_.Transaction().Begin();
        if (data_.CommitPolicy().EachRecord) {
            // Record by record: the select, the post and the apply of each record on its own.
            transfer_.RecordLoop(source_, [&] {
                TKeyedRecord record;
                if (!Gather(record)) return;
                WriteOne(record);
            });
        } else {
            WriteBlocks();
        }
        transfer_.Transaction().Commit();
    }

private:
    struct TKeyedRecord {
        int Number = 0;
        TBlockKey Key;        // the values, one per key part, and the row found for them
        std::string KeyText;  // the key as the refusal names it
        std::string Form;     // compared form, column types aside (cuts blocks at repeats)
    };

    // The key of the current record; false when the presence field passes it over (counted).
    bool Gather(TKeyedRecord& record) {
        if (!rule_.Presence.empty() && TrimBlanks(source_.FieldNamed(rule_.Presence).StringValue()).empty()) {
            ++transfer_.Counts().Skipped;
            return false;
        }
        record.Number = source_.RecordNumber();
        record.KeyText = KeyText(KeyClause(rule_, source_, fileName_));
        for (const TKeyPart& part : rule_.Key) {
            const std::string value = source_.FieldNamed(part.Field).StringValue();
            record.Key.Values.push_back(part.Quoted ? value : std::string(TrimBlanks(value)));
            AppendKeyForm(record.Form, ComparedKeyForm(record.Key.Values.back(), part.Quoted));
        }
        return true;
    }

    // The select of one record's key: the rule's own conditions, the values as parameters.
    std::string OneSelect(const std::vector<std::string>& values) const {
        const int width = KeyMarkerWidth(values);
        std::string text = "SELECT * FROM " + std::string(rule_.Target);
        for (std::size_t i = 0; i < rule_.Key.size(); ++i)
            text += std::string(rule_.Key[i].Connector) + KeyMarker("K" + std::to_string(i + 1), width);
        return text;
    }

    void FillNewRow(bool existed) {
        transfer_.MappedCopy(source_, excluded_);
        if (quantitiesKept_ && !existed) {
            data_.ClientDataSet2.FieldNamed(kNowQty).SetVariantValue(TVariant(std::int32_t{0}));
            data_.ClientDataSet2.FieldNamed(kBeforeQty).SetVariantValue(TVariant(std::int32_t{0}));
        }
    }

    // One record on its own, the current one of the file: select, edit or insert, apply.
    void WriteOne(const TKeyedRecord& record) {
        const bool existed = transfer_.KeyedOpen(OneSelect(record.Key.Values), record.Key.Values);
        FillNewRow(existed);
        transfer_.CountApplied(transfer_.ApplyStep(source_, path_, record.KeyText), existed);
        transfer_.Transaction().UnitDone();
    }

    void WriteBlocks() {
        std::vector<TKeyedRecord> block;
        std::set<std::string> forms;
        while (!source_.AtEnd()) {
            block.clear();
            forms.clear();
            // A key repeated in the file must see the row its first record wrote, and a key that
            // cannot be read fails at its own record: either ends the block before it.
            const std::size_t room =
                std::min(blockRecords_, static_cast<std::size_t>(transfer_.Transaction().UnitsLeft()));
            while (!source_.AtEnd() && block.size() < room) {
                transfer_.AtRecord(source_);
                TKeyedRecord record;
                try {
                    if (!Gather(record)) {
                        ++transfer_.Counts().Read;
                        source_.MoveNext();
                        continue;
                    }
                } catch (...) {
                    if (block.empty()) {
                        ++transfer_.Counts().Read;
                        throw;
                    }
                    break;
                }
                if (!forms.insert(record.Form).second) break;
                ++transfer_.Counts().Read;
                block.push_back(std::move(record));
                source_.MoveNext();
            }
            if (block.empty()) continue;
            const int next = source_.AtEnd() ? source_.RecordTotal() + 1 : source_.RecordNumber();
            WriteBlock(block);
            source_.MoveToRecord(next);
        }
    }

    void WriteBlock(std::vector<TKeyedRecord>& block) {
        std::vector<TBlockKey*> keys;
        for (TKeyedRecord& record : block) keys.push_back(&record.Key);
        if (!transfer_.OpenBlockRows(std::string(rule_.Target), keyColumns_, keys, blockRecords_)) {
            for (const TKeyedRecord& record : block) {
                source_.MoveToRecord(record.Number);
                transfer_.AtRecord(source_);
                WriteOne(record);
            }
            return;
        }
        TCommandDataSet& target = data_.ClientDataSet2;
        const int rows = target.RecordTotal();
        for (const TKeyedRecord& record : block) {
            source_.MoveToRecord(record.Number);
            transfer_.AtRecord(source_);
            // New rows go after the rows read, which keep their places.
            target.MoveToRecord(record.Key.Row != 0 ? record.Key.Row : rows + 1);
            if (record.Key.Row != 0) target.BeginEdit();
            else target.BeginInsert();
            FillNewRow(record.Key.Row != 0);
            target.PostRecord();
        }
        const std::vector<std::string> refusals = transfer_.ApplyBlock(static_cast<int>(block.size()));
        for (std::size_t i = 0; i < block.size(); ++i) {
            const bool written = refusals[i].empty();
            if (!written) {
                source_.MoveToRecord(block[i].Number);
                data_.Rejected().Add(source_, path_, block[i].KeyText, refusals[i]);
            }
            transfer_.CountApplied(written, block[i].Key.Row != 0);
        }
        // The batch may end with any record of the block: all of them are written and kept.
        for (std::size_t i = 0; i < block.size(); ++i) transfer_.Transaction().UnitDone();
    }

    const TTableRule& rule_;
    TTransfer& transfer_;
    TImportData& data_;
    TClientDataSet& source_;
    const std::string& path_;
    const std::string fileName_;
    const bool quantitiesKept_;
    const TFieldNames excluded_;
    // Records selected, posted and applied together: one select for their keys, one apply.
    const std::size_t blockRecords_;
    std::vector<std::string_view> keyColumns_;
};

void ImportKeyedUpsert(const TTableRule& rule, TTransfer& transfer, const std::string& path) {
    TKeyedWrite(rule, transfer, path).Run();
}

// A failure ends the rule: its open transaction is rolled back and its refusals forgotten; what
// earlier commits kept is written out, and the failure's message says how much of it there is.
void Abandon(TTransfer& transfer) noexcept {
    transfer.Transaction().Rollback();
    try {
        transfer.Data().Rejected().WritePackets();
    } catch (...) {
        // The refusals are in rejected.log already; the first failure is the one to show.
    }
}

const char* RuleWord(TRuleKind kind) {
    switch (kind) {
        case FullReplace: return "full replace";
        case KeyedUpsert: return "keyed";
        case Bill: return "bill";
    }
    return "";
}

// Tells the view what the rule run did, and notes where a failure stopped it.
void ReportRow(const TTableRule& rule, TTransfer& transfer, TImportContext& context, const TRuleCounts& lines,
               std::chrono::steady_clock::time_point started, bool failed) {
    if (failed) {
        const TTransferPlace& place = transfer.Place();
        const std::string& path = place.Path.empty() ? context.Path : place.Path;
        transfer.Data().NoteFailurePlace(
            FailurePlaceText(std::string(FileNameOf(path)), context.TableName, place.Record, place.Total));
    }
    const TRuleCounts& counts = transfer.Counts();
    TRowResult result;
    result.Row = context.Row;
    result.Table = context.TableName;
    result.Path = context.Path;
    result.Rule = RuleWord(rule.Kind);
    result.Read = counts.Read + lines.Read;
    result.Inserted = counts.Inserted + lines.Inserted;
    result.Updated = counts.Updated + lines.Updated;
    result.Skipped = counts.Skipped + lines.Skipped;
    result.Refused = counts.Refused + lines.Refused;
    result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.Failed = failed;
    try {
        context.View.RowResult(result);
    } catch (...) {
        if (!failed) throw;
        // The failure that ended the rule is the one to report.
    }
}

// Runs one rule on the row of `context` and reports what it did. Refused records kept before a
// failure are still written out before the failure travels on.
// `detailRow`: the row names the detail table of the bill rule `rule`.
void RunRule(const TTableRule& rule, TImportData& data, TImportContext& context, bool detailRow = false) {
    const auto started = std::chrono::steady_clock::now();
    TTransfer transfer(data, context.View);
    TRuleCounts lines;
    std::string summary;
    try {
        if (rule.ClearFirst && data.ClientDataSet1.Active()) data.ClientDataSet1.ClearRecords();
        if (detailRow) {
            lines = KeepLinesWithoutMaster(rule, transfer, context);
            if (context.List.HasTable(rule.Name))
                summary = "imported with its " + std::string(rule.Name) + " file";
            else if (IsEmptyFile(context.Path))
                summary = "empty file (0 bytes): passed over, table left as it was";
            else
                summary = "no " + std::string(rule.Name) + " file in the work list; lines " + lines.Summary();
        } else if (rule.Kind == Bill) {
            lines = ImportBills(rule, transfer, context);
            summary = "bills " + transfer.Counts().Summary() + "; lines " + lines.Summary();
        } else if (IsEmptyFile(context.Path)) {
            // A file of 0 bytes holds no packet; loading it would bring back the records of the
            // file loaded before.
            summary = "empty file (0 bytes): passed over, table left as it was";
        } else {
            if (rule.Kind == FullReplace) ImportFullReplace(rule, transfer, context.Path);
            else ImportKeyedUpsert(rule, transfer, context.Path);
            summary = transfer.Counts().Summary();
        }
    } catch (Exception& failure) {
        Abandon(transfer);
        ReportRow(rule, transfer, context, lines, started, true);
        const int kept = data.Rejected().Count();
        if (kept > 0) failure.SetMessage(failure.Message() + "\n" + KeptRefusalsText(kept, data.Rejected().Folder()));
        throw;
    } catch (...) {
        Abandon(transfer);
        ReportRow(rule, transfer, context, lines, started, true);
        throw;
    }
    data.Rejected().WritePackets();
    context.View.RuleFinished(context.Row, context.TableName, summary);
    ReportRow(rule, transfer, context, lines, started, false);
}

}  // namespace

TRuleTable MakeStoreRules(TImportData& data) {
    TRuleTable table;
    for (const TTableRule& rule : StoreTableRules())
        table.Add(std::string(rule.Name), [&rule, &data](TImportContext& context) { RunRule(rule, data, context); });
    // A bill detail file is imported with its master file; one whose master file never comes must
    // not be deleted unseen.
    for (const TTableRule& rule : StoreTableRules())
        if (rule.Kind == Bill)
            table.Add(std::string(rule.Target),
                      [&rule, &data](TImportContext& context) { RunRule(rule, data, context, true); });
    return table;
}

}  // namespace tarnwick::import
