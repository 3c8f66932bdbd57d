/*
 * Implements the dataset engine's base object, DSBase, over a shared Table that holds fields,
 * records, change log, packet parameters and the last error. Packets come in through AppendData or
 * ReplaceData and go out through StreamDS and GetDelta. Each failing call records a status and
 * text on the table, which GetErrorString then reports. GetDelta also remembers the delta bytes
 * and the record and change number behind each delta row. Reconcile accepts only that same delta,
 * passes the error packet's rows to the caller's callback, accepts or reverts records, then clears
 * what GetDelta remembered.
 */
#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/Text.h"
#include "dsengine/DSIntf.h"
#include "dsengine/Table.h"

namespace tarnwick::dsengine {

namespace detail {

namespace {

// Fixed texts for known statuses; nullptr lets ErrorText fall back to the numeric form.
const char* GeneralText(DBResult status) {
    switch (status) {
    case DBERR_NONE: return "No error";
    case DBERR_BOF: return "At beginning of table";
    case DBERR_EOF: return "At end of table";
    case DBERR_NOCURRREC: return "No current record";
    case DBERR_RECNOTFOUND: return "Record not found";
    case DBERR_INVALIDPARAM: return "Invalid parameter";
    case DBERR_INVALIDFIELD: return "Invalid field number";
    case DBERR_INVALIDPACKET: return "Unreadable data packet";
    case DBERR_INVALIDVALUE: return "Invalid field value";
    case DBERR_READONLY: return "The dataset is read-only";
    case DBERR_NOTSUPPORTED: return "Operation not supported";
    case DBERR_INVALIDFILTER: return "Invalid filter image";
    case DBERR_INVALIDHANDLE: return "Invalid handle";
    case DBERR_NOTFOUND: return "Optional parameter not found";
    case DBERR_DELTAMISMATCH: return "The delta or error packet does not belong to this dataset";
    case DBERR_NOMEMORY: return "Insufficient memory for this operation";
    case DBERR_METADATAMISMATCH: return "The data packet's fields differ from the dataset's fields";
    case DBERR_CALLBACK: return "The reconcile callback answered an unknown action";
    default: return nullptr;
    }
}

// The engine is linked in; its one-time set-up (the lookup tables of the value forms) runs under
// the thread-safe initialisation of a function-local static, the first time a base is made.
struct EngineOnce {
    // The decoded output is discarded; the call runs only so the set-up happens here, once.
    EngineOnce() {
        std::string ignored;
        DecodeBase64("AA==", ignored);
    }
};
const EngineOnce& Engine() {
    static const EngineOnce engine;
    return engine;
}

using Params = std::vector<std::pair<std::string, std::string>>;

// Replaces the value in place when the name exists, keeping its position, and otherwise appends;
// names are compared exactly.
void SetParam(Params& params, const std::string& name, const std::string& value) {
    for (auto& p : params)
        if (p.first == name) {
            p.second = value;
            return;
        }
    params.emplace_back(name, value);
}

// Text columns are zero-terminated strings of kErrorTextWidth units and the others 32-bit
// integers; Reconcile's readers accept only these two storage types.
FieldInfo ErrorColumn(const char* name, bool text) {
    FieldInfo f;
    f.name = name;
    f.desc.iFldType = text ? fldZSTRING : fldINT32;
    f.desc.iUnits1 = text ? kErrorTextWidth : 0;
    return f;
}

}  // namespace

// The kept text is used only when it belongs to the status asked about, so a message from a
// different failure is never shown. Unknown statuses are printed in hex, e.g. status 42 gives
// "Dataset engine error 0x002A".
std::string ErrorText(const ErrorState& err, DBResult status) {
    if (status == err.status && !err.text.empty()) return err.text;
    if (const char* text = GeneralText(status)) return text;
    return Format("Dataset engine error 0x%04X", status);
}

namespace {

// What a packet's dataset parameters set on the base that reads it.
void ApplyPacketSettings(Table& t) {
    // Only READONLY with a value matching TRUE has an effect, and it can only turn read-only on,
    // never off.
    for (const auto& [name, value] : t.Params())
        if (name == "READONLY" && SameTextAscii(value, "TRUE")) t.readOnly = true;
}

}  // namespace

class DSBase final : public IDSBase {
public:
    // Each base gets its own table; Engine() is called here so the one-time set-up has run before
    // any packet is read.
    DSBase() : table_(std::make_shared<Table>()) { (void)Engine(); }
    // Returns a shared owner, so the table outlives this base while it is held.
    std::shared_ptr<Table> SharedTable() const { return table_; }

