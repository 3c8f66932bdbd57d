/*
 * Applies a delta packet to a provider's SQL dataset, row by row. TUpdateTree holds the delta in a
 * packet dataset, keeps a spare one so that deltas of two field layouts can alternate without
 * reloading fields, and builds the error packet on first need. TSQLResolver::ApplyUpdates loads
 * the delta, derives column names, table details, key flags, per-row field descriptions and usable
 * unique keys in a fixed order, then walks the rows as inserts, deletes, and unmodified/modified
 * pairs. ResolveRow reuses one generated statement text per row shape and runs it through
 * RunStatement, which sets a savepoint when a statement could touch several rows. Failed rows are
 * written to the error packet together with the conflicting current values, and are counted
 * against the error limit.
 */
#include "data/provider/SQLResolver.h"

#include "base/DatabaseError.h"
#include "base/Text.h"
#include "data/sql/SQLDataSet.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace tarnwick::provider {

using namespace dsengine;

namespace {

// The column part of an origin "TABLE.COLUMN" (parts may be double-quoted, a backslash takes the
// next character literally; at most three parts); empty when the origin names no table.
std::string OriginColumn(const std::string& origin) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    // Dots and spaces separate the parts; at most three parts are read.
    while (i < origin.size() && parts.size() < 3) {
        while (i < origin.size() && (origin[i] == ' ' || origin[i] == '.')) ++i;
        if (i >= origin.size()) break;
        std::string part;
        const bool quoted = origin[i] == '"';
        if (quoted) ++i;
        while (i < origin.size()) {
            const char c = origin[i];
            // A trailing backslash with nothing after it is kept as an ordinary character.
            if (c == '\\' && i + 1 < origin.size()) {
                part += origin[i + 1];
                i += 2;
                continue;
            }
            if (quoted ? c == '"' : (c == '.' || c == ' ')) break;
            part += c;
            ++i;
        }
        // Skips the closing quote; an unterminated quote runs to the end of the string.
        if (quoted && i < origin.size()) ++i;
        parts.push_back(part);
    }
    // Examples: "ORDERS".ID gives ID; ID alone is one part and gives an empty result; A.B.C.D
    // stops after three parts and gives C.
    return parts.size() >= 2 ? parts.back() : std::string();
}

std::string FailureMessage(const std::exception_ptr& failure) {
    // The failure is rethrown only to reach its message; a failure of any other type gets a fixed
    // text.
    try {
        std::rethrow_exception(failure);
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "SQL Error: Error mapping failed";
    }
}

// Blob and byte columns are never copied into the error packet's current values.
bool ConflictCopyable(TFieldType type) { return !IsBlobType(type) && type != ftBytes && type != ftVarBytes; }

}  // namespace

EUpdateError WrapUpdateError(std::exception_ptr failure, const EUpdateError* previous) {
    // A missing failure is replaced by a generic database error, so every update error carries
    // both a message and an exception.
    if (!failure) failure = std::make_exception_ptr(EDatabaseError("SQL Error: Error mapping failed"));
    // The error code is taken from a previous error when one is given, otherwise it is 0; the
    // context is left empty.
    return EUpdateError(FailureMessage(failure), std::string(), 1, previous ? previous->ErrorCode() : 0, failure);
}

// ---------------------------------------------------------------------------------------------
// Packet datasets and the update tree

bool TPacketDataSet::TakeRecords(const std::vector<std::uint8_t>& packet) {
    // When the packet cannot replace the rows in place this returns false, and LoadPacket reopens
    // the dataset instead.
    if (!ReplaceRecords(packet)) return false;
    CheckEngine(DSBase()->SetProp(basepropLOGCHANGES, 0));
    return true;
}

void TPacketDataSet::LoadPacket(std::vector<std::uint8_t> packet) {
    // The deltas of one provider mostly have the fields of the one before: the fields stay.
    if (TakeRecords(packet)) return;
    // The full path: the dataset is reopened on the packet, and change logging is switched off
    // again.
    Close();
    SetRetainedPacket(std::move(packet));
    Open();
    CheckEngine(DSBase()->SetProp(basepropLOGCHANGES, 0));
}

