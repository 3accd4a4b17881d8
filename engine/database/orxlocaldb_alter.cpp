// ALTER TABLE on the local database: the statement's checks, the working
// definition (an internal copy of the table among the session's temporary
// tables, with files of its own), and the commit that carries the change
// out by the working definition's alteration flags (orxconfig_alter.h).
//
// The table's live files change only under the table's journal, which
// holds the change until the catalog commits:
//   - stored form changed (0x01): the working copy's files are built from
//     the table's (rows copied or rewritten, indexes copied or rebuilt,
//     published updates copied, identities restarted), then swapped in for
//     the table's files (ReplaceFiles; the previous files become ".Old");
//   - otherwise, when the rows must be checked, identities restarted or
//     the structure checksum stored (0x1000, 0x40, 0x80): one in-place pass
//     whose writes the journal keeps (FinishMaintenance);
//   - otherwise only the catalog changes.
// Then the table takes over the working definition and the catalog
// commits; after it the journal keeps the change (CommitMaintenance), and
// when it fails the catalog is read back and the journal puts the files
// back (RollbackMaintenance). A pass stopped by its progress, or one that
// fails (a row that breaks a new CHECK), leaves the table's files as they
// were and nothing under the working copy's name.
//
// Every file of a table whose stored form changes is rebuilt, not only the
// ones the flags name: each file's header carries the structure checksum,
// so a file kept in place would no longer open under the new definition.
#include "orxconfig_alter.h"
#include "orxconfig_catalog.h"
#include "orxconfig_column.h"
#include "orxconfig_database.h"
#include "orxconfig_constraint.h"
#include "orxconfig_schema.h"
#include "orxconfig_table.h"
#include "orxconfig_users.h"
#include "orxdatetime.h"
#include "orxenv.h"
#include "orxerror.h"
#include "orxfirsterror.h"
#include "orxlocaldb.h"
#include "orxlocalsession.h"
#include "orxschemamgr.h"
#include "orxstorage_eval.h"
#include "orxstring_collate.h"
#include "orxtablemgr.h"
#include "orxtypefunc.h"

namespace halvo {

namespace {

// The request code the alteration's log lines carry ("Alter Table").
constexpr std::int32_t kAlterTableRequest = 121;
constexpr std::int32_t kLogInformation = 0;

// Bits of the alteration flags the commit reads beyond orxconfig_alter.h.
constexpr std::int32_t aaAlterIndexes = 0x10;
constexpr std::int32_t aaKeyIndexes = 0x2000 | 0x4000 | 0x8000;
constexpr std::int32_t aaCheckRowsAny = 0x10000 | 0x20000;
constexpr std::int32_t aaSkipRowCheck = 0x40000;

bool Has(std::int32_t flags, std::int32_t bits) { return (flags & bits) != 0; }

// The table's Transaction lock, held from the first file step until the
// catalog's commit decided, given back when taken (a temporary table takes
// none).
void ReleaseTransactionLock(TORXTableManager& manager) {
    if (manager.BaseTable().HoldsLock(ltTransaction)) manager.Unlock(ltTransaction);
}

// The working definition's CHECK conditions compiled and prepared for the
// session's evaluator while the stored rows are checked against them.
class TPreparedChecks {
public:
    TPreparedChecks(TORXBaseTable& working, TORXStorageEvaluator& evaluator) : evaluator_(evaluator) {
        working.Prepare();
        TORXConstraints& constraints = working.Constraints();
        try {
            for (std::int32_t i = 0; i < constraints.Count(); ++i) {
                auto* c = static_cast<TORXConstraint*>(constraints.Item(i));
                if (c->ConstraintType() != ctCheck || c->Hidden() || c->CheckExpr() == nullptr) continue;
                evaluator_.PrepareExpression(*c->CheckExpr());
                prepared_.push_back(c->CheckExpr());
            }
        } catch (...) {
            Release();
            throw;
        }
    }
    ~TPreparedChecks() { Release(); }
    TPreparedChecks(const TPreparedChecks&) = delete;
    TPreparedChecks& operator=(const TPreparedChecks&) = delete;

private:
    void Release() {
        for (TORXCompiledExpr* e : prepared_) Quietly([&] { evaluator_.ReleaseExpression(*e); });
        prepared_.clear();
    }
    TORXStorageEvaluator& evaluator_;
    std::vector<TORXCompiledExpr*> prepared_;
};

TORXBaseTable* FindWorkingCopy(TORXSchema& schema, const TORXBaseTable& table) {
    TORXTemporaryTables& list = schema.TemporaryTableList();
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        auto* candidate = static_cast<TORXBaseTable*>(list.Item(i));
        if (candidate != &table && candidate->IsAlterCopyFlag() && candidate->ID() == table.ID()) return candidate;
    }
    return nullptr;
}

}  // namespace

