// The local evaluator: the value factory by node kind, the prepare hook,
// contexts, the value stack and the copying of routine arguments.
#include "orxlocal_eval.h"

#include <algorithm>

#include "orxconfig_catalog.h"
#include "orxconfig_column.h"
#include "orxconfig_trigger.h"
#include "orxcursor_value.h"
#include "orxdbservices.h"
#include "orxexpr_compiled.h"
#include "orxhandlers.h"
#include "orxlocal_procmgr.h"
#include "orxstmt_value.h"
#include "orxquerymgr.h"
#include "orxqueryvalue.h"
#include "orxtypefunc.h"

namespace halvo {

namespace {

using TFactory = TORXLocalExprEvaluator::TValueFactory;

// Adapts value classes built from the node alone to the factory signature. The evaluator argument
// is ignored, but has to be there for the instantiation to fit the factory table.
template <class TValue>
std::unique_ptr<TORXValue> MakeDeclaration(TORXLocalExprEvaluator&, TORXExprToken* node) {
    return std::make_unique<TValue>(node);
}

template <class TValue>
std::unique_ptr<TORXValue> MakeReference(TORXLocalExprEvaluator& evaluator, TORXExprToken* node) {
    return std::make_unique<TValue>(evaluator, node);
}

// An array declaration: its element count is the value of the declaration's
// size expression (item 2 of the DECLARE that lists the name).
std::unique_ptr<TORXValue> MakeArray(TORXLocalExprEvaluator& evaluator, TORXExprToken* node) {
    // Stays 0 when the declaration has no size item, when its clause is empty or when the size
    // evaluates to NULL.
    std::int64_t count = 0;
    const TORXExprToken* names = node->Parent();
    TORXExprToken* declaration = names != nullptr ? names->Parent() : nullptr;
    TORXExprToken* size = declaration != nullptr && declaration->Count() > 2 ? declaration->Item(2) : nullptr;
    // The size may be wrapped in a clause, whose first item is then the expression.
    if (size != nullptr && size->Kind == tkClause) size = size->Count() > 0 ? size->Item(0) : nullptr;
    if (size != nullptr) {
        // Runs while the value is being made, so creating an array evaluates an expression under
        // the context installed at that moment, and an error in it leaves the node without a
        // value.
        evaluator.EvaluateNode(size);
        if (!size->Value->IsNull()) count = size->Value->GetAsBigInt();
    }
    auto value = std::make_unique<TORXArrayValuesValue>(node, 0);
    value->SetElementCount(count);
    return value;
}

bool IsAggregate(std::uint8_t code) {
    switch (code) {
        case fnAvg:
        case fnCount:
        case fnList:
        case fnMax:
        case fnMin:
        case fnStdDev:
        case fnSum:
        case fnSumSquare: return true;
        default: return false;
    }
}

// Function calls: aggregates are references into the result row, calls of
// stored functions get their routine's value, every other function the base
// evaluator's value (none from here).
std::unique_ptr<TORXValue> MakeFunctionValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* node) {
    if (IsAggregate(node->Code))
        return std::make_unique<TORXAggregateFunctionReferenceValue>(evaluator, node);
    if (node->Code == fnUserFunction) return TORXRoutineValue::Make(evaluator, node);
    // Null is not an error here: PrepareTokenValue takes it as the sign to ask the base evaluator.
    return nullptr;
}

}  // namespace

// Always throws. It has the signature of a value factory, so it can serve as a table entry. The
// function id is added to the message only for function calls, where the kind alone would not tell
// which one is meant.
std::unique_ptr<TORXValue> TORXLocalExprEvaluator::MissingValueClass(TORXLocalExprEvaluator&,
                                                                     TORXExprToken* node) {
    throw EORXRuntimeError("No value class for node kind " + IntegerToText(node->Kind) +
                           (node->Kind == tkFunctionCall ? " with function id " + IntegerToText(node->Code)
                                                         : std::string()));
}

TORXLocalExprEvaluator::TORXLocalExprEvaluator(bool standardNullBehavior)
    : TORXExprEvaluator(standardNullBehavior) {
    FillValueFactories();
    handlers_ = std::make_unique<TORXStatementHandlers>(*this);
}

// Defined here because the header only forward-declares TORXStatementHandlers, and the unique_ptr
// needs the complete type to delete it.
TORXLocalExprEvaluator::~TORXLocalExprEvaluator() = default;