    // A packet that fails to read returns its status without applying settings. On memory
    // exhaustion the records are truncated to none, so no half-read rows stay behind.
    DBResult AppendData(const std::uint8_t* data, std::size_t size, bool) override {
        Table& t = *table_;
        try {
            const DBResult r = ReadPacket(t, data, size, t.error);
            if (r != DBERR_NONE) return r;
        } catch (const std::bad_alloc&) {
            t.TruncateRecords(0);
            return t.error.Fail(DBERR_NOMEMORY, "Insufficient memory to read the data packet");
        }
        ApplyPacketSettings(t);
        return DBERR_NONE;
    }

    // Fields can be set only once and only all together. Every description is converted and
    // checked into a local list before SetFields, so a bad one leaves the table without fields.
    // The error numbers fields from 1, e.g. a failing third description reads "Field 3 (...)".
    DBResult CreateFields(const std::vector<DSFLDDesc>& descs) override {
        Table& t = *table_;
        if (t.HasFields()) return t.error.Fail(DBERR_INVALIDPARAM, "The dataset already has fields");
        if (descs.empty()) return t.error.Fail(DBERR_INVALIDPARAM, "No fields given");
        std::vector<FieldInfo> fields;
        for (const DSFLDDesc& d : descs) {
            fields.push_back(FieldFromDesc(d));
            if (const std::string problem = ValidateField(fields.back()); !problem.empty())
                return t.error.Fail(DBERR_NOTSUPPORTED, Format("Field %zu ('%s'): %s", fields.size(),
                                                               fields.back().name.c_str(), problem.c_str()));
        }
        return t.SetFields(std::move(fields), t.error);
    }

    DBResult GetFieldCount(std::uint32_t& count) override {
        count = table_->FieldCount();
        return DBERR_NONE;
    }

    DBResult GetFieldDescs(std::vector<DSFLDDesc>& descs) override {
        descs.clear();
        descs.reserve(table_->Fields().size());
        for (const FieldInfo& f : table_->Fields()) descs.push_back(f.desc);
        return DBERR_NONE;
    }

    // Flags are reported as 0 or 1. RECORDCOUNT counts the records in the current order and
    // CHANGECOUNT the change-log entries. RECONCILECHANGE is nonzero only while Reconcile is
    // inside its callback.
    DBResult GetProp(std::uint32_t prop, std::uint32_t& value) override {
        const Table& t = *table_;
        switch (prop) {
        case basepropREADONLY: value = t.readOnly; return DBERR_NONE;
        case basepropLOGCHANGES: value = t.logChanges; return DBERR_NONE;
        case basepropEXPANDARRAYS: value = t.expandArrays; return DBERR_NONE;
        case basepropXMLMODE: value = t.xmlMode; return DBERR_NONE;
        case basepropKEEPTRAILINGBLANKS: value = t.keepTrailingBlanks; return DBERR_NONE;
        case basepropCHANGESMADE: value = t.changesMade; return DBERR_NONE;
        case basepropCHANGECOUNT: value = static_cast<std::uint32_t>(t.ChangeLog().size()); return DBERR_NONE;
        case basepropRECORDCOUNT: value = static_cast<std::uint32_t>(t.Order().size()); return DBERR_NONE;
        case basepropFIELDCOUNT: value = t.FieldCount(); return DBERR_NONE;
        case basepropRECONCILECHANGE: value = t.reconcileChange; return DBERR_NONE;
        default: return table_->error.Fail(DBERR_NOTSUPPORTED, Format("Base property %u is not known", prop));
        }
    }

    // Counts and RECONCILECHANGE cannot be set: they fall to the default and fail with
    // DBERR_NOTSUPPORTED. Any nonzero value sets a flag.
    DBResult SetProp(std::uint32_t prop, std::uint32_t value) override {
        Table& t = *table_;
        switch (prop) {
        case basepropREADONLY: t.readOnly = value != 0; return DBERR_NONE;
        case basepropLOGCHANGES: t.logChanges = value != 0; return DBERR_NONE;
        case basepropEXPANDARRAYS: t.expandArrays = value != 0; return DBERR_NONE;
        case basepropKEEPTRAILINGBLANKS: t.keepTrailingBlanks = value != 0; return DBERR_NONE;
        case basepropCHANGESMADE: t.changesMade = value != 0; return DBERR_NONE;
        // Only the three known packet forms are accepted; anything else leaves xmlMode unchanged.
        case basepropXMLMODE:
            if (value != xmlmodeBINARY && value != xmlmodeXML && value != xmlmodeXMLUTF8)
                return t.error.Fail(DBERR_INVALIDPARAM, Format("Packet form %u is not known", value));
            t.xmlMode = value;
            return DBERR_NONE;
        default:
            return t.error.Fail(DBERR_NOTSUPPORTED, Format("Base property %u cannot be set", prop));
        }
    }

