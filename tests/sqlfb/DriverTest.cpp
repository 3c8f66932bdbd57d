// The Firebird driver against a real embedded database created per test.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "DriverHarness.h"
#include "TestStore.h"
#include "base/ValueForms.h"
#include "sqlfb/FbValues.h"

namespace tarnwick::testing {
namespace {

using namespace tarnwick::sqlfb;

// One table per concern, created fresh for every test: ALLTYPES has one column of each type in the
// order the describe test expects; IDX has a two-column primary key plus a unique and a descending
// index for the index list; NOKEY has no key; TIMES holds time-stamps and times; RAWTEXT compares
// by bytes through NONE and OCTETS; LATIN stores WIN1252 text for conversion.
constexpr const char* kSchema = R"(
CREATE TABLE ALLTYPES (
  ID        INTEGER NOT NULL PRIMARY KEY,
  C_CHAR    CHAR(5),
  C_VARCHAR VARCHAR(10),
  C_SMALL   SMALLINT,
  C_INT     INTEGER,
  C_BIG     BIGINT,
  C_NUM92   NUMERIC(9,2),
  C_NUM152  NUMERIC(15,2),
  C_NUM42   NUMERIC(4,2),
  C_DEC185  DECIMAL(18,5),
  C_FLOAT   FLOAT,
  C_DOUBLE  DOUBLE PRECISION,
  C_DATE    DATE,
  C_TIME    TIME,
  C_TS      TIMESTAMP,
  C_BOOL    BOOLEAN,
  C_MEMO    BLOB SUB_TYPE TEXT,
  C_BIN     BLOB SUB_TYPE BINARY
);
CREATE TABLE IDX (
  A VARCHAR(5) NOT NULL,
  B INTEGER NOT NULL,
  C INTEGER,
  D VARCHAR(5),
  CONSTRAINT PK_IDX PRIMARY KEY (A, B)
);
CREATE UNIQUE INDEX UX_IDX_C ON IDX (C);
CREATE DESCENDING INDEX DX_IDX_D ON IDX (D);
CREATE TABLE NOKEY (N INTEGER, T VARCHAR(10));
CREATE TABLE TIMES (ID INTEGER NOT NULL PRIMARY KEY, TS TIMESTAMP, T TIME, N INTEGER);
CREATE TABLE RAWTEXT (N INTEGER, T VARCHAR(4) CHARACTER SET NONE, O CHAR(4) CHARACTER SET OCTETS);
CREATE TABLE LATIN (T VARCHAR(10) CHARACTER SET WIN1252, F CHAR(3) CHARACTER SET WIN1252,
                    M BLOB SUB_TYPE TEXT CHARACTER SET WIN1252);
)";

// Each test gets its own database built from kSchema and one open connection to it; tests needing
// a second connection or other options open it themselves.
class DriverTest : public ::testing::Test {
protected:
    // store_ is declared before conn_, so the database exists when Connect runs, and conn_ is
    // destroyed before the store it is connected to.
    DriverTest() : store_(kSchema), conn_(Connect(store_.Database(), TestStore::kPassword)) {}

