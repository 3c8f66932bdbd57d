/*
 * Runs SQL text through a driver command and a forward-only cursor, and turns the cursor's columns
 * into field definitions, field values and blob data. Preparing is a fixed order:
 * SetPrepared(true) releases any old statement, picks or clones a driver connection, makes and
 * prepares the command, and swallows a failure. CheckPrepareOutcome then raises it from
 * lastError_, and ExecutePrepared binds the parameters and makes the cursor. ReleaseStatement
 * resets all of this shared state, including field-definition validity and the loaded index
 * definitions. The connection's ExecuteStatement runs one-off statements on a command the
 * connection keeps, and falls back to a temporary dataset of this class.
 */
#include "data/sql/CustomSQLDataSet.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/DatabaseError.h"
#include "base/Text.h"
#include "data/sql/DriverError.h"
#include "data/sql/ParamMarkers.h"
#include "data/sql/SQLScanner.h"

namespace tarnwick::sql {

using namespace sqlfb;

namespace {

// Every byte at or below space, control characters included, is cut from both ends; the unsigned
// comparison keeps bytes above 127.
std::string Trimmed(std::string_view text) {
    std::size_t start = 0, end = text.size();
    while (start < end && static_cast<unsigned char>(text[start]) <= ' ') ++start;
    while (end > start && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
    return std::string(text.substr(start, end - start));
}

// The integer of a trimmed parameter value, or nothing when it is empty or no integer.
std::optional<int> IntegerOf(std::string_view value) {
    const std::string text = Trimmed(value);
    if (text.empty()) return std::nullopt;
    int out = 0;
    const char* begin = text.data();
    // from_chars refuses a leading "+", so it is stepped over: " +12 " gives 12, "-5" gives -5,
    // "12x" gives nothing because the parse must reach the end, and a lone "+" fails.
    if (*begin == '+') ++begin;
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), out);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return out;
}

// Hands the first `count` of `params` to `command` at positions 1, 2, ... (a parameter of
// unknown direction goes in); answers the code of the first value the command refuses, or
// kSQLSuccess. `value` is room for one value, reused.
SQLResult SetParameters(ISQLCommand& command, const TParams& params, int count, TParamDriverValue& value) {
    // Parameters go in at positions 1 to count. A null value passes no buffer and a null indicator
    // of 1.
    for (int i = 0; i < count; ++i) {
        const TParam& param = params[i];
        ParamDriverValue(param, value);
        const TParamType type = param.ParamType() == ptUnknown ? ptInput : param.ParamType();
        const SQLResult code = command.SetParameter(
            static_cast<std::uint16_t>(i + 1), 0, static_cast<std::uint16_t>(type), value.LogType, value.SubType,
            value.Precision, value.Scale, value.Length, value.IsNull ? nullptr : value.Buffer.data(),
            value.IsNull ? 1 : 0);
        // Stops at the first refused value; the parameters before it stay set on the command.
        if (code != kSQLSuccess) return code;
    }
    return kSQLSuccess;
}

// The rowset size used when the connection's rowset text is empty or not an integer.
constexpr int kDefaultRowsetSize = 20;

}  // namespace

TCustomSQLDataSet::TCustomSQLDataSet(TComponent* owner) : TDataSet(owner) {}

TCustomSQLDataSet::~TCustomSQLDataSet() {
    try {
        Close();
    } catch (...) {
        // A destructor cannot report; the statement is released below either way.
    }
    // Runs even when Close threw, so the command and any clone connection are freed in every case.
    ReleaseStatement();
    if (connection_ != nullptr) connection_->UnregisterClient(this);
}

void TCustomSQLDataSet::SetSQLConnection(TSQLConnection* connection) {
    if (connection == connection_) return;
    // Switching the connection is allowed only while closed; the prepared statement is dropped
    // because its command came from the old connection's driver connection.
    CheckInactive();
    ReleaseStatement();
    if (connection_ != nullptr) connection_->UnregisterClient(this);
    connection_ = connection;
    if (connection_ == nullptr) return;
    connection_->RegisterClient(this);
    // Only a blob size of zero is filled from the connection's BlobSize parameter. An absent or
    // non-integer value gives -1, and a non-zero result is kept when the connection changes later.
    if (maxBlobSize_ == 0) maxBlobSize_ = IntegerOf(connection_->ParamValue("BlobSize")).value_or(-1);
}

void TCustomSQLDataSet::SetCommandType(TSQLCommandType type) {
    // Changing the command type also drops the prepared statement, which was made for the old
    // type.
    if (type == commandType_) return;
    CheckInactive();
    ReleaseStatement();
    commandType_ = type;
}

void TCustomSQLDataSet::CheckInactive() const {
    if (Active()) Error("Cannot perform this operation on an open dataset");
}

void TCustomSQLDataSet::EnsureConnection() const {
    if (connection_ == nullptr)
        throw EDatabaseError("SQLConnection property required for this operation");
}

// ---------------------------------------------------------------------------------------------
// Errors

void TCustomSQLDataSet::SQLError(SQLResult code, TErrorSource source) const {
    // Picks the driver object whose server text goes with the error; eSourceNone adds no server
    // text.
    std::string serverPart;
    if (source == TErrorSource::eSourceCommand) serverPart = ServerDriverErrorText(command_.get());
    else if (source == TErrorSource::eSourceCursor) serverPart = ServerDriverErrorText(cursor_.get());
    else if (source == TErrorSource::eSourceConnection) serverPart = ServerDriverErrorText(driverConnection_);
    // The earlier message is handed in, so lastError_ holds the combined text. CheckPrepareOutcome
    // later raises it when a swallowed prepare failure left no command. This method always throws.
    lastError_ = AssembleDriverError(code, StaticDriverErrorText(code), serverPart, lastError_);
    throw EDatabaseError(lastError_);
}

// ---------------------------------------------------------------------------------------------
// Statement life cycle

void TCustomSQLDataSet::ChooseDriverConnection() {
    TSQLConnection& connection = *connection_;
    // A clone is used only when the connection limits statements per connection, that limit is
    // reached, no transaction is active and AutoClone is on.
    const bool needClone = connection.MaxStmtsPerConn() > 0 &&
                           connection.ActiveStatements() >= connection.MaxStmtsPerConn() &&
                           !connection.TransactionActive() && connection.AutoClone();
    if (needClone) {
        // cloneConnection_ owns the clone, and the driver connection is taken from it;
        // ReleaseStatement frees both.
        cloneConnection_ = connection.CloneConnection();
        driverConnection_ = cloneConnection_->DriverConnection();
    } else {
        driverConnection_ = connection.DriverConnection();
    }
    // The active-statement count goes back to zero after either choice, so the test above sees at
    // most the single increment PrepareStatement adds for a SELECT.
    connection.SetActiveStatements(0);
}

