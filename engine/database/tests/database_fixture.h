// How the database tests set up sessions: an engine whose configuration
// lies in a fresh folder, sessions connected to it, a user and a database
// entry added through the configuration file, stored tables created in a
// database's catalog, and rows written through the table managers.
//
//   TEngineFixture f;                        // engine, folder, user "Ann"/"pw"
//   TORXLocalSessionManager& s = f.NewSession("Main");
//   s.Login("Ann", "pw");
//   auto* db = static_cast<TORXLocalDatabaseManager*>(s.OpenDatabase("Sales", 1));
//   TORXBaseTable& t = CreateTable(*db, "Orders");      // ID Integer, Name Char(20)
//   InsertRows(*db, t, 3);
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orxconfig_catalog.h"
#include "orxconfig_column.h"
#include "orxconfig_lockmgr.h"
#include "orxconfig_routine.h"
#include "orxconfig_database.h"
#include "orxconfig_root.h"
#include "orxconfig_schema.h"
#include "orxconfig_table.h"
#include "orxconfigmgr.h"
#include "orxcursor.h"
#include "orxerror.h"
#include "orxexpr.h"
#include "orxlocaldb.h"
#include "orxlocalsession.h"
#include "orxrow.h"
#include "orxstmtmgr.h"
#include "orxtablemgr.h"

namespace halvo::testing {

struct TFolder {
    TFolder() {
        std::string templ = (std::filesystem::temp_directory_path() / "halvo-db-XXXXXX").string();
        if (mkdtemp(templ.data()) != nullptr) path = templ;
    }
    ~TFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

// A file's bytes as a program outside the engine reads and writes them.
inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::pair<std::int32_t, std::string> ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const EORXException& e) {
        return {e.ErrorCode(), e.ErrorMessage()};
    }
    return {0, ""};
}

class TEngineFixture {
public:
    explicit TEngineFixture(std::unique_ptr<TORXEngineManager> useEngine = TORXEngineManager::Create())
        : engine(std::move(useEngine)) {
        engine->Settings().SetConfigPath(folder.path);
        TORXLocalSessionManager& admin = NewSession("Setup");
        TORXConfigManager& m = admin.ConfigManager();
        m.StartUpdate();
        AddUser(admin.Config(), "Ann", "pw", true);
        AddUser(admin.Config(), "Bob", "pw", false);
        auto item = admin.Config().Databases().NewItemForOwner(nullptr);
        item->SetName("Sales");
        static_cast<TORXDatabaseContainer*>(item.get())->SetPath(folder.path + "/Sales");
        auto* entry = static_cast<TORXPrivilegedConfigObject*>(admin.Config().Databases().Add(std::move(item)));
        entry->GrantDefaultPrivileges();
        m.CommitUpdate();
        Drop(admin);
    }
    ~TEngineFixture() {
        for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) delete *it;
    }

    // The session copies the engine's settings as they are now.
    template <class T = TORXLocalSessionManager>
    T& NewSession(const std::string& name) {
        auto* session = new T(*engine, false, false);
        sessions.push_back(session);
        session->Connect("PC:1", name, "");
        return *session;
    }
    void Drop(TORXLocalSessionManager& session) {
        std::erase(sessions, &session);
        delete &session;
    }
    static void AddUser(TORXConfig& config, const std::string& name, const std::string& password, bool admin) {
        auto item = config.Users().NewItem();
        auto* user = static_cast<TORXUser*>(item.get());
        user->SetName(name);
        user->SetPassword(password);
        user->SetLockNumber(config.FreeUserLockNumber());
        config.Users().Add(std::move(item));
        user->GrantRole(config.SystemUser(), *config.PublicRole());
        if (admin) user->GrantRole(config.SystemUser(), *config.AdministratorsRole());
    }
    TORXLocalDatabaseManager& Open(TORXLocalSessionManager& session, std::int32_t mode = ltShared) {
        return *static_cast<TORXLocalDatabaseManager*>(session.OpenDatabase("Sales", mode));
    }

    TFolder folder;
    std::unique_ptr<TORXEngineManager> engine;
    std::vector<TORXLocalSessionManager*> sessions;
};

