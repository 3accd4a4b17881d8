// BACKUP DATABASE and RESTORE DATABASE beyond what the SQL scripts show: the
// file's layout as a reader outside the engine sees it and as the store's
// listing decodes it, damaged and foreign headers refused before anything
// changes, the status messages and stop answers, the log, and two sessions
// writing one name at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <atomic>

#include "database_fixture.h"
#include "orxconfig_stream.h"
#include "orxlocal_store.h"
#include "orxlogmgr.h"
#include "orxsqlscript.h"
#include "orxstoremgr.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// Little-endian reads of the file's bytes, as a program outside the engine
// would make them.
struct TBytesReader {
    // Held by reference, so the string handed in has to outlive the reader and stay unchanged
    // while fields are read.
    const std::string& bytes;
    std::size_t at = 0;
    std::uint64_t Fixed(int size) {
        std::uint64_t value = 0;
        // The lowest byte comes first, so the bytes 04 01 00 00 read as 0x104, which is 260. The
        // cast to unsigned char keeps a byte of 0x80 or above from spreading sign bits over the
        // higher ones. A read past the end throws from at() instead of giving a wrong number, and
        // the position moves on after the whole field is read.
        for (int i = 0; i < size; ++i) value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes.at(at + i))) << (8 * i);
        at += static_cast<std::size_t>(size);
        return value;
    }
    std::int32_t Int32() { return static_cast<std::int32_t>(Fixed(4)); }
    std::int64_t Int64() { return static_cast<std::int64_t>(Fixed(8)); }
    // A text is a 4-byte length followed by that many characters with no terminator, so an empty
    // one still takes 4 bytes. For "Sales" the position moves by 4 + 5 = 9.
    std::string Text() {
        const std::int32_t length = Int32();
        std::string text = bytes.substr(at, static_cast<std::size_t>(length));
        at += static_cast<std::size_t>(length);
        return text;
    }
};

// Overwrites four bytes in place, lowest first, so the file keeps its length and the fields behind
// keep their offsets. Shifting the unsigned form gives negative values their two's complement
// bytes: -5 is written as FB FF FF FF. The caller has to pass an offset with four bytes left
// behind it.
void PutInt32At(std::string& bytes, std::size_t at, std::int32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF);
}

// The same for an eight-byte field, which the damage cases below need for a section's position.
void PutInt64At(std::string& bytes, std::size_t at, std::int64_t value) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
}

// One session with Sales open, a store to write backups to, and three tables of 40 rows. The row
// count matters to the tests: 40 in u means the state as built here, 41 means one row added by the
// test.
class BackupTest : public ::testing::Test {
protected:
    BackupTest() {
        s = &f.NewSession("Main");
        // Hooked up before the login, so the list may already hold entries when a test body
        // starts; tests that compare messages clear it first.
        s->Events().OnStatusMessage = [this](TORXSessionManager&, const std::string& text) { messages.push_back(text); };
        s->Login("Ann", "pw");
        db = &f.Open(*s);
        Run("CREATE STORE Shelf AS LOCAL PATH 'Shelf'");
        Run("CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20), data BLOB)");
        Run("CREATE TABLE u (id INTEGER PRIMARY KEY)");
        Run("CREATE TABLE v (id INTEGER PRIMARY KEY, note VARCHAR(40))");
        for (int i = 1; i <= 40; ++i) {
            const std::string n = std::to_string(i);
            // A hex literal needs two digits for a byte, hence the padding: row 7 gets X'00FF07'
            // and row 12 gets X'00FF12'. The zero byte in front shows up any handling of the blob
            // as a terminated string.
            Run("INSERT INTO t VALUES (" + n + ", 'name " + n + "', X'00FF" + (i < 10 ? "0" : "") + n + "')");
            Run("INSERT INTO u VALUES (" + n + ")");
            Run("INSERT INTO v VALUES (" + n + ", 'note " + n + "')");
        }
    }

