/*
 * Serves a driver object's last error text into a caller's buffer, allocates descriptor areas,
 * measures text in the server's character sets, appends parameter-block items and reads statement
 * texts token by token. FindMarkers and OuterTokens share the identifier, quote and comment tests,
 * and both answer false on any comment or unterminated quote, so a caller never acts on a
 * half-understood text. FindMarkers keeps a running picture of the previous token, the "=" last
 * seen and the parenthesis depth. IsOneRowInsert matches the outer tokens of OuterTokens against
 * the two one-row INSERT shapes.
 */
#include "sqlfb/FbHelpers.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/Text.h"
#include "sqlfb/FbDriver.h"

namespace tarnwick::sqlfb {

// ---------------------------------------------------------------------------------------------
// Error texts

SQLResult ErrorText::Length(std::uint16_t* length) const {
    // The length is capped at 65535 to fit the 16-bit result, the same cap Copy applies, so a
    // buffer of Length plus one byte for the terminator is enough.
    if (length == nullptr) return kSQLInvalidParameter;
    *length = static_cast<std::uint16_t>(std::min<std::size_t>(text_.size(), 65535));
    return kSQLSuccess;
}

SQLResult ErrorText::Copy(char* buffer, std::uint32_t bufferSize) const {
    // A size of 0 is refused because bufferSize - 1 would wrap around; one byte is always kept for
    // the terminating zero.
    if (buffer == nullptr || bufferSize == 0) return kSQLInvalidParameter;
    const std::string_view text = Utf8Prefix(text_, std::min<std::size_t>(bufferSize - 1, 65535));
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return kSQLSuccess;
}

namespace detail {


SqlDa NewSqlDa(int count) {
    // A count of 0 or below still gets room for one variable, and calloc zeroes the area, so every
    // variable starts with null pointers and zero fields.
    count = std::max(count, 1);
    auto* da = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(count)));
    // Guarded turns this into kSQLNoMemory at the driver boundary.
    if (da == nullptr) throw std::bad_alloc();
    da->version = SQLDA_VERSION1;
    da->sqln = static_cast<ISC_SHORT>(count);
    return SqlDa(da);
}

std::string TrimRight(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

int BytesPerChar(int charSet) {
    // Ids not listed answer 1; those on the 2-byte line answer 2.
    switch (charSet) {
        case 3: return 3;            // UNICODE_FSS
        case 4: case 69: return 4;   // UTF8, GB18030
        case 5: case 6: case 44: case 56: case 57: case 67: case 68: return 2;
        default: return 1;
    }
}

std::string_view Utf8Chars(std::string_view text, std::size_t chars) {
    std::size_t i = 0;
    std::size_t seen = 0;
    // Counts lead bytes (any byte not of the form 10xxxxxx) and stops at the lead byte of
    // character chars + 1, so the continuation bytes of the last kept character stay: "aéb" with
    // chars 2 gives "aé" (3 bytes).
    while (i < text.size()) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == chars) break;
            ++seen;
        }
        ++i;
    }
    return text.substr(0, i);
}

namespace {

bool IdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool IdentChar(char c) { return IdentStart(c) || std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '$'; }

// Whether a comment ("--" or "/*") starts at `i`.
bool CommentAt(std::string_view sql, std::size_t i) {
    // Both characters must be present, so a lone trailing "-" or "/" is not a comment.
    return i + 1 < sql.size() && ((sql[i] == '-' && sql[i + 1] == '-') || (sql[i] == '/' && sql[i + 1] == '*'));
}

// Moves `i` past the quoted text that starts there (a doubled quote stays inside); false when
// the quote is never closed.
bool SkipQuoted(std::string_view sql, std::size_t& i) {
    const char quote = sql[i];
    for (++i; i < sql.size(); ++i) {
        if (sql[i] != quote) continue;
        // A doubled quote is stepped over as a pair: in 'it''s' the scan goes on past "''" and
        // stops after the last quote, leaving `i` one past it.
        if (i + 1 < sql.size() && sql[i + 1] == quote) {
            ++i;
            continue;
        }
        ++i;
        return true;
    }
    return false;
}

}  // namespace

