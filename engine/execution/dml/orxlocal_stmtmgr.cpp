// The prepared statement of a local session.
#include "orxlocal_stmtmgr.h"

#include "orxconfig_catalog.h"
#include "orxconfig_users.h"
#include "orxconsts.h"
#include "orxcursor.h"
#include "orxdbservices.h"
#include "orxdmlmgr.h"
#include "orxexecmgr.h"
#include "orxerror.h"
#include "orxexpr.h"
#include "orxhandlers.h"
#include "orxlocal_eval.h"
#include "orxlocal_values.h"
#include "orxquerymgr.h"
#include "orxsessionservices.h"

namespace halvo {

namespace {

// Moves every node of the tree from a text starting at 1, 1 to one starting
// at line, column.
void ShiftPositions(TORXExprToken* node, std::int32_t line, std::int32_t column) {
    if (node == nullptr) return;
    if (node->Line == 1) node->Column += column - 1;
    node->Line += line - 1;
    ShiftPositions(node->Left(), line, column);
    ShiftPositions(node->Right(), line, column);
    for (std::int32_t i = 0; i < node->Count(); ++i) ShiftPositions(node->Item(i), line, column);
}

// The INSERT, UPDATE or DELETE node of a DML statement: its first item.
TORXExprToken* StatementBody(TORXExprToken* root) {
    // Null for a plain query, whose root is no statement node, and for a statement without items.
    return root != nullptr && root->Kind == tkStatement && root->Count() > 0 ? root->Item(0) : nullptr;
}

}  // namespace

// ---- the compiled statement ----------------------------------------------------------------

TORXDatabaseStatement::TORXDatabaseStatement(TORXCatalog& catalog) : TORXCatalogStatement(&catalog) {
    SetCatalog(&catalog);
}

TORXExprToken* TORXDatabaseStatement::Parse() {
    RestoreHomeCatalog();
    TORXExprParser& parser = ConfigParser();
    parser.SetSource(this);
    TORXExprToken* root = parser.ParseStatement(pfSessionStatement);
    // The parser counts from 1, 1, so the nodes are moved to where the text stands in its
    // surroundings; a text at 1, 1 needs no walk.
    if (line_ != 1 || column_ != 1) ShiftPositions(root, line_, column_);
    return root;
}

// A statement belongs to no catalog object: a new text only unprepares it.
void TORXDatabaseStatement::TextChanged() { Unprepare(); }

// Zero or negative values mean the start of the text, so the shift never moves a node backwards.
void TORXDatabaseStatement::SetPosition(std::int32_t line, std::int32_t column) {
    line_ = line > 0 ? line : 1;
    column_ = column > 0 ? column : 1;
}

// ---- the manager ---------------------------------------------------------------------------

TORXLocalStatementManager::TORXLocalStatementManager(TORXDatabaseServices& database,
                                                     TORXLocalExprEvaluator& evaluator)
    : database_(database), evaluator_(evaluator) {
    context_.SetDatabase(&database);
    BindSessionCallbacks(context_, database.Session());
    statement_ = std::make_unique<TORXDatabaseStatement>(database.Catalog());
    Create();
}

TORXLocalStatementManager::~TORXLocalStatementManager() {
    try {
        // No new statement is wanted here if open cursors take the old one over. Errors are logged
        // because a destructor must not throw.
        Unprepare(false);
    } catch (const std::exception& error) {
        database_.Session().LogException(error, rqc::FreeStatement);
    }
}

std::unique_ptr<TORXParamValues> TORXLocalStatementManager::CreateParams() {
    return std::make_unique<TORXReferencedParamValues>();
}

bool TORXLocalStatementManager::Prepared() const { return kind_ != 0; }

namespace {

// What a freed statement leaves to the cursors still open on its result:
// the query with its result table, and the compiled statement whose tree
// the query evaluates. The last cursor to go frees them in the statement's
// own order.
struct TOrphanedQuery {
    // The context is copied because the manager that owned it may be gone when the last cursor
    // closes. The evaluator and session are only referenced and must outlive the cursors.
    TOrphanedQuery(TORXLocalExprEvaluator& evaluator, TORXSessionServices& session, const TORXEvaluatorContext& context)
        : evaluator(evaluator), session(session), context(context) {}
    TOrphanedQuery(const TOrphanedQuery&) = delete;
    TOrphanedQuery& operator=(const TOrphanedQuery&) = delete;
    ~TOrphanedQuery() {
        try {
            // The query evaluates the statement's tree, so it goes first; then the tree's values
            // are released under the copied context, and last the statement drops the tree.
            query.reset();
            if (statement && statement->Root() != nullptr) {
                TORXContextGuard guard(evaluator, &context);
                evaluator.ReleaseTree(statement->Root());
            }
            if (statement) statement->Unprepare();
        } catch (const std::exception& error) {
            try {
                session.LogException(error, rqc::FreeStatement);
            } catch (...) {
            }
        } catch (...) {
        }
    }

