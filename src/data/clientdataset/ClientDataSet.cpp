/*
 * Runs a dataset over the dataset engine, from a packet that is either held in retained_ or
 * obtained through FetchPacket. InternalOpen binds the packet to an engine dataset (base_) and a
 * cursor (cursor_). It then turns the engine's field descriptors into field definitions and builds
 * the engineFieldNo_ map that every field read and write goes through. Records move through three
 * buffers: current_ holds the fetched record, edit_ holds the record being edited or inserted, and
 * bookmark_ marks the current position. hasCurrent_ and seqNo_ say whether current_ is valid.
 * InternalClose may stream the records back into retained_, and ReleaseEngine keeps a recycled
 * engine dataset in spareBase_ for the next open.
 */
#include "data/clientdataset/CustomClientDataSet.h"

#include "base/Text.h"
#include "data/clientdataset/filter/DataSetFilter.h"
#include "platform/FileRead.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tarnwick {

using namespace dsengine;

namespace {

// Statuses that mean "no record there" when fetching, not failures.
bool NoRecordThere(DBResult status) { return status == DBERR_BOF || status == DBERR_EOF; }

// The record count may answer this status with a usable count.
constexpr DBResult kCountEstimated = 0x400A;

// szName need not end in a terminator when the name fills the array, so strnlen keeps the read
// inside it.
std::string DescriptorName(const DSFLDDesc& desc) {
    return std::string(desc.szName, strnlen(desc.szName, sizeof desc.szName));
}

// A subtype not listed here is read as a plain binary blob.
TFieldType BlobFieldType(std::int32_t subtype) {
    switch (subtype) {
    case fldstMEMO: return ftMemo;
    case fldstBINARY: return ftBlob;
    case fldstFMTMEMO: return ftFmtMemo;
    case fldstOLEOBJ: return ftParadoxOle;
    case fldstGRAPHIC: return ftGraphic;
    case fldstDBSOLEOBJ: return ftDBaseOle;
    case fldstTYPEDBINARY: return ftTypedBinary;
    case fldstHMEMO: return ftOraClob;
    case fldstHBINARY: return ftOraBlob;
    default: return ftBlob;
    }
}

// The field type, size and precision of an engine descriptor; ftUnknown: no field.
struct DefShape {
    TFieldType type = ftUnknown;
    int size = 0;
    int precision = 0;
};

// Only the string, blob, BCD, bytes, ADT, array and wide-string types take a size. The BCD types
// also take a precision, and any other descriptor type gives ftUnknown, which AddFieldDefs skips.
DefShape ShapeOf(const DSFLDDesc& d) {
    DefShape s;
    switch (d.iFldType) {
    case fldZSTRING:
        s.type = d.iFldSubType == fldstGUID ? ftGuid : ftString;
        s.size = d.iUnits1;
        break;
    case fldDATE: s.type = ftDate; break;
    case fldBLOB:
        s.type = BlobFieldType(d.iFldSubType);
        s.size = d.iUnits1;
        break;
    case fldBOOL: s.type = ftBoolean; break;
    // A 16-bit integer descriptor whose length is not 2 bytes yields no field at all.
    case fldINT16: s.type = d.iFldLen == 2 ? ftSmallint : ftUnknown; break;
    case fldINT32: s.type = d.iFldSubType == fldstAUTOINC ? ftAutoInc : ftInteger; break;
    case fldFLOAT: s.type = d.iFldSubType == fldstMONEY ? ftCurrency : ftFloat; break;
    case fldBCD:
    case fldFMTBCD:
        s.type = d.iFldType == fldBCD ? ftBCD : ftFMTBcd;
        s.precision = d.iUnits1;
        // The places count is the magnitude of iUnits2, so both -2 and 2 give a size of 2.
        s.size = std::abs(d.iUnits2);
        break;
    case fldBYTES:
        s.type = d.iFldSubType == fldstGUID ? ftGuid : ftBytes;
        s.size = d.iUnits1;
        break;
    case fldTIME: s.type = ftTime; break;
    case fldDATETIME: s.type = ftDateTime; break;
    case fldUINT16: s.type = d.iFldLen == 2 ? ftWord : ftUnknown; break;
    case fldUINT32: s.type = ftInteger; break;
    case fldVARBYTES:
        s.type = d.iFldSubType == fldstGUID ? ftGuid : ftVarBytes;
        s.size = d.iUnits1;
        break;
    case fldINT64:
    case fldUINT64: s.type = ftLargeint; break;
    case fldADT:
        s.type = ftADT;
        s.size = d.iUnits1;
        break;
    case fldARRAY:
        s.type = ftArray;
        s.size = d.iUnits1;
        break;
    case fldREF: s.type = ftReference; break;
    case fldTABLE: s.type = d.iFldSubType == fldstREFERENCE ? ftReference : ftDataSet; break;
    case fldSQLTIMESTAMP: s.type = ftTimeStamp; break;
    case fldWIDESTRING:
        s.type = ftWideString;
        // iUnits1 counts bytes and the field size counts characters, so 40 bytes give a size of
        // 20.
        s.size = d.iUnits1 / 2;
        break;
    default: break;
    }
    // Widths come from outside input; a negative one is taken as none.
    s.size = std::max(0, s.size);
    s.precision = std::max(0, s.precision);
    return s;
}

// Each engine attribute bit maps to one field attribute; faFixed also follows from the fldstFIXED
// subtype.
TFieldAttributes AttributesOf(const DSFLDDesc& d) {
    TFieldAttributes a;
    if (d.iFldAttr & fldAttrHIDDEN) a.Include(faHiddenCol);
    if (d.iFldAttr & fldAttrREADONLY) a.Include(faReadonly);
    if (d.iFldAttr & fldAttrREQUIRED) a.Include(faRequired);
    if (d.iFldAttr & fldAttrLINK) a.Include(faLink);
    if (d.iFldAttr & fldAttrUNNAMED) a.Include(faUnNamed);
    if ((d.iFldAttr & fldAttrFIXED) || d.iFldSubType == fldstFIXED) a.Include(faFixed);
    return a;
}

}  // namespace