// Kinds not listed keep a null entry and so get their value from the base evaluator.
void TORXLocalExprEvaluator::FillValueFactories() {
    SetValueFactory(tkArrayVariable, &MakeArray);
    SetValueFactory(tkArrayReference, &MakeReference<TORXArrayValuesReferenceValue>);
    SetValueFactory(tkArrayElement, &MakeReference<TORXArrayElementReferenceValue>);
    SetValueFactory(tkColumnReference, &MakeReference<TORXColumnReferenceValue>);
    SetValueFactory(tkOuterColumnReference, &MakeReference<TORXColumnReferenceValue>);
    SetValueFactory(tkRowColumnReference, &MakeReference<TORXColumnReferenceValue>);
    SetValueFactory(tkCursorName, &MakeReference<TORXCursorReferenceValue>);
    SetValueFactory(tkDynamicParameter, &MakeDeclaration<TORXDynamicParamValue>);
    SetValueFactory(tkDynamicParameterReference, &MakeReference<TORXDynamicParamReferenceValue>);
    SetValueFactory(tkFunctionCall, &MakeFunctionValue);
    SetValueFactory(tkParameter, &MakeDeclaration<TORXRoutineParamValue>);
    SetValueFactory(tkParameterReference, &MakeReference<TORXRoutineParamReferenceValue>);
    SetValueFactory(tkRowValue, &MakeDeclaration<TORXRowValueValue>);
    SetValueFactory(tkTriggerRow, &MakeReference<TORXRowVariableValue>);
    SetValueFactory(tkSelectItemReference, &MakeReference<TORXSelectColumnReferenceValue>);
    SetValueFactory(tkStatementReference, &MakeReference<TORXStatementReferenceValue>);
    SetValueFactory(tkVariable, &MakeDeclaration<TORXVariableValue>);
    SetValueFactory(tkVariableReference, &MakeReference<TORXVariableReferenceValue>);
    SetValueFactory(tkTableReference, &TORXCursorValue::Make);
    // Routine calls, sub-queries and statement declarations have value
    // classes of the query and routine executors.
    SetValueFactory(tkProcedureCall, &TORXRoutineValue::Make);  // orxlocal_procmgr.h
    SetValueFactory(tkQuery, &MakeSubqueryValue);  // sub-queries and set operands (orxqueryvalue.h)
    SetValueFactory(tkStatementName, &TORXStatementValue::Make);  // orxstmt_value.h
}

// A node with no value, or with one that is not a cursor value, is passed over silently.
void TORXLocalExprEvaluator::OpenTableValue(TORXExprToken* node) {
    if (auto* value = dynamic_cast<TORXCursorValue*>(node->Value.get())) value->OpenCursorValue();
}

// The table has 256 entries and kind is eight bits wide, so no index can fall outside it. A later
// call for the same kind replaces the entry, and a null factory hands the kind back to the base
// evaluator.
void TORXLocalExprEvaluator::SetValueFactory(std::uint8_t kind, TValueFactory factory) {
    factories_[kind] = factory;
}

void TORXLocalExprEvaluator::PrepareTokenValue(TORXExprToken* node) {
    if (node->Value) return;
    if (TValueFactory factory = factories_[node->Kind]) {
        // The node receives the value only after the factory has returned, so an exception from
        // the factory leaves the node empty and a later call tries again. A null result, as for a
        // function that is neither an aggregate nor a stored one, falls through to the base
        // evaluator.
        if (std::unique_ptr<TORXValue> value = factory(*this, node)) {
            node->Value = std::move(value);
            return;
        }
    }
    TORXExprEvaluator::PrepareTokenValue(node);
}

void TORXLocalExprEvaluator::PrepareTokenHook(TORXExprToken* node) {
    switch (node->Kind) {
        case tkDynamicParameterReference:
        case tkProcedureCall: PrepareTokenValue(node); break;
        case tkFunctionCall:
            // Aggregates and built-in functions get no value from this hook.
            if (node->Code == fnUserFunction) PrepareTokenValue(node);
            break;
        case tkQuery:
            // A query directly under a table reference is a FROM source and is skipped; a query at
            // the root of a tree has no parent and does get its value.
            if (node->Parent() == nullptr || node->Parent()->Kind != tkTableReference)
                PrepareTokenValue(node);
            break;
        default: break;
    }
}

TORXEvaluatorContext* TORXLocalExprEvaluator::ExchangeContext(TORXEvaluatorContext* context) {
    TORXEvaluatorContext* previous = context_;
    context_ = context;
    return previous;
}

void TORXLocalExprEvaluator::NotifyStatement(TORXExprToken* statement, const EORXException* error) {
    if (context_ != nullptr && context_->OnStatement) context_->OnStatement(statement, error);
}

void TORXLocalExprEvaluator::PushValue(TORXExprToken* node) {
    // The stack takes the pointer before the node lets go of it, so if adding throws, the node
    // still holds its value. A node without a value still takes up an entry, which keeps pushes
    // and pops paired.
    stack_.AddValue(node->Value.get());
    node->Value.release();
}

