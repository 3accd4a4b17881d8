// Tables whose rows the local engine builds: the 26 system tables of a
// session's "Configuration" database and the 21 information tables of every
// other database. One table of kinds (the list class that defines the
// table, its fill, administrators-only and refill-on-every-refresh) drives
// both; the session makes and fills the first, the database manager the
// second.
//
// Rules the code keeps (cited as filled tables S1 ...):
//   S1 A fill runs as the System user inside one write of the table: it
//      empties the table, inserts every row and ends the write; a failure
//      cancels the write, leaves the table unfilled and goes on to the
//      reader. The rows are those the session's own user may see.
//   S2 A table is filled when it is read while unfilled, and again at every
//      forced refresh when it refills on every refresh. Before a forced
//      refresh of a filled table its source catches up (the configuration
//      or the catalog is read again under its Read lock), which marks the
//      tables unfilled when it changed. A new statement's open of the table
//      and every later execution's change check are forced refreshes, so a
//      statement reads what other processes wrote before it ran.
//   S3 Login, logout and every configuration or catalog load or write mark
//      the tables of the session unfilled: rows filled for one user are
//      never served to another.
//   S4 A value longer than its column is stored as NULL and logged once per
//      fill as a Warning; a fill never fails on a long value.
//
// Ownership: the kinds are constant data; a fill borrows the session, the
// database, the table manager and the user for its length.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

namespace halvo {

class TORXCatalog;
class TORXConfig;
class TORXExecutionFactory;
class TORXLocalDatabaseManager;
class TORXLocalSessionManager;
class TORXMemoryStream;
class TORXPrivilegedConfigObject;
class TORXTableManager;
class TORXTableRowValues;
class TORXUser;
struct TORXSystemTableDef;

// The rows of one fill: a row buffer of the table with its values, set by
// column name; Insert writes the row through the table manager.
class TORXSystemTableRows {
public:
    TORXSystemTableRows(TORXLocalSessionManager& session, TORXTableManager& manager);
    ~TORXSystemTableRows();
    TORXSystemTableRows(const TORXSystemTableRows&) = delete;
    TORXSystemTableRows& operator=(const TORXSystemTableRows&) = delete;

    // Starts a row: every value NULL.
    void New();
    // Text values; TextIfAny leaves an empty text NULL (filled tables S4 for both).
    void Text(const char* column, const std::string& value);
    void TextIfAny(const char* column, const std::string& value);
    void Integer(const char* column, std::int32_t value);
    void BigInt(const char* column, std::int64_t value);
    void Boolean(const char* column, bool value);
    // A Decimal from its value scaled by 10,000.
    void Decimal(const char* column, std::int64_t scaled);
    void Timestamp(const char* column, std::int64_t value);
    void Date(const char* column, std::int32_t value);
    void Time(const char* column, std::int32_t value);
    void Insert();
    std::int32_t RowsInserted() const { return inserted_; }

private:
    std::int32_t Position(const char* column) const;
    // The value of the column, marked modified and not NULL by the setter.
    void Set(const char* column, const std::function<void(std::int32_t)>& store);

