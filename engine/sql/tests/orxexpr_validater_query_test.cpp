// The query checks of the validater against the stub catalog: where
// conditions go, how joins are turned round, select items, grouping,
// ordering, set operations and every message at its node.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "orxerror.h"
#include "orxexpr_test_support.h"
#include "orxexpr_validater.h"
#include "stub_catalog.h"

namespace halvo::test {
namespace {

// Feeds SELECT statements to the validater and compares the token tree, the text written from it
// or the error with the expected values. Check prepares one statement over the shared catalog and
// returns a TChecked that holds both the expression and its error, so a test looks at the error
// before it walks the tree. The tests then read fixed slots: under the root, 0 holds parameters, 2
// the select list, 6 the FROM sources, 7 the WHERE conditions and 11 the ORDER BY items; under a
// source, 1 holds its own conditions and 2 its join entries. Several tests also validate the
// written text a second time and expect it unchanged.
const TStubCatalog& Catalog() {
    // The lambda runs on the first call and the result lives until the program ends, so the
    // expressions of all checks can work over the same tables and the returned reference does not
    // dangle.
    static const TStubCatalog catalog = [] {
        TStubCatalog c;
        // The number after a column name is its data type, and for text columns the third value is
        // the length: c with 20 comes back with Length 20. The sizes are picked for the length
        // tests, so changing Big, Bin, Short or Mid changes their results. Some queries name
        // columns without a table, such as Mid and c over W and U, and rely on those names being
        // unique among the joined tables.
        c.Tables = {
            {"T", {{"x", 6}, {"y", 6}}},
            {"U", {{"a", 6}, {"b", 6}, {"c", 1, 0, 20}}},
            {"A", {{"ID", 6}, {"Name", 1, 0, 40}, {"Flag", 4}}},
            {"B", {{"ID", 6}, {"AID", 6}, {"Amount", 9, 0, 12, 2}}},
            {"C", {{"ID", 6}, {"BID", 6}}},
            {"emp", {{"id", 6}, {"name", 1, 0, 20}, {"dept", 1, 0, 10}, {"salary", 6}}},
            {"dept", {{"code", 1, 0, 10}, {"dname", 1, 0, 20}}},
            {"W", {{"Big", 1, 0, 2000}, {"Bin", 2, 0, 3000}, {"Short", 1, 0, 0}, {"Doc", 3, 0},
                   {"Wide", 7}, {"Mid", 1, 0, 600}}},
        };
        return c;
    }();
    return catalog;
}

// Owns the expression and with it the token tree. Pointers obtained through Root or Source are
// valid as long as this object keeps that expression; assigning a new result to the same variable
// destroys the old tree, so a test must fetch its pointers again afterwards.
struct TChecked {
    std::unique_ptr<TStubCompiledExpr> expr;
    std::string error;  // "line:column message", empty when accepted
    TORXExprToken* Root() const { return expr->Root(); }
    // With a null node the whole statement is written; the tests pass a node instead when they
    // want the text of one condition.
    std::string Text() const { return expr->BuildText(nullptr, false, false, false); }
};

// Validates one statement and turns a refusal into text, so tests can compare accepted and refused
// statements in the same way. The expression is returned in both cases, but after an error its
// tree may be half checked, which is why callers assert an empty error first.
TChecked Check(const std::string& text) {
    TChecked c{std::make_unique<TStubCompiledExpr>(Catalog()), {}};
    c.expr->SetText(text);
    try {
        // Parsing and checking errors are expected as EORXException. An exception of another type
        // is not caught here and makes the running test fail.
        c.expr->Prepare();
    } catch (const EORXException& e) {
        // Joins position and message into one string, so a single comparison covers both: a fault
        // at column 36 of the first line starts with "1:36 ".
        c.error = std::to_string(e.ErrorLine()) + ':' + std::to_string(e.ErrorColumn()) + ' ' +
                  TTestSource::InnerMessage(e.ErrorMessage());
    }
    return c;
}

// The index counts the sources in the order validation left them, which can differ from the
// written order: after a right outer join is turned round, index 0 is the table that stood on the
// right. The statement must have been accepted, since nothing here tests for a missing node.
TORXExprToken* Source(const TChecked& c, std::int32_t index) {
    return c.Root()->Item(6)->Item(index);
}

// Where the checks left each condition: the FROM sources in their order,
// each with its own conditions in braces and its join entries in brackets
// (kind, target and ON), then the WHERE conditions.
std::string Placement(const TChecked& c) {
    // The walk below uses const tokens while BuildText takes a plain pointer, hence the cast.
    const auto text = [&](const TORXExprToken* node) {
        return c.expr->BuildText(const_cast<TORXExprToken*>(node), false, false, false);
    };
    // Codes other than the three named print as inner, so a further join kind needs its own case
    // here before a test can tell it apart.
    const auto kind = [](std::uint8_t code) {
        switch (code) {
            case clCommaJoin: return "comma";
            case clLeftOuterJoin: return "left";
            case clRightOuterJoin: return "right";
            default: return "inner";
        }
    };
    std::string out;
    const TORXExprToken* from = c.Root()->Item(6);
    for (std::int32_t i = 0; i < from->Count(); ++i) {
        const TORXExprToken* source = from->Item(i);
        if (!out.empty()) out += ' ';
        out += source->Alias.empty() ? source->Name : source->Alias;
        // A source without conditions may have no list or an empty one; both print no braces, so
        // the expected strings do not depend on which it is.
        const TORXExprToken* conditions = source->Item(1);
        if (conditions != nullptr && conditions->Count() > 0) {
            out += '{';
            for (std::int32_t k = 0; k < conditions->Count(); ++k)
                out += (k > 0 ? "; " : "") + text(conditions->Item(k));
            out += '}';
        }
        const TORXExprToken* joins = source->Item(2);
        for (std::int32_t j = 0; joins != nullptr && j < joins->Count(); ++j) {
            const TORXExprToken* entry = joins->Item(j);
            // The target is printed by its table name, while the source itself is printed by its
            // alias when it has one. An entry without conditions ends right after the name, as in
            // [comma U]; otherwise a colon opens the ON and AND separates its parts.
            out += std::string("[") + kind(entry->Code) + ' ' + entry->Target->Name;
            for (std::int32_t k = 0; k < entry->Count(); ++k) out += (k > 0 ? " AND " : ": ") + text(entry->Item(k));
            out += ']';
        }
    }
    // The root can end before the WHERE slot, so the count is tested before slot 7 is read. A list
    // that was emptied because its conditions moved away prints no WHERE either.
    const TORXExprToken* where = c.Root()->Count() > 7 ? c.Root()->Item(7) : nullptr;
    for (std::int32_t k = 0; where != nullptr && k < where->Count(); ++k)
        out += (k > 0 ? "; " : " WHERE ") + text(where->Item(k));
    return out;
}

// A statement and the placement Placement writes for it.
struct TPlacementCase {
    const char* text;
    const char* placement;
};

// The statement validates, its sources and conditions are placed as the
// case says, and its written text validates to the same text again.
void ExpectPlacement(const TPlacementCase& test) {
    TChecked c = Check(test.text);
    // A failed ASSERT returns from this helper alone, so the caller's loop goes on with the next
    // case. It also keeps Placement from walking the tree of a refused statement.
    ASSERT_EQ(c.error, "") << test.text;
    EXPECT_EQ(Placement(c), test.placement) << test.text;
    TChecked again = Check(c.Text());
    ASSERT_EQ(again.error, "") << c.Text();
    EXPECT_EQ(again.Text(), c.Text()) << test.text;
}

// ---- where conditions go -------------------------------------------------------------------

// A condition that reads two sources, through any operator, predicate or
// function, stays where both are joined; a conjunction is split first and
// each part goes where it can.
TEST(QueryCheckTest, ConditionsOverTwoSourcesStayWhereBothAreJoined) {
    // What counts is which sources a condition reads, not whether they affect its value: U.a * 0 +
    // T.x = 9 still reads U and stays in the WHERE. In the second case both parts of the ON read
    // one source each, so both move and the inner join is left as a comma join, giving the same
    // placement as the first case.
    const TPlacementCase cases[] = {
        {"SELECT T.x FROM T, U WHERE U.a > 0 AND T.x = 9",
         "T{\"T\".\"x\" = 9}[comma U] U{\"U\".\"a\" > 0}"},
        {"SELECT T.x FROM T INNER JOIN U ON T.x = 9 AND U.a > 0",
         "T{\"T\".\"x\" = 9}[comma U] U{\"U\".\"a\" > 0}"},
        {"SELECT T.x FROM T, U WHERE U.a * 0 + T.x = 9",
         "T[comma U] U WHERE \"U\".\"a\" * 0 + \"T\".\"x\" = 9"},
        {"SELECT T.x FROM T, U WHERE (T.x <= U.a) IS NULL",
         "T[comma U] U WHERE (\"T\".\"x\" <= \"U\".\"a\") IS NULL"},
        {"SELECT T.x FROM T, U WHERE U.a > 0 AND (T.x = 9 OR U.a = 5)",
         "T[comma U] U{\"U\".\"a\" > 0} WHERE (\"T\".\"x\" = 9 OR \"U\".\"a\" = 5)"},
        {"SELECT T.x FROM T INNER JOIN U ON COALESCE(U.a, T.x) = 9 AND T.y = U.b",
         "T[inner U: COALESCE(\"U\".\"a\", \"T\".\"x\") = 9 AND \"T\".\"y\" = \"U\".\"b\"] U"},
        {"SELECT T.x FROM T, U WHERE NOT (T.x IN (1, 2)) AND T.y = U.a",
         "T{NOT (\"T\".\"x\" IN (1, 2))}[comma U] U WHERE \"T\".\"y\" = \"U\".\"a\""},
    };
    for (const TPlacementCase& test : cases) ExpectPlacement(test);
}

// Every source is joined once, by its own ON, with the comma entries of its
// group: an inner join left without conditions is a comma join, a right
// outer join turned round takes the group it closes below it and leaves the
// other comma groups at the top.
TEST(QueryCheckTest, EverySourceIsJoinedOnceInItsPlace) {
    // In the third case C becomes the top source because the right outer join keeps all its rows.
    // Its ON reads B, so C is left joined to B, and A is then reached from B. That reverses the
    // inner join, so A.ID > B.AID is mirrored to B.AID < A.ID. In the first two cases the emptied
    // inner joins turn into comma joins.
    const TPlacementCase cases[] = {
        {"SELECT T.x FROM T INNER JOIN U ON U.a > 5 LEFT OUTER JOIN A ON A.ID = T.x",
         "T[left A: \"A\".\"ID\" = \"T\".\"x\"][comma U] U{\"U\".\"a\" > 5} A"},
        {"SELECT T.x FROM T, U INNER JOIN A ON T.x > 0",
         "T{\"T\".\"x\" > 0}[comma A][comma U] U A"},
        {"SELECT A.ID FROM A INNER JOIN B ON A.ID > B.AID RIGHT OUTER JOIN C ON C.BID = B.AID",
         "C[left B: \"B\".\"AID\" = \"C\".\"BID\"] B[inner A: \"B\".\"AID\" < \"A\".\"ID\"] A"},
        {"SELECT A.ID FROM A RIGHT OUTER JOIN B ON B.AID = A.ID, C",
         "B[left A: \"A\".\"ID\" = \"B\".\"AID\"][comma C] C A"},
        {"SELECT A.ID FROM T, A RIGHT OUTER JOIN B ON B.AID = A.ID, C",
         "B[left A: \"A\".\"ID\" = \"B\".\"AID\"][comma T][comma C] T C A"},
        // An inner join's conditions over one source of its group, or over
        // none, go on that source (none: the joined one), inside the group,
        // whether a RIGHT OUTER JOIN closes the group or the join is written
        // after an outer join, which nests it under the outer-joined source;
        // one over a source outside the group stays in the ON.
        {"SELECT A.ID FROM A INNER JOIN B ON A.ID > B.AID AND B.Amount > 0 RIGHT OUTER JOIN C ON "
         "C.BID = B.AID",
         "C[left B: \"B\".\"AID\" = \"C\".\"BID\"] B{\"B\".\"Amount\" > 0}[inner A: \"B\".\"AID\" < "
         "\"A\".\"ID\"] A"},
        {"SELECT A.ID FROM A INNER JOIN B ON B.AID = A.ID AND 3 IN (1, 2) RIGHT OUTER JOIN C ON C.BID = B.AID",
         "C[left B: \"B\".\"AID\" = \"C\".\"BID\"] B[inner A: \"A\".\"ID\" = \"B\".\"AID\"] "
         "A{3 IN (1, 2)}"},
        {"SELECT A.ID FROM A LEFT OUTER JOIN B ON A.ID = B.AID INNER JOIN C ON B.ID > 0 AND C.BID = B.ID",
         "A[left B: \"A\".\"ID\" = \"B\".\"AID\"] B{\"B\".\"ID\" > 0}[inner C: \"C\".\"BID\" = "
         "\"B\".\"ID\"] C"},
        {"SELECT A.ID FROM A LEFT OUTER JOIN B ON A.ID = B.AID INNER JOIN C ON C.BID = B.ID AND NOT TRUE",
         "A[left B: \"A\".\"ID\" = \"B\".\"AID\"] B[inner C: \"C\".\"BID\" = \"B\".\"ID\"] "
         "C{NOT TRUE}"},
        {"SELECT A.ID FROM A LEFT OUTER JOIN B ON A.ID = B.AID INNER JOIN C ON C.BID = B.ID AND A.ID > 0",
         "A[left B: \"A\".\"ID\" = \"B\".\"AID\"] B[inner C: \"C\".\"BID\" = \"B\".\"ID\" AND "
         "\"A\".\"ID\" > 0] C"},
        // A NOT kept over an IN list still tells which sources an ON reads.
        {"SELECT T.x FROM T, U INNER JOIN A ON NOT (T.x IN (1, 2)) AND A.ID = T.y",
         "T{NOT (\"T\".\"x\" IN (1, 2))}[inner A: \"A\".\"ID\" = \"T\".\"y\"][comma U] U A"},
    };
    for (const TPlacementCase& test : cases) ExpectPlacement(test);
}

// Checks the move at the nodes themselves: T.x = 5 must appear once on T and be gone from the
// WHERE, which keeps just the comparison of both tables.
TEST(QueryCheckTest, SingleSourceConditionsMoveOntoTheirSource) {
    TChecked c = Check("SELECT T.x FROM T, U WHERE T.x = 5 AND T.x = U.a");
    ASSERT_EQ(c.error, "");
    TORXExprToken* conditions = Source(c, 0)->Item(1);
    ASSERT_EQ(conditions->Count(), 1);
    EXPECT_EQ(c.expr->BuildText(conditions->Item(0), false, false, false), "\"T\".\"x\" = 5");
    ASSERT_EQ(c.Root()->Item(7)->Count(), 1);
    EXPECT_EQ(c.expr->BuildText(c.Root()->Item(7)->Item(0), false, false, false),
              "\"T\".\"x\" = \"U\".\"a\"");
    // No condition is derived from the other two: T.x = 5 and T.x = U.a together imply U.a = 5,
    // yet the list of U stays empty.
    EXPECT_EQ(Source(c, 1)->Item(1)->Count(), 0);
}

// Swapping the sides must mirror the operator as well: 3 < a becomes a > 3, whereas keeping the
// sign would select the values below 3.
TEST(QueryCheckTest, ConstantSideIsSwappedToTheRight) {
    TChecked c = Check("SELECT a FROM U WHERE 3 < a");
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.Root()->Item(7)->Count(), 0);
    EXPECT_EQ(c.expr->BuildText(Source(c, 0)->Item(1)->Item(0), false, false, false),
              "\"a\" > 3");
}

// The condition must act after the join. Moved onto B it would merely thin out the rows of B, and
// rows of A without a match would come back with nulls; in the WHERE those rows are dropped,
// because NULL > 0 is not true.
TEST(QueryCheckTest, InnerSideOfALeftOuterJoinKeepsItsWhereCondition) {
    TChecked c = Check("SELECT A.ID FROM A LEFT OUTER JOIN B ON A.ID = B.AID WHERE B.Amount > 0");
    ASSERT_EQ(c.error, "");
    ASSERT_EQ(c.Root()->Item(7)->Count(), 1);
    EXPECT_EQ(Source(c, 1)->Item(1)->Count(), 0);
}

// For an inner join it makes no difference to the result whether B is filtered before or during
// the join, so the part on B alone can leave the ON. The comparison of A and B remains, and with
// it the inner join.
TEST(QueryCheckTest, OnConditionOfTheJoinedSourceMovesAndTheJoinStays) {
    TChecked c = Check("SELECT A.ID FROM A INNER JOIN B ON A.ID = B.AID AND B.Amount > 10");
    ASSERT_EQ(c.error, "");
    // Join entries hang on the source the join starts from, here A, and point to the joined one
    // through Target.
    TORXExprToken* entry = Source(c, 0)->Item(2)->Item(0);
    EXPECT_EQ(entry->Code, clInnerJoin);
    ASSERT_EQ(entry->Count(), 1);
    EXPECT_EQ(c.expr->BuildText(entry->Item(0), false, false, false),
              "\"A\".\"ID\" = \"B\".\"AID\"");
    ASSERT_EQ(Source(c, 1)->Item(1)->Count(), 1);
    EXPECT_EQ(c.expr->BuildText(Source(c, 1)->Item(1)->Item(0), false, false, false),
              "\"B\".\"Amount\" > 10");
}

// With its one condition moved to B, the join matches every row of A with every remaining row of
// B, which is what a comma join means.
TEST(QueryCheckTest, AnEntryWhoseConditionsAllMovedBecomesACommaJoin) {
    TChecked c = Check("SELECT A.ID FROM A INNER JOIN B ON B.Amount > 10");
    ASSERT_EQ(c.error, "");
    TORXExprToken* entry = Source(c, 0)->Item(2)->Item(0);
    EXPECT_EQ(entry->Code, clCommaJoin);
    EXPECT_EQ(entry->Count(), 0);
    EXPECT_EQ(Source(c, 1)->Item(1)->Count(), 1);
}

// The emptied entry also changes its place: B is written first, but the entry for C, which still
// has a condition, comes before it in the list.
TEST(QueryCheckTest, AnEmptiedEntryBesideOthersBecomesACommaJoin) {
    TChecked c = Check("SELECT A.ID FROM A INNER JOIN B ON B.Amount > 10 INNER JOIN C ON A.ID = C.BID");
    ASSERT_EQ(c.error, "");
    TORXExprToken* joins = Source(c, 0)->Item(2);
    ASSERT_EQ(joins->Count(), 2);
    EXPECT_EQ(joins->Item(0)->Target->Name, "C");
    EXPECT_EQ(joins->Item(0)->Code, clInnerJoin);
    EXPECT_EQ(joins->Item(1)->Target->Name, "B");
    EXPECT_EQ(joins->Item(1)->Code, clCommaJoin);
    EXPECT_EQ(Source(c, 1)->Item(1)->Count(), 1);
}

// ---- joins turned round ----------------------------------------------------------------------

TEST(QueryCheckTest, RightOuterJoinIsTurnedRound) {
    // B keeps all its rows in the right outer join, so it becomes the holder and A the optional
    // side of a left outer join. The ON is turned as well, so that the holder's column stands on
    // the left: A.ID = B.AID becomes B.AID = A.ID.
    TChecked c = Check("SELECT A.ID FROM A RIGHT OUTER JOIN B ON A.ID = B.AID");
    ASSERT_EQ(c.error, "");
    TORXExprToken* holder = Source(c, 0);
    EXPECT_EQ(holder->Name, "B");
    TORXExprToken* entry = holder->Item(2)->Item(0);
    EXPECT_EQ(entry->Code, clLeftOuterJoin);
    EXPECT_EQ(entry->Target->Name, "A");
    EXPECT_EQ(c.Text(),
              "SELECT ALL \"A\".\"ID\" AS \"ID\" FROM \"B\" LEFT OUTER JOIN \"A\" ON \"B\".\"AID\" = "
              "\"A\".\"ID\"");
}

// A source reached by two outer joins cannot be reached by one: the loop
// that turns inner joins round stops after a pass that changed nothing
// instead of trying for ever, and the query is refused.
TEST(QueryCheckTest, MultiplyJoinedSourceEndsWithAnError) {
    // Once the right outer join is turned round, B is the target of the entry from A and of the
    // one from C. Column 36 is where B stands in the FROM clause.
    TChecked c =
        Check("SELECT A.ID FROM A LEFT OUTER JOIN B ON A.ID = B.AID RIGHT OUTER JOIN C ON B.ID = C.BID");
    EXPECT_EQ(c.error,
              "1:36 Invalid expression \"B\" found, this table is the target of multiple join "
              "conditions");
}

// The ON conditions of an outer join that validation moves onto the joined
// source limit which of its rows join; written as WHERE they would remove the
// rows without a match. The written text keeps them in the ON, and that text
// validates to the same text again.
TEST(QueryCheckTest, OuterJoinedSourceConditionsAreWrittenInTheirOn) {
    // Within an ON, the conditions kept in the join entry are written first and those moved onto
    // the joined source after them. A bare Boolean column is written as a comparison, so A.Flag
    // becomes A.Flag = TRUE. In the fourth case C is comma joined, so its moved condition C.ID = 4
    // belongs in the WHERE and is written before A.ID = C.BID, although the statement has them the
    // other way round.
    const struct {
        const char* text;
        const char* written;
    } cases[] = {
        {"SELECT T.x FROM T LEFT OUTER JOIN A ON A.ID = T.y AND (A.ID = 1)",
         "SELECT ALL \"T\".\"x\" AS \"x\" FROM \"T\" LEFT OUTER JOIN \"A\" ON \"A\".\"ID\" = "
         "\"T\".\"y\" AND (\"A\".\"ID\" = 1)"},
        {"SELECT T.x FROM T LEFT JOIN A ON A.ID = T.y AND A.Flag AND A.Name LIKE 'a%' WHERE T.x > 2",
         "SELECT ALL \"T\".\"x\" AS \"x\" FROM \"T\" LEFT OUTER JOIN \"A\" ON \"A\".\"ID\" = "
         "\"T\".\"y\" AND \"A\".\"Flag\" = TRUE AND \"A\".\"Name\" LIKE 'a%' WHERE \"T\".\"x\" > 2"},
        {"SELECT A.ID FROM A RIGHT OUTER JOIN B ON A.ID = B.AID AND A.Name = 'x'",
         "SELECT ALL \"A\".\"ID\" AS \"ID\" FROM \"B\" LEFT OUTER JOIN \"A\" ON \"B\".\"AID\" = "
         "\"A\".\"ID\" AND \"A\".\"Name\" = 'x'"},
        {"SELECT A.ID FROM A LEFT OUTER JOIN B ON A.ID = B.AID AND (B.Amount > 1 OR B.ID = 2), C "
         "WHERE A.ID = C.BID AND C.ID = 4",
         "SELECT ALL \"A\".\"ID\" AS \"ID\" FROM \"A\" LEFT OUTER JOIN \"B\" ON \"A\".\"ID\" = "
         "\"B\".\"AID\" AND (\"B\".\"Amount\" > 1 OR \"B\".\"ID\" = 2), \"C\" WHERE \"C\".\"ID\" = 4 "
         "AND \"A\".\"ID\" = \"C\".\"BID\""},
        {"SELECT A.ID FROM A LEFT OUTER JOIN B ON A.ID = B.AID AND B.Amount > 1 "
         "LEFT OUTER JOIN C ON B.ID = C.BID AND C.ID < 4 WHERE A.ID <> 3",
         "SELECT ALL \"A\".\"ID\" AS \"ID\" FROM \"A\" LEFT OUTER JOIN \"B\" ON \"A\".\"ID\" = "
         "\"B\".\"AID\" AND \"B\".\"Amount\" > 1 LEFT OUTER JOIN \"C\" ON \"B\".\"ID\" = \"C\".\"BID\" "
         "AND \"C\".\"ID\" < 4 WHERE \"A\".\"ID\" <> 3"},
        // The engine's SQL scripts (select.test) run these and their written texts.
        {"SELECT e.id, d.dname FROM emp e LEFT OUTER JOIN dept d ON e.dept = d.code AND d.code = 'A' "
         "ORDER BY e.id",
         "SELECT ALL \"e\".\"id\" AS \"id\", \"d\".\"dname\" AS \"dname\" FROM \"emp\" AS \"e\" LEFT OUTER "
         "JOIN \"dept\" AS \"d\" ON \"e\".\"dept\" = \"d\".\"code\" AND \"d\".\"code\" = 'A' ORDER BY "
         "\"e\".\"id\""},
        {"SELECT d.dname, e.id FROM emp e RIGHT OUTER JOIN dept d ON e.dept = d.code AND e.salary > 150 "
         "ORDER BY d.dname",
         "SELECT ALL \"d\".\"dname\" AS \"dname\", \"e\".\"id\" AS \"id\" FROM \"dept\" AS \"d\" LEFT OUTER "
         "JOIN \"emp\" AS \"e\" ON \"d\".\"code\" = \"e\".\"dept\" AND \"e\".\"salary\" > 150 ORDER BY "
         "\"d\".\"dname\""},
    };
    // The assertions stand in the test body here, so the first refused statement ends the whole
    // loop, while a differing text is reported and the loop goes on.
    for (const auto& test : cases) {
        TChecked first = Check(test.text);
        ASSERT_EQ(first.error, "") << test.text;
        EXPECT_EQ(first.Text(), test.written) << test.text;
        TChecked second = Check(first.Text());
        ASSERT_EQ(second.error, "") << first.Text();
        EXPECT_EQ(second.Text(), first.Text()) << test.text;
    }
}

// An outer join stays one when all its ON conditions move onto its joined
// source, and only conditions on that source alone move: one on an earlier
// source stays in the ON, where it decides whether the joined row matches.
TEST(QueryCheckTest, OnlyConditionsOnTheOuterJoinedSourceLeaveItsOn) {
    // The written order shows what moved: from A.ID = 7 AND T.x > 1 the part on T stays in the
    // entry and is written first, and the part on A follows from the source. Where B's ON tests
    // A.Flag, moving that test onto A would also change which rows of A match T, so it has to stay
    // with B. In the first two cases the entry is left empty but remains a left outer join, unlike
    // an emptied inner join.
    const struct {
        const char* text;
        const char* written;
    } cases[] = {
        {"SELECT T.x, A.ID FROM T LEFT OUTER JOIN A ON A.ID = 7",
         "SELECT ALL \"T\".\"x\" AS \"x\", \"A\".\"ID\" AS \"ID\" FROM \"T\" LEFT OUTER JOIN \"A\" "
         "ON \"A\".\"ID\" = 7"},
        {"SELECT T.x, A.ID FROM A RIGHT OUTER JOIN T ON A.ID = 7",
         "SELECT ALL \"T\".\"x\" AS \"x\", \"A\".\"ID\" AS \"ID\" FROM \"T\" LEFT OUTER JOIN \"A\" "
         "ON \"A\".\"ID\" = 7"},
        {"SELECT T.x, A.ID FROM T LEFT OUTER JOIN A ON A.ID = 7 AND T.x > 1",
         "SELECT ALL \"T\".\"x\" AS \"x\", \"A\".\"ID\" AS \"ID\" FROM \"T\" LEFT OUTER JOIN \"A\" "
         "ON \"T\".\"x\" > 1 AND \"A\".\"ID\" = 7"},
        {"SELECT T.x FROM T LEFT JOIN A ON A.ID = T.y LEFT JOIN B ON B.ID = A.ID AND A.Flag",
         "SELECT ALL \"T\".\"x\" AS \"x\" FROM \"T\" LEFT OUTER JOIN \"A\" ON \"A\".\"ID\" = \"T\".\"y\" "
         "LEFT OUTER JOIN \"B\" ON \"B\".\"ID\" = \"A\".\"ID\" AND \"A\".\"Flag\" = TRUE"},
        {"SELECT T.x FROM A RIGHT JOIN T ON A.ID = T.y LEFT JOIN B ON B.ID = A.ID AND A.Flag",
         "SELECT ALL \"T\".\"x\" AS \"x\" FROM \"T\" LEFT OUTER JOIN \"A\" ON \"T\".\"y\" = \"A\".\"ID\" "
         "LEFT OUTER JOIN \"B\" ON \"B\".\"ID\" = \"A\".\"ID\" AND \"A\".\"Flag\" = TRUE"},
        {"SELECT T.x FROM T LEFT JOIN A ON A.ID = T.y LEFT JOIN B ON B.AID = T.x AND B.ID = 2 AND A.Flag",
         "SELECT ALL \"T\".\"x\" AS \"x\" FROM \"T\" LEFT OUTER JOIN \"A\" ON \"A\".\"ID\" = \"T\".\"y\" "
         "LEFT OUTER JOIN \"B\" ON \"B\".\"AID\" = \"T\".\"x\" AND \"A\".\"Flag\" = TRUE AND "
         "\"B\".\"ID\" = 2"},
    };
    for (const auto& test : cases) {
        TChecked first = Check(test.text);
        ASSERT_EQ(first.error, "") << test.text;
        EXPECT_EQ(first.Text(), test.written) << test.text;
        TChecked second = Check(first.Text());
        ASSERT_EQ(second.error, "") << first.Text();
        EXPECT_EQ(second.Text(), first.Text()) << test.text;
    }
}

// ---- select list ----------------------------------------------------------------------------------

TEST(QueryCheckTest, CharacterLengthsOfSelectItems) {
    // Big with 2,000 and Bin with 3,000 both turn into type 3, with subtype 150 for the first and
    // 0 for the second. Short is declared with length 0 and gets 60, while c keeps its 20.
    TChecked c = Check("SELECT Big, Bin, Short, c FROM W, U");
    ASSERT_EQ(c.error, "");
    TORXExprToken* list = c.Root()->Item(2);
    EXPECT_EQ(list->Item(0)->DataType, 3);
    EXPECT_EQ(list->Item(0)->SubType, 150);
    EXPECT_EQ(list->Item(1)->DataType, 3);
    EXPECT_EQ(list->Item(1)->SubType, 0);
    EXPECT_EQ(list->Item(2)->DataType, 1);
    EXPECT_EQ(list->Item(2)->Length, 60);
    EXPECT_EQ(list->Item(3)->Length, 20);

    // Two 600-character texts joined: more than 1,024 characters.
    c = Check("SELECT Mid || Mid AS Joined, CONCAT(Mid, c) FROM W, U");
    ASSERT_EQ(c.error, "");
    // The earlier list pointer went with the expression that the new result replaced, so it has to
    // be read again.
    list = c.Root()->Item(2);
    EXPECT_EQ(list->Item(0)->DataType, 3);
    EXPECT_EQ(list->Item(0)->SubType, 150);
    // The lengths of the arguments add up: 600 for Mid and 20 for c give 620, which is below the
    // limit, so the result remains type 1.
    EXPECT_EQ(list->Item(1)->DataType, 1);
    EXPECT_EQ(list->Item(1)->Length, 620);
}

// The subquery is ordered by its one select item although the statement asks for no order.
// Validating the written text must not add a second ORDER BY, which the round trip test covers
// with a similar query.
TEST(QueryCheckTest, InSubqueryGetsItsOrdering) {
    TChecked c = Check("SELECT x FROM T WHERE x IN (SELECT a FROM U)");
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.Text(),
              "SELECT ALL \"x\" AS \"x\" FROM \"T\" WHERE \"x\" IN (SELECT ALL \"a\" AS \"a\" FROM \"U\" "
              "ORDER BY \"a\")");
}