// The stack does not record which node an entry came from, so pops must run in the reverse order
// of the pushes. After pushing A and then B, popping A first would give it B's value.
void TORXLocalExprEvaluator::PopValue(TORXExprToken* node) {
    const std::int32_t last = stack_.GetCount() - 1;
    // With an empty stack the node also keeps the value it has now.
    if (last < 0) return;
    TORXValue* previous = stack_.GetValue(last);
    stack_.RemoveValue(last);
    node->Value.reset(previous);
}

void TORXLocalExprEvaluator::EvaluateRoutineCall(TORXExprToken* node) {
    // A stored function called in an expression: its arguments first, then
    // the call's routine value runs the function and holds its result.
    EvaluateArguments(node);
    // Does nothing when the hook already gave the call its value during preparation.
    PrepareTokenValue(node);
    auto* routine = dynamic_cast<TORXRoutineValue*>(node->Value.get());
    if (routine == nullptr) throw EORXRuntimeError("The call of " + node->Name + " has no routine value");
    const TORXExprToken* caller = FindEnclosingRoutine(node);
    // A call outside any routine passes an empty caller name.
    routine->Execute(caller != nullptr ? caller->Name : std::string());
}

void TORXLocalExprEvaluator::EvaluateArguments(TORXExprToken* call) {
    for (std::int32_t i = 0; i < call->Count(); ++i)
        if (TORXExprToken* argument = call->Item(i)) EvaluateNode(argument);
}

namespace {

// A value that is not a parameter counts as pmNone, which matches none of the modes tested by the
// two copying methods, so neither copies it.
std::int32_t ModeOf(const TORXValue& parameter) {
    const auto* p = dynamic_cast<const TORXParamValue*>(&parameter);
    return p != nullptr ? p->GetParamMode() : pmNone;
}

}  // namespace

void TORXLocalExprEvaluator::CopyArgumentsIn(TORXExprToken* call, TORXValues& parameters) {
    for (std::int32_t i = 0; i < parameters.GetCount(); ++i) {
        TORXValue& parameter = parameters[i];
        TORXExprToken* argument = i < call->Count() ? call->Item(i) : nullptr;
        // Tested before the mode, so a parameter of any mode, OUT included, becomes NULL when its
        // argument is missing.
        if (argument == nullptr) {
            parameter.SetNull(true);
            continue;
        }
        const std::int32_t mode = ModeOf(parameter);
        if (mode != pmIn && mode != pmInOut) continue;
        const TORXValue& value = BoundNodeValue(argument);
        // An untyped parameter takes the argument's type before the assignment. From then on its
        // type is no longer dtNone, so later calls with the same parameter object keep it unless
        // it is reset.
        if (parameter.GetDataType() == dtNone) {
            parameter.SetDataType(value.GetDataType());
            parameter.SetSubType(value.GetSubType());
            // The larger of the node's length and the value's is taken: a node length of 10 and a
            // value length of 25 give 25.
            parameter.SetDataLength(std::max(argument->Length, value.GetDataLength()));
            parameter.SetScale(value.GetScale());
            parameter.SetCollation(value.GetCollation());
        }
        parameter.Assign(value);
    }
}

void TORXLocalExprEvaluator::CopyArgumentsOut(TORXExprToken* call, TORXValues& parameters) {
    // Surplus parameters have nowhere to go: with three parameters and two arguments, the third is
    // not copied back.
    const std::int32_t n = std::min(parameters.GetCount(), call->Count());
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t mode = ModeOf(parameters[i]);
        if (mode != pmOut && mode != pmInOut && mode != pmResult) continue;
        if (TORXExprToken* argument = call->Item(i)) BoundNodeValue(argument).Assign(parameters[i]);
    }
}

TORXTableDefinition* TORXLocalExprEvaluator::FindContainsTable(const TORXExprToken* column) {
    const TORXExprToken* source = column->Binding;
    // When the current table is not a TORXTableDefinition the cast gives null, and a column
    // without a source then ends in the error below.
    if (source == nullptr && context_ != nullptr && context_->currentTable != nullptr)
        if (auto* table = dynamic_cast<TORXTableDefinition*>(context_->currentTable)) return table;
    // The context's CurrentDatabase goes before its database, so names resolve in the former
    // whenever it is set.
    TORXDatabaseServices* database =
        context_ == nullptr ? nullptr
                            : (context_->CurrentDatabase != nullptr ? context_->CurrentDatabase : context_->database);
    if (source == nullptr || database == nullptr)
        throw EORXRuntimeError("No table for the CONTAINS column " + column->Name);
    TORXCatalog& catalog = database->Catalog();
    return catalog.FindSourceTable(source, true, nullptr);
}

// ---------------------------------------------------------------------------
// The storage layer's evaluator.