void TCustomSQLDataSet::AllocateStatement() {
    // Cleared so that a failure of this allocation is reported without text from an earlier
    // statement.
    lastError_.clear();
    EnsureConnection();
    // Any earlier command and cursor are released first; this also marks the field definitions and
    // index definitions as stale.
    ReleaseStatement();
    ChooseDriverConnection();
    if (commandText_.empty()) Error("No SQL statement available");
    // A missing driver connection is reported as an invalid handle with no server text.
    if (driverConnection_ == nullptr) SQLError(kSQLInvalidHandle, TErrorSource::eSourceNone);

    ISQLCommand* made = nullptr;
    const SQLResult code = driverConnection_->GetSQLCommand(&made);
    // The pointer is owned even when the call failed, so a command that was made still supplies
    // server error text and is freed on release.
    command_.reset(made);
    if (code != kSQLSuccess) SQLError(code, command_ ? TErrorSource::eSourceCommand : TErrorSource::eSourceNone);

    // A rowset text of "50" gives 50; an empty or non-numeric text gives 20.
    const int rowset = IntegerOf(connection_->RowsetSizeText()).value_or(kDefaultRowsetSize);
    command_->SetOption(kCommRowsetSize, rowset);
    // A transaction id is set only when transactionLevel_ is positive.
    if (transactionLevel_ > 0) command_->SetOption(kCommTransactionId, transactionLevel_);

    // Marks the command as open so ReleaseStatement and InternalClose close it.
    statementOpen_ = true;
    // Built only while empty, and later allocations reuse it. Parameter markers are rewritten with
    // the connection's quote character only when the dataset has parameters.
    if (nativeCommand_.empty())
        nativeCommand_ = params_.Empty() ? commandText_ : ReplaceParamMarkers(commandText_, connection_->QuoteChar());
}

std::uint16_t TCustomSQLDataSet::ParamCount() {
    // -1 means not yet counted; ReleaseStatement sets it back to -1, so each new statement counts
    // again.
    if (paramCount_ < 0) paramCount_ = params_.Count();
    return static_cast<std::uint16_t>(paramCount_);
}

void TCustomSQLDataSet::PrepareStatement() {
    if (commandText_.empty()) Error("No SQL statement available");
    // A SELECT raises the active-statement count before the connection is chosen. With
    // MaxStmtsPerConn 1 and a count of 0 the count becomes 1 and reaches the limit, so outside a
    // transaction and with AutoClone on, ChooseDriverConnection clones, then sets the count back
    // to 0.
    if (StartsWithSelect(commandText_)) connection_->SetActiveStatements(connection_->ActiveStatements() + 1);
    AllocateStatement();
    // Tells the driver whether the text names a stored procedure; a refusal is raised with the
    // command's server text.
    const SQLResult option = command_->SetOption(kCommStoredProc, commandType_ == ctStoredProc ? 1 : 0);
    if (option != kSQLSuccess) SQLError(option, TErrorSource::eSourceCommand);
    const std::string text = PrepareText();
    const SQLResult code = command_->Prepare(text.c_str(), ParamCount());
    if (code != kSQLSuccess) SQLError(code, TErrorSource::eSourceCommand);
}

void TCustomSQLDataSet::SetPrepared(bool prepared) {
    if (!prepared) {
        // Before the command is released, its rows-affected count is saved, but only after a
        // successful prepare and while checkRowsAffected_ is set. A failed query leaves
        // rowsAffected_ as it was.
        if (prepared_ && checkRowsAffected_ && command_) {
            std::uint32_t rows = 0;
            if (command_->GetRowsAffected(&rows) == kSQLSuccess) rowsAffected_ = static_cast<int>(rows);
        }
        ReleaseStatement();
        if (connection_ != nullptr) connection_->CloseIfIdle();
        return;
    }
    // Preparing requires a connected connection even when the statement is already prepared.
    EnsureConnection();
    connection_->EnsureConnected();
    if (prepared_) return;
    // -1 means no count has been read yet for this statement.
    rowsAffected_ = -1;
    checkRowsAffected_ = true;
    // The outcome is judged by CheckPrepareOutcome from the last error text, which must describe
    // this attempt: a message kept from an earlier statement would name the wrong failure.
    lastError_.clear();
    // A failure here is not raised: the statement is released and command_ stays null, which
    // CheckPrepareOutcome turns into an exception carrying lastError_.
    try {
        PrepareStatement();
        prepared_ = true;
    } catch (const std::exception&) {
        ReleaseStatement();
    }
}

void TCustomSQLDataSet::CheckPrepareOutcome() const {
    // Messages go in this order: the driver's own text when one was recorded; "Table/Procedure not
    // found" for a non-query type without sort field names; otherwise the generic message.
    if (command_) return;
    if (!lastError_.empty()) throw EDatabaseError(lastError_);
    if (commandType_ != ctQuery && sortFieldNames_.empty()) throw EDatabaseError("Table/Procedure not found");
    throw EDatabaseError("Unable to execute Query");
}

void TCustomSQLDataSet::ReleaseStatement() {
    // The cursor is freed before its command is closed, because the cursor was made by that
    // command.
    cursor_.reset();
    if (command_ && statementOpen_) command_->Close();
    statementOpen_ = false;
    command_.reset();
    driverConnection_ = nullptr;
    cloneConnection_.reset();
    prepared_ = false;
    // Field definitions and index definitions are marked stale here, so the next open and the next
    // IndexDefs call rebuild them.
    paramCount_ = -1;
    fieldDefsValid_ = false;
    indexDefs_.clear();
    indexDefsLoaded_ = false;
    indexTable_.clear();
}

std::vector<std::string> SplitFieldNames(const std::string& list) {
    // Splits at ";" and drops empty parts without trimming. "a;;b;" gives {"a","b"}, an empty list
    // gives {}, and "a; b" gives {"a"," b"}.
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = list.find(';', start);
        const std::string part = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty()) out.push_back(part);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

void TCustomSQLDataSet::BindParams(const TParams& params) {
    TParamDriverValue value;
    // Every parameter of the list is bound; the command must already be prepared.
    const SQLResult code = SetParameters(*command_, params, params.Count(), value);
    // The statement refused the value, so the statement holds the reason.
    if (code != kSQLSuccess) SQLError(code, TErrorSource::eSourceCommand);
}

void TCustomSQLDataSet::ExecutePrepared(std::unique_ptr<ISQLCursor>& cursor) {
    // Parameters are bound again on every execution, so InternalFirst's re-run sends the current
    // values.
    if (!params_.Empty()) BindParams(params_);
    ISQLCursor* made = nullptr;
    const SQLResult code = command_->Execute(&made);
    // The cursor is owned even when Execute failed, so a half-made cursor is still freed.
    cursor.reset(made);
    if (code != kSQLSuccess) SQLError(code, TErrorSource::eSourceCommand);
    statementOpen_ = true;
}