    void Run(const std::string& sql) { RunStatement(*db, sql); }
    // Runs a statement with the database closed in this session, as a
    // restore needs it, and opens it again.
    void RunClosed(const std::string& sql) {
        // The statement needs a database manager to run on, and the one for Sales is about to be
        // closed, so the session's Configuration database serves instead.
        TORXLocalDatabaseManager& script = *static_cast<TORXLocalDatabaseManager*>(s->OpenDatabase("Configuration", 0));
        TORXDatabaseManager* open = db;
        s->CloseDatabase(open);
        try {
            RunStatement(script, sql);
        } catch (...) {
            // Reopened on the failing path too, so a test can catch the error and then query the
            // tables. As db is assigned anew on both paths, nothing obtained through the old
            // manager, such as a table reference, may be used after this call.
            db = &f.Open(*s);
            throw;
        }
        db = &f.Open(*s);
    }
    std::string Path(const std::string& name) const {
        return f.folder.path + "/Shelf/" + name + s->SessionSettings().BackupExtension();
    }
    // Every table's rows as text.
    std::map<std::string, std::vector<std::string>> Contents() {
        // Ordering by id makes two results comparable even if a restore has stored the rows in
        // another physical order. The three tables have to exist, so this can't be called once a
        // test has dropped them.
        std::map<std::string, std::vector<std::string>> rows;
        for (const char* table : {"t", "u", "v"})
            rows[table] = QueryRows(*db, std::string("SELECT * FROM ") + table + " ORDER BY id");
        return rows;
    }
    // Counts the log's events that carry the given error code, grouped by their function number;
    // code 0 selects the entries of statements that succeeded. Descriptions are collected just for
    // 51 and 53, the numbers under which the log test below finds backups and restores. They are
    // appended to texts, so a caller reusing its vector has to clear it.
    std::map<std::int32_t, std::int32_t> Logged(std::int32_t errorCode, std::vector<std::string>* texts = nullptr) {
        std::map<std::int32_t, std::int32_t> found;
        TORXLogManager& log = s->LogManager();
        log.BeginRead();
        TORXLogEvent e;
        for (bool more = log.ReadFirstEvent(e); more; more = log.ReadNextEvent(e)) {
            if (e.ErrorCode != errorCode) continue;
            ++found[e.Function];
            if (texts != nullptr && (e.Function == 51 || e.Function == 53)) texts->push_back(e.Description);
        }
        log.EndRead();
        return found;
    }

    TEngineFixture f;
    // Both pointers are borrowed from the fixture above and are not deleted here; db changes with
    // each RunClosed.
    TORXLocalSessionManager* s = nullptr;
    TORXLocalDatabaseManager* db = nullptr;
    std::vector<std::string> messages;
};