TCustomClientDataSet::TCustomClientDataSet(TComponent* owner) : TDataSet(owner) {}

TCustomClientDataSet::~TCustomClientDataSet() {
    try {
        // Nothing opens the records again: they are not kept as a packet.
        CloseDiscarding();
    } catch (...) {
        // Destruction cannot report anything; the engine objects are released below regardless.
    }
    // Runs even when the close threw. When InternalClose already released the engine, this second
    // call finds base_ empty and destroys the spare engine dataset the first call kept.
    ReleaseEngine();
}

// Any status that IsFailure accepts throws. A status of 0x2201 with no text from the engine reads
// "Dataset engine error 2201". Longer texts are cut to the length of Utf8Prefix(text, 2048).
void TCustomClientDataSet::CheckEngine(DBResult status) const {
    if (!IsFailure(status)) return;
    std::string text;
    if (base_) base_->GetErrorString(status, text);
    if (text.empty()) text = Format("Dataset engine error %04X", static_cast<unsigned>(status));
    if (text.size() > 2048) text.resize(Utf8Prefix(text, 2048).size());
    throw EDBClient(text, static_cast<std::int32_t>(status));
}

// ---------------------------------------------------------------------------------------------
// Loading, opening, closing

void TCustomClientDataSet::LoadPacketFile(const std::string& path) {
    // An empty path means the dataset's own file name.
    const std::string& source = path.empty() ? fileName_ : path;
    // The file is read before the close: when it holds a packet, the records of the open dataset
    // are replaced by it and need not be kept as a packet of their own first.
    std::vector<std::uint8_t> content;
    // A read failure leaves content empty, so the choice of close below is never reached on that
    // path.
    try {
        content = platform::ReadWholeFile(source);
    } catch (const EVariantArrayCreateError&) {
        // The old packet is given up for the new one, which could not be held.
        CloseDiscarding();
        retained_.reset();
        throw;
    } catch (...) {
        // Any other read failure closes without discarding, which leaves InternalClose to decide
        // as usual whether to keep the records.
        Close();
        throw;
    }
    // A file of length 0 leaves the retained packet (the records of the open dataset) as it was.
    if (content.empty()) Close();
    else CloseDiscarding();
    // openingFromFile_ is true only while Open runs; the destructor clears it even when Open
    // throws.
    struct OpeningFlag {
        bool& flag;
        explicit OpeningFlag(bool& f) : flag(f) { flag = true; }
        ~OpeningFlag() { flag = false; }
    } opening(openingFromFile_);
    // With an empty file, retained_ keeps whatever the close above left in it, and Open reopens
    // from that; otherwise InternalOpen reads the file bytes instead of calling FetchPacket.
    if (!content.empty()) retained_ = std::move(content);
    Open();
}

