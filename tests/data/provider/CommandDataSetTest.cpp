// The command dataset, its provider and applying changes, against a real embedded database made
// by the test: the data side is wired as the window wires it (one owner, components found by name).

#include "data/clientdataset/CommandDataSet.h"
#include "data/provider/DataSetProvider.h"
#include "data/sql/SQLConnection.h"
#include "data/sql/SQLDataSet.h"
#include "sqlfb/TestStore.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

using provider::TDataSetProvider;
using sql::TSQLConnection;
using sql::TSQLDataSet;

// Runs the command dataset, its provider and its apply path against an embedded database built
// once per suite from this schema. Build wires a connection, an SQL dataset, a provider and the
// command dataset under one owner, and the command dataset finds its provider by the name
// "DataSetProvider2". A reconcile handler records each refused row in refusals_, and Value reads
// the database straight through the connection to check what an apply wrote. SetUp reseeds the
// tables before each test, Build must run before OpenWith, and TearDown drops the owner. Of the
// schema, PRODUCT has a primary key, LOOSE_ROWS has only a non-unique index so rows may share
// values, CODED_ROWS has a unique column that allows nulls, and WATCHED and TALLY serve the
// trigger case.
constexpr const char* kSchema = R"(
CREATE TABLE PRODUCT (
  PROD_ID     VARCHAR(20) NOT NULL,
  PROD_NAME   VARCHAR(60),
  TAX_TYPE    CHAR(1),
  PRICE       NUMERIC(9,2),
  NOW_QTY     INTEGER,
  ON_SALE     BOOLEAN,
  SERIAL_NO   BIGINT,
  UPDATED_AT  TIMESTAMP,
  NOTE        BLOB SUB_TYPE TEXT,
  CONSTRAINT PK_PRODUCT PRIMARY KEY (PROD_ID)
);
CREATE TABLE LOOSE_ROWS (
  CODE VARCHAR(10),
  QTY  INTEGER
);
CREATE INDEX LOOSE_ROWS_CODE ON LOOSE_ROWS (CODE);
CREATE TABLE CODED_ROWS (
  CODE VARCHAR(10) UNIQUE,
  QTY  INTEGER
);
CREATE TABLE WATCHED (
  ID  VARCHAR(10) NOT NULL PRIMARY KEY,
  QTY INTEGER
);
CREATE TABLE TALLY (
  N INTEGER
);
)";

// One call of the reconcile handler: the error text, the kind of change refused, and the action
// the dataset proposed, which the handler returns unchanged.
struct Refusal {
    std::string message;
    TUpdateKind kind;
    TReconcileAction proposed;
};

// An SQL dataset whose caller marks one more field as key by hand after every open.
class HandKeyedSQLDataSet : public TSQLDataSet {
public:
    using TSQLDataSet::TSQLDataSet;
    // Name of the field to mark as key. Build sets it from its handKey argument, which is empty by
    // default; when FindFieldNamed finds no field, nothing changes.
    std::string HandKey;

protected:
    // The base runs first, so the key flag is added on top of the flags it set. The flags are
    // read, extended and written back, so the field's other flags stay.
    void AfterOpenDone() override {
        TSQLDataSet::AfterOpenDone();
        if (TField* field = FindFieldNamed(HandKey)) {
            TProviderFlags flags = field->ProviderFlags();
            flags.Include(pfInKey);
            field->SetProviderFlags(flags);
        }
    }
};

class CommandDataSetTest : public ::testing::Test {
protected:
    // One store serves every test in the suite, so tables and rows outlive a test; SetUp has to
    // clear what the tests rely on.
    static void SetUpTestSuite() { store_ = new testing::TestStore(std::string_view(kSchema)); }
    static void TearDownTestSuite() {
        delete store_;
        store_ = nullptr;
    }

    // Clears three tables and reseeds them with P1, P2 and P3. P1 fills every column, while P2 and
    // P3 leave TAX_TYPE and the later columns null. WATCHED and TALLY are not cleared here, so the
    // trigger case clears them itself. Cases that loop call SetUp again to reset between rounds.
    void SetUp() override {
        Run("DELETE FROM PRODUCT");
        Run("DELETE FROM LOOSE_ROWS");
        Run("DELETE FROM CODED_ROWS");
        Run("INSERT INTO PRODUCT (PROD_ID, PROD_NAME, TAX_TYPE, PRICE, NOW_QTY, ON_SALE, SERIAL_NO, UPDATED_AT, NOTE) "
            "VALUES ('P1', '綠茶', 'T', 25.50, 7, TRUE, 9000000000, '2026-12-10 08:30:00', '冷泡')");
        Run("INSERT INTO PRODUCT (PROD_ID, PROD_NAME, PRICE, NOW_QTY) VALUES ('P2', 'Black tea', 30, 3)");
        Run("INSERT INTO PRODUCT (PROD_ID, PROD_NAME, PRICE, NOW_QTY) VALUES ('P3', 'Oolong', 40, 1)");
    }

    void TearDown() override {
        owner_.reset();  // the data side goes before the shared connection's next user
    }

    // The components, owned by one owner like the window's.
    void Build(provider::TProviderOptions options = {provider::poAllowCommandText}, const std::string& handKey = {}) {
        // A fresh owner each call. Calling Build again replaces the previous owner and with it the
        // components made before, so the raw pointers below are only valid for the latest Build.
        owner_ = std::make_unique<TComponent>();
        connection_ = &TComponent::Create<TSQLConnection>(*owner_);
        connection_->SetName("SQLConnection1");
        connection_->SetConnectionName("Morvane");
        connection_->SetDriverName("Firebird");
        // Connection parameters are loaded by connection name on connect, with no login prompt, so
        // opening needs no user input.
        connection_->SetLoadParamsOnConnect(true);
        connection_->SetLoginPrompt(false);
        auto& sqlDataSet = TComponent::Create<HandKeyedSQLDataSet>(*owner_);
        sqlDataSet.HandKey = handKey;
        sqlDataSet_ = &sqlDataSet;
        sqlDataSet_->SetName("SQLDataSet2");
        sqlDataSet_->SetSQLConnection(connection_);
        sqlDataSet_->SetMaxBlobSize(-1);
        // The provider serves sqlDataSet_, and the command dataset reaches it only through the
        // name set on the next line.
        provider_ = &TComponent::Create<TDataSetProvider>(*owner_);
        provider_->SetName("DataSetProvider2");
        provider_->SetDataSet(sqlDataSet_);
        provider_->SetOptions(options);
        cds_ = &TComponent::Create<TCommandDataSet>(*owner_);
        cds_->SetName("ClientDataSet2");
        // Must match the provider's name above; ProviderLookupAndProviderFailures changes it to
        // show the failure when no component has that name.
        cds_->SetProviderName("DataSetProvider2");
        // Records each refusal and returns the proposed action unchanged, so the dataset's own
        // decision for the row stands and tests can check message, kind and action afterwards.
        cds_->SetOnReconcileError([this](TCommandDataSet&, EReconcileError& e, TUpdateKind kind, TReconcileAction action) {
            refusals_.push_back({e.Message(), kind, action});
            return action;
        });
    }

    // Closes first so the new text takes effect on the next open. Closing also drops any changes
    // not yet applied, as CloseDropsUnappliedChanges shows.
    void OpenWith(const std::string& text) {
        cds_->Close();
        cds_->SetCommandText(text);
        cds_->Open();
    }

