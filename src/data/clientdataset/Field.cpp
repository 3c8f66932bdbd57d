/*
 * Converts each field type's stored form (the bytes the dataset's GetFieldData and SetFieldData
 * exchange) to and from TVariant values and text. Reads go through GetData, which takes the
 * current record from the dataset, or a buffer handed to VariantOfData. Writes first check and
 * shape the value in SetAsVariant, then go through SetData, which requires the dataset to be
 * editing and the field to be writable, stores the value, and tells the dataset the field changed.
 * Blob fields go through GetBlobData and SetBlobData instead. CreateFieldOfType picks the class
 * for a field type.
 */
#include "data/clientdataset/Field.h"

#include "base/Text.h"
#include "data/clientdataset/DataSet.h"
#include "data/clientdataset/DateTimeForms.h"
#include "data/clientdataset/Locale.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tarnwick {

// ---------------------------------------------------------------------------------------------
// TField

TField::TField(TDataSet& dataset, TFieldType type) : dataset_(&dataset), dataType_(type) {}

// Answers false for a null value. A buffer given through VariantOfData is never null, and its
// DataSize bytes are copied as they are.
bool TField::GetData(void* buffer) const {
    // With a null `buffer` only nullness is asked, and a given buffer always answers not null.
    if (given_ != nullptr) {
        if (buffer != nullptr) std::memcpy(buffer, given_, static_cast<std::size_t>(DataSize()));
        return true;
    }
    return dataset_->GetFieldData(*this, buffer);
}

// Any subclass's GetAsVariant works here unchanged, because every read ends in GetData.
TVariant TField::VariantOfData(const void* data) const {
    // The field's own reading and conversion, fed with `data` instead of the current record.
    given_ = data;
    // The guard clears given_ even when GetAsVariant throws, so later reads go back to the
    // dataset.
    struct TReset {
        const void*& given;
        ~TReset() { given = nullptr; }
    } reset{given_};
    return GetAsVariant();
}

// A null buffer asks the dataset only whether a value is present, without copying it.
bool TField::IsNull() const { return !GetData(nullptr); }

// The dataset must be in an editing state before the field's own read-only flag is checked.
void TField::CheckCanStore() const {
    dataset_->CheckEditing();
    if (readOnly_) DatabaseError(Format("Field '%s' cannot be modified", DisplayName().c_str()));
}

// The dataset is told of the change only after the value has been stored, so a failed store
// notifies nothing.
void TField::SetData(const void* buffer) {
    CheckCanStore();
    dataset_->SetFieldData(*this, buffer);
    dataset_->NoteFieldChanged(*this);
}

void TField::Clear() { SetData(nullptr); }

TVariant TField::VariantValue() const { return GetAsVariant(); }

std::string TField::StringValue() const { return GetAsString(); }

// A null variant clears the field. Only variant conversion failures become "Invalid value"; range
// errors and other failures raised by SetAsVariant pass through unchanged.
void TField::SetVariantValue(const TVariant& value) {
    try {
        if (value.IsNull()) Clear();
        else SetAsVariant(value);
    } catch (const EVariantError&) {
        RaiseInvalidValue();
    }
}

void TField::SetAsVariant(const TVariant&) { RaiseInvalidValue(); }

std::string TField::GetAsString() const { return {}; }

void TField::RaiseInvalidValue() const {
    DatabaseError(Format("Invalid value for field '%s'", DisplayName().c_str()));
}

void TField::RaiseRangeError(double value, double min, double max) const {
    DatabaseError(Format("%s is not a valid value for field '%s'. The allowed range is %s to %s",
                         locale::FloatToText(value).c_str(), DisplayName().c_str(),
                         locale::FloatToText(min).c_str(), locale::FloatToText(max).c_str()));
}

// ---------------------------------------------------------------------------------------------
// Text

bool TStringField::GetText(std::string& out) const {
    // The stored text may fill all DataSize bytes without a terminating zero, so its length is
    // measured only within that size.
    const auto size = static_cast<std::size_t>(DataSize());
    // Short fields are read on the stack, so that the text takes only the room it needs.
    char local[256];
    if (size <= sizeof local) {
        if (!GetData(local)) {
            out.clear();
            return false;
        }
        // strnlen stops at the first zero or at `size`. For example, a 20-byte field holding "abc"
        // followed by zeros gives 3 characters.
        out.assign(local, strnlen(local, size));
        return true;
    }
    // For longer fields, reading straight into the string uses the zero that std::string keeps
    // after its last character, so strlen cannot run past the buffer.
    out.assign(size, '\0');
    if (!GetData(out.data())) {
        out.clear();
        return false;
    }
    out.resize(std::strlen(out.c_str()));
    return true;
}