void TORXLocalDatabaseManager::LogAlteration(TORXBaseTable& table, const char* pattern) {
    session_.WriteLogEvent(kLogInformation, kAlterTableRequest,
                           FormatEngineMessage(pattern, {table.GetTypeName(), table.Name(),
                                                         TimestampToText(CurrentTimestamp(false), true)}),
                           0);
}

// ---------------------------------------------------------------------------
// Begin, working copy, discard, cancel

TORXBaseTable* TORXLocalDatabaseManager::BeginAlterTable(const std::string& name) {
    const std::string statement = FormatEngineMessage("ALTER TABLE %s", {name});
    CheckDefinitionState(statement, false);
    catalogManager_->StartUpdate();
    TORXBaseTable* table = nullptr;
    try {
        table = &FindDefinedTable(name);
        if (!(table->Temporary() || table->SessionTemporary())) CheckNoTransaction(statement);
        session_.ReportAlterStatus(kStatusStarted, *table, "");
        session_.CheckUserPrivilege(entry_, pkAlter, FormatEngineMessage("ALTER TABLE %s", {table->Name()}));
        // A system table is never altered, not even by the System user.
        CheckNotSystemObject(*table, true);
    } catch (...) {
        if (table != nullptr) Quietly([&] { session_.ReportAlterStatus(kStatusFailed, *table, ""); });
        CancelCatalogUpdate();
        throw;
    }
    OpenBracket(table, [this, table] { CancelAlterTable(table, nullptr); });
    return table;
}

TORXBaseTable* TORXLocalDatabaseManager::CreateWorkingCopy(TORXBaseTable& table) {
    TORXTemporaryTables& list = FindSchema("").TemporaryTableList();
    std::unique_ptr<TORXConfigObject> item = list.NewItem();
    auto* copy = static_cast<TORXBaseTable*>(item.get());
    // The copy answers for the table's parts (same ID) while the statement
    // changes it; its files lie under a stored name of its own.
    copy->SetIsAlterCopy(true);
    copy->Assign(table);
    copy->SetSessionTemporary(true);
    copy->SetStructureChecksum(table.StructureChecksum());
    copy->SetStoredName(list.MakeUniqueStoredName(
        TORXEnvironment::ReadComputerName() + std::to_string(TORXEnvironment::CurrentProcessId()) +
        std::to_string(TORXEnvironment::CurrentThreadId()) + Name()));
    copy->SetAlterActions(0);
    TORXColumns& columns = copy->Columns();
    for (std::int32_t i = 0; i < columns.Count(); ++i) {
        columns.Column(i)->SetAlterSourcePosition(i);
        columns.Column(i)->SetRestartIdentity(false);
    }
    list.Add(std::move(item));
    table.SetHasAlterCopy(true);
    return copy;
}

void TORXLocalDatabaseManager::DiscardTableDefinition(TORXBaseTable* workingDefinition) {
    if (workingDefinition == nullptr) return;
    TORXSchema& schema = FindSchema("");
    TORXTemporaryTables& list = schema.TemporaryTableList();
    // Only a working copy still among the temporary tables: one discarded
    // before is not touched again.
    std::int32_t position = -1;
    for (std::int32_t i = 0; i < list.Count() && position < 0; ++i)
        if (list.Item(i) == workingDefinition) position = i;
    if (position < 0) return;
    TORXFirstError errors;
    // The manager goes first: a session-temporary table's manager deletes
    // what lies under the working name.
    if (tableManagers_->ManagerHandle(*workingDefinition) != 0)
        errors.Run([&] { tableManagers_->ReleaseManager(*workingDefinition); });
    if (auto* table = static_cast<TORXBaseTable*>(schema.BaseTables().FindByID(workingDefinition->ID())))
        table->SetHasAlterCopy(false);
    errors.Run([&] { RemoveConfigObject(list, *workingDefinition).reset(); });
    errors.Rethrow();
}

