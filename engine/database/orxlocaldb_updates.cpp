// PUBLISH DATABASE, UNPUBLISH DATABASE, SAVE UPDATES and LOAD UPDATES on
// the local database (the file's header: orxupdatesheader.h; each table's
// records: orxtablemgr_updates.cpp).
//
// SAVE UPDATES, in order, with the tables held by a transaction of their
// own (Transaction locks) from before the header is built until the end:
//   1. the file written into the store's temporary name for it, header,
//      sections, final header (orxlocal_store.h);
//   2. the file synced and put in place (EndWriteFile);
//   3. every saved table's log emptied inside the transaction, then the
//      transaction committed: one table's journal, or the super-journal of
//      a multi-table commit (database D6), makes the emptying of every log one step.
// A crash before 2 leaves no file and every log full; between 2 and the
// commit point of 3 the file and every log full; after it the file and
// every log empty. A failure of 3 deletes the file again, logs intact.
//
// LOAD UPDATES applies every record in one transaction; records of all
// tables go in timestamp order, equal timestamps by a reference rank
// computed once (a table ranks after every table it references, directly
// or through others; the tables of a reference cycle share a rank), then
// by table ID: a strict order even when tables reference each other.
#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "orxconfig_catalog.h"
#include "orxconfig_constraint.h"
#include "orxconfig_database.h"
#include "orxconfig_schema.h"
#include "orxconfig_table.h"
#include "orxconfig_users.h"
#include "orxenginemgr.h"
#include "orxerror.h"
#include "orxfilemgr.h"
#include "orxfirsterror.h"
#include "orxlocal_store.h"
#include "orxlocaldb.h"
#include "orxlocalsession.h"
#include "orxlockmgr.h"
#include "orxreadscope.h"
#include "orxschemamgr.h"
#include "orxsessionservices.h"
#include "orxstring_collate.h"
#include "orxtablemgr.h"
#include "orxupdatesheader.h"

namespace halvo {

namespace {

constexpr const char* kHeaderWriteError = "Error writing the header to the update file";
constexpr const char* kHeaderReadError = "Error reading the header from the update file";
constexpr const char* kSignatureError = "Invalid update file header signature";
constexpr std::int64_t kNoMoreRecords = std::numeric_limits<std::int64_t>::max();
// LOAD UPDATES reads each table's section in pieces of this size.
constexpr std::int64_t kLoadWindowBytes = 1 << 20;

// Int32 H and the block at the file's start; false on a short write.
bool WriteUpdatesHeader(TORXFileStream& out, const TORXUpdatesHeader& header, std::int32_t& length) {
    TORXMemoryStream block;
    header.WriteBlock(block);
    length = static_cast<std::int32_t>(block.GetSize());
    out.SetCurrentPosition(0);
    if (out.WriteInt32Checked(length) != 4) return false;
    return out.WriteFromBuffer(block.Memory(), length) == length;
}

// Each table's rank: the number of tables it references directly or
// through others without being referenced back by them. A table ranks
// above every table it strictly references; the tables of one cycle
// reference the same tables strictly and so share a rank.
std::vector<std::int32_t> ReferenceRanks(TORXSchema& schema, const std::vector<TORXBaseTable*>& listed) {
    std::vector<TORXBaseTable*> all;
    for (std::int32_t i = 0; i < schema.BaseTables().Count(); ++i)
        all.push_back(static_cast<TORXBaseTable*>(schema.BaseTables().Item(i)));
    const std::size_t n = all.size();
    auto indexOf = [&](const TORXBaseTable* t) {
        return static_cast<std::size_t>(std::find(all.begin(), all.end(), t) - all.begin());
    };
    std::vector<std::vector<bool>> reach(n, std::vector<bool>(n, false));
    for (std::size_t a = 0; a < n; ++a) {
        TORXConstraints& constraints = all[a]->Constraints();
        for (std::int32_t c = 0; c < constraints.Count(); ++c) {
            auto* constraint = static_cast<TORXConstraint*>(constraints.Item(c));
            if (constraint->ConstraintType() != ctForeignKey) continue;
            const std::size_t b = indexOf(constraint->GetTargetTable());
            if (b < n) reach[a][b] = true;
        }
    }
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t a = 0; a < n; ++a)
            if (reach[a][k])
                for (std::size_t b = 0; b < n; ++b)
                    if (reach[k][b]) reach[a][b] = true;
    std::vector<std::int32_t> ranks;
    for (TORXBaseTable* table : listed) {
        const std::size_t a = indexOf(table);
        std::int32_t rank = 0;
        for (std::size_t b = 0; a < n && b < n; ++b)
            if (reach[a][b] && !reach[b][a]) ++rank;
        ranks.push_back(rank);
    }
    return ranks;
}

}  // namespace

