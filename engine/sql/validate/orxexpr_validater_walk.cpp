// The order in which the validater walks queries, data manipulation and
// definition statements, routine bodies, blocks and procedural statements.
// Binding happens here, in the order of the walk; the rules each kind of node
// must satisfy are the checks of orxexpr_validater_checks.cpp, which this
// walk calls at their places.
#include "orxexpr_validater.h"

#include "orxexpr_compiled.h"
#include "orxstring_collate.h"

namespace halvo {

namespace {

// Positions of the items in a query node. INSERT, UPDATE and DELETE find their FROM and WHERE at
// the same 6 and 7, but the data checks below read position 2 as a column or target list, not as a
// select list. From 12 to the end of the node the items are options, as many as there are.
constexpr std::int32_t kQuerySetOperation = 1;
constexpr std::int32_t kQuerySelectList = 2;
constexpr std::int32_t kQueryInto = 5;
constexpr std::int32_t kQueryFrom = 6;
constexpr std::int32_t kQueryWhere = 7;
constexpr std::int32_t kQuerySetOperand = 10;
constexpr std::int32_t kQueryOptions = 12;
// Positions inside one FROM source, not inside the query.
constexpr std::int32_t kSourceDerivedQuery = 0;
constexpr std::int32_t kSourceJoins = 2;

// A null node, an index out of range and an empty slot all give null, so lookups can be nested:
// ItemOf(ItemOf(query, 6), 0) is null whether the FROM clause is missing, empty or starts with an
// empty slot.
TORXExprToken* ItemOf(const TORXExprToken* node, std::int32_t index) {
    if (node == nullptr || index < 0 || index >= node->Count()) return nullptr;
    return node->Item(index);
}

// Restores a field of the validater when a check ends, also by an error.
template <typename T>
class TRestore {
public:
    // The old value is saved before the field is overwritten. Guards on the same field can
    // therefore nest: the inner one puts back the value set by the outer one.
    TRestore(T& field, T value) : field_(field), saved_(field) { field_ = value; }
    ~TRestore() { field_ = saved_; }
    TRestore(const TRestore&) = delete;
    TRestore& operator=(const TRestore&) = delete;

private:
    // A reference to the live field, so the guard must not outlive the object that holds it.
    T& field_;
    T saved_;
};

}  // namespace

// ---- queries ---------------------------------------------------------------------------------

void TORXExprValidater::CheckQuery(TORXExprToken* query) {
    // A nested query that is not a set operand is a subquery.
    TORXExprToken* setOperation = ItemOf(query, kQuerySetOperation);
    // Only a code still at 0 is replaced, so a query that already carries a code keeps it.
    if (query->Code == 0 && (setOperation == nullptr || setOperation->Code == 0) &&
        EnclosingQuery(query) != nullptr)
        query->Code = clSubquery;

    // FROM sources, derived tables first.
    TORXExprToken* from = ItemOf(query, kQueryFrom);
    // The loops below use from without testing it again, so they rely on RaiseExpected not
    // returning. The error is placed on the empty clause if there is one, else on the query.
    if (from == nullptr || from->Count() == 0)
        RaiseExpected(from != nullptr ? from : query, "table name");
    for (std::int32_t i = 0; i < from->Count(); ++i) {
        TORXExprToken* source = from->Item(i);
        if (source == nullptr) continue;
        // The ordinal is the position in the list with empty slots counted: sources at 0 and 2
        // with a null between them get 0 and 2.
        source->Ordinal = i;
        if (source->Code == clDerivedTable)
            if (TORXExprToken* derived = ItemOf(source, kSourceDerivedQuery)) CheckQuery(derived);
        // By now the query of a derived table has been walked to its end. The reference is
        // acquired before the name is bound, and the source is reported only once it is bound.
        source_->AcquireDatabaseReference(source);
        BindName(source, tkTableReference);
        source_->TableReferenced(source);
    }

    // ON conditions.
    for (std::int32_t i = 0; i < from->Count(); ++i) {
        // A second pass over the same list, so every source is bound before the first ON condition
        // is validated. A condition may then name a source that stands later in FROM.
        TORXExprToken* joins = ItemOf(from->Item(i), kSourceJoins);
        if (joins == nullptr) continue;
        for (std::int32_t j = 0; j < joins->Count(); ++j) {
            TORXExprToken* entry = joins->Item(j);
            if (entry == nullptr) continue;
            entry->Ordinal = j;
            // The join entry is itself the list of its ON conditions. A comma join gets its
            // ordinal but has no condition to check.
            if (entry->Code != clCommaJoin) CheckConditionList(entry);
        }
    }
    CheckQuerySources(query);

    // The select list; a wildcard item may become several.
    TORXExprToken* items = ItemOf(query, kQuerySelectList);
    if (items == nullptr || items->Count() == 0)
        RaiseExpected(items != nullptr ? items : query, "column expression");
    // The header has no step. A null item is skipped in the body; for any other item the loop
    // relies on CheckSelectItem to move position on. Count() is read again on each round because
    // the list may grow while it is walked.
    for (std::int32_t position = 0; position < items->Count();) {
        TORXExprToken* item = items->Item(position);
        if (item == nullptr) {
            ++position;
            continue;
        }
        item->Ordinal = position;
        // The expression is item 0 of the select item and is validated before CheckSelectItem
        // handles the item as a whole.
        ValidateNode(ItemOf(item, 0));
        CheckSelectItem(query, position);
    }
    // Runs after the loop, when wildcards have been replaced and the list has its final length.
    CheckSelectList(query);

    // INTO targets are output parameters.
    if (TORXExprToken* into = ItemOf(query, kQueryInto)) {
        // The direction holds for the targets and for CheckInto, and ends with this block, so
        // parameters in WHERE and later clauses are validated under the earlier direction.
        TRestore<std::uint8_t> direction(ParameterDirection, clOutParameter);
        for (std::int32_t i = 0; i < into->Count(); ++i) ValidateNode(into->Item(i));
        CheckInto(query);
    }

    if (TORXExprToken* where = ItemOf(query, kQueryWhere)) CheckConditionList(where);

    // Push-downs, GROUP BY and HAVING.
    CheckQueryGrouping(query);

    // The operand is a full query, walked by recursion including any set operand of its own, so
    // both sides are complete when CheckSetOperation receives them. Ordering is checked only after
    // that.
    if (TORXExprToken* other = ItemOf(query, kQuerySetOperand)) {
        CheckQuery(other);
        CheckSetOperation(query, other);
    }

    // ORDER BY and the aggregates of the select list.
    CheckQueryOrdering(query);

    // Options other than clRange are passed over here. Of a range only the first two items are
    // taken as bounds, and either may be absent.
    for (std::int32_t i = kQueryOptions; i < query->Count(); ++i) {
        TORXExprToken* option = query->Item(i);
        if (option == nullptr || option->Code != clRange) continue;
        for (std::int32_t j = 0; j < option->Count() && j < 2; ++j) {
            TORXExprToken* bound = option->Item(j);
            if (bound == nullptr) continue;
            ValidateNode(bound);
            CheckRangeBound(bound);
        }
    }
}

void TORXExprValidater::CheckConditionList(TORXExprToken* list) {
    for (std::int32_t i = 0; i < list->Count(); ++i) {
        TORXExprToken* condition = list->Item(i);
        if (condition == nullptr) continue;
        // The guard lives for one round of the loop, so it covers both the validation and the
        // completion of this condition, and the former mode is back before the next one.
        TRestore<bool> mode(ConditionMode, true);
        ValidateNode(condition);
        // Completion may return another node in place of the condition. It must be stored back
        // into the list, or later readers of the list would still see the old one.
        TORXExprToken* replacement = CompleteQueryCondition(condition);
        if (replacement != condition) list->SetItem(i, replacement);
    }
}

// ---- data manipulation and definition statements --------------------------------------------------

void TORXExprValidater::CheckTableTarget(TORXExprToken* query) {
    // Only the first FROM entry is the target. Unlike the FROM loop of CheckQuery, this neither
    // walks a derived query nor calls TableReferenced.
    TORXExprToken* from = ItemOf(query, kQueryFrom);
    TORXExprToken* target = ItemOf(from, 0);
    if (target == nullptr) RaiseExpected(from != nullptr ? from : query, "table name");
    target->Ordinal = 0;
    source_->AcquireDatabaseReference(target);
    BindName(target, tkTableReference);
}

// The target is bound first because the column names and the expansion of an empty column list
// depend on it. CheckInsertValues comes last, when columns and values have both been validated.
void TORXExprValidater::CheckInsert(TORXExprToken* node) {
    TORXExprToken* query = ItemOf(node, 0);
    if (query == nullptr) return;
    CheckTableTarget(query);
    TORXExprToken* target = ItemOf(ItemOf(query, kQueryFrom), 0);
    TORXExprToken* columns = ItemOf(query, 2);
    if (columns != nullptr) {
        // A list that is present but empty is filled from the target table, so an INSERT that
        // names no columns reaches CheckInsertValues with a column list. A null list is left as it
        // is.
        if (columns->Count() == 0) source_->ExpandTableColumns(target, columns);
        else
            for (std::int32_t i = 0; i < columns->Count(); ++i) ValidateNode(columns->Item(i));
    }
    // Item 4 is the source query and item 3 the VALUES rows. The query is tested first, so the
    // rows are walked only when there is none.
    if (TORXExprToken* sourceQuery = ItemOf(query, 4)) {
        CheckQuery(sourceQuery);
    } else if (TORXExprToken* rows = ItemOf(query, 3)) {
        TRestore<std::uint8_t> direction(ParameterDirection, clInOutParameter);
        for (std::int32_t i = 0; i < rows->Count(); ++i) ValidateNode(rows->Item(i));
    }
    CheckInsertValues(query);
}

void TORXExprValidater::CheckUpdate(TORXExprToken* node) {
    TORXExprToken* query = ItemOf(node, 0);
    if (query == nullptr) return;
    CheckTableTarget(query);
    // Targets and values are two separate lists, at positions 2 and 3. Both are validated in full
    // before CheckUpdateValues looks at them together.
    TORXExprToken* targets = ItemOf(query, 2);
    TORXExprToken* values = ItemOf(query, 3);
    if (targets != nullptr)
        for (std::int32_t i = 0; i < targets->Count(); ++i) ValidateNode(targets->Item(i));
    if (values != nullptr)
        for (std::int32_t i = 0; i < values->Count(); ++i) ValidateNode(values->Item(i));
    CheckUpdateValues(query);
    if (TORXExprToken* where = ItemOf(query, kQueryWhere)) CheckConditionList(where);
    CheckQueryGrouping(query);
}

void TORXExprValidater::CheckDelete(TORXExprToken* node) {
    TORXExprToken* query = ItemOf(node, 0);
    if (query == nullptr) return;
    CheckTableTarget(query);
    if (TORXExprToken* where = ItemOf(query, kQueryWhere)) CheckConditionList(where);
    // Called although DELETE has no GROUP BY here, since the same check also deals with
    // push-downs; it needs the WHERE conditions already completed.
    CheckQueryGrouping(query);
}

void TORXExprValidater::CheckDefinition(TORXExprToken* node) {
    // The routine of a FUNCTION, JOB, PROCEDURE or TRIGGER definition and the
    // query of a TABLE ... AS or VIEW definition; the object's own clauses
    // are checked by CheckDefinitionClauses.
    for (std::int32_t i = 0; i < node->Count(); ++i) {
        TORXExprToken* item = node->Item(i);
        if (item == nullptr) continue;
        // The routine kinds are tested first, so DefinitionQuery is asked only about other items.
        // An item that is neither a routine nor holds a query is passed over.
        if (item->Kind == tkFunction || item->Kind == tkJob || item->Kind == tkProcedure ||
            item->Kind == tkTrigger)
            CheckRoutine(item);
        else if (TORXExprToken* query = DefinitionQuery(item))
            CheckQuery(query);
    }
    CheckDefinitionClauses(node);
}

// The checks receive the statement node, not its query: those for INSERT, UPDATE and DELETE take
// the query from item 0, while CheckDefinition, shared by CREATE and ALTER, goes through all
// items.
void TORXExprValidater::RegisterStatementChecks() {
    SetStatementCheck(stInsert, &TORXExprValidater::CheckInsert);
    SetStatementCheck(stUpdate, &TORXExprValidater::CheckUpdate);
    SetStatementCheck(stDelete, &TORXExprValidater::CheckDelete);
    SetStatementCheck(stCreate, &TORXExprValidater::CheckDefinition);
    SetStatementCheck(stAlter, &TORXExprValidater::CheckDefinition);
    RegisterAdministrativeChecks();
}

// ---- routines and blocks -----------------------------------------------------------------------------

void TORXExprValidater::CheckRoutine(TORXExprToken* routine) {
    // The header is checked for every routine, also for one that has an external module or no
    // body. Those two return before the body and the result check.
    CheckRoutineHeader(routine);
    if (ItemOf(routine, 4) != nullptr) return;  // an external module has no body
    TORXExprToken* body = ItemOf(routine, 5);
    if (body == nullptr) return;
    CheckBlock(body);
    // Needs the body to have been walked, so it stays after CheckBlock.
    CheckRoutineResult(routine);
}

void TORXExprValidater::CheckBlock(TORXExprToken* block) {
    // Declarations come before the statements that may use them. Items 1 and 3 of a block are
    // statement lists, while item 2 is a single statement.
    if (TORXExprToken* declarations = ItemOf(block, 0)) CheckDeclarations(declarations);
    const auto checkList = [this](TORXExprToken* list) {
        if (list == nullptr) return;
        for (std::int32_t i = 0; i < list->Count(); ++i)
            if (list->Item(i) != nullptr) CheckProceduralStatement(list->Item(i));
    };
    checkList(ItemOf(block, 1));
    if (TORXExprToken* result = ItemOf(block, 2)) CheckProceduralStatement(result);
    checkList(ItemOf(block, 3));
}

void TORXExprValidater::CheckDeclarations(TORXExprToken* list) {
    for (std::int32_t i = 0; i < list->Count(); ++i) {
        TORXExprToken* declaration = list->Item(i);
        // The kind of the first declared name decides for the whole declaration. Anything but a
        // variable or array variable is skipped in this loop, yet CheckDuplicateDeclarations still
        // gets the full list.
        if (declaration == nullptr || declaration->Code != psDeclare) continue;
        TORXExprToken* names = ItemOf(declaration, 0);
        TORXExprToken* first = ItemOf(names, 0);
        if (first == nullptr || (first->Kind != tkVariable && first->Kind != tkArrayVariable))
            continue;
        CheckDeclaredType(declaration);
        ValidateNode(ItemOf(declaration, 3));  // the DEFAULT expression
    }
    CheckDuplicateDeclarations(list);
}

void TORXExprValidater::CheckProceduralStatement(TORXExprToken* statement) {
    // A nested block goes back to CheckBlock, which calls this method for its statements, so the
    // recursion follows the nesting of the routine.
    if (statement->Kind == tkBlock) {
        CheckBlock(statement);
        return;
    }
    if (statement->Kind != tkProceduralStatement) return;
    // A code with no registered check yields a null member pointer, and the statement is then
    // passed over without an error.
    if (TCheck check = ProceduralCheck(statement->Code)) (this->*check)(statement);
}

// ---- procedural statements ---------------------------------------------------------------------------

void TORXExprValidater::CheckProcSet(TORXExprToken* node) {
    for (std::int32_t i = 0; i < node->Count(); ++i) {
        TORXExprToken* assignment = node->Item(i);
        if (assignment == nullptr) continue;
        // Both sides must be validated before CheckAssignment sees them. Assignments are handled
        // one by one, so an error in the first is raised before the second is looked at.
        ValidateNode(assignment->Left());
        ValidateNode(assignment->Right());
        CheckAssignment(assignment->Left(), assignment->Right());
    }
}

void TORXExprValidater::CheckProcItems(TORXExprToken* node) {
    // Each item is an expression, a name, or a list of argument expressions.
    for (std::int32_t i = 0; i < node->Count(); ++i) {
        TORXExprToken* item = node->Item(i);
        if (item == nullptr) continue;
        // A clause is opened one level and its members are validated; the clause node itself is
        // not passed to ValidateNode.
        if (item->Kind == tkClause) {
            for (std::int32_t j = 0; j < item->Count(); ++j) ValidateNode(item->Item(j));
        } else {
            ValidateNode(item);
        }
    }
    CheckProceduralValues(node);
}

void TORXExprValidater::CheckProcBranches(TORXExprToken* node) {
    // Used for IF and CASE. Conditions and bodies are separate lists, and all conditions are
    // validated before the first body. With one condition and an ELSE, the conditions are the
    // expression and a null, and the bodies are two blocks.
    TORXExprToken* conditions = ItemOf(node, 0);
    TORXExprToken* bodies = ItemOf(node, 1);
    if (conditions != nullptr)
        for (std::int32_t i = 0; i < conditions->Count(); ++i) {
            TORXExprToken* condition = conditions->Item(i);
            if (condition == nullptr) continue;  // ELSE
            ValidateNode(condition);
            CheckProceduralCondition(condition);
        }
    if (bodies != nullptr)
        for (std::int32_t i = 0; i < bodies->Count(); ++i)
            if (bodies->Item(i) != nullptr) CheckBlock(bodies->Item(i));
}

void TORXExprValidater::CheckProcLoop(TORXExprToken* node) {
    if (TORXExprToken* body = ItemOf(node, 0)) CheckBlock(body);
}

// The body is item 0 and the condition item 1, the reverse of WHILE. Each is walked in the order
// it runs, so UNTIL is validated after the body.
void TORXExprValidater::CheckProcRepeat(TORXExprToken* node) {
    if (TORXExprToken* body = ItemOf(node, 0)) CheckBlock(body);
    if (TORXExprToken* until = ItemOf(node, 1)) {
        ValidateNode(until);
        CheckProceduralCondition(until);
    }
}

void TORXExprValidater::CheckProcWhile(TORXExprToken* node) {
    if (TORXExprToken* condition = ItemOf(node, 0)) {
        ValidateNode(condition);
        CheckProceduralCondition(condition);
    }
    if (TORXExprToken* body = ItemOf(node, 1)) CheckBlock(body);
}

// Shared by ITERATE, LEAVE and RETRY, which carry a label to resolve and no expression to
// validate.
void TORXExprValidater::CheckProcLabel(TORXExprToken* node) { ResolveLabel(node); }

void TORXExprValidater::CheckProcCall(TORXExprToken* node) {
    TORXExprToken* call = ItemOf(node, 0);
    if (call == nullptr) return;
    // A recursive call takes the parameters of its own routine.
    TORXExprToken* routine = FindEnclosingRoutine(call);
    // Names are compared without regard to case, so inside a routine Fact a call to FACT is taken
    // as recursive and is neither acquired nor bound. Outside any routine the call is always
    // bound.
    if (routine == nullptr || !SameTextNoCase(routine->Name, call->Name)) {
        source_->AcquireDatabaseReference(call);
        BindName(call, tkProcedureCall);
    }
    // From here on recursive and other calls are treated alike: arguments are validated before
    // CheckCallArguments, and the call is reported as a reference in both cases.
    for (std::int32_t i = 0; i < call->Count(); ++i) ValidateNode(call->Item(i));
    CheckCallArguments(node);
    source_->ProcedureReferenced(call);
}

void TORXExprValidater::CheckProcUse(TORXExprToken* node) {
    // The database is switched during the walk itself, so statements after USE are bound after the
    // switch and those before it are not affected.
    if (TORXExprToken* database = ItemOf(node, 0)) source_->UseDatabase(database);
}

void TORXExprValidater::CheckProcFetch(TORXExprToken* node) {
    ValidateNode(ItemOf(node, 1));  // the cursor
    TORXExprToken* targets = ItemOf(node, 2);
    if (targets != nullptr)
        for (std::int32_t i = 0; i < targets->Count(); ++i) {
            TORXExprToken* entry = targets->Item(i);
            if (entry == nullptr) continue;
            // Left is the column and may be absent; Right is the target variable and must be
            // there. With three columns and two targets, the third entry has no Right and the
            // error is placed on its column.
            if (entry->Left() != nullptr) ValidateNode(entry->Left());
            if (entry->Right() == nullptr)
                RaiseInvalid(entry->Left() != nullptr ? entry->Left() : entry,
                             "the number of FETCH target variables does not match the number of "
                             "columns");
            ValidateNode(entry->Right());
        }
    CheckProceduralValues(node);
}

void TORXExprValidater::CheckProcCursorRows(TORXExprToken* node) {
    // INSERT INTO cursor and UPDATE cursor: the cursor, then one entry per
    // column and value.
    ValidateNode(ItemOf(node, 0));
    // Entries start at 1 because item 0 is the cursor. They are direct items of the node, whereas
    // FETCH keeps its entries in a list of their own.
    for (std::int32_t i = 1; i < node->Count(); ++i) {
        TORXExprToken* entry = node->Item(i);
        if (entry == nullptr) continue;
        if (entry->Left() != nullptr) ValidateNode(entry->Left());
        if (entry->Right() == nullptr)
            RaiseInvalid(entry->Left() != nullptr ? entry->Left() : entry,
                         "the number of INSERT values does not match the number of columns");
        ValidateNode(entry->Right());
    }
    CheckProceduralValues(node);
}

void TORXExprValidater::RegisterProceduralChecks() {
    const TCheck items = &TORXExprValidater::CheckProcItems;
    SetProceduralCheck(psSet, &TORXExprValidater::CheckProcSet);
    // These statements need no more than their items validated and then CheckProceduralValues. The
    // cursor form of DELETE is among them, while INSERT and UPDATE on a cursor carry column and
    // value pairs and use CheckProcCursorRows.
    for (std::int32_t code : {psSetLogMessage, psSetProgress, psSetStatusMessage, psRaise,
                              psReturn, psStart, psPrepare, psExecute, psExecuteImmediate,
                              psUnprepare, psClose, psRefresh, psDelete, psOpen})
        SetProceduralCheck(code, items);
    SetProceduralCheck(psIf, &TORXExprValidater::CheckProcBranches);
    SetProceduralCheck(psCase, &TORXExprValidater::CheckProcBranches);
    SetProceduralCheck(psLoop, &TORXExprValidater::CheckProcLoop);
    SetProceduralCheck(psRepeat, &TORXExprValidater::CheckProcRepeat);
    SetProceduralCheck(psWhile, &TORXExprValidater::CheckProcWhile);
    SetProceduralCheck(psIterate, &TORXExprValidater::CheckProcLabel);
    SetProceduralCheck(psLeave, &TORXExprValidater::CheckProcLabel);
    SetProceduralCheck(psRetry, &TORXExprValidater::CheckProcLabel);
    SetProceduralCheck(psCall, &TORXExprValidater::CheckProcCall);
    SetProceduralCheck(psUse, &TORXExprValidater::CheckProcUse);
    SetProceduralCheck(psFetch, &TORXExprValidater::CheckProcFetch);
    SetProceduralCheck(psInsert, &TORXExprValidater::CheckProcCursorRows);
    SetProceduralCheck(psUpdate, &TORXExprValidater::CheckProcCursorRows);
}

}  // namespace halvo
