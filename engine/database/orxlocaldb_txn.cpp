// Transactions of the local database: the table list, its locks, START,
// COMMIT and ROLLBACK (database D2 to D4).
#include <algorithm>
#include <exception>

#include "orxactivefiles.h"
#include "orxconfig_catalog.h"
#include "orxconfig_database.h"
#include "orxconfig_lockmgr.h"
#include "orxconfig_schema.h"
#include "orxconfig_table.h"
#include "orxdblockmgr.h"
#include "orxlocaldb.h"
#include "orxlocalsession.h"
#include "orxenginemgr.h"
#include "orxenv.h"
#include "orxfilemgr.h"
#include "orxfirsterror.h"
#include "orxschemamgr.h"
#include "orxtablejournal.h"
#include "orxtablemgr.h"
#include "osfile.h"

#include <zlib.h>

#include <filesystem>
#include <fstream>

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
    TORXFirstError errors;
    std::int32_t position = 0;
    TORXSchemaObjectManager* manager = nullptr;
    while (managers.GetNextManager(position, manager)) {
        auto* table = dynamic_cast<TORXTableTransactions*>(manager);
        if (table != nullptr) errors.Run([&] { step(*table); });
    }
    errors.Rethrow();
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
    TORXFirstError errors;
    for (std::int32_t i = list.Count() - 1; i >= 0; --i)
        errors.Run([&] { lockManager_->Unlock(*list.BaseTable(i), lockType); });
    errors.Rethrow();
}

void TORXLocalDatabaseManager::EndTransaction() {
    TORXFirstError errors;
    // The Transaction locks go before the entry forgets which tables it
    // passed its lock state on to.
    if (writeLocksKept_) {
        errors.Run([&] { UnlockTransactionTables(ltWrite); });
        writeLocksKept_ = false;
    }
    errors.Run([&] { UnlockTransactionTables(ltTransaction); });
    errors.Run([&] { entry_.ClearInTransaction(); });
    errors.Run([&] { tableManagers_->CloseUnusedManagers(); });
    ClearTransactionTables();
    errors.Rethrow();
}

void TORXLocalDatabaseManager::StartTransaction(const std::vector<std::string>& tableNames, std::int32_t timeoutMs) {
    try {
        const std::string statement = "START TRANSACTION ON " + Name();
        session_.CheckLoggedIn(statement);
        CheckOpen(statement);
        CheckNoTransaction(statement);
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
                // database D3: nothing the failed START took stays held.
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

namespace {

void SyncFolder(TORXFileManager& files, const std::string& path) {
    if (files.IsInMemory()) return;
    if (platform::SyncParentFolder(platform::ToOsPath(path)) != 0)
        RaiseEngineError(600, "File manager error (Cannot flush the folder of the file " + path + ")");
}

// The super-journal's bytes: each journal's full name and a line feed, then
// the CRC-32 of those bytes (little-endian).
std::string SuperJournalBytes(const std::vector<std::string>& journals) {
    std::string text;
    for (const std::string& name : journals) text += name + "\n";
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    for (int i = 0; i < 4; ++i) text += static_cast<char>((crc >> (8 * i)) & 0xFF);
    return text;
}

// The journal names of a super-journal's bytes; empty when its CRC fails
// (a super-journal cut short never had a journal name it).
std::vector<std::string> ParseSuperJournal(const std::string& bytes) {
    if (bytes.size() < 4) return {};
    const std::string text = bytes.substr(0, bytes.size() - 4);
    std::uint32_t stored = 0;
    for (int i = 0; i < 4; ++i)
        stored |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[bytes.size() - 4 + i])) << (8 * i);
    if (stored != crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()))) return {};
    std::vector<std::string> names;
    size_t start = 0;
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
        names.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    return names;
}

// The super-journals this process is writing now. A session that opens the
// database meanwhile must neither read one half-written as a leftover nor
// delete it: either would break the commit, and a deleted one would turn the
// journals that name it into a commit point reached too early.
TORXActiveFiles& ActiveSuperJournals() {
    static TORXActiveFiles active;
    return active;
}

}  // namespace