void TORXLocalDatabaseManager::CancelAlterTable(TORXBaseTable* table, TORXBaseTable* workingDefinition) {
    if (!BracketOpenFor(table)) {
        // No ALTER is open for it: only a working copy to free.
        DiscardTableDefinition(workingDefinition);
        return;
    }
    EndBracket();
    TORXFirstError errors;
    if (table != nullptr) {
        errors.Run([&] { session_.ReportAlterStatus(kStatusFailed, *table, ""); });
        if (workingDefinition == nullptr) workingDefinition = FindWorkingCopy(FindSchema(""), *table);
    }
    errors.Run([&] { DiscardTableDefinition(workingDefinition); });
    if (table != nullptr) table->SetHasAlterCopy(false);
    errors.Run([&] { CancelCatalogUpdate(); });
    errors.Rethrow();
}

// ---------------------------------------------------------------------------
// The file steps

bool TORXLocalDatabaseManager::AlterWithNewFiles(TORXBaseTable& table, TORXBaseTable& working,
                                                 TORXTableManager*& manager, bool& replaced) {
    const std::int32_t flags = working.AlterActions();
    working.UpdateStructureChecksum();
    manager = &OpenExclusive(table);
    manager->Lock(ltTransaction);
    TORXTableManager* copy = nullptr;
    try {
        // The working copy's files are made under its stored name.
        copy = &OpenExclusive(working);
        bool ok;
        if (Has(flags, aaEncryption)) {
            // Every row into the new files: rows, BLOBs, index keys and
            // published updates.
            ok = manager->CopyRowsForAlter(*copy);
        } else {
            // Every row rewritten into the new row file at its block, each
            // checked against the new definition's rules on the way.
            ok = manager->AlterRows(*copy);
            bool indexesDone = false;
            if (ok && Has(flags, aaAlterIndexes | aaRebuildColumnIndexes)) {
                ok = manager->AlterIndexes(*copy, Has(flags, aaAlterIndexes), Has(flags, aaRebuildColumnIndexes));
                indexesDone = true;
            }
            if (ok && Has(flags, aaCheckRows) && Has(flags, aaKeyIndexes)) {
                ok = manager->AlterConstraints(*copy, indexesDone);
                indexesDone = true;
            }
            // The index file comes over as it is (or rebuilt when the index
            // list changed).
            if (ok && !indexesDone) ok = manager->AlterIndexes(*copy, false, false);
        }
        if (ok && Has(flags, aaRestartIdentity)) ok = copy->RestartIdentities(working);
        if (ok) {
            copy->FlushFiles(true);
            if (manager->Journal() != nullptr) {
                // The swap waits in the table's journal for the catalog.
                manager->ReplaceFiles(*copy, true, true, true, true);
            } else {
                // A table without a journal (temporary, or in memory): both
                // closed, the table's files become old copies and the new
                // files take their names; a failure puts the old ones back.
                copy->ForceClose();
                manager->ForceClose();
                manager->SaveOldCopies(true, true, true, true, true);
                try {
                    copy->RenameFiles(manager->FilesName(), true, true, true, true);
                } catch (...) {
                    Quietly([&] { manager->RestoreOldCopies(true, true, true, true, true); });
                    throw;
                }
            }
            replaced = true;
        }
    } catch (...) {
        if (copy != nullptr) Quietly([&] { copy->ForceClose(); });
        throw;
    }
    Quietly([&] { copy->ForceClose(); });
    return replaced;
}

bool TORXLocalDatabaseManager::AlterInPlace(TORXBaseTable& table, TORXBaseTable& working,
                                            TORXTableManager*& manager) {
    const std::int32_t flags = working.AlterActions();
    working.UpdateStructureChecksum();
    const std::uint32_t checksum = working.StructureChecksum();
    manager = &OpenExclusive(table);
    manager->Lock(ltTransaction);
    bool ok = true;
    if (Has(flags, aaCheckRows) && !Has(flags, aaSkipRowCheck)) {
        TPreparedChecks checks(working, Evaluator());
        ok = manager->AlterCheckConstraints(working);
    }
    if (ok && Has(flags, aaRestartIdentity)) ok = manager->RestartIdentities(working);
    if (!ok) return false;
    // The headers (and restarted identities) wait in the journal for the
    // catalog's commit.
    manager->StoreStructureChecksum(checksum);
    manager->FinishMaintenance(checksum);
    return true;
}