    TestStore store_;
    // Default options: a UTF8 connection whose CHAR reads keep their padding blanks.
    std::unique_ptr<ISQLConnection> conn_;
};

// Binds one parameter of the given logical type from raw bytes.
void Bind(ISQLCommand& command, std::uint16_t position, std::uint16_t logType, const void* data, std::size_t size,
          std::uint16_t subType = 0) {
    // The zero arguments are the same for every bind here; the last is the null flag, set when
    // data is nullptr, so Bind(..., nullptr, 0) stores SQL NULL. A failed ASSERT here ends only
    // this helper, not the calling test.
    ASSERT_EQ(command.SetParameter(position, 0, kParamInput, logType, subType, 0, 0, static_cast<std::uint32_t>(size),
                                   data, data == nullptr ? 1 : 0),
              0);
}

void BindText(ISQLCommand& command, std::uint16_t position, const std::string& text) {
    // The length counts the terminating zero with the text: "ab" is bound with length 3.
    Bind(command, position, kLogString, text.c_str(), text.size() + 1);
}

void BindBcd(ISQLCommand& command, std::uint16_t position, const char* decimal) {
    // value() is taken unchecked, so each literal given must be one BcdFromString accepts.
    const TBcd bcd = BcdFromString(decimal).value();
    Bind(command, position, kLogBcd, &bcd, sizeof bcd);
}

std::string ReadText(ISQLCursor& cursor, std::uint16_t column, std::uint32_t size = 256) {
    // The 'X' fill makes any byte the driver leaves unwritten show up in the result; the string
    // ends at the first zero byte.
    std::vector<char> buffer(size, 'X');
    int isNull = 0;
    EXPECT_EQ(cursor.GetString(column, buffer.data(), size, &isNull), 0) << ErrorOf(cursor);
    // A null reads as "<null>", so nulls and values compare as one string.
    return isNull ? "<null>" : std::string(buffer.data());
}

std::string ReadBcd(ISQLCursor& cursor, std::uint16_t column) {
    TBcd bcd;
    int isNull = 0;
    EXPECT_EQ(cursor.GetBcd(column, &bcd, &isNull), 0) << ErrorOf(cursor);
    return isNull ? "<null>" : BcdToString(bcd);
}

std::vector<char> ReadBlob(ISQLCursor& cursor, std::uint16_t column, bool* isNullOut = nullptr) {
    std::uint32_t size = 0;
    int isNull = 0;
    // The size comes first and sizes the buffer; for a null or empty blob it is 0 and GetBlob is
    // not called, so the null flag then comes from GetBlobSize alone.
    EXPECT_EQ(cursor.GetBlobSize(column, &size, &isNull), 0) << ErrorOf(cursor);
    std::vector<char> data(size);
    if (size > 0) {
        EXPECT_EQ(cursor.GetBlob(column, data.data(), &isNull, size), 0) << ErrorOf(cursor);
    }
    if (isNullOut != nullptr) *isNullOut = isNull != 0;
    return data;
}

// Each column's metadata as the data layer reads it, compared field by field. Worked: CHAR(5)
// gives 20 bytes, five characters of four; NUMERIC(4,2) reports precision 5 and NUMERIC(15,2) 19,
// each with scale 2; FLOAT and DOUBLE PRECISION both come as 8-byte floats of precision 15. Only
// ID, the primary key, is not nullable.
TEST_F(DriverTest, DescribesEveryColumnTypeForTheDataLayer) {
    struct Expected {
        const char* name;
        std::uint16_t logType, subType, precision;
        std::int16_t scale;
        std::uint32_t length;
        int nullable;
    };
    // Text sizes count bytes of the UTF8 connection (4 per character); every 64-bit integer
    // comes as BCD, never as a 64-bit logical type that would read as null. Exact numerics give
    // the precision of their storage (SMALLINT 5, INTEGER 10, BIGINT 19), which holds every
    // value the server keeps, not the declared one.
    const Expected expected[] = {
        {"ID", kLogInt32, 0, 10, 0, 4, 0},          {"C_CHAR", kLogString, kSubFixed, 20, 0, 20, 1},
        {"C_VARCHAR", kLogString, 0, 40, 0, 40, 1}, {"C_SMALL", kLogInt16, 0, 5, 0, 2, 1},
        {"C_INT", kLogInt32, 0, 10, 0, 4, 1},       {"C_BIG", kLogBcd, 0, 19, 0, 34, 1},
        {"C_NUM92", kLogBcd, 0, 10, 2, 34, 1},      {"C_NUM152", kLogBcd, 0, 19, 2, 34, 1},
        {"C_NUM42", kLogBcd, 0, 5, 2, 34, 1},       {"C_DEC185", kLogBcd, 0, 19, 5, 34, 1},
        {"C_FLOAT", kLogFloat, 0, 15, 0, 8, 1},     {"C_DOUBLE", kLogFloat, 0, 15, 0, 8, 1},
        {"C_DATE", kLogDate, 0, 0, 0, 4, 1},        {"C_TIME", kLogTime, 0, 0, 0, 4, 1},
        {"C_TS", kLogTimeStamp, 0, 0, 0, 16, 1},    {"C_BOOL", kLogBoolean, 0, 0, 0, 2, 1},
        {"C_MEMO", kLogBlob, kSubMemo, 0, 0, 0, 1}, {"C_BIN", kLogBlob, kSubBinary, 0, 0, 0, 1},
    };
    // SELECT * gives the columns in table order, the order of expected.
    Query q = Open(*conn_, "SELECT * FROM ALLTYPES");
    std::uint16_t count = 0;
    ASSERT_EQ(q.cursor->GetColumnCount(&count), 0);
    ASSERT_EQ(count, std::size(expected));
    for (std::uint16_t i = 1; i <= count; ++i) {
        const Expected& e = expected[i - 1];
        char name[32];
        // 99 is a sentinel: a getter that reports success without writing its output leaves 99 and
        // fails the comparison.
        std::uint16_t logType = 99, subType = 99, precision = 99;
        std::int16_t scale = 99;
        std::uint32_t length = 99;
        int nullable = 99;
        ASSERT_EQ(q.cursor->GetColumnName(i, name, sizeof name), 0);
        ASSERT_EQ(q.cursor->GetColumnType(i, &logType, &subType), 0);
        ASSERT_EQ(q.cursor->GetColumnPrecision(i, &precision), 0);
        ASSERT_EQ(q.cursor->GetColumnScale(i, &scale), 0);
        ASSERT_EQ(q.cursor->GetColumnLength(i, &length), 0);
        ASSERT_EQ(q.cursor->IsNullable(i, &nullable), 0);
        // Set after the reads so a failed comparison below names its column.
        SCOPED_TRACE(e.name);
        EXPECT_STREQ(name, e.name);
        EXPECT_EQ(logType, e.logType);
        EXPECT_EQ(subType, e.subType);
        EXPECT_EQ(precision, e.precision);
        EXPECT_EQ(scale, e.scale);
        EXPECT_EQ(length, e.length);
        EXPECT_EQ(nullable, e.nullable);
    }
    // One past the last column is refused as out of range, here with null output pointers.
    EXPECT_EQ(q.cursor->GetColumnType(count + 1, nullptr, nullptr), kSQLOutOfRange);
}

// One row with a value in every column, bound from raw bytes and read back with the matching
// getter.
TEST_F(DriverTest, BoundValuesOfEveryTypeComeBackAsWritten) {
    auto insert = Command(*conn_);
    // 18 is the number of placeholders, one per column.
    ASSERT_EQ(insert->Prepare("INSERT INTO ALLTYPES VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", 18),
              0)
        << ErrorOf(*insert);
    const std::int32_t id = 1;
    const std::int16_t small = -7;
    const std::int32_t integer = 123456;
    const double floating = 1.5, dbl = 3.25;
    const std::int32_t day = DayNumberFromCivil(2024, 2, 29);
    // Milliseconds since midnight: 13:45:30.250 is ((13·60+45)·60+30)·1000+250 = 49530250.
    const std::int32_t ms = ((13 * 60 + 45) * 60 + 30) * 1000 + 250;
    TSQLTimeStamp ts;
    // Fractions counts milliseconds: 999 is the last millisecond of the second.
    ts.Year = 1999; ts.Month = 12; ts.Day = 31; ts.Hour = 23; ts.Minute = 59; ts.Second = 59; ts.Fractions = 999;
    // The boolean is bound as a 2-byte short and read back with GetShort.
    const std::int16_t yes = 1;
    const std::string memo = "長い memo text";
    std::vector<char> binary(256);
    // Every byte value from 0 to 255 once, so a binary blob that alters or stops at any byte
    // fails.
    for (int i = 0; i < 256; ++i) binary[static_cast<std::size_t>(i)] = static_cast<char>(i);

    Bind(*insert, 1, kLogInt32, &id, 4);
    BindText(*insert, 2, "ab");
    BindText(*insert, 3, "héllo 世界");
    Bind(*insert, 4, kLogInt16, &small, 2);
    Bind(*insert, 5, kLogInt32, &integer, 4);
    // BIGINT's largest value passes through BCD without loss.
    BindBcd(*insert, 6, "9223372036854775807");
    BindBcd(*insert, 7, "1234567.89");
    BindBcd(*insert, 8, "-1234567890123.45");
    // NUMERIC(4,2)'s small negative keeps its sign and leading zero.
    BindBcd(*insert, 9, "-0.05");
    BindBcd(*insert, 10, "1234567890123.12345");
    // 1.5 and 3.25 are exact in binary, even in the single-precision FLOAT column, so exact
    // equality holds on the way back.
    Bind(*insert, 11, kLogFloat, &floating, 8);
    Bind(*insert, 12, kLogFloat, &dbl, 8);
    Bind(*insert, 13, kLogDate, &day, 4);
    Bind(*insert, 14, kLogTime, &ms, 4);
    Bind(*insert, 15, kLogTimeStamp, &ts, sizeof ts);
    Bind(*insert, 16, kLogBoolean, &yes, 2);
    Bind(*insert, 17, kLogBlob, memo.data(), memo.size(), kSubMemo);
    Bind(*insert, 18, kLogBlob, binary.data(), binary.size(), kSubBinary);
    // A statement without a result set gives back no cursor; none stays null.
    ISQLCursor* none = nullptr;
    ASSERT_EQ(insert->Execute(&none), 0) << ErrorOf(*insert);
    EXPECT_EQ(none, nullptr);
    std::uint32_t rows = 0;
    insert->GetRowsAffected(&rows);
    EXPECT_EQ(rows, 1u);

    Query q = Open(*conn_, "SELECT * FROM ALLTYPES");
    ASSERT_EQ(q.cursor->Next(), 0);
    ISQLCursor& c = *q.cursor;
    int isNull = 0;
    std::int32_t i32 = 0;
    std::int16_t i16 = 0;
    double d = 0;
    EXPECT_EQ(c.GetLong(1, &i32, &isNull), 0);
    EXPECT_EQ(i32, 1);
    EXPECT_EQ(ReadText(c, 2), "ab   ");  // fixed CHAR keeps its blanks, 5 characters
    // Accented and CJK text comes back unchanged through the UTF8 connection.
    EXPECT_EQ(ReadText(c, 3), "héllo 世界");
    EXPECT_EQ(c.GetShort(4, &i16, &isNull), 0);
    EXPECT_EQ(i16, -7);
    EXPECT_EQ(c.GetLong(5, &i32, &isNull), 0);
    EXPECT_EQ(i32, 123456);
    EXPECT_EQ(ReadBcd(c, 6), "9223372036854775807");
    EXPECT_EQ(ReadBcd(c, 7), "1234567.89");
    EXPECT_EQ(ReadBcd(c, 8), "-1234567890123.45");
    EXPECT_EQ(ReadBcd(c, 9), "-0.05");
    EXPECT_EQ(ReadBcd(c, 10), "1234567890123.12345");
    EXPECT_EQ(c.GetDouble(11, &d, &isNull), 0);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(c.GetDouble(12, &d, &isNull), 0);
    EXPECT_EQ(d, 3.25);
    EXPECT_EQ(c.GetDate(13, &i32, &isNull), 0);
    EXPECT_EQ(i32, day);
    EXPECT_EQ(c.GetTime(14, &i32, &isNull), 0);
    EXPECT_EQ(i32, ms);
    TSQLTimeStamp back;
    EXPECT_EQ(c.GetTimeStamp(15, &back, &isNull), 0);
    // Every field, milliseconds included, comes back equal.
    EXPECT_EQ(back, ts);
    EXPECT_EQ(c.GetShort(16, &i16, &isNull), 0);
    EXPECT_EQ(i16, 1);
    const auto memoBack = ReadBlob(c, 17);
    EXPECT_EQ(std::string(memoBack.begin(), memoBack.end()), memo);
    EXPECT_EQ(ReadBlob(c, 18), binary);
    // Past the end, Next keeps answering end of data rather than failing.
    EXPECT_EQ(c.Next(), kSQLEndOfData);
    EXPECT_EQ(c.Next(), kSQLEndOfData);
}

TEST_F(DriverTest, NullsAndBigintLimitsAreReadCorrectly) {
    // The lowest BIGINT, whose magnitude has no positive counterpart in 64 bits, reads back whole.
    Exec(*conn_, "INSERT INTO ALLTYPES (ID, C_BIG) VALUES (2, -9223372036854775808)");
    Exec(*conn_, "INSERT INTO ALLTYPES (ID, C_BIG) VALUES (3, 0)");
    Exec(*conn_, "INSERT INTO ALLTYPES (ID) VALUES (4)");
    Query q = Open(*conn_, "SELECT C_BIG, C_VARCHAR, C_MEMO, C_DATE FROM ALLTYPES ORDER BY ID");
    ASSERT_EQ(q.cursor->Next(), 0);
    EXPECT_EQ(ReadBcd(*q.cursor, 1), "-9223372036854775808");
    ASSERT_EQ(q.cursor->Next(), 0);
    EXPECT_EQ(ReadBcd(*q.cursor, 1), "0");  // zero is a value, not null
    ASSERT_EQ(q.cursor->Next(), 0);
    EXPECT_EQ(ReadBcd(*q.cursor, 1), "<null>");
    // A null VARCHAR reads as null, not as an empty text.
    EXPECT_EQ(ReadText(*q.cursor, 2), "<null>");
    bool blobNull = false;
    // A null blob reports size 0 and sets the null flag.
    EXPECT_TRUE(ReadBlob(*q.cursor, 3, &blobNull).empty());
    EXPECT_TRUE(blobNull);
    std::int32_t day = 77;
    int isNull = 0;
    EXPECT_EQ(q.cursor->GetDate(4, &day, &isNull), 0);
    EXPECT_EQ(isNull, 1);
    EXPECT_EQ(day, 77);  // a null leaves the buffer alone

    // Null parameters of any type store nulls.
    auto update = Command(*conn_);
    // Nulls bound to a BCD parameter and to a blob parameter.
    ASSERT_EQ(update->Prepare("UPDATE ALLTYPES SET C_BIG = ?, C_MEMO = ? WHERE ID = 2", 2), 0) << ErrorOf(*update);
    Bind(*update, 1, kLogBcd, nullptr, 0);
    Bind(*update, 2, kLogBlob, nullptr, 0, kSubMemo);
    ASSERT_EQ(update->Execute(nullptr), 0) << ErrorOf(*update);
    Query again = Open(*conn_, "SELECT C_BIG FROM ALLTYPES WHERE ID = 2");
    ASSERT_EQ(again.cursor->Next(), 0);
    // C_BIG, which held the lowest value, now reads null.
    EXPECT_EQ(ReadBcd(*again.cursor, 1), "<null>");
}

TEST_F(DriverTest, TextReadsNeverSplitACharacterAndTrimCharStripsBlanks) {
    // C_VARCHAR gets four 3-byte characters, twelve bytes.
    Exec(*conn_, "INSERT INTO ALLTYPES (ID, C_CHAR, C_VARCHAR) VALUES (1, 'x', '世界世界')");
    {
        Query q = Open(*conn_, "SELECT C_CHAR, C_VARCHAR FROM ALLTYPES");
        ASSERT_EQ(q.cursor->Next(), 0);
        EXPECT_EQ(ReadText(*q.cursor, 2, 6), "世");  // 5 bytes of room: one 3-byte character
    }
    // A second connection with kConnTrimChar reads CHAR(5) 'x' as "x"; the default connection pads
    // it to five, as "ab   " shows in the round-trip test.
    auto trimming = Connect(store_.Database(), TestStore::kPassword, {{kConnTrimChar, 1}});
    Query q = Open(*trimming, "SELECT C_CHAR FROM ALLTYPES");
    ASSERT_EQ(q.cursor->Next(), 0);
    EXPECT_EQ(ReadText(*q.cursor, 1), "x");
}

// Values bound as UTF-8 are stored as WIN1252 and come back converted on the UTF8 connection.
TEST_F(DriverTest, TextInAnotherCharacterSetIsConvertedBothWays) {
    auto insert = Command(*conn_);
    ASSERT_EQ(insert->Prepare("INSERT INTO LATIN VALUES (?, ?, ?)", 3), 0) << ErrorOf(*insert);
    BindText(*insert, 1, "café");
    BindText(*insert, 2, "é");
    const std::string memo = "crème brûlée";
    Bind(*insert, 3, kLogBlob, memo.data(), memo.size(), kSubMemo);
    ASSERT_EQ(insert->Execute(nullptr), 0) << ErrorOf(*insert);
    Query q = Open(*conn_, "SELECT T, F, M, OCTET_LENGTH(T) FROM LATIN");
    ASSERT_EQ(q.cursor->Next(), 0);
    EXPECT_EQ(ReadText(*q.cursor, 1), "café");
    // CHAR(3) pads to three characters: é then two blanks.
    EXPECT_EQ(ReadText(*q.cursor, 2), "é  ");
    const auto back = ReadBlob(*q.cursor, 3);
    EXPECT_EQ(std::string(back.begin(), back.end()), memo);
    EXPECT_EQ(ReadBcd(*q.cursor, 4), "4");  // stored as four single-byte characters

    // "ServerCharSet" picks the connection's character set; sizes then count its bytes.
    const char* charSet = "WIN1252";
    // Option values travel as integers, so a text option passes its pointer cast to intptr_t.
    auto latin = Connect(store_.Database(), TestStore::kPassword,
                         {{kConnServerCharSet, reinterpret_cast<std::intptr_t>(charSet)}});
    Query w = Open(*latin, "SELECT T FROM LATIN");
    ASSERT_EQ(w.cursor->Next(), 0);
    // On a WIN1252 connection no conversion happens: é comes back as its single WIN1252 byte.
    EXPECT_EQ(ReadText(*w.cursor, 1), "caf\xE9");
    std::uint16_t precision = 0;
    w.cursor->GetColumnPrecision(1, &precision);
    // VARCHAR(10) now measures 10 bytes, one per character, where the UTF8 connection counts 40.
    EXPECT_EQ(precision, 10);
}

// A 1 MiB blob is read whole; once kConnBlobSize is set, reads stop at its limit.
TEST_F(DriverTest, LargeBlobIsReadWholeAndBlobSizeOptionLimitsIt) {
    std::vector<char> big(1024 * 1024);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
    auto insert = Command(*conn_);
    ASSERT_EQ(insert->Prepare("INSERT INTO ALLTYPES (ID, C_BIN) VALUES (1, ?)", 1), 0);
    Bind(*insert, 1, kLogBlob, big.data(), big.size(), kSubBinary);
    ASSERT_EQ(insert->Execute(nullptr), 0) << ErrorOf(*insert);
    {
        Query q = Open(*conn_, "SELECT C_BIN FROM ALLTYPES");
        ASSERT_EQ(q.cursor->Next(), 0);
        EXPECT_EQ(ReadBlob(*q.cursor, 1), big);
    }
    ASSERT_EQ(conn_->SetOption(kConnBlobSize, 2), 0);  // 2 KiB
    Query q = Open(*conn_, "SELECT C_BIN FROM ALLTYPES");
    ASSERT_EQ(q.cursor->Next(), 0);
    // GetBlobSize already reports the limit, 2 × 1024 = 2048 bytes, so ReadBlob gets exactly the
    // blob's first 2048 bytes.
    EXPECT_EQ(ReadBlob(*q.cursor, 1), std::vector<char>(big.begin(), big.begin() + 2048));
}

// Rows affected, as Exec returns them, for updates, deletes and inserts of one, none or many rows,
// including texts that resemble a one-row insert.
TEST_F(DriverTest, RowsAffectedCountChangedRows) {
    for (int i = 1; i <= 5; ++i) Exec(*conn_, "INSERT INTO NOKEY VALUES (" + std::to_string(i) + ", 'r')");
    struct Case {
        const char* sql;
        std::uint32_t rows;
    };
    // A view whose trigger writes two rows for each one inserted: the server counts one.
    Exec(*conn_, "CREATE VIEW TWICE (N, T) AS SELECT N, T FROM NOKEY WHERE N > 1000");
    Exec(*conn_, "CREATE TRIGGER TWICE_BI FOR TWICE BEFORE INSERT AS BEGIN "
                 "INSERT INTO NOKEY VALUES (NEW.N, 'a'); INSERT INTO NOKEY VALUES (NEW.N, 'b'); END");
    // Traced from rows 1 to 5: the update hits 1, 2, 3; the delete of N > 3 removes 4 and 5;
    // INSERT ... SELECT copies the three left as 11, 12, 13; MAX(N) + 1 is then 21; the TWICE
    // insert writes two rows with N 2000 through its trigger yet counts 1, so the closing UPDATE
    // OR INSERT matching N 2000 updates both and counts 2.
    const Case cases[] = {
        {"UPDATE NOKEY SET T = 'u' WHERE N <= 3", 3},
        {"DELETE FROM NOKEY WHERE N = 99", 0},
        {"DELETE FROM NOKEY WHERE N > 3", 2},
        {"INSERT INTO NOKEY SELECT N + 10, T FROM NOKEY", 3},
        // Inserts of one row, and texts close to one that write none or several.
        {"INSERT INTO NOKEY (N, T) VALUES (20, 'one')", 1},
        {"insert into \"NOKEY\" values ((SELECT MAX(N) FROM NOKEY) + 1, 'a ''('' b')", 1},
        {"INSERT INTO NOKEY DEFAULT VALUES", 1},
        {"INSERT INTO TWICE VALUES (2000, 'x')", 1},
        {"INSERT INTO NOKEY (N, T) SELECT N, 'values' FROM NOKEY WHERE N = 99", 0},
        {"INSERT INTO NOKEY /* VALUES (1, 'x') */ SELECT N, T FROM NOKEY WHERE N IN (1, 2)", 2},
        {"UPDATE OR INSERT INTO NOKEY (N, T) VALUES (2000, 'y') MATCHING (N)", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(Exec(*conn_, c.sql), c.rows) << c.sql;
    auto select = Command(*conn_);
    ASSERT_EQ(select->Prepare("SELECT * FROM NOKEY", 0), 0);
    ISQLCursor* cursor = nullptr;
    ASSERT_EQ(select->Execute(&cursor), 0);
    std::unique_ptr<ISQLCursor> owned(cursor);
    // 99 is a sentinel: a SELECT, even with its cursor open, reports 0 rows affected.
    std::uint32_t rows = 99;
    select->GetRowsAffected(&rows);
    EXPECT_EQ(rows, 0u);
}

// Without an explicit transaction the driver commits each statement; an explicit one stays private
// to its connection until commit or rollback.
TEST_F(DriverTest, StatementsOutsideATransactionAreCommittedAndExplicitOnesRollBack) {
    auto other = Connect(store_.Database(), TestStore::kPassword);
    // Counts NOKEY on the connection given, as text through GetBcd, to compare what each
    // connection sees.
    const auto count = [&](ISQLConnection& connection) {
        Query q = Open(connection, "SELECT COUNT(*) FROM NOKEY");
        EXPECT_EQ(q.cursor->Next(), 0);
        TBcd bcd;
        int isNull = 0;
        q.cursor->GetBcd(1, &bcd, &isNull);
        return BcdToString(bcd);
    };
    Exec(*conn_, "INSERT INTO NOKEY VALUES (1, 'auto')");
    EXPECT_EQ(count(*other), "1");  // committed by the driver

    TTransactionDesc desc;
    ASSERT_EQ(conn_->BeginTransaction(&desc), 0);
    // A second begin while one is active is refused, and the first stays active.
    EXPECT_EQ(conn_->BeginTransaction(&desc), kSQLTransactionActive);
    Exec(*conn_, "INSERT INTO NOKEY VALUES (2, 'explicit')");
    EXPECT_EQ(count(*conn_), "2");
    // The other connection does not see the uncommitted row 2.
    EXPECT_EQ(count(*other), "1");
    ASSERT_EQ(conn_->Rollback(&desc), 0);
    EXPECT_EQ(count(*conn_), "1");
    // After the rollback desc names no live transaction, so committing it is refused.
    EXPECT_EQ(conn_->Commit(&desc), kSQLInvalidTransactionId);

    ASSERT_EQ(conn_->BeginTransaction(&desc), 0);
    Exec(*conn_, "INSERT INTO NOKEY VALUES (3, 'explicit')");
    ASSERT_EQ(conn_->Commit(&desc), 0);
    // Rows 1 and 3: the rolled-back row 2 never arrived.
    EXPECT_EQ(count(*other), "2");
}

// Isolation levels set through the descriptor, and a connection with kConnWaitOnLocks 0 failing at
// once on a locked row.
TEST_F(DriverTest, IsolationLevelsAndLockWaiting) {
    Exec(*conn_, "INSERT INTO NOKEY VALUES (1, 'a')");
    auto other = Connect(store_.Database(), TestStore::kPassword, {{kConnWaitOnLocks, 0}});
    TTransactionDesc desc;

    // Repeatable read: a snapshot that does not see a later commit of another connection.
    desc.IsolationLevel = kIsoRepeatableRead;
    ASSERT_EQ(conn_->BeginTransaction(&desc), 0);
    // A query runs inside the snapshot before the other connection's insert; only its run matters,
    // so the cursor is dropped at once.
    Query before = Open(*conn_, "SELECT COUNT(*) FROM NOKEY");
    before.cursor.reset();
    Exec(*other, "INSERT INTO NOKEY VALUES (2, 'b')");
    {
        Query q = Open(*conn_, "SELECT COUNT(*) FROM NOKEY");
        ASSERT_EQ(q.cursor->Next(), 0);
        TBcd bcd;
        int isNull = 0;
        q.cursor->GetBcd(1, &bcd, &isNull);
        // Still 1: the other connection's committed row is outside the snapshot.
        EXPECT_EQ(BcdToString(bcd), "1");
    }
    ASSERT_EQ(conn_->Commit(&desc), 0);

    // Dirty reads do not exist in Firebird: the transaction runs read committed and says so.
    desc.IsolationLevel = kIsoDirtyRead;
    // The refusal does not end the transaction: it stays open, the update below runs in it and
    // holds the row lock, and the Commit after the conflict succeeds.
    EXPECT_EQ(conn_->BeginTransaction(&desc), kSQLNotSupported);
    Exec(*conn_, "UPDATE NOKEY SET T = 'locked' WHERE N = 1");

    // Without waiting on locks the other connection fails at once on the locked row.
    TTransactionDesc otherDesc;
    ASSERT_EQ(other->BeginTransaction(&otherDesc), 0);
    auto update = Command(*other);
    ASSERT_EQ(update->Prepare("UPDATE NOKEY SET T = 'second' WHERE N = 1", 0), 0);
    // The row is held by conn_'s uncommitted update; without waiting, the server refuses at once.
    EXPECT_EQ(update->Execute(nullptr), kSQLServerError);
    EXPECT_NE(ErrorOf(*update).find("update conflicts with concurrent update"), std::string::npos) << ErrorOf(*update);
    EXPECT_EQ(other->Rollback(&otherDesc), 0);
    EXPECT_EQ(conn_->Commit(&desc), 0);

    // Without a descriptor the transaction takes the connection's level.
    EXPECT_EQ(conn_->BeginTransaction(nullptr), 0);  // no descriptor: the connection's level
    desc.IsolationLevel = 9;
    // Rollback succeeds whatever level desc now carries; only the next begin checks it and refuses
    // 9.
    EXPECT_EQ(conn_->Rollback(&desc), 0);
    EXPECT_EQ(conn_->BeginTransaction(&desc), kSQLInvalidIsolation);
}

// Server errors reach ErrorOf with the server's text and SQL code: -204 for the unknown table,
// -803 for the duplicate key.
TEST_F(DriverTest, ServerRefusalsCarryTheServerTextAndSqlCode) {
    auto command = Command(*conn_);
    EXPECT_EQ(command->Prepare("SELECT * FROM NO_SUCH_TABLE", 0), kSQLServerError);
    const std::string prepareError = ErrorOf(*command);
    EXPECT_NE(prepareError.find("Table unknown"), std::string::npos) << prepareError;
    EXPECT_NE(prepareError.find("NO_SUCH_TABLE"), std::string::npos) << prepareError;
    EXPECT_NE(prepareError.find("SQL code: -204"), std::string::npos) << prepareError;
    // The failed Prepare leaves nothing to run, so Execute answers kSQLInvalidHandle.
    EXPECT_EQ(command->Execute(nullptr), kSQLInvalidHandle);

    Exec(*conn_, "INSERT INTO IDX (A, B) VALUES ('k', 1)");
    // The key ('k', 1) is already stored, so this insert breaks PK_IDX.
    ASSERT_EQ(command->Prepare("INSERT INTO IDX (A, B) VALUES ('k', 1)", 0), 0);
    EXPECT_EQ(command->Execute(nullptr), kSQLServerError);
    EXPECT_NE(ErrorOf(*command).find("SQL code: -803"), std::string::npos) << ErrorOf(*command);

    // The failed statement's own transaction was rolled back: nothing is left half done.
    EXPECT_EQ(Exec(*conn_, "DELETE FROM IDX"), 1u);

    // A missing parameter value is refused before the server sees the statement.
    ASSERT_EQ(command->Prepare("INSERT INTO NOKEY VALUES (?, ?)", 2), 0);
    const std::int32_t n = 1;
    Bind(*command, 1, kLogInt32, &n, 4);
    // Parameter 2 was counted by Prepare but never bound.
    EXPECT_EQ(command->Execute(nullptr), kSQLParameterNotSet);
    // A cursor is no type a parameter can take, even as a null.
    EXPECT_EQ(command->SetParameter(2, 0, kParamInput, kLogCursor, 0, 0, 0, 0, nullptr, 1), kSQLInvalidFieldType);
}

// A failed connect gives the database path in its text but not the password, and the connection
// hands out no command afterwards.
TEST_F(DriverTest, ConnectFailureGivesTheServerText) {
    ISQLConnection* raw = nullptr;
    ASSERT_EQ(Driver().GetSQLConnection(&raw), 0);
    std::unique_ptr<ISQLConnection> connection(raw);
    const std::string missing = store_.Folder() + "/missing.fdb";
    // No such file exists in the test's folder, so the connect fails.
    EXPECT_EQ(connection->Connect(missing.c_str(), "SYSDBA", "secretpw"), kSQLConnectionFailed);
    const std::string text = ErrorOf(*connection);
    EXPECT_NE(text.find("missing.fdb"), std::string::npos) << text;
    // The password given must not appear in the error text.
    EXPECT_EQ(text.find("secretpw"), std::string::npos);
    ISQLCommand* command = nullptr;
    // The call is refused and the out pointer stays null.
    EXPECT_EQ(connection->GetSQLCommand(&command), kSQLInvalidHandle);
    EXPECT_EQ(command, nullptr);
}

// One row of the index list; the defaulted == compares all four fields, so whole vectors compare
// at once.
struct IndexEntry {
    std::string index, column, sortOrder;
    std::int16_t type;
    bool operator==(const IndexEntry&) const = default;
};

// Reads every index row of the table through GetIndices with no flags; at() throws if the cursor
// lacks one of the four named columns.
std::vector<IndexEntry> ReadIndexList(ISQLMetaData& meta, const char* table) {
    ISQLCursor* raw = nullptr;
    EXPECT_EQ(meta.GetIndices(table, 0, &raw), 0) << ErrorOf(meta);
    std::unique_ptr<ISQLCursor> cursor(raw);
    // Columns are found by name, as the data layer does.
    std::uint16_t count = 0;
    cursor->GetColumnCount(&count);
    // Column name to 1-based position, so the order of the result columns does not matter.
    std::map<std::string, std::uint16_t> columns;
    for (std::uint16_t i = 1; i <= count; ++i) {
        char name[32];
        cursor->GetColumnName(i, name, sizeof name);
        columns[name] = i;
    }
    std::vector<IndexEntry> entries;
    while (cursor->Next() == 0) {
        IndexEntry e;
        e.index = ReadText(*cursor, columns.at("INDEX_NAME"));
        e.column = ReadText(*cursor, columns.at("COLUMN_NAME"));
        e.sortOrder = ReadText(*cursor, columns.at("SORT_ORDER"));
        int isNull = 0;
        cursor->GetShort(columns.at("INDEX_TYPE"), &e.type, &isNull);
        entries.push_back(e);
    }
    return entries;
}

// How the connection turns a table name as written into the stored object name, then the index
// list read from the system tables.
TEST_F(DriverTest, IndexListFromTheSystemTables) {
    // The table name as a statement writes it becomes the stored object name.
    const struct {
        const char* written;
        const char* object;
    } names[] = {{"idx", "IDX"}, {"\"Mixed Case\"", "Mixed Case"}, {"owner.nokey", "NOKEY"},
                 {"owner.\"Mixed\"", "Mixed"}, {"\"Say \"\"Hi\"\"\"", "Say \"Hi\""}};
    // Traced: unquoted idx is upper-cased to IDX; quotes keep Mixed Case as written; an owner
    // prefix before the dot is dropped; a doubled quote inside quotes becomes one. The catalog
    // name comes back empty for each.
    for (const auto& n : names) {
        ASSERT_EQ(conn_->SetOption(kConnQualifiedName, reinterpret_cast<std::intptr_t>(n.written)), 0);
        char object[256];
        std::int32_t length = 0;
        ASSERT_EQ(conn_->GetOption(kConnObjectName, object, sizeof object, &length), 0);
        EXPECT_STREQ(object, n.object);
        ASSERT_EQ(conn_->GetOption(kConnCatalogName, object, sizeof object, &length), 0);
        EXPECT_STREQ(object, "");
    }

    ISQLMetaData* raw = nullptr;
    ASSERT_EQ(conn_->GetSQLMetaData(&raw), 0);
    std::unique_ptr<ISQLMetaData> meta(raw);
    char quote = 0;
    std::int32_t length = 0;
    ASSERT_EQ(meta->GetOption(kMetaObjectQuoteChar, &quote, 1, &length), 0);
    EXPECT_EQ(quote, '"');

    // Ordered by index name, then by column position within the index. The sort order is D for the
    // descending index and A otherwise; the primary key carries both the primary and the unique
    // flag.
    const std::vector<IndexEntry> expected = {
        {"DX_IDX_D", "D", "D", kIndexNonUnique},
        {"PK_IDX", "A", "A", kIndexPrimary | kIndexUnique},
        {"PK_IDX", "B", "A", kIndexPrimary | kIndexUnique},
        {"UX_IDX_C", "C", "A", kIndexUnique},
    };
    EXPECT_EQ(ReadIndexList(*meta, "IDX"), expected);
    // NOKEY has no index, so the list is empty, not an error.
    EXPECT_TRUE(ReadIndexList(*meta, "NOKEY").empty());

    // An index made through the driver shows at the next read: the kept list is dropped.
    Exec(*conn_, "CREATE INDEX IX_NOKEY_T ON NOKEY (T)");
    const std::vector<IndexEntry> made = {{"IX_NOKEY_T", "T", "A", kIndexNonUnique}};
    EXPECT_EQ(ReadIndexList(*meta, "NOKEY"), made);
}

// One prepared select run with other bound values, then executed again while its cursor is still
// open.
TEST_F(DriverTest, ReexecutingAndClosingCursors) {
    for (int i = 1; i <= 3; ++i) Exec(*conn_, "INSERT INTO NOKEY VALUES (" + std::to_string(i) + ", 't')");
    auto command = Command(*conn_);
    ASSERT_EQ(command->Prepare("SELECT N FROM NOKEY WHERE N >= ? ORDER BY N", 1), 0);
    for (std::int32_t from : {2, 1}) {
        Bind(*command, 1, kLogInt32, &from, 4);
        ISQLCursor* raw = nullptr;
        ASSERT_EQ(command->Execute(&raw), 0) << ErrorOf(*command);
        std::unique_ptr<ISQLCursor> cursor(raw);
        std::vector<std::int32_t> seen;
        while (cursor->Next() == 0) {
            std::int32_t n = 0;
            int isNull = 0;
            cursor->GetLong(1, &n, &isNull);
            seen.push_back(n);
        }
        // 4 - from rows: N 2 and 3 for from 2, then all three for from 1.
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(4 - from));
    }
    // Executing again while a cursor is open ends the old cursor; it answers, it does not crash.
    ISQLCursor* first = nullptr;
    ASSERT_EQ(command->Execute(&first), 0);
    std::unique_ptr<ISQLCursor> old(first);
    ISQLCursor* second = nullptr;
    ASSERT_EQ(command->Execute(&second), 0);
    std::unique_ptr<ISQLCursor> current(second);
    // The second Execute ended the first cursor; it now answers kSQLInvalidHandle.
    EXPECT_EQ(old->Next(), kSQLInvalidHandle);
    EXPECT_EQ(current->Next(), 0);
    old.reset();
    EXPECT_EQ(current->Next(), 0);  // deleting the dead cursor leaves the live one alone
}

// Commands prepared with the same text share their statement, an open cursor keeps its own, and
// statements kept for reuse block neither a column added nor a table dropped.
TEST_F(DriverTest, RepeatedTextsReuseTheirStatementAndSeeCatalogChanges) {
    for (int i = 1; i <= 3; ++i) Exec(*conn_, "INSERT INTO NOKEY VALUES (" + std::to_string(i) + ", 't')");
    for (std::int32_t n : {1, 2, 3, 2}) {
        auto update = Command(*conn_);  // a new command each time, as the statement side makes them
        ASSERT_EQ(update->Prepare("UPDATE NOKEY SET T = ? WHERE N >= ?", 2), 0) << ErrorOf(*update);
        BindText(*update, 1, "v" + std::to_string(n));
        Bind(*update, 2, kLogInt32, &n, 4);
        ASSERT_EQ(update->Execute(nullptr), 0) << ErrorOf(*update);
        std::uint32_t rows = 0;
        update->GetRowsAffected(&rows);
        // 4 - n rows: 3, 2, 1, 2 for n of 1, 2, 3, 2.
        EXPECT_EQ(rows, static_cast<std::uint32_t>(4 - n));
    }
    // A cursor still open keeps its statement: preparing the command anew leaves it working.
    auto command = Command(*conn_);
    ASSERT_EQ(command->Prepare("SELECT T FROM NOKEY ORDER BY N", 0), 0);
    ISQLCursor* raw = nullptr;
    ASSERT_EQ(command->Execute(&raw), 0);
    std::unique_ptr<ISQLCursor> open(raw);
    ASSERT_EQ(command->Prepare("SELECT T FROM NOKEY ORDER BY N", 0), 0);
    ASSERT_EQ(open->Next(), 0);
    // Row N 1 was last set in the n = 1 pass, so it reads v1; later passes only reached N 2 and
    // up.
    EXPECT_EQ(ReadText(*open, 1), "v1");
    open.reset();
    command.reset();

    Exec(*conn_, "ALTER TABLE NOKEY ADD EXTRA INTEGER");
    {
        Query q = Open(*conn_, "SELECT * FROM NOKEY");
        std::uint16_t count = 0;
        q.cursor->GetColumnCount(&count);
        // Three columns, EXTRA included: the new column shows right after the ALTER.
        EXPECT_EQ(count, 3);
    }
    // Statements kept for reuse never hold a table that is to be dropped.
    EXPECT_EQ(Exec(*conn_, "DELETE FROM NOKEY"), 3u);
    auto drop = Command(*conn_);
    ASSERT_EQ(drop->Prepare("DROP TABLE NOKEY", 0), 0) << ErrorOf(*drop);
    // Firebird refuses to drop a table a prepared statement still uses, so success shows that no
    // kept UPDATE or SELECT held NOKEY.
    EXPECT_EQ(drop->Execute(nullptr), 0) << ErrorOf(*drop);
}

// Queries of one shape with different literals each find only their own rows, and quoted, empty or
// too-long literals are matched as written.
TEST_F(DriverTest, QueriesComparingWithStringValuesFindTheRightRows) {
    Exec(*conn_, "INSERT INTO NOKEY VALUES (1, 'a')");
    Exec(*conn_, "INSERT INTO NOKEY VALUES (2, 'it''s')");
    Exec(*conn_, "INSERT INTO NOKEY VALUES (3, 'b')");
    Exec(*conn_, "INSERT INTO NOKEY VALUES (4, '')");
    // The same query shape with other values, and texts that must be taken as written.
    const struct {
        const char* sql;
        std::vector<std::int32_t> rows;
    } cases[] = {
        {"SELECT N FROM NOKEY where T = 'a'", {1}},
        {"SELECT N FROM NOKEY where T = 'it''s'", {2}},
        {"SELECT N FROM NOKEY where T = 'b'", {3}},
        {"SELECT N FROM NOKEY where T = ''", {4}},
        {"SELECT N FROM NOKEY where T = 'longer than ten characters'", {}},
        {"SELECT N FROM NOKEY WHERE T = 'a' || ''", {1}},
        {"SELECT N FROM NOKEY WHERE N = '2'", {2}},
        {"SELECT N FROM NOKEY WHERE T <> 'a' AND T = 'b'", {3}},
        {"SELECT N FROM NOKEY WHERE T IN ('a', 'b') ORDER BY N", {1, 3}},
        {"SELECT N FROM NOKEY WHERE T = 'a' UNION SELECT N FROM NOKEY WHERE T = 'b'", {1, 3}},
        {"SELECT N FROM NOKEY WHERE T = 'a' -- comment", {1}},
        {"SELECT N FROM NOKEY N1 WHERE N1.T = 'b' AND N1.N = 3", {3}},
    };
    // The first column of every row of a query, as integers.
    const auto numbers = [&](const char* sql) {
        // A failed Open is reported and answered with an empty list; the while condition keeps a
        // null cursor from being used.
        Query q = Open(*conn_, sql);
        EXPECT_NE(q.cursor, nullptr) << sql;
        std::vector<std::int32_t> rows;
        while (q.cursor != nullptr && q.cursor->Next() == 0) {
            std::int32_t n = 0;
            int isNull = 0;
            q.cursor->GetLong(1, &n, &isNull);
            rows.push_back(n);
        }
        return rows;
    };
    // Traced: 'it''s' finds row 2; '' finds only row 4; the literal longer than VARCHAR(10) finds
    // nothing and raises no error; N = '2' compares the text with the integer and finds 2; the
    // alias N1 and a trailing -- comment do not change the match.
    for (const auto& c : cases) EXPECT_EQ(numbers(c.sql), c.rows) << c.sql;
    // A value in the select list stays a value.
    {
        Query q = Open(*conn_, "SELECT 'lit' AS L, N FROM NOKEY where T = 'a'");
        ASSERT_EQ(q.cursor->Next(), 0);
        // The literal comes back as text in its column.
        EXPECT_EQ(ReadText(*q.cursor, 1), "lit");
    }

    // Deletes of the same shape remove just the rows their own values name.
    const struct {
        const char* sql;
        std::uint32_t removed;
    } deletes[] = {
        {"DELETE FROM NOKEY WHERE T = 'it''s'", 1},
        {"DELETE FROM NOKEY WHERE T = 'no such'", 0},
        {"DELETE FROM NOKEY WHERE T = 'b'", 1},
        {"DELETE FROM NOKEY WHERE T = 'a' || 'x'", 0},
    };
    // 'a' || 'x' is ax and matches no row, so row 1 stays.
    for (const auto& d : deletes) EXPECT_EQ(Exec(*conn_, d.sql), d.removed) << d.sql;
    // Rows 1 and 4, holding 'a' and the empty text, are what the deletes leave.
    EXPECT_EQ(numbers("SELECT N FROM NOKEY ORDER BY N"), (std::vector<std::int32_t>{1, 4}));
}

// Once the connection is gone, the cursor and command made from it answer kSQLInvalidHandle, and
// both can still be deleted after the connection.
TEST_F(DriverTest, ObjectsOutlivingTheirConnectionStaySafe) {
    auto command = Command(*conn_);
    ASSERT_EQ(command->Prepare("SELECT * FROM NOKEY", 0), 0);
    ISQLCursor* raw = nullptr;
    ASSERT_EQ(command->Execute(&raw), 0);
    std::unique_ptr<ISQLCursor> cursor(raw);
    // Disconnect with the cursor still open.
    ASSERT_EQ(conn_->Disconnect(), 0);
    EXPECT_EQ(cursor->Next(), kSQLInvalidHandle);
    EXPECT_EQ(command->Execute(nullptr), kSQLInvalidHandle);
    conn_.reset();
    cursor.reset();
    command.reset();
}

// Tenths of milliseconds are read as whole milliseconds by cutting, not rounding, and a row is
// found again by comparing with the values read.
TEST_F(DriverTest, RowsHoldingTenthsOfMillisecondsAreFoundByTheTimesReadFromThem) {
    // Another program wrote tenths of milliseconds; a read gives whole milliseconds.
    Exec(*conn_, "INSERT INTO TIMES VALUES (1, '2026-12-10 08:30:00.1234', '08:30:00.5678', 0)");
    Exec(*conn_, "INSERT INTO TIMES VALUES (2, '2026-12-10 08:30:00.1234', '08:30:00.5678', 0)");
    TSQLTimeStamp ts;
    std::int32_t ms = 0;
    {
        Query q = Open(*conn_, "SELECT TS, T FROM TIMES WHERE ID = 1");
        ASSERT_EQ(q.cursor->Next(), 0);
        int isNull = 0;
        ASSERT_EQ(q.cursor->GetTimeStamp(1, &ts, &isNull), 0);
        ASSERT_EQ(q.cursor->GetTime(2, &ms, &isNull), 0);
    }
    // .1234 of a second gives 123 ms, cut, not rounded.
    ASSERT_EQ(ts.Fractions, 123u);
    // 8·3600000 + 30·60000 + 567 = 30600567 ms; the 0.8 of a millisecond is dropped, not rounded
    // up to 568.
    ASSERT_EQ(ms, 30600567);
    // The row is found by the values read, as an update that compares every column finds it; the
    // value set is stored as bound, without tenths.
    const auto update = [&](std::int32_t id, const char* sql) {
        auto command = Command(*conn_);
        EXPECT_EQ(command->Prepare(sql, 4), 0) << ErrorOf(*command);
        Bind(*command, 1, kLogTimeStamp, &ts, sizeof ts);
        Bind(*command, 2, kLogInt32, &id, 4);
        Bind(*command, 3, kLogTimeStamp, &ts, sizeof ts);
        Bind(*command, 4, kLogTime, &ms, 4);
        EXPECT_EQ(command->Execute(nullptr), 0) << ErrorOf(*command);
        std::uint32_t rows = 0;
        command->GetRowsAffected(&rows);
        return rows;
    };
    const char* kUpdate = "update TIMES set TS = ?, N = N + 1 where ID = ? and TS = ? and \"T\" = ?";
    EXPECT_EQ(update(1, kUpdate), 1u);
    EXPECT_EQ(update(2, kUpdate), 1u);  // the kept statement again
    // EXTRACT gives milliseconds with one decimal, so ×10 shows the stored tenths: 1230 is the
    // bound 123 ms with no tenths.
    Query stored = Open(*conn_, "SELECT CAST(EXTRACT(MILLISECOND FROM TS) * 10 AS INTEGER), N FROM TIMES WHERE ID = 1");
    ASSERT_EQ(stored.cursor->Next(), 0);
    std::int32_t tenths = 0, n = 0;
    int isNull = 0;
    stored.cursor->GetLong(1, &tenths, &isNull);
    stored.cursor->GetLong(2, &n, &isNull);
    EXPECT_EQ(tenths, 1230);
    // N went from 0 to 1: the update ran once on row 1.
    EXPECT_EQ(n, 1);

    // A row another user changed, even by a millisecond, is not found.
    Exec(*conn_, "UPDATE TIMES SET TS = '2026-12-10 08:30:00.1244' WHERE ID = 2");
    // .1244 is 124 ms, not the 123 bound, so nothing matches.
    EXPECT_EQ(update(2, kUpdate), 0u);
    Exec(*conn_, "UPDATE TIMES SET TS = '2026-12-10 08:30:00.1230', T = '08:30:00.5680' WHERE ID = 2");
    // The time-stamp matches again, but .5680 is 568 ms against the bound 567.
    EXPECT_EQ(update(2, kUpdate), 0u);
    Exec(*conn_, "UPDATE TIMES SET T = '08:30:00.5670' WHERE ID = 2");
    // .5670 is 567 ms and TS is .1230 from the line before, so both match.
    EXPECT_EQ(update(2, kUpdate), 1u);

    // A delete finds its row the same way.
    Exec(*conn_, "UPDATE TIMES SET TS = '2026-12-10 08:30:00.1239' WHERE ID = 2");
    auto remove = Command(*conn_);
    ASSERT_EQ(remove->Prepare("delete from TIMES where TS=? and ID = ?", 2), 0) << ErrorOf(*remove);
    Bind(*remove, 1, kLogTimeStamp, &ts, sizeof ts);
    const std::int32_t id = 2;
    Bind(*remove, 2, kLogInt32, &id, 4);
    ASSERT_EQ(remove->Execute(nullptr), 0) << ErrorOf(*remove);
    std::uint32_t removed = 0;
    remove->GetRowsAffected(&removed);
    // Stored .1239 cuts to 123 ms, the bound value, so row 2 is removed.
    EXPECT_EQ(removed, 1u);
}

// Time-stamps that name no real moment are refused before anything is written; valid ones read
// back unchanged.
TEST_F(DriverTest, ImpossibleTimeStampsAreRefused) {
    const struct {
        int year, month, day, hour;
        SQLResult result;
    } cases[] = {
        {2024, 2, 29, 0, kSQLSuccess},      {2000, 2, 29, 23, kSQLSuccess},    {2026, 12, 31, 12, kSQLSuccess},
        {2024, 2, 31, 0, kSQLInvalidTime},  {2023, 2, 29, 0, kSQLInvalidTime}, {1900, 2, 29, 0, kSQLInvalidTime},
        {2026, 4, 31, 0, kSQLInvalidTime},  {2026, 13, 1, 0, kSQLInvalidTime}, {2026, 1, 0, 0, kSQLInvalidTime},
        {2026, 1, 1, 24, kSQLInvalidTime},
    };
    std::int32_t id = 0;
    // Traced: a year divisible by 400 is a leap year and one divisible by 100 but not 400 is not,
    // so the 1900 case fails; 2023 has no 29th of February; April has 30 days; month 13, day 0 and
    // hour 24 are out of range.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
        TSQLTimeStamp ts;
        ts.Year = static_cast<std::int16_t>(c.year);
        ts.Month = static_cast<std::uint16_t>(c.month);
        ts.Day = static_cast<std::uint16_t>(c.day);
        ts.Hour = static_cast<std::uint16_t>(c.hour);
        auto insert = Command(*conn_);
        ASSERT_EQ(insert->Prepare("INSERT INTO TIMES (ID, TS) VALUES (?, ?)", 2), 0) << ErrorOf(*insert);
        // The id rises for refused cases too, but the three accepted ones come first and take 1 to
        // 3.
        ++id;
        Bind(*insert, 1, kLogInt32, &id, 4);
        Bind(*insert, 2, kLogTimeStamp, &ts, sizeof ts);
        EXPECT_EQ(insert->Execute(nullptr), c.result) << ErrorOf(*insert);
        // Only stored rows are read back.
        if (c.result != kSQLSuccess) continue;
        Query q = Open(*conn_, "SELECT TS FROM TIMES WHERE ID = " + std::to_string(id));
        ASSERT_EQ(q.cursor->Next(), 0);
        TSQLTimeStamp back;
        int isNull = 0;
        ASSERT_EQ(q.cursor->GetTimeStamp(1, &back, &isNull), 0);
        EXPECT_EQ(back, ts);
    }
    Query count = Open(*conn_, "SELECT COUNT(*) FROM TIMES");
    ASSERT_EQ(count.cursor->Next(), 0);
    std::int32_t n = 0;
    int isNull = 0;
    count.cursor->GetLong(1, &n, &isNull);
    // Three rows: the refused inserts left nothing.
    EXPECT_EQ(n, 3);
}

TEST_F(DriverTest, ValuesComparedWithByteCountedColumnsFindNothingWhenTooLong) {
    // NONE and OCTETS columns count bytes: three characters of two bytes each do not fit four.
    Exec(*conn_, "INSERT INTO RAWTEXT VALUES (1, 'ab', 'ab')");
    // Traced: 'äöü' is six UTF-8 bytes against four; 'abcde' is five; 'äb' is three bytes and fits
    // but differs from 'ab'; the OCTETS column counts the same way.
    const struct {
        const char* sql;
        bool found;
    } cases[] = {
        {"SELECT N FROM RAWTEXT where T = 'ab'", true},
        {"SELECT N FROM RAWTEXT where T = 'äöü'", false},
        {"SELECT N FROM RAWTEXT where T = 'abcde'", false},
        {"SELECT N FROM RAWTEXT where O = 'äöü'", false},
        {"SELECT N FROM RAWTEXT where T = 'äb'", false},
    };
    for (const auto& c : cases) {
        auto command = Command(*conn_);
        ASSERT_EQ(command->Prepare(c.sql, 0), 0) << ErrorOf(*command) << c.sql;
        ISQLCursor* raw = nullptr;
        ASSERT_EQ(command->Execute(&raw), 0) << ErrorOf(*command) << c.sql;
        std::unique_ptr<ISQLCursor> cursor(raw);
        // The outcome shows at Next: a value too long for the byte-counted column prepares and
        // executes, then finds no row instead of raising a server error.
        EXPECT_EQ(cursor->Next(), c.found ? kSQLSuccess : kSQLEndOfData) << ErrorOf(*cursor) << c.sql;
    }
}

}  // namespace
}  // namespace tarnwick::testing
