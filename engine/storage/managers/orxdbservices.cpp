// The defaults of the database services that only some databases offer.
#include "orxdbservices.h"

#include "orxconfig_table.h"
#include "orxerror.h"
#include "orxstring_collate.h"

namespace halvo {

namespace {

// Supplies the answers of a database that lacks an optional service: most of these defaults raise
// an error, and the two that give something back do nothing. The helper here never returns, which
// is why callers with a result type need no return statement.
[[noreturn]] void RaiseNoTemporaryTables(const char* operation) {
    throw EORXRuntimeError(std::string("The database cannot ") + operation + " temporary result tables");
}

}  // namespace

std::unique_ptr<TORXBaseTable> TORXDatabaseServices::BeginCreateTemporaryTable() { RaiseNoTemporaryTables("create"); }

// The table comes in by value, so it is freed as the error leaves this call.
TORXBaseTable& TORXDatabaseServices::CommitCreateTemporaryTable(std::unique_ptr<TORXBaseTable>) {
    RaiseNoTemporaryTables("add");
}

// The empty body is enough: the caller gave up ownership, and the unnamed parameter frees the
// table when the call ends.
void TORXDatabaseServices::CancelCreateTemporaryTable(std::unique_ptr<TORXBaseTable>) {}

void TORXDatabaseServices::DropTemporaryTable(TORXBaseTable&) { RaiseNoTemporaryTables("drop"); }

// For a database named "Sales" and the detail "disk full" the text reads "Error saving updates for
// the database Sales (disk full)".
void TORXDatabaseServices::RaiseSaveUpdatesError(const std::string& detail) {
    RaiseEngineError(1304, FormatEngineMessage("Error saving updates for the %s %s (%s)",
                                               {"database", DatabaseName(), detail}));
}

void TORXDatabaseServices::RaiseLoadUpdatesError(const std::string& detail) {
    RaiseEngineError(1305, FormatEngineMessage("Error loading the updates for the %s %s (%s)",
                                               {"database", DatabaseName(), detail}));
}

void TORXDatabaseServices::StartTransaction(const std::vector<std::string>&, std::int32_t) {
    throw EORXRuntimeError("The database cannot start transactions");
}

void TORXDatabaseServices::CommitTransaction(bool, bool) {
    throw EORXRuntimeError("The database cannot commit transactions");
}

void TORXDatabaseServices::RollbackTransaction() {
    throw EORXRuntimeError("The database cannot roll back transactions");
}

// Without routines every name is unknown, so the caller gets the same error as for a missing
// procedure and needs no special case.
TORXSchemaObjectManager& TORXDatabaseServices::OpenRoutineManager(const std::string& name) {
    RaiseEngineError(errc::DoesNotExist, "The procedure " + name + " does not exist");
}

// The default OpenRoutineManager never hands out a manager, so there is nothing to give back.
void TORXDatabaseServices::CloseRoutineManager(TORXSchemaObjectManager&) {}

}  // namespace halvo
