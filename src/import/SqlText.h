#pragma once
// The texts the import hands to the database and to the filter parser: key values between
// quotes, and the check of a key that goes into a select without quotes. Plain functions.

#include <string>
#include <string_view>
#include <vector>

#include "base/Exception.h"

namespace tarnwick::import {

// A failure of the import's own checks; it ends the chain like any other failure.
TARNWICK_EXCEPTION(EImportError, Exception);

// The value between two "'" with every "'" of it doubled, the way both the SQL parser and the
// filter parser read a quote inside a quoted text. A key like O'NEIL then selects itself and
// nothing else.
std::string QuotedKey(std::string_view value);

// An optional sign, digits, and at most one decimal point with at least one digit in all.
bool IsPlainDecimal(std::string_view text);

// The marker of key value `name` in a select: the value travels as a parameter and is read as
// a quoted text of the connection's character set would be ("CAST(:K1 AS VARCHAR(32) CHARACTER
// SET UTF8)"): a column of another type converts it, a value longer than the column finds no
// row, trailing blanks compare as a quoted text's do. `width`: characters the parameter holds.
std::string KeyMarker(std::string_view name, int width);
// The parameter width for key values: 32, 255 or 8191 characters, the least that holds every
// value (a few widths, so that few texts are prepared).
int KeyMarkerWidth(const std::vector<std::string>& values);

// The form in which a key value is compared with a row's: a text column's value without its
// trailing blanks, a number's as a plain decimal without needless zeros ("-0012.50" -> "-12.5").
// A value that is no plain decimal has a form no number has.
std::string ComparedKeyForm(std::string_view value, bool textColumn);
// Appends one part of a key's compared form to `form` (parts kept apart by their lengths).
void AppendKeyForm(std::string& form, std::string_view part);

// "SELECT * FROM T where K IN (<marker>, ...)" for `keys` keys of one column, or "... where (A =
// <marker> AND B = <marker>) OR ..." for keys of several; markers K1, K2, ... in that order.
std::string KeysSelect(std::string_view table, const std::vector<std::string_view>& columns, std::size_t keys,
                       int width);

}  // namespace tarnwick::import