    // Field number 0 means the dataset's own parameters, and 1 and up a field's. A bad number
    // returns DBERR_INVALIDFIELD, with the text CheckFieldNo left.
    DBResult GetOptParameter(std::uint32_t fieldNo, std::string_view name, std::string& value) override {
        Params* params = ParamsOf(fieldNo);
        if (!params) return DBERR_INVALIDFIELD;
        for (const auto& p : *params)
            if (p.first == name) {
                value = p.second;
                return DBERR_NONE;
            }
        // Asking for an absent parameter is routine (most fields carry few of them): the text
        // is written into the kept one, which needs no new allocation once it is large enough.
        ErrorState& error = table_->error;
        error.status = DBERR_NOTFOUND;
        error.text.assign("Optional parameter '").append(name).append("' is absent");
        return DBERR_NOTFOUND;
    }

    // The name is checked against the other parameters only, so an existing name has its value
    // replaced in place instead of failing as a duplicate. The last argument tells
    // ValidateParamName whether this is a field parameter.
    DBResult AddOptParameter(std::uint32_t fieldNo, const std::string& name, const std::string& value) override {
        Params* params = ParamsOf(fieldNo);
        if (!params) return DBERR_INVALIDFIELD;
        Params others;
        for (const auto& p : *params)
            if (p.first != name) others.push_back(p);
        if (const std::string problem = ValidateParamName(others, name, fieldNo != 0); !problem.empty())
            return table_->error.Fail(DBERR_INVALIDPARAM, "Optional " + problem);
        SetParam(*params, name, value);
        return DBERR_NONE;
    }

    DBResult GetOptParameterNames(std::uint32_t fieldNo, std::vector<std::string>& names) override {
        Params* params = ParamsOf(fieldNo);
        if (!params) return DBERR_INVALIDFIELD;
        names.clear();
        for (const auto& p : *params) names.push_back(p.first);
        return DBERR_NONE;
    }

    // A dataset without fields fails before anything is written; the body runs under Guarded with
    // the table's error state.
    DBResult StreamDS(std::vector<std::uint8_t>& packet) override {
        return Guarded(table_->error, [&]() -> DBResult {
            Table& t = *table_;
            if (!t.HasFields()) return t.error.Fail(DBERR_INVALIDPARAM, "The dataset has no fields to write");
            WritePacket(TableContent(t), t.xmlMode, packet);
            return DBERR_NONE;
        });
    }

    DBResult GetDelta(std::vector<std::uint8_t>& delta) override;
    DBResult CreateEmptyCopy(std::uint32_t mode, std::unique_ptr<IDSBase>& copy) override;

    DBResult AcceptChanges() override {
        table_->AcceptChanges();
        return DBERR_NONE;
    }

    DBResult Reconcile(IDSBase* reconcileBase, const std::vector<std::uint8_t>& delta,
                       const std::vector<std::uint8_t>& errors, void* clientData,
                       ReconcileCallback callback) override;

    DBResult Reset() override {
        table_->Reset();
        return DBERR_NONE;
    }

    // Like Reset, but also puts every property back to its default: change logging on, binary
    // packets, all other flags off.
    DBResult Recycle() override {
        Table& t = *table_;
        t.Reset();
        t.logChanges = true;
        t.changesMade = false;
        t.readOnly = false;
        t.keepTrailingBlanks = false;
        t.expandArrays = false;
        t.xmlMode = xmlmodeBINARY;
        return DBERR_NONE;
    }

    // replaced tells whether the packet was taken, and settings apply only then. On memory
    // exhaustion the whole table is reset rather than truncated.
    DBResult ReplaceData(const std::uint8_t* data, std::size_t size, bool& replaced) override {
        Table& t = *table_;
        try {
            const DBResult r = ReplaceRowsOfSameShape(t, data, size, replaced, t.error);
            if (r == DBERR_NONE && replaced) ApplyPacketSettings(t);
            return r;
        } catch (const std::bad_alloc&) {
            t.Reset();
            return t.error.Fail(DBERR_NOMEMORY, "Insufficient memory to read the data packet");
        }
    }