void TORXLocalDatabaseManager::CommitTogether(const std::vector<TORXTableManager*>& tables, bool flush) {
    const TORXEngineManagerSettings& settings = session_.SessionSettings();
    const std::string folder = SchemaFolder(*catalog_->DefaultSchema());
    const std::string name = settings.CatalogName() + "-" + std::to_string(TORXEnvironment::CurrentProcessId()) + "-" +
                             std::to_string(session_.Engine().NewUniqueTimestamp()) + kSuperJournalExtension;
    const std::string path = folder + name;
    std::vector<std::string> journals;
    for (TORXTableManager* t : tables) journals.push_back(t->Journal()->Path());

    const TORXActiveFile active(ActiveSuperJournals(), path);
    std::vector<TORXTableJournal*> begun;
    try {
        // 1. The super-journal, synced with its folder (one that failed
        // names no journal yet and goes again below).
        {
            const std::string bytes = SuperJournalBytes(journals);
            auto stream = fileManager_.CreateManagedFile(path, false, false, false);
            if (stream->WriteFromBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size())) !=
                static_cast<std::int32_t>(bytes.size()))
                RaiseEngineError(600, "File manager error (Error writing the file " + path + ")");
            if (flush) stream->FlushFile();
        }
        if (flush) SyncFolder(fileManager_, path);
        // 2. Every journal names it and holds its before-images, synced.
        for (TORXTableManager* t : tables) {
            begun.push_back(t->Journal());
            t->Journal()->BeginSuperCommit(name, flush);
        }
        // 3. Every table written in place.
        for (TORXTableJournal* j : begun) j->WriteSuperCommit(flush);
        // 4. The commit point.
        fileManager_.DeleteManagedFile(path);
    } catch (...) {
        // Before the commit point: every table back as at START, its
        // changes still pending in update mode.
        bool restored = true;
        for (TORXTableJournal* j : begun) {
            try {
                j->AbortSuperCommit();
            } catch (...) {
                restored = false;
            }
        }
        if (restored) {
            try {
                if (fileManager_.ManagedFileExists(path)) fileManager_.DeleteManagedFile(path);
                if (flush) SyncFolder(fileManager_, path);
            } catch (...) {
            }
        } else {
            writeLocksKept_ = true;
        }
        throw;
    }
    // Past the commit point only cleanup is left; what it leaves behind the
    // next open clears.
    try {
        if (flush) SyncFolder(fileManager_, path);
    } catch (const std::exception& e) {
        session_.LogException(e, rqCommitTransaction);
    }
    for (TORXTableJournal* j : begun) {
        try {
            j->EndSuperCommit();
        } catch (const std::exception& e) {
            session_.LogException(e, rqCommitTransaction);
        }
    }
}

void TORXLocalDatabaseManager::CommitAlone(TORXTableJournal& journal, bool flush) {
    std::exception_ptr cleanup;
    try {
        cleanup = journal.CommitFlush(flush);
    } catch (...) {
        // A restore that failed leaves the journal for the next open, under
        // the Write lock until the transaction ends.
        if (journal.LeftForRecovery()) writeLocksKept_ = true;
        throw;
    }
    // Past the commit point only cleanup failed; the next open finishes it.
    if (cleanup) {
        try {
            std::rethrow_exception(cleanup);
        } catch (const std::exception& e) {
            session_.LogException(e, rqCommitTransaction);
        }
    }
}

std::vector<std::string> TORXLocalDatabaseManager::OrphanedTableFiles() {
    std::vector<std::string> orphaned;
    if (fileManager_.IsInMemory()) return orphaned;
    const std::string folder = SchemaFolder(*catalog_->DefaultSchema());
    const std::string rowExtension = session_.SessionSettings().TableExtension();
    TORXSchema& schema = *catalog_->DefaultSchema();
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(platform::ToOsPath(folder), error)) {
        const std::string name = item.path().filename().string();
        if (name.size() <= rowExtension.size() || !item.is_regular_file(error) ||
            !SameTextNoCase(name.substr(name.size() - rowExtension.size()), rowExtension))
            continue;
        const std::string stored = name.substr(0, name.size() - rowExtension.size());
        bool listed = false;
        for (std::int32_t i = 0; i < schema.BaseTables().Count() && !listed; ++i) {
            auto* table = static_cast<TORXBaseTable*>(schema.BaseTables().Item(i));
            listed = SameTextNoCase(table->StoredName().empty() ? table->Name() : table->StoredName(), stored);
        }
        if (!listed) orphaned.push_back(name);
    }
    std::sort(orphaned.begin(), orphaned.end());
    return orphaned;
}