int TCustomSQLDataSet::RunSQL(bool direct) {
    CheckInactive();
    EnsureConnection();
    connection_->EnsureConnected();
    // A failure before the count is read leaves 0 here, not the previous count.
    rowsAffected_ = 0;
    std::unique_ptr<ISQLCursor> cursor;
    // Runs on return and on throw alike. A run that produced a cursor, or a direct run, releases
    // the whole statement; otherwise the command is only closed and stays prepared.
    struct Afterwards {
        TCustomSQLDataSet& self;
        std::unique_ptr<ISQLCursor>& cursor;
        bool direct;
        ~Afterwards() {
            if (cursor || direct) {
                cursor.reset();
                self.ReleaseStatement();
                return;
            }
            // No result: the statement stays prepared for the next run of the same text.
            if (self.command_) self.command_->Close();
            self.statementOpen_ = false;
        }
    } afterwards{*this, cursor, direct};

    // A direct run makes a fresh command and executes commandText_ as written: nativeCommand_ is
    // not used and no parameters are bound.
    if (direct) {
        AllocateStatement();
        ISQLCursor* made = nullptr;
        const SQLResult code = command_->ExecuteImmediate(commandText_.c_str(), &made);
        cursor.reset(made);
        if (code != kSQLSuccess) SQLError(code, TErrorSource::eSourceCommand);
    } else {
        // SetPrepared swallows a prepare failure, and CheckPrepareOutcome raises it here.
        SetPrepared(true);
        CheckPrepareOutcome();
        ExecutePrepared(cursor);
    }
    std::uint32_t rows = 0;
    // The count is read before Afterwards closes or releases the command.
    const SQLResult code = command_->GetRowsAffected(&rows);
    if (code != kSQLSuccess) SQLError(code, TErrorSource::eSourceCommand);
    rowsAffected_ = static_cast<int>(rows);
    return rowsAffected_;
}

// ---------------------------------------------------------------------------------------------
// ExecuteStatement of the connection. Statements run on a command the connection keeps; a clone
// connection or a missing driver connection take the way of a dataset of its own.

int TSQLConnection::ExecuteStatementAlone(const std::string& sql, TParams* params) {
    // A temporary dataset on this connection makes its own command; its destructor unregisters it
    // and frees the command.
    TCustomSQLDataSet statement(nullptr);
    statement.SetSQLConnection(this);
    EnsureConnected();
    TBusyCursor busy;
    SetConnectionState(TConnectionState::csStateExecuting);
    // The connection goes back to the open state whether this returns or throws.
    struct RestoreState {
        TSQLConnection& connection;
        ~RestoreState() { connection.SetConnectionState(TConnectionState::csStateOpen); }
    } restore{*this};

    const bool withParams = params != nullptr && !params->Empty();
    // Markers are rewritten only when parameters are given, and count stays 0 without them so
    // nothing is bound.
    const std::string text = withParams ? ReplaceParamMarkers(sql, QuoteChar()) : sql;
    const auto count = static_cast<std::uint16_t>(withParams ? params->Count() : 0);
    statement.SetCommandTextRaw(text);
    statement.AllocateStatement();
    ISQLCommand* command = statement.command_.get();
    // nativeCommand_ was filled by AllocateStatement from the text set just above.
    SQLResult code = command->Prepare(statement.nativeCommand_.c_str(), count);
    if (code != kSQLSuccess) RaiseDriverError(code, TErrorSource::eSourceCommand, command);
    if (count > 0) statement.BindParams(*params);

    ISQLCursor* made = nullptr;
    code = command->Execute(&made);
    // The cursor is freed when this returns; only the rows-affected count is answered.
    std::unique_ptr<ISQLCursor> cursor(made);
    if (code != kSQLSuccess) RaiseDriverError(code, TErrorSource::eSourceCommand, command);
    std::uint32_t rows = 0;
    code = command->GetRowsAffected(&rows);
    if (code != kSQLSuccess) RaiseDriverError(code, TErrorSource::eSourceCommand, command);
    return static_cast<int>(rows);
}

int TSQLConnection::ExecuteStatement(const std::string& sql, TParams* params) {
    EnsureConnected();
    // What a dataset's statement would do first: a clone connection when this one is taken.
    const bool needClone = MaxStmtsPerConn() > 0 && ActiveStatements() >= MaxStmtsPerConn() &&
                           !TransactionActive() && AutoClone();
    ISQLConnection* const driverConnection = DriverConnection();
    // Empty text, a connection that would need a clone, or a missing driver connection take the
    // temporary-dataset way.
    if (needClone || driverConnection == nullptr || sql.empty()) return ExecuteStatementAlone(sql, params);
    // Resets the active-statement count as ChooseDriverConnection does on a dataset's way.
    SetActiveStatements(0);

    TBusyCursor busy;
    SetConnectionState(TConnectionState::csStateExecuting);
    struct Afterwards {
        TSQLConnection& connection;
        ~Afterwards() {
            connection.SetConnectionState(TConnectionState::csStateOpen);
            // The statement goes back to the driver as a freed command's would; a command that
            // failed is not used again.
            if (std::uncaught_exceptions() > exceptions) connection.DropRunner();
            else if (connection.runner_.Command)
                (void)connection.runner_.Command->SetOption(kCommReleaseStatement, 1);
        }
        int exceptions = std::uncaught_exceptions();
    } afterwards{*this};

    TStatementRunner& run = runner_;
    // The kept command is reused only while it belongs to the same driver connection; otherwise it
    // is dropped and a new one is made.
    if (!run.Command || run.Owner != driverConnection) {
        DropRunner();
        ISQLCommand* made = nullptr;
        const SQLResult code = driverConnection->GetSQLCommand(&made);
        std::unique_ptr<ISQLCommand> command(made);
        // If no command can be made, the temporary-dataset way is taken. Afterwards then finds no
        // kept command to release.
        if (code != kSQLSuccess || !command) return ExecuteStatementAlone(sql, params);
        run.Command = std::move(command);
        run.Owner = driverConnection;
    }
    // The value buffer is made once and reused by every later call.
    if (!run.Value) run.Value = std::make_unique<TParamDriverValue>();
    ISQLCommand* const command = run.Command.get();

    const std::string& rowsetText = RowsetSizeText();
    // The rowset text is parsed again only when it differs from the text cached with the runner.
    if (!run.RowsetKnown || rowsetText != run.RowsetText) {
        run.Rowset = IntegerOf(rowsetText).value_or(kDefaultRowsetSize);
        run.RowsetText = rowsetText;
        run.RowsetKnown = true;
    }
    command->SetOption(kCommRowsetSize, run.Rowset);

    const bool withParams = params != nullptr && !params->Empty();
    // The rewritten text is cached with its SQL and quote character and rebuilt only when either
    // changes.
    if (withParams && (sql != run.Sql || QuoteChar() != run.Quote)) {
        run.Text = ReplaceParamMarkers(sql, QuoteChar());
        run.Sql = sql;
        run.Quote = QuoteChar();
    }
    const std::string& text = withParams ? run.Text : sql;
    const auto count = static_cast<std::uint16_t>(withParams ? params->Count() : 0);
    SQLResult code = command->Prepare(text.c_str(), count);
    if (code != kSQLSuccess) RaiseDriverError(code, TErrorSource::eSourceCommand, command);

    if (count > 0) {
        // Only the first count parameters are handed over, with the runner's reused value buffer.
        code = SetParameters(*command, *params, count, *run.Value);
        // Refused values are reported as a dataset reports them: with no earlier text behind.
        if (code != kSQLSuccess)
            throw EDatabaseError(AssembleDriverError(code, StaticDriverErrorText(code),
                                                     ServerDriverErrorText(command), std::string()));
    }

    ISQLCursor* made = nullptr;
    code = command->Execute(&made);
    std::unique_ptr<ISQLCursor> cursor(made);
    if (code != kSQLSuccess) RaiseDriverError(code, TErrorSource::eSourceCommand, command);
    // The cursor is freed before the count is read, since only the count is answered.
    cursor.reset();
    std::uint32_t rows = 0;
    code = command->GetRowsAffected(&rows);
    if (code != kSQLSuccess) RaiseDriverError(code, TErrorSource::eSourceCommand, command);
    return static_cast<int>(rows);
}

