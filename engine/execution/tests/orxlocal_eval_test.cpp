// The local evaluator: its value factory by node kind, name binding of
// compiled expressions to rows, the value stack of declarations, nested
// contexts, routine arguments, and its service to the storage layer.
#include <gtest/gtest.h>

#include <string>
#include <typeindex>
#include <typeinfo>

#include "eval_test_support.h"
#include "local_test_support.h"
#include "orxconfig_trigger.h"
#include "orxdbservices.h"
#include "orxlocal_procmgr.h"
#include "orxqueryvalue.h"

namespace halvo::test {
namespace {

// Searches in pre-order: the node itself, then the left operand, the right operand and last the
// listed items, so of several nodes of one kind the first in that order is returned. A null node
// gives null, which lets the recursion pass missing children without a check at each call.
TORXExprToken* FindNode(TORXExprToken* node, std::uint8_t kind) {
    if (node == nullptr) return nullptr;
    if (node->Kind == kind) return node;
    if (TORXExprToken* found = FindNode(node->Left(), kind)) return found;
    if (TORXExprToken* found = FindNode(node->Right(), kind)) return found;
    for (std::int32_t i = 0; i < node->Count(); ++i)
        if (TORXExprToken* found = FindNode(node->Item(i), kind)) return found;
    return nullptr;
}

// Declarations that the references of the factory table are bound to.
struct TDeclarations {
    TDeclarations() {
        array = nodes.Typed(tkArrayVariable, 0, "a", dtInteger);
        // The INOUT sub-kind matters beyond this table: the last check of the factory test expects
        // pmInOut from a reference bound to this node.
        parameter = nodes.Typed(tkParameter, clInOutParameter, "p", dtInteger);
        dynamic = nodes.Typed(tkDynamicParameter, clInParameter, "Parameter1", dtInteger);
        variable = nodes.Typed(tkVariable, 0, "v", dtInteger);
        cursor = nodes.Typed(tkCursorDeclaration, 0, "c", 0);
        statement = nodes.Typed(tkStatementName, 0, "s", 0);
        selectItem = nodes.Add(tkSelectItem);
        row = nodes.Add(tkTriggerRow);
    }
    TNodes nodes;
    TORXExprToken* array;
    TORXExprToken* parameter;
    TORXExprToken* dynamic;
    TORXExprToken* variable;
    TORXExprToken* cursor;
    TORXExprToken* statement;
    TORXExprToken* selectItem;
    TORXExprToken* row;
};

// Each case builds a node, binds it if it refers to something, asks the evaluator for a value and
// compares the class. The comparison is by typeid, so it is exact: a class derived from the
// expected one fails here, while the dynamic_cast checks of the next test would accept it.
TEST(LocalValueFactory, EachNodeKindGetsItsValueClass) {
    TORXLocalExprEvaluator evaluator(true);
    TDeclarations d;
    // The class is kept as a type_index because a type_info can be neither copied nor stored by
    // value in a table row.
    struct TCase {
        std::uint8_t Kind;
        std::uint8_t Code;
        TORXExprToken* Binding;
        std::type_index Class;
    };
    // The kind alone does not decide the class. Under tkFunctionCall the aggregates get a
    // reference value while fnUpper gets a contained one, so the sub-kind counts too. A new
    // aggregate needs its own row here.
    const TCase cases[] = {
        {tkArrayVariable, 0, nullptr, typeid(TORXArrayValuesValue)},
        {tkArrayReference, 0, d.array, typeid(TORXArrayValuesReferenceValue)},
        {tkArrayElement, 0, d.array, typeid(TORXArrayElementReferenceValue)},
        {tkColumnReference, 0, nullptr, typeid(TORXColumnReferenceValue)},
        {tkOuterColumnReference, 0, nullptr, typeid(TORXColumnReferenceValue)},
        {tkRowColumnReference, 0, d.row, typeid(TORXColumnReferenceValue)},
        {tkCursorName, 0, d.cursor, typeid(TORXCursorReferenceValue)},
        {tkDynamicParameter, clInParameter, nullptr, typeid(TORXDynamicParamValue)},
        {tkDynamicParameterReference, 0, d.dynamic, typeid(TORXDynamicParamReferenceValue)},
        {tkFunctionCall, fnAvg, nullptr, typeid(TORXAggregateFunctionReferenceValue)},
        {tkFunctionCall, fnCount, nullptr, typeid(TORXAggregateFunctionReferenceValue)},
        {tkFunctionCall, fnList, nullptr, typeid(TORXAggregateFunctionReferenceValue)},
        {tkFunctionCall, fnMax, nullptr, typeid(TORXAggregateFunctionReferenceValue)},
        {tkFunctionCall, fnMin, nullptr, typeid(TORXAggregateFunctionReferenceValue)},
        {tkFunctionCall, fnStdDev, nullptr, typeid(TORXAggregateFunctionReferenceValue)},
        {tkFunctionCall, fnSum, nullptr, typeid(TORXAggregateFunctionReferenceValue)},
        {tkFunctionCall, fnSumSquare, nullptr, typeid(TORXAggregateFunctionReferenceValue)},
        {tkFunctionCall, fnUpper, nullptr, typeid(TORXContainedValue)},
        {tkParameter, clOutParameter, nullptr, typeid(TORXRoutineParamValue)},
        {tkParameterReference, 0, d.parameter, typeid(TORXRoutineParamReferenceValue)},
        {tkRowValue, 0, nullptr, typeid(TORXRowValueValue)},
        {tkTriggerRow, 0, nullptr, typeid(TORXRowVariableValue)},
        {tkSelectItemReference, 0, d.selectItem, typeid(TORXSelectColumnReferenceValue)},
        {tkStatementReference, 0, d.statement, typeid(TORXStatementReferenceValue)},
        {tkVariable, 0, nullptr, typeid(TORXVariableValue)},
        {tkVariableReference, 0, d.variable, typeid(TORXVariableReferenceValue)},
        {tkConstant, 0, nullptr, typeid(TORXContainedValue)},
        {tkBinaryOperator, opAdd, nullptr, typeid(TORXContainedValue)},
    };
    for (const TCase& c : cases) {
        TORXExprToken* node = d.nodes.Typed(c.Kind, c.Code, "x", dtInteger);
        node->Binding = c.Binding;
        // The element's index child and the constant's text must be in place before the value is
        // asked for. The text "1" suits the dtInteger type that every case node is given.
        if (c.Kind == tkArrayElement) d.nodes.Integer(1, node);
        if (c.Kind == tkConstant) node->Text = "1";
        evaluator.PrepareTokenValue(node);
        // A fatal check, since the next line dereferences the value; a failure ends the test and
        // the later cases do not run. The kind is printed as int because a uint8_t would be
        // streamed as a character.
        ASSERT_TRUE(node->Value) << int(c.Kind);
        EXPECT_EQ(std::type_index(typeid(*node->Value)), c.Class) << int(c.Kind) << '/' << int(c.Code);
        // A node that has a value keeps it.
        const TORXValue* first = node->Value.get();
        evaluator.PrepareTokenValue(node);
        EXPECT_EQ(node->Value.get(), first) << int(c.Kind);
    }
    // Parameters take their mode from the sub-kind.
    EXPECT_EQ(dynamic_cast<TORXParamReferenceValue&>(
                  *[&] {
                      // The reference's own sub-kind is 0, so the pmInOut found below can only
                      // come from the parameter it is bound to. The cast is to a reference type: a
                      // value of another class throws bad_cast instead of giving null.
                      TORXExprToken* r = d.nodes.Typed(tkParameterReference, 0, "p", dtInteger);
                      r->Binding = d.parameter;
                      evaluator.PrepareTokenValue(r);
                      return r;
                  }()->Value)
                  .GetParamMode(),
              pmInOut);
}

TEST(LocalValueFactory, StoredFunctionCallsAndSubqueriesGetTheirExecutorsValues) {
    TORXLocalExprEvaluator evaluator(true);
    // A stored function call holds its routine's value, as a CALL does.
    {
        TNodes nodes;
        TORXExprToken* call = nodes.Add(tkFunctionCall, fnUserFunction);
        evaluator.PrepareTokenValue(call);
        EXPECT_NE(dynamic_cast<TORXRoutineValue*>(call->Value.get()), nullptr);
    }
    // A sub-query outside a set operation reads through a query value.
    {
        TNodes nodes;
        TORXExprToken* query = nodes.Add(tkQuery);
        evaluator.PrepareTokenValue(query);
        EXPECT_NE(dynamic_cast<TORXQueryValue*>(query->Value.get()), nullptr);
    }
    // The prepare hook gives dynamic parameter references their values, and
    // leaves the sub-query of a FROM source to its source.
    TNodes nodes;
    TORXExprToken* definition = nodes.Typed(tkDynamicParameter, clInParameter, "Parameter1", dtInteger);
    TORXExprToken* reference = nodes.Typed(tkDynamicParameterReference, 0, "", dtInteger);
    reference->Binding = definition;
    TORXExprToken* source = nodes.Add(tkTableReference);
    nodes.Add(tkQuery, 0, source);
    // Nothing prepares the nodes one by one here. The definition is used just below as well, so
    // this one call has to give both it and its reference a value.
    evaluator.PrepareTree(nodes.Root());
    EXPECT_NE(dynamic_cast<TORXDynamicParamReferenceValue*>(reference->Value.get()), nullptr);
    // The reference reads through to the definition: the 12 is written to one node's value and
    // read from the other's.
    definition->Value->SetAsInteger(12);
    EXPECT_EQ(reference->Value->GetAsInteger(), 12);
    // A type given to the parameter after binding reaches the reference.
    definition->Value->SetDataType(dtBigInt);
    // The reference keeps the type it had when it was bound. After a parameter is retyped,
    // RefreshType has to be called on the reference before its type can be relied on.
    EXPECT_EQ(reference->Value->GetDataType(), dtInteger);
    dynamic_cast<TORXDynamicParamReferenceValue&>(*reference->Value).RefreshType();
    EXPECT_EQ(reference->Value->GetDataType(), dtBigInt);
    evaluator.ReleaseTree(nodes.Root());
}

// A column value finds its row at each read, not when it is prepared. The test goes through the
// possible places in turn: a context row, a source without a row, a source with one, and both at
// once.
TEST(LocalBinding, ColumnsReadTheContextRowOrTheSourceRow) {
    TORXLocalExprEvaluator evaluator(true);
    TORXEvaluatorContext context;
    // Declared after the evaluator and the context, so it is destroyed first and takes the context
    // out while both still exist.
    TORXContextGuard guard(evaluator, &context);
    TRowOfT row;
    row.Set(2, 3, 4);

    TStubCompiledExpr expr(EvalCatalog(), TStubTextKind::Expression);
    // The expression has no FROM clause, so the default table is what its bare names a, b and c
    // resolve against; it has to be set before the text is prepared. PrepareText returns the error
    // text, empty on success.
    expr.DefaultTable = "T";
    ASSERT_EQ(expr.PrepareText("a + b * c"), "");
    // The context only borrows the row. Later changes through row.Set are therefore seen without
    // installing it again.
    context.RowValues = row.values.get();
    evaluator.PrepareTree(expr.Root());
    // With a = 2, b = 3 and c = 4 the product binds first: 2 + 3 * 4 = 14.
    evaluator.EvaluateNode(expr.Root());
    EXPECT_EQ(expr.Root()->Value->GetAsInteger(), 14);
    row.Set(1, 1, 1);
    // The same prepared tree is evaluated over the changed row, 1 + 1 * 1 = 2, so no operand or
    // result of the first evaluation may be reused.
    evaluator.EvaluateNode(expr.Root());
    EXPECT_EQ(expr.Root()->Value->GetAsInteger(), 2);
    evaluator.ReleaseTree(expr.Root());

    // Without a context row: the current row of the bound FROM source.
    context.RowValues = nullptr;
    TStubCompiledExpr query(EvalCatalog(), TStubTextKind::Statement);
    ASSERT_EQ(query.PrepareText("SELECT b FROM T"), "");
    TORXExprToken* column = FindNode(query.Root(), tkColumnReference);
    ASSERT_NE(column, nullptr);
    ASSERT_NE(column->Binding, nullptr);
    auto source = std::make_unique<TFakeSourceValue>();
    // The raw pointer is taken before the move, as the unique_ptr is empty afterwards. It stays
    // usable while the bound node holds the source value.
    TFakeSourceValue* fake = source.get();
    column->Binding->Value = std::move(source);
    evaluator.PrepareTokenValue(column);
    // Preparing the column before its source has a row is allowed; the error comes with the first
    // read. The result is cast to void because only the exception matters.
    EXPECT_EQ(ErrorOf([&] { (void)column->Value->IsNull(); }),
              "runtime: The source of the node of kind 13 (b) has no current row");
    fake->Row = row.values.get();
    EXPECT_EQ(column->Value->GetAsInteger(), 1);
    row.Set(5, 6, 7);
    // The column is b, the second value of the row, so Set(5, 6, 7) makes it 6 with no new
    // preparation.
    EXPECT_EQ(column->Value->GetAsInteger(), 6);
    // An outer reference reads its source's row whatever the context holds.
    TRowOfT other;
    other.Set(8, 9, 10);
    context.RowValues = other.values.get();
    // Both rows are now present and the context row wins for a plain column: 9 from the other row,
    // not 6 from the source's row.
    EXPECT_EQ(column->Value->GetAsInteger(), 9);
    TNodes nodes;
    TORXExprToken* outer = nodes.Typed(tkOuterColumnReference, 0, "c", dtInteger);
    outer->Binding = column->Binding;
    // Ordinals count from 0, so 2 is column c. The source's row holds 7 there and the context row
    // 10, which tells the two apart in the check below.
    outer->Ordinal = 2;
    evaluator.PrepareTokenValue(outer);
    EXPECT_EQ(outer->Value->GetAsInteger(), 7);
    evaluator.ReleaseTree(query.Root());
}

// Slot 0 of a result row is the row id, so the select item with ordinal n is at slot n + 1. Item 1
// is read from slot 2, which holds 102, and item 2 from slot 3, which holds 103.
TEST(LocalBinding, SelectReferencesAndAggregatesReadTheResultRow) {
    TORXLocalExprEvaluator evaluator(true);
    TORXEvaluatorContext context;
    TORXContextGuard guard(evaluator, &context);
    TORXValues result;  // row id, then select items 0, 1, 2
    for (std::int32_t i = 0; i < 4; ++i) {
        auto* value = new TORXContainedValue();
        value->SetDataType(dtInteger);
        value->SetAsInteger(100 + i);
        // The row is given the raw pointer and the test does not delete it.
        result.AddValue(value);
    }
    TNodes nodes;
    TORXExprToken* item1 = nodes.Typed(tkSelectItem, 0, "", dtInteger);
    item1->Ordinal = 1;
    TORXExprToken* item2 = nodes.Add(tkSelectItem);
    item2->Ordinal = 2;
    // The aggregate is made a child of select item 2 and has no binding. Its slot in the result
    // row follows from the item above it, whereas the plain reference below finds its slot through
    // its binding.
    TORXExprToken* sum = nodes.Typed(tkFunctionCall, fnSum, "", dtInteger, 0, item2);
    TORXExprToken* reference = nodes.Typed(tkSelectItemReference, 0, "", dtInteger);
    reference->Binding = item1;
    evaluator.PrepareTokenValue(sum);
    evaluator.PrepareTokenValue(reference);
    // Both values were prepared without a result row; the missing row is reported when one is
    // read.
    EXPECT_EQ(ErrorOf([&] { (void)reference->Value->IsNull(); }), "runtime: No result row is being computed");
    context.SelectValues = &result;
    EXPECT_EQ(reference->Value->GetAsInteger(), 102);
    EXPECT_EQ(sum->Value->GetAsInteger(), 103);
    // Aggregates also write through: the 7 lands in slot 3 of the result row itself, not in a copy
    // held by the node.
    sum->Value->SetAsInteger(7);
    EXPECT_EQ(result[3].GetAsInteger(), 7);
}

// The reference is prepared once and follows whatever value the declaration holds at the moment.
// Values 1, 2 and 3 are set at three levels; two pops then bring back 2 and 1.
TEST(LocalValueStack, NestedDeclarationsGetFreshValuesAndTheOldOnesBack) {
    TORXLocalExprEvaluator evaluator(true);
    TNodes nodes;
    TORXExprToken* variable = nodes.Typed(tkVariable, 0, "v", dtInteger);
    TORXExprToken* reference = nodes.Typed(tkVariableReference, 0, "v", dtInteger);
    reference->Binding = variable;
    evaluator.PrepareTokenValue(variable);
    evaluator.PrepareTokenValue(reference);
    reference->Value->SetAsInteger(1);
    for (std::int32_t level = 2; level <= 3; ++level) {
        // The push takes the value off the node and leaves it empty. PrepareTokenValue must follow
        // before the variable is used, and it makes a new value only because the node has none.
        evaluator.PushValue(variable);
        EXPECT_FALSE(variable->Value);
        evaluator.PrepareTokenValue(variable);
        // The fresh value starts as NULL and does not inherit that of the level outside.
        EXPECT_TRUE(reference->Value->IsNull()) << level;
        reference->Value->SetAsInteger(level);
    }
    // The depth counts the values set aside, not the one in use: three levels make a depth of 2.
    EXPECT_EQ(evaluator.StackDepth(), 2);
    // The value in use, 3, is dropped and the last one set aside takes its place.
    evaluator.PopValue(variable);
    EXPECT_EQ(reference->Value->GetAsInteger(), 2);
    evaluator.PopValue(variable);
    EXPECT_EQ(reference->Value->GetAsInteger(), 1);
    evaluator.PopValue(variable);  // an empty stack changes nothing
    EXPECT_EQ(reference->Value->GetAsInteger(), 1);
    EXPECT_EQ(evaluator.StackDepth(), 0);
    // A value pushed aside is freed with the evaluator when never popped.
    evaluator.PushValue(variable);
}

// The statement's context is installed by hand and the trigger's by a guard. The recorded steps
// show which context was active: the notification sent under the trigger's context must leave no
// trace in them.
TEST(LocalContexts, ANestedUserThatRaisesLeavesTheCallersContext) {
    TORXLocalExprEvaluator evaluator(true);
    TORXEvaluatorContext statement;
    TORXEvaluatorContext trigger;
    std::string steps;
    statement.OnStatement = [&](TORXExprToken*, const EORXException* error) {
        steps += error != nullptr ? "error " : "step ";
    };
    // The exchange returns the context that was active before, null here. The caller has to keep
    // it and hand it to RestoreContext, as is done with nullptr further down.
    EXPECT_EQ(evaluator.ExchangeContext(&statement), nullptr);
    EXPECT_THROW(
        {
            TORXContextGuard nested(evaluator, &trigger);
            EXPECT_EQ(evaluator.Context(), &trigger);
            evaluator.NotifyStatement(nullptr, nullptr);  // no hook here
            throw EORXException(errc::Value, "raised by the trigger");
        },
        EORXException);
    // The guard was destroyed while the exception unwound its block, so the statement's context is
    // back before the exception is caught.
    EXPECT_EQ(evaluator.Context(), &statement);
    const EORXException error(errc::Value, "x");
    evaluator.NotifyStatement(nullptr, nullptr);
    evaluator.NotifyStatement(nullptr, &error);
    EXPECT_EQ(steps, "step error ");
    evaluator.RestoreContext(nullptr);
    // With no context installed a notification is ignored, so the steps stay as they were.
    evaluator.NotifyStatement(nullptr, nullptr);
    EXPECT_EQ(steps, "step error ");
}

// Arguments and parameters are matched by position. The call has two arguments, the text and a
// reference to v, against three parameters, so the third has no partner in either direction.
TEST(LocalRoutineCalls, ArgumentsCopyInAndOutByMode) {
    TORXLocalExprEvaluator evaluator(true);
    TNodes nodes;
    TORXExprToken* variable = nodes.Typed(tkVariable, 0, "v", dtInteger);
    TORXExprToken* call = nodes.Add(tkProcedureCall);
    TORXExprToken* text = nodes.Typed(tkConstant, 0, "", dtChar, 6, call);
    text->Text = "abcdef";
    TORXExprToken* out = nodes.Typed(tkVariableReference, 0, "v", dtInteger, 0, call);
    out->Binding = variable;
    evaluator.PrepareTokenValue(variable);
    variable->Value->SetAsInteger(5);
    // This has to come before the copying: neither argument node was prepared by the test, so
    // their values first come into being here.
    evaluator.EvaluateArguments(call);

    TORXParamValues parameters;
    // The return type is spelled out so that the lambda returns a reference; a deduced type would
    // return a copy, and later changes would miss the parameter in the list.
    auto add = [&](std::int32_t mode, std::int32_t type) -> TORXParamValue& {
        auto* p = new TORXParamValue();
        p->SetParamMode(mode);
        p->SetDataType(type);
        parameters.AddValue(p);
        return *p;
    };
    TORXParamValue& untypedIn = add(pmIn, dtNone);
    TORXParamValue& output = add(pmOut, dtInteger);
    TORXParamValue& missing = add(pmInOut, dtInteger);
    // Both parameters start with a value of their own, so the checks can tell one left alone,
    // which stays 42, from one set to NULL, which loses its 9.
    output.SetAsInteger(42);
    missing.SetAsInteger(9);
    evaluator.CopyArgumentsIn(call, parameters);
    EXPECT_EQ(untypedIn.GetDataType(), dtChar);
    EXPECT_EQ(untypedIn.GetAsString(), "abcdef");
    EXPECT_EQ(output.GetAsInteger(), 42);  // OUT is left alone on the way in
    EXPECT_TRUE(missing.IsNull());         // no argument: NULL

    // An untyped INOUT parameter adopts the argument's type first.
    TORXParamValues second;
    auto* inout = new TORXParamValue();
    inout->SetParamMode(pmInOut);
    second.AddValue(inout);
    auto* untypedOut = new TORXParamValue();
    untypedOut->SetParamMode(pmOut);
    second.AddValue(untypedOut);
    evaluator.CopyArgumentsIn(call, second);
    EXPECT_EQ(inout->GetDataType(), dtChar);
    // The length comes along with the type: the argument is a character value of length 6, so the
    // parameter must have room for at least that.
    EXPECT_GE(inout->GetLengthLimit(), 6);
    // Its argument is an integer variable, but on the way in an OUT parameter takes over neither
    // value nor type.
    EXPECT_EQ(untypedOut->GetDataType(), dtNone);

    output.SetAsInteger(77);
    missing.SetAsInteger(88);  // beyond the last argument: not copied anywhere
    // Parameter 1 is OUT, so its 77 replaces the 5 in v through the reference argument. Parameter
    // 0 is IN and its argument keeps its text.
    evaluator.CopyArgumentsOut(call, parameters);
    EXPECT_EQ(variable->Value->GetAsInteger(), 77);
    EXPECT_EQ(text->Value->GetAsString(), "abcdef");  // IN is not copied back
}

// A database whose catalog is the only service used; its closes counted.
class TClosingDatabase : public TORXDatabaseServices {
public:
    // Marked noreturn so that the overrides that return a value or a reference need no return
    // statement after the call. A service reached unexpectedly fails the test with an exception.
    [[noreturn]] static void Unused() { throw EORXRuntimeError("not used by these tests"); }
    TORXCatalog& Catalog() override {
        if (catalog == nullptr) Unused();
        return *catalog;
    }
    TORXLockManager& LockManager() override { Unused(); }
    TORXSchemaObjectManagers& TableManagers() override { Unused(); }
    TORXSchemaObjectManagers& ViewManagers() override { Unused(); }
    TORXSchemaObjectManagers& RoutineManagers() override { Unused(); }
    TORXFileManager& SchemaFileManager(TORXSchema&) override { Unused(); }
    std::string SchemaFolder(TORXSchema&) override { Unused(); }
    bool InTransaction() override { return false; }
    TORXSessionServices& Session() override { Unused(); }
    TORXStorageEvaluator& Evaluator() override { Unused(); }
    TORXExecutionFactory& ExecutionFactory() override { Unused(); }
    // One letter is added per call, F for a forced close and c for a plain one, so the string
    // shows how often and in which way the database was closed.
    void Close(bool force) override { closes += force ? "F" : "c"; }
    std::string closes;
    // Borrowed, not owned. While it is null, asking for the catalog raises like the other
    // services.
    TORXCatalog* catalog = nullptr;
};

// The unbound column is tried first without and then with a current table. The bound column is
// looked up by its source's name in the catalog of the context's database, which is why the
// context needs a database here.
TEST(LocalContexts, ContainsColumnsBelongToTheCurrentTableOrTheirSource) {
    TORXLocalExprEvaluator evaluator(true);
    halvo::testing::TTableFixture fixture;
    TClosingDatabase database;
    database.catalog = fixture.catalog.get();
    TORXEvaluatorContext context;
    context.SetDatabase(&database);
    TORXContextGuard guard(evaluator, &context);
    TNodes nodes;
    TORXExprToken* column = nodes.Typed(tkColumnReference, 0, "a", dtChar, 20);
    EXPECT_EQ(ErrorOf([&] { evaluator.FindContainsTable(column); }),
              "runtime: No table for the CONTAINS column a");
    context.currentTable = &fixture.table;
    EXPECT_EQ(evaluator.FindContainsTable(column), static_cast<TORXTableDefinition*>(&fixture.table));
    // A column of a named source: the table the source names, in the
    // current database.
    context.currentTable = nullptr;
    TORXExprToken* source = nodes.Add(tkTableReference);
    source->Name = "T";
    column->Binding = source;
    EXPECT_EQ(evaluator.FindContainsTable(column), static_cast<TORXTableDefinition*>(&fixture.table));
    source->Name = "Missing";
    // Only the fact that an unknown table raises is checked, not the wording.
    EXPECT_NE(ErrorOf([&] { evaluator.FindContainsTable(column); }), "");
}

// SetDatabase sets both the context's own database and the current one, while SetCurrentDatabase
// changes the current one alone. A reset closes the current database without force if it is not
// the own one, then makes the own one current again.
TEST(LocalContexts, ResettingTheCurrentDatabaseClosesOnlyAUsedOne) {
    TClosingDatabase own;
    TClosingDatabase used;
    TORXEvaluatorContext context;
    context.SetDatabase(&own);
    EXPECT_EQ(context.CurrentDatabase, &own);
    context.ResetCurrentDatabase();
    // Current and own are the same here, so the reset must not close anything: the context goes on
    // using that database.
    EXPECT_EQ(own.closes, "");
    context.SetCurrentDatabase(&used);
    EXPECT_EQ(context.database, &own);
    context.ResetCurrentDatabase();
    EXPECT_EQ(used.closes, "c");
    EXPECT_EQ(own.closes, "");
    EXPECT_EQ(context.CurrentDatabase, &own);
}

// The calls go through the interface that the storage layer uses, while the checks on the context
// look at the evaluator behind it. The formula a * 10 + c makes each result traceable: 3 and 4
// give 34.
TEST(LocalStorageEvaluator, EvaluatesStoredExpressionsAgainstARow) {
    TORXLocalExprEvaluator evaluator(true);
    TStubCompiledExpr expr(EvalCatalog(), TStubTextKind::Expression);
    expr.DefaultTable = "T";
    ASSERT_EQ(expr.PrepareText("a * 10 + c"), "");
    TRowOfT row;
    row.Set(3, 0, 4);
    TORXStorageEvaluator& storage = evaluator;
    storage.PrepareExpression(expr);
    // Without a context of its own the call brings one.
    EXPECT_EQ(storage.Evaluate(expr, row.values.get()).GetAsInteger(), 34);
    // The context that the call brought along is gone again once it returns.
    EXPECT_EQ(evaluator.Context(), nullptr);

    // An installed context gets its row back, also when evaluation raises.
    TORXEvaluatorContext context;
    TRowOfT previous;
    context.RowValues = previous.values.get();
    // Returns the context that was active before, to be passed to RestoreContext at the end.
    TORXEvaluatorContext* outer = storage.InstallContext(context);
    EXPECT_EQ(outer, nullptr);
    // The product 2147483640 still fits a 32-bit integer; adding 8 gives 2147483648, one above the
    // maximum. The error thus comes from the addition, after the row has been put into the
    // context.
    row.Set(214748364, 0, 8);
    EXPECT_EQ(ErrorOf([&] { storage.Evaluate(expr, row.values.get()); }),
              "1011: An error occurred with the value 2147483648 (The value is out of the range of "
              "permissible values for the Integer type)");
    EXPECT_EQ(context.RowValues, previous.values.get());
    EXPECT_EQ(evaluator.Context(), &context);
    row.Set(1, 0, 1);
    // This form returns nothing; the result, 1 * 10 + 1 = 11, is left in the value of the root
    // node.
    storage.EvaluateWithRow(*expr.Root(), *row.values);
    EXPECT_EQ(expr.Root()->Value->GetAsInteger(), 11);
    storage.RestoreContext(outer);
    storage.ReleaseExpression(expr);
    // Releasing takes the values off the tree, so the expression has to be prepared again before
    // its next use.
    EXPECT_FALSE(expr.Root()->Value);
}

}  // namespace
}  // namespace halvo::test