void TORXLocalDatabaseManager::RecoverSuperJournals() {
    if (fileManager_.IsInMemory()) return;
    const std::string folder = SchemaFolder(*catalog_->DefaultSchema());
    std::error_code error;
    std::vector<std::string> found;
    for (const auto& item : std::filesystem::directory_iterator(platform::ToOsPath(folder), error))
        if (item.path().extension() == kSuperJournalExtension) found.push_back(item.path().filename().string());
    TORXSchema& schema = *catalog_->DefaultSchema();
    const std::string rowExtension = session_.SessionSettings().TableExtension();
    const std::uint32_t ownProcess = TORXEnvironment::CurrentProcessId();
    for (const std::string& name : found) {
        // One this process is committing now is no leftover.
        if (ActiveSuperJournals().Contains(folder + name)) continue;
        std::ifstream in(platform::ToOsPath(folder + name), std::ios::binary);
        if (!in) continue;  // its commit ended meanwhile
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        if (ParseSuperJournal(bytes).empty()) {
            // Cut short: left by a crash, or still being written by another
            // process, which may go on to name it in its journals. Only a
            // writer that no longer runs leaves it for good.
            const std::uint32_t writer = WriterProcessOfName(name, kSuperJournalExtension);
            if (writer != ownProcess && (writer == 0 || TORXEnvironment::ProcessExists(writer))) continue;
        }
        // The tables whose journals it names.
        std::vector<TORXBaseTable*> tables;
        for (const std::string& journal : ParseSuperJournal(bytes)) {
            for (std::int32_t i = 0; i < schema.BaseTables().Count(); ++i) {
                auto* table = static_cast<TORXBaseTable*>(schema.BaseTables().Item(i));
                if (folder + table->StoredName() + rowExtension + ".Jnl" == journal) tables.push_back(table);
            }
        }
        // A live commit holds its tables' Write locks: skip it.
        std::vector<TORXBaseTable*> locked;
        bool all = true;
        for (TORXBaseTable* table : tables) {
            try {
                lockManager_->Lock(*table, ltTransaction, 0);
                locked.push_back(table);
            } catch (const EORXException&) {
                all = false;
                break;
            }
        }
        try {
            // Opening each table applies its journal: with the super-journal
            // present that is a roll back.
            if (all) {
                for (TORXBaseTable* table : tables) {
                    TORXSchemaObjectManager& m = tableManagers_->OpenManager(*table, ltShared);
                    m.Close(false, true);
                }
            }
        } catch (...) {
            all = false;
        }
        for (auto it = locked.rbegin(); it != locked.rend(); ++it) {
            try {
                lockManager_->Unlock(**it, ltTransaction);
            } catch (...) {
            }
        }
        if (all && fileManager_.ManagedFileExists(folder + name)) {
            try {
                fileManager_.DeleteManagedFile(folder + name);
            } catch (const EORXException&) {
                // Gone meanwhile (its commit deleted it) is what was wanted.
                if (fileManager_.ManagedFileExists(folder + name)) throw;
            }
        }
    }
}

void TORXLocalDatabaseManager::CommitTransaction(bool forceFlush, bool keepOpen) {
    try {
        CheckInTransaction("COMMIT ON " + Name());
        LockTransactionTables(ltWrite, -1);
        const bool flush = forceFlush || session_.ForceBufferFlush();
        std::exception_ptr failure;
        try {
            // database D6: two or more changed stored tables commit as one.
            std::vector<TORXTableManager*> changed;
            std::int32_t position = 0;
            TORXSchemaObjectManager* manager = nullptr;
            while (tableManagers_->GetNextManager(position, manager)) {
                auto* t = dynamic_cast<TORXTableManager*>(manager);
                if (t != nullptr && t->Opened() && t->InTableTransaction() && !t->InSingleWrite() &&
                    t->Journal() != nullptr && t->Journal()->HasPendingChanges())
                    changed.push_back(t);
            }
            // The changed tables are written before any table ends its
            // transaction: a failure before the commit point leaves the
            // disk as at START and every change pending in update mode.
            if (changed.size() >= 2) {
                CommitTogether(changed, flush);
            } else if (changed.size() == 1) {
                CommitAlone(*changed.front()->Journal(), flush);
            }
            Tables().CommitAllTransactions(flush);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!writeLocksKept_) {
            try {
                UnlockTransactionTables(ltWrite);
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        // database D4: a failed commit leaves the transaction open with its
        // changes.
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
        // database D4: the tables dropped their changes whatever failed; every lock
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
