/*
 * Converts between calendar dates, the driver's day numbers (0001-01-01 is day 1, day 0 the day
 * before), Firebird's ISC_DATE, timestamps and BCD values. All calendar arithmetic goes through
 * DaysFromCivil and CivilFromDays; the two constants shift that day count onto day numbers and ISC
 * dates, so a day number and an ISC_DATE always differ by the same amount.
 */
#include "sqlfb/FbValues.h"

#include <string>

#include "base/Calendar.h"

namespace tarnwick::sqlfb {
namespace {

const std::int64_t kDayOneOffset = DaysFromCivil(1, 1, 1) - 1;       // day number 0
const std::int64_t kIscEpoch = DaysFromCivil(1858, 11, 17);           // ISC_DATE 0

}  // namespace

std::int32_t DayNumberFromCivil(int year, int month, int day) {
    return static_cast<std::int32_t>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                                     kDayOneOffset);
}

void CivilFromDayNumber(std::int32_t dayNumber, int* year, int* month, int* day) {
    CivilFromDays(dayNumber + kDayOneOffset, *year, *month, *day);
}

std::int32_t DayNumberFromIscDate(ISC_DATE date) {
    // Both conversions add the same two constants in opposite directions, so
    // IscDateFromDayNumber(DayNumberFromIscDate(d)) gives d back.
    return static_cast<std::int32_t>(date + kIscEpoch - kDayOneOffset);
}

ISC_DATE IscDateFromDayNumber(std::int32_t dayNumber) {
    return static_cast<ISC_DATE>(dayNumber + kDayOneOffset - kIscEpoch);
}

bool ValidTimeStamp(const TSQLTimeStamp& value) {
    // Fractions are milliseconds (0 to 999); the year is not bounded here.
    if (value.Month < 1 || value.Month > 12 || value.Day < 1 || value.Day > 31 || value.Hour > 23 ||
        value.Minute > 59 || value.Second > 59 || value.Fractions > 999)
        return false;
    // 2023-02-29 would count on into March: the day must come back as written.
    int y = 0, m = 0, d = 0;
    // Out-of-range days are caught by the round trip: 2023-02-29 comes back as 2023-03-01 and
    // fails.
    CivilFromDays(DaysFromCivil(value.Year, value.Month, value.Day), y, m, d);
    return y == value.Year && m == value.Month && d == value.Day;
}

TSQLTimeStamp TimeStampFromIsc(const ISC_TIMESTAMP& value) {
    TSQLTimeStamp ts;
    int y = 0, m = 0, d = 0;
    CivilFromDays(value.timestamp_date + kIscEpoch, y, m, d);
    ts.Year = static_cast<std::int16_t>(y);
    ts.Month = static_cast<std::uint16_t>(m);
    ts.Day = static_cast<std::uint16_t>(d);
    const ISC_TIME t = value.timestamp_time;  // 1/10000 seconds
    // ISC_TIME counts 1/10000 seconds: 495302500 gives 13 h, 825 % 60 = 45 min, 49530 % 60 = 30 s
    // and 2500 / 10 = 250 ms.
    ts.Hour = static_cast<std::uint16_t>(t / (3600u * 10000u));
    ts.Minute = static_cast<std::uint16_t>(t / (60u * 10000u) % 60u);
    ts.Second = static_cast<std::uint16_t>(t / 10000u % 60u);
    // The tenth of a millisecond is dropped.
    ts.Fractions = static_cast<std::uint32_t>(t % 10000u / 10u);
    return ts;
}

ISC_TIMESTAMP IscFromTimeStamp(const TSQLTimeStamp& value) {
    ISC_TIMESTAMP result{};
    result.timestamp_date = static_cast<ISC_DATE>(DaysFromCivil(value.Year, value.Month, value.Day) - kIscEpoch);
    result.timestamp_time = static_cast<ISC_TIME>(
        ((value.Hour * 60u + value.Minute) * 60u + value.Second) * 10000u + value.Fractions % 1000u * 10u);
    return result;
}

TBcd BcdFromScaled(std::int64_t scaled, int scale) {
    const bool negative = scaled < 0;
    // Unsigned magnitude: also right for the smallest 64-bit value.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
    std::string digits = std::to_string(magnitude);
    const int places = scale < 0 ? -scale : 0;
    // Zeros are padded in front so at least one digit stands before the point: scaled -5 with
    // scale -2 gives "005" and the text "-0.05".
    if (static_cast<int>(digits.size()) <= places) digits.insert(0, static_cast<std::size_t>(places) + 1 - digits.size(), '0');
    std::string text = negative ? "-" : "";
    text += digits.substr(0, digits.size() - static_cast<std::size_t>(places));
    if (places > 0) text += "." + digits.substr(digits.size() - static_cast<std::size_t>(places));
    // A text BcdFromString refuses yields a default-constructed TBcd.
    return BcdFromString(text).value_or(TBcd{});
}

std::optional<std::int64_t> ScaledFromBcd(const TBcd& bcd) {
    if (bcd.Precision > 64) return std::nullopt;
    std::uint64_t value = 0;
    int significant = 0;
    // Every digit up to Precision is read, so the result is the digits as one integer: the decimal
    // point plays no part.
    for (int i = bcd.FirstNonZeroDigit(bcd.Precision); i < bcd.Precision; ++i) {
        const int digit = bcd.Digit(i);
        if (digit > 9) return std::nullopt;
        // At most 18 significant digits are taken, so the magnitude always fits a signed 64-bit
        // value.
        if (++significant > 18) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(digit);
    }
    const auto signedValue = static_cast<std::int64_t>(value);
    return bcd.Negative() ? -signedValue : signedValue;
}

}  // namespace tarnwick::sqlfb