namespace halvo::test {
namespace {

// The columns are prepared once and bound to the two row nodes. Each binding of rows gives those
// nodes new values and sets the old ones aside, so the same columns read the rows of the innermost
// firing.
TEST(LocalStorageEvaluator, TriggerRowsAreBoundPerFiringAndNest) {
    TORXLocalExprEvaluator evaluator(true);
    TORXEvaluatorContext context;
    // The operation decides which rows may be read: for an insert a read of OldRow raises, as
    // checked below.
    context.operation = "Insert";
    TORXContextGuard guard(evaluator, &context);
    halvo::testing::TTableFixture fixture;
    TORXTrigger trigger(&fixture.config, fixture.catalog.get());
    // The body's tree: item 1 lists OldRow and NewRow.
    auto* body = new TORXExprToken(tkTrigger, 0);
    // An empty item 0 keeps the row list at item 1, the position at which the evaluator looks for
    // it.
    body->AddItem(nullptr);
    auto* rows = new TORXExprToken(tkClause, 0);
    body->AddItem(rows);
    TORXExprToken* rowNodes[2] = {new TORXExprToken(tkTriggerRow, 0), new TORXExprToken(tkTriggerRow, 0)};
    rowNodes[0]->Name = "OldRow";
    rowNodes[1]->Name = "NewRow";
    rows->AddItem(rowNodes[0]);
    rows->AddItem(rowNodes[1]);
    trigger.Body().SetRoot(body);

    TNodes nodes;
    TORXExprToken* columns[2];
    for (std::int32_t i = 0; i < 2; ++i) {
        columns[i] = nodes.Typed(tkRowColumnReference, 0, "a", dtInteger);
        columns[i]->SchemaName = rowNodes[i]->Name;
        columns[i]->Binding = rowNodes[i];
        columns[i]->Ordinal = 0;
        // No rows are bound yet. The column values only need the row node they are bound to, so
        // they are not prepared again for each firing.
        evaluator.PrepareTokenValue(columns[i]);
    }
    TRowOfT first;
    first.Set(1, 0, 0);
    TRowOfT second;
    second.Set(2, 0, 0);
    evaluator.BindTriggerRows(trigger, nullptr, first.values.get());
    EXPECT_EQ(columns[1]->Value->GetAsInteger(), 1);
    // Binding a null old row is accepted; the error comes when a column of it is read.
    EXPECT_EQ(ErrorOf([&] { (void)columns[0]->Value->IsNull(); }),
              "1011: An error occurred with the row OldRow (The row value cannot be referenced in an "
              "INSERT operation)");
    // Fired again from its own body: its own rows, then the outer ones back.
    evaluator.BindTriggerRows(trigger, second.values.get(), second.values.get());
    EXPECT_EQ(columns[0]->Value->GetAsInteger(), 2);
    EXPECT_EQ(columns[1]->Value->GetAsInteger(), 2);
    // Each binding needs its own unbinding, innermost first. This one brings back the first
    // firing, whose new row has a = 1.
    evaluator.UnbindTriggerRows(trigger);
    EXPECT_EQ(columns[1]->Value->GetAsInteger(), 1);
    evaluator.UnbindTriggerRows(trigger);
    // After the last unbinding the row nodes hold no value at all, as before the first firing, and
    // nothing is left on the stack.
    EXPECT_FALSE(rowNodes[0]->Value);
    EXPECT_EQ(evaluator.StackDepth(), 0);
    // A body without a block runs nothing and ends normally.
    context.retry = true;
    EXPECT_EQ(ErrorOf([&] { evaluator.RunTriggerBody(trigger); }), "");
    // The flag was set just before the call, so it is false only if running the body clears it,
    // even with no block to run.
    EXPECT_FALSE(context.retry);
}

}  // namespace
}  // namespace halvo::test