    // Edits QTY of the open row (one of rows sharing their key) and applies it inside a transaction
    // of the caller's that inserted ('D', 4) first: the update is refused alone, and the
    // transaction goes on and commits the insert.
    void ApplyUpdateOfSharedRowsInCallersTransaction() {
        // Precondition: the dataset is open on a row whose update condition matches two rows in
        // the database, such as the two ('A', 1) rows the callers insert.
        cds_->BeginEdit();
        cds_->FieldNamed("QTY").SetVariantValue(TVariant(std::int32_t{9}));
        cds_->PostRecord();
        // The transaction is started before the apply, so it belongs to the caller and the apply
        // must leave it open.
        connection_->BeginTransaction(connection_->DefaultTransactionDesc());
        // The caller's own work inside that transaction, which the refused row must not take with
        // it.
        connection_->ExecuteStatement("INSERT INTO LOOSE_ROWS VALUES ('D', 4)", nullptr);
        EXPECT_EQ(cds_->ApplyChanges(0), 1);
        ASSERT_EQ(refusals_.size(), 1u);
        EXPECT_EQ(refusals_[0].message, "Update affected more than 1 record.");
        // A fatal check: committing below would fail if the apply had ended the transaction.
        ASSERT_TRUE(connection_->TransactionActive());
        // The commit makes the insert permanent, and callers then check that 'D' is present and
        // the A rows keep QTY 1.
        connection_->CommitTransaction(connection_->DefaultTransactionDesc());
    }

    // The statement goes to the store rather than through connection_. The terminator is appended
    // so callers pass bare statements. Tests use this to seed rows and to change rows behind an
    // open dataset.
    static void Run(const std::string& sql) { store_->RunSql(sql + ";\n"); }

    // One value read straight from the database, "null" for null, "(none)" without a row.
    std::string Value(const std::string& select) {
        // The query has no owner and is destroyed on return. It uses connection_, so Build must
        // have run. Only the first column of the first row is read.
        TSQLDataSet query(nullptr);
        query.SetSQLConnection(connection_);
        query.SetCommandText(select);
        query.Open();
        if (query.AtEnd()) return "(none)";
        const TField& field = query.FieldAt(0);
        return field.IsNull() ? "null" : field.StringValue();
    }

    // Only Exception and its subclasses are caught; any other exception leaves this. "(no error)"
    // is the sentinel for an action that finished.
    static std::string MessageOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const Exception& e) {
            return e.Message();
        }
        return "(no error)";
    }

    // Shared by the suite, created in SetUpTestSuite and deleted in TearDownTestSuite.
    static testing::TestStore* store_;
    std::unique_ptr<TComponent> owner_;
    TSQLConnection* connection_ = nullptr;
    TSQLDataSet* sqlDataSet_ = nullptr;
    TDataSetProvider* provider_ = nullptr;
    // The pointers point into components owned by owner_, and they dangle once owner_ is reset or
    // rebuilt.
    TCommandDataSet* cds_ = nullptr;
    // Starts empty for each test object; looped cases clear it per round.
    std::vector<Refusal> refusals_;
};

testing::TestStore* CommandDataSetTest::store_ = nullptr;

TEST_F(CommandDataSetTest, OpenBringsEveryRowAndFieldOrNone) {
    Build();
    OpenWith("SELECT * FROM PRODUCT where PROD_ID = 'P1'");
    EXPECT_TRUE(cds_->Active());
    EXPECT_EQ(cds_->RecordTotal(), 1);
    // All nine PRODUCT columns arrive for SELECT *.
    ASSERT_EQ(cds_->FieldTotal(), 9);
    EXPECT_EQ(cds_->FieldNamed("PROD_NAME").StringValue(), "綠茶");
    EXPECT_EQ(cds_->FieldNamed("TAX_TYPE").StringValue(), "T");
    // 25.50 from NUMERIC(9,2) comes back as the text "25.5".
    EXPECT_EQ(cds_->FieldNamed("PRICE").StringValue(), "25.5");
    EXPECT_EQ(cds_->FieldNamed("NOW_QTY").StringValue(), "7");
    EXPECT_EQ(cds_->FieldNamed("SERIAL_NO").StringValue(), "9000000000");
    EXPECT_EQ(cds_->FieldNamed("NOTE").StringValue(), "冷泡");
    // The primary key column arrives flagged as key without any help from the SQL dataset.
    EXPECT_TRUE(cds_->FieldNamed("PROD_ID").ProviderFlags().Contains(pfInKey));
    EXPECT_FALSE(sqlDataSet_->Active()) << "the provider closes its dataset after the fetch";

    // A select that matches nothing still opens with all nine fields, so the field layout comes
    // with the metadata, not with the rows.
    OpenWith("SELECT * FROM PRODUCT where PROD_ID = 'none'");
    EXPECT_EQ(cds_->RecordTotal(), 0);
    EXPECT_EQ(cds_->FieldTotal(), 9);

    OpenWith("SELECT * FROM PRODUCT");
    EXPECT_EQ(cds_->RecordTotal(), 3);
}

// Two texts in turn with the same parameter values: each open hands its values to its own text.
TEST_F(CommandDataSetTest, ParametersReachEveryNewTextEvenWithTheSameValues) {
    Build();
    for (const char* select : {"SELECT * FROM PRODUCT where PROD_ID = :K1", "SELECT PROD_ID FROM PRODUCT where PROD_ID = :K1",
                               "SELECT * FROM PRODUCT where PROD_ID = :K1"}) {
        SCOPED_TRACE(select);
        cds_->Close();
        cds_->SetCommandText(select);
        // Parameters are set after SetCommandText because setting the text rebuilds Params from
        // the text's markers. Each loop round therefore fills in its own copy, including for the
        // middle text, which selects only PROD_ID.
        cds_->Params()[0].DataType = ftString;
        cds_->Params()[0].Value = TVariant("P1");
        cds_->Open();
        EXPECT_EQ(cds_->RecordTotal(), 1);
    }
}

TEST_F(CommandDataSetTest, EditAndInsertAreWrittenByApply) {
    Build();
    OpenWith("SELECT * FROM PRODUCT where PROD_ID = 'P1'");
    cds_->BeginEdit();
    cds_->FieldNamed("PROD_NAME").SetVariantValue(TVariant("抹茶"));
    cds_->FieldNamed("PRICE").SetVariantValue(TVariant(19.9));
    cds_->PostRecord();
    // One posted edit makes one entry in the change log, however many fields changed.
    EXPECT_EQ(cds_->ChangeCount(), 1);
    // Zero errors is returned, the log is emptied, and the dataset stays open.
    EXPECT_EQ(cds_->ApplyChanges(0), 0);
    EXPECT_EQ(cds_->ChangeCount(), 0);
    EXPECT_TRUE(cds_->Active());
    EXPECT_EQ(Value("SELECT PROD_NAME FROM PRODUCT WHERE PROD_ID = 'P1'"), "抹茶");
    EXPECT_EQ(Value("SELECT PRICE FROM PRODUCT WHERE PROD_ID = 'P1'"), "19.9");
    // NOTE was not edited, and its text value survives the write of the row.
    EXPECT_EQ(Value("SELECT NOTE FROM PRODUCT WHERE PROD_ID = 'P1'"), "冷泡");

    // Opens on a key with no row, to get an empty dataset with all fields for the insert.
    OpenWith("SELECT * FROM PRODUCT where PROD_ID = 'P9'");
    cds_->BeginInsert();
    cds_->FieldNamed("PROD_ID").SetVariantValue(TVariant("P9"));
    cds_->FieldNamed("PROD_NAME").SetVariantValue(TVariant("新品"));
    cds_->FieldNamed("TAX_TYPE").SetVariantValue(TVariant("X"));
    cds_->FieldNamed("NOTE").SetVariantValue(TVariant("備註"));
    cds_->PostRecord();
    EXPECT_EQ(cds_->ApplyChanges(0), 0);
    EXPECT_EQ(Value("SELECT PROD_NAME FROM PRODUCT WHERE PROD_ID = 'P9'"), "新品");
    EXPECT_EQ(Value("SELECT TAX_TYPE FROM PRODUCT WHERE PROD_ID = 'P9'"), "X");
    EXPECT_EQ(Value("SELECT NOTE FROM PRODUCT WHERE PROD_ID = 'P9'"), "備註");
    // PRICE was never set on the inserted row, so it is written as null.
    EXPECT_EQ(Value("SELECT PRICE FROM PRODUCT WHERE PROD_ID = 'P9'"), "null");
    // No transaction was open before the apply, so the apply started its own and ended it.
    EXPECT_FALSE(connection_->TransactionActive());
    EXPECT_TRUE(refusals_.empty());
}