// Each ORDER BY item is bound to a select item. N finds the first one by its alias; Flag is not
// selected, so an item for it is appended to the list and marked hidden.
TEST(QueryCheckTest, OrderByAliasAndHiddenItems) {
    TChecked c = Check("SELECT Name AS N FROM A ORDER BY N, Flag");
    ASSERT_EQ(c.error, "");
    TORXExprToken* list = c.Root()->Item(2);
    TORXExprToken* orderBy = c.Root()->Item(11);
    EXPECT_EQ(orderBy->Item(0)->Binding, list->Item(0));
    ASSERT_EQ(list->Count(), 2);
    EXPECT_TRUE(list->Item(1)->Hidden);
    EXPECT_EQ(orderBy->Item(1)->Binding, list->Item(1));
    // Hidden items are left out of the written select list, so the text keeps one column, and the
    // ordering names the column Name instead of the alias N.
    EXPECT_EQ(c.Text(), "SELECT ALL \"Name\" AS \"N\" FROM \"A\" ORDER BY \"Name\", \"Flag\"");

    c = Check("SELECT Name FROM A ORDER BY UPPER(Name) DESC");
    ASSERT_EQ(c.error, "");
    list = c.Root()->Item(2);
    // UPPER(Name) is a different expression from the selected Name, so it gets a hidden item of
    // its own instead of being bound to the existing one.
    ASSERT_EQ(list->Count(), 2);
    EXPECT_TRUE(list->Item(1)->Hidden);
    EXPECT_EQ(c.Root()->Item(11)->Item(0)->Binding, list->Item(1));
    EXPECT_EQ(c.Text(), "SELECT ALL \"Name\" AS \"Name\" FROM \"A\" ORDER BY UPPER(\"Name\") DESC");
}

