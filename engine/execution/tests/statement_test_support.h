// A session of the query database whose rights checks, server-session
// operations, logged failures and execution-status reports are recorded,
// and the query database seen through it.
#pragma once

#include <string>
#include <vector>

#include "orxconfig_routine.h"
#include "orxconfig_schema.h"
#include "orxconfig_users.h"
#include "orxschemamgr.h"
#include "query_test_database.h"

namespace halvo::testing {

// A session whose rights and server-session operations are recorded.
class TRightsSession : public TQuerySession {
public:
    using TQuerySession::TQuerySession;
    // The entry goes into the inherited list calls before the check, so it is there even when the
    // check then throws. The qualified call goes straight to the base check and runs only after a
    // test has cleared loggedIn.
    void CheckLoggedIn(const std::string& operation) override {
        calls.push_back("logged in? " + operation);
        if (!loggedIn) TORXSessionServices::CheckLoggedIn(operation);
    }
    // Works like CheckLoggedIn, but administrator starts false, so the base check runs unless a
    // test sets the flag.
    void CheckAdministrator(const std::string& operation) override {
        calls.push_back("admin? " + operation);
        if (!administrator) TORXSessionServices::CheckAdministrator(operation);
    }
    void DisconnectSession(std::int32_t id) override { calls.push_back("disconnect " + std::to_string(id)); }
    void RemoveSession(std::int32_t id) override { calls.push_back("remove " + std::to_string(id)); }
    // The entry is the request code and the error code: request 5 failing with engine error 601
    // gives "5 601". The pointer cast yields null for an exception of another type, which is
    // logged as "5 9999".
    void LogException(const std::exception& error, std::int32_t requestCode) override {
        const auto* engine = dynamic_cast<const EORXException*>(&error);
        logged.push_back(std::to_string(requestCode) + " " +
                         (engine != nullptr ? std::to_string(engine->ErrorCode()) : std::string("9999")));
    }
    // Keeps the phase, type name and row count, as in "status 1 SELECT 3"; the unnamed arguments
    // are dropped.
    void ReportExecutionStatus(std::int32_t phase, const std::string& typeName, std::int64_t rows, bool,
                               std::int64_t, bool) override {
        calls.push_back("status " + std::to_string(phase) + " " + typeName + " " + std::to_string(rows));
    }
    // Null until a test sets it; the session does not delete the user.
    TORXUser* SystemUser() override { return system; }
    bool loggedIn = true;
    bool administrator = false;
    TORXUser* system = nullptr;
    std::vector<std::string> logged;
};

// The query database seen through another session.
class TRightsDatabase : public TORXDatabaseServices {
public:
    // The session takes the lock manager of db, so both sessions meet in the same locks. db is
    // held by reference and must outlive this object.
    explicit TRightsDatabase(TQueryDatabase& db) : db_(db), session(db.locks), routines(*this) {}
    TORXCatalog& Catalog() override { return db_.Catalog(); }
    TORXLockManager& LockManager() override { return db_.LockManager(); }
    TORXSchemaObjectManagers& TableManagers() override { return db_.TableManagers(); }
    TORXSchemaObjectManagers& ViewManagers() override { return db_.ViewManagers(); }
    // The wrapped database answers this call with its table managers, so procedures need a set of
    // their own, bound to this database and its recording session.
    TORXSchemaObjectManagers& RoutineManagers() override { return routines; }
    TORXFileManager& SchemaFileManager(TORXSchema& schema) override { return db_.SchemaFileManager(schema); }
    std::string SchemaFolder(TORXSchema& schema) override { return db_.SchemaFolder(schema); }
    // Stays false even while the wrapped database has inTransaction set.
    bool InTransaction() override { return false; }
    TORXSessionServices& Session() override { return session; }
    TORXStorageEvaluator& Evaluator() override { return db_.evaluator; }
    TORXExecutionFactory& ExecutionFactory() override { return db_.factory; }
    void Close(bool) override {}
    std::unique_ptr<TORXBaseTable> BeginCreateTemporaryTable() override { return db_.BeginCreateTemporaryTable(); }
    TORXBaseTable& CommitCreateTemporaryTable(std::unique_ptr<TORXBaseTable> table) override {
        return db_.CommitCreateTemporaryTable(std::move(table));
    }
    void CancelCreateTemporaryTable(std::unique_ptr<TORXBaseTable> table) override {
        db_.CancelCreateTemporaryTable(std::move(table));
    }
    void DropTemporaryTable(TORXBaseTable& table) override { db_.DropTemporaryTable(table); }
    // A procedure of the Default schema that the current user may select
    // from or execute.
    TORXSchemaObjectManager& OpenRoutineManager(const std::string& name) override {
        // Recorded before the lookup, so a refused open leaves an entry too.
        calls.push_back("open " + name);
        auto* routine = static_cast<TORXRoutine*>(Catalog().DefaultSchema()->Procedures().FindByName(name));
        // The null test must come first, as the rights checks dereference the routine. Either
        // right is enough; having neither raises the same error as an unknown name.
        if (routine == nullptr || (!session.HasPrivilege(*routine, pkSelect) && !session.HasPrivilege(*routine, pkExecute)))
            RaiseEngineError(errc::DoesNotExist, "The procedure " + name + " does not exist");
        return routines.OpenManager(*routine, ltShared);
    }
    void CloseRoutineManager(TORXSchemaObjectManager& manager) override {
        calls.push_back("close");
        manager.Close(false, true);
    }
    // Adds a procedure with the text to the Default schema.
    TORXRoutine& AddProcedure(const std::string& name, const std::string& text) {
        TORXProcedures& procedures = Catalog().DefaultSchema()->Procedures();
        auto item = procedures.NewItemForOwner(nullptr);
        auto* routine = static_cast<TORXRoutine*>(item.get());
        routine->SetName(name);
        routine->Body().SetText(text);
        // The parameters as CREATE PROCEDURE would store them.
        TORXExprParser parser;
        // The parser reads the routine's own body, so SetText has to run before this.
        parser.SetSource(&routine->Body());
        TORXTokenTree node(parser.ParseProcedureBody(pfProcedureBody));
        routine->LoadParamsFromStatement(*node);
        // Numbers count up from 1, so two procedures added here get 1 and 2.
        routine->SetLockNumber(lockNumber_++);
        // Added last, so an exception while parsing leaves the schema without the procedure. The
        // raw pointer stays usable after the move because the collection now holds the object.
        procedures.Add(std::move(item));
        return *routine;
    }

private:
    TQueryDatabase& db_;
    std::int32_t lockNumber_ = 1;

public:
    // Declared before routines, so the session is already built when routines receives this
    // database.
    TRightsSession session;
    TORXRoutineManagers routines;
    // Holds the "open" and "close" entries only; the rights checks write to session.calls, so the
    // order between the two lists is not recorded.
    std::vector<std::string> calls;
};

}  // namespace halvo::testing
