// BACKUP DATABASE and RESTORE DATABASE on the local database (the file's
// header: orxbackupheader.h; each table's section: the table manager's
// BackupFiles and RestoreFiles).
//
// A backup writes into the store's temporary file for the name, which takes
// the name only when complete (orxlocal_store.h): a failed, stopped or
// killed backup leaves the previous file of that name as it was.
//
// A restore is all or nothing. Nothing is touched until the header, the
// catalog and every table's version have been checked. Each table's section
// then goes into a working copy beside the table (files of their own, as
// ALTER's full copy makes), synced. The swap of every table's files and,
// with INCLUDE CATALOG, the catalog's commit take effect as one through the
// restore record in the database's folder ("<catalog>-<pid>-<n>.RJnl"):
//   1. the plan (each table's stored name and its working copy's), synced
//      with its folder before the first working file is made;
//   2. once every working copy is synced, the commit part appended (the
//      catalog's bytes when restored, the kinds of file each working copy
//      has) with a CRC over the whole record, synced: the commit point;
//   3. each table's files renamed to their ".Old" copies and the working
//      files to the table's names, then the catalog committed, then the
//      record deleted.
// An open of the database that finds a record of a writer no longer running
// finishes the restore when its commit part is whole (step 3 again; every
// step can be repeated) and otherwise deletes the working files the plan
// names: every table and the catalog as before, or all as in the backup.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "orxbackupheader.h"
#include "orxactivefiles.h"
#include "orxconfig_catalog.h"
#include "orxconfig_database.h"
#include "orxconfig_schema.h"
#include "orxconfig_stream.h"
#include "orxconfig_table.h"
#include "orxconfig_users.h"
#include "orxenginemgr.h"
#include "orxenv.h"
#include "orxerror.h"
#include "orxfirsterror.h"
#include "orxlocal_store.h"
#include "orxlocaldb.h"
#include "orxlocalsession.h"
#include "orxlockmgr.h"
#include "orxreadscope.h"
#include "orxschemamgr.h"
#include "orxsessionservices.h"
#include "orxstring_collate.h"
#include "orxstring_text.h"
#include "orxtablemgr.h"
#include "osfile.h"

namespace halvo {

namespace {

constexpr const char* kHeaderWriteError = "Error writing the header to the backup";
constexpr const char* kHeaderReadError = "Error reading the header from the backup";

// The file kinds of a table, in the order of the record's masks.
constexpr std::int32_t kKindCount = 4;

std::uint32_t Crc(const std::string& bytes, std::size_t count) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(count)));
}