TVariant TStringField::GetAsVariant() const {
    std::string text;
    if (!GetText(text)) return TVariant::Null();
    return TVariant(std::move(text));
}

std::string TStringField::GetAsString() const {
    std::string text;
    GetText(text);
    return text;
}

void TStringField::SetAsVariant(const TVariant& value) {
    std::string text = VarToText(value);
    // Cutting at the first zero makes the stored text the same as the text a later read would
    // find.
    text.resize(std::strlen(text.c_str()));  // a zero character ends the text
    // Utf8Prefix cuts the text at Size(). The padding zeros that follow both end the text and fill
    // the whole record slot.
    std::string buffer(Utf8Prefix(text, static_cast<std::size_t>(Size())));
    buffer.resize(static_cast<std::size_t>(DataSize()), '\0');
    SetData(buffer.data());
}

bool TWideStringField::GetWideText(std::u16string& out) const {
    // The stored form is a 2-byte length counted in bytes, followed by UTF-16 code units.
    std::string buffer(static_cast<std::size_t>(DataSize()), '\0');
    out.clear();
    if (!GetData(buffer.data())) return false;
    std::uint16_t bytes = 0;
    std::memcpy(&bytes, buffer.data(), 2);
    // The byte count is halved and capped at Size(). For example, a length of 10 gives 5 units,
    // and in a field of Size 4 only 4 are read.
    const std::size_t units = std::min<std::size_t>(bytes / 2, static_cast<std::size_t>(Size()));
    out.resize(units);
    std::memcpy(out.data(), buffer.data() + 2, units * 2);
    return true;
}

TVariant TWideStringField::GetAsVariant() const {
    std::u16string text;
    if (!GetWideText(text)) return TVariant::Null();
    return TVariant(std::move(text));
}

std::string TWideStringField::GetAsString() const {
    std::u16string text;
    GetWideText(text);
    return Utf16ToUtf8(text);
}

void TWideStringField::SetAsVariant(const TVariant& value) {
    std::u16string text = VarToWideText(value);
    const std::size_t zero = text.find(u'\0');
    if (zero != std::u16string::npos) text.resize(zero);
    // Code units beyond Size() are dropped. For example, with 5 units and Size 4, where unit 4
    // starts a surrogate pair, only 3 are kept.
    std::size_t units = std::min<std::size_t>(text.size(), static_cast<std::size_t>(Size()));
    // Never keep the first half of a surrogate pair alone.
    if (units > 0 && units < text.size() && text[units - 1] >= 0xD800 && text[units - 1] <= 0xDBFF)
        --units;
    std::string buffer(static_cast<std::size_t>(DataSize()), '\0');
    // The length prefix counts bytes, not units: 3 units are stored as 6.
    const auto bytes = static_cast<std::uint16_t>(units * 2);
    std::memcpy(buffer.data(), &bytes, 2);
    std::memcpy(buffer.data() + 2, text.data(), units * 2);
    SetData(buffer.data());
}

// ---------------------------------------------------------------------------------------------
// Integers

TIntegerField::TIntegerField(TDataSet& dataset, TFieldType type)
    : TNumericField(dataset, type),
      classMin_(std::numeric_limits<std::int32_t>::min()),
      classMax_(std::numeric_limits<std::int32_t>::max()) {}

// The class range is the full range of the stored 16-bit type, so the narrowing cast in WriteValue
// only ever sees values that passed the range check.
TSmallintField::TSmallintField(TDataSet& dataset) : TIntegerField(dataset, ftSmallint) {
    classMin_ = -32768;
    classMax_ = 32767;
}

TWordField::TWordField(TDataSet& dataset) : TIntegerField(dataset, ftWord) {
    classMin_ = 0;
    classMax_ = 65535;
}

// The 32-bit field reads straight into `out`. The smallint and word variants below read their
// 16-bit forms and widen them.
bool TIntegerField::ReadValue(std::int32_t& out) const { return GetData(&out); }

void TIntegerField::WriteValue(std::int32_t value) { SetData(&value); }

