// Damaged files, made by each test in its own folder: a catalog whose stored
// schema ID is flipped, a zeroed row block, a zeroed index page, and a cut
// configuration file or catalog. A damaged file is refused with 601 naming
// the file or restored from its backup with a Warning, never read as data
// or half merged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "database_fixture.h"
#include "database_kill_support.h"
#include "orxcursor.h"
#include "orxlogmgr.h"
#include "orxstmtmgr.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::int32_t Int32At(const std::string& bytes, std::size_t at) {
    std::int32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

class DamagedFiles : public ::testing::Test {
protected:
    DamagedFiles() : folder(f.folder.path + "/Sales/") {}

    TORXLocalDatabaseManager& OpenSales(const std::string& name = "Main") {
        auto& s = f.NewSession(name);
        s.Login("Ann", "pw");
        return f.Open(s);
    }
    // The column "Total" of the first row of a query, as text.
    static std::string Value(TORXLocalDatabaseManager& db, const std::string& sql) {
        TORXStatementManager* statement = db.PrepareStatementAt(sql, 0, 0);
        statement->SetRequestSensitive(false);
        std::string text;
        try {
            std::unique_ptr<TORXCursor> cursor(statement->Execute());
            if (cursor && cursor->First() && !cursor->IsEOF()) {
                std::unique_ptr<TORXCursorRow> row = cursor->NewRow();
                cursor->GetCurrentRow(*row, false);
                TORXColumn* total = cursor->Columns().FindColumn("Total");
                text = total == nullptr ? "<none>" : row->RowValues().GetValue(total->ListIndex())->GetAsString();
            }
        } catch (...) {
            db.FreeStatement(statement);
            throw;
        }
        db.FreeStatement(statement);
        return text;
    }
    // A table T of `rows` rows (ID 1..rows), written and closed.
    void MakeTable(std::int32_t rows) {
        auto& s = f.NewSession("Setup");
        s.Login("Ann", "pw");
        TORXLocalDatabaseManager& db = f.Open(s);
        RunStatement(db, "CREATE TABLE T (ID INTEGER PRIMARY KEY, Name VARCHAR(20))");
        TORXStatementManager* insert = db.PrepareStatementAt("INSERT INTO T VALUES (?, ?)", 0, 0);
        db.StartTransaction({}, -1);
        for (std::int32_t id = 1; id <= rows; ++id) {
            insert->Params().Param(0).SetAsInteger(id);
            insert->Params().Param(1).SetAsString("name " + std::to_string(id));
            insert->Execute();
        }
        db.CommitTransaction(true, false);
        db.FreeStatement(insert);
        f.Drop(s);
    }
    // A table T of `rows` rows with a NOT NULL name under an index and a
    // large value in every row, written and closed.
    void MakeNamedTable(std::int32_t rows) {
        auto& s = f.NewSession("Setup");
        s.Login("Ann", "pw");
        TORXLocalDatabaseManager& db = f.Open(s);
        RunStatement(db, "CREATE TABLE T (ID INTEGER PRIMARY KEY, Name VARCHAR(20) NOT NULL, Data CLOB)");
        RunStatement(db, "CREATE INDEX ByName ON T (Name)");
        TORXStatementManager* insert = db.PrepareStatementAt("INSERT INTO T VALUES (?, ?, ?)", 0, 0);
        db.StartTransaction({}, -1);
        for (std::int32_t id = 1; id <= rows; ++id) {
            insert->Params().Param(0).SetAsInteger(id);
            insert->Params().Param(1).SetAsString("name " + std::to_string(id));
            insert->Params().Param(2).SetAsString("large value " + std::to_string(id));
            insert->Execute();
        }
        db.CommitTransaction(true, false);
        db.FreeStatement(insert);
        f.Drop(s);
    }
    // The path of one of T's files.
    std::string TableFile(const std::string& extension) const { return folder + "T" + extension; }
    // A query's "Total", or its error code and message when it fails.
    std::pair<std::int32_t, std::string> Outcome(const std::string& sql) {
        std::string total;
        auto& s = f.NewSession("Query");
        s.Login("Ann", "pw");
        auto error = ErrorOf([&] { total = Value(f.Open(s), sql); });
        while (!f.sessions.empty()) f.Drop(*f.sessions.back());
        return error.first != 0 ? error : std::make_pair(0, total);
    }
    std::vector<std::string> Warnings() {
        auto& reader = f.NewSession("Reader");
        TORXLogManager& log = reader.LogManager();
        std::vector<std::string> found;
        log.BeginRead();
        TORXLogEvent e;
        for (bool more = log.ReadFirstEvent(e); more; more = log.ReadNextEvent(e))
            if (e.Category == lgWarning) found.push_back(e.Description);
        log.EndRead();
        f.Drop(reader);
        return found;
    }

