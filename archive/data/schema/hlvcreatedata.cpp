// Definition texts, index statements, and the creation of tables, the root
// database and data sets.
#include "hlvcreatedata.h"

#include <QCoreApplication>

#include <algorithm>
#include <memory>

#include "hlvcreatedata_schema.h"
#include "orxcomps_database.h"
#include "orxcomps_engine.h"
#include "orxcomps_session.h"
#include "orxstring_collate.h"
#include "reporttable.h"
#include "sbdbfunct.h"
#include "sbprogress.h"
#include "sbquery.h"

namespace halvo {

namespace {

constexpr char kSettingsDescription[] = "Contains List of Datasets";

std::string RevokePublicText(const std::string& tableName) {
    return "REVOKE ALL PRIVILEGES ON TABLE " + QuoteSQLName(tableName) + " FROM \"Public\"";
}

void ProcessEvents() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
}

// A query of this module: bound to the component's session and database
// and to nothing else (no automatic binding).
std::unique_ptr<tSBquery> BoundQuery(const TORXDatabase& database) {
    auto query = std::make_unique<tSBquery>();
    query->SetAutoGetSessionandDB(false);
    query->SetSessionName(database.SessionName());
    query->SetDatabaseName(database.DatabaseName());
    query->SQL().Clear();
    return query;
}

// Opens a live result on the table and appends one row per list of field
// values.
void SeedRows(tSBquery& query, const std::string& table,
              const std::vector<std::vector<std::pair<const char*, std::string>>>& rows) {
    query.Close();
    query.SQL().Clear();
    query.SetRequestSensitive(true);
    query.SetSQL("Select * from " + QuoteSQLName(table));
    query.Open();
    for (const auto& row : rows) {
        query.Append();
        for (const auto& [field, value] : row) query.FieldByName(field).SetAsString(value);
        query.Post();
    }
}

// The first rows of a table just created, by name ignoring case.
void SeedTable(tSBquery& query, const std::string& tableName) {
    if (SameTextNoCase(tableName, "Settings")) {
        SeedRows(query, "Settings",
                 {{{"Setting", "Current Minor Version"}, {"Value", std::to_string(kProgramMinorVersion)}},
                  {{"Setting", "Data Version"}, {"Value", std::to_string(kDataVersion)}}});
    } else if (SameTextNoCase(tableName, "User")) {
        SeedRows(query, "User",
                 {{{"User Code", "Administrator"},
                   {"Description", "Default Administrator"},
                   {"Password", ""},
                   {"Group", "Administrators"}}});
    } else if (SameTextNoCase(tableName, "Group")) {
        SeedRows(query, "Group", {{{"Group", "Administrators"}}});
    }
}

// Drops the database when this call created it; the component is closed
// first so that the engine has no user of it. Failures are swallowed: the
// caller answers false either way.
void DropCreated(TORXDatabase& database, TORXSession& session, const std::string& name, bool created) {
    if (!created) return;
    try {
        database.Close();
        DropDatabase(session, name);
    } catch (...) {
    }
}

TORXSession& SessionOf(TORXDatabase& database) {
    if (TORXSession* session = database.Session()) return *session;
    return TORXSession::SessionByName(database.SessionName());
}

// Closes the progress window however the creation ends.
struct TProgressGuard {
    ~TProgressGuard() {
        try {
            CloseProgress();
        } catch (...) {
        }
    }
};

}  // namespace

void DataSetTableList(std::vector<std::string>& list) {
    for (const char* name : {"rbField", "rbFolder", "rbFolderNumber", "rbItem", "rbItemNumber", "rbJoin", "rbTable"})
        list.emplace_back(name);
    for (const char* name : {"User", "Group", "Practice", "Settings", "Permission", "Category"})
        list.emplace_back(name);
    list.emplace_back("DocumentNumber");
    // One page-image table per number from 1 up to, not including, 2.
    for (int number = 1; number < 2; ++number) list.push_back("DocumentImage" + std::to_string(number));
    list.emplace_back("Document");
    for (int i = 1; i <= 5; ++i) list.push_back("String" + std::to_string(i));
    for (int i = 1; i <= 3; ++i) list.push_back("Integer" + std::to_string(i));
    list.emplace_back("ScanSettings");
}

