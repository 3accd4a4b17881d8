// The validater's frame and name resolution, against the stub catalog.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orxerror.h"
#include "orxexpr_test_support.h"
#include "orxexpr_validater.h"
#include "stub_catalog.h"

namespace halvo::test {
namespace {

// Prepares statements, expressions, routine and trigger bodies against a small catalog, then
// inspects what names were bound to, how markers were numbered and which references were taken and
// given back. Prepare supplies the expression and its error text, and FindAll, FirstNamed,
// FromSource and Markers read the resulting token tree. Because validation moves and copies nodes,
// these helpers order what they find by text position rather than by place in the tree. A few
// tests build the expression by hand, when a default table, a trigger's operation or the validater
// itself has to be set up first. The catalog is built once and shared as const.
const TStubCatalog& Catalog() {
    static const TStubCatalog catalog = [] {
        TStubCatalog c;
        c.Tables = {
            {"A", {{"ID", 6}, {"Name", 1, 0, 40}, {"Flag", 4}}},
            {"B", {{"ID", 6}, {"AID", 6}, {"Amount", 9, 0, 12, 2}}},
            {"T", {{"x", 6}, {"y", 6}}},
            {"U", {{"a", 6}, {"b", 6}, {"c", 1, 0, 20, 0, true}}},
        };
        c.Procedures = {{"P", {{"p1", clInParameter, 6}, {"p2", clOutParameter, 6}}}};
        c.Functions = {{"F", {{"v", clInParameter, 6}}, 6}};
        return c;
    }();
    return catalog;
}

// Owns the expression whose tokens the tests hold as raw pointers. Assigning a new result to the
// same variable destroys the previous tree, so pointers taken from it must not be used after that.
struct TPrepared {
    std::unique_ptr<TStubCompiledExpr> expr;
    std::string error;
    TORXExprToken* Root() const { return expr->Root(); }
};

// The error is the message without its position, and it is empty on success. The parse flags are
// set before PrepareText because parsing takes place inside that call; setting them afterwards
// would leave this text unaffected.
TPrepared Prepare(const std::string& text, TStubTextKind kind = TStubTextKind::Statement,
                  TORXParseFlags flags = 0) {
    TPrepared p{std::make_unique<TStubCompiledExpr>(Catalog(), kind), {}};
    p.expr->ParseFlags = flags;
    p.error = p.expr->PrepareText(text);
    return p;
}

// Every node of a kind, in the order of their places in the text.
std::vector<TORXExprToken*> FindAll(TORXExprToken* root, std::uint8_t kind) {
    std::vector<TORXExprToken*> found;
    std::function<void(TORXExprToken*)> walk = [&](TORXExprToken* node) {
        // A node may lack either operand, so null ends the walk of that branch; a null root gives
        // an empty result.
        if (node == nullptr) return;
        if (node->Kind == kind) found.push_back(node);
        walk(node->Left());
        walk(node->Right());
        for (std::int32_t i = 0; i < node->Count(); ++i) walk(node->Item(i));
    };
    walk(root);
    // Walk order is not text order: a WHERE condition moved onto its source is met where the
    // source is. The sort is stable so that nodes with the same position, such as copies of one
    // marker, stay next to each other in walk order.
    std::stable_sort(found.begin(), found.end(), [](const TORXExprToken* a, const TORXExprToken* b) {
        return a->Position < b->Position;
    });
    return found;
}

// Child 6 of a query node is its source list, counted from 0 in the order of the FROM clause. For
// INSERT, UPDATE and DELETE the argument has to be the query node under the root, not the root
// itself.
TORXExprToken* FromSource(TORXExprToken* query, std::int32_t index) {
    return query->Item(6)->Item(index);
}

// Gives the earliest match in the text, comparing names exactly and with regard to case, or null
// when there is none, so a test can also use it to ask whether a name was bound as a given kind.
TORXExprToken* FirstNamed(TORXExprToken* root, std::uint8_t kind, const std::string& name) {
    for (TORXExprToken* node : FindAll(root, kind))
        if (node->Name == name) return node;
    return nullptr;
}

// The names, ordinals and directions of the markers in text order, as
// "Parameter1/0/165".
std::vector<std::string> Markers(const TPrepared& p) {
    std::vector<std::string> result;
    for (TORXExprToken* marker : FindAll(p.Root(), tkDynamicParameterReference)) {
        const TORXExprToken* d = marker->Binding;
        // A marker without a definition is listed as a word of its own, so the comparison fails
        // with a readable list instead of a crash on the null pointer.
        if (d == nullptr) {
            result.push_back("unbound");
            continue;
        }
        // The name counts from 1 and the ordinal from 0. An ordinary input marker shows 165, an
        // INSERT value 166 and an INTO target 169, so the second marker of a WHERE clause reads
        // "Parameter2/1/165".
        result.push_back(d->Name + "/" + std::to_string(d->Ordinal) + "/" +
                         std::to_string(d->Code));
    }
    return result;
}

// ---- texts --------------------------------------------------------------------------------

TEST(ValidaterTextTest, TypeFamilyTexts) {
    // The text depends on both sets together: type 1 with sub-types 0 and 130 yields two names,
    // "Char or VarChar". Two names are joined by "or" alone, while three or more take commas with
    // one before the "or". The last case has no sub-types, since Date, Time and Timestamp do not
    // need any.
    struct Case {
        std::initializer_list<std::int32_t> types;
        std::initializer_list<std::int32_t> subTypes;
        const char* text;
    };
    const Case cases[] = {
        {{5, 6, 7}, {0}, "SmallInt, Integer, or BigInt expression"},
        {{6, 8}, {0}, "Integer or Float expression"},
        {{4}, {0}, "Boolean expression"},
        {{1}, {0, 130}, "Char or VarChar expression"},
        {{0, 1, 3}, {0, 130, 140, 150}, "NULL, Char, GUID, VarChar, CLOB, or BLOB expression"},
        {{2}, {140}, "GUID expression"},
        {{13, 14}, {2, 4, 8, 240}, "Interval Year, Interval Month, Interval Day To Second, or "
                                   "Interval MSecond expression"},
        {{10, 11, 12}, {}, "Date, Time, or Timestamp expression"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TypeFamilyText(MakeCodeSet(c.types), MakeCodeSet(c.subTypes)), c.text);
}

TEST(ValidaterTextTest, KindTexts) {
    const std::uint8_t variables[] = {tkArrayReference, tkArrayElement, tkVariableReference};
    EXPECT_EQ(KindText(variables),
              "array variable name, array variable element name, or variable name expression");
    const std::uint8_t column[] = {tkColumnReference};
    EXPECT_EQ(KindText(column), "column name expression");
    // Kinds without a name are left out.
    const std::uint8_t mixed[] = {tkBlock, tkConstant, tkDynamicParameter, tkUnaryOperator};
    // Four kinds go in and two have no name, so the joining must count the names that remain: two
    // of them are joined by "or" without a comma.
    EXPECT_EQ(KindText(mixed), "constant value or unary operator expression");
}

TEST(ValidaterErrorTest, FormsQuoteTheBuilderTextAndPointAtTheLeftmostToken) {
    TPrepared p{std::make_unique<TStubCompiledExpr>(Catalog(), TStubTextKind::Expression), {}};
    p.expr->DefaultTable = "A";
    // Amount is a column of B, so looking it up in the default table A has to fail. It also shows
    // that the same expression can be prepared again after an error, which the next line does.
    ASSERT_EQ(p.expr->PrepareText("Amount + 1"), "The column Amount does not exist in the table A");
    // (An expression that passes the type checks: 'a' * 2 would be refused.)
    ASSERT_EQ(p.expr->PrepareText("\n  1 + 3 * 2"), "");
    TORXExprValidater& v = p.expr->Validater();
    // The checks below are called directly rather than from within Prepare, so the validater is
    // given its source by hand first.
    v.SetSource(p.expr.get());
    // Runs one check and returns its message, or "no error" when nothing is thrown. Line and
    // column are optional outputs and keep their old values if no exception arrives.
    const auto messageOf = [](const std::function<void()>& raise, std::int32_t* line,
                              std::int32_t* column) {
        try {
            raise();
        } catch (const EORXException& e) {
            if (line != nullptr) *line = e.ErrorLine();
            if (column != nullptr) *column = e.ErrorColumn();
            return TTestSource::InnerMessage(e.ErrorMessage());
        }
        return std::string("no error");
    };
    std::int32_t line = 0;
    std::int32_t column = 0;
    EXPECT_EQ(messageOf([&] { v.RaiseInvalid(p.Root(), "a reason"); }, &line, &column),
              "Invalid expression 1 + 3 * 2 found, a reason");
    EXPECT_EQ(line, 2);
    EXPECT_EQ(column, 3);
    TORXExprToken* product = p.Root()->Right();
    EXPECT_EQ(messageOf([&] { v.RaiseExpected(product, "Boolean expression"); }, &line, &column),
              "Expected Boolean expression but instead found 3 * 2");
    // The product's own leftmost token is the 3, four places after the 1, so the column is 7 and
    // not that of the multiplication sign.
    EXPECT_EQ(column, 7);
    // The type is set by hand so that the two checks below have a known value to judge: 6 is in
    // the first set and not in the second.
    product->DataType = 6;
    EXPECT_EQ(messageOf([&] { v.CheckType(product, MakeCodeSet({5, 6, 7}), MakeCodeSet({0})); },
                        nullptr, nullptr),
              "no error");
    EXPECT_EQ(messageOf([&] { v.CheckType(product, MakeCodeSet({4}), MakeCodeSet({0})); }, nullptr,
                        nullptr),
              "Expected Boolean expression but instead found 3 * 2");
    EXPECT_EQ(messageOf([&] { v.CheckKind(product, {tkConstant, tkColumnReference}); }, nullptr,
                        nullptr),
              "Expected constant value or column name expression but instead found 3 * 2");
    // The product is a binary operator, so this must return quietly; an exception here would end
    // the test as a failure.
    v.CheckKind(product, {tkBinaryOperator});
}

TEST(ValidaterErrorTest, RowValuesAndArrays) {
    TPrepared p = Prepare(
        "PROCEDURE Q() BEGIN DECLARE arr INTEGER ARRAY[3]; DECLARE i INTEGER; "
        "SET arr[i] = 1; SET i = arr[i + 1]; END",
        TStubTextKind::Procedure);
    ASSERT_EQ(p.error, "");
    // Index expressions are bound as well.
    std::vector<TORXExprToken*> elements = FindAll(p.Root(), tkArrayElement);
    ASSERT_EQ(elements.size(), 2u);
    // The three are the index in arr[i], the target of SET i and the index inside arr[i + 1]. The
    // array elements themselves are of another kind and are not counted.
    EXPECT_EQ(FindAll(p.Root(), tkVariableReference).size(), 3u);

    // The row value flag lets the parser accept the bracketed list, so the refusal of the whole
    // array inside it has to come from the validater.
    p = Prepare(
        "PROCEDURE Q() BEGIN DECLARE arr INTEGER ARRAY[3]; DECLARE i INTEGER; "
        "SET i = (1, arr); END",
        TStubTextKind::Procedure, pfProcedureBody | pfRowValues);
    EXPECT_EQ(p.error, "Invalid expression arr found, array references not allowed");
}

// ---- columns in queries ----------------------------------------------------------------------

TEST(ValidaterColumnTest, QualifierMatchesAliasFirstThenTableName) {
    // Both sources have an alias and neither is called A, so A.ID falls back to the table name.
    // Both sources also match that name, and the first one wins.
    TPrepared p = Prepare("SELECT * FROM A a1, A a2 WHERE A.ID = 1");
    ASSERT_EQ(p.error, "");
    TORXExprToken* reference = FromSource(p.Root(), 0)->Item(1)->Item(0)->Left();  // moved onto its source
    ASSERT_EQ(reference->Kind, tkColumnReference);
    ASSERT_EQ(reference->SchemaName, "A");
    EXPECT_EQ(reference->Binding, FromSource(p.Root(), 0));
    EXPECT_EQ(reference->DataType, 6);
    EXPECT_EQ(reference->Ordinal, 0);

    // Here the qualifier is an alias, which picks the second source although both are the same
    // table.
    p = Prepare("SELECT a2.Name FROM A a1, A a2");
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(FirstNamed(p.Root(), tkColumnReference, "Name")->Binding, FromSource(p.Root(), 1));
}

TEST(ValidaterColumnTest, UnqualifiedNameBindsToTheFirstSourceThatHasIt) {
    TPrepared p = Prepare("SELECT Amount, ID FROM T, B, A");
    ASSERT_EQ(p.error, "");
    // T has neither column, so the search moves on to B, which has both. A also has an ID but
    // comes later in the FROM clause and is not reached.
    EXPECT_EQ(FirstNamed(p.Root(), tkColumnReference, "Amount")->Binding, FromSource(p.Root(), 1));
    EXPECT_EQ(FirstNamed(p.Root(), tkColumnReference, "ID")->Binding, FromSource(p.Root(), 1));
    EXPECT_EQ(p.expr->TablesReferenced, (std::vector<std::string>{"T", "B", "A"}));
    EXPECT_EQ(p.expr->ColumnsReferenced, (std::vector<std::string>{"Amount", "ID"}));
}

TEST(ValidaterColumnTest, WildcardsExpandPerSource) {
    TPrepared p = Prepare("SELECT a2.*, T.* FROM A a1, A a2, T");
    ASSERT_EQ(p.error, "");
    TORXExprToken* items = p.Root()->Item(2);
    // Three columns of A for a2.* and two of T for T.* make five items, in the order in which the
    // wildcards were written. The first three must belong to the second source, not to a1,
    // although both have the same columns.
    ASSERT_EQ(items->Count(), 5);
    for (std::int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(items->Item(i)->Item(0)->Binding, FromSource(p.Root(), 1));
    EXPECT_EQ(items->Item(3)->Item(0)->Name, "x");
    EXPECT_EQ(items->Item(4)->Item(0)->Binding, FromSource(p.Root(), 2));
}

TEST(ValidaterColumnTest, DerivedTableColumns) {
    TPrepared p = Prepare("SELECT d.total FROM (SELECT AID AS total FROM B) d");
    ASSERT_EQ(p.error, "");
    TORXExprToken* reference = FirstNamed(p.Root(), tkColumnReference, "total");
    // The outer name is bound to the derived table as a source, not to B inside it, and takes its
    // type from AID, the column behind the alias.
    EXPECT_EQ(reference->Binding, FromSource(p.Root(), 0));
    EXPECT_EQ(reference->DataType, 6);
}

TEST(ValidaterColumnTest, UnknownNames) {
    // A qualifier no source answers: the kind text of a column.
    TPrepared p = Prepare("SELECT ID FROM A WHERE Z.ID = 1");
    EXPECT_EQ(p.error, "Expected column name expression but instead found \"Z\".\"ID\"");
    // An unqualified name no source has goes to the first source's table,
    // whose catalog reports it.
    p = Prepare("SELECT Nope FROM B, A");
    EXPECT_EQ(p.error, "The column Nope does not exist in the table B");
    p = Prepare("SELECT ID FROM Missing");
    EXPECT_EQ(p.error, "The table Missing does not exist");
}

TEST(ValidaterColumnTest, DefaultTableAndCollations) {
    // A cursor filter: unqualified names belong to the cursor's table.
    TStubCompiledExpr filter(Catalog(), TStubTextKind::Expression);
    filter.DefaultTable = "B";
    filter.ExpectedType = 4;
    filter.FilterCondition = true;
    ASSERT_EQ(filter.PrepareText("AID = 1 AND Amount > 2"), "");
    TORXExprToken* aid = filter.Root()->Left()->Left();
    EXPECT_EQ(aid->Kind, tkColumnReference);
    // There is no FROM clause, so there is no source to bind to; the reference is described by its
    // ordinal and type alone. AID is the second column of B, hence ordinal 1.
    EXPECT_EQ(aid->Binding, nullptr);
    EXPECT_EQ(aid->Ordinal, 1);
    EXPECT_EQ(aid->DataType, 6);
    EXPECT_EQ(filter.PrepareText("Nope = 1"), "The column Nope does not exist in the table B");

    TPrepared p = Prepare("SELECT ID FROM A WHERE Name COLLATE ANSI_CI = 'x'");
    ASSERT_EQ(p.error, "");
    TORXExprToken* name = FirstNamed(p.Root(), tkColumnReference, "Name");
    EXPECT_TRUE(name->IsCaseInsensitive());
    // The mask keeps the low 20 bits, so whatever is set above them does not affect this
    // comparison.
    EXPECT_EQ(name->Collation & 0xFFFFF, 0);
    p = Prepare("SELECT ID FROM A WHERE Name COLLATE XYZ = 'x'");
    EXPECT_EQ(p.error, "The collation XYZ does not exist");
}

TEST(ValidaterColumnTest, ErrorsPointAtTheName) {
    TStubCompiledExpr expr(Catalog());
    expr.SetText("SELECT ID\nFROM A WHERE Z.ID = 1");
    try {
        expr.Prepare();
        FAIL() << "no error";
    } catch (const EORXException& e) {
        EXPECT_EQ(e.ErrorCode(), 700);
        // Line and column restart after the line break: in the second line Z stands in column 14.
        // The position is that of the qualifier, where the name begins.
        EXPECT_EQ(e.ErrorLine(), 2);
        EXPECT_EQ(e.ErrorColumn(), 14);
    }
    // A failed Prepare must not leave the expression looking usable.
    EXPECT_FALSE(expr.Prepared());
}

TEST(ValidaterColumnTest, CorrelatedSubqueriesAreMarkedUpTheChain) {
    TPrepared p = Prepare(
        "SELECT ID FROM A WHERE EXISTS (SELECT * FROM B WHERE EXISTS "
        "(SELECT * FROM T WHERE T.x = A.ID)) AND ID IN (SELECT AID FROM B)");
    ASSERT_EQ(p.error, "");
    std::vector<TORXExprToken*> queries = FindAll(p.Root(), tkQuery);
    ASSERT_EQ(queries.size(), 4u);
    // In text order these are the outer query, the EXISTS on B, the EXISTS on T inside it, and the
    // IN query. The reference to A.ID stands in the third, yet the second is marked too, because
    // its result also changes with the outer row. The IN query uses its own columns and stays a
    // plain sub-query.
    EXPECT_EQ(queries[0]->Code, 0);
    EXPECT_EQ(queries[1]->Code, clCorrelatedSubquery);
    EXPECT_EQ(queries[2]->Code, clCorrelatedSubquery);
    EXPECT_EQ(queries[3]->Code, clSubquery);
    TORXExprToken* outer = nullptr;
    for (TORXExprToken* reference : FindAll(p.Root(), tkColumnReference))
        if (reference->SchemaName == "A") outer = reference;
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->Binding, FromSource(queries[0], 0));
}

TEST(ValidaterColumnTest, DerivedTablesDoNotSeeOuterNames) {
    // A stands first in the same FROM clause and has an ID, but the inner query is checked against
    // its own source T alone, so the name is reported as missing there.
    TPrepared p = Prepare("SELECT ID FROM A, (SELECT x FROM T WHERE x = ID) d");
    EXPECT_EQ(p.error, "The column ID does not exist in the table T");
}

TEST(ValidaterColumnTest, DeepestAcceptedNestingIsWalked) {
    // As deep as the parser accepts: operator chains and parentheses.
    std::string chain = "SELECT ID FROM A WHERE ID = 0";
    // Adds 900 operators to one condition. The recursive passes over the tree, including FindAll
    // in these tests, must reach its end without running out of stack.
    for (int i = 0; i < 900; ++i) chain += " + ID";
    TPrepared p = Prepare(chain);
    EXPECT_EQ(p.error, "");
    std::string nested = "SELECT ID FROM A WHERE " + std::string(900, '(') + "ID = ?" +
                         std::string(900, ')');
    p = Prepare(nested);
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(Markers(p), (std::vector<std::string>{"Parameter1/0/165"}));
}

// ---- dynamic parameters (numbered by their places in the text) ----------------------------------

TEST(ValidaterParameterTest, MarkersAreNumberedInTextOrder) {
    struct Case {
        const char* text;
        std::vector<std::string> markers;
    };
    // The cases are chosen so that checking order and text order differ. In the second, numbering
    // on sight would make the ON marker the first parameter; the expected list gives that place to
    // the marker in the select list.
    const Case cases[] = {
        {"SELECT ID FROM A WHERE ID = ? AND Name = ?", {"Parameter1/0/165", "Parameter2/1/165"}},
        // The ON condition is checked before the select list.
        {"SELECT (SELECT a FROM U WHERE b = ?) FROM T JOIN U u2 ON u2.a = ?",
         {"Parameter1/0/165", "Parameter2/1/165"}},
        // A derived table is checked before the ON conditions.
        {"SELECT a FROM U JOIN T ON T.x = ?, (SELECT x FROM T WHERE y = ?) d WHERE d.x = ?",
         {"Parameter1/0/165", "Parameter2/1/165", "Parameter3/2/165"}},
        // A sub-query's marker belongs to the outermost query's list.
        {"SELECT ID FROM A WHERE ID = ? AND ID = (SELECT AID FROM B WHERE Amount = ?) AND Name = ?",
         {"Parameter1/0/165", "Parameter2/1/165", "Parameter3/2/165"}},
        {"SELECT ID FROM A WHERE ID = ? RANGE ? TO ?",
         {"Parameter1/0/165", "Parameter2/1/165", "Parameter3/2/165"}},
        // The operand of CASE ? WHEN is copied into each condition: the
        // copies are one marker of the text and share its definition.
        {"SELECT ID FROM A WHERE ID = CASE ? WHEN 1 THEN 2 WHEN 3 THEN 4 END AND Name = ?",
         {"Parameter1/0/165", "Parameter1/0/165", "Parameter2/1/165"}},
        // INTO targets are output parameters.
        {"SELECT ID, Name INTO ?, ? FROM A JOIN B ON B.AID = ? WHERE A.ID = ?",
         {"Parameter1/0/169", "Parameter2/1/169", "Parameter3/2/165", "Parameter4/3/165"}},
    };
    for (const Case& c : cases) {
        TPrepared p = Prepare(c.text);
        ASSERT_EQ(p.error, "") << c.text;
        EXPECT_EQ(Markers(p), c.markers) << c.text;
        // The statement's parameter list holds them in the same order.
        std::vector<std::string> distinct = c.markers;
        // std::unique drops neighbouring repeats only, which is enough because copies of one
        // marker stand side by side after the sort. For the CASE text the three entries become
        // two, the number of definitions that the list should hold.
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        TORXExprToken* list = p.Root()->Item(0);
        ASSERT_EQ(list->Count(), static_cast<std::int32_t>(distinct.size())) << c.text;
        for (std::int32_t i = 0; i < list->Count(); ++i) {
            EXPECT_EQ(list->Item(i)->Kind, tkDynamicParameter);
            EXPECT_EQ(list->Item(i)->Ordinal, i);
            EXPECT_EQ(list->Item(i)->Name, "Parameter" + std::to_string(i + 1));
        }
        // The next free number is one above the count of definitions, not of marker nodes: the
        // CASE text has three nodes but leaves 3 here.
        EXPECT_EQ(p.expr->Validater().NextParameterNumber,
                  static_cast<std::int32_t>(distinct.size()) + 1);
    }
}

TEST(ValidaterParameterTest, DataManipulationStatements) {
    // INSERT ... VALUES markers are INOUT parameters; a missing column list
    // becomes every column of the table.
    TPrepared p = Prepare("INSERT INTO A VALUES (?, 'x', ?)");
    ASSERT_EQ(p.error, "");
    // The constant 'x' takes no number, so the marker for the third column, Flag, is the second
    // parameter.
    EXPECT_EQ(Markers(p), (std::vector<std::string>{"Parameter1/0/166", "Parameter2/1/166"}));
    TORXExprToken* query = p.Root()->Item(0);
    ASSERT_EQ(query->Item(2)->Count(), 3);
    EXPECT_EQ(query->Item(2)->Item(2)->Name, "Flag");
    EXPECT_EQ(query->Item(2)->Item(2)->Binding, FromSource(query, 0));

    // The source query's markers belong to the statement's own query node.
    p = Prepare("INSERT INTO A (ID, Name) SELECT AID, 'x' FROM B WHERE AID = ?");
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(Markers(p), (std::vector<std::string>{"Parameter1/0/165"}));
    // The single marker is listed on the INSERT's query node, although it is written inside the
    // source query, which is child 4 of that node.
    EXPECT_EQ(p.Root()->Item(0)->Item(0)->Count(), 1);
    EXPECT_EQ(p.Root()->Item(0)->Item(4)->Code, clSubquery);

    // x.AID is found through the alias and the bare ID through the same target, so both forms of
    // name work in one condition. Unlike INSERT values, the assigned marker is a plain input
    // parameter.
    p = Prepare("UPDATE B x SET Amount = ? WHERE x.AID = ? AND ID = ?");
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(Markers(p), (std::vector<std::string>{"Parameter1/0/165", "Parameter2/1/165",
                                                    "Parameter3/2/165"}));
    EXPECT_EQ(FirstNamed(p.Root(), tkColumnReference, "Amount")->Binding,
              FromSource(p.Root()->Item(0), 0));

    p = Prepare("DELETE FROM B WHERE Nope = ?");
    EXPECT_EQ(p.error, "The column Nope does not exist in the table B");
    // The table was found and taken before the column failed, and it is given back without the
    // test calling ReleaseReferences.
    EXPECT_EQ(p.expr->Acquired, (std::vector<std::string>{"B"}));
    EXPECT_EQ(p.expr->Released, (std::vector<std::string>{"B"}));
}

TEST(ValidaterColumnTest, DefinitionQueries) {
    // The query of CREATE TABLE ... AS sits in its holder and gets the
    // second pass by table name.
    TPrepared p = Prepare("CREATE TABLE N (k, m) AS SELECT a1.ID, A.Name FROM A a1, A a2 WITH DATA",
                          TStubTextKind::Statement, pfCatalogStatement);
    ASSERT_EQ(p.error, "");
    std::vector<TORXExprToken*> queries = FindAll(p.Root(), tkQuery);
    ASSERT_EQ(queries.size(), 1u);
    // a1.ID matches an alias at once, whereas A.Name matches no alias and is settled by table
    // name, which leads to the first of the two sources.
    EXPECT_EQ(FirstNamed(p.Root(), tkColumnReference, "Name")->Binding, FromSource(queries[0], 0));
    // The list has one entry for each use in the FROM clause, not one for each table, so the two
    // uses of A need two releases. After a success they stay held until ReleaseReferences is
    // called.
    EXPECT_EQ(p.expr->Acquired, (std::vector<std::string>{"A", "A"}));
    p.expr->ReleaseReferences();
    EXPECT_EQ(p.expr->Released, (std::vector<std::string>{"A", "A"}));

    p = Prepare("CREATE VIEW V AS SELECT Nope FROM B", TStubTextKind::Statement,
                pfCatalogStatement);
    EXPECT_EQ(p.error, "The column Nope does not exist in the table B");
    EXPECT_EQ(p.expr->Released, (std::vector<std::string>{"B"}));
}

TEST(ValidaterParameterTest, MarkerOutsideAQuery) {
    // The flag lets the parser accept the marker, but a bare expression has no query whose
    // parameter list could hold its definition, so validation refuses it.
    TPrepared p = Prepare("? + 1", TStubTextKind::Expression, pfDynamicParameters);
    EXPECT_EQ(p.error,
              "Invalid expression ? found, the referenced dynamic parameter does not exist");
}

// ---- procedures -------------------------------------------------------------------------------

constexpr TORXParseFlags kProcedureWithQueries =
    pfProcedureBody | pfQueryExpressions | pfTableQualifier;

TEST(ValidaterProcedureTest, VariablesAndParametersShadowColumns) {
    // B has columns ID and Amount as well, so each bare name could mean two things. The
    // declaration wins for both, AID has no rival and stays a column, and B.Amount shows how the
    // hidden column can still be reached.
    TPrepared p = Prepare(
        "PROCEDURE Q(IN Amount INTEGER) BEGIN DECLARE ID INTEGER; DECLARE n INTEGER; "
        "SET n = (SELECT MAX(AID) FROM B WHERE AID = ID AND B.Amount = Amount); END",
        TStubTextKind::Procedure, kProcedureWithQueries);
    ASSERT_EQ(p.error, "");
    TORXExprToken* id = FirstNamed(p.Root(), tkVariableReference, "ID");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->Binding->Kind, tkVariable);
    EXPECT_EQ(FirstNamed(p.Root(), tkColumnReference, "AID")->Binding->Name, "B");
    TORXExprToken* amount = FirstNamed(p.Root(), tkParameterReference, "Amount");
    ASSERT_NE(amount, nullptr);
    // In a routine, child 0 of the root is the parameter list, so the reference must lead to the
    // declared parameter itself and not to a copy.
    EXPECT_EQ(amount->Binding, p.Root()->Item(0)->Item(0));
    // The qualified one is the column.
    EXPECT_NE(FirstNamed(p.Root(), tkColumnReference, "Amount"), nullptr);
}

TEST(ValidaterProcedureTest, InnerBlocksSeeOuterDeclarations) {
    TPrepared p = Prepare(
        "PROCEDURE Q() BEGIN DECLARE v INTEGER; DECLARE arr INTEGER ARRAY[3]; "
        "BEGIN DECLARE w INTEGER; SET w = v + arr[1]; END; END",
        TStubTextKind::Procedure);
    ASSERT_EQ(p.error, "");
    // Both names are declared one block further out, so finding them as variable and array element
    // shows that the search goes on past the inner block, which declares only w.
    EXPECT_NE(FirstNamed(p.Root(), tkVariableReference, "v"), nullptr);
    EXPECT_NE(FirstNamed(p.Root(), tkArrayElement, "arr"), nullptr);
}

TEST(ValidaterProcedureTest, NameErrors) {
    struct Case {
        const char* body;
        const char* error;
    };
    // The wording depends on where the name stands. An unknown name used as a value could be
    // several things, so the message lists the kinds allowed; an INTO target, a cursor or a
    // statement can be one thing only and is named as missing.
    const Case cases[] = {
        {"DECLARE n INTEGER; SET n = Nope;",
         "Expected array variable name, array variable element name, or variable name "
         "expression but instead found \"Nope\""},
        {"DECLARE c CURSOR FOR s; FETCH FROM c INTO nope;",
         "Invalid expression nope found, the referenced variable does not exist"},
        {"OPEN c;", "Invalid expression c found, the referenced cursor does not exist"},
        {"PREPARE s FROM 'SELECT 1';",
         "Invalid expression s found, the referenced statement does not exist"},
    };
    for (const Case& c : cases) {
        TPrepared p = Prepare(std::string("PROCEDURE Q() BEGIN ") + c.body + " END",
                              TStubTextKind::Procedure);
        EXPECT_EQ(p.error, c.error) << c.body;
    }
}

TEST(ValidaterProcedureTest, FetchPositionIsASignedIntegerConstant) {
    const std::string head = "PROCEDURE Q() BEGIN DECLARE c CURSOR FOR s; DECLARE n INTEGER; ";
    // Kind is checked before type: n and -n are refused as not being constants, while -1.5 passes
    // as a constant and then fails as a non-integer. A minus before a number counts as part of the
    // constant, which is why -2 is accepted.
    const struct {
        const char* fetch;
        const char* error;
    } cases[] = {
        {"FETCH RELATIVE -2 FROM c INTO n;", ""},
        {"FETCH ABSOLUTE -1 FROM c INTO n;", ""},
        {"FETCH ABSOLUTE n FROM c INTO n;", "Expected constant value expression but instead found \"n\""},
        {"FETCH RELATIVE -n FROM c INTO n;", "Expected constant value expression but instead found - \"n\""},
        {"FETCH RELATIVE -1.5 FROM c INTO n;",
         "Expected SmallInt, Integer, or BigInt expression but instead found -1.5"},
    };
    for (const auto& c : cases) {
        TPrepared p = Prepare(head + c.fetch + " END", TStubTextKind::Procedure);
        EXPECT_EQ(p.error, c.error) << c.fetch;
    }
}

TEST(ValidaterProcedureTest, CursorsAndStatementsBindToTheirDeclarations) {
    TPrepared p = Prepare(
        "PROCEDURE Q() BEGIN DECLARE c CURSOR FOR s; DECLARE t STATEMENT; "
        "PREPARE s FROM 'SELECT * FROM A'; OPEN c; PREPARE t FROM 'SELECT 1'; CLOSE c; END",
        TStubTextKind::Procedure);
    ASSERT_EQ(p.error, "");
    std::vector<TORXExprToken*> cursors = FindAll(p.Root(), tkCursorName);
    // The two are those in OPEN and CLOSE; the name inside DECLARE is not a node of this kind and
    // does not add a third.
    ASSERT_EQ(cursors.size(), 2u);
    EXPECT_EQ(cursors[0]->Binding->Kind, tkCursorDeclaration);
    EXPECT_EQ(cursors[1]->Binding, cursors[0]->Binding);
    std::vector<TORXExprToken*> statements = FindAll(p.Root(), tkStatementReference);
    ASSERT_EQ(statements.size(), 2u);
    // s has no STATEMENT declaration of its own. It exists because a cursor was declared for it,
    // so PREPARE s is bound to child 1 of that cursor declaration, while t is bound to its
    // separate declaration.
    EXPECT_EQ(statements[0]->Binding, cursors[0]->Binding->Item(1));
    EXPECT_EQ(statements[1]->Binding->Kind, tkStatementName);
    EXPECT_EQ(statements[1]->Binding->Name, "t");
}

TEST(ValidaterProcedureTest, Labels) {
    // A jump without a label goes to the nearest loop or labelled block. In the last case the bare
    // BEGIN is passed over and the loop around it is chosen, and a lone LEAVE directly in the
    // procedure's unlabelled block finds no target. A LEAVE may end a labelled block, but an
    // ITERATE needs a loop.
    struct Case {
        const char* body;
        const char* error;        // empty: accepted
        std::uint8_t targetKind;  // kind of the ITERATE/LEAVE's target
    };
    // (The builder writes no text for a procedural statement; the tests
    // compare the reasons.)
    const Case cases[] = {
        {"l1: BEGIN LEAVE; END;", "", tkBlock},
        {"l1: BEGIN LEAVE l1; END;", "", tkBlock},
        {"l1: BEGIN ITERATE; END;",
         "ITERATE not allowed in non-looping statement block", 0},
        {"l1: BEGIN ITERATE l1; END;", "ITERATE not allowed in non-looping statement block", 0},
        {"LOOP LEAVE; END LOOP;", "", tkProceduralStatement},
        {"l1: LOOP l2: BEGIN ITERATE l1; END; END LOOP;", "", tkProceduralStatement},
        {"l1: WHILE 1 = 1 DO l2: BEGIN LEAVE l1; END; END WHILE;", "", tkProceduralStatement},
        {"l1: LOOP LEAVE l2; END LOOP;",
         "the referenced label does not exist", 0},
        {"LEAVE;", "ITERATE or LEAVE not allowed outside of block", 0},
        {"l1: LOOP BEGIN LEAVE; END; END LOOP;", "", tkProceduralStatement},
    };
    for (const Case& c : cases) {
        TPrepared p = Prepare(std::string("PROCEDURE Q() BEGIN ") + c.body + " END",
                              TStubTextKind::Procedure);
        if (c.error[0] != '\0') {
            EXPECT_EQ(p.error.rfind("Invalid expression ", 0), 0u) << c.body;
            EXPECT_TRUE(p.error.ends_with(std::string(" found, ") + c.error)) << p.error;
            continue;
        }
        EXPECT_EQ(p.error, "") << c.body;
        std::vector<TORXExprToken*> jumps = FindAll(p.Root(), tkProceduralStatement);
        const TORXExprToken* jump = nullptr;
        // Loops are procedural statements too, so the jump has to be picked out by its code. Each
        // body holds one jump, so keeping the last match is enough.
        for (TORXExprToken* s : jumps)
            if (s->Code == psLeave || s->Code == psIterate) jump = s;
        ASSERT_NE(jump, nullptr) << c.body;
        ASSERT_NE(jump->Binding, nullptr) << c.body;
        EXPECT_EQ(jump->Binding->Kind, c.targetKind) << c.body;
    }
}

// ---- triggers ------------------------------------------------------------------------------------

TEST(ValidaterTriggerTest, RowReferencesFollowTheOperation) {
    // The stub's default operation is ALL: both rows exist.
    TPrepared p{std::make_unique<TStubCompiledExpr>(Catalog(), TStubTextKind::Trigger), {}};
    p.expr->TriggerTable = "B";
    p.error = p.expr->PrepareText(
        "TRIGGER tr BEGIN DECLARE v INTEGER; SET v = NewRow.ID + OldRow.AID; END");
    ASSERT_EQ(p.error, "");
    std::vector<TORXExprToken*> rows = FindAll(p.Root(), tkRowColumnReference);
    ASSERT_EQ(rows.size(), 2u);
    // Child 1 of the trigger node holds the rows, the old one at 0 and the new one at 1. The text
    // uses NewRow first, so the indexes here run the other way.
    EXPECT_EQ(rows[0]->Binding, p.Root()->Item(1)->Item(1));
    EXPECT_EQ(rows[1]->Binding, p.Root()->Item(1)->Item(0));
    EXPECT_EQ(rows[1]->Ordinal, 1);

    // On INSERT there is no old row.
    TStubCompiledExpr insert(Catalog(), TStubTextKind::Trigger);
    insert.TriggerTable = "B";
    // Has to be set before PrepareText, since it decides which rows exist while the body is
    // resolved. NewRow.ID is still accepted, so the error names OldRow alone.
    insert.TriggerAction = 1;
    EXPECT_EQ(insert.PrepareText(
                  "TRIGGER tr BEGIN DECLARE v INTEGER; SET v = NewRow.ID + OldRow.AID; END"),
              "Invalid expression \"OldRow\".\"AID\" found, the column reference must be "
              "prefaced with a row identifier");
}

TEST(ValidaterTriggerTest, RetryGoesToTheOutermostBlock) {
    TPrepared p = Prepare("TRIGGER tr BEGIN BEGIN RETRY; END; END", TStubTextKind::Trigger,
                          TORXExprParser::pfErrorTriggerBody);
    ASSERT_EQ(p.error, "");
    std::vector<TORXExprToken*> statements = FindAll(p.Root(), tkProceduralStatement);
    ASSERT_EQ(statements.size(), 1u);
    EXPECT_EQ(statements[0]->Code, psRetry);
    // RETRY is written in the inner block but is bound to child 5 of the trigger, the body as a
    // whole, so a retry starts from the outermost block.
    EXPECT_EQ(statements[0]->Binding, p.Root()->Item(5));
}

TEST(ValidaterTriggerTest, TriggerStatementsBindTheirOwnRows) {
    TPrepared p = Prepare(
        "CREATE TRIGGER tr BEFORE DELETE ON B BEGIN DECLARE v INTEGER; SET v = OldRow.Amount; "
        "END",
        TStubTextKind::Statement, pfCatalogStatement);
    ASSERT_EQ(p.error, "");
    TORXExprToken* row = FirstNamed(p.Root(), tkRowColumnReference, "Amount");
    ASSERT_NE(row, nullptr);
    // In a CREATE TRIGGER statement the trigger node sits one level below the root, which adds an
    // Item(0) to the path. The timing, operation and table come from the statement itself, so
    // nothing has to be set on the expression.
    EXPECT_EQ(row->Binding, p.Root()->Item(0)->Item(1)->Item(0));
    EXPECT_EQ(row->DataType, 9);
    EXPECT_EQ(row->Ordinal, 2);

    p = Prepare("CREATE TRIGGER tr AFTER DELETE ON B BEGIN DECLARE v INTEGER; SET v = NewRow.ID; END",
                TStubTextKind::Statement, pfCatalogStatement);
    EXPECT_EQ(p.error,
              "Invalid expression \"NewRow\".\"ID\" found, the column reference must be prefaced "
              "with a row identifier");
    // An unqualified name in a trigger names no row either.
    p = Prepare("CREATE TRIGGER tr AFTER ALL ON B BEGIN DECLARE v INTEGER; SET v = AID; END",
                TStubTextKind::Statement, pfCatalogStatement);
    EXPECT_EQ(p.error,
              "Invalid expression \"AID\" found, the column reference must be prefaced with a "
              "row identifier");
}

TEST(StubCatalogTest, RoutineParametersAndTextIndexes) {
    TStubCompiledExpr expr(Catalog());
    // The lower-case "p" finds the procedure P, so the lookup ignores case. The returned token
    // belongs to the caller, which is why the results are held in unique_ptr.
    std::unique_ptr<TORXExprToken> p2(expr.GetProcedureParam("p", 1));
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(p2->Kind, tkParameter);
    EXPECT_EQ(p2->Name, "p2");
    EXPECT_EQ(p2->Code, clOutParameter);
    EXPECT_EQ(p2->DataType, 6);
    // Indexes count from 0 and P has two parameters, so 2 is just past the end. Both that and an
    // unknown procedure give null rather than an error.
    EXPECT_EQ(expr.GetProcedureParam("P", 2), nullptr);
    EXPECT_EQ(expr.GetProcedureParam("Missing", 0), nullptr);
    std::unique_ptr<TORXExprToken> v(expr.GetFunctionParam("F", 0));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Name, "v");