TEST_F(BackupTest, TheFileHoldsTheHeaderFieldsAndEachTableAtItsSection) {
    Run("BACKUP DATABASE Sales AS b1 TO STORE Shelf DESCRIPTION 'nightly' COMPRESSION 0 INCLUDE CATALOG");
    const std::string bytes = ReadFileBytes(Path("b1"));
    ASSERT_GT(bytes.size(), 100u);
    TBytesReader in{bytes};
    // This length counts the header bytes after the field itself, so the header ends at offset 4 +
    // h. The check of the reader's final position relies on that.
    const std::int32_t h = in.Int32();
    // The signature is stored as 16 raw bytes without a length in front. It fills offsets 4 to 19,
    // which is why the reader is then set to 20.
    EXPECT_EQ(std::string(bytes.substr(4, 16)),
              std::string(s->SessionSettings().SignatureDigest().Digest().begin(),
                          s->SessionSettings().SignatureDigest().Digest().end()));
    in.at = 20;
    // From here the reads must follow the order of the fields in the file, as each one starts
    // where the last ended: description, database name, database path, time, user, compression and
    // the one-byte catalog flag.
    EXPECT_EQ(in.Text(), "nightly");
    EXPECT_EQ(in.Text(), "Sales");
    EXPECT_EQ(in.Text(), f.folder.path + "/Sales");
    EXPECT_GT(in.Int64(), 0);  // the backup time
    EXPECT_EQ(in.Text(), "Ann");
    EXPECT_EQ(in.Int32(), 0);  // compression
    EXPECT_EQ(in.Fixed(1), 1u);
    const std::int32_t catalogSize = in.Int32();
    // Anything up to 8 would leave no catalog behind the version, and the subtraction below would
    // no longer give a distance to skip forward.
    ASSERT_GT(catalogSize, 8);
    EXPECT_EQ(in.Int64(), kEngineFormatVersion);  // the catalog's version comes first
    // The catalog's size includes the 8 bytes of the version just read, so only the rest is
    // skipped: with a size of 500 the reader moves on by 492 and stands on the table count.
    in.at += static_cast<std::size_t>(catalogSize - 8);
    ASSERT_EQ(in.Int32(), 3);
    std::int64_t expectedPosition = 4 + h;
    std::vector<std::string> listed;
    for (const char* name : {"t", "u", "v"}) {
        EXPECT_EQ(in.Text(), name);
        // The checksum is compared as an unsigned 32-bit value, so its top bit makes no difference
        // to the result.
        EXPECT_EQ(static_cast<std::uint32_t>(in.Fixed(4)), FindTable(*db, name).StructureChecksum());
        const std::int64_t position = in.Int64();
        const std::int64_t size = in.Int64();
        // Sections follow one another; each starts with the row file's
        // first chunk length.
        if (std::string(name) == "t") {
            // The first table's data starts right behind the header, at 4 + h. For the other two
            // just the order is checked, since the test does not work out where a section ends.
            EXPECT_EQ(position, expectedPosition);
        }
        EXPECT_GT(position, 4 + h - 1);
        EXPECT_LT(position, static_cast<std::int64_t>(bytes.size()));
        EXPECT_GE(position, expectedPosition);
        // The next section has to start at least one byte after this one. With sections at 900 and
        // 1500, the bound for the second is 901.
        expectedPosition = position + 1;
        EXPECT_GT(size, 0);
        // Built in the form the store's listing uses, the name, a tab and the recorded size, for
        // the comparison at the end of the test.
        listed.push_back(std::string(name) + "\t" + std::to_string(size));
    }
    // The table entries end exactly where the header's length says: no field is left unread and
    // none reaches into the first section.
    EXPECT_EQ(in.at, static_cast<std::size_t>(4 + h));

    // The store's listing reads the same header.
    TORXStoreManager* store = s->OpenStore("Shelf");
    store->ListFiles("*.*");
    ASSERT_EQ(store->Files().Count(), 1);
    const TORXStoreFile& entry = store->Files().Get(0);
    EXPECT_EQ(entry.Kind, sfBackup);
    EXPECT_EQ(entry.DatabaseName, "Sales");
    EXPECT_EQ(entry.CreatedBy, "Ann");
    EXPECT_EQ(entry.CompressionLevel, 0);
    EXPECT_TRUE(entry.IncludesCatalog);
    EXPECT_EQ(entry.CatalogVersion, kEngineFormatVersion);
    EXPECT_EQ(entry.Tables, listed);
    s->CloseStore(store);
}

TEST_F(BackupTest, TheCatalogAloneOrADatabaseWithoutTablesListsNoTable) {
    // Has to run while the tables still exist: it shows that ONLY leaves them out of the file,
    // whereas the second backup lists none because there are none.
    Run("BACKUP DATABASE Sales AS cat TO STORE Shelf INCLUDE CATALOG ONLY");
    Run("DROP TABLE t");
    Run("DROP TABLE u");
    Run("DROP TABLE v");
    Run("BACKUP DATABASE Sales AS empty TO STORE Shelf");
    TORXStoreManager* store = s->OpenStore("Shelf");
    store->ListFiles("*.*");
    ASSERT_EQ(store->Files().Count(), 2);
    for (std::int32_t i = 0; i < 2; ++i) {
        const TORXStoreFile& entry = store->Files().Get(i);
        EXPECT_EQ(entry.Kind, sfBackup) << entry.Name;
        EXPECT_EQ(entry.TableCount(), 0) << entry.Name;
        // Matched by name, so the test does not depend on the order of the listing. Searching
        // backwards from position 0 is a prefix test: true for the file of cat, false for that of
        // empty.
        EXPECT_EQ(entry.IncludesCatalog, entry.Name.rfind("cat", 0) == 0) << entry.Name;
    }
    s->CloseStore(store);
}

