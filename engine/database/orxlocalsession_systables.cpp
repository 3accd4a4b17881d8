// The tables whose rows the local engine builds: the table of kinds, the rows
// of a fill, the fill frame (filled tables S1), and the session's system tables
// of the configuration: creation, refresh (filled tables S2), the marks (filled
// tables S3) and the fills of the tables that mirror the configuration.
#include "orxlocalsession_systables.h"

#include <algorithm>

#include "orxconfig_catalog.h"
#include "orxconfig_database.h"
#include "orxconfig_datatypes.h"
#include "orxconfig_expr.h"
#include "orxconfig_job.h"
#include "orxconfig_modules.h"
#include "orxconfig_root.h"
#include "orxconfig_routine.h"
#include "orxconfig_schema.h"
#include "orxconfig_store.h"
#include "orxconfig_systables.h"
#include "orxconfig_table.h"
#include "orxconfig_trigger.h"
#include "orxconfig_users.h"
#include "orxconfig_view.h"
#include "orxconfigmgr.h"
#include "orxerror.h"
#include "orxexec_factory.h"
#include "orxlocaldb.h"
#include "orxlocalsession.h"
#include "orxlogmgr.h"
#include "orxschemamgr.h"
#include "orxstring_collate.h"
#include "orxtablemgr.h"
#include "orxtype.h"
#include "orxvtablemgr.h"