// discardOnClose_ is true only while Close runs, which makes InternalClose skip streaming the
// records; the guard clears it again if Close throws.
void TCustomClientDataSet::CloseDiscarding() {
    struct Discarding {
        bool& flag;
        explicit Discarding(bool& f) : flag(f) { flag = true; }
        ~Discarding() { flag = false; }
    } discarding(discardOnClose_);
    Close();
}

// This base version has no source of packets and only reports the fact through Error.
// TCommandDataSet overrides it to ask its provider.
std::vector<std::uint8_t> TCustomClientDataSet::FetchPacket() {
    Error("Missing data provider or data packet");
}

// The order below matters: the cursor sizes come before the buffers they size, the field
// definitions come before CreateFields, and the fields come before ApplyFieldParameters walks
// them.
void TCustomClientDataSet::InternalOpen() {
    providerEnd_ = true;
    // retainOnClose_ stays false until AfterOpenDone, so a close after a failed open never streams
    // the records into retained_.
    retainOnClose_ = false;
    std::vector<std::uint8_t> fetched;
    if (!retained_) fetched = FetchPacket();
    const std::vector<std::uint8_t>& packet = retained_ ? *retained_ : fetched;

    // The engine dataset of the last open, emptied at close, takes a packet of its own shape
    // (the same query for another key) without its fields being made again.
    if (std::unique_ptr<IDSBase> spare = std::move(spareBase_)) {
        // When the spare does not take the packet, it is destroyed at the end of this block and a
        // new engine dataset is made below.
        bool replaced = false;
        if (spare->ReplaceData(packet.data(), packet.size(), replaced) == DBERR_NONE && replaced)
            base_ = std::move(spare);
    }
    if (!base_) {
        fieldParamsKnown_ = false;  // a new engine dataset: its parameters are read anew
        std::unique_ptr<IDSBase> base;
        CheckEngine(CreateDSBase(base));
        base_ = std::move(base);
        CheckEngine(base_->AppendData(packet.data(), packet.size(), true));
    }
    {
        std::unique_ptr<IDSCursor> cursor;
        CheckEngine(CreateDSCursor(cursor));
        cursor_ = std::move(cursor);
    }
    CheckEngine(cursor_->InitCursor(base_.get()));
    std::uint32_t value = 0;
    // Every record buffer handed to the cursor must be recordSize_ bytes long; current_ and
    // bookmark_ are sized from these values.
    CheckEngine(cursor_->GetProp(curpropRECORDSIZE, recordSize_));
    CheckEngine(cursor_->GetProp(curpropBOOKMARKSIZE, bookmarkSize_));
    CheckEngine(cursor_->GetProp(curpropREADONLY, value));
    cursorReadOnly_ = value != 0;
    current_.assign(recordSize_, 0);
    bookmark_.assign(bookmarkSize_, 0);
    // No record is fetched until the first move; seqNo_ of -1 means no record number.
    hasCurrent_ = false;
    seqNo_ = -1;

    // The DISABLE_ and NO_RESET_CALL flags are parameters on field number 0 of the packet.
    ReadPacketOptions();

    CheckEngine(base_->SetProp(basepropEXPANDARRAYS, 1));
    std::vector<DSFLDDesc> descs;
    CheckEngine(base_->GetFieldDescs(descs));
    // The definitions stay when the packet describes its fields exactly as the last one did
    // (the same query opened again for another key).
    const bool sameDescs = FieldDefs().Count() > 0 && descs.size() == defsMadeFrom_.size() &&
                           (descs.empty() || std::memcmp(descs.data(), defsMadeFrom_.data(),
                                                         descs.size() * sizeof(DSFLDDesc)) == 0);
    // defsMadeFrom_ is cleared first, so a BuildFieldDefs that throws cannot leave behind a stale
    // match for the next open.
    if (!sameDescs) {
        defsMadeFrom_.clear();
        FieldDefs().Clear();
        BuildFieldDefs(descs);
        defsMadeFrom_ = std::move(descs);
    }
    CreateFields();
    ApplyFieldParameters();

    // The cursor starts before the first record; the first move fetches into current_.
    CheckEngine(cursor_->MoveToBOF());
    if (disableStringTrim_) CheckEngine(base_->SetProp(basepropKEEPTRAILINGBLANKS, 1));
    if (readOnly_) CheckEngine(base_->SetProp(basepropREADONLY, 1));
    // Filters live on the cursor, which each open makes anew, so the stored text is installed
    // again here.
    if (filtered_ && !filterText_.empty()) ActivateFilter(filterText_, filterOptions_);
}