bool TSmallintField::ReadValue(std::int32_t& out) const {
    std::int16_t v = 0;
    if (!GetData(&v)) return false;
    out = v;
    return true;
}

void TSmallintField::WriteValue(std::int32_t value) {
    const auto v = static_cast<std::int16_t>(value);
    SetData(&v);
}

bool TWordField::ReadValue(std::int32_t& out) const {
    std::uint16_t v = 0;
    if (!GetData(&v)) return false;
    out = v;
    return true;
}

void TWordField::WriteValue(std::int32_t value) {
    const auto v = static_cast<std::uint16_t>(value);
    SetData(&v);
}

bool TIntegerField::GetInteger(std::int32_t& out) const {
    out = 0;
    return ReadValue(out);
}

TVariant TIntegerField::GetAsVariant() const {
    std::int32_t v = 0;
    if (!ReadValue(v)) return TVariant::Null();
    return TVariant(v);
}

std::string TIntegerField::GetAsString() const {
    std::int32_t v = 0;
    if (!ReadValue(v)) return {};
    return std::to_string(v);
}

void TIntegerField::SetAsVariant(const TVariant& value) {
    const std::int32_t v = VarToInt32(value);
    // MinValue and MaxValue narrow the class range only when one of them is set.
    const bool own = minValue_ != 0 || maxValue_ != 0;
    // The two bounds are used as a pair. A field with MinValue 0 and MaxValue 100 refuses 150,
    // while 0 and 0 fall back to the class range, so a word field then refuses 70000 and accepts
    // 65535.
    const std::int64_t low = own ? minValue_ : classMin_;
    const std::int64_t high = own ? maxValue_ : classMax_;
    if (v < low || v > high)
        RaiseRangeError(v, static_cast<double>(low), static_cast<double>(high));
    WriteValue(v);
}

TVariant TLargeintField::GetAsVariant() const {
    std::int64_t v = 0;
    if (!GetData(&v)) return TVariant::Null();
    return TVariant(v);
}

std::string TLargeintField::GetAsString() const {
    std::int64_t v = 0;
    if (!GetData(&v)) return {};
    return std::to_string(v);
}

// No range is checked: any value VarToInt64 produces is stored.
void TLargeintField::SetAsVariant(const TVariant& value) {
    const std::int64_t v = VarToInt64(value);
    SetData(&v);
}

// ---------------------------------------------------------------------------------------------
// Floating point and BCD

bool TFloatField::GetFloat(double& out) const {
    out = 0;
    return GetData(&out);
}

TVariant TFloatField::GetAsVariant() const {
    double v = 0;
    if (!GetData(&v)) return TVariant::Null();
    return TVariant(v);
}

std::string TFloatField::GetAsString() const {
    double v = 0;
    if (!GetData(&v)) return {};
    return locale::FloatToText(v);
}

void TFloatField::SetAsVariant(const TVariant& value) {
    const double v = VarToDouble(value);
    SetData(&v);
}

namespace {

// The currency amount (units of 1/10 000) of a BCD record, rounded to 4 places; false when it
// does not fit.
// The value in units of 1/10000, rounded half away from zero where it has more places.
bool BcdToCurrency(const TBcd& bcd, std::int64_t& out) {
    // Places are capped at the precision.
    const int precision = bcd.Precision;
    const int places = bcd.Places() < precision ? bcd.Places() : precision;
    // Keeps the integer digits and at most 4 decimals. For example, Precision 6 and Places 5
    // (1.23456) give kept 5, so digits 0 to 4 make 12345.
    const int kept = precision - places + (places < 4 ? places : 4);  // digits down to 1/10000
    __int128 units = 0;
    // Leading zeros are skipped. The 128-bit accumulator lets each step be checked against the
    // int64 maximum before any overflow can happen.
    for (int i = bcd.FirstNonZeroDigit(kept); i < kept; ++i) {
        units = units * 10 + bcd.Digit(i);
        if (units > std::numeric_limits<std::int64_t>::max()) return false;
    }
    // Fewer than 4 places are scaled up. For example, 123.45 (5 digits, 2 places) gives 12345,
    // which becomes 1234500 units.
    for (int p = places; p < 4; ++p) {
        units *= 10;
        if (units > std::numeric_limits<std::int64_t>::max()) return false;
    }
    // The first dropped digit decides the rounding of the magnitude. In the 1.23456 example the
    // digit 6 turns 12345 into 12346, or 1.2346. Because the sign is applied afterwards, rounding
    // goes away from zero.
    if (places > 4 && bcd.Digit(kept) >= 5) ++units;
    if (units > std::numeric_limits<std::int64_t>::max()) return false;
    out = static_cast<std::int64_t>(bcd.Negative() ? -units : units);
    return true;
}

}  // namespace