std::uint8_t TPacketDataSet::UpdateStatus() const {
    std::uint8_t status = 0;
    // The record attribute is the row's update status that ApplyUpdates dispatches on.
    CheckEngine(DSCursor()->GetRecordAttribute(status));
    return status;
}

std::uint32_t TPacketDataSet::ReadField(int index, TVariant& value) const {
    const TField& field = FieldAt(index);
    const std::uint8_t* record = ReadBuffer();
    // Without a read buffer, the current record is fetched into record_, which is sized to the
    // cursor's record size.
    if (record == nullptr) {
        std::uint32_t size = 0;
        CheckEngine(DSCursor()->GetProp(curpropRECORDSIZE, size));
        record_.resize(size);
        CheckEngine(DSCursor()->GetCurrentRecord(record_.data()));
        record = record_.data();
    }
    std::uint32_t blank = BLANK_NULL;
    if (field.IsBlob()) {
        // For a blob, GetField is called with no buffer, so it reports only the blank state; the
        // value then comes from the field itself.
        CheckEngine(DSCursor()->GetField(record, EngineFieldNo(field), nullptr, blank));
        if (blank == BLANK_NONE) value = field.VariantValue();
        return blank;
    }
    // The value buffer only grows, so it is reused across calls.
    const auto size = static_cast<std::size_t>(field.DataSize()) + 8;
    if (value_.size() < size) value_.resize(size);
    CheckEngine(DSCursor()->GetField(record, EngineFieldNo(field), value_.data(), blank));
    // A blank field leaves value untouched; the caller maps the blank state to a value.
    if (blank == BLANK_NONE) value = field.VariantOfData(value_.data());
    return blank;
}

std::string TPacketDataSet::OptParameter(const TField* field, const char* name) const {
    if (field) {
        const std::string* value = FieldParameter(EngineFieldNo(*field), name);
        return value ? *value : std::string();
    }
    std::string value;
    // An engine error gives an empty string.
    if (DSBase()->GetOptParameter(0, name, value) != DBERR_NONE) return {};
    return value;
}

void TUpdateTree::LoadDelta(std::vector<std::uint8_t> delta) {
    // Three cases: the current delta dataset takes the rows as they are; the spare takes them and
    // the two swap; or the current dataset becomes the spare and the other one reopens on the
    // packet. Example with bills, then lines, then bills: the lines create the spare and swap, and
    // the second bills are taken by the spare, which is swapped back.
    if (delta_->TakeRecords(delta)) return;
    // Deltas of two kinds of rows often take turns (a block of bills, then their lines): the
    // dataset of the other kind is kept beside, fields and all, for its next delta.
    if (spare_ && spare_->TakeRecords(delta)) {
        std::swap(delta_, spare_);
        return;
    }
    if (!spare_) spare_ = std::make_unique<TPacketDataSet>();
    std::swap(delta_, spare_);
    delta_->LoadPacket(std::move(delta));
}

IDSBase& TUpdateTree::ErrorBase() {
    // Built once per apply as an empty error-packet copy of the delta's fields; Clear drops it.
    if (errorBase_) return *errorBase_;
    std::unique_ptr<IDSBase> base;
    delta_->CheckEngine(delta_->DSBase()->CreateEmptyCopy(copymodeERRORPACKET, base));
    std::unique_ptr<IDSCursor> cursor;
    delta_->CheckEngine(CreateDSCursor(cursor));
    delta_->CheckEngine(base->SetProp(basepropLOGCHANGES, 0));
    delta_->CheckEngine(cursor->InitCursor(base.get()));
    errorBase_ = std::move(base);
    errorCursor_ = std::move(cursor);
    return *errorBase_;
}

std::vector<std::uint8_t> TUpdateTree::ErrorPacket() {
    std::vector<std::uint8_t> packet;
    // When no error was logged, the result is an empty packet.
    if (!errorBase_) return packet;
    delta_->CheckEngine(errorBase_->StreamDS(packet));
    return packet;
}

void TUpdateTree::Clear() {
    errorCursor_.reset();
    errorBase_.reset();
    // The rows go; the fields stay for the next delta, which mostly has the same ones.
    if (delta_->Active() && delta_->State() == dsBrowse && delta_->FilterHandle() == 0) {
        try {
            delta_->ClearRecords();
            return;
        } catch (const std::exception&) {
            // Closed below instead.
        }
    }
    delta_->Close();
}

