// The parser frame: error forms and their positions, token tests, lookahead,
// text capture, node positions, word ids, parse flags and the nesting bound.
#include <gtest/gtest.h>
#include <pthread.h>

#include <exception>
#include <functional>
#include <string>

#include "orxerror.h"
#include "orxexpr.h"
#include "orxexpr_test_support.h"

namespace halvo {
namespace {

using test::DumpTree;
using test::TTestSource;

// A parser attached to its own source text.
struct Parsed {
    // The parser is given the address of source, so source is declared first: it is built before
    // the parser and destroyed after it. Once the constructor is done, the first token is current
    // and a test can query it at once.
    explicit Parsed(std::string text) : source(std::move(text)) { parser.SetSource(&source); }
    TTestSource source;
    TORXExprParser parser;
};

// The message is only the inner part; the loop below builds the full sentence around it.
struct ErrorCase {
    const char* text;
    const char* message;
    int line;
    int column;
};

// Each text parsed as a whole expression fails with that message at that
// line and column: the three error forms, inside the text, at its very end,
// after a final line break, and after a string that spans lines.
TEST(ExprParserErrors, PositionsOfTheThreeForms) {
    // A token is reported where it starts, even if it spans lines: the string in the third row is
    // at 1:3, while the c after a similar string is at 2:4. When the text runs out, the form is
    // "Missing" and the position is the last character, or column 1 of the new line after a final
    // break. The rows with ? and .b fail because the flags are 0, and 1e passes the lexer as a
    // number but is refused by the parser.
    const ErrorCase cases[] = {
        {"a )", "Expected end of expression but instead found )", 1, 3},
        {"a\n\n  )x", "Expected end of expression but instead found )", 3, 3},
        {"x 'a\nb'", "Expected end of expression but instead found 'a\nb'", 1, 3},
        {"'a\nb' c", "Expected end of expression but instead found c", 2, 4},
        {"", "Missing expression", 1, 1},
        {"  ", "Missing expression", 1, 2},
        {"(", "Missing expression", 1, 1},
        {"(\n", "Missing expression", 2, 1},
        {"(\r\n", "Missing expression", 2, 1},
        {"(a", "Missing )", 1, 2},
        {"(a\n", "Missing )", 2, 1},
        {"(a b", "Expected ) but instead found b", 1, 4},
        {"(a\n  b", "Expected ) but instead found b", 2, 3},
        {")", "Expected expression but instead found )", 1, 1},
        {"?", "Invalid expression ? found, dynamic parameter references not allowed", 1, 1},
        {"a\r\n.b", "Invalid expression . found, table qualifier not allowed", 2, 1},
        {"1e", "Expected numeric constant but instead found 1e", 1, 1},
    };
    for (const ErrorCase& c : cases) {
        Parsed p(c.text);
        try {
            // ParseExpression returns a raw pointer that the caller owns; TORXTokenTree frees it,
            // also when the parse unexpectedly succeeds.
            TORXTokenTree tree(p.parser.ParseExpression(0));
            ADD_FAILURE() << "parsed: " << c.text;
        } catch (const EORXException& e) {
            EXPECT_EQ(e.ErrorCode(), errc::SqlCompile) << c.text;
            // Line and column appear twice, in the sentence and as fields of the exception, and
            // both have to agree.
            const std::string expected = "An error was found in the expression at line " +
                                         std::to_string(c.line) + " and column " +
                                         std::to_string(c.column) + " (" + c.message + ")";
            EXPECT_EQ(e.ErrorMessage(), expected) << c.text;
            EXPECT_EQ(e.ErrorLine(), c.line) << c.text;
            EXPECT_EQ(e.ErrorColumn(), c.column) << c.text;
        }
    }
}

TEST(ExprParserErrors, ErrorFormsCalledDirectly) {
    Parsed p("abc\n  def");
    EXPECT_TRUE(p.parser.AcceptWord("ABC"));
    try {
        p.parser.ErrorInvalid("the reason");
        FAIL();
    } catch (const EORXException& e) {
        EXPECT_NE(e.ErrorMessage().find("(Invalid expression def found, the reason)"),
                  std::string::npos);
        EXPECT_EQ(e.ErrorLine(), 2);
        EXPECT_EQ(e.ErrorColumn(), 3);
    }
    EXPECT_THROW(p.parser.RequireWord("xyz"), EORXException);
    EXPECT_THROW(p.parser.RequireToken(';'), EORXException);
    // Moves from def to the end of the text, where ErrorExpected has no token to name and switches
    // to the "Missing" form.
    p.parser.ReadToken();
    try {
        p.parser.ErrorExpected("table name");
        FAIL();
    } catch (const EORXException& e) {
        EXPECT_NE(e.ErrorMessage().find("(Missing table name)"), std::string::npos);
        EXPECT_EQ(e.ErrorLine(), 2);
        EXPECT_EQ(e.ErrorColumn(), 5);  // the last character of the line
    }
}

TEST(ExprParserErrors, ASourceThatReportsNothingStillEndsTheParse) {
    // Overrides just the text and the terminator, not any error reporting. The parse must still
    // end in an exception, and its message is then the bare inner text, without the sentence about
    // line and column that the TTestSource cases expect.
    struct Silent : TORXSourceExpr {
        std::string text = "a b";
        const std::string& GetSourceText() const override { return text; }
        char GetStatementTerminator() const override { return ';'; }
    } silent;
    TORXExprParser parser;
    parser.SetSource(&silent);
    try {
        TORXTokenTree tree(parser.ParseExpression(0));
        FAIL();
    } catch (const EORXException& e) {
        EXPECT_EQ(e.ErrorMessage(), "Expected end of expression but instead found b");
        EXPECT_EQ(e.ErrorColumn(), 3);
    }
}

// ---- primaries the frame reads ------------------------------------------------------------

TEST(ExprParser, PrimaryExpressions) {
    // The number after the colon is the constant's type, which follows from its size: 2147483647
    // is the largest signed 32-bit value and gets 6, one more gets 7, and 9223372036854775808, one
    // past the signed 64-bit range, gets 8. Null carries no type, keywords keep the case they were
    // written in, and extra parentheses leave no trace in the dump.
    const std::pair<const char*, const char*> cases[] = {
        {"2147483647", "Constant '2147483647':6"},
        {"2147483648", "Constant '2147483648':7"},
        {"9223372036854775808", "Constant '9223372036854775808':8"},
        {"1.5", "Constant '1.5':8"},
        {"'it''s'", "Constant 'it's':1"},
        {"Null", "Constant 'Null'"},
        {"true", "Constant 'true':4"},
        {"\"SELECT\"", "ColumnReference SELECT[-, -]"},
        {"t.\"x y\"", "ColumnReference t.x y[-, -]"},
        {"((a))", "ColumnReference a[-, -]"},
        {"?", "DynamicParameterReference"},
    };
    for (const auto& [text, dump] : cases)
        EXPECT_EQ(test::ParseAndDump(text, pfTableQualifier | pfDynamicParameters), dump) << text;
    // A qualifier alone does not permit the wildcard; that needs its own flag, and the error
    // points at the * in column 3, not at the start of the reference.
    EXPECT_EQ(test::ParseAndDump("t.*", pfTableQualifier),
              "error 1:3 Invalid expression * found, columns wildcard (*) not allowed");
    EXPECT_EQ(test::ParseAndDump("t.*", pfTableQualifier | pfColumnWildcard),
              "ColumnReference t.*[-, -]");
    EXPECT_EQ(test::ParseAndDump("t.'x'", pfTableQualifier),
              "error 1:3 Expected column name but instead found 'x'");
    Parsed p("'abc'");
    TORXTokenTree tree(p.parser.ParseExpression(0));
    // Length counts the value without its quotes: 3 for abc, although the token takes five
    // characters.
    EXPECT_EQ(tree->Length, 3);
}

TEST(ExprParser, EachSourceStartsAgainAtLineOne) {
    TTestSource first("\n\n  a");
    TTestSource second("b");
    TORXExprParser parser;
    parser.SetSource(&first);
    TORXTokenTree a(parser.ParseExpression(0));
    EXPECT_EQ(a->Line, 3);
    EXPECT_EQ(a->Column, 3);
    // Position counts from 1 through the whole text, line breaks included: two breaks and two
    // spaces put a at 5, while Column starts again on each line.
    EXPECT_EQ(a->Position, 5);
    // The same parser takes a new source; line, column and position must not carry over from the
    // first, whose tree a stays alive meanwhile.
    parser.SetSource(&second);
    TORXTokenTree b(parser.ParseExpression(0));
    EXPECT_EQ(b->Line, 1);
    EXPECT_EQ(b->Column, 1);
    EXPECT_FALSE(b->Parenthesized);
}

// ---- frame mechanics -----------------------------------------------------------------------

TEST(ExprParserFrame, TokenTestsAndLookahead) {
    Parsed p("select \"FROM\" x , 'y'");
    TORXExprParser& parser = p.parser;
    EXPECT_TRUE(parser.IsWord("SELECT"));
    // An unquoted keyword such as select also passes as a name token, so code that has to tell
    // them apart must test the word first.
    EXPECT_TRUE(parser.IsNameToken());
    EXPECT_TRUE(parser.PeekToken(tokQuotedName));
    EXPECT_FALSE(parser.PeekWord("FROM"));  // a quoted keyword is a name
    EXPECT_TRUE(parser.IsWord("select"));   // lookahead restored the state
    // A failed AcceptWord leaves the current token alone, which is why select can still be
    // accepted on the next line.
    EXPECT_FALSE(parser.AcceptWord("FROM"));
    EXPECT_TRUE(parser.AcceptWord("Select"));
    // The token's text is FROM, yet it does not match as a word because it was quoted. Comparing
    // TokenText alone would lose that difference.
    EXPECT_FALSE(parser.IsWord("FROM"));
    EXPECT_EQ(parser.TokenText(), "FROM");
    parser.SaveState();
    parser.ReadToken();
    EXPECT_TRUE(parser.IsWord("x"));
    parser.RestoreState();
    EXPECT_TRUE(parser.IsToken(tokQuotedName));
    parser.ReadToken();
    EXPECT_TRUE(parser.PeekToken(','));
    // RequireWord also consumes the word it matches; the comma is current only because of that.
    parser.RequireWord("X");
    EXPECT_TRUE(parser.AcceptToken(','));
    EXPECT_TRUE(parser.IsStringToken());
    parser.ExpectToken(tokString);
    EXPECT_FALSE(parser.AcceptToken(','));
}

TEST(ExprParserFrame, TextCaptureNests) {
    Parsed p("a + (b * c) d");
    TORXExprParser& parser = p.parser;
    parser.PushMark();            // at a
    parser.ReadToken();           // +
    parser.ReadToken();           // (
    parser.ReadToken();           // b
    parser.PushMark();            // at b
    parser.ReadToken();           // *
    parser.ReadToken();           // c
    parser.ReadToken();           // )
    // The captured text runs from the start of the marked token up to the start of the current
    // one, which is not included. Marks form a stack, so the mark at b is popped before the one at
    // a.
    EXPECT_EQ(parser.PopMarkText(), "b * c");
    parser.ReadToken();           // d
    // The space before d is kept, since the capture stops exactly where d begins.
    EXPECT_EQ(parser.PopMarkText(), "a + (b * c) ");
}

TEST(ExprParserFrame, NewNodeTakesTheCurrentTokenPosition) {
    Parsed p("x\n  y");
    TORXExprParser& parser = p.parser;
    parser.SaveLine();  // line 1
    parser.ReadToken();
    TORXTokenTree node(parser.NewNode(tkConstant, 0));
    EXPECT_EQ(node->Line, 2);
    EXPECT_EQ(node->Column, 3);
    EXPECT_EQ(node->Position, 5);
    EXPECT_EQ(node->Ordinal, -1);
    // A statement node mixes two origins: its line is the saved one, 1, but its column is that of
    // the current token y, 3. The constant node above takes both from y.
    TORXTokenTree statement(parser.NewNode(tkProceduralStatement, psSet));
    EXPECT_EQ(statement->Line, 1);
    EXPECT_EQ(statement->Column, 3);
    EXPECT_EQ(statement->Code, psSet);
}

TEST(ExprParserFrame, WordIdsAndHandlers) {
    // No source is attached, so looking up ids and handlers must work without one.
    TORXExprParser parser;
    EXPECT_EQ(parser.FunctionId("ceiling"), 29);
    EXPECT_EQ(parser.FunctionId("Ceil"), 29);
    EXPECT_EQ(parser.FunctionId("char_length"), 68);
    // Each kind of word has its own lookup, and 0 means not found: ABORT is unknown as a function
    // but has a procedural id. Spellings can share an id, as ceiling and Ceil do.
    EXPECT_EQ(parser.FunctionId("ABORT"), 0);
    EXPECT_EQ(parser.ProceduralId("abort"), 178);
    EXPECT_EQ(parser.StatementId("TABLE"), 244);
    EXPECT_EQ(parser.StatementId("RESET"), 0);
    EXPECT_EQ(parser.FunctionId(""), 0);
    // A handler lookup can give null even for an id that a word lookup returns, so a caller has to
    // test the result.
    EXPECT_EQ(parser.FunctionHandler(16), nullptr);
    EXPECT_EQ(parser.FunctionHandler(108), nullptr);
    EXPECT_EQ(parser.StatementHandler(251), nullptr);
    EXPECT_EQ(parser.ProceduralHandler(177), nullptr);
}

TEST(ExprParserFrame, FlagRefusals) {
    // The combined masks are fixed by value, so a change to the bits they are built from shows up
    // here. The two catalog masks differ by one bit: 3136 - 3072 = 64.
    EXPECT_EQ(pfSessionStatement, 0x04000E44u);
    EXPECT_EQ(pfScript, 0x01001C80u);
    EXPECT_EQ(pfCatalogExpression, 3072u);
    EXPECT_EQ(pfCatalogStatement, 3136u);
    EXPECT_EQ(ParseFlagRefusal(pfAggregates), "aggregate functions not allowed");
    EXPECT_EQ(ParseFlagRefusal(pfRetry), ParseFlagRefusal(pfExceptionHandling));
    EXPECT_EQ(ParseFlagRefusal(pfNoRange), "RANGE clause not allowed");
    EXPECT_EQ(ParseFlagRefusal(pfWholeText), "");
    int refusing = 0;
    // Tries every single bit of a 32-bit mask and counts those with a refusal text; the other 13
    // give an empty string. Giving one more flag a text means raising the count below.
    for (int bit = 0; bit < 32; ++bit)
        if (!ParseFlagRefusal(TORXParseFlags{1} << bit).empty()) ++refusing;
    EXPECT_EQ(refusing, 19);

    Parsed p("x");
    // Neither call may throw: the required flag is set, and the refused one is absent. The call in
    // the try block has the refused flag set and must fail at the current token x.
    p.parser.RequireFlag(pfInto, pfInto);
    p.parser.RefuseFlag(0, pfNoUserFunctions);
    try {
        p.parser.RefuseFlag(pfNoUserFunctions, pfNoUserFunctions);
        FAIL();
    } catch (const EORXException& e) {
        EXPECT_NE(e.ErrorMessage().find(
                      "(Invalid expression x found, user-defined function references not allowed)"),
                  std::string::npos);
    }
}

// ---- nesting bound ----------------------------------------------------------------------

// Runs work on a thread created the way the engine creates its threads
// (default attributes, hence the default stack size) and passes on a failure.
void RunOnEngineThread(const std::function<void()>& work) {
    // Lives on the caller's stack and is shared with the thread by address, which is valid because
    // the caller waits in pthread_join before leaving.
    struct Job {
        const std::function<void()>* work;
        std::exception_ptr error;
    } job{&work, nullptr};
    pthread_t thread;
    // The start routine must convert to a plain function pointer, so the lambda captures nothing
    // and receives the job through the void pointer.
    ASSERT_EQ(pthread_create(
                  &thread, nullptr,
                  [](void* arg) -> void* {
                      auto* j = static_cast<Job*>(arg);
                      // An exception that left the thread's start routine would end the whole
                      // process, so it is stored and rethrown by the caller.
                      try {
                          (*j->work)();
                      } catch (...) {
                          j->error = std::current_exception();
                      }
                      return nullptr;
                  },
                  &job),
              0);
    // The join has to come before job.error is read; until then the thread may still be writing
    // it.
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    if (job.error) std::rethrow_exception(job.error);
}

// Nested(2) gives ((a)).
std::string Nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '(') + "a" +
           std::string(static_cast<std::size_t>(depth), ')');
}