bool TBCDField::GetCurrency(std::int64_t& out) const {
    TBcd bcd;
    out = 0;
    if (!GetData(&bcd)) return false;
    // A null value answers false, but a value too wide for the currency form raises instead of
    // being cut.
    if (!BcdToCurrency(bcd, out)) throw EBcdException("BCD overflow");
    return true;
}

TVariant TBCDField::GetAsVariant() const {
    std::int64_t units = 0;
    if (!GetCurrency(units)) return TVariant::Null();
    return TVariant::FromCurrency(units);
}

std::string TBCDField::GetAsString() const {
    std::int64_t units = 0;
    if (!GetCurrency(units)) return {};
    return locale::CurrencyToText(units);
}

namespace {

// Digits of a BCD record from its first non-zero one on: what must fit a field's precision.
int SignificantDigits(const TBcd& bcd) {
    // Leading zeros do not count, but trailing decimal zeros do. For example, a precision of 8
    // with the digits 00123450 gives 6.
    return bcd.Precision - bcd.FirstNonZeroDigit(bcd.Precision);
}

// The largest magnitude a BCD field of `precision` digits and `places` decimals holds.
double BcdFieldLimit(int precision, int places) {
    // For example, precision 5 and 2 places give 10^3 - 10^-2 = 999.99.
    return std::pow(10.0, precision - places) - std::pow(10.0, -places);
}

}  // namespace

void TBCDField::SetAsVariant(const TVariant& value) {
    const std::int64_t units = VarToCurrency(value);
    // The currency amount is put into a BCD record with Size() as its places. A value that cannot
    // be put in that form is refused as invalid.
    const auto stored = BcdNormalize(BcdFromCurrency(units), 32, Size());
    if (!stored) RaiseInvalidValue();
    // A value wider than the field would be stored but could not be read back from a packet.
    if (precision_ > 0 && SignificantDigits(*stored) > precision_) {
        // The range shown is that of the field's declared precision and places, and the refused
        // value is shown converted back from 1/10000 units.
        const double limit = BcdFieldLimit(precision_, Size());
        RaiseRangeError(static_cast<double>(units) / 10000.0, -limit, limit);
    }
    SetData(&*stored);
}

bool TFMTBCDField::GetBcd(TBcd& out) const {
    out = TBcd{};
    return GetData(&out);
}

TVariant TFMTBCDField::GetAsVariant() const {
    TBcd bcd;
    if (!GetBcd(bcd)) return TVariant::Null();
    return TVariant(bcd);
}

std::string TFMTBCDField::GetAsString() const {
    TBcd bcd;
    if (!GetBcd(bcd)) return {};
    return BcdToString(bcd);
}

namespace {

// The plain number text of a double cut to at most 18 digits and 4 decimal places; the dropped
// decimals are cut off, not rounded.
std::string DoubleTextForBcd(const std::string& text) {
    // Text without a decimal point is passed on whole.
    const std::size_t point = text.find('.');
    if (point == std::string::npos) return text;
    int intDigits = 0;
    for (std::size_t i = 0; i < point; ++i)
        if (text[i] >= '0' && text[i] <= '9') ++intDigits;
    // Only digits before the point count, so a sign does not. For example, "123.456789" keeps 4
    // places ("123.4567"), 17 integer digits keep 1 place, and 18 or more keep none.
    const int places = std::max(0, std::min(4, 18 - intDigits));
    return places == 0 ? text.substr(0, point) : text.substr(0, point + 1 + places);
}

}  // namespace