void AddAuditColumns(TORXQuery& query, bool withInactive) {
    dbfw::Strings& sql = query.SQL();
    if (withInactive) sql.Add("\"Inactive\" BOOLEAN DEFAULT FALSE NOT NULL,");
    sql.Add("\"User Created Code\" VARCHAR(15) COLLATE \"ANSI_CI\",");
    sql.Add("\"User Modified Code\" VARCHAR(15) COLLATE \"ANSI_CI\",");
    sql.Add("\"Date Created\" TIMESTAMP,");
    sql.Add("\"Date Modified\" TIMESTAMP");
}

void TableDefinition(const std::string& tableName, TORXQuery* query, std::vector<std::string>* indexList,
                     std::vector<std::string>* keyList, bool build) {
    const TTableSchema* table = FindTableSchema(tableName);
    if (keyList != nullptr && table != nullptr && table->hasKeyList) *keyList = table->keyFields;
    if (query == nullptr) return;
    dbfw::Strings& sql = query->SQL();
    sql.BeginUpdate();
    sql.Add("CREATE TABLE " + QuoteSQLName(tableName));
    sql.Add("(");
    if (build && table != nullptr) {
        for (std::size_t i = 0; i < table->columnLines.size(); ++i) {
            // Every column line but the last of the whole list ends with a
            // comma; audit lines follow all but the counter tables.
            const bool last = table->counter && i + 1 == table->columnLines.size();
            sql.Add(table->columnLines[i] + (last ? "" : ","));
        }
        if (!table->counter) AddAuditColumns(*query, table->withInactive);
        sql.Add(")");
        const bool settings = SameTextNoCase(table->name, "Settings");
        sql.Add("DESCRIPTION " + TORXEngine::QuoteSQLString(settings ? kSettingsDescription : tableName));
    }
    sql.EndUpdate();
    if (build && table != nullptr && !table->counter && indexList != nullptr)
        IndexStatements(sql.Lines(), *indexList, tableName);
}

void IndexStatements(const std::vector<std::string>& lines, std::vector<std::string>& indexList,
                     const std::string& tableName) {
    const std::size_t n = lines.size();
    if (n < 5) return;
    for (std::size_t i = 2; i <= n - 3; ++i) {
        const std::string& line = lines[i];
        if (line.size() <= 3) continue;
        const std::string rest = line.substr(1);
        const std::size_t quote = rest.find('"');
        if (quote == std::string::npos) continue;
        const std::string column = rest.substr(0, quote);
        const std::string typeWord = quote + 2 < rest.size() ? rest.substr(quote + 2, 4) : std::string();
        if (column.empty() || SameTextNoCase(typeWord, "clob") || SameTextNoCase(typeWord, "blob")) continue;
        for (const char* direction : {"ASC", "DESC"}) {
            const std::string index = column + " " + direction;
            indexList.push_back("CREATE INDEX " + QuoteSQLName(index) + " ON " + QuoteSQLName(tableName) + " (" +
                                QuoteSQLName(column) + " " + direction + ") DESCRIPTION " +
                                TORXEngine::QuoteSQLString(index));
        }
    }
}

bool CreateTableByName(const std::string& tableName, TORXDatabase& database) {
    if (TableExists(database, tableName)) {
        // A table made earlier may still hold Public's privileges (made
        // before its creation revoked them, or a revocation that failed).
        try {
            RevokePublicTableRights(database, tableName);
            return true;
        } catch (...) {
            return false;
        }
    }
    bool complete = false;
    try {
        std::unique_ptr<tSBquery> statement = BoundQuery(database);
        std::unique_ptr<tSBquery> indexQuery = BoundQuery(database);
        std::vector<std::string> indexList;
        TableDefinition(tableName, statement.get(), &indexList, nullptr, true);
        statement->ExecuteStatement();
        for (const std::string& index : indexList) {
            indexQuery->SQL().Clear();
            indexQuery->SetSQL(index);
            indexQuery->ExecuteStatement();
        }
        SeedTable(*statement, tableName);
        statement->Close();
        RevokePublicTableRights(database, tableName);
        complete = true;
    } catch (...) {
        // The table's work stops at the failing step; the caller learns it
        // from the result.
    }
    StepProgress();
    return complete;
}

