/*
 * Stores a dataset's rows compactly in arena blocks and keeps the per-record state that the change
 * log needs. SetFields lays out two forms per field: the record buffer callers read and write
 * (values in field order, then one state byte per field) and the stored row (one state byte per
 * field, a fixed part, then the variable bytes). Compact turns a record buffer into a new arena
 * row and Expand turns a row back into a buffer. InsertAt, Modify, Delete, Revert and the Accept
 * calls move record ids among records_, the visible order_ and the change log log_. Rows handed
 * out stay readable until Reset or ClearAll frees the arena.
 */
#include "dsengine/Table.h"

#include <algorithm>
#include <cstring>

#include "base/Text.h"

namespace tarnwick::dsengine::detail {

namespace {

// Blocks start small, since most bases hold a handful of rows (a command dataset holds one), and
// double up to 1 MB, so a large packet still lives in few blocks.
constexpr std::size_t kFirstBlockSize = 8u << 10;
// Blocks never grow past this size, and a request larger than a quarter of it (256 KB) gets a
// block of its own.
constexpr std::size_t kBlockSize = 1u << 20;
// Widest string or bytes field allowed. Wide strings and var bytes stop at 65535 instead, since
// their byte count is a uint16.
constexpr std::int32_t kMaxWidth = 1 << 20;

// Stored rows begin with one state byte per field, so their slots are unaligned; memcpy reads and
// writes them in host byte order without alignment faults.
void PutU32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
std::uint32_t GetU32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
std::uint16_t GetU16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

}  // namespace

// Bump allocator: hands out the next bytes of the current block and never frees single values. A
// zero-byte request still gets one byte.
std::uint8_t* Arena::Allocate(std::size_t size) {
    if (size == 0) size = 1;
    if (size > left_) {
        if (size > kBlockSize / 4) {
            // A large value gets a block of its own; the current block stays in use.
            blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(size));
            held_ += size;
            return blocks_.back().get();
        }
        // Example: the first small request opens an 8 KB block, and later ones open 16 KB, 32 KB
        // and so on up to 1 MB; a request too large for the planned size doubles it first.
        // Whatever is left of the old block is abandoned.
        nextBlock_ = std::max(nextBlock_, kFirstBlockSize);
        while (nextBlock_ < size) nextBlock_ *= 2;
        const std::size_t blockSize = nextBlock_;
        nextBlock_ = std::min(nextBlock_ * 2, kBlockSize);
        blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(blockSize));
        held_ += blockSize;
        next_ = blocks_.back().get();
        left_ = blockSize;
    }
    std::uint8_t* out = next_;
    next_ += size;
    left_ -= size;
    return out;
}

// Frees every block at once, so every row pointer taken from this arena dangles afterwards.
void Arena::Clear() {
    blocks_.clear();
    next_ = nullptr;
    left_ = 0;
    held_ = 0;
    nextBlock_ = 0;
}

// Sets iFldLen (bytes in the record buffer) and storeSize (bytes in the stored row's fixed part).
// Answers false for a type it cannot hold or a width out of range.
bool LayoutField(FieldInfo& field) {
    DSFLDDesc& d = field.desc;
    field.storage = Storage::Fixed;
    const std::int32_t width = d.iUnits1;
    switch (d.iFldType) {
    case fldZSTRING:
        if (width < 1 || width > kMaxWidth) return false;
        // The record buffer keeps room for the zero byte. The stored row keeps an 8-byte slot: a
        // uint32 length and the uint32 offset of the bytes from the row's start.
        d.iFldLen = width + 1;
        field.storage = Storage::String;
        field.storeSize = 8;
        return true;
    case fldWIDESTRING:
    case fldVARBYTES:
        if (width < 1 || width > 65535) return false;
        // Two more bytes for the uint16 byte count that leads the value in the record buffer.
        d.iFldLen = width + 2;
        field.storage = d.iFldType == fldWIDESTRING ? Storage::WideString : Storage::VarBytes;
        field.storeSize = 8;
        return true;
    case fldBYTES:
        if (width < 1 || width > kMaxWidth) return false;
        d.iFldLen = width;
        break;
    case fldINT16:
    case fldUINT16:
    case fldBOOL: d.iFldLen = 2; break;
    case fldINT32:
    case fldUINT32:
    case fldDATE:
    case fldTIME: d.iFldLen = 4; break;
    case fldINT64:
    case fldUINT64:
    case fldFLOAT:
    case fldDATETIME: d.iFldLen = 8; break;
    case fldBCD:
    case fldFMTBCD: d.iFldLen = 34; break;
    case fldSQLTIMESTAMP:
    case fldBLOB: d.iFldLen = 16; break;
    default: return false;
    }
    field.storeSize = static_cast<std::uint32_t>(d.iFldLen);
    return true;
}

