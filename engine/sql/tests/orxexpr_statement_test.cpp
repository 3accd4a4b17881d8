// Statement dispatch, blocks and the five routine body entry points.
#include <gtest/gtest.h>

#include "orxerror.h"
#include "orxexpr_test_support.h"

namespace halvo {
namespace {

using test::DumpTree;
using test::TTestSource;

using TEntry = TORXExprToken* (TORXExprParser::*)(TORXParseFlags);

// The tree's dump, or "error L:C message".
std::string Parse(TEntry entry, std::string_view text, TORXParseFlags flags) {
    TTestSource source{std::string(text)};
    TORXExprParser parser;
    try {
        parser.SetSource(&source);
        // The parentheses around parser.*entry are required, because a call binds more tightly
        // than .* does. The local tree frees the nodes once the dump is made.
        TORXTokenTree tree((parser.*entry)(flags));
        return DumpTree(tree.get());
    } catch (const EORXException& e) {
        // Error and Accepted both depend on this layout: the word "error", a blank, the position,
        // a blank, the message. Change it only together with them.
        return "error " + std::to_string(e.ErrorLine()) + ':' + std::to_string(e.ErrorColumn()) +
               ' ' + TTestSource::InnerMessage(e.ErrorMessage());
    }
}

// Returns the message without its position, for tests that care only about the wording.
std::string Error(TEntry entry, std::string_view text, TORXParseFlags flags) {
    const std::string result = Parse(entry, text, flags);
    // A text that was wrongly accepted comes back with its dump, so the failed comparison shows
    // what was parsed.
    if (result.rfind("error ", 0) != 0) return "accepted: " + result;
    // The search starts at index 6, just past "error ", and so finds the blank after the position.
    // In "error 1:1 Missing END" that blank is at index 9 and the message starts at 10.
    return result.substr(result.find(' ', 6) + 1);
}

bool Accepted(TEntry entry, std::string_view text, TORXParseFlags flags) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    return Parse(entry, text, flags).rfind("error ", 0) != 0;
}

// The messages quote this list word for word, so its order and its two-word entries matter.
constexpr std::string_view kStatementWords =
    "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, RESTORE, "
    "SET BACKUPS, MIGRATE, REPAIR, VERIFY, OPTIMIZE, IMPORT, EXPORT, DISCONNECT, REMOVE, "
    "PUBLISH, UNPUBLISH, SAVE, LOAD, SET UPDATES, COPY FILE, RENAME FILE, DELETE FILE";

// ---- statement dispatch ------------------------------------------------------------------------

TEST(StatementDispatchTest, UnknownWordsAreRefusedWithTheWordList) {
    EXPECT_EQ(Error(&TORXExprParser::ParseStatement, "FROB x", pfSessionStatement),
              "Expected " + std::string(kStatementWords) + " but instead found FROB");
    // With no word to quote, the message takes the "Missing" form and names nothing found.
    EXPECT_EQ(Error(&TORXExprParser::ParseStatement, "  ", pfSessionStatement),
              "Missing " + std::string(kStatementWords));
    // Words are compared whole: TABLE may begin a statement, but TABLES may not.
    EXPECT_EQ(Error(&TORXExprParser::ParseStatement, "TABLES x", pfSessionStatement),
              "Expected " + std::string(kStatementWords) + " but instead found TABLES");
    // Quotes turn the word into a name, which is not taken as a keyword. The message repeats it
    // with its quotes.
    EXPECT_EQ(Error(&TORXExprParser::ParseStatement, "\"SELECT\" x", pfSessionStatement),
              "Expected " + std::string(kStatementWords) + " but instead found \"SELECT\"");
}

// ---- blocks ----------------------------------------------------------------------------------------

TEST(BlockTest, BeginBlockItems) {
    // The four places of a block are declarations, statements, RETURN and the closing section.
    // Nothing is returned here, so the third is null.
    EXPECT_EQ(Parse(&TORXExprParser::ParseCompoundBlock,
                    "BEGIN DECLARE s STATEMENT; SET x = 1; ABORT; FINALLY ROLLBACK; END",
                    pfProcedureBody),
              "Block#clBeginBlock[StatementList[ProceduralStatement#psDeclare[Clause[StatementName s]]], "
              "StatementList[ProceduralStatement#psSet[Clause(ColumnReference x[-, -], Constant '1':6)], "
              "ProceduralStatement#psAbort], -, StatementList[ProceduralStatement#psRollback]]");
    // EXCEPTION fills the same place as FINALLY above, and the dump alone does not tell them
    // apart. RAISE without a code or message keeps both of its children, as nulls.
    EXPECT_EQ(Parse(&TORXExprParser::ParseCompoundBlock,
                    "BEGIN ABORT; EXCEPTION RAISE; END", pfProcedureBody),
              "Block#clBeginBlock[StatementList, StatementList[ProceduralStatement#psAbort], -, "
              "StatementList[ProceduralStatement#psRaise[-, -]]]");
}

TEST(BlockTest, LabelsNameBlocksAndLoops) {
    TTestSource source{"BEGIN outer: BEGIN w: WHILE x DO LEAVE w; END WHILE w; END; END"};
    TORXExprParser parser;
    parser.SetSource(&source);
    TORXTokenTree block(parser.ParseCompoundBlock(pfProcedureBody));
    // A nested block is an ordinary item in the statement list of the outer one, with its label as
    // its name.
    const TORXExprToken* inner = block->Item(1)->Item(0);
    EXPECT_EQ(inner->Code, clBeginBlock);
    EXPECT_EQ(inner->Name, "outer");
    const TORXExprToken* loop = inner->Item(1)->Item(0);
    EXPECT_EQ(loop->Code, psWhile);
    EXPECT_EQ(loop->Name, "w");
    // Item 1 of WHILE is its body block, item 1 of that the statements, and the first of those is
    // the LEAVE.
    EXPECT_EQ(loop->Item(1)->Item(1)->Item(0)->Name, "w");
}

TEST(BlockTest, Refusals) {
    const TEntry block = &TORXExprParser::ParseCompoundBlock;
    struct TCase {
        std::string_view text;
        std::string_view error;
    };
    // After a label only a block or a loop may follow. FOR passes that first check and is then
    // refused with the longer list of statement words. A token that cannot start a statement, such
    // as 1, is read as a missing label. Inner blocks need a semicolon after END, while the
    // outermost block takes none.
    const TCase cases[] = {
        {"BEGIN l: SELECT x; END", "Expected BEGIN, LOOP, REPEAT, WHILE, FOR but instead found SELECT"},
        {"BEGIN l: FOR x; END",
         "Expected BEGIN, DECLARE, SET, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, "
         "USE, START, COMMIT, ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, "
         "UPDATE, DELETE but instead found FOR"},
        {"BEGIN 1; END", "Expected label name but instead found 1"},
        {"BEGIN ABORT END", "Expected ; but instead found END"},
        {"BEGIN BEGIN ABORT; END END", "Expected ; but instead found END"},
        {"BEGIN ABORT; DECLARE a INTEGER; END",
         "Invalid expression DECLARE found, declarations not allowed"},
        {"BEGIN ABORT;", "Missing END"},
        {"BEGIN RAISE; END",
         "Invalid expression RAISE found, exception handling statements and functions not allowed"},
        {"BEGIN RETURN 1; END", "Invalid expression RETURN found, RETURN statement not allowed"},
        {"BEGIN END; x", "Expected end of expression but instead found ;"},
    };
    // The text is added to each failure because all cases share this line. EXPECT lets the
    // remaining cases run after one fails.
    for (const TCase& c : cases)
        EXPECT_EQ(Error(block, c.text, pfProcedureBody), c.error) << c.text;

    // In an EXCEPTION section the list of words names RAISE too.
    EXPECT_NE(Error(block, "BEGIN EXCEPTION l: FOR x; END", pfProcedureBody)
                  .find("BEGIN, DECLARE, RAISE, SET"),
              std::string::npos);
}

// ---- routine bodies ----------------------------------------------------------------------------------

TEST(RoutineBodyTest, NodesOfTheFiveBodies) {
    // The bodies share one layout of six children. Item 0 holds the parameters, item 4 an external
    // module and item 5 the block; unused places stay null.
    EXPECT_EQ(Parse(&TORXExprParser::ParseScriptBody, "SCRIPT () BEGIN USE Archive; END",
                    pfScript),
              "Script[Clause, -, -, -, -, Block#clBeginBlock[StatementList, "
              "StatementList[ProceduralStatement#psUse[DatabaseName Archive]], -, -]]");
    // A job has no parameter list in its text, yet item 0 is still an empty clause, so readers
    // need no special case for it.
    EXPECT_EQ(Parse(&TORXExprParser::ParseJobBody, "JOB Nightly BEGIN COMMIT; END",
                    TORXExprParser::pfJobBody),
              "Job Nightly[Clause, -, -, -, -, Block#clBeginBlock[StatementList, "
              "StatementList[ProceduralStatement#psCommit[-]], -, -]]");
    // Both TriggerRow nodes are there although the text mentions no rows.
    EXPECT_EQ(Parse(&TORXExprParser::ParseTriggerBody, "TRIGGER Stamp BEGIN END",
                    TORXExprParser::pfTriggerBody),
              "Trigger Stamp[Clause, Clause[TriggerRow, TriggerRow], -, -, -, "
              "Block#clBeginBlock[StatementList, StatementList, -, -]]");
    // An external procedure names its module in item 4 and has no block, so item 5 must be checked
    // for null before use.
    EXPECT_EQ(Parse(&TORXExprParser::ParseProcedureBody,
                    "PROCEDURE Tidy () EXTERNAL NAME Tools", pfProcedureBody),
              "Procedure Tidy[Clause, -, -, -, ModuleName Tools, -]");

    TTestSource source{"FUNCTION Twice (n INTEGER) RETURNS INTEGER BEGIN RETURN n; END"};
    TORXExprParser parser;
    parser.SetSource(&source);
    TORXTokenTree function(parser.ParseFunctionBody(pfFunctionBody));
    EXPECT_EQ(function->Kind, tkFunction);
    EXPECT_EQ(function->Name, "Twice");
    // The checks below index up to item 5, so the test stops here if the count differs.
    ASSERT_EQ(function->Count(), 6);
    EXPECT_EQ(function->Item(0)->Item(0)->Name, "n");
    // The name "Result" does not come from the text; the parser supplies it for the value declared
    // by RETURNS.
    EXPECT_EQ(function->Item(2)->Item(0)->Name, "Result");
    EXPECT_EQ(function->Item(2)->Item(0)->Code, clFunctionResult);
    // RETURN is kept in item 2 of the block and not among the statements in item 1. Code that
    // walks only the statement list would miss it.
    EXPECT_EQ(DumpTree(function->Item(5)->Item(2)), "ProceduralStatement#psReturn[ColumnReference n[-, -]]");
}

TEST(RoutineBodyTest, EachEntryPointAcceptsWhatItsFlagsAllow) {
    // Each entry point is called with its own flags, since the flags and not the method decide
    // which statements a body may hold.
    const TEntry function = &TORXExprParser::ParseFunctionBody;
    const TEntry procedure = &TORXExprParser::ParseProcedureBody;
    const TEntry script = &TORXExprParser::ParseScriptBody;
    const TEntry job = &TORXExprParser::ParseJobBody;
    const TEntry trigger = &TORXExprParser::ParseTriggerBody;
    const TORXParseFlags jobFlags = TORXExprParser::pfJobBody;
    const TORXParseFlags triggerFlags = TORXExprParser::pfTriggerBody;
    const TORXParseFlags errorTriggerFlags = TORXExprParser::pfErrorTriggerBody;
    constexpr std::string_view kNoDatabase =
        "Invalid expression USE found, database operations not allowed";
    constexpr std::string_view kNoResultCursor =
        "Invalid expression WITH found, result cursor declarations not allowed";
    constexpr std::string_view kNoExceptions =
        "Invalid expression %s found, exception handling statements and functions not allowed";
    auto noExceptions = [&](std::string_view word) {
        std::string text(kNoExceptions);
        // replace returns a reference to the local string, but the deduced return type is a plain
        // std::string, so the caller gets a copy.
        return text.replace(text.find("%s"), 2, word);
    };

    // Function bodies: RETURN, no USE, no result cursors.
    EXPECT_TRUE(Accepted(function, "FUNCTION f () RETURNS INTEGER BEGIN RETURN 1; END",
                         pfFunctionBody));
    // The block has a valid RETURN as well, so USE is the only thing left to refuse.
    EXPECT_EQ(Error(function, "FUNCTION f () RETURNS INTEGER BEGIN USE db; RETURN 1; END",
                    pfFunctionBody),
              kNoDatabase);
    EXPECT_EQ(Error(function,
                    "FUNCTION f () RETURNS INTEGER BEGIN DECLARE c INSENSITIVE CURSOR WITH RETURN "
                    "FOR s; RETURN 1; END",
                    pfFunctionBody),
              kNoResultCursor);

    // Procedure bodies: result cursors, no RETURN, no USE.
    EXPECT_TRUE(Accepted(procedure,
                         "PROCEDURE p (OUT r INTEGER) BEGIN DECLARE c INSENSITIVE CURSOR WITH "
                         "RETURN FOR s; END",
                         pfProcedureBody));
    EXPECT_EQ(Error(procedure, "PROCEDURE p () BEGIN RETURN 1; END", pfProcedureBody),
              "Invalid expression RETURN found, RETURN statement not allowed");
    EXPECT_EQ(Error(procedure, "PROCEDURE p () BEGIN USE db; END", pfProcedureBody), kNoDatabase);

    // Scripts: USE and result cursors; nothing after the final END.
    EXPECT_TRUE(Accepted(script, "SCRIPT (a INTEGER) BEGIN USE db; END", pfScript));
    // Unlike a session statement, a script takes no terminator after its final END.
    EXPECT_EQ(Error(script, "SCRIPT () BEGIN END;", pfScript),
              "Expected end of expression but instead found ;");
    EXPECT_EQ(Error(script, "SCRIPT () BEGIN END BEGIN END", pfScript),
              "Expected end of expression but instead found BEGIN");
    EXPECT_EQ(Error(script, "SCRIPT () BEGIN RETRY; END", pfScript), noExceptions("RETRY"));

    // Jobs: USE, no result cursors, no RETRY.
    EXPECT_TRUE(Accepted(job, "JOB j BEGIN USE db; USE; END", jobFlags));
    EXPECT_EQ(Error(job, "JOB j BEGIN DECLARE c CURSOR WITH RETURN FOR s; END", jobFlags),
              kNoResultCursor);
    EXPECT_EQ(Error(job, "JOB j BEGIN RETRY; END", jobFlags), noExceptions("RETRY"));

    // Triggers: no USE; RETRY and RAISE only in triggers that fire on errors.
    EXPECT_TRUE(Accepted(trigger, "TRIGGER t BEGIN SET x = 1; END", triggerFlags));
    EXPECT_EQ(Error(trigger, "TRIGGER t BEGIN USE db; END", triggerFlags), kNoDatabase);
    EXPECT_EQ(Error(trigger, "TRIGGER t BEGIN RETRY; END", triggerFlags), noExceptions("RETRY"));
    EXPECT_EQ(Error(trigger, "TRIGGER t BEGIN RAISE; END", triggerFlags), noExceptions("RAISE"));
    // RAISE stands in the main statements here, outside an EXCEPTION section; the error trigger
    // flags alone permit it.
    EXPECT_TRUE(Accepted(trigger, "TRIGGER t BEGIN RETRY; RAISE; END", errorTriggerFlags));
}

TEST(RoutineBodyTest, MissingKindWordAndName) {
    EXPECT_EQ(Error(&TORXExprParser::ParseFunctionBody, "PROCEDURE p () BEGIN END", pfFunctionBody),
              "Expected FUNCTION but instead found PROCEDURE");
    EXPECT_EQ(Error(&TORXExprParser::ParseTriggerBody, "", TORXExprParser::pfTriggerBody),
              "Missing TRIGGER");
    // BEGIN is taken as the name of the job, so the parser then meets END where the block should
    // start.
    EXPECT_EQ(Error(&TORXExprParser::ParseJobBody, "JOB BEGIN END", TORXExprParser::pfJobBody),
              "Expected BEGIN but instead found END");
    EXPECT_EQ(Error(&TORXExprParser::ParseProcedureBody, "PROCEDURE 1", pfProcedureBody),
              "Expected procedure name but instead found 1");
}

TEST(RoutineBodyTest, NestingIsBounded) {
    std::string text = "SCRIPT () ";
    // The blocks are never closed. Without a limit the message would be "Missing END", so the
    // expected text shows that the depth check came first. The test fixes only that 1200 levels
    // are too many, not the exact limit.
    for (int i = 0; i < 1200; ++i) text += "BEGIN ";
    EXPECT_EQ(Error(&TORXExprParser::ParseScriptBody, text, pfScript),
              "Invalid expression BEGIN found, the expression is nested too deeply");
}

}  // namespace
}  // namespace halvo

