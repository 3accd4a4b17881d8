// The archive's settings of its link and login, and the database helpers.
#include "sbdbfunct.h"

#include <algorithm>
#include <vector>

#include "orxcomps_database.h"
#include "orxcomps_engine.h"
#include "orxcomps_session.h"
#include "orxconfig_settings.h"
#include "orxenginemgr.h"
#include "orxstring_collate.h"
#include "orxstring_text.h"
#include "sbquery.h"
#include "sbregistry.h"

namespace halvo {

namespace {

// A value of the archive's HKEY_LOCAL_MACHINE key; missing or empty keeps
// the default.
void ReadMachineValue(const std::string& name, std::string& value) {
    // On entry value holds the default. The registry text goes into a separate string first, so an
    // empty entry cannot wipe that default.
    const std::string key = std::string(kArchiveRegistryKey);
    if (!RegistryValueExists(key, name, HKEY_LOCAL_MACHINE)) return;
    std::string read;
    ReadRegistryString(key, name, HKEY_LOCAL_MACHINE, read);
    if (!read.empty()) value = read;
}

bool ListHolds(const std::vector<std::string>& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& listed) { return SameTextNoCase(listed, name); });
}

// Runs one statement without a result through a temporary query of the
// session on the configuration database component.
void ExecuteOnConfiguration(TORXSession& session, const std::string& sql) {
    tSBquery query;
    // Automatic binding is switched off so that the process-wide current names cannot replace the
    // session and database names set next.
    query.SetAutoGetSessionandDB(false);
    query.SetSessionName(session.SessionName());
    query.SetDatabaseName(kConfigurationDatabaseName);
    query.SetSQL(sql);
    query.ExecuteStatement();
}

}  // namespace

// Both kinds of quote are doubled before the outer pair is added: Year's "A" becomes "Year''s
// ""A""". Use it for names only; values go through QuoteSQLString.
std::string QuoteSQLName(const std::string& name) {
    return "\"" + DoubleChar('"', DoubleChar('\'', name)) + "\"";
}

TsbLinkSettings ReadLinkSettings() {
    TsbLinkSettings link;
    ReadMachineValue("Link Signature", link.Signature);
    ReadMachineValue("Link Encryption Password", link.EncryptionPassword);
    return link;
}

TsbEngineLogin ReadEngineLogin() {
    // Each half is replaced on its own: a key that holds only a user name is paired with the
    // default password.
    TsbEngineLogin login{"HalvoAdmin", DefaultAdministratorPassword};
    ReadMachineValue("Engine Login User", login.User);
    ReadMachineValue("Engine Login Password", login.Password);
    return login;
}

std::string ReadUpdaterPath(const std::string& programPath) {
    // The name is appended without a separator, so the folder text has to end in one.
    std::string path = FolderOf(programPath) + "HalvoUpdate";
    ReadMachineValue("Updater Path", path);
    return path;
}

void BindDatabase(TORXDatabase& database, const std::string& name, const std::string& sessionName) {
    // The connection is dropped before the names change, and it is not opened again here; the
    // caller connects when it is ready.
    database.SetConnected(false);
    database.SetDatabaseName(name);
    database.SetDatabase(name);
    database.SetSessionName(sessionName);
}

bool DatabaseExists(TORXSession& session, const std::string& name) {
    std::vector<std::string> names;
    session.GetDatabaseNames(names);
    return ListHolds(names, name);
}

bool DataExists(TORXSession& session, const std::string& name, const std::string& /*characteristicTable*/,
                const std::string& /*folder*/) {
    return DatabaseExists(session, name);
}

std::int32_t DatabaseCount(TORXSession& session) {
    std::vector<std::string> names;
    session.GetDatabaseNames(names);
    return static_cast<std::int32_t>(names.size());
}

bool TableExists(TORXDatabase& database, const std::string& tableName) {
    TORXSession* session = database.Session();
    // A component without a session cannot list tables, so it answers false and does not raise.
    if (session == nullptr) return false;
    std::vector<std::string> names;
    try {
        session->GetTableNames(database.DatabaseName(), names);
    } catch (...) {
        // Any failure looks the same as a missing table. Callers must not take false as proof that
        // the table is absent.
        return false;
    }
    return ListHolds(names, tableName);
}

void CreateDatabase(TORXSession& session, const std::string& name, const std::string& folder) {
    // An existing database is left as it is, and the folder is not compared with its actual path.
    // DatabasePath tells where it really lies.
    if (DatabaseExists(session, name)) return;
    ExecuteOnConfiguration(session,
                           "CREATE DATABASE " + QuoteSQLName(name) + " PATH " + TORXEngine::QuoteSQLString(folder));
}

void DropDatabase(TORXSession& session, const std::string& name) {
    if (!DatabaseExists(session, name)) return;
    ExecuteOnConfiguration(session, "DROP DATABASE " + QuoteSQLName(name));
}

std::string DatabasePath(const std::string& databaseName, const std::string& sessionName) {
    // The query is local and closes on return, so the path is handed back as a string of its own.
    // Automatic binding is off here for the same reason as in ExecuteOnConfiguration.
    tSBquery query;
    query.SetAutoGetSessionandDB(false);
    query.SetSessionName(sessionName);
    query.SetDatabaseName(kConfigurationDatabaseName);
    query.SetSQL("Select * from \"Databases\" where \"Name\"=" + TORXEngine::QuoteSQLString(databaseName));
    query.Open();
    // Emptiness is tested before the field is read, so an unknown database gives an empty text and
    // no read without a row.
    return query.IsEmpty() ? std::string() : query.FieldByName("Path").AsString();
}

std::int32_t CountRecords(TORXQuery& query, const std::string& table, const std::string& text) {
    // The text is sent as a quoted literal, so even a column's name is counted as a constant and
    // not as that column. The alias must match the name read back below.
    query.SetSQL("Select COUNT(" + TORXEngine::QuoteSQLString(text) + ") as \"NumAppt\" from " + QuoteSQLName(table));
    query.Open();
    return query.FieldByName("NumAppt").AsInteger();
}

}  // namespace halvo