    // Nothing is held apart from the table, so there is nothing to release.
    DBResult ReleaseBlobs() override { return DBERR_NONE; }

    DBResult GetErrorString(DBResult status, std::string& text) override {
        text = ErrorText(table_->error, status);
        return DBERR_NONE;
    }

private:
    // Field numbers are 1-based, hence fieldNo - 1; 0 selects the dataset-level list.
    Params* ParamsOf(std::uint32_t fieldNo) {
        if (fieldNo == 0) return &table_->Params();
        if (CheckFieldNo(*table_, fieldNo, table_->error) != DBERR_NONE) return nullptr;
        return &table_->FieldParams(fieldNo - 1);
    }

    // Shared rather than owned alone, so TableOf can hand the table to another base's Reconcile.
    std::shared_ptr<Table> table_;
};

// Writes a packet of the changed records only and remembers which record and change number each
// delta row came from: delta row k (from 1) maps to lastDeltaRows[k - 1], the key Reconcile uses
// for the error record number. E.g. a modified record 5 and then a new record 7 give rows for 5, 5
// and 7, with change numbers 1, 1 and 2.
DBResult DSBase::GetDelta(std::vector<std::uint8_t>& delta) {
        return Guarded(table_->error, [&]() -> DBResult {
        Table& t = *table_;
        if (!t.HasFields()) return t.error.Fail(DBERR_INVALIDPARAM, "The dataset has no fields");
        PacketContent content;
        content.table = &t;
        content.delta = true;
        content.withRowState = true;
        std::vector<std::uint32_t> rowIds, changes;
        std::vector<std::uint8_t> newer(t.RecordSize()), older(t.RecordSize());
        std::uint32_t change = 0;
        for (const std::uint32_t id : t.ChangedRecords()) {
            const Record& rec = t.Records()[id];
            // The change number advances for every changed record, even one whose status writes no
            // row.
            ++change;
            if (rec.status == dsRecModified && rec.original) {
                // New values with every field that kept its old value marked as not changed.
                t.Expand(rec.current, newer.data());
                t.Expand(rec.original, older.data());
                for (std::uint32_t i = 0; i < t.FieldCount(); ++i)
                    if (SameFieldValue(t, newer.data(), older.data(), i))
                        newer[t.Fields()[i].desc.iNullOffsInRec] = BLANK_NOTCHANGED;
                // The original row comes first, then the changed one; both point back to the same
                // record and change.
                content.rows.push_back({rec.original, dsRecUnmodified});
                content.rows.push_back({t.Compact(newer.data()), dsRecModified});
                rowIds.push_back(id);
                rowIds.push_back(id);
                changes.insert(changes.end(), 2, change);
            } else if (rec.status == dsRecNew || rec.status == dsRecDeleted) {
                content.rows.push_back({rec.current, rec.status});
                rowIds.push_back(id);
                changes.push_back(change);
            }
        }
        // The bytes are kept so Reconcile can require exactly this delta back.
        WritePacket(content, t.xmlMode, delta);
        t.lastDeltaRows = std::move(rowIds);
        t.lastDeltaChanges = std::move(changes);
        t.lastDelta = delta;
        return DBERR_NONE;
    });
        }

    // Copies the fields and dataset parameters but no records; the copy mode decides the columns.
    DBResult DSBase::CreateEmptyCopy(std::uint32_t mode, std::unique_ptr<IDSBase>& copy) {
            return Guarded(table_->error, [&]() -> DBResult {
        Table& t = *table_;
        if (mode != copymodeSAMEFIELDS && mode != copymodeERRORPACKET)
            return t.error.Fail(DBERR_INVALIDPARAM, Format("Copy mode %u is not known", mode));
        if (!t.HasFields()) return t.error.Fail(DBERR_INVALIDPARAM, "The dataset has no fields to copy");
        auto out = std::make_unique<DSBase>();
        Table& c = *out->table_;
        std::vector<FieldInfo> fields;
        // An error packet puts the six error columns first, the third and fourth as text. Every
        // dataset field follows with required and read-only cleared, so error rows may leave
        // fields empty.
        if (mode == copymodeERRORPACKET)
            for (int k = 0; k < 6; ++k) fields.push_back(ErrorColumn(kErrorColumnNames[k], k == 2 || k == 3));
        for (const FieldInfo& f : t.Fields()) {
            FieldInfo g = f;
            if (mode == copymodeERRORPACKET) g.desc.iFldAttr &= ~(fldAttrREQUIRED | fldAttrREADONLY);
            fields.push_back(std::move(g));
        }
        // A failure in the copy's fields is reported on this table's error with the copy's text,
        // and the copy is discarded.
        if (const DBResult r = c.SetFields(std::move(fields), c.error)) return t.error.Fail(r, c.error.text);
        // The delta parameter is not carried over to the copy.
        for (const auto& p : t.Params())
            if (p.first != kDeltaParam) c.Params().push_back(p);
        // Only these two properties are copied; the others keep the new base's defaults.
        c.keepTrailingBlanks = t.keepTrailingBlanks;
        c.xmlMode = t.xmlMode;
        copy = std::move(out);
        return DBERR_NONE;
    });
        }