namespace halvo {

// ---------------------------------------------------------------------------
// The rows of a fill

TORXSystemTableRows::TORXSystemTableRows(TORXLocalSessionManager& session, TORXTableManager& manager)
    : session_(session), manager_(manager), buffer_(manager.NewRowBuffer()),
      values_(std::make_unique<TORXTableRowValues>(manager, buffer_.get())) {
    // Indexes the columns by name once per fill, so a fill can name its columns in any order. The
    // positions are fixed from here on, so the table's columns must not change while this object
    // is in use.
    TORXColumns& columns = manager.BaseTable().Columns();
    for (std::int32_t i = 0; i < columns.Count(); ++i) positions_.emplace(columns.Column(i)->Name(), i);
}

TORXSystemTableRows::~TORXSystemTableRows() = default;

// Looks a column up in two steps: by the address of the name, then by its text. The address is
// remembered after the first hit, so callers must pass string literals or other text that stays
// unchanged at its address. A reused character buffer would get the position of the name it held
// earlier.
std::int32_t TORXSystemTableRows::Position(const char* column) const {
    // The fills pass literals: a name's address finds it again without
    // hashing the text.
    auto known = literalPositions_.find(column);
    if (known != literalPositions_.end()) return known->second;
    auto found = positions_.find(column);
    // A name missing from the table means that the fill and the table's definition disagree. It
    // raises and so ends the whole fill, instead of leaving a column silently empty.
    if (found == positions_.end())
        RaiseEngineError(100, "There is an error in the metadata for the table " + manager_.BaseTable().Name() +
                                  " (The column " + column + " does not exist)");
    literalPositions_.emplace(column, found->second);
    return found->second;
}

// The same buffer serves each row of the fill. Starting from NULLs keeps a value of the previous
// row from showing in a column the current row does not set.
void TORXSystemTableRows::New() { values_->SetAllNull(); }

// Stores the value first and marks the column as modified afterwards, so a conversion that raises
// leaves the mark untouched. The typed setters below go through here; Text does the same steps
// itself because it may decide to store nothing.
void TORXSystemTableRows::Set(const char* column, const std::function<void(std::int32_t)>& store) {
    const std::int32_t position = Position(column);
    store(position);
    values_->RowValue(position).SetModified(true);
}

// Checks the length before storing. With a column of length 40, a value of 41 bytes is left NULL
// and one of 40 is stored. The check applies to dtChar columns with a positive length; for others
// the value goes straight to SetAsString. The size counted is that of the std::string, in bytes.
void TORXSystemTableRows::Text(const char* column, const std::string& value) {
    const std::int32_t position = Position(column);
    const TORXColumn& definition = *manager_.BaseTable().Columns().Column(position);
    // filled tables S4: a value its column cannot hold stays NULL, logged once
    // per fill.
    if (definition.DataType() == dtChar && definition.Length() > 0 &&
        static_cast<std::int32_t>(value.size()) > definition.Length()) {
        if (!warned_) {
            // Set before the log is written, so a log that fails is not tried again for each
            // further long value. The failure itself is swallowed: a warning must not stop the
            // fill.
            warned_ = true;
            try {
                session_.WriteLogEvent(lgWarning, 0,
                                       "The value of the column " + definition.Name() + " of the system table " +
                                           manager_.BaseTable().Name() + " is longer than " +
                                           std::to_string(definition.Length()) + " characters and shows as NULL",
                                       0);
            } catch (...) {
            }
        }
        return;
    }
    values_->GetValue(position)->SetAsString(value);
    values_->RowValue(position).SetModified(true);
}

// Turns an empty string into NULL by leaving the column as New() set it. Plain Text hands an empty
// string on as a value.
void TORXSystemTableRows::TextIfAny(const char* column, const std::string& value) {
    if (!value.empty()) Text(column, value);
}

void TORXSystemTableRows::Integer(const char* column, std::int32_t value) {
    Set(column, [&](std::int32_t p) { values_->GetValue(p)->SetAsInteger(value); });
}
void TORXSystemTableRows::BigInt(const char* column, std::int64_t value) {
    Set(column, [&](std::int32_t p) { values_->GetValue(p)->SetAsBigInt(value); });
}
void TORXSystemTableRows::Boolean(const char* column, bool value) {
    Set(column, [&](std::int32_t p) { values_->GetValue(p)->SetAsBoolean(value); });
}
// Passes the integer on as it is; the caller must supply it already in the scale that SetAsDecimal
// expects.
void TORXSystemTableRows::Decimal(const char* column, std::int64_t scaled) {
    Set(column, [&](std::int32_t p) { values_->GetValue(p)->SetAsDecimal(scaled); });
}
// Zero gets no special treatment here. Fills where zero means "not set", such as LastRun of a job,
// test for it before calling.
void TORXSystemTableRows::Timestamp(const char* column, std::int64_t value) {
    Set(column, [&](std::int32_t p) { values_->GetValue(p)->SetAsTimestamp(value); });
}
void TORXSystemTableRows::Date(const char* column, std::int32_t value) {
    Set(column, [&](std::int32_t p) { values_->GetValue(p)->SetAsDate(value); });
}
void TORXSystemTableRows::Time(const char* column, std::int32_t value) {
    Set(column, [&](std::int32_t p) { values_->GetValue(p)->SetAsTime(value); });
}

// Writes the current row and counts it. The count goes up only after the write succeeded, so
// inserted_ is the number of rows really handed over.
void TORXSystemTableRows::Insert() {
    const std::int32_t failAt = session_.SystemTableFailureRow();
    // Lets a fill be stopped on purpose at a chosen row. With failAt = 3 the first two rows go in
    // and the third call raises, because inserted_ is then 2. Zero or a negative number turns this
    // off.
    if (failAt > 0 && inserted_ + 1 == failAt)
        RaiseEngineError(409, "The fill of the system table " + manager_.BaseTable().Name() + " stopped at row " +
                                  std::to_string(failAt));
    // The engine's own tables take the rows straight into their row file;
    // the others go through the ordinary insert.
    if (manager_.CanAppendRows()) {
        // Appended rows still need EndAppend, which RunSystemTableFill calls once after the last
        // row.
        manager_.AppendRow(*values_);
    } else {
        // The insert hands back the row number, update counter and row version; a fill has no use
        // for them.
        std::int32_t rowNumber = 0;
        std::int32_t updateCounter = 0;
        std::int32_t rowVersion = 0;
        manager_.InsertRow(*values_, rowNumber, false, updateCounter, rowVersion);
    }
    ++inserted_;
}

// ---------------------------------------------------------------------------
// The fill frame (filled tables S1)

void RunSystemTableFill(TORXLocalSessionManager& session, TORXLocalDatabaseManager& database,
                        TORXTableManager& manager, TORXSystemTableFillProc fill) {
    // The user and the administrator flag are taken before the system user is pushed. The fills
    // choose their rows by this original user; asking the session later would return the system
    // user and list everything. Without a current user the flag is false.
    TORXUser* user = session.CurrentUser();
    const bool administrator = user != nullptr && session.IsAdministratorUser(user);
    // Stands outside the try block: if the push itself raises, there is nothing to pop. After it,
    // both ways out pop exactly once.
    session.PushCurrentUser(session.SystemUser());
    try {
        manager.BeginWrite();
        try {
            // The old rows are removed inside the write, so a fill that fails goes through
            // CancelWrite together with the removal.
            manager.Empty(true);
            TORXSystemTableRows rows(session, manager);
            TORXSystemTableFill work{session, database, rows, user, administrator};
            fill(work);
            // The append must be finished before the write ends. The test is the same one that
            // Insert uses to choose appending, so the two always match.
            if (manager.CanAppendRows()) manager.EndAppend();
            manager.EndWrite();
        } catch (...) {
            // An error of the cancel is dropped so that the caller sees why the fill failed. The
            // system user is still current at this point and is popped by the outer handler.
            try {
                manager.CancelWrite();
            } catch (...) {
            }
            throw;
        }
    } catch (...) {
        session.PopCurrentUser();
        throw;
    }
    session.PopCurrentUser();
}

// ---------------------------------------------------------------------------
// The fills of the configuration's tables

namespace {

// Rows are listed in collection order; Description and Attributes only when
// present.
void NameAndDescription(TORXSystemTableRows& rows, const TORXConfigObject& object) {
    rows.Text("Name", object.Name());
    rows.TextIfAny("Description", object.Description());
}

void NameDescriptionAttributes(TORXSystemTableRows& rows, const TORXLockableConfigObject& object) {
    NameAndDescription(rows, object);
    rows.TextIfAny("Attributes", object.Attributes());
}

// Shows the pattern the other fills follow: New() empties the row, setters fill it, Insert()
// writes it. Data types carry no filter, so each user sees the same rows.
void FillDataTypes(TORXSystemTableFill& fill) {
    TORXDataTypes& list = fill.Session.Config().DataTypes();
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        fill.Rows.New();
        NameAndDescription(fill.Rows, *list.Item(i));
        fill.Rows.Insert();
    }
}

void FillCollations(TORXSystemTableFill& fill) {
    TORXCollations& list = fill.Session.Config().Collations();
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        fill.Rows.New();
        NameAndDescription(fill.Rows, *list.Item(i));
        fill.Rows.Insert();
    }
}

