// How the catalog definition tests drive the two-step statements: a logged
// in session on the "Sales" database of the engine fixture, its status
// messages and log lines recorded, tables filled through the catalog's own
// setters between a Begin and a Commit, the files of a table listed by
// name, and a catalog commit made to fail at its first step.
//
//   TCatalogOps t;                              // Ann (administrator), Sales open
//   TORXBaseTable& orders = t.CreateOrders();   // ID Integer, Name Char(20)
//   t.FailNextCommit();                         // the next catalog commit raises
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "catalog_base_table_fixture.h"
#include "database_fixture.h"
#include "orxconfig_column.h"
#include "orxconfig_index.h"
#include "orxconfig_view.h"
#include "orxlogmgr.h"
#include "orxobjmgr.h"

namespace halvo::testing {

// The bytes of a file (empty when it cannot be read).
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TCatalogOps {
public:
    explicit TCatalogOps(const std::string& user = "Ann") : session(WithProductExtensions(f).NewSession("Main")) {
        session.Login(user, "pw");
        db = &f.Open(session);
        session.Events().OnStatusMessage = [this](TORXSessionManager&, const std::string& text) {
            messages.push_back(text);
        };
        db->CatalogManager().OnCommitStep = [this](std::int32_t step) {
            if (step == kCommitStepBackedUp && failCommits > 0) {
                --failCommits;
                throw EORXException(601, "The catalog commit was made to fail");
            }
        };
    }

    // The table files carry the extensions both programs set.
    static TEngineFixture& WithProductExtensions(TEngineFixture& fixture) {
        TORXEngineManagerSettings& settings = fixture.engine->Settings();
        settings.SetTableExtension(".HLVTbl");
        settings.SetTableIndexExtension(".HLVIdx");
        settings.SetTableBlobExtension(".HLVBlb");
        settings.SetTablePublishExtension(".HLVPbl");
        return fixture;
    }

    std::string Folder() const { return f.folder.path + "/Sales/"; }
    // The table files in the database folder (the four kinds), by name.
    std::set<std::string> Files() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
            const std::string extension = entry.path().extension().string();
            if (extension == ".HLVTbl" || extension == ".HLVIdx" || extension == ".HLVBlb" || extension == ".HLVPbl")
                names.insert(entry.path().filename().string());
        }
        return names;
    }
    bool Exists(const std::string& file) const { return std::filesystem::exists(Folder() + file); }
    // Inode and modification time: a file rewritten or replaced shows.
    std::pair<std::uint64_t, std::int64_t> Stamp(const std::string& file) const {
        struct stat st {};
        if (::stat((Folder() + file).c_str(), &st) != 0) return {0, 0};
        return {st.st_ino, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
    }
    bool Said(const std::string& text) const {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }

    void FailNextCommit() { failCommits = 1; }

    // A table made through CREATE TABLE: ID Integer, Name Char(20), and a
    // primary key on ID with its index.
    TORXBaseTable& CreateOrders(const std::string& name = "Orders", bool withNotes = false) {
        TORXBaseTable* table = db->BeginCreateTable(name);
        FillOrders(*table, withNotes);
        db->CommitCreateTable(table);
        return *table;
    }
    static void FillOrders(TORXBaseTable& table, bool withNotes) {
        table.AddRowIDColumn();
        TBaseTableFixture::AddColumn(table, "ID", dtInteger);
        TBaseTableFixture::AddColumn(table, "Name", dtChar, 20);
        if (withNotes) TBaseTableFixture::AddColumn(table, "Notes", dtLOB, 0, stCLOB);
        table.AddRowIDPrimaryKey(false);
    }
    void Insert(TORXBaseTable& table, std::int32_t count, std::int32_t first = 1) {
        InsertRows(*db, table, count, first);
    }
    TORXBaseTable* Find(const std::string& name) {
        return static_cast<TORXBaseTable*>(db->Catalog().DefaultSchema()->BaseTables().FindByName(name));
    }
    // Whether a second session reads the table from the catalog file.
    bool OtherSessionSees(const std::string& name) {
        auto& other = f.NewSession("Other");
        other.Login("Ann", "pw");
        TORXLocalDatabaseManager& second = f.Open(other);
        const bool found = second.Catalog().DefaultSchema()->BaseTables().FindByName(name) != nullptr;
        second.Close(true);
        f.Drop(other);
        return found;
    }
    // The session's log events with the error code, as (request code,
    // description), oldest first.
    std::vector<std::pair<std::int32_t, std::string>> Logged(std::int32_t errorCode) {
        std::vector<std::pair<std::int32_t, std::string>> found;
        ForEachLogEvent([&](const TORXLogEvent& e) {
            if (e.ErrorCode == errorCode) found.emplace_back(e.Function, e.Description);
        });
        return found;
    }
    // The descriptions of the session's log events, oldest first.
    std::vector<std::string> LogLines() {
        std::vector<std::string> lines;
        ForEachLogEvent([&](const TORXLogEvent& e) { lines.push_back(e.Description); });
        return lines;
    }
    void ForEachLogEvent(const std::function<void(const TORXLogEvent&)>& visit) {
        TORXLogManager& log = session.LogManager();
        log.BeginRead();
        TORXLogEvent e;
        for (bool more = log.ReadFirstEvent(e); more; more = log.ReadNextEvent(e)) visit(e);
        log.EndRead();
    }

    TEngineFixture f;
    TORXLocalSessionManager& session;
    TORXLocalDatabaseManager* db = nullptr;
    std::vector<std::string> messages;
    std::int32_t failCommits = 0;
};

}  // namespace halvo::testing