// The string starts with one x and the loop adds 255, which makes exactly 256; one more is
// refused. The error stands at the first item of the clause, column 26, and not at the item that
// goes over the limit. Repeating the same column is accepted and counts each time.
TEST(QueryCheckTest, GroupByAcceptsTwoHundredFiftySixItems) {
    std::string items = "x";
    for (int i = 1; i < 256; ++i) items += ", x";
    EXPECT_EQ(Check("SELECT x FROM T GROUP BY " + items).error, "");
    EXPECT_EQ(Check("SELECT x FROM T GROUP BY " + items + ", x").error,
              "1:26 Invalid expression \"x\" found, the maximum number of GROUP BY columns (256) "
              "exceeded");
    EXPECT_EQ(Check("SELECT x FROM T ORDER BY " + items + ", x").error,
              "1:26 Invalid expression \"x\" found, the maximum number of ORDER BY columns (256) "
              "exceeded");
}

// The result column takes the wider type of both sides: x has type 6 and Wide type 7, and the
// select list of the first query ends up with 7. Doc passes with UNION ALL, while the plain UNION,
// which has to compare rows to remove duplicates, is refused among the messages below.
TEST(QueryCheckTest, UnionWidensItsColumns) {
    TChecked c = Check("SELECT x FROM T UNION SELECT Wide FROM W");
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.Root()->Item(2)->Item(0)->DataType, 7);
    EXPECT_EQ(Check("SELECT Doc FROM W UNION ALL SELECT Doc FROM W").error, "");
}