    TEngineFixture f;
    std::string folder;
};

// Byte 75 of the catalog file is the high byte of the Default schema's
// stored ID: the load must refuse the stream before merging anything.
TEST_F(DamagedFiles, ACatalogWithAFlippedSchemaIDIsRefusedWhole) {
    {
        TORXLocalDatabaseManager& db = OpenSales("Setup");
        for (const char* name : {"A", "B", "C"}) RunStatement(db, std::string("CREATE TABLE ") + name + " (ID INTEGER)");
    }
    while (!f.sessions.empty()) f.Drop(*f.sessions.back());
    const std::string catalog = folder + f.engine->Settings().CatalogName() + f.engine->Settings().CatalogExtension();
    std::string bytes = ReadFile(catalog);
    ASSERT_GT(bytes.size(), 76u);
    ASSERT_EQ(Int32At(bytes, 72), 4);
    bytes[75] = static_cast<char>(bytes[75] ^ 0xFF);
    WriteFile(catalog, bytes);
    std::filesystem::remove(catalog + f.engine->Settings().OldCopyExtension());
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    const auto [code, message] = ErrorOf([&] { f.Open(s); });
    EXPECT_EQ(code, 601) << message;
    EXPECT_NE(message.find("The stored ID of the Default schema (-16777212) is not valid"), std::string::npos)
        << message;
    // The same session opens the database again once the file is whole.
    bytes[75] = static_cast<char>(bytes[75] ^ 0xFF);
    WriteFile(catalog, bytes);
    TORXLocalDatabaseManager& db = f.Open(s);
    EXPECT_EQ(db.Catalog().DefaultSchema()->BaseTables().Count(), 3);
    EXPECT_EQ(Value(db, "SELECT COUNT(*) AS Total FROM C"), "0");
}

TEST_F(DamagedFiles, AZeroedRowBlockIsRefusedNamingTheFileAndBlock) {
    MakeTable(300);
    const std::string rows = folder + "T" + f.engine->Settings().TableExtension();
    std::string bytes = ReadFile(rows);
    const std::int32_t blocks = Int32At(bytes, 49) - 1;
    ASSERT_EQ(blocks, 300);
    const std::size_t rowSize = (bytes.size() - 16384) / static_cast<std::size_t>(blocks);
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(16384 + 41 * rowSize), rowSize, '\0');
    WriteFile(rows, bytes);
    TORXLocalDatabaseManager& db = OpenSales();
    const auto [code, message] = ErrorOf([&] { Value(db, "SELECT COUNT(*) AS Total FROM T WHERE Name LIKE 'name%'"); });
    EXPECT_EQ(code, 601) << message;
    EXPECT_NE(message.find("Invalid row 42 "), std::string::npos) << message;
    EXPECT_NE(message.find(rows.substr(rows.rfind('/') + 1)), std::string::npos) << message;
}