TEST_F(CommandDataSetTest, ApplyWithoutChangesReachesNothing) {
    Build();
    OpenWith("SELECT * FROM PRODUCT where PROD_ID = 'P1'");
    // Without its provider, any call on the held server fails (see ServerHeldAfterItsProviderWent):
    // an apply that reached the provider could not answer 0.
    owner_->RemoveComponent(*provider_).reset();
    // Cleared so that TearDown and later lines do not use the destroyed provider.
    provider_ = nullptr;
    EXPECT_EQ(cds_->ApplyChanges(0), 0);
    EXPECT_FALSE(connection_->TransactionActive());
    // Wrapped only to swallow the error the close raises.
    MessageOf([&] { cds_->Close(); });  // the reset call at close has no provider either
    // Once closed, the dataset itself refuses the apply, naming itself in the message.
    EXPECT_EQ(MessageOf([&] { cds_->ApplyChanges(0); }),
              "ClientDataSet2: Cannot perform this operation on a closed dataset");
}

TEST_F(CommandDataSetTest, CloseDropsUnappliedChanges) {
    Build();
    OpenWith("SELECT * FROM PRODUCT where PROD_ID = 'P2'");
    cds_->BeginEdit();
    cds_->FieldNamed("NOW_QTY").SetVariantValue(TVariant(std::int32_t{99}));
    cds_->PostRecord();
    EXPECT_EQ(cds_->ChangeCount(), 1);
    cds_->Close();
    // Closing an open dataset releases the held server.
    EXPECT_FALSE(cds_->HasAppServer());
    EXPECT_EQ(cds_->ChangeCount(), 0);
    OpenWith("SELECT * FROM PRODUCT where PROD_ID = 'P2'");
    // The reopen reads 3 from the database because the edit to 99 was dropped, never applied.
    EXPECT_EQ(cds_->FieldNamed("NOW_QTY").StringValue(), "3");
    EXPECT_EQ(Value("SELECT NOW_QTY FROM PRODUCT WHERE PROD_ID = 'P2'"), "3");
}

TEST_F(CommandDataSetTest, ExecuteDeletesWithoutOpening) {
    Build();
    Run("INSERT INTO LOOSE_ROWS VALUES ('A', 1)");
    cds_->Close();
    cds_->SetCommandText("DELETE FROM LOOSE_ROWS");
    // Runs the DELETE without opening the dataset, and without leaving a transaction open.
    cds_->ExecuteCommand();
    EXPECT_FALSE(cds_->Active());
    EXPECT_FALSE(connection_->TransactionActive());
    EXPECT_EQ(Value("SELECT COUNT(*) FROM LOOSE_ROWS"), "0");
    // The server stays held after an execute, until an open dataset is closed.
    EXPECT_TRUE(cds_->HasAppServer());
    cds_->Close();
    // Closing a dataset that was never opened keeps the server held.
    EXPECT_TRUE(cds_->HasAppServer());
}

TEST_F(CommandDataSetTest, RowChangedMeanwhileIsRefusedAndDropped) {
    Build();
    OpenWith("SELECT * FROM PRODUCT where PROD_ID = 'P2'");
    // Changes a column the edit below does not touch. The refusal that follows shows that the
    // update condition compares unedited columns too under the default update mode.
    Run("UPDATE PRODUCT SET NOW_QTY = 4 WHERE PROD_ID = 'P2'");
    cds_->BeginEdit();
    cds_->FieldNamed("PROD_NAME").SetVariantValue(TVariant("Earl Grey"));
    cds_->PostRecord();
    EXPECT_EQ(cds_->ApplyChanges(0), 1);
    ASSERT_EQ(refusals_.size(), 1u);
    EXPECT_EQ(refusals_[0].message, "Record not found or changed by another user");
    EXPECT_EQ(refusals_[0].kind, ukModify);
    // The handler returns the proposed raAbort, so the row is dropped and nothing is written.
    EXPECT_EQ(refusals_[0].proposed, raAbort);
    EXPECT_EQ(Value("SELECT PROD_NAME FROM PRODUCT WHERE PROD_ID = 'P2'"), "Black tea");
    EXPECT_FALSE(connection_->TransactionActive());
    // The refused change left the log: the next change on the same open dataset applies alone.
    EXPECT_EQ(cds_->ChangeCount(), 0);
    // Moves back to the P2 row for a second edit on the same open dataset.
    cds_->MoveFirst();
    cds_->BeginEdit();
    cds_->FieldNamed("PRICE").SetVariantValue(TVariant(std::int32_t{31}));
    cds_->PostRecord();
    // Restores NOW_QTY to the value the dataset read, so the condition of the new update matches
    // again.
    Run("UPDATE PRODUCT SET NOW_QTY = 3 WHERE PROD_ID = 'P2'");
    EXPECT_EQ(cds_->ApplyChanges(0), 0);
    EXPECT_EQ(Value("SELECT PRICE FROM PRODUCT WHERE PROD_ID = 'P2'"), "31");
    // The name is still "Black tea", because the refused edit was not sent again with the new one.
    EXPECT_EQ(Value("SELECT PROD_NAME FROM PRODUCT WHERE PROD_ID = 'P2'"), "Black tea");
}

TEST_F(CommandDataSetTest, DuplicateKeyInsertReportsTheDatabaseMessage) {
    Build();
    // Opens on a key with no row to get an empty dataset for the insert.
    OpenWith("SELECT * FROM PRODUCT where PROD_ID = 'P1x'");
    cds_->BeginInsert();
    // P1 exists already, so the insert breaks the primary key.
    cds_->FieldNamed("PROD_ID").SetVariantValue(TVariant("P1"));
    cds_->FieldNamed("PROD_NAME").SetVariantValue(TVariant("dup"));
    cds_->PostRecord();
    EXPECT_EQ(cds_->ApplyChanges(0), 1);
    ASSERT_EQ(refusals_.size(), 1u);
    // The database's own text reaches the handler, naming the constraint.
    EXPECT_NE(refusals_[0].message.find("PK_PRODUCT"), std::string::npos) << refusals_[0].message;
    EXPECT_EQ(refusals_[0].kind, ukInsert);
    EXPECT_EQ(Value("SELECT PROD_NAME FROM PRODUCT WHERE PROD_ID = 'P1'"), "綠茶");
    // The refused insert leaves the log.
    EXPECT_EQ(cds_->ChangeCount(), 0);
}

