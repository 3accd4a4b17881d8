// Damaged files, made by each test in its own folder: a catalog whose stored
// schema ID is flipped, a zeroed row block, a zeroed index page, and a cut
// configuration file or catalog. A damaged file is refused with 601 naming
// the file or restored from its backup with a Warning, never read as data
// or half merged.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "database_fixture.h"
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