// ---------------------------------------------------------------------------------------------
// Applying a delta

std::vector<std::uint8_t> TSQLResolver::ApplyUpdates(const std::vector<std::uint8_t>& delta, int maxErrors,
                                                     int& errorCount, bool guardRows) {
    guardRows_ = guardRows;
    // Clears the tree on every exit, including thrown failures.
    struct Emptied {
        TUpdateTree& tree;
        ~Emptied() { tree.Clear(); }
    } emptied{tree_};
    tree_.LoadDelta(delta);
    // The order matters: PrepareFields sets the column names that PrepareInfo does not need but
    // MarkKeyFields, PrepareRowFields and FindUniqueKeys all read, and FindUniqueKeys also needs
    // the table details from PrepareInfo.
    PrepareFields();
    PrepareInfo();
    MarkKeyFields();
    PrepareRowFields();
    FindUniqueKeys();

    previousResponse_ = rrSkip;
    // maxErrors -1 means no limit.
    limit_ = maxErrors == -1 ? INT_MAX : maxErrors;
    errorCount_ = 0;

    TPacketDataSet& rows = tree_.Delta();
    rows.MoveFirst();
    while (!rows.AtEnd()) {
        // A modification arrives as an unmodified row holding the old values, directly followed by
        // a modified row holding the new ones.
        const std::uint8_t status = rows.UpdateStatus();
        bool goOn = true;
        if (status == dsRecNew) {
            // An inserted row's old values are its new ones; only a failed row reads them, so
            // they are set there.
            ReadValues(true, &TResolverField::NewValue);
            goOn = ResolveRow(ukInsert, fields_, rows.RecordNumber());
        } else if (status == dsRecDeleted) {
            ReadValues(false, &TResolverField::OldValue);
            // A deleted row's new values are left unassigned rather than null.
            for (TResolverField& field : fields_) field.NewValue = TVariant();
            goOn = ResolveRow(ukDelete, fields_, rows.RecordNumber());
        } else if (status == dsRecUnmodified) {
            ReadValues(false, &TResolverField::OldValue);
            rows.MoveNext();
            if (rows.AtEnd()) break;
            // A row without its modified partner stands for nothing; the next row is looked at on its own.
            if (rows.UpdateStatus() != dsRecModified) continue;
            ReadValues(true, &TResolverField::NewValue);
            goOn = ResolveRow(ukModify, fields_, rows.RecordNumber());
        }
        // goOn is false once the error limit has been exceeded.
        if (!goOn) break;
        rows.MoveNext();
    }
    errorCount = errorCount_;
    return tree_.HasErrors() ? tree_.ErrorPacket() : std::vector<std::uint8_t>();
}

void TSQLResolver::PrepareFields() {
    TPacketDataSet& delta = tree_.Delta();
    const auto total = static_cast<std::size_t>(delta.FieldTotal());
    columnNames_.resize(total);
    serverCalc_.clear();
    // Deltas mostly carry the origins of the one before: their column parts are kept.
    origins_.resize(total);
    for (std::size_t i = 0; i < total; ++i) {
        TField& field = delta.FieldAt(static_cast<int>(i));
        auto& [origin, originColumn] = origins_[i];
        // The column part is recomputed only when the origin differs from the one seen last.
        if (field.Origin() != origin) {
            origin = field.Origin();
            originColumn = OriginColumn(origin);
        }
        std::string& column = columnNames_[i];
        // Example: origin ORDERS.ID gives the column ID, and an origin without a table gives the
        // field name. The origin is then overwritten with the column, which is what MarkKeyFields
        // matches keys against.
        column = originColumn.empty() ? field.FieldName() : originColumn;
        field.SetOrigin(column);
        // The field's SERVER_CALC parameter counts as set only when it reads TRUE, in any letter
        // case.
        serverCalc_.push_back(SameTextAscii(delta.OptParameter(&field, "SERVER_CALC"), "TRUE"));
    }
}