// Returns false and changes nothing unless the dataset is open, in browse state and unfiltered,
// and the engine accepts the packet's shape. fieldParamsKnown_ stays as it is, so
// ApplyFieldParameters reuses the parameters it already read after origins and flags are reset to
// their defaults.
bool TCustomClientDataSet::ReplaceRecords(const std::vector<std::uint8_t>& packet) {
    if (!Active() || State() != dsBrowse || filterHandle_ != 0 || !base_) return false;
    bool replaced = false;
    CheckEngine(base_->ReplaceData(packet.data(), packet.size(), replaced));
    if (!replaced) return false;
    retained_.reset();
    providerEnd_ = true;
    hasCurrent_ = false;
    seqNo_ = -1;
    for (int i = 0; i < FieldTotal(); ++i) {
        FieldAt(i).SetOrigin(std::string());
        FieldAt(i).SetProviderFlags(kDefaultProviderFlags);
    }
    ApplyFieldParameters();
    MoveFirst();
    return true;
}

// The engine now holds the records, so the packet is dropped. From now on a close may stream the
// records back into retained_.
void TCustomClientDataSet::AfterOpenDone() {
    retained_.reset();
    retainOnClose_ = true;
}

// The Release guard runs ReleaseEngine on every exit: the early return, the normal end, and a
// throw from StreamDS. The filter is dropped while the cursor still exists.
void TCustomClientDataSet::InternalClose() {
    struct Release {
        TCustomClientDataSet* self;
        ~Release() { self->ReleaseEngine(); }
    } release{this};
    if (filterHandle_ != 0 && cursor_) cursor_->DropFilter(filterHandle_);
    filterHandle_ = 0;
    hasCurrent_ = false;
    edit_.clear();
    // Records are kept only when the open completed, the close is not discarding, and there is no
    // file name or provider. KeepsDataOnClose must also agree and an engine dataset must exist.
    if (!retainOnClose_ || discardOnClose_ || !fileName_.empty() || HasProvider() || !KeepsDataOnClose() || !base_)
        return;
    retainOnClose_ = false;
    // Binary mode is set before StreamDS so that the kept packet is in the form InternalOpen feeds
    // back to the engine.
    CheckEngine(base_->SetProp(basepropXMLMODE, xmlmodeBINARY));
    std::vector<std::uint8_t> packet;
    CheckEngine(base_->StreamDS(packet));
    retained_ = std::move(packet);
}

// The cursor goes first, before the engine dataset it was initialised on. The engine dataset
// becomes the spare only when Recycle succeeds; otherwise the reset below destroys it.
void TCustomClientDataSet::ReleaseEngine() {
    cursor_.reset();
    // Kept without its records and with the settings of a new one, for the next open.
    spareBase_.reset();
    if (base_ && base_->Recycle() == DBERR_NONE) spareBase_ = std::move(base_);
    base_.reset();
    retainOnClose_ = false;
    filterHandle_ = 0;
    hasCurrent_ = false;
    seqNo_ = -1;
}

// Needs base_. A failed lookup or any value other than TRUE (ASCII letters, any case) gives false.
bool TCustomClientDataSet::BoolParameter(std::uint32_t fieldNo, const char* name) const {
    std::string value;
    if (base_->GetOptParameter(fieldNo, name, value) != DBERR_NONE) return false;
    return SameTextAscii(value, "TRUE");
}

void TCustomClientDataSet::ReadPacketOptions() {
    disableEdits_ = BoolParameter(0, "DISABLE_EDITS");
    disableInserts_ = BoolParameter(0, "DISABLE_INSERTS");
    disableDeletes_ = BoolParameter(0, "DISABLE_DELETES");
    noResetCall_ = BoolParameter(0, "NO_RESET_CALL");
}

// fieldParams_ is indexed by engine field number and grows as needed. The entry exists before the
// names are asked for, so a failed query leaves it empty rather than missing.
void TCustomClientDataSet::ReadFieldParameters() {
    fieldParams_.clear();
    std::vector<std::string> names;
    for (int i = 0; i < FieldTotal(); ++i) {
        const std::uint32_t engineNo = EngineFieldNo(FieldAt(i));
        if (engineNo == 0) continue;
        if (fieldParams_.size() <= engineNo) fieldParams_.resize(engineNo + 1);
        if (base_->GetOptParameterNames(engineNo, names) != DBERR_NONE) continue;
        TFieldParams& params = fieldParams_[engineNo];
        for (std::string& name : names) {
            std::string value;
            if (base_->GetOptParameter(engineNo, name, value) == DBERR_NONE)
                params.emplace_back(std::move(name), std::move(value));
        }
    }
    // Marked as read even when some queries failed; ReadFieldParameters is not called again until
    // a new engine dataset clears this flag.
    fieldParamsKnown_ = true;
}