// ---------------------------------------------------------------------------
// Commit

void TORXLocalDatabaseManager::FinishAlterTable(TORXBaseTable& table, TORXBaseTable& working,
                                                TORXTableManager* manager, bool replaced) {
    const std::uint32_t kept = working.StructureChecksum();
    const std::int32_t flags = working.AlterActions();
    const std::string name = table.Name();
    const std::string storedName = table.StoredName();
    const std::int32_t position = table.ListIndex();
    bool committed = false;
    try {
        working.Unprepare();
        table.Unprepare();
        table.Assign(working);
        table.SetListIndex(position);
        if (table.Name() != name) table.SetName(name);
        table.SetStoredName(storedName);
        table.SetAlterActions(flags);
        table.SetStructureChecksum(kept);
        DiscardTableDefinition(&working);
        table.Prepare();
        table.Validate();
        if (replaced) table.SetAltering();
        catalogManager_->CommitUpdate();
        committed = true;
    } catch (...) {
        table.ClearAltering();
        if (manager != nullptr) {
            // The catalog is read back first, so that the files put back
            // open under the definition they belong to.
            Quietly([&] { CancelCatalogUpdate(); });
            Quietly([&] {
                if (manager->Journal() != nullptr) {
                    manager->RollbackMaintenance();
                } else if (replaced) {
                    manager->ForceClose();
                    manager->RestoreOldCopies(true, true, true, true, true);
                }
            });
            Quietly([&] { ReleaseTransactionLock(*manager); });
            Quietly([&] { CloseAfterChange(*manager); });
        }
        throw;
    }
    table.ClearAltering();
    if (manager != nullptr && committed) {
        TORXFirstError errors;
        errors.Run([&] { manager->CommitMaintenance(); });
        errors.Run([&] { ReleaseTransactionLock(*manager); });
        errors.Run([&] { CloseAfterChange(*manager); });
        errors.Rethrow();
    }
}

void TORXLocalDatabaseManager::CommitAlterTable(TORXBaseTable* table, TORXBaseTable* workingDefinition) {
    if (!BracketOpenFor(table)) return;
    TORXTableManager* manager = nullptr;
    bool ok = false;
    bool replaced = false;
    bool finishing = false;
    try {
        workingDefinition->Validate();
        const std::int32_t flags = workingDefinition->AlterActions();
        LogAlteration(*table, "Alteration of the %s %s started at %s");
        try {
            if (Has(flags, aaStoredForm))
                ok = AlterWithNewFiles(*table, *workingDefinition, manager, replaced);
            else if (Has(flags, aaColumnChanged | aaRestartIdentity) ||
                     (Has(flags, aaCheckRows) && Has(flags, aaCheckRowsAny | aaSkipRowCheck)))
                ok = AlterInPlace(*table, *workingDefinition, manager);
            else
                ok = true;
        } catch (...) {
            Quietly([&] { LogAlteration(*table, "Alteration of the %s %s ended at %s"); });
            throw;
        }
        LogAlteration(*table, "Alteration of the %s %s ended at %s");
        if (ok) {
            finishing = true;
            FinishAlterTable(*table, *workingDefinition, manager, replaced);
        }
    } catch (...) {
        if (!finishing && manager != nullptr) {
            // Nothing awaits the catalog yet: the table's files are as they
            // were.
            Quietly([&] { ReleaseTransactionLock(*manager); });
            Quietly([&] { CloseAfterChange(*manager); });
        }
        CancelAlterTable(table, finishing ? nullptr : workingDefinition);
        throw;
    }
    if (!ok) {
        if (manager != nullptr) {
            Quietly([&] { ReleaseTransactionLock(*manager); });
            Quietly([&] { CloseAfterChange(*manager); });
        }
        CancelAlterTable(table, workingDefinition);
        return;
    }
    EndBracket();
    session_.ReportAlterStatus(kStatusDone, *table, "");
}

}  // namespace halvo
