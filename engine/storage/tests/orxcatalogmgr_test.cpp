/*
 * Checks how a database's catalog, backup and lock files are named on disk and in memory, which
 * sessions share them, and whether a catalog written by one set of objects can be read by another.
 * A helper builds a connected session, catalog, lock manager and catalog manager around one
 * database entry, and is itself the owner through which the entry, folder and session are reached.
 * Tests that touch files open the locks before the catalog, advance the object ID inside an
 * update, and compare the ID a later reader finds. Where a disk file is reopened, an inner scope
 * first destroys the writer, which closes it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "orxcatalogmgr.h"
#include "orxconfig_catalog.h"
#include "orxconfig_database.h"
#include "orxconfig_root.h"
#include "orxconfig_schema.h"
#include "orxdblockmgr.h"
#include "storage_test_session.h"
#include "storage_test_util.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// One session's open database: its entry, catalog, lock manager and catalog
// manager, with the names the database manager gives them.
class TDatabaseFiles : public TORXDatabaseFilesOwner {
public:
    // The lock and catalog managers receive this object as their owner while it is still being
    // built. Members are initialized in declaration order, so the session, entry and path that the
    // owner methods return are already set by then.
    TDatabaseFiles(TORXEngineManager& engine, TORXConfig& config, TORXDatabaseContainer& entry,
                   TORXFileManager& files, const std::string& sessionName, const std::string& path = "")
        : session(std::make_unique<TestEngineSession>(engine)),
          entry_(entry),
          path_(path),
          catalog(&config),
          locks(&catalog, *this, files),
          manager(catalog, *this, files, locks) {
        // The two names given here reappear as parts of the names in memory, as in
        // PC:17\1\Main\Configuration.
        session->Connect("PC:17", sessionName, "");
        const TORXEngineManagerSettings& settings = session->SessionSettings();
        catalog.SetCatalogName(entry.Name());
        locks.SetLockFileName(settings.CatalogName() + settings.LockExtension());
        // Only bare names are set: ORXDatabase plus .ORXCat, then .Old on top for the backup,
        // giving ORXDatabase.ORXCat.Old. The folder or memory prefix is put in front when a name
        // is asked for.
        const std::string name = settings.CatalogName() + settings.CatalogExtension();
        manager.SetFileName(name);
        manager.SetBackupFileName(name + settings.OldCopyExtension());
    }
    // Closes in the reverse order of Open, while the members and the owner methods are still
    // usable. It also runs for objects that were never opened, as in the naming tests, so both
    // Close calls have to accept that.
    ~TDatabaseFiles() override {
        manager.Close();
        locks.Close();
    }

    TORXDatabaseContainer& DatabaseEntry() override { return entry_; }
    std::string GetDatabasePath() override { return path_; }
    TORXEngineSessionManager& EngineSession() override { return *session; }

    // The locks come first because the catalog manager works through them. The same sequence
    // serves an empty folder and one that already holds a catalog.
    void Open() {
        locks.Open();
        manager.InitializeHeader();
        manager.OpenOrRefresh();
    }
    // A change of the catalog: its next object ID advanced.
    std::int32_t WriteChange() {
        // The ID is drawn between start and commit so that the advance is part of what gets
        // written. The value returned is the counter after the advance: a later reader of the same
        // file must get the same number from NextID.
        manager.StartUpdate();
        const std::int32_t next = catalog.NextObjectID();
        manager.CommitUpdate();
        return next;
    }
    std::int32_t ReadNextID() {
        manager.StartRead();
        const std::int32_t next = catalog.NextID();
        manager.FinishRead();
        return next;
    }

    // Declared ahead of the managers, so it is destroyed after them. It is public because a test
    // reconnects it under other names.
    std::unique_ptr<TestEngineSession> session;

private:
    TORXDatabaseContainer& entry_;
    std::string path_;

public:
    // The order of these three matters: the lock manager takes the address of the catalog, and the
    // catalog manager takes both. Destruction then runs from the manager back to the catalog.
    TORXCatalog catalog;
    TORXDatabaseLockManager locks;
    TORXCatalogManager manager;
};

// The name is set before the item is moved into the list. The reference returned is to the entry
// the list now holds, so it must not be used after the configuration is gone.
TORXDatabaseContainer& AddDatabase(TORXConfig& config, const std::string& name) {
    auto item = config.Databases().NewItem();
    item->SetName(name);
    return *static_cast<TORXDatabaseContainer*>(config.Databases().Add(std::move(item)));
}

}  // namespace

// Only names are computed here and nothing is opened, so the folder /srv/data need not exist.
TEST(DatabaseFiles, NamesFollowThePathRule) {
    auto engine = TORXEngineManager::Create();
    TORXConfig config;
    TORXDatabaseContainer& archive = AddDatabase(config, "Archive");
    TORXFileManager& disk = engine->GetDiskFileManager(false);
    TORXFileManager& memory = engine->GetFileManager(true, false);
    struct Case {
        const char* trace;
        TORXDatabaseContainer* entry;
        TORXFileManager* files;
        const char* path;
        const char* catalog;
        const char* backup;
        const char* lock;
    };
    // On disk the folder and file name are joined by exactly one separator, whether or not the
    // folder ends with one. In memory the folder is ignored: the Archive row passes /srv/data and
    // none of it shows. A user database has no session name in its prefix, while the configuration
    // and cursor cache databases carry 1\Main.
    const Case cases[] = {
        {"disk", &archive, &disk, "/srv/data", "/srv/data/ORXDatabase.ORXCat", "/srv/data/ORXDatabase.ORXCat.Old",
         "/srv/data/ORXDatabase.ORXLck"},
        {"disk, folder ending with a separator", &archive, &disk, "/srv/data/", "/srv/data/ORXDatabase.ORXCat",
         "/srv/data/ORXDatabase.ORXCat.Old", "/srv/data/ORXDatabase.ORXLck"},
        {"memory, user database", &archive, &memory, "/srv/data", "PC:17\\Archive\\ORXDatabase.ORXCat",
         "PC:17\\Archive\\ORXDatabase.ORXCat.Old", "PC:17\\Archive\\ORXDatabase.ORXLck"},
        {"memory, configuration database", config.ConfigurationDatabase(), &memory, "",
         "PC:17\\1\\Main\\Configuration\\ORXDatabase.ORXCat", "PC:17\\1\\Main\\Configuration\\ORXDatabase.ORXCat.Old",
         "PC:17\\1\\Main\\Configuration\\ORXDatabase.ORXLck"},
        {"memory, cursor cache", config.CursorCacheDatabase(), &memory, "",
         "PC:17\\1\\Main\\__Cursor__Cache\\ORXDatabase.ORXCat",
         "PC:17\\1\\Main\\__Cursor__Cache\\ORXDatabase.ORXCat.Old",
         "PC:17\\1\\Main\\__Cursor__Cache\\ORXDatabase.ORXLck"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        TDatabaseFiles db(*engine, config, *c.entry, *c.files, "Main", c.path);
        EXPECT_EQ(db.manager.GetFileName(), c.catalog);
        EXPECT_EQ(db.manager.GetBackupFileName(), c.backup);
        EXPECT_EQ(db.locks.GetLockFileName(), c.lock);
    }
}

TEST(DatabaseFiles, EachPartOfAPathInMemoryIsTrimmed) {
    auto engine = TORXEngineManager::Create();
    TORXConfig config;
    TDatabaseFiles db(*engine, config, *config.CursorCacheDatabase(), engine->GetFileManager(true, false), " Main ");
    // The constructor connected with PC:17 without blanks, so a second Connect is needed to see
    // the first part trimmed as well.
    db.session->Connect(" PC:17 ", " Main ", "");
    EXPECT_EQ(db.manager.GetFileName(), "PC:17\\1\\Main\\__Cursor__Cache\\ORXDatabase.ORXCat");
    // An empty part drops out together with its separator, leaving 1\__Cursor__Cache. The changed
    // result also shows that the name is worked out anew on each call, not kept from construction.
    db.session->Connect("", "", "");
    EXPECT_EQ(db.manager.GetFileName(), "1\\__Cursor__Cache\\ORXDatabase.ORXCat");
}

// Two sessions of one process in an engine that keeps files in memory: the
// cursor cache is each session's own, a user database is shared.
TEST(DatabaseFiles, InMemoryTheCursorCacheIsPerSessionAndAUserDatabaseShared) {
    auto engine = TORXEngineManager::Create();
    TORXConfig config;
    TORXDatabaseContainer& archive = AddDatabase(config, "Archive");
    TORXFileManager& memory = engine->GetFileManager(true, false);
    for (TORXDatabaseContainer* entry : {config.CursorCacheDatabase(), &archive}) {
        SCOPED_TRACE(entry->Name());
        // Both sessions use the same memory file manager, so whether they share a file depends on
        // the names alone. The flag is the expected result of all three comparisons below.
        const bool shared = entry == &archive;
        TDatabaseFiles a(*engine, config, *entry, memory, "A");
        a.Open();
        // The change is committed before the second session exists, and the first stays open
        // meanwhile. With a shared file the second reads this ID; with its own file it starts from
        // a new catalog whose counter was not advanced.
        const std::int32_t next = a.WriteChange();
        TDatabaseFiles b(*engine, config, *entry, memory, "B");
        EXPECT_EQ(a.manager.GetFileName() == b.manager.GetFileName(), shared);
        EXPECT_EQ(a.locks.GetLockFileName() == b.locks.GetLockFileName(), shared);
        b.Open();
        EXPECT_EQ(b.ReadNextID() == next, shared);
    }
}

TEST(DatabaseFiles, TheCatalogFileLiesInTheFolderEncryptedAsTheEntrySays) {
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        TempFolder folder;
        auto engine = TORXEngineManager::Create();
        TORXConfig config;
        TORXDatabaseContainer& archive = AddDatabase(config, "Archive");
        archive.SetEncryptedCatalog(encrypted);
        TORXFileManager& disk = engine->GetDiskFileManager(false);
        std::int32_t next = 0;
        {
            TDatabaseFiles db(*engine, config, archive, disk, "Main", folder.Path());
            EXPECT_EQ(db.manager.IsEncrypted(), encrypted);
            db.Open();
            // A readable marker to look for in the raw bytes. It reaches the file with the commit
            // in WriteChange.
            db.catalog.DefaultSchema()->SetDescription("Letters of the firm");
            next = db.WriteChange();
        }
        const std::string file = folder.File("ORXDatabase.ORXCat");
        // Stops the test here if the file is absent, since an empty read would contain no marker
        // and let the encrypted pass succeed for the wrong reason.
        ASSERT_TRUE(std::filesystem::exists(file));
        EXPECT_TRUE(std::filesystem::exists(folder.File("ORXDatabase.ORXLck")));
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The plain pass must find the marker, which proves that the search works; only then does
        // its absence in the encrypted pass mean something.
        EXPECT_EQ(bytes.find("Letters of the firm") == std::string::npos, encrypted);
        TDatabaseFiles again(*engine, config, archive, disk, "Main", folder.Path());
        again.Open();
        EXPECT_EQ(again.ReadNextID(), next);
    }
}

TEST(DatabaseFiles, ACatalogOfTheDefaultSignatureOpensAfterTheSignatureChanged) {
    TempFolder folder;
    auto engine = TORXEngineManager::Create();
    TORXConfig config;
    TORXDatabaseContainer& archive = AddDatabase(config, "Archive");
    TORXFileManager& disk = engine->GetDiskFileManager(false);
    std::int32_t next = 0;
    {
        TDatabaseFiles db(*engine, config, archive, disk, "Main", folder.Path());
        db.Open();
        next = db.WriteChange();
    }
    // Changed only after the first set of objects has been destroyed, so the file on disk was
    // written wholly under the default signature.
    engine->Settings().SetSignature("our own signature");
    TDatabaseFiles db(*engine, config, archive, disk, "Main", folder.Path());
    // Compares addresses, not contents: the manager must hand out the engine's current digest. The
    // file therefore opens although that digest is no longer the one it was written under.
    EXPECT_EQ(&db.manager.GetSignatureDigest(), &engine->Settings().SignatureDigest());
    db.Open();
    EXPECT_EQ(db.ReadNextID(), next);
}

TEST(DatabaseLockManager, KeepsItsOwnSlotAndLocksAHandedOverOne) {
    TempFolder folder;
    auto engine = TORXEngineManager::Create();
    TORXConfig config;
    TORXDatabaseContainer& archive = AddDatabase(config, "Archive");
    TORXFileManager& disk = engine->GetDiskFileManager(false);
    TDatabaseFiles a(*engine, config, archive, disk, "A", folder.Path());
    EXPECT_EQ(a.locks.GetSessionSlot(), 0);
    // A slot set before Open is the one Open locks. The second session was handed none and gets 1,
    // although 7 is in use in the same lock file.
    a.locks.SetSessionSlot(7);
    a.locks.Open();
    EXPECT_EQ(a.locks.SessionSlot(), 7);
    TDatabaseFiles b(*engine, config, archive, disk, "B", folder.Path());
    b.locks.Open();
    EXPECT_EQ(b.locks.SessionSlot(), 1);
    a.locks.Close();
    // Closing releases the file but does not reset the slot number. The destructor will close
    // these locks a second time.
    EXPECT_EQ(a.locks.GetSessionSlot(), 7);
}
