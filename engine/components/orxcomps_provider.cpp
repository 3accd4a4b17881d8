// The provider support of the engine's datasets: update errors with the
// engine's codes, the update handler, and transactions and statements run
// on the dataset's database under its provider use.
#include "orxcomps_database.h"
#include "orxcomps_dataset.h"
#include "orxcomps_error.h"
#include "orxcomps_params.h"
#include "orxcomps_query.h"

namespace halvo {

using namespace dbfw;

// ---------------------------------------------------------------------------
// TORXDataSet

std::unique_ptr<UpdateError> TORXDataSet::PSGetUpdateException(std::exception_ptr error,
                                                                const UpdateError* previous) {
    // Without a previous error the code passed on is 0.
    const std::int32_t previousCode = previous != nullptr ? previous->ErrorCode() : 0;
    try {
        // Rethrowing lets the handlers below pick by the exception's real type; the pointer itself
        // goes into the new UpdateError, so the original error stays reachable.
        if (error != nullptr) std::rethrow_exception(error);
    } catch (const EORXError& e) {
        return std::make_unique<UpdateError>(e.what(), "", e.ErrorCode(), previousCode, error);
    } catch (const EORXException& e) {
        return std::make_unique<UpdateError>(e.what(), "", e.ErrorCode(), previousCode, error);
    } catch (...) {
    }
    // A null error and exceptions of other types reach the base with the arguments unchanged.
    return ProviderSupport::PSGetUpdateException(error, previous);
}

void TORXDataSet::PSReset() {
    ProviderSupport::PSReset();
    // Only an open cursor is refreshed; an engine abort during the refresh is swallowed.
    if (cursor_ != nullptr) ConvertLenient([&] { cursor_->Refresh(); });
}

bool TORXDataSet::PSUpdateRecord(UpdateKind kind, DataSet& delta) {
    if (!OnUpdateRecord) return false;
    // Starting from uaFail means a handler that leaves the action alone reports the record as not
    // applied; only uaApplied gives true.
    UpdateAction action = uaFail;
    OnUpdateRecord(delta, kind, action);
    return action == uaApplied;
}

// ---------------------------------------------------------------------------
// TORXDBDataSet

bool TORXDBDataSet::PSInTransaction() {
    // Asks without taking a database use, so the answer leaves the held uses as they were. An
    // unknown session or database counts as no transaction.
    TORXSession* session = TORXSession::FindSession(SessionName());
    if (session == nullptr) return false;
    TORXDatabase* database = session->FindDatabase(DatabaseName());
    return database != nullptr && database->InTransaction();
}

void TORXDBDataSet::PSStartTransaction() {
    // On success the provider use stays held until PSEndTransaction gives it back; a failed start
    // gives it back at once.
    UseDatabase(kUseProvider, true);
    try {
        Database()->StartTransaction(std::vector<std::string>{}, -1);
    } catch (...) {
        UseDatabase(kUseProvider, false);
        throw;
    }
}

void TORXDBDataSet::PSEndTransaction(bool commit) {
    // Taking the use first gives the database even when no start took it.
    try {
        UseDatabase(kUseProvider, true);
        if (commit)
            Database()->Commit(true);
        else
            Database()->Rollback();
    } catch (...) {
        UseDatabase(kUseProvider, false);
        throw;
    }
    UseDatabase(kUseProvider, false);
}

std::int32_t TORXDBDataSet::PSExecuteStatement(const std::string& sql, Params& params,
                                               std::unique_ptr<DataSet>* resultSet) {
    // True when the provider use was already held, for instance by PSStartTransaction. Both exits
    // below then leave it alone, so a statement inside a transaction does not end the
    // transaction's use.
    const bool held = UseDatabase(kUseProvider, true);
    std::int32_t rows = 0;
    try {
        if (params.Count() > 0) DefaultParamsToInput(params);
        std::unique_ptr<TORXQuery> query;
        // The local pointer owns the query until the run succeeds: on an error it is destroyed and
        // the caller's resultSet keeps its old content.
        if (resultSet != nullptr) query = std::make_unique<TORXQuery>();
        rows = Database()->Execute(sql, params.Count() > 0 ? &params : nullptr, query.get());
        if (resultSet != nullptr) *resultSet = std::move(query);
    } catch (...) {
        if (!held) UseDatabase(kUseProvider, false);
        throw;
    }
    if (!held) UseDatabase(kUseProvider, false);
    return rows;
}

}  // namespace halvo