void TORXLocalDatabaseManager::RaiseSaveUpdatesError(const std::string& detail) {
    RaiseEngineError(1304, FormatEngineMessage("Error saving updates for the %s %s (%s)", {TypeName(), Name(), detail}));
}

void TORXLocalDatabaseManager::RaiseLoadUpdatesError(const std::string& detail) {
    RaiseEngineError(1305,
                     FormatEngineMessage("Error loading the updates for the %s %s (%s)", {TypeName(), Name(), detail}));
}

std::string TORXLocalDatabaseManager::UpdatesFileName(const std::string& updatesName) {
    CheckStoreFileName(fileManager_, updatesName);
    return RemoveFileExtension(updatesName, "") + session_.SessionSettings().UpdateExtension();
}

// ---------------------------------------------------------------------------
// PUBLISH and UNPUBLISH

bool TORXLocalDatabaseManager::PublishDatabase(const std::vector<std::string>& tableNames, std::int32_t publishMode) {
    return SwitchPublishing(true, tableNames, publishMode);
}

bool TORXLocalDatabaseManager::UnpublishDatabase(const std::vector<std::string>& tableNames) {
    return SwitchPublishing(false, tableNames, 0);
}

bool TORXLocalDatabaseManager::SwitchPublishing(bool publish, const std::vector<std::string>& tableNames,
                                                std::int32_t publishMode) {
    const std::string statement =
        FormatEngineMessage(publish ? "PUBLISH DATABASE %s" : "UNPUBLISH DATABASE %s", {Name()});
    session_.CheckUserPrivilege(entry_, pkMaintain, statement);
    CheckNoTransaction(statement);
    Open(ltShared);
    bool catalogUpdate = false;
    // The tables switched so far, their managers open Exclusive and their
    // files awaiting the catalog.
    std::vector<TORXTableManager*> switched;
    TORXCleanup cleanup([&](TORXFirstError& errors) {
        for (TORXTableManager* manager : switched) errors.Run([&] { CloseAfterChange(*manager); });
        switched.clear();
        if (catalogUpdate) errors.Run([&] { catalogManager_->CancelUpdate(); });
        errors.Run([&] { ClearBackupTables(); });
        errors.Run([&] { Close(false); });
    });
    {
        catalogManager_->StartUpdate();
        catalogUpdate = true;
        BuildBackupTables(tableNames);
        std::exception_ptr failure;
        for (TBackupTable& entry : backupTables_) {
            TORXBaseTable& table = *entry.Table;
            if (table.Published() == publish) continue;
            TORXTableManager* manager = nullptr;
            try {
                manager = &OpenExclusive(table);
                if (publish)
                    manager->PublishTable(publishMode);
                else
                    manager->UnpublishTable();
                table.UpdateStructureChecksum();
                switched.push_back(manager);
            } catch (...) {
                failure = std::current_exception();
                if (manager != nullptr) {
                    Quietly([&] { manager->RollbackMaintenance(); });
                    Quietly([&] { CloseAfterChange(*manager); });
                }
                break;
            }
        }
        // The tables switched stay switched, also when one failed.
        try {
            catalogUpdate = false;
            catalogManager_->CommitUpdate();
        } catch (...) {
            for (TORXTableManager* manager : switched) Quietly([&] { manager->RollbackMaintenance(); });
            throw;
        }
        TORXFirstError errors;
        for (TORXTableManager* manager : switched) errors.Run([&] { manager->CommitMaintenance(); });
        errors.Rethrow();
        if (failure) std::rethrow_exception(failure);
    }
    cleanup.Finish();
    return true;
}