// A linear search with an exact, case-sensitive name match. It answers null when the cache is
// unread, the number is out of range, or the name is absent.
const std::string* TCustomClientDataSet::FieldParameter(std::uint32_t engineNo, std::string_view name) const {
    if (!fieldParamsKnown_ || engineNo >= fieldParams_.size()) return nullptr;
    for (const auto& [key, value] : fieldParams_[engineNo])
        if (key == name) return &value;
    return nullptr;
}

void TCustomClientDataSet::ApplyFieldParameters() {
    // A packet the engine dataset took in place of its last one (the same query for another key,
    // the next delta) carries the very parameters it held before: they are not read again.
    if (!fieldParamsKnown_) ReadFieldParameters();
    for (int i = 0; i < FieldTotal(); ++i) {
        TField& field = FieldAt(i);
        const std::uint32_t engineNo = EngineFieldNo(field);
        if (engineNo == 0) continue;
        if (const std::string* origin = FieldParameter(engineNo, "ORIGIN")) field.SetOrigin(*origin);
        // The flags are decimal text parsed with atoi, so "3" sets bits 0 and 1, and text that is
        // not a number gives no flags.
        if (const std::string* flags = FieldParameter(engineNo, "PROVFLAGS"))
            field.SetProviderFlags(TProviderFlags::FromBits(static_cast<std::uint32_t>(std::atoi(flags->c_str()))));
    }
}

// Definitions in descriptor order with a running field number: a link descriptor consumes a
// number without a definition, a descriptor of no field type consumes nothing; an ADT is followed
// by its children, an array by its element descriptor.
void TCustomClientDataSet::BuildFieldDefs(const std::vector<DSFLDDesc>& descs) {
    // Slot 0 of the map stays 0, which EngineFieldNo callers take as no engine field. A count of
    // -1 takes every descriptor.
    engineFieldNo_.assign(1, 0);
    std::size_t index = 0;
    int fieldNo = 1;
    AddFieldDefs(FieldDefs(), descs, index, -1, fieldNo);
}

// index is shared with the recursive calls, so children consume the descriptors that follow their
// parent. The engine number is the 1-based descriptor position. Descriptors [ADT with iUnits1 2,
// a, b] give the ADT field number 1 and engine number 1, then a field 2 with engine 2, and b field
// 3 with engine 3.
void TCustomClientDataSet::AddFieldDefs(TFieldDefs& defs, const std::vector<DSFLDDesc>& descs,
                                        std::size_t& index, int count, int& fieldNo) {
    for (int taken = 0; index < descs.size() && (count < 0 || taken < count); ++taken) {
        const DSFLDDesc& desc = descs[index];
        const auto engineNo = static_cast<std::uint32_t>(++index);
        // A link consumes a field number but gets no definition and no map entry.
        if (desc.iFldAttr & fldAttrLINK) {
            ++fieldNo;
            continue;
        }
        const DefShape shape = ShapeOf(desc);
        // Skipped here after index has advanced: the engine number is used up but the field number
        // is not.
        if (shape.type == ftUnknown) continue;
        TFieldDef& def = defs.AddFieldDef();
        def.Name = defs.UniqueName(DescriptorName(desc));
        def.DataType = shape.type;
        def.Size = shape.size;
        def.Precision = shape.precision;
        def.Attributes = AttributesOf(desc);
        def.InternalCalcField = desc.bCalculated != 0;
        def.FieldNo = fieldNo++;
        // New map slots are zero, so any numbers skipped by links or arrays map to no engine
        // field.
        if (engineFieldNo_.size() <= static_cast<std::size_t>(def.FieldNo))
            engineFieldNo_.resize(static_cast<std::size_t>(def.FieldNo) + 1, 0);
        engineFieldNo_[static_cast<std::size_t>(def.FieldNo)] = engineNo;
        if (shape.type == ftADT) AddFieldDefs(def.ChildDefs(), descs, index, desc.iUnits1, fieldNo);
        if (shape.type == ftArray) {
            AddFieldDefs(def.ChildDefs(), descs, index, 1, fieldNo);
            // The element definition takes one number and iUnits2 more are set aside. An array at
            // field 5 with iUnits2 3 puts its element at 6 and leaves fieldNo at 10.
            fieldNo += desc.iUnits2;
        }
    }
}

