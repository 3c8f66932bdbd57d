/*
 * Builds the import's data module: a database connection with a query, a dataset, a provider and a
 * command dataset chained to it, plus client datasets for the loaded files, each created owned by
 * the module under its component name. Refusals the command dataset reports while applying are
 * collected with their message and cancelled; TakeRefusals hands them out. Teardown and the end of
 * a dry run close the datasets and roll back any open transaction. The remaining functions word
 * the reports on refused records kept in the rejected folder.
 */
#include "import/ImportData.h"

namespace tarnwick::import {

namespace {

template <class T>
T& Named(TComponent& owner, const char* name) {
    T& component = TComponent::Create<T>(owner);
    component.SetName(name);
    return component;
}

sql::TSQLConnection& MakeConnection(TComponent& owner) {
    auto& connection = Named<sql::TSQLConnection>(owner, "SQLConnection1");
    connection.SetConnectionName("Morvane");
    connection.SetDriverName("Firebird");
    connection.SetLoginPrompt(false);
    connection.SetLoadParamsOnConnect(true);
    return connection;
}

template <class T>
T& SqlDataSet(TComponent& owner, const char* name, sql::TSQLConnection& connection) {
    T& dataSet = Named<T>(owner, name);
    dataSet.SetSQLConnection(&connection);
    dataSet.SetMaxBlobSize(-1);
    return dataSet;
}

provider::TDataSetProvider& MakeProvider(TComponent& owner, sql::TSQLDataSet& dataSet) {
    auto& provider = Named<provider::TDataSetProvider>(owner, "DataSetProvider2");
    provider.SetDataSet(&dataSet);
    // poAllowCommandText lets the command dataset send its own SQL text through this provider.
    provider.SetOptions({provider::poAllowCommandText});
    return provider;
}

TCommandDataSet& MakeCommandDataSet(TComponent& owner) {
    auto& dataSet = Named<TCommandDataSet>(owner, "ClientDataSet2");
    // The provider is found by this name, so it must stay equal to the one MakeProvider gives.
    dataSet.SetProviderName("DataSetProvider2");
    return dataSet;
}

}  // namespace

// A slash is added only when missing: "/data" and "/data/" both give "/data/rejected/"; an empty
// directory gives "rejected/".
TImportData::TImportData(const std::string& storeDir)
    : SQLConnection1(MakeConnection(*this)),
      SQLDataSet2(SqlDataSet<sql::TSQLDataSet>(*this, "SQLDataSet2", SQLConnection1)),
      DataSetProvider2(MakeProvider(*this, SQLDataSet2)),
      ClientDataSet2(MakeCommandDataSet(*this)),
      ClientDataSet1(Named<TClientDataSet>(*this, "ClientDataSet1")),
      CDS_Main(Named<TClientDataSet>(*this, "CDS_Main")),
      CDS_Mast(Named<TClientDataSet>(*this, "CDS_Mast")),
      SQLQuery1(SqlDataSet<sql::TSQLQuery>(*this, "SQLQuery1", SQLConnection1)),
      SQL_Master(SqlDataSet<sql::TSQLQuery>(*this, "SQL_Master", SQLConnection1)),
      SQL_Sub(SqlDataSet<sql::TSQLQuery>(*this, "SQL_Sub", SQLConnection1)),
      rejected_(storeDir + (storeDir.empty() || storeDir.back() == '/' ? "" : "/") + "rejected/") {
    // The refused row's message is all the import needs; the change is dropped either way.
    ClientDataSet2.SetOnReconcileError(
        [this](TCommandDataSet& dataSet, EReconcileError& error, TUpdateKind, TReconcileAction) {
            refusals_.push_back({dataSet.ReconcileChange(), error.Message()});
            // raCancel drops the refused change, so the apply goes on and only the recorded
            // message remains.
            return raCancel;
        });
}

TImportData::~TImportData() {
    // Datasets close before the connection they use goes away.
    ClientDataSet2.Close();
    // Closed in this order, the datasets are shut before the connection they use goes.
    SQLQuery1.Close();
    // Nothing the import left open may be committed by the disconnect.
    if (SQLConnection1.TransactionActive()) {
        try {
            SQLConnection1.RollbackTransaction(SQLConnection1.DefaultTransactionDesc());
        } catch (...) {
            // The database rolls back what an ended attachment left open.
        }
    }
}

void TImportData::StartDryRun() {
    commitPolicy_.DryRun = true;
    // A dry run always writes in blocks, and refused records are only listed, not kept.
    commitPolicy_.EachRecord = false;
    rejected_.SetListOnly(true);
}

void TImportData::EndDryRun() noexcept {
    try {
        ClientDataSet2.Close();
        SQLQuery1.Close();
        // Rolling back leaves nothing of the dry run in the database; noexcept, so any failure
        // here is swallowed.
        if (SQLConnection1.TransactionActive())
            SQLConnection1.RollbackTransaction(SQLConnection1.DefaultTransactionDesc());
    } catch (...) {
        // The database never commits a transaction its attachment did not commit.
    }
}

std::vector<TImportData::TRefusal> TImportData::TakeRefusals() {
    std::vector<TRefusal> refusals = std::move(refusals_);
    // A moved-from vector is valid but unspecified; clearing it makes sure collecting starts empty
    // again.
    refusals_.clear();
    return refusals;
}

std::string TImportData::TakeRefusalMessage() {
    std::vector<TRefusal> refusals = TakeRefusals();
    // Only the last refusal's message is answered and the earlier ones are dropped; empty when
    // there were none.
    return refusals.empty() ? std::string() : std::move(refusals.back().Message);
}

void TImportData::WalkStarted() {
    // Reset so each walk reports only its own refusals and failure place.
    rejected_.ResetCount();
    failurePlace_.clear();
}

std::string FailurePlaceText(const std::string& fileName, const std::string& table, int record, int total) {
    std::string text = "in " + fileName + " (" + table + ")";
    // A record of 0 or less leaves out the place: "in a.cds (BILLS)"; record 3 of 10 gives "in
    // a.cds (BILLS), record 3 of 10".
    if (record > 0) text += ", record " + std::to_string(record) + " of " + std::to_string(total);
    return text;
}

std::string TImportData::RefusalWarning() const {
    // No warning text at all when nothing was refused.
    if (rejected_.Count() == 0) return {};
    return RefusalWarningText(rejected_.Count(), rejected_.Folder());
}

std::string KeptRefusalsText(int count, const std::string& folder) {
    // The count chooses the grammar: 1 gives "1 record ... is kept in", 2 gives "2 records ... are
    // kept in".
    return std::to_string(count) + (count == 1 ? " record" : " records") +
           " refused by the database before this failure " + (count == 1 ? "is" : "are") + " kept in " + folder +
           " (one data packet per file, reasons in rejected.log)";
}

std::string RefusalWarningText(int count, const std::string& folder) {
    return std::to_string(count) + (count == 1 ? " record was" : " records were") +
           " refused by the database and not imported. They are kept in " + folder +
           " (one data packet per file, reasons in rejected.log).";
}

}  // namespace tarnwick::import