void PutInt32(std::string& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutText(std::string& bytes, const std::string& text) {
    PutInt32(bytes, static_cast<std::uint32_t>(text.size()));
    bytes += text;
}

// A reader of record bytes that answers false past their end.
class TRecordReader {
public:
    explicit TRecordReader(const std::string& bytes) : bytes_(bytes) {}
    std::size_t Position() const { return at_; }
    bool Int32(std::uint32_t& value) {
        if (bytes_.size() - at_ < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
        at_ += 4;
        return true;
    }
    bool Text(std::string& text) {
        std::uint32_t length = 0;
        if (!Int32(length) || length > bytes_.size() - at_) return false;
        text = bytes_.substr(at_, length);
        at_ += length;
        return true;
    }

private:
    const std::string& bytes_;
    std::size_t at_ = 0;
};

constexpr std::uint32_t kRecordMagic = 0x54535248;  // "HRST"
constexpr std::uint32_t kCommitMagic = 0x544D4F43;  // "COMT"

}  // namespace

// The restore record's contents (see the unit's note).
struct TORXRestoreRecord {
    struct TTable {
        std::string Target;   // the table's stored name
        std::string Working;  // its working copy's stored name
        std::uint32_t Kinds = 0;  // bit k: the working copy has the file of kind k
    };
    std::vector<TTable> Tables;
    bool Committed = false;
    bool WithCatalog = false;
    std::string Catalog;

    std::string PlanBytes() const {
        std::string bytes;
        PutInt32(bytes, kRecordMagic);
        PutInt32(bytes, static_cast<std::uint32_t>(Tables.size()));
        for (const TTable& t : Tables) {
            PutText(bytes, t.Target);
            PutText(bytes, t.Working);
        }
        PutInt32(bytes, Crc(bytes, bytes.size()));
        return bytes;
    }
    // Appended to the plan's bytes; its CRC covers both.
    std::string CommitBytes(const std::string& plan) const {
        std::string bytes = plan;
        PutInt32(bytes, kCommitMagic);
        PutInt32(bytes, WithCatalog ? 1 : 0);
        PutText(bytes, Catalog);
        for (const TTable& t : Tables) PutInt32(bytes, t.Kinds);
        PutInt32(bytes, Crc(bytes, bytes.size()));
        return bytes.substr(plan.size());
    }
    // False when even the plan does not read whole.
    bool Parse(const std::string& bytes) {
        TRecordReader in(bytes);
        std::uint32_t magic = 0, count = 0, crc = 0;
        if (!in.Int32(magic) || magic != kRecordMagic || !in.Int32(count)) return false;
        if (count > bytes.size() / 8) return false;
        Tables.assign(count, {});
        for (TTable& t : Tables)
            if (!in.Text(t.Target) || !in.Text(t.Working)) return false;
        const std::size_t planEnd = in.Position();
        if (!in.Int32(crc) || crc != Crc(bytes, planEnd)) return false;
        // The commit part: whole or not there.
        std::uint32_t catalogFlag = 0;
        if (!in.Int32(magic) || magic != kCommitMagic || !in.Int32(catalogFlag) || !in.Text(Catalog)) return true;
        for (TTable& t : Tables)
            if (!in.Int32(t.Kinds)) return true;
        const std::size_t end = in.Position();
        if (!in.Int32(crc) || crc != Crc(bytes, end)) return true;
        WithCatalog = catalogFlag != 0;
        Committed = true;
        return true;
    }
};

namespace {

// The restore records this process is writing now: an open of the database
// by another session meanwhile must leave them alone.
TORXActiveFiles& ActiveRecords() {
    static TORXActiveFiles active;
    return active;
}

std::atomic<std::uint64_t> recordCounter{0};

// The file names of a table's four kinds of file.
std::vector<std::string> TableExtensions(const TORXEngineManagerSettings& settings) {
    return {settings.TableExtension(), settings.TableIndexExtension(), settings.TableBlobExtension(),
            settings.TablePublishExtension()};
}

void SyncFolderOf(TORXFileManager& files, const std::string& path) {
    if (files.IsInMemory()) return;
    if (platform::SyncParentFolder(platform::ToOsPath(path)) != 0)
        RaiseEngineError(600, "File manager error (Cannot flush the folder of the file " + path + ")");
}

void WriteWhole(TORXFileStream& stream, const std::string& bytes, const std::string& path) {
    if (stream.WriteFromBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size())) !=
        static_cast<std::int32_t>(bytes.size()))
        RaiseEngineError(600, "File manager error (Error writing the file " + path + ")");
}

}  // namespace

// ---------------------------------------------------------------------------
// The backup table list

void TORXLocalDatabaseManager::BuildBackupTables(const std::vector<std::string>& tableNames) {
    ClearBackupTables();
    TORXSchema& schema = *catalog_->DefaultSchema();
    std::vector<TORXBaseTable*> tables;
    if (tableNames.empty()) {
        for (std::int32_t i = 0; i < schema.BaseTables().Count(); ++i)
            tables.push_back(static_cast<TORXBaseTable*>(schema.BaseTables().Item(i)));
    } else {
        for (const std::string& name : tableNames)
            tables.push_back(static_cast<TORXBaseTable*>(
                schema.BaseTables().FindByNameForUser(name, session_.CurrentUser(), true)));
    }
    std::sort(tables.begin(), tables.end(), [](TORXBaseTable* a, TORXBaseTable* b) { return a->ID() < b->ID(); });
    tables.erase(std::unique(tables.begin(), tables.end(),
                             [](TORXBaseTable* a, TORXBaseTable* b) { return a->ID() == b->ID(); }),
                 tables.end());
    for (TORXBaseTable* table : tables) {
        table->SetInBackupOrRestore(false);
        backupTables_.push_back({table, 0, 0});
    }
}

void TORXLocalDatabaseManager::ClearBackupTables() {
    for (TBackupTable& entry : backupTables_) entry.Table->SetInBackupOrRestore(false);
    backupTables_.clear();
}

void TORXLocalDatabaseManager::RaiseBackupError(const std::string& detail) {
    RaiseEngineError(1300, FormatEngineMessage("Error backing up the %s %s (%s)", {TypeName(), Name(), detail}));
}

