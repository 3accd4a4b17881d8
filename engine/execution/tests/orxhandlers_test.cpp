// The statement handler table: every id and object type reaches its entry,
// parsed statements reach the entry of their id and type, the step hook and
// the stop request of RunStatement, the server-session statements' rights
// check, and the bound on nested routine activations.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "local_test_support.h"
#include "orxconsts.h"
#include "orxhandlers.h"
#include "query_test_database.h"
#include "statement_test_support.h"

namespace halvo::testing {
namespace {

using T = TORXStatementHandlers::TObjectTable;
using halvo::test::ErrorOf;
using halvo::test::TNodes;

// The tests drive the evaluator inside db, while the context they install sends rights questions
// to rights and reports statements into hook. Handlers write to reached, so a test compares two
// separate traces: what the hook was shown and what actually ran.
class HandlerTableTest : public ::testing::Test {
protected:
    HandlerTableTest() : rights(db) {
        // The context gets the rights database, not db, so the rights checks of dispatched
        // statements land in rights.session, where a test can set the answers and read the calls.
        context.SetDatabase(&rights);
        context.OnStatement = [this](TORXExprToken* node, const EORXException* error) {
            // The name is recorded before the stop is requested, so the statement that triggers a
            // stop still appears in hook. A call that carries an error gets the "error " prefix,
            // which tells it apart from the call made before the statement runs.
            hook.push_back((error != nullptr ? "error " : "") + node->Name);
            if (node->Name == stopAt) context.ExecutionState = TORXEvaluatorContext::kStopRequested;
        };
    }

    // A statement compiled as a session compiles it; kept for the test.
    TORXExprToken* Parse(const std::string& sql) {
        auto statement = std::make_unique<TSessionStatement>(&db.Catalog());
        statement->SetCatalog(&db.Catalog());
        statement->SetText(sql);
        statement->Prepare();
        // Moving the unique_ptr hands over ownership without moving the statement itself, so roots
        // returned by earlier calls stay valid when the vector grows.
        statements.push_back(std::move(statement));
        return statements.back()->Root();
    }
    // Every entry of the table records its id (and object type).
    void RecordEverything() {
        TORXStatementHandlers& table = db.evaluator.StatementHandlers();
        for (int id = TORXStatementHandlers::kFirstId; id <= TORXStatementHandlers::kLastId; ++id) {
            const auto id8 = static_cast<std::uint8_t>(id);
            // These six ids are split by object type and get their recorders from RegisterObject
            // below, so the plain registration passes over them.
            if (id8 == stCreate || id8 == stAlter || id8 == stDrop || id8 == stRename || id8 == stEnableTrigger ||
                id8 == stDisableTrigger)
                continue;
            // The id is captured by value because the handler runs long after the loop has ended.
            // Returning null means that the handler passes no signal back to its caller.
            table.Register(id8, [this, id](TORXExprToken&) -> TORXExprToken* {
                reached.push_back(std::to_string(id));
                return nullptr;
            });
        }
        // The order must match the enumerators of TObjectTable, because the index t is cast
        // straight to that type. A reordering on either side would make the recorders report the
        // wrong verb.
        static const char* const names[] = {"create", "alter", "drop", "rename", "enable", "disable"};
        for (int t = 0; t < 6; ++t)
            for (int type = 1; type <= TORXStatementHandlers::kObjectTypes; ++type)
                table.RegisterObject(static_cast<T>(t), type, [this, t, type](TORXExprToken&) -> TORXExprToken* {
                    // The trace joins verb and type number, so a DROP on object type 9 leaves
                    // "drop 9", while a statement without object types leaves only its id, such as
                    // "219".
                    reached.push_back(std::string(names[t]) + " " + std::to_string(type));
                    return nullptr;
                });
    }