TEST_F(DamagedFiles, AZeroedIndexLeafEndsNoRangeShortWithoutAWord) {
    MakeTable(3000);
    const std::string index = folder + "T" + f.engine->Settings().TableIndexExtension();
    std::string bytes = ReadFile(index);
    const std::int32_t pages = Int32At(bytes, 49) - 1;
    ASSERT_GT(pages, 3);
    const std::size_t pageSize = (bytes.size() - 8192) / static_cast<std::size_t>(pages);
    // A leaf in the middle of the chain: type 2 with a prior and a next leaf.
    std::int32_t victim = 0;
    for (std::int32_t p = 1; p <= pages && victim == 0; ++p) {
        const std::size_t at = 8192 + static_cast<std::size_t>(p - 1) * pageSize;
        if (bytes[at + 4] == 2 && Int32At(bytes, at) != 0 && Int32At(bytes, at + 5) != 0) victim = p;
    }
    ASSERT_NE(victim, 0);
    {
        TORXLocalDatabaseManager& db = OpenSales("Before");
        EXPECT_EQ(Value(db, "SELECT COUNT(*) AS Total FROM T WHERE ID BETWEEN 5 AND 2994"), "2990");
    }
    while (!f.sessions.empty()) f.Drop(*f.sessions.back());
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(8192 + (victim - 1) * pageSize), pageSize, '\0');
    WriteFile(index, bytes);
    TORXLocalDatabaseManager& db = OpenSales();
    const auto [code, message] = ErrorOf([&] { Value(db, "SELECT COUNT(*) AS Total FROM T WHERE ID BETWEEN 5 AND 2994"); });
    EXPECT_EQ(code, 601) << message;
    EXPECT_NE(message.find(index.substr(index.rfind('/') + 1)), std::string::npos) << message;
}

// Every page of an index file zeroed whole, or 512 bytes inside it: a walk
// over either index gives every row or 601 naming the index file, never a
// short count (pointers to no row, zeroed pages and keys reached from the
// tree are refused when the page is read).
TEST_F(DamagedFiles, AZeroedIndexPageOrKeysNeverGiveAShortResult) {
    MakeNamedTable(290);
    const std::string index = TableFile(f.engine->Settings().TableIndexExtension());
    const std::string intact = ReadFile(index);
    const std::int32_t pages = Int32At(intact, 49) - 1;
    ASSERT_GT(pages, 3);
    const std::size_t pageSize = (intact.size() - 8192) / static_cast<std::size_t>(pages);
    const char* queries[] = {
        "SELECT COUNT(*) AS Total FROM T WHERE Name >= 'name'",
        "SELECT COUNT(*) AS Total FROM T WHERE ID BETWEEN 1 AND 290",
    };
    for (const char* sql : queries) ASSERT_EQ(Outcome(sql), std::make_pair(0, std::string("290"))) << sql;
    struct Damage {
        std::size_t offset;  // within the page
        std::size_t length;
    };
    const Damage damages[] = {{0, pageSize}, {pageSize / 4, 512}, {pageSize / 2, 512}, {pageSize - 1024, 1024}};
    for (std::int32_t page = 1; page <= pages; ++page) {
        for (const Damage& d : damages) {
            std::string bytes = intact;
            std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(8192 + (page - 1) * pageSize + d.offset),
                        d.length, '\0');
            if (bytes == intact) continue;
            WriteFile(index, bytes);
            for (const char* sql : queries) {
                const auto [code, text] = Outcome(sql);
                SCOPED_TRACE(std::string(sql) + " page " + std::to_string(page) + " at " + std::to_string(d.offset));
                if (code == 0) {
                    EXPECT_EQ(text, "290");
                } else {
                    EXPECT_EQ(code, 601) << text;
                    EXPECT_NE(text.find(index.substr(index.rfind('/') + 1)), std::string::npos) << text;
                }
            }
        }
    }
    WriteFile(index, intact);
}

