// The catalog definition statements of the local database: the common frame
// (checks, open brackets, objects made by a Begin), tables and temporary
// tables, views, functions and procedures, and GRANT and REVOKE on catalog
// objects. Indexes and triggers are in orxlocaldb_catalog_index.cpp, ALTER
// TABLE in orxlocaldb_alter.cpp.
//
// Every operation checks the login first, then the database's state (open,
// read-only, no transaction), finds its objects, then checks the privilege
// and the system mark, so that nothing changes before every check passed.
// Changes of the catalog run inside its update (the catalog's Transaction
// lock); a failure after the update started cancels it, which reads the
// catalog back from its file. Files change only where the catalog commit
// can still undo it: a dropped table's files become old copies until the
// commit and come back when it fails, a renamed table's files are renamed
// back.
#include <exception>

#include "orxconfig_catalog.h"
#include "orxconfig_database.h"
#include "orxconfig_root.h"
#include "orxconfig_routine.h"
#include "orxconfig_schema.h"
#include "orxconfig_table.h"
#include "orxconfig_users.h"
#include "orxconfig_view.h"
#include "orxenv.h"
#include "orxerror.h"
#include "orxfirsterror.h"
#include "orxconfigmgr.h"
#include "orxlocaldb.h"
#include "orxlocalsession.h"
#include "orxschemamgr.h"
#include "orxstring_chars.h"
#include "orxstring_collate.h"
#include "orxtablemgr.h"