namespace {

// Turns a missing tree into an error that names the kind of object, so that Evaluate can work with
// a reference.
TORXExprToken& RootOf(TORXCompiledExpr& expression) {
    TORXExprToken* root = expression.Root();
    if (root == nullptr) throw EORXRuntimeError("The " + expression.GetObjectTypeName() + " has no syntax tree");
    return *root;
}

// Item 1 of a trigger body's root lists its row variables: OldRow, NewRow.
constexpr std::int32_t kTriggerRowsItem = 1;

// Index 0 is the old row and 1 the new one. Null means that the body has no tree or does not list
// that row. Binding and unbinding both find their nodes through this method, so the body's tree
// must not change between the two, or their pushes and pops would no longer match.
TORXExprToken* TriggerRow(TORXTrigger& trigger, std::int32_t index) {
    TORXExprToken* root = trigger.Body().Root();
    if (root == nullptr || root->Count() <= kTriggerRowsItem) return nullptr;
    TORXExprToken* rows = root->Item(kTriggerRowsItem);
    return rows != nullptr && index < rows->Count() ? rows->Item(index) : nullptr;
}

}  // namespace

void TORXLocalExprEvaluator::PrepareExpression(TORXCompiledExpr& expression) {
    PrepareTree(expression.Root());
}

void TORXLocalExprEvaluator::ReleaseExpression(TORXCompiledExpr& expression) {
    ReleaseTree(expression.Root());
}

void TORXLocalExprEvaluator::EvaluateAgainst(TORXExprToken& node, TORXRowValues* row) {
    // Used only when no context is installed. It is declared before the guards and therefore
    // outlives them, so the evaluator never keeps a pointer to it after this call.
    TORXEvaluatorContext own;
    TORXEvaluatorContext* context = context_ != nullptr ? context_ : &own;
    TORXContextGuard guard(*this, context);
    // Destroyed before the context guard, so the row is put back first and the previous context
    // after it. An evaluation with row B nested in one with row A therefore leaves A in place for
    // the rest of the outer one.
    struct TRowGuard {
        TORXEvaluatorContext& context;
        TORXRowValues* saved;
        ~TRowGuard() { context.RowValues = saved; }
    } rowGuard{*context, context->RowValues};
    context->RowValues = row;
    EvaluateNode(&node);
}

// The result is a reference to the root node's own value, not a copy, so evaluating the expression
// again can change it and releasing the expression can end it. The expression has to be prepared
// beforehand, because the root's value is dereferenced.
const TORXValue& TORXLocalExprEvaluator::Evaluate(TORXCompiledExpr& expression, TORXRowValues* currentRow) {
    TORXExprToken& root = RootOf(expression);
    EvaluateAgainst(root, currentRow);
    return *root.Value;
}

void TORXLocalExprEvaluator::EvaluateWithRow(TORXExprToken& token, TORXRowValues& row) {
    EvaluateAgainst(token, &row);
}

void TORXLocalExprEvaluator::BindTriggerRows(TORXTrigger& trigger, TORXRowValues* oldRow,
                                             TORXRowValues* newRow) {
    TORXRowValues* rows[] = {oldRow, newRow};
    // Records which nodes had their value put aside, so the handler below pops exactly those.
    TORXExprToken* pushed[] = {nullptr, nullptr};
    try {
        for (std::int32_t i = 0; i < 2; ++i) {
            TORXExprToken* node = TriggerRow(trigger, i);
            if (node == nullptr) continue;
            // Made and attached before the push: if either step throws, this node is untouched and
            // its pushed entry is still null. When that happens for the new row, only the old
            // row's node is restored.
            auto value = std::make_unique<TORXRowVariableValue>(*this, node);
            value->AttachRow(rows[i]);
            PushValue(node);
            pushed[i] = node;
            node->Value = std::move(value);
        }
    } catch (...) {
        // Whatever was pushed is given back, newest first.
        for (std::int32_t i = 1; i >= 0; --i)
            if (pushed[i] != nullptr) PopValue(pushed[i]);
        throw;
    }
}

// Call it once for each BindTriggerRows that returned normally. A failed bind has already restored
// its nodes, and another pop would take entries that belong to someone else. The new row goes
// first because its previous value was pushed last.
void TORXLocalExprEvaluator::UnbindTriggerRows(TORXTrigger& trigger) {
    for (std::int32_t i = 1; i >= 0; --i)
        if (TORXExprToken* node = TriggerRow(trigger, i)) PopValue(node);
}

void TORXLocalExprEvaluator::ClearDistinctSets(TORXExprToken* root) {
    if (root == nullptr) return;
    // A node without a value gives a null cast and is passed over, but its children are still
    // visited, so aggregates below it are reached.
    if (auto* aggregate = dynamic_cast<TORXAggregateFunctionReferenceValue*>(root->Value.get()))
        aggregate->ClearDistinct();
    ClearDistinctSets(root->Left());
    ClearDistinctSets(root->Right());
    for (std::int32_t i = 0; i < root->Count(); ++i) ClearDistinctSets(root->Item(i));
}

}  // namespace halvo