// Each module gets a row whether or not its library can be loaded. The details come from the
// loaded library, so they depend on the administrator flag as well as on the load.
void FillModules(TORXSystemTableFill& fill) {
    TORXModules& list = fill.Session.Config().Modules();
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        auto& module = *static_cast<TORXModule*>(list.Item(i));
        fill.Rows.New();
        NameAndDescription(fill.Rows, module);
        fill.Rows.TextIfAny("FilePath", module.FilePath());
        // Only an administrator's read loads the libraries; a library that
        // does not load leaves its details NULL.
        bool loaded = false;
        if (fill.Administrator) {
            try {
                module.Load(0);
                loaded = true;
            } catch (...) {
            }
        }
        if (loaded) {
            // If one of the details raises, the values set before it stay in the row and the later
            // ones remain NULL. The row is inserted either way.
            try {
                fill.Rows.TextIfAny("FileVersion", module.FileVersion());
                fill.Rows.TextIfAny("FileDescription", module.FileDescription());
                fill.Rows.Text("Type", module.GetModuleTypeName());
                fill.Rows.Text("CharacterSet", module.GetCharacterSetName());
            } catch (...) {
            }
            // Has a try block of its own so that a module that was loaded is unloaded even when
            // reading its details failed.
            try {
                module.Unload();
            } catch (...) {
            }
        }
        fill.Rows.Insert();
    }
}

void FillTextFilters(TORXSystemTableFill& fill) {
    TORXTextFilters& list = fill.Session.Config().TextFilters();
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        auto& filter = *static_cast<TORXTextFilter*>(list.Item(i));
        fill.Rows.New();
        NameAndDescription(fill.Rows, filter);
        fill.Rows.TextIfAny("Type", filter.FilterType());
        fill.Rows.TextIfAny("ModuleName", filter.ModuleName());
        fill.Rows.Insert();
    }
}

// Word generators and migrators: the module unless a system object.
void FillModuleUsers(TORXSystemTableFill& fill, TORXConfigObjects& list) {
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        auto& user = *static_cast<TORXModuleUser*>(list.Item(i));
        fill.Rows.New();
        NameAndDescription(fill.Rows, user);
        if (!user.System()) fill.Rows.TextIfAny("ModuleName", user.ModuleName());
        fill.Rows.Insert();
    }
}

void FillWordGenerators(TORXSystemTableFill& fill) { FillModuleUsers(fill, fill.Session.Config().WordGenerators()); }
void FillMigrators(TORXSystemTableFill& fill) { FillModuleUsers(fill, fill.Session.Config().Migrators()); }

void FillUsers(TORXSystemTableFill& fill) {
    TORXUsers& list = fill.Session.Config().Users();
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        TORXUser& user = *list.User(i);
        // Compares addresses, not names: fill.User is the very object in the configuration's list.
        // A user who is no administrator gets one row, their own.
        if (!fill.Administrator && &user != fill.User) continue;
        fill.Rows.New();
        fill.Rows.Text("Name", user.Name());
        // Only administrators see passwords.
        if (fill.Administrator) fill.Rows.TextIfAny("Password", user.Password());
        // Zero means that no change is recorded; the column then stays NULL instead of showing a
        // time made from zero.
        if (user.PasswordLastChanged() != 0) fill.Rows.Timestamp("PasswordLastChanged", user.PasswordLastChanged());
        fill.Rows.TextIfAny("Description", user.Description());
        fill.Rows.TextIfAny("Attributes", user.Attributes());
        fill.Rows.Insert();
    }
}

// Gives false without a user, so a fill without a current user lists no roles instead of
// dereferencing null.
bool HoldsRole(const TORXUser* user, const TORXRole& role) { return user != nullptr && user->HasRole(role); }

void FillRoles(TORXSystemTableFill& fill) {
    TORXRoles& list = fill.Session.Config().Roles();
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        auto& role = *static_cast<TORXRole*>(list.Item(i));
        if (!fill.Administrator && !HoldsRole(fill.User, role)) continue;
        fill.Rows.New();
        NameDescriptionAttributes(fill.Rows, role);
        fill.Rows.Insert();
    }
}

// Gives one row per role and user, so a user with three roles fills three rows and one without
// roles none. The user filter is the same as in FillUsers.
void FillUserRoles(TORXSystemTableFill& fill) {
    TORXUsers& users = fill.Session.Config().Users();
    for (std::int32_t i = 0; i < users.Count(); ++i) {
        TORXUser& user = *users.User(i);
        if (!fill.Administrator && &user != fill.User) continue;
        TORXUserRoles& roles = user.Roles();
        for (std::int32_t r = 0; r < roles.Count(); ++r) {
            TORXUserRole& grant = *roles.UserRole(r);
            TORXRole* role = grant.GetRole();
            // A grant whose role can no longer be found has no name to show and is left out.
            if (role == nullptr) continue;
            fill.Rows.New();
            fill.Rows.Text("Name", role->Name());
            fill.Rows.Text("GrantedTo", user.Name());
            TORXUser* grantor = grant.GetGrantor();
            // When the grantor no longer resolves to a user, the name stored in the grant is shown
            // instead. AddPrivilegeRows does the same.
            fill.Rows.TextIfAny("GrantedBy", grantor != nullptr ? grantor->Name() : grant.GrantorName());
            fill.Rows.Insert();
        }
    }
}

