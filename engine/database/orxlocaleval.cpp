// The local session's evaluator: its construction, the clause readers and
// the bracket guard that every definition handler shares, and the COLLATE
// clause.
#include "orxlocaleval.h"

#include "orxconfig_root.h"
#include "orxdbservices.h"
#include "orxerror.h"
#include "orxexpr.h"
#include "orxhandlers.h"
#include "orxlocaldb.h"
#include "orxlocalsession.h"
#include "orxstring_collate.h"
#include "orxtype.h"

namespace halvo {

// Fills the statement tables when the evaluator is built and holds what the handlers share. A
// statement reaches its handler through the wrapper that LoggedHandler makes, so the work runs
// inside RunLogged. Inside, a handler can find its database with StatementDatabase, evaluate
// optional clauses with the Clause readers and hold a TORXBracketGuard between begin and commit.
// The wrappers keep a reference to this evaluator, so it must outlive any use of them.
TORXLocalSessionEvaluator::TORXLocalSessionEvaluator(TORXLocalSessionManager& session, bool standardNullBehavior)
    : TORXLocalExprEvaluator(standardNullBehavior), session_(session) {
    RegisterTableHandlers();
    RegisterConfigHandlers();
    RegisterAdminHandlers();
    RegisterTransferHandlers();
}

TORXLocalSessionEvaluator::~TORXLocalSessionEvaluator() = default;

TORXLocalDatabaseManager& TORXLocalSessionEvaluator::StatementDatabase(const TORXExprToken& statement) {
    TORXEvaluatorContext* context = Context();
    TORXDatabaseServices* database = nullptr;
    if (context != nullptr) database = context->CurrentDatabase != nullptr ? context->CurrentDatabase : context->database;
    // The cast of a null pointer is null, so a missing context, a missing database and a database
    // that is not local all end in the one error below.
    auto* local = dynamic_cast<TORXLocalDatabaseManager*>(database);
    if (local == nullptr)
        throw EORXException(errc::Statement,
                            StatementErrorText(statement.Line, statement.Column,
                                               "The statement " + TORXStatementHandlers::StatementName(statement) +
                                                   " needs a database"));
    return *local;
}

// Calls must not be nested for one failure, as each level would log it again. Only exceptions
// derived from std::exception are logged; others pass through.
void TORXLocalSessionEvaluator::RunLogged(std::int32_t requestCode, const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& error) {
        session_.LogException(error, requestCode);
        // Rethrows the caught object itself, so callers still see its concrete type.
        throw;
    }
}

namespace {

// A handler of the table that runs a definition handler under RunLogged
// with the request code of the statement's id and object type.
TORXStatementHandlers::THandler LoggedHandler(TORXLocalSessionEvaluator& evaluator,
                                              TORXLocalSessionEvaluator::TDefinitionHandler handler) {
    // The request code is computed at each run from the statement's own Code and Option, so one
    // handler registered under several object types logs the matching code for each.
    return [&evaluator, handler](TORXExprToken& statement) {
        evaluator.RunLogged(TORXStatementHandlers::RequestCode(statement.Code, statement.Option),
                            [&] { handler(evaluator, statement); });
        return static_cast<TORXExprToken*>(nullptr);
    };
}

}  // namespace

void TORXLocalSessionEvaluator::RegisterDefinition(TORXStatementHandlers::TObjectTable table,
                                                   std::int32_t objectType, TDefinitionHandler handler) {
    StatementHandlers().RegisterObject(table, objectType, LoggedHandler(*this, handler));
}

void TORXLocalSessionEvaluator::RegisterStatement(std::uint8_t id, TDefinitionHandler handler) {
    StatementHandlers().Register(id, LoggedHandler(*this, handler));
}

// The clause node keeps ownership of the value, so the pointer is for immediate reading only. A
// null result means an absent clause to the readers below.
const TORXValue* TORXLocalSessionEvaluator::ClauseValue(TORXExprToken* clause) {
    if (clause == nullptr) return nullptr;
    EvaluateToken(clause);
    return clause->Value.get();
}

bool TORXLocalSessionEvaluator::ClauseText(TORXExprToken* clause, std::string& text) {
    const TORXValue* value = ClauseValue(clause);
    if (value == nullptr) return false;
    // NULL counts as present: it overwrites the target with an empty text, whereas an absent
    // clause leaves it alone.
    text = value->IsNull() ? std::string() : value->GetAsString();
    return true;
}

bool TORXLocalSessionEvaluator::ClauseInteger(TORXExprToken* clause, std::int32_t& number) {
    const TORXValue* value = ClauseValue(clause);
    if (value == nullptr) return false;
    number = value->IsNull() ? 0 : value->GetAsInteger();
    return true;
}

bool TORXLocalSessionEvaluator::ClauseBoolean(TORXExprToken* clause, bool& flag) {
    const TORXValue* value = ClauseValue(clause);
    if (value == nullptr) return false;
    // The null test comes first, so a NULL value is never converted.
    flag = !value->IsNull() && value->GetAsBoolean();
    return true;
}

bool TORXLocalSessionEvaluator::ClauseVersion(TORXExprToken* clause, std::int64_t& version) {
    const TORXValue* value = ClauseValue(clause);
    if (value == nullptr) return false;
    // Decimals are held times 10,000: four places, as versions are stored.
    version = value->IsNull() ? 0 : value->GetAsDecimal();
    return true;
}

std::int32_t TORXLocalSessionEvaluator::ResolveCollation(TORXExprToken& collation) {
    const TORXCollationName parsed = ParseCollationName(collation.Name);
    // The lookup uses the bare name without its flags. If it raises, the node's Collation is still
    // unchanged.
    std::int32_t id = session_.Config().Collations().FindByName(parsed.name, true)->ID();
    if (parsed.caseInsensitive) id |= kCollationCaseInsensitive;
    if (parsed.accentInsensitive) id |= kCollationAccentInsensitive;
    if (parsed.kanaInsensitive) id |= kCollationKanaInsensitive;
    if (parsed.widthInsensitive) id |= kCollationWidthInsensitive;
    collation.Collation = id;
    return id;
}

// ---- the bracket guard ---------------------------------------------------------------------------

TORXBracketGuard::~TORXBracketGuard() {
    if (!cancel_) return;
    // An exception leaving a destructor would end the program, so none may escape here.
    try {
        cancel_();
    } catch (...) {
        // The error that left the scope is the one reported.
    }
}

void TORXBracketGuard::Commit(const std::function<void()>& commit) {
    commit();
    // Cleared only after commit returns: if commit throws, cancel_ is still set and the destructor
    // runs the undo step.
    cancel_ = nullptr;
}

}  // namespace halvo