    ASSERT_EQ(expr.PrepareText("SELECT a FROM U WHERE c = 'x' AND b = 1"), "");
    TORXExprValidater& validater = expr.Validater();
    validater.SetSource(&expr);
    // Column c differs from b in the last flag of its catalog entry. The references have to be
    // bound by a successful Prepare first, since the lookup needs the table behind them.
    EXPECT_TRUE(validater.IsTextIndexedColumn(FirstNamed(expr.Root(), tkColumnReference, "c")));
    EXPECT_FALSE(validater.IsTextIndexedColumn(FirstNamed(expr.Root(), tkColumnReference, "b")));
}

// ---- releasing references ------------------------------------------------------------------------

TEST(ValidaterReleaseTest, AFailedCheckGivesBackEveryReference) {
    TPrepared p = Prepare("SELECT ID FROM A, (SELECT AID FROM B) d, T WHERE Nope = 1");
    EXPECT_EQ(p.error, "The column Nope does not exist in the table A");
    std::vector<std::string> acquired = p.expr->Acquired;
    std::vector<std::string> released = p.expr->Released;
    // The derived table d is counted as a reference of its own besides B, which it reads from. The
    // four are taken before the WHERE clause fails, so the failure happens with everything held.
    EXPECT_EQ(acquired, (std::vector<std::string>{"A", "B", "d", "T"}));
    // Both lists are sorted because the rule is that the same references come back, not that they
    // come back in a given order. Sorting keeps repeats, so a double release would still show.
    std::sort(acquired.begin(), acquired.end());
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, acquired);
}

TEST(ValidaterReleaseTest, RoutinesReleaseCallsAndUses) {
    TPrepared p = Prepare(
        "SCRIPT () BEGIN DECLARE v INTEGER; USE Other; CALL P(1, v); "
        "IF v = 1 THEN CALL P(2, v); END IF; END",
        TStubTextKind::Script);
    ASSERT_EQ(p.error, "");
    // Each CALL takes its own reference, including the one inside IF, so releasing has to reach
    // nested statements as well.
    EXPECT_EQ(p.expr->Acquired, (std::vector<std::string>{"P", "P"}));
    EXPECT_EQ(p.expr->ProceduresReferenced, (std::vector<std::string>{"P", "P"}));
    EXPECT_EQ(p.expr->DatabasesUsed, (std::vector<std::string>{"Other"}));
    p.expr->ReleaseReferences();
    EXPECT_EQ(p.expr->Released, (std::vector<std::string>{"P", "P"}));
    // The stub appends an "end" entry when a USE is undone, so the list shows that the database
    // was in use until the release and was given up once.
    EXPECT_EQ(p.expr->DatabasesUsed, (std::vector<std::string>{"Other", "end Other"}));
}

}  // namespace
}  // namespace halvo::test