// Savepoints run as statements of their own, like any other statement.
void TSQLConnection::Savepoint(std::string_view name) {
    // Savepoint statements require a transaction the connection counts as open. The name is
    // inserted unquoted and goes through ExecuteStatement like any other text.
    if (transactionCount_ <= 0) DatabaseError("There is no active transaction", this);
    ExecuteStatement("SAVEPOINT " + std::string(name), nullptr);
}

void TSQLConnection::RollbackToSavepoint(std::string_view name) {
    if (transactionCount_ <= 0) DatabaseError("There is no active transaction", this);
    ExecuteStatement("ROLLBACK TO SAVEPOINT " + std::string(name), nullptr);
}

void TSQLConnection::ReleaseSavepoint(std::string_view name) {
    if (transactionCount_ <= 0) DatabaseError("There is no active transaction", this);
    ExecuteStatement("RELEASE SAVEPOINT " + std::string(name), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Result sets

void TCustomSQLDataSet::InternalOpen() {
    // An empty text is refused before any connection work.
    if (commandText_.empty()) throw EDatabaseError("Missing query, table name or procedure name");
    EnsureConnection();
    connection_->EnsureConnected();
    SetPrepared(true);
    CheckPrepareOutcome();
    ExecutePrepared(cursor_);
    // When the statement returns no cursor, the command is closed but left prepared before the
    // error is raised.
    if (!cursor_) {
        command_->Close();
        statementOpen_ = false;
        Error("Cursor not returned from Query");
    }
    // Fetch counters start over for the new cursor; InternalFirst and InternalNext rely on them.
    rowsFetched_ = 0;
    endOfData_ = false;
    replayFirst_ = false;
    if (!fieldDefsValid_) {
        // Definitions made from this very prepared statement (a new text of the same shape, a
        // key in it changed) are still its columns' own.
        const std::uint64_t serial = StatementSerial();
        // Definitions are kept when the driver reports the same non-zero statement serial they
        // were built from and some exist; otherwise they are built again from the cursor.
        if (serial != 0 && serial == fieldDefsSerial_ && FieldDefs().Count() > 0) fieldDefsValid_ = true;
        else BuildFieldDefs();
    }
    CreateFields();
    // Key flags are set after the fields exist, because MarkKeyFields works on fields, not on
    // definitions.
    MarkKeyFields();
    // The blob buffer is reserved at maxBlobSize_ kilobytes, so 64 reserves 65536 bytes; -1 and 0
    // reserve nothing.
    if (maxBlobSize_ > 0) blobBuffer_.reserve(static_cast<std::size_t>(maxBlobSize_) * 1024);
}

void TCustomSQLDataSet::InternalClose() {
    cursor_.reset();
    if (command_ && statementOpen_) command_->Close();
    statementOpen_ = false;
    // shrink_to_fit gives the blob buffer's memory back rather than only emptying it.
    blobBuffer_.clear();
    blobBuffer_.shrink_to_fit();
    rowsFetched_ = 0;
    endOfData_ = false;
    replayFirst_ = false;
    // The statement is unprepared only without a connection, or when this dataset is the
    // connection's sole client and KeepConnection is off; otherwise it stays prepared for a
    // reopen.
    const bool lastUser = connection_ != nullptr && !connection_->KeepConnection() &&
                          connection_->Clients().size() == 1;
    if (connection_ == nullptr || lastUser) SetPrepared(false);
}

void TCustomSQLDataSet::InternalFirst() {
    // With 0 rows fetched nothing needs undoing. With 1, the row in hand is the first, so the next
    // InternalNext answers it again instead of fetching.
    if (rowsFetched_ <= 1) {
        replayFirst_ = rowsFetched_ == 1;
        return;
    }
    // A forward-only cursor cannot go back: run the statement again from its first row.
    cursor_.reset();
    // Closing the command and executing it again rebinds the parameters and starts a new cursor at
    // its first row.
    command_->Close();
    statementOpen_ = false;
    ExecutePrepared(cursor_);
    if (!cursor_) Error("Cursor not returned from Query");
    rowsFetched_ = 0;
    endOfData_ = false;
    replayFirst_ = false;
}

bool TCustomSQLDataSet::InternalNext() {
    // Serves the replayed first row once, without asking the cursor.
    if (replayFirst_) {
        replayFirst_ = false;
        return true;
    }
    // After the end of data, or without a cursor, the driver is not asked again.
    if (endOfData_ || !cursor_) return false;
    const SQLResult code = cursor_->Next();
    if (code == kSQLSuccess) {
        ++rowsFetched_;
        return true;
    }
    // Both end codes count as the end of data; any other failure code is raised with the cursor's
    // server text.
    if (code == kSQLEof || code == kSQLEndOfData) {
        endOfData_ = true;
        return false;
    }
    SQLError(code, TErrorSource::eSourceCursor);
}

void TCustomSQLDataSet::BuildFieldDefs() {
    if (!cursor_) Error("Cannot perform this operation on a closed dataset");
    std::uint16_t count = 0;
    SQLResult code = cursor_->GetColumnCount(&count);
    if (code != kSQLSuccess) SQLError(code, TErrorSource::eSourceCursor);
    FieldDefs().Clear();
    // Field numbers start at 1 and are counted by AddFieldDef through the reference.
    int fieldNo = 1;
    for (std::uint16_t column = 1; column <= count; ++column) {
        int nullable = 0, readOnly = 0;
        char name[32] = {};
        std::uint16_t logType = 0, subType = 0, precision = 0;
        std::int16_t scale = 0;
        std::uint32_t length = 0;
        // The first failing call stops the chain, and its code is the one raised.
        if ((code = cursor_->IsNullable(column, &nullable)) != kSQLSuccess ||
            (code = cursor_->GetColumnName(column, name, sizeof name)) != kSQLSuccess ||
            (code = cursor_->GetColumnType(column, &logType, &subType)) != kSQLSuccess ||
            (code = cursor_->GetColumnLength(column, &length)) != kSQLSuccess ||
            (code = cursor_->GetColumnPrecision(column, &precision)) != kSQLSuccess ||
            (code = cursor_->GetColumnScale(column, &scale)) != kSQLSuccess ||
            (code = cursor_->IsReadOnly(column, &readOnly)) != kSQLSuccess)
            SQLError(code, TErrorSource::eSourceCursor);
        // Forces termination even when the driver filled all 32 bytes of the buffer.
        name[sizeof name - 1] = '\0';
        AddFieldDef(name, logType, subType, precision, scale, length, nullable != 0, readOnly != 0, fieldNo);
    }
    fieldDefsValid_ = true;
    // The serial is stored so InternalOpen can keep these definitions for the same prepared
    // statement.
    fieldDefsSerial_ = StatementSerial();
}

std::uint64_t TCustomSQLDataSet::StatementSerial() const {
    // 0 stands for unknown: no command, a refused option, or a reply of another length. Every
    // caller requires a non-zero serial before trusting a match.
    std::uint64_t serial = 0;
    std::int32_t length = 0;
    if (!command_ || command_->GetOption(kCommStatementSerial, &serial, sizeof serial, &length) != kSQLSuccess ||
        length != sizeof serial)
        return 0;
    return serial;
}

namespace {

TFieldType FieldTypeOfLogical(std::uint16_t logType) {
    static const TFieldType map[] = {
        ftUnknown, ftString,   ftDate,     ftBlob,    ftBoolean,   ftSmallint, ftInteger,
        ftFloat,   ftBCD,      ftBytes,    ftTime,    ftDateTime,  ftWord,     ftInteger,
        ftUnknown, ftVarBytes, ftUnknown,  ftCursor,  ftLargeint,  ftLargeint, ftADT,
        ftArray,   ftReference, ftDataSet, ftTimeStamp, ftFMTBcd,
    };
    // A logical type past the end of the table gives ftUnknown.
    return logType < std::size(map) ? map[logType] : ftUnknown;
}

TFieldType FieldTypeOfBlobSubtype(std::uint16_t subType) {
    // Subtypes not listed here give ftBlob.
    switch (subType) {
        case 22: return ftMemo;
        case 24: return ftFmtMemo;
        case 25: return ftParadoxOle;
        case 26: return ftGraphic;
        case 27: return ftDBaseOle;
        case 28: return ftTypedBinary;
        case 33: return ftOraClob;
        case 34: return ftOraBlob;
        default: return ftBlob;
    }
}

}  // namespace

void ColumnToFieldDef(std::uint16_t logType, std::uint16_t subType, std::uint16_t precisionIn,
                      std::int16_t scaleIn, std::uint32_t length, bool nullable, bool readOnly,
                      TFieldDef& def) {
    def.DataType = FieldTypeOfLogical(logType);
    int precision = precisionIn;
    int scale = scaleIn;
    bool required = !nullable;

    // A negative BCD scale is taken as positive and the precision is raised to at least the scale.
    // More than 14 digits or 4 places makes the column ftFMTBcd. Precision 38 with scale 0 or 38
    // becomes 32 and 8; precision 40 with scale 2 becomes 32 and 2; precision 10 with scale 2
    // stays ftBCD.
    if (logType == kLogBcd || logType == kLogFmtBcd) {
        scale = scale < 0 ? -scale : scale;
        if (precision < scale) precision = scale;
        if (precision > 14 || scale > 4) {
            def.DataType = ftFMTBcd;
            // The logical type is switched too, so the switch below treats the column as FMTBcd.
            logType = kLogFmtBcd;
            if (precision == 38 && (scale == 0 || scale == 38)) {
                precision = 32;
                scale = 8;
            } else if (precision > 32) {
                precision = 32;
            }
        }
    }

    switch (logType) {
        case kLogString: case kLogBytes: case kLogVarBytes: case kLogRef:
            def.Size = precision;
            // A string, bytes or reference column of precision 0 becomes ftUnknown with size 0.
            if (precision == 0) {
                def.DataType = ftUnknown;
                def.Size = 0;
            }
            break;
        case kLogInt16: case kLogUInt16:
            def.Size = 0;
            // A 16-bit column is kept only when the driver reports a length of 2.
            if (length != 2) def.DataType = ftUnknown;
            break;
        case kLogInt32:
            def.Size = 0;
            if (subType == kSubAutoInc) {
                // An auto-increment column is never required, because the server fills it.
                def.DataType = ftAutoInc;
                required = false;
            }
            break;
        case kLogFloat:
            def.Size = 0;
            if (subType == kSubMoney) def.DataType = ftCurrency;
            break;
        case kLogBcd: case kLogFmtBcd:
            def.Size = scale;
            def.Precision = precision;
            break;
        case kLogBlob:
            def.Size = precision;
            // Only subtypes 22 to 36 are mapped; any other blob subtype stays ftBlob.
            if (subType >= 22 && subType <= 36) def.DataType = FieldTypeOfBlobSubtype(subType);
            break;
        case kLogAdt: case kLogArray:
            def.Size = scale;
            def.Precision = precision;
            break;
        default:
            def.Size = 0;
            def.Precision = 0;
            break;
    }
    // The attributes replace whatever the definition held before.
    TFieldAttributes attributes;
    if (required) attributes.Include(faRequired);
    if (readOnly) attributes.Include(faReadonly);
    if (subType == kSubFixed) attributes.Include(faFixed);
    def.Attributes = attributes;
}


void TCustomSQLDataSet::AddFieldDef(const std::string& columnName, std::uint16_t logType,
                                    std::uint16_t subType, std::uint16_t precision,
                                    std::int16_t scale, std::uint32_t length, bool nullable,
                                    bool readOnly, int& fieldNo) {
    // A repeated column name becomes NAME_1, NAME_2, ...
    std::string name = FieldDefs().UniqueName(columnName);
    // The unique name is worked out before the new definition is added, so the new definition
    // cannot clash with itself.
    TFieldDef& def = FieldDefs().AddFieldDef();
    def.Name = std::move(name);
    ColumnToFieldDef(logType, subType, precision, scale, length, nullable, readOnly, def);
    def.FieldNo = fieldNo++;
}

void TCustomSQLDataSet::MarkKeyFields() {
    // A field named in the key list gets pfInKey, names compared without ASCII case. Flags already
    // set are never cleared.
    const std::vector<std::string> keys = SplitFieldNames(PSGetKeyFields());
    for (int i = 0; i < FieldTotal(); ++i) {
        TField& field = FieldAt(i);
        for (const std::string& key : keys) {
            if (!SameTextAscii(field.FieldName(), key)) continue;
            TProviderFlags flags = field.ProviderFlags();
            flags.Include(pfInKey);
            field.SetProviderFlags(flags);
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Field values

bool TCustomSQLDataSet::ReadBcd(const TField& field, std::uint16_t column, void* buffer) const {
    TBcd bcd;
    int isNull = 0;
    const SQLResult code = cursor_->GetBcd(column, &bcd, &isNull);
    if (code != kSQLSuccess) SQLError(code, TErrorSource::eSourceCursor);
    if (isNull != 0) return false;
    // The precision comes from a BCD or FMTBcd field; otherwise it is 32, and so is any value
    // outside 1 to 32.
    int precision = 32;
    const auto* f = field.DataType() == ftFMTBcd ? dynamic_cast<const TFMTBCDField*>(&field) : nullptr;
    const auto* b = field.DataType() == ftBCD ? dynamic_cast<const TBCDField*>(&field) : nullptr;
    if (f) precision = f->Precision();
    else if (b) precision = b->Precision();
    if (precision <= 0 || precision > 32) precision = 32;
    // Decimal places are the field size, capped at the precision, with a negative size taken as 0.
    // A field of precision 10 and size 4 normalizes to 10 digits and 4 places.
    int places = field.Size();
    if (places > precision) places = precision;
    const auto normalized = BcdNormalize(bcd, precision, places < 0 ? 0 : places);
    // A value that does not fit the field's digits and places raises "BCD overflow".
    if (!normalized) throw EBcdException("BCD overflow");
    // A null buffer only tests for null; the value is read but not copied.
    if (buffer != nullptr) std::memcpy(buffer, &*normalized, sizeof(TBcd));
    return true;
}

bool TCustomSQLDataSet::GetFieldData(const TField& field, void* buffer) const {
    CheckActive();
    // A field with no column number, or a dataset without a cursor, reads as null.
    if (field.FieldNo() <= 0 || !cursor_) return false;
    const auto column = static_cast<std::uint16_t>(field.FieldNo());
    std::uint16_t logType = 0, subType = 0;
    SQLResult code = cursor_->GetColumnType(column, &logType, &subType);
    if (code != kSQLSuccess) SQLError(code, TErrorSource::eSourceCursor);

    // A blob's value is never written to the buffer here; GetBlobData reads it.
    if (logType == kLogBlob) {
        // A null test of a blob asks only the size and the null indicator.
        std::uint32_t length = 0;
        int isNull = 0;
        code = cursor_->GetBlobSize(column, &length, &isNull);
        if (code != kSQLSuccess) SQLError(code, TErrorSource::eSourceCursor);
        return isNull == 0;
    }
    if (logType == kLogBcd || logType == kLogFmtBcd) return ReadBcd(field, column, buffer);

    // The room is the larger of the field's data size and size.
    const std::size_t size = static_cast<std::size_t>(std::max(field.DataSize(), field.Size()));
    void* target = buffer;
    if (target == nullptr) {
        // A null test with no buffer still reads the value, into scratch space of at least 34
        // bytes.
        scratch_.assign(std::max<std::size_t>(size, 34), 0);
        target = scratch_.data();
    }
    int isNull = 0;
    switch (logType) {
        case kLogString:
            // A string is read into at most the field's data size.
            code = cursor_->GetString(column, static_cast<char*>(target),
                                      static_cast<std::uint32_t>(field.DataSize()), &isNull);
            break;
        case kLogDate:
            code = cursor_->GetDate(column, static_cast<std::int32_t*>(target), &isNull);
            break;
        case kLogBoolean: case kLogInt16: case kLogUInt16:
            code = cursor_->GetShort(column, static_cast<std::int16_t*>(target), &isNull);
            break;
        case kLogInt32: case kLogUInt32:
            code = cursor_->GetLong(column, static_cast<std::int32_t*>(target), &isNull);
            break;
        case kLogFloat:
            code = cursor_->GetDouble(column, static_cast<double*>(target), &isNull);
            break;
        case kLogBytes: {
            std::uint32_t got = 0;
            code = cursor_->GetBytes(column, target, static_cast<std::uint32_t>(field.DataSize()), &got, &isNull);
            break;
        }
        case kLogVarBytes: {
            // The varying-bytes form is a 16-bit length followed by the bytes.
            std::uint32_t got = 0;
            // The bytes start after the 2-byte length prefix, so a data size of 10 leaves room for
            // 8. A negative room is read as 0.
            const int room = field.DataSize() - 2;
            auto* bytes = static_cast<std::uint8_t*>(target);
            code = cursor_->GetBytes(column, bytes + 2, static_cast<std::uint32_t>(room < 0 ? 0 : room), &got, &isNull);
            // The length prefix holds the count of bytes the driver actually returned.
            const auto prefix = static_cast<std::uint16_t>(got);
            std::memcpy(bytes, &prefix, 2);
            break;
        }
        case kLogTime:
            code = cursor_->GetTime(column, static_cast<std::int32_t*>(target), &isNull);
            break;
        case kLogTimeStamp:
            code = cursor_->GetTimeStamp(column, target, &isNull);
            break;
        default:
            return false;  // types the dataset does not read stay null
    }
    if (code != kSQLSuccess) SQLError(code, TErrorSource::eSourceCursor);
    return isNull == 0;
}

std::uint32_t TCustomSQLDataSet::BlobLength(const TField& field) const {
    // A maximum blob size of 0 turns blob reading off, so the length is 0. A null blob also gives
    // 0.
    if (maxBlobSize_ == 0 || field.FieldNo() <= 0 || !cursor_) return 0;
    std::uint32_t length = 0;
    int isNull = 0;
    const SQLResult code = cursor_->GetBlobSize(static_cast<std::uint16_t>(field.FieldNo()), &length, &isNull);
    if (code != kSQLSuccess) SQLError(code, TErrorSource::eSourceCursor);
    return isNull != 0 ? 0 : length;
}

bool TCustomSQLDataSet::GetBlobData(const TField& field, std::string& out) const {
    CheckActive();
    // Cleared first, so every false answer leaves the output empty.
    out.clear();
    if (maxBlobSize_ == 0 || field.FieldNo() <= 0 || !cursor_) return false;
    const auto column = static_cast<std::uint16_t>(field.FieldNo());
    std::uint32_t length = 0;
    int isNull = 0;
    SQLResult code = cursor_->GetBlobSize(column, &length, &isNull);
    if (code != kSQLSuccess) SQLError(code, TErrorSource::eSourceCursor);
    if (isNull != 0) return false;
    // blobBuffer_ is reused across calls and sized to the reported length. A non-null blob of
    // length 0 answers true with empty output.
    blobBuffer_.resize(length);
    if (length > 0) {
        code = cursor_->GetBlob(column, blobBuffer_.data(), &isNull, length);
        if (code != kSQLSuccess) SQLError(code, TErrorSource::eSourceCursor);
    }
    out.assign(reinterpret_cast<const char*>(blobBuffer_.data()), blobBuffer_.size());
    return isNull == 0;
}

// ---------------------------------------------------------------------------------------------
// Index metadata and key fields

bool TCustomSQLDataSet::IsDatasetField(const std::string& name) const {
    // Once fields are created, names are checked against them; before that, against the field
    // definitions.
    if (FieldTotal() > 0) return FindFieldNamed(name) != nullptr;
    return FieldDefs().IndexOf(name) >= 0;
}

const std::vector<TIndexDef>& TCustomSQLDataSet::IndexDefs() {
    // Loaded once; ReleaseStatement clears the flag, so a new statement reads the indexes again.
    if (!indexDefsLoaded_) LoadIndexDefs();
    return indexDefs_;
}

void TCustomSQLDataSet::LoadIndexDefs() {
    indexDefs_.clear();
    indexTable_.clear();
    std::string tableName;
    std::string writtenName;  // a quoted name stays quoted: the server keeps its letter case
    // A text that runs as the very statement the kept indexes were read for names their table.
    const std::uint64_t serial = StatementSerial();
    // The same non-zero statement serial as the remembered load means the table names can come
    // from the memo without parsing the text.
    const bool sameStatement = serial != 0 && serial == indexMemo_.Serial;
    // With metadata off, or a text that is not a single-table select, the list stays empty but
    // counts as loaded, so nothing is tried again until the statement is released.
    if (noMetadata_ || !getMetadata_ ||
        (!sameStatement && !ReadSingleTable(commandText_, tableName, &writtenName))) {
        indexDefsLoaded_ = true;
        return;
    }
    if (sameStatement) {
        tableName = indexMemo_.Table;
        writtenName = indexMemo_.WrittenTable;
    }
    EnsureConnection();
    connection_->EnsureConnected();
    ISQLConnection* driverConnection = connection_->DriverConnection();
    ISQLMetaData* metaData = connection_->MetaData();
    if (driverConnection == nullptr || metaData == nullptr)
        connection_->RaiseDriverError(65535, TErrorSource::eSourceMetaData);

    std::int32_t catalogVersion = -1;
    std::int32_t versionLength = 0;
    // A driver that cannot report its catalog version gives -1, which turns off both the memo
    // check and storing the memo.
    if (driverConnection->GetOption(kConnCatalogVersion, &catalogVersion, sizeof catalogVersion, &versionLength) !=
        kSQLSuccess)
        catalogVersion = -1;
    std::string fieldNames = DatasetFieldNames();
    // The memo is reused only when the driver connection, catalog version, written table name,
    // schema and dataset field names all match the last load.
    if (catalogVersion >= 0 && indexMemo_.Connection == driverConnection &&
        indexMemo_.CatalogVersion == catalogVersion && indexMemo_.WrittenTable == writtenName &&
        indexMemo_.Schema == schemaName_ && indexMemo_.FieldNames == fieldNames) {
        indexDefs_ = indexMemo_.Defs;
        indexTable_ = indexMemo_.CatalogTable;
        indexDefsLoaded_ = true;
        return;
    }
    // The name as parsed, before the driver's object name may replace it, is what the memo and
    // PSGetTableName keep.
    const std::string memoTable = tableName;
    SQLResult code =
        driverConnection->SetOption(kConnQualifiedName, reinterpret_cast<std::intptr_t>(writtenName.c_str()));
    if (code != kSQLSuccess) SQLError(code, TErrorSource::eSourceNone);
    auto readOption = [&](std::uint16_t option) {
        char buffer[256] = {};
        std::int32_t length = 0;
        const SQLResult result = driverConnection->GetOption(option, buffer, sizeof buffer - 1, &length);
        if (result != kSQLSuccess) SQLError(result, TErrorSource::eSourceNone);
        // Forces termination in case the driver filled the buffer.
        buffer[sizeof buffer - 1] = '\0';
        return std::string(buffer);
    };
    std::string catalog = readOption(kConnCatalogName);
    std::string schema = readOption(kConnSchemaName);
    const std::string objectName = readOption(kConnObjectName);
    // The driver's object name replaces the parsed table name when it gives one.
    if (!objectName.empty()) tableName = objectName;
    // Fallbacks: the catalog comes from the Database parameter; the schema comes from schemaName_
    // or, failing that, USER_NAME.
    if (catalog.empty()) catalog = connection_->ParamValue("Database");
    if (schema.empty()) schema = !schemaName_.empty() ? schemaName_ : connection_->ParamValue("USER_NAME");
    if (!catalog.empty()) metaData->SetOption(kMetaCatalogName, reinterpret_cast<std::intptr_t>(catalog.c_str()));
    if (!schema.empty()) metaData->SetOption(kMetaSchemaName, reinterpret_cast<std::intptr_t>(schema.c_str()));

    ISQLCursor* made = nullptr;
    code = metaData->GetIndices(tableName.c_str(), 0, &made);
    std::unique_ptr<ISQLCursor> list(made);
    if (code != kSQLSuccess) connection_->RaiseDriverError(code, TErrorSource::eSourceMetaData);
    // A successful call that returns no cursor is raised as a metadata error too.
    if (!list) connection_->RaiseDriverError(65535, TErrorSource::eSourceMetaData);

    // List failures are assembled with the earlier text and recorded in lastError_, like
    // SQLError's.
    auto listError = [&](SQLResult result) {
        std::string message = AssembleDriverError(result, StaticDriverErrorText(result),
                                                  ServerDriverErrorText(list.get()), lastError_);
        lastError_ = message;
        throw EDatabaseError(message);
    };
    std::uint16_t columns = 0;
    if ((code = list->GetColumnCount(&columns)) != kSQLSuccess) listError(code);
    std::uint16_t colIndexName = 0, colColumnName = 0, colIndexType = 0, colSortOrder = 0;
    // Result columns are found by name, so their order may vary. A column that is not found stays
    // 0 and reads as empty text or type 0.
    for (std::uint16_t c = 1; c <= columns; ++c) {
        char name[64] = {};
        if (list->GetColumnName(c, name, sizeof name) != kSQLSuccess) continue;
        if (SameTextAscii(name, "INDEX_NAME")) colIndexName = c;
        else if (SameTextAscii(name, "COLUMN_NAME")) colColumnName = c;
        else if (SameTextAscii(name, "INDEX_TYPE")) colIndexType = c;
        else if (SameTextAscii(name, "SORT_ORDER")) colSortOrder = c;
    }
    auto readText = [&](std::uint16_t column) {
        if (column == 0) return std::string();
        char buffer[256] = {};
        int isNull = 0;
        const SQLResult result = list->GetString(column, buffer, sizeof buffer, &isNull);
        if (result != kSQLSuccess) listError(result);
        return isNull != 0 ? std::string() : std::string(buffer);
    };

    // An index whose first column is no field of the result is left out as a whole: its later
    // columns must not start a shorter index that would pass for a key.
    std::vector<std::string> skipped;
    while (true) {
        code = list->Next();
        if (code == kSQLEof || code == kSQLEndOfData) break;
        if (code != kSQLSuccess) listError(code);
        const std::string indexName = Trimmed(readText(colIndexName));
        const std::string columnName = Trimmed(readText(colColumnName));
        std::int16_t indexType = 0;
        int isNull = 0;
        if (colIndexType != 0 && (code = list->GetShort(colIndexType, &indexType, &isNull)) != kSQLSuccess)
            listError(code);
        const std::string sortOrder = Trimmed(readText(colSortOrder));

        // The list has one row per index column, and a later row of a known index appends its
        // column. Rows (PK, ID) and (PK, LINE) give the fields "ID;LINE".
        auto defined = std::find_if(indexDefs_.begin(), indexDefs_.end(),
                                    [&](const TIndexDef& d) { return d.Name == indexName; });
        if (defined != indexDefs_.end()) {
            defined->Fields += ";" + columnName;
            continue;
        }
        if (std::find(skipped.begin(), skipped.end(), indexName) != skipped.end()) continue;
        bool allFields = true;
        for (const std::string& part : SplitFieldNames(columnName))
            if (!IsDatasetField(part)) allFields = false;
        if (!allFields) {
            skipped.push_back(indexName);
            continue;
        }
        TIndexDef def;
        def.Name = indexName;
        def.Fields = columnName;
        // Options come from the type bits; without an index-type column the index gets no options.
        if (indexType & kIndexPrimary) def.Options.Include(ixPrimary);
        if (indexType & kIndexUnique) def.Options.Include(ixUnique);
        if (sortOrder == "D") def.Options.Include(ixDescending);
        indexDefs_.push_back(def);
    }
    indexDefsLoaded_ = true;
    // indexTable_ holds the name the metadata was asked for, which may be the driver's object
    // name.
    indexTable_ = tableName;
    // The memo is stored only with a known catalog version. Its serial lets the same statement
    // skip parsing next time, and it keeps the field names current at this load.
    if (catalogVersion >= 0)
        indexMemo_ = {driverConnection, catalogVersion, serial,      memoTable,   schemaName_,
                      std::move(fieldNames), indexDefs_, writtenName, tableName};
}

// The names the indexes are checked against (IsDatasetField), one string.
std::string TCustomSQLDataSet::DatasetFieldNames() const {
    // Each name is followed by ";", as in "ID;NAME;", and the list is compared as a single string
    // against the memo.
    std::string names;
    if (FieldTotal() > 0) {
        for (int i = 0; i < FieldTotal(); ++i) (names += FieldAt(i).FieldName()) += ';';
    } else {
        for (int i = 0; i < FieldDefs().Count(); ++i) (names += FieldDefs()[i].Name) += ';';
    }
    return names;
}

std::string TCustomSQLDataSet::PSGetKeyFields() {
    // Stored procedures never report key fields.
    if (commandType_ == ctStoredProc) return {};
    std::string keys;
    for (int i = 0; i < FieldTotal(); ++i) {
        const TField& field = FieldAt(i);
        // Fields already flagged pfInKey win over any index.
        if (!field.ProviderFlags().Contains(pfInKey)) continue;
        if (!keys.empty()) keys += ';';
        keys += field.FieldName();
    }
    if (!keys.empty()) return keys;
    // Otherwise the first unique index is taken whose fields all exist; before fields are created
    // every unique index qualifies.
    for (const TIndexDef& index : IndexDefs()) {
        if (!index.Options.Contains(ixUnique)) continue;
        bool usable = true;
        if (FieldTotal() > 0)
            for (const std::string& name : SplitFieldNames(index.Fields))
                if (FindFieldNamed(name) == nullptr) usable = false;
        if (usable) return index.Fields;
    }
    return {};
}

std::optional<TIndexDef> TCustomSQLDataSet::PSGetDefaultOrder() {
    std::vector<std::string> fieldNames, defNames;
    fieldNames.reserve(static_cast<std::size_t>(FieldTotal()));
    defNames.reserve(static_cast<std::size_t>(FieldDefs().Count()));
    for (int i = 0; i < FieldTotal(); ++i) fieldNames.push_back(FieldAt(i).FieldName());
    // Most texts have no ORDER BY at all; only one holding the word is scanned for it.
    const bool ordered = MayHoldOrderBy(commandText_);
    if (ordered)
        for (int i = 0; i < FieldDefs().Count(); ++i) defNames.push_back(FieldDefs()[i].Name);
    if (const auto order = ordered ? OrderByIndex(commandText_, fieldNames, defNames) : std::nullopt) {
        TIndexDef def;
        def.Fields = order->Fields;
        // One descending field in the ORDER BY marks the whole index as descending.
        if (!order->DescFields.empty()) def.Options.Include(ixDescending);
        return def;
    }
    // Without ORDER BY: the first primary index whose fields all occur among the result fields.
    std::string resultList;
    for (const std::string& name : fieldNames) resultList += (resultList.empty() ? "" : ",") + name;
    for (const TIndexDef& index : IndexDefs()) {
        if (!index.Options.Contains(ixPrimary)) continue;
        bool usable = true;
        std::size_t start = 0;
        const std::string& list = index.Fields;
        while (start < list.size()) {
            std::size_t end = list.find_first_of(", ", start);
            if (end == std::string::npos) end = list.size();
            const std::string piece = list.substr(start, end - start);
            if (!piece.empty() && resultList.find(piece) == std::string::npos) usable = false;
            start = end + 1;
        }
        if (usable) return index;
    }
    return std::nullopt;
}

std::vector<TIndexDef> TCustomSQLDataSet::PSGetIndexDefs(TIndexOptions kinds) {
    std::vector<TIndexDef> out;
    for (const TIndexDef& index : IndexDefs()) {
        // An index is kept when it has any of the requested option bits and every one of its
        // fields is a dataset field.
        if ((index.Options.Bits() & kinds.Bits()) == 0) continue;
        bool usable = true;
        for (const std::string& name : SplitFieldNames(index.Fields))
            if (!IsDatasetField(name)) usable = false;
        if (usable) out.push_back(index);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Provider support

void TCustomSQLDataSet::PSSetParams(const TParams& params) {
    // An empty list leaves the current parameters in place.
    if (!params.Empty()) {
        params_.Assign(params);
        // A prepared statement whose native text holds no "?" marker is released.
        if (prepared_ && nativeCommand_.find('?') == std::string::npos) SetPrepared(false);
    }
    // The dataset is closed in every case, even when the parameters were empty.
    Close();
}

bool TCustomSQLDataSet::PSInTransaction() const {
    return connection_ != nullptr && connection_->TransactionActive();
}

void TCustomSQLDataSet::PSStartTransaction() {
    EnsureConnection();
    // Transactions start and end with the connection's default transaction description.
    connection_->BeginTransaction(connection_->DefaultTransactionDesc());
}

void TCustomSQLDataSet::PSEndTransaction(bool commit) {
    EnsureConnection();
    const TTransactionDesc desc = connection_->DefaultTransactionDesc();
    if (commit) connection_->CommitTransaction(desc);
    else connection_->RollbackTransaction(desc);
}

int TCustomSQLDataSet::PSExecuteStatement(const std::string& sql, TParams* params) {
    EnsureConnection();
    // Runs on the connection's kept command, not on this dataset's statement.
    return connection_->ExecuteStatement(sql, params);
}

std::string TCustomSQLDataSet::PSGetQuoteChar() const {
    // Without a connection the quote character is empty.
    return connection_ != nullptr ? connection_->QuoteChar() : std::string();
}

std::string TCustomSQLDataSet::PSGetTableName() const {
    // For a table command the text itself is the table name.
    if (commandType_ == ctTable) return commandText_;
    // The text runs as the statement whose table the kept indexes were read for: that table.
    const std::uint64_t serial = StatementSerial();
    // For the same statement as the remembered index load, the table name is the one parsed then,
    // before any override by the driver's object name.
    if (serial != 0 && serial == indexMemo_.Serial) return indexMemo_.Table;
    return FindTableName(commandText_);
}

std::uint32_t TCustomSQLDataSet::PSGetLocaleCode() const {
    // Without a connection the locale code is 0.
    return connection_ != nullptr ? connection_->LocaleCode() : 0;
}

void TCustomSQLDataSet::PSReset() {
    // Moves to the first row only when the dataset is open and away from it; moving back may run
    // the statement again.
    if (Active() && !AtStart()) MoveFirst();
}

void TCustomSQLDataSet::CloseForDisconnect() {
    Close();
    // Released after closing because InternalClose may keep the statement prepared.
    ReleaseStatement();
}

void TCustomSQLDataSet::ConnectionDestroyed() {
    try {
        Close();
    } catch (...) {
        // The connection is gone; nothing is left to report to.
    }
    ReleaseStatement();
    // connection_ is cleared without unregistering, so the destructor does not call back into a
    // connection that is going away.
    connection_ = nullptr;
}

}  // namespace tarnwick::sql
