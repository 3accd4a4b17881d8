// CREATE, ALTER, DROP and RENAME of the configuration's objects (databases,
// users, roles, jobs, stores, modules, text filters, word generators,
// migrators) and of the current database's functions and procedures.
//
// A CREATE or ALTER runs the owning manager's bracket: begin with the name,
// copy the statement's clauses into the object it hands out, then commit;
// any failure after begin, commit's own included, ends the bracket with the
// undo step instead. ALTER DATABASE fills a temporary copy of the entry
// that commit or cancel takes over. DROP and RENAME pass the names straight
// on: the managers do the checks. RegisterDefinition logs every failure once
// with the statement's request code.
//
// Clause positions on the statement node (0 is the name):
//   DATABASE        1 PATH (none: in memory), 2 ENCRYPTED or UNENCRYPTED
//                   CATALOG, 3 DESCRIPTION, 4 ATTRIBUTES
//   USER            1 PASSWORD, 2 DESCRIPTION, 3 ATTRIBUTES
//   ROLE            1 DESCRIPTION, 2 ATTRIBUTES
//   MODULE          1 PATH, 2 DESCRIPTION
//   TEXT FILTER     1 TYPE, 2 MODULE, 3 DESCRIPTION
//   WORD GENERATOR  1 MODULE, 2 DESCRIPTION (MIGRATOR alike)
//   JOB             1 RUN AS user, 2 FROM date, 3 TO date, 4 the schedule
//                   (its Option the kind), 5 EVERY n, 6 weekday list,
//                   7 DAY number, 8 week of the month (its item the
//                   weekday), 9 month list, 10 and 11 BETWEEN times,
//                   12 CATEGORY, 13 DESCRIPTION, 14 VERSION, 15 ATTRIBUTES
//   STORE           1 LOCAL PATH, 2 ADDRESS, 3 HOST, 4 PORT, 5 SERVICE,
//                   6 USER, 7 PASSWORD, 8 remote STORE, 9 SIGNATURE,
//                   10 ENCRYPTED WITH PASSWORD, 11 COMPRESSION, 12 TIMEOUT,
//                   13 PING, 14 DESCRIPTION, 15 ATTRIBUTES
//   FUNCTION,       0 the routine node (parameters, result, body or
//   PROCEDURE       module), 1 DESCRIPTION, 2 VERSION, 3 ATTRIBUTES
// DROP DATABASE and DROP STORE carry a KEEP CONTENTS marker at 1; RENAME
// carries the new name at 1.
#include <memory>
#include <optional>
#include <string>

#include "orxconfig_database.h"
#include "orxconfig_job.h"
#include "orxconfig_modules.h"
#include "orxconfig_root.h"
#include "orxconfig_routine.h"
#include "orxconfig_store.h"
#include "orxconfig_users.h"
#include "orxconsts.h"
#include "orxexpr.h"
#include "orxfirsterror.h"
#include "orxhandlers.h"
#include "orxlocaldb.h"
#include "orxlocaleval.h"
#include "orxlocalsession.h"
#include "orxstring_collate.h"