TEST_F(CommandDataSetTest, TwoIdenticalRowsRollBackAtOnce) {
    Build();
    Run("INSERT INTO LOOSE_ROWS VALUES ('A', 1)");
    // Two identical rows with no key: an update condition built from old values matches both.
    Run("INSERT INTO LOOSE_ROWS VALUES ('A', 1)");
    OpenWith("SELECT * FROM LOOSE_ROWS");
    ASSERT_EQ(cds_->RecordTotal(), 2);
    cds_->BeginEdit();
    cds_->FieldNamed("QTY").SetVariantValue(TVariant(std::int32_t{5}));
    cds_->PostRecord();
    // With maxErrors 0 the first error ends the apply.
    EXPECT_EQ(cds_->ApplyChanges(0), 1);
    ASSERT_EQ(refusals_.size(), 1u);
    EXPECT_EQ(refusals_[0].message, "Update affected more than 1 record.");
    // A sum of 2 means both rows still hold QTY 1, so the update that touched both was taken back.
    EXPECT_EQ(Value("SELECT SUM(QTY) FROM LOOSE_ROWS"), "2");
    EXPECT_FALSE(connection_->TransactionActive());
}

// When the transaction must outlive a failed row (failures tolerated, or the caller's own
// transaction), an update that matched two rows is taken back alone: nothing reported as applied
// is missing afterwards, and the caller's transaction and its work stay.
TEST_F(CommandDataSetTest, UpdateOfTwoRowsIsTakenBackAlone) {
    Build();
    Run("INSERT INTO LOOSE_ROWS VALUES ('A', 1)");
    Run("INSERT INTO LOOSE_ROWS VALUES ('A', 1)");
    Run("INSERT INTO LOOSE_ROWS VALUES ('B', 1)");
    // Descending order puts B first, then the two A rows.
    OpenWith("SELECT * FROM LOOSE_ROWS ORDER BY CODE DESC");
    cds_->BeginEdit();  // B
    cds_->FieldNamed("QTY").SetVariantValue(TVariant(std::int32_t{7}));
    cds_->PostRecord();
    cds_->MoveNext();  // one of the two A rows
    cds_->BeginEdit();
    cds_->FieldNamed("QTY").SetVariantValue(TVariant(std::int32_t{5}));
    cds_->PostRecord();
    cds_->BeginInsert();
    cds_->FieldNamed("CODE").SetVariantValue(TVariant(std::string("C")));
    cds_->FieldNamed("QTY").SetVariantValue(TVariant(std::int32_t{3}));
    cds_->PostRecord();
    // Three changes go in one apply: B to 7, one A to 5 (refused for matching two rows), and
    // insert C3. With -1 the apply continues past the refusal and commits.
    EXPECT_EQ(cds_->ApplyChanges(-1), 1);
    ASSERT_EQ(refusals_.size(), 1u);
    EXPECT_EQ(refusals_[0].message, "Update affected more than 1 record.");
    EXPECT_FALSE(connection_->TransactionActive());
    // B7 and C3 are written and both A rows still hold 1, so only the refused row was undone.
    EXPECT_EQ(Value("SELECT LIST(CODE || QTY, ',') FROM (SELECT CODE, QTY FROM LOOSE_ROWS ORDER BY 1, 2)"), "A1,A1,B7,C3");

    refusals_.clear();
    // Reopens on the A rows alone, which is what the helper's precondition needs.
    OpenWith("SELECT * FROM LOOSE_ROWS where CODE = 'A'");
    ASSERT_NO_FATAL_FAILURE(ApplyUpdateOfSharedRowsInCallersTransaction());
    // D4 comes from the caller's insert, which survived the refused update.
    EXPECT_EQ(Value("SELECT LIST(CODE || QTY, ',') FROM (SELECT CODE, QTY FROM LOOSE_ROWS ORDER BY 1, 2)"), "A1,A1,B7,C3,D4");
}