// Checks and lays out all fields before replacing fields_, so a failure leaves the previous layout
// untouched.
DBResult Table::SetFields(std::vector<FieldInfo> fields, ErrorState& err) {
    std::uint32_t store = 0, offset = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        FieldInfo& f = fields[i];
        // Each name is compared with every earlier name, and a repeat fails the whole call.
        for (std::size_t k = 0; k < i; ++k)
            if (fields[k].name == f.name)
                return err.Fail(DBERR_INVALIDPARAM, Format("FIELD %zu: a second field named '%s'", i + 1, f.name.c_str()));
        if (!LayoutField(f))
            return err.Fail(DBERR_NOTSUPPORTED,
                            Format("Field '%s' (field %zu): type %d with width %d cannot be held",
                                   f.name.c_str(), i + 1, f.desc.iFldType, f.desc.iUnits1));
        // Example: an INT32 then a ZSTRING of width 10 get buffer offsets 0 and 4 (lengths 4 and
        // 11) and store offsets 0 and 4 (sizes 4 and 8). That gives fixedSize_ 12, state bytes at
        // 15 and 16, and a record size of 17.
        f.storeOffset = store;
        store += f.storeSize;
        f.desc.iFldOffsInRec = static_cast<std::int32_t>(offset);
        offset += static_cast<std::uint32_t>(f.desc.iFldLen);
        f.desc.iFieldID = static_cast<std::int32_t>(i + 1);
        std::memset(f.desc.szName, 0, sizeof f.desc.szName);
        // A name of 32 bytes or more fills the whole array and has no zero byte.
        std::memcpy(f.desc.szName, f.name.data(), std::min<std::size_t>(f.name.size(), 32));
    }
    // State bytes follow all values, one per field in field order.
    for (std::size_t i = 0; i < fields.size(); ++i)
        fields[i].desc.iNullOffsInRec = static_cast<std::int32_t>(offset + i);
    fields_ = std::move(fields);
    fixedSize_ = store;
    recordSize_ = offset + static_cast<std::uint32_t>(fields_.size());
    Touch();
    return DBERR_NONE;
}

// Answers the 0-based index of the first field with that exact name, or -1.
std::int32_t Table::FindField(std::string_view name) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].name == name) return static_cast<std::int32_t>(i);
    return -1;
}

// Only meaningful for variable fields. A blank field's slot is zeroed, so it yields an empty view.
std::string_view Table::VarBytes(const std::uint8_t* row, std::uint32_t i) const {
    const std::uint8_t* ref = FixedPtr(row, i);
    return {reinterpret_cast<const char*>(row + GetU32(ref + 4)), GetU32(ref)};
}

// Copies a stored row into a caller's record buffer, including every field's state byte.
void Table::Expand(const std::uint8_t* row, std::uint8_t* recBuf) const {
    const std::size_t n = fields_.size();
    for (std::uint32_t i = 0; i < n; ++i) {
        const FieldInfo& f = fields_[i];
        std::uint8_t* dest = recBuf + f.desc.iFldOffsInRec;
        const std::uint8_t state = row[i];
        recBuf[f.desc.iNullOffsInRec] = state;
        if (state != BLANK_NONE) {
            // A blank field still reads as an empty value of its form.
            if (f.storage == Storage::String) dest[0] = 0;
            else if (f.storage != Storage::Fixed) std::memset(dest, 0, 2);
            else std::memset(dest, 0, f.storeSize);
            continue;
        }
        const std::uint8_t* src = row + n + f.storeOffset;
        switch (f.storage) {
        case Storage::Fixed: std::memcpy(dest, src, f.storeSize); break;
        case Storage::String: {
            // Strings get their zero byte back, since the stored bytes carry none.
            const std::uint32_t len = GetU32(src);
            std::memcpy(dest, row + GetU32(src + 4), len);
            dest[len] = 0;
            break;
        }
        case Storage::WideString:
        case Storage::VarBytes: {
            // The stored length was clipped to the field width by Compact, so it fits the uint16
            // count.
            const auto len = static_cast<std::uint16_t>(GetU32(src));
            std::memcpy(dest, &len, 2);
            std::memcpy(dest + 2, row + GetU32(src + 4), len);
            break;
        }
        }
    }
}

