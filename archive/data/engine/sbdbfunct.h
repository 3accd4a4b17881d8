// The archive's side of the link: the link keys and engine login it reads
// from its settings, and the small routines through which it configures its
// sessions and database components and asks the engine about, creates and
// drops databases. The fixed engine configuration itself, shared with the
// server, is in engineconfig/ (hlvengineconfig.h, included here).
//
// The link keys and the engine login are read here only, never logged,
// traced or shown.
//
// SQL built here quotes every name as the engine's SQL writer does (both
// kinds of quote doubled inside double quotes) and every value through
// `TORXEngine::QuoteSQLString`, so a name or value holding quotes can
// neither break nor extend a statement; a text without quotes is written
// unchanged.
//
// Errors: engine errors of the statements rise as EORXError; only
// `TableExists` swallows a failure to read the table list.
#pragma once

#include <cstdint>
#include <string>

#include "hlvengineconfig.h"

namespace halvo {

class TORXEngine;
class TORXSession;
class TORXDatabase;
class TORXQuery;

// The database component through which the archive reaches the engine's
// configuration database "Configuration".
inline constexpr char kConfigurationDatabaseName[] = "ConfigurationHalvo";

// The archive's link settings: HKEY_LOCAL_MACHINE
// "Software\Halvo\Halvo Doc Archive\3\", values "Link Signature" and
// "Link Encryption Password"; a missing or empty value keeps its default.
TsbLinkSettings ReadLinkSettings();

// The engine login the archive's session uses: HKEY_LOCAL_MACHINE
// "Software\Halvo\Halvo Doc Archive\3\", values "Engine Login User" and
// "Engine Login Password"; a missing or empty value keeps its default (the
// engine's first administrator "HalvoAdmin" and its first password). The
// values are only read here, never written, shown or logged.
struct TsbEngineLogin {
    std::string User;
    std::string Password;
};
TsbEngineLogin ReadEngineLogin();

// The updater the archive starts when the root data asks for a newer
// program: HKEY_LOCAL_MACHINE value "Updater Path" beside the link
// settings; missing or empty: "HalvoUpdate" in the folder of programPath.
std::string ReadUpdaterPath(const std::string& programPath);

// Disconnects the database component, then DatabaseName = Database = name
// and SessionName = sessionName.
void BindDatabase(TORXDatabase& database, const std::string& name, const std::string& sessionName);

// Whether the session lists the database, ignoring case.
bool DatabaseExists(TORXSession& session, const std::string& name);
// DatabaseExists of the name; the table and folder are not used.
bool DataExists(TORXSession& session, const std::string& name, const std::string& characteristicTable,
                const std::string& folder);
// The number of databases the session lists.
std::int32_t DatabaseCount(TORXSession& session);
// Whether the database's session lists the table (or view) in the
// component's Database, ignoring case; false when the list cannot be read.
bool TableExists(TORXDatabase& database, const std::string& tableName);

// CREATE DATABASE "name" PATH 'folder' through the session's database
// component "ConfigurationHalvo", unless the database exists.
void CreateDatabase(TORXSession& session, const std::string& name, const std::string& folder);
// DROP DATABASE "name" the same way, when the database exists.
void DropDatabase(TORXSession& session, const std::string& name);
// The "Path" of the database's row in the configuration's "Databases"
// table, read through "ConfigurationHalvo" of the named session; empty when
// there is no row.
std::string DatabasePath(const std::string& databaseName, const std::string& sessionName);
// Sets the query to Select COUNT('text') as "NumAppt" from "table", opens
// it and returns the count; the query stays open.
std::int32_t CountRecords(TORXQuery& query, const std::string& table, const std::string& text);

// A name in double quotes as the engine's SQL writer writes it.
std::string QuoteSQLName(const std::string& name);

}  // namespace halvo