namespace halvo {

namespace {

// The manager's own files moved to their ".Old" copies (all four kinds).
void MoveFilesToOldCopies(TORXTableManager& manager) { manager.SaveOldCopies(true, true, true, true, true); }
// Takes the same five flags as the move above, so whatever was set aside comes back. Both callers
// run it only after the move has returned, which they track in a flag named moved.
void RestoreFilesFromOldCopies(TORXTableManager& manager) { manager.RestoreOldCopies(true, true, true, true, true); }

}  // namespace

// ---------------------------------------------------------------------------
// The common frame

void TORXLocalDatabaseManager::CheckDefinitionState(const std::string& statement, bool transaction) {
    session_.CheckLoggedIn(statement);
    CheckOpen(statement);
    CheckNotReadOnly(statement);
    // DROP, RENAME and EMPTY TABLE pass false. They must find the table first, because a temporary
    // table may be changed inside a transaction, and they make this check themselves for the
    // others.
    if (transaction) CheckNoTransaction(statement);
}

// The system user passes without the object's mark being looked at, unless evenForSystem holds
// that user to it as well.
void TORXLocalDatabaseManager::CheckNotSystemObject(TORXConfigObject& object, bool evenForSystem) {
    if (evenForSystem || !session_.IsSystemUser()) object.CheckNotSystem();
}

// Temporary tables are TORXBaseTable objects too, so DROP, RENAME and EMPTY find both sorts here
// and tell them apart by their flags afterwards. The result is used without a null test and cast
// without a check, so the lookup has to raise for an unknown name and yield base tables only.
TORXBaseTable& TORXLocalDatabaseManager::FindDefinedTable(const std::string& name) {
    TORXTableDefinition* found = catalog_->FindTable(FindSchema(""), name, true, true, session_.CurrentUser());
    return static_cast<TORXBaseTable&>(found->TableObject());
}

TORXVirtualTable& TORXLocalDatabaseManager::FindDefinedTableOrView(const std::string& name) {
    TORXTableDefinition* found = catalog_->FindTableOrView(FindSchema(""), name, true, true, session_.CurrentUser());
    // A cast to a reference cannot give null: an object that is not a TORXVirtualTable ends in
    // std::bad_cast.
    return dynamic_cast<TORXVirtualTable&>(found->TableObject());
}

// Hands over ownership of an object kept since its Begin, found by address. Null means that it is
// not pending, perhaps because it was taken before, so a second Commit or Cancel has nothing to
// work on. A caller that drops the result frees the object.
std::unique_ptr<TORXConfigObject> TORXLocalDatabaseManager::TakePending(const TORXConfigObject* object) {
    for (auto it = pendingObjects_.begin(); it != pendingObjects_.end(); ++it) {
        if (it->get() != object) continue;
        // Moved out before the erase, which would otherwise destroy the object with its slot. The
        // erase also ends the use of the iterator, so the method returns at once.
        std::unique_ptr<TORXConfigObject> taken = std::move(*it);
        pendingObjects_.erase(it);
        return taken;
    }
    return nullptr;
}

void TORXLocalDatabaseManager::OpenBracket(const void* object, std::function<void()> cancel) {
    // A bracket left open by a caller that never ended it is abandoned
    // first: no catalog update outlives its statement.
    CancelOpenBracket();
    // The object's address is kept as a bare identity and never followed, so that tables, views
    // and routines can share this single slot.
    bracket_ = std::make_unique<TBracket>();
    bracket_->Object = object;
    bracket_->Cancel = std::move(cancel);
}

// The gate at the head of the table and schema object Commit and Cancel methods: without an open
// bracket for just this object they return and change nothing. That makes a late or repeated call
// harmless to a statement begun since for another object.
bool TORXLocalDatabaseManager::BracketOpenFor(const void* object) const {
    return bracket_ != nullptr && bracket_->Object == object;
}

// Forgets the bracket without running its undo step. The failure paths call it before they undo
// the work themselves, so that the next OpenBracket does not undo the same work again.
void TORXLocalDatabaseManager::EndBracket() { bracket_.reset(); }

void TORXLocalDatabaseManager::CancelOpenBracket() {
    if (bracket_ == nullptr) return;
    // The undo step finds its bracket open and ends it; it is ended here
    // also when the undo step fails.
    const std::function<void()> cancel = bracket_->Cancel;
    // The call goes through a copy because the undo step calls EndBracket, which frees the bracket
    // and with it the function object that would still be running.
    try {
        if (cancel) cancel();
    } catch (...) {
        bracket_.reset();
        throw;
    }
    bracket_.reset();
}

void TORXLocalDatabaseManager::CancelCatalogUpdate() { catalogManager_->CancelUpdate(); }

// The caller has to close the manager it gets, on failure too. RestoreDatabase does so with
// ForceClose on both paths.
TORXTableManager& TORXLocalDatabaseManager::OpenExclusive(TORXBaseTable& table) {
    return static_cast<TORXTableManager&>(tableManagers_->OpenManager(table, ltExclusive));
}

void TORXLocalDatabaseManager::CloseAfterChange(TORXTableManager& manager) { manager.ForceClose(); }

// ---------------------------------------------------------------------------
// Tables

TORXBaseTable* TORXLocalDatabaseManager::BeginCreateTable(const std::string& name) {
    const std::string statement = FormatEngineMessage("CREATE TABLE %s", {name});
    CheckDefinitionState(statement, true);
    session_.CheckUserPrivilege(entry_, pkCreate, statement);
    CheckNotSystemObject(entry_);
    // The checks come before this line so that a refusal leaves no update open. From here on each
    // way out has to end the update: first through the catch block, and after the return through
    // the bracket, until a Commit or Cancel.
    catalogManager_->StartUpdate();
    TORXBaseTable* table = nullptr;
    try {
        TORXSchema& schema = FindSchema("");
        table = KeepPending<TORXBaseTable>(schema.BaseTables().NewItemForOwner(session_.CurrentUser()));
        table->SetName(name);
        // A permanent table's files carry its own name. RenameTable keeps the two in step by
        // renaming the files and setting both names.
        table->SetStoredName(name);
        table->SetLockNumber(catalog_->FreeTableLockNumber());
        table->GrantDefaultPrivileges();
        session_.ReportCreateStatus(kStatusStarted, *table);
    } catch (...) {
        // Dropping the returned pointer frees the half-made table. If making it failed, table is
        // still null and nothing is found.
        TakePending(table);
        CancelCatalogUpdate();
        throw;
    }
    // The undo step holds a bare pointer. The table itself is owned by pendingObjects_ until a
    // Commit or Cancel takes it out.
    OpenBracket(table, [this, table] { CancelCreateTable(table); });
    return table;
}

// Adds the table to the schema, makes its files and then commits the catalog, in that order, so
// that the catalog file never lists a table whose files could not be made. After a failure the
// table has been freed, and the caller's pointer must not be used again.
void TORXLocalDatabaseManager::CommitCreateTable(TORXBaseTable* table) {
    if (!BracketOpenFor(table)) return;
    TORXSchema& schema = FindSchema("");
    std::unique_ptr<TORXConfigObject> pending = TakePending(table);
    TORXTableManager* manager = nullptr;
    bool moved = false;
    try {
        // If Add fails before it takes the pointer, pending still holds the table. The catch block
        // goes by that to decide whether the table must be taken out of the list.
        schema.BaseTables().Add(std::move(pending));
        // Computed here because the caller defines the table between Begin and Commit. BACKUP
        // DATABASE writes this value beside the table's section, and RESTORE DATABASE refuses a
        // section whose value differs from the catalog's.
        table->UpdateStructureChecksum();
        // Files left under the stored name by an earlier table become old
        // copies, and the new table's files are made: a commit that fails
        // then deletes them and puts the old ones back.
        manager = &static_cast<TORXTableManager&>(tableManagers_->GetManager(*table));
        manager->Lock(ltExclusive);
        MoveFilesToOldCopies(*manager);
        // Set only after the whole move, so that the catch block never deletes files under the
        // table's name while they may still be those of an earlier table.
        moved = true;
        // The manager is opened only so that the files come into being, and it is closed again
        // before the catalog is committed.
        manager->Open(false);
        manager->ForceClose();
        catalogManager_->CommitUpdate();
    } catch (...) {
        // The bracket goes first, as this block cancels the update itself and the undo step would
        // cancel it a second time. Each step below runs in a Quietly of its own, so that one
        // failing step neither skips the others nor replaces the exception passed on at the end.
        EndBracket();
        lastTableCreated_ = nullptr;
        Quietly([&] { session_.ReportCreateStatus(kStatusFailed, *table); });
        if (manager != nullptr) {
            Quietly([&] { manager->ForceClose(); });
            if (moved) {
                // The new files must be gone before the old copies return, since both use the same
                // names.
                Quietly([&] { manager->DeleteFiles(); });
                Quietly([&] { RestoreFilesFromOldCopies(*manager); });
            }
            // The manager works on this table object, so it is released before the object is
            // freed.
            Quietly([&] { tableManagers_->ReleaseManager(*table); });
        }
        // Never added, the table goes with pending; added, it is taken out
        // again before the catalog is read back.
        if (!pending) pending = RemoveConfigObject(schema.BaseTables(), *table);
        Quietly([&] { CancelCatalogUpdate(); });
        throw;
    }
    Quietly([&] { tableManagers_->ReleaseManager(*table); });
    EndBracket();
    // A bare pointer, set only once the commit went through. DropTable clears it when this very
    // table is dropped.
    lastTableCreated_ = table;
    session_.ReportCreateStatus(kStatusDone, *table);
}

void TORXLocalDatabaseManager::CancelCreateTable(TORXBaseTable* table) {
    if (!BracketOpenFor(table)) return;
    EndBracket();
    lastTableCreated_ = nullptr;
    std::unique_ptr<TORXConfigObject> pending = TakePending(table);
    // Lets the catalog update be cancelled even when the status report raises. The first failure
    // is kept and raised at the end, when nothing is left open.
    TORXFirstError errors;
    if (table != nullptr) errors.Run([&] { session_.ReportCreateStatus(kStatusFailed, *table); });
    // Freed after the report, which still reads the table, and before the catalog is read back.
    pending.reset();
    errors.Run([&] { CancelCatalogUpdate(); });
    errors.Rethrow();
}

// ---------------------------------------------------------------------------
// Temporary tables: this session's catalog only, no catalog update.

TORXBaseTable* TORXLocalDatabaseManager::BeginCreateTemporaryTable(const std::string& name, bool userCreated) {
    const std::string statement = FormatEngineMessage("CREATE TEMPORARY TABLE %s", {name});
    session_.CheckLoggedIn(statement);
    // An internal table is made on the login check alone. Whether the database is open, read-only
    // or marked as a system object matters only for tables a user asks for.
    if (userCreated) {
        CheckOpen(statement);
        CheckNotReadOnly(statement);
        CheckNotSystemObject(entry_);
    }
    TORXSchema& schema = FindSchema("");
    TORXTemporaryTables& list = schema.TemporaryTableList();
    // No bracket is opened for a temporary table, as there is no catalog update to undo. Being in
    // pendingObjects_ is the whole of its state between Begin and Commit.
    auto* table = KeepPending<TORXBaseTable>(list.NewItemForOwner(session_.CurrentUser()));
    try {
        if (userCreated)
            table->SetSessionTemporary(true);
        else
            table->SetTemporary(true);
        std::string tableName = name;
        if (!userCreated && !name.empty()) {
            // An internal table never takes the bare name: T1, T2, ...
            for (std::int32_t n = 1;; ++n) {
                // The lowest free number wins, and gaps are filled: with T1 and T3 in the list,
                // the name T tries T1, finds it taken and settles on T2.
                tableName = name + std::to_string(n);
                if (list.FindByName(tableName) == nullptr) break;
            }
        }
        // The files lie under a stored name no other table of the folder
        // has: computer, process, thread, tick count and database.
        table->SetStoredName(list.MakeUniqueStoredName(
            TORXEnvironment::ReadComputerName() + std::to_string(TORXEnvironment::CurrentProcessId()) +
            std::to_string(TORXEnvironment::CurrentThreadId()) +
            std::to_string(TORXEnvironment::CurrentTickCount()) + Name()));
        // A table asked for without a name goes by its unique stored name. For the others the two
        // names differ, so the files cannot be found from the table's name.
        table->SetName(tableName.empty() ? table->StoredName() : tableName);
        table->SetLockNumber(catalog_->FreeTableLockNumber());
        table->GrantDefaultPrivileges();
        if (userCreated) session_.ReportCreateStatus(kStatusStarted, *table);
    } catch (...) {
        TakePending(table);
        throw;
    }
    return table;
}

// A table that is not pending, for example one already committed or cancelled, is left alone
// without an error.
void TORXLocalDatabaseManager::CommitCreateTemporaryTable(TORXBaseTable* table) {
    std::unique_ptr<TORXConfigObject> pending = TakePending(table);
    if (!pending) return;
    const bool userCreated = table->SessionTemporary();
    try {
        FindSchema("").TemporaryTableList().Add(std::move(pending));
    } catch (...) {
        // Put back so that the Cancel below, which looks only among the pending objects, can find
        // the table, report it and free it. If Add had already taken the pointer there is nothing
        // to put back, and the Cancel does nothing.
        if (pending) pendingObjects_.push_back(std::move(pending));
        CancelCreateTemporaryTable(table);
        throw;
    }
    // Internal tables are added unreported, and the TemporaryTables information table is not
    // renewed on their account.
    if (userCreated) {
        InvalidateInformationTable("TemporaryTables");
        session_.ReportCreateStatus(kStatusDone, *table);
    }
}

void TORXLocalDatabaseManager::CancelCreateTemporaryTable(TORXBaseTable* table) {
    std::unique_ptr<TORXConfigObject> pending = TakePending(table);
    if (!pending) return;
    // The table is freed when pending goes out of scope at the end, so the report can still read
    // it.
    if (table->SessionTemporary()) session_.ReportCreateStatus(kStatusFailed, *table);
}

// ---------------------------------------------------------------------------
// DROP, RENAME and EMPTY TABLE

void TORXLocalDatabaseManager::DropTable(const std::string& name) {
    const std::string statement = FormatEngineMessage("DROP TABLE %s", {name});
    CheckDefinitionState(statement, false);
    catalogManager_->StartUpdate();
    TORXBaseTable* table = nullptr;
    // Set once the start has been reported, so a failure is reported only for a drop that was
    // announced. It also tells the catch block that table is not null.
    bool reported = false;
    TORXTableManager* manager = nullptr;
    bool moved = false;
    // Owns the table once it is out of its list. The manager, the unlock and the final report
    // still use the object after the commit, so it has to live until the function ends.
    std::unique_ptr<TORXConfigObject> removed;
    try {
        table = &FindDefinedTable(name);
        const bool temporary = table->Temporary() || table->SessionTemporary();
        if (!temporary) CheckNoTransaction(statement);
        session_.ReportDropStatus(kStatusStarted, *table);
        reported = true;
        // The right to drop is one on the database, not on the table. A temporary table needs
        // none.
        if (!temporary) session_.CheckUserPrivilege(entry_, pkDrop, statement);
        CheckNotSystemObject(*table);
        table->CheckNoDependents(kActionDropped);
        manager = &static_cast<TORXTableManager&>(tableManagers_->GetManager(*table));
        // A manager can stay open with no user left. It is closed here because the lock it still
        // holds would stand in the way of the Exclusive one.
        if (manager->Opened() && manager->OpenCount() == 0) manager->ForceClose();
        manager->Lock(ltExclusive);
        // The files wait as old copies until the catalog no longer lists
        // the table; a failed commit puts them back.
        MoveFilesToOldCopies(*manager);
        // Set only when the move is complete. The checks for privilege, system mark and dependents
        // all come earlier, so a refused drop has no files to put back.
        moved = true;
        // From here on catalog objects change as well. The catch block has no step of its own for
        // the foreign keys, because cancelling the update reads the catalog back from its file.
        table->DetachForeignKeys();
        TORXSchema& schema = FindSchema("");
        removed = RemoveConfigObject(temporary ? static_cast<TORXConfigObjects&>(schema.TemporaryTableList())
                                               : static_cast<TORXConfigObjects&>(schema.BaseTables()),
                                     *table);
        catalogManager_->CommitUpdate();
    } catch (...) {
        // Serves here only to hold a failure back: Rethrow is not called, so the caller gets the
        // exception that stopped the drop and not one from the undoing.
        TORXFirstError errors;
        if (reported) Quietly([&] { session_.ReportDropStatus(kStatusFailed, *table); });
        if (moved) errors.Run([&] { RestoreFilesFromOldCopies(*manager); });
        if (manager != nullptr) Quietly([&] { manager->Unlock(ltExclusive); });
        Quietly([&] { CancelCatalogUpdate(); });
        // A table taken out of the list is freed after the catalog read
        // back made its own object again.
        if (removed) {
            // The manager refers to the table, so it goes before the object does.
            Quietly([&] { tableManagers_->ReleaseManager(*table); });
            removed.reset();
        }
        throw;
    }
    // The commit point is past: the files go, and nothing here fails the
    // statement any more.
    Quietly([&] {
        // First the copies set aside before the commit, then whatever may still lie under the
        // table's own name.
        manager->DeleteOldCopies();
        manager->DeleteFiles();
    });
    Quietly([&] { manager->Unlock(ltExclusive); });
    Quietly([&] { tableManagers_->ReleaseManager(*table); });
    // Cleared before removed frees the table at the end of the function, or the pointer would be
    // left pointing at freed memory.
    if (lastTableCreated_ == table) lastTableCreated_ = nullptr;
    InvalidateInformationTable("TemporaryTables");
    session_.ReportDropStatus(kStatusDone, *table);
}

void TORXLocalDatabaseManager::RenameTable(const std::string& name, const std::string& newName) {
    const std::string statement = FormatEngineMessage("RENAME TABLE %s TO %s", {name, newName});
    CheckDefinitionState(statement, false);
    catalogManager_->StartUpdate();
    TORXBaseTable* table = nullptr;
    bool reported = false;
    TORXTableManager* manager = nullptr;
    bool locked = false;
    std::string oldFilesName;
    bool filesRenamed = false;
    try {
        table = &FindDefinedTable(name);
        const bool temporary = table->Temporary() || table->SessionTemporary();
        if (!temporary) CheckNoTransaction(statement);
        session_.ReportRenameStatus(kStatusStarted, *table);
        reported = true;
        if (!temporary) session_.CheckUserPrivilege(entry_, pkAlter, statement);
        CheckNotSystemObject(*table);
        auto* list = static_cast<TORXConfigObjects*>(table->Parent());
        // The new name is checked before the files are touched, so a name that is refused leaves
        // nothing to rename back.
        list->CheckRename(*table, newName);
        manager = &static_cast<TORXTableManager&>(tableManagers_->GetManager(*table));
        if (manager->Opened() && manager->OpenCount() == 0) manager->ForceClose();
        // The result is kept so that the unlocks below run only for a lock this statement really
        // took.
        locked = manager->Lock(ltExclusive);
        // A temporary table keeps its unique stored name, so only its visible name changes. For a
        // permanent table A renamed to B the files of A take the name B, and oldFilesName keeps A
        // in case the commit fails. Files that already carry the new name are left as they are.
        if (!temporary && manager->FilesName() != newName) {
            oldFilesName = manager->FilesName();
            manager->RenameFiles(newName, true, true, true, true);
            filesRenamed = true;
        }
        if (!temporary) table->SetStoredName(newName);
        // Called while the table still carries its old name, so that both the old and the new name
        // are at hand. SetName therefore has to come after it.
        table->PropagateRename(newName);
        table->SetName(newName);
        if (locked) manager->Unlock(ltExclusive);
        // Tells the catch block that the lock has been given back, since the commit below can
        // still fail.
        locked = false;
        catalogManager_->CommitUpdate();
    } catch (...) {
        TORXFirstError errors;
        if (reported) Quietly([&] { session_.ReportRenameStatus(kStatusFailed, *table); });
        // The catalog read back names the files as before: they take their
        // old names again.
        if (filesRenamed) {
            errors.Run([&] {
                // When the commit was what failed, the lock was already given up above and is
                // taken again for the files. After an earlier failure it is still held, and a
                // second Lock would not be matched by the one Unlock below.
                if (!locked) locked = manager->Lock(ltExclusive);
                manager->RenameFiles(oldFilesName, true, true, true, true);
                table->SetStoredName(oldFilesName);
            });
        }
        if (locked) Quietly([&] { manager->Unlock(ltExclusive); });
        Quietly([&] { CancelCatalogUpdate(); });
        throw;
    }
    session_.ReportRenameStatus(kStatusDone, *table);
}

void TORXLocalDatabaseManager::EmptyTable(const std::string& name, bool ignoreConstraints) {
    const std::string statement = FormatEngineMessage("EMPTY TABLE %s", {name});
    CheckDefinitionState(statement, false);
    TORXBaseTable* table = nullptr;
    // The catalog is only read here and not updated, as emptying a table leaves its definition
    // alone. The read covers just the lookup and is ended on both paths before the table's data is
    // touched.
    catalogManager_->StartRead();
    try {
        table = &FindDefinedTable(name);
    } catch (...) {
        catalogManager_->FinishRead();
        throw;
    }
    catalogManager_->FinishRead();
    session_.ReportEmptyStatus(kStatusStarted, *table);
    bool completed = false;
    try {
        if (!(table->Temporary() || table->SessionTemporary())) {
            // Names the table as the catalog spells it, for the privilege messages. The text in
            // statement keeps the name as the user typed it.
            const std::string found = FormatEngineMessage("EMPTY TABLE %s", {table->Name()});
            CheckNoTransaction(statement);
            // Leaving the constraints out takes an administrator. Otherwise the delete privilege
            // on the table itself is enough, not one on the database.
            if (ignoreConstraints)
                session_.CheckAdministrator(found);
            else
                session_.CheckUserPrivilege(*table, pkDelete, found);
        }
        CheckNotSystemObject(*table);
        auto& manager = static_cast<TORXTableManager&>(tableManagers_->OpenManager(*table, ltShared));
        try {
            completed = manager.Empty(ignoreConstraints);
        } catch (...) {
            // Closed quietly, so that the exception from Empty reaches the caller and not one from
            // the closing.
            Quietly([&] { manager.Close(false, true); });
            throw;
        }
        manager.Close(false, true);
    } catch (...) {
        Quietly([&] { session_.ReportEmptyStatus(kStatusFailed, *table); });
        throw;
    }
    // Empty can also end by returning false. That is reported as failed, but no exception is
    // raised.
    session_.ReportEmptyStatus(completed ? kStatusDone : kStatusFailed, *table);
}

// ---------------------------------------------------------------------------
// Views, functions and procedures share one frame: a stored object of the
// Default schema with a lock number, locked Exclusive through its manager
// while it changes.

namespace {

// What differs between views (kind 0), functions (1) and procedures (2).
struct TSchemaObjectKind {
    // The object's word in the statement texts that privilege and state errors quote.
    const char* Word;
    // Chooses the routine managers over the view managers, and decides whether a rename also has
    // to change the object's text.
    bool Routine;
    // A plain function pointer: the entries below are lambdas without captures, which convert to
    // one.
    TORXPrivilegedCatalogObjects& (*List)(TORXSchema& schema);
};

const TSchemaObjectKind kSchemaObjectKinds[] = {
    {"VIEW", false, [](TORXSchema& s) -> TORXPrivilegedCatalogObjects& { return s.Views(); }},
    {"FUNCTION", true, [](TORXSchema& s) -> TORXPrivilegedCatalogObjects& { return s.Functions(); }},
    {"PROCEDURE", true, [](TORXSchema& s) -> TORXPrivilegedCatalogObjects& { return s.Procedures(); }},
};
// Positions in the array above. The frame's constructor indexes with them without a range check,
// so the constants and the order of the entries must change together.
constexpr std::int32_t kViewKind = 0;
constexpr std::int32_t kFunctionKind = 1;
constexpr std::int32_t kProcedureKind = 2;

// The kind's list, lookup and locks in one database.
class TSchemaObjectFrame {
public:
    TSchemaObjectFrame(TORXLocalDatabaseManager& db, std::int32_t kind)
        : db_(db), kind_(kSchemaObjectKinds[kind]) {}