    TORXLocalExprEvaluator& evaluator;
    TORXSessionServices& session;
    TORXEvaluatorContext context;
    // Declared before the query so that member destruction, which runs in reverse order, also
    // frees the query first.
    std::unique_ptr<TORXDatabaseStatement> statement;
    std::unique_ptr<TORXQueryManager> query;
};

}  // namespace

// Leaves query_ null, and statement_ too unless renew is set, so only a manager about to be
// destroyed may pass false.
void TORXLocalStatementManager::HandOverToCursors(bool renew) {
    auto orphan = std::make_shared<TOrphanedQuery>(evaluator_, database_.Session(), context_);
    orphan->query = std::move(query_);
    orphan->statement = std::move(statement_);
    // The query must be inside the orphan before this call. The local pointer ends with the
    // function, and from then on the cursors' shares keep the orphan alive.
    orphan->query->ShareWithCursors(orphan);
    if (renew) statement_ = std::make_unique<TORXDatabaseStatement>(database_.Catalog());
}

// Frees in order of dependence: parameter values, executor, the tree's values, then the compiled
// statement. A query with open cursors is not freed but handed over together with its statement.
void TORXLocalStatementManager::Unprepare(bool renew) {
    rightsChecked_ = false;
    Params().ClearValues();
    data_.reset();
    if (query_ != nullptr && query_->HasOpenCursors()) {
        HandOverToCursors(renew);
        kind_ = 0;
        return;
    }
    query_.reset();
    if (statement_->Root() != nullptr) {
        TORXContextGuard guard(evaluator_, &context_);
        evaluator_.ReleaseTree(statement_->Root());
    }
    statement_->Unprepare();
    kind_ = 0;
}

void TORXLocalStatementManager::Prepare(const std::string& sql, std::int32_t line, std::int32_t column) {
    // Must come before the position and text are set, since a handover to open cursors replaces
    // the statement object.
    Unprepare();
    statement_->SetPosition(line, column);
    statement_->SetText(sql);
    // Names are bound for the session's current user, with the rights
    // other sessions' committed grants and revokes give now.
    TORXSessionServices& session = database_.Session();
    // The configuration is refreshed before the current user is read, so that names are bound with
    // the newest rights.
    session.RefreshConfiguration();
    statement_->SetUser(session.CurrentUser());
    // The catalog read spans compiling and building the executor; both the normal and the failure
    // path below finish it.
    database_.StartCatalogRead();
    try {
        statement_->Prepare();
        // A successful compile counts as a look at the rights, so an Execute by the same user in
        // the same epoch need not repeat it.
        NoteRightsChecked();
        PrepareExecutor();
        statement_->ReleaseReferences();
    } catch (...) {
        database_.FinishCatalogRead();
        // Same order as in Unprepare: executors go before the tree they work on. The error then
        // reaches the caller unchanged.
        data_.reset();
        query_.reset();
        if (statement_->Root() != nullptr) {
            TORXContextGuard guard(evaluator_, &context_);
            evaluator_.ReleaseTree(statement_->Root());
        }
        statement_->ReleaseReferences();
        statement_->Unprepare();
        Params().ClearValues();
        throw;
    }
    database_.FinishCatalogRead();
}

// Picks the executor by the root: a query gets a query manager, INSERT, UPDATE and DELETE get a
// data manager, and anything else gets none and is dispatched by Execute. At most one of query_
// and data_ is set.
void TORXLocalStatementManager::PrepareExecutor() {
    TORXExprToken* root = statement_->Root();
    TORXContextGuard guard(evaluator_, &context_);
    TORXExprToken* body = StatementBody(root);
    const std::uint8_t id = root->Code;
    if (root->Kind == tkQuery) {
        query_ = std::make_unique<TORXQueryManager>(evaluator_, root);
        // Parameters are bound before the query is prepared, so its references to them meet
        // prepared values.
        BindParameters(root->Count() > 0 ? root->Item(0) : nullptr);
        query_->Prepare();
    } else if (root->Kind == tkStatement && body != nullptr && body->Kind == tkQuery &&
               (id == stInsert || id == stUpdate || id == stDelete)) {
        {
            if (id == stInsert)
                data_ = std::make_unique<TORXInsertManager>(evaluator_, root);
            else if (id == stUpdate)
                data_ = std::make_unique<TORXUpdateManager>(evaluator_, root);
            else
                data_ = std::make_unique<TORXDeleteManager>(evaluator_, root);
            BindParameters(body->Item(dmlitem::kParameters));
            data_->Prepare();
        }
    } else if (root->Kind == tkStatement && id == stCreate) {
        // CREATE TABLE ... AS carries a query whose parameters are bound.
        for (std::int32_t i = 0; i < root->Count(); ++i) {
            TORXExprToken* item = root->Item(i);
            if (item != nullptr && item->Kind == tkQuery && item->Count() > 0) BindParameters(item->Item(0));
        }
    }
    // Set last, because a nonzero kind is what Prepared tests: a failure further up leaves the
    // statement unprepared. A query root is recorded as stSelect, whatever its own code.
    kind_ = root->Kind == tkQuery ? stSelect : id;
}

void TORXLocalStatementManager::CheckRights() {
    // A plan kept from an earlier execution keeps its plan, not its rights:
    // the tables and views it reads must still be visible to the user who
    // runs it now. They are looked at again only when the user changed or
    // a configuration or catalog was read or committed since the last look.
    TORXSessionServices& session = database_.Session();
    session.RefreshConfiguration();
    database_.RefreshCatalog();
    TORXUser* user = session.CurrentUser();
    statement_->SetUser(user);
    if (user == nullptr) return;
    // Read after both refreshes, so that changes they bring in are part of the comparison.
    const std::uint32_t epoch = PrivilegeEpoch();
    if (rightsChecked_ && checkedUser_ == user && checkedEpoch_ == epoch) return;
    // Cleared before the look, so that if it throws, the next execution looks again instead of
    // relying on the old result.
    rightsChecked_ = false;
    statement_->CheckSourcesVisible();
    NoteRightsChecked();
}

void TORXLocalStatementManager::NoteRightsChecked() {
    rightsChecked_ = true;
    // Taken from the statement, whose user both callers have just set, so the note names the user
    // the check was made for.
    checkedUser_ = statement_->User();
    checkedEpoch_ = PrivilegeEpoch();
}

void TORXLocalStatementManager::BindParameters(TORXExprToken* list) {
    Params().ClearValues();
    if (list == nullptr) return;
    for (std::int32_t i = 0; i < list->Count(); ++i) {
        TORXExprToken* parameter = list->Item(i);
        if (parameter == nullptr) continue;
        // The value must exist before the node is evaluated and before its pointer is handed to
        // the parameter list. The node keeps ownership, which is why Unprepare clears the list
        // before it releases the tree.
        evaluator_.PrepareTokenValue(parameter);
        evaluator_.EvaluateNode(parameter);
        Params().AddValue(parameter->Value.get());
    }
}

// Clears what the last execution left in the tree, so that a prepared statement can run again:
// parameter references take their type anew, subqueries restart their execution count and running
// sums start from NULL. Nodes without a value are passed over, but their children are still
// visited.
void TORXLocalStatementManager::ResetTree(TORXExprToken* node) {
    if (node == nullptr) return;
    if (node->Value != nullptr) {
        if (node->Kind == tkDynamicParameterReference) {
            if (auto* reference = dynamic_cast<TORXDynamicParamReferenceValue*>(node->Value.get()))
                reference->RefreshType();
        } else if (node->Kind == tkQuery) {
            if (auto* subquery = dynamic_cast<TORXQueryManagerValue*>(node->Value.get()))
                subquery->QueryManager().ResetExecutionCount();
        } else if (node->Kind == tkFunctionCall && node->Code == fnRunSum) {
            node->Value->SetNull(true);
        }
    }
    ResetTree(node->Left());
    ResetTree(node->Right());
    for (std::int32_t i = 0; i < node->Count(); ++i) ResetTree(node->Item(i));
}

std::int32_t TORXLocalStatementManager::Elapsed(std::chrono::steady_clock::time_point start) const {
    // Whole milliseconds, cut off rather than rounded: 2.7 ms gives 2. The steady clock does not
    // jump when the system time is set.
    return static_cast<std::int32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// The status texts name the kind of compiled object, as a catalog
// statement's object type name does, never the SQL word.
constexpr const char* kStatementTypeName = "statement";

bool TORXLocalStatementManager::IsSensitiveResult() { return query_ != nullptr && query_->Sensitive(); }

std::string TORXLocalStatementManager::GetPlan() {
    if (query_ != nullptr) return query_->GetPlanText();
    if (data_ != nullptr) return data_->GetPlanText();
    return {};
}

std::int32_t TORXLocalStatementManager::GetRowsAffected() {
    if (query_ != nullptr) return query_->Rows();
    if (data_ != nullptr) return data_->Rows();
    return 0;
}

std::int32_t TORXLocalStatementManager::GetExecutionTime() {
    if (query_ != nullptr) return query_->ExecutionTime();
    if (data_ != nullptr) return data_->ExecutionTime();
    // Statements without an executor report the time of their last completed run, which Execute
    // measures itself.
    return executionTime_;
}

// Checks rights, resets the tree, then runs the query, the data manager or the evaluator's
// dispatch. Only a query can return a cursor, which the caller then owns; the others return null.
TORXCursor* TORXLocalStatementManager::Execute() {
    if (!Prepared())
        throw EORXException(errc::Statement, StatementErrorText(0, 0, "The statement is not prepared"));
    TORXSessionServices& session = database_.Session();
    // True for statements with an executor; only these report status and have their rights looked
    // at here.
    const bool reported = query_ != nullptr || data_ != nullptr;
    const auto start = std::chrono::steady_clock::now();
    if (reported) session.ReportExecutionStatus(0, kStatementTypeName, 0, false, 0, false);
    try {
        if (reported) CheckRights();
        // The tree is reset and run with this statement's context current; the guard covers
        // everything up to the return.
        TORXContextGuard guard(evaluator_, &context_);
        ResetTree(statement_->Root());
        std::unique_ptr<TORXCursor> cursor;
        bool completed = true;
        if (query_ != nullptr) {
            query_->SensitiveAllowed = RequestSensitive();
            query_->ConstrainedRequest = Constrained();
            query_->PlanRequested = RequestPlan();
            bool built = false;
            TORXProgressOperation progress(session);
            completed = query_->Execute(true, cursorName_, false, true, cursor, built, true);
            progress.End();
        } else if (data_ != nullptr) {
            data_->PlanRequested = RequestPlan();
            TORXProgressOperation progress(session);
            completed = data_->Execute();
            progress.End();
        } else {
            evaluator_.DispatchStatement(statement_->Root());
            executionTime_ = Elapsed(start);
        }
        // The last report carries 2 for a completed run and 1 for one that progress aborted. An
        // abort is no error, so it ends here and not in the handler.
        if (reported)
            session.ReportExecutionStatus(completed ? 2 : 1, kStatementTypeName, GetRowsAffected(), true,
                                          GetExecutionTime(), true);
        return cursor.release();
    } catch (const std::exception& error) {
        // The row count comes from the executor and may be above zero after a failure, as rows
        // flushed earlier can remain. The time is measured from the start of this call.
        if (reported) session.ReportExecutionStatus(1, kStatementTypeName, GetRowsAffected(), true, Elapsed(start), true);
        session.LogException(error, rqc::ExecuteStatement);
        // A failure inside the engine that is no engine error reaches the
        // caller as the statement's error 900, with its text.
        if (dynamic_cast<const EORXRuntimeError*>(&error) != nullptr) {
            // The message carries the position of the statement's root, or 0, 0 when there is no
            // tree.
            const TORXExprToken* root = statement_->Root();
            throw EORXException(errc::Statement, StatementErrorText(root != nullptr ? root->Line : 0,
                                                                    root != nullptr ? root->Column : 0, error.what()));
        }
        // Rethrows the original object, so engine errors keep their type and code.
        throw;
    }
}

}  // namespace halvo