// A stored row's presence byte cleared on a NOT NULL column or on the
// primary key, or a text's stored length set beyond its column: 601 naming
// the row file and row, and a finding of VERIFY.
TEST_F(DamagedFiles, AbsentRequiredValuesAndOverlongTextsAreRefused) {
    MakeNamedTable(290);
    const std::string rows = TableFile(f.engine->Settings().TableExtension());
    const std::string intact = ReadFile(rows);
    const std::int32_t blocks = Int32At(intact, 49) - 1;
    ASSERT_EQ(blocks, 290);
    const std::size_t rowSize = (intact.size() - 16384) / static_cast<std::size_t>(blocks);
    // The row block: 17 bytes of block header, "__RowID" (presence and
    // Int32), ID (presence and Int32), Name (presence, UInt16 length and
    // 20 characters).
    constexpr std::size_t kId = 22, kName = 27;
    auto rowAt = [&](std::int32_t block) { return 16384 + static_cast<std::size_t>(block - 1) * rowSize; };
    ASSERT_EQ(intact[rowAt(71) + kId], 1);
    ASSERT_EQ(Int32At(intact, rowAt(71) + kId + 1), 71);
    ASSERT_EQ(intact[rowAt(217) + kName], 1);
    ASSERT_EQ(intact[rowAt(217) + kName + 1], 8);  // "name 217"
    struct Case {
        const char* name;
        std::int32_t block;
        std::size_t offset;
        std::uint8_t flip;
        const char* what;
    } cases[] = {
        {"primary key absent", 71, kId, 0x01, "Invalid row 71 column ID (NULL)"},
        {"NOT NULL column absent", 217, kName, 0x01, "Invalid row 217 column Name (NULL)"},
        {"text longer than its column", 120, kName + 2, 0x01, "Invalid row 120 column Name length (264)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = intact;
        bytes[rowAt(c.block) + c.offset] = static_cast<char>(bytes[rowAt(c.block) + c.offset] ^ c.flip);
        WriteFile(rows, bytes);
        // A walk of the row file, and rows reached through the primary key.
        for (const char* sql : {"SELECT COUNT(*) AS Total FROM T WHERE ID + 0 > 0",
                                "SELECT MAX(Name) AS Total FROM T WHERE ID BETWEEN 1 AND 290"}) {
            const auto [code, text] = Outcome(sql);
            EXPECT_EQ(code, 601) << sql << ": " << text;
            EXPECT_NE(text.find(c.what), std::string::npos) << text;
            EXPECT_NE(text.find(rows.substr(rows.rfind('/') + 1)), std::string::npos) << text;
        }
        {
            TORXLocalDatabaseManager& db = OpenSales("Verify");
            RunStatement(db, "VERIFY TABLE T");
        }
        while (!f.sessions.empty()) f.Drop(*f.sessions.back());
        bool reported = false;
        for (const std::string& w : Warnings())
            reported = reported || (w.find("Verification error") != std::string::npos &&
                                    w.find(std::string(c.what).substr(8)) != std::string::npos);
        EXPECT_TRUE(reported) << ::testing::PrintToString(Warnings());
    }
    WriteFile(rows, intact);
    EXPECT_EQ(Outcome("SELECT COUNT(*) AS Total FROM T WHERE ID + 0 > 0"), std::make_pair(0, std::string("290")));
}

// The catalog's next object ID never becomes negative (it wraps to 1): a
// catalog holding one is refused whole, and what holds the large values
// never sees it.
TEST_F(DamagedFiles, ACatalogWithANegativeNextIDIsRefused) {
    MakeNamedTable(20);
    const std::string catalog = folder + f.engine->Settings().CatalogName() + f.engine->Settings().CatalogExtension();
    const std::string intact = ReadFile(catalog);
    const std::int32_t nextId = Int32At(intact, 64);
    ASSERT_GT(nextId, 2);
    ASSERT_LT(nextId, 1000);
    for (const std::int32_t bad : {std::int32_t(0x80000005), std::int32_t(-2), std::int32_t(-1), INT32_MIN}) {
        SCOPED_TRACE(bad);
        std::string bytes = intact;
        std::memcpy(bytes.data() + 64, &bad, 4);
        WriteFile(catalog, bytes);
        std::filesystem::remove(catalog + f.engine->Settings().OldCopyExtension());
        const auto [code, text] = Outcome("SELECT Data AS Total FROM T WHERE ID = 7");
        EXPECT_EQ(code, 601) << text;
        EXPECT_NE(text.find("The stored next object ID (" + std::to_string(bad) + ") is not valid"), std::string::npos)
            << text;
    }
    WriteFile(catalog, intact);
    EXPECT_EQ(Outcome("SELECT Data AS Total FROM T WHERE ID = 7"), std::make_pair(0, std::string("large value 7")));
}

// The names in a folder that begin with the prefix.
std::vector<std::string> FilesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A catalog restored from ".Old" keeps the file it replaces beside it
// (never overwritten), names the tables whose files the restored copy
// lacks, and VERIFY reports their files; a configuration restored so keeps
// its damaged file too.
TEST_F(DamagedFiles, ARestoreFromItsBackupKeepsTheDamagedFileAndNamesWhatItLacks) {
    {
        TORXLocalDatabaseManager& db = OpenSales("Setup");
        // Two commits of the configuration: its backup copy keeps the users.
        RunStatement(db, "CREATE USER \"Carl\" PASSWORD 'x'");
        RunStatement(db, "CREATE USER \"Dora\" PASSWORD 'x'");
        for (const char* name : {"A", "B", "C"}) RunStatement(db, std::string("CREATE TABLE ") + name + " (ID INTEGER)");
        RunStatement(db, "INSERT INTO C VALUES (1)");
    }
    while (!f.sessions.empty()) f.Drop(*f.sessions.back());
    const auto& settings = f.engine->Settings();
    const std::string catalogName = settings.CatalogName() + settings.CatalogExtension();
    const std::string catalog = folder + catalogName;
    const std::string config = f.folder.path + "/" + settings.ConfigName() + settings.ConfigExtension();
    ASSERT_TRUE(std::filesystem::exists(catalog + settings.OldCopyExtension()));
    std::string damaged = ReadFile(catalog);
    damaged[75] = static_cast<char>(damaged[75] ^ 0xFF);
    std::vector<std::string> kept;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        WriteFile(catalog, damaged);
        auto& s = f.NewSession("Main");
        std::vector<std::string> status;
        s.Events().OnStatusMessage = [&](TORXSessionManager&, const std::string& text) { status.push_back(text); };
        s.Login("Ann", "pw");
        TORXLocalDatabaseManager& db = f.Open(s);
        EXPECT_EQ(db.Catalog().DefaultSchema()->BaseTables().Count(), 2);
        kept = FilesStartingWith(folder, catalogName + ".Damaged-");
        ASSERT_EQ(kept.size(), static_cast<std::size_t>(round));
        for (const std::string& name : kept) EXPECT_EQ(ReadFile(folder + name), damaged) << name;
        std::string shown;
        for (const std::string& text : status)
            if (text.find("restored from its backup copy") != std::string::npos) shown = text;
        EXPECT_NE(shown.find("kept as " + folder + kept.back()), std::string::npos) << shown;
        EXPECT_NE(shown.find("lacks the tables of the files C" + settings.TableExtension()), std::string::npos)
            << shown;
        EXPECT_EQ(shown.find("A" + settings.TableExtension()), std::string::npos) << shown;
        RunStatement(db, "VERIFY TABLE A");
        while (!f.sessions.empty()) f.Drop(*f.sessions.back());
        bool reported = false;
        for (const std::string& w : Warnings())
            reported = reported || (w.find("Verification error for the database Sales") != std::string::npos &&
                                    w.find("the file C" + settings.TableExtension() + " belongs to no table") !=
                                        std::string::npos);
        EXPECT_TRUE(reported) << ::testing::PrintToString(Warnings());
        EXPECT_TRUE(std::filesystem::exists(folder + "C" + settings.TableExtension()));
    }
    // The configuration: the cut file is kept beside the restored one.
    ASSERT_TRUE(std::filesystem::exists(config + settings.OldCopyExtension()));
    const std::string cut = ReadFile(config).substr(0, ReadFile(config).size() - 13);
    WriteFile(config, cut);
    OpenSales();
    while (!f.sessions.empty()) f.Drop(*f.sessions.back());
    const std::string configName = config.substr(config.rfind('/') + 1);
    const auto configKept = FilesStartingWith(f.folder.path, configName + ".Damaged-");
    ASSERT_EQ(configKept.size(), 1u);
    EXPECT_EQ(ReadFile(f.folder.path + "/" + configKept[0]), cut);
}