// A parameter has no type of its own, so it takes one from its place in the statement; both bounds
// get type 6.
TEST(QueryCheckTest, RangeBoundsAreIntegers) {
    TChecked c = Check("SELECT x FROM T RANGE ? TO ?");
    ASSERT_EQ(c.error, "");
    TORXExprToken* parameters = c.Root()->Item(0);
    ASSERT_EQ(parameters->Count(), 2);
    EXPECT_EQ(parameters->Item(0)->DataType, 6);
    EXPECT_EQ(parameters->Item(1)->DataType, 6);
}

// Each target takes the type of the select item at the same position: the first gets 6 from x and
// the second 1 from Name.
TEST(QueryCheckTest, IntoTargetsAreOutputParameters) {
    TChecked c = Check("SELECT x, Name INTO ?, ? FROM T, A");
    ASSERT_EQ(c.error, "");
    TORXExprToken* parameters = c.Root()->Item(0);
    ASSERT_EQ(parameters->Count(), 2);
    EXPECT_EQ(parameters->Item(0)->Code, clOutParameter);
    EXPECT_EQ(parameters->Item(0)->DataType, 6);
    EXPECT_EQ(parameters->Item(1)->DataType, 1);
}

// ---- messages ------------------------------------------------------------------------------------

TEST(QueryCheckTest, MessagesAtTheirNodes) {
    // The column tells which node is blamed: in FROM T a, U a it is 20, the second source, since
    // the first one was valid when it was read. A comparison is reported where its left operand
    // begins. The INTO clause node has no text of its own, which leaves two spaces in its message.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"SELECT Name, COUNT(*) FROM A",
         "1:8 Invalid expression \"Name\" found, the necessary GROUP BY clause is missing"},
        {"SELECT Name FROM A HAVING Flag",
         "1:27 Invalid expression \"Flag\" found, the necessary GROUP BY clause is missing"},
        {"SELECT * FROM T a, U a",
         "1:20 Invalid expression \"U\" AS \"a\" found, duplicate table or table correlation name "
         "found"},
        {"SELECT * FROM T, T",
         "1:18 Invalid expression \"T\" found, duplicate table or table correlation name found"},
        {"SELECT * FROM T \"1a\"", "1:15 Invalid expression \"T\" AS \"1a\" found, invalid correlation name"},
        {"SELECT x AS \"a.b\" FROM T", "1:8 Invalid expression \"a.b\" found, invalid correlation name"},
        {"SELECT A.ID FROM A INNER JOIN B ON A.ID = C.ID, C",
         "1:36 Invalid expression \"A\".\"ID\" = \"C\".\"ID\" found, this expression refers to a "
         "table or column that is not in scope yet"},
        {"SELECT NULL FROM T",
         "1:8 Invalid expression NULL found, a constant NULL value is not allowed as a SELECT "
         "expression"},
        {"SELECT x, y INTO ? FROM T",
         "1:13 Invalid expression  found, the number of SELECT column must match the number "
         "of INTO clause parameters"},
        {"SELECT COUNT(*) FROM T ORDER BY x",
         "1:33 Invalid expression \"x\" found, ORDER BY clause not allowed"},
        {"SELECT x FROM T UNION SELECT a, b FROM U",
         "1:30 Invalid expression \"a\" found, column counts do not match"},
        {"SELECT Doc FROM W UNION SELECT Doc FROM W",
         "1:8 Expected Char, GUID, VarChar, Byte, GUID, VarByte, Boolean, SmallInt, Integer, "
         "BigInt, Float, Decimal, Date, Time, Timestamp, Interval Year, Interval Year To Month, "
         "Interval Month, Interval Day, Interval Day To Hour, Interval Day To Minute, Interval "
         "Day To Second, Interval Day To MSecond, Interval Hour, Interval Hour To Minute, "
         "Interval Hour To Second, Interval Hour To MSecond, Interval Minute, Interval Minute To "
         "Second, Interval Minute To MSecond, Interval Second, Interval Second To MSecond, or "
         "Interval MSecond expression but instead found \"Doc\""},
        {"SELECT x FROM T RANGE 1.5 TO 3",
         "1:23 Expected SmallInt, Integer, or BigInt expression but instead found 1.5"},
        {"SELECT x FROM T WHERE x + 1",
         "1:23 Expected Boolean expression but instead found \"x\" + 1"},
    };
    // An accepted statement has an empty error and so fails its case, and each mismatch is
    // reported with its statement.
    for (const auto& test : cases) EXPECT_EQ(Check(test.text).error, test.error) << test.text;
}