// Inside the caller's transaction a row's statement runs behind a savepoint only when it could
// touch several rows; an update or delete found by the whole of a unique index cannot.
TEST_F(CommandDataSetTest, RowSavepointOnlyWhereSeveralRowsCouldMatch) {
    // A table and a first row, with whether the apply should leave the savepoint APPLY_ROW in the
    // caller's transaction.
    struct Case {
        const char* what;
        const char* row;  // inserted first
        const char* select;
        bool savepoint;
    } cases[] = {
        {"primary key", nullptr, "SELECT * FROM PRODUCT where PROD_ID = 'P2'", false},
        {"unique column", "INSERT INTO CODED_ROWS VALUES ('A', 1)", "SELECT * FROM CODED_ROWS", false},
        {"unique column, old value null", "INSERT INTO CODED_ROWS VALUES (NULL, 1)", "SELECT * FROM CODED_ROWS", true},
        {"only a non-unique index", "INSERT INTO LOOSE_ROWS VALUES ('A', 1)", "SELECT * FROM LOOSE_ROWS", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture's SetUp runs once per TEST_F, so each case reseeds here before inserting its
        // own row.
        SetUp();
        if (c.row) Run(c.row);
        // Build comes after seeding and replaces the previous case's components.
        Build();
        refusals_.clear();
        OpenWith(c.select);
        cds_->BeginEdit();
        // PRODUCT rows are edited on NOW_QTY, and the other tables on QTY.
        cds_->FieldNamed(std::string(c.select).find("PRODUCT") != std::string::npos ? "NOW_QTY" : "QTY")
            .SetVariantValue(TVariant(std::int32_t{8}));
        cds_->PostRecord();
        // The transaction is the caller's, so the apply runs inside it and keeps it open.
        connection_->BeginTransaction(connection_->DefaultTransactionDesc());
        EXPECT_EQ(cds_->ApplyChanges(0), 0);
        EXPECT_TRUE(refusals_.empty());
        // Only a savepoint set by the apply can be gone back to.
        const std::string back =
            MessageOf([&] { connection_->ExecuteStatement("ROLLBACK TO SAVEPOINT APPLY_ROW", nullptr); });
        // If the rollback to the savepoint succeeds, the apply set one; the case's flag says
        // whether it should have.
        EXPECT_EQ(back == "(no error)", c.savepoint) << back;
        // Rolling back the whole transaction leaves no change behind for the next case.
        connection_->RollbackTransaction(connection_->DefaultTransactionDesc());
        // The components go before the next round's SetUp uses the shared store.
        owner_.reset();
    }
}

// A key set by hand on a column whose value several rows share: the update that matched them all
// is taken back alone, and the caller's transaction and its work stay.
TEST_F(CommandDataSetTest, HandSetKeyOverSharedValuesUndoesThatRowAlone) {
    // CODE is marked as key by hand. With the key-only update mode the update is found by CODE
    // alone, so it matches both A rows.
    Build({provider::poAllowCommandText}, "CODE");
    provider_->SetUpdateMode(provider::upWhereKeyOnly);
    Run("INSERT INTO LOOSE_ROWS VALUES ('A', 1)");
    Run("INSERT INTO LOOSE_ROWS VALUES ('A', 1)");
    Run("INSERT INTO LOOSE_ROWS VALUES ('B', 1)");
    OpenWith("SELECT * FROM LOOSE_ROWS where CODE = 'A'");
    ASSERT_NO_FATAL_FAILURE(ApplyUpdateOfSharedRowsInCallersTransaction());
    // B1 is untouched, both A rows keep 1, and D4 is the caller's insert.
    EXPECT_EQ(Value("SELECT LIST(CODE || QTY, ',') FROM (SELECT CODE, QTY FROM LOOSE_ROWS ORDER BY 1, 2)"), "A1,A1,B1,D4");
}

// The rows a trigger changes in other tables are not counted as rows the statement affected: an
// update or delete of one row reports one, so the rule above never mistakes it for several.
TEST_F(CommandDataSetTest, RowsChangedByTriggersAreNotCounted) {
    Build();
    // Each firing adds 1 to every TALLY row, so one firing changes three rows of another table.
    connection_->ExecuteStatement("CREATE OR ALTER TRIGGER WATCHED_TALLY FOR WATCHED AFTER UPDATE OR DELETE AS "
                                  "BEGIN UPDATE TALLY SET N = N + 1; END",
                                  nullptr);
    Run("DELETE FROM TALLY");
    Run("DELETE FROM WATCHED");
    // Three TALLY rows, so each firing raises SUM(N) by 3.
    for (int i = 0; i < 3; ++i) Run("INSERT INTO TALLY VALUES (0)");
    Run("INSERT INTO WATCHED VALUES ('W1', 1)");
    Run("INSERT INTO WATCHED VALUES ('W2', 2)");
    // The caller's transaction holds the direct statements and the apply alike until the commit
    // below.
    connection_->BeginTransaction(connection_->DefaultTransactionDesc());
    sql::TParams params;
    params.AddValue(TVariant("W1"), ftString);
    // One row is updated, and 1 is reported even though the trigger changed three TALLY rows.
    EXPECT_EQ(connection_->ExecuteStatement("UPDATE WATCHED SET QTY = 5 WHERE ID = ?", &params), 1);
    EXPECT_EQ(connection_->ExecuteStatement("DELETE FROM WATCHED WHERE ID = ?", &params), 1);
    OpenWith("SELECT * FROM WATCHED where ID = 'W2'");
    cds_->BeginEdit();
    cds_->FieldNamed("QTY").SetVariantValue(TVariant(std::int32_t{9}));
    cds_->PostRecord();
    // The apply's update of W2 fires the trigger a third time and is not refused for several rows.
    EXPECT_EQ(cds_->ApplyChanges(0), 0);
    EXPECT_TRUE(refusals_.empty());
    ASSERT_TRUE(connection_->TransactionActive());
    connection_->CommitTransaction(connection_->DefaultTransactionDesc());
    // 9 is three firings (update W1, delete W1, update W2) times three TALLY rows.
    EXPECT_EQ(Value("SELECT SUM(N) FROM TALLY"), "9");
    // W1 was deleted, and W2 has QTY 9.
    EXPECT_EQ(Value("SELECT LIST(ID || QTY) FROM WATCHED"), "W29");
}

// Rows compared with null or with a value, written or not, one table then another: each row
// runs the statement of its own shape.
TEST_F(CommandDataSetTest, RowsOfDifferentShapesEachRunTheirOwnStatement) {
    Build();
    // Edits one field of the current row and posts it as one logged change.
    const auto edit = [&](const char* field, const TVariant& value) {
        cds_->BeginEdit();
        cds_->FieldNamed(field).SetVariantValue(value);
        cds_->PostRecord();
    };
    const auto products = [&] {
        return Value("SELECT LIST(PROD_ID || ':' || COALESCE(TAX_TYPE, '-') || ':' || NOW_QTY || ':' || PROD_NAME, ',') "
                     "FROM (SELECT * FROM PRODUCT ORDER BY PROD_ID)");
    };
    // P1 is compared with a TAX_TYPE value and P2 and P3 with null, so the update statements
    // differ in shape.
    OpenWith("SELECT * FROM PRODUCT ORDER BY PROD_ID");  // P1 has a tax type, P2 and P3 none
    edit("NOW_QTY", TVariant(std::int32_t{11}));
    cds_->MoveNext();
    edit("NOW_QTY", TVariant(std::int32_t{12}));
    cds_->MoveNext();
    // P3 changes a different column than P1 and P2, which gives the statement another shape again.
    edit("PROD_NAME", TVariant("Oolong 2"));
    EXPECT_EQ(cds_->ApplyChanges(0), 0);
    EXPECT_EQ(products(), "P1:T:11:綠茶,P2:-:12:Black tea,P3:-:1:Oolong 2");

    OpenWith("SELECT * FROM LOOSE_ROWS");
    // An insert into another table, with QTY left unset.
    cds_->BeginInsert();
    cds_->FieldNamed("CODE").SetVariantValue(TVariant("L"));
    cds_->PostRecord();
    EXPECT_EQ(cds_->ApplyChanges(0), 0);

    OpenWith("SELECT * FROM PRODUCT ORDER BY PROD_ID");
    // P1 is written null where it was compared with 'T', and P2 is written 'X' where it was
    // compared with null.
    edit("TAX_TYPE", TVariant::Null());
    cds_->MoveNext();
    edit("TAX_TYPE", TVariant("X"));
    cds_->MoveNext();
    edit("NOW_QTY", TVariant(std::int32_t{13}));
    EXPECT_EQ(cds_->ApplyChanges(0), 0);
    EXPECT_TRUE(refusals_.empty());
    // Each row got its own change, and the others kept their values from the first pass.
    EXPECT_EQ(products(), "P1:-:11:綠茶,P2:X:12:Black tea,P3:-:13:Oolong 2");
    // COALESCE turns the null QTY into 0, so "L0" shows that the insert wrote CODE and left QTY
    // null.
    EXPECT_EQ(Value("SELECT CODE || COALESCE(QTY, 0) FROM LOOSE_ROWS"), "L0");
}

// Each row is seeded with NOW_QTY 0, 1, 2 and edited to 10, 11, 12, and the rows listed in failing
// are raised by 50 behind the dataset. Traced: with -1, P1 and P3 fail, P2 gets 11 and the rest
// commits. With 0, the first failure rolls back everything, so even after P1 and P2 were written,
// a failing P3 leaves 0 and 1. With 2, three failures exceed the limit and nothing is kept, while
// two failures stay within it and P2's 11 commits.
TEST_F(CommandDataSetTest, MaxErrorsDecidesHowFarAndWhetherToCommit) {
    struct Case {
        int maxErrors;
        std::vector<std::string> failing;  // rows changed behind the dataset's back
        int errors;
        const char* written;  // NOW_QTY of P1, P2, P3 afterwards
    } cases[] = {
        {-1, {"P1", "P3"}, 2, "50,11,52"},
        {0, {"P1", "P3"}, 1, "50,1,52"},
        {0, {"P3"}, 1, "0,1,52"},
        {2, {"P1", "P2", "P3"}, 3, "50,51,52"},
        {2, {"P1", "P3"}, 2, "50,11,52"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.maxErrors) + " with " + ::testing::PrintToString(c.failing.size()));
        SetUp();
        Run("UPDATE PRODUCT SET NOW_QTY = 0 WHERE PROD_ID = 'P1'");
        Run("UPDATE PRODUCT SET NOW_QTY = 1 WHERE PROD_ID = 'P2'");
        Run("UPDATE PRODUCT SET NOW_QTY = 2 WHERE PROD_ID = 'P3'");
        Build();
        refusals_.clear();
        OpenWith("SELECT * FROM PRODUCT ORDER BY PROD_ID");
        for (int i = 0; i < 3; ++i) {
            cds_->BeginEdit();
            cds_->FieldNamed("NOW_QTY").SetVariantValue(TVariant(std::int32_t{10 + i}));
            cds_->PostRecord();
            cds_->MoveNext();
        }
        // Makes the old values the dataset compares against stale for these rows only.
        for (const std::string& id : c.failing) Run("UPDATE PRODUCT SET NOW_QTY = 50 + NOW_QTY WHERE PROD_ID = '" + id + "'");
        EXPECT_EQ(cds_->ApplyChanges(c.maxErrors), c.errors);
        EXPECT_EQ(static_cast<int>(refusals_.size()), c.errors);
        EXPECT_EQ(Value("SELECT NOW_QTY FROM PRODUCT WHERE PROD_ID = 'P1'") + "," +
                      Value("SELECT NOW_QTY FROM PRODUCT WHERE PROD_ID = 'P2'") + "," +
                      Value("SELECT NOW_QTY FROM PRODUCT WHERE PROD_ID = 'P3'"),
                  c.written);
        // Whether it committed or rolled back, the apply ended its own transaction.
        EXPECT_FALSE(connection_->TransactionActive());
    }
}

