// The procedural statements, each parsed inside a BEGIN block of a
// procedure body.
#include <gtest/gtest.h>

#include "orxerror.h"
#include "orxexpr_test_support.h"

namespace halvo {
namespace {

using test::DumpTree;
using test::TTestSource;

// Outcome of one parse: either a tree or an error text. When the parse fails, block stays null, so
// check that error is empty before calling Statement or reading block.
struct TParsed {
    // Owns the whole tree, so pointers returned by Statement or Item are valid only while this
    // object lives. Item 0 of a block lists its declarations and item 1 its statements.
    TORXTokenTree block;
    // Empty means the text was accepted; First relies on this to choose between dump and message.
    std::string error;
    // The n-th statement of the block.
    const TORXExprToken* Statement(std::int32_t n = 0) const { return block->Item(1)->Item(n); }
};

// Wraps the statements in an outer block and parses that. The caller writes the semicolon after
// the last statement, since END follows directly. Only EORXException becomes an error text;
// another exception escapes and fails the test.
TParsed ParseBody(std::string_view statements, TORXParseFlags flags = pfProcedureBody) {
    TTestSource source{"BEGIN " + std::string(statements) + " END"};
    TORXExprParser parser;
    TParsed parsed;
    try {
        parser.SetSource(&source);
        // The block takes ownership only once the parser has returned; if it throws, the
        // assignment never happens and the pointer stays null.
        parsed.block.reset(parser.ParseCompoundBlock(flags));
    } catch (const EORXException& e) {
        parsed.error = TTestSource::InnerMessage(e.ErrorMessage());
    }
    return parsed;
}

// The dump of the first statement, or the error.
std::string First(std::string_view statements, TORXParseFlags flags = pfProcedureBody) {
    const TParsed parsed = ParseBody(statements, flags);
    // Returning the message in place of a dump lets one EXPECT_EQ check accepted and refused texts
    // alike.
    if (!parsed.error.empty()) return parsed.error;
    const TORXExprToken* declarations = parsed.block->Item(0);
    // A declaration wins over a statement: "DECLARE c CURSOR FOR s;" leaves the statement list
    // empty, so the dump must come from item 0. If a text holds both, its statements are not
    // dumped.
    return DumpTree(declarations->Count() > 0 ? declarations->Item(0) : parsed.Statement());
}

// In the dumps, square brackets hold a node's items, round ones its left and right operands, and
// "-" marks a null child. A null child keeps its place, so the positions of the others don't
// shift.
TEST(ProceduralTest, Declarations) {
    EXPECT_EQ(First("DECLARE c CURSOR FOR s;"),
              "ProceduralStatement#psDeclare[Clause[CursorDeclaration c[-, StatementName s]]]");
    const TParsed cursor = ParseBody("DECLARE c INSENSITIVE CURSOR WITH RETURN FOR s;");
    ASSERT_EQ(cursor.error, "");
    // The steps down are the declaration list, the DECLARE statement, its clause and then the
    // cursor itself.
    const TORXExprToken* declaration = cursor.block->Item(0)->Item(0)->Item(0)->Item(0);
    // Option does not appear in the dump, so it is compared directly. INSENSITIVE gives 2,
    // ASENSITIVE 0 and no word at all 1.
    EXPECT_EQ(declaration->Option, 2);
    // WITH RETURN shows as an unnamed StatementName in item 0, which is null for the plain cursor
    // above. The statement the cursor reads from stays in item 1.
    EXPECT_EQ(DumpTree(declaration), "CursorDeclaration c[StatementName, StatementName s]");
    const TParsed sensitive = ParseBody("DECLARE c ASENSITIVE CURSOR WITHOUT RETURN FOR s;");
    EXPECT_EQ(sensitive.block->Item(0)->Item(0)->Item(0)->Item(0)->Option, 0);
    const TParsed plain = ParseBody("DECLARE c CURSOR FOR s;");
    EXPECT_EQ(plain.block->Item(0)->Item(0)->Item(0)->Item(0)->Option, 1);

    // The quoted name loses its quotes but keeps its blank, so "StatementName b c" is one child
    // and the clause has two.
    EXPECT_EQ(First("DECLARE a, \"b c\" STATEMENT;"),
              "ProceduralStatement#psDeclare[Clause[StatementName a, StatementName b c]]");

    const TParsed variables = ParseBody("DECLARE a, b INTEGER DEFAULT 0;");
    ASSERT_EQ(variables.error, "");
    const TORXExprToken* declare = variables.block->Item(0)->Item(0);
    // The four places are names, type, array size and default. The assertion guards the Item calls
    // below, and a missing ARRAY leaves item 2 null instead of moving the default forward.
    ASSERT_EQ(declare->Count(), 4);
    EXPECT_EQ(DumpTree(declare->Item(0)), "Clause[Variable a, Variable b]");
    EXPECT_EQ(declare->Item(1)->Kind, tkDataType);
    EXPECT_EQ(declare->Item(2), nullptr);
    EXPECT_EQ(DumpTree(declare->Item(3)), "Constant '0':6");

    const TParsed array = ParseBody("DECLARE a, b INTEGER ARRAY [10];");
    ASSERT_EQ(array.error, "");
    // ARRAY changes the node kind of both names in the list, while the size is held once, in item
    // 2 of the statement.
    EXPECT_EQ(DumpTree(array.block->Item(0)->Item(0)->Item(0)),
              "Clause[ArrayVariable a, ArrayVariable b]");
    EXPECT_EQ(DumpTree(array.block->Item(0)->Item(0)->Item(2)), "Constant '10':6");

    EXPECT_EQ(First("DECLARE 1 INTEGER;"), "Expected variable name but instead found 1");
    EXPECT_EQ(First("DECLARE c CURSOR FOR 1;"), "Expected statement name but instead found 1");
}

TEST(ProceduralTest, RaiseSetAndAbort) {
    // CODE and MESSAGE leave no nodes of their own; the two values are told apart by position.
    EXPECT_EQ(First("RAISE ERROR CODE 100 MESSAGE 'x';"),
              "ProceduralStatement#psRaise[Constant '100':6, Constant 'x':1]");
    EXPECT_EQ(First("RAISE ERROR 100;"), "Expected CODE but instead found 100");
    EXPECT_EQ(First("SET LOG MESSAGE TO 'a';"), "ProceduralStatement#psSetLogMessage[Constant 'a':1]");
    EXPECT_EQ(First("SET PROGRESS TO 50;"), "ProceduralStatement#psSetProgress[Constant '50':6]");
    EXPECT_EQ(First("SET STATUS MESSAGE TO 'b';"), "ProceduralStatement#psSetStatusMessage[Constant 'b':1]");
    // PROGRESS and LOG are not reserved after SET: "SET PROGRESS TO 50" is a statement of its own,
    // but followed by = the word is an ordinary target. Each assignment becomes one clause with
    // the target left and the value right.
    EXPECT_EQ(First("SET progress = 1, t.log = 2;"),
              "ProceduralStatement#psSet[Clause(ColumnReference progress[-, -], Constant '1':6), "
              "Clause(ColumnReference t.log[-, -], Constant '2':6)]");
    EXPECT_EQ(First("SET x 1;"), "Expected = but instead found 1");
    EXPECT_EQ(First("ABORT;"), "ProceduralStatement#psAbort");
}

TEST(ProceduralTest, IfAndCase) {
    // Conditions and bodies are parallel lists. ELSE adds a null condition, so a, b and null pair
    // with bodies 0, 1 and 2. The empty ELSEIF body is still a Block; dropping it would pair b
    // with the ROLLBACK.
    EXPECT_EQ(First("IF a THEN ABORT; ELSEIF b THEN ELSE ROLLBACK WORK; END IF;"),
              "ProceduralStatement#psIf[Clause#clIfConditions[ColumnReference a[-, -], ColumnReference b[-, -], -], "
              "Clause#clIfBodies[Block[StatementList, StatementList[ProceduralStatement#psAbort], -, -], "
              "Block[StatementList, StatementList, -, -], "
              "Block[StatementList, StatementList[ProceduralStatement#psRollback], -, -]]]");
    EXPECT_EQ(First("IF a THEN ABORT; END;"), "Expected IF but instead found ;");

    const TParsed simple = ParseBody("CASE x WHEN 1 THEN ABORT; WHEN 2 THEN ABORT; END CASE;");
    ASSERT_EQ(simple.error, "");
    const TORXExprToken* conditions = simple.Statement()->Item(0);
    EXPECT_EQ(conditions->Code, fnCaseConditions);
    // The simple form is rewritten into comparisons: WHEN 1 becomes x = 1 and WHEN 2 becomes x =
    // 2, so both forms of CASE yield a list of conditions.
    EXPECT_EQ(DumpTree(conditions),
              "Clause#fnCaseConditions[BinaryOperator#opEqual:4(ColumnReference x[-, -], Constant '1':6), "
              "BinaryOperator#opEqual:4(ColumnReference x[-, -], Constant '2':6)]");
    // Each comparison has its own node for x. Two parents sharing one node would give the same
    // dump, so the pointers are compared.
    EXPECT_NE(conditions->Item(0)->Left(), conditions->Item(1)->Left());
    EXPECT_EQ(simple.Statement()->Item(1)->Code, fnCaseResults);

    // Without an operand the conditions stay as written, and ELSE adds a null one, just as in IF.
    EXPECT_EQ(First("CASE WHEN a THEN ELSE ABORT; END CASE;"),
              "ProceduralStatement#psCase[Clause#fnCaseConditions[ColumnReference a[-, -], -], "
              "Clause#fnCaseResults[Block[StatementList, StatementList, -, -], "
              "Block[StatementList, StatementList[ProceduralStatement#psAbort], -, -]]]");
    EXPECT_EQ(First("CASE x THEN ABORT; END CASE;"), "Expected WHEN but instead found THEN");
}

TEST(ProceduralTest, LoopsAndLabels) {
    // The label becomes the name of the loop node, and LEAVE carries the name it refers to.
    // ITERATE without a label has no name.
    const TParsed loop = ParseBody("l1: LOOP LEAVE l1; ITERATE; END LOOP l1;");
    ASSERT_EQ(loop.error, "");
    EXPECT_EQ(DumpTree(loop.Statement()),
              "ProceduralStatement#psLoop l1[Block[StatementList, "
              "StatementList[ProceduralStatement#psLeave l1, ProceduralStatement#psIterate], -, -]]");
    // A label after END LOOP must repeat the opening one, but it may be left out, as the next
    // check shows.
    EXPECT_EQ(First("l1: LOOP ABORT; END LOOP l2;"), "Expected l1 but instead found l2");
    EXPECT_EQ(ParseBody("l1: LOOP ABORT; END LOOP;").error, "");
    // Children follow the order of the text: REPEAT has its body first and the condition second,
    // WHILE the other way round. Code that walks loops cannot use one index for both.
    EXPECT_EQ(First("l1: REPEAT ABORT; UNTIL done END REPEAT l1;"),
              "ProceduralStatement#psRepeat l1[Block[StatementList, "
              "StatementList[ProceduralStatement#psAbort], -, -], ColumnReference done[-, -]]");
    EXPECT_EQ(First("WHILE go DO ABORT; END WHILE;"),
              "ProceduralStatement#psWhile[ColumnReference go[-, -], Block[StatementList, "
              "StatementList[ProceduralStatement#psAbort], -, -]]");
    // An unlabelled loop expects an empty label, hence the two blanks after "Expected". They are
    // part of the message.
    EXPECT_EQ(First("WHILE go DO ABORT; END WHILE w;"), "Expected  but instead found w");
    EXPECT_EQ(First("LOOP ABORT; END REPEAT;"), "Expected LOOP but instead found REPEAT");

    // Statements carry the line of their first word.
    const TParsed lines = ParseBody("ABORT;\n\n  COMMIT;");
    EXPECT_EQ(lines.Statement(0)->Line, 1);
    EXPECT_EQ(lines.Statement(1)->Line, 3);
}

TEST(ProceduralTest, ExceptionHandlingStatements) {
    constexpr std::string_view kRefused =
        "Invalid expression RETRY found, exception handling statements and functions not allowed";
    EXPECT_EQ(First("RETRY;"), kRefused);
    // The same text passes once the flags are those of a trigger that fires on errors, so the
    // refusal depends on the flags and not on the grammar.
    EXPECT_EQ(First("RETRY;", TORXExprParser::pfErrorTriggerBody), "ProceduralStatement#psRetry");
    const TParsed raise = ParseBody("ABORT; EXCEPTION RAISE;");
    EXPECT_EQ(raise.error, "");
    // An EXCEPTION section allows RAISE in a procedure, as checked just above, but does not open
    // the way for RETRY.
    EXPECT_EQ(First("ABORT; EXCEPTION RETRY;"), kRefused);
}

TEST(ProceduralTest, CallUseAndTransactions) {
    EXPECT_EQ(First("CALL Tidy(1, 'a');"),
              "ProceduralStatement#psCall[ProcedureCall Tidy[Constant '1':6, Constant 'a':1]]");
    EXPECT_EQ(First("CALL Tidy;"), "ProceduralStatement#psCall[ProcedureCall Tidy]");
    EXPECT_EQ(First("USE Archive;", pfScript), "ProceduralStatement#psUse[DatabaseName Archive]");
    // USE without a name is accepted and keeps a null child in place of the database.
    EXPECT_EQ(First("USE;", pfScript), "ProceduralStatement#psUse[-]");
    EXPECT_EQ(First("USE Archive;"), "Invalid expression USE found, database operations not allowed");
    // A table may be given as a name or as a string, and the two keep different node kinds.
    // TIMEOUT goes into item 1, which is null when it is left out.
    EXPECT_EQ(First("START TRANSACTION ON TABLES Items, 'Notes' TIMEOUT 5;"),
              "ProceduralStatement#psStart[Clause[ColumnReference Items[-, -], Constant 'Notes':1], "
              "Constant '5':6]");
    EXPECT_EQ(First("START TRANSACTION;"), "ProceduralStatement#psStart[-, -]");
    // The empty clause is only a marker: its presence means NO FLUSH. WORK leaves nothing in the
    // tree.
    EXPECT_EQ(First("COMMIT WORK NO FLUSH;"), "ProceduralStatement#psCommit[Clause]");
    EXPECT_EQ(First("COMMIT NO;"), "Expected FLUSH but instead found ;");
    EXPECT_EQ(First("ROLLBACK;"), "ProceduralStatement#psRollback");
}

TEST(ProceduralTest, DynamicStatements) {
    EXPECT_EQ(First("PREPARE s FROM 'SELECT 1';"),
              "ProceduralStatement#psPrepare[StatementReference s, Constant 'SELECT 1':1]");
    EXPECT_EQ(First("EXECUTE s USING a, 2;"),
              "ProceduralStatement#psExecute[StatementReference s, "
              "Clause[ColumnReference a[-, -], Constant '2':6]]");
    // Without USING, the second child is an empty clause and not null.
    EXPECT_EQ(First("EXECUTE IMMEDIATE 'COMMIT';"),
              "ProceduralStatement#psExecuteImmediate[Constant 'COMMIT':1, Clause]");
    EXPECT_EQ(First("UNPREPARE s;"), "ProceduralStatement#psUnprepare[StatementReference s]");
}

TEST(ProceduralTest, Cursors) {
    EXPECT_EQ(First("OPEN c USING 1;"), "ProceduralStatement#psOpen[CursorName c, Clause[Constant '1':6]]");
    EXPECT_EQ(First("CLOSE c;"), "ProceduralStatement#psClose[CursorName c]");
    EXPECT_EQ(First("REFRESH c;"), "ProceduralStatement#psRefresh[CursorName c]");
    EXPECT_EQ(First("DELETE FROM c;"), "ProceduralStatement#psDelete[CursorName c]");
    // Each INTO target is the right side of a pair whose left side is the column. Without a column
    // list the left sides are null. The first clause is empty because no position is given.
    EXPECT_EQ(First("FETCH FROM c INTO x, y;"),
              "ProceduralStatement#psFetch[Clause, CursorName c, "
              "Clause[Clause(-, VariableReference x), Clause(-, VariableReference y)]]");
    const TParsed absolute = ParseBody("FETCH ABSOLUTE 5 FROM c INTO v[2];");
    ASSERT_EQ(absolute.error, "");
    EXPECT_EQ(absolute.Statement()->Item(0)->Option, 5);
    EXPECT_EQ(DumpTree(absolute.Statement()),
              "ProceduralStatement#psFetch[Clause[Constant '5':6], CursorName c, "
              "Clause[Clause(-, ArrayElement v[Constant '2':6])]]");
    // A signed position stays one constant; a sign before a variable negates it.
    EXPECT_EQ(First("FETCH RELATIVE -2 FROM c;"),
              "ProceduralStatement#psFetch[Clause[Constant '-2':6], CursorName c, -]");
    EXPECT_EQ(First("FETCH ABSOLUTE +3 FROM c;"),
              "ProceduralStatement#psFetch[Clause[Constant '3':6], CursorName c, -]");
    EXPECT_EQ(First("FETCH RELATIVE -n FROM c;"),
              "ProceduralStatement#psFetch[Clause[UnaryOperator#opNegate(ColumnReference n[-, -])], CursorName c, -]");
    // Columns and targets pair up by position, and the INTO list sets the number of pairs: a goes
    // with x, and b, having no target, is not in the tree.
    EXPECT_EQ(First("FETCH LAST FROM c (a, b) INTO x;"),
              "ProceduralStatement#psFetch[Clause, CursorName c, "
              "Clause[Clause(ColumnReference a[-, -], VariableReference x)]]");
    // Here the values set the number of pairs: 1 goes with a, and 2 gets a null column.
    EXPECT_EQ(First("INSERT INTO c (a) VALUES (1, 2);"),
              "ProceduralStatement#psInsert[CursorName c, Clause(ColumnReference a[-, -], Constant '1':6), "
              "Clause(-, Constant '2':6)]");
    EXPECT_EQ(First("UPDATE c SET a = 1;"),
              "ProceduralStatement#psUpdate[CursorName c, Clause(ColumnReference a[-, -], Constant '1':6)]");
    EXPECT_EQ(First("FETCH c INTO x;"), "Expected FROM but instead found c");
    const TParsed collated = ParseBody("FETCH FROM c INTO x COLLATE ANSI_CI;");
    ASSERT_EQ(collated.error, "");
    // The collation hangs on the target itself, as its second item, and not on the pair.
    EXPECT_EQ(DumpTree(collated.Statement()->Item(2)->Item(0)->Right()),
              "VariableReference x[-, Clause#clCollate[CollationName ANSI_CI]]");
}

TEST(ProceduralTest, LegacyNamesBecomeCharacterConstants) {
    const TORXParseFlags legacy = pfProcedureBody | pfLegacyNames;
    // With the legacy flag a column name becomes a character constant, the same node a quoted
    // string gives. The cursor name is not converted.
    EXPECT_EQ(First("INSERT INTO c (Name) VALUES (1);", legacy),
              "ProceduralStatement#psInsert[CursorName c, Clause(Constant 'Name':1, Constant '1':6)]");
    EXPECT_EQ(First("UPDATE c SET \"Item No\" = 1;", legacy),
              "ProceduralStatement#psUpdate[CursorName c, Clause(Constant 'Item No':1, Constant '1':6)]");
    // A qualified column (jobs allow qualifiers) keeps its own name, not the
    // qualifier's.
    EXPECT_EQ(First("FETCH FROM c (c.Name) INTO v;", TORXExprParser::pfJobBody | pfLegacyNames),
              "ProceduralStatement#psFetch[Clause, CursorName c, Clause[Clause(Constant 'Name':1, "
              "VariableReference v)]]");
    EXPECT_EQ(First("START TRANSACTION ON TABLES Items;", legacy),
              "ProceduralStatement#psStart[Clause[Constant 'Items':1], -]");
}

}  // namespace
}  // namespace halvo