// A grant is listed when its grantee still exists and, for a user who is
// no administrator, goes to the user or to a role the user holds directly.
bool GrantListed(TORXSystemTableFill& fill, TORXPrivilege& grant, TORXAuthorization*& grantee) {
    grantee = grant.GetGrantee();
    if (grantee == nullptr) return false;
    if (fill.Administrator) return true;
    if (grantee == fill.User) return true;
    auto* role = dynamic_cast<TORXRole*>(grantee);
    return role != nullptr && HoldsRole(fill.User, *role);
}

}  // namespace

// Shared with the information tables' privilege fills.
void AddPrivilegeRows(TORXSystemTableFill& fill, TORXPrivilegedConfigObject& object) {
    // Adds one row per listed grant on the object. It does not ask whether the object itself is
    // visible; the callers in this file test that first.
    TORXPrivileges& grants = object.Privileges();
    for (std::int32_t g = 0; g < grants.Count(); ++g) {
        TORXPrivilege& grant = *grants.Privilege(g);
        TORXAuthorization* grantee = nullptr;
        if (!GrantListed(fill, grant, grantee)) continue;
        fill.Rows.New();
        fill.Rows.Text("Name", object.Name());
        fill.Rows.Text("Privilege", GetPrivilegeName(grant.PrivilegeKind()));
        fill.Rows.Text("GrantedTo", grantee->Name());
        TORXUser* grantor = grant.GetGrantor();
        fill.Rows.TextIfAny("GrantedBy", grantor != nullptr ? grantor->Name() : grant.GrantorName());
        fill.Rows.Insert();
    }
}

// Without a user, and without the administrator flag, nothing is visible.
bool VisibleTo(TORXSystemTableFill& fill, TORXPrivilegedConfigObject& object) {
    return fill.Administrator || (fill.User != nullptr && object.IsVisibleTo(*fill.User));
}

namespace {

// The databases "Databases" and "DatabasePrivileges" list.
bool DatabaseListed(TORXSystemTableFill& fill, TORXDatabaseContainer& entry) {
    // The configuration database and the cursor cache database are left out for administrators as
    // well, since this test comes before the visibility test. Both fills use this function, so the
    // privileges table never names a database that the other one leaves out.
    TORXConfig& config = fill.Session.Config();
    if (&entry == config.ConfigurationDatabase() || &entry == config.CursorCacheDatabase()) return false;
    return VisibleTo(fill, entry);
}

void FillDatabases(TORXSystemTableFill& fill) {
    TORXDatabaseContainers& list = fill.Session.Config().Databases();
    // Records which managers exist before the loop asks for more. Comparing with this list later
    // tells a manager that was already in use, which must stay, from one made for a row.
    std::vector<TORXLocalDatabaseManager*> before = fill.Session.DatabaseManagers();
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        TORXDatabaseContainer& entry = *list.GetDatabaseContainer(i);
        if (!DatabaseListed(fill, entry)) continue;
        fill.Rows.New();
        NameDescriptionAttributes(fill.Rows, entry);
        if (!entry.System()) fill.Rows.TextIfAny("Path", entry.Path());
        fill.Rows.Boolean("InMemory", entry.InMemory());
        fill.Rows.Boolean("EncryptedCatalog", entry.EncryptedCatalog());
        fill.Rows.TextIfAny("DefaultCollation", fill.Session.GetCollationName(entry.DefaultCollation()));
        // A manager made only for this row goes again after it.
        TORXLocalDatabaseManager& db = fill.Session.GetDatabaseManager(entry);
        const bool known = std::find(before.begin(), before.end(), &db) != before.end();
        std::int64_t version = 0;
        // A catalog whose version cannot be read shows version 0, and its row is still listed.
        // Catching here also makes sure that the release below is reached.
        try {
            version = db.GetCatalogVersion();
        } catch (...) {
        }
        // The reference db must not be used after this line, as the manager behind it may be gone.
        // The version was copied out beforehand.
        if (!known) fill.Session.ReleaseDatabaseManager(entry);
        fill.Rows.Decimal("CatalogVersion", version);
        fill.Rows.Insert();
    }
}

void FillDatabasePrivileges(TORXSystemTableFill& fill) {
    TORXDatabaseContainers& list = fill.Session.Config().Databases();
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        TORXDatabaseContainer& entry = *list.GetDatabaseContainer(i);
        if (DatabaseListed(fill, entry)) AddPrivilegeRows(fill, entry);
    }
}

// Indexed directly by the schedule type, so the order must follow the constants from jsOnce to
// jsEveryNMinutes. A new type needs its text at the matching position, and the range test in
// FillJobs must cover it.
const char* const kJobTypes[] = {"Once",         "Daily",         "Weekly", "Monthly",        "Every X Days",
                                 "Every X Weeks", "Hourly",       "Every X Hours", "Every X Minutes"};

