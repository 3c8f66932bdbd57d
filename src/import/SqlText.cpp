/*
 * Builds the SQL text and comparison forms for key lookups. KeysSelect selects many keys at once,
 * naming each value by a bound marker cast to a UTF-8 VARCHAR wide enough for the longest key, as
 * chosen by KeyMarkerWidth. ComparedKeyForm reduces values so that equal keys compare equal, and
 * AppendKeyForm joins key parts without ambiguity.
 */
#include "import/SqlText.h"

#include <algorithm>

namespace tarnwick::import {

// A single quote is doubled inside the literal, e.g. O'Brien becomes 'O''Brien'.
std::string QuotedKey(std::string_view value) {
    std::string quoted;
    quoted.reserve(value.size() + 2);
    quoted += '\'';
    for (char c : value) {
        quoted += c;
        if (c == '\'') quoted += '\'';
    }
    quoted += '\'';
    return quoted;
}

// Allows an optional sign, digits and at most one point, with at least one digit: "-.5" and "7."
// pass, while "", "." and "1e3" fail.
bool IsPlainDecimal(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    bool digit = false;
    bool point = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digit;
}

std::string KeyMarker(std::string_view name, int width) {
    return "CAST(:" + std::string(name) + " AS VARCHAR(" + std::to_string(width) + ") CHARACTER SET UTF8)";
}

int KeyMarkerWidth(const std::vector<std::string>& values) {
    std::size_t longest = 0;
    for (const std::string& value : values) {
        std::size_t characters = 0;
        // Characters are counted as UTF-8 code points: continuation bytes (10xxxxxx) are not
        // counted.
        for (const char c : value) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        longest = std::max(longest, characters);
    }
    // There are three fixed widths, which keeps the number of distinct statement texts small. A
    // longest key of 40 characters gives 255, and anything over 255 gives 8191.
    return longest <= 32 ? 32 : longest <= 255 ? 255 : 8191;
}

void AppendKeyForm(std::string& form, std::string_view part) {
    // The length prefix keeps parts apart: "ab" then "c" gives "2:ab1:c", while "a" then "bc"
    // gives "1:a2:bc".
    form += std::to_string(part.size());
    form += ':';
    form += part;
}

// With one column the text is "col IN (m1, m2, ...)". With several it is "(a = m1 AND b = m2) OR
// (...)". Markers are numbered K1, K2 ... across all keys and columns, in the order their values
// must be bound.
std::string KeysSelect(std::string_view table, const std::vector<std::string_view>& columns, std::size_t keys,
                       int width) {
    std::string text = "SELECT * FROM " + std::string(table) + " where ";
    const bool single = columns.size() == 1;
    if (single) text += std::string(columns[0]) + " IN (";
    int marker = 0;
    for (std::size_t r = 0; r < keys; ++r) {
        if (r > 0) text += single ? ", " : " OR ";
        if (!single) text += '(';
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (!single) text += (i > 0 ? " AND " : "") + std::string(columns[i]) + " = ";
            text += KeyMarker("K" + std::to_string(++marker), width);
        }
        if (!single) text += ')';
    }
    if (single) text += ')';
    return text;
}

// Text columns lose only trailing blanks, as CHAR padding does. Other values lose leading and
// trailing whitespace and control characters.
std::string ComparedKeyForm(std::string_view value, bool textColumn) {
    if (textColumn) {
        while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
        return std::string(value);
    }
    while (!value.empty() && static_cast<unsigned char>(value.front()) <= ' ') value.remove_prefix(1);
    while (!value.empty() && static_cast<unsigned char>(value.back()) <= ' ') value.remove_suffix(1);
    // A value that is not a plain decimal gets a \x01 prefix, so it can never equal any number's
    // form.
    if (!IsPlainDecimal(value)) return "\x01" + std::string(value);
    std::string form;
    bool negative = false;
    if (value.front() == '+' || value.front() == '-') {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    std::string_view whole = value.substr(0, value.find('.'));
    std::string_view places = whole.size() < value.size() ? value.substr(whole.size() + 1) : std::string_view();
    while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
    while (!places.empty() && places.back() == '0') places.remove_suffix(1);
    // Leading zeros of the whole part and trailing zeros of the places are dropped: "+007.50"
    // becomes "7.5", "-.5" becomes "-0.5", and "-0.00" becomes "0" with no sign.
    if (whole.empty() && places.empty()) return "0";
    if (negative) form += '-';
    form += whole.empty() ? std::string_view("0") : whole;
    if (!places.empty()) {
        form += '.';
        form += places;
    }
    return form;
}

}  // namespace tarnwick::import
