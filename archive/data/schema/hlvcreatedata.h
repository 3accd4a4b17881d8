// Creating the archive's databases on the server: the root database with
// its two tables, a whole data set (25 tables, their indexes, first rows
// and the report dictionary) behind the progress window, and single tables
// on request (the next page-image table).
//
// Every definition comes from `TableDefinition`, which turns a table name
// into the CREATE TABLE text (one line per column, the audit columns last),
// the table's index statements (two single-column indexes, " ASC" and
// " DESC", per column that is not a large object) and its key-field list.
// The schema itself is the table of definitions in
// hlvcreatedata_schema.cpp.
//
// Statements run through `tSBquery` with ExecuteStatement on the database
// component they are given; the queries of this module never take the
// automatic binding to the data set that is open, so rows seeded while
// another data set is open still land in the database being created.
//
// Failure: a table whose CREATE TABLE, CREATE INDEX or seed row fails is
// reported as not complete; `CreateDataSet` and `CreateRootData` then
// answer false and drop the database when they created it in that call
// (never one that existed before), so the next attempt creates it whole.
// User-interface thread only.
#pragma once

#include <string>
#include <vector>

namespace halvo {

class TORXDatabase;
class TORXQuery;
class TORXSession;

// The root database of an installation.
inline constexpr char kRootDatabaseName[] = "Halvo Document Data Manager";
// The progress text while a data set is created.
inline constexpr char kCreatingDataText[] = "Creating data. Please Wait";
// The program's minor version, written as "Current Minor Version".
inline constexpr int kProgramMinorVersion = 20;
// The data version written as "Data Version".
inline constexpr int kDataVersion = 2;

// Appends the 25 table names of a data set, in creation order.
void DataSetTableList(std::vector<std::string>& list);

// The definition of a table name (compared ignoring case; any name that
// contains "DocumentImage" gets the page-image definition):
//   - query given: appends `CREATE TABLE "<name>"` and `(` to its SQL
//     lines, even for a name it does not know;
//   - build set (and a query given): then the column lines, the audit
//     lines, `)` and `DESCRIPTION '<name>'` ("Contains List of Datasets"
//     for "Settings"), and, except for counter tables and when an index
//     list is given, the index statements through IndexStatements;
//   - key list given and the table has a key-field list: the list is
//     cleared and filled with the key fields; otherwise it is left as it
//     was.
// An unknown name builds nothing beyond the first two lines.
void TableDefinition(const std::string& tableName, TORXQuery* query, std::vector<std::string>* indexList,
                     std::vector<std::string>* keyList, bool build);

// Appends to the index list two statements per column line of a finished
// definition (lines 2 .. n-3): `CREATE INDEX "<c> ASC" ON "<table>" ("<c>"
// ASC) DESCRIPTION '<c> ASC'` and the same with DESC. Nothing for fewer
// than 5 lines; a line of 3 characters or fewer, a line without a closing
// quote and a CLOB or BLOB column (type word compared ignoring case) give
// nothing.
void IndexStatements(const std::vector<std::string>& lines, std::vector<std::string>& indexList,
                     const std::string& tableName);

// Appends the audit column lines to the query's SQL lines: "Inactive" first
// when asked, then "User Created Code", "User Modified Code", "Date
// Created" and "Date Modified" (the last without a comma).
void AddAuditColumns(TORXQuery& query, bool withInactive);

// Creates the table in the component's database, unless it exists: CREATE
// TABLE, its index statements in order, the first rows of "Settings",
// "User" and "Group", and the revocation of "Public"'s privileges on it. A
// table that exists only gets the revocation. Raises nothing; answers
// whether the table is complete (for a table that exists: whether the
// revocation succeeded). Each table it tries to create steps the progress
// once, also when it fails; a table that exists does not.
bool CreateTableByName(const std::string& tableName, TORXDatabase& database);

// The archive reads and writes its tables only as the engine's
// administrator and checks its users' rights itself, so the engine logins
// of its users hold no privilege on its tables: REVOKE ALL PRIVILEGES ON
// TABLE "<table>" FROM "Public" (the administrators keep all). Errors rise.
void RevokePublicTableRights(TORXDatabase& database, const std::string& tableName);
// The same for every table of the named database through the named
// session; revoking again changes nothing (a data set made before the
// revocation existed gets it when Security Setup is opened).
void RevokePublicRights(const std::string& sessionName, const std::string& databaseName);
// The same for only the tables of the named database on which "Public"
// still holds a privilege (its Information.TablePrivileges): one query
// when none remain, as after the first run. Run when an administrator
// opens a data set. Errors rise.
void RevokeRemainingPublicRights(const std::string& sessionName, const std::string& databaseName);

// Creates the root database of the name in the folder through the
// component's session, then "DataSets" and "Settings" against the
// component. An error creating the database rises unchanged. A table that
// does not complete gives false, and the database is dropped when this
// call created it.
bool CreateRootData(TORXDatabase& rootDatabase, const std::string& databaseName, const std::string& folder);

// Creates the data set's database in the folder, its 25 tables and the
// report dictionary, behind the progress window ("Creating data. Please
// Wait", maximum 27: one step per table created, one before and one after
// the dictionary, then the maximum). False when any step raised or a table
// did not complete; the database is then dropped when this call created
// it. A failing dictionary fill does not fail the creation.
bool CreateDataSet(TORXDatabase& database, TORXSession& session, const std::string& dataSetName,
                   const std::string& folder);

}  // namespace halvo