// Any field number the map does not cover gives 0.
std::uint32_t TCustomClientDataSet::EngineFieldNo(const TField& field) const {
    const auto no = static_cast<std::size_t>(field.FieldNo());
    return no < engineFieldNo_.size() ? engineFieldNo_[no] : 0;
}

// ---------------------------------------------------------------------------------------------
// Navigation and counting

void TCustomClientDataSet::InternalFirst() {
    CheckEngine(cursor_->MoveToBOF());
    hasCurrent_ = false;
    seqNo_ = -1;
}

// Running off either end is not an error: the answer is false, and hasCurrent_ and seqNo_ keep
// their values.
bool TCustomClientDataSet::InternalNext() {
    const DBResult status = cursor_->MoveRelative(1);
    if (NoRecordThere(status)) return false;
    CheckEngine(status);
    FetchCurrentRecord();
    return true;
}

// Numbers are 1-based; anything below 1 means the first record. A number past the last record
// leaves no current record and marks the end.
void TCustomClientDataSet::MoveToRecord(int number) {
    CheckActive();
    FinishEdit();
    if (number < 1) {
        MoveFirst();
        return;
    }
    const DBResult status = cursor_->MoveToSeqNo(static_cast<std::uint32_t>(number));
    if (NoRecordThere(status)) {
        hasCurrent_ = false;
        seqNo_ = -1;
        SetAtStart(false);
        SetAtEnd(true);
        return;
    }
    CheckEngine(status);
    FetchCurrentRecord();
    SetAtStart(number == 1);
    SetAtEnd(false);
}

// An off-the-end status clears hasCurrent_ but leaves seqNo_ as it was. seqNo_ and hasCurrent_
// change only after every engine call has succeeded.
void TCustomClientDataSet::FetchCurrentRecord() {
    const DBResult status = cursor_->GetCurrentRecord(current_.data());
    if (NoRecordThere(status)) {
        hasCurrent_ = false;
        return;
    }
    CheckEngine(status);
    std::uint32_t seqNo = 0;
    CheckEngine(cursor_->GetSequenceNumber(seqNo));
    CheckEngine(cursor_->GetRecordAttribute(updateStatus_));
    if (bookmarkSize_ > 0) CheckEngine(cursor_->GetCurrentBookmark(bookmark_.data()));
    seqNo_ = static_cast<std::int32_t>(seqNo);
    hasCurrent_ = true;
}

// The plan is built once for all records. Each value is put through the virtual SetFieldData, so
// TCommandDataSet's BCD fitting applies to it. After the loop the last inserted record is current.
// Records already inserted before a failure stay inserted.
void TCustomClientDataSet::InsertCopies(TCustomClientDataSet& source, const std::vector<int>& records,
                                        const std::vector<TFieldCopy>& copies,
                                        const std::function<void(int)>& before) {
    CheckActive();
    FinishEdit();
    if (records.empty()) return;
    if (!CanModify()) Error("Cannot modify a read-only dataset");
    struct TPlanned {
        TField* Target;
        std::uint32_t SourceNo;  // the source field's engine number
    };
    std::vector<TPlanned> plan;
    plan.reserve(copies.size());
    std::size_t largest = 0;
    for (const TFieldCopy& copy : copies) {
        TField& target = FieldAt(copy.Target);
        const TField& from = source.FieldAt(copy.Source);
        // What SetData checks of the field, once for all the records.
        if (target.ReadOnly()) DatabaseError(Format("Field '%s' cannot be modified", target.DisplayName().c_str()));
        plan.push_back({&target, source.EngineFieldNo(from)});
        largest = std::max(largest, static_cast<std::size_t>(std::max(from.DataSize(), target.DataSize())));
    }
    // One buffer, large enough for the widest source or target field, holds each value; 8 extra
    // bytes are added to that size.
    std::vector<std::uint8_t> value(largest + 8);
    // A record that fails is given up as a cancelled insert is.
    struct TInHand {
        TCustomClientDataSet& self;
        ~TInHand() {
            if (self.State() != dsInsert) return;
            self.InternalCancel();
            self.SetState(dsBrowse);
        }
    } inHand{*this};
    for (const int record : records) {
        if (before) before(record);
        source.MoveToRecord(record);
        const std::uint8_t* from = source.ReadBuffer();
        InternalInsert();
        SetState(dsInsert);
        for (const TPlanned& p : plan) {
            std::uint32_t blank = BLANK_NULL;
            // A source with no current record gives a null pointer here; blank then stays
            // BLANK_NULL and the target is set to null.
            if (from != nullptr) source.CheckEngine(source.cursor_->GetField(from, p.SourceNo, value.data(), blank));
            SetFieldData(*p.Target, blank == BLANK_NONE ? value.data() : nullptr);
        }
        CheckRequiredFields();
        CheckEngine(cursor_->InsertRecord(edit_.data()));
        SetState(dsBrowse);
    }
    // The state is back to browse by now, so the TInHand destructor does nothing.
    edit_.clear();
    FetchCurrentRecord();
    SetModified(false);
    SetAtStart(false);
    SetAtEnd(false);
}