TEST(ExprParserNesting, DeepestAcceptedTextAndOneLevelMore) {
    RunOnEngineThread([] {
        Parsed p(Nested(TORXExprParser::kMaxNestingDepth));
        TORXTokenTree tree(p.parser.ParseExpression(0));
        EXPECT_EQ(DumpTree(tree.get()), "ColumnReference a[-, -]");
        EXPECT_EQ(p.parser.NestingDepth(), 0);
    });
    // One pair more than the limit. The error must name the first parenthesis that goes too deep,
    // which is at column kMaxNestingDepth + 1 because the text starts with nothing but opening
    // ones.
    Parsed p(Nested(TORXExprParser::kMaxNestingDepth + 1));
    try {
        TORXTokenTree tree(p.parser.ParseExpression(0));
        FAIL();
    } catch (const EORXException& e) {
        EXPECT_NE(e.ErrorMessage().find(
                      "(Invalid expression ( found, the expression is nested too deeply)"),
                  std::string::npos);
        EXPECT_EQ(e.ErrorLine(), 1);
        EXPECT_EQ(e.ErrorColumn(), TORXExprParser::kMaxNestingDepth + 1);
    }
    // The depth must return to 0 after a failed parse too, or later parses with this parser would
    // have fewer levels left.
    EXPECT_EQ(p.parser.NestingDepth(), 0);
}