TEST_F(CommandDataSetTest, ApplyInsideAnOpenTransactionLeavesItOpen) {
    Build();
    OpenWith("SELECT * FROM PRODUCT where PROD_ID = 'P3'");
    cds_->BeginEdit();
    cds_->FieldNamed("NOW_QTY").SetVariantValue(TVariant(std::int32_t{77}));
    cds_->PostRecord();
    connection_->BeginTransaction(connection_->DefaultTransactionDesc());
    // The apply writes into the caller's transaction and leaves it open.
    EXPECT_EQ(cds_->ApplyChanges(0), 0);
    EXPECT_TRUE(connection_->TransactionActive());
    connection_->RollbackTransaction(connection_->DefaultTransactionDesc());
    // The rollback undid the apply, so P3 keeps its seeded 1 rather than 77.
    EXPECT_EQ(Value("SELECT NOW_QTY FROM PRODUCT WHERE PROD_ID = 'P3'"), "1");
}

TEST_F(CommandDataSetTest, RejectedSelectArrivesTrimmedAndLeavesTheDataSetClosed) {
    Build();
    cds_->SetCommandText("SELECT * FROM NO_SUCH_TABLE");
    try {
        cds_->Open();
        FAIL() << "no error";
    } catch (const EOleException& e) {
        EXPECT_NE(e.Message().find("NO_SUCH_TABLE"), std::string::npos) << e.Message();
        const char last = e.Message().back();
        // The message carries the table name and ends on neither a period nor a space or control
        // character.
        EXPECT_TRUE(last != '.' && static_cast<unsigned char>(last) > ' ') << e.Message();
        // The fixed error code the failing open carries.
        EXPECT_EQ(static_cast<std::uint32_t>(e.ErrorCode()), 0x8000FFFFu);
    }
    EXPECT_FALSE(cds_->Active());
    EXPECT_FALSE(cds_->HasAppServer());
    // The failed open leaves nothing active or held.
    EXPECT_FALSE(sqlDataSet_->Active());
    // The same dataset opens normally after the failure.
    OpenWith("SELECT * FROM PRODUCT");
    EXPECT_EQ(cds_->RecordTotal(), 3);
}

TEST_F(CommandDataSetTest, RequiredFieldLeftNullIsRefusedAtPost) {
    Build();
    OpenWith("SELECT * FROM PRODUCT where PROD_ID = 'none'");
    cds_->BeginInsert();
    cds_->FieldNamed("PROD_NAME").SetVariantValue(TVariant("no key"));
    // PROD_ID is NOT NULL in the schema, so the field is required and the post is refused before
    // anything is logged.
    EXPECT_EQ(MessageOf([&] { cds_->PostRecord(); }), "Field 'PROD_ID' must have a value");
    // The record stays in insert state, so the caller can fill in the key and post again.
    EXPECT_EQ(cds_->State(), dsInsert);
    EXPECT_EQ(cds_->ChangeCount(), 0);
}

TEST_F(CommandDataSetTest, ProviderLookupAndProviderFailures) {
    Build();
    cds_->SetProviderName("NoSuchProvider");
    cds_->SetCommandText("SELECT * FROM PRODUCT");
    EXPECT_EQ(MessageOf([&] { cds_->Open(); }), "ClientDataSet2: Missing data provider or data packet");
    // Execute looks up the provider by name the same way open does.
    EXPECT_EQ(MessageOf([&] { cds_->ExecuteCommand(); }), "ClientDataSet2: Missing data provider or data packet");

    cds_->SetProviderName("DataSetProvider2");
    // Without poAllowCommandText the provider refuses any text the dataset sends.
    provider_->SetOptions({});
    EXPECT_EQ(MessageOf([&] { cds_->Open(); }), "CommandText changes are not allowed");
    EXPECT_FALSE(cds_->Active());

    provider_->SetOptions({provider::poAllowCommandText});
    provider_->SetDataSet(nullptr);
    // The option is back, but the provider now has no dataset to run the text on.
    EXPECT_EQ(MessageOf([&] { cds_->Open(); }), "Missing DataSet property");

    // The same text again changes nothing; parameters follow the markers of a new text.
    cds_->SetCommandText("SELECT * FROM PRODUCT where PROD_ID = :ID and NAME = ':NOT'");
    ASSERT_EQ(cds_->Params().size(), 1u);
    EXPECT_EQ(cds_->Params()[0].Name, "ID");
    cds_->Params()[0].Value = TVariant("P1");
    // Setting the same text again keeps the parameter and its value.
    cds_->SetCommandText("SELECT * FROM PRODUCT where PROD_ID = :ID and NAME = ':NOT'");
    EXPECT_EQ(cds_->Params()[0].Value, TVariant("P1"));
    // A name keeps its value in any letter case; a name the text repeats is one parameter.
    cds_->SetCommandText("SELECT * FROM PRODUCT where PROD_ID = :id or PROD_NAME = :Other or BARCODE = :ID");
    ASSERT_EQ(cds_->Params().size(), 2u);
    EXPECT_EQ(cds_->Params()[0].Name, "id");
    EXPECT_EQ(cds_->Params()[0].Value, TVariant("P1"));
    EXPECT_EQ(cds_->Params()[1].Name, "Other");
    EXPECT_TRUE(cds_->Params()[1].Value.IsNull());
    cds_->SetCommandText("SELECT * FROM PRODUCT");
    EXPECT_TRUE(cds_->Params().empty());
}

TEST_F(CommandDataSetTest, PacketCarriesFieldsKeysAndOrder) {
    Build();
    int recsOut = 0;
    TParamPacket params = TParamPacket::MakeNull();
    TVariant ownerData;
    // Asks the provider directly for every row (-1) with metadata, bypassing the command dataset.
    const std::vector<std::uint8_t> packet = provider_->GetRecords(
        -1, recsOut, kGetRecordsMetaData, "SELECT * FROM PRODUCT ORDER BY PROD_NAME", params, ownerData);
    EXPECT_EQ(recsOut, 3);
    EXPECT_FALSE(sqlDataSet_->Active());
    EXPECT_EQ(provider_->RecordsSent(), 0) << "all rows sent: the provider reset itself";

    std::unique_ptr<dsengine::IDSBase> base;
    ASSERT_EQ(dsengine::CreateDSBase(base), 0u);
    // The packet is loaded into a fresh engine base, which reads its field descriptions and
    // options.
    ASSERT_EQ(base->AppendData(packet.data(), packet.size(), true), 0u);
    std::vector<dsengine::DSFLDDesc> descs;
    ASSERT_EQ(base->GetFieldDescs(descs), 0u);
    ASSERT_EQ(descs.size(), 9u);
    // Field 0 means the dataset's own options, and fields from 1 are counted from PROD_ID.
    const auto param = [&](std::uint32_t field, const char* name) {
        std::string value;
        return base->GetOptParameter(field, name, value) == 0 ? value : std::string("(absent)");
    };
    EXPECT_EQ(std::string(descs[0].szName), "PROD_ID");
    EXPECT_TRUE(descs[0].iFldAttr & dsengine::fldAttrREQUIRED);
    EXPECT_EQ(param(1, "PROVFLAGS"), "7");
    // Field 2 (PROD_NAME) carries no PROVFLAGS entry.
    EXPECT_EQ(param(2, "PROVFLAGS"), "(absent)");
    EXPECT_EQ(descs[2].iFldSubType, dsengine::fldstFIXED);  // TAX_TYPE CHAR(1)
    EXPECT_EQ(descs[3].iFldType, dsengine::fldBCD);          // PRICE NUMERIC(9,2)
    EXPECT_EQ(descs[3].iUnits1, 10);  // the digits an INTEGER holds
    EXPECT_EQ(descs[3].iUnits2, 2);
    EXPECT_EQ(descs[8].iFldType, dsengine::fldBLOB);
    EXPECT_EQ(descs[8].iFldSubType, dsengine::fldstMEMO);
    // The key is field 1, and the default order is field 2, PROD_NAME, from the ORDER BY.
    EXPECT_EQ(param(0, "PRIMARY_KEY"), "1");
    EXPECT_EQ(param(0, "DEFAULT_ORDER"), "2");
    // A locale entry is present; its value is not checked.
    EXPECT_NE(param(0, "LCID"), "(absent)");
    // No disable-edits option is set, so the packet carries no such entry.
    EXPECT_EQ(param(0, "DISABLE_EDITS"), "(absent)");

    // Without ORDER BY the primary key gives the order; the clause is found in any letter case.
    for (const auto& [text, order] : {std::pair{"SELECT * FROM PRODUCT", "1"},
                                      std::pair{"SELECT * FROM PRODUCT order by PROD_NAME", "2"}}) {
        const std::vector<std::uint8_t> again =
            provider_->GetRecords(-1, recsOut, kGetRecordsMetaData, text, params, ownerData);
        std::unique_ptr<dsengine::IDSBase> read;
        ASSERT_EQ(dsengine::CreateDSBase(read), 0u);
        ASSERT_EQ(read->AppendData(again.data(), again.size(), true), 0u);
        std::string value;
        EXPECT_EQ(read->GetOptParameter(0, "DEFAULT_ORDER", value), 0u) << text;
        EXPECT_EQ(value, order) << text;
    }
}