void TSQLResolver::PrepareInfo() {
    sql::TCustomSQLDataSet& source = *tree_.Source();
    info_ = TSQLInfo();
    info_.IsSQLBased = source.PSIsSQLBased();
    info_.QuoteChar = source.PSGetQuoteChar();
    // A TABLE_NAME parameter on the delta wins over the source's table name.
    std::string table = tree_.Delta().OptParameter(nullptr, "TABLE_NAME");
    if (table.empty()) table = source.PSGetTableName();
    info_.QuotedTableName = QuoteTableName(table, info_.QuoteChar, info_.IsSQLBased);
    // The prefix is used only when the source is not SQL-based and a table is known.
    info_.TablePrefix = info_.IsSQLBased || info_.QuotedTableName.empty() ? "" : info_.QuotedTableName + ".";
    info_.HasObjectFields = false;
}

void TSQLResolver::MarkKeyFields() {
    TPacketDataSet& delta = tree_.Delta();
    // Key flags delivered with the delta are kept as they are; the source's key fields are used
    // only when no field is flagged.
    for (int i = 0; i < delta.FieldTotal(); ++i)
        if (delta.FieldAt(i).ProviderFlags().Contains(pfInKey)) return;
    const std::vector<std::string> keys = sql::SplitFieldNames(tree_.Source()->PSGetKeyFields());
    for (int i = 0; i < delta.FieldTotal(); ++i) {
        TField& field = delta.FieldAt(i);
        for (const std::string& key : keys) {
            if (!SameTextAscii(field.Origin(), key)) continue;
            TProviderFlags flags = field.ProviderFlags();
            flags.Include(pfInKey);
            field.SetProviderFlags(flags);
        }
    }
}

namespace {

// Types whose "= ?" is the very equality a unique index keeps apart. Floating values may meet a
// column of another type in a rounded form, and the driver widens a time comparison to a range.
bool ExactlyCompared(TFieldType type) {
    switch (type) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid:
    case ftSmallint: case ftInteger: case ftWord: case ftLargeint: case ftAutoInc:
    case ftBCD: case ftFMTBcd: case ftBoolean:
        return true;
    default:
        return false;
    }
}

}  // namespace

void TSQLResolver::FindUniqueKeys() {
    uniqueKeys_.clear();
    // Unique keys serve only guarded rows, and only when the source quotes names.
    if (!guardRows_ || info_.QuoteChar.empty()) return;
    sql::TCustomSQLDataSet& source = *tree_.Source();
    const std::vector<sql::TIndexDef>* defs = nullptr;
    try {
        // When the indexes cannot be read there are no keys, so every UPDATE or DELETE keeps its
        // savepoint.
        defs = &source.IndexDefs();
    } catch (const std::exception&) {
        return;  // without the indexes every row keeps its savepoint
    }
    // The indexes must be those of the table the statements write to.
    const std::string& table = source.IndexDefsTable();
    // Example: with quote character " and index table ORDERS, the quoted table name must be
    // exactly "ORDERS". A table name that contains the quote character gives up.
    if (table.empty() || table.find(info_.QuoteChar) != std::string::npos ||
        info_.QuotedTableName != info_.QuoteChar + table + info_.QuoteChar)
        return;
    for (const sql::TIndexDef& index : *defs) {
        if (!index.Options.Contains(sql::ixUnique)) continue;
        std::vector<std::size_t> key;
        bool complete = !index.Fields.empty();
        for (const std::string& column : sql::SplitFieldNames(index.Fields)) {
            // Matches the column names exactly, case included; one missing column drops the whole
            // index.
            const auto found = std::find(columnNames_.begin(), columnNames_.end(), column);
            if (found == columnNames_.end()) {
                complete = false;
                break;
            }
            key.push_back(static_cast<std::size_t>(found - columnNames_.begin()));
        }
        if (complete && !key.empty()) uniqueKeys_.push_back(std::move(key));
    }
}

bool TSQLResolver::AtMostOneRow(const std::vector<TResolverField>& fields) const {
    const TUpdateMode mode = provider_.UpdateMode();
    for (const std::vector<std::size_t>& key : uniqueKeys_) {
        // A key proves that at most one row matches when each of its columns has an exactly
        // compared type and is compared with its value in this update mode; for example a unique
        // integer ID that appears in the WHERE clause.
        const bool covered = std::all_of(key.begin(), key.end(), [&](std::size_t i) {
            return i < fields.size() && ExactlyCompared(fields[i].DataType) &&
                   ComparedWithValue(info_, fields[i], mode);
        });
        if (covered) return true;
    }
    return false;
}