void TFMTBCDField::SetAsVariant(const TVariant& value) {
    TBcd bcd;
    // A BCD variant is taken as it is. Any other variant goes through a double and its text form.
    if (value.VarType() == varFMTBcd) {
        bcd = value.Bcd();
    } else {
        const double v = VarToDouble(value);
        const std::string text = locale::FloatToText(v);
        // The text form of the value takes an exponent exactly where a BCD cannot hold the value.
        if (!std::isfinite(v) || text.find('E') != std::string::npos)
            throw EBcdException(Format("%s is not a valid BCD value", text.c_str()));
        // The text is cut to at most 4 decimal places, so decimals beyond the fourth are lost
        // before parsing.
        const auto parsed = BcdFromString(DoubleTextForBcd(text));
        if (!parsed) throw EBcdException(Format("%s is not a valid BCD value", text.c_str()));
        bcd = *parsed;
    }
    // A value beyond the field's range is refused like any other number out of range; one
    // within it but with more decimals than the field has digits for could not be read back
    // from a packet.
    if (precision_ > 0) {
        // Counts the integer digits after skipping leading zeros. With precision_ 6 and Size 2, at
        // most 4 integer digits are allowed, so 12345.6 is refused with the range ±9999.99.
        const int places = std::min<int>(bcd.Places(), bcd.Precision);
        int leading = 0;
        while (leading < bcd.Precision - places && bcd.Digit(leading) == 0) ++leading;
        if (bcd.Precision - places - leading > precision_ - Size()) {
            const double limit = BcdFieldLimit(precision_, Size());
            double shown = 0;
            locale::TextToDouble(BcdToString(bcd), shown);
            RaiseRangeError(shown, -limit, limit);
        }
        // Here the integer part fits but the total does not. For example, a BCD variant of
        // 1234.567 in that 6-digit field has 7 significant digits and is refused as an invalid
        // value, not as out of range.
        if (SignificantDigits(bcd) > precision_) RaiseInvalidValue();
    }
    SetData(&bcd);
}

// ---------------------------------------------------------------------------------------------
// Boolean

TVariant TBooleanField::GetAsVariant() const {
    // Stored as a 16-bit integer; any non-zero value reads as true, and writes store 1 or 0.
    std::int16_t v = 0;
    if (!GetData(&v)) return TVariant::Null();
    return TVariant(v != 0);
}

std::string TBooleanField::GetAsString() const {
    std::int16_t v = 0;
    if (!GetData(&v)) return {};
    return locale::BoolToText(v != 0);
}

void TBooleanField::SetAsVariant(const TVariant& value) {
    const std::int16_t v = VarToBoolean(value) ? 1 : 0;
    SetData(&v);
}

// ---------------------------------------------------------------------------------------------
// Date and time

bool TDateTimeField::ReadValue(TDateTime& out) const {
    double msecs = 0;
    if (!GetData(&msecs)) return false;
    // Flooring splits the stored milliseconds into a whole day and a time that is never negative.
    // For example, one day plus 1000 ms gives Date 1 and Time 1000, while -1000 ms gives Date -1
    // and a Time of one day less 1000 ms.
    const double days = std::floor(msecs / kMSecsPerDay);
    TTimeStamp stamp;
    stamp.Date = static_cast<std::int32_t>(days);
    stamp.Time = static_cast<std::int32_t>(msecs - days * kMSecsPerDay);
    out = TimeStampToDateTime(stamp);
    return true;
}

void TDateTimeField::WriteValue(TDateTime value) {
    const auto stamp = DateTimeToTimeStamp(value);
    if (!stamp) RaiseInvalidValue();
    // The write is the inverse of ReadValue: days times the milliseconds per day, plus the time
    // part.
    const double msecs = static_cast<double>(stamp->Date) * kMSecsPerDay + stamp->Time;
    SetData(&msecs);
}

bool TDateField::ReadValue(TDateTime& out) const {
    std::int32_t day = 0;
    if (!GetData(&day)) return false;
    // A date field stores only the day count of the timestamp, and reads it back with no time of
    // day.
    out = TimeStampToDateTime(TTimeStamp{0, day});
    return true;
}

void TDateField::WriteValue(TDateTime value) {
    const auto stamp = DateTimeToTimeStamp(value);
    if (!stamp) RaiseInvalidValue();
    SetData(&stamp->Date);
}

bool TTimeField::ReadValue(TDateTime& out) const {
    std::int32_t msecs = 0;
    if (!GetData(&msecs)) return false;
    // A time field stores milliseconds since midnight and reads them back as a fraction of a day.
    out = static_cast<double>(msecs) / kMSecsPerDay;
    return true;
}

void TTimeField::WriteValue(TDateTime value) {
    const auto stamp = DateTimeToTimeStamp(value);
    if (!stamp) RaiseInvalidValue();
    SetData(&stamp->Time);
}

