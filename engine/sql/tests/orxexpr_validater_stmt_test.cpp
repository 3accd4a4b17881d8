// The statement checks of the validater against the stub catalog: INSERT,
// UPDATE and DELETE, definitions, administrative options, routine bodies,
// declarations, CALL and the targets of assignments.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "orxerror.h"
#include "orxexpr_test_support.h"
#include "orxexpr_validater.h"
#include "stub_catalog.h"

namespace halvo::test {
namespace {

// Runs short statements and routine texts through a stub expression's parsing and validation and
// compares the outcome with an expected error string, an empty one meaning that the text was
// accepted. Check builds an expression of the wanted text kind over the shared catalog and hands
// it to PrepareExpr, which turns a thrown error into text and returns it together with the
// expression, so that a test can go on to look at the token tree or the rebuilt text. The trigger
// test passes PrepareExpr an expression type of its own instead. The catalog is a function-local
// static, built on first use and const afterwards, so the tests do not depend on their order.
const TStubCatalog& Catalog() {
    static const TStubCatalog catalog = [] {
        TStubCatalog c;
        c.Tables = {
            {"T", {{"x", 6}, {"y", 6}}},
            {"U", {{"a", 6}, {"b", 6}, {"c", 1, 0, 20}}},
        };
        c.Procedures = {{"P", {{"p1", clInParameter, 6}, {"p2", clOutParameter, 6}}}};
        return c;
    }();
    return catalog;
}

// A stub expression whose trigger body carries a trigger's timing and event
// code, as the trigger of a CREATE TRIGGER statement does.
class TTimedTrigger : public TStubCompiledExpr {
public:
    // The action and the table are set before any text is given, because row references in the
    // body are resolved against them during Prepare. T supplies the column x that the test assigns
    // to.
    TTimedTrigger(std::uint8_t code, std::int32_t action)
        : TStubCompiledExpr(Catalog(), TStubTextKind::Trigger), code_(code) {
        TriggerAction = action;
        TriggerTable = "T";
    }
    // The bare body text names no timing, so the code is put on the root here, after parsing and
    // before validation, where the assignment check can read it. The rest of the tree stays as the
    // base class built it.
    TORXExprToken* Parse() override {
        TORXExprToken* root = TStubCompiledExpr::Parse();
        root->Code = code_;
        return root;
    }

private:
    std::uint8_t code_;
};

// Keeps the expression alive next to its outcome, because the tests read tokens through Root()
// after the check has returned. Text() rebuilds the statement from the validated tree, and the
// tests call it only once error is known to be empty.
struct TChecked {
    std::unique_ptr<TStubCompiledExpr> expr;
    std::string error;  // "line:column message", empty when accepted
    std::string Text() const { return expr->BuildText(nullptr, false, false, false); }
};

// Text and preparation are separate calls here so that the exception itself can be caught and its
// position kept. A lone value 1 for two columns gives "1:30 Invalid expression (1) found, ...",
// with line and column both counted from 1. An exception of another type is not caught and fails
// the test by itself.
TChecked PrepareExpr(std::unique_ptr<TStubCompiledExpr> expr, const std::string& text) {
    TChecked c{std::move(expr), {}};
    c.expr->SetText(text);
    try {
        c.expr->Prepare();
    } catch (const EORXException& e) {
        c.error = std::to_string(e.ErrorLine()) + ':' + std::to_string(e.ErrorColumn()) + ' ' +
                  TTestSource::InnerMessage(e.ErrorMessage());
    }
    return c;
}

// The kind decides how the text is parsed, so a routine body has to name its own, while plain SQL
// statements can rely on the default.
TChecked Check(const std::string& text, TStubTextKind kind = TStubTextKind::Statement) {
    return PrepareExpr(std::make_unique<TStubCompiledExpr>(Catalog(), kind), text);
}

// ---- INSERT, UPDATE, DELETE --------------------------------------------------------------------

TEST(StatementCheckTest, InsertValuesAreCountedAgainstTheColumns) {
    EXPECT_EQ(Check("INSERT INTO T (x, y) VALUES (1, 2)").error, "");
    EXPECT_EQ(Check("INSERT INTO T VALUES (1, 2)").error, "");
    // The error points at the value 1 in column 30, not at the bracket in column 29, although the
    // quoted text is the whole list "(1)".
    EXPECT_EQ(Check("INSERT INTO T (x, y) VALUES (1)").error,
              "1:30 Invalid expression (1) found, the number of INSERT values does not match the "
              "number of columns");
    // With a query as the source, the position is that of its first select item, a in column 26.
    // The quoted text is empty here, which is why the expected message has two spaces in a row.
    EXPECT_EQ(Check("INSERT INTO T (x) SELECT a, b FROM U").error,
              "1:26 Invalid expression  found, the number of INSERT values does not match the "
              "number of columns");
    // One value for one column passes the count, so this case reaches the type check: x is
    // numeric, and a string constant is refused with the full list of types that the column would
    // take.
    EXPECT_EQ(Check("INSERT INTO T (x) VALUES ('a')").error,
              "1:27 Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, "
              "Interval Month, Interval Day, Interval Hour, Interval Minute, Interval Second, or "
              "Interval MSecond expression but instead found 'a'");
}

TEST(StatementCheckTest, InsertValueMarkersTakeTheColumnType) {
    TChecked c = Check("INSERT INTO U (a, c) VALUES (?, ?)");
    ASSERT_EQ(c.error, "");
    // The first child of the root is the statement's query node, whose own first child is the
    // parameter list. A marker has no type of its own, so the types found there, 6 for a and 1 for
    // c, can only have come from the column at the same place in the INSERT list.
    TORXExprToken* parameters = c.expr->Root()->Item(0)->Item(0);
    ASSERT_EQ(parameters->Count(), 2);
    EXPECT_EQ(parameters->Item(0)->Code, clInOutParameter);
    EXPECT_EQ(parameters->Item(0)->DataType, 6);
    EXPECT_EQ(parameters->Item(1)->DataType, 1);
}

TEST(StatementCheckTest, UpdateAndDeleteConditionsMoveOntoTheTarget) {
    TChecked c = Check("UPDATE T SET y = 3 WHERE x = 1");
    ASSERT_EQ(c.error, "");
    TORXExprToken* query = c.expr->Root()->Item(0);
    // Child 6 of the query is its source list, and child 1 of a source is the list of conditions
    // attached to it. The WHERE list, child 7, must end up empty, or the same condition would
    // stand in the tree twice.
    EXPECT_EQ(query->Item(6)->Item(0)->Item(1)->Count(), 1);
    EXPECT_EQ(query->Item(7)->Count(), 0);
    c = Check("DELETE FROM T WHERE x = 1");
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.expr->Root()->Item(0)->Item(6)->Item(0)->Item(1)->Count(), 1);
    EXPECT_EQ(Check("UPDATE T SET y = 'a'").error,
              "1:18 Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, "
              "Interval Month, Interval Day, Interval Hour, Interval Minute, Interval Second, or "
              "Interval MSecond expression but instead found 'a'");
}

// Validation rewrites the tree, for instance by moving conditions onto their source, so the text
// built from it may differ from the input. What has to hold is that this text is accepted again
// and that a second round changes nothing more.
TEST(StatementCheckTest, ValidatedStatementsValidateToTheSameText) {
    const char* statements[] = {
        "INSERT INTO T (x, y) VALUES (1, 2)",
        "INSERT INTO T (x) SELECT a FROM U WHERE b > 2",
        "UPDATE T SET y = 3 WHERE x = 1 AND y < 4",
        "DELETE FROM T WHERE x = 1 OR y = 2",
        "UPDATE U SET c = CAST(a AS VARCHAR(12)) WHERE b IN (SELECT x FROM T)",
    };
    for (const char* text : statements) {
        TChecked first = Check(text);
        ASSERT_EQ(first.error, "") << text;
        const std::string once = first.Text();
        // The second pass starts from the built text and a fresh expression, so nothing bound in
        // the first pass can help it. The comparison is with once rather than with text, since the
        // original spelling need not survive.
        TChecked second = Check(once);
        ASSERT_EQ(second.error, "") << once;
        EXPECT_EQ(second.Text(), once) << text;
    }
}

// ---- definitions and administrative options ----------------------------------------------------

TEST(StatementCheckTest, ErrorCodesStartAtTenThousand) {
    EXPECT_EQ(Check("CREATE TABLE N (c INTEGER NOT NULL ERROR CODE 10000 MESSAGE 'm')").error, "");
    // 9999 is the largest code refused and 10000 the smallest accepted, which fixes the limit as
    // inclusive. The error points at the number itself, in column 47.
    EXPECT_EQ(Check("CREATE TABLE N (c INTEGER NOT NULL ERROR CODE 9999 MESSAGE 'm')").error,
              "1:47 Invalid expression 9999 found, an invalid error code was specified, the error "
              "code must be greater than or equal to 10000");
    // The same limit holds for the code of a table constraint, not just for one attached to NOT
    // NULL on a column.
    EXPECT_EQ(Check("CREATE TABLE N (c INTEGER, CONSTRAINT k PRIMARY KEY (c) ERROR CODE 12 "
                    "MESSAGE 'm')")
                  .error,
              "1:68 Invalid expression 12 found, an invalid error code was specified, the error "
              "code must be greater than or equal to 10000");
    // The code is valid here, so the check goes on to the message, which has to be a string
    // expression; the number 5 is refused at its own place, column 61.
    EXPECT_EQ(Check("CREATE TABLE N (c INTEGER NOT NULL ERROR CODE 10000 MESSAGE 5)").error,
              "1:61 Expected Char, GUID, VarChar, CLOB, or BLOB expression but instead found 5");
}

TEST(StatementCheckTest, DefinitionMessages) {
    // Two names are defined but the query yields one column, and the error is placed on that query
    // column, x in column 33, rather than on the list of names. The next case supplies the second
    // column and passes.
    EXPECT_EQ(Check("CREATE TABLE N (p, q) AS SELECT x FROM T WITH DATA").error,
              "1:33 Invalid expression \"x\" found, the number of query columns does not match the "
              "number of defined columns for the table");
    EXPECT_EQ(Check("CREATE TABLE N (p, q) AS SELECT x, y FROM T WITH DATA").error, "");
    EXPECT_EQ(Check("CREATE TABLE N (c CHAR(0))").error,
              "1:24 Invalid expression 0 found, an invalid length was specified");
    EXPECT_EQ(Check("CREATE TABLE N (c INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 10, "
                    "INCREMENT BY 5))")
                  .error,
              "");
    // An identity column must be of an integer type. The complaint concerns the column as a whole,
    // so it is placed on the column's name in column 17 and not on the IDENTITY clause.
    EXPECT_EQ(Check("CREATE TABLE N (c VARCHAR(5) GENERATED ALWAYS AS IDENTITY)").error,
              "1:17 Expected SmallInt, Integer, or BigInt expression but instead found \"c\"");
    EXPECT_EQ(Check("CREATE TABLE N (c INTEGER DESCRIPTION 5)").error,
              "1:39 Expected Char, GUID, VarChar, CLOB, or BLOB expression but instead found 5");
    // The description is a valid string, so the failure comes from the later option: options are
    // checked one by one, each against the type it needs.
    EXPECT_EQ(Check("CREATE TABLE N (c INTEGER) DESCRIPTION 'd' INDEX PAGE SIZE 'big'").error,
              "1:60 Expected SmallInt, Integer, or BigInt expression but instead found 'big'");
    EXPECT_EQ(Check("CREATE INDEX i ON T (x) DESCRIPTION 'd'").error, "");
    EXPECT_EQ(Check("CREATE INDEX i ON T (x) DESCRIPTION 5").error,
              "1:37 Expected Char, GUID, VarChar, CLOB, or BLOB expression but instead found 5");
    EXPECT_EQ(Check("CREATE TEXT INDEX i ON T (x) INDEXED WORD LENGTH 30").error, "");
    EXPECT_EQ(Check("CREATE TEXT INDEX i ON T (x) INDEXED WORD LENGTH 'x'").error,
              "1:50 Expected SmallInt, Integer, or BigInt expression but instead found 'x'");
}

TEST(StatementCheckTest, AdministrativeOptions) {
    EXPECT_EQ(Check("BACKUP DATABASE D AS b TO STORE s DESCRIPTION 'nightly' COMPRESSION 6").error,
              "");
    // Differs from the accepted statement above in the last option alone, which shows that the
    // compression value is what gets refused.
    EXPECT_EQ(Check("BACKUP DATABASE D AS b TO STORE s DESCRIPTION 'nightly' COMPRESSION 'x'").error,
              "1:69 Expected SmallInt, Integer, or BigInt expression but instead found 'x'");
    EXPECT_EQ(Check("SAVE UPDATES FOR DATABASE D AS u TO STORE s DESCRIPTION 7").error,
              "1:57 Expected Char, GUID, VarChar, CLOB, or BLOB expression but instead found 7");
    // A session is named by an integer, so a string is refused here, while the REMOVE case below
    // passes with 12.
    EXPECT_EQ(Check("DISCONNECT SERVER SESSION 'x'").error,
              "1:27 Expected SmallInt, Integer, or BigInt expression but instead found 'x'");
    EXPECT_EQ(Check("REMOVE SERVER SESSION 12").error, "");
}

// Both characters are given as string constants, so a type check alone would let '' through;
// emptiness is a separate rule with its own wording for each option. The last case shows
// one-character values accepted for both together.
TEST(StatementCheckTest, TransferCharactersMayNotBeEmpty) {
    EXPECT_EQ(Check("EXPORT TABLE T TO f IN STORE s DELIMITER CHAR ''").error,
              "1:47 Invalid expression '' found, the delimiter character cannot be empty");
    EXPECT_EQ(Check("EXPORT TABLE T TO f IN STORE s QUOTE CHAR ''").error,
              "1:43 Invalid expression '' found, the quote character cannot be empty");
    EXPECT_EQ(Check("EXPORT TABLE T TO f IN STORE s DELIMITER CHAR ';' QUOTE CHAR '\"'").error, "");
}

// ---- routines, declarations and assignments ------------------------------------------------------

TEST(StatementCheckTest, RoutineMessages) {
    // An array declared with 5 elements may take one declared with 3, but not the other way round,
    // since the declared maximum is compared and not the contents. Calls to Q inside Q are counted
    // against Q's own parameter list, as the catalog has no Q: CALL Q(a + 1) passes and the second
    // argument of CALL Q(1, 2) is refused.
    const struct {
        TStubTextKind kind;
        const char* text;
        // A duplicate is reported at the second declaration, and A after a counts as one because
        // names are compared without regard to case. Surplus arguments are reported at the first
        // one too many, the 3 of CALL P(1, 2, 3) in column 30, whereas CALL P() has no argument to
        // point at and reports the CALL in column 17.
        const char* error;
    } cases[] = {
        {TStubTextKind::Procedure, "PROCEDURE Q (a INTEGER, A CHAR(5)) BEGIN END",
         "1:25 Invalid expression A found, duplicate variable declaration A found"},
        {TStubTextKind::Procedure, "PROCEDURE Q (a INTEGER) BEGIN DECLARE a INTEGER; END",
         "1:39 Invalid expression a found, duplicate variable declaration a found"},
        {TStubTextKind::Script,
         "SCRIPT () BEGIN DECLARE v INTEGER; DECLARE w CHAR(3); DECLARE V BOOLEAN; END",
         "1:63 Invalid expression V found, duplicate variable declaration V found"},
        {TStubTextKind::Script, "SCRIPT () BEGIN DECLARE s, s STATEMENT; END",
         "1:28 Invalid expression s found, duplicate statement declaration s found"},
        {TStubTextKind::Script,
         "SCRIPT () BEGIN DECLARE c CURSOR FOR s; DECLARE c CURSOR FOR t; END",
         "1:49 Invalid expression c found, duplicate cursor declaration c found"},
        {TStubTextKind::Script,
         "SCRIPT () BEGIN DECLARE c CURSOR WITH RETURN FOR s; DECLARE d CURSOR WITH RETURN FOR t; END",
         "1:61 Invalid expression d found, duplicate result cursor declaration d found"},
        {TStubTextKind::Procedure, "PROCEDURE Q (a INTEGER) BEGIN SET a = 1; END",
         "1:35 Invalid expression a found, a value cannot be assigned to an INPUT parameter"},
        {TStubTextKind::Procedure, "PROCEDURE Q (OUT a INTEGER) BEGIN SET a = 1; END", ""},
        {TStubTextKind::Procedure, "PROCEDURE Q (a INTEGER) BEGIN CALL Q(1, 2); END",
         "1:41 Invalid expression 2 found, invalid number of parameters specified"},
        {TStubTextKind::Procedure, "PROCEDURE Q (a INTEGER) BEGIN CALL Q(a + 1); END", ""},
        {TStubTextKind::Script, "SCRIPT () BEGIN CALL P(1, 2, 3); END",
         "1:30 Invalid expression 3 found, invalid number of parameters specified"},
        {TStubTextKind::Script, "SCRIPT () BEGIN CALL P(); END",
         "1:17 Invalid expression  found, invalid number of parameters specified"},
        {TStubTextKind::Script, "SCRIPT () BEGIN CALL P(1, 'x'); END",
         "1:27 Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval "
         "Month, Interval Day, Interval Hour, Interval Minute, Interval Second, or Interval "
         "MSecond expression but instead found 'x'"},
        {TStubTextKind::Script,
         "SCRIPT () BEGIN DECLARE a INTEGER ARRAY[3]; DECLARE v INTEGER; SET v = a; END",
         "1:72 Invalid expression a found, invalid array assignment"},
        {TStubTextKind::Script,
         "SCRIPT () BEGIN DECLARE a INTEGER ARRAY[3]; DECLARE b INTEGER ARRAY[5]; SET a = b; END",
         "1:81 Invalid expression b found, maximum array cardinality exceeded"},
        {TStubTextKind::Script,
         "SCRIPT () BEGIN DECLARE a INTEGER ARRAY[5]; DECLARE b INTEGER ARRAY[3]; SET a = b; END",
         ""},
        {TStubTextKind::Script, "SCRIPT () BEGIN IF 'a' THEN ABORT; END IF; END",
         "1:20 Expected Boolean, SmallInt, Integer, or BigInt expression but instead found 'a'"},
        {TStubTextKind::Function, "FUNCTION G () RETURNS INTEGER BEGIN RETURN 'a'; END",
         "1:44 Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval "
         "Month, Interval Day, Interval Hour, Interval Minute, Interval Second, or Interval "
         "MSecond expression but instead found 'a'"},
        {TStubTextKind::Script, "SCRIPT () BEGIN SET PROGRESS TO 'half'; END",
         "1:33 Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead "
         "found 'half'"},
    };
    for (const auto& test : cases) EXPECT_EQ(Check(test.text, test.kind).error, test.error) << test.text;
}

TEST(StatementCheckTest, TriggerRowsAreWrittenOnlyAsTheTimingAllows) {
    // NewRow can be written in the BEFORE and ERROR cases but not in the AFTER ones. OldRow is
    // refused for an ordinary update or delete and accepted for the two load-update codes. The
    // last entry carries code 0, so no timing restricts it and the assignment passes.
    const struct {
        std::uint8_t code;
        std::int32_t action;
        const char* row;
        bool allowed;
    } cases[] = {
        {clBeforeInsert, 1, "NewRow", true},     {clAfterInsert, 1, "NewRow", false},
        {clBeforeUpdate, 2, "NewRow", true},     {clBeforeUpdate, 2, "OldRow", false},
        {clErrorUpdate, 2, "NewRow", true},      {clAfterUpdate, 2, "NewRow", false},
        {clBeforeLoadUpdate, 5, "OldRow", true}, {clErrorLoadUpdate, 5, "OldRow", true},
        {clBeforeDelete, 3, "OldRow", false},    {0, 4, "OldRow", true},
    };
    for (const auto& test : cases) {
        // Both row names are six letters long and start in column 21, so one expected position
        // serves each refused case.
        const std::string text =
            "TRIGGER R BEGIN SET " + std::string(test.row) + ".x = 1; END";
        TChecked c = PrepareExpr(std::make_unique<TTimedTrigger>(test.code, test.action), text);
        // The code is cast to int for the failure message because a std::uint8_t would be streamed
        // as a character.
        EXPECT_EQ(c.error, test.allowed ? std::string()
                                        : "1:21 Invalid expression \"" + std::string(test.row) +
                                              "\".\"x\" found, a value cannot be assigned to this "
                                              "column reference")
            << int(test.code) << ' ' << test.row;
    }
}

}  // namespace
}  // namespace halvo::test