TEST_F(BackupTest, AForeignOrDamagedHeaderIsRefusedBeforeAnythingChanges) {
    Run("BACKUP DATABASE Sales AS b1 TO STORE Shelf INCLUDE CATALOG");
    const std::string good = ReadFileBytes(Path("b1"));
    // The tables now differ from the backup, so a restore that went ahead in spite of the damage
    // would show: t would be back at 40 rows and row 100 would be gone from u.
    Run("DELETE FROM t WHERE id > 20");
    Run("INSERT INTO u VALUES (100)");
    const auto before = Contents();

    // Offsets of the good file's fields.
    TBytesReader in{good};
    // Walks the undamaged header once to learn where its variable-length fields lie; the cases
    // below capture these offsets by reference.
    const std::int32_t h = in.Int32();
    in.at = 20;
    for (int i = 0; i < 3; ++i) in.Text();
    in.Int64();
    in.Text();
    in.Int32();
    in.Fixed(1);
    // Taken before the read, so it is the offset of the size field itself and not of the catalog
    // behind it. The name and position offsets further down are noted the same way.
    const std::size_t catalogSizeAt = in.at;
    const std::int32_t catalogSize = in.Int32();
    // The table count follows the catalog's last byte. Another 4 bytes on stands the length of the
    // first table's name.
    const std::size_t countAt = in.at + static_cast<std::size_t>(catalogSize);
    in.at = countAt + 4;
    const std::size_t firstNameAt = in.at;
    in.Text();
    in.Fixed(4);
    const std::size_t firstPositionAt = in.at;

    const std::string readError = "Error restoring the database Sales (Error reading the header from the backup)";
    // One fault to a case. The values are picked to lie just out of range or far beyond it: H
    // equal to the file's size would end the header 4 bytes past the file, because H does not
    // count its own field; a catalog of h bytes can't fit in a header that also holds other
    // fields; position 8 falls inside the signature. The signature has a message of its own, while
    // the rest share the reading error.
    const struct {
        const char* what;
        std::function<void(std::string&)> damage;
        std::string message;
    } cases[] = {
        {"another engine's signature", [](std::string& b) { b[4] ^= 0x5A; },
         "Error restoring the database Sales (Invalid backup header signature)"},
        {"H beyond the file", [&](std::string& b) { PutInt32At(b, 0, static_cast<std::int32_t>(b.size())); }, readError},
        {"H negative", [&](std::string& b) { PutInt32At(b, 0, -5); }, readError},
        {"H of a huge block", [&](std::string& b) { PutInt32At(b, 0, 0x7FFFFFF0); }, readError},
        {"catalog size beyond H", [&](std::string& b) { PutInt32At(b, catalogSizeAt, h); }, readError},
        {"table count beyond the bytes left", [&](std::string& b) { PutInt32At(b, countAt, 1000000); }, readError},
        {"name length beyond the bytes left", [&](std::string& b) { PutInt32At(b, firstNameAt, 0x40000000); }, readError},
        {"section position beyond the file",
         [&](std::string& b) { PutInt64At(b, firstPositionAt, static_cast<std::int64_t>(b.size()) + 10); }, readError},
        {"section position inside the header", [&](std::string& b) { PutInt64At(b, firstPositionAt, 8); }, readError},
        {"the file cut inside the header", [&](std::string& b) { b.resize(static_cast<std::size_t>(h / 2)); }, readError},
    };
    for (const auto& c : cases) {
        // A fresh copy for every case, so that faults do not add up and an error can be put down
        // to one field.
        std::string damaged = good;
        c.damage(damaged);
        WriteFileBytes(Path("bad"), damaged);
        // Both forms have to be refused, because the second would replace the catalog as well as
        // the rows.
        for (const char* sql : {"RESTORE DATABASE Sales FROM bad IN STORE Shelf",
                                "RESTORE DATABASE Sales FROM bad IN STORE Shelf INCLUDE CATALOG"}) {
            const auto error = ErrorOf([&] { RunClosed(sql); });
            EXPECT_EQ(error.first, 1301) << c.what;
            EXPECT_EQ(error.second, c.message) << c.what;
            // Can query at once because RunClosed has opened the database again before passing the
            // error on.
            EXPECT_EQ(Contents(), before) << c.what;
        }
    }
}