// ---------------------------------------------------------------------------
// SAVE UPDATES

bool TORXLocalDatabaseManager::SaveUpdates(const std::string& updatesName, const std::string& storeName,
                                           const std::vector<std::string>& tableNames, const std::string& description,
                                           std::int32_t compression, bool ifNotEmpty) {
    const std::string statement = FormatEngineMessage("SAVE UPDATES TO DATABASE %s", {Name()});
    session_.CheckUserPrivilege(entry_, pkMaintain, statement);
    CheckNoTransaction(statement);
    Open(ltShared);
    TORXStoreManager* store = nullptr;
    std::string fileName;
    bool writing = false;
    bool inPlace = false;
    bool transaction = false;
    bool completed = true;
    std::vector<TORXTableManager*> managers;
    TORXCleanup cleanup([&](TORXFirstError& errors) {
        if (writing) errors.Run([&] { store->CancelWriteFile(); });
        if (transaction) errors.Run([&] { RollbackTransaction(); });
        // A file in place whose logs were not emptied goes again.
        if (inPlace) errors.Run([&] { store->DeleteFile(fileName); });
        for (TORXTableManager* manager : managers) errors.Run([&] { manager->Close(false, true); });
        managers.clear();
        if (store != nullptr) errors.Run([&] { session_.CloseStore(store); });
        errors.Run([&] { ClearBackupTables(); });
        errors.Run([&] { Close(false); });
    });
    {
        TORXReadScope read(*catalogManager_);
        BuildBackupTables(tableNames);
        for (TBackupTable& entry : backupTables_)
            managers.push_back(static_cast<TORXTableManager*>(&tableManagers_->OpenManager(*entry.Table, ltShared)));
        // The tables' own transaction holds them with the Transaction lock
        // until the logs are emptied (or the save ends).
        StartTransaction(tableNames, -1);
        transaction = true;

        TORXUpdatesHeader header;
        header.Time = session_.Engine().NewUniqueTimestamp();
        fileName = UpdatesFileName(updatesName);
        store = session_.OpenStore(storeName, ltShared, true);
        store->BeginWriteFile(fileName);
        writing = true;
        TORXFileStream& out = *static_cast<TORXLocalStoreManager*>(store)->Stream();

        header.Signature = session_.SessionSettings().SignatureDigest().Digest();
        header.Description = description;
        header.DatabaseName = entry_.GetName();
        header.DatabasePath = entry_.Path();
        header.User = session_.GetCurrentUserName();
        header.Compression = compression;
        std::int64_t total = 0;
        for (std::size_t i = 0; i < backupTables_.size(); ++i) {
            total += managers[i]->GetPublishedSize();
            header.Tables.push_back({backupTables_[i].Table->GetName(), 0, 0});
        }
        if (total == 0 && ifNotEmpty) {
            writing = false;
            store->CancelWriteFile();
        } else {
            std::int32_t firstLength = 0;
            if (!WriteUpdatesHeader(out, header, firstLength)) RaiseSaveUpdatesError(kHeaderWriteError);
            std::int64_t counter = 0;
            {
                TORXProgressOperation progress(session_);
                for (std::size_t i = 0; i < backupTables_.size() && completed; ++i) {
                    TBackupTable& entry = backupTables_[i];
                    // An unpublished table has no section: its entry keeps size 0.
                    if (!managers[i]->HasPublishFile()) continue;
                    entry.Position = out.GetCurrentPosition();
                    completed = managers[i]->SaveUpdates(out, counter, compression, header.Time, total);
                    entry.Size = out.GetCurrentPosition() - entry.Position;
                    header.Tables[i].Position = entry.Position;
                    header.Tables[i].Size = entry.Size;
                }
                progress.End();
            }
            if (!completed) {
                writing = false;
                store->CancelWriteFile();
            } else {
                std::int32_t secondLength = 0;
                const std::int64_t end = out.GetCurrentPosition();
                if (!WriteUpdatesHeader(out, header, secondLength) || secondLength != firstLength)
                    RaiseSaveUpdatesError(kHeaderWriteError);
                out.SetCurrentPosition(end);
                // The file complete, synced and in place before any log is
                // emptied.
                writing = false;
                store->EndWriteFile();
                inPlace = true;
                for (TORXTableManager* manager : managers) manager->ClearPublishedUpdates();
            }
        }
        // The emptied logs as one commit (nothing to write without them). A
        // failed commit keeps the transaction open: the clean-up rolls it
        // back and deletes the file, the logs intact.
        if (inPlace)
            CommitTransaction(true, false);
        else
            RollbackTransaction();
        transaction = false;
        inPlace = false;
    }
    cleanup.Finish();
    return completed;
}