    DBResult DSBase::Reconcile(IDSBase* reconcileBase, const std::vector<std::uint8_t>& delta,
                               const std::vector<std::uint8_t>& errors, void* clientData,
                               ReconcileCallback callback) {
            return Guarded(table_->error, [&]() -> DBResult {
        Table& t = *table_;
        // The delta must be byte-for-byte the last one GetDelta produced. An empty error packet
        // means every change went through, so all are accepted.
        if (t.lastDelta.empty() || delta != t.lastDelta)
            return t.error.Fail(DBERR_DELTAMISMATCH, "The delta is not the last delta taken from this dataset");
        if (errors.empty()) {
            t.AcceptChanges();
            return DBERR_NONE;
        }
        if (callback == nullptr) return t.error.Fail(DBERR_INVALIDPARAM, "No reconcile callback");
        // A reconcile base is checked only for matching record size and field count; one that is
        // not a DSBase fails the check.
        if (reconcileBase) {
            std::shared_ptr<Table> rt = TableOf(reconcileBase);
            if (!rt || rt->RecordSize() != t.RecordSize() || rt->FieldCount() != t.FieldCount())
                return t.error.Fail(DBERR_DELTAMISMATCH, "The reconcile dataset's fields differ from the dataset's fields");
        }
        Table errTable;
        if (const DBResult r = ReadPacket(errTable, errors.data(), errors.size(), errTable.error))
            return t.error.Fail(r, "Error packet: " + errTable.error.text);
        // col[k] holds the position of error column k; a packet that lacks any of the six is
        // refused before any callback.
        std::int32_t col[6];
        for (int k = 0; k < 6; ++k)
            if ((col[k] = errTable.FindField(kErrorColumnNames[k])) < 0)
                return t.error.Fail(DBERR_DELTAMISMATCH,
                                    Format("The error packet has no column %s", kErrorColumnNames[k]));
        std::vector<std::uint8_t> errBuf(errTable.RecordSize());
        // A null cell or a column of the wrong type reads as 0, so a missing record number fails
        // the range check below.
        auto intAt = [&](int k) -> std::int32_t {
            const FieldInfo& f = errTable.Fields()[static_cast<std::size_t>(col[k])];
            if (errBuf[f.desc.iNullOffsInRec] != BLANK_NONE || f.desc.iFldType != fldINT32) return 0;
            std::int32_t v;
            std::memcpy(&v, errBuf.data() + f.desc.iFldOffsInRec, 4);
            return v;
        };
        // Likewise empty text for null or non-string cells; the string is read up to its
        // terminator.
        auto textAt = [&](int k) -> std::string {
            const FieldInfo& f = errTable.Fields()[static_cast<std::size_t>(col[k])];
            if (errBuf[f.desc.iNullOffsInRec] != BLANK_NONE || f.storage != Storage::String) return {};
            return reinterpret_cast<const char*>(errBuf.data() + f.desc.iFldOffsInRec);
        };
        // The apply answered abort for a row: its transaction was rolled back, nothing was written.
        bool rolledBack = false;
        // A separate first pass, because a rollback in any row decides whether anything is
        // accepted at the end.
        for (const std::uint32_t id : errTable.Order()) {
            errTable.Expand(errTable.Records()[id].current, errBuf.data());
            if (intAt(1) == 2) rolledBack = true;
        }
        // Indexed by record id; a record named by any error row is not accepted below.
        std::vector<bool> failed(t.Records().size());
        std::vector<std::uint8_t> updated(t.RecordSize()), old(t.RecordSize()), conflict(t.RecordSize());
        DBResult result = DBERR_NONE;
        bool stop = false;
        for (const std::uint32_t errId : errTable.Order()) {
            errTable.Expand(errTable.Records()[errId].current, errBuf.data());
            const std::int32_t recNo = intAt(0);
            // A bad record number sets the result to a failure, but the remaining rows are still
            // walked.
            if (recNo < 1 || static_cast<std::size_t>(recNo) > t.lastDeltaRows.size()) {
                result = t.error.Fail(DBERR_DELTAMISMATCH, Format("ERROR_RECORDNO %d names no delta row", recNo));
                continue;
            }
            const std::uint32_t id = t.lastDeltaRows[static_cast<std::size_t>(recNo - 1)];
            failed[id] = true;
            // After an abort or an unknown answer, rows are still marked failed so they stay
            // unaccepted, but the callback is not called again.
            if (stop) continue;
            const Record& rec = t.Records()[id];
            t.Expand(rec.current, updated.data());
            // A new record has no old values, so the callback gets nullptr for them.
            const bool hasOld = rec.status != dsRecNew;
            if (hasOld) t.Expand(rec.original ? rec.original : rec.current, old.data());
            // Conflict values: the error row's fields of the same names.
            InitRecordBuffer(t, conflict.data());
            for (std::uint32_t i = 0; i < t.FieldCount(); ++i) {
                const FieldInfo& f = t.Fields()[i];
                const std::int32_t e = errTable.FindField(f.name);
                // Error columns and fields absent from the error packet stay as InitRecordBuffer
                // left them.
                if (e < 0 || e == col[0] || e == col[1] || e == col[2] || e == col[3] || e == col[4] || e == col[5]) continue;
                const FieldInfo& g = errTable.Fields()[static_cast<std::size_t>(e)];
                // Only cells of the same type and length are copied, because the bytes are copied
                // raw.
                if (g.desc.iFldType != f.desc.iFldType || g.desc.iFldLen != f.desc.iFldLen) continue;
                conflict[f.desc.iNullOffsInRec] = errBuf[g.desc.iNullOffsInRec];
                std::memcpy(conflict.data() + f.desc.iFldOffsInRec, errBuf.data() + g.desc.iFldOffsInRec,
                            static_cast<std::size_t>(f.desc.iFldLen));
            }
            const std::string message = textAt(2), context = textAt(3);
            // While the callback runs, RECONCILECHANGE reports the delta row's change number; it
            // then goes back to 0.
            t.reconcileChange = t.lastDeltaChanges[static_cast<std::size_t>(recNo - 1)];
            const std::uint32_t action = callback(clientData, 0, rec.status, intAt(1), intAt(5), message.c_str(),
                                                  context.c_str(), updated.data(), hasOld ? old.data() : nullptr,
                                                  conflict.data(), 0, nullptr);
            t.reconcileChange = 0;
            switch (action) {
            case 1: case 3: case 4: case 6: break;   // skip, merge, correct, refresh: the change stays
            case 2: stop = true; break;              // abort: the change stays, no further calls
            case 5: t.Revert(id); break;             // cancel: the change is undone
            default:
                stop = true;
                result = t.error.Fail(DBERR_CALLBACK, Format("The reconcile callback answered %u", action));
            }
        }
        // If any row was rolled back nothing is accepted. Otherwise every changed record with no
        // error row is accepted, and records that failed stay changed.
        if (!rolledBack)
            for (const std::uint32_t id : t.ChangedRecords())
                if (!failed[id]) t.AcceptRecord(id);
        // The remembered delta is cleared, so the same delta cannot be reconciled twice.
        t.lastDelta.clear();
        t.lastDeltaRows.clear();
        t.lastDeltaChanges.clear();
        t.Touch();
        return result;
    });
        }

    // Returns nullptr for a base of another class, since the cast then fails.
    std::shared_ptr<Table> TableOf(IDSBase* base) {
        auto* impl = dynamic_cast<DSBase*>(base);
        return impl ? impl->SharedTable() : nullptr;
    }

    }  // namespace detail

    // Only memory exhaustion is caught; base keeps its old value when the allocation fails.
    DBResult CreateDSBase(std::unique_ptr<IDSBase>& base) {
        try {
            base = std::make_unique<detail::DSBase>();
            return DBERR_NONE;
        } catch (const std::bad_alloc&) {
            return DBERR_NOMEMORY;
        }
    }

    }  // namespace tarnwick::dsengine