// Packet after packet of one statement shape: each packet carries its own rows, and a changed
// option or another table changes what the packets describe.
TEST_F(CommandDataSetTest, RepeatedPacketsFollowOptionsAndTables) {
    Build();
    struct TRead {
        std::vector<dsengine::DSFLDDesc> descs;
        // Owns the engine base for one packet, together with its field descriptions.
        std::unique_ptr<dsengine::IDSBase> base;
        std::string Param(std::uint32_t field, const char* name) const {
            std::string value;
            return base->GetOptParameter(field, name, value) == 0 ? value : std::string("(absent)");
        }
    };
    const auto read = [&](const std::string& text, int expectedRows) {
        int recsOut = 0;
        TParamPacket params = TParamPacket::MakeNull();
        TVariant ownerData;
        const std::vector<std::uint8_t> packet =
            provider_->GetRecords(-1, recsOut, kGetRecordsMetaData, text, params, ownerData);
        EXPECT_EQ(recsOut, expectedRows) << text;
        TRead r;
        EXPECT_EQ(dsengine::CreateDSBase(r.base), 0u);
        EXPECT_EQ(r.base->AppendData(packet.data(), packet.size(), true), 0u) << text;
        EXPECT_EQ(r.base->GetFieldDescs(r.descs), 0u);
        return r;
    };
    for (const char* key : {"P1", "P2", "P9"}) {
        // P9 has no row, so 0 rows are expected, while P1 and P2 have one each.
        const TRead r = read(std::string("SELECT * FROM PRODUCT where PROD_ID = '") + key + "'", key[1] == '9' ? 0 : 1);
        ASSERT_EQ(r.descs.size(), 9u) << key;
        EXPECT_EQ(r.Param(0, "PRIMARY_KEY"), "1") << key;
        EXPECT_EQ(r.Param(1, "PROVFLAGS"), "7") << key;
        EXPECT_EQ(r.Param(0, "READONLY"), "(absent)") << key;
    }
    provider_->SetOptions({provider::poAllowCommandText, provider::poReadOnly});
    // poReadOnly shows up in the very next packet as READONLY TRUE.
    EXPECT_EQ(read("SELECT * FROM PRODUCT where PROD_ID = 'P3'", 1).Param(0, "READONLY"), "TRUE");
    provider_->SetOptions({provider::poAllowCommandText});
    // With the option removed, the next packet drops the entry again, so options are read for each
    // packet.
    EXPECT_EQ(read("SELECT * FROM PRODUCT where PROD_ID = 'P2'", 1).Param(0, "READONLY"), "(absent)");

    const TRead loose = read("SELECT * FROM LOOSE_ROWS where CODE = 'A'", 0);
    ASSERT_EQ(loose.descs.size(), 2u);
    EXPECT_EQ(std::string(loose.descs[0].szName), "CODE");
    // LOOSE_ROWS has no primary key, so neither the dataset-level key nor field flags appear.
    EXPECT_EQ(loose.Param(0, "PRIMARY_KEY"), "(absent)");
    EXPECT_EQ(loose.Param(1, "PROVFLAGS"), "(absent)");
    const TRead back = read("SELECT * FROM PRODUCT where PROD_ID = 'P1'", 1);
    // Back on PRODUCT, the key entry returns and the layout has nine fields again.
    EXPECT_EQ(back.Param(0, "PRIMARY_KEY"), "1");
    EXPECT_EQ(std::string(back.descs[8].szName), "NOTE");
}

// The provider's answer to a refused row: one error row with the six error columns and the row's
// current values read back from the database where they differ from the old ones.
TEST_F(CommandDataSetTest, ErrorPacketCarriesTheFailureAndCurrentValues) {
    Build();
    OpenWith("SELECT * FROM PRODUCT where PROD_ID = 'P2'");
    cds_->BeginEdit();
    cds_->FieldNamed("PROD_NAME").SetVariantValue(TVariant("Assam"));
    cds_->PostRecord();
    // Changes a column the edit did not touch, so the provider finds the row changed.
    Run("UPDATE PRODUCT SET NOW_QTY = 42 WHERE PROD_ID = 'P2'");
    std::vector<std::uint8_t> delta;
    // The delta is taken from the dataset's engine and handed to the provider directly, so the
    // command dataset does not reconcile it.
    ASSERT_EQ(cds_->DSBase()->GetDelta(delta), 0u);
    int errorCount = 0;
    TVariant ownerData;
    // -1 places no limit on errors, and the error packet comes back as bytes.
    const std::vector<std::uint8_t> errors = provider_->ApplyUpdates(delta, -1, errorCount, ownerData);
    EXPECT_EQ(errorCount, 1);
    EXPECT_FALSE(connection_->TransactionActive());
    ASSERT_FALSE(errors.empty());

    std::unique_ptr<dsengine::IDSBase> base;
    std::unique_ptr<dsengine::IDSCursor> cursor;
    ASSERT_EQ(dsengine::CreateDSBase(base), 0u);
    ASSERT_EQ(base->AppendData(errors.data(), errors.size(), true), 0u);
    ASSERT_EQ(dsengine::CreateDSCursor(cursor), 0u);
    ASSERT_EQ(cursor->InitCursor(base.get()), 0u);
    std::uint32_t count = 0, size = 0;
    ASSERT_EQ(cursor->GetRecordCount(count), 0u);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(cursor->GetProp(dsengine::curpropRECORDSIZE, size), 0u);
    std::vector<std::uint8_t> record(size);
    // The cursor starts before the first record, so one step lands on the error row.
    ASSERT_EQ(cursor->MoveRelative(1), 0u);
    ASSERT_EQ(cursor->GetCurrentRecord(record.data()), 0u);
    std::vector<dsengine::DSFLDDesc> descs;
    ASSERT_EQ(base->GetFieldDescs(descs), 0u);
    // Field numbers are 1-based, matching GetField, and 0 is returned for a name not found.
    const auto fieldNo = [&](const std::string& name) {
        for (std::size_t i = 0; i < descs.size(); ++i)
            if (name == descs[i].szName) return static_cast<std::uint32_t>(i + 1);
        return 0u;
    };
    // -1 stands for a blank field, so a column with no conflict value reads -1.
    const auto intOf = [&](const std::string& name) {
        std::int32_t v = -1;
        std::uint32_t blank = 0;
        cursor->GetField(record.data(), fieldNo(name), &v, blank);
        return blank == dsengine::BLANK_NONE ? v : -1;
    };
    // A zeroed buffer large enough for the message, so the text is terminated.
    std::vector<char> text(2048, 0);
    std::uint32_t blank = 0;
    ASSERT_EQ(cursor->GetField(record.data(), fieldNo("ERROR_MESSAGE"), text.data(), blank), 0u);
    EXPECT_STREQ(text.data(), "Record not found or changed by another user");
    EXPECT_EQ(intOf("ERROR_RECORDNO"), 2);  // the modified row, after its old-values row
    EXPECT_EQ(intOf("ERROR_RESPONSE"), 1);  // rrSkip + 1 with no limit
    EXPECT_EQ(intOf("ERROR_CATEGORY"), 1);
    EXPECT_EQ(intOf("ERROR_ERRORCODE"), 1);
    // 42 is the value set behind the dataset, read back from the database.
    EXPECT_EQ(intOf("NOW_QTY"), 42) << "the current value read back";
    EXPECT_EQ(intOf("PRICE") , -1) << "unchanged values are not conflict values";
}

