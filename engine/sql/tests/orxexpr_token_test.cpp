// Syntax-tree nodes: items, copying, comparing, rewriting, analysis and join order.
#include <gtest/gtest.h>

#include "orxexpr.h"
#include "orxexpr_test_support.h"
#include "orxtype.h"
#include "orxvalue.h"

namespace halvo {
namespace {

using test::AddJoin;
using test::DumpTree;
using test::MakeBinary;
using test::MakeColumn;
using test::MakeConstant;
using test::MakeNode;
using test::MakePredicate;
using test::MakeQuery;
using test::MakeTableSource;
using test::MakeUnary;

TEST(ExprTokenItems, CapacityGrowsInStepsOfEightAndNeverShrinks) {
    TORXTokenTree node(MakeNode(tkClause));
    node->EnsureCapacity(0);
    EXPECT_EQ(node->Capacity(), 0);
    node->AddItem(MakeNode(tkConstant));
    EXPECT_EQ(node->Capacity(), 8);
    node->EnsureCapacity(9);
    EXPECT_EQ(node->Capacity(), 16);
    node->EnsureCapacity(3);
    EXPECT_EQ(node->Capacity(), 16);
    EXPECT_EQ(node->Item(0)->Parent(), node.get());
}

TEST(ExprTokenItems, InsertRemoveAndSetCount) {
    TORXTokenTree node(MakeNode(tkClause));
    TORXExprToken* a = MakeNode(tkConstant, 0, "a");
    TORXExprToken* b = MakeNode(tkConstant, 0, "b");
    TORXExprToken* c = MakeNode(tkConstant, 0, "c");
    node->AddItem(a);
    node->AddItem(c);
    node->InsertItem(1, b);
    EXPECT_EQ(DumpTree(node.get()), "Clause[Constant a '', Constant b '', Constant c '']");
    node->RemoveItem(2);  // the last one: only its slot is cleared
    EXPECT_EQ(node->Count(), 2);
    EXPECT_EQ(node->Item(1), b);
    EXPECT_EQ(c->Parent(), node.get());
    TORXExprToken* removed = c;
    FreeTree(removed);
    EXPECT_EQ(removed, nullptr);
    node->RemoveItem(0);
    EXPECT_EQ(node->Item(0), b);
    FreeTree(a);
    node->SetCount(3);  // new slots are empty
    EXPECT_EQ(node->Item(1), nullptr);
    EXPECT_EQ(node->Item(2), nullptr);
}

TEST(ExprToken, CreateHasEveryFieldEmpty) {
    TORXExprToken node;
    EXPECT_EQ(node.Kind, 0);
    EXPECT_EQ(node.Code, 0);
    EXPECT_EQ(node.Ordinal, -1);
    EXPECT_EQ(node.NavigatorIndex, -1);
    EXPECT_EQ(node.Count(), 0);
    EXPECT_EQ(node.Capacity(), 0);
    EXPECT_EQ(node.Parent(), nullptr);
    EXPECT_FALSE(node.DatabaseReferenced);
    EXPECT_EQ(node.Value, nullptr);
}

TEST(ExprToken, TypeAttributesFollowTheTypeRules) {
    TORXExprToken node;
    node.SetDataType(dtChar);
    node.SetLength(40);
    node.Collation = kCollationCaseInsensitive;
    EXPECT_TRUE(node.IsCaseInsensitive());
    node.SetDataType(dtBoolean);
    EXPECT_EQ(node.Length, 0);
    EXPECT_EQ(node.Collation, 0);
    node.SetDataType(dtChar);
    node.SetSubType(stGUID);
    EXPECT_EQ(node.Length, 38);
    node.MakeVarying();
    EXPECT_EQ(node.SubType, 0);
    node.SetAccentInsensitive(true);
    node.SetWidthInsensitive(true);
    EXPECT_EQ(node.Collation, kCollationAccentInsensitive | kCollationWidthInsensitive);
    node.SetAccentInsensitive(false);
    EXPECT_EQ(node.Collation, kCollationWidthInsensitive);

    TORXExprToken parameter(tkDynamicParameter, 0);
    node.SetSubType(0);
    parameter.AssignDataType(node);
    EXPECT_EQ(parameter.DataType, dtChar);
    EXPECT_EQ(parameter.Length, 0);
}

TEST(ExprToken, NullConstant) {
    TORXTokenTree null(MakeConstant("null", dtNone));
    TORXTokenTree text(MakeConstant("NULL", dtChar));
    EXPECT_TRUE(null->IsNullConstant());
    EXPECT_FALSE(text->IsNullConstant());
}

// ---- comparing ---------------------------------------------------------------

TEST(ExprTokenCompare, AbsentTrees) {
    TORXTokenTree a(MakeColumn("a"));
    EXPECT_TRUE(TreesEqual(nullptr, nullptr));
    EXPECT_FALSE(TreesEqual(a.get(), nullptr));
    EXPECT_FALSE(TreesEqual(nullptr, a.get()));
}

TEST(ExprTokenCompare, NamesIgnoreCaseConstantsOnlyWhenAsked) {
    TORXTokenTree a(MakeColumn("Price"));
    TORXTokenTree b(MakeColumn("PRICE "));
    EXPECT_TRUE(TreesEqual(a.get(), b.get()));
    b->SchemaName = "t";
    EXPECT_FALSE(TreesEqual(a.get(), b.get()));

    TORXTokenTree abc(MakeConstant("abc", dtChar));
    TORXTokenTree upper(MakeConstant("ABC", dtChar));
    TORXTokenTree other(MakeConstant("xyz", dtChar));
    // A constant's text is its value: letter case counts.
    EXPECT_FALSE(abc->SameAs(*upper, true));
    EXPECT_TRUE(abc->SameAs(*upper, false));
    EXPECT_FALSE(abc->SameAs(*other, true));
    EXPECT_TRUE(abc->SameAs(*other, false));
    other->SetLength(3);
    EXPECT_FALSE(abc->SameAs(*other, false));
}

TEST(ExprTokenCompare, EmptyItemSlotAgainstFilledSlotAtEveryPosition) {
    for (int position = 0; position < 3; ++position) {
        TORXTokenTree a(MakePredicate(prIn, {MakeColumn("x"), MakeConstant("1", dtInteger),
                                             MakeConstant("2", dtInteger)}));
        TORXTokenTree b(CopyTree(a.get()));
        b->SetParent(nullptr);
        EXPECT_TRUE(TreesEqual(a.get(), b.get()));
        TORXExprToken* item = b->Item(position);
        b->SetItem(position, nullptr);
        FreeTree(item);
        EXPECT_FALSE(TreesEqual(a.get(), b.get())) << position;
        EXPECT_FALSE(TreesEqual(b.get(), a.get())) << position;
    }
}

TEST(ExprTokenCompare, OperandsAndCounts) {
    TORXTokenTree a(MakeBinary(opAdd, MakeColumn("x"), MakeConstant("1", dtInteger)));
    TORXTokenTree b(MakeBinary(opAdd, MakeColumn("x"), MakeConstant("2", dtInteger)));
    TORXTokenTree c(MakeBinary(opAdd, MakeColumn("x"), nullptr));
    EXPECT_FALSE(TreesEqual(a.get(), b.get()));
    EXPECT_FALSE(TreesEqual(a.get(), c.get()));
    TORXTokenTree d(MakeNode(tkClause));
    TORXTokenTree e(MakeNode(tkClause));
    e->AddItem(nullptr);
    EXPECT_FALSE(TreesEqual(d.get(), e.get()));
}

// ---- rewriting -------------------------------------------------------------------

TEST(ExprTokenRewrite, EliminateNotPushesNegationToTheLeaves) {
    // NOT (a = 1 AND b BETWEEN 2 AND 3), held by a WHERE clause.
    TORXTokenTree where(MakeNode(tkClause));
    TORXExprToken* condition = MakeUnary(
        opNot, MakeBinary(opAnd, MakeBinary(opEqual, MakeColumn("a"), MakeConstant("1", dtInteger)),
                          MakePredicate(prBetween, {MakeColumn("b"), MakeConstant("2", dtInteger),
                                                    MakeConstant("3", dtInteger)})));
    where->AddItem(condition);
    TORXExprToken* result = EliminateNot(condition, false);
    where->SetItem(0, result);
    EXPECT_EQ(DumpTree(where.get()),
              "Clause[BinaryOperator#opOr(BinaryOperator#opNotEqual(ColumnReference a, Constant '1':6), "
              "Predicate#prNotBetween[ColumnReference b, Constant '2':6, Constant '3':6])]");
    EXPECT_EQ(result->Parent(), where.get());
    EXPECT_EQ(result->Left()->Parent(), result);
}

TEST(ExprTokenRewrite, EliminateNotKeepsANotOverAnOperandWithoutANegatedForm) {
    // NOT TRUE stays a NOT over the constant.
    TORXTokenTree holder(MakeNode(tkClause));
    TORXExprToken* constant = MakeConstant("TRUE", dtBoolean);
    TORXExprToken* alone = MakeUnary(opNot, constant);
    holder->AddItem(alone);
    EXPECT_EQ(EliminateNot(alone, false), alone);
    EXPECT_EQ(alone->Left(), constant);

    // NOT (a = 1 AND ?) gives a <> 1 OR NOT ?, the new NOT under the OR.
    TORXTokenTree where(MakeNode(tkClause));
    TORXExprToken* parameter = MakeNode(tkDynamicParameterReference);
    TORXExprToken* condition = MakeUnary(
        opNot, MakeBinary(opAnd, MakeBinary(opEqual, MakeColumn("a"), MakeConstant("1", dtInteger)),
                          parameter));
    where->AddItem(condition);
    TORXExprToken* result = EliminateNot(condition, false);
    where->SetItem(0, result);
    ASSERT_EQ(result->Code, opOr);
    EXPECT_EQ(result->Left()->Code, opNotEqual);
    TORXExprToken* negated = result->Right();
    ASSERT_EQ(negated->Kind, tkUnaryOperator);
    EXPECT_EQ(negated->Code, opNot);
    EXPECT_EQ(negated->DataType, dtBoolean);
    EXPECT_EQ(negated->Parent(), result);
    EXPECT_EQ(negated->Left(), parameter);
    EXPECT_EQ(parameter->Parent(), negated);

    // NOT (NOT CAST(...)) is the CAST again.
    TORXTokenTree other(MakeNode(tkClause));
    TORXExprToken* cast = MakeNode(tkFunctionCall, fnCast);
    TORXExprToken* twice = MakeUnary(opNot, MakeUnary(opNot, cast));
    other->AddItem(twice);
    EXPECT_EQ(EliminateNot(twice, false), cast);
    EXPECT_EQ(cast->Parent(), other.get());
    other->SetItem(0, cast);
}

// An IN list skips its NULL items, and over NULL items alone both IN and NOT
// IN are FALSE: a NOT in front of either stays a NOT. An IN subquery has an
// exact negated form.
TEST(ExprTokenRewrite, EliminateNotKeepsTheNotOfAnInList) {
    for (const std::uint8_t code : {prIn, prNotIn}) {
        TORXTokenTree where(MakeNode(tkClause));
        TORXExprToken* in = MakePredicate(code, {MakeColumn("x"), MakeConstant("1", dtInteger)});
        TORXExprToken* alone = MakeUnary(opNot, in);
        where->AddItem(alone);
        EXPECT_EQ(EliminateNot(alone, false), alone);
        EXPECT_EQ(in->Code, code);

        // NOT (x IN (1) OR a = 1) gives NOT x IN (1) AND a <> 1.
        TORXTokenTree other(MakeNode(tkClause));
        TORXExprToken* list = MakePredicate(code, {MakeColumn("x"), MakeConstant("1", dtInteger)});
        TORXExprToken* condition = MakeUnary(
            opNot,
            MakeBinary(opOr, list, MakeBinary(opEqual, MakeColumn("a"), MakeConstant("1", dtInteger))));
        other->AddItem(condition);
        TORXExprToken* result = EliminateNot(condition, false);
        other->SetItem(0, result);
        ASSERT_EQ(result->Code, opAnd);
        ASSERT_EQ(result->Left()->Kind, tkUnaryOperator);
        EXPECT_EQ(result->Left()->Left(), list);
        EXPECT_EQ(list->Code, code);
        EXPECT_EQ(result->Right()->Code, opNotEqual);

        // NOT NOT x IN (1) is the IN list again.
        TORXTokenTree twice(MakeNode(tkClause));
        TORXExprToken* inner = MakePredicate(code, {MakeColumn("x"), MakeConstant("1", dtInteger)});
        TORXExprToken* outer = MakeUnary(opNot, MakeUnary(opNot, inner));
        twice->AddItem(outer);
        EXPECT_EQ(EliminateNot(outer, false), inner);
        EXPECT_EQ(inner->Code, code);
        twice->SetItem(0, inner);
    }
    TORXTokenTree where(MakeNode(tkClause));
    TORXExprToken* subquery = MakePredicate(prIn, {MakeColumn("x"), MakeQuery({MakeTableSource("t")})});
    TORXExprToken* condition = MakeUnary(opNot, subquery);
    where->AddItem(condition);
    EXPECT_EQ(EliminateNot(condition, false), subquery);
    EXPECT_EQ(subquery->Code, prNotIn);
    where->SetItem(0, subquery);
}

TEST(ExprTokenRewrite, DoubleNotGivesTheOperandWithTheOuterParent) {
    TORXTokenTree holder(MakeNode(tkClause));
    TORXExprToken* x = MakeColumn("x");
    TORXExprToken* outer = MakeUnary(opNot, MakeUnary(opNot, x));
    holder->AddItem(outer);
    EXPECT_EQ(EliminateNot(outer, false), x);
    EXPECT_EQ(x->Parent(), holder.get());
    holder->SetItem(0, x);
}

TEST(ExprTokenRewrite, NegationTables) {
    const int comparisons[][3] = {{4, 4, 11}, {5, 7, 8}, {6, 8, 7}, {7, 5, 6}, {8, 6, 5}, {11, 11, 4}};
    for (const auto& row : comparisons) {
        EXPECT_EQ(MirrorComparisonCode(row[0]), row[1]) << row[0];
        EXPECT_EQ(NegateOperatorCode(row[0]), row[2]) << row[0];
    }
    EXPECT_EQ(NegateOperatorCode(opAnd), opOr);
    EXPECT_EQ(NegateOperatorCode(opOr), opAnd);
    EXPECT_EQ(NegateOperatorCode(opAdd), opAdd);
    const int predicates[][2] = {{108, 114}, {109, 115}, {110, 116}, {111, 112}, {113, 117}};
    for (const auto& row : predicates) {
        EXPECT_EQ(NegatePredicateCode(row[0]), row[1]);
        EXPECT_EQ(NegatePredicateCode(row[1]), row[0]);
    }
}

TEST(ExprTokenRewrite, SwapAllComparisonsAndExchange) {
    TORXTokenTree tree(MakeBinary(
        opAnd, MakeBinary(opLess, MakeColumn("a"), MakeColumn("b")),
        MakeUnary(opNot, MakeBinary(opGreaterOrEqual, MakeColumn("c"), MakeConstant("1", dtInteger)))));
    SwapAllComparisons(tree.get());
    EXPECT_EQ(DumpTree(tree.get()),
              "BinaryOperator#opAnd(BinaryOperator#opGreater(ColumnReference b, ColumnReference a), "
              "UnaryOperator#opNot(BinaryOperator#opLessOrEqual(Constant '1':6, ColumnReference c)))");
    TORXExprToken* left = tree->Left();
    TORXExprToken* right = tree->Right();
    ExchangeNodes(left, right);
    EXPECT_EQ(tree->Left(), right);
    EXPECT_EQ(tree->Right(), left);
    EXPECT_EQ(left->Parent(), tree.get());
}

TEST(ExprTokenRewrite, AssignReplacesANodeByItsChild) {
    TORXTokenTree holder(MakeNode(tkClause));
    TORXExprToken* node = MakeUnary(opNot, nullptr);
    TORXExprToken* child = MakeBinary(opEqual, MakeColumn("a"), MakeColumn("b"));
    node->SetLeft(child);
    holder->AddItem(node);
    node->Assign(*child);
    child->SetLeft(nullptr);
    child->SetRight(nullptr);
    FreeTree(child);
    EXPECT_EQ(DumpTree(holder.get()),
              "Clause[BinaryOperator#opEqual(ColumnReference a, ColumnReference b)]");
    EXPECT_EQ(node->Parent(), holder.get());
    EXPECT_EQ(node->Left()->Parent(), node);
}

// ---- copying -------------------------------------------------------------------------

TEST(ExprTokenCopy, CopyTreeOfAQueryRebindsItsReferencesToTheCopy) {
    // An outer query with source o holds, in its WHERE clause, the subquery
    //   SELECT t.x FROM t JOIN u ON t.x = u.y WHERE t.x = o.z ORDER BY 1
    TORXExprToken* o = MakeTableSource("o");
    TORXTokenTree outer(MakeQuery({o}));
    TORXExprToken* t = MakeTableSource("t");
    TORXExprToken* u = MakeTableSource("u");
    TORXExprToken* query = MakeQuery({t, u});
    TORXExprToken* item = MakeNode(tkSelectItem);
    item->AddItem(MakeColumn("x", t));
    query->Item(2)->AddItem(item);
    AddJoin(t, clInnerJoin, u, {MakeBinary(opEqual, MakeColumn("x", t), MakeColumn("y", u))});
    TORXExprToken* where = MakeNode(tkClause);
    where->AddItem(MakeBinary(opEqual, MakeColumn("x", t), MakeColumn("z", o)));
    query->SetItem(7, where);
    TORXExprToken* order = MakeNode(tkClause);
    TORXExprToken* orderItem = MakeNode(tkSelectItemReference);
    orderItem->Binding = item;
    order->AddItem(orderItem);
    query->SetItem(11, order);
    TORXExprToken* outerWhere = MakeNode(tkClause);
    outerWhere->AddItem(query);
    outer->SetItem(7, outerWhere);

    const std::string before = DumpTree(outer.get());
    TORXTokenTree copy(CopyTree(query));
    EXPECT_EQ(copy->Parent(), outerWhere);  // until the caller attaches it
    copy->SetParent(nullptr);
    EXPECT_TRUE(TreesEqual(copy.get(), query));

    TORXExprToken* ct = copy->Item(6)->Item(0);
    TORXExprToken* cu = copy->Item(6)->Item(1);
    TORXExprToken* citem = copy->Item(2)->Item(0);
    EXPECT_EQ(ct->Origin, t);
    EXPECT_EQ(citem->Item(0)->Binding, ct);
    TORXExprToken* entry = ct->Item(2)->Item(0);
    EXPECT_EQ(entry->Target, cu);
    EXPECT_EQ(entry->Item(0)->Left()->Binding, ct);
    EXPECT_EQ(entry->Item(0)->Right()->Binding, cu);
    EXPECT_EQ(copy->Item(7)->Item(0)->Left()->Binding, ct);
    EXPECT_EQ(copy->Item(7)->Item(0)->Right()->Binding, o);  // outside the copy
    EXPECT_EQ(copy->Item(11)->Item(0)->Binding, citem);
    EXPECT_EQ(citem->Parent(), copy->Item(2));

    // The source tree is as it was.
    EXPECT_EQ(DumpTree(outer.get()), before);
    EXPECT_EQ(item->Item(0)->Binding, t);
    EXPECT_EQ(t->Item(2)->Item(0)->Target, u);
    EXPECT_EQ(orderItem->Binding, item);
    EXPECT_EQ(query->Parent(), outerWhere);
    EXPECT_EQ(t->Parent(), query->Item(6));
}

TEST(ExprTokenCopy, CopyOfASourceAloneLeavesTheSourceTreeAlone) {
    TORXExprToken* t = MakeTableSource("t");
    TORXTokenTree query(MakeQuery({t}));
    TORXExprToken* where = MakeNode(tkClause);
    where->AddItem(MakeColumn("x", t));
    query->SetItem(7, where);
    t->DatabaseName = "db";
    t->DatabaseReferenced = true;
    TORXTokenTree copy(CopyTree(t));
    copy->SetParent(nullptr);
    EXPECT_EQ(copy->DatabaseName, "db");
    EXPECT_FALSE(copy->DatabaseReferenced);  // the copy has taken no reference
    EXPECT_EQ(where->Item(0)->Binding, t);
    EXPECT_EQ(copy->Origin, t);
    EXPECT_EQ(CopyTree(nullptr), nullptr);
}

TEST(ExprTokenCopy, ReplaceBinding) {
    TORXTokenTree a(MakeTableSource("a"));
    TORXTokenTree b(MakeTableSource("b"));
    TORXTokenTree tree(MakeBinary(opAdd, MakeColumn("x", a.get()), MakeColumn("y", b.get())));
    ReplaceBinding(tree.get(), a.get(), b.get());
    EXPECT_EQ(tree->Left()->Binding, b.get());
    EXPECT_EQ(tree->Right()->Binding, b.get());
}

TEST(ExprTokenCopy, MemorySizeCountsTextsSlotsAndChildren) {
    TORXTokenTree leaf(MakeColumn("abc"));
    const std::int32_t leafSize = leaf->GetMemorySize();
    EXPECT_EQ(leafSize, static_cast<std::int32_t>(sizeof(TORXExprToken)) + 3);
    TORXTokenTree list(MakeNode(tkClause));
    list->AddItem(MakeColumn("abc"));
    EXPECT_EQ(list->GetMemorySize(),
              static_cast<std::int32_t>(sizeof(TORXExprToken)) + 8 * 4 + leafSize);
}

TEST(ExprTokenCopy, MemorySizeAddsAContainedValueAndCopiesLeaveTheValueBehind) {
    TORXTokenTree node(MakeConstant("7", dtInteger));
    const std::int32_t bare = node->GetMemorySize();
    auto value = std::make_unique<TORXContainedValue>();
    const auto valueSize = static_cast<std::int32_t>(value->MemorySize());
    node->Value = std::move(value);
    EXPECT_EQ(node->GetMemorySize(), bare + valueSize);
    TORXTokenTree copy(CopyTree(node.get()));
    EXPECT_EQ(copy->Value, nullptr);
    EXPECT_TRUE(TreesEqual(copy.get(), node.get()));
}

TEST(ExprOwner, OwnsACopyOfTheTreeItIsGiven) {
    TORXTokenTree tree(MakeBinary(opAdd, MakeColumn("x"), MakeConstant("1", dtInteger)));
    TORXExpr a;
    a.AssignTokens(tree.get());
    ASSERT_NE(a.Root(), nullptr);
    EXPECT_NE(a.Root(), tree.get());
    EXPECT_EQ(a.GetObjectTypeName(), "expression");
    TORXExpr b;
    b.Assign(a);
    EXPECT_TRUE(a.SameExpr(b));
    b.ClearTokens();
    EXPECT_EQ(b.Root(), nullptr);
    EXPECT_FALSE(a.SameExpr(b));
    EXPECT_GT(a.GetMemorySize(), tree->GetMemorySize());
}

// ---- analysis --------------------------------------------------------------------------

TEST(ExprTokenAnalysis, ContainsQueries) {
    TORXTokenTree query(MakeQuery({MakeTableSource("t")}));
    TORXExprToken* sum = MakeNode(tkFunctionCall, fnSum);
    sum->AddItem(MakeColumn("x"));
    TORXExprToken* user = MakeNode(tkFunctionCall, fnUserFunction, "f");
    TORXTokenTree tree(MakeBinary(
        opAnd, MakeUnary(opNot, MakeBinary(opGreater, sum, MakeConstant("1", dtInteger))),
        MakePredicate(prIn, {user, MakeNode(tkQuery)})));
    EXPECT_TRUE(ContainsColumnReference(tree.get()));
    EXPECT_TRUE(ContainsAggregate(tree.get()));
    EXPECT_TRUE(ContainsUserFunctionCall(tree.get()));
    EXPECT_TRUE(ContainsQuery(tree.get()));
    EXPECT_FALSE(ContainsCorrelatedQuery(tree.get()));
    EXPECT_FALSE(ContainsSelectItemReference(tree.get()));
    tree->Right()->Item(1)->Code = clCorrelatedSubquery;
    EXPECT_TRUE(ContainsCorrelatedQuery(tree.get()));
    // A query is not entered.
    TORXExprToken* inner = tree->Right()->Item(1);
    inner->AddItem(MakeColumn("hidden"));
    TORXTokenTree onlyQuery(MakePredicate(prIsNull, {MakeNode(tkQuery)}));
    onlyQuery->Item(0)->AddItem(MakeColumn("y"));
    EXPECT_FALSE(ContainsColumnReference(onlyQuery.get()));
}

TEST(ExprTokenAnalysis, InputParameters) {
    TORXTokenTree in(MakeNode(tkParameter, clInParameter));
    TORXTokenTree out(MakeNode(tkParameter, clOutParameter));
    TORXExprToken* t = MakeTableSource("t");
    TORXTokenTree query(MakeQuery({t}));
    TORXExprToken* reference = MakeNode(tkDynamicParameterReference);
    reference->Binding = out.get();
    t->Item(1)->AddItem(MakeBinary(opEqual, MakeColumn("x", t), reference));
    EXPECT_FALSE(ContainsInputParameter(query.get()));
    reference->Binding = in.get();
    EXPECT_TRUE(ContainsInputParameter(query.get()));
}

TEST(ExprTokenAnalysis, LeftmostAndNextColumn) {
    auto at = [](TORXExprToken* node, int line, int column) {
        node->Line = line;
        node->Column = column;
        return node;
    };
    TORXExprToken* a = at(MakeColumn("a"), 1, 5);
    TORXExprToken* b = at(MakeColumn("b"), 1, 9);
    TORXExprToken* c = at(MakeColumn("c"), 2, 1);
    TORXTokenTree tree(MakeBinary(opAdd, MakeBinary(opMultiply, b, c), a));
    EXPECT_EQ(LeftmostToken(tree.get()), a);
    a->Column = 9;  // a tie: the right-hand operand wins
    EXPECT_EQ(LeftmostToken(tree.get()), a);
    EXPECT_EQ(NextColumnReference(tree.get(), nullptr), b);
    EXPECT_EQ(NextColumnReference(tree.get(), b), c);
    EXPECT_EQ(NextColumnReference(tree.get(), c), nullptr);
}

TEST(ExprTokenAnalysis, SourcesOfAQuery) {
    TORXExprToken* t = MakeTableSource("t");
    TORXExprToken* u = MakeTableSource("u");
    TORXTokenTree query(MakeQuery({t, u}));
    TORXExprToken* select = MakeNode(tkSelectItem);
    select->AddItem(MakeBinary(opAdd, MakeColumn("x", t), MakeColumn("y", u)));
    query->Item(2)->AddItem(select);
    EXPECT_TRUE(MixesSources(select->Item(0)));
    EXPECT_TRUE(ReferencesOtherSource(select->Item(0)));
    select->Item(0)->Code = opEqual;
    EXPECT_TRUE(MixesSources(select->Item(0)));
    // Every column reference counts, however deep: (t.x * 0 + u.y) IS NULL,
    // t.x = 1 OR u.y = 2; one source read twice does not mix.
    const auto mixes = [&](TORXExprToken* node) {
        TORXExprToken* item = MakeNode(tkSelectItem);
        item->AddItem(node);
        query->Item(2)->AddItem(item);
        return MixesSources(node);
    };
    EXPECT_TRUE(mixes(MakePredicate(
        prIsNull, {MakeBinary(opAdd, MakeBinary(opMultiply, MakeColumn("x", t), MakeConstant("0", dtInteger)),
                              MakeColumn("y", u))})));
    EXPECT_TRUE(mixes(MakeBinary(opOr, MakeBinary(opEqual, MakeColumn("x", t), MakeConstant("1", dtInteger)),
                                 MakeBinary(opEqual, MakeColumn("y", u), MakeConstant("2", dtInteger)))));
    EXPECT_FALSE(mixes(MakeBinary(opAnd, MakeBinary(opEqual, MakeColumn("x", t), MakeConstant("1", dtInteger)),
                                  MakeBinary(opLess, MakeColumn("y", t), MakeColumn("x", t)))));
    EXPECT_TRUE(HasSeveralSources(query.get()));
    EXPECT_FALSE(HasFilterConditions(query.get()));
    u->Item(1)->AddItem(MakeColumn("z", u));
    EXPECT_TRUE(HasFilterConditions(query.get()));
    EXPECT_FALSE(HasNoJoinOptimize(query.get()));
    query->AddItem(MakeNode(tkClause, clNoJoinOptimize));
    EXPECT_TRUE(HasNoJoinOptimize(query.get()));
    EXPECT_FALSE(HasJoinOptimizeCosts(query.get()));
    EXPECT_EQ(EnclosingQuery(select->Item(0)), query.get());
    EXPECT_EQ(EnclosingPrimaryQuery(select), query.get());
    EXPECT_EQ(FindEnclosingRoutine(select), nullptr);
}

// ---- join order --------------------------------------------------------------------------

TEST(ExprTokenJoins, ReverseAnInnerJoin) {
    // FROM t JOIN u ON t.a < u.b
    TORXExprToken* t = MakeTableSource("t");
    TORXExprToken* u = MakeTableSource("u");
    TORXTokenTree query(MakeQuery({t, u}));
    TORXExprToken* entry =
        AddJoin(t, clInnerJoin, u, {MakeBinary(opLess, MakeColumn("a", t), MakeColumn("b", u))});
    NumberSources(query.get(), true);
    EXPECT_EQ(FindJoinHolder(query.get(), clInnerJoin, u), t);
    EXPECT_TRUE(HasInnerJoinTo(query.get(), u));
    EXPECT_TRUE(IsReachableByJoin(query.get(), clInnerJoin, u));
    EXPECT_FALSE(IsJoinedElsewhere(query.get(), entry, u));
    EXPECT_TRUE(JoinsMovable(query.get()));

    ReverseJoin(query.get(), clInnerJoin, u, false);
    EXPECT_EQ(DumpTree(query->Item(6)),
              "Clause[TableReference u[-, Clause, Clause[Join#clInnerJoin[BinaryOperator#opGreater("
              "ColumnReference b, ColumnReference a)]]], TableReference t[-, Clause, Clause]]");
    EXPECT_EQ(entry->Target, t);
    EXPECT_EQ(u->Ordinal, 0);
    EXPECT_EQ(t->Ordinal, 1);
}

// The inner join that reaches b is turned round first, so that the whole
// group a JOIN b hangs below c as the optional side: c LEFT JOIN (b JOIN a).
TEST(ExprTokenJoins, ReverseARightOuterJoinOfAChain) {
    // FROM a JOIN b ON a.x = b.x RIGHT JOIN c ON b.y = c.y: b holds the entry to c.
    TORXExprToken* a = MakeTableSource("a");
    TORXExprToken* b = MakeTableSource("b");
    TORXExprToken* c = MakeTableSource("c");
    TORXTokenTree query(MakeQuery({a, b, c}));
    AddJoin(a, clInnerJoin, b, {MakeBinary(opEqual, MakeColumn("x", a), MakeColumn("x", b))});
    TORXExprToken* right =
        AddJoin(b, clRightOuterJoin, c, {MakeBinary(opEqual, MakeColumn("y", b), MakeColumn("y", c))});
    NumberSources(query.get(), true);
    EXPECT_FALSE(IsReachableByJoin(query.get(), clLeftOuterJoin, c));
    EXPECT_TRUE(IsReachableByJoin(query.get(), clRightOuterJoin, c));
    ReverseJoin(query.get(), clRightOuterJoin, c, false);
    EXPECT_EQ(right->Code, clLeftOuterJoin);
    EXPECT_EQ(right->Target, b);
    EXPECT_EQ(c->Item(2)->Item(0), right);
    ASSERT_EQ(b->Item(2)->Count(), 1);
    EXPECT_EQ(b->Item(2)->Item(0)->Code, clInnerJoin);
    EXPECT_EQ(b->Item(2)->Item(0)->Target, a);
    EXPECT_EQ(a->Item(2)->Count(), 0);
    EXPECT_EQ(query->Item(6)->Item(0), c);
    EXPECT_EQ(query->Item(6)->Item(1), b);
    EXPECT_EQ(query->Item(6)->Item(2), a);
}

// A comma entry of the turned right outer join's holder joins another group
// of the FROM list: it moves to the new top, never under the optional side.
TEST(ExprTokenJoins, ReverseARightOuterJoinKeepsTheCommaGroupsAtTheTop) {
    // FROM x, a RIGHT JOIN b ON a.v = b.v, c: x holds a comma entry to a, a
    // the right outer entry to b and a comma entry to c.
    TORXExprToken* x = MakeTableSource("x");
    TORXExprToken* a = MakeTableSource("a");
    TORXExprToken* b = MakeTableSource("b");
    TORXExprToken* c = MakeTableSource("c");
    TORXTokenTree query(MakeQuery({x, a, b, c}));
    AddJoin(x, clCommaJoin, a);
    TORXExprToken* right =
        AddJoin(a, clRightOuterJoin, b, {MakeBinary(opEqual, MakeColumn("v", a), MakeColumn("v", b))});
    AddJoin(a, clCommaJoin, c);
    NumberSources(query.get(), true);
    ReverseJoin(query.get(), clRightOuterJoin, b, false);
    EXPECT_EQ(right->Code, clLeftOuterJoin);
    EXPECT_EQ(right->Target, a);
    EXPECT_EQ(query->Item(6)->Item(0), b);
    EXPECT_EQ(a->Item(2)->Count(), 0);
    EXPECT_EQ(x->Item(2)->Count(), 0);
    EXPECT_EQ(FindJoinHolder(query.get(), clCommaJoin, x), b);
    EXPECT_EQ(FindJoinHolder(query.get(), clCommaJoin, c), b);
    EXPECT_EQ(FindJoinHolder(query.get(), clLeftOuterJoin, a), b);
}

TEST(ExprTokenJoins, ReverseReachesBackThroughACommaJoin) {
    // FROM a, b JOIN c ON b.x = c.y: a holds a comma entry to b, b an inner entry to c.
    TORXExprToken* a = MakeTableSource("a");
    TORXExprToken* b = MakeTableSource("b");
    TORXExprToken* c = MakeTableSource("c");
    TORXTokenTree query(MakeQuery({a, b, c}));
    TORXExprToken* comma = AddJoin(a, clCommaJoin, b);
    TORXExprToken* inner =
        AddJoin(b, clInnerJoin, c, {MakeBinary(opEqual, MakeColumn("x", b), MakeColumn("y", c))});
    NumberSources(query.get(), true);
    ReverseJoin(query.get(), clInnerJoin, c, false);
    EXPECT_EQ(DumpTree(query->Item(6)),
              "Clause[TableReference c[-, Clause, Clause[Join#clInnerJoin[BinaryOperator#opEqual("
              "ColumnReference y, ColumnReference x)]]], TableReference b[-, Clause, "
              "Clause[Join#clCommaJoin]], TableReference a[-, Clause, Clause]]");
    EXPECT_EQ(inner->Target, b);
    EXPECT_EQ(comma->Target, a);
    EXPECT_EQ(FindJoinHolder(query.get(), clCommaJoin, a), b);
    EXPECT_EQ(c->Ordinal, 0);
    EXPECT_EQ(a->Ordinal, 2);
}

TEST(ExprTokenJoins, JoinInsertPositionAndMovability) {
    TORXExprToken* a = MakeTableSource("a");
    TORXExprToken* b = MakeTableSource("b");
    TORXExprToken* c = MakeTableSource("c");
    TORXTokenTree query(MakeQuery({a, b, c}));
    AddJoin(a, clCommaJoin, b);
    TORXExprToken* toC =
        AddJoin(a, clInnerJoin, c, {MakeBinary(opEqual, MakeColumn("x", b), MakeColumn("x", c))});
    NumberSources(query.get(), true);
    // A further entry whose condition uses b goes right after the entry to b.
    TORXTokenTree more(MakeNode(tkJoin, clInnerJoin));
    more->AddItem(MakeBinary(opEqual, MakeColumn("x", b), MakeConstant("1", dtInteger)));
    EXPECT_EQ(JoinInsertPosition(a, more.get()), 1);
    TORXTokenTree lone(MakeNode(tkJoin, clInnerJoin));
    EXPECT_EQ(JoinInsertPosition(a, lone.get()), 0);
    // a's entry to c uses b, which stands at position a.Ordinal + 1: movable.
    EXPECT_TRUE(JoinsMovable(query.get()));
    // Moving b behind c makes a's entry use a source from position 2 on.
    MoveSource(query.get(), c, b, false);
    EXPECT_EQ(b->Ordinal, 2);
    EXPECT_FALSE(CanMoveJoin(query.get(), a, toC));
    EXPECT_EQ(CombineAccessMethods(2, 2), 2);
    EXPECT_EQ(CombineAccessMethods(0, 2), 1);
    EXPECT_EQ(CombineOrAccessMethods(0, false, 2, true), 1);
    EXPECT_EQ(CombineOrAccessMethods(0, false, 2, false), 0);
}

// Joined rows are read entry by entry: an entry goes after the entries
// whose sources it, or a join below it, reads, and a put-back entry keeps
// its old place only while no entry before it reads its sources.
TEST(ExprTokenJoins, AnEntryGoesAfterWhatItsJoinsBelowRead) {
    TORXExprToken* a = MakeTableSource("a");
    TORXExprToken* b = MakeTableSource("b");
    TORXExprToken* c = MakeTableSource("c");
    TORXExprToken* d = MakeTableSource("d");
    TORXExprToken* e = MakeTableSource("e");
    TORXTokenTree query(MakeQuery({a, b, c, d, e}));
    TORXExprToken* toB = AddJoin(a, clInnerJoin, b);
    // c is joined by a comma; the join below it, to d, reads b.
    TORXTokenTree toC(MakeNode(tkJoin, clCommaJoin));
    toC->Target = c;
    AddJoin(c, clInnerJoin, d, {MakeBinary(opEqual, MakeColumn("x", b), MakeColumn("x", d))});
    EXPECT_EQ(JoinInsertPosition(a, toC.get()), 1);
    EXPECT_EQ(JoinInsertPosition(a, toC.get(), 0), 1);
    // An entry that b's join reads goes before it, whatever place it had;
    // one nothing reads goes back to its place.
    toB->AddItem(MakeBinary(opEqual, MakeColumn("x", b), MakeColumn("y", e)));
    TORXTokenTree toE(MakeNode(tkJoin, clCommaJoin));
    toE->Target = e;
    EXPECT_EQ(JoinInsertPosition(a, toE.get(), 5), 0);
    TORXTokenTree toD(MakeNode(tkJoin, clCommaJoin));
    toD->Target = d;
    EXPECT_EQ(JoinInsertPosition(a, toD.get(), 5), 1);
    EXPECT_EQ(JoinInsertPosition(a, toD.get(), 0), 0);
    // Entries reading each other both ways: the entry follows what it reads.
    toB->AddItem(MakeBinary(opEqual, MakeColumn("x", b), MakeColumn("z", c)));
    EXPECT_EQ(JoinInsertPosition(a, toC.get(), 0), 1);
}

}  // namespace
}  // namespace halvo
