/*
 * Turns query parameters into the fixed-layout values a driver reads. TParam infers its field type
 * from the first value it gets, and TParams keeps an owned list of them that can be searched by
 * name. FieldTypeToLogical maps each field type to a driver logical type and subtype through a
 * table indexed by the enum. ParamDriverValue resets its output and rejects types with no logical
 * mapping or no driver form. It then lets FillValue write the raw bytes, and last derives
 * precision and scale from the logical type and the bytes written.
 */
#include "data/sql/Params.h"

#include <cmath>
#include <cstring>

#include "base/DatabaseError.h"
#include "base/Text.h"
#include "base/ValueForms.h"
#include "data/clientdataset/DateTimeForms.h"

namespace tarnwick::sql {

namespace {

// Milliseconds in one day; ftDateTime values are sent as a day count scaled by this, plus the time
// of day.
constexpr double kMsPerDay = 86400000.0;

// Throws EConvertError instead of returning an empty stamp, so a date that cannot be split never
// reaches the buffer.
TTimeStamp SplitDateTime(TDateTime dt) {
    const auto stamp = DateTimeToTimeStamp(dt);
    if (!stamp) throw EConvertError(Format("%g is not a valid date and time", dt));
    return *stamp;
}

// Parses the text or throws EDatabaseError naming it, so an unparsable value stops the parameter
// instead of sending an empty record.
TBcd BcdOfText(const std::string& text, const TParam& param) {
    const auto bcd = BcdFromString(text);
    if (!bcd) throw EDatabaseError(Format("%s is not a valid BCD value", text.c_str()));
    (void)param;
    return *bcd;
}

// The value of a BCD-typed parameter as a BCD record.
TBcd ParamBcd(const TParam& param) {
    // Checks from the cheapest form outward: a BCD variant is taken as is, a currency is converted
    // directly, and only other kinds go through text parsing.
    const TVariant& v = param.Value();
    if (v.VarType() == varFMTBcd) return v.Bcd();
    if (v.VarType() == varCurrency) return BcdFromCurrency(v.CurrencyUnits());
    if (v.VarType() == varString) return BcdOfText(v.Text(), param);
    return BcdOfText(VarToText(v), param);
}

// Writes the raw bytes of one value in the machine's byte order. The buffer is resized to exactly
// sizeof(T), so anything already in it is dropped; e.g. an int16_t leaves a 2-byte buffer.
template <class T>
void PutValue(std::vector<std::uint8_t>& buffer, T value) {
    buffer.resize(sizeof(T));
    std::memcpy(buffer.data(), &value, sizeof(T));
}

}  // namespace

// The value is always stored, but the field type is inferred only while it is still ftUnknown, so
// a type set before, or by an earlier value, is never overridden. A currency variant is typed
// ftBCD, not ftCurrency. Variant kinds outside the list leave the type unknown, which
// ParamDriverValue later rejects.
void TParam::SetValue(const TVariant& value) {
    value_ = value;
    if (dataType_ != ftUnknown) return;
    switch (value.VarType()) {
        case varInteger: dataType_ = ftInteger; break;
        case varInt64: dataType_ = ftLargeint; break;
        case varDouble: dataType_ = ftFloat; break;
        case varCurrency: dataType_ = ftBCD; break;
        case varDate: dataType_ = ftDateTime; break;
        case varBoolean: dataType_ = ftBoolean; break;
        case varString: dataType_ = ftString; break;
        case varWideString: dataType_ = ftWideString; break;
        case varByteArray: dataType_ = ftBlob; break;
        case varFMTBcd: dataType_ = ftFMTBcd; break;
        case varSQLTimeStamp: dataType_ = ftTimeStamp; break;
        default: break;
    }
}

// Items are held through unique_ptr, so the returned reference stays valid when later Add calls
// make the vector grow.
TParam& TParams::Add(std::string name, TParamType type) {
    items_.push_back(std::make_unique<TParam>(std::move(name), type));
    return *items_.back();
}

// Appends an unnamed input parameter; FindParam finds it only by an empty name, and then only if
// no earlier parameter has one.
TParam& TParams::AddValue(const TVariant& value, TFieldType type) {
    TParam& param = Add("", ptInput);
    param.SetValue(value, type);
    return param;
}

TParam& TParams::AddValue(TVariant&& value, TFieldType type) {
    TParam& param = Add("", ptInput);
    param.SetValue(std::move(value), type);
    return param;
}

// Linear scan with SameTextAscii; with duplicate names the earliest one wins. Returns nullptr
// rather than throwing; ParamByName is the throwing form.
TParam* TParams::FindParam(const std::string& name) {
    for (auto& item : items_)
        if (SameTextAscii(item->Name(), name)) return item.get();
    return nullptr;
}

TParam& TParams::ParamByName(const std::string& name) {
    TParam* param = FindParam(name);
    if (param == nullptr) throw EDatabaseError(Format("Parameter '%s' not found", name.c_str()));
    return *param;
}

// Deep copy: each parameter of other is copied into a new owned object and the old ones are
// destroyed, so references taken from Add or FindParam on this list no longer hold afterward.
void TParams::Assign(const TParams& other) {
    items_.clear();
    for (const auto& item : other.items_) items_.push_back(std::make_unique<TParam>(*item));
}

// Carries values across by name: each parameter takes value and type from the first old parameter
// of the same name. Parameters with no match keep what they had, and old ones with no match are
// ignored.
void TParams::AssignValues(const TParams& old) {
    for (auto& item : items_) {
        for (const auto& oldItem : old.items_) {
            if (!SameTextAscii(item->Name(), oldItem->Name())) continue;
            item->SetValue(oldItem->Value(), oldItem->DataType());
            break;
        }
    }
}

// An index past the table gives 0 and 0, the same as ftUnknown, which ParamDriverValue treats as
// having no value.
void FieldTypeToLogical(TFieldType type, std::uint16_t& logType, std::uint16_t& subType) {
    struct Entry {
        std::uint16_t log;
        std::uint16_t sub;
    };
    // Indexed by TFieldType; subtypes only for text (1) and blob (3) types.
    static const Entry map[] = {
        {0, 0},   // ftUnknown
        {1, 0},   // ftString
        {5, 0},   // ftSmallint
        {6, 0},   // ftInteger
        {12, 0},  // ftWord
        {4, 0},   // ftBoolean
        {7, 0},   // ftFloat
        {7, 0},   // ftCurrency
        {8, 0},   // ftBCD
        {2, 0},   // ftDate
        {10, 0},  // ftTime
        {11, 0},  // ftDateTime
        {9, 0},   // ftBytes
        {15, 0},  // ftVarBytes
        {6, 0},   // ftAutoInc
        {3, 23},  // ftBlob
        {3, 22},  // ftMemo
        {3, 26},  // ftGraphic
        {3, 24},  // ftFmtMemo
        {3, 25},  // ftParadoxOle
        {3, 27},  // ftDBaseOle
        {3, 28},  // ftTypedBinary
        {17, 0},  // ftCursor
        {1, 31},  // ftFixedChar
        {1, 32},  // ftWideString
        {18, 0},  // ftLargeint
        {20, 0},  // ftADT
        {21, 0},  // ftArray
        {22, 0},  // ftReference
        {23, 0},  // ftDataSet
        {3, 34},  // ftOraBlob
        {3, 33},  // ftOraClob
        {0, 0},   // ftVariant
        {0, 0},   // ftInterface
        {0, 0},   // ftIDispatch
        {1, 0},   // ftGuid
        {24, 0},  // ftTimeStamp
        {25, 0},  // ftFMTBcd
    };
    // A row count that differs from ftFMTBcd + 1 fails to compile; enum values past ftFMTBcd fall
    // to the range check below.
    static_assert(sizeof(map) / sizeof(map[0]) == ftFMTBcd + 1, "one entry per field type");
    const auto index = static_cast<std::size_t>(type);
    logType = index < std::size(map) ? map[index].log : 0;
    subType = index < std::size(map) ? map[index].sub : 0;
}

namespace {

// Fills `out.Buffer` and `out.Length` for a non-null value.
void FillValue(const TParam& param, TParamDriverValue& out) {
    const TVariant& v = param.Value();
    std::vector<std::uint8_t>& buffer = out.Buffer;
    // Every branch either fills the buffer or leaves it empty. ParamDriverValue cleared it
    // beforehand, so an empty branch sends zero bytes.
    switch (param.DataType()) {
        case ftString: case ftMemo: case ftFixedChar: case ftADT: {
            // Zero-terminated; a zero inside the text ends it, as the driver reads it.
            if (v.VarType() == varString) {
                const std::string& text = v.Text();
                buffer.assign(text.begin(), text.end());
            } else {
                const std::string text = VarToText(v);
                buffer.assign(text.begin(), text.end());
            }
            // The terminator is counted in Length, e.g. "abc" gives 4 bytes; ParamDriverValue
            // subtracts it again for precision.
            buffer.push_back(0);
            break;
        }
        // Both go out as 16 bits, narrowed by the cast.
        case ftSmallint: case ftWord:
            PutValue(buffer, static_cast<std::int16_t>(VarToInt32(v)));
            break;
        // Sent as a 16-bit 1 or 0.
        case ftBoolean:
            PutValue(buffer, static_cast<std::int16_t>(VarToBoolean(v) ? 1 : 0));
            break;
        case ftInteger: case ftAutoInc:
            PutValue(buffer, VarToInt32(v));
            break;
        // Only the day part of the split stamp is sent and the time of day is dropped; ftTime
        // below keeps only the other part.
        case ftDate:
            PutValue(buffer, SplitDateTime(VarToDateTime(v)).Date);
            break;
        case ftTime:
            PutValue(buffer, SplitDateTime(VarToDateTime(v)).Time);
            break;
        case ftFloat: case ftCurrency:
            PutValue(buffer, VarToDouble(v));
            break;
        // One double of milliseconds: e.g. Date 10 and Time 1000 give 10 * 86400000 + 1000 =
        // 864001000.
        case ftDateTime: {
            const TTimeStamp stamp = SplitDateTime(VarToDateTime(v));
            PutValue(buffer, static_cast<double>(stamp.Date) * kMsPerDay + stamp.Time);
            break;
        }
        case ftBCD: {
            // The value as a currency amount, 32 digits with 4 places.
            PutValue(buffer, BcdFromCurrencyWide(VarToCurrency(v)));
            break;
        }
        // Unlike ftBCD, this keeps the value's own digits and places through ParamBcd.
        case ftFMTBcd:
            PutValue(buffer, ParamBcd(param));
            break;
        // An SQL timestamp variant is copied as is; anything else goes through TDateTime, and a
        // failed conversion throws like SplitDateTime.
        case ftTimeStamp:
            if (v.VarType() == varSQLTimeStamp) {
                PutValue(buffer, v.SQLTimeStamp());
                break;
            }
            {
                const TDateTime dt = VarToDateTime(v);
                const auto stamp = DateTimeToSQLTimeStamp(dt);
                if (!stamp) throw EConvertError(Format("%g is not a valid date and time", dt));
                PutValue(buffer, *stamp);
            }
            break;
        // Only byte-array variants are copied; any other kind leaves the buffer, and so Length,
        // empty.
        case ftBytes: case ftVarBytes:
            if (v.VarType() == varByteArray) buffer = v.Bytes();
            break;
        // Raw bytes with no terminator: a byte array is copied, and any other value is sent as its
        // text.
        case ftBlob: case ftGraphic: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle:
        case ftTypedBinary: case ftOraBlob: case ftOraClob: {
            if (v.VarType() == varByteArray) {
                buffer = v.Bytes();
            } else {
                const std::string text = VarToText(v);
                buffer.assign(text.begin(), text.end());
            }
            break;
        }
        // Accepted with an empty buffer and Length 0.
        case ftCursor: case ftArray: case ftReference: case ftDataSet:
            break;
        default:
            throw EDatabaseError(Format("Field '%s' is of an unsupported type", param.Name().c_str()));
    }
    // Length always equals the bytes written, a string's terminator included.
    out.Length = static_cast<std::uint32_t>(buffer.size());
}

}  // namespace

// Convenience form that returns a fresh value; the same exceptions propagate.
TParamDriverValue ParamDriverValue(const TParam& param) {
    TParamDriverValue out;
    ParamDriverValue(param, out);
    return out;
}

void ParamDriverValue(const TParam& param, TParamDriverValue& out) {
    // Every output field is reset first, so a reused out never keeps an earlier parameter's bytes,
    // and a throw below leaves it null and empty.
    out.LogType = 0;
    out.SubType = 0;
    out.Precision = 0;
    out.Scale = 0;
    out.Length = 0;
    out.Buffer.clear();
    out.IsNull = true;
    FieldTypeToLogical(param.DataType(), out.LogType, out.SubType);
    // Log type 0 covers ftUnknown, ftVariant, ftInterface, ftIDispatch and any value past the
    // table.
    if (out.LogType == 0)
        throw EDatabaseError(Format("No value for parameter '%s'", param.Name().c_str()));
    const TFieldType type = param.DataType();
    // These three have table entries but no branch in FillValue, so they are refused before any
    // bytes are written.
    if (type == ftWideString || type == ftLargeint || type == ftGuid)
        throw EDatabaseError(Format("Field '%s' is of an unsupported type", param.Name().c_str()));
    // A null parameter keeps the empty buffer and Length 0; precision below then comes from that
    // zero length.
    out.IsNull = param.IsNull();
    if (!out.IsNull) FillValue(param, out);

    switch (out.LogType) {
        case 1:
            // Text: the terminator is not counted, e.g. a 4-byte buffer for "abc" gives 3; a null
            // text gives 0.
            out.Precision = out.Length == 0 ? 0 : static_cast<std::int32_t>(out.Length) - 1;
            break;
        // Blob-family types and ftBytes report their byte count.
        case 3: case 9:
            out.Precision = static_cast<std::int32_t>(out.Length);
            break;
        // ftFloat and ftCurrency: the 8 bytes of a double.
        case 7:
            out.Precision = 8;
            break;
        case 15:
            out.Precision = static_cast<std::int32_t>(out.Length) - 2;
            break;
        // ftBCD and ftFMTBcd are both reported as log type 8; a null one keeps precision and scale
        // 0.
        case 8: case 25:
            out.LogType = 8;
            if (out.IsNull) break;
            {
                // Precision and scale are those of the value itself as its plain text reads:
                // integer digits without leading zeros, decimals without trailing zeros.
                TBcd bcd;
                // The buffer holds the record FillValue wrote, copied out so its digits can be
                // read.
                std::memcpy(&bcd, out.Buffer.data(), sizeof(TBcd));
                // Places is capped at Precision so intDigits never goes negative.
                const int places = bcd.Places() < bcd.Precision ? bcd.Places() : bcd.Precision;
                const int intDigits = bcd.Precision - places;
                const int first = bcd.FirstNonZeroDigit(intDigits);
                int decimals = places;
                while (decimals > 0 && bcd.Digit(intDigits + decimals - 1) == 0) --decimals;
                // E.g. digits 0012.3400 with Precision 8 and 4 places: intDigits 4, first 2, and
                // trailing zeros cut decimals to 2, so Precision 4 and Scale 2. A digit count of
                // zero or less becomes 1.
                const int digits = intDigits - first + decimals;
                out.Precision = digits > 0 ? digits : 1;
                out.Scale = decimals;
            }
            break;
        default:
            break;
    }
}

}  // namespace tarnwick::sql
