// Data types, object names and the clauses of definition statements.
#include <gtest/gtest.h>

#include <string>

#include "orxexpr.h"
#include "orxexpr_grammar_test_support.h"
#include "orxexpr_test_support.h"

namespace halvo {
namespace {

using test::ParseWithRule;
using test::TGrammarRule;

struct Case {
    const char* text;
    const char* expected;
};

// The rule runs once for each case with a new parser, so it must build a new node on each call. A
// refusal becomes the error string, so accepted and refused texts can stand in one list.
void ExpectRule(const TGrammarRule& rule, std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(ParseWithRule(c.text, rule), c.expected) << c.text;
}

// Adapts ParseDataType, which fills a node handed to it and returns a bool, to the shape of a
// TGrammarRule, which returns a new node. lengthRequired is captured by value because the lambda
// outlives this call.
TGrammarRule DataTypeRule(bool lengthRequired) {
    return [lengthRequired](TORXExprParser& p) {
        // The owner frees the node when ParseDataType throws; release gives it up only after the
        // parse has succeeded, and ParseTreeWithRule becomes the next owner.
        TORXTokenTree node(p.NewNode(tkDataType));
        p.ParseDataType(node.get(), 0, false, lengthRequired);
        return node.release();
    };
}

// Type words match in upper and lower case, but not in quotes: a quoted "INTEGER" is no data type.
// In the dump the first number is the same for VARCHAR and CHAR, and the part after the slash
// tells them apart: 1 against 1/130, just as 2 against 2/130 for VARBYTE and BYTE.
TEST(DataTypeGrammar, TypeWords) {
    // CHAR and BYTE without a length get the constant 1, VARCHAR and VARBYTE a null. DECIMAL alone
    // gives two nulls but DECIMAL(12) a single child, so code that looks for the scale must check
    // the count as well as for null; FLOAT alone has no children. Character types have a further
    // child for the collation, null when COLLATE is not written.
    ExpectRule(DataTypeRule(false), {
        {"BOOLEAN", "DataType:4"},
        {"bool", "DataType:4"},
        {"SmallInt", "DataType:5"},
        {"INTEGER", "DataType:6"},
        {"int", "DataType:6"},
        {"BIGINT", "DataType:7"},
        {"DECIMAL", "DataType:9[-, -]"},
        {"NUMERIC(12, 4)", "DataType:9[Constant '12':6, Constant '4':6]"},
        {"DECIMAL(12)", "DataType:9[Constant '12':6]"},
        {"FLOAT", "DataType:8"},
        {"FLOAT(10, 2)", "DataType:8[Constant '10':6, Constant '2':6]"},
        {"DOUBLE PRECISION", "DataType:8"},
        {"CHARACTER VARYING(10) COLLATE ANSI_CI", "DataType:1[Constant '10':6, CollationName ANSI_CI]"},
        {"CHAR VARYING", "DataType:1[-, -]"},
        {"VARCHAR", "DataType:1[-, -]"},
        {"CHARACTER", "DataType:1/130[Constant '1':6, -]"},
        {"CHAR(20)", "DataType:1/130[Constant '20':6, -]"},
        {"CHARACTER LARGE OBJECT COLLATE \"ANSI\"", "DataType:3/150[-, CollationName ANSI]"},
        {"GUID", "DataType:1/140[-, -]"},
        {"BYTE VARYING(5)", "DataType:2[Constant '5':6]"},
        {"VARBYTE", "DataType:2[-]"},
        {"BYTE", "DataType:2/130[Constant '1':6]"},
        {"BINARY LARGE OBJECT", "DataType:3"},
        {"BLOB", "DataType:3"},
        {"CLOB", "DataType:3/150[-, -]"},
        {"DATE", "DataType:10"},
        {"TIME", "DataType:11"},
        {"TIMESTAMP", "DataType:12"},
        {"INTERVAL DAY TO SECOND", "DataType:14/240"},
        {"INTERVAL YEAR", "DataType:13/4"},
        // after BLOB the word COLLATE is not the type's
        {"BLOB COLLATE x", "error 1:6 Expected end of expression but instead found COLLATE"},
        {"INTERVAL WEEK",
         "error 1:10 Expected YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND but instead found WEEK"},
        {"DOUBLE", "error 1:6 Missing PRECISION"},
        {"CHARACTER LARGE BLOB", "error 1:17 Expected OBJECT but instead found BLOB"},
        {"BINARY OBJECT", "error 1:8 Expected LARGE but instead found OBJECT"},
        {"DECIMAL(12 4)", "error 1:12 Expected , but instead found 4"},
        {"\"INTEGER\"", "error 1:1 Expected data type but instead found \"INTEGER\""},
        {"", "error 1:1 Missing data type"},
    });
    // A column definition needs the length of a varying type.
    ExpectRule(DataTypeRule(true), {
        {"VARCHAR", "error 1:7 Missing ("},
        {"VARCHAR NOT NULL", "error 1:9 Expected ( but instead found NOT"},
        {"VARCHAR(10)", "DataType:1[Constant '10':6, -]"},
        {"CHAR", "DataType:1/130[Constant '1':6, -]"},
        {"VARBYTE", "error 1:7 Missing ("},
    });
    // Parentheses mark the node; an optional type reads nothing when absent.
    TORXTokenTree node = test::ParseTreeWithRule("CHAR(20)", DataTypeRule(false));
    EXPECT_TRUE(node->Parenthesized);
    // The parser is driven by hand here because ParseTreeWithRule would demand the end of the text
    // after the rule, and the bool result would be lost.
    test::TTestSource source("x");
    TORXExprParser parser;
    parser.SetSource(&source);
    TORXTokenTree type(parser.NewNode(tkDataType));
    // With the third argument true, a word that is no type yields false without an error, and x is
    // still the current token afterwards, free for the next rule to read.
    EXPECT_FALSE(parser.ParseDataType(type.get(), 0, true, false));
    EXPECT_TRUE(parser.IsWord("x"));
}

TEST(NameGrammar, ObjectNames) {
    using Rule = TORXExprToken* (TORXExprParser::*)();
    // Each row pairs a rule with the kind its node is dumped as and the words of its refusal. The
    // two can differ: ParsePreparedStatementName gives a StatementReference but asks for a
    // "statement name".
    const std::tuple<Rule, const char*, const char*> rules[] = {
        {&TORXExprParser::ParseBackupName, "BackupName", "backup name"},
        {&TORXExprParser::ParseDatabaseName, "DatabaseName", "database name"},
        {&TORXExprParser::ParseUpdatesName, "UpdatesName", "updates name"},
        {&TORXExprParser::ParseTextFilterName, "TextFilterName", "text filter name"},
        {&TORXExprParser::ParseWordGeneratorName, "WordGeneratorName", "word generator name"},
        {&TORXExprParser::ParseMigratorName, "MigratorName", "migrator name"},
        {&TORXExprParser::ParseModuleName, "ModuleName", "module name"},
        {&TORXExprParser::ParseJobName, "Job", "job name"},
        {&TORXExprParser::ParseStoreName, "StoreName", "store name"},
        {&TORXExprParser::ParseFileName, "FileName", "file name"},
        {&TORXExprParser::ParseUserName, "UserName", "user name"},
        {&TORXExprParser::ParseRoleName, "RoleName", "role name"},
        {&TORXExprParser::ParseAuthorizationName, "AuthorizationName", "user or role name"},
        {&TORXExprParser::ParseColumnName, "ColumnName", "column name"},
        {&TORXExprParser::ParseConstraintName, "Constraint", "constraint name"},
        {&TORXExprParser::ParseViewName, "ViewName", "view name"},
        {&TORXExprParser::ParseProcedureName, "Procedure", "procedure name"},
        {&TORXExprParser::ParseFunctionName, "Function", "function name"},
        {&TORXExprParser::ParseIndexName, "IndexName", "index name"},
        {&TORXExprParser::ParseTriggerName, "Trigger", "trigger name"},
        {&TORXExprParser::ParseCursorName, "CursorName", "cursor name"},
        {&TORXExprParser::ParseParameterName, "Parameter", "parameter name"},
        {&TORXExprParser::ParseCollationName, "CollationName", "collation name"},
        {&TORXExprParser::ParsePreparedStatementName, "StatementReference", "statement name"},
    };
    for (const auto& [rule, kind, what] : rules) {
        // rule is a structured binding, which C++17 does not let a lambda capture by its plain
        // name, hence the copy in the capture list.
        const auto call = [rule = rule](TORXExprParser& p) { return (p.*rule)(); };
        EXPECT_EQ(ParseWithRule("Name_1", call), std::string(kind) + " Name_1");
        EXPECT_EQ(ParseWithRule("\"a \"\"b\"\"\"", call), std::string(kind) + " a \"b\"");
        EXPECT_EQ(ParseWithRule("'x'", call),
                  std::string("error 1:1 Expected ") + what + " but instead found 'x'");
        // The rule reads one token past the name. In "x 'y" that token is a string without its
        // closing quote, so the error arises at column 4, the last character, although the name
        // itself was complete.
        EXPECT_EQ(ParseWithRule("x 'y", call), "error 1:4 Missing '");
    }
    const auto privilege = [](TORXExprParser& p) { return p.ParsePrivilege(); };
    ExpectRule(privilege, {
        {"select", "Privilege select"},
        {"MAINTAIN", "Privilege MAINTAIN"},
        {"select 'y", "error 1:9 Missing '"},
        {"\"SELECT\"",
         "error 1:1 Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, MAINTAIN, BACKUP, "
         "RESTORE, EXECUTE but instead found \"SELECT\""},
    });
}

TEST(NameGrammar, StatementTableNameAndProcedureCall) {
    const auto table = [](TORXParseFlags flags, const char* database) {
        return [flags, database](TORXExprParser& p) {
            return p.ParseStatementTableName(flags, database);
        };
    };
    // The database argument fills in when the text has no qualifier: t becomes db.t, while d.t
    // stays d.t although db was given. Without pfSchemaQualifier the dot itself is refused, at
    // column 2 of "s.t".
    EXPECT_EQ(ParseWithRule("t", table(0, "db")), "TableName db.t");
    EXPECT_EQ(ParseWithRule("d.t", table(pfSchemaQualifier, "db")), "TableName d.t");
    EXPECT_EQ(ParseWithRule("Information.t", table(pfSchemaQualifier, "")), "TableName Information.t");
    EXPECT_EQ(ParseWithRule("s.t", table(0, "")),
              "error 1:2 Invalid expression . found, schema qualifier not allowed");
    EXPECT_EQ(ParseWithRule("1", table(0, "")), "error 1:1 Expected table name but instead found 1");

    // Even with pfColumnWildcard passed in, the argument list refuses a star, as the p(*) case
    // shows.
    const auto call = [](TORXExprParser& p) { return p.ParseProcedureCall(pfColumnWildcard); };
    ExpectRule(call, {
        {"p", "ProcedureCall p"},
        {"\"my proc\"()", "ProcedureCall my proc"},
        {"'p'(1, a + 1)",
         "ProcedureCall p[Constant '1':6, BinaryOperator#opAdd(ColumnReference a[-, -], Constant '1':6)]"},
        {"p(*)", "error 1:3 Invalid expression * found, columns wildcard (*) not allowed"},
        {"p(1", "error 1:3 Missing )"},
    });
}

TEST(DefinitionGrammar, ColumnClauses) {
    ExpectRule([](TORXExprParser& p) { return p.ParseDefault(true); }, {
        {"DEFAULT 1 + 2", "Clause#clDefault[BinaryOperator#opAdd:6(Constant '1':6, Constant '2':6)]"},
        {"DEFAULT CURRENT_DATE", "Clause#clDefault[FunctionCall#fnCurrentDate:10]"},
    });
    // With false the rule reads the bare expression, without the word DEFAULT before it, and still
    // returns a clDefault clause.
    ExpectRule([](TORXExprParser& p) { return p.ParseDefault(false); }, {
        {"'x'", "Clause#clDefault[Constant 'x':1]"},
    });
    // The two children are the error code and the message, both null when no ERROR clause follows.
    // A plain NOT NULL is thus a clause with two nulls and not a null pointer.
    ExpectRule([](TORXExprParser& p) { return p.ParseNotNull(); }, {
        {"NOT NULL", "Clause[-, -]"},
        {"NOT NULL ERROR CODE 1001 MESSAGE 'x'", "Clause[Constant '1001':6, Constant 'x':1]"},
        {"NOT 1", "error 1:5 Expected NULL but instead found 1"},
    });
    // After GENERATED ALWAYS AS the word IDENTITY decides between an identity and an expression.
    // The number of children varies: no parentheses give two nulls, START WITH alone gives one
    // child, and START WITH with INCREMENT BY gives two. The increment cannot be given without a
    // start.
    ExpectRule([](TORXExprParser& p) { return p.ParseGenerated(); }, {
        {"GENERATED ALWAYS AS IDENTITY", "Clause#clGeneratedAlwaysAsIdentity[-, -]"},
        {"GENERATED ALWAYS AS IDENTITY (START WITH 1)", "Clause#clGeneratedAlwaysAsIdentity[Constant '1':6]"},
        {"GENERATED BY DEFAULT AS IDENTITY (START WITH 10, INCREMENT BY 5)",
         "Clause#clGeneratedByDefaultAsIdentity[Constant '10':6, Constant '5':6]"},
        {"GENERATED ALWAYS AS a * 2",
         "Clause#clGeneratedAlwaysAsExpression[BinaryOperator#opMultiply(ColumnReference a[-, -], Constant '2':6)]"},
        {"GENERATED SOMETIMES", "error 1:11 Expected ALWAYS, BY but instead found SOMETIMES"},
        {"GENERATED BY AS", "error 1:14 Expected DEFAULT but instead found AS"},
        {"GENERATED ALWAYS AS IDENTITY (INCREMENT BY 1)",
         "error 1:31 Expected START but instead found INCREMENT"},
    });
    // Concatenation with || yields the same opAdd node as +, so the operator code does not tell
    // the two apart. A user-defined function is refused in a computed column, here f at column 20.
    ExpectRule([](TORXExprParser& p) { return p.ParseComputed(); }, {
        {"COMPUTED ALWAYS AS a || b",
         "Clause#clComputed[BinaryOperator#opAdd(ColumnReference a[-, -], ColumnReference b[-, -])]"},
        {"COMPUTED AS a", "error 1:10 Expected ALWAYS but instead found AS"},
        {"COMPUTED ALWAYS AS f(a)",
         "error 1:20 Invalid expression f found, user-defined function references not allowed"},
    });
    ExpectRule([](TORXExprParser& p) { return p.ParseCompression(); }, {
        {"COMPRESSION 6", "Clause[Constant '6':6]"},
    });
    ExpectRule([](TORXExprParser& p) { return p.ParseDescription(); }, {
        {"DESCRIPTION 'text'", "Constant 'text':1"},
    });
    ExpectRule([](TORXExprParser& p) { return p.ParseErrorClause(); }, {
        {"ERROR CODE 1 MESSAGE 'm'", "Clause[Constant '1':6, Constant 'm':1]"},
        {"ERROR 1", "error 1:7 Expected CODE but instead found 1"},
    });

    // Each optional clause reads nothing when its word is not current.
    test::TTestSource source("x");
    TORXExprParser parser;
    parser.SetSource(&source);
    // The same parser is asked for one clause after another. Each rule returns null without
    // consuming x, which the last check confirms, so a caller can try optional clauses in turn
    // without looking ahead.
    EXPECT_EQ(parser.ParseDefault(true), nullptr);
    EXPECT_EQ(parser.ParseNotNull(), nullptr);
    EXPECT_EQ(parser.ParseGenerated(), nullptr);
    EXPECT_EQ(parser.ParseComputed(), nullptr);
    EXPECT_EQ(parser.ParseCompression(), nullptr);
    EXPECT_EQ(parser.ParseDescription(), nullptr);
    EXPECT_EQ(parser.ParseErrorClause(), nullptr);
    EXPECT_EQ(parser.ParseTriggerWhen(0), nullptr);
    EXPECT_TRUE(parser.IsWord("x"));

    // The captured texts of a default and a generated expression.
    TORXTokenTree clause = test::ParseTreeWithRule(
        "DEFAULT 'a' || 'b'", [](TORXExprParser& p) { return p.ParseDefault(true); });
    EXPECT_EQ(clause->Text, "'a' || 'b'");
    clause = test::ParseTreeWithRule("GENERATED ALWAYS AS a + 1  ",
                                     [](TORXExprParser& p) { return p.ParseGenerated(); });
    // With no token after the expression the text runs to the end of the source and keeps both
    // trailing blanks.
    EXPECT_EQ(clause->Text, "a + 1  ");
}

TEST(DefinitionGrammar, Constraints) {
    const auto constraint = [](TORXParseFlags flags) {
        return [flags](TORXExprParser& p) { return p.ParseConstraint(flags); };
    };
    // A foreign key has five children: its columns, the table, the referenced columns, the update
    // action and the delete action. The other kinds have four, with the columns or the CHECK
    // condition first. NO ACTION leaves the same null as no clause at all. After ON UPDATE CASCADE
    // only ON DELETE may follow, so a second ON UPDATE fails at column 55. The referenced table
    // refuses a schema qualifier even though pfSchemaQualifier is passed.
    ExpectRule(constraint(pfSchemaQualifier), {
        {"PRIMARY KEY (a, b)", "Constraint#clPrimaryKey[Clause[ColumnName a, ColumnName b], -, -, -]"},
        {"CONSTRAINT pk PRIMARY KEY", "Constraint#clPrimaryKey pk[-, -, -, -]"},
        {"UNIQUE (a)", "Constraint#clUnique[Clause[ColumnName a], -, -, -]"},
        {"CHECK (a > 0)",
         "Constraint#clCheck[BinaryOperator#opGreater:4(ColumnReference a[-, -], Constant '0':6), -, -, -]"},
        {"FOREIGN KEY (a) REFERENCES t (b) ON DELETE CASCADE",
         "Constraint#clForeignKey[Clause[ColumnName a], TableName t, Clause[ColumnName b], -, Clause#clCascade]"},
        {"FOREIGN KEY (a) REFERENCES t (b) ON UPDATE SET NULL",
         "Constraint#clForeignKey[Clause[ColumnName a], TableName t, Clause[ColumnName b], Clause#clSetNull, -]"},
        {"FOREIGN KEY (a) REFERENCES t (b) ON UPDATE RESTRICT ON DELETE SET DEFAULT",
         "Constraint#clForeignKey[Clause[ColumnName a], TableName t, Clause[ColumnName b], Clause#clRestrict, "
         "Clause#clSetDefault]"},
        {"FOREIGN KEY (a) REFERENCES t (b) ON UPDATE NO ACTION",
         "Constraint#clForeignKey[Clause[ColumnName a], TableName t, Clause[ColumnName b], -, -]"},
        {"FOREIGN KEY (a) REFERENCES t (b)",
         "Constraint#clForeignKey[Clause[ColumnName a], TableName t, Clause[ColumnName b], -, -]"},
        {"REFERENCES t (b)", "Constraint#clForeignKey[-, TableName t, Clause[ColumnName b], -, -]"},
        {"FOREIGN KEY (a) REFERENCES s.t (b)",
         "error 1:29 Invalid expression . found, schema qualifier not allowed"},
        {"FOREIGN KEY (a) REFERENCES t", "error 1:28 Missing ("},
        {"FOREIGN KEY (a) REFERENCES t (b) ON INSERT CASCADE",
         "error 1:37 Expected UPDATE, DELETE but instead found INSERT"},
        {"FOREIGN KEY (a) REFERENCES t (b) ON UPDATE CASCADE ON UPDATE CASCADE",
         "error 1:55 Expected DELETE but instead found UPDATE"},
        {"FOREIGN KEY (a) REFERENCES t (b) ON DELETE SET 1",
         "error 1:48 Expected NULL, DEFAULT but instead found 1"},
        {"FOREIGN KEY (a) REFERENCES t (b) ON DELETE DROP",
         "error 1:44 Expected CASCADE, SET, RESTRICT, NO but instead found DROP"},
        {"CONSTRAINT 1 CHECK (a)", "error 1:12 Expected constraint name but instead found 1"},
        {"KEY (a)", "error 1:1 Expected PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK but instead found KEY"},
    });
    // A table constraint needs its key columns: REFERENCES alone is a column's.
    ExpectRule(constraint(pfColumnListRequired), {
        {"PRIMARY KEY", "error 1:11 Missing ("},
        {"REFERENCES t (b)",
         "error 1:1 Expected PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK but instead found REFERENCES"},
    });
    // pfNoColumnList drops the constraint's own list but not the one after REFERENCES t, which is
    // still read. In UNIQUE (a) the parenthesis at column 8 is therefore left over.
    ExpectRule(constraint(pfNoColumnList), {
        {"UNIQUE (a)", "error 1:8 Expected end of expression but instead found ("},
        {"FOREIGN KEY REFERENCES t (b)", "Constraint#clForeignKey[-, TableName t, Clause[ColumnName b], -, -]"},
    });
    TORXTokenTree check = test::ParseTreeWithRule(
        "CHECK (a > 0)", [](TORXExprParser& p) { return p.ParseConstraint(0); });
    // The text of a CHECK keeps the parentheses, which the dump does not show.
    EXPECT_EQ(check->Text, "(a > 0)");
}

TORXExprToken* TableWithOptions(TORXExprParser& p) {
    TORXTokenTree node(p.NewNode(tkStatement));
    p.ParseTableOptions(node.get());
    return node.release();
}

TEST(DefinitionGrammar, TableOptions) {
    // Each option has a fixed place among thirteen children, null when it is not written. The MAX
    // sizes go by name and not by the order written: PUBLISH 1, ROW 2, BLOB 3, INDEX 4 come out as
    // 2, 4, 3, 1. READONLY and READWRITE share the third place as TRUE and FALSE, ENCRYPTED and
    // UNENCRYPTED the fourth. A MAX size once given leaves the expected list, so a second ROW
    // fails at column 29, and DESCRIPTION may not follow VERSION.
    ExpectRule(TableWithOptions, {
        {"", "Statement[-, -, -, -, -, -, -, -, -, -, -, -, -]"},
        {"DESCRIPTION 'd' VERSION 1.5 READONLY UNENCRYPTED INDEX PAGE SIZE 4096 BLOB BLOCK SIZE 512 "
         "PUBLISH BLOCK SIZE 64 PUBLISH COMPRESSION 6 MAX PUBLISH BUFFER SIZE 1 MAX ROW BUFFER SIZE 2 "
         "MAX BLOB BUFFER SIZE 3 MAX INDEX BUFFER SIZE 4 ATTRIBUTES 'a'",
         "Statement[Constant 'd':1, Constant '1.5':8, Constant 'TRUE':4, Constant 'FALSE':4, "
         "Constant '4096':6, Constant '512':6, Constant '64':6, Constant '6':6, Constant '2':6, "
         "Constant '4':6, Constant '3':6, Constant '1':6, Constant 'a':1]"},
        {"READWRITE ENCRYPTED PUBLISH COMPRESSION 6",
         "Statement[-, -, Constant 'FALSE':4, Constant 'TRUE':4, -, -, -, Constant '6':6, -, -, -, "
         "-, -]"},
        {"MAX ROW BUFFER SIZE 100 MAX ROW BUFFER SIZE 200",
         "error 1:29 Expected INDEX, BLOB, PUBLISH but instead found ROW"},
        {"MAX INDEX BUFFER SIZE 1 MAX BLOB BUFFER SIZE 1 MAX TABLE",
         "error 1:52 Expected ROW, PUBLISH but instead found TABLE"},
        {"PUBLISH SIZE 1", "error 1:9 Expected BLOCK, COMPRESSION but instead found SIZE"},
        {"INDEX SIZE 1", "error 1:7 Expected PAGE but instead found SIZE"},
        {"VERSION 1 DESCRIPTION 'd'", "error 1:11 Expected end of expression but instead found DESCRIPTION"},
    });
}

TEST(DefinitionGrammar, TriggerParametersAndResults) {
    ExpectRule([](TORXExprParser& p) { return p.ParseTriggerWhen(pfTableQualifier); }, {
        {"WHEN new.a > 1",
         "Clause[BinaryOperator#opGreater:4(ColumnReference new.a[-, -], Constant '1':6)]"},
    });
    const auto list = [](TORXParseFlags flags) {
        return [flags](TORXExprParser& p) { return p.ParseParameterList(flags); };
    };
    // A parameter without a mode counts as IN. Quoted, "IN" is a name; unquoted, in "(IN)", it is
    // taken as the mode, and the name is then missed at column 4. A list left out and empty
    // parentheses both give an empty Clause, not a null as the optional column clauses do.
    ExpectRule(list(pfOutputParameters), {
        {"(a INTEGER, IN b VARCHAR(10) DESCRIPTION 'x', OUT c DATE, INOUT \"IN\" BOOLEAN)",
         "Clause[Parameter#clInParameter a[DataType:6, -], Parameter#clInParameter b[DataType:1[Constant '10':6, -], "
         "Constant 'x':1], Parameter#clOutParameter c[DataType:10, -], Parameter#clInOutParameter IN[DataType:4, -]]"},
        {"()", "Clause"},
        {"", "Clause"},
        {"(a)", "error 1:3 Expected data type but instead found )"},
        {"(IN)", "error 1:4 Expected parameter name but instead found )"},
        {"(a 'y", "error 1:5 Missing '"},
    });
    ExpectRule(list(0), {
        {"(OUT a INTEGER)", "error 1:2 Invalid expression OUT found, output parameters not allowed"},
        {"(INOUT a INTEGER)", "error 1:2 Invalid expression INOUT found, output parameters not allowed"},
    });
    ExpectRule(list(pfNoParameterList), {
        {"(a INTEGER)", "error 1:1 Expected end of expression but instead found ("},
    });
    ExpectRule([](TORXExprParser& p) { return p.ParseFunctionResult(0); }, {
        {"DECIMAL(10, 2)", "Clause[Parameter#clFunctionResult Result[DataType:9[Constant '10':6, Constant '2':6]]]"},
    });
}

TEST(DefinitionGrammar, DayAndMonthLists) {
    // The list has seven places from Mon to Sun, and each day goes to its own: "Mon, fri" fills
    // the first and the fifth. Case is ignored, so mon after Mon is a duplicate, reported at
    // column 11.
    ExpectRule([](TORXExprParser& p) { return p.ParseDayList(); }, {
        {"Mon, fri", "Clause[Constant 'Mon', -, -, -, Constant 'Fri', -, -]"},
        {"SUN", "Clause[-, -, -, -, -, -, Constant 'Sun']"},
        {"Mon, Wed, mon", "error 1:11 Invalid expression mon found, duplicate day specified"},
        {"Mon, Someday", "error 1:6 Invalid expression Someday found, at least one day must be specified"},
    });
    // Months work the same way over twelve places, so jul fills the seventh.
    ExpectRule([](TORXExprParser& p) { return p.ParseMonthList(); }, {
        {"Jan, jul", "Clause[Constant 'Jan', -, -, -, -, -, Constant 'Jul', -, -, -, -, -]"},
        {"Dec, DEC", "error 1:6 Invalid expression DEC found, duplicate month specified"},
        {"1", "error 1:1 Invalid expression 1 found, at least one month must be specified"},
    });
    // A single day becomes its number counted from Monday as 1, so Tue is 2 and Sun is 7, one more
    // than its index in the clause of ParseDayList.
    ExpectRule([](TORXExprParser& p) { return p.ParseDay(); }, {
        {"Tue", "Constant '2':6"},
        {"sun", "Constant '7':6"},
        {"Tue 'y", "error 1:6 Missing '"},
        {"Day", "error 1:1 Invalid expression Day found, a day must be specified"},
    });
}

}  // namespace
}  // namespace halvo
