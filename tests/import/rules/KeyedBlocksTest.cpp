// Keyed files written in blocks against the same files written record by record
// (--commit-each-record): the tables, the refusals kept with their reasons and the counts end the
// same, across block ends, for repeated keys, tables holding a key twice, and odd key values.

#include "ImportFixture.h"

#include <filesystem>
#include <functional>

#include "data/clientdataset/ClientDataSet.h"

namespace tarnwick::import::testing {
namespace {

namespace fs = std::filesystem;
using sampledata::TRow;

// What a walk left behind.
struct TOutcome {
    std::map<std::string, std::vector<std::string>> Tables;
    std::vector<std::string> Reasons;   // rejected.log without its time column
    std::map<std::string, std::vector<std::string>> Kept;  // rejected/ packets, their records' keys
    std::map<int, std::string> Summaries;
    std::string Failure;                 // the walk's failure and where it stopped; empty when none
};

class KeyedBlocksTest : public ImportStore {
protected:
    // Runs `put` and the walk on the store with the rows `setup` inserts, in both modes.
    void ExpectSameBothWays(const std::string& setup, const std::function<void()>& put,
                            const std::vector<std::string>& keyFields) {
        const TOutcome blocks = Run(false, setup, put, keyFields);
        const TOutcome records = Run(true, setup, put, keyFields);
        EXPECT_EQ(blocks.Tables, records.Tables);
        EXPECT_EQ(blocks.Reasons, records.Reasons);
        EXPECT_EQ(blocks.Kept, records.Kept);
        EXPECT_EQ(blocks.Summaries, records.Summaries);
        EXPECT_EQ(blocks.Failure, records.Failure);
        last_ = blocks;
    }

    TOutcome Run(bool eachRecord, const std::string& setup, const std::function<void()>& put,
                 const std::vector<std::string>& keyFields) {
        data_.reset();
        std::string script;
        for (const char* table : kTables) script += std::string("DELETE FROM ") + table + ";\n";
        Sql(script);
        if (!setup.empty()) Sql(setup);
        fs::remove_all(RejectedFolder());
        fs::remove_all(download_);
        fs::create_directories(download_);
        data_ = std::make_unique<TImportData>(store_.Folder());
        data_->SetCommitEachRecord(eachRecord);
        rules_ = MakeStoreRules(*data_);
        view_ = TTestView();
        put();
        TOutcome outcome;
        try {
            Walk();
        } catch (const Exception& failure) {
            outcome.Failure = failure.Message() + " / " + data_->FailurePlace();
        }
        for (const char* table : kTables) outcome.Tables[table] = Rows(std::string("SELECT * FROM ") + table + " ORDER BY 1, 2");
        for (const std::string& line : LogLines(RejectedFolder() + "rejected.log"))
            outcome.Reasons.push_back(line.substr(line.find('\t') + 1));
        if (fs::exists(RejectedFolder())) {
            for (const auto& entry : fs::directory_iterator(RejectedFolder())) {
                if (entry.path().extension() != ".XML") continue;
                TClientDataSet packet;
                packet.LoadPacketFile(entry.path().string());
                auto& keys = outcome.Kept[entry.path().filename().string()];
                for (; !packet.AtEnd(); packet.MoveNext()) {
                    std::string key;
                    for (const std::string& field : keyFields) key += packet.FieldNamed(field).StringValue() + "|";
                    keys.push_back(key);
                }
            }
        }
        outcome.Summaries = view_.summaries;
        return outcome;
    }

