// The provider support's defaults and the update error.
#include "dbfw_provider.h"

namespace halvo::dbfw {

namespace {
constexpr const char* kNotSupported = "Operation not supported";
}  // namespace

UpdateError::UpdateError(const std::string& message, const std::string& context, std::int32_t errorCode,
                         std::int32_t previousError, std::exception_ptr original)
    : DatabaseError(message),
      context_(context),
      errorCode_(errorCode),
      previousError_(previousError),
      original_(std::move(original)) {}

ProviderSupport::~ProviderSupport() = default;

std::unique_ptr<UpdateError> ProviderSupport::PSGetUpdateException(std::exception_ptr error,
                                                                   const UpdateError* previous) {
    std::string message = "Unknown error";
    try {
        if (error != nullptr) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
    }
    return std::make_unique<UpdateError>(message, "", 0, previous != nullptr ? previous->ErrorCode() : 0, error);
}

bool ProviderSupport::PSIsSQLSupported() { return false; }

bool ProviderSupport::PSIsSQLBased() { return false; }

std::string ProviderSupport::PSGetQuoteChar() { return ""; }

std::string ProviderSupport::PSGetTableName() { return ""; }

void ProviderSupport::PSSetCommandText(const std::string&) {}

std::unique_ptr<IndexDef> ProviderSupport::PSGetDefaultOrder() { return nullptr; }

std::unique_ptr<IndexDefs> ProviderSupport::PSGetIndexDefs(IndexOptions) { return nullptr; }

std::string ProviderSupport::PSGetKeyFields() { return ""; }

void ProviderSupport::GetDetailLinkFields(std::vector<Field*>& masterFields, std::vector<Field*>& detailFields) {
    masterFields.clear();
    detailFields.clear();
}

Params* ProviderSupport::PSGetParams() { return nullptr; }

void ProviderSupport::PSSetParams(const Params&) {}

// A dataset that cannot run statements or transactions says so rather than
// report work it did not do.
void ProviderSupport::PSExecute() { RaiseDatabaseError(kNotSupported); }

std::int32_t ProviderSupport::PSExecuteStatement(const std::string&, Params&, std::unique_ptr<DataSet>*) {
    RaiseDatabaseError(kNotSupported);
}

bool ProviderSupport::PSInTransaction() { return false; }

void ProviderSupport::PSStartTransaction() { RaiseDatabaseError(kNotSupported); }

void ProviderSupport::PSEndTransaction(bool) {}

void ProviderSupport::PSReset() {}

bool ProviderSupport::PSUpdateRecord(UpdateKind, DataSet&) { return false; }

std::unique_ptr<IndexDefs> SelectIndexDefs(const IndexDefs& defs, IndexOptions options) {
    auto selected = std::make_unique<IndexDefs>();
    for (std::int32_t i = 0; i < defs.Count(); ++i)
        if ((defs[i].Options() & options) == options) selected->Add(defs[i]);
    return selected;
}

}  // namespace halvo::dbfw
