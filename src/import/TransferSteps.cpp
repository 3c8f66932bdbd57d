/*
 * Moves the records of a loaded packet file (ClientDataSet1) into a database table through the
 * command dataset ClientDataSet2, and keeps the place, progress and counts of that work. LoadStep
 * comes first and sets the record total. WholeTableOpen, KeyedOpen or OpenBlockRows then opens the
 * target rows, and MappedCopy or InsertCopies fills them through a TFieldMap that is built once
 * from the two datasets' fields. ApplyStep sends one posted change, ApplyBlock sends many, and
 * each lays refusals on their records. RecordLoop and AtRecord check for a stop request and keep
 * place_ current, so a failure can name its record.
 */
#include "import/TransferSteps.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include "base/StopRequest.h"
#include "base/Text.h"
#include "import/SqlText.h"

namespace tarnwick::import {

std::string TRuleCounts::Summary() const {
    return "read " + std::to_string(Read) + ", inserted " + std::to_string(Inserted) + ", updated " +
           std::to_string(Updated) + ", skipped " + std::to_string(Skipped) + ", refused " +
           std::to_string(Refused);
}

bool TFieldNameLess::operator()(std::string_view a, std::string_view b) const {
    return CompareTextAscii(a, b) < 0;
}

// Uses the error_code overloads, so nothing is thrown. A missing path, a directory or a size that
// cannot be read all give false, and only a regular file of exactly 0 bytes gives true.
bool IsEmptyFile(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    const auto size = std::filesystem::file_size(path, error);
    return !error && size == 0;
}

// Drops every byte at or below ' ' (tabs, line ends, other control bytes) from both ends. The cast
// keeps bytes of 0x80 and up from reading as negative and being dropped. The result views the
// caller's storage, so that text must outlive it.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

namespace {

// The digits and places of a BCD field (both kinds keep a BCD record); false for other fields.
bool BcdShape(const TField& field, int& precision, int& places) {
    if (const auto* bcd = dynamic_cast<const TBCDField*>(&field)) precision = bcd->Precision();
    else if (const auto* fmt = dynamic_cast<const TFMTBCDField*>(&field)) precision = fmt->Precision();
    else return false;
    // For both BCD kinds Size() holds the places after the point.
    places = field.Size();
    return true;
}

// Field types whose stored form means the same in any dataset when the sizes agree: every value
// of `from` is then one of `to` (a BCD of as many places and at least as many digits, whichever
// of the two BCD kinds either is).
bool StoredFormCopies(const TField& to, const TField& from) {
    // Fields that fail any check here are copied through a variant instead, which converts the
    // value.
    if (to.DataSize() != from.DataSize() || to.IsBlob() || from.IsBlob()) return false;
    const bool bcd = (to.DataType() == ftBCD || to.DataType() == ftFMTBcd) &&
                     (from.DataType() == ftBCD || from.DataType() == ftFMTBcd);
    if (bcd) {
        int toDigits = 0, toPlaces = 0, fromDigits = 0, fromPlaces = 0;
        // A source BCD(10,2) goes into a BCD(12,2) as stored bytes. A target BCD(12,3) does not
        // take them, because the places differ.
        return BcdShape(to, toDigits, toPlaces) && BcdShape(from, fromDigits, fromPlaces) && fromDigits > 0 &&
               toDigits >= fromDigits && toPlaces == fromPlaces;
    }
    if (to.DataType() != from.DataType()) return false;
    switch (to.DataType()) {
    case ftString: case ftFixedChar:
        // Stored text is as long as the field, so the sizes must match.
        return to.Size() == from.Size();
    case ftSmallint: case ftInteger: case ftWord: case ftLargeint: case ftBoolean: case ftFloat:
    case ftDate: case ftTime: case ftDateTime: case ftTimeStamp:
        return true;
    default:
        return false;
    }
}

}  // namespace

void TFieldMap::Build(const TDataSet& target, const TDataSet& source, const TFieldNames& excluded) {
    copies_.clear();
    stored_.clear();
    // built_ stays false until the end: a Build that throws is simply run again at the next copy.
    built_ = false;
    std::size_t largest = 0;
    for (int i = 0; i < target.FieldTotal(); ++i) {
        const TField& field = target.FieldAt(i);
        if (excluded.contains(field.FieldName())) continue;
        // A source field at the same position with the same name is taken first. Any other is
        // found by name.
        const TField* same = i < source.FieldTotal() ? &source.FieldAt(i) : nullptr;
        const TField& from = same != nullptr && SameTextAscii(same->FieldName(), field.FieldName())
                                 ? *same
                                 : source.FieldNamed(field.FieldName());
        // The source index is found by comparing addresses, so `from` has to be one of the
        // source's own fields.
        int at = 0;
        while (&source.FieldAt(at) != &from) ++at;
        const bool stored = StoredFormCopies(field, from);
        if (stored) largest = std::max(largest, static_cast<std::size_t>(from.DataSize()));
        copies_.push_back({i, at});
        stored_.push_back(stored);
    }
    // One buffer serves every stored copy, so it is sized to the largest of them.
    buffer_.assign(largest + 8, 0);
    built_ = true;
}

void TFieldMap::Copy(const TDataSet& source, const TDataSet& target) {
    for (std::size_t i = 0; i < copies_.size(); ++i) {
        TField& field = target.FieldAt(copies_[i].Target);
        const TField& from = source.FieldAt(copies_[i].Source);
        if (!stored_[i]) {
            field.SetVariantValue(from.VariantValue());
            continue;
        }
        // GetData returning false stands for a null, which clears the target field.
        if (from.GetData(buffer_.data())) field.SetData(buffer_.data());
        else field.Clear();
    }
}

bool TFieldMap::AllStored() const {
    // Stays false until Build has run. After Build, an empty map also counts as all stored.
    return built_ && std::find(stored_.begin(), stored_.end(), false) == stored_.end();
}

void TTransfer::LoadStep(TClientDataSet& dataSet, const std::string& path) {
    ReadingFile(path);
    dataSet.LoadPacketFile(path);
    place_.Total = dataSet.RecordTotal();
    view_.FileProgress().SetMax(dataSet.RecordTotal());
    view_.FileProgress().SetPosition(0);
}

void TTransfer::WholeTableOpen(const std::string& table) {
    TCommandDataSet& target = data_.ClientDataSet2;
    // The DELETE runs in whatever transaction is open, so the caller begins one first. The select
    // that follows then shows the table emptied within that transaction.
    target.Close();
    target.SetCommandText("DELETE FROM " + table);
    target.ExecuteCommand();
    target.Close();
    target.SetCommandText("SELECT * FROM " + table);
    target.Open();
}

void TTransfer::OpenWithValues(const std::string& select, const std::vector<std::string>& values) {
    TCommandDataSet& target = data_.ClientDataSet2;
    target.Close();
    target.SetCommandText(select);
    std::vector<TPackedParam>& params = target.Params();
    // Every parameter is sent as text. The CAST in the key marker converts it to the column's
    // type.
    if (params.size() != values.size())
        throw EImportError("the select of the rule has " + std::to_string(params.size()) + " parameters for " +
                           std::to_string(values.size()) + " values");
    for (std::size_t i = 0; i < values.size(); ++i) {
        params[i].DataType = ftString;
        params[i].Value = TVariant(values[i]);
    }
    target.Open();
}

bool TTransfer::OpenBlockRows(const std::string& table, const std::vector<std::string_view>& columns,
                              const std::vector<TBlockKey*>& keys, std::size_t blockSize) {
    if (keys.empty()) return false;
    std::vector<std::string> values;
    for (const TBlockKey* key : keys) values.insert(values.end(), key->Values.begin(), key->Values.end());
    const int width = KeyMarkerWidth(values);
    // The marker count never changes with the block, so every block of one width prepares the same
    // text. Example: a blockSize of 50 and 3 keys of 2 columns give 6 values, which are padded to
    // 100 by repeating the third key's values.
    const std::size_t count = std::max(blockSize, keys.size());
    while (values.size() < count * columns.size())
        values.insert(values.end(), keys.back()->Values.begin(), keys.back()->Values.end());
    TCommandDataSet& target = data_.ClientDataSet2;
    try {
        OpenWithValues(KeysSelect(table, columns, count, width), values);
    } catch (const Exception&) {
        return false;
    }
    std::vector<const TField*> fields;
    std::vector<bool> text;
    for (const std::string_view column : columns) {
        const TField* field = target.FindFieldNamed(column);
        if (field == nullptr) return false;
        fields.push_back(field);
        text.push_back(IsStringType(field->DataType()));
    }
    std::unordered_map<std::string, TBlockKey*> byForm;
    std::string form;
    for (TBlockKey* key : keys) {
        key->Row = 0;
        form.clear();
        // The compared form follows the opened column's type, so "007" and "7" meet in a numeric
        // column.
        for (std::size_t i = 0; i < fields.size(); ++i) AppendKeyForm(form, ComparedKeyForm(key->Values[i], text[i]));
        // Two keys with one form could not tell which row is whose.
        if (!byForm.emplace(form, key).second) return false;
    }
    for (target.MoveFirst(); !target.AtEnd(); target.MoveNext()) {
        form.clear();
        for (std::size_t i = 0; i < fields.size(); ++i)
            AppendKeyForm(form, ComparedKeyForm(fields[i]->StringValue(), text[i]));
        const auto found = byForm.find(form);
        // A row that matches no key means the database compares differently than the form does,
        // and the block is not trusted.
        if (found == byForm.end()) return false;
        // When several rows share a key, the first one found is the row that is edited.
        if (found->second->Row == 0) found->second->Row = target.RecordNumber();
    }
    return true;
}

bool TTransfer::KeyedOpen(const std::string& select, const std::vector<std::string>& values) {
    TCommandDataSet& target = data_.ClientDataSet2;
    OpenWithValues(select, values);
    // Edits the current row, the first the select returned, when there is any. Otherwise an insert
    // starts, and the return value tells the caller which it was.
    if (target.RecordTotal() != 0) {
        target.BeginEdit();
        return true;
    }
    target.BeginInsert();
    return false;
}

bool TTransfer::ApplyStep(const TClientDataSet& source, const std::string& path, const std::string& keyText) {
    TCommandDataSet& target = data_.ClientDataSet2;
    target.PostRecord();
    data_.TakeRefusalMessage();  // nothing of an earlier apply may stick to this one
    // A nonzero result of ApplyChanges counts as a refusal. It is logged to Rejected under keyText
    // and returned as false, never thrown.
    if (target.ApplyChanges(0) == 0) return true;
    std::string message = data_.TakeRefusalMessage();
    if (message.empty()) message = "the database refused the record";
    data_.Rejected().Add(source, path, keyText, message);
    return false;
}

void TTransfer::MappedCopy(const TDataSet& source, TFieldMap& map, const TFieldNames& excluded) {
    if (!map.Built()) map.Build(data_.ClientDataSet2, source, excluded);
    map.Copy(source, data_.ClientDataSet2);
}

void TTransfer::InsertCopies(TClientDataSet& source, const std::vector<int>& records, TFieldMap& map,
                             const std::function<void(int)>& before) {
    TCommandDataSet& target = data_.ClientDataSet2;
    if (records.empty()) return;
    if (!map.Built()) map.Build(target, source, {});
    // With every field copied as stored bytes, the target inserts the whole list at once.
    // Otherwise each record is copied on its own, `before` first, and the source is left on the
    // last record.
    if (map.AllStored()) {
        target.InsertCopies(source, records, map.Copies(), before);
        return;
    }
    for (const int record : records) {
        before(record);
        source.MoveToRecord(record);
        target.BeginInsert();
        map.Copy(source, target);
        target.PostRecord();
    }
}

std::vector<std::string> TTransfer::ApplyBlock(int changes) {
    TCommandDataSet& target = data_.ClientDataSet2;
    std::vector<std::string> messages(static_cast<std::size_t>(changes));
    data_.TakeRefusals();  // nothing of an earlier apply may stick to this one
    const int refused = target.ApplyChanges(-1);
    int placed = 0;
    for (TImportData::TRefusal& refusal : data_.TakeRefusals()) {
        // messages[k-1] belongs to change k. A change refused twice keeps its last message and is
        // counted once. Example: 4 changes with one refusal at change 3 fill messages[2] only.
        if (refusal.Change < 1 || refusal.Change > changes) continue;
        std::string& message = messages[static_cast<std::size_t>(refusal.Change - 1)];
        if (message.empty()) ++placed;
        message = refusal.Message.empty() ? "the database refused the record" : std::move(refusal.Message);
    }
    // Every refusal must be laid to its record; one that cannot be is not kept silently.
    if (placed != refused)
        throw EImportError("the database refused " + std::to_string(refused) + " of " + std::to_string(changes) +
                           " records written together, of which " + std::to_string(placed) + " could be told apart");
    return messages;
}

void TTransfer::AtRecord(const TDataSet& source) {
    // Unlike RecordLoop, this does not count Read and does not move the source: callers that move
    // records themselves count on their own.
    ThrowIfStopRequested();
    place_.Total = source.RecordTotal();
    place_.Record = source.RecordNumber();
    view_.FileProgress().SetPosition(place_.Record);
}

void TTransfer::RecordLoop(TDataSet& source, const std::function<void()>& body) {
    place_.Total = source.RecordTotal();
    while (!source.AtEnd()) {
        ThrowIfStopRequested();
        place_.Record = source.RecordNumber();
        view_.FileProgress().SetPosition(source.RecordNumber());
        // Read is counted before the body runs. A body that moves the source has to put it back,
        // because MoveNext follows from wherever it stands.
        ++counts_.Read;
        body();
        source.MoveNext();
    }
}

}  // namespace tarnwick::import
