/*
 * Serves one SQL dataset through the application-server operations: it fetches rows into data
 * packets, runs statements and applies deltas. GetRecords and Execute first hand the caller's
 * command text and then its parameters to the dataset (TakeCommandText, then TakeParams), and send
 * the output parameters back through the same in/out packet. GetRecords opens the dataset itself
 * when it is closed, and records this in dataSetOpened_ so that Reset closes only what this
 * provider opened. ApplyUpdates starts a transaction only when none is active, lends the dataset
 * to a resolver that is created once and kept, and ends that transaction according to the error
 * count.
 */
#include "data/provider/DataSetProvider.h"

#include "base/DatabaseError.h"
#include "data/provider/DataPacketWriter.h"
#include "data/provider/LocalAppServer.h"
#include "data/provider/SQLResolver.h"

namespace tarnwick::provider {

// ---------------------------------------------------------------------------------------------
// Parameter lists across the application server

sql::TParams UnpackParams(const TParamPacket& packet) {
    sql::TParams params;
    // Items keep their packet order; the parameter kind travels as an int and is cast back to
    // sql::TParamType.
    for (const TPackedParam& item : packet.Items) {
        sql::TParam& param = params.Add(item.Name, static_cast<sql::TParamType>(item.ParamType));
        param.SetValue(item.Value, item.DataType);
    }
    return params;
}

TParamPacket PackParams(const sql::TParams& params, bool outputOnly) {
    // The packet stays null until a parameter is added, so an empty list, or one with no output
    // parameters when outputOnly is set, yields a null packet rather than an empty list.
    TParamPacket packet = TParamPacket::MakeNull();
    for (int i = 0; i < params.Count(); ++i) {
        const sql::TParam& param = params[i];
        const sql::TParamType type = param.ParamType();
        // With outputOnly only ptOutput and ptInputOutput parameters are packed; input parameters
        // are skipped.
        if (outputOnly && type != sql::ptOutput && type != sql::ptInputOutput) continue;
        packet.State = TParamPacket::List;
        packet.Items.push_back(TPackedParam{param.Name(), param.DataType(), static_cast<int>(type), param.Value()});
    }
    return packet;
}

// ---------------------------------------------------------------------------------------------
// TCustomProvider

TCustomProvider::TCustomProvider(TComponent* owner) : TComponent(owner) {}

// Servers made by CreateAppServer hold a copy of this shared flag, and it reads false once the
// provider is destroyed.
TCustomProvider::~TCustomProvider() { *aliveToken_ = false; }

std::shared_ptr<IAppServer> TCustomProvider::CreateAppServer() {
    return std::make_shared<TLocalAppServer>(*this, aliveToken_);
}

// Base defaults: a null parameter packet, empty row bytes and a null variant.
TParamPacket TCustomProvider::GetParams(TVariant&) { return TParamPacket::MakeNull(); }

std::vector<std::uint8_t> TCustomProvider::RowRequest(const std::vector<std::uint8_t>&, int, TVariant&) {
    return {};
}

TVariant TCustomProvider::DataRequest(const TVariant&) { return TVariant::Null(); }

// ---------------------------------------------------------------------------------------------
// TDataSetProvider

TDataSetProvider::TDataSetProvider(TComponent* owner) : TBaseProvider(owner) {}

TDataSetProvider::~TDataSetProvider() = default;

TComponent* TDataSetProvider::ProviderDataSet() const { return dataSet_; }

void TDataSetProvider::SetResolveToDataSet(bool v) {
    if (v == resolveToDataSet_) return;
    resolveToDataSet_ = v;
    // The next ApplyUpdates then builds a new resolver.
    resolver_.reset();
}

sql::TCustomSQLDataSet& TDataSetProvider::CheckDataSet() const {
    // Every operation reaches the dataset through here, so a provider without a dataset fails with
    // this message.
    if (!dataSet_) DatabaseError("Missing DataSet property");
    return *dataSet_;
}

void TDataSetProvider::TakeCommandText(const std::string& commandText) {
    // An empty text keeps the dataset's current command.
    if (commandText.empty()) return;
    if (!options_.Contains(poAllowCommandText)) DatabaseError("CommandText changes are not allowed");
    // A new text reads its own parameters, without values: the values must be handed over again
    // even when they equal the last ones received.
    if (commandText != takenText_) storedParams_.reset();
    CheckDataSet().PSSetCommandText(commandText);
    takenText_ = commandText;
}

void TDataSetProvider::TakeParams(const TParamPacket& params) {
    if (params.IsUnassigned()) return;
    // An identical packet is not set on the dataset again.
    if (storedParams_ && *storedParams_ == params) return;
    storedParams_ = params;
    CheckDataSet().PSSetParams(UnpackParams(params));
}

TParamPacket TDataSetProvider::OutputParams() {
    // Without a dataset this returns a null packet instead of failing, unlike CheckDataSet.
    if (!dataSet_) return TParamPacket::MakeNull();
    return PackParams(dataSet_->PSGetParams(), true);
}

void TDataSetProvider::Reset() {
    sql::TCustomSQLDataSet& dataSet = CheckDataSet();
    // A dataset opened by someone else stays open; PSReset and MoveFirst rewind it instead.
    if (dataSetOpened_) {
        if (packetWriter_) packetWriter_->Reset();
        dataSetOpened_ = false;
        dataSet.Close();
    }
    dataSet.PSReset();
    if (dataSet.Active()) dataSet.MoveFirst();
    recordsSent_ = 0;
}

std::vector<std::uint8_t> TDataSetProvider::GetRecords(int count, int& recsOut, int options,
                                                       const std::string& commandText, TParamPacket& params,
                                                       TVariant&) {
    // Zeroed first, so a failure leaves no stale count.
    recsOut = 0;
    TakeCommandText(commandText);
    TakeParams(params);
    if (options & kGetRecordsReset) {
        Reset();
        // A reset with a count of 0 fetches nothing and returns only the output parameters.
        if (count == 0) {
            params = OutputParams();
            return {};
        }
    }
    sql::TCustomSQLDataSet& dataSet = CheckDataSet();
    std::vector<std::uint8_t> packet;
    try {
        if (!dataSet.Active()) {
            dataSet.Open();
            dataSetOpened_ = true;
        }
        // A count of 0 or a metadata request restarts the sent-records count.
        if (count == 0 || (options & kGetRecordsMetaData)) recordsSent_ = 0;
        dataSet.FinishEdit();
        packet = BuildPacket(count, recsOut, (options & kGetRecordsMetaData) != 0);
        recordsSent_ += recsOut;
        // Fewer rows than asked means the rows ran out: for example count 50 and recsOut 20 resets
        // the dataset, so the next call starts from the first row. A full packet instead steps
        // past its last row, so the next call continues from there.
        if (recsOut != count) Reset();
        else if (count != 0 && dataSet.Active()) dataSet.MoveNext();
    } catch (...) {
        // A failed fetch still resets the dataset, and a failure of the reset itself is swallowed.
        try {
            Reset();
        } catch (...) {
            // The failure of the fetch is the one to report.
        }
        throw;
    }
    params = OutputParams();
    return packet;
}

std::vector<std::uint8_t> TDataSetProvider::BuildPacket(int count, int& recsOut, bool) {
    // The writer is created at the first fetch and kept; Reset resets it when this provider closes
    // the dataset.
    if (!packetWriter_) packetWriter_ = std::make_unique<TDataPacketWriter>();
    return packetWriter_->WritePacket(CheckDataSet(), options_, count, recsOut);
}

void TDataSetProvider::Execute(const std::string& commandText, TParamPacket& params, TVariant&) {
    TakeCommandText(commandText);
    TakeParams(params);
    CheckDataSet().PSExecute();
    params = OutputParams();
}

TParamPacket TDataSetProvider::GetParams(TVariant&) { return OutputParams(); }

std::vector<std::uint8_t> TDataSetProvider::ApplyUpdates(const std::vector<std::uint8_t>& delta, int maxErrors,
                                                         int& errorCount, TVariant&) {
    sql::TCustomSQLDataSet& dataSet = CheckDataSet();
    errorCount = 0;
    // True only when this apply opens the transaction itself; a transaction the caller already has
    // is left for the caller to end.
    transactionStarted_ = !dataSet.PSInTransaction();
    if (transactionStarted_) dataSet.PSStartTransaction();
    std::vector<std::uint8_t> errors;
    try {
        if (!resolver_) resolver_ = std::make_unique<TSQLResolver>(*this);
        // The resolver sees the dataset only for the duration of the apply; the source is cleared
        // on both the success and the failure path.
        resolver_->UpdateTree().SetSource(&dataSet);
        if (options_.Contains(poReadOnly)) DatabaseError("Cannot apply updates to a ReadOnly provider");
        // A failed row ends everything only when this apply owns the transaction and tolerates
        // no failure; otherwise the rows before it, the caller's among them, must stay.
        const bool guardRows = dataSet.PSInTransaction() && (!transactionStarted_ || maxErrors != 0);
        errors = resolver_->ApplyUpdates(delta, maxErrors, errorCount, guardRows);
    } catch (...) {
        if (resolver_) resolver_->UpdateTree().SetSource(nullptr);
        // A failure outside single rows leaves the apply's work unknown: none of it is kept.
        if (transactionStarted_) {
            transactionStarted_ = false;
            try {
                dataSet.PSEndTransaction(false);
            } catch (...) {
                // The apply's own failure is the one to report.
            }
        }
        throw;
    }
    resolver_->UpdateTree().SetSource(nullptr);
    if (transactionStarted_) {
        transactionStarted_ = false;
        // Commits when the errors stay within the limit: maxErrors 0 with one error rolls back,
        // and maxErrors -1 always commits. If the resolver has already rolled back,
        // ClearTransactionStarted has cleared the flag, so the transaction is not ended twice.
        dataSet.PSEndTransaction(errorCount <= maxErrors || maxErrors == -1);
    }
    return errors;
}

}  // namespace tarnwick::provider