// The process's current folder moved for the guard's life.
class TCurrentFolder {
public:
    explicit TCurrentFolder(const std::string& folder) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~TCurrentFolder() {
        std::error_code error;
        std::filesystem::current_path(previous_, error);
    }
    TCurrentFolder(const TCurrentFolder&) = delete;
    TCurrentFolder& operator=(const TCurrentFolder&) = delete;

private:
    std::filesystem::path previous_;
};

// Whether the process runs in the configuration's folder, as the server
// does, or elsewhere.
class RestoredConfiguration : public DamagedFiles, public ::testing::WithParamInterface<bool> {};

// A configuration restored from ".Old" names the databases the copy may lack
// by their folders that hold a catalog: the newest entry's, found beside the
// others, and the configuration's own folder, where a database made with the
// path "." lies, wherever the process runs. One two folders down is not
// found: the Warning says where it searched, that the list may be
// incomplete and which kept file names every database. The log keeps the
// whole Warning, however long the folders' names make it.
TEST_P(RestoredConfiguration, NamesTheDatabasesItLacksAndTheLogKeepsTheWholeWarning) {
    std::optional<TCurrentFolder> inConfigurationFolder;
    if (GetParam()) inConfigurationFolder.emplace(f.folder.path);
    const std::string newest = f.folder.path + "/Newest " + std::string(180, 'n');
    const std::string deep = f.folder.path + "/Two/Levels/Deep";
    {
        auto& s = f.NewSession("Setup");
        s.Login("Ann", "pw");
        auto& config = *static_cast<TORXLocalDatabaseManager*>(s.OpenDatabase("Configuration", 0));
        RunStatement(config, "CREATE DATABASE Branch PATH 'Branch'");
    }
    while (!f.sessions.empty()) f.Drop(*f.sessions.back());
    const auto& settings = f.engine->Settings();
    const std::string configName = settings.ConfigName() + settings.ConfigExtension();
    const std::string config = f.folder.path + "/" + configName;
    // The backup copy the configuration is restored from: the one with Sales
    // and Branch.
    const std::string older = ReadFile(config);
    {
        auto& s = f.NewSession("Setup");
        s.Login("Ann", "pw");
        auto& config = *static_cast<TORXLocalDatabaseManager*>(s.OpenDatabase("Configuration", 0));
        RunStatement(config, "CREATE DATABASE Newest PATH '" + newest + "'");
        RunStatement(config, "CREATE DATABASE Here PATH '.'");
        RunStatement(config, "CREATE DATABASE Deep PATH '" + deep + "'");
    }
    while (!f.sessions.empty()) f.Drop(*f.sessions.back());
    // Their folders and catalog files, made by their first use.
    {
        auto& s = f.NewSession("Setup");
        s.Login("Ann", "pw");
        for (const char* name : {"Branch", "Newest", "Here", "Deep"})
            RunStatement(*static_cast<TORXLocalDatabaseManager*>(s.OpenDatabase(name, ltShared)),
                         "CREATE TABLE T (ID INTEGER)");
    }
    while (!f.sessions.empty()) f.Drop(*f.sessions.back());
    const std::string catalogName = settings.CatalogName() + settings.CatalogExtension();
    for (const std::string& folder : {newest, f.folder.path, deep})
        ASSERT_TRUE(std::filesystem::exists(folder + "/" + catalogName)) << folder;
    ASSERT_TRUE(std::filesystem::exists(config + settings.OldCopyExtension()));
    WriteFile(config + settings.OldCopyExtension(), older);
    const std::string bytes = ReadFile(config);
    WriteFile(config, bytes.substr(0, bytes.size() - 13));

    auto& s = f.NewSession("Main");
    std::vector<std::string> status;
    s.Events().OnStatusMessage = [&](TORXSessionManager&, const std::string& text) { status.push_back(text); };
    s.Login("Ann", "pw");
    f.Open(s);
    std::string shown;
    for (const std::string& text : status)
        if (text.find("restored from its backup copy") != std::string::npos) shown = text;
    const auto kept = FilesStartingWith(f.folder.path, configName + ".Damaged-");
    ASSERT_EQ(kept.size(), 1u);
    const std::string keptAs = f.folder.path + "/" + kept[0];
    EXPECT_NE(shown.find("; the file that could not be read is kept as " + keptAs + "; the restored copy may lack "
                         "the databases of the folders " +
                         f.folder.path + ", " + newest + ", which hold a catalog that no database entry names " +
                         "(the configuration's folder and the folders in and beside those of the remaining entries "
                         "were searched, so the list may be incomplete: the file kept as " +
                         keptAs + " names every database)"),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("Branch"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Sales"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Deep"), std::string::npos) << shown;
    ASSERT_GT(shown.size(), static_cast<std::size_t>(LogMaxDescription));
    while (!f.sessions.empty()) f.Drop(*f.sessions.back());

    // The log: the Warning's records, joined, give the whole text.
    std::vector<std::string> joined;
    for (const std::string& w : Warnings()) {
        EXPECT_LE(w.size(), static_cast<std::size_t>(LogMaxDescription)) << w;
        if (w.rfind(LogContinued, 0) == 0 && !joined.empty()) joined.back() += w.substr(std::strlen(LogContinued));
        else joined.push_back(w);
    }
    EXPECT_NE(std::find(joined.begin(), joined.end(), shown), joined.end()) << ::testing::PrintToString(joined);
}