void FillJobs(TORXSystemTableFill& fill) {
    // Jobs are the administrators': others read the table and see no rows.
    if (!fill.Administrator) return;
    TORXJobs& list = fill.Session.Config().Jobs();
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        TORXJob& job = *list.GetJob(i);
        TORXSystemTableRows& rows = fill.Rows;
        rows.New();
        NameDescriptionAttributes(rows, job);
        rows.Decimal("Version", job.JobVersion());
        rows.TextIfAny("Category", job.Category());
        TORXUser* user = job.GetUser();
        // A job can name a user who no longer exists; the stored name then takes the place of the
        // missing object.
        rows.TextIfAny("UserName", user != nullptr ? user->Name() : job.UserName());
        rows.Date("StartDate", job.StartDate());
        rows.Date("EndDate", job.EndDate());
        const std::int32_t type = job.ScheduleType();
        // A type outside the known range leaves the column NULL, which also keeps the index inside
        // the array. The switch below then falls to its default.
        if (type >= jsOnce && type <= jsEveryNMinutes) rows.Text("Type", kJobTypes[type]);
        // Fills just the columns that mean something for the schedule, so the others stay NULL. A
        // job that runs every N weeks, for example, has an interval and days but no months, while
        // one that runs once has none of these.
        switch (type) {
            case jsWeekly:
                rows.Text("Days", job.GetDaysText());
                break;
            case jsMonthly:
                // A monthly job is given either as a day in a certain week or as a plain day
                // number. WeekOfMonth tells which: nonzero fills DayOfMonth, zero fills DayNumber,
                // never both.
                if (job.WeekOfMonth() != 0)
                    rows.Text("DayOfMonth", job.GetDayOfMonthText());
                else
                    rows.Integer("DayNumber", job.DayNumber());
                rows.Text("Months", job.GetMonthsText());
                break;
            case jsEveryNDays:
            case jsEveryNHours:
            case jsEveryNMinutes:
                rows.Integer("Interval", job.Interval());
                break;
            case jsEveryNWeeks:
                rows.Integer("Interval", job.Interval());
                rows.Text("Days", job.GetDaysText());
                break;
            default:
                break;
        }
        rows.Time("StartTime", job.StartTime());
        rows.Time("EndTime", job.EndTime());
        rows.TextIfAny("Definition", job.Body().GetSourceText());
        // A job that has not run has zero here and shows NULL.
        if (job.LastRun() != 0) rows.Timestamp("LastRun", job.LastRun());
        rows.Insert();
    }
}

// Lists the stores the user may see. The type decides which columns are filled: a local store
// shows a path, a remote one its connection settings, and the other group stays NULL.
void FillStores(TORXSystemTableFill& fill) {
    TORXStores& list = fill.Session.Config().Stores();
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        auto& store = *static_cast<TORXStore*>(list.Item(i));
        if (!VisibleTo(fill, store)) continue;
        TORXSystemTableRows& rows = fill.Rows;
        rows.New();
        NameDescriptionAttributes(rows, store);
        if (store.StoreType() == stLocalStore) {
            rows.Text("Type", "Local");
            // A system store's path is not shown, not even to administrators.
            if (!store.System()) rows.TextIfAny("Path", store.Path());
        } else if (store.StoreType() == stRemoteStore) {
            rows.Text("Type", "Remote");
            rows.TextIfAny("Address", store.Address());
            rows.TextIfAny("Host", store.Host());
            rows.Integer("Port", store.Port());
            rows.TextIfAny("Service", store.Service());
            rows.TextIfAny("UserName", store.UserName());
            rows.TextIfAny("RemoteStore", store.RemoteStore());
            rows.Boolean("Encrypted", store.Encrypted());
            // The secrets are the administrators'; the built-in key is
            // never shown.
            if (fill.Administrator) {
                rows.TextIfAny("Password", store.Password());
                rows.TextIfAny("Signature", store.Signature());
                // A store that still uses the default shows NULL here, so an administrator can
                // tell a default key from one that was set.
                if (store.EncryptionPassword() != store.DefaultEncryptionPassword())
                    rows.TextIfAny("EncryptionPassword", store.EncryptionPassword());
            }
            rows.Integer("Compression", store.Compression());
            rows.Integer("Timeout", store.Timeout());
            rows.Boolean("Ping", store.Ping());
            rows.Integer("PingInterval", store.PingInterval());
        }
        rows.Insert();
    }
}

// Applies the same visibility test as FillStores before listing grants, so a store hidden there
// does not show up here through its privileges.
void FillStorePrivileges(TORXSystemTableFill& fill) {
    TORXStores& list = fill.Session.Config().Stores();
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        auto& store = *static_cast<TORXStore*>(list.Item(i));
        if (VisibleTo(fill, store)) AddPrivilegeRows(fill, store);
    }
}

// ---- the table of kinds -----------------------------------------------------------------------

