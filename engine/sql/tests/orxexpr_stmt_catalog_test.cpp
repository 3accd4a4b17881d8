// CREATE, ALTER, DROP, RENAME, ENABLE and DISABLE of tables, views, indexes,
// text indexes, triggers, functions and procedures: object kinds, item
// positions, stored texts and refusals.
#include <gtest/gtest.h>

#include "orxexpr_grammar_test_support.h"
#include "orxexpr_test_support.h"

namespace halvo::test {

// The flags choose which family of statements is accepted; the tables here pass
// pfCatalogStatement. A refusal comes back as text beginning with "error", so it can be compared
// in the same way as a dump.
std::string ParseStatementDump(std::string_view text, TORXParseFlags flags);

namespace {

// Pairs a statement with its whole expected result, either a dump or an error line. The unnamed
// namespace keeps the type apart from others of the same name in the test program.
struct TCase {
    const char* text;
    const char* dump;
};

// Checks each row independently: EXPECT_EQ lets the loop go on after a mismatch, and the streamed
// text names the statement that failed.
void CheckCases(std::initializer_list<TCase> cases) {
    for (const TCase& c : cases) {
        EXPECT_EQ(ParseStatementDump(c.text, pfCatalogStatement), c.dump) << c.text;
    }
}

// Used where a test needs the tree itself, to read Code, Text or a single item. The rule is passed
// as a lambda so that the same flags apply here as in CheckCases.
TORXTokenTree ParseTree(std::string_view text) {
    std::string error;
    TORXTokenTree tree = ParseTreeWithRule(
        text, [](TORXExprParser& p) { return p.ParseStatement(pfCatalogStatement); }, &error);
    // Reports the parse error and then still returns the empty tree, so each caller repeats the
    // check with ASSERT_TRUE before it uses the result.
    EXPECT_TRUE(tree) << error;
    return tree;
}

// A table statement has 16 items: the name at 0, the query of CREATE TABLE ... AS at 1, the list
// of definitions or alterations at 2, the description at 3, and storage settings further on, with
// MAX ROW BUFFER SIZE at 11. CREATE and ALTER share this layout.
TEST(CatalogStatementTest, Tables) {
    // A column holds its type at 0, compression at 1, default, identity or computed expression at
    // 2, NOT NULL at 3, constraints at 4 and description at 5. ADD COLUMN appends the AT position
    // at 6; ALTER uses 6 for MOVE TO and 7 for RESTART WITH, and the column's code tells which
    // change was asked for. NOT NULL without an error clause is Clause[-, -], not a dash. In LIKE,
    // EXCLUDING INDEXES leaves the same dash as an option never mentioned. WITH DATA adds a Clause
    // after the query, and WITH NO DATA leaves a dash there.
    CheckCases({
        {"CREATE TABLE t (a INTEGER)", "Statement#stCreate[TableName t, -, Clause[Clause#kDefinition[ColumnName a[DataType:6, -, -, -, -, -]]], -, -, -, -, -, -, -, -, -, -, -, -, -] | Statement=okTable"},
        {"CREATE TEMPORARY TABLE t (a INTEGER DEFAULT 1 NOT NULL)", "Statement#stCreate[TableName t, -, Clause[Clause#kDefinition[ColumnName a[DataType:6, -, Clause#clDefault[Constant '1':6], Clause[-, -], -, -]]], -, -, -, -, -, -, -, -, -, -, -, -, -] | Statement=okTable TableName=1"},
        {"CREATE TABLE t (a VARCHAR(10) COMPRESSION 3 DEFAULT 'x' NOT NULL ERROR CODE 7 "
         "MESSAGE 'm' PRIMARY KEY ERROR CODE 8 MESSAGE 'n' DESCRIPTION 'd', "
         "CONSTRAINT k UNIQUE (a) DESCRIPTION 'u') DESCRIPTION 'tab' MAX ROW BUFFER SIZE 9",
         "Statement#stCreate[TableName t, -, Clause[Clause#kDefinition[ColumnName a[DataType:1[Constant '10':6, -], Clause[Constant '3':6], Clause#clDefault[Constant 'x':1], Clause[Constant '7':6, Constant 'm':1], Clause[Constraint#clPrimaryKey[-, -, -, -, -, Clause[Constant '8':6, Constant 'n':1]]], Constant 'd':1]], Clause#kDefinition[Constraint#clUnique k[Clause[ColumnName a], -, -, -, -, -, Constant 'u':1]]], Constant 'tab':1, -, -, -, -, -, -, -, Constant '9':6, -, -, -, -] | Statement=okTable"},
        {"CREATE TABLE t (a INTEGER REFERENCES s (b) ON DELETE CASCADE CHECK (a > 0), "
         "b BIGINT GENERATED ALWAYS AS IDENTITY, c FLOAT COMPUTED ALWAYS AS a * 2 NOT NULL, "
         "FOREIGN KEY (a, b) REFERENCES s (x, y) ERROR CODE 1 MESSAGE 'f')",
         "Statement#stCreate[TableName t, -, Clause[Clause#kDefinition[ColumnName a[DataType:6, -, -, -, Clause[Constraint#clForeignKey[-, TableName s, Clause[ColumnName b], -, Clause#clCascade, -], Constraint#clCheck[BinaryOperator#opGreater:4(ColumnReference a[-, -], Constant '0':6), -, -, -, -, -]], -]], Clause#kDefinition[ColumnName b[DataType:7, -, Clause#clGeneratedAlwaysAsIdentity[-, -], -, -, -]], Clause#kDefinition[ColumnName c[DataType:8, -, Clause#clComputed[BinaryOperator#opMultiply(ColumnReference a[-, -], Constant '2':6)], Clause[-, -], -, -]], Clause#kDefinition[Constraint#clForeignKey[Clause[ColumnName a, ColumnName b], TableName s, Clause[ColumnName x, ColumnName y], -, -, Clause[Constant '1':6, Constant 'f':1], -]]], -, -, -, -, -, -, -, -, -, -, -, -, -] | Statement=okTable"},
        {"CREATE TABLE t (a, b) AS SELECT x, y FROM s WITH DATA", "Statement#stCreate[TableName t, Clause[Query[Clause, Clause, Clause#clAll[SelectItem[ColumnReference x[-, -]], SelectItem[ColumnReference y[-, -]]], -, -, -, Clause[TableReference s[-, Clause, Clause]], -, -, -, -, -], Clause], Clause[Clause#kDefinition[ColumnName a], Clause#kDefinition[ColumnName b]], -, -, -, -, -, -, -, -, -, -, -, -, -] | Statement=okTable"},
        {"CREATE TABLE t AS (SELECT x FROM s) WITH NO DATA", "Statement#stCreate[TableName t, Clause[Query[Clause, Clause, Clause#clAll[SelectItem[ColumnReference x[-, -]]], -, -, -, Clause[TableReference s[-, Clause, Clause]], -, -, -, -, -], -], Clause, -, -, -, -, -, -, -, -, -, -, -, -, -] | Statement=okTable"},
        // ORDER BY without a set operation, and a set operation's ORDER BY in a
        // derived table, are allowed in the query of CREATE TABLE ... AS.
        {"CREATE TABLE t AS SELECT a FROM x ORDER BY a WITH DATA", "Statement#stCreate[TableName t, Clause[Query[Clause, Clause, Clause#clAll[SelectItem[ColumnReference a[-, -]]], -, -, -, Clause[TableReference x[-, Clause, Clause]], -, -, -, -, Clause[SelectItemReference[ColumnReference a[-, -], -, -]]], Clause], Clause, -, -, -, -, -, -, -, -, -, -, -, -, -] | Statement=okTable"},
        {"CREATE TABLE t AS SELECT a FROM (SELECT a FROM x UNION SELECT a FROM y ORDER BY 1) d WITH DATA", "Statement#stCreate[TableName t, Clause[Query[Clause, Clause, Clause#clAll[SelectItem[ColumnReference a[-, -]]], -, -, -, Clause[TableReference#clDerivedTable d[Query[Clause, Clause, Clause#clAll[SelectItem[ColumnReference a[-, -]]], -, -, -, Clause[TableReference x[-, Clause, Clause]], -, -, -, Query[Clause, Clause#clUnion, Clause#clAll[SelectItem[ColumnReference a[-, -]]], -, -, -, Clause[TableReference y[-, Clause, Clause]], -, -, -, -, -], Clause[SelectItemReference[Constant '1':6, -, -]]], Clause, Clause]], -, -, -, -, -], Clause], Clause, -, -, -, -, -, -, -, -, -, -, -, -, -] | Statement=okTable TableReference AS d"},
        {"CREATE TABLE t (LIKE s INCLUDING DEFAULTS EXCLUDING INDEXES INCLUDING TRIGGERS)", "Statement#stCreate[TableName t, -, Clause[Clause#kDefinition[TableName s[-, Clause, -, -, -, Clause]]], -, -, -, -, -, -, -, -, -, -, -, -, -] | Statement=okTable"},
        {"ALTER TABLE t DESCRIPTION 'x'", "Statement#stAlter[TableName t, -, Clause, Constant 'x':1, -, -, -, -, -, -, -, -, -, -, -, -] | Statement=okTable"},
        {"ALTER TABLE t ADD COLUMN c INTEGER AT 2, ADD CHECK (c > 0), DROP d", "Statement#stAlter[TableName t, -, Clause[Clause#kDefinition[ColumnName c[DataType:6, -, -, -, -, -, Constant '2':6]], Clause#kDefinition[Constraint#clCheck[BinaryOperator#opGreater:4(ColumnReference c[-, -], Constant '0':6), -, -, -, -, -, -]], Clause#stDrop[ColumnName d]], -, -, -, -, -, -, -, -, -, -, -, -, -] | Statement=okTable"},
        {"ALTER TABLE t ALTER c SET 5", "Statement#stAlter[TableName t, -, Clause[Clause#stAlter[ColumnName#clSetDefault c[-, -, Clause#clDefault[Constant '5':6], -, -, -, -, -]]], -, -, -, -, -, -, -, -, -, -, -, -, -] | Statement=okTable"},
        {"ALTER TABLE t ALTER COLUMN c MOVE TO 1, ALTER c DROP DEFAULT, "
         "ALTER c DESCRIPTION 'x', ALTER c RESTART WITH 10",
         "Statement#stAlter[TableName t, -, Clause[Clause#stAlter[ColumnName#clMoveTo c[-, -, -, -, -, -, Constant '1':6, -]], Clause#stAlter[ColumnName#clDropDefault c[-, -, -, -, -, -, -, -]], Clause#stAlter[ColumnName#clDescription c[-, -, -, -, -, Constant 'x':1, -, -]], Clause#stAlter[ColumnName#clRestartWith c[-, -, -, -, -, -, -, Constant '10':6]]], -, -, -, -, -, -, -, -, -, -, -, -, -] | Statement=okTable"},
        {"ALTER TABLE t ALTER c AS BIGINT", "Statement#stAlter[TableName t, -, Clause[Clause#stAlter[ColumnName c[DataType:7, -, -, -, -, -, -, -]]], -, -, -, -, -, -, -, -, -, -, -, -, -] | Statement=okTable"},
        {"ALTER TABLE t ALTER CONSTRAINT k DESCRIPTION 'x', RENAME CONSTRAINT k TO k2, "
         "DROP CONSTRAINT k3, RENAME COLUMN a TO b",
         "Statement#stAlter[TableName t, -, Clause[Clause#stAlter[Constraint#clDescription k[-, -, -, -, -, -, Constant 'x':1]], Clause#stRename[Constraint k[Constraint k2]], Clause#stDrop[Constraint k3], Clause#stRename[ColumnName a[ColumnName b]]], -, -, -, -, -, -, -, -, -, -, -, -, -] | Statement=okTable"},
        {"ALTER TABLE t ALTER CONSTRAINT k AS PRIMARY KEY (a)", "Statement#stAlter[TableName t, -, Clause[Clause#stAlter[Constraint#clPrimaryKey k[Clause[ColumnName a], -, -, -, -, -, -]]], -, -, -, -, -, -, -, -, -, -, -, -, -] | Statement=okTable"},
        {"DROP TABLE t", "Statement#stDrop[TableName t] | Statement=okTable"},
        {"RENAME TABLE t TO u", "Statement#stRename[TableName t, TableName u] | Statement=okTable"},
    });
}

// Shows how the items of each object kind stay in place across its statements. A trigger's table
// is item 2 in CREATE, DROP, RENAME, ENABLE and DISABLE alike, so the forms without a column list
// carry a dash at item 1.
TEST(CatalogStatementTest, ViewsIndexesTriggersRoutines) {
    // The view's check option has three states: TRUE for WITH, FALSE for WITHOUT and a dash when
    // neither is written. In a union the second query is item 10 of the first, and the final ORDER
    // BY is item 11 of the first query, not of the second. Columns of a plain index have three
    // items, with collation at 1 and DESC at 2, while those of a text index have two. A routine
    // keeps an external module at item 4 and a block at item 5, so one of the two is a dash.
    CheckCases({
        {"CREATE VIEW v AS SELECT a FROM t WITH CHECK OPTION DESCRIPTION 'd'", "Statement#stCreate[ViewName v, Query[Clause, Clause, Clause#clAll[SelectItem[ColumnReference a[-, -]]], -, -, -, Clause[TableReference t[-, Clause, Clause]], -, -, -, -, -], Constant 'TRUE':4, Constant 'd':1, -, -] | Statement=okView"},
        {"ALTER VIEW v AS SELECT a FROM t WITHOUT CHECK OPTION", "Statement#stAlter[ViewName v, Query[Clause, Clause, Clause#clAll[SelectItem[ColumnReference a[-, -]]], -, -, -, Clause[TableReference t[-, Clause, Clause]], -, -, -, -, -], Constant 'FALSE':4, -, -, -] | Statement=okView"},
        {"CREATE VIEW v AS SELECT a FROM x UNION SELECT a FROM y ORDER BY 1", "Statement#stCreate[ViewName v, Query[Clause, Clause, Clause#clAll[SelectItem[ColumnReference a[-, -]]], -, -, -, Clause[TableReference x[-, Clause, Clause]], -, -, -, Query[Clause, Clause#clUnion, Clause#clAll[SelectItem[ColumnReference a[-, -]]], -, -, -, Clause[TableReference y[-, Clause, Clause]], -, -, -, -, -], Clause[SelectItemReference[Constant '1':6, -, -]]], -, -, -, -] | Statement=okView"},
        {"CREATE INDEX i ON t (a COLLATE ANSI DESC, b)", "Statement#stCreate[IndexName i, TableName t, Clause[ColumnName a[-, Clause#clCollate[CollationName ANSI], Clause#clDesc], ColumnName b[-, -, -]], -] | Statement=okIndex"},
        {"CREATE TEXT INDEX i ON t (a) INDEXED WORD LENGTH 30 FILTER TYPE COLUMN b "
         "WORD GENERATOR g",
         "Statement#stCreate[IndexName i, TableName t, Clause[ColumnName a[-, -]], -, Constant '30':6, ColumnName b, WordGeneratorName g] | Statement=okTextIndex"},
        {"DROP INDEX i FROM t", "Statement#stDrop[IndexName i, TableName t] | Statement=okIndex"},
        {"RENAME INDEX i ON t TO j", "Statement#stRename[IndexName i, TableName t, IndexName j] | Statement=okIndex"},
        {"CREATE TRIGGER tr BEFORE UPDATE OF a, b ON t AT 1 WHEN (a > 1) BEGIN END "
         "DESCRIPTION 'd'",
         "Statement#stCreate[Trigger#clBeforeUpdate tr[Clause, Clause[TriggerRow, TriggerRow], -, -, -, Block#clBeginBlock[StatementList, StatementList, -, -]], Clause[ColumnName a, ColumnName b], TableName t, Constant '1':6, Clause[BinaryOperator#opGreater:4(ColumnReference a[-, -], Constant '1':6)], Constant 'd':1] | Statement=okTrigger TriggerRow=1"},
        {"CREATE TRIGGER tr AFTER LOAD UPDATE ON t BEGIN END", "Statement#stCreate[Trigger#clAfterLoadUpdate tr[Clause, Clause[TriggerRow, TriggerRow], -, -, -, Block#clBeginBlock[StatementList, StatementList, -, -]], -, TableName t, -, -, -] | Statement=okTrigger TriggerRow=1"},
        {"CREATE TRIGGER tr ERROR DELETE ON t BEGIN END", "Statement#stCreate[Trigger#clErrorDelete tr[Clause, Clause[TriggerRow, TriggerRow], -, -, -, Block#clBeginBlock[StatementList, StatementList, -, -]], -, TableName t, -, -, -] | Statement=okTrigger TriggerRow=1"},
        {"DROP TRIGGER tr FROM t", "Statement#stDrop[Trigger tr, -, TableName t] | Statement=okTrigger"},
        {"RENAME TRIGGER tr ON t TO tr2", "Statement#stRename[Trigger tr, -, TableName t, Trigger tr2] | Statement=okTrigger"},
        {"ENABLE TRIGGER tr ON t", "Statement#stEnableTrigger[Trigger tr, -, TableName t] | Statement=okTrigger"},
        {"DISABLE TRIGGER tr ON t", "Statement#stDisableTrigger[Trigger tr, -, TableName t] | Statement=okTrigger"},
        {"CREATE FUNCTION f (x INTEGER) RETURNS INTEGER BEGIN RETURN x; END VERSION 2", "Statement#stCreate[Function f[Clause[Parameter#clInParameter x[DataType:6, -]], -, Clause[Parameter#clFunctionResult Result[DataType:6]], -, -, Block#clBeginBlock[StatementList, StatementList, ProceduralStatement#psReturn[ColumnReference x[-, -]], -]], -, Constant '2':6, -] | Statement=okFunction"},
        {"CREATE PROCEDURE p () EXTERNAL NAME m", "Statement#stCreate[Procedure p[Clause, -, -, -, ModuleName m, -], -, -, -] | Statement=okProcedure"},
        {"DROP FUNCTION f", "Statement#stDrop[Function f] | Statement=okFunction"},
        {"RENAME PROCEDURE p TO q", "Statement#stRename[Procedure p, Procedure q] | Statement=okProcedure"},
    });
}

// Tries all 15 pairs of timing and event against numeric codes. The dumps show these codes by
// name, so only this test notices when the numbers behind the names move.
TEST(CatalogStatementTest, TriggerTimingAndEventCodes) {
    const char* timings[] = {"BEFORE", "AFTER", "ERROR"};
    const char* events[] = {"ALL", "INSERT", "UPDATE", "DELETE", "LOAD UPDATE"};
    // Rows follow timings and columns follow events, so the three arrays must be changed together.
    // Within a row the offsets from the ALL code are 0, 2, 4, 1 and 3: for BEFORE, ALL is 144,
    // DELETE 145, INSERT 146, LOAD UPDATE 147 and UPDATE 148. The rows start at 139 for AFTER, 144
    // for BEFORE and 155 for ERROR, so the ERROR codes do not follow directly on the others.
    const int codes[3][5] = {
        {144, 146, 148, 145, 147}, {139, 141, 143, 140, 142}, {155, 157, 159, 156, 158}};
    for (int t = 0; t < 3; ++t) {
        for (int e = 0; e < 5; ++e) {
            const std::string text = std::string("CREATE TRIGGER tr ") + timings[t] + ' ' +
                                     events[e] + " ON t BEGIN END";
            // The same minimal trigger is used for each pair, without a column list, because OF is
            // refused after INSERT.
            TORXTokenTree tree = ParseTree(text);
            ASSERT_TRUE(tree);
            // Item 0 is the Trigger token, and its Code combines timing and event in one number;
            // neither has an item of its own.
            EXPECT_EQ(tree->Item(0)->Code, codes[t][e]) << text;
        }
    }
}

// Checks what the statement token keeps as Text for each kind of object. The expected strings are
// exact, including spaces and line ends, because this text is later parsed again on its own.
TEST(CatalogStatementTest, StoredTexts) {
    TORXTokenTree function =
        ParseTree("CREATE FUNCTION f (x INTEGER) RETURNS INTEGER BEGIN RETURN x; END DESCRIPTION 'd'");
    ASSERT_TRUE(function);
    // CREATE and the DESCRIPTION clause are gone and the name is now quoted, while parameters,
    // result type and body keep their spelling.
    EXPECT_EQ(function->Text, "FUNCTION \"f\" (x INTEGER) RETURNS INTEGER BEGIN RETURN x; END");

    // The name contains a double quote, and the source has line feeds and indentation around the
    // body, to show which of these survive.
    TORXTokenTree trigger = ParseTree("CREATE TRIGGER \"t\"\"r\" AFTER ALL ON t\n  BEGIN\n  END");
    ASSERT_TRUE(trigger);
    // The quote in the name stays doubled, so the text can be parsed again. Timing, event and
    // table are dropped. The white space before BEGIN is replaced by one CR LF, but the line feed
    // and the indentation inside the body are kept as written.
    EXPECT_EQ(trigger->Text, "TRIGGER \"t\"\"r\"\r\nBEGIN\n  END");

    TORXTokenTree view = ParseTree("CREATE VIEW v AS SELECT a FROM t  VERSION 1");
    ASSERT_TRUE(view);
    // A view stores its query alone, with neither kind nor name. The text ends at the last token
    // of the query, so the two spaces before VERSION are not part of it.
    EXPECT_EQ(view->Text, "SELECT a FROM t");

    TORXTokenTree column = ParseTree("CREATE TABLE t (a INTEGER DEFAULT 1 + 2  NOT NULL)");
    ASSERT_TRUE(column);
}

// The stored text of a routine or trigger, parsed as the catalog parses it,
// gives the routine that CREATE built.
TEST(CatalogStatementTest, StoredTextsParseBackToTheRoutine) {
    // One round trip: the statement that builds the routine, the rule that reads its stored text,
    // and the flags for that rule.
    struct TRoutine {
        const char* statement;
        // A pointer to a member function, so that one loop can drive the function, procedure and
        // trigger rules, which share this signature. It is called through a parser object as
        // (p.*body)(flags).
        TORXExprToken* (TORXExprParser::*body)(TORXParseFlags);
        // Needed beside the rule because ParseTriggerBody serves two kinds of body: the ERROR
        // trigger, whose body contains RETRY, is parsed with pfErrorTriggerBody and the BEFORE
        // trigger with pfTriggerBody.
        TORXParseFlags flags;
    };
    // The rows vary what could be lost between the two parses: a name with a quote in it, IN and
    // OUT parameters, line feeds in the body, a local declaration, an external routine without a
    // block, and clauses after the body that must not reach the stored text.
    const TRoutine routines[] = {
        {"CREATE FUNCTION \"f\"\"x\" (IN a INTEGER, OUT b CHAR(3)) RETURNS BIGINT\n"
         "BEGIN\n  SET b = 'x';\n  RETURN a * 2;\nEND\nDESCRIPTION 'd'",
         &TORXExprParser::ParseFunctionBody, pfFunctionBody},
        {"ALTER PROCEDURE p (a INTEGER) BEGIN DECLARE x INTEGER; SET x = a; END VERSION 3",
         &TORXExprParser::ParseProcedureBody, pfProcedureBody},
        {"CREATE PROCEDURE p () EXTERNAL NAME m ATTRIBUTES 'a'",
         &TORXExprParser::ParseProcedureBody, pfProcedureBody},
        {"CREATE TRIGGER tr BEFORE INSERT ON t BEGIN SET NEWROW.a = 1; END",
         &TORXExprParser::ParseTriggerBody, TORXExprParser::pfTriggerBody},
        {"CREATE TRIGGER tr ERROR ALL ON t BEGIN RETRY; END",
         &TORXExprParser::ParseTriggerBody, TORXExprParser::pfErrorTriggerBody},
    };
    // Each row goes through the same steps: parse the statement, take its stored text, clear the
    // code that the text cannot supply, then parse the text with the body rule and compare the two
    // dumps.
    for (const TRoutine& r : routines) {
        TORXTokenTree statement = ParseTree(r.statement);
        ASSERT_TRUE(statement) << r.statement;
        // Held as a separate string that serves both as input to the second parse and as the
        // message when the comparison fails.
        const std::string stored = statement->Text;
        // A trigger's timing and event are the statement's, not the stored text's.
        statement->Item(0)->Code = 0;
        // Copied into locals because a simple lambda capture names a variable and cannot name a
        // member such as r.flags or r.body.
        const TORXParseFlags flags = r.flags;
        const auto body = r.body;
        // Only item 0 is compared, as the routine is all the stored text describes. For a trigger,
        // the table, the column list and the WHEN condition are other items of the statement and
        // would have no counterpart.
        EXPECT_EQ(ParseWithRule(stored, [body, flags](TORXExprParser& p) { return (p.*body)(flags); }),
                  DumpTree(statement->Item(0)))
            << stored;
    }
}

// Each row pins the token at which parsing stops as well as the message, so a rule that fails
// earlier or later than before is noticed even if the wording stays the same.
TEST(CatalogStatementTest, Refusals) {
    // The lists differ by verb: CREATE offers TEMPORARY and TEXT INDEX, ALTER offers neither, and
    // RENAME adds FILE. Options already used drop out of a list: after INCLUDING DEFAULTS, a
    // second DEFAULTS is refused and only the five others are named. A repeated MAX ROW BUFFER
    // SIZE is refused at the second ROW, column 43, because MAX may still begin another setting.
    // Line feeds count in positions, so the ORDER on the fourth line, after two spaces, is at 4:3.
    // SET takes its expression directly, so "SET 5" parses while "SET DEFAULT 5" stops at the 5.
    CheckCases({
        {"CREATE TEMPORARY VIEW v AS SELECT a FROM t", "error 1:18 Expected TABLE but instead found VIEW"},
        {"CREATE SEQUENCE s", "error 1:8 Expected DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, TEMPORARY, VIEW, INDEX, TEXT INDEX, TRIGGER, FUNCTION, PROCEDURE, STORE but instead found SEQUENCE"},
        {"CREATE TABLE s.t (a INTEGER)", "error 1:15 Invalid expression . found, schema qualifier not allowed"},
        {"CREATE TABLE t (a VARCHAR)", "error 1:26 Expected ( but instead found )"},
        // The query of CREATE TABLE ... AS: no INTO, no RANGE, and no ORDER BY
        // after a set operation (one without a set operation is taken).
        {"CREATE TABLE t AS SELECT a FROM x UNION SELECT a FROM y ORDER BY 1 WITH DATA", "error 1:57 Invalid expression ORDER found, ORDER BY clause not allowed"},
        {"CREATE TABLE t (a, b) AS (SELECT a, b FROM x EXCEPT ALL SELECT a, b FROM y UNION SELECT c, d FROM z ORDER BY a) WITH NO DATA", "error 1:101 Invalid expression ORDER found, ORDER BY clause not allowed"},
        {"CREATE TABLE t AS\nSELECT a FROM x\nINTERSECT SELECT a FROM y\n  ORDER BY 1 WITH DATA", "error 4:3 Invalid expression ORDER found, ORDER BY clause not allowed"},
        {"CREATE TEMPORARY TABLE t AS SELECT a INTO y FROM x WITH DATA", "error 1:38 Invalid expression INTO found, INTO clause not allowed"},
        {"CREATE TABLE t AS SELECT a FROM x INTERSECT SELECT a FROM y RANGE 1 TO 5 WITH DATA", "error 1:61 Invalid expression RANGE found, RANGE clause not allowed"},
        {"CREATE TABLE t (LIKE s INCLUDING DEFAULTS INCLUDING DEFAULTS)", "error 1:53 Expected IDENTITY, GENERATED, CONSTRAINTS, INDEXES, TRIGGERS but instead found DEFAULTS"},
        {"ALTER TABLE t ADD COLUMN c INTEGER, DESCRIPTION 'x'", "error 1:37 Expected ADD, ALTER, RENAME, DROP but instead found DESCRIPTION"},
        {"ALTER TABLE t ALTER c SET DEFAULT 5", "error 1:35 Expected end of expression but instead found 5"},
        {"ALTER TABLE t ALTER c RENAME TO d", "error 1:23 Expected SET, DROP, MOVE, DESCRIPTION, RESTART but instead found RENAME"},
        {"ALTER TABLE t MAX ROW BUFFER SIZE 100 MAX ROW BUFFER SIZE 200", "error 1:43 Expected INDEX, BLOB, PUBLISH but instead found ROW"},
        {"CREATE TRIGGER tr AFTER INSERT OF a ON t BEGIN END", "error 1:32 Expected ON but instead found OF"},
        {"CREATE TRIGGER tr INSTEAD INSERT ON t BEGIN END", "error 1:19 Expected BEFORE, AFTER, ERROR but instead found INSTEAD"},
        {"CREATE TRIGGER tr AFTER MERGE ON t BEGIN END", "error 1:25 Expected ALL, INSERT, UPDATE, DELETE, LOAD UPDATE but instead found MERGE"},
        {"CREATE PROCEDURE p () BEGIN RETURN 1; END", "error 1:29 Invalid expression RETURN found, RETURN statement not allowed"},
        {"DROP TEXT INDEX i", "error 1:11 Expected FILTER but instead found INDEX"},
        {"DROP INDEX i ON t", "error 1:14 Expected FROM but instead found ON"},
        {"ALTER SEQUENCE s", "error 1:7 Expected DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, TRIGGER, FUNCTION, PROCEDURE, STORE but instead found SEQUENCE"},
        {"RENAME SEQUENCE s TO t", "error 1:8 Expected DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, TRIGGER, FUNCTION, PROCEDURE, STORE, FILE but instead found SEQUENCE"},
    });
}

}  // namespace
}  // namespace halvo::test