    static constexpr const char* kTables[] = {"PROD_DEPART", "MEMBER", "LOC_KEY_MAP", "STORE_QTY", "PROD_HIITEM",
                                              "PROD_ITEM", "PROD_SALE", "PSALE_MASTER", "PSALE_SUB"};
    TOutcome last_;
};

// More records than a block holds, keys repeated near and far (the first occurrence refused or
// written), records refused for a too long value, a key too long for its column, keys with
// quotes, blanks and non-ASCII text, and a presence field left blank.
TEST_F(KeyedBlocksTest, BlocksEndAsRecordByRecord) {
    const std::string tooLong(41, 'x');
    const auto put = [&] {
        std::vector<TRow> members;
        for (int i = 0; i < 150; ++i) {
            const std::string id = "M" + std::to_string(i % 97);  // keys 0..52 come twice, 64 apart and more
            TRow row{{"MEMBER_ID", id}, {"MEMBER_NAME", "name " + std::to_string(i)}};
            if (i % 11 == 3) row[1].second = tooLong;  // refused, its key's next record still comes
            members.push_back(row);
        }
        members.push_back({{"MEMBER_ID", "O'NEIL"}, {"MEMBER_NAME", "quote"}});
        members.push_back({{"MEMBER_ID", "王小明"}, {"MEMBER_NAME", "non-ASCII"}});
        members.push_back({{"MEMBER_ID", "A B"}, {"MEMBER_NAME", "blank inside"}});
        members.push_back({{"MEMBER_ID", "OLD "}, {"MEMBER_NAME", "trailing blank finds OLD"}});
        members.push_back({{"MEMBER_ID", "OLD"}, {"MEMBER_NAME", "then OLD again"}});
        members.push_back({{"MEMBER_ID", std::string(30, 'k')}, {"MEMBER_NAME", "key longer than the column"}});
        members.push_back({{"MEMBER_ID", "M5"}, {"MEMBER_NAME", "last"}});
        Put("HQ__MEMBER__1.XML", "MEMBER", members);
        // An unquoted numeric key: 17 and 017.0 are one key.
        Put("HQ__LOC_KEY_MAP__1.XML", "LOC_KEY_MAP",
            {{{"BASE_NO", "17"}, {"KEY_NAME", "a"}}, {{"BASE_NO", "18"}, {"KEY_NAME", "b"}},
             {{"BASE_NO", "017.0"}, {"KEY_NAME", "c"}}});
        // A blank presence field passes its record over, inside a block.
        Put("HQ__PROD_ITEM__1.XML", "PROD_ITEM",
            {{{"PD_ITEMID", "I1"}, {"PD_ITEMNAME", "a"}}, {{"PD_ITEMID", "  "}, {"PD_ITEMNAME", "skipped"}},
             {{"PD_ITEMID", "I1"}, {"PD_ITEMNAME", "b"}}, {{"PD_ITEMID", "I2"}, {"PD_ITEMNAME", "c"}}});
        // Two-field keys, one of them repeated.
        Put("HQ__STORE_QTY__1.XML", "STORE_QTY",
            {{{"PROD_ID", "P1"}, {"STOCK_ID", "S1"}, {"QTY", "1"}}, {{"PROD_ID", "P1"}, {"STOCK_ID", "S2"}, {"QTY", "2"}},
             {{"PROD_ID", "P2"}, {"STOCK_ID", "S1"}, {"QTY", "3"}}, {{"PROD_ID", "P1"}, {"STOCK_ID", "S1"}, {"QTY", "4"}}});
    };
    ExpectSameBothWays("INSERT INTO MEMBER (MEMBER_ID, MEMBER_NAME) VALUES ('M7', 'stored');"
                       "INSERT INTO MEMBER (MEMBER_ID, MEMBER_NAME) VALUES ('OLD', 'stored');"
                       "INSERT INTO LOC_KEY_MAP (BASE_NO, KEY_NAME) VALUES (18, 'stored');"
                       "INSERT INTO STORE_QTY (PROD_ID, STOCK_ID, QTY) VALUES ('P2', 'S1', 9)",
                       put, {"MEMBER_ID"});
    EXPECT_EQ(last_.Failure, "");
    EXPECT_EQ(last_.Reasons.size(), 15u);  // 14 too long names, the too long key
    EXPECT_EQ(Rows("SELECT KEY_NAME FROM LOC_KEY_MAP ORDER BY BASE_NO"), (std::vector<std::string>{"c", "b"}));
    EXPECT_EQ(Rows("SELECT PD_ITEMNAME FROM PROD_ITEM ORDER BY 1"), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(Rows("SELECT QTY FROM STORE_QTY ORDER BY PROD_ID, STOCK_ID"), (std::vector<std::string>{"4.000", "2.000", "3.000"}));
    EXPECT_EQ(Rows("SELECT MEMBER_NAME FROM MEMBER WHERE MEMBER_ID = 'OLD'"), (std::vector<std::string>{"then OLD again"}));
}

// A full replace inserts in blocks: duplicate keys and too long values are refused alone,
// across block ends.
TEST_F(KeyedBlocksTest, FullReplaceBlocksEndAsRecordByRecord) {
    const auto put = [&] {
        std::vector<TRow> sales;
        for (int i = 0; i < 600; ++i) {
            TRow row{{"SALE_ID", std::to_string(i % 400)}, {"PROD_ID", "P" + std::to_string(i)}};
            if (i % 97 == 5) row[1].second = std::string(21, 'p');
            sales.push_back(row);
        }
        Put("HQ__PROD_SALE__1.XML", "PROD_SALE", sales);
    };
    ExpectSameBothWays("INSERT INTO PROD_SALE (SALE_ID, PROD_ID) VALUES (7, 'old')", put, {"SALE_ID"});
    EXPECT_EQ(last_.Failure, "");
    // Keys 296 and 393 come only with a too long value; of the second 200 records, the three
    // whose key's first record was too long are written.
    EXPECT_EQ(last_.Tables["PROD_SALE"].size(), 398u);
    EXPECT_EQ(last_.Reasons.size(), 5u + 197u);
}

// Bills in blocks of whole bills: more bills than a block, a refused master keeping its stored
// lines, a bill named twice in the master file, refused lines, lines of bills the master file
// does not name.
TEST_F(KeyedBlocksTest, BillBlocksEndAsBillByBill) {
    const auto put = [&] {
        std::vector<TRow> masters, lines;
        for (int b = 0; b < 150; ++b) {
            const std::string bill = "B" + std::to_string(b % 131);  // 19 bills come twice
            TRow master{{"MASTERBILLID", bill}, {"EMPLOYEE_ID", "E" + std::to_string(b)}};
            if (b % 23 == 4) master[1].second = std::string(11, 'e');  // refused master
            masters.push_back(master);
            for (int l = 1; l <= 3; ++l) {
                TRow line{{"MASTERBILLID", bill}, {"LINE_NO", std::to_string(l + (b >= 131 ? 3 : 0))},
                          {"PROD_ID", "P" + std::to_string(b)}};
                if ((b + l) % 29 == 0) line[2].second = std::string(21, 'p');  // refused line
                lines.push_back(line);
            }
        }
        lines.push_back({{"MASTERBILLID", "NOBILL"}, {"LINE_NO", "1"}});
        Put("HQ__PSALE_MASTER__1.XML", "PSALE_MASTER", masters);
        Put("HQ__PSALE_SUB__1.XML", "PSALE_SUB", lines);
    };
    ExpectSameBothWays("INSERT INTO PSALE_MASTER (MASTERBILLID, EMPLOYEE_ID) VALUES ('B27', 'stored');"
                       "INSERT INTO PSALE_SUB (MASTERBILLID, LINE_NO, PROD_ID) VALUES ('B27', 9, 'stored');"
                       "INSERT INTO PSALE_SUB (MASTERBILLID, LINE_NO, PROD_ID) VALUES ('B5', 9, 'stored')",
                       put, {"MASTERBILLID"});
    EXPECT_EQ(last_.Failure, "");
    EXPECT_GT(last_.Reasons.size(), 10u);
    // B27's master is refused: its stored line stays; B5's is replaced.
    EXPECT_EQ(Rows("SELECT PROD_ID FROM PSALE_SUB WHERE LINE_NO = 9 ORDER BY 1"), (std::vector<std::string>{"stored"}));
    EXPECT_EQ(Rows("SELECT EMPLOYEE_ID FROM PSALE_MASTER WHERE MASTERBILLID = 'B27'"), (std::vector<std::string>{"stored"}));
}

// Numbers reach the table exactly, whether the record copy takes their stored form or a value:
// BCD fields of either kind, negative, with fewer places than the column, at the column's limit.
TEST_F(KeyedBlocksTest, NumbersArriveExactly) {
    const auto put = [&] {
        Put("HQ__PSALE_MASTER__1.XML", "PSALE_MASTER",
            {{{"MASTERBILLID", "B1"}, {"TOTAL_AMOUNT", "1234567890123.45"}, {"TAX_AMOUNT", "-0.05"}},
             {{"MASTERBILLID", "B2"}, {"TOTAL_AMOUNT", "-7.1"}, {"TAX_AMOUNT", "9999999.99"}}});
        Put("HQ__PSALE_SUB__1.XML", "PSALE_SUB",
            {{{"MASTERBILLID", "B1"}, {"LINE_NO", "1"}, {"QTY", "0.5"}, {"PRICE", "1234567.89"}, {"AMOUNT", "617283.95"}}});
    };
    ExpectSameBothWays("", put, {"MASTERBILLID"});
    // As the database writes them itself.
    EXPECT_EQ(Rows("SELECT MASTERBILLID, CAST(TOTAL_AMOUNT AS VARCHAR(30)), CAST(TAX_AMOUNT AS VARCHAR(30)) "
                   "FROM PSALE_MASTER ORDER BY 1"),
              (std::vector<std::string>{"B1|1234567890123.45|-0.05", "B2|-7.10|9999999.99"}));
    EXPECT_EQ(Rows("SELECT CAST(QTY AS VARCHAR(30)), CAST(PRICE AS VARCHAR(30)), CAST(AMOUNT AS VARCHAR(30)) FROM PSALE_SUB"),
              (std::vector<std::string>{"0.50|1234567.89|617283.95"}));
}

// A table holding a key twice: the first row the key's own select finds is the one updated, in
// either mode; two rows alike in every column cannot be told apart and the update is refused.
TEST_F(KeyedBlocksTest, KeyHeldTwiceUpdatesTheSameRow) {
    Sql("ALTER TABLE PROD_DEPART DROP CONSTRAINT PK_PROD_DEPART");
    const std::string setup =
        "INSERT INTO PROD_DEPART (PD_DEPID, PD_DEPNAME) VALUES ('D3', 'third');"
        "INSERT INTO PROD_DEPART (PD_DEPID, PD_DEPNAME) VALUES ('D2', 'zz first stored');"
        "INSERT INTO PROD_DEPART (PD_DEPID, PD_DEPNAME) VALUES ('D2', 'aa second stored');"
        "INSERT INTO PROD_DEPART (PD_DEPID, PD_DEPNAME) VALUES ('D4', 'twin');"
        "INSERT INTO PROD_DEPART (PD_DEPID, PD_DEPNAME) VALUES ('D4', 'twin')";
    ExpectSameBothWays(setup, [&] {
        Put("HQ__PROD_DEPART__1.XML", "PROD_DEPART",
            {{{"PD_DEPID", "D1"}, {"PD_DEPNAME", "new"}}, {{"PD_DEPID", "D2"}, {"PD_DEPNAME", "changed"}},
             {{"PD_DEPID", "D4"}, {"PD_DEPNAME", "changed"}}, {{"PD_DEPID", "D3"}, {"PD_DEPNAME", "changed"}}});
    }, {"PD_DEPID"});
    EXPECT_EQ(Rows("SELECT PD_DEPNAME FROM PROD_DEPART WHERE PD_DEPID = 'D2' ORDER BY 1"),
              (std::vector<std::string>{"aa second stored", "changed"}));
    ASSERT_EQ(last_.Reasons.size(), 1u);
    EXPECT_NE(last_.Reasons[0].find("PD_DEPID = 'D4'"), std::string::npos) << last_.Reasons[0];
    EXPECT_NE(last_.Reasons[0].find("more than 1 record"), std::string::npos) << last_.Reasons[0];
    EXPECT_EQ(Rows("SELECT PD_DEPNAME FROM PROD_DEPART WHERE PD_DEPID = 'D3'"), (std::vector<std::string>{"changed"}));
}

// A key its column cannot take (letters for a number) fails the file at its own record, as the
// record's own select does, after the records before it.
TEST_F(KeyedBlocksTest, KeyTheColumnCannotTakeNamesItsRecord) {
    Sql("DROP TABLE PROD_HIITEM;"
        "CREATE TABLE PROD_HIITEM (PD_GRPID INTEGER NOT NULL PRIMARY KEY, PD_GRPNAME VARCHAR(40), TOP_ITEMID VARCHAR(6))");
    const std::string setup;
    const auto put = [&] {
        std::vector<TRow> rows;
        for (int i = 1; i <= 70; ++i) rows.push_back({{"PD_GRPID", std::to_string(i)}, {"PD_GRPNAME", "g"}});
        rows[66][0].second = "6x7";
        Put("HQ__PROD_HIITEM__1.XML", "PROD_HIITEM", rows);
    };
    // Record by record every record before it is committed; in blocks the open batch is rolled back.
    const TOutcome blocks = Run(false, setup, put, {"PD_GRPID"});
    const TOutcome records = Run(true, setup, put, {"PD_GRPID"});
    EXPECT_EQ(blocks.Failure, records.Failure);
    EXPECT_NE(blocks.Failure.find("record 67 of 70"), std::string::npos) << blocks.Failure;
    EXPECT_NE(blocks.Failure.find("6x7"), std::string::npos) << blocks.Failure;
    EXPECT_EQ(records.Tables.at("PROD_HIITEM").size(), 66u);
}

}  // namespace
}  // namespace tarnwick::import::testing