// Sizes the new row in one pass, allocates it, then fills it in a second pass. The row is placed
// in the arena, and the buffer is not kept.
const std::uint8_t* Table::Compact(const std::uint8_t* recBuf) {
    const std::size_t n = fields_.size();
    std::size_t total = n + fixedSize_;
    auto varLength = [&](const FieldInfo& f) -> std::uint32_t {
        const std::uint8_t* src = recBuf + f.desc.iFldOffsInRec;
        if (f.storage == Storage::String) {
            // A string with no zero byte within its width is cut at the width.
            const void* zero = std::memchr(src, 0, static_cast<std::size_t>(f.desc.iUnits1));
            return zero ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(zero) - src)
                        : static_cast<std::uint32_t>(f.desc.iUnits1);
        }
        // A byte count larger than the width is clipped to the width.
        return std::min<std::uint32_t>(GetU16(src), static_cast<std::uint32_t>(f.desc.iUnits1));
    };
    for (std::uint32_t i = 0; i < n; ++i)
        if (fields_[i].storage != Storage::Fixed && recBuf[fields_[i].desc.iNullOffsInRec] == 0)
            total += varLength(fields_[i]);
    std::uint8_t* row = arena_.Allocate(total);
    std::uint32_t varPos = static_cast<std::uint32_t>(n + fixedSize_);
    for (std::uint32_t i = 0; i < n; ++i) {
        const FieldInfo& f = fields_[i];
        const std::uint8_t state = recBuf[f.desc.iNullOffsInRec];
        // Any state byte above BLANK_NOTCHANGED is stored as null, and every blank field keeps a
        // zeroed slot.
        row[i] = state <= BLANK_NOTCHANGED ? state : BLANK_NULL;
        std::uint8_t* dest = row + n + f.storeOffset;
        const std::uint8_t* src = recBuf + f.desc.iFldOffsInRec;
        if (row[i] != BLANK_NONE) {
            std::memset(dest, 0, f.storeSize);
            continue;
        }
        if (f.storage == Storage::Fixed) {
            std::memcpy(dest, src, f.storeSize);
            continue;
        }
        const std::uint32_t len = varLength(f);
        PutU32(dest, len);
        PutU32(dest + 4, varPos);
        // Wide strings and var bytes drop their count prefix here; the count lives in the slot.
        std::memcpy(row + varPos, f.storage == Storage::String ? src : src + 2, len);
        varPos += len;
    }
    return row;
}

// The id is the record's index in records_. In a delta table, deleted rows stay visible in order_,
// because they are data there.
void Table::AddLoadedRecord(const std::uint8_t* row, const std::uint8_t* original,
                            std::uint8_t status, bool logged) {
    const auto id = static_cast<std::uint32_t>(records_.size());
    Record r;
    r.current = row;
    r.original = original;
    r.status = status;
    r.deleted = status == dsRecDeleted && !isDelta;
    records_.push_back(r);
    if (!r.deleted) order_.push_back(id);
    if (logged) log_.push_back(id);
}

// A position past the end appends. The record is marked new and logged only while changes are
// logged.
std::uint32_t Table::InsertAt(std::size_t orderPos, const std::uint8_t* row) {
    const auto id = static_cast<std::uint32_t>(records_.size());
    Record r;
    r.current = row;
    r.status = logChanges ? dsRecNew : dsRecUnmodified;
    records_.push_back(r);
    order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(std::min(orderPos, order_.size())), id);
    if (logChanges) log_.push_back(id);
    changesMade = true;
    Touch();
    return id;
}

// Only the first change of an unmodified record keeps the old row. A new or already modified
// record keeps its status and first original.
void Table::Modify(std::uint32_t id, const std::uint8_t* row) {
    Record& r = records_[id];
    if (logChanges) {
        if (r.status == dsRecUnmodified) {
            r.original = r.current;
            r.status = dsRecModified;
        }
        // Every post is logged, so an id can appear many times; ChangedRecords keeps its first
        // place.
        log_.push_back(id);
    }
    r.current = row;
    changesMade = true;
    Touch();
}

// Removes the record from the visible order but keeps it in records_ under its id.
void Table::Delete(std::uint32_t id) {
    Record& r = records_[id];
    order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
    r.deleted = true;
    const bool wasNew = r.status == dsRecNew;
    if (!logChanges || wasNew) {
        // An inserted record that is deleted again leaves no trace in the change log.
        log_.erase(std::remove(log_.begin(), log_.end(), id), log_.end());
        r.status = dsRecUnmodified;
    } else {
        // A logged deletion carries the record's old values, not its edited ones.
        if (r.original) r.current = r.original;
        r.original = nullptr;
        r.status = dsRecDeleted;
        log_.push_back(id);
    }
    changesMade = true;
    Touch();
}