void TORXLocalDatabaseManager::RaiseRestoreError(const std::string& detail) {
    RaiseEngineError(1301, FormatEngineMessage("Error restoring the %s %s (%s)", {TypeName(), Name(), detail}));
}

std::string TORXLocalDatabaseManager::BackupFileName(const std::string& backupName) {
    // The name as given must stay inside the store before its extension is
    // changed ("../x" has no extension to change).
    CheckStoreFileName(fileManager_, backupName);
    return RemoveFileExtension(backupName, "") + session_.SessionSettings().BackupExtension();
}

// ---------------------------------------------------------------------------
// BACKUP DATABASE

namespace {

// Int32 H and the block at the file's start; false on a short write.
bool WriteBackupHeader(TORXFileStream& out, const TORXBackupHeader& header, std::int32_t& length) {
    TORXMemoryStream block;
    header.WriteBlock(block);
    length = static_cast<std::int32_t>(block.GetSize());
    out.SetCurrentPosition(0);
    if (out.WriteInt32Checked(length) != 4) return false;
    return out.WriteFromBuffer(block.Memory(), length) == length;
}

}  // namespace

bool TORXLocalDatabaseManager::BackupDatabase(const std::string& backupName, const std::string& storeName,
                                              const std::vector<std::string>& tableNames,
                                              const std::string& description, std::int32_t compression,
                                              bool includeCatalog, bool catalogOnly, bool includePublishedUpdates) {
    const std::string statement = FormatEngineMessage("BACKUP DATABASE %s", {Name()});
    session_.CheckUserPrivilege(entry_, pkBackup, statement);
    CheckNoTransaction(statement);
    Open(ltShared);
    TORXStoreManager* store = nullptr;
    bool locked = false;
    bool writing = false;
    bool completed = true;
    TORXCleanup cleanup([&](TORXFirstError& errors) {
        if (writing) errors.Run([&] { store->CancelWriteFile(); });
        if (store != nullptr) errors.Run([&] { session_.CloseStore(store); });
        errors.Run([&] { ClearBackupTables(); });
        if (locked) errors.Run([&] { UnlockTransactionTables(ltTransaction); });
        errors.Run([&] { ClearTransactionTables(); });
        errors.Run([&] { Close(false); });
    });
    {
        TORXReadScope read(*catalogManager_);
        BuildTransactionTables(tableNames);
        LockTransactionTables(ltTransaction, -1);
        locked = true;
        if (!catalogOnly) BuildBackupTables(tableNames);

        TORXBackupHeader header;
        header.BackupTime = session_.Engine().NewUniqueTimestamp();
        const std::string fileName = BackupFileName(backupName);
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
        header.CatalogIncluded = includeCatalog;
        if (includeCatalog) {
            catalog_->SetVersion(kEngineFormatVersion);
            TORXMemoryStream bytes;
            catalog_->SaveToStream(bytes, false);
            header.Catalog.assign(reinterpret_cast<const char*>(bytes.Memory()),
                                  static_cast<std::size_t>(bytes.GetSize()));
        }
        std::int64_t total = 0;
        for (TBackupTable& entry : backupTables_) {
            auto& manager = static_cast<TORXTableManager&>(tableManagers_->OpenManager(*entry.Table, ltShared));
            try {
                entry.Size = manager.GetTotalFileSize(includePublishedUpdates);
            } catch (...) {
                Quietly([&] { manager.Close(false, true); });
                throw;
            }
            manager.Close(false, true);
            total += entry.Size;
            header.Tables.push_back({entry.Table->GetName(), entry.Table->StructureChecksum(), 0, entry.Size});
        }
        std::int32_t firstLength = 0;
        if (!WriteBackupHeader(out, header, firstLength)) RaiseBackupError(kHeaderWriteError);

        std::int64_t done = 0;
        {
            TORXProgressOperation progress(session_);
            for (std::size_t i = 0; i < backupTables_.size() && completed; ++i) {
                TBackupTable& entry = backupTables_[i];
                entry.Table->SetInBackupOrRestore(true);
                auto& manager =
                    static_cast<TORXTableManager&>(tableManagers_->OpenManager(*entry.Table, ltShared));
                try {
                    entry.Position = out.GetCurrentPosition();
                    header.Tables[i].Position = entry.Position;
                    completed = manager.BackupFiles(out, done, includePublishedUpdates, compression, total);
                } catch (...) {
                    Quietly([&] { manager.Close(false, true); });
                    throw;
                }
                manager.Close(false, true);
                entry.Table->SetInBackupOrRestore(false);
            }
            progress.End();
        }
        if (completed) {
            // The second pass: the same fields and catalog bytes with the
            // positions, which must not change the header's length.
            std::int32_t secondLength = 0;
            TORXMemoryStream check;
            header.WriteBlock(check);
            if (check.GetSize() != firstLength || !WriteBackupHeader(out, header, secondLength))
                RaiseBackupError(kHeaderWriteError);
            writing = false;
            store->EndWriteFile();
        }
    }
    cleanup.Finish();
    return completed;
}