TEST_F(BackupTest, TheSystemDatabaseGetsItsMessagesBeforeError200) {
    messages.clear();
    const auto error = ErrorOf([&] { Run("BACKUP DATABASE Configuration AS c1 TO STORE Shelf"); });
    EXPECT_EQ(error.first, 200);
    // The whole list is compared, so the closing message is sent even though the statement ends in
    // an error, and no progress or success message comes between the two.
    EXPECT_EQ(messages, (std::vector<std::string>{"Backing up the database Configuration...",
                                                  "The back up of the database Configuration did not complete"}));
    EXPECT_FALSE(std::filesystem::exists(Path("c1")));
}

TEST_F(BackupTest, AStopAnswerEndsABackupOrARestoreWithNothingChanged) {
    Run("BACKUP DATABASE Sales AS b1 TO STORE Shelf");
    const std::string previous = ReadFileBytes(Path("b1"));
    // Makes a second backup differ from the first. Without the new row, a backup that ran to its
    // end could leave much the same content and the byte comparison would prove less.
    Run("INSERT INTO u VALUES (100)");
    // The queries that check run without the hook: it would stop them too.
    const auto before = Contents();
    const auto stop = [](TORXSessionManager&, std::int32_t, bool& proceed) { proceed = false; };
    // Set to 0 so that the hook gets its call even within statements as short as these; the test
    // depends on at least one call to each.
    s->SetProgressTimeInterval(0);
    s->Events().OnProgress = stop;
    messages.clear();
    // A stop is not an error: Run returns normally, and the outcome is told by the last status
    // message alone.
    Run("BACKUP DATABASE Sales AS b1 TO STORE Shelf");
    EXPECT_EQ(messages.back(), "The back up of the database Sales did not complete");
    EXPECT_EQ(ReadFileBytes(Path("b1")), previous);
    // The same stop with no earlier file of that name: nothing may appear under it.
    Run("BACKUP DATABASE Sales AS b2 TO STORE Shelf");
    EXPECT_FALSE(std::filesystem::exists(Path("b2")));
    // Counts the folder's entries. The one allowed is b1's file; a temporary file left by either
    // stopped backup would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.folder.path + "/Shelf"),
                            std::filesystem::directory_iterator()),
              1);

    messages.clear();
    RunClosed("RESTORE DATABASE Sales FROM b1 IN STORE Shelf");
    EXPECT_EQ(messages.back(), "The restore of the database Sales did not complete");
    s->Events().OnProgress = nullptr;
    EXPECT_EQ(Contents(), before);
    // Nothing of the stopped restore is left beside the tables.
    for (const auto& item : std::filesystem::directory_iterator(f.folder.path + "/Sales")) {
        const std::string name = item.path().filename().string();
        EXPECT_TRUE(name.rfind("t.", 0) == 0 || name.rfind("u.", 0) == 0 || name.rfind("v.", 0) == 0 ||
                    name.rfind(s->SessionSettings().CatalogName(), 0) == 0)
            << name;
    }
    // And the restore runs to its end afterwards.
    RunClosed("RESTORE DATABASE Sales FROM b1 IN STORE Shelf");
    // Back to 40 because row 100 was added after b1 was written, which proves that this restore
    // did replace the rows.
    EXPECT_EQ(QueryRows(*db, "SELECT COUNT(*) FROM u"), std::vector<std::string>{"40"});
}

TEST_F(BackupTest, ABackupIsLoggedOnceAsInformationAndAFailureOnceUnderItsCode) {
    Run("BACKUP DATABASE Sales AS b1 TO STORE Shelf");
    std::vector<std::string> texts;
    EXPECT_EQ(Logged(0, &texts)[51], 1);
    // With neither clause given, the entry shows an empty description, hence the two blanks after
    // it, and compression level 6.
    EXPECT_EQ(texts, std::vector<std::string>{"Database: Sales Backup Name: b1 Destination: Shelf Tables: All Tables "
                                              "Description:  Compression: 6 Catalog Included: No Published Updates "
                                              "Excluded: No"});
    RunClosed("RESTORE DATABASE Sales FROM b1 IN STORE Shelf TABLES t, u");
    // Logged appends, so the backup's text from the first call has to go before the log is read
    // again.
    texts.clear();
    Logged(0, &texts);
    // The second reading finds the backup's text as well as the restore's; the later event comes
    // last.
    EXPECT_EQ(texts.back(), "Database: Sales Backup Name: b1 Destination: Shelf Tables: t, u Catalog Included: No "
                            "Published Tables Reset: No");

    EXPECT_EQ(ErrorOf([&] { Run("BACKUP DATABASE Sales AS b1 TO STORE Nowhere"); }).first, 401);
    const auto logged = Logged(401);
    // The failed backup leaves two events under code 401, one for function 51 and one for 38. at()
    // throws if a number is absent, so a missing event fails the test.
    EXPECT_EQ(logged.at(51), 1);
    EXPECT_EQ(logged.at(38), 1);
    EXPECT_EQ(ErrorOf([&] { RunClosed("RESTORE DATABASE Sales FROM missing IN STORE Shelf"); }).first, 600);
    EXPECT_EQ(Logged(600).at(53), 1);
}