    // For example, the verb DROP, kind 0 and the name V1 give DROP VIEW V1.
    std::string Statement(const char* verb, const std::string& name) const {
        return std::string(verb) + " " + kind_.Word + " " + name;
    }
    bool Routine() const { return kind_.Routine; }
    // The schema is looked up on every call and not kept, so a frame holds no pointer into the
    // catalog while an update is cancelled and the catalog read back.
    TORXPrivilegedCatalogObjects& List() { return kind_.List(db_.FindSchema("")); }
    TORXSchemaObjectManagers& Managers() { return kind_.Routine ? db_.RoutineManagers() : db_.ViewManagers(); }
    TORXPrivilegedSchemaObject& Find(const std::string& name, TORXUser* user) {
        // The cast is to a reference, so an object of another type ends in std::bad_cast. The
        // lookup itself must raise for an unknown name, as its result is followed without a null
        // test.
        return dynamic_cast<TORXPrivilegedSchemaObject&>(*List().FindByNameForUser(name, user, true));
    }
    void SetLockNumber(TORXPrivilegedSchemaObject& object) {
        // Views draw their lock numbers from the same source as tables, while functions and
        // procedures have one of their own.
        if (auto* view = dynamic_cast<TORXView*>(&object))
            view->SetLockNumber(db_.Catalog().FreeTableLockNumber());
        else
            static_cast<TORXRoutine&>(object).SetLockNumber(db_.Catalog().FreeRoutineLockNumber());
    }
    // The object's manager locked Exclusive (an unused one kept open is
    // closed first, as its Shared lock would stand in the way).
    void LockExclusive(TORXPrivilegedSchemaObject& object) {
        TORXSchemaObjectManager& manager = Managers().GetManager(object);
        if (manager.Opened() && manager.OpenCount() == 0) manager.ForceClose();
        manager.Lock(ltExclusive);
    }
    // The lock and the manager given back; never fails.
    void Release(TORXPrivilegedSchemaObject& object) {
        // The failure paths call this even when LockExclusive was never reached. An object without
        // a manager has nothing to give back.
        if (Managers().ManagerHandle(object) == 0) return;
        Quietly([&] { Managers().GetManager(object).Unlock(ltExclusive); });
        Quietly([&] { Managers().ReleaseManager(object); });
    }

private:
    TORXLocalDatabaseManager& db_;
    const TSchemaObjectKind& kind_;
};

}  // namespace

// The Begin shared by the three kinds. When it returns, the catalog update is open and the object
// is pending, still outside its list, for the caller to fill in. One of the matching Commit or
// Cancel calls has to follow.
TORXPrivilegedSchemaObject* TORXLocalDatabaseManager::BeginCreateSchemaObject(std::int32_t kind,
                                                                             const std::string& name) {
    TSchemaObjectFrame frame(*this, kind);
    const std::string statement = frame.Statement("CREATE", name);
    CheckDefinitionState(statement, true);
    session_.CheckUserPrivilege(entry_, pkCreate, statement);
    CheckNotSystemObject(entry_);
    catalogManager_->StartUpdate();
    TORXPrivilegedSchemaObject* object = nullptr;
    try {
        object = KeepPending<TORXPrivilegedSchemaObject>(frame.List().NewItemForOwner(session_.CurrentUser()));
        object->SetName(name);
        object->SetStoredName(name);
        frame.SetLockNumber(*object);
        object->GrantDefaultPrivileges();
        session_.ReportCreateStatus(kStatusStarted, *object);
    } catch (...) {
        // Frees the object before the catalog is read back. A null pointer, left when making the
        // object failed, matches nothing.
        TakePending(object);
        CancelCatalogUpdate();
        throw;
    }
    OpenBracket(object, [this, kind, object] { CancelCreateSchemaObject(kind, object); });
    return object;
}

// Needs neither files nor a manager, unlike CommitCreateTable: the object exists in the catalog
// alone, so cancelling the update is enough to undo it. After a failure the object has been freed,
// and the caller must drop its pointer.
void TORXLocalDatabaseManager::CommitCreateSchemaObject(std::int32_t kind, TORXPrivilegedSchemaObject* object) {
    if (!BracketOpenFor(object)) return;
    TSchemaObjectFrame frame(*this, kind);
    std::unique_ptr<TORXConfigObject> pending = TakePending(object);
    try {
        frame.List().Add(std::move(pending));
        catalogManager_->CommitUpdate();
    } catch (...) {
        EndBracket();
        Quietly([&] { session_.ReportCreateStatus(kStatusFailed, *object); });
        // Never added, it goes with pending; added, it is taken out again
        // before the catalog is read back.
        if (!pending) pending = RemoveConfigObject(frame.List(), *object);
        Quietly([&] { CancelCatalogUpdate(); });
        throw;
    }
    EndBracket();
    session_.ReportCreateStatus(kStatusDone, *object);
}

// The kind is not needed, because a pending object is found by its address and is not in any list
// yet.
void TORXLocalDatabaseManager::CancelCreateSchemaObject(std::int32_t, TORXPrivilegedSchemaObject* object) {
    if (!BracketOpenFor(object)) return;
    EndBracket();
    std::unique_ptr<TORXConfigObject> pending = TakePending(object);
    TORXFirstError errors;
    if (object != nullptr) errors.Run([&] { session_.ReportCreateStatus(kStatusFailed, *object); });
    pending.reset();
    errors.Run([&] { CancelCatalogUpdate(); });
    errors.Rethrow();
}

// Hands out the catalog's own object and not a copy. The caller changes it in place under the
// Exclusive lock, and undoing those changes rests on the catalog being read back when the update
// is cancelled.
TORXPrivilegedSchemaObject* TORXLocalDatabaseManager::BeginAlterSchemaObject(std::int32_t kind,
                                                                            const std::string& name) {
    TSchemaObjectFrame frame(*this, kind);
    const std::string statement = frame.Statement("ALTER", name);
    CheckDefinitionState(statement, true);
    catalogManager_->StartUpdate();
    TORXPrivilegedSchemaObject* object = nullptr;
    try {
        object = &frame.Find(name, session_.CurrentUser());
        // Reported before the privilege check, so that a refusal shows up as a started and then
        // failed ALTER.
        session_.ReportAlterStatus(kStatusStarted, *object, "");
        session_.CheckUserPrivilege(entry_, pkAlter, statement);
        frame.LockExclusive(*object);
    } catch (...) {
        if (object != nullptr) {
            Quietly([&] { session_.ReportAlterStatus(kStatusFailed, *object, ""); });
            // The manager goes while the object still exists, because cancelling the update reads
            // the catalog back and makes its objects anew.
            frame.Release(*object);
        }
        CancelCatalogUpdate();
        throw;
    }
    OpenBracket(object, [this, kind, object] { CancelAlterSchemaObject(kind, object); });
    return object;
}

void TORXLocalDatabaseManager::CommitAlterSchemaObject(std::int32_t kind, TORXPrivilegedSchemaObject* object) {
    if (!BracketOpenFor(object)) return;
    try {
        object->Validate();
        catalogManager_->CommitUpdate();
    } catch (...) {
        // Works only while the bracket is open, which is why EndBracket on the good path waits
        // until the commit has succeeded.
        CancelAlterSchemaObject(kind, object);
        throw;
    }
    EndBracket();
    TSchemaObjectFrame(*this, kind).Release(*object);
    session_.ReportAlterStatus(kStatusDone, *object, "");
}

void TORXLocalDatabaseManager::CancelAlterSchemaObject(std::int32_t kind, TORXPrivilegedSchemaObject* object) {
    if (!BracketOpenFor(object)) return;
    EndBracket();
    TORXFirstError errors;
    if (object != nullptr) {
        // The release and the report both use the object, so they come before the update is
        // cancelled and the catalog read back.
        TSchemaObjectFrame(*this, kind).Release(*object);
        errors.Run([&] { session_.ReportAlterStatus(kStatusFailed, *object, ""); });
    }
    errors.Run([&] { CancelCatalogUpdate(); });
    errors.Rethrow();
}

namespace {

void DropSchemaObject(TORXLocalDatabaseManager& db, TORXLocalSessionManager& session,
                      TORXCatalogManager& catalogManager, std::int32_t kind, const std::string& name) {
    TSchemaObjectFrame frame(db, kind);
    const std::string statement = frame.Statement("DROP", name);
    session.CheckLoggedIn(statement);
    db.CheckOpen(statement);
    db.CheckNotReadOnly(statement);
    // Checked before the lookup and without exception, whereas DropTable first finds out whether
    // its table is temporary.
    db.CheckNoTransaction(statement);
    catalogManager.StartUpdate();
    TORXPrivilegedSchemaObject* object = nullptr;
    // Keeps the dropped object alive for the release of its manager and the last report. After a
    // failure it is freed only when the function is left, by which time the catalog has been read
    // back.
    std::unique_ptr<TORXConfigObject> removed;
    try {
        object = &frame.Find(name, session.CurrentUser());
        session.ReportDropStatus(kStatusStarted, *object);
        if (!object->Temporary()) session.CheckUserPrivilege(db.DatabaseEntry(), pkDrop, statement);
        if (!session.IsSystemUser()) object->CheckNotSystem();
        // Dependents are checked before the object is locked or taken out of its list, so this
        // refusal changes nothing.
        object->CheckNoDependents(kActionDropped);
        frame.LockExclusive(*object);
        removed = RemoveConfigObject(frame.List(), *object);
        catalogManager.CommitUpdate();
    } catch (...) {
        if (object != nullptr) {
            Quietly([&] { session.ReportDropStatus(kStatusFailed, *object); });
            frame.Release(*object);
        }
        Quietly([&] { catalogManager.CancelUpdate(); });
        throw;
    }
    frame.Release(*object);
    session.ReportDropStatus(kStatusDone, *object);
}

void RenameSchemaObject(TORXLocalDatabaseManager& db, TORXLocalSessionManager& session,
                        TORXCatalogManager& catalogManager, std::int32_t kind, const std::string& name,
                        const std::string& newName) {
    TSchemaObjectFrame frame(db, kind);
    const std::string statement = frame.Statement("RENAME", name) + " TO " + newName;
    session.CheckLoggedIn(statement);
    db.CheckOpen(statement);
    db.CheckNotReadOnly(statement);
    db.CheckNoTransaction(statement);
    catalogManager.StartUpdate();
    TORXPrivilegedSchemaObject* object = nullptr;
    try {
        object = &frame.Find(name, session.CurrentUser());
        session.ReportRenameStatus(kStatusStarted, *object);
        if (!object->Temporary()) session.CheckUserPrivilege(db.DatabaseEntry(), pkAlter, statement);
        if (!session.IsSystemUser()) object->CheckNotSystem();
        frame.List().CheckRename(*object, newName);
        // No files follow the name here, so apart from this lock a failed rename is undone by
        // cancelling the update alone.
        frame.LockExclusive(*object);
        object->PropagateRename(newName);
        // A routine's stored definition names it: its second word becomes
        // the new name.
        if (frame.Routine()) static_cast<TORXRoutine*>(object)->Body().RenameInText(newName);
        object->SetName(newName);
        // As with tables, the stored name follows the visible one except for temporary objects.
        if (!object->Temporary()) object->SetStoredName(newName);
        // The lock is given back before the commit. If the commit then fails, the catch block
        // calls Release again, which copes with a manager that is already gone.
        frame.Release(*object);
        catalogManager.CommitUpdate();
    } catch (...) {
        if (object != nullptr) {
            Quietly([&] { session.ReportRenameStatus(kStatusFailed, *object); });
            frame.Release(*object);
        }
        Quietly([&] { catalogManager.CancelUpdate(); });
        throw;
    }
    session.ReportRenameStatus(kStatusDone, *object);
}

}  // namespace

// The methods from here down to RenameProcedure differ only in the kind and the type they pass.
// The downcasts of the Begin results hold because the kind picks the list that made or found the
// object.
TORXView* TORXLocalDatabaseManager::BeginCreateView(const std::string& name) {
    return static_cast<TORXView*>(BeginCreateSchemaObject(kViewKind, name));
}
// The pointer becomes a TORXPrivilegedSchemaObject pointer in this call, the same type whose
// address the Begin gave to the bracket. BracketOpenFor compares untyped addresses, so a view
// pointer handed to it directly might not match.
void TORXLocalDatabaseManager::CommitCreateView(TORXView* view) { CommitCreateSchemaObject(kViewKind, view); }
void TORXLocalDatabaseManager::CancelCreateView(TORXView* view) { CancelCreateSchemaObject(kViewKind, view); }
TORXView* TORXLocalDatabaseManager::BeginAlterView(const std::string& name) {
    return static_cast<TORXView*>(BeginAlterSchemaObject(kViewKind, name));
}
void TORXLocalDatabaseManager::CommitAlterView(TORXView* view) { CommitAlterSchemaObject(kViewKind, view); }
void TORXLocalDatabaseManager::CancelAlterView(TORXView* view) { CancelAlterSchemaObject(kViewKind, view); }
void TORXLocalDatabaseManager::DropView(const std::string& name) {
    DropSchemaObject(*this, session_, *catalogManager_, kViewKind, name);
}
void TORXLocalDatabaseManager::RenameView(const std::string& name, const std::string& newName) {
    RenameSchemaObject(*this, session_, *catalogManager_, kViewKind, name, newName);
}

TORXFunction* TORXLocalDatabaseManager::BeginCreateFunction(const std::string& name) {
    return static_cast<TORXFunction*>(BeginCreateSchemaObject(kFunctionKind, name));
}
void TORXLocalDatabaseManager::CommitCreateFunction(TORXFunction* function) {
    CommitCreateSchemaObject(kFunctionKind, function);
}
void TORXLocalDatabaseManager::CancelCreateFunction(TORXFunction* function) {
    CancelCreateSchemaObject(kFunctionKind, function);
}
TORXFunction* TORXLocalDatabaseManager::BeginAlterFunction(const std::string& name) {
    return static_cast<TORXFunction*>(BeginAlterSchemaObject(kFunctionKind, name));
}
void TORXLocalDatabaseManager::CommitAlterFunction(TORXFunction* function) {
    CommitAlterSchemaObject(kFunctionKind, function);
}
void TORXLocalDatabaseManager::CancelAlterFunction(TORXFunction* function) {
    CancelAlterSchemaObject(kFunctionKind, function);
}
void TORXLocalDatabaseManager::DropFunction(const std::string& name) {
    DropSchemaObject(*this, session_, *catalogManager_, kFunctionKind, name);
}
void TORXLocalDatabaseManager::RenameFunction(const std::string& name, const std::string& newName) {
    RenameSchemaObject(*this, session_, *catalogManager_, kFunctionKind, name, newName);
}

TORXProcedure* TORXLocalDatabaseManager::BeginCreateProcedure(const std::string& name) {
    return static_cast<TORXProcedure*>(BeginCreateSchemaObject(kProcedureKind, name));
}
void TORXLocalDatabaseManager::CommitCreateProcedure(TORXProcedure* procedure) {
    CommitCreateSchemaObject(kProcedureKind, procedure);
}
void TORXLocalDatabaseManager::CancelCreateProcedure(TORXProcedure* procedure) {
    CancelCreateSchemaObject(kProcedureKind, procedure);
}
TORXProcedure* TORXLocalDatabaseManager::BeginAlterProcedure(const std::string& name) {
    return static_cast<TORXProcedure*>(BeginAlterSchemaObject(kProcedureKind, name));
}
void TORXLocalDatabaseManager::CommitAlterProcedure(TORXProcedure* procedure) {
    CommitAlterSchemaObject(kProcedureKind, procedure);
}
void TORXLocalDatabaseManager::CancelAlterProcedure(TORXProcedure* procedure) {
    CancelAlterSchemaObject(kProcedureKind, procedure);
}
void TORXLocalDatabaseManager::DropProcedure(const std::string& name) {
    DropSchemaObject(*this, session_, *catalogManager_, kProcedureKind, name);
}
void TORXLocalDatabaseManager::RenameProcedure(const std::string& name, const std::string& newName) {
    RenameSchemaObject(*this, session_, *catalogManager_, kProcedureKind, name, newName);
}

// ---------------------------------------------------------------------------
// GRANT and REVOKE on catalog objects

namespace {

// Works under two locks taken one inside the other: the configuration is read because the grantee
// lives there, and the catalog is updated because the object's privileges live there. They are
// given back in reverse order, and the final status is reported when both are gone.
void ChangeObjectPrivilege(TORXLocalDatabaseManager& db, TORXLocalSessionManager& session,
                           TORXCatalogManager& catalogManager, const std::string& granteeName,
                           const std::string& objectName, std::int32_t privilegeKind, std::int32_t objectKind,
                           bool revoke) {
    const std::string privilege = GetPrivilegeName(privilegeKind);
    const std::string statement =
        FormatEngineMessage(revoke ? "REVOKE %s ON %s FROM %s" : "GRANT %s ON %s TO %s", {privilege, objectName, granteeName});
    session.CheckLoggedIn(statement);
    db.CheckOpen(statement);
    session.CheckAdministrator(statement);
    db.CheckNotReadOnly(statement);
    TORXConfigManager& config = session.ConfigManager();
    config.StartRead();
    TORXPrivilegedCatalogObject* object = nullptr;
    try {
        // Stands outside the inner try: if the update cannot be started, only the configuration
        // read has to be ended and there is no update to cancel.
        catalogManager.StartUpdate();
        try {
            // The reference points into the configuration, so it may be used only until
            // FinishRead.
            auto& grantee = static_cast<TORXAuthorization&>(
                *session.Config().Authorizations().FindByName(granteeName, true));
            TORXSchema& schema = db.FindSchema("");
            TORXUser* user = session.CurrentUser();
            // These codes are not the kind constants of the schema object frame: here 0 is a
            // table, 1 a view, 2 a procedure and 3 a function, while the frame counts functions as
            // 1 and procedures as 2. A value must not be passed from one to the other.
            switch (objectKind) {
                case 0:
                    object = dynamic_cast<TORXPrivilegedCatalogObject*>(
                        &db.Catalog().FindTable(schema, objectName, true, true, user)->TableObject());
                    break;
                case 1:
                    object = dynamic_cast<TORXPrivilegedCatalogObject*>(
                        schema.Views().FindByNameForUser(objectName, user, true));
                    break;
                case 2:
                    object = dynamic_cast<TORXPrivilegedCatalogObject*>(
                        schema.Procedures().FindByNameForUser(objectName, user, true));
                    break;
                case 3:
                    object = dynamic_cast<TORXPrivilegedCatalogObject*>(
                        schema.Functions().FindByNameForUser(objectName, user, true));
                    break;
                default:
                    // Raised while object is still null, so the catch block reports no status and
                    // only cancels the update.
                    RaiseEngineError(errc::DoesNotExist, "The object " + objectName + " does not exist");
            }
            session.ReportGrantPrivilegeStatus(kStatusStarted, privilege, *object, revoke);
            if (!session.IsSystemUser()) object->CheckNotSystem();
            if (revoke) {
                // The all privilege has calls of its own and is not passed on as a kind. Granting
                // also hands over the current user, while revoking names the grantee alone.
                if (privilegeKind == pkAll)
                    object->RevokeAllPrivileges(grantee);
                else
                    object->RevokePrivilege(grantee, privilegeKind);
            } else if (privilegeKind == pkAll) {
                object->GrantAllPrivileges(user, grantee);
            } else {
                object->GrantPrivilege(user, grantee, privilegeKind);
            }
            // Inside the inner try, so that a commit that fails is reported and cancelled like any
            // other failure.
            catalogManager.CommitUpdate();
        } catch (...) {
            if (object != nullptr)
                Quietly([&] { session.ReportGrantPrivilegeStatus(kStatusFailed, privilege, *object, revoke); });
            Quietly([&] { catalogManager.CancelUpdate(); });
            throw;
        }
    } catch (...) {
        // Reached after the inner block has cancelled the update, or directly when the update
        // never started. Either way the configuration read is ended once.
        config.FinishRead();
        throw;
    }
    config.FinishRead();
    session.ReportGrantPrivilegeStatus(kStatusDone, privilege, *object, revoke);
}

}  // namespace

void TORXLocalDatabaseManager::GrantObjectPrivilege(const std::string& granteeName, const std::string& objectName,
                                                    std::int32_t privilegeKind, std::int32_t objectKind) {
    ChangeObjectPrivilege(*this, session_, *catalogManager_, granteeName, objectName, privilegeKind, objectKind, false);
}

void TORXLocalDatabaseManager::RevokeObjectPrivilege(const std::string& granteeName, const std::string& objectName,
                                                     std::int32_t privilegeKind, std::int32_t objectKind) {
    ChangeObjectPrivilege(*this, session_, *catalogManager_, granteeName, objectName, privilegeKind, objectKind, true);
}

}  // namespace halvo