// ---------------------------------------------------------------------------
// RESTORE DATABASE

bool TORXLocalDatabaseManager::RestoreDatabase(const std::string& backupName, const std::string& storeName,
                                               const std::vector<std::string>& tableNames, bool includeCatalog,
                                               bool catalogOnly, bool resetPublishedTables) {
    const std::string statement = FormatEngineMessage("RESTORE DATABASE %s", {Name()});
    session_.CheckUserPrivilege(entry_, pkRestore, statement);
    CheckNoTransaction(statement);
    if (!tableNames.empty() && includeCatalog)
        RaiseRestoreError("Restoration of individual tables is not permitted when also restoring the database catalog");
    Open(ltExclusive);
    TORXStoreManager* store = nullptr;
    bool reading = false;
    bool catalogUpdate = false;
    std::vector<TORXBaseTable*> workingCopies;
    bool completed = true;
    TORXCleanup cleanup([&](TORXFirstError& errors) {
        for (TORXBaseTable* working : workingCopies) errors.Run([&] { DiscardTableDefinition(working); });
        workingCopies.clear();
        if (catalogUpdate) errors.Run([&] { catalogManager_->CancelUpdate(); });
        errors.Run([&] { ClearBackupTables(); });
        if (reading) errors.Run([&] { store->EndReadFile(); });
        if (store != nullptr) errors.Run([&] { session_.CloseStore(store); });
        errors.Run([&] { Close(false); });
    });
    {
        const std::string fileName = BackupFileName(backupName);
        store = session_.OpenStore(storeName, ltShared, true);
        const std::int64_t fileSize = store->BeginReadFile(fileName);
        reading = true;
        TORXFileStream& in = *static_cast<TORXLocalStoreManager*>(store)->Stream();

        // The header, every number checked against the file before use.
        std::int32_t length = -1;
        if (in.ReadInt32Checked(length) != 4 || !BackupHeaderLengthFits(length, fileSize))
            RaiseRestoreError(kHeaderReadError);
        std::vector<std::uint8_t> block(static_cast<std::size_t>(length));
        if (in.ReadIntoBuffer(block.data(), length) != length) RaiseRestoreError(kHeaderReadError);
        if (!session_.SessionSettings().SignatureDigest().SameDigest(BackupHeaderSignature(block.data(), block.size())))
            RaiseRestoreError("Invalid backup header signature");
        TORXBackupHeader header;
        if (!ReadBackupHeader(block.data(), block.size(), fileSize, header)) RaiseRestoreError(kHeaderReadError);
        block = {};
        if (includeCatalog && !header.CatalogIncluded)
            RaiseRestoreError("Cannot restore the catalog, the backup does not contain a catalog");

        // Every manager of the database closed: the files and the catalog
        // objects they read are about to change.
        CloseManagers();
        if (includeCatalog) {
            catalogManager_->StartUpdate();
            catalogUpdate = true;
            TORXMemoryStream bytes;
            bytes.WriteFromBuffer(header.Catalog.data(), static_cast<std::int32_t>(header.Catalog.size()));
            bytes.SetCurrentPosition(0);
            catalog_->LoadFromStream(bytes);
            if (resetPublishedTables) {
                TORXSchema& schema = *catalog_->DefaultSchema();
                for (std::int32_t i = 0; i < schema.BaseTables().Count(); ++i) {
                    auto* table = static_cast<TORXBaseTable*>(schema.BaseTables().Item(i));
                    if (table->Published()) table->RenewPublishID();
                }
            }
            catalog_->Validate();
            catalog_->SetModified(true);
        }
        // The catalog read when it is not being replaced.
        std::unique_ptr<TORXReadScope<TORXCatalogManager>> read;
        if (!catalogUpdate) read = std::make_unique<TORXReadScope<TORXCatalogManager>>(*catalogManager_);
        if (!catalogOnly) BuildBackupTables(tableNames);
        std::int64_t total = 0;
        for (const TORXBackupTableEntry& item : header.Tables) {
            auto found = std::find_if(backupTables_.begin(), backupTables_.end(), [&](const TBackupTable& t) {
                return SameTextNoCase(t.Table->GetName(), item.Name);
            });
            if (found == backupTables_.end()) continue;
            if (found->Table->StructureChecksum() != item.Checksum)
                RaiseRestoreError(FormatEngineMessage(
                    "The %s %s version in the backup does not match the version in the database catalog",
                    {found->Table->GetTypeName(), found->Table->GetName()}));
            found->Position = item.Position;
            found->Size = item.Size;
            total += item.Size;
        }

        // Each section into a working copy beside its table.
        TORXRestoreRecord record;
        for (TBackupTable& entry : backupTables_) {
            if (entry.Size == 0) continue;
            workingCopies.push_back(CreateWorkingCopy(*entry.Table));
            record.Tables.push_back({entry.Table->StoredName(), workingCopies.back()->StoredName(), 0});
        }
        const std::string folder = SchemaFolder(*catalog_->DefaultSchema());
        const std::string recordPath = folder + session_.SessionSettings().CatalogName() + "-" +
                                       std::to_string(TORXEnvironment::CurrentProcessId()) + "-" +
                                       std::to_string(++recordCounter) + kRestoreRecordExtension;
        const bool withRecord = !fileManager_.IsInMemory() && (!workingCopies.empty() || includeCatalog);
        std::unique_ptr<TORXActiveFile> active;
        std::unique_ptr<TORXFileStream> recordStream;
        const std::string plan = record.PlanBytes();
        if (withRecord) {
            active = std::make_unique<TORXActiveFile>(ActiveRecords(), recordPath);
            recordStream = fileManager_.CreateManagedFile(recordPath, false, false, false);
            WriteWhole(*recordStream, plan, recordPath);
            recordStream->FlushFile();
            SyncFolderOf(fileManager_, recordPath);
        }
        // Leaving before the commit point: the working copies go (their
        // managers take their files), and then the record.
        TORXCleanup dropRecord([&](TORXFirstError& errors) {
            if (!withRecord) return;
            for (TORXBaseTable* working : workingCopies) errors.Run([&] { DiscardTableDefinition(working); });
            workingCopies.clear();
            recordStream.reset();
            errors.Run([&] {
                if (fileManager_.ManagedFileExists(recordPath)) fileManager_.DeleteManagedFile(recordPath);
            });
        });
        {
            std::int64_t done = 0;
            TORXProgressOperation progress(session_);
            std::size_t next = 0;
            for (TBackupTable& entry : backupTables_) {
                if (entry.Size == 0 || !completed) continue;
                TORXBaseTable* working = workingCopies[next];
                TORXRestoreRecord::TTable& planned = record.Tables[next];
                ++next;
                entry.Table->SetInBackupOrRestore(true);
                working->SetInBackupOrRestore(true);
                TORXTableManager& copy = OpenExclusive(*working);
                try {
                    in.SetCurrentPosition(entry.Position);
                    completed = copy.RestoreFiles(in, done, header.Compression, total);
                    if (completed) {
                        copy.FlushFiles(true);
                        planned.Kinds = 1u | 2u | (copy.HasBlobFile() ? 4u : 0u) | (copy.HasPublishFile() ? 8u : 0u);
                    }
                } catch (...) {
                    Quietly([&] { copy.ForceClose(); });
                    throw;
                }
                copy.ForceClose();
            }
            progress.End();
            if (completed && withRecord) {
                // The commit point: the record whole and synced.
                record.WithCatalog = includeCatalog;
                if (includeCatalog) record.Catalog = header.Catalog;
                const std::string commit = record.CommitBytes(plan);
                WriteWhole(*recordStream, commit, recordPath);
                recordStream->FlushFile();
                recordStream.reset();
            }
        }
        if (!completed) {
            dropRecord.Finish();
        } else {
            dropRecord.Dismiss();
            // Past the commit point: what fails here the next open finishes.
            FinishRestore(record, folder);
            if (catalogUpdate) {
                catalogUpdate = false;
                catalogManager_->CommitUpdate();
            }
            if (withRecord) {
                fileManager_.DeleteManagedFile(recordPath);
                SyncFolderOf(fileManager_, recordPath);
            }
            // The working names hold nothing now.
            catalog_->ClearAllDependents();
        }
    }
    cleanup.Finish();
    return completed;
}