// The definition a list class gives: of the configuration's own list, or
// of a list made for the question.
template <class List>
const TORXSystemTableDef* ConfigList(TORXConfig& config, TORXCatalog*) {
    // The list is a temporary and is gone when the function returns. The definition it returns
    // must therefore not live inside the list object.
    return List(&config).GetSystemTableDef();
}
template <class List>
const TORXSystemTableDef* CatalogList(TORXConfig& config, TORXCatalog* catalog) {
    return List(&config, catalog).GetSystemTableDef();
}
template <auto Member>
const TORXSystemTableDef* RootList(TORXConfig& config, TORXCatalog*) {
    // Takes the accessor of the configuration as a template argument and calls it on config. The
    // list already exists there, so none is made; the catalog argument is present only to give the
    // three helpers one signature.
    return (config.*Member)().GetSystemTableDef();
}

constexpr auto kConfig = TORXSystemTableHome::Configuration;
constexpr auto kInfo = TORXSystemTableHome::Information;

// One entry per table built by the engine: where it lives, how to get its definition, which
// function fills it, and two flags. A kind number is an index into this array, and
// CreateSystemTable stores it in systemTables_. The configuration's tables are created in the
// order they stand here. To add a table, add its entry together with its fill.
const TORXSystemTableKind kKinds[] = {
    // The configuration's tables.
    {kConfig, RootList<&TORXConfig::DataTypes>, FillDataTypes, false, false},
    {kConfig, RootList<&TORXConfig::Collations>, FillCollations, false, false},
    {kConfig, RootList<&TORXConfig::Modules>, FillModules, false, false},
    {kConfig, RootList<&TORXConfig::TextFilters>, FillTextFilters, false, false},
    {kConfig, RootList<&TORXConfig::WordGenerators>, FillWordGenerators, false, false},
    {kConfig, RootList<&TORXConfig::Migrators>, FillMigrators, false, false},
    {kConfig, ConfigList<TORXMigratorParams>, statetables::FillMigratorParams, false, false},
    {kConfig, ConfigList<TORXMigratorTables>, statetables::FillMigratorTables, false, false},
    {kConfig, ConfigList<TORXMigratorViews>, statetables::FillMigratorViews, false, false},
    {kConfig, ConfigList<TORXMigratorFunctions>, statetables::FillMigratorFunctions, false, false},
    {kConfig, ConfigList<TORXMigratorProcedures>, statetables::FillMigratorProcedures, false, false},
    {kConfig, ConfigList<TORXLogEvents>, statetables::FillLogEvents, true, false},
    {kConfig, ConfigList<TORXBackups>, statetables::FillBackups, false, true},
    {kConfig, ConfigList<TORXServerSessions>, statetables::FillServerSessions, true, true},
    {kConfig, ConfigList<TORXServerSessionLocks>, statetables::FillServerSessionLocks, true, true},
    {kConfig, ConfigList<TORXServerStatistics>, statetables::FillServerStatistics, true, true},
    {kConfig, ConfigList<TORXUpdates>, statetables::FillUpdates, false, true},
    {kConfig, RootList<&TORXConfig::Users>, FillUsers, false, false},
    {kConfig, RootList<&TORXConfig::Roles>, FillRoles, false, false},
    {kConfig, ConfigList<TORXUserRoles>, FillUserRoles, false, false},
    {kConfig, RootList<&TORXConfig::Databases>, FillDatabases, false, false},
    {kConfig, ConfigList<TORXDatabasePrivileges>, FillDatabasePrivileges, false, false},
    {kConfig, RootList<&TORXConfig::Jobs>, FillJobs, false, false},
    {kConfig, RootList<&TORXConfig::Stores>, FillStores, false, false},
    {kConfig, ConfigList<TORXStoreFiles>, statetables::FillFiles, false, true},
    {kConfig, ConfigList<TORXStorePrivileges>, FillStorePrivileges, false, false},
    // The information tables of a database.
    {kInfo, ConfigList<TORXDependencies>, infotables::FillDependencies, false, false},
    {kInfo, CatalogList<TORXBaseTables>, infotables::FillTables, false, false},
    {kInfo, CatalogList<TORXTemporaryTables>, infotables::FillTemporaryTables, false, false},
    {kInfo, ConfigList<TORXTablePrivileges>, infotables::FillTablePrivileges, false, false},
    {kInfo, CatalogList<TORXColumns>, infotables::FillTableColumns, false, false},
    {kInfo, CatalogList<TORXConstraints>, infotables::FillConstraints, false, false},
    {kInfo, CatalogList<TORXConstraintColumns>, infotables::FillConstraintColumns, false, false},
    {kInfo, CatalogList<TORXIndexes>, infotables::FillIndexes, false, false},
    {kInfo, CatalogList<TORXIndexColumns>, infotables::FillIndexColumns, false, false},
    {kInfo, CatalogList<TORXTriggers>, infotables::FillTriggers, false, false},
    {kInfo, CatalogList<TORXTriggerColumns>, infotables::FillTriggerColumns, false, false},
    {kInfo, CatalogList<TORXViews>, infotables::FillViews, false, false},
    {kInfo, CatalogList<TORXTemporaryViews>, infotables::FillTemporaryViews, false, false},
    {kInfo, ConfigList<TORXViewPrivileges>, infotables::FillViewPrivileges, false, false},
    {kInfo, CatalogList<TORXViewColumns>, infotables::FillViewColumns, false, false},
    {kInfo, CatalogList<TORXProcedures>, infotables::FillProcedures, false, false},
    {kInfo, ConfigList<TORXProcedurePrivileges>, infotables::FillProcedurePrivileges, false, false},
    {kInfo, ConfigList<TORXProcedureParams>, infotables::FillProcedureParams, false, false},
    {kInfo, CatalogList<TORXFunctions>, infotables::FillFunctions, false, false},
    {kInfo, ConfigList<TORXFunctionPrivileges>, infotables::FillFunctionPrivileges, false, false},
    {kInfo, ConfigList<TORXFunctionParams>, infotables::FillFunctionParams, false, false},
};