namespace halvo {
namespace {

TEST(StatementDispatchTest, QueriesAndTheOneTerminator) {
    const TEntry statement = &TORXExprParser::ParseStatement;
    const std::string query = Parse(statement, "SELECT Qty FROM Items;", pfSessionStatement);
    EXPECT_EQ(query.rfind("Query", 0), 0u) << query;
    // Keywords match in lower case too, and a TABLE statement yields the same kind of root as
    // SELECT.
    EXPECT_EQ(Parse(statement, "table items", pfSessionStatement).rfind("Query", 0), 0u);
    EXPECT_EQ(Error(statement, "SELECT Qty FROM Items; x", pfSessionStatement),
              "Expected end of expression but instead found x");
    // One terminator is allowed after the statement; a second one counts as leftover text.
    EXPECT_EQ(Error(statement, "SELECT Qty FROM Items;;", pfSessionStatement),
              "Expected end of expression but instead found ;");
    // The terminator is optional by default, and this flag makes it compulsory.
    EXPECT_EQ(Error(statement, "SELECT Qty FROM Items", pfSessionStatement | pfTerminatorRequired),
              "Missing ;");
    EXPECT_TRUE(Accepted(statement, "SELECT Qty FROM Items;", pfSessionStatement | pfTerminatorRequired));
}

TEST(StatementDispatchTest, OwnerChoosesTheTerminator) {
    // The second value sets the terminator of this source. As the flags below require one, the
    // parse succeeds only if ! is accepted in place of the semicolon.
    TTestSource source{"SELECT Qty FROM Items!", '!'};
    TORXExprParser parser;
    parser.SetSource(&source);
    TORXTokenTree tree(parser.ParseStatement(pfCatalogStatement | pfTerminatorRequired));
    EXPECT_EQ(tree->Kind, tkQuery);
}

}  // namespace
}  // namespace halvo
