// The runtime values of the local evaluator: arrays and their elements,
// variables and their errors, row constructors, trigger rows, the distinct
// sets of aggregates, and references whose target has gone.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "local_test_support.h"

namespace halvo::test {
namespace {

// Builds the full expected message for an index or count outside the range. The array's name is
// fixed in the text, so this fits only arrays named "a".
std::string IndexError(const std::string& index) {
    return "1011: An error occurred with the array a (The value " + index +
           " is out of the range of permissible index values)";
}

// One array operation on a fresh array "a" of Integer elements.
struct TArrayCase {
    const char* Name;
    std::int64_t Count;
    // Runs after the element count is set and may throw; the text of that error is compared with
    // Error.
    std::function<void(TORXArrayValuesValue&)> Action;
    // Checked even when the action or the count raised an error, so a failing case gives the
    // cardinality that the failure left behind.
    std::int32_t Cardinality;  // after the action
    std::string Error;
};

// The cardinality follows the highest element asked for, not the number of values set: getting
// element 5 gives 5 even if it is only read. An index outside 1..count raises and leaves the
// cardinality at 0.
TEST(ArrayValues, ElementsIndexesAndCardinality) {
    const TArrayCase cases[] = {
        {"new array", 10, [](TORXArrayValuesValue&) {}, 0, ""},
        {"index 0", 10, [](TORXArrayValuesValue& a) { a.GetElement(0); }, 0, IndexError("0")},
        {"index count + 1", 10, [](TORXArrayValuesValue& a) { a.GetElement(11); }, 0,
         IndexError("11")},
        {"assign element 5", 10, [](TORXArrayValuesValue& a) { a.GetElement(5).SetAsInteger(7); },
         5, ""},
        {"read element 5", 10, [](TORXArrayValuesValue& a) { (void)a.GetElement(5).IsNull(); }, 5, ""},
        {"read the last", 10, [](TORXArrayValuesValue& a) { (void)a.GetElement(10).IsNull(); }, 10, ""},
        {"negative count", -3, [](TORXArrayValuesValue&) {}, 0, IndexError("-3")},
        // A huge declared count costs nothing until elements are used.
        {"huge count", 1'000'000'000,
         [](TORXArrayValuesValue& a) { a.GetElement(999'999'999).SetAsInteger(1); }, 999'999'999, ""},
    };
    for (const TArrayCase& c : cases) {
        TNodes nodes;
        TORXExprToken* node = nodes.Typed(tkArrayVariable, 0, "a", dtInteger);
        // Declared outside the lambda so that the array outlives an error in SetElementCount or
        // the action. With the count -3 the array already exists, so its cardinality of 0 is still
        // checked.
        std::unique_ptr<TORXArrayValuesValue> array;
        const std::string error = ErrorOf([&] {
            array = std::make_unique<TORXArrayValuesValue>(node, 0);
            array->SetElementCount(c.Count);
            c.Action(*array);
        });
        EXPECT_EQ(error, c.Error) << c.Name;
        if (array) {
            EXPECT_EQ(array->GetCardinality(), c.Cardinality) << c.Name;
        }
    }
}

TEST(ArrayValues, AssignmentFromScalarsAndArrays) {
    TNodes nodes;
    TORXExprToken* node = nodes.Typed(tkArrayVariable, 0, "a", dtInteger);
    TORXArrayValuesValue target(node, 10);

    TORXContainedValue nine;
    nine.SetDataType(dtInteger);
    nine.SetAsInteger(9);
    // A scalar goes to every element up to the count, including those never used before, so the
    // cardinality jumps from 0 to 10.
    target.Assign(nine);
    EXPECT_EQ(target.GetCardinality(), 10);
    for (std::int32_t i = 1; i <= 10; ++i) EXPECT_EQ(target.GetElement(i).GetAsInteger(), 9) << i;

    // Three elements, of which 1 and 3 exist: the count becomes 3, element
    // 2 keeps its own value, and the elements beyond 3 are gone.
    TORXArrayValuesValue source(node, 3);
    source.GetElement(1).SetAsInteger(1);
    source.GetElement(3).SetAsInteger(3);
    // 20 differs from the 9 that the scalar left, so the later check shows that this very value
    // survived the assignment.
    target.GetElement(2).SetAsInteger(20);
    target.Assign(source);
    EXPECT_EQ(target.Elements().ElementCount(), 3);
    EXPECT_EQ(target.GetCardinality(), 3);
    EXPECT_EQ(target.GetElement(1).GetAsInteger(), 1);
    EXPECT_EQ(target.GetElement(2).GetAsInteger(), 20);
    EXPECT_EQ(target.GetElement(3).GetAsInteger(), 3);
    // The assignment shrank the index range too: 4 was valid while the target had ten elements and
    // raises now that it has three.
    EXPECT_EQ(ErrorOf([&] { target.GetElement(4); }), IndexError("4"));
}

// Builds by hand the tree of an array declared with size 4, an element reference a[1 + 2] and a
// reference to the whole array. A value written through the element must land in the array itself
// and be seen through both other nodes.
TEST(ArrayValues, ElementReferencesEvaluateTheirIndex) {
    TORXLocalExprEvaluator evaluator(true);
    TNodes nodes;
    TORXExprToken* declaration = nodes.Add(tkProceduralStatement, psDeclare);
    TORXExprToken* names = nodes.Add(tkClause, 0, declaration);
    TORXExprToken* array = nodes.Typed(tkArrayVariable, 0, "a", dtInteger, 0, names);
    nodes.Add(tkDataType, 0, declaration);
    nodes.Integer(4, declaration);  // the size
    TORXExprToken* element = nodes.Typed(tkArrayElement, 0, "a", dtInteger);
    // The binding leads from the reference to the array node, whose value holds the elements; the
    // reference has no elements of its own.
    element->Binding = array;
    TORXExprToken* index = nodes.Add(tkClause, 0, element);
    TORXExprToken* sum = nodes.Add(tkBinaryOperator, opAdd, index);
    sum->DataType = dtInteger;
    sum->SetLeft(TNodes::Operand(1));
    sum->SetRight(TNodes::Operand(2));
    TORXExprToken* whole = nodes.Typed(tkArrayReference, 0, "a", dtInteger);
    whole->Binding = array;

    evaluator.PrepareTokenValue(array);
    evaluator.PrepareTokenValue(element);
    evaluator.PrepareTokenValue(whole);
    // The index clause gives 1 + 2 = 3, so this sets element 3 and raises the cardinality from 0
    // to 3, while the element count stays at the declared 4.
    element->Value->SetAsInteger(33);
    auto& values = dynamic_cast<TORXArrayValuesValue&>(*array->Value);
    EXPECT_EQ(values.Elements().ElementCount(), 4);
    EXPECT_EQ(values.GetElement(3).GetAsInteger(), 33);
    EXPECT_EQ(dynamic_cast<TORXArrayValuesReferenceValue&>(*whole->Value).GetCardinality(), 3);
}

// Conversion and range errors name the variable, but a truncation error names the offending text
// instead. Five characters just fit a length of 5, and 40000 is above the SmallInt maximum of
// 32767.
TEST(VariableValues, ErrorsNameTheVariableOrTheText) {
    const struct {
        std::int32_t Type;
        std::int32_t Length;
        const char* Text;
        const char* Error;
    } cases[] = {
        {dtInteger, 0, "abc", "1011: An error occurred with the variable v (A conversion error occurred)"},
        {dtChar, 5, "abcdefg",
         "1011: An error occurred with the value abcdefg (The value would result in truncation)"},
        {dtChar, 5, "abcde", ""},
        {dtSmallInt, 0, "40000",
         "1011: An error occurred with the variable v (The value is out of the range of "
         "permissible values for the SmallInt type)"},
    };
    for (const auto& c : cases) {
        TNodes nodes;
        TORXVariableValue v(nodes.Typed(tkVariable, 0, "v", c.Type, c.Length));
        EXPECT_EQ(ErrorOf([&] { v.SetAsString(c.Text); }), c.Error) << c.Text;
    }
}

TEST(RowValueValues, CompareAndAssignComponentByComponent) {
    TORXLocalExprEvaluator evaluator(true);
    TNodes nodes;
    // Evaluating after preparing matters: the comparisons below read the values of the row's item
    // nodes.
    auto row = [&](std::initializer_list<std::int64_t> items) {
        TORXExprToken* node = nodes.Add(tkRowValue);
        for (std::int64_t item : items) nodes.Integer(item, node);
        evaluator.PrepareTree(node);
        evaluator.EvaluateNode(node);
        return node;
    };
    TORXExprToken* a = row({1, 2});
    TORXExprToken* b = row({1, 3});
    TORXExprToken* empty = row({});
    ASSERT_NE(dynamic_cast<TORXRowValueValue*>(a->Value.get()), nullptr);
    // The first components are equal (1 and 1), so the second pair, 2 against 3, decides.
    EXPECT_EQ(a->Value->Compare(*b->Value, 0, false, 0), -1);
    EXPECT_EQ(b->Value->Compare(*a->Value, 0, false, 0), 1);
    EXPECT_EQ(a->Value->Compare(*a->Value, 0, false, 0), 0);
    // A row without components sorts before one that has some.
    EXPECT_EQ(empty->Value->Compare(*a->Value, 0, false, 0), -1);
    TORXContainedValue scalar;
    scalar.SetDataType(dtInteger);
    scalar.SetAsInteger(1);
    // A row compared with a scalar gives -1 even though its first component equals the scalar
    // here.
    EXPECT_EQ(a->Value->Compare(scalar, 0, false, 0), -1);

    // From a sub-query value: its current row's columns in order.
    TFakeQueryValue query({7, 8});
    // Assigning to a row writes into the values of its item nodes, which is why the checks read
    // the items and not the row.
    a->Value->Assign(query);
    EXPECT_EQ(a->Item(0)->Value->GetAsInteger(), 7);
    EXPECT_EQ(a->Item(1)->Value->GetAsInteger(), 8);
    EXPECT_EQ(a->Value->Compare(query, 0, false, 0), 0);
    a->Value->Assign(*b->Value);
    EXPECT_EQ(a->Item(1)->Value->GetAsInteger(), 3);
    a->Value->Assign(scalar);  // changes nothing
    EXPECT_EQ(a->Item(0)->Value->GetAsInteger(), 1);
}

// An insert has no old row and a delete has no new one. The column finds its row through the
// binding, and the context's operation supplies the word in the message.
TEST(TriggerRows, ColumnsOfAMissingRowRaiseTheRowError) {
    const struct {
        const char* Row;
        const char* Operation;
        const char* Word;
    } cases[] = {{"OldRow", "Insert", "INSERT"}, {"NewRow", "Delete", "DELETE"}};
    for (const auto& c : cases) {
        TORXLocalExprEvaluator evaluator(true);
        TORXEvaluatorContext context;
        context.operation = c.Operation;
        TORXContextGuard guard(evaluator, &context);
        TNodes nodes;
        TORXExprToken* row = nodes.Add(tkTriggerRow);
        row->Name = c.Row;
        TORXExprToken* column = nodes.Typed(tkRowColumnReference, 0, "b", dtInteger);
        column->SchemaName = c.Row;
        column->Binding = row;
        column->Ordinal = 1;
        evaluator.PrepareTokenValue(row);
        evaluator.PrepareTokenValue(column);
        EXPECT_EQ(ErrorOf([&] { (void)column->Value->GetAsInteger(); }),
                  std::string("1011: An error occurred with the row ") + c.Row +
                      " (The row value cannot be referenced in an " + c.Word + " operation)");

        // The row variable receives a plain pointer to these values, so they must stay alive while
        // the column is used.
        TRowOfT attached;
        attached.Set(1, 2, 3);
        dynamic_cast<TORXRowVariableValue&>(*row->Value).AttachRow(attached.values.get());
        // The operation is still the same, so it is the absence of a row that raises, not the
        // operation. Ordinal 1 counts from 0 and picks the second value, 2.
        EXPECT_EQ(column->Value->GetAsInteger(), 2);
        column->Value->SetAsInteger(20);
        // The write went through to the attached row, not to a copy.
        EXPECT_EQ((*attached.values)[1].GetAsInteger(), 20);
    }
}

// The aggregate COUNT(DISTINCT x) as select item 0 of a result row whose
// accumulator is column 1.
struct TDistinctAggregate {
    // The context and the evaluator are given the addresses of members, so an object of this type
    // must stay where it was built and not be copied.
    TDistinctAggregate() {
        TORXExprToken* item = nodes.Add(tkSelectItem);
        item->Ordinal = 0;
        node = nodes.Typed(tkFunctionCall, fnCount, "", dtInteger, 0, item);
        node->Option = 1;
        for (int i = 0; i < 2; ++i) {
            auto* value = new TORXContainedValue();
            value->SetDataType(dtInteger);
            select.AddValue(value);
        }
        context.SelectValues = &select;
        evaluator.ExchangeContext(&context);
        evaluator.PrepareTokenValue(node);
        // Borrowed from the node, which owns the value; null if the node was given a value of
        // another class.
        aggregate = dynamic_cast<TORXAggregateFunctionReferenceValue*>(node->Value.get());
    }
    // True if x was not yet in the current set. The value dies on return, so the set cannot rely
    // on a reference to it.
    bool Add(std::int32_t x) {
        TORXContainedValue value;
        value.SetDataType(dtInteger);
        value.SetAsInteger(x);
        return aggregate->AddDistinct(value);
    }
    TORXLocalExprEvaluator evaluator{true};
    TORXEvaluatorContext context;
    TORXValues select;
    TNodes nodes;
    TORXExprToken* node = nullptr;
    TORXAggregateFunctionReferenceValue* aggregate = nullptr;
};

TEST(DistinctSets, EachGroupOfAGroupedBuildHasItsOwnSet) {
    TDistinctAggregate a;
    ASSERT_NE(a.aggregate, nullptr);
    a.context.Grouped = true;
    // Rows (g, x) in this order; the accumulator of the loaded group row is
    // never NULL after the group's first row.
    a.context.SelectValues->GetValue(1)->SetAsInteger(1);
    // The 5 of group 2 comes before the 5 of group 1. With one set for both, the last row would
    // count as a duplicate and group 1 would end at 1 instead of 2.
    const std::pair<int, int> rows[] = {{1, 1}, {2, 5}, {1, 5}};
    std::map<int, int> counts;
    for (const auto& [g, x] : rows) {
        // The key selects the set, so it must be in place before the row's value is added.
        a.context.GroupKey = std::to_string(g);
        if (a.Add(x)) ++counts[g];
    }
    EXPECT_EQ(counts[1], 2);
    EXPECT_EQ(counts[2], 1);
    // Clearing from the root empties the sets of the groups: group 1 then counts 0 and takes 1 as
    // new again.
    a.evaluator.ClearDistinctSets(a.nodes.Root());
    a.context.GroupKey = "1";
    EXPECT_EQ(a.aggregate->DistinctCount(), 0);
    EXPECT_TRUE(a.Add(1));
}

// Without group keys, a NULL accumulator is the only sign of a new group. The set goes from {1} to
// {1, 2}, and after the NULL it holds just {1}.
TEST(DistinctSets, WithoutGroupsANullAccumulatorStartsTheSetAgain) {
    TDistinctAggregate a;
    TORXValue& accumulator = *a.context.SelectValues->GetValue(1);
    EXPECT_TRUE(a.Add(1));
    // Stands in for the aggregate's own update, which AddDistinct does not do. Were the
    // accumulator still NULL, the next call would start the set again and accept 1 a second time.
    accumulator.SetAsInteger(1);
    EXPECT_FALSE(a.Add(1));
    EXPECT_TRUE(a.Add(2));
    EXPECT_FALSE(a.Add(2));
    accumulator.SetNull(true);  // the next group begins
    EXPECT_TRUE(a.Add(1));
    EXPECT_EQ(a.aggregate->DistinctCount(), 1);
}

TEST(DistinctSets, KeepOwnedCopiesSortedAndGrowBy256) {
    TDistinctAggregate a;
    // Not NULL from the start, so the set is never begun again during the test.
    a.context.SelectValues->GetValue(1)->SetAsInteger(0);
    // The set keeps its own copy: changing the value added changes nothing.
    TORXContainedValue value;
    value.SetDataType(dtInteger);
    value.SetAsInteger(500);
    EXPECT_TRUE(a.aggregate->AddDistinct(value));
    value.SetAsInteger(501);
    EXPECT_TRUE(a.aggregate->AddDistinct(value));
    EXPECT_FALSE(a.Add(500));
    EXPECT_EQ(a.aggregate->DistinctCapacity(), 256);
    // Descending values each belong before all those already held, so every insertion goes to the
    // front. With 500 and 501 this makes 2 + 255 = 257 values, one more than the first 256 places.
    for (std::int32_t x = 255; x >= 1; --x) EXPECT_TRUE(a.Add(x));
    EXPECT_EQ(a.aggregate->DistinctCount(), 257);
    EXPECT_EQ(a.aggregate->DistinctCapacity(), 512);
    // Samples 1, 18, 35 and so on up to 239; each must still be found after the growth.
    for (std::int32_t x = 1; x <= 255; x += 17) EXPECT_FALSE(a.Add(x)) << x;
}

// A reference looks up its target's value at each use and keeps no pointer to it, so a released or
// pushed value gives an error for reads and writes alike.
TEST(References, ATargetWithoutValueRaisesInsteadOfReadingFreedMemory) {
    TORXLocalExprEvaluator evaluator(true);
    TNodes nodes;
    TORXExprToken* variable = nodes.Typed(tkVariable, 0, "v", dtInteger);
    TORXExprToken* reference = nodes.Typed(tkVariableReference, 0, "v", dtInteger);
    reference->Binding = variable;
    evaluator.PrepareTokenValue(variable);
    evaluator.PrepareTokenValue(reference);
    variable->Value->SetAsInteger(4);
    EXPECT_EQ(reference->Value->GetAsInteger(), 4);
    evaluator.ReleaseTree(variable);
    EXPECT_EQ(ErrorOf([&] { (void)reference->Value->GetAsInteger(); }),
              "runtime: The node of kind 57 (v) has no value");
    evaluator.PrepareTokenValue(variable);
    // Pushing sets the variable's value aside and leaves the node without one until the matching
    // pop.
    evaluator.PushValue(variable);
    EXPECT_EQ(ErrorOf([&] { reference->Value->SetAsInteger(1); }),
              "runtime: The node of kind 57 (v) has no value");
    evaluator.PopValue(variable);
}

}  // namespace
}  // namespace halvo::test