// The execution layer's factory with the refill of the tables built here:
// the configuration's system tables by the session, the information tables
// by their database.
class TORXLocalSessionFactory : public TORXLocalExecutionFactory {
public:
    // Decides who refills a table. An information table goes to its own database, whichever that
    // is; another table is refilled only if it belongs to the session's configuration database. In
    // the remaining cases the result is false and nothing is touched, which is the normal outcome
    // for ordinary tables.
    bool RefreshSystemTable(TORXTableManager& manager, bool force) override {
        auto* db = dynamic_cast<TORXLocalDatabaseManager*>(&manager.Database());
        if (db == nullptr) return false;
        if (manager.IsInformationTable()) return db->RefreshInformationTable(manager, force);
        if (db == db->LocalSession().ConfigurationDatabase())
            return db->LocalSession().RefreshSystemTable(manager, force);
        return false;
    }
};

}  // namespace

std::span<const TORXSystemTableKind> SystemTableKinds() { return kKinds; }

TORXExecutionFactory& LocalSessionExecutionFactory() {
    // Made at the first call and shared by all callers until the program ends. The caller gets a
    // reference and must not delete it.
    static TORXLocalSessionFactory factory;
    return factory;
}

// ---------------------------------------------------------------------------
// The session's system tables

std::vector<TORXLocalDatabaseManager*> TORXLocalSessionManager::DatabaseManagers() {
    // Returns a copy of the pointers, so the caller can release managers while going through the
    // list. The pointers are not owned, and one is invalid once its manager is released.
    std::vector<TORXLocalDatabaseManager*> databases;
    std::int32_t h = 0;
    TORXHandleObject* object = nullptr;
    while (Databases().NextObject(h, object)) databases.push_back(static_cast<TORXLocalDatabaseManager*>(object));
    return databases;
}

// Creates the configuration's tables as the system user in a database that may be read-only. The
// read-only state, the current user and the flag are changed only for the duration, and both ways
// out put them back. Without the setting or without a configuration database it does nothing.
void TORXLocalSessionManager::CreateSystemTables() {
    if (!createSystemTables_ || configDatabase_ == nullptr) return;
    TORXDatabaseContainer& entry = configDatabase_->DatabaseEntry();
    const bool readOnly = entry.ReadOnly();
    // While this is set, FillSystemTable returns at once, so a table is not filled before the
    // whole set has been created.
    creatingSystemTables_ = true;
    PushCurrentUser(config_->SystemUser());
    try {
        entry.SetReadOnly(false);
        const auto kinds = SystemTableKinds();
        for (std::size_t k = 0; k < kinds.size(); ++k)
            if (kinds[k].Home == TORXSystemTableHome::Configuration) CreateSystemTable(static_cast<std::int32_t>(k));
    } catch (...) {
        entry.SetReadOnly(readOnly);
        PopCurrentUser();
        creatingSystemTables_ = false;
        throw;
    }
    entry.SetReadOnly(readOnly);
    PopCurrentUser();
    creatingSystemTables_ = false;
}

// Adds one table to the catalog in an update of its own, so a failure cancels this table and not
// those committed before it. CreateSystemTables does not go on to the next kind, since the error
// is passed on.
void TORXLocalSessionManager::CreateSystemTable(std::int32_t kind) {
    const TORXSystemTableKind& info = SystemTableKinds()[static_cast<std::size_t>(kind)];
    TORXCatalog& catalog = configDatabase_->Catalog();
    TORXCatalogManager& catalogManager = configDatabase_->CatalogManager();
    // Outside the try block, because an update that did not start must not be cancelled.
    catalogManager.StartUpdate();
    TORXBaseTable* added = nullptr;
    try {
        const TORXSystemTableDef& definition = *info.Definition(*config_, &catalog);
        TORXBaseTables& tables = catalog.DefaultSchema()->BaseTables();
        // The new item is typed by its base class; release() and the cast move the ownership to a
        // pointer of the real type. Until Add takes the table over, an exception frees it.
        std::unique_ptr<TORXBaseTable> table(static_cast<TORXBaseTable*>(tables.NewItemForOwner(nullptr).release()));
        table->SetSystem(true);
        table->SetReadOnly(true);
        table->SetName(definition.name);
        table->SetStoredName(definition.name);
        table->SetLockNumber(catalog.FreeTableLockNumber());
        table->AddRowIDColumn();
        table->EnsurePrimaryKey();
        table->GrantDefaultPrivileges();
        // The PUBLIC role gets the right to select unless the kind is reserved for administrators.
        // For the open tables, hiding rows from ordinary users is the task of the fills.
        if (!info.AdminOnly) table->GrantPrivilege(config_->SystemUser(), *config_->PublicRole(), pkSelect);
        ApplySystemTableDef(definition, *table);
        added = static_cast<TORXBaseTable*>(tables.Add(std::move(table)));
        // The address of the table in the catalog is the key by which refresh and fill find its
        // kind. It is entered before the commit, so the table is already known once the update is
        // committed.
        systemTables_[added] = kind;
        catalogManager.CommitUpdate();
    } catch (...) {
        // Removed before the update is cancelled, as the cancel may destroy the table and leave a
        // dangling key. If the failure came before Add, added is still null and the map was not
        // touched.
        if (added != nullptr) systemTables_.erase(added);
        try {
            catalogManager.CancelUpdate();
        } catch (...) {
        }
        throw;
    }
}

