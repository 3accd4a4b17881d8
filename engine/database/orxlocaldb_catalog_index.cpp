// The index and trigger statements of the local database: CREATE, ALTER,
// DROP and RENAME of indexes and triggers, ENABLE and DISABLE TRIGGER.
//
// An index change is one pass of the table manager on the table's index
// file (CreateIndex, DeleteIndex), held in the table's journal until the
// catalog commits: the headers take the new structure checksum, the
// catalog commits, then the change is kept (CommitMaintenance); when the
// catalog commit fails the index file and headers go back
// (RollbackMaintenance) and the catalog is read back, so neither changes.
// The table is held Exclusive through its manager from the pass to the
// end, and the manager is closed afterwards so that the next use opens the
// files with the catalog's index list.
#include <algorithm>

#include "orxconfig_catalog.h"
#include "orxconfig_index.h"
#include "orxconfig_schema.h"
#include "orxconfig_table.h"
#include "orxconfig_trigger.h"
#include "orxconfig_users.h"
#include "orxerror.h"
#include "orxfirsterror.h"
#include "orxlocaldb.h"
#include "orxlocalsession.h"
#include "orxschemamgr.h"
#include "orxstring_collate.h"
#include "orxtablemgr.h"
#include "orxvtablemgr.h"

namespace halvo {

namespace {

// Either kind of temporary table counts. The index statements use this to leave out the
// transaction and privilege checks, so an index on a temporary table can be changed inside an open
// transaction.
bool IsTemporary(const TORXConfigObject& object) { return object.Temporary() || object.SessionTemporary(); }

}  // namespace

// ---------------------------------------------------------------------------
// The index file's side of an index change

void TORXLocalDatabaseManager::CommitIndexChange(TORXTableManager& manager, TORXBaseTable& table,
                                                 std::uint32_t previousChecksum) {
    // The caller has already run UpdateStructureChecksum, so this reads the new value, while
    // previousChecksum carries the one taken before it. The order is fixed: FinishMaintenance puts
    // the new checksum in the headers, the catalog commits, and CommitMaintenance then gives up
    // the way back. Keeping the change before the catalog commit would leave an index file that no
    // longer matches the old index list if that commit failed.
    const std::uint32_t checksum = table.StructureChecksum();
    manager.FinishMaintenance(checksum);
    try {
        catalogManager_->CommitUpdate();
    } catch (...) {
        // The catalog keeps the old index list: so do the files.
        Quietly([&] {
            // With a journal one call undoes both the index file and the headers. Without one the
            // restored file needs a maintenance cycle of its own, in which the old checksum is
            // stored, finished and kept.
            if (manager.Journal() != nullptr) {
                manager.RollbackMaintenance();
            } else {
                // Without a journal the index file comes back from its old
                // copy and the headers take the old checksum again.
                manager.RestoreIndexFile();
                manager.StoreStructureChecksum(previousChecksum);
                manager.FinishMaintenance(previousChecksum);
                manager.CommitMaintenance();
            }
        });
        // The caller gets the catalog's error, not one from the way back, which Quietly holds in.
        // Its own catch block then closes the manager and cancels the catalog update.
        throw;
    }
    // Reached only after the catalog commit returned. From here on RollbackMaintenance is no
    // longer the way back, so nothing that may still have to undo the index change belongs after
    // this call.
    manager.CommitMaintenance();
}

// ---------------------------------------------------------------------------
// CREATE INDEX

TORXIndex* TORXLocalDatabaseManager::BeginCreateIndex(const std::string& tableName, TORXBaseTable*& table,
                                                      const std::string& indexName) {
    const std::string statement = FormatEngineMessage("CREATE INDEX %s ON %s", {indexName, tableName});
    // Runs before StartUpdate and outside the try, so a refusal here leaves no catalog update to
    // cancel. The other index and trigger definition statements keep the same order.
    CheckDefinitionState(statement, false);
    catalogManager_->StartUpdate();
    TORXBaseTable* found = nullptr;
    TORXIndex* index = nullptr;
    try {
        found = &FindDefinedTable(tableName);
        // The lookup has to come first, because whether the checks apply depends on the table
        // found. The privilege message is built again with found->Name(), so it shows the name as
        // the catalog has it and not as the statement wrote it.
        if (!IsTemporary(*found)) {
            CheckNoTransaction(statement);
            session_.CheckUserPrivilege(*found, pkCreate, FormatEngineMessage("CREATE INDEX %s ON %s", {indexName, found->Name()}));
        }
        CheckNotSystemObject(*found);
        // The new index stays outside the table's index list while the statement fills it in.
        // KeepPending holds the object and hands back a plain pointer; CommitCreateIndex or
        // CancelCreateIndex later takes the ownership back with TakePending.
        index = KeepPending<TORXIndex>(found->Indexes().NewItem());
        index->SetName(indexName);
        session_.ReportCreateStatus(kStatusStarted, *index);
    } catch (...) {
        // The returned owner is not kept, so a pending index is destroyed at the end of this
        // statement, before the catalog update is cancelled.
        TakePending(index);
        CancelCatalogUpdate();
        throw;
    }
    table = found;
    // The bracket ties the open catalog update to this index. Commit and cancel both ask
    // BracketOpenFor(index) first, so a call for another index, or a second call after the bracket
    // has ended, does nothing. The lambda captures copies of the two pointers, as the locals are
    // gone when it runs.
    OpenBracket(index, [this, found, index] { CancelCreateIndex(found, index); });
    return index;
}

void TORXLocalDatabaseManager::CommitCreateIndex(TORXBaseTable* table, TORXIndex* index) {
    // Returning here leaves the catalog update alone: without an open bracket for this index there
    // is no update that belongs to this call.
    if (!BracketOpenFor(index)) return;
    // From here this function owns the index, first through pending and then through the table's
    // list. The plain pointer index stays usable as long as one of the two holds the object.
    std::unique_ptr<TORXConfigObject> pending = TakePending(index);
    TORXTableManager* manager = nullptr;
    bool completed = false;
    try {
        // The manager opens with the index list its files hold; the new
        // index then joins the catalog and the file.
        manager = &OpenExclusive(*table);
        table->Indexes().Add(std::move(pending));
        // The position comes from the list the index has just joined, so Add must run first. A
        // false result is not an error: it skips the checksum and the commit and is handled after
        // the try block.
        completed = manager->CreateIndex(index->ListIndex(), false);
        if (completed) {
            // The old checksum has to be read before UpdateStructureChecksum replaces it.
            // CommitIndexChange needs it when there is no journal to take the headers back.
            const std::uint32_t previous = table->StructureChecksum();
            table->UpdateStructureChecksum();
            CommitIndexChange(*manager, *table, previous);
        }
    } catch (...) {
        EndBracket();
        // The failure is reported before the index leaves the list, while the object is sure to be
        // there. Each clean-up step has its own Quietly, so one that fails stops neither the later
        // steps nor the rethrow of the first error.
        Quietly([&] { session_.ReportCreateStatus(kStatusFailed, *index); });
        if (manager != nullptr) Quietly([&] { CloseAfterChange(*manager); });
        // An empty pending means the index had moved into the table's list, so it is taken out
        // again. If OpenExclusive failed, pending still owns the index and there is nothing to
        // remove. Either way pending keeps the object until the function is left.
        if (!pending) pending = RemoveConfigObject(table->Indexes(), *index);
        Quietly([&] { CancelCatalogUpdate(); });
        throw;
    }
    CloseAfterChange(*manager);
    if (!completed) {
        // Stopped by its progress: the index file is as it was.
        EndBracket();
        session_.ReportCreateStatus(kStatusFailed, *index);
        // Taken out after the report, which still reads the index. No catalog commit was made on
        // this path, so the list and the pending update are all that has to be undone.
        pending = RemoveConfigObject(table->Indexes(), *index);
        CancelCatalogUpdate();
        return;
    }
    EndBracket();
    session_.ReportCreateStatus(kStatusDone, *index);
}

void TORXLocalDatabaseManager::CancelCreateIndex(TORXBaseTable*, TORXIndex* index) {
    if (!BracketOpenFor(index)) return;
    // The bracket ends before the clean-up, so a cancel that comes in again on the way finds it
    // closed and returns at the check above.
    EndBracket();
    std::unique_ptr<TORXConfigObject> pending = TakePending(index);
    // Runs each step even when an earlier one throws, and raises the first error at the end. A
    // failing status report therefore cannot keep the catalog update from being cancelled.
    TORXFirstError errors;
    if (index != nullptr) errors.Run([&] { session_.ReportCreateStatus(kStatusFailed, *index); });
    // Destroys the index, so the pointer must not be used below this line. The status report above
    // has to stay in front of it.
    pending.reset();
    errors.Run([&] { CancelCatalogUpdate(); });
    errors.Rethrow();
}

// ---------------------------------------------------------------------------
// ALTER INDEX: the statement changes the index's definition between the
// steps; the commit takes the old index out of the index file and builds
// the new one at its place from the rows, in one journal scope.

TORXIndex* TORXLocalDatabaseManager::BeginAlterIndex(const std::string& tableName, TORXBaseTable*& table,
                                                     const std::string& indexName) {
    const std::string statement = FormatEngineMessage("ALTER INDEX %s ON %s", {indexName, tableName});
    CheckDefinitionState(statement, false);
    catalogManager_->StartUpdate();
    TORXBaseTable* found = nullptr;
    TORXIndex* index = nullptr;
    try {
        found = static_cast<TORXBaseTable*>(FindSchema("").BaseTables().FindByNameForUser(
            tableName, session_.CurrentUser(), true));
        index = static_cast<TORXIndex*>(found->Indexes().FindByName(indexName, true));
        session_.ReportAlterStatus(kStatusStarted, *index, "");
        if (!IsTemporary(*found)) {
            CheckNoTransaction(statement);
            session_.CheckUserPrivilege(*found, pkAlter, FormatEngineMessage("ALTER INDEX %s ON %s", {index->Name(), found->Name()}));
        }
        CheckNotSystemObject(*index);
        // Unlike CREATE INDEX, the table is opened here and not at the commit: the manager has to
        // see the old definition before the statement starts to change it. As the last step of the
        // try block it leaves the catch no opened manager to close.
        OpenExclusive(*found);
    } catch (...) {
        if (index != nullptr) Quietly([&] { session_.ReportAlterStatus(kStatusFailed, *index, ""); });
        CancelCatalogUpdate();
        throw;
    }
    table = found;
    OpenBracket(index, [this, found, index] { CancelAlterIndex(found, index); });
    return index;
}

void TORXLocalDatabaseManager::CommitAlterIndex(TORXBaseTable* table, TORXIndex* index) {
    if (!BracketOpenFor(index)) return;
    // Fetches the manager that BeginAlterIndex opened, which has been held Exclusive since then.
    // It is not opened a second time, because by now the catalog object carries the changed
    // definition.
    auto& manager = static_cast<TORXTableManager&>(tableManagers_->GetManager(*table));
    bool completed = false;
    try {
        const std::int32_t position = index->ListIndex();
        // The position is read once and used for both steps, so the rebuilt index takes the slot
        // of the old one: an index at position 2 is deleted at 2 and created at 2. When
        // DeleteIndex returns false, the && leaves CreateIndex out.
        completed = manager.DeleteIndex(position, true) && manager.CreateIndex(position, false);
        if (completed) {
            // The statement has already changed the index, but the table still answers with its
            // old checksum until UpdateStructureChecksum works it out again. Swapping these two
            // lines would hand the new value on as the old one.
            const std::uint32_t previous = table->StructureChecksum();
            table->UpdateStructureChecksum();
            CommitIndexChange(manager, *table, previous);
        }
    } catch (...) {
        // The cancel ends the bracket, closes the manager, reports the failure and drops the
        // catalog update, so nothing of that is repeated here.
        CancelAlterIndex(table, index);
        throw;
    }
    if (!completed) {
        // A pass stopped by its progress goes the same way as a failure but raises no error of its
        // own; the caller learns of it through the failed status.
        CancelAlterIndex(table, index);
        return;
    }
    EndBracket();
    CloseAfterChange(manager);
    session_.ReportAlterStatus(kStatusDone, *index, "");
}

void TORXLocalDatabaseManager::CancelAlterIndex(TORXBaseTable* table, TORXIndex* index) {
    if (!BracketOpenFor(index)) return;
    EndBracket();
    TORXFirstError errors;
    // The handle is tested first so that GetManager is asked only for a manager that exists. The
    // close comes before the catalog update is cancelled, so the manager does not go on working
    // with the abandoned definition.
    if (table != nullptr && tableManagers_->ManagerHandle(*table) != 0)
        errors.Run([&] { CloseAfterChange(static_cast<TORXTableManager&>(tableManagers_->GetManager(*table))); });
    if (index != nullptr) errors.Run([&] { session_.ReportAlterStatus(kStatusFailed, *index, ""); });
    // The changes the statement made to the index object are not undone one by one here. They go
    // with the catalog update, which is why this step must run even after an earlier one failed.
    errors.Run([&] { CancelCatalogUpdate(); });
    errors.Rethrow();
}

// ---------------------------------------------------------------------------
// DROP and RENAME INDEX

void TORXLocalDatabaseManager::DropIndex(const std::string& tableName, const std::string& indexName) {
    const std::string statement = FormatEngineMessage("DROP INDEX %s FROM %s", {indexName, tableName});
    CheckDefinitionState(statement, false);
    catalogManager_->StartUpdate();
    TORXBaseTable* table = nullptr;
    TORXIndex* index = nullptr;
    TORXTableManager* manager = nullptr;
    // Keeps the dropped index alive to the end of the function. The status reports at the end and
    // in the catch block still read *index after it has left the table's list.
    std::unique_ptr<TORXConfigObject> removed;
    bool completed = false;
    try {
        table = &FindDefinedTable(tableName);
        index = static_cast<TORXIndex*>(table->Indexes().FindByName(indexName, true));
        session_.ReportDropStatus(kStatusStarted, *index);
        if (!IsTemporary(*table)) {
            CheckNoTransaction(statement);
            session_.CheckUserPrivilege(*table, pkDrop, FormatEngineMessage("DROP INDEX %s FROM %s", {index->Name(), table->Name()}));
        }
        CheckNotSystemObject(*index);
        // Checked before the table is opened, so an index that something else depends on is
        // refused before its file is touched.
        index->CheckNoDependents(kActionDropped);
        manager = &OpenExclusive(*table);
        const std::int32_t position = index->ListIndex();
        // The file goes first, while the index still has its place in the list and the position
        // matches the file. The list, the checksum and the catalog follow only when the pass was
        // completed, so a stopped pass leaves the definition whole.
        completed = manager->DeleteIndex(position, true);
        if (completed) {
            const std::uint32_t previous = table->StructureChecksum();
            removed = RemoveConfigObject(table->Indexes(), *index);
            table->UpdateStructureChecksum();
            CommitIndexChange(*manager, *table, previous);
        }
    } catch (...) {
        if (index != nullptr) Quietly([&] { session_.ReportDropStatus(kStatusFailed, *index); });
        // The manager pointer is null until OpenExclusive has returned, so a failed lookup,
        // privilege check or dependents check closes nothing.
        if (manager != nullptr) Quietly([&] { CloseAfterChange(*manager); });
        Quietly([&] { CancelCatalogUpdate(); });
        throw;
    }
    // The manager is set on this path, since OpenExclusive either returned one or threw into the
    // catch block. It is closed whether or not the pass was completed.
    CloseAfterChange(*manager);
    if (!completed) {
        // Stopped by its progress: the index and the catalog stay.
        session_.ReportDropStatus(kStatusFailed, *index);
        CancelCatalogUpdate();
        return;
    }
    session_.ReportDropStatus(kStatusDone, *index);
}

void TORXLocalDatabaseManager::RenameIndex(const std::string& tableName, const std::string& indexName,
                                           const std::string& newName) {
    const std::string statement = FormatEngineMessage("RENAME INDEX %s ON %s TO %s", {indexName, tableName, newName});
    CheckDefinitionState(statement, false);
    catalogManager_->StartUpdate();
    TORXBaseTable* table = nullptr;
    TORXIndex* index = nullptr;
    try {
        table = &FindDefinedTable(tableName);
        index = static_cast<TORXIndex*>(table->Indexes().FindByName(indexName, true));
        session_.ReportRenameStatus(kStatusStarted, *index);
        if (!IsTemporary(*table)) {
            CheckNoTransaction(statement);
            session_.CheckUserPrivilege(
                *table, pkAlter, FormatEngineMessage("RENAME INDEX %s ON %s TO %s", {index->Name(), table->Name(), newName}));
        }
        CheckNotSystemObject(*index);
        // The new name is tested against the list before anything is opened or changed, so a
        // refused name needs no way back.
        table->Indexes().CheckRename(*index, newName);
        // No index pass runs and the structure checksum is not updated: a rename changes just the
        // catalog. The table is still held Exclusive while the name changes, and closed so that
        // the next use opens it with the new name.
        TORXTableManager& manager = OpenExclusive(*table);
        index->SetName(newName);
        CloseAfterChange(manager);
        catalogManager_->CommitUpdate();
    } catch (...) {
        if (index != nullptr) Quietly([&] { session_.ReportRenameStatus(kStatusFailed, *index); });
        // The new name may already be set in memory when the commit fails. Cancelling the update
        // is what takes it back, as there is no second SetName here.
        Quietly([&] { CancelCatalogUpdate(); });
        throw;
    }
    session_.ReportRenameStatus(kStatusDone, *index);
}

// ---------------------------------------------------------------------------
// Triggers: of a table or a view, whose manager is held Exclusive while the
// trigger list changes and closed afterwards, so that the next use prepares
// the new list.

namespace {

// Base tables and views keep their managers in separate collections. Opening and closing both
// choose through this function, so a manager is looked for in the collection it was opened in.
TORXSchemaObjectManagers& TriggerOwnerManagers(TORXLocalDatabaseManager& db, TORXVirtualTable& table) {
    return table.IsBaseTable() ? db.TableManagers() : db.ViewManagers();
}

TORXSchemaObjectManager& OpenTriggerOwner(TORXLocalDatabaseManager& db, TORXVirtualTable& table) {
    return TriggerOwnerManagers(db, table).OpenManager(table, ltExclusive);
}

// Does nothing when the owner has no manager, so the failure paths can call it without knowing how
// far the statement got.
void CloseTriggerOwner(TORXLocalDatabaseManager& db, TORXVirtualTable& table) {
    TORXSchemaObjectManagers& managers = TriggerOwnerManagers(db, table);
    if (managers.ManagerHandle(table) != 0) managers.GetManager(table).ForceClose();
}

// Returns a reference, so the lookup has to raise an error for an unknown name; the callers make
// no null test.
TORXTrigger& FindTrigger(TORXVirtualTable& table, const std::string& name) {
    return *static_cast<TORXTrigger*>(table.Triggers().FindByName(name, true));
}

}  // namespace

TORXTrigger* TORXLocalDatabaseManager::BeginCreateTrigger(const std::string& tableName, TORXVirtualTable*& table,
                                                          const std::string& triggerName) {
    const std::string statement = FormatEngineMessage("CREATE TRIGGER %s ON %s", {triggerName, tableName});
    CheckDefinitionState(statement, true);
    catalogManager_->StartUpdate();
    TORXVirtualTable* found = nullptr;
    TORXTrigger* trigger = nullptr;
    bool opened = false;
    try {
        found = &FindDefinedTableOrView(tableName);
        session_.CheckUserPrivilege(*found, pkCreate, FormatEngineMessage("CREATE TRIGGER %s ON %s", {triggerName, found->Name()}));
        CheckNotSystemObject(*found);
        // The owner is opened in the first step and held Exclusive until commit or cancel, where
        // CREATE INDEX opens its table at the commit. The flag set next tells the catch block
        // whether there is something to close.
        OpenTriggerOwner(*this, *found);
        opened = true;
        trigger = KeepPending<TORXTrigger>(found->Triggers().NewItem());
        trigger->SetName(triggerName);
        session_.ReportCreateStatus(kStatusStarted, *trigger);
    } catch (...) {
        // The pending trigger is destroyed before its owner is closed and the update cancelled.
        // The plain pointer is not used after this.
        TakePending(trigger);
        if (opened) Quietly([&] { CloseTriggerOwner(*this, *found); });
        CancelCatalogUpdate();
        throw;
    }
    table = found;
    OpenBracket(trigger, [this, found, trigger] { CancelCreateTrigger(found, trigger); });
    return trigger;
}

void TORXLocalDatabaseManager::CommitCreateTrigger(TORXVirtualTable* table, TORXTrigger* trigger) {
    if (!BracketOpenFor(trigger)) return;
    std::unique_ptr<TORXConfigObject> pending = TakePending(trigger);
    TORXTriggers& triggers = table->Triggers();
    try {
        // With AT the trigger goes to its position (0 when negative,
        // appended at or past the end); without, it is appended.
        const std::int32_t position = trigger->PositionGiven() ? std::max(trigger->ListIndex(), 0) : triggers.Count();
        if (position >= triggers.Count())
            triggers.Add(std::move(pending));
        else
            triggers.Insert(position, std::move(pending));
        // Closed before the commit, so a manager prepared with the old trigger list is gone by the
        // time the catalog holds the new one.
        CloseTriggerOwner(*this, *table);
        catalogManager_->CommitUpdate();
    } catch (...) {
        EndBracket();
        Quietly([&] { session_.ReportCreateStatus(kStatusFailed, *trigger); });
        Quietly([&] { CloseTriggerOwner(*this, *table); });
        // As with indexes, an empty pending means the list has taken the trigger over. It is
        // removed only after the failed status has read it.
        if (!pending) pending = RemoveConfigObject(triggers, *trigger);
        Quietly([&] { CancelCatalogUpdate(); });
        throw;
    }
    EndBracket();
    session_.ReportCreateStatus(kStatusDone, *trigger);
}

void TORXLocalDatabaseManager::CancelCreateTrigger(TORXVirtualTable* table, TORXTrigger* trigger) {
    if (!BracketOpenFor(trigger)) return;
    EndBracket();
    std::unique_ptr<TORXConfigObject> pending = TakePending(trigger);
    TORXFirstError errors;
    // The owner is closed while the trigger still exists. The trigger is then reported, destroyed,
    // and the update cancelled last.
    if (table != nullptr) errors.Run([&] { CloseTriggerOwner(*this, *table); });
    if (trigger != nullptr) errors.Run([&] { session_.ReportCreateStatus(kStatusFailed, *trigger); });
    pending.reset();
    errors.Run([&] { CancelCatalogUpdate(); });
    errors.Rethrow();
}

TORXTrigger* TORXLocalDatabaseManager::BeginAlterTrigger(const std::string& tableName, TORXVirtualTable*& table,
                                                         const std::string& triggerName) {
    const std::string statement = FormatEngineMessage("ALTER TRIGGER %s ON %s", {triggerName, tableName});
    CheckDefinitionState(statement, true);
    catalogManager_->StartUpdate();
    TORXVirtualTable* found = nullptr;
    TORXTrigger* trigger = nullptr;
    try {
        found = &FindDefinedTableOrView(tableName);
        trigger = &FindTrigger(*found, triggerName);
        session_.ReportAlterStatus(kStatusStarted, *trigger, "");
        session_.CheckUserPrivilege(*found, pkAlter, FormatEngineMessage("ALTER TRIGGER %s ON %s", {trigger->Name(), found->Name()}));
        OpenTriggerOwner(*this, *found);
        // Clears what an earlier statement may have left, so that the flag is set at the commit
        // only if this statement asks for a position. The current place is saved for
        // CancelAlterTrigger.
        trigger->SetPositionGiven(false);
        trigger->SetPreviousListIndex(trigger->ListIndex());
    } catch (...) {
        if (trigger != nullptr) Quietly([&] { session_.ReportAlterStatus(kStatusFailed, *trigger, ""); });
        CancelCatalogUpdate();
        throw;
    }
    table = found;
    OpenBracket(trigger, [this, found, trigger] { CancelAlterTrigger(found, trigger); });
    return trigger;
}

void TORXLocalDatabaseManager::CommitAlterTrigger(TORXVirtualTable* table, TORXTrigger* trigger) {
    if (!BracketOpenFor(trigger)) return;
    try {
        // A new position takes the trigger out of its old place first; the
        // event lists follow the list in every case.
        table->Triggers().PlaceTrigger(*trigger);
        // The request has been carried out, so the flag is cleared. If Validate or the commit then
        // fails, the cancel does not set the old index by hand, and the order of the list is left
        // to the cancelled catalog update.
        trigger->SetPositionGiven(false);
        trigger->Validate();
        CloseTriggerOwner(*this, *table);
        catalogManager_->CommitUpdate();
    } catch (...) {
        CancelAlterTrigger(table, trigger);
        throw;
    }
    EndBracket();
    session_.ReportAlterStatus(kStatusDone, *trigger, "");
}

void TORXLocalDatabaseManager::CancelAlterTrigger(TORXVirtualTable* table, TORXTrigger* trigger) {
    if (!BracketOpenFor(trigger)) return;
    EndBracket();
    TORXFirstError errors;
    // A flag still set means PlaceTrigger was not completed. For a trigger at 3 that was asked to
    // go to 0, the list index reads 0 while the trigger still stands at 3; the saved value puts
    // the two in agreement again.
    if (trigger != nullptr && trigger->PositionGiven()) {
        // The position the statement asked for never took effect.
        trigger->SetListIndex(trigger->PreviousListIndex());
        trigger->SetPositionGiven(false);
    }
    if (table != nullptr) errors.Run([&] { CloseTriggerOwner(*this, *table); });
    if (trigger != nullptr) errors.Run([&] { session_.ReportAlterStatus(kStatusFailed, *trigger, ""); });
    errors.Run([&] { CancelCatalogUpdate(); });
    errors.Rethrow();
}

void TORXLocalDatabaseManager::DropTrigger(const std::string& tableName, const std::string& triggerName) {
    const std::string statement = FormatEngineMessage("DROP TRIGGER %s FROM %s", {triggerName, tableName});
    CheckDefinitionState(statement, true);
    catalogManager_->StartUpdate();
    TORXVirtualTable* table = nullptr;
    TORXTrigger* trigger = nullptr;
    std::unique_ptr<TORXConfigObject> removed;
    try {
        table = &FindDefinedTableOrView(tableName);
        trigger = &FindTrigger(*table, triggerName);
        session_.ReportDropStatus(kStatusStarted, *trigger);
        session_.CheckUserPrivilege(*table, pkDrop, FormatEngineMessage("DROP TRIGGER %s FROM %s", {trigger->Name(), table->Name()}));
        CheckNotSystemObject(*table);
        OpenTriggerOwner(*this, *table);
        // The removed trigger stays alive in the local owner, since both the done and the failed
        // status read it later. On failure it is not put back into the list by hand; cancelling
        // the update sees to the catalog.
        removed = RemoveConfigObject(table->Triggers(), *trigger);
        CloseTriggerOwner(*this, *table);
        catalogManager_->CommitUpdate();
    } catch (...) {
        if (trigger != nullptr) Quietly([&] { session_.ReportDropStatus(kStatusFailed, *trigger); });
        if (table != nullptr) Quietly([&] { CloseTriggerOwner(*this, *table); });
        Quietly([&] { CancelCatalogUpdate(); });
        throw;
    }
    session_.ReportDropStatus(kStatusDone, *trigger);
}

void TORXLocalDatabaseManager::RenameTrigger(const std::string& tableName, const std::string& triggerName,
                                             const std::string& newName) {
    const std::string statement = FormatEngineMessage("RENAME TRIGGER %s ON %s TO %s", {triggerName, tableName, newName});
    CheckDefinitionState(statement, true);
    catalogManager_->StartUpdate();
    TORXVirtualTable* table = nullptr;
    TORXTrigger* trigger = nullptr;
    try {
        table = &FindDefinedTableOrView(tableName);
        trigger = &FindTrigger(*table, triggerName);
        session_.ReportRenameStatus(kStatusStarted, *trigger);
        session_.CheckUserPrivilege(
            *table, pkAlter, FormatEngineMessage("RENAME TRIGGER %s ON %s TO %s", {trigger->Name(), table->Name(), newName}));
        CheckNotSystemObject(*table);
        // Like RenameIndex, the name is checked before the owner is opened. The name then changes
        // while the owner is held Exclusive, and the owner is closed before the commit.
        table->Triggers().CheckRename(*trigger, newName);
        OpenTriggerOwner(*this, *table);
        trigger->SetName(newName);
        CloseTriggerOwner(*this, *table);
        catalogManager_->CommitUpdate();
    } catch (...) {
        if (trigger != nullptr) Quietly([&] { session_.ReportRenameStatus(kStatusFailed, *trigger); });
        if (table != nullptr) Quietly([&] { CloseTriggerOwner(*this, *table); });
        Quietly([&] { CancelCatalogUpdate(); });
        throw;
    }
    session_.ReportRenameStatus(kStatusDone, *trigger);
}

// ENABLE and DISABLE TRIGGER change this session's catalog only: the flag
// is not stored, and a catalog read back from its file has every trigger
// enabled.
namespace {

void SetTriggerEnabled(TORXLocalDatabaseManager& db, TORXLocalSessionManager& session,
                       TORXCatalogManager& catalogManager, const std::string& tableName,
                       const std::string& triggerName, bool enabled) {
    // One pattern serves both the statement text for the state checks and the privilege message,
    // which is filled in again with the names found in the catalog.
    const char* pattern = enabled ? "ENABLE TRIGGER %s ON %s" : "DISABLE TRIGGER %s ON %s";
    const std::string statement = FormatEngineMessage(pattern, {triggerName, tableName});
    session.CheckLoggedIn(statement);
    db.CheckOpen(statement);
    db.CheckNotReadOnly(statement);
    db.CheckNoTransaction(statement);
    // A read and not an update: there is no commit, so the flag changes in memory alone. Each way
    // out after this line has to pass FinishRead once.
    catalogManager.StartRead();
    TORXTrigger* trigger = nullptr;
    try {
        TORXTableDefinition* found =
            db.Catalog().FindTableOrView(db.FindSchema(""), tableName, true, true, session.CurrentUser());
        // The reference form of dynamic_cast throws std::bad_cast when the object is of another
        // class. Being inside the try block, that also ends the read.
        auto& table = dynamic_cast<TORXVirtualTable&>(found->TableObject());
        trigger = &FindTrigger(table, triggerName);
        session.CheckUserPrivilege(table, pkAlter, FormatEngineMessage(pattern, {trigger->Name(), table.Name()}));
        // The system user may switch triggers of system tables; for other users CheckNotSystem
        // decides, and it does so before the flag changes.
        if (!session.IsSystemUser()) table.CheckNotSystem();
        trigger->SetEnabled(enabled);
    } catch (...) {
        catalogManager.FinishRead();
        throw;
    }
    // Outside the try block, so an error from here or from the report does not end the read a
    // second time in the catch.
    catalogManager.FinishRead();
    session.ReportEnabled(*trigger, enabled);
}

}  // namespace

void TORXLocalDatabaseManager::EnableTrigger(const std::string& tableName, const std::string& triggerName) {
    SetTriggerEnabled(*this, session_, *catalogManager_, tableName, triggerName, true);
    // The Triggers information table shows the flag in its Enabled column. No catalog change is
    // committed that would mark it, so it is marked unfilled here. This is reached only when the
    // switch succeeded.
    InvalidateInformationTable("Triggers");
}

void TORXLocalDatabaseManager::DisableTrigger(const std::string& tableName, const std::string& triggerName) {
    SetTriggerEnabled(*this, session_, *catalogManager_, tableName, triggerName, false);
    InvalidateInformationTable("Triggers");
}

}  // namespace halvo