void TSQLResolver::ReadValues(bool asNew, TVariant TResolverField::*slot) {
    TPacketDataSet& delta = tree_.Delta();
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        // The pointer-to-member selects which slot is written: OldValue or NewValue.
        TVariant& value = fields_[i].*slot;
        const std::uint32_t blank = delta.ReadField(static_cast<int>(i), value);
        // An unchanged field leaves a new value unassigned and sets an old value to null; any
        // other blank state is null.
        if (blank == BLANK_NOTCHANGED) value = asNew ? TVariant() : TVariant::Null();
        else if (blank != BLANK_NONE) value = TVariant::Null();
    }
}

void TSQLResolver::PrepareRowFields() {
    TPacketDataSet& delta = tree_.Delta();
    const auto total = static_cast<std::size_t>(delta.FieldTotal());
    // fields_ is indexed like the delta's fields, which ReadValues relies on.
    fields_.resize(total);
    for (std::size_t i = 0; i < total; ++i) {
        const TField& field = delta.FieldAt(static_cast<int>(i));
        TResolverField& f = fields_[i];
        f.Name = columnNames_[i];
        f.DataType = field.DataType();
        f.Size = field.Size();
        f.DataSize = field.DataSize();
        f.FixedChar = false;
        if (IsStringType(field.DataType()))
            if (const auto* text = dynamic_cast<const TStringField*>(&field)) f.FixedChar = text->FixedChar();
        f.IsBlob = field.IsBlob();
        f.ProviderFlags = field.ProviderFlags();
        f.ReadOnly = field.ReadOnly();
        f.FieldKind = field.FieldKind();
        f.ServerCalc = serverCalc_[i];
    }
    // Texts already made stay good while the table and the columns they name stay the same.
    const bool sameInfo = info_.IsSQLBased == textInfo_.IsSQLBased && info_.QuoteChar == textInfo_.QuoteChar &&
                          info_.QuotedTableName == textInfo_.QuotedTableName &&
                          info_.TablePrefix == textInfo_.TablePrefix &&
                          info_.HasObjectFields == textInfo_.HasObjectFields;
    // Cached statement texts are dropped when the table details or the column list change.
    if (!sameInfo || columnNames_ != textColumns_) {
        statementTexts_.clear();
        textInfo_ = info_;
        textColumns_ = columnNames_;
    }
}