namespace halvo {

namespace {

using TTable = TORXStatementHandlers::TObjectTable;

// Object types of the second-level tables.
constexpr std::int32_t otDatabase = 1;
constexpr std::int32_t otFunction = 2;
constexpr std::int32_t otJob = 4;
constexpr std::int32_t otStore = 5;
constexpr std::int32_t otMigrator = 6;
constexpr std::int32_t otProcedure = 7;
constexpr std::int32_t otRole = 8;
constexpr std::int32_t otTextFilter = 10;
constexpr std::int32_t otUser = 13;
constexpr std::int32_t otWordGenerator = 15;
constexpr std::int32_t otModule = 16;

// The weekday and month flags of a job's schedule.
constexpr std::int32_t kWeekdays = 7;
constexpr std::int32_t kMonths = 12;

constexpr std::string_view kNotAModule = "The module %s is not a valid HalvoDB module";

// The clause at a position; none when absent (also past the node's end).
TORXExprToken* Clause(const TORXExprToken& statement, std::int32_t index) {
    return index < statement.Count() ? statement.Item(index) : nullptr;
}

// The plain name at a position (object, user, module or store names are
// names, not expressions).
std::string NameAt(const TORXExprToken& statement, std::int32_t index) {
    const TORXExprToken* node = Clause(statement, index);
    return node != nullptr ? node->Name : std::string();
}

// The optional text of a clause.
std::optional<std::string> OptionalText(TORXLocalSessionEvaluator& evaluator, TORXExprToken* clause) {
    std::string text;
    if (!evaluator.ClauseText(clause, text)) return std::nullopt;
    return text;
}

std::optional<std::int32_t> OptionalInteger(TORXLocalSessionEvaluator& evaluator, TORXExprToken* clause) {
    std::int32_t number = 0;
    if (!evaluator.ClauseInteger(clause, number)) return std::nullopt;
    return number;
}

// A date or time clause as the engine's day number or milliseconds of the
// day; 0 for an absent or NULL clause.
std::int32_t DateClause(TORXLocalSessionEvaluator& evaluator, TORXExprToken* clause) {
    const TORXValue* value = evaluator.ClauseValue(clause);
    return value == nullptr || value->IsNull() ? 0 : value->GetAsDate();
}

std::int32_t TimeClause(TORXLocalSessionEvaluator& evaluator, TORXExprToken* clause) {
    const TORXValue* value = evaluator.ClauseValue(clause);
    return value == nullptr || value->IsNull() ? 0 : value->GetAsTime();
}

// DESCRIPTION and ATTRIBUTES, each when given.
void ApplyDescription(TORXLocalSessionEvaluator& evaluator, TORXConfigObject& object, TORXExprToken* clause) {
    std::string text;
    if (evaluator.ClauseText(clause, text)) object.SetDescription(text);
}

void ApplyAttributes(TORXLocalSessionEvaluator& evaluator, TORXLockableConfigObject& object, TORXExprToken* clause) {
    std::string text;
    if (evaluator.ClauseText(clause, text)) object.SetAttributes(text);
}

// Seven weekday flags (Monday first) or twelve month flags from a list whose
// item i is set when the (i + 1)th day or month was named; all cleared
// without a list.
template <class TSet>
void ApplyFlagList(const TORXExprToken* list, std::int32_t count, TSet set) {
    for (std::int32_t i = 0; i < count; ++i)
        set(i + 1, list != nullptr && i < list->Count() && list->Item(i) != nullptr);
}

// The module a text filter, word generator or migrator names: it must exist
// and be a module of the user's type.
void BindModule(TORXConfig& config, TORXModuleUser& user, const std::string& moduleName) {
    auto* module = static_cast<TORXModule*>(config.Modules().FindByName(moduleName, true));
    user.SetModule(module);
    module->CheckModuleType(user.ModuleType());
}

// ---- the brackets ---------------------------------------------------------------------------

// The three steps of one kind's CREATE or ALTER bracket on its manager.
template <class TManager, class TObject>
struct TBracket {
    TObject* (TManager::*Begin)(const std::string& name);
    void (TManager::*Commit)(TObject* object);
    void (TManager::*Cancel)(TObject* object);
};

// Begin gives the object, fill copies the clauses into it, commit ends the
// bracket. When anything after begin raises, commit included, the undo step
// ends it instead: a commit that failed leaves a configuration bracket open
// for it, and a catalog bracket that a failed commit already ended makes it
// do nothing.
template <class TManager, class TObject, class TFill>
void RunBracket(TManager& manager, const TBracket<TManager, TObject>& bracket, const std::string& name, TFill&& fill) {
    TObject* object = (manager.*bracket.Begin)(name);
    try {
        fill(*object);
        (manager.*bracket.Commit)(object);
    } catch (...) {
        Quietly([&] { (manager.*bracket.Cancel)(object); });
        throw;
    }
}

using TSession = TORXLocalSessionManager;
using TDatabase = TORXLocalDatabaseManager;

constexpr TBracket<TSession, TORXDatabaseContainer> kCreateDatabase{
    &TSession::BeginCreateDatabase, &TSession::CommitCreateDatabase, &TSession::CancelCreateDatabase};
constexpr TBracket<TSession, TORXUser> kCreateUser{&TSession::BeginCreateUser, &TSession::CommitCreateUser,
                                                   &TSession::CancelCreateUser};
constexpr TBracket<TSession, TORXUser> kAlterUser{&TSession::BeginAlterUser, &TSession::CommitAlterUser,
                                                  &TSession::CancelAlterUser};
constexpr TBracket<TSession, TORXRole> kCreateRole{&TSession::BeginCreateRole, &TSession::CommitCreateRole,
                                                   &TSession::CancelCreateRole};
constexpr TBracket<TSession, TORXRole> kAlterRole{&TSession::BeginAlterRole, &TSession::CommitAlterRole,
                                                  &TSession::CancelAlterRole};
constexpr TBracket<TSession, TORXJob> kCreateJob{&TSession::BeginCreateJob, &TSession::CommitCreateJob,
                                                 &TSession::CancelCreateJob};
constexpr TBracket<TSession, TORXJob> kAlterJob{&TSession::BeginAlterJob, &TSession::CommitAlterJob,
                                                &TSession::CancelAlterJob};
constexpr TBracket<TSession, TORXStore> kCreateStore{&TSession::BeginCreateStore, &TSession::CommitCreateStore,
                                                     &TSession::CancelCreateStore};
constexpr TBracket<TSession, TORXStore> kAlterStore{&TSession::BeginAlterStore, &TSession::CommitAlterStore,
                                                    &TSession::CancelAlterStore};
constexpr TBracket<TSession, TORXModule> kCreateModule{&TSession::BeginCreateModule, &TSession::CommitCreateModule,
                                                       &TSession::CancelCreateModule};
constexpr TBracket<TSession, TORXModule> kAlterModule{&TSession::BeginAlterModule, &TSession::CommitAlterModule,
                                                      &TSession::CancelAlterModule};
constexpr TBracket<TSession, TORXTextFilter> kCreateTextFilter{
    &TSession::BeginCreateTextFilter, &TSession::CommitCreateTextFilter, &TSession::CancelCreateTextFilter};
constexpr TBracket<TSession, TORXTextFilter> kAlterTextFilter{
    &TSession::BeginAlterTextFilter, &TSession::CommitAlterTextFilter, &TSession::CancelAlterTextFilter};
constexpr TBracket<TSession, TORXWordGenerator> kCreateWordGenerator{
    &TSession::BeginCreateWordGenerator, &TSession::CommitCreateWordGenerator, &TSession::CancelCreateWordGenerator};
constexpr TBracket<TSession, TORXWordGenerator> kAlterWordGenerator{
    &TSession::BeginAlterWordGenerator, &TSession::CommitAlterWordGenerator, &TSession::CancelAlterWordGenerator};
constexpr TBracket<TSession, TORXMigrator> kCreateMigrator{
    &TSession::BeginCreateMigrator, &TSession::CommitCreateMigrator, &TSession::CancelCreateMigrator};
constexpr TBracket<TSession, TORXMigrator> kAlterMigrator{&TSession::BeginAlterMigrator, &TSession::CommitAlterMigrator,
                                                          &TSession::CancelAlterMigrator};
constexpr TBracket<TDatabase, TORXFunction> kCreateFunction{
    &TDatabase::BeginCreateFunction, &TDatabase::CommitCreateFunction, &TDatabase::CancelCreateFunction};
constexpr TBracket<TDatabase, TORXFunction> kAlterFunction{
    &TDatabase::BeginAlterFunction, &TDatabase::CommitAlterFunction, &TDatabase::CancelAlterFunction};
constexpr TBracket<TDatabase, TORXProcedure> kCreateProcedure{
    &TDatabase::BeginCreateProcedure, &TDatabase::CommitCreateProcedure, &TDatabase::CancelCreateProcedure};
constexpr TBracket<TDatabase, TORXProcedure> kAlterProcedure{
    &TDatabase::BeginAlterProcedure, &TDatabase::CommitAlterProcedure, &TDatabase::CancelAlterProcedure};

// ---- the handlers ---------------------------------------------------------------------------

template <class TObject>
using TApplier = void (TORXLocalSessionEvaluator::*)(TObject& object, TORXExprToken& node);

template <const auto& Bracket, auto Apply>
void SessionDefinition(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    RunBracket(evaluator.Session(), Bracket, NameAt(statement, 0),
               [&](auto& object) { (evaluator.*Apply)(object, statement); });
}

template <const auto& Bracket, auto Apply>
void CatalogDefinition(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    RunBracket(evaluator.StatementDatabase(statement), Bracket, NameAt(statement, 0),
               [&](auto& object) { (evaluator.*Apply)(object, statement); });
}

// ALTER DATABASE fills a temporary copy of the entry; commit or cancel take
// the copy over.
void AlterDatabase(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    TORXLocalSessionManager& session = evaluator.Session();
    TORXDatabaseContainer* entry = session.BeginAlterDatabase(NameAt(statement, 0));
    std::unique_ptr<TORXDatabaseContainer> copy;
    try {
        std::unique_ptr<TORXConfigObject> item = session.Config().Databases().NewItem();
        copy.reset(static_cast<TORXDatabaseContainer*>(item.release()));
        copy->Assign(*entry);
        copy->SetTemporary(true);
        evaluator.ApplyDatabaseDefinition(*copy, statement);
        session.CommitAlterDatabase(entry, std::move(copy));
    } catch (...) {
        Quietly([&] { session.CancelAlterDatabase(entry, std::move(copy)); });
        throw;
    }
}

template <auto Drop>
void SessionDrop(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    (evaluator.Session().*Drop)(NameAt(statement, 0));
}

// DROP DATABASE and DROP STORE: KEEP CONTENTS leaves the files.
template <auto Drop>
void SessionDropKeeping(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    (evaluator.Session().*Drop)(NameAt(statement, 0), Clause(statement, 1) != nullptr);
}

template <auto Rename>
void SessionRename(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    (evaluator.Session().*Rename)(NameAt(statement, 0), NameAt(statement, 1));
}

template <auto Drop>
void CatalogDrop(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    (evaluator.StatementDatabase(statement).*Drop)(NameAt(statement, 0));
}

template <auto Rename>
void CatalogRename(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    (evaluator.StatementDatabase(statement).*Rename)(NameAt(statement, 0), NameAt(statement, 1));
}

struct THandlerEntry {
    TTable table;
    std::int32_t objectType;
    TORXLocalSessionEvaluator::TDefinitionHandler handler;
};

const THandlerEntry kHandlers[] = {
    {TTable::Create, otDatabase,
     &SessionDefinition<kCreateDatabase, &TORXLocalSessionEvaluator::ApplyDatabaseDefinition>},
    {TTable::Alter, otDatabase, &AlterDatabase},
    {TTable::Drop, otDatabase, &SessionDropKeeping<&TSession::DropDatabaseEntry>},
    {TTable::Rename, otDatabase, &SessionRename<&TSession::RenameDatabaseEntry>},

    {TTable::Create, otUser, &SessionDefinition<kCreateUser, &TORXLocalSessionEvaluator::ApplyUserDefinition>},
    {TTable::Alter, otUser, &SessionDefinition<kAlterUser, &TORXLocalSessionEvaluator::ApplyUserDefinition>},
    {TTable::Drop, otUser, &SessionDrop<&TSession::DropUser>},
    {TTable::Rename, otUser, &SessionRename<&TSession::RenameUser>},

    {TTable::Create, otRole, &SessionDefinition<kCreateRole, &TORXLocalSessionEvaluator::ApplyRoleDefinition>},
    {TTable::Alter, otRole, &SessionDefinition<kAlterRole, &TORXLocalSessionEvaluator::ApplyRoleDefinition>},
    {TTable::Drop, otRole, &SessionDrop<&TSession::DropRole>},
    {TTable::Rename, otRole, &SessionRename<&TSession::RenameRole>},

    {TTable::Create, otJob, &SessionDefinition<kCreateJob, &TORXLocalSessionEvaluator::ApplyJobDefinition>},
    {TTable::Alter, otJob, &SessionDefinition<kAlterJob, &TORXLocalSessionEvaluator::ApplyJobDefinition>},
    {TTable::Drop, otJob, &SessionDrop<&TSession::DropJob>},
    {TTable::Rename, otJob, &SessionRename<&TSession::RenameJob>},

    {TTable::Create, otStore, &SessionDefinition<kCreateStore, &TORXLocalSessionEvaluator::ApplyStoreDefinition>},
    {TTable::Alter, otStore, &SessionDefinition<kAlterStore, &TORXLocalSessionEvaluator::ApplyStoreDefinition>},
    {TTable::Drop, otStore, &SessionDropKeeping<&TSession::DropStoreEntry>},
    {TTable::Rename, otStore, &SessionRename<&TSession::RenameStoreEntry>},

    {TTable::Create, otModule, &SessionDefinition<kCreateModule, &TORXLocalSessionEvaluator::ApplyModuleDefinition>},
    {TTable::Alter, otModule, &SessionDefinition<kAlterModule, &TORXLocalSessionEvaluator::ApplyModuleDefinition>},
    {TTable::Drop, otModule, &SessionDrop<&TSession::DropModule>},
    {TTable::Rename, otModule, &SessionRename<&TSession::RenameModule>},

    {TTable::Create, otTextFilter,
     &SessionDefinition<kCreateTextFilter, &TORXLocalSessionEvaluator::ApplyTextFilterDefinition>},
    {TTable::Alter, otTextFilter,
     &SessionDefinition<kAlterTextFilter, &TORXLocalSessionEvaluator::ApplyTextFilterDefinition>},
    {TTable::Drop, otTextFilter, &SessionDrop<&TSession::DropTextFilter>},
    {TTable::Rename, otTextFilter, &SessionRename<&TSession::RenameTextFilter>},

    {TTable::Create, otWordGenerator,
     &SessionDefinition<kCreateWordGenerator, &TORXLocalSessionEvaluator::ApplyWordGeneratorDefinition>},
    {TTable::Alter, otWordGenerator,
     &SessionDefinition<kAlterWordGenerator, &TORXLocalSessionEvaluator::ApplyWordGeneratorDefinition>},
    {TTable::Drop, otWordGenerator, &SessionDrop<&TSession::DropWordGenerator>},
    {TTable::Rename, otWordGenerator, &SessionRename<&TSession::RenameWordGenerator>},

    {TTable::Create, otMigrator,
     &SessionDefinition<kCreateMigrator, &TORXLocalSessionEvaluator::ApplyMigratorDefinition>},
    {TTable::Alter, otMigrator,
     &SessionDefinition<kAlterMigrator, &TORXLocalSessionEvaluator::ApplyMigratorDefinition>},
    {TTable::Drop, otMigrator, &SessionDrop<&TSession::DropMigrator>},
    {TTable::Rename, otMigrator, &SessionRename<&TSession::RenameMigrator>},

    {TTable::Create, otFunction,
     &CatalogDefinition<kCreateFunction, &TORXLocalSessionEvaluator::ApplyRoutineDefinition>},
    {TTable::Alter, otFunction, &CatalogDefinition<kAlterFunction, &TORXLocalSessionEvaluator::ApplyRoutineDefinition>},
    {TTable::Drop, otFunction, &CatalogDrop<&TDatabase::DropFunction>},
    {TTable::Rename, otFunction, &CatalogRename<&TDatabase::RenameFunction>},

    {TTable::Create, otProcedure,
     &CatalogDefinition<kCreateProcedure, &TORXLocalSessionEvaluator::ApplyRoutineDefinition>},
    {TTable::Alter, otProcedure,
     &CatalogDefinition<kAlterProcedure, &TORXLocalSessionEvaluator::ApplyRoutineDefinition>},
    {TTable::Drop, otProcedure, &CatalogDrop<&TDatabase::DropProcedure>},
    {TTable::Rename, otProcedure, &CatalogRename<&TDatabase::RenameProcedure>},
};

}  // namespace

// ---- clause appliers --------------------------------------------------------------------------

// PATH given: a database on disk at that path; none: in memory, no path.
void TORXLocalSessionEvaluator::ApplyDatabaseDefinition(TORXDatabaseContainer& database, TORXExprToken& node) {
    std::string path;
    if (ClauseText(Clause(node, 1), path)) {
        database.SetInMemory(false);
        database.SetPath(path);
    } else {
        database.SetInMemory(true);
        database.SetPath(std::string());
    }
    bool encrypted = false;
    if (ClauseBoolean(Clause(node, 2), encrypted)) database.SetEncryptedCatalog(encrypted);
    ApplyDescription(*this, database, Clause(node, 3));
    ApplyAttributes(*this, database, Clause(node, 4));
}

void TORXLocalSessionEvaluator::ApplyUserDefinition(TORXUser& user, TORXExprToken& node) {
    std::string password;
    ClauseText(Clause(node, 1), password);
    user.SetPassword(password);
    ApplyDescription(*this, user, Clause(node, 2));
    ApplyAttributes(*this, user, Clause(node, 3));
}

void TORXLocalSessionEvaluator::ApplyRoleDefinition(TORXRole& role, TORXExprToken& node) {
    ApplyDescription(*this, role, Clause(node, 1));
    ApplyAttributes(*this, role, Clause(node, 2));
}

void TORXLocalSessionEvaluator::ApplyJobDefinition(TORXJob& job, TORXExprToken& node) {
    job.Body().SetText(node.Text);

    job.SetUser(static_cast<TORXUser*>(session_.Config().Users().FindByName(NameAt(node, 1), true)));
    job.SetInterval(0);
    job.SetStartDate(DateClause(*this, Clause(node, 2)));
    job.SetEndDate(DateClause(*this, Clause(node, 3)));

    const auto setDay = [&job](std::int32_t day, bool on) { job.SetDayEnabled(day, on); };
    ApplyFlagList(nullptr, kWeekdays, setDay);
    job.SetDayNumber(0);
    job.SetDayOfWeek(0);
    job.SetWeekOfMonth(0);

    const TORXExprToken* schedule = Clause(node, 4);
    const std::int32_t kind = schedule != nullptr ? schedule->Option : jsOnce;
    job.SetScheduleType(kind);
    const auto setInterval = [&] {
        std::int32_t interval = 0;
        ClauseInteger(Clause(node, 5), interval);
        job.SetInterval(interval);
    };
    switch (kind) {
    case jsWeekly: ApplyFlagList(Clause(node, 6), kWeekdays, setDay); break;
    case jsMonthly: {
        std::int32_t number = 0;
        if (ClauseInteger(Clause(node, 7), number)) {
            job.SetDayNumber(number);
        } else if (TORXExprToken* week = Clause(node, 8)) {
            // FIRST ... LAST (1 to 5) with the weekday (1 Monday to 7) as its item.
            std::int32_t ordinal = 0;
            std::int32_t weekday = 0;
            ClauseInteger(week, ordinal);
            ClauseInteger(Clause(*week, 0), weekday);
            job.SetWeekOfMonth(ordinal);
            job.SetDayOfWeek(weekday);
        }
        ApplyFlagList(Clause(node, 9), kMonths,
                      [&job](std::int32_t month, bool on) { job.SetMonthEnabled(month, on); });
        break;
    }
    case jsEveryNDays:
    case jsEveryNHours:
    case jsEveryNMinutes: setInterval(); break;
    case jsEveryNWeeks:
        setInterval();
        ApplyFlagList(Clause(node, 6), kWeekdays, setDay);
        break;
    default: break;  // ONCE, DAILY and HOURLY: the kind alone
    }

    job.SetStartTime(TimeClause(*this, Clause(node, 10)));
    job.SetEndTime(TimeClause(*this, Clause(node, 11)));
    job.SetCategory(OptionalText(*this, Clause(node, 12)).value_or(std::string()));
    ApplyDescription(*this, job, Clause(node, 13));
    std::int64_t version = 0;
    if (ClauseVersion(Clause(node, 14), version)) job.SetJobVersion(version);
    ApplyAttributes(*this, job, Clause(node, 15));
    // A new job is checked when its list takes it; an altered one is
    // checked here, so that no day number outside 1 to 31 is stored.
    if (node.Code == stAlter) job.Validate();
}

void TORXLocalSessionEvaluator::ApplyStoreDefinition(TORXStore& store, TORXExprToken& node) {
    TORXStoreDefinition definition;
    definition.path = OptionalText(*this, Clause(node, 1));
    definition.address = OptionalText(*this, Clause(node, 2));
    definition.host = OptionalText(*this, Clause(node, 3));
    definition.port = OptionalInteger(*this, Clause(node, 4));
    definition.service = OptionalText(*this, Clause(node, 5));
    definition.userName = NameAt(node, 6);
    definition.password = OptionalText(*this, Clause(node, 7)).value_or(std::string());
    definition.remoteStore = NameAt(node, 8);
    definition.signature = OptionalText(*this, Clause(node, 9));
    definition.encryptionPassword = OptionalText(*this, Clause(node, 10));
    definition.compression = OptionalInteger(*this, Clause(node, 11));
    definition.timeout = OptionalInteger(*this, Clause(node, 12));
    definition.pingInterval = OptionalInteger(*this, Clause(node, 13));
    definition.description = OptionalText(*this, Clause(node, 14));
    definition.attributes = OptionalText(*this, Clause(node, 15));
    store.ApplyDefinition(definition);
}

void TORXLocalSessionEvaluator::ApplyModuleDefinition(TORXModule& module, TORXExprToken& node) {
    // The new path must be the one probed, so the old library goes first.
    if (module.IsLoaded()) module.Unload(true);
    std::string path;
    if (ClauseText(Clause(node, 1), path)) module.SetFilePath(path);
    ApplyDescription(*this, module, Clause(node, 2));
    if (module.DetectModuleType() == mtNone)
        session_.RaiseObjectError(module, FormatEngineMessage(kNotAModule, {module.Name()}));
}

void TORXLocalSessionEvaluator::ApplyTextFilterDefinition(TORXTextFilter& filter, TORXExprToken& node) {
    if (node.Code == stCreate) {
        std::string filterType;
        if (ClauseText(Clause(node, 1), filterType)) filter.SetFilterType(filterType);
        BindModule(session_.Config(), filter, NameAt(node, 2));
    }
    ApplyDescription(*this, filter, Clause(node, 3));
}

void TORXLocalSessionEvaluator::ApplyWordGeneratorDefinition(TORXWordGenerator& generator, TORXExprToken& node) {
    if (node.Code == stCreate) BindModule(session_.Config(), generator, NameAt(node, 1));
    ApplyDescription(*this, generator, Clause(node, 2));
}

void TORXLocalSessionEvaluator::ApplyMigratorDefinition(TORXMigrator& migrator, TORXExprToken& node) {
    if (node.Code == stCreate) BindModule(session_.Config(), migrator, NameAt(node, 1));
    ApplyDescription(*this, migrator, Clause(node, 2));
}

void TORXLocalSessionEvaluator::ApplyRoutineDefinition(TORXRoutine& routine, TORXExprToken& node) {
    const TORXExprToken& definition = *node.Item(0);
    routine.Body().SetText(node.Text);
    routine.LoadParamsFromStatement(definition);
    routine.LoadResultFromStatement(definition);
    routine.LoadImplementationFromStatement(definition);
    ApplyDescription(*this, routine, Clause(node, 1));
    std::int64_t version = 0;
    if (ClauseVersion(Clause(node, 2), version)) routine.SetVersion(version);
    ApplyAttributes(*this, routine, Clause(node, 3));
}

void TORXLocalSessionEvaluator::RegisterConfigHandlers() {
    for (const THandlerEntry& entry : kHandlers) RegisterDefinition(entry.table, entry.objectType, entry.handler);
}

}  // namespace halvo