// Brings a table up to date before it is read. An unfilled table is filled. A filled one is left
// alone without force; with force, a Refill kind is filled again, and for another kind its source
// is read first to find out whether it changed. A table that is not in systemTables_ gives false.
bool TORXLocalSessionManager::RefreshSystemTable(TORXTableManager& manager, bool force) {
    auto found = systemTables_.find(&manager.BaseTable());
    if (found == systemTables_.end()) return false;
    const TORXSystemTableKind& kind = SystemTableKinds()[static_cast<std::size_t>(found->second)];
    // filled tables S2: the source catches up first; a change marks the tables
    // unfilled.
    if (manager.SystemTableFilled() && !kind.Refill && force) {
        // The log has a source of its own. In both branches the read is empty: starting it makes
        // the manager take in changes, and those clear the filled mark that is tested again below.
        if (SameTextNoCase(manager.BaseTable().Name(), "LogEvents")) {
            logManager_->BeginRead();
            logManager_->EndRead();
        } else {
            configManager_->StartRead();
            configManager_->FinishRead();
        }
    }
    // The mark is read a second time on purpose, because the catch-up above may have cleared it.
    // If it is still set and the kind is no Refill kind, the rows are current.
    if (manager.SystemTableFilled() && !(force && kind.Refill)) return false;
    FillSystemTable(manager);
    // FillSystemTable can return without filling, so the mark is reported instead of a plain true.
    return manager.SystemTableFilled();
}

void TORXLocalSessionManager::FillSystemTable(TORXTableManager& manager) {
    // Stops recursion: a fill that reads a system table would otherwise start another fill from
    // inside the first. The flag belongs to the session, so it holds back fills of other tables
    // too, not just of this one.
    if (creatingSystemTables_ || fillingSystemTable_ || configDatabase_ == nullptr) return;
    auto found = systemTables_.find(&manager.BaseTable());
    if (found == systemTables_.end()) return;
    const TORXSystemTableKind& kind = SystemTableKinds()[static_cast<std::size_t>(found->second)];
    fillingSystemTable_ = true;
    // Cleared before the work starts, so a fill that raises leaves the table unfilled and the next
    // refresh tries again. The mark is set only after the fill and its write have succeeded.
    manager.SetSystemTableFilled(false);
    try {
        RunSystemTableFill(*this, *configDatabase_, manager, kind.Fill);
    } catch (...) {
        fillingSystemTable_ = false;
        throw;
    }
    fillingSystemTable_ = false;
    manager.SetSystemTableFilled(true);
}

// Clears marks and removes no rows; the work is put off until a table is next refreshed. Managers
// that are not table managers fail the cast and are passed over.
void TORXLocalSessionManager::MarkSystemTablesUnfilled() {
    if (configDatabase_ != nullptr) {
        std::int32_t position = 0;
        TORXSchemaObjectManager* manager = nullptr;
        while (configDatabase_->TableManagers().GetNextManager(position, manager))
            if (auto* table = dynamic_cast<TORXTableManager*>(manager)) table->SetSystemTableFilled(false);
    }
    // Role grants live in the configuration: what a user may see of a
    // catalog follows them.
    for (TORXLocalDatabaseManager* db : DatabaseManagers()) db->InvalidateInformationTables();
}

void TORXLocalSessionManager::MarkLogEventsUnfilled() { MarkSystemTableUnfilled("LogEvents"); }

// Clears the mark by table name, ignoring case. The loop does not stop at the first match, so
// several managers of the same table are all marked. A name without a manager changes nothing: no
// manager holds a mark for it yet.
void TORXLocalSessionManager::MarkSystemTableUnfilled(const std::string& tableName) {
    if (configDatabase_ == nullptr) return;
    std::int32_t position = 0;
    TORXSchemaObjectManager* manager = nullptr;
    // The position is passed by reference and moves on with each call, so it must start at 0 and
    // be left alone inside the loop.
    while (configDatabase_->TableManagers().GetNextManager(position, manager)) {
        auto* table = dynamic_cast<TORXTableManager*>(manager);
        if (table != nullptr && SameTextNoCase(table->BaseTable().Name(), tableName))
            table->SetSystemTableFilled(false);
    }
}

}  // namespace halvo