bool TDateTimeField::GetDateTime(TDateTime& out) const {
    out = 0;
    return ReadValue(out);
}

TVariant TDateTimeField::GetAsVariant() const {
    TDateTime v = 0;
    if (!ReadValue(v)) return TVariant::Null();
    return TVariant::FromDateTime(v);
}

std::string TDateTimeField::GetAsString() const {
    TDateTime v = 0;
    if (!ReadValue(v)) return {};
    return locale::DateTimeToTextDateFirst(v);
}

std::string TDateField::GetAsString() const {
    TDateTime v = 0;
    if (!ReadValue(v)) return {};
    return locale::DateToText(v);
}

std::string TTimeField::GetAsString() const {
    TDateTime v = 0;
    if (!ReadValue(v)) return {};
    return locale::TimeToText(v);
}

void TDateTimeField::SetAsVariant(const TVariant& value) { WriteValue(VarToDateTime(value)); }

bool TSQLTimeStampField::GetTimeStamp(TSQLTimeStamp& out) const {
    out = TSQLTimeStamp{};
    return GetData(&out);
}

TVariant TSQLTimeStampField::GetAsVariant() const {
    TSQLTimeStamp v;
    if (!GetTimeStamp(v)) return TVariant::Null();
    return TVariant(v);
}

std::string TSQLTimeStampField::GetAsString() const {
    TSQLTimeStamp v;
    if (!GetTimeStamp(v)) return {};
    return VarToText(TVariant(v));
}

void TSQLTimeStampField::SetAsVariant(const TVariant& value) {
    // Each accepted variant kind goes through its own conversion. Any other kind is refused as an
    // invalid value.
    switch (value.VarType()) {
    case varEmpty:
        DatabaseError("Unassigned variant value");
    case varSQLTimeStamp:
        SetData(&value.SQLTimeStamp());
        return;
    case varString:
    case varWideString: {
        const std::string text = value.VarType() == varString ? value.Text() : Utf16ToUtf8(value.WideText());
        TDateTime parsed = 0;
        // Text is read as a date and time in the locale's form, then converted. A failure at
        // either step raises a conversion error instead of "Invalid value".
        if (locale::TextToDateTime(text, parsed) != locale::TConvStatus::Ok)
            throw EConvertError("Could not parse SQL TimeStamp string");
        const auto stamp = DateTimeToSQLTimeStamp(parsed);
        if (!stamp) throw EConvertError("Could not parse SQL TimeStamp string");
        SetData(&*stamp);
        return;
    }
    case varDouble:
    case varDate: {
        const double v = value.VarType() == varDouble ? value.Double() : value.DateTime();
        const auto stamp = DateTimeToSQLTimeStamp(v);
        if (!stamp) RaiseInvalidValue();
        SetData(&*stamp);
        return;
    }
    default:
        RaiseInvalidValue();
    }
}

// ---------------------------------------------------------------------------------------------
// Bytes

bool TBinaryField::GetBytes(std::vector<std::uint8_t>& out) const {
    // Fixed-size byte fields are returned whole, DataSize bytes including any padding. Varying
    // ones start with a 2-byte length.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(DataSize()));
    out.clear();
    if (!GetData(buffer.data())) return false;
    if (!Varying()) {
        out = std::move(buffer);
        return true;
    }
    std::uint16_t length = 0;
    std::memcpy(&length, buffer.data(), 2);
    // The stored length is capped at Size(), so a length larger than the field reads no further
    // than the field's bytes.
    const std::size_t n = std::min<std::size_t>(length, static_cast<std::size_t>(Size()));
    out.assign(buffer.begin() + 2, buffer.begin() + 2 + static_cast<std::ptrdiff_t>(n));
    return true;
}

TVariant TBinaryField::GetAsVariant() const {
    std::vector<std::uint8_t> bytes;
    if (!GetBytes(bytes)) return TVariant::Null();
    return TVariant(std::move(bytes));
}

std::string TBinaryField::GetAsString() const {
    std::vector<std::uint8_t> bytes;
    GetBytes(bytes);
    return std::string(bytes.begin(), bytes.end());
}