namespace {

// Revokes Public's rights on each of the tables of the session's database,
// one statement each.
void RevokePublicOn(const std::string& sessionName, const std::string& databaseName,
                    const std::vector<std::string>& tableNames) {
    for (const std::string& name : tableNames) {
        tSBquery statement;
        statement.SetAutoGetSessionandDB(false);
        statement.SetSessionName(sessionName);
        statement.SetDatabaseName(databaseName);
        statement.SetSQL(RevokePublicText(name));
        statement.ExecuteStatement();
        statement.Close();
    }
}

}  // namespace

void RevokePublicTableRights(TORXDatabase& database, const std::string& tableName) {
    RevokePublicOn(database.SessionName(), database.DatabaseName(), {tableName});
}

void RevokePublicRights(const std::string& sessionName, const std::string& databaseName) {
    std::vector<std::string> names;
    TORXSession::SessionByName(sessionName).GetTableNames(databaseName, names);
    RevokePublicOn(sessionName, databaseName, names);
}

void RevokeRemainingPublicRights(const std::string& sessionName, const std::string& databaseName) {
    std::vector<std::string> names;
    {
        tSBquery held;
        held.SetAutoGetSessionandDB(false);
        held.SetSessionName(sessionName);
        held.SetDatabaseName(databaseName);
        held.SetSQL("SELECT \"Name\" FROM Information.TablePrivileges WHERE \"GrantedTo\" = 'Public'");
        held.Open();
        for (held.First(); !held.Eof(); held.Next()) {
            const std::string name = held.FieldByName("Name").AsString();
            if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return SameTextNoCase(n, name); }))
                names.push_back(name);
        }
        held.Close();
    }
    RevokePublicOn(sessionName, databaseName, names);
}

bool CreateRootData(TORXDatabase& rootDatabase, const std::string& databaseName, const std::string& folder) {
    TORXSession& session = SessionOf(rootDatabase);
    const bool existed = DatabaseExists(session, databaseName);
    CreateDatabase(session, databaseName, folder);
    bool complete = CreateTableByName("DataSets", rootDatabase);
    complete = CreateTableByName("Settings", rootDatabase) && complete;
    if (!complete) DropCreated(rootDatabase, session, databaseName, !existed);
    return complete;
}

bool CreateDataSet(TORXDatabase& database, TORXSession& session, const std::string& dataSetName,
                   const std::string& folder) {
    bool created = false;
    bool complete = false;
    try {
        const bool existed = DatabaseExists(session, dataSetName);
        CreateDatabase(session, dataSetName, folder);
        created = !existed;
        std::vector<std::string> tables;
        DataSetTableList(tables);
        {
            TProgressGuard closeProgress;
            // Nothing consults an abort here, so no Abort button is shown.
            ShowProgress(kCreatingDataText, "", "", static_cast<std::int32_t>(tables.size()) + 2, nullptr, false);
            complete = true;
            for (const std::string& table : tables) complete = CreateTableByName(table, database) && complete;
            if (complete) {
                StepProgress();
                // A dictionary that cannot be filled does not fail the data
                // set: nothing in the program reads it.
                FillReportDictionary(nullptr, database.SessionName(), dataSetName);
                StepProgress();
                FinishProgress();
                ProcessEvents();
            }
        }
    } catch (...) {
        complete = false;
    }
    if (!complete) DropCreated(database, session, dataSetName, created);
    return complete;
}

}  // namespace halvo