INSTANTIATE_TEST_SUITE_P(RunningFrom, RestoredConfiguration, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "InTheConfigurationsFolder" : "Elsewhere";
                         });

// A writer killed inside its flush leaves the table's journal: the session
// whose query finds it restores the files and is told so, inside the
// statement that opened the table, as well as the log.
TEST_F(DamagedFiles, AJournalRecoveryIsToldToTheSessionThatMadeIt) {
    MakeTable(20);
    const std::string update = "UPDATE T SET Name = 'changed' WHERE ID < 15";
    int calls = 0;
    ASSERT_FALSE(RunInChild(f.folder.path, update, 0, calls, "Sales", "w"));
    ASSERT_GT(calls, 2);
    int recovered = 0;
    for (int k = 1; k <= calls; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(RunInChild(f.folder.path, update, k, calls, "Sales", "w"));
        auto& s = f.NewSession("Main");
        std::vector<std::string> status;
        s.Events().OnStatusMessage = [&](TORXSessionManager&, const std::string& text) { status.push_back(text); };
        s.Login("Ann", "pw");
        EXPECT_EQ(Value(f.Open(s), "SELECT COUNT(*) AS Total FROM T"), "20");
        f.Drop(s);
        std::int32_t logged = 0;
        for (const std::string& w : Warnings()) logged += w.find("was restored from its journal") != std::string::npos;
        std::int32_t shown = 0;
        for (const std::string& text : status) shown += text.find("was restored from its journal") != std::string::npos;
        EXPECT_EQ(shown, logged - recovered) << ::testing::PrintToString(status);
        recovered = logged;
    }
    EXPECT_GT(recovered, 0);
}