TEST_F(BackupTest, TwoSessionsWritingOneNameLeaveOneWholeFile) {
    auto& other = f.NewSession("Other");
    other.Login("Ann", "pw");
    TORXLocalDatabaseManager& otherDb = f.Open(other);
    // Done before either thread starts, so whichever session writes the last file, its backup
    // holds 41 rows in u.
    RunStatement(otherDb, "INSERT INTO u VALUES (500)");
    // Under load one may meet the other's locks past its retries: that is
    // an error of its own, and the other's file is the one in place.
    std::atomic<int> done{0};
    // The second thread works on otherDb and the main thread on db, so neither manager is shared
    // between threads; the counter is, and is therefore atomic. ErrorOf turns an engine error into
    // a code, as an exception leaving the thread's function would end the process.
    std::thread second([&] {
        for (int i = 0; i < 3; ++i)
            if (ErrorOf([&] { RunStatement(otherDb, "BACKUP DATABASE Sales AS same TO STORE Shelf"); }).first == 0)
                ++done;
    });
    for (int i = 0; i < 3; ++i)
        if (ErrorOf([&] { Run("BACKUP DATABASE Sales AS same TO STORE Shelf"); }).first == 0) ++done;
    // Joined before the counter is judged and before the other session is closed, which the thread
    // would otherwise still be using.
    second.join();
    ASSERT_GT(done.load(), 0);
    TORXDatabaseManager* open = &otherDb;
    // RunClosed closes Sales in the main session only, so the other session has to let go of it
    // before the restore.
    other.CloseDatabase(open);
    f.Drop(other);
    // One file, no temporary one left, and it restores cleanly.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.folder.path + "/Shelf"),
                            std::filesystem::directory_iterator()),
              1);
    RunClosed("RESTORE DATABASE Sales FROM same IN STORE Shelf");
    EXPECT_EQ(QueryRows(*db, "SELECT COUNT(*) FROM u"), std::vector<std::string>{"41"});
    for (const char* table : {"t", "u", "v"}) Run(std::string("VERIFY TABLE ") + table);
}

TEST_F(BackupTest, TheStoresNextOpenRemovesWhatADeadWriterLeft) {
    // No backup has been written in this test, so the store's folder may not be there yet.
    std::filesystem::create_directories(f.folder.path + "/Shelf");
    // A writer process that no longer runs (pid 0x7FFFFFF0 is never given).
    const std::string leftOver = f.folder.path + "/Shelf/" + kStoreWritePrefix + "2147483632-1-b1.ORXBkp";
    WriteFileBytes(leftOver, "torn");
    TORXStoreManager* store = s->OpenStore("Shelf");
    store->ListFiles("*.*");
    EXPECT_EQ(store->Files().Count(), 0);
    s->CloseStore(store);
    // An empty listing could also mean that the file was merely hidden, so the disk is checked
    // too.
    EXPECT_FALSE(std::filesystem::exists(leftOver));
}

}  // namespace

