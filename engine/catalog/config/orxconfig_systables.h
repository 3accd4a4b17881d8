// System information tables: how a list's table definition (kept as data,
// TORXSystemTableDef) is applied to a real base table, the definitions of the
// tables whose lists come with later classes (databases, jobs, stores,
// triggers, routines, schemas), the item-less lists that exist only to define
// a table (their rows come from the owning manager's fill handler), and the
// configuration's log object with its lock ranges.
//
// Every such table: BlobBlockSize 64, MaxRowBufferSize 4096,
// MaxIndexBufferSize 8192, MaxBlobBufferSize 4096; the hidden "__RowID" at
// position 0, then the columns in order (a name column VarChar(n) with the
// case-insensitive flag, "Description"/"Attributes" CLOBs, Decimal columns
// of scale 2); plain indexes (type 0) named like their one column.
#pragma once

#include <cstdint>

#include "orxconfig_lockable.h"
#include "orxconfig_object.h"
#include "orxconfig_users.h"

namespace halvo {

class TORXBaseTable;

// The scale of every Decimal column of an information table.
constexpr std::int32_t kSystemTableDecimalScale = 2;

// Applies the definition to a table that holds only its "__RowID" column:
// storage settings, then the columns, then the indexes.
void ApplySystemTableDef(const TORXSystemTableDef& definition, TORXBaseTable& table);

// Definitions of tables whose lists arrive with their own classes.
extern const TORXSystemTableDef kDatabasesTableDef;
extern const TORXSystemTableDef kJobsTableDef;
extern const TORXSystemTableDef kStoresTableDef;
extern const TORXSystemTableDef kTriggerColumnsTableDef;
extern const TORXSystemTableDef kTriggersTableDef;
extern const TORXSystemTableDef kProceduresTableDef;
extern const TORXSystemTableDef kFunctionsTableDef;
extern const TORXSystemTableDef kSchemaTableDef;

// ---- lists without items ----------------------------------------------------------------------

// A list that only defines a table; it makes no items.
class TORXItemlessList : public TORXConfigObjects {
public:
    TORXItemlessList(TORXConfig* root, const TORXSystemTableDef& definition)
        : TORXConfigObjects(root), definition_(&definition) {}
    const TORXSystemTableDef* GetSystemTableDef() const override { return definition_; }

private:
    const TORXSystemTableDef* definition_;
};

// A privilege list that only defines a table.
class TORXPrivilegesTableList : public TORXPrivileges {
public:
    TORXPrivilegesTableList(TORXConfig* root, const TORXSystemTableDef& definition)
        : TORXPrivileges(root), definition_(&definition) {}
    const TORXSystemTableDef* GetSystemTableDef() const override { return definition_; }

private:
    const TORXSystemTableDef* definition_;
};

class TORXDatabasePrivileges : public TORXPrivilegesTableList {
public:
    explicit TORXDatabasePrivileges(TORXConfig* root);
};
class TORXStorePrivileges : public TORXPrivilegesTableList {
public:
    explicit TORXStorePrivileges(TORXConfig* root);
};
class TORXProcedurePrivileges : public TORXPrivilegesTableList {
public:
    explicit TORXProcedurePrivileges(TORXConfig* root);
};
class TORXFunctionPrivileges : public TORXPrivilegesTableList {
public:
    explicit TORXFunctionPrivileges(TORXConfig* root);
};

// The files of a store.
class TORXStoreFiles : public TORXPrivilegedConfigObjects {
public:
    explicit TORXStoreFiles(TORXConfig* root);
    const TORXSystemTableDef* GetSystemTableDef() const override;
};

class TORXLogEvents : public TORXItemlessList {
public:
    explicit TORXLogEvents(TORXConfig* root);
};
class TORXBackups : public TORXItemlessList {
public:
    explicit TORXBackups(TORXConfig* root);
};
class TORXServerSessions : public TORXItemlessList {
public:
    explicit TORXServerSessions(TORXConfig* root);
};
class TORXServerSessionLocks : public TORXItemlessList {
public:
    explicit TORXServerSessionLocks(TORXConfig* root);
};
class TORXServerStatistics : public TORXItemlessList {
public:
    explicit TORXServerStatistics(TORXConfig* root);
};
class TORXUpdates : public TORXItemlessList {
public:
    explicit TORXUpdates(TORXConfig* root);
};
class TORXProcedureParams : public TORXItemlessList {
public:
    explicit TORXProcedureParams(TORXConfig* root);
};
class TORXFunctionParams : public TORXItemlessList {
public:
    explicit TORXFunctionParams(TORXConfig* root);
};

// ---- the log ----------------------------------------------------------------------------------

// The configuration's log, handed to the log manager; it is locked for
// reading, writing and transactions in the configuration lock file.
class TORXLog : public TORXLockableConfigObject {
public:
    explicit TORXLog(TORXConfig* root) : TORXLockableConfigObject(root) {}
    std::string GetTypeName() const override { return "log"; }
    std::int64_t GetLockOffset(std::uint8_t type) const override;
    std::int64_t GetLockLength(std::uint8_t type) const override;
};

}  // namespace halvo