// A cut file is replaced by its backup copy (the file base does so on
// purpose), and that is said: a Warning naming the file, its size and the
// backup's time, and a status message to the session.
TEST_F(DamagedFiles, ACutConfigurationOrCatalogIsRestoredWithAWarning) {
    {
        TORXLocalDatabaseManager& db = OpenSales("Setup");
        RunStatement(db, "CREATE TABLE First (ID INTEGER)");
        RunStatement(db, "CREATE TABLE Second (ID INTEGER)");
        // The backup copy is the file before its last commit: one more
        // commit keeps the users in it.
        RunStatement(db, "CREATE USER \"Carl\" PASSWORD 'x'");
    }
    while (!f.sessions.empty()) f.Drop(*f.sessions.back());
    const auto& settings = f.engine->Settings();
    const std::string config = f.folder.path + "/" + settings.ConfigName() + settings.ConfigExtension();
    const std::string catalog = folder + settings.CatalogName() + settings.CatalogExtension();
    for (const std::string& path : {config, catalog}) {
        ASSERT_TRUE(std::filesystem::exists(path + settings.OldCopyExtension())) << path;
        const std::string bytes = ReadFile(path);
        WriteFile(path, bytes.substr(0, bytes.size() - 13));
    }
    auto& s = f.NewSession("Main");
    std::vector<std::string> status;
    s.Events().OnStatusMessage = [&](TORXSessionManager&, const std::string& text) { status.push_back(text); };
    s.Login("Ann", "pw");
    f.Open(s);
    const std::vector<std::string> warnings = Warnings();
    for (const std::string& path : {config, catalog}) {
        const std::string name = path.substr(path.rfind('/') + 1);
        auto says = [&](const std::string& text) {
            return text.rfind("The file ", 0) == 0 && text.find(name + " (") != std::string::npos &&
                   text.find("could not be read and was restored from its backup copy of") != std::string::npos;
        };
        bool logged = false;
        for (const std::string& w : warnings) logged = logged || says(w);
        EXPECT_TRUE(logged) << path << "\n" << ::testing::PrintToString(warnings);
        bool shown = false;
        for (const std::string& text : status) shown = shown || says(text);
        EXPECT_TRUE(shown) << path << "\n" << ::testing::PrintToString(status);
    }
}

}  // namespace