bool FindMarkers(std::string_view sql, std::vector<Marker>* markers) {
    enum class Token { kNone, kIdent, kEquals, kOther };
    markers->clear();
    const std::size_t n = sql.size();
    std::size_t i = 0;
    // Only words and markers at depth 0 count, so a WHERE inside a subquery neither opens nor
    // closes the outer clause; an unmatched ")" leaves depth below zero, and then nothing later
    // counts as outer.
    int depth = 0;
    bool inWhere = false;
    Token last = Token::kNone;
    Token beforeEquals = Token::kNone;
    std::size_t equalsAt = std::string_view::npos;
    while (i < n) {
        const char c = sql[i];
        if (CommentAt(sql, i)) return false;
        if (c == '"' || c == '\'') {
            if (!SkipQuoted(sql, i)) return false;
            // A double-quoted name counts as an identifier and a string literal as other, so
            // `"NAME" = ?` qualifies and `'x' = ?` does not.
            last = c == '"' ? Token::kIdent : Token::kOther;
            continue;
        }
        if (IdentStart(c)) {
            const std::size_t start = i;
            while (i < n && IdentChar(sql[i])) ++i;
            const std::string_view word = sql.substr(start, i - start);
            if (depth == 0) {
                if (SameTextAscii(word, "WHERE")) inWhere = true;
                // Any of these words at the outer level ends the WHERE clause; a later WHERE opens
                // it again.
                for (const char* end : {"ORDER", "GROUP", "HAVING", "PLAN", "ROWS", "RETURNING", "UNION"}) {
                    if (SameTextAscii(word, end)) inWhere = false;
                }
            }
            last = Token::kIdent;
            continue;
        }
        if (c == '?') {
            Marker marker;
            marker.offset = i;
            // In "WHERE A = ? AND B > ?" the first marker gets the offset of its "=", the second
            // none, since ">" made the last token other; in "WHERE T.A = ?" the "." keeps the name
            // going.
            if (inWhere && depth == 0 && last == Token::kEquals && beforeEquals == Token::kIdent) marker.equals = equalsAt;
            markers->push_back(marker);
            last = Token::kOther;
        } else if (c == '=') {
            // "<=", ">=", "!=", "~=" and "^=" are not equality: the previous character was read as
            // an operator, so the "=" leaves the last token other and a following "?" gets no
            // offset.
            const bool compound = last == Token::kOther && i > 0 &&
                                  std::string_view("<>!~^").find(sql[i - 1]) != std::string_view::npos;
            beforeEquals = last;
            last = compound ? Token::kOther : Token::kEquals;
            equalsAt = i;
        } else if (c == '(') {
            ++depth;
            last = Token::kOther;
        } else if (c == ')') {
            --depth;
            last = Token::kOther;
        } else if (c == '.') {
            // "T.COL": the name goes on.
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            last = Token::kOther;
        }
        ++i;
    }
    return true;
}

namespace {

// The outer-level tokens of a statement text: words, quoted names (as "\""), parenthesised
// groups (as "()"). False for anything else: strings or operators outside a group, comments
// anywhere, an unterminated quote or group.
bool OuterTokens(std::string_view sql, std::vector<std::string_view>& tokens) {
    const std::size_t n = sql.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = sql[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (IdentStart(c)) {
            const std::size_t start = i;
            while (i < n && IdentChar(sql[i])) ++i;
            tokens.push_back(sql.substr(start, i - start));
        } else if (c == '"') {
            if (!SkipQuoted(sql, i)) return false;
            tokens.emplace_back("\"");
        } else if (c == '(') {
            // The loop itself counts the opening "(", so the group ends at its matching ")";
            // quoted text inside is skipped, and a ")" inside a string does not close it.
            int depth = 0;
            while (true) {
                if (i >= n) return false;
                const char d = sql[i];
                if (CommentAt(sql, i)) return false;
                if (d == '\'' || d == '"') {
                    if (!SkipQuoted(sql, i)) return false;
                    continue;
                }
                ++i;
                if (d == '(') ++depth;
                if (d == ')' && --depth == 0) break;
            }
            tokens.emplace_back("()");
        } else {
            // A string, operator, comma, "?", "." or ";" at the outer level fails, so "INSERT INTO
            // T VALUES (1);" and "INSERT INTO S.T ..." answer false.
            return false;
        }
    }
    return true;
}

}  // namespace

bool IsOneRowInsert(std::string_view sql) {
    std::vector<std::string_view> tokens;
    if (!OuterTokens(sql, tokens)) return false;
    std::size_t k = 0;
    const auto take = [&](std::string_view word) {
        if (k >= tokens.size() || !SameTextAscii(tokens[k], word)) return false;
        ++k;
        return true;
    };
    if (!take("INSERT") || !take("INTO")) return false;
    // The table may be a word or a quoted name, but not a group.
    if (k >= tokens.size() || tokens[k] == "()") return false;
    ++k;  // the table
    if (k < tokens.size() && tokens[k] == "()") ++k;  // its columns
    if (take("DEFAULT")) return take("VALUES") && k == tokens.size();
    // "INSERT INTO T (A, B) VALUES (?, ?)" reads as INSERT INTO T () VALUES () and answers true; a
    // trailing RETURNING leaves tokens over and answers false.
    return take("VALUES") && take("()") && k == tokens.size();
}

void AppendDpb(std::string& dpb, char tag, const std::string& value) {
    // The item has one length byte, so longer values are cut: a 300-byte value appends 2 + 255
    // bytes.
    const std::size_t n = std::min<std::size_t>(value.size(), 255);
    dpb += tag;
    dpb += static_cast<char>(n);
    dpb.append(value, 0, n);
}

}  // namespace detail
}  // namespace tarnwick::sqlfb