// ---------------------------------------------------------------------------
// LOAD UPDATES

bool TORXLocalDatabaseManager::LoadUpdates(const std::string& updatesName, const std::string& storeName,
                                           bool ignoreMissingUpdates, const std::vector<std::string>& tableNames) {
    const std::string statement = FormatEngineMessage("LOAD UPDATES FOR DATABASE %s", {Name()});
    session_.CheckUserPrivilege(entry_, pkMaintain, statement);
    CheckNoTransaction(statement);
    Open(ltShared);
    TORXStoreManager* store = nullptr;
    bool reading = false;
    // The listed tables with a section, and what their reading has reached.
    struct TPending {
        TORXBaseTable* Table = nullptr;
        TORXTableManager* Manager = nullptr;
        std::int64_t Remaining = 0;
        std::int64_t ReadPosition = 0;
        std::int64_t Key = kNoMoreRecords;
        std::int32_t Rank = 0;
        // The section's bytes from ReadPosition on, read in large pieces.
        std::unique_ptr<TORXMemoryStream> Window = std::make_unique<TORXMemoryStream>();
    };
    std::vector<TPending> pending;
    TORXCleanup cleanup([&](TORXFirstError& errors) {
        for (TPending& p : pending) {
            if (p.Manager == nullptr) continue;
            errors.Run([&] { p.Manager->ClearUpdatesBuffer(); });
            errors.Run([&] { p.Manager->Close(false, true); });
        }
        pending.clear();
        errors.Run([&] { ClearBackupTables(); });
        if (reading) errors.Run([&] { store->EndReadFile(); });
        if (store != nullptr) errors.Run([&] { session_.CloseStore(store); });
        errors.Run([&] { Close(false); });
    });
    {
        TORXReadScope read(*catalogManager_);
        const std::string fileName = UpdatesFileName(updatesName);
        store = session_.OpenStore(storeName, ltShared, true);
        const std::int64_t fileSize = store->BeginReadFile(fileName);
        reading = true;
        TORXFileStream& in = *static_cast<TORXLocalStoreManager*>(store)->Stream();

        // The header, every number checked against the file before use.
        std::int32_t length = -1;
        if (in.ReadInt32Checked(length) != 4 || !UpdatesHeaderLengthFits(length, fileSize))
            RaiseLoadUpdatesError(kHeaderReadError);
        std::vector<std::uint8_t> block(static_cast<std::size_t>(length));
        if (in.ReadIntoBuffer(block.data(), length) != length) RaiseLoadUpdatesError(kHeaderReadError);
        if (!session_.SessionSettings().SignatureDigest().SameDigest(TORXBytes(block.begin(), block.begin() + 16)))
            RaiseLoadUpdatesError(kSignatureError);
        TORXUpdatesHeader header;
        if (!ReadUpdatesHeader(block.data(), block.size(), fileSize, header)) RaiseLoadUpdatesError(kHeaderReadError);
        block = {};
        if (header.Compression < 0 || header.Compression > 9) RaiseLoadUpdatesError(kHeaderReadError);

        BuildBackupTables(tableNames);
        std::int64_t total = 0;
        for (const TORXUpdatesTableEntry& item : header.Tables) {
            if (item.Size == 0) continue;
            auto found = std::find_if(backupTables_.begin(), backupTables_.end(), [&](const TBackupTable& t) {
                return SameTextNoCase(t.Table->GetName(), item.Name);
            });
            // A table this copy lacks, or one named twice: its section is left.
            if (found == backupTables_.end() || found->Size != 0) continue;
            found->Position = item.Position;
            found->Size = item.Size;
            total += item.Size;
        }
        std::vector<TORXBaseTable*> listed;
        for (TBackupTable& entry : backupTables_)
            if (entry.Size > 0) {
                pending.push_back({entry.Table, nullptr, entry.Size, entry.Position, kNoMoreRecords, 0});
                listed.push_back(entry.Table);
            }
        if (pending.empty()) {
            cleanup.Finish();
            return true;
        }
        const std::vector<std::int32_t> ranks = ReferenceRanks(*catalog_->DefaultSchema(), listed);
        for (std::size_t i = 0; i < pending.size(); ++i) pending[i].Rank = ranks[i];

        // Every table checked and its first record read before any change.
        std::int64_t counter = 0;
        for (TPending& p : pending)
            p.Manager = static_cast<TORXTableManager*>(&tableManagers_->OpenManager(*p.Table, ltShared));
        // Makes the window hold need bytes from the read position (fewer
        // when the file gives fewer: the record's read then fails).
        auto fill = [&](TPending& p, std::int64_t need) {
            TORXMemoryStream& window = *p.Window;
            if (window.GetRemaining() >= need) return;
            const std::int64_t want = std::min<std::int64_t>(
                {p.Remaining, std::max<std::int64_t>(need, kLoadWindowBytes), std::numeric_limits<std::int32_t>::max()});
            window.Seek(0, 0);
            window.SetSize(want);
            in.SetCurrentPosition(p.ReadPosition);
            const std::int32_t got = in.ReadIntoBuffer(window.Memory(), static_cast<std::int32_t>(want));
            window.SetSize(std::max(got, 0));
            window.Seek(0, 0);
        };
        auto readNext = [&](TPending& p) {
            if (p.Remaining <= 0) {
                p.Key = kNoMoreRecords;
                return;
            }
            fill(p, 4);
            TORXMemoryStream& window = *p.Window;
            if (window.GetRemaining() >= 4) {
                // A length that fits the section is read whole; another
                // fails in the record's read.
                const std::int32_t length = window.ReadInt32();
                window.SetCurrentPosition(window.Position() - 4);
                if (length >= 0 && length <= p.Remaining - 4) fill(p, 4 + static_cast<std::int64_t>(length));
            }
            const std::int32_t consumed =
                p.Manager->ReadUpdateRecord(window, counter, header.Compression, p.Remaining);
            p.Remaining -= consumed;
            p.ReadPosition += consumed;
            p.Key = p.Manager->ReadRecordTimestamp();
            // A record stamped with the end mark would end its section early.
            if (p.Key == kNoMoreRecords) p.Key = kNoMoreRecords - 1;
        };
        for (TPending& p : pending) p.Manager->RequirePrimaryKey();
        for (TPending& p : pending) readNext(p);

        TORXProgressOperation progress(session_);
        StartTransaction(tableNames, -1);
        try {
            for (;;) {
                auto next = std::min_element(pending.begin(), pending.end(), [](const TPending& a, const TPending& b) {
                    if (a.Key != b.Key) return a.Key < b.Key;
                    if (a.Rank != b.Rank) return a.Rank < b.Rank;
                    return a.Table->ID() < b.Table->ID();
                });
                if (next->Key == kNoMoreRecords) break;
                next->Manager->ApplyUpdateRecordChecked(ignoreMissingUpdates);
                readNext(*next);
                const std::int32_t percent =
                    total > 0 ? static_cast<std::int32_t>(std::min<std::int64_t>(100, counter * 100 / total)) : 100;
                if (!session_.UpdateProgress(percent)) break;
            }
            // What was applied is committed, also after a stop answer.
            CommitTransaction(true, false);
        } catch (...) {
            Quietly([&] { RollbackTransaction(); });
            throw;
        }
        session_.Engine().RaiseLastTimestamp(header.Time);
        progress.End();
    }
    cleanup.Finish();
    return true;
}

// ---------------------------------------------------------------------------
// The session's unique timestamps are the engine's.

std::int64_t TORXLocalSessionManager::NewUniqueTimestamp() { return Engine().NewUniqueTimestamp(); }

void TORXLocalSessionManager::RaiseLastTimestamp(std::int64_t timestamp) { Engine().RaiseLastTimestamp(timestamp); }

}  // namespace halvo