    // The declaration order matters: rights is constructed from db, so db has to come first.
    TQueryDatabase db;
    TRightsDatabase rights;
    TORXEvaluatorContext context;
    // Owns the parsed statements whose root nodes Parse hands out as raw pointers.
    std::vector<std::unique_ptr<TSessionStatement>> statements;
    std::vector<std::string> reached;
    std::vector<std::string> hook;
    // Name of the node at which the hook requests a stop; the comparison is made on each hook
    // call.
    std::string stopAt;
};

TEST_F(HandlerTableTest, EveryIdAndObjectTypeReachesItsEntry) {
    RecordEverything();
    TNodes nodes;
    TORXContextGuard guard(db.evaluator, &context);
    for (int id = TORXStatementHandlers::kFirstId; id <= TORXStatementHandlers::kLastId; ++id) {
        const auto id8 = static_cast<std::uint8_t>(id);
        // The node kind must agree with the id range, since dispatch refuses an SQL node that
        // carries a procedural id. Ids up to psLast are therefore built as procedural nodes and
        // the higher ones as SQL nodes.
        const std::uint8_t kind = id8 <= psLast ? tkProceduralStatement : tkStatement;
        const std::pair<std::uint8_t, const char*> objects[] = {{stCreate, "create"}, {stAlter, "alter"},
                                                                {stDrop, "drop"},     {stRename, "rename"},
                                                                {stEnableTrigger, "enable"},
                                                                {stDisableTrigger, "disable"}};
        bool objectStatement = false;
        for (const auto& [objectId, name] : objects) {
            if (objectId != id8) continue;
            objectStatement = true;
            for (int type = 1; type <= TORXStatementHandlers::kObjectTypes; ++type) {
                TORXExprToken* node = nodes.Add(kind, id8);
                // Option carries the object type by which dispatch picks the entry within the
                // verb's table.
                node->Option = type;
                // Clearing before each dispatch makes the comparison strict: exactly one entry
                // ran, and it was the right one. A second handler or a leftover record would fail
                // it.
                reached.clear();
                db.evaluator.DispatchStatement(node);
                EXPECT_EQ(reached, (std::vector<std::string>{std::string(name) + " " + std::to_string(type)}));
            }
        }
        // Object statements were already checked once per type above; they have no plain entry
        // that would record a bare id.
        if (objectStatement) continue;
        reached.clear();
        db.evaluator.DispatchStatement(nodes.Add(kind, id8));
        EXPECT_EQ(reached, (std::vector<std::string>{std::to_string(id)})) << id;
    }
}

TEST_F(HandlerTableTest, ParsedStatementsReachTheEntryOfTheirIdAndType) {
    RecordEverything();
    // Unlike the hand-built nodes of the previous test, these come from the parser, so the table
    // also pins the type number the parser puts in the node: TABLE gives 9, VIEW 14, TRIGGER 12.
    const std::pair<const char*, const char*> cases[] = {
        {"DROP TABLE t", "drop 9"},
        {"DROP VIEW v", "drop 14"},
        {"DROP PROCEDURE p", "drop 7"},
        {"DROP TRIGGER tr FROM t", "drop 12"},
        {"DROP USER u", "drop 13"},
        {"ENABLE TRIGGER tr ON t", "enable 12"},
        {"DISABLE TRIGGER tr ON t", "disable 12"},
        {"RENAME TABLE t TO u", "rename 9"},
        {"DISCONNECT SERVER SESSION 5", "219"},
        {"REMOVE SERVER SESSION 5", "234"},
        {"EMPTY TABLE t", "221"},
        {"OPTIMIZE TABLE t", "232"},
    };
    TORXContextGuard guard(db.evaluator, &context);
    for (const auto& [sql, expected] : cases) {
        reached.clear();
        TORXExprToken* root = nullptr;
        // A fatal assertion is needed here, because after a failed parse root would still be null
        // and the dispatch below would be handed that null.
        ASSERT_EQ(ErrorOf([&] { root = Parse(sql); }), "") << sql;
        db.evaluator.DispatchStatement(root);
        EXPECT_EQ(reached, (std::vector<std::string>{expected})) << sql;
    }
}

// RecordEverything is deliberately not called, so the table keeps the entries it has in a plain
// evaluator and the missing ones show.
TEST_F(HandlerTableTest, AnEntryWithoutItsHandlerRaisesNamingTheStatement) {
    TNodes nodes;
    TORXContextGuard guard(db.evaluator, &context);
    TORXExprToken* drop = nodes.Add(tkStatement, stDrop);
    drop->Option = 9;
    // Distinct values for line and column show that the message takes both from the node and does
    // not swap them. The nodes below leave them unset and are reported at 0 and 0.
    drop->Line = 3;
    drop->Column = 7;
    EXPECT_EQ(ErrorOf([&] { db.evaluator.DispatchStatement(drop); }),
              "900: An error occurred with the statement at line 3 and column 7 (The statement DROP TABLE "
              "cannot be run by this session)");
    TORXExprToken* dropText = nodes.Add(tkStatement, stDrop);
    dropText->Option = 11;  // DROP INDEX serves text indexes: no entry of its own
    EXPECT_EQ(ErrorOf([&] { db.evaluator.DispatchStatement(dropText); }),
              "900: An error occurred with the statement at line 0 and column 0 (The statement DROP TEXT INDEX "
              "cannot be run by this session)");
    // An SQL node never runs a procedural entry of the same number.
    EXPECT_EQ(ErrorOf([&] { db.evaluator.DispatchStatement(nodes.Add(tkStatement, psAbort)); }).substr(0, 4), "900:");
    db.evaluator.StatementHandlers().Register(psCall, nullptr);  // proc-b: an entry without its handler
    EXPECT_EQ(ErrorOf([&] { db.evaluator.DispatchStatement(nodes.Add(tkProceduralStatement, psCall)); }),
              "900: An error occurred with the statement at line 0 and column 0 (The statement CALL cannot be run "
              "by this session)");
    // Registration outside the table's range is refused.
    EXPECT_THROW(db.evaluator.StatementHandlers().Register(177, nullptr), std::out_of_range);
    // Object types count from 1 to kObjectTypes, and 17 lies beyond that range. The null handler
    // plays no part, since registering null for a valid id, as done for psCall, is accepted.
    EXPECT_THROW(db.evaluator.StatementHandlers().RegisterObject(T::Create, 17, nullptr), std::out_of_range);
}

// RequestCode is called on the class, so neither an evaluator nor a context is needed.
TEST(HandlerRequestCodes, FollowTheStatementAndObjectType) {
    struct Case {
        std::uint8_t id;
        std::int32_t type;
        std::int32_t code;
    };
    // For object statements the code depends on the pair of id and type: creating type 1 gives 30,
    // creating type 9 gives 120. A pair or statement without a code gives 0, as DROP does for type
    // 11 although CREATE has 140 for it. Statements without object types are passed type 0.
    const Case cases[] = {
        {stCreate, 1, 30},   {stAlter, 1, 31},   {stDrop, 1, 32},    {stRename, 1, 35},   {stCreate, 9, 120},
        {stRename, 9, 128},  {stDrop, 11, 0},    {stCreate, 11, 140}, {stRename, 14, 134}, {stCreate, 16, 20},
        {stEnableTrigger, 12, 155}, {stDisableTrigger, 12, 156}, {stEnableTrigger, 9, 0},
        {stBackupDatabase, 0, 51},  {stCopyFile, 0, 410}, {stVerifyTable, 0, 119}, {stGrantRoles, 0, 82},
        {stRevokePrivileges, 0, 81}, {stDisconnectServerSession, 0, 0}, {stRemoveServerSession, 0, 0},
    };
    // The id is cast to int for the failure message, because a std::uint8_t would be printed as a
    // character.
    for (const Case& c : cases)
        EXPECT_EQ(TORXStatementHandlers::RequestCode(c.id, c.type), c.code) << int(c.id) << " " << c.type;
}

// IF as a body runs it: its condition under the hook, then its inner
// statement through RunStatement.
TEST_F(HandlerTableTest, RunStatementShowsTheHookConditionsAndInnerStatementsNotTheNodeItself) {
    TNodes nodes;
    TORXContextGuard guard(db.evaluator, &context);
    TORXStatementHandlers& table = db.evaluator.StatementHandlers();
    // One handler serves all three ids, since only the hook's treatment of the outer node is under
    // test. It evaluates item 0 as the condition and passes on whatever running item 1 returns.
    for (std::uint8_t id : {psIf, psCase, psWhile})
        table.Register(id, [this](TORXExprToken& statement) -> TORXExprToken* {
            db.evaluator.EvaluateWithHook(statement.Item(0));
            return db.evaluator.RunStatement(statement.Item(1));
        });
    table.Register(psSetLogMessage, [this](TORXExprToken& statement) -> TORXExprToken* {
        reached.push_back(statement.Name);
        return nullptr;
    });
    for (std::uint8_t id : {psIf, psCase, psWhile}) {
        hook.clear();
        reached.clear();
        TORXExprToken* node = nodes.Add(tkProceduralStatement, id);
        node->Name = "outer";
        // Children are addressed by position, so the condition must be added before the inner
        // statement to become Item(0).
        nodes.Integer(1, node)->Name = "condition";
        nodes.Add(tkProceduralStatement, psSetLogMessage, node)->Name = "inner";
        EXPECT_EQ(db.evaluator.RunStatement(node), nullptr);
        // The missing "outer" is the point: RunStatement leaves these three ids out of the hook,
        // and the condition is reported in their place.
        EXPECT_EQ(hook, (std::vector<std::string>{"condition", "inner"})) << int(id);
        EXPECT_EQ(reached, (std::vector<std::string>{"inner"}));
    }
    // Any other statement is shown to the hook itself.
    hook.clear();
    TORXExprToken* leave = nodes.Add(tkProceduralStatement, psLeave);
    leave->Name = "leave";
    // LEAVE returns its own node as the signal to the enclosing statements, whereas a null result
    // means that execution simply goes on.
    EXPECT_EQ(db.evaluator.RunStatement(leave), leave);
    EXPECT_EQ(hook, (std::vector<std::string>{"leave"}));
}

TEST_F(HandlerTableTest, AStopRequestSkipsTheNextStatementWithoutAnError) {
    TNodes nodes;
    TORXContextGuard guard(db.evaluator, &context);
    db.evaluator.StatementHandlers().Register(psSetLogMessage, [this](TORXExprToken& statement) -> TORXExprToken* {
        reached.push_back(statement.Name);
        return nullptr;
    });
    TORXExprToken* first = nodes.Add(tkProceduralStatement, psSetLogMessage);
    first->Name = "first";
    TORXExprToken* second = nodes.Add(tkProceduralStatement, psLeave);
    second->Name = "second";
    TORXExprToken* condition = nodes.Integer(7);
    condition->Name = "condition";
    // The hook requests the stop while it is shown "first", which is before that statement's
    // handler would run.
    stopAt = "first";
    EXPECT_EQ(db.evaluator.RunStatement(first), nullptr);
    EXPECT_EQ(db.evaluator.RunStatement(second), nullptr);  // LEAVE would signal
    db.evaluator.EvaluateWithHook(condition);
    // The value stays null because the stop request is still set, so the condition is shown to the
    // hook but not evaluated.
    EXPECT_EQ(condition->Value, nullptr);
    // Even "first" never reached its handler, which shows that the execution state is read after
    // the hook returns and not only before the next statement.
    EXPECT_EQ(reached, (std::vector<std::string>{}));
    EXPECT_EQ(hook, (std::vector<std::string>{"first", "second", "condition"}));
}

TEST_F(HandlerTableTest, AnEngineErrorGoesToTheHookOnceMoreAndPropagatesUnchanged) {
    TNodes nodes;
    TORXContextGuard guard(db.evaluator, &context);
    TORXStatementHandlers& table = db.evaluator.StatementHandlers();
    table.Register(psSetLogMessage, [](TORXExprToken&) -> TORXExprToken* { RaiseEngineError(1234, "x"); });
    // A standard exception that is not an engine error, used to show that the hook's error call is
    // reserved for engine errors.
    table.Register(psSetStatusMessage, [](TORXExprToken&) -> TORXExprToken* { throw std::logic_error("plain"); });
    TORXExprToken* engine = nodes.Add(tkProceduralStatement, psSetLogMessage);
    engine->Name = "engine";
    TORXExprToken* plain = nodes.Add(tkProceduralStatement, psSetStatusMessage);
    plain->Name = "plain";
    EXPECT_EQ(ErrorOf([&] { db.evaluator.RunStatement(engine); }), "1234: x");
    EXPECT_THROW(db.evaluator.RunStatement(plain), std::logic_error);
    // The engine error yields two hook calls, one before the handler and one with the error; the
    // plain exception yields only the first, yet still reaches the caller.
    EXPECT_EQ(hook, (std::vector<std::string>{"engine", "error engine", "plain"}));
}

TEST_F(HandlerTableTest, ServerSessionStatementsNeedAnAdministrator) {
    TORXContextGuard guard(db.evaluator, &context);
    TRightsSession& session = rights.session;
    // A user who is not an administrator is refused before the session is
    // asked to do anything.
    EXPECT_EQ(ErrorOf([&] { db.evaluator.DispatchStatement(Parse("DISCONNECT SERVER SESSION 5")); }),
              "502: Administrator privileges are required to perform this operation (DISCONNECT SERVER SESSION 5)");
    EXPECT_EQ(ErrorOf([&] { db.evaluator.DispatchStatement(Parse("REMOVE SERVER SESSION 6")); }),
              "502: Administrator privileges are required to perform this operation (REMOVE SERVER SESSION 6)");
    // The order is part of the check: login is asked first, then administrator rights, and no
    // "disconnect" or "remove" call follows a refusal.
    EXPECT_EQ(session.calls,
              (std::vector<std::string>{"logged in? DISCONNECT SERVER SESSION 5", "admin? DISCONNECT SERVER SESSION 5",
                                        "logged in? REMOVE SERVER SESSION 6", "admin? REMOVE SERVER SESSION 6"}));
    session.calls.clear();
    session.loggedIn = false;
    EXPECT_EQ(ErrorOf([&] { db.evaluator.DispatchStatement(Parse("DISCONNECT SERVER SESSION 5")); }),
              "500: A user must be logged in in order to perform this operation (DISCONNECT SERVER SESSION 5)");
    // Without a login the check ends at its first question, so the administrator question is not
    // asked.
    EXPECT_EQ(session.calls, (std::vector<std::string>{"logged in? DISCONNECT SERVER SESSION 5"}));
    // An administrator cuts and removes sessions.
    session.calls.clear();
    session.loggedIn = true;
    session.administrator = true;
    db.evaluator.DispatchStatement(Parse("DISCONNECT SERVER SESSION 5"));
    db.evaluator.DispatchStatement(Parse("REMOVE SERVER SESSION 9"));
    // Each permitted statement leaves three calls: login, administrator, action. The actions
    // therefore sit at indexes 2 and 5, and at() throws if a call is missing.
    EXPECT_EQ(session.calls.at(2), "disconnect 5");
    EXPECT_EQ(session.calls.at(5), "remove 9");
}

TEST_F(HandlerTableTest, RoutineActivationsNestOnlyToTheLimit) {
    // Activations count for as long as they live, so holding them here keeps the depth at the
    // limit.
    std::vector<std::unique_ptr<TORXRoutineActivation>> levels;
    for (int i = 0; i < TORXRoutineActivation::kMaxRoutineDepth; ++i)
        levels.push_back(std::make_unique<TORXRoutineActivation>(db.evaluator, "p", 2, 3));
    EXPECT_EQ(ErrorOf([&] { TORXRoutineActivation deeper(db.evaluator, "p", 4, 5); }),
              "901: An error occurred with the p routine at line 4 and column 5 (The routine calls are nested too "
              "deeply)");
    levels.pop_back();
    // Removing one level must free exactly one place. Had the refused attempt kept its count, the
    // depth would still be at the limit and this construction would fail too.
    EXPECT_EQ(ErrorOf([&] { TORXRoutineActivation again(db.evaluator, "p", 4, 5); }), "");
    levels.clear();
    // A depth of zero shows that constructions and destructions balance, including the refused
    // one.
    EXPECT_EQ(db.evaluator.RoutineDepth(), 0);
}

TEST_F(HandlerTableTest, MessageAndProgressStatementsCallTheContextsCallbacks) {
    std::vector<std::string> seen;
    context.OnLogMessage = [&](const std::string& text) { seen.push_back("log " + text); };
    context.OnStatusMessage = [&](const std::string& text, bool) { seen.push_back("status " + text); };
    context.OnProgress = [&](std::int32_t percent, bool& proceed) {
        seen.push_back("progress " + std::to_string(percent));
        // The callback answers through the reference: 40 percent lets the body go on, 90 percent
        // refuses.
        proceed = percent < 50;
    };
    TNodes nodes;
    TORXContextGuard guard(db.evaluator, &context);
    const std::pair<std::uint8_t, std::int64_t> steps[] = {
        {psSetLogMessage, 1}, {psSetStatusMessage, 2}, {psSetProgress, 40}, {psAbort, 0}, {188, 0}};
    for (const auto& [id, operand] : steps) {
        TORXExprToken* node = nodes.Add(tkProceduralStatement, id);
        // These two ids are dispatched without an operand and add nothing to seen; the other three
        // read theirs from the integer child, which the message statements turn into text, so 1
        // becomes "log 1".
        if (id != psAbort && id != 188) nodes.Integer(operand, node);
        EXPECT_EQ(db.evaluator.DispatchStatement(node), nullptr);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"log 1", "status 2", "progress 40"}));
    EXPECT_TRUE(context.aborted);
    // Abort is recorded in its own flag and leaves the execution state untouched, so it is
    // distinct from a stop request.
    EXPECT_EQ(context.ExecutionState, 0);
    // A refused progress report asks the body to stop.
    TORXExprToken* refused = nodes.Add(tkProceduralStatement, psSetProgress);
    nodes.Integer(90, refused);
    db.evaluator.DispatchStatement(refused);
    EXPECT_EQ(context.ExecutionState, TORXEvaluatorContext::kStopRequested);
}

}  // namespace
}  // namespace halvo::testing