TEST_F(CommandDataSetTest, ReadOnlyProviderRefusesTheWholeApply) {
    Build({provider::poAllowCommandText, provider::poReadOnly});
    OpenWith("SELECT * FROM PRODUCT where PROD_ID = 'P1'");
    // The read-only provider marks the packet, and the dataset refuses the edit itself.
    EXPECT_EQ(MessageOf([&] { cds_->BeginEdit(); }), "ClientDataSet2: Cannot modify a read-only dataset");
    provider_->SetOptions({provider::poAllowCommandText});
    OpenWith("SELECT * FROM PRODUCT where PROD_ID = 'P1'");
    cds_->BeginEdit();
    cds_->FieldNamed("NOW_QTY").SetVariantValue(TVariant(std::int32_t{8}));
    cds_->PostRecord();
    // Read-only is set again after the edit is logged, so only the apply meets it.
    provider_->SetOptions({provider::poAllowCommandText, provider::poReadOnly});
    // The provider refuses the whole apply with an exception, so the reconcile handler is not
    // involved.
    EXPECT_EQ(MessageOf([&] { cds_->ApplyChanges(0); }), "Cannot apply updates to a ReadOnly provider");
    EXPECT_FALSE(connection_->TransactionActive());
    EXPECT_EQ(cds_->ChangeCount(), 1) << "the change stays for a later apply";
    EXPECT_EQ(Value("SELECT NOW_QTY FROM PRODUCT WHERE PROD_ID = 'P1'"), "7");
}

TEST_F(CommandDataSetTest, FailingReconcileHandlerAbortsTheRowWithoutRaising) {
    Build();
    // A handler that throws instead of returning an action.
    cds_->SetOnReconcileError([](TCommandDataSet&, EReconcileError&, TUpdateKind, TReconcileAction) -> TReconcileAction {
        throw EDatabaseError("handler broke");
    });
    OpenWith("SELECT * FROM PRODUCT where PROD_ID = 'x'");
    cds_->BeginInsert();
    // P3 exists already, so the insert is refused and the handler is called.
    cds_->FieldNamed("PROD_ID").SetVariantValue(TVariant("P3"));
    cds_->PostRecord();
    // The handler's exception does not escape the apply: one error is returned and its text kept
    // in ReconcileHandlerError.
    EXPECT_EQ(cds_->ApplyChanges(0), 1);
    EXPECT_EQ(cds_->ReconcileHandlerError(), "handler broke");
    // The refused row is dropped from the log all the same.
    EXPECT_EQ(cds_->ChangeCount(), 0);
}

TEST_F(CommandDataSetTest, ReconcileHandlerThatClosesTheDatasetClosesItOnceReconciled) {
    Build();
    int calls = 0;
    // Closes the dataset from inside the handler, while the apply is still reconciling.
    cds_->SetOnReconcileError([&calls](TCommandDataSet& ds, EReconcileError&, TUpdateKind, TReconcileAction action) {
        ++calls;
        ds.Close();
        return action;
    });
    OpenWith("SELECT * FROM PRODUCT where PROD_ID = 'x'");
    // Inserting P2 and P3 breaks the key, while P9 is new.
    for (const char* id : {"P2", "P9", "P3"}) {  // P2 and P3 exist already
        cds_->BeginInsert();
        cds_->FieldNamed("PROD_ID").SetVariantValue(TVariant(id));
        cds_->PostRecord();
    }
    // With -1 all three rows are tried: two errors, two handler calls, and P9 committed.
    EXPECT_EQ(cds_->ApplyChanges(-1), 2);
    EXPECT_EQ(calls, 2);
    // The close requested in the handler takes effect once reconciling is done, without an error
    // recorded.
    EXPECT_FALSE(cds_->Active());
    EXPECT_TRUE(cds_->ReconcileHandlerError().empty());
    // 4 is the three seeded products plus P9.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM PRODUCT"), "4");
    OpenWith("SELECT * FROM PRODUCT where PROD_ID = 'P9'");
    EXPECT_EQ(cds_->RecordTotal(), 1);
}

TEST_F(CommandDataSetTest, ServerHeldAfterItsProviderWentFailsCleanly) {
    Build();
    OpenWith("SELECT * FROM PRODUCT where PROD_ID = 'P1'");
    cds_->BeginEdit();
    cds_->FieldNamed("NOW_QTY").SetVariantValue(TVariant(std::int32_t{8}));
    cds_->PostRecord();
    owner_->RemoveComponent(*provider_).reset();
    provider_ = nullptr;
    // Unlike a failed provider lookup at open, this message carries no dataset name.
    EXPECT_EQ(MessageOf([&] { cds_->ApplyChanges(0); }), "Missing data provider or data packet");
    // The reset call at close reports the same; the dataset is closed all the same.
    EXPECT_EQ(MessageOf([&] { cds_->Close(); }), "Missing data provider or data packet");
    // The close still completes despite the error.
    EXPECT_FALSE(cds_->Active());
    EXPECT_FALSE(cds_->HasAppServer());
    // The change was never written, so P1 keeps 7.
    EXPECT_EQ(Value("SELECT NOW_QTY FROM PRODUCT WHERE PROD_ID = 'P1'"), "7");
}

TEST_F(CommandDataSetTest, PacketOptionsReachTheCommandDataSet) {
    // The disable options travel in the packet to the command dataset.
    Build({provider::poAllowCommandText, provider::poDisableEdits, provider::poDisableInserts});
    OpenWith("SELECT * FROM PRODUCT where PROD_ID = 'P1'");
    EXPECT_TRUE(cds_->EditsDisabled());
    EXPECT_EQ(MessageOf([&] { cds_->BeginEdit(); }), "ClientDataSet2: Modifications are not allowed");
    // Inserts are refused with their own message, separate from edits.
    EXPECT_EQ(MessageOf([&] { cds_->BeginInsert(); }), "ClientDataSet2: Inserts are not allowed");
}

}  // namespace
}  // namespace tarnwick