    TORXLocalSessionManager& session_;
    TORXTableManager& manager_;
    std::unique_ptr<TORXMemoryStream> buffer_;
    std::unique_ptr<TORXTableRowValues> values_;
    std::unordered_map<std::string, std::int32_t> positions_;
    mutable std::unordered_map<const char*, std::int32_t> literalPositions_;
    std::int32_t inserted_ = 0;
    bool warned_ = false;
};

// What a fill works with. User is the session's own user (the rows it may
// see), not the System user the rows are written as.
struct TORXSystemTableFill {
    TORXLocalSessionManager& Session;
    TORXLocalDatabaseManager& Database;
    TORXSystemTableRows& Rows;
    TORXUser* User;
    bool Administrator;
};

using TORXSystemTableFillProc = void (*)(TORXSystemTableFill& fill);

enum class TORXSystemTableHome : std::uint8_t { Configuration, Information };

// One kind of table: where it lives, the definition its list class gives
// (name, columns, indexes), its fill and its two flags.
struct TORXSystemTableKind {
    TORXSystemTableHome Home;
    const TORXSystemTableDef* (*Definition)(TORXConfig& config, TORXCatalog* catalog);
    TORXSystemTableFillProc Fill;
    bool AdminOnly;
    bool Refill;
};

// The 47 kinds: the configuration's 26 then the information schema's 21,
// each group in creation order.
std::span<const TORXSystemTableKind> SystemTableKinds();

// The fills of the information tables (orxlocaldb_info*.cpp).
namespace infotables {
void FillDependencies(TORXSystemTableFill& fill);
void FillTables(TORXSystemTableFill& fill);
void FillTemporaryTables(TORXSystemTableFill& fill);
void FillTablePrivileges(TORXSystemTableFill& fill);
void FillTableColumns(TORXSystemTableFill& fill);
void FillConstraints(TORXSystemTableFill& fill);
void FillConstraintColumns(TORXSystemTableFill& fill);
void FillIndexes(TORXSystemTableFill& fill);
void FillIndexColumns(TORXSystemTableFill& fill);
void FillTriggers(TORXSystemTableFill& fill);
void FillTriggerColumns(TORXSystemTableFill& fill);
void FillViews(TORXSystemTableFill& fill);
void FillTemporaryViews(TORXSystemTableFill& fill);
void FillViewPrivileges(TORXSystemTableFill& fill);
void FillViewColumns(TORXSystemTableFill& fill);
void FillProcedures(TORXSystemTableFill& fill);
void FillProcedurePrivileges(TORXSystemTableFill& fill);
void FillProcedureParams(TORXSystemTableFill& fill);
void FillFunctions(TORXSystemTableFill& fill);
void FillFunctionPrivileges(TORXSystemTableFill& fill);
void FillFunctionParams(TORXSystemTableFill& fill);
// Type, Collation, Length, Precision and Scale of a column, parameter or
// function result; integer types carry their scale unless withIntegerScale
// is off.
void TypeValues(TORXSystemTableFill& fill, std::int32_t type, std::int32_t subType, std::int32_t length,
                std::int32_t scale, std::int32_t collation, bool withIntegerScale);
// "Unknown", "In", "Out", "InOut"; empty for another mode.
const char* ParamModeName(std::int32_t mode);
}  // namespace infotables

// The fills of the tables of the engine's state (orxlocalsession_state.cpp).
namespace statetables {
// Hits over hits and misses as a Decimal (scaled by 10,000) rounded to two
// places; 0 when there were none.
std::int64_t HitRatio(std::int64_t hits, std::int64_t misses);
void FillMigratorParams(TORXSystemTableFill& fill);
void FillMigratorTables(TORXSystemTableFill& fill);
void FillMigratorViews(TORXSystemTableFill& fill);
void FillMigratorFunctions(TORXSystemTableFill& fill);
void FillMigratorProcedures(TORXSystemTableFill& fill);
void FillLogEvents(TORXSystemTableFill& fill);
// The three store tables list nothing once the store setting names a
// store the session's user may no longer see.
void FillBackups(TORXSystemTableFill& fill);
void FillUpdates(TORXSystemTableFill& fill);
void FillFiles(TORXSystemTableFill& fill);
// The three server tables stay empty on an engine that serves no clients.
void FillServerSessions(TORXSystemTableFill& fill);
void FillServerSessionLocks(TORXSystemTableFill& fill);
void FillServerStatistics(TORXSystemTableFill& fill);
}  // namespace statetables

// Whether the fill's user may see the object (administrators see all).
bool VisibleTo(TORXSystemTableFill& fill, TORXPrivilegedConfigObject& object);
// One row per grant on the object that the fill's user may see: the
// grantee still exists and, unless the user is an administrator, is the
// user or a role the user holds directly.
void AddPrivilegeRows(TORXSystemTableFill& fill, TORXPrivilegedConfigObject& object);

// The execution layer's factory that refills these tables; it keeps no
// state, so one serves every session.
TORXExecutionFactory& LocalSessionExecutionFactory();

// Runs one fill of the table under filled tables S1; the caller marks it filled.
void RunSystemTableFill(TORXLocalSessionManager& session, TORXLocalDatabaseManager& database,
                        TORXTableManager& manager, TORXSystemTableFillProc fill);

}  // namespace halvo