int TCustomClientDataSet::GetRecordTotal() const {
    std::uint32_t count = 0;
    const DBResult status = cursor_->GetRecordCount(count);
    // The estimated-count status is accepted and its count returned as it is.
    if (status != kCountEstimated) CheckEngine(status);
    return static_cast<int>(count);
}

// -1 while inserting or when no record is current.
int TCustomClientDataSet::GetRecordNumber() const {
    if (State() == dsInsert) return -1;
    return hasCurrent_ ? seqNo_ : -1;
}

// The engine dataset is emptied in place; starting and ending both true marks an empty window.
void TCustomClientDataSet::ClearRecords() {
    CheckActive();
    FinishEdit();
    CheckEngine(base_->Reset());
    CheckEngine(base_->SetProp(basepropCHANGESMADE, 1));
    providerEnd_ = true;
    CheckEngine(cursor_->MoveToBOF());
    hasCurrent_ = false;
    seqNo_ = -1;
    SetAtStart(true);
    SetAtEnd(true);
}

// ---------------------------------------------------------------------------------------------
// Filters

void TCustomClientDataSet::ActivateFilter(const std::string& text, TFilterOptions options) {
    // The image is built before the old filter goes, so a text that does not parse leaves the
    // active filter in place.
    const std::vector<std::uint8_t> image = BuildFilterImage(*this, text, options);
    // The handle is cleared before the drop, so a failing drop leaves no stale handle behind.
    DeactivateFilter();
    dsengine::FilterHandle handle = 0;
    CheckEngine(cursor_->AddFilter(image.data(), image.size(), handle));
    filterHandle_ = handle;
}

void TCustomClientDataSet::DeactivateFilter() {
    if (filterHandle_ == 0) return;
    const dsengine::FilterHandle handle = filterHandle_;
    filterHandle_ = 0;
    CheckEngine(cursor_->DropFilter(handle));
}

// While inactive or unfiltered the text is only stored. The text is stored only after
// ActivateFilter succeeds, so a text that does not parse keeps both the old text and the old
// filter. MoveFirst runs even when the text did not change.
void TCustomClientDataSet::SetFilter(std::string text) {
    if (!Active() || !filtered_) {
        filterText_ = std::move(text);
        return;
    }
    FinishEdit();
    if (text != filterText_) {
        if (text.empty()) DeactivateFilter();
        else ActivateFilter(text, filterOptions_);
    }
    filterText_ = std::move(text);
    MoveFirst();
}

// Follows SetFilter, with the options compared by operator==; an empty filter text only drops any
// active filter.
void TCustomClientDataSet::SetFilterOptions(TFilterOptions options) {
    if (!Active() || !filtered_) {
        filterOptions_ = options;
        return;
    }
    FinishEdit();
    if (!(options == filterOptions_)) {
        if (filterText_.empty()) DeactivateFilter();
        else ActivateFilter(filterText_, options);
    }
    filterOptions_ = options;
    MoveFirst();
}

// Turning the filter on with an empty text installs nothing but still moves to the first record.
void TCustomClientDataSet::SetFiltered(bool value) {
    if (!Active()) {
        filtered_ = value;
        return;
    }
    FinishEdit();
    if (value != filtered_) {
        // A text that does not parse fails here, before the record window is touched.
        if (!value) DeactivateFilter();
        else if (!filterText_.empty()) ActivateFilter(filterText_, filterOptions_);
        CheckEngine(cursor_->MoveToBOF());
        hasCurrent_ = false;
    }
    filtered_ = value;
    MoveFirst();
}

// ---------------------------------------------------------------------------------------------
// Field values

