// The database manager base: its object tables and their release.
#include "orxdbmgr.h"

#include "orxcursor.h"
#include "orxprocmgr.h"
#include "orxscriptmgr.h"
#include "orxsessionmgr.h"
#include "orxstmtmgr.h"

namespace halvo {

// Keeps the cursors, statements, procedures and scripts of one open database and frees them in a
// fixed order. Each object is entered in two tables, the session's, which gives the handle, and
// this manager's, which is the one walked when objects are freed. The Add methods go through
// Register and the Free methods through Release, and closing or destroying the manager empties its
// tables through ReleaseAll. The session must outlive this manager, because its tables are used up
// to the destructor.
TORXDatabaseManager::TORXDatabaseManager(TORXSessionManager& session)
    : session_(session),
      cursors_(std::make_unique<TORXHandleObjects>(MaxSessionCursors, false)),
      statements_(std::make_unique<TORXHandleObjects>(MaxSessionStatements, false)),
      procedures_(std::make_unique<TORXHandleObjects>(MaxSessionProcedures, false)),
      scripts_(std::make_unique<TORXHandleObjects>(MaxSessionScripts, false)) {}

// After a Close the tables are empty and these loops end at once. They run before the table
// members are destroyed, while both sides can still be updated.
TORXDatabaseManager::~TORXDatabaseManager() {
    // Whatever a subclass left open goes now, its handles back to the session.
    ReleaseAll(session_.Scripts(), *scripts_);
    ReleaseAll(session_.Procedures(), *procedures_);
    ReleaseAll(session_.Cursors(), *cursors_);
    ReleaseAll(session_.Statements(), *statements_);
}

// The base takes no lock and ignores the lock type; it only marks the database as open.
void TORXDatabaseManager::Open(std::int32_t) { opened_ = true; }

void TORXDatabaseManager::ReleaseObjects() {
    // Cursors before the statements they came from: a cursor a statement's
    // query keeps in its pool goes back to that query as it is freed.
    ReleaseAll(session_.Scripts(), *scripts_);
    ReleaseAll(session_.Procedures(), *procedures_);
    ReleaseAll(session_.Cursors(), *cursors_);
    ReleaseAll(session_.Statements(), *statements_);
}

void TORXDatabaseManager::Close(bool) {
    // The flag falls before the objects are freed, so code that runs during their release and asks
    // Opened sees a closed database.
    opened_ = false;
    ReleaseAll(session_.Scripts(), *scripts_);
    ReleaseAll(session_.Procedures(), *procedures_);
    ReleaseAll(session_.Cursors(), *cursors_);
    ReleaseAll(session_.Statements(), *statements_);
}

TORXHandleObject* TORXDatabaseManager::Register(TORXHandleObjects& sessionTable,
                                                TORXHandleObjects& ownTable,
                                                std::unique_ptr<TORXHandleObject> object) {
    // The session's table comes first because it assigns the handle under which the object is then
    // attached here. If it throws, the unique_ptr still owns the object and frees it.
    sessionTable.Add(object.get(), false);
    // Both tables have the same capacity, so the handle fits ours too.
    ownTable.Attach(object.get());
    // Ownership passes from the unique_ptr to this manager's table only once both tables hold the
    // object.
    return object.release();
}

void TORXDatabaseManager::Release(TORXHandleObjects& sessionTable, TORXHandleObjects& ownTable,
                                  TORXHandleObject* object) {
    if (object == nullptr) return;
    // The object leaves both tables before it is deleted, so neither is left with a pointer to
    // freed memory.
    ownTable.Detach(object);
    sessionTable.Remove(object, false);
    delete object;
}

void TORXDatabaseManager::ReleaseAll(TORXHandleObjects& sessionTable, TORXHandleObjects& ownTable) {
    std::int32_t h = 0;
    TORXHandleObject* object = nullptr;
    while (ownTable.NextObject(h, object)) {
        Release(sessionTable, ownTable, object);
        // The walk starts again from the beginning after each release, so it does not depend on a
        // position in a table that has just changed. It ends because every round takes out the
        // object it found.
        h = 0;
    }
}

TORXCursor* TORXDatabaseManager::AddCursor(std::unique_ptr<TORXCursor> cursor) {
    // The cast back is sound because Register returns the very object it was given.
    return static_cast<TORXCursor*>(Register(session_.Cursors(), *cursors_, std::move(cursor)));
}

TORXStatementManager* TORXDatabaseManager::AddStatement(std::unique_ptr<TORXStatementManager> statement) {
    return static_cast<TORXStatementManager*>(
        Register(session_.Statements(), *statements_, std::move(statement)));
}

TORXProcedureManager* TORXDatabaseManager::AddProcedure(std::unique_ptr<TORXProcedureManager> procedure) {
    return static_cast<TORXProcedureManager*>(
        Register(session_.Procedures(), *procedures_, std::move(procedure)));
}

TORXScriptManager* TORXDatabaseManager::AddScript(std::unique_ptr<TORXScriptManager> script) {
    return static_cast<TORXScriptManager*>(Register(session_.Scripts(), *scripts_, std::move(script)));
}

void TORXDatabaseManager::FreeCursor(TORXCursor*& cursor) {
    TORXCursor* held = cursor;
    // The caller's variable is cleared before the object is destroyed, so it never points at a
    // half-freed cursor. A null variable is allowed, since Release returns at once for it.
    cursor = nullptr;
    Release(session_.Cursors(), *cursors_, held);
}

void TORXDatabaseManager::FreeStatement(TORXStatementManager*& statement) {
    TORXStatementManager* held = statement;
    statement = nullptr;
    Release(session_.Statements(), *statements_, held);
}

void TORXDatabaseManager::FreeProcedure(TORXProcedureManager*& procedure) {
    TORXProcedureManager* held = procedure;
    procedure = nullptr;
    Release(session_.Procedures(), *procedures_, held);
}

void TORXDatabaseManager::FreeScript(TORXScriptManager*& script) {
    TORXScriptManager* held = script;
    script = nullptr;
    Release(session_.Scripts(), *scripts_, held);
}

}  // namespace halvo
