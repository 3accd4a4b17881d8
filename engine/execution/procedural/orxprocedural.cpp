// Routine bodies, blocks, statement lists, declarations and the control,
// assignment, transaction and USE statements of procedural SQL.
#include "orxprocedural.h"

#include <string>
#include <vector>

#include "orxconfig_trigger.h"
#include "orxconsts.h"
#include "orxcursor.h"
#include "orxdbservices.h"
#include "orxerror.h"
#include "orxexpr.h"
#include "orxhandlers.h"
#include "orxlocal_eval.h"
#include "orxlocal_procmgr.h"
#include "orxlocal_stmtmgr.h"
#include "orxstmt_value.h"
#include "orxconfig_column.h"
#include "orxparam.h"
#include "orxsessionservices.h"
#include "orxstring_collate.h"

namespace halvo {

namespace {

// Items of a block node.
constexpr std::int32_t kBlockDeclarations = 0;
constexpr std::int32_t kBlockStatements = 1;
constexpr std::int32_t kBlockReturn = 2;
// An optional list that is either the EXCEPTION or the FINALLY part of the block. Its Option tells
// which: kExceptionPart means EXCEPTION, and RunBlock treats every other value as FINALLY.
constexpr std::int32_t kBlockClosing = 3;
// Items of a routine node: the result declaration and the body block.
constexpr std::int32_t kRoutineResult = 2;
constexpr std::int32_t kRoutineBody = 5;
// Mode of a block's closing part.
constexpr std::int32_t kExceptionPart = 1;

// A missing node and an index past the end both give null, so optional parts can be probed without
// a check and lookups can be nested, as in ItemAt(ItemAt(routine, kRoutineResult), 0). Only the
// upper bound is tested, so the index must not be negative.
TORXExprToken* ItemAt(const TORXExprToken* node, std::int32_t index) {
    return node != nullptr && index < node->Count() ? node->Item(index) : nullptr;
}

// A stop is neither an exception nor a signal, just a state of the context. A runner therefore has
// to ask for it after each block or hooked condition it runs; a loop that did not would take the
// null signal of a stopped body for a normal end and go round again.
bool StopRequested(const TORXEvaluatorContext* context) {
    return context != nullptr && context->ExecutionState == TORXEvaluatorContext::kStopRequested;
}

// A condition that is NULL counts as false.
bool IsTrue(const TORXExprToken* condition) {
    // A condition node without a value object is treated like NULL, so GetAsBoolean is reached
    // only with a real value.
    return condition->Value != nullptr && !condition->Value->IsNull() && condition->Value->GetAsBoolean();
}

// The signal is a LEAVE or ITERATE whose target is the node.
bool Targets(const TORXExprToken* signal, const TORXExprToken* node, std::uint8_t code) {
    // The target is compared by node identity, not by label text. A LEAVE that names an outer loop
    // thus fails this test in the inner loop, which hands the signal up until the loop it is bound
    // to takes it.
    return signal != nullptr && signal->Code == code && signal->Binding == node;
}

// The context's error fields, saved while a nested EXCEPTION part runs.
struct TSavedError {
    // Without a context the fields keep their defaults and Restore does nothing, so RunBlock can
    // use the type without testing for a context itself.
    explicit TSavedError(const TORXEvaluatorContext* context) {
        if (context == nullptr) return;
        has = context->hasError;
        code = context->errorCode;
        message = context->errorMessage;
    }
    void Restore(TORXEvaluatorContext* context) const {
        if (context == nullptr) return;
        context->hasError = has;
        context->errorCode = code;
        context->errorMessage = message;
    }
    bool has = false;
    std::int32_t code = 0;
    std::string message;
};

// The database that statements of the body act on.
TORXDatabaseServices& CurrentDatabase(TORXLocalExprEvaluator& evaluator, const TORXExprToken& statement) {
    // The result follows USE, because RunUse replaces the context's CurrentDatabase. Callers
    // should ask for it when the statement runs and not keep the reference across statements.
    TORXEvaluatorContext* context = evaluator.Context();
    TORXDatabaseServices* database = context != nullptr ? context->CurrentDatabase : nullptr;
    if (database == nullptr)
        throw EORXException(errc::Statement,
                            StatementErrorText(statement.Line, statement.Column,
                                               "The statement " + TORXStatementHandlers::StatementName(statement) +
                                                   " needs a database"));
    return *database;
}

std::string EvaluateText(TORXLocalExprEvaluator& evaluator, TORXExprToken* expression) {
    // NULL and the empty string both come back as an empty string, so a caller that must tell them
    // apart has to look at expression->Value itself.
    evaluator.EvaluateNode(expression);
    return expression->Value->IsNull() ? std::string() : expression->Value->GetAsString();
}

// ---- control statements ------------------------------------------------------------------------

// IF and CASE: a list of conditions (none for ELSE) and a parallel list of
// blocks.
TORXExprToken* RunIf(TORXLocalExprEvaluator& evaluator, TORXExprToken& statement) {
    // Conditions are tried in order and the first true one decides; later ones are not evaluated.
    // With conditions (NULL, true, none) the first is skipped, the second body runs and the ELSE
    // body is never reached. The signal of the chosen body is returned untouched, so a LEAVE
    // inside an IF reaches the enclosing loop.
    TORXExprToken* conditions = ItemAt(&statement, 0);
    TORXExprToken* bodies = ItemAt(&statement, 1);
    if (conditions == nullptr || bodies == nullptr) return nullptr;
    for (std::int32_t i = 0; i < conditions->Count() && i < bodies->Count(); ++i) {
        TORXExprToken* condition = conditions->Item(i);
        if (condition != nullptr) {
            evaluator.EvaluateWithHook(condition);
            // The hook may have paused the run and received a stop. The condition's value is not
            // looked at then, and no branch is entered.
            if (StopRequested(evaluator.Context())) return nullptr;
            if (!IsTrue(condition)) continue;
        }
        return evaluator.RunBlock(bodies->Item(i));
    }
    return nullptr;
}

// Repeats the body until a signal, a stop or an exception ends it. A null signal and an ITERATE of
// this loop start the next pass, a LEAVE of this loop ends it normally with null, and any other
// signal is returned for an enclosing list or loop to consume.
TORXExprToken* RunLoop(TORXLocalExprEvaluator& evaluator, TORXExprToken& statement) {
    TORXExprToken* body = ItemAt(&statement, 0);
    for (;;) {
        TORXExprToken* signal = evaluator.RunBlock(body);
        // This must come before the signal is read: a stopped body can return null, which the next
        // line would take as a request for another pass.
        if (StopRequested(evaluator.Context())) return nullptr;
        if (signal == nullptr || Targets(signal, &statement, psIterate)) continue;
        return Targets(signal, &statement, psLeave) ? nullptr : signal;
    }
}

// Tests the condition before a pass and handles the body's signals as RunLoop does. The flag
// `test` is set anew after each pass, so an ITERATE skips the condition for the one pass that
// follows it. If pass 2 ends in ITERATE, pass 3 starts untested, and when pass 3 ends normally the
// condition is tested before pass 4.
TORXExprToken* RunWhile(TORXLocalExprEvaluator& evaluator, TORXExprToken& statement) {
    TORXExprToken* condition = ItemAt(&statement, 0);
    TORXExprToken* body = ItemAt(&statement, 1);
    bool test = true;
    for (;;) {
        if (test) {
            evaluator.EvaluateWithHook(condition);
            if (StopRequested(evaluator.Context()) || !IsTrue(condition)) return nullptr;
        }
        TORXExprToken* signal = evaluator.RunBlock(body);
        if (StopRequested(evaluator.Context())) return nullptr;
        // ITERATE runs the body again at once, without the condition.
        test = !Targets(signal, &statement, psIterate);
        if (signal == nullptr || !test) continue;
        return Targets(signal, &statement, psLeave) ? nullptr : signal;
    }
}

// The body runs at least once, and the UNTIL condition ends the loop when it is true; NULL counts
// as false and the loop goes on. The condition is tested only after a pass that ended without a
// signal.
TORXExprToken* RunRepeat(TORXLocalExprEvaluator& evaluator, TORXExprToken& statement) {
    TORXExprToken* body = ItemAt(&statement, 0);
    TORXExprToken* until = ItemAt(&statement, 1);
    for (;;) {
        TORXExprToken* signal = evaluator.RunBlock(body);
        if (StopRequested(evaluator.Context())) return nullptr;
        // ITERATE goes straight to the next pass, past the UNTIL condition, so a body that
        // iterates every time is not ended by that condition.
        if (Targets(signal, &statement, psIterate)) continue;
        if (signal != nullptr) return Targets(signal, &statement, psLeave) ? nullptr : signal;
        evaluator.EvaluateWithHook(until);
        if (StopRequested(evaluator.Context()) || IsTrue(until)) return nullptr;
    }
}

// ---- assignment ------------------------------------------------------------------------------------

TORXExprToken* RunSet(TORXLocalExprEvaluator& evaluator, TORXExprToken& statement) {
    // The pairs are handled one after another, each assigned before the next is evaluated, so the
    // order of the list matters. If a later pair fails, the assignments already made stay in
    // place.
    for (std::int32_t i = 0; i < statement.Count(); ++i) {
        TORXExprToken* pair = statement.Item(i);
        TORXExprToken* target = pair->Left();
        TORXExprToken* value = pair->Right();
        evaluator.EvaluateNode(target);
        evaluator.EvaluateNode(value);
        target->Value->Assign(*value->Value);
    }
    return nullptr;
}

// ---- transactions and USE ------------------------------------------------------------------------

TORXExprToken* RunStartTransaction(TORXLocalExprEvaluator& evaluator, TORXExprToken& statement) {
    // The table names are expressions and are evaluated when the statement runs. Without a list
    // the vector stays empty and is passed on that way.
    std::vector<std::string> tables;
    if (TORXExprToken* list = ItemAt(&statement, 0))
        for (std::int32_t i = 0; i < list->Count(); ++i) tables.push_back(EvaluateText(evaluator, list->Item(i)));
    // A missing timeout and a timeout that evaluates to NULL are both passed on as -1.
    std::int32_t timeout = -1;
    if (TORXExprToken* expression = ItemAt(&statement, 1)) {
        evaluator.EvaluateNode(expression);
        if (!expression->Value->IsNull()) timeout = expression->Value->GetAsInteger();
    }
    CurrentDatabase(evaluator, statement).StartTransaction(tables, timeout);
    return nullptr;
}

TORXExprToken* RunCommit(TORXLocalExprEvaluator& evaluator, TORXExprToken& statement) {
    // The mere presence of item 0 means that no flush is wanted; its content is not read. The call
    // takes the opposite sense, so the flag is negated there.
    const bool noFlush = ItemAt(&statement, 0) != nullptr;
    CurrentDatabase(evaluator, statement).CommitTransaction(!noFlush, false);
    return nullptr;
}

TORXExprToken* RunRollback(TORXLocalExprEvaluator& evaluator, TORXExprToken& statement) {
    CurrentDatabase(evaluator, statement).RollbackTransaction();
    return nullptr;
}

TORXExprToken* RunUse(TORXLocalExprEvaluator& evaluator, TORXExprToken& statement) {
    TORXEvaluatorContext* context = evaluator.Context();
    if (context == nullptr) return nullptr;
    // The reset comes before the name is looked at, which gives a USE without a name its meaning:
    // back to the database the body started with. It also means that the comparison below is made
    // against that database and not the one an earlier USE opened, and that a failed USE does not
    // leave the earlier one in force.
    context->ResetCurrentDatabase();
    TORXExprToken* name = ItemAt(&statement, 0);
    if (name == nullptr || name->Name.empty()) return nullptr;
    TORXDatabaseServices* current = context->CurrentDatabase;
    if (current != nullptr && SameTextNoCase(current->DatabaseName(), name->Name)) return nullptr;
    // The session is reached through the context's own database where there is one, and through
    // the current database otherwise. With neither, nothing can be opened and the statement fails
    // with the error below.
    TORXDatabaseServices* owner = context->database != nullptr ? context->database : current;
    TORXDatabaseServices* opened = owner != nullptr ? owner->Session().OpenDatabase(name->Name) : nullptr;
    if (opened == nullptr)
        throw EORXException(errc::Statement,
                            StatementErrorText(statement.Line, statement.Column,
                                               "The database " + name->Name + " cannot be opened by this session"));
    // The opened database stays current until the next USE or the end of the body, where
    // RunRoutineBody resets it on the normal path and on the error path.
    context->SetCurrentDatabase(opened);
    return nullptr;
}

// The name of the routine that contains a statement; empty in a script.
std::string ContainingRoutine(const TORXExprToken& statement) {
    const TORXExprToken* routine = FindEnclosingRoutine(&statement);
    return routine != nullptr ? routine->Name : std::string();
}

// CALL p(args): the arguments are evaluated, then the call's routine value
// runs the procedure (copying arguments in and out).
TORXExprToken* RunCall(TORXLocalExprEvaluator& evaluator, TORXExprToken& statement) {
    TORXExprToken* call = ItemAt(&statement, 0);
    if (call == nullptr) throw EORXRuntimeError("A CALL statement without its procedure call");
    evaluator.EvaluateArguments(call);
    // The cast below reads call->Value, so the value has to be prepared first.
    evaluator.PrepareTokenValue(call);
    auto* routine = dynamic_cast<TORXRoutineValue*>(call->Value.get());
    if (routine == nullptr) throw EORXRuntimeError("The CALL of " + call->Name + " has no routine value");
    // The name passed is that of the routine containing the CALL, not of the procedure called; it
    // is empty when the CALL stands in a script.
    routine->Execute(ContainingRoutine(statement));
    return nullptr;
}

// ---- statements and cursors of bodies ------------------------------------------------------------

// The line and column of an expression's leftmost operand.
const TORXExprToken& Leftmost(const TORXExprToken& expression) {
    // The root of a concatenation is its operator, which stands in the middle of the text.
    // Following Left() down to the end gives the node where the expression starts, and that
    // position is what Prepare gets as the origin of the dynamic SQL.
    const TORXExprToken* node = &expression;
    while (node->Left() != nullptr) node = node->Left();
    return *node;
}

// The statement value a statement or cursor name refers to.
TORXStatementValue& StatementOf(TORXExprToken* reference) {
    // A reference can be bound to a statement name, whose node carries the value itself, or to a
    // cursor declaration, which keeps its statement in item 1. The value exists only while the
    // declaring block runs, since DeclareAll creates it; without it the cast yields null and the
    // error below is raised.
    TORXExprToken* target = reference != nullptr ? reference->Binding : nullptr;
    if (target != nullptr && target->Kind == tkCursorDeclaration) target = ItemAt(target, 1);
    auto* value = target != nullptr ? dynamic_cast<TORXStatementValue*>(target->Value.get()) : nullptr;
    if (value == nullptr)
        throw EORXRuntimeError("The statement " + (reference != nullptr ? reference->Name : std::string()) +
                               " is not declared");
    return *value;
}

// The open cursor of a cursor statement, or 1000 naming it.
TORXCursor& OpenCursorOf(TORXExprToken& statement) {
    return StatementOf(ItemAt(&statement, statement.Code == psFetch ? 1 : 0)).OpenCursor(statement.Line, statement.Column);
}

// The cursor column an item names (its column expression, by name) or, for
// an item without one, the position-th visible column; none when missing.
std::int32_t CursorColumn(TORXLocalExprEvaluator& evaluator, TORXCursor& cursor, TORXExprToken* name,
                          std::int32_t position) {
    // Column 0 is left out by both searches. A name also finds a hidden column, while counting by
    // position passes over hidden ones. With column 1 visible, 2 hidden and 3 visible, position 0
    // gives column 1 and position 1 gives column 3.
    const TORXColumns& columns = cursor.ReadColumns();
    if (name != nullptr) {
        const std::string text = EvaluateText(evaluator, name);
        for (std::int32_t c = 1; c < columns.Count(); ++c)
            if (SameTextNoCase(columns.Column(c)->Name(), text)) return c;
        return -1;
    }
    std::int32_t seen = 0;
    for (std::int32_t c = 1; c < columns.Count(); ++c) {
        if (columns.Column(c)->Hidden()) continue;
        if (seen++ == position) return c;
    }
    return -1;
}

TORXExprToken* RunPrepare(TORXLocalExprEvaluator& evaluator, TORXExprToken& statement) {
    TORXExprToken* text = statement.Item(1);
    const TORXExprToken& at = Leftmost(*text);
    StatementOf(statement.Item(0)).Prepare(EvaluateText(evaluator, text), at.Line, at.Column);
    return nullptr;
}

// EXECUTE s [USING args] and OPEN c [USING args].
TORXExprToken* RunExecute(TORXLocalExprEvaluator& evaluator, TORXExprToken& statement) {
    TORXExprToken* arguments = ItemAt(&statement, 1);
    // The arguments are evaluated before Execute receives their node. Without USING the node is
    // null and is passed on as null.
    if (arguments != nullptr) evaluator.EvaluateArguments(arguments);
    StatementOf(statement.Item(0)).Execute(arguments, statement.Line, statement.Column);
    return nullptr;
}

TORXExprToken* RunFetch(TORXLocalExprEvaluator& evaluator, TORXExprToken& statement) {
    TORXStatementValue& value = StatementOf(statement.Item(1));
    TORXCursor& cursor = value.OpenCursor(statement.Line, statement.Column);
    TORXExprToken* orientation = statement.Item(0);
    // A missing or NULL amount leaves the count at 0. For RELATIVE that means no move, since
    // neither of its two loops is entered.
    std::int64_t count = 0;
    if (TORXExprToken* amount = ItemAt(orientation, 0)) {
        evaluator.EvaluateNode(amount);
        count = amount->Value->IsNull() ? 0 : amount->Value->GetAsBigInt();
    }
    bool atEnd = false;  // RELATIVE stopped on the last row
    switch (orientation->Option) {
        case 1: cursor.Next(); break;
        case 2: cursor.Prior(); break;
        case 3: cursor.First(); break;
        case 4: cursor.Last(); break;
        case 5: cursor.SetToSequenceNumber(static_cast<std::int32_t>(count)); break;
        case 6:
            // Forward stops at the last row, backward at the first.
            for (std::int64_t i = 0; i < count; ++i)
                if (!cursor.Next() || cursor.IsEOF()) {
                    // With two rows left, RELATIVE 5 runs off the end and is brought back to the
                    // last row. The flag lets that row be read below even when the cursor still
                    // reports its end. On an empty result Last gives false and the end test alone
                    // decides.
                    atEnd = cursor.Last();
                    break;
                }
            // Runs only for a negative count, as the loop above runs only for a positive one; -3
            // makes at most three steps back.
            for (std::int64_t i = 0; i > count; --i)
                if (!cursor.Prior() || cursor.IsBOF()) {
                    cursor.First();
                    break;
                }
            break;
        default: break;
    }
    // This row belongs to the statement value and is also the one that a positioned UPDATE or
    // DELETE works with. When the move left the cursor past the end, the row is cleared, so the
    // targets receive no values of an earlier row.
    TORXCursorRow& row = *value.Row();
    if (atEnd || !cursor.IsEOF())
        cursor.GetCurrentRow(row, false);
    else
        row.ClearValues();
    // FETCH may come without targets; it then only moves the cursor and loads the row. Targets are
    // filled in order, so when one raises the column count error, those before it already hold
    // their new values and the cursor has moved.
    TORXExprToken* targets = ItemAt(&statement, 2);
    for (std::int32_t i = 0; targets != nullptr && i < targets->Count(); ++i) {
        TORXExprToken* pair = targets->Item(i);
        if (pair->Right() == nullptr) value.RaiseColumnCountMismatch("FETCH", statement.Line, statement.Column);
        evaluator.EvaluateNode(pair->Right());
        const std::int32_t column = CursorColumn(evaluator, cursor, pair->Left(), i);
        if (column < 0) value.RaiseColumnCountMismatch("FETCH", statement.Line, statement.Column);
        pair->Right()->Value->Assign(*row.RowValues().GetValue(column));
    }
    return nullptr;
}

TORXExprToken* RunCursorInsert(TORXLocalExprEvaluator& evaluator, TORXExprToken& statement) {
    TORXStatementValue& value = StatementOf(statement.Item(0));
    TORXCursor& cursor = value.OpenCursor(statement.Line, statement.Column);
    // The insert builds a row of its own and leaves the row that FETCH loaded into the statement
    // value unchanged.
    std::unique_ptr<TORXCursorRow> row = cursor.NewRow();
    cursor.InitializeRow(*row);
    for (std::int32_t i = 1; i < statement.Count(); ++i) {
        TORXExprToken* pair = statement.Item(i);
        if (pair->Right() == nullptr) value.RaiseColumnCountMismatch("INSERT", statement.Line, statement.Column);
        // The pairs start at item 1, behind the cursor reference, while column positions count
        // from 0; hence i - 1. A pair without a column name at item 3 takes the third visible
        // column.
        const std::int32_t column = CursorColumn(evaluator, cursor, pair->Left(), i - 1);
        if (column < 0) value.RaiseColumnCountMismatch("INSERT", statement.Line, statement.Column);
        evaluator.EvaluateNode(pair->Right());
        row->RowValues().GetValue(column)->Assign(*pair->Right()->Value);
    }
    cursor.InsertRow(*row);
    return nullptr;
}

TORXExprToken* RunCursorUpdate(TORXLocalExprEvaluator& evaluator, TORXExprToken& statement) {
    TORXStatementValue& value = StatementOf(statement.Item(0));
    TORXCursor& cursor = value.OpenCursor(statement.Line, statement.Column);
    // An UPDATE needs a row to stand on, so an empty result and a cursor past its end are both
    // refused before the row is touched.
    if (cursor.IsEOF() || cursor.GetRowCount() == 0) value.RaiseNoActiveRow(statement.Line, statement.Column);
    TORXCursorRow& row = *value.Row();
    // The row is taken with true here, unlike the plain read in FETCH. From this point on it must
    // end in UpdateRow or CancelRow, which is why both the assignments and UpdateRow itself are
    // inside the try block.
    cursor.GetCurrentRow(row, true);
    try {
        for (std::int32_t i = 1; i < statement.Count(); ++i) {
            TORXExprToken* pair = statement.Item(i);
            const std::int32_t column = CursorColumn(evaluator, cursor, pair->Left(), i - 1);
            if (column < 0) value.RaiseColumnCountMismatch("UPDATE", statement.Line, statement.Column);
            evaluator.EvaluateNode(pair->Right());
            row.RowValues().GetValue(column)->Assign(*pair->Right()->Value);
        }
        cursor.UpdateRow(row);
    } catch (...) {
        // A missing column, a failing expression and a refused update all come here; the row is
        // given up before the error goes on.
        cursor.CancelRow(row);
        throw;
    }
    return nullptr;
}

TORXExprToken* RunCursorDelete(TORXLocalExprEvaluator&, TORXExprToken& statement) {
    TORXStatementValue& value = StatementOf(statement.Item(0));
    TORXCursor& cursor = value.OpenCursor(statement.Line, statement.Column);
    if (cursor.IsEOF() || cursor.GetRowCount() == 0) value.RaiseNoActiveRow(statement.Line, statement.Column);
    TORXCursorRow& row = *value.Row();
    cursor.GetCurrentRow(row, true);
    cursor.DeleteRow(row);
    // After the delete the cursor stands on another row. Loading it keeps the statement's row in
    // step with the cursor; at the end there is nothing to load.
    if (!cursor.IsEOF()) cursor.GetCurrentRow(row, false);
    return nullptr;
}

TORXExprToken* RunRefresh(TORXLocalExprEvaluator&, TORXExprToken& statement) {
    OpenCursorOf(statement).Refresh();
    return nullptr;
}

// CLOSE frees the result set; UNPREPARE also the prepared statement.
TORXExprToken* RunClose(TORXLocalExprEvaluator&, TORXExprToken& statement) {
    TORXStatementValue& value = StatementOf(statement.Item(0));
    // Called only for its check: a CLOSE of a cursor that is not open raises the error here and
    // does not pass silently. UNPREPARE makes no such check.
    value.OpenCursor(statement.Line, statement.Column);
    value.CloseResult();
    return nullptr;
}

TORXExprToken* RunUnprepare(TORXLocalExprEvaluator&, TORXExprToken& statement) {
    StatementOf(statement.Item(0)).Unprepare();
    return nullptr;
}

// ---- dynamic SQL ---------------------------------------------------------------------------------

// EXECUTE IMMEDIATE text [USING args]: the text is prepared in the current
// database at the position of its leftmost operand, runs once with the
// arguments, and is freed. A compile error propagates as it is; an error of
// running it names the statement's position and keeps its code.
TORXExprToken* RunExecuteImmediate(TORXLocalExprEvaluator& evaluator, TORXExprToken& statement) {
    TORXExprToken* text = statement.Item(0);
    TORXExprToken* arguments = ItemAt(&statement, 1);
    const TORXExprToken* leftmost = text;
    while (leftmost->Left() != nullptr) leftmost = leftmost->Left();
    const std::int32_t line = leftmost->Line;
    const std::int32_t column = leftmost->Column;
    const std::string sql = EvaluateText(evaluator, text);
    if (arguments != nullptr) evaluator.EvaluateArguments(arguments);
    TORXDatabaseServices& database = CurrentDatabase(evaluator, statement);
    // Declared before the statement manager, so it is destroyed after it: the activation covers
    // preparing, running and freeing the statement.
    TORXRoutineActivation activation(evaluator, ContainingRoutine(statement), line, column);
    TORXLocalStatementManager prepared(database, evaluator);
    // Stands outside the try block on purpose: a compile error keeps its own position and text,
    // where the handlers below would wrap it in the statement's position.
    prepared.Prepare(sql, line, column);
    try {
        if (arguments != nullptr) evaluator.CopyArgumentsIn(arguments, prepared.Params());
        // A cursor the text produces is not handed on. It is freed at the end of the try block,
        // while the statement manager it came from still exists.
        std::unique_ptr<TORXCursor> result(prepared.Execute());
        if (arguments != nullptr) evaluator.CopyArgumentsOut(arguments, prepared.Params());
    } catch (const EORXException& error) {
        throw EORXException(error.ErrorCode(), StatementErrorText(line, column, error.ErrorMessage()), line, column);
    } catch (const std::exception& error) {
        // An exception that is not an EORXException has no code to keep and is reported under
        // errc::Statement.
        throw EORXException(errc::Statement, StatementErrorText(line, column, error.what()), line, column);
    }
    return nullptr;
}

// ---- RAISE -----------------------------------------------------------------------------------------

// RAISE ERROR CODE c MESSAGE m as an exception.
[[noreturn]] void RaiseError(TORXLocalExprEvaluator& evaluator, TORXExprToken* raise) {
    // Both operands are evaluated before anything is thrown, so an error in either of them
    // replaces the error to be raised. A NULL message becomes an empty text.
    TORXExprToken* code = raise->Item(0);
    TORXExprToken* message = raise->Item(1);
    evaluator.EvaluateNode(code);
    evaluator.EvaluateNode(message);
    const std::int32_t number = code->Value->GetAsInteger();
    throw EORXException(number, message->Value->IsNull() ? std::string() : message->Value->GetAsString());
}

// Only a RAISE without item 0 is bare. It has no code of its own and is meaningful only as a
// request to raise a caught error again.
bool IsBareRaise(const TORXExprToken* signal) {
    return signal != nullptr && signal->Code == psRaise && ItemAt(signal, 0) == nullptr;
}

// ---- declarations ----------------------------------------------------------------------------------

// The names of a DECLARE node; none for another node.
TORXExprToken* DeclaredNames(TORXExprToken* declaration) {
    if (declaration == nullptr || declaration->Code != psDeclare) return nullptr;
    return ItemAt(declaration, 0);
}

// Gives back what the first `count` declarations (and `names` names of the
// next one) put aside, newest first.
void Undeclare(TORXLocalExprEvaluator& evaluator, TORXExprToken* declarations, std::int32_t count,
               std::int32_t names) {
    // The declaration that failed is undone first, since it is the newest. Its cursor values are
    // simply dropped and not moved to the WITH RETURN node, because the block never ran.
    // UndeclareAll passes the full count, for which no such declaration exists.
    if (TORXExprToken* partial = DeclaredNames(ItemAt(declarations, count))) {
        for (std::int32_t j = names - 1; j >= 0; --j) {
            TORXExprToken* name = partial->Item(j);
            evaluator.PopValue(name->Kind == tkCursorDeclaration ? ItemAt(name, 1) : name);
        }
    }
    for (std::int32_t i = count - 1; i >= 0; --i) {
        TORXExprToken* list = DeclaredNames(declarations->Item(i));
        if (list == nullptr) continue;
        for (std::int32_t j = list->Count() - 1; j >= 0; --j) {
            TORXExprToken* name = list->Item(j);
            if (name->Kind != tkCursorDeclaration) {
                evaluator.PopValue(name);
                continue;
            }
            TORXExprToken* statement = ItemAt(name, 1);
            // A result cursor outlives its block: the statement value goes to
            // the WITH RETURN node, where the procedure manager takes it.
            if (TORXExprToken* result = ItemAt(name, 0)) result->Value = std::move(statement->Value);
            // After the move above the statement holds no value, but the pop is still needed to
            // bring back what PushValue put aside when the block was entered.
            evaluator.PopValue(statement);
        }
    }
}

}  // namespace

// ---- the evaluator's runners ---------------------------------------------------------------------

void TORXLocalExprEvaluator::RunRoutineBody(TORXExprToken* routine) {
    TORXEvaluatorContext* context = Context();
    if (context != nullptr) {
        // What an earlier run left in the context is cleared first. A stop request still standing
        // would otherwise end the new body after its first statement.
        context->aborted = false;
        context->ExecutionState = 0;
        context->retry = false;
    }
    try {
        RunBlock(ItemAt(routine, kRoutineBody));
    } catch (...) {
        // The database a USE opened is closed on every path; the body's own
        // error is the one that propagates.
        if (context != nullptr) {
            try {
                context->ResetCurrentDatabase();
            } catch (...) {
            }
        }
        throw;
    }
    // Outside the try block, so on the normal path a failure to reset the database does reach the
    // caller, unlike in the handler above.
    if (context != nullptr) context->ResetCurrentDatabase();
}

// Declares the block's names, runs the statements and RETURN under the EXCEPTION or FINALLY part,
// and undeclares the names on every way out. Returns null when the block ended normally, or the
// signal that something further out must consume.
TORXExprToken* TORXLocalExprEvaluator::RunBlock(TORXExprToken* block) {
    if (block == nullptr) return nullptr;
    TORXExprToken* declarations = ItemAt(block, kBlockDeclarations);
    TORXExprToken* closing = ItemAt(block, kBlockClosing);
    // Stands before the try block because DeclareAll undoes its own work when it fails;
    // undeclaring again would pop values of an outer activation. An error in a default is
    // therefore not caught by this block's own EXCEPTION part.
    DeclareAll(declarations);
    TORXExprToken* signal = nullptr;
    // The statements, then the RETURN when they end without a signal.
    const auto runBody = [&]() -> TORXExprToken* {
        bool reraise = false;
        TORXExprToken* result = RunStatementList(ItemAt(block, kBlockStatements), reraise);
        TORXExprToken* returned = ItemAt(block, kBlockReturn);
        // A LEAVE of this very block comes back as null, so the RETURN is still evaluated after
        // it. A signal for something further out and a stop both skip it. As part of runBody, an
        // error in the RETURN expression also reaches the EXCEPTION or FINALLY part.
        if (result == nullptr && returned != nullptr && !StopRequested(Context())) {
            TORXExprToken* expression = returned->Item(0);
            EvaluateNode(expression);
            TORXExprToken* routine = FindEnclosingRoutine(block);
            TORXExprToken* target = ItemAt(ItemAt(routine, kRoutineResult), 0);
            if (target == nullptr) throw EORXRuntimeError("The RETURN of a block has no routine result to assign");
            ValueOf(target).Assign(*expression->Value);
        }
        return result;
    };
    try {
        if (closing == nullptr) {
            signal = runBody();
        } else if (closing->Option != kExceptionPart) {
            bool reraise = false;
            try {
                signal = runBody();
            } catch (...) {
                // On an error the FINALLY part runs and the first error then goes on; a signal
                // from the part is dropped here. An exception raised inside the part takes the
                // place of the first one.
                RunStatementList(closing, reraise);
                throw;
            }
            // The FINALLY part's own signal wins; without one, the signal
            // of the statements goes on (a LEAVE or a bare RAISE must not
            // vanish in a FINALLY part that ends normally).
            if (TORXExprToken* own = RunStatementList(closing, reraise)) signal = own;
        } else {
            try {
                signal = runBody();
            } catch (const EORXException& error) {
                // The caught error is kept by value: a bare RAISE raises it
                // again with its own code, message, line and column.
                const EORXException caught = error;
                TORXEvaluatorContext* context = Context();
                // EXCEPTION parts can nest. If a part handling error 500 runs a block that catches
                // error 600, the context shows 600 inside the inner part and 500 again once it
                // ends, whether it ends normally or by an exception.
                const TSavedError outer(context);
                if (context != nullptr) context->SetError(caught.ErrorCode(), caught.ErrorMessage());
                bool reraise = false;
                try {
                    signal = RunStatementList(closing, reraise);
                } catch (...) {
                    outer.Restore(context);
                    throw;
                }
                outer.Restore(context);
                // Thrown only after the restore, so an enclosing EXCEPTION part finds the context
                // as it was before this error was caught.
                if (reraise) throw caught;
            }
        }
    } catch (...) {
        UndeclareAll(declarations);
        throw;
    }
    UndeclareAll(declarations);
    return signal;
}

// Runs the items in order until one signals or a stop is requested. Null means the list ended
// normally or was left by a LEAVE bound to its block; another signal is returned to the caller.
// `reraise` reports a bare RAISE, which may come from a nested block or from an IF inside the
// list.
TORXExprToken* TORXLocalExprEvaluator::RunStatementList(TORXExprToken* list, bool& reraise) {
    reraise = false;
    if (list == nullptr) return nullptr;
    TORXExprToken* block = list->Parent();
    TORXExprToken* signal = nullptr;
    for (std::int32_t i = 0; i < list->Count(); ++i) {
        TORXExprToken* item = list->Item(i);
        if (item == nullptr) continue;
        signal = item->Kind == tkBlock ? RunBlock(item) : RunStatement(item);
        // Comes before the signal is examined, so after a stop a pending RAISE is not turned into
        // an exception.
        if (StopRequested(Context())) return signal;
        if (signal == nullptr) continue;
        if (signal->Binding == block && (signal->Code == psLeave || signal->Code == psRetry)) {
            if (signal->Code == psRetry && Context() != nullptr) Context()->retry = true;
            return nullptr;
        }
        // The signal belongs to something further out, so the remaining items are skipped.
        break;
    }
    if (signal != nullptr && signal->Code == psRaise) {
        // A RAISE with a code becomes an exception in the innermost list that sees it, so an
        // EXCEPTION part of that same block can catch it. A bare one is passed up as a signal,
        // since the caught error is held by the RunBlock that runs the EXCEPTION part.
        if (!IsBareRaise(signal)) RaiseError(*this, signal);
        reraise = true;
    }
    return signal;
}

void TORXLocalExprEvaluator::DeclareAll(TORXExprToken* declarations) {
    if (declarations == nullptr) return;
    // These two counters tell the handler how far the work got: `done` declarations are complete,
    // and `names` names of the next one are pushed. If preparing the second name of DECLARE a, b,
    // c fails, `names` is 2, so b and a are popped and then the earlier declarations, newest
    // first.
    std::int32_t done = 0;
    std::int32_t names = 0;
    try {
        for (; done < declarations->Count(); ++done) {
            names = 0;
            TORXExprToken* declaration = declarations->Item(done);
            TORXExprToken* list = DeclaredNames(declaration);
            if (list == nullptr || list->Count() == 0) continue;
            const std::uint8_t kind = list->Item(0)->Kind;
            if (kind == tkCursorDeclaration) {
                TORXExprToken* cursor = list->Item(0);
                // Frees the result that the previous run of this block left on the WITH RETURN
                // node, so that it cannot be mistaken for a result of this run.
                if (TORXExprToken* result = ItemAt(cursor, 0)) result->Value.reset();
                TORXExprToken* statement = ItemAt(cursor, 1);
                PushValue(statement);
                // Counted right after the push and before the value is prepared, so that a failure
                // in preparing it still pops this name.
                ++names;
                PrepareTokenValue(statement);
                // SENSITIVE (1) and ASENSITIVE (0) ask for a live result.
                if (auto* value = dynamic_cast<TORXStatementValue*>(statement->Value.get())) {
                    value->Sensitive = cursor->Option != 2;
                    value->CursorName = cursor->Name;
                }
                continue;
            }
            // Variables and arrays take the default, evaluated once for all
            // the names; statements get fresh statement values.
            TORXExprToken* fallback = kind == tkStatementName ? nullptr : ItemAt(declaration, 3);
            // Evaluated before any of the names is pushed: if the default fails, this declaration
            // has nothing to undo.
            if (fallback != nullptr) EvaluateNode(fallback);
            for (std::int32_t j = 0; j < list->Count(); ++j) {
                TORXExprToken* name = list->Item(j);
                PushValue(name);
                ++names;
                PrepareTokenValue(name);
                // A statement name gets no initial value. Of the others, a variable without a
                // default starts as NULL, while an array without one stays as PrepareTokenValue
                // made it.
                if (kind == tkStatementName) continue;
                if (fallback != nullptr)
                    name->Value->Assign(*fallback->Value);
                else if (kind == tkVariable)
                    name->Value->SetNull(true);
            }
        }
    } catch (...) {
        Undeclare(*this, declarations, done, names);
        throw;
    }
}

void TORXLocalExprEvaluator::UndeclareAll(TORXExprToken* declarations) {
    if (declarations == nullptr) return;
    Undeclare(*this, declarations, declarations->Count(), 0);
}

// Works on the node that FindResultCursorNode found, after the body has ended. With `keep` false
// the statement value is freed along with its cursor; otherwise the cursor is detached and belongs
// to the caller. Null is returned when the body left no result.
std::unique_ptr<TORXCursor> TORXLocalExprEvaluator::TakeResultCursor(TORXExprToken* result, bool keep) {
    if (result == nullptr || result->Value == nullptr) return nullptr;
    if (!keep) {
        result->Value.reset();
        return nullptr;
    }
    // The statement value stays on the node: its prepared statement owns
    // what the cursor reads (a query's result table). It is freed when the
    // body runs again or its tree is released.
    auto* owner = dynamic_cast<TORXStatementValue*>(result->Value.get());
    return owner != nullptr ? owner->DetachCursor() : nullptr;
}

void TORXLocalExprEvaluator::RunTriggerBody(TORXTrigger& trigger) {
    TORXExprToken* root = trigger.Body().Root();
    // Checked here because RunRoutineBody would take a null root for an empty body, and the
    // trigger would silently do nothing.
    if (root == nullptr)
        throw EORXRuntimeError("The body of the trigger " + trigger.Name() + " is not compiled");
    RunRoutineBody(root);
}

// ---- registration --------------------------------------------------------------------------------

TORXExprToken* FindResultCursorNode(TORXExprToken* routine) {
    // Searches depth first and stops at the first cursor declaration whose WITH RETURN node holds
    // a value. Undeclare puts that value there, so the search finds something only after the
    // declaring block has ended. A declaration without a result is passed over.
    if (routine == nullptr) return nullptr;
    if (routine->Kind == tkCursorDeclaration) {
        TORXExprToken* result = ItemAt(routine, 0);
        return result != nullptr && result->Value != nullptr ? result : nullptr;
    }
    for (std::int32_t i = 0; i < routine->Count(); ++i)
        if (TORXExprToken* found = FindResultCursorNode(routine->Item(i))) return found;
    return nullptr;
}

void FillProceduralStatements(TORXStatementHandlers& handlers, TORXLocalExprEvaluator& evaluator) {
    using TRunner = TORXExprToken* (*)(TORXLocalExprEvaluator&, TORXExprToken&);
    // CASE shares the runner of IF, since both have the same lists of conditions and bodies, and
    // OPEN shares that of EXECUTE.
    const std::pair<std::uint8_t, TRunner> entries[] = {
        {psIf, &RunIf},
        {psCase, &RunIf},
        {psLoop, &RunLoop},
        {psWhile, &RunWhile},
        {psRepeat, &RunRepeat},
        {psSet, &RunSet},
        {psStart, &RunStartTransaction},
        {psCommit, &RunCommit},
        {psRollback, &RunRollback},
        {psUse, &RunUse},
        {psExecuteImmediate, &RunExecuteImmediate},
        {psCall, &RunCall},
        {psPrepare, &RunPrepare},
        {psExecute, &RunExecute},
        {psOpen, &RunExecute},
        {psFetch, &RunFetch},
        {psInsert, &RunCursorInsert},
        {psUpdate, &RunCursorUpdate},
        {psDelete, &RunCursorDelete},
        {psRefresh, &RunRefresh},
        {psClose, &RunClose},
        {psUnprepare, &RunUnprepare},
    };
    for (const auto& [id, runner] : entries) {
        // A structured binding cannot be captured by a lambda before C++20, hence the copy. The
        // evaluator is captured by reference and has to outlive the handler table.
        const TRunner run = runner;
        handlers.Register(id, [&evaluator, run](TORXExprToken& statement) { return run(evaluator, statement); });
    }
    // SQL routine bodies of the procedure and script managers: the body
    // runs, then its WITH RETURN result goes to the caller or is freed.
    handlers.SetRoutineRunner([&evaluator](TORXExprToken& routine, bool keepResult) {
        try {
            evaluator.RunRoutineBody(&routine);
        } catch (...) {
            // A block undeclared during the unwinding may already have moved its cursor to the
            // WITH RETURN node. It is freed here, as a failed body gives no result.
            evaluator.TakeResultCursor(FindResultCursorNode(&routine), false);
            throw;
        }
        return evaluator.TakeResultCursor(FindResultCursorNode(&routine), !keepResult);
    });
    // RAISE signals with its own node; the statement list that ran it turns
    // it into an exception (or, bare, carries it to the EXCEPTION part).
    handlers.Register(psRaise, [](TORXExprToken& statement) -> TORXExprToken* { return &statement; });
}

}  // namespace halvo