// ---------------------------------------------------------------------------
// The restore record

void TORXLocalDatabaseManager::FinishRestore(const TORXRestoreRecord& record, const std::string& folder) {
    const TORXEngineManagerSettings& settings = session_.SessionSettings();
    const std::vector<std::string> extensions = TableExtensions(settings);
    const std::string& old = settings.OldCopyExtension();
    auto keepOld = [&](const std::string& path) {
        if (fileManager_.ManagedFileExists(path + old)) fileManager_.DeleteManagedFile(path + old);
        fileManager_.RenameManagedFile(path, path + old);
    };
    // Every step finds out from the folder whether it is done, so the whole
    // can run again after a crash part-way.
    for (const TORXRestoreRecord::TTable& table : record.Tables) {
        const std::string target = folder + table.Target;
        // A journal of the previous files must never reach the new ones.
        const std::string journal = target + extensions[0] + ".Jnl";
        if (fileManager_.ManagedFileExists(journal)) keepOld(journal);
        for (std::int32_t k = 0; k < kKindCount; ++k) {
            const std::string path = target + extensions[k];
            const std::string working = folder + table.Working + extensions[k];
            if ((table.Kinds & (1u << k)) == 0) {
                // The restored table has no such file: a previous one is kept
                // as its old copy.
                if (fileManager_.ManagedFileExists(path)) keepOld(path);
                continue;
            }
            if (!fileManager_.ManagedFileExists(working)) continue;  // in place already
            if (fileManager_.ManagedFileExists(path)) keepOld(path);
            fileManager_.RenameManagedFile(working, path);
        }
    }
    SyncFolderOf(fileManager_, folder + "x");
}