// A stored table "ID Integer, Name Char(20)" with a primary key on ID,
// written into the catalog file; define adds to the table before it is
// added (an index, say).
inline TORXBaseTable& CreateTable(TORXLocalDatabaseManager& db, const std::string& name,
                                  const std::function<void(TORXBaseTable&)>& define = {}) {
    TORXCatalogManager& m = db.CatalogManager();
    m.StartUpdate();
    TORXSchema& schema = *db.Catalog().DefaultSchema();
    auto item = schema.BaseTables().NewItemForOwner(nullptr);
    auto* table = static_cast<TORXBaseTable*>(item.get());
    table->SetName(name);
    table->AddRowIDColumn();
    for (auto [column, type, length] : {std::tuple{"ID", dtInteger, 0}, std::tuple{"Name", dtChar, 20}}) {
        auto c = table->Columns().NewItem();
        static_cast<TORXColumn*>(c.get())->SetName(column);
        static_cast<TORXColumn*>(c.get())->SetDataType(type);
        if (length != 0) static_cast<TORXColumn*>(c.get())->SetLength(length);
        table->Columns().Add(std::move(c));
    }
    if (define) define(*table);
    table->SetLockNumber(db.Catalog().FreeTableLockNumber());
    table->UpdateStructureChecksum();
    auto& added = *static_cast<TORXBaseTable*>(schema.BaseTables().Add(std::move(item)));
    added.GrantDefaultPrivileges();
    schema.RefreshTableLists();
    m.CommitUpdate();
    return added;
}

inline TORXBaseTable& FindTable(TORXLocalDatabaseManager& db, const std::string& name) {
    return *static_cast<TORXBaseTable*>(db.Catalog().DefaultSchema()->BaseTables().FindByName(name, true));
}

// Inserts rows with IDs first .. first + count - 1 through an open table
// manager.
inline void InsertRows(TORXTableManager& m, std::int32_t count, std::int32_t first = 1) {
    auto buffer = m.NewRowBuffer();
    TORXTableRowValues values(m, buffer.get());
    for (std::int32_t i = 0; i < count; ++i) {
        values.ResetValues();
        values.GetValue(1)->SetAsInteger(first + i);
        values.RowValue(1).SetModified(true);
        values.GetValue(2)->SetAsString("row " + std::to_string(first + i));
        values.RowValue(2).SetModified(true);
        std::int32_t row = 0, uc = 0, version = 0;
        m.InsertRow(values, row, false, uc, version);
    }
}

// The same through the table's manager, opened and closed again.
inline void InsertRows(TORXLocalDatabaseManager& db, TORXBaseTable& table, std::int32_t count,
                       std::int32_t first = 1) {
    auto& m = static_cast<TORXTableManager&>(db.TableManagers().OpenManager(table, ltShared));
    try {
        InsertRows(m, count, first);
    } catch (...) {
        m.Close(false, true);
        throw;
    }
    m.Close(false, true);
}

inline std::int32_t RowCount(TORXLocalDatabaseManager& db, TORXBaseTable& table) {
    auto& m = static_cast<TORXTableManager&>(db.TableManagers().OpenManager(table, ltShared));
    m.RefreshIfChanged(true);
    m.Unlock(ltRead);
    const std::int32_t count = m.GetRowCount();
    m.Close(false, true);
    return count;
}

// A procedure of the Default schema as CREATE PROCEDURE stores it, with its
// parameters read from its body.
inline void CreateProcedure(TORXLocalDatabaseManager& db, const std::string& name, const std::string& text) {
    TORXCatalogManager& m = db.CatalogManager();
    m.StartUpdate();
    TORXProcedures& procedures = db.Catalog().DefaultSchema()->Procedures();
    auto item = procedures.NewItemForOwner(nullptr);
    auto* routine = static_cast<TORXRoutine*>(item.get());
    routine->SetName(name);
    routine->Body().SetText(text);
    TORXExprParser parser;
    parser.SetSource(&routine->Body());
    TORXTokenTree node(parser.ParseProcedureBody(pfProcedureBody));
    routine->LoadParamsFromStatement(*node);
    routine->SetLockNumber(db.Catalog().FreeRoutineLockNumber());
    auto* added = static_cast<TORXRoutine*>(procedures.Add(std::move(item)));
    added->GrantDefaultPrivileges();
    m.CommitUpdate();
}

// Prepares, runs and frees one SQL statement of the database; a result
// cursor is closed unread.
inline void RunStatement(TORXLocalDatabaseManager& db, const std::string& sql) {
    TORXStatementManager* statement = db.PrepareStatementAt(sql, 0, 0);
    try {
        std::unique_ptr<TORXCursor> cursor(statement->Execute());
    } catch (...) {
        db.FreeStatement(statement);
        throw;
    }
    db.FreeStatement(statement);
}

// Whether any open file description holds a lock over the range of the
// file (seen as another process sees it).
inline bool RangeLocked(const std::string& file, std::int64_t offset, std::int64_t length) {
    const int fd = ::open(file.c_str(), O_RDWR);
    if (fd < 0) return false;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = offset;
    probe.l_len = length;
    const bool locked = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

}  // namespace halvo::testing