const std::uint8_t* TCustomClientDataSet::ReadBuffer() const {
    // While editing or inserting, reads see the edit buffer; in other states they see current_, or
    // null when no record is current.
    if (State() == dsEdit || State() == dsInsert) return edit_.data();
    return hasCurrent_ ? current_.data() : nullptr;
}

// buffer must hold the field's data size. The answer is false when there is no record, no cursor,
// or the value is blank.
bool TCustomClientDataSet::GetFieldData(const TField& field, void* buffer) const {
    const std::uint8_t* record = ReadBuffer();
    if (!record || !cursor_) return false;
    std::uint32_t blank = BLANK_NULL;
    CheckEngine(cursor_->GetField(record, EngineFieldNo(field), buffer, blank));
    return blank == BLANK_NONE;
}

// The first GetField passes no buffer and only learns whether the value is blank. GetBlob may
// report fewer bytes than GetBlobLen did, and the second resize trims out to that count.
bool TCustomClientDataSet::GetBlobData(const TField& field, std::string& out) const {
    out.clear();
    const std::uint8_t* record = ReadBuffer();
    if (!record || !cursor_) return false;
    const std::uint32_t no = EngineFieldNo(field);
    std::uint32_t blank = BLANK_NULL;
    CheckEngine(cursor_->GetField(record, no, nullptr, blank));
    if (blank != BLANK_NONE) return false;
    std::uint32_t length = 0;
    CheckEngine(cursor_->GetBlobLen(record, no, length));
    out.resize(length);
    if (length > 0) {
        CheckEngine(cursor_->GetBlob(record, no, 0, out.data(), length));
        out.resize(length);
    }
    return true;
}

namespace {

// Types of a fixed size, whose value the engine checks as it puts it; a text or byte value is
// cut to the field's width there instead, so it is checked before.
bool CheckedByPut(TFieldType type) {
    switch (type) {
    case ftSmallint: case ftInteger: case ftWord: case ftLargeint: case ftAutoInc: case ftBoolean:
    case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd: case ftDate: case ftTime: case ftDateTime:
    case ftTimeStamp:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Writes into edit_, so it needs an edit or insert state. A null buffer skips the check and stores
// a blank.
void TCustomClientDataSet::SetFieldData(TField& field, const void* buffer) {
    const std::uint32_t no = EngineFieldNo(field);
    if (buffer && !CheckedByPut(field.DataType())) CheckEngine(cursor_->VerifyField(no, buffer));
    CheckEngine(cursor_->PutField(edit_.data(), no, buffer));
}

void TCustomClientDataSet::SetBlobData(TField& field, std::string_view bytes) {
    // A failed hand-over is raised like every other engine failure, so the caller never takes an
    // unstored blob for stored.
    CheckEngine(cursor_->PutBlob(edit_.data(), EngineFieldNo(field), 0, bytes.data(),
                                 static_cast<std::uint32_t>(bytes.size())));
}

// ---------------------------------------------------------------------------------------------
// Record states

bool TCustomClientDataSet::CanModify() const { return Active() && !cursorReadOnly_ && !readOnly_; }

void TCustomClientDataSet::InternalEdit() {
    if (disableEdits_) Error("Modifications are not allowed");
    // The cursor may stand after the last record (MoveNext at the end): bring it back to the
    // record being edited.
    if (bookmarkSize_ > 0) CheckEngine(cursor_->MoveToBookmark(bookmark_.data()));
    // The edit buffer starts as a copy of the fetched record; InternalCancel throws the copy away.
    edit_ = current_;
}

void TCustomClientDataSet::InternalInsert() {
    if (disableInserts_) Error("Inserts are not allowed");
    // A zeroed record of the cursor's size, filled in by InitRecord.
    edit_.assign(recordSize_, 0);
    CheckEngine(cursor_->InitRecord(edit_.data()));
    CheckEngine(cursor_->SetProp(curpropGETORGVALUES, 0));
}

void TCustomClientDataSet::InternalPost() {
    // The state decides between modify and insert; afterwards the record is fetched again, so
    // current_ reflects what the engine stored.
    if (State() == dsEdit) CheckEngine(cursor_->ModifyRecord(edit_.data()));
    else CheckEngine(cursor_->InsertRecord(edit_.data()));
    edit_.clear();
    FetchCurrentRecord();
}

// Dropping the edit buffer leaves current_ as the record shown; any blob data handed over during
// the edit is released through the engine.
void TCustomClientDataSet::InternalCancel() {
    edit_.clear();
    if (base_) base_->ReleaseBlobs();
}

}  // namespace tarnwick
