// The statement handler table, the three ways a statement node is run, and
// the server-session statements.
#include "orxhandlers.h"

#include <stdexcept>

#include "orxconsts.h"
#include "orxcursor.h"
#include "orxdbservices.h"
#include "orxerror.h"
#include "orxexpr.h"
#include "orxlocal_eval.h"
#include "orxsessionservices.h"
#include "orxstring_collate.h"

namespace halvo {

namespace {

// The placeholders are filled by position, so a change in their order must be matched in
// StatementErrorText. Line and column are passed as text, hence %s for numbers too.
constexpr std::string_view kStatementErrorTemplate = "An error occurred with the statement at line %s and column %s (%s)";
constexpr std::string_view kRoutineErrorTemplate = "An error occurred with the %s routine at line %s and column %s (%s)";
constexpr std::string_view kRoutinesNestedTooDeeply = "The routine calls are nested too deeply";

// Request codes of the second-level tables by object type 1..16: CREATE,
// ALTER, DROP, RENAME (0: no entry).
constexpr std::int32_t kObjectCodes[16][4] = {
    {30, 31, 32, 35},     {160, 161, 162, 163}, {140, 141, 142, 143}, {90, 91, 92, 95},
    {420, 421, 422, 423}, {114, 115, 116, 117}, {170, 171, 172, 173}, {70, 71, 72, 73},
    {120, 121, 122, 128}, {100, 101, 102, 103}, {140, 141, 0, 0},     {150, 151, 152, 154},
    {60, 61, 62, 63},     {130, 131, 132, 134}, {110, 111, 112, 113}, {20, 21, 22, 23},
};

// Indexed by object type minus one, in the same row order as kObjectCodes: type 9 reads entry 8,
// TABLE, whose codes are 120, 121, 122 and 128. A new type must be added at the same position in
// both tables.
constexpr std::string_view kObjectNames[16] = {
    "DATABASE", "FUNCTION", "INDEX", "JOB",  "STORE", "MIGRATOR", "PROCEDURE", "ROLE",
    "TABLE",    "TEXT FILTER", "TEXT INDEX", "TRIGGER", "USER", "VIEW", "WORD GENERATOR", "MODULE",
};

// Names of the ids 178..250 for error texts; object statements add the type.
constexpr std::string_view kStatementNames[TORXStatementHandlers::kLastId - TORXStatementHandlers::kFirstId + 1] = {
    "ABORT", "CALL", "CASE", "CLOSE", "COMMIT", "DECLARE", "DELETE", "EXECUTE", "EXECUTE IMMEDIATE", "FETCH",
    "", "IF", "INSERT", "ITERATE", "LEAVE", "LOOP", "OPEN", "PREPARE", "RAISE", "REFRESH", "REPEAT", "RETRY",
    "RETURN", "ROLLBACK", "SET", "SET LOG MESSAGE", "SET PROGRESS", "SET STATUS MESSAGE", "START TRANSACTION",
    "UNPREPARE", "UPDATE", "USE", "WHILE",
    // 211..250
    "ALTER", "BACKUP DATABASE", "SET BACKUPS STORE", "COPY FILE", "CREATE", "DELETE", "DELETE FILE",
    "DISABLE", "DISCONNECT SERVER SESSION", "DROP", "EMPTY TABLE", "ENABLE", "EXPORT TABLE",
    "SET FILES STORE", "GRANT", "GRANT", "GRANT", "IMPORT TABLE", "INSERT", "LOAD UPDATES",
    "MIGRATE DATABASE", "OPTIMIZE TABLE", "PUBLISH DATABASE", "REMOVE SERVER SESSION", "RENAME",
    "RENAME FILE", "REPAIR TABLE", "RESET SERVER SESSION STATISTICS", "RESTORE DATABASE", "REVOKE", "REVOKE",
    "REVOKE", "SAVE UPDATES", "SELECT", "SET", "SET MIGRATOR", "UNPUBLISH DATABASE", "UPDATE",
    "SET UPDATES STORE", "VERIFY TABLE",
};

bool InRange(std::uint8_t id) {
    return id >= TORXStatementHandlers::kFirstId && id <= TORXStatementHandlers::kLastId;
}

bool ValidObjectType(std::int32_t type) { return type >= 1 && type <= TORXStatementHandlers::kObjectTypes; }

// Maps 178 to 0, 216 to 38 and 250 to 72. It checks nothing, and an id below 178 would wrap to a
// huge index, so callers test InRange first.
std::size_t Slot(std::uint8_t id) { return static_cast<std::size_t>(id - TORXStatementHandlers::kFirstId); }

// The second-level table of a main id, or none.
bool ObjectTableOf(std::uint8_t id, TORXStatementHandlers::TObjectTable& table) {
    using T = TORXStatementHandlers::TObjectTable;
    switch (id) {
    case stCreate: table = T::Create; return true;
    case stAlter: table = T::Alter; return true;
    case stDrop: table = T::Drop; return true;
    case stRename: table = T::Rename; return true;
    case stEnableTrigger: table = T::Enable; return true;
    case stDisableTrigger: table = T::Disable; return true;
    // The out parameter stays unset here, so callers may read it only after a true result.
    default: return false;
    }
}

// The session the installed context's database belongs to.
TORXSessionServices& SessionOf(TORXLocalExprEvaluator& evaluator, const TORXExprToken& statement) {
    TORXEvaluatorContext* context = evaluator.Context();
    TORXDatabaseServices* database = nullptr;
    // CurrentDatabase takes precedence over the context's own database. With no context, or with
    // neither pointer set, database stays null and the statement is refused below.
    if (context != nullptr) database = context->CurrentDatabase != nullptr ? context->CurrentDatabase : context->database;
    if (database == nullptr)
        throw EORXException(errc::Statement,
                            StatementErrorText(statement.Line, statement.Column,
                                               "The statement " + TORXStatementHandlers::StatementName(statement) +
                                                   " needs a session"));
    return database->Session();
}

// DISCONNECT SERVER SESSION n and REMOVE SERVER SESSION n: only an
// administrator may cut or remove a session, so the rights are checked
// here, before the session's operation is called.
TORXExprToken* RunServerSessionStatement(TORXLocalExprEvaluator& evaluator, TORXExprToken& statement, bool remove) {
    TORXExprToken* number = statement.Item(0);
    // The number may be an expression, so it has to be evaluated before its Value is read. A
    // missing value and a NULL one are refused alike, before any session is looked up.
    evaluator.EvaluateToken(number);
    if (number->Value == nullptr || number->Value->IsNull())
        throw EORXException(errc::Value,
                            StatementErrorText(statement.Line, statement.Column, "The session number is NULL"));
    const std::int32_t sessionId = number->Value->GetAsInteger();
    // Gives text such as "DISCONNECT SERVER SESSION 7", which both rights checks receive.
    const std::string operation =
        TORXStatementHandlers::StatementName(statement) + " " + std::to_string(sessionId);
    TORXSessionServices& session = SessionOf(evaluator, statement);
    session.CheckLoggedIn(operation);
    session.CheckAdministrator(operation);
    if (remove)
        session.RemoveSession(sessionId);
    else
        session.DisconnectSession(sessionId);
    return nullptr;
}

}  // namespace

std::string RoutineErrorText(const std::string& routine, std::int32_t line, std::int32_t column,
                             const std::string& reason) {
    return FormatEngineMessage(kRoutineErrorTemplate, {routine, std::to_string(line), std::to_string(column), reason});
}

std::string StatementErrorText(std::int32_t line, std::int32_t column, const std::string& reason) {
    return FormatEngineMessage(kStatementErrorTemplate, {std::to_string(line), std::to_string(column), reason});
}

// ---- the table -----------------------------------------------------------------------------------

TORXStatementHandlers::TORXStatementHandlers(TORXLocalExprEvaluator& evaluator) : evaluator_(evaluator) {
    // The members are already initialized when this body runs, so the fill functions can register
    // through the half-built object. Later registrations replace earlier ones for the same id,
    // which makes the order of these calls significant.
    FillProceduralHandlers(*this, evaluator);
    FillSqlHandlers();
    FillObjectDispatchers();
}

void TORXStatementHandlers::Register(std::uint8_t id, THandler handler) {
    if (!InRange(id)) throw std::out_of_range("No statement has the id " + std::to_string(id));
    // Replaces whatever the slot held. Dispatch calls the stored handler in place, so a handler
    // must not replace its own entry while it is running. Registering one of the six object
    // statements here would bypass its second-level table.
    main_[Slot(id)] = std::move(handler);
}

void TORXStatementHandlers::RegisterObject(TObjectTable table, std::int32_t objectType, THandler handler) {
    if (!ValidObjectType(objectType)) throw std::out_of_range("No object has the type " + std::to_string(objectType));
    // The enumerator's value picks the row, so TObjectTable must keep its values 0 to 5 in step
    // with the six rows of objects_. The type is shifted to start at zero.
    objects_[static_cast<std::size_t>(table)][static_cast<std::size_t>(objectType - 1)] = std::move(handler);
}

// For CREATE, ALTER and the other object statements this reports the dispatcher, which the
// constructor installs even if no object type has a handler. HasObjectHandler answers for a
// particular type.
bool TORXStatementHandlers::HasHandler(std::uint8_t id) const { return InRange(id) && main_[Slot(id)] != nullptr; }

bool TORXStatementHandlers::HasObjectHandler(TObjectTable table, std::int32_t objectType) const {
    return ValidObjectType(objectType) &&
           objects_[static_cast<std::size_t>(table)][static_cast<std::size_t>(objectType - 1)] != nullptr;
}

std::int32_t TORXStatementHandlers::RequestCode(std::uint8_t id, std::int32_t objectType) {
    TObjectTable table;
    if (ObjectTableOf(id, table)) {
        // Enable and Disable have the values 4 and 5, but a row of kObjectCodes has four columns,
        // so both must return before the lookup. Type 12 is the trigger.
        if (table == TObjectTable::Enable) return objectType == 12 ? 155 : 0;
        if (table == TObjectTable::Disable) return objectType == 12 ? 156 : 0;
        if (!ValidObjectType(objectType)) return 0;
        // DROP of a table is type 9 and column 2, so row 8 gives 122. DROP of type 11 finds 0,
        // meaning no code.
        return kObjectCodes[objectType - 1][static_cast<int>(table)];
    }
    // These statements have one code each, whatever objectType is passed.
    switch (id) {
    case stBackupDatabase: return 51;
    case stSetBackupsStore: return 52;
    case stCopyFile: return 410;
    case stDeleteFile: return 412;
    case stEmptyTable: return 129;
    case stExportTable: return 127;
    case stSetFilesStore: return 400;
    case stGrantPrivileges: return 80;
    case stGrantRoles: return 82;
    case stImportTable: return 126;
    case stLoadUpdates: return 59;
    case stMigrateDatabase: return 54;
    case stOptimizeTable: return 125;
    case stPublishDatabase: return 55;
    case stRenameFile: return 411;
    case stRepairTable: return 124;
    case stRestoreDatabase: return 53;
    case stRevokePrivileges: return 81;
    case stRevokeRoles: return 83;
    case stSaveUpdates: return 57;
    case stSetMigrator: return 50;
    case stUnpublishDatabase: return 56;
    case stSetUpdatesStore: return 58;
    case stVerifyTable: return 119;
    default: return 0;
    }
}

std::string TORXStatementHandlers::StatementName(const TORXExprToken& statement) {
    if (!InRange(statement.Code)) return "statement " + std::to_string(statement.Code);
    std::string name(kStatementNames[Slot(statement.Code)]);
    // Procedural nodes return before Option is looked at, since it is read as an object type only
    // for SQL statements. Id 188 has an empty name in the table and is shown by number instead.
    if (statement.Kind == tkProceduralStatement) {
        if (statement.Code == 188) return "statement 188";
        return name;
    }
    TObjectTable table;
    // DROP with type 9 becomes "DROP TABLE". With a type outside 1 to 16 the bare verb is
    // returned, so an error text can still be built for a malformed node.
    if (ObjectTableOf(statement.Code, table) && ValidObjectType(statement.Option))
        name += " " + std::string(kObjectNames[statement.Option - 1]);
    return name;
}

void TORXStatementHandlers::RaiseNoHandler(const TORXExprToken& statement) {
    // Callers have no else branch after this call and go on to index tables or call the handler,
    // so it must not return.
    throw EORXException(errc::Statement,
                        StatementErrorText(statement.Line, statement.Column,
                                           "The statement " + StatementName(statement) +
                                               " cannot be run by this session"));
}

TORXExprToken* TORXStatementHandlers::Dispatch(TORXExprToken& statement) const {
    // A procedural id and an SQL id never share a number, but a node of the
    // wrong kind (an SQL DELETE as 216 is not the cursor DELETE 184) must not
    // reach the other family's handler.
    const std::uint8_t id = statement.Code;
    const bool procedural = id >= psFirst && id <= psLast;
    // InRange comes first because Slot is evaluated last in the same condition. An SQL node with
    // id 184 fails the family test, as does a procedural node with id 216; a node of any third
    // kind is refused as well.
    if (!InRange(id) || (statement.Kind == tkProceduralStatement) != procedural ||
        (statement.Kind != tkProceduralStatement && statement.Kind != tkStatement) || main_[Slot(id)] == nullptr)
        RaiseNoHandler(statement);
    return main_[Slot(id)](statement);
}

TORXExprToken* TORXStatementHandlers::DispatchObject(TObjectTable table, TORXExprToken& statement) const {
    // Reached through the entries of main_, so the kind and id have passed Dispatch already and
    // only the object type is left to check. CREATE with type 14 looks in row 0, slot 13.
    if (!ValidObjectType(statement.Option)) RaiseNoHandler(statement);
    const THandler& handler =
        objects_[static_cast<std::size_t>(table)][static_cast<std::size_t>(statement.Option - 1)];
    // An empty std::function would throw std::bad_function_call when called; this raises the
    // engine's error naming the statement instead.
    if (handler == nullptr) RaiseNoHandler(statement);
    return handler(statement);
}

std::unique_ptr<TORXCursor> TORXStatementHandlers::RunRoutine(TORXExprToken& routine, bool keepResult) const {
    // The runner is set separately from the handler entries and may be absent. The error then
    // carries the routine's name and position.
    if (!runner_)
        throw EORXException(errc::Routine, RoutineErrorText(routine.Name, routine.Line, routine.Column,
                                                            "The routine body cannot be run by this session"));
    return runner_(routine, keepResult);
}

void TORXStatementHandlers::FillSqlHandlers() {
    // The lambdas capture through this local reference, which binds them to the evaluator itself
    // and not to the table, so they stay valid after this function returns.
    TORXLocalExprEvaluator& evaluator = evaluator_;
    Register(stDisconnectServerSession, [&evaluator](TORXExprToken& statement) {
        return RunServerSessionStatement(evaluator, statement, false);
    });
    Register(stRemoveServerSession, [&evaluator](TORXExprToken& statement) {
        return RunServerSessionStatement(evaluator, statement, true);
    });
}

void TORXStatementHandlers::FillObjectDispatchers() {
    const std::pair<std::uint8_t, TObjectTable> dispatchers[] = {
        {stCreate, TObjectTable::Create}, {stAlter, TObjectTable::Alter},
        {stDrop, TObjectTable::Drop},     {stRename, TObjectTable::Rename},
        {stEnableTrigger, TObjectTable::Enable}, {stDisableTrigger, TObjectTable::Disable},
    };
    for (const auto& [id, table] : dispatchers) {
        // A structured binding cannot be captured by a lambda in C++17, hence the named copy.
        const TObjectTable which = table;
        // The dispatcher keeps a pointer to this table, so the table must stay at the same address
        // for as long as its entries are used.
        Register(id, [this, which](TORXExprToken& statement) { return DispatchObject(which, statement); });
    }
}

// ---- routine nesting ---------------------------------------------------------------------------

TORXRoutineActivation::TORXRoutineActivation(TORXLocalExprEvaluator& evaluator, const std::string& containingRoutine,
                                             std::int32_t line, std::int32_t column)
    : evaluator_(evaluator) {
    // The test precedes the increment: with 63 activations running the next one is admitted as the
    // 64th, and the one after it is refused. A throwing constructor gets no destructor call, so a
    // refused activation must leave the count untouched.
    if (evaluator.RoutineDepth() >= kMaxRoutineDepth)
        throw EORXRoutineNesting(errc::Routine, RoutineErrorText(containingRoutine, line, column,
                                                                 std::string(kRoutinesNestedTooDeeply)));
    ++evaluator.RoutineDepth();
}

// Runs during exception unwinding too, so the depth returns to its earlier value when a routine
// fails.
TORXRoutineActivation::~TORXRoutineActivation() { --evaluator_.RoutineDepth(); }

// ---- the evaluator's entry points --------------------------------------------------------------

TORXExprToken* TORXLocalExprEvaluator::DispatchStatement(TORXExprToken* statement) {
    // Goes straight to the table without calling the statement hook; RunStatement is the variant
    // that notifies.
    return handlers_->Dispatch(*statement);
}

TORXExprToken* TORXLocalExprEvaluator::RunStatement(TORXExprToken* statement) {
    // CASE, IF and WHILE show the hook their conditions (EvaluateWithHook)
    // and inner statements, not themselves.
    if (statement->Kind == tkProceduralStatement &&
        (statement->Code == psCase || statement->Code == psIf || statement->Code == psWhile))
        return handlers_->Dispatch(*statement);
    NotifyStatement(statement, nullptr);
    // Tested after the notification, so a stop requested during it prevents this statement from
    // running. The null result looks the same as normal completion, so callers have to consult
    // ExecutionState to tell the two apart.
    if (context_ != nullptr && context_->ExecutionState == TORXEvaluatorContext::kStopRequested) return nullptr;
    try {
        return handlers_->Dispatch(*statement);
    } catch (const EORXException& error) {
        // The second notification carries the error. Exceptions of other types pass through
        // without it.
        NotifyStatement(statement, &error);
        // A bare throw keeps the exception's dynamic type, so an EORXRoutineNesting can still be
        // recognized by callers further out.
        throw;
    }
}

void TORXLocalExprEvaluator::EvaluateWithHook(TORXExprToken* expression) {
    NotifyStatement(expression, nullptr);
    // On a stop the expression is left unevaluated, so its Value may be missing or left over from
    // an earlier evaluation. Callers must check for the stop before they use it as a condition.
    if (context_ != nullptr && context_->ExecutionState == TORXEvaluatorContext::kStopRequested) return;
    try {
        EvaluateToken(expression);
    } catch (const EORXException& error) {
        NotifyStatement(expression, &error);
        throw;
    }
}

}  // namespace halvo