void TBinaryField::SetAsVariant(const TVariant& value) {
    const auto refuse = [this] {
        DatabaseError(Format("Invalid variant type or size for field '%s'", DisplayName().c_str()));
    };
    // Only byte arrays of at most Size() bytes are accepted. Neither a longer value nor another
    // variant kind is ever cut or converted.
    if (value.VarType() != varByteArray) refuse();
    const auto& bytes = value.Bytes();
    if (bytes.size() > static_cast<std::size_t>(Size())) refuse();
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(DataSize()), 0);
    // A varying field's length prefix counts the given bytes, while a fixed field's unused bytes
    // stay zero.
    if (Varying()) {
        const auto length = static_cast<std::uint16_t>(bytes.size());
        std::memcpy(buffer.data(), &length, 2);
        std::copy(bytes.begin(), bytes.end(), buffer.begin() + 2);
    } else {
        std::copy(bytes.begin(), bytes.end(), buffer.begin());
    }
    SetData(buffer.data());
}

// ---------------------------------------------------------------------------------------------
// Blobs

bool TBlobField::GetBlob(std::string& out) const {
    out.clear();
    return DataSet().GetBlobData(*this, out);
}

void TBlobField::SetBlob(std::string_view bytes) {
    // Unlike TField::CheckCanStore, the read-only flag is checked before the dataset's editing
    // state, and the error is raised through the dataset.
    if (ReadOnly()) DataSet().Error(Format("Field '%s' cannot be modified", DisplayName().c_str()));
    DataSet().CheckEditing();
    DataSet().SetBlobData(*this, bytes);
    DataSet().NoteFieldChanged(*this);
}

// Clearing stores empty content through the same checks as any other blob write.
void TBlobField::Clear() { SetBlob({}); }

// The variant is built from whatever GetBlob left, never Null, so a null blob reads as an empty
// string.
TVariant TBlobField::GetAsVariant() const {
    std::string content;
    GetBlob(content);
    return TVariant(std::move(content));
}

std::string TBlobField::GetAsString() const {
    std::string content;
    GetBlob(content);
    return content;
}

// Any variant is converted to text and stored as the blob's bytes.
void TBlobField::SetAsVariant(const TVariant& value) { SetBlob(VarToText(value)); }

// ---------------------------------------------------------------------------------------------

std::unique_ptr<TField> CreateFieldOfType(TDataSet& dataset, TFieldType type) {
    // Several field types share one class, which is then told the type. Any type not listed
    // answers null, and callers must handle that.
    switch (type) {
    case ftString: case ftFixedChar: return std::make_unique<TStringField>(dataset, type);
    case ftWideString: return std::make_unique<TWideStringField>(dataset);
    case ftGuid: return std::make_unique<TGuidField>(dataset);
    case ftSmallint: return std::make_unique<TSmallintField>(dataset);
    case ftInteger: return std::make_unique<TIntegerField>(dataset);
    case ftWord: return std::make_unique<TWordField>(dataset);
    case ftAutoInc: return std::make_unique<TAutoIncField>(dataset);
    case ftLargeint: return std::make_unique<TLargeintField>(dataset);
    case ftFloat: return std::make_unique<TFloatField>(dataset);
    case ftCurrency: return std::make_unique<TCurrencyField>(dataset);
    case ftBCD: return std::make_unique<TBCDField>(dataset);
    case ftFMTBcd: return std::make_unique<TFMTBCDField>(dataset);
    case ftBoolean: return std::make_unique<TBooleanField>(dataset);
    case ftDate: return std::make_unique<TDateField>(dataset);
    case ftTime: return std::make_unique<TTimeField>(dataset);
    case ftDateTime: return std::make_unique<TDateTimeField>(dataset);
    case ftTimeStamp: return std::make_unique<TSQLTimeStampField>(dataset);
    case ftBytes: return std::make_unique<TBytesField>(dataset);
    case ftVarBytes: return std::make_unique<TVarBytesField>(dataset);
    case ftMemo: case ftOraClob: return std::make_unique<TMemoField>(dataset, type);
    case ftGraphic: return std::make_unique<TGraphicField>(dataset);
    case ftBlob: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle: case ftTypedBinary:
    case ftOraBlob:
        return std::make_unique<TBlobField>(dataset, type);
    case ftADT: return std::make_unique<TADTField>(dataset);
    case ftArray: return std::make_unique<TArrayField>(dataset);
    case ftDataSet: return std::make_unique<TDataSetField>(dataset);
    case ftReference: return std::make_unique<TReferenceField>(dataset);
    default: return nullptr;
    }
}

}  // namespace tarnwick