// Returns true when the row was applied, or when it failed but the error limit still allows the
// apply to go on.
bool TSQLResolver::ResolveRow(TUpdateKind kind, std::vector<TResolverField>& fields, int recordNo) {
    std::exception_ptr failure;
    try {
        const TProviderOptions options = provider_.Options();
        if (kind == ukModify && options.Contains(poDisableEdits)) DatabaseError("Modifications are not allowed");
        if (kind == ukInsert && options.Contains(poDisableInserts)) DatabaseError("Inserts are not allowed");
        if (kind == ukDelete && options.Contains(poDisableDeletes)) DatabaseError("Deletes are not allowed");
        // When the dataset's PSUpdateRecord handles the row, no statement is generated or run.
        if (!tree_.Source()->PSUpdateRecord()) {
            if (info_.QuotedTableName.empty()) DatabaseError("Unable to resolve records.  Table name not found.");
            // Rows of one shape run one text: it is made once, and only the parameters per row.
            const TUpdateMode mode = provider_.UpdateMode();
            StatementShape(kind, info_, fields, mode, shape_);
            auto known = statementTexts_.find(shape_);
            if (known == statementTexts_.end()) {
                TGeneratedStatement statement;
                if (kind == ukInsert) statement = GenerateInsert(info_, fields);
                else if (kind == ukModify) statement = GenerateUpdate(info_, fields, mode);
                else statement = GenerateDelete(info_, fields, mode);
                // The cache is capped at kKeptTexts entries by emptying it whole.
                if (statementTexts_.size() >= kKeptTexts) statementTexts_.clear();
                // A shape that generates no statement is cached as empty text, so it is remembered
                // and nothing runs for it.
                known = statementTexts_.emplace(shape_, statement.Empty() ? std::string() : statement.Text()).first;
            }
            // An INSERT writes one row or fails whole, and a refused statement is undone by the
            // database itself; only an UPDATE or DELETE that could match several rows can leave
            // rows that must be taken back.
            if (!known->second.empty()) {
                StatementParams(shape_, fields, params_);
                RunStatement(known->second, kind == ukInsert || AtMostOneRow(fields));
            }
        }
        return true;
    } catch (const EKeyNoLongerUnique&) {
        throw;  // not this row's failure: the apply ends, and its caller's transaction with it
    } catch (...) {
        failure = std::current_exception();
    }

    const EUpdateError error = WrapUpdateError(failure, nullptr);
    if (kind == ukInsert)
        for (TResolverField& field : fields) field.OldValue = field.NewValue;
    // Example with limit 2: the first two failures return true with rrSkip. At the third,
    // errorCount_ is already 2, so the response is rrAbort, the count rises to 3, limit_ stays 2
    // and the call returns false. With maxErrors 0 the very first failure aborts.
    TResolverResponse response = errorCount_ >= limit_ ? rrAbort : rrSkip;
    std::vector<std::vector<std::uint8_t>> current(fields.size());
    std::vector<bool> currentSet(fields.size(), false);
    try {
        ReadConflictValues(fields, current, currentSet);
    } catch (...) {
        // The current values only help the one who reconciles; without them the row still fails.
    }
    ++errorCount_;
    if (errorCount_ > limit_) response = rrAbort;
    // Lowering the limit below the count makes this call, and so the loop, stop.
    if (response == rrAbort) limit_ = errorCount_ - 1;
    LogError(error, response, recordNo, current, currentSet);
    previousResponse_ = response;
    return errorCount_ <= limit_;
}

namespace {
constexpr std::string_view kRowSavepoint = "APPLY_ROW";
}

void TSQLResolver::RunStatement(const std::string& text, bool oneRowAtMost) {
    sql::TCustomSQLDataSet& source = *tree_.Source();
    sql::TSQLConnection* connection = source.SQLConnection();
    // A savepoint is set only for guarded rows whose statement may touch several rows, and only on
    // a connection with an active transaction.
    const bool guarded = guardRows_ && !oneRowAtMost && connection != nullptr && connection->TransactionActive();
    if (guarded) connection->Savepoint(kRowSavepoint);
    const int rows = source.PSExecuteStatement(text, &params_);
    if (rows > 1 && !provider_.Options().Contains(poAllowMultiRecordUpdates)) {
        // A unique key said one row at most (the index must have gone since it was read): without
        // a savepoint the rows cannot be taken back alone, so nothing of the transaction may stay.
        if (guardRows_ && oneRowAtMost) throw EKeyNoLongerUnique("Update affected more than 1 record.");
        // Every row it touched must be undone before anything else runs: behind a savepoint
        // this row's statement alone, otherwise the whole transaction.
        if (guarded) {
            connection->RollbackToSavepoint(kRowSavepoint);
        } else {
            // Without a savepoint, the whole transaction is rolled back, and the provider is told
            // so that ApplyUpdates does not end the transaction again.
            source.PSEndTransaction(false);
            provider_.ClearTransactionStarted();
        }
        DatabaseError("Update affected more than 1 record.");
    }
    // Zero rows means the WHERE clause matched nothing: the row was changed or removed since it
    // was read.
    if (rows < 1) DatabaseError("Record not found or changed by another user");
}