// ---- round trip ----------------------------------------------------------------------------------

TEST(QueryCheckTest, ValidatedTextValidatesToTheSameText) {
    // These mix features whose written form differs from the input, such as a select item ordered
    // by number, an alias in GROUP BY and a right outer join. The first written text is the
    // reference for the second, so the exact wording is left to the tests above.
    const char* queries[] = {
        "SELECT T.x FROM T, U WHERE T.x = 5 AND T.x = U.a",
        "SELECT A.ID FROM A RIGHT OUTER JOIN B ON A.ID = B.AID WHERE B.Amount > 3",
        "SELECT A.ID, B.Amount FROM A INNER JOIN B ON A.ID = B.AID AND B.Amount > 10 ORDER BY 2",
        "SELECT x FROM T WHERE x IN (SELECT a FROM U WHERE b = 2)",
        "SELECT Name AS N, COUNT(*) FROM A GROUP BY N HAVING COUNT(*) > 1 ORDER BY N",
        "SELECT x FROM T UNION SELECT a FROM U",
        "SELECT x, y FROM T UNION ALL SELECT a, b FROM U ORDER BY y DESC, x",
        "SELECT AVG(x), SUM(x) FROM T",
        "SELECT A.Name, SUM(B.Amount) FROM A LEFT OUTER JOIN B ON A.ID = B.AID GROUP BY A.Name",
        "SELECT CAST(x AS VARCHAR(20)) AS v FROM T",
        "SELECT * FROM T WHERE NOT (x = 1 OR y < 2)",
    };
    for (const char* text : queries) {
        TChecked first = Check(text);
        ASSERT_EQ(first.error, "") << text;
        const std::string once = first.Text();
        TChecked second = Check(once);
        ASSERT_EQ(second.error, "") << once;
        EXPECT_EQ(second.Text(), once) << text;
    }
}

}  // namespace
}  // namespace halvo::test
