// Transactions of the local database: the table list, its locks, START,
// COMMIT and ROLLBACK (D2 to D4).
#include <algorithm>
#include <exception>

#include "orxconfig_catalog.h"
#include "orxconfig_database.h"
#include "orxconfig_lockmgr.h"
#include "orxconfig_schema.h"
#include "orxconfig_table.h"
#include "orxdblockmgr.h"
#include "orxlocaldb.h"
#include "orxlocalsession.h"
#include "orxschemamgr.h"

namespace halvo {

namespace {

TORXReferencedTables& TransactionList(TORXCatalog& catalog) { return catalog.DefaultSchema()->TransactionTables(); }

// The entry stands for the tables when the list holds every base table.
bool ListIsWholeDatabase(TORXCatalog& catalog) {
    return TransactionList(catalog).Count() == catalog.DefaultSchema()->BaseTables().Count();
}

// Every table manager's step, all of them even when one fails; the first
// failure goes on.
template <class F>
void ForEveryTable(TORXSchemaObjectManagers& managers, F&& step) {
    std::exception_ptr first;
    std::int32_t position = 0;
    TORXSchemaObjectManager* manager = nullptr;
    while (managers.GetNextManager(position, manager)) {
        auto* table = dynamic_cast<TORXTableTransactions*>(manager);
        if (table == nullptr) continue;
        try {
            step(*table);
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

void RollbackEveryTable(TORXSchemaObjectManagers& managers) {
    ForEveryTable(managers, [](TORXTableTransactions& t) { t.RollbackTransaction(); });
}

}  // namespace

void TORXLocalDatabaseManager::BuildTransactionTables(const std::vector<std::string>& tableNames) {
    TORXReferencedTables& list = TransactionList(*catalog_);
    list.Clear();
    TORXSchema& schema = *catalog_->DefaultSchema();
    if (tableNames.empty()) {
        for (std::int32_t i = 0; i < schema.BaseTables().Count(); ++i) list.AddReference(schema.BaseTables().Item(i));
    } else {
        for (const std::string& name : tableNames) {
            TORXConfigObject* table = schema.BaseTables().FindByNameForUser(name, session_.CurrentUser(), true);
            list.AddReference(table);
        }
    }
    list.SortByLockNumber();
    list.RemoveDuplicateIDs();
}

void TORXLocalDatabaseManager::ClearTransactionTables() { TransactionList(*catalog_).Clear(); }

bool TORXLocalDatabaseManager::LockTransactionTables(std::uint8_t lockType, std::int32_t timeoutMs) {
    if (ListIsWholeDatabase(*catalog_)) return lockManager_->Lock(entry_, lockType, timeoutMs);
    TORXReferencedTables& list = TransactionList(*catalog_);
    std::int32_t locked = 0;
    try {
        for (; locked < list.Count(); ++locked) lockManager_->Lock(*list.BaseTable(locked), lockType, timeoutMs);
    } catch (...) {
        for (std::int32_t i = locked - 1; i >= 0; --i) {
            try {
                lockManager_->Unlock(*list.BaseTable(i), lockType);
            } catch (...) {
            }
        }
        throw;
    }
    return false;
}

void TORXLocalDatabaseManager::UnlockTransactionTables(std::uint8_t lockType) {
    if (entry_.HoldsLock(ltTransaction)) {
        lockManager_->Unlock(entry_, lockType);
        return;
    }
    TORXReferencedTables& list = TransactionList(*catalog_);
    std::exception_ptr first;
    for (std::int32_t i = list.Count() - 1; i >= 0; --i) {
        try {
            lockManager_->Unlock(*list.BaseTable(i), lockType);
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

void TORXLocalDatabaseManager::EndTransaction() {
    std::exception_ptr first;
    auto run = [&first](auto&& step) {
        try {
            step();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    };
    // The Transaction locks go before the entry forgets which tables it
    // passed its lock state on to.
    run([&] { UnlockTransactionTables(ltTransaction); });
    run([&] { entry_.ClearInTransaction(); });
    run([&] { tableManagers_->CloseUnusedManagers(); });
    ClearTransactionTables();
    if (first) std::rethrow_exception(first);
}

void TORXLocalDatabaseManager::StartTransaction(const std::vector<std::string>& tableNames, std::int32_t timeoutMs) {
    try {
        const std::string statement = "START TRANSACTION ON " + Name();
        CheckNoTransaction(statement);
        session_.CheckLoggedIn(statement);
        catalogManager_->StartRead();
        try {
            BuildTransactionTables(tableNames);
            bool locked = false;
            try {
                LockTransactionTables(ltTransaction, timeoutMs);
                locked = true;
                entry_.SetInTransaction();
                Tables().StartAllTransactions();
            } catch (...) {
                // D3: nothing the failed START took stays held.
                try {
                    RollbackEveryTable(*tableManagers_);
                } catch (...) {
                }
                try {
                    entry_.ClearInTransaction();
                } catch (...) {
                }
                if (locked) {
                    try {
                        UnlockTransactionTables(ltTransaction);
                    } catch (...) {
                    }
                }
                throw;
            }
        } catch (...) {
            ClearTransactionTables();
            catalogManager_->FinishRead();
            throw;
        }
        catalogManager_->FinishRead();
    } catch (const std::exception& e) {
        session_.LogException(e, rqStartTransaction);
        throw;
    }
}

void TORXLocalDatabaseManager::CommitTransaction(bool forceFlush, bool keepOpen) {
    try {
        CheckInTransaction("COMMIT ON " + Name());
        LockTransactionTables(ltWrite, -1);
        std::exception_ptr failure;
        try {
            Tables().CommitAllTransactions(forceFlush || session_.ForceBufferFlush());
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            UnlockTransactionTables(ltWrite);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        // D4: a failed commit leaves the transaction open with its changes.
        if (failure) std::rethrow_exception(failure);
        if (keepOpen) {
            Tables().StartAllTransactions();
            return;
        }
        EndTransaction();
    } catch (const std::exception& e) {
        session_.LogException(e, rqCommitTransaction);
        throw;
    }
}

void TORXLocalDatabaseManager::RollbackTransaction() {
    try {
        CheckInTransaction("ROLLBACK ON " + Name());
        std::exception_ptr failure;
        try {
            RollbackEveryTable(*tableManagers_);
        } catch (...) {
            failure = std::current_exception();
        }
        // D4: the tables dropped their changes whatever failed; every lock
        // goes so that the database is free again.
        try {
            EndTransaction();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        session_.LogException(e, rqRollbackTransaction);
        throw;
    }
}

}  // namespace halvo
