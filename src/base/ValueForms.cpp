/*
 * Converts decimal text and fixed-point currency integers to TBcd packed digits and back, and
 * refits a TBcd to a new precision and places. DigitText builds a plain digit string on the stack,
 * and BcdFromDigits packs it with its places and a sign only on a nonzero value. BcdNormalize
 * moves the digits directly when the places stay the same; otherwise it rebuilds the digit string
 * and rounds half up. Equality compares raw bytes, so one value stored with a different precision
 * or places compares unequal.
 */
#include "base/ValueForms.h"

#include <charconv>
#include <cstring>

namespace tarnwick {

bool operator==(const TBcd& a, const TBcd& b) { return std::memcmp(&a, &b, sizeof(TBcd)) == 0; }

bool operator==(const TSQLTimeStamp& a, const TSQLTimeStamp& b) {
    return std::memcmp(&a, &b, sizeof(TSQLTimeStamp)) == 0;
}

namespace {

// Digit strings of at most 64 digits plus a carry, kept on the stack.
class DigitText {
public:
    void Push(char c) { text_[size_++] = c; }
    void Append(std::string_view digits) {
        if (digits.empty()) return;  // an empty view may hold no address at all
        std::memcpy(text_ + size_, digits.data(), digits.size());
        size_ += digits.size();
    }
    std::string_view View() const { return {text_, size_}; }
    std::size_t Size() const { return size_; }
    char& operator[](std::size_t i) { return text_[i]; }
    // Drops the first `count` characters.
    void DropFront(std::size_t count) {
        // count must not exceed Size(); memmove handles the overlapping ranges.
        std::memmove(text_, text_ + count, size_ - count);
        size_ -= count;
    }
    // Puts `count` copies of `c` in front.
    void PadFront(std::size_t count, char c) {
        std::memmove(text_ + count, text_, size_);
        std::memset(text_, c, count);
        size_ += count;
    }

private:
    // Callers keep each string within this length, kMaxDigits digits plus a carry digit and a
    // terminator's room.
    char text_[2 * TBcd::kMaxDigits + 2];
    std::size_t size_ = 0;
};

TBcd BcdFromDigits(std::string_view digits, int places, bool negative) {
    TBcd out;
    // Precision is the digit count, and digit i goes to position i from the front, so the first
    // digit is the most significant.
    out.Precision = static_cast<std::uint8_t>(digits.size());
    out.SignSpecialPlaces = static_cast<std::uint8_t>(places & TBcd::kPlacesMask);
    bool zero = true;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        out.SetDigit(static_cast<int>(i), digits[i] - '0');
        if (digits[i] != '0') zero = false;
    }
    // A zero value never carries the sign bit, so "-0.00" packs like "0.00".
    if (negative && !zero) out.SignSpecialPlaces |= TBcd::kSignBit;
    return out;
}

}  // namespace