// Undoes all of the record's logged changes at once and drops every log entry for it.
void Table::Revert(std::uint32_t id) {
    Record& r = records_[id];
    log_.erase(std::remove(log_.begin(), log_.end(), id), log_.end());
    if (r.status == dsRecNew) {
        order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
        r.deleted = true;
    } else if (r.status == dsRecModified) {
        r.current = r.original;
        r.original = nullptr;
    } else if (r.status == dsRecDeleted) {
        r.deleted = false;
        // Back to its place: before the first visible record that came after it.
        const auto at = std::find_if(order_.begin(), order_.end(), [id](std::uint32_t o) { return o > id; });
        order_.insert(at, id);
    }
    r.status = dsRecUnmodified;
    Touch();
}

// Settles one record's changes. A deleted record stays deleted and hidden.
void Table::AcceptRecord(std::uint32_t id) {
    Record& r = records_[id];
    log_.erase(std::remove(log_.begin(), log_.end(), id), log_.end());
    r.original = nullptr;
    r.status = dsRecUnmodified;
    Touch();
}

// Settles every record and forgets the kept delta. Deleted records stay in records_, out of
// order_.
void Table::AcceptChanges() {
    for (Record& r : records_) {
        r.original = nullptr;
        r.status = dsRecUnmodified;
    }
    log_.clear();
    lastDeltaRows.clear();
    lastDeltaChanges.clear();
    lastDelta.clear();
    Touch();
}

// Drops all records and frees the arena, but keeps the field layout.
void Table::Reset() {
    records_.clear();
    order_.clear();
    log_.clear();
    lastDeltaRows.clear();
    lastDeltaChanges.clear();
    lastDelta.clear();
    arena_.Clear();
    Touch();
}

void Table::ClearAll() {
    Reset();
    fields_.clear();
    params_.clear();
    fixedSize_ = recordSize_ = 0;
    isDelta = false;
}

// Forgets records with ids from count up, together with their order and log entries. Their rows
// stay in the arena until it is cleared.
void Table::TruncateRecords(std::size_t count) {
    if (count >= records_.size()) return;
    records_.resize(count);
    auto dropped = [count](std::uint32_t id) { return id >= count; };
    order_.erase(std::remove_if(order_.begin(), order_.end(), dropped), order_.end());
    log_.erase(std::remove_if(log_.begin(), log_.end(), dropped), log_.end());
    Touch();
}

// Ids in the order each record was first posted. Example: log [3, 1, 3, 2] gives [3, 1, 2].
std::vector<std::uint32_t> Table::ChangedRecords() const {
    std::vector<std::uint32_t> out;
    std::vector<bool> seen(records_.size());
    for (const std::uint32_t id : log_) {
        if (seen[id]) continue;
        seen[id] = true;
        out.push_back(id);
    }
    return out;
}

// Builds the index for field i on first use and answers the cached one afterwards. Here i serves
// both as the field number and as the row's state byte for that field.
std::unordered_map<std::string_view, std::vector<std::uint32_t>>* Table::IndexFor(std::uint32_t i) {
    auto found = equalityIndexes_.find(i);
    if (found != equalityIndexes_.end()) return &found->second;
    auto& index = equalityIndexes_[i];
    index.reserve(order_.size() / 2 + 1);
    for (const std::uint32_t id : order_) {
        const std::uint8_t* row = records_[id].current;
        if (row[i] != BLANK_NONE) continue;
        // Keys are views into arena rows with trailing blanks cut. Null and not-changed values are
        // left out, and each key keeps its ids in view order.
        index[TrimTrailingBlanks(VarBytes(row, i))].push_back(id);
    }
    return &index;
}

// Answers nullptr for a field that is not a string, so callers must compare such fields another
// way. A key with no match gets a shared empty list.
const std::vector<std::uint32_t>* Table::EqualityMatches(std::uint32_t i, std::string_view key) {
    if (i >= fields_.size() || fields_[i].storage != Storage::String) return nullptr;
    static const std::vector<std::uint32_t> kNone;
    auto* index = IndexFor(i);
    // The key is trimmed too, so "ab " finds the rows holding "ab".
    const auto found = index->find(TrimTrailingBlanks(key));
    return found == index->end() ? &kNone : &found->second;
}

}  // namespace tarnwick::dsengine::detail