void TSQLResolver::ReadConflictValues(std::vector<TResolverField>& fields,
                                      std::vector<std::vector<std::uint8_t>>& current,
                                      std::vector<bool>& currentSet) {
    const TGeneratedStatement select = GenerateConflictSelect(info_, fields, provider_.UpdateMode());
    if (select.Empty()) return;
    sql::TCustomSQLDataSet& source = *tree_.Source();
    // A separate query on the source's connection, with parameter checking off; the select's
    // parameters are added in order.
    sql::TSQLDataSet query(nullptr);
    query.SetSQLConnection(source.SQLConnection());
    query.SetParamCheck(false);
    query.SetCommandText(select.Text());
    for (const TStatementParam& p : select.Params) query.Params().AddValue(p.Value, p.DataType);
    query.Open();
    // When the row no longer exists there are no current values to report.
    if (query.AtEnd()) return;
    TPacketDataSet& delta = tree_.Delta();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const TResolverField& field = fields[i];
        if (!ConflictCopyable(field.DataType)) continue;
        TField* column = query.FindFieldNamed(field.Name);
        // The raw data is copied only when the query's column has the same data size as the delta
        // field.
        if (!column || column->DataSize() != delta.FieldAt(static_cast<int>(i)).DataSize()) continue;
        const TVariant value = column->IsNull() ? TVariant::Null() : column->VariantValue();
        // A value equal to the old value, or to an assigned new value, is not a conflict and is
        // not reported.
        if (value == field.OldValue) continue;
        if (!field.NewValue.IsEmpty() && value == field.NewValue) continue;
        current[i].assign(static_cast<std::size_t>(column->DataSize()), 0);
        // When GetData fails, the buffer is emptied, and it is written as null.
        if (!column->GetData(current[i].data())) current[i].clear();
        currentSet[i] = true;
    }
}

// The error packet's row of a delta row: the six error columns, then the current values read back
// (an empty value form stands for null).
void TSQLResolver::LogError(const EUpdateError& error, TResolverResponse response, int recordNo,
                            const std::vector<std::vector<std::uint8_t>>& current,
                            const std::vector<bool>& currentSet) {
    TPacketDataSet& delta = tree_.Delta();
    // Makes sure the error base and its cursor exist before the cursor is used.
    tree_.ErrorBase();
    IDSCursor& cursor = tree_.ErrorCursor();
    std::uint32_t size = 0;
    delta.CheckEngine(cursor.GetProp(curpropRECORDSIZE, size));
    std::vector<std::uint8_t> record(size);

    bool found = false;
    delta.CheckEngine(cursor.MoveToBOF());
    // Looks for an earlier error row of the same delta record (column 1), so that it is
    // overwritten rather than duplicated.
    while (!found && !IsFailure(cursor.MoveRelative(1))) {
        delta.CheckEngine(cursor.GetCurrentRecord(record.data()));
        std::int32_t no = 0;
        std::uint32_t blank = BLANK_NULL;
        delta.CheckEngine(cursor.GetField(record.data(), 1, &no, blank));
        found = blank == BLANK_NONE && no == recordNo;
    }
    if (!found) {
        // Otherwise a fresh record is initialised at the end.
        delta.CheckEngine(cursor.MoveToEOF());
        delta.CheckEngine(cursor.InitRecord(record.data()));
    }

    const auto putInt = [&](std::uint32_t no, std::int32_t value) {
        delta.CheckEngine(cursor.PutField(record.data(), no, &value));
    };
    const auto putText = [&](std::uint32_t no, const std::string& text) {
        // The text is cut to kErrorTextWidth as a UTF-8 prefix before it is stored.
        std::string value(Utf8Prefix(text, static_cast<std::size_t>(kErrorTextWidth)));
        delta.CheckEngine(cursor.PutField(record.data(), no, value.c_str()));
    };
    putInt(1, recordNo);
    putInt(2, static_cast<std::int32_t>(response) + 1);
    putText(3, error.Message());
    putText(4, error.Context());
    putInt(5, 1);
    putInt(6, error.ErrorCode());
    for (std::size_t i = 0; i < currentSet.size(); ++i) {
        if (!currentSet[i]) continue;
        // The current-value columns follow the six error columns: delta engine field n goes to
        // column n + 6.
        const std::uint32_t no = 6 + delta.EngineFieldNo(delta.FieldAt(static_cast<int>(i)));
        delta.CheckEngine(cursor.PutField(record.data(), no, current[i].empty() ? nullptr : current[i].data()));
    }
    // The existing error row is modified in place; a new one is inserted.
    if (found) delta.CheckEngine(cursor.ModifyRecord(record.data()));
    else delta.CheckEngine(cursor.InsertRecord(record.data()));
}

}  // namespace tarnwick::provider