TEST(ExprParserNesting, GuardCountsChainOperators) {
    Parsed p("a");
    {
        TORXExprParser::NestingGuard guard(p.parser);
        // Creating the guard already counts one level, so the loop starts at 1. With a limit of 3
        // it adds two, reaching 3, and the next Add throws.
        for (int i = 1; i < TORXExprParser::kMaxNestingDepth; ++i) guard.Add();
        EXPECT_EQ(p.parser.NestingDepth(), TORXExprParser::kMaxNestingDepth);
        EXPECT_THROW(guard.Add(), EORXException);
    }
    // The inner block has ended the guard, which gives back all the levels it had added, even
    // after a refused Add.
    EXPECT_EQ(p.parser.NestingDepth(), 0);
}

// A tree as deep as the bound allows (a left-deep chain of AND under NOT,
// and a right-deep chain) copies, compares, measures, rewrites and frees on
// an engine thread.
TEST(ExprParserNesting, DeepestTreeOperationsFitTheEngineStack) {
    RunOnEngineThread([] {
        const int depth = TORXExprParser::kMaxNestingDepth;
        TORXExprToken* left = test::MakeColumn("a");
        // Each round puts the tree so far under a new AND as its left operand. With a depth of 4
        // that is three ANDs above a, four levels, and the NOT on top adds a fifth. The second
        // loop grows to the right, so both directions of recursion are covered.
        for (int i = 1; i < depth; ++i) left = test::MakeBinary(opAnd, left, test::MakeColumn("b"));
        TORXTokenTree leftDeep(test::MakeUnary(opNot, left));
        TORXExprToken* right = test::MakeColumn("a");
        for (int i = 1; i < depth; ++i) right = test::MakeBinary(opOr, test::MakeColumn("b"), right);
        TORXTokenTree rightDeep(right);

        TORXTokenTree copy(CopyTree(leftDeep.get()));
        EXPECT_TRUE(TreesEqual(copy.get(), leftDeep.get()));
        EXPECT_GT(copy->GetMemorySize(), depth);
        EXPECT_TRUE(ContainsColumnReference(rightDeep.get()));
        EXPECT_FALSE(MixesSources(rightDeep.get()));
        SwapAllComparisons(rightDeep.get());
        // EliminateNot works on a raw root and may return a different node, so copy gives up
        // ownership first and takes over whatever comes back.
        TORXExprToken* root = copy.release();
        root->SetParent(nullptr);
        copy.reset(EliminateNot(root, false));
        // The NOT is pushed down through the chain, NOT (a AND b) becoming NOT a OR NOT b, so the
        // new root is an OR.
        EXPECT_EQ(copy->Code, opOr);
        TORXExpr owner;
        // rightDeep still owns the tree passed in and is compared with the owner's root
        // afterwards. All the trees are freed at the end of this lambda, so their deep destruction
        // also runs on the engine thread's stack.
        owner.AssignTokens(rightDeep.get());
        EXPECT_TRUE(TreesEqual(owner.Root(), rightDeep.get()));
    });
}

}  // namespace
}  // namespace halvo