namespace {

// Publishes the table through its manager with the catalog's commit, as the
// table manager's own tests do.
void Publish(TORXLocalDatabaseManager& db, const std::string& name) {
    TORXBaseTable& table = FindTable(db, name);
    // Exclusive, as publishing changes the table itself; the handle is given up at the end so that
    // the statements that follow can open the table.
    auto& manager = static_cast<TORXTableManager&>(db.TableManagers().OpenManager(table, ltExclusive));
    db.CatalogManager().StartUpdate();
    manager.PublishTable(0);
    // Renewed after publishing and before the catalog's commit, so that the catalog is stored with
    // a checksum matching the table as published. The table's own maintenance is committed after
    // the catalog.
    table.UpdateStructureChecksum();
    db.CatalogManager().CommitUpdate();
    manager.CommitMaintenance();
    manager.ForceClose();
}

std::int64_t PublishedSize(TORXLocalDatabaseManager& db, const std::string& name) {
    auto& manager = static_cast<TORXTableManager&>(db.TableManagers().OpenManager(FindTable(db, name), ltShared));
    const std::int64_t size = manager.GetPublishedSize();
    manager.Close(false, true);
    return size;
}

// The mask is one complete file name, so the listing holds that file or nothing. A missing file
// gives an empty vector, which the caller's size checks catch. The names are copied out before the
// store is closed.
std::vector<std::string> ListedTables(TORXLocalSessionManager& s, const std::string& name) {
    TORXStoreManager* store = s.OpenStore("Shelf");
    store->ListFiles(name + s.SessionSettings().BackupExtension());
    std::vector<std::string> tables = store->Files().Count() == 1 ? store->Files().Get(0).Tables : std::vector<std::string>{};
    s.CloseStore(store);
    return tables;
}

}  // namespace

TEST_F(BackupTest, PublishedUpdatesAreLeftOutOnRequestAndPublishedTablesGetNewIDs) {
    Publish(*db, "u");
    // Written after publishing, so the update goes into u's log as well as into the table;
    // otherwise the two backups would have nothing to differ in.
    Run("INSERT INTO u VALUES (200)");
    Run("BACKUP DATABASE Sales AS with TO STORE Shelf INCLUDE CATALOG");
    Run("BACKUP DATABASE Sales AS without TO STORE Shelf INCLUDE CATALOG EXCLUDE PUBLISHED UPDATES");
    const std::vector<std::string> with = ListedTables(*s, "with"), without = ListedTables(*s, "without");
    ASSERT_EQ(with.size(), 3u);
    ASSERT_EQ(without.size(), 3u);
    // Only the published table's recorded size differs: by its log's file.
    const std::string logPath = f.folder.path + "/Sales/u" + s->SessionSettings().TablePublishExtension();
    const auto logSize = static_cast<std::int64_t>(std::filesystem::file_size(logPath));
    EXPECT_EQ(with[0], without[0]);
    EXPECT_EQ(with[2], without[2]);
    // The number starts after the name and the tab, at index 2. If the shorter backup lists 5000
    // for u and the log file has 300 bytes, the fuller one must list 5300.
    EXPECT_EQ(with[1], "u\t" + std::to_string(std::stoll(without[1].substr(2)) + logSize));

    // A copy, because the restore below closes the database the table object belongs to.
    const std::string publishID = FindTable(*db, "u").PublishID();
    ASSERT_EQ(publishID.size(), 38u);
    RunClosed("RESTORE DATABASE Sales FROM without IN STORE Shelf");
    // The log comes back empty, but row 200 itself is among the 41 rows: leaving out published
    // updates drops their record, not their effect. The ID stays, as nothing asked for a reset.
    EXPECT_EQ(PublishedSize(*db, "u"), 0);
    EXPECT_EQ(FindTable(*db, "u").PublishID(), publishID);
    EXPECT_EQ(QueryRows(*db, "SELECT COUNT(*) FROM u"), std::vector<std::string>{"41"});
    RunClosed("RESTORE DATABASE Sales FROM with IN STORE Shelf INCLUDE CATALOG RESET PUBLISHED TABLES");
    const std::string renewed = FindTable(*db, "u").PublishID();
    EXPECT_EQ(renewed.size(), 38u);
    EXPECT_NE(renewed, publishID);
    EXPECT_TRUE(FindTable(*db, "u").Published());
    // The reset renews tables that were published; it must not turn others into published ones.
    EXPECT_FALSE(FindTable(*db, "t").Published());
    Run("VERIFY TABLE u");
    EXPECT_EQ(QueryRows(*db, "SELECT COUNT(*) FROM u"), std::vector<std::string>{"41"});
}