void TORXLocalDatabaseManager::RecoverRestores() {
    if (fileManager_.IsInMemory()) return;
    const std::string folder = SchemaFolder(*catalog_->DefaultSchema());
    std::error_code error;
    std::vector<std::string> found;
    for (const auto& item : std::filesystem::directory_iterator(platform::ToOsPath(folder), error))
        if (item.path().extension() == kRestoreRecordExtension) found.push_back(item.path().filename().string());
    const std::uint32_t own = TORXEnvironment::CurrentProcessId();
    const TORXEngineManagerSettings& settings = session_.SessionSettings();
    for (const std::string& name : found) {
        const std::string path = folder + name;
        const std::uint32_t writer = WriterProcessOfName(name, kRestoreRecordExtension);
        if (writer == own ? ActiveRecords().Contains(path) : (writer == 0 || TORXEnvironment::ProcessExists(writer)))
            continue;
        std::ifstream file(platform::ToOsPath(path), std::ios::binary);
        if (!file) continue;
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        file.close();
        TORXRestoreRecord record;
        if (record.Parse(bytes) && record.Committed) {
            FinishRestore(record, folder);
            if (record.WithCatalog) {
                catalogManager_->StartUpdate();
                try {
                    TORXMemoryStream stream;
                    stream.WriteFromBuffer(record.Catalog.data(), static_cast<std::int32_t>(record.Catalog.size()));
                    stream.SetCurrentPosition(0);
                    catalog_->LoadFromStream(stream);
                    catalog_->SetModified(true);
                    catalogManager_->CommitUpdate();
                } catch (...) {
                    Quietly([&] { catalogManager_->CancelUpdate(); });
                    throw;
                }
            }
        } else if (!record.Tables.empty()) {
            // Not committed: the working copies' files go.
            const std::vector<std::string> extensions = TableExtensions(settings);
            for (const TORXRestoreRecord::TTable& table : record.Tables) {
                if (table.Working.empty()) continue;
                for (const std::string& extension : extensions) {
                    const std::string working = folder + table.Working + extension;
                    if (fileManager_.ManagedFileExists(working)) fileManager_.DeleteManagedFile(working);
                }
            }
        }
        fileManager_.DeleteManagedFile(path);
        SyncFolderOf(fileManager_, path);
    }
}

}  // namespace halvo
