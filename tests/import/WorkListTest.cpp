/*
 * Tests the import work list: splitting a file name into prefix, table and remainder, taking the
 * name after the last slash, escaping control characters for display, and building one item per
 * listed path with its grid texts. The walk is watched through TFakeView, which records each state
 * change and each reached row with its outcome. Rules are added per table name to a TRuleTable and
 * get a TImportContext holding the row, the path and the list. The walk tests check dispatch by
 * exact name, rows taken ahead of the walk, a failing rule and a stop request.
 */
#include "import/WorkList.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/StopRequest.h"
#include "base/Text.h"

namespace tarnwick::import {
namespace {

// What a view hears of the walk.
class TFakeView : public IImportView {
public:
    IProgressBar& FileProgress() override { return bar1; }
    IProgressBar& BillProgress() override { return bar2; }
    // The state is read back from the list when the view is told, so the record holds each state a
    // row passes through, in order.
    void ItemChanged(const TWorkList& list, int row) override { changes.emplace_back(row, list.Item(row).State); }
    void RowReached(int row, const std::string&, const std::string&, TRowOutcome outcome) override {
        reached.emplace_back(row, outcome);
    }

    TProgressModel bar1, bar2;
    std::vector<std::pair<int, TWorkState>> changes;
    std::vector<std::pair<int, TRowOutcome>> reached;
};

TEST(WorkListTest, FileNameSplit) {
    struct Case {
        const char* fileName;
        const char* prefix;
        const char* table;
        const char* remainder;
    };
    // Only the first two separators split, so a later "__" stays in the remainder. Names with
    // fewer than two separators leave the table empty, and their remainders are fixed as the split
    // gives them.
    const Case cases[] = {
        {"A__PRODUCT__B.XML", "A", "PRODUCT", "B.XML"},
        {"A__PRODUCT__B__C.XML", "A", "PRODUCT", "B__C.XML"},
        {"__PRODUCT__B.XML", "", "PRODUCT", "B.XML"},
        {"A__PRODUCT.XML", "A", "", "RODUCT.XML"},
        {"PRODUCT.XML", "", "", "ODUCT.XML"},
        // A name without separators loses whole characters, never half of one.
        {"品名稱.XML", "", "", "稱.XML"},
        {"總部__會員__1.XML", "總部", "會員", "1.XML"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        const TFileNameParts parts = SplitFileName(c.fileName);
        EXPECT_EQ(parts.Prefix, c.prefix) << c.fileName;
        EXPECT_EQ(parts.TableName, c.table) << c.fileName;
        EXPECT_EQ(parts.Remainder, c.remainder) << c.fileName;
    }
}

// Only "/" separates folders here: "\\" and ":" are characters of the name.
TEST(WorkListTest, FileNameIsThePartAfterTheLastSlash) {
    EXPECT_EQ(FileNameOf("/store/download/A__B__C.XML"), "A__B__C.XML");
    EXPECT_EQ(FileNameOf("/s/download/HQ__PRODUCT__20261210T08:30:00.XML"), "HQ__PRODUCT__20261210T08:30:00.XML");
    EXPECT_EQ(FileNameOf("/s/download/HQ__PRODUCT__a\\b.XML"), "HQ__PRODUCT__a\\b.XML");
    EXPECT_EQ(FileNameOf("A__B__C.XML"), "A__B__C.XML");
    // A path ending in a slash has an empty file name.
    EXPECT_EQ(FileNameOf("/store/"), "");
    // The colons in the time part do not move the table name.
    EXPECT_EQ(SplitFileName(FileNameOf("/s/download/HQ__PRODUCT__20261210T08:30:00.XML")).TableName, "PRODUCT");
}

TEST(WorkListTest, PrintableNamesEscapeControlCharactersOnly) {
    // Characters below space, DEL and C1 controls are escaped; backslash, colon and letters
    // outside ASCII are kept as they are. The NUL case needs the length of 3, or the string would
    // end after "x".
    const std::pair<std::string, std::string> cases[] = {
        {"HQ__PRODUCT__1.XML", "HQ__PRODUCT__1.XML"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::string("x\0y", 3), "x\\x00y"},
        {"\x1b[2J\x7f", "\\x1b[2J\\x7f"},
        {"品名\u009b1m", "品名\\u009b1m"},  // a C1 control in UTF-8
        {"a\\b:c é", "a\\b:c é"},
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(PrintableName(name), shown) << shown;
}

TEST(WorkListTest, OneItemPerListedLineWithTheGridsTexts) {
    // The Windows path has no "/", so the whole text before the first separator becomes the
    // prefix.
    const TWorkList list({"/s/download/HQ__MEMBER__1.XML", "C:\\Morvane\\download\\HQ__PRODUCT__2.XML", "typed"});
    ASSERT_EQ(list.Count(), 3);
    const char* rows[][5] = {
        {"1", "/s/download/HQ__MEMBER__1.XML", "HQ", "MEMBER", "1.XML"},
        {"2", "C:\\Morvane\\download\\HQ__PRODUCT__2.XML", "C:\\Morvane\\download\\HQ", "PRODUCT", "2.XML"},
        {"3", "typed", "", "", "ped"},
    };
    for (int row = 1; row <= 3; ++row) {
        EXPECT_EQ(list.Item(row).Row, row);
        EXPECT_EQ(list.Item(row).State, TWorkState::Waiting);
        // Column 0 holds the row number until the walk reaches the row; columns 1 to 4 hold the
        // listed path, prefix, table and remainder.
        for (int col = 0; col < 5; ++col) EXPECT_EQ(CellText(list.Item(row), col), rows[row - 1][col]) << row << " " << col;
        TColor colour;
        // A row the walk has not reached has no colour of its own.
        EXPECT_FALSE(RowColour(list.Item(row), colour));
    }
    EXPECT_EQ(list.RowsOf("PRODUCT"), std::vector<int>{2});
    // Table names match only in the same letter case.
    EXPECT_FALSE(list.HasTable("product"));
}

TEST(WorkListTest, AnEmptyListWalksNothing) {
    TFakeView view;
    TWorkList list;
    WalkWorkList(list, view, TRuleTable());
    EXPECT_TRUE(view.changes.empty());
    EXPECT_TRUE(view.reached.empty());
}

// Rows: a rule's table, the same name in another letter case, a table with two rules, a row a
// rule takes ahead of the walk, a name without separators.
TEST(WorkListTest, WalkReachesMarksAndDispatchesByExactName) {
    TFakeView view;
    // Row 4 has no rule of its own; the MEMBER rule takes it before the walk gets there.
    TWorkList list({"/d/A__PRODUCT__1.XML", "/d/A__product__2.XML", "/d/A__MEMBER__3.XML", "/d/A__PSALE_SUB__4.XML",
                    "/d/NAME.XML"});
    std::vector<std::string> calls;
    TRuleTable rules;
    rules.Add("PRODUCT", [&](TImportContext& c) {
        calls.push_back("PRODUCT " + std::to_string(c.Row) + " " + c.Path);
        EXPECT_EQ(c.List.Item(c.Row).State, TWorkState::Importing);
        EXPECT_EQ(CellText(c.List.Item(c.Row), 0), "*");
    });
    rules.Add("MEMBER", [&](TImportContext& c) {
        calls.push_back("MEMBER " + std::to_string(c.Row));
        // The state is set directly, so the view hears of row 4 only once the walk reaches it, as
        // AlreadyDone, without a rule being looked for.
        c.List.Item(4).State = TWorkState::WithMaster;  // as a bill master takes its detail row
    });
    // Only the first rule added for a name runs; this one is never called.
    rules.Add("MEMBER", [&](TImportContext&) { calls.push_back("second MEMBER rule"); });
    WalkWorkList(list, view, rules);

    EXPECT_EQ(calls, (std::vector<std::string>{"PRODUCT 1 /d/A__PRODUCT__1.XML", "MEMBER 3"}));
    using S = TWorkState;
    const S states[] = {S::Done, S::NoRule, S::Done, S::WithMaster, S::NoRule};
    // Every reached row gets "*" and yellow, whether it was imported, had no rule or was taken
    // ahead.
    for (int row = 1; row <= 5; ++row) {
        EXPECT_EQ(list.Item(row).State, states[row - 1]) << row;
        EXPECT_EQ(CellText(list.Item(row), 0), "*") << row;
        TColor colour;
        EXPECT_TRUE(RowColour(list.Item(row), colour)) << row;
        EXPECT_EQ(colour, clYellow) << row;
    }
    using O = TRowOutcome;
    EXPECT_EQ(view.reached, (std::vector<std::pair<int, O>>{
                                {1, O::Rule}, {2, O::NoRule}, {3, O::Rule}, {4, O::AlreadyDone}, {5, O::NoRule}}));
    // A row with a rule goes through Importing and then Done; the other rows change once.
    EXPECT_EQ(view.changes, (std::vector<std::pair<int, S>>{{1, S::Importing}, {1, S::Done}, {2, S::NoRule},
                                                           {3, S::Importing}, {3, S::Done}, {4, S::WithMaster},
                                                           {5, S::NoRule}}));
}

// A failed row keeps its done mark and shows another colour than a done one; the rows after it
// are not reached.
TEST(WorkListTest, ARuleFailureEndsTheWalkAtItsRow) {
    TFakeView view;
    TWorkList list({"/d/A__T__1.XML", "/d/A__BAD__2.XML", "/d/A__T__3.XML"});
    TRuleTable rules;
    int ran = 0;
    rules.Add("T", [&](TImportContext&) { ++ran; });
    rules.Add("BAD", [](TImportContext&) { throw std::runtime_error("ClientDataSet1: Field 'X' not found"); });
    // The walk marks the row Failed and lets the rule's exception through.
    EXPECT_THROW(WalkWorkList(list, view, rules), std::runtime_error);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(list.Item(2).State, TWorkState::Failed);
    EXPECT_EQ(CellText(list.Item(2), 0), "*");
    TColor colour;
    ASSERT_TRUE(RowColour(list.Item(2), colour));
    EXPECT_EQ(colour, clFailedRow);
    EXPECT_NE(clFailedRow, clYellow);
    // The row after the failure keeps its number and has no colour.
    EXPECT_EQ(CellText(list.Item(3), 0), "3");
    EXPECT_FALSE(RowColour(list.Item(3), colour));
}

// A stop request ends the walk before the next row, and inside a rule that checks for it.
TEST(WorkListTest, AStopRequestEndsTheWalk) {
    TFakeView view;
    TWorkList list({"/d/A__T__1.XML", "/d/A__T__2.XML"});
    TRuleTable rules;
    int ran = 0;
    rules.Add("T", [&](TImportContext&) {
        ++ran;
        // The stop is asked for inside the rule; the walk sees it before row 2.
        RequestStop(15);
    });
    try {
        WalkWorkList(list, view, rules);
        ADD_FAILURE() << "the walk went on";
    } catch (const EStopped& stopped) {
        EXPECT_EQ(stopped.Signal(), 15);
        EXPECT_EQ(stopped.Message().rfind("Stopped by SIGTERM", 0), 0u) << stopped.Message();
    }
    // The stop request outlives the walk, so it is cleared here before the next test.
    ClearStopRequest();
    EXPECT_EQ(ran, 1);
    // Row 1 still ends Done, since its rule returned normally after asking for the stop.
    EXPECT_EQ(list.Item(1).State, TWorkState::Done);
    EXPECT_EQ(list.Item(2).State, TWorkState::Waiting);
}

}  // namespace
}  // namespace tarnwick::import