std::optional<TBcd> BcdFromString(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    const std::size_t intStart = i;
    std::size_t intEnd = text.size();
    std::size_t fracStart = text.size();
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        // Only the first '.' splits the integer and the fraction; a second one fails the digit
        // check below, as do spaces, exponents and separators.
        if (c == '.' && !point) {
            point = true;
            intEnd = i;
            fracStart = i + 1;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::string_view intPart = text.substr(intStart, intEnd - intStart);
    const std::string_view fracPart = text.substr(fracStart);
    // A lone sign fails; "5." and ".5" pass with one empty part.
    if (intPart.empty() && fracPart.empty()) return std::nullopt;
    const std::size_t firstNonZero = intPart.find_first_not_of('0');
    // Leading integer zeros are dropped so they do not count toward kMaxDigits, while the fraction
    // keeps its zeros because they set the places. "-007.50" gives the digits "750", places 2,
    // negative.
    intPart = firstNonZero == std::string_view::npos ? std::string_view() : intPart.substr(firstNonZero);
    const std::size_t count = intPart.size() + fracPart.size();
    if (count > TBcd::kMaxDigits || fracPart.size() > TBcd::kPlacesMask) return std::nullopt;
    DigitText digits;
    digits.Append(intPart);
    digits.Append(fracPart);
    // All zeros, as "0" or "00.", leave no digit, so a single '0' keeps the precision at 1.
    if (count == 0) digits.Push('0');
    return BcdFromDigits(digits.View(), static_cast<int>(fracPart.size()), negative);
}

TBcd BcdFromCurrency(std::int64_t units) {
    const bool negative = units < 0;
    // Negating in unsigned arithmetic keeps the magnitude of the most negative int64 from
    // overflowing.
    const std::uint64_t magnitude =
        negative ? std::uint64_t{0} - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
    DigitText digits;
    char whole[24];
    const auto written = std::to_chars(whole, whole + sizeof whole, magnitude / 10000);
    // The units are ten-thousandths; a zero whole part adds no digit, so no leading zero is
    // stored.
    if (magnitude / 10000 != 0) digits.Append(std::string_view(whole, static_cast<std::size_t>(written.ptr - whole)));
    std::uint64_t fraction = magnitude % 10000;
    int places = 4;
    // Trailing zeros of the four decimals are trimmed and lower the places: 12345000 units give
    // the whole part 1234 and the fraction 5000, which becomes 5 with places 1, so the digits are
    // "12345" (1234.5).
    while (places > 0 && fraction % 10 == 0) {
        fraction /= 10;
        --places;
    }
    // Writes the kept fraction most significant digit first, with its leading zeros: 50 units trim
    // to fraction 5 with places 3 and give "005" (0.005).
    for (int p = places - 1; p >= 0; --p) {
        std::uint64_t d = fraction;
        for (int k = 0; k < p; ++k) d /= 10;
        digits.Push(static_cast<char>('0' + d % 10));
    }
    // Zero units leave no digit, so a single '0' with places 0 is stored.
    if (digits.Size() == 0) digits.Push('0');
    return BcdFromDigits(digits.View(), places, negative);
}

std::string BcdToString(const TBcd& bcd) {
    const int precision = bcd.Precision;
    // Places above the precision are clamped, so every digit then counts as a decimal.
    const int places = bcd.Places() < precision ? bcd.Places() : precision;
    const int intDigits = precision - places;
    char text[TBcd::kMaxDigits + 3];
    std::size_t size = 0;
    const int first = bcd.FirstNonZeroDigit(intDigits);  // the first integer digit printed
    // The value counts as zero only when no integer digit is printed and every decimal is 0, and
    // only then is the '-' left off.
    bool zero = first == intDigits;
    for (int i = places > 0 ? intDigits : precision; i < precision; ++i)
        if (bcd.Digit(i) != 0) zero = false;
    if (bcd.Negative() && !zero) text[size++] = '-';
    // An integer part with no printed digit gets one '0', so the text reads "0.5" and not ".5".
    if (first == intDigits) text[size++] = '0';
    for (int i = first; i < intDigits; ++i) text[size++] = static_cast<char>('0' + bcd.Digit(i));
    if (places > 0) {
        text[size++] = '.';
        // Decimals are printed in full with their trailing zeros: digits 1, 5, 0 with places 2
        // give "1.50".
        for (int i = intDigits; i < precision; ++i) text[size++] = static_cast<char>('0' + bcd.Digit(i));
    }
    return std::string(text, size);
}

TBcd BcdFromCurrencyWide(std::int64_t units) {
    const bool negative = units < 0;
    std::uint64_t magnitude =
        negative ? std::uint64_t{0} - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
    TBcd out;
    // Always 32 digits with 4 places, filled from the end. 12345 units set byte 15 to 0x45, byte
    // 14 to 0x23 and byte 13 to 0x01, which reads as 1.2345.
    out.Precision = 32;
    out.SignSpecialPlaces = 4;
    if (negative) out.SignSpecialPlaces |= TBcd::kSignBit;  // a magnitude of 0 is never negative
    // Two digits a byte, from the last byte (digits 30 and 31) up.
    for (int byte = 15; magnitude != 0; --byte) {
        const auto pair = static_cast<unsigned>(magnitude % 100);
        magnitude /= 100;
        out.Fraction[byte] = static_cast<std::uint8_t>(((pair / 10) << 4) | (pair % 10));
    }
    return out;
}

std::optional<TBcd> BcdNormalize(const TBcd& bcd, int precision, int places) {
    // The precision must be 1 to kMaxDigits and the places 0 to precision; otherwise there is no
    // result.
    if (precision < 1 || precision > TBcd::kMaxDigits || places < 0 || places > precision)
        return std::nullopt;
    if (bcd.Places() == places && places <= bcd.Precision) {
        // The same places: no rounding, the digits only move to the new precision, the integer
        // part's leading zeros dropped or added. Nothing past the precision, no sign on a zero
        // and no other flag.
        const int shift = bcd.Precision - precision;  // source digit of output digit 0
        for (int i = 0; i < shift; ++i)
            if (bcd.Digit(i) != 0) return std::nullopt;
        TBcd out;
        out.Precision = static_cast<std::uint8_t>(precision);
        bool zero = true;
        // At the same precision the bytes copy unchanged, and the low nibble past an odd precision
        // is cleared.
        if (shift == 0) {
            const int whole = precision / 2;
            for (int i = 0; i < whole; ++i) {
                out.Fraction[i] = bcd.Fraction[i];
                zero = zero && bcd.Fraction[i] == 0;
            }
            if (precision % 2 != 0) {
                out.Fraction[whole] = static_cast<std::uint8_t>(bcd.Fraction[whole] & 0xF0);
                zero = zero && out.Fraction[whole] == 0;
            }
        } else if (shift % 2 == 0) {
            // Whole bytes move; a digit past the precision stays zero.
            const int byteShift = shift / 2;
            // A negative shift, for more precision, skips the new leading bytes so the copied
            // bytes land further back.
            for (int i = shift < 0 ? -byteShift : 0; i < (precision + 1) / 2; ++i) {
                std::uint8_t b = bcd.Fraction[i + byteShift];
                if (2 * i + 1 >= precision) b &= 0xF0;
                out.Fraction[i] = b;
                zero = zero && b == 0;
            }
        } else {
            // An odd shift splits the bytes, so the digits move one by one through Digit and
            // SetDigit.
            for (int i = shift < 0 ? -shift : 0; i < precision; ++i) {
                const int digit = bcd.Digit(i + shift);
                out.SetDigit(i, digit);
                zero = zero && digit == 0;
            }
        }
        out.SignSpecialPlaces = static_cast<std::uint8_t>(places);
        if (bcd.Negative() && !zero) out.SignSpecialPlaces |= TBcd::kSignBit;
        return out;
    }
    // Otherwise the digits are rebuilt as text: the integer digits, then exactly `places`
    // decimals, padded with '0' or cut.
    const int srcPlaces = bcd.Places() < bcd.Precision ? bcd.Places() : bcd.Precision;
    const int srcInt = bcd.Precision - srcPlaces;
    DigitText digits;  // integer digits, then exactly `places` decimals
    for (int i = 0; i < srcInt; ++i) digits.Push(static_cast<char>('0' + bcd.Digit(i)));
    bool roundUp = false;
    for (int k = 0; k < places; ++k) digits.Push(k < srcPlaces ? static_cast<char>('0' + bcd.Digit(srcInt + k)) : '0');
    // Rounds half up on the first dropped decimal only, whatever the sign: 1.25 to one place gives
    // 1.3, and -1.25 gives -1.3.
    if (srcPlaces > places) roundUp = bcd.Digit(srcInt + places) >= 5;
    if (roundUp) {
        int k = static_cast<int>(digits.Size()) - 1;
        // The carry runs from the last digit kept; when every digit is a 9, all become zeros and a
        // leading '1' is added, so 9.96 becomes 10.0.
        for (; k >= 0; --k) {
            if (digits[static_cast<std::size_t>(k)] == '9') {
                digits[static_cast<std::size_t>(k)] = '0';
                continue;
            }
            ++digits[static_cast<std::size_t>(k)];
            break;
        }
        if (k < 0) digits.PadFront(1, '1');
    }
    const std::size_t firstNonZero = digits.View().find_first_not_of('0');
    const std::size_t significant = firstNonZero == std::string_view::npos ? 0 : digits.Size() - firstNonZero;
    // A value with more significant digits than the new precision does not fit and gives no
    // result.
    if (significant > static_cast<std::size_t>(precision)) return std::nullopt;
    // Surplus leading zeros are dropped, or zeros are padded in front, to reach exactly
    // `precision` digits.
    if (digits.Size() > static_cast<std::size_t>(precision))
        digits.DropFront(digits.Size() - static_cast<std::size_t>(precision));
    else
        digits.PadFront(static_cast<std::size_t>(precision) - digits.Size(), '0');
    // The sign passes through, but BcdFromDigits drops it when rounding leaves only zeros, as
    // -0.001 to two places does.
    return BcdFromDigits(digits.View(), places, bcd.Negative());
}

}  // namespace tarnwick
