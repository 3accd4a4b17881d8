// The prepared procedure of a local session: visibility decided at prepare
// under the caller's user, the body run as the System user with the
// declarations' own values as parameters, the result cursor given or
// freed, failures logged under 261, and nesting bounded.
#include "orxlocal_procmgr.h"

#include <gtest/gtest.h>

#include <memory>

#include "local_test_support.h"
#include "orxconfig_root.h"
#include "orxcursor.h"
#include "orxexpr.h"
#include "orxconsts.h"
#include "orxhandlers.h"
#include "statement_test_support.h"

namespace halvo::testing {
namespace {

using halvo::test::ErrorOf;

// Stands in for the statement handlers with a runner that notes each body it is asked to run and
// the user at that moment. A test sets a flag to make the body fail or call itself, runs it
// through a procedure manager, and then compares these notes with the calls recorded by the
// session.
class ProcedureManagerTest : public ::testing::Test {
protected:
    // The rights database is built on db, so db has to stay declared before it. The session's
    // System user is taken from the same catalog, which lets the tests compare user pointers.
    ProcedureManagerTest() : rights(db) {
        rights.session.system = db.Catalog().Root()->SystemUser();
        twice = &rights.AddProcedure("Twice", "PROCEDURE Twice (IN a INTEGER, OUT b INTEGER) BEGIN END");
        // The body doubles a into b and notes the user it runs as.
        db.evaluator.StatementHandlers().SetRoutineRunner(
            [this](TORXExprToken& routine, bool keep) -> std::unique_ptr<TORXCursor> {
                // Noted before the body can fail or recurse, so runs that end in an error are
                // counted as well.
                runs.push_back(routine.Name + (keep ? " keep" : " give"));
                users.push_back(rights.session.CurrentUser());
                TORXExprToken* parameters = routine.Item(0);
                if (fail) RaiseEngineError(1234, "x");
                if (endless) {
                    // Each level prepares a manager of its own and runs it, which leads back into
                    // this runner. Only the limit on nesting ends the recursion, by raising; the
                    // managers are then freed as the stack unwinds.
                    TORXLocalProcedureManager inner(rights, db.evaluator);
                    inner.Prepare("Twice");
                    inner.Execute();
                }
                if (parameters->Count() == 2)
                    parameters->Item(1)->Value->SetAsInteger(parameters->Item(0)->Value->GetAsInteger() * 2);
                // Null means that the body left no result cursor.
                return nullptr;
            });
    }

    TQueryDatabase db;
    TRightsDatabase rights;
    TORXRoutine* twice = nullptr;
    std::vector<std::string> runs;
    std::vector<TORXUser*> users;
    // Both flags are read when the body runs, so a test can set them after Prepare.
    bool fail = false;
    bool endless = false;
};

TEST_F(ProcedureManagerTest, ParametersAreTheDeclarationsValuesAndTheBodyRunsAsSystem) {
    TORXLocalProcedureManager manager(rights, db.evaluator);
    manager.Prepare("Twice");
    ASSERT_EQ(manager.Params().GetCount(), 2);
    // Compares addresses: the parameter is the very value held by the declaration node. What the
    // caller sets is therefore what the body reads, with no copying in or out.
    EXPECT_EQ(&manager.Params().Param(0), manager.RoutineNode()->Item(0)->Item(0)->Value.get());
    manager.Params().Param(0).SetAsInteger(21);
    // The body reads 21 from the first declaration and writes 42 to the second, where the caller
    // finds it.
    EXPECT_EQ(manager.Execute(), nullptr);
    EXPECT_EQ(manager.Params().Param(1).GetAsInteger(), 42);
    EXPECT_EQ(runs, (std::vector<std::string>{"Twice give"}));
    EXPECT_EQ(users, (std::vector<TORXUser*>{rights.session.system}));
    // The caller's user is back.
    EXPECT_EQ(rights.session.CurrentUser(), nullptr);
    EXPECT_EQ(rights.session.calls.back(), "status 2 procedure 0");
    // Called from SQL: no status reports, the result kept.
    rights.session.calls.clear();
    manager.CalledFromSql = true;
    manager.KeepResult = true;
    manager.Execute();
    EXPECT_EQ(runs.back(), "Twice keep");
    // The list was cleared before this run, so it holds exactly the switch to System and the way
    // back.
    EXPECT_EQ(rights.session.calls, (std::vector<std::string>{"push System", "pop"}));
}

// Visibility is decided in Prepare, before any switch of user. A procedure on which both
// privileges are refused gives the same message as one that is missing, so the caller does not
// learn that it exists.
TEST_F(ProcedureManagerTest, AProcedureTheUserCannotSeeFailsAtPrepareAndNothingRunsAsSystem) {
    rights.session.refused.insert({twice, pkSelect});
    rights.session.refused.insert({twice, pkExecute});
    TORXLocalProcedureManager manager(rights, db.evaluator);
    EXPECT_EQ(ErrorOf([&] { manager.Prepare("Twice"); }), "401: The procedure Twice does not exist");
    EXPECT_EQ(ErrorOf([&] { manager.Prepare("Missing"); }), "401: The procedure Missing does not exist");
    EXPECT_FALSE(manager.Prepared());
    // With nothing prepared there is no routine to name, hence the gap between "the" and "routine"
    // and the position 0, 0.
    EXPECT_EQ(ErrorOf([&] { manager.Execute(); }),
              "901: An error occurred with the  routine at line 0 and column 0 (The procedure is not prepared)");
    EXPECT_TRUE(runs.empty());
    for (const std::string& call : rights.session.calls) EXPECT_NE(call, "push System");
    // Execute alone is enough to see it.
    rights.session.refused.erase({twice, pkExecute});
    manager.Prepare("Twice");
    EXPECT_TRUE(manager.Prepared());
}

// The error reaches the caller with its own code and text; the log entry pairs that code with 261.
// The user and the nesting depth must be restored on this path too.
TEST_F(ProcedureManagerTest, AFailureIsLoggedAndTheUserIsBack) {
    TORXLocalProcedureManager manager(rights, db.evaluator);
    manager.Prepare("Twice");
    fail = true;
    EXPECT_EQ(ErrorOf([&] { manager.Execute(); }), "1234: x");
    EXPECT_EQ(rights.session.logged, (std::vector<std::string>{"261 1234"}));
    EXPECT_EQ(rights.session.CurrentUser(), nullptr);
    EXPECT_EQ(rights.session.calls.back(), "status 1 procedure 0");
    EXPECT_EQ(db.evaluator.RoutineDepth(), 0);
}

// The second Prepare closes the first manager before it opens another, and the end of the block
// closes the last one. Every open is thus paired with a close, and the routine is left without
// locks.
TEST_F(ProcedureManagerTest, TheRoutineManagerIsGivenBackWhenFreedOrPreparedAgain) {
    {
        TORXLocalProcedureManager manager(rights, db.evaluator);
        manager.Prepare("Twice");
        manager.Prepare("Twice");
    }
    EXPECT_EQ(rights.calls, (std::vector<std::string>{"open Twice", "close", "open Twice", "close"}));
    EXPECT_EQ(twice->HeldLocks(), 0);
}

TEST_F(ProcedureManagerTest, EndlessRecursionIsACodedError) {
    TORXLocalProcedureManager manager(rights, db.evaluator);
    manager.Prepare("Twice");
    endless = true;
    EXPECT_EQ(ErrorOf([&] { manager.Execute(); }),
              "901: An error occurred with the Twice routine at line 1 and column 1 (The routine calls are nested too "
              "deeply)");
    // A run is noted on entry to the body, so the count is the number of bodies started: exactly
    // the limit, with the next call refused before its body begins.
    EXPECT_EQ(runs.size(), static_cast<std::size_t>(TORXRoutineActivation::kMaxRoutineDepth));
    EXPECT_EQ(db.evaluator.RoutineDepth(), 0);
    EXPECT_EQ(rights.session.CurrentUser(), nullptr);
}

TEST_F(ProcedureManagerTest, WithoutARoutineRunnerTheBodyRaisesNamingTheRoutine) {
    db.evaluator.StatementHandlers().SetRoutineRunner(nullptr);
    TORXLocalProcedureManager manager(rights, db.evaluator);
    manager.Prepare("Twice");
    // Only the first 50 characters are compared. They cover the code and the routine's name and
    // stop before the position and the reason.
    EXPECT_EQ(ErrorOf([&] { manager.Execute(); }).substr(0, 50), "901: An error occurred with the Twice routine at l");
}

// The CALL node inside a routine's body.
TORXExprToken* FindCall(TORXExprToken* node) {
    if (node == nullptr) return nullptr;
    if (node->Kind == tkProcedureCall) return node;
    for (std::int32_t i = 0; i < node->Count(); ++i)
        if (TORXExprToken* found = FindCall(node->Item(i))) return found;
    return nullptr;
}

// Fact(n, r): r := n! through CALL Fact(n - 1, r); Fails(n): raises 1234;
// Outer(n): CALL Fails(n). The bodies' statements are run by hand here,
// as the procedural statements would.
class CallTest : public ProcedureManagerTest {
protected:
    // The base constructor has already installed its runner; this one replaces it for the tests of
    // this fixture.
    CallTest() {
        rights.AddProcedure("Fact", "PROCEDURE Fact (IN n INTEGER, OUT r INTEGER) BEGIN CALL Fact(n - 1, r); END");
        rights.AddProcedure("Fails", "PROCEDURE Fails (IN n INTEGER) BEGIN END");
        rights.AddProcedure("Outer", "PROCEDURE Outer (IN n INTEGER) BEGIN CALL Fails(n); END");
        db.evaluator.StatementHandlers().SetRoutineRunner(
            [this](TORXExprToken& routine, bool) -> std::unique_ptr<TORXCursor> {
                TORXExprToken* n = routine.Item(0)->Item(0);
                if (routine.Name == "Fails") RaiseEngineError(1234, "x");
                TORXExprToken* call = FindCall(&routine);
                // Ends the recursion: for n = 1 the result is 1 and no further call is made.
                if (routine.Name == "Fact" && n->Value->GetAsInteger() <= 1) {
                    routine.Item(0)->Item(1)->Value->SetAsInteger(1);
                    return nullptr;
                }
                // The order matters: the arguments need values, then the call node needs its
                // routine value, before the call can copy arguments and run. The cast relies on
                // the factory giving call nodes a TORXRoutineValue. The name passed is that of the
                // calling routine, the one named in errors.
                db.evaluator.EvaluateArguments(call);
                db.evaluator.PrepareTokenValue(call);
                static_cast<TORXRoutineValue&>(*call->Value).Execute(routine.Name);
                // Noted after the inner call has returned, so the innermost level that makes a
                // call comes first.
                seen.push_back(n->Value->GetAsInteger());
                if (routine.Name == "Fact") {
                    // The argument r was filled by the inner call with the factorial of n - 1.
                    // Multiplying by this level's n gives, from the inside out for n = 5, the
                    // results 1, 2, 6, 24 and 120.
                    TORXValue& r = *routine.Item(0)->Item(1)->Value;
                    r.SetAsInteger(n->Value->GetAsInteger() * r.GetAsInteger());
                }
                return nullptr;
            });
    }
    std::vector<std::int32_t> seen;
};

TEST(RoutineValueFactory, AProcedureCallGetsARoutineValueTypedLikeTheNode) {
    TORXLocalExprEvaluator evaluator(true);
    halvo::test::TNodes nodes;
    TORXExprToken* call = nodes.Typed(tkProcedureCall, 0, "Fact", dtInteger);
    evaluator.PrepareTokenValue(call);
    ASSERT_NE(dynamic_cast<TORXRoutineValue*>(call->Value.get()), nullptr);
    EXPECT_EQ(call->Value->GetDataType(), dtInteger);
    // The value exists as soon as the node is prepared but stays NULL, since no routine has been
    // run.
    EXPECT_TRUE(call->Value->IsNull());
}

// All levels share one tree and so the same parameter nodes. Their values have to be set aside for
// each inner call and put back afterwards; otherwise every level would find the innermost n.
TEST_F(CallTest, ARecursiveProcedureFindsItsOwnParametersAgainAfterEachCall) {
    TORXLocalProcedureManager manager(rights, db.evaluator);
    manager.Prepare("Fact");
    manager.Params().Param(0).SetAsInteger(5);
    manager.Execute();
    EXPECT_EQ(manager.Params().Param(1).GetAsInteger(), 120);
    // Each level saw its own n after the inner call returned.
    EXPECT_EQ(seen, (std::vector<std::int32_t>{2, 3, 4, 5}));
    EXPECT_EQ(db.evaluator.StackDepth(), 0);
    // Run again: the same result from the same prepared procedure.
    manager.Params().Param(0).SetAsInteger(4);
    // With n = 4 the result is 24, so neither the 120 nor any other value of the first run may
    // linger.
    manager.Execute();
    EXPECT_EQ(manager.Params().Param(1).GetAsInteger(), 24);
}

// Column 38 is where CALL begins in the text of Outer. The message of the failing procedure, x,
// moves into the parentheses while its code 1234 is kept.
TEST_F(CallTest, AnErrorInACalledProcedureKeepsItsCodeAndNamesTheCaller) {
    TORXLocalProcedureManager manager(rights, db.evaluator);
    manager.Prepare("Outer");
    manager.Params().Param(0).SetAsInteger(1);
    EXPECT_EQ(ErrorOf([&] { manager.Execute(); }),
              "1234: An error occurred with the Outer routine at line 1 and column 38 (x)");
    EXPECT_EQ(db.evaluator.StackDepth(), 0);
    EXPECT_EQ(db.evaluator.RoutineDepth(), 0);
}

TEST_F(CallTest, EndlessRecursionThroughCallIsOneCodedError) {
    // Fact never reaches its end when n does not fall below 2.
    db.evaluator.StatementHandlers().SetRoutineRunner([this](TORXExprToken& routine, bool) -> std::unique_ptr<TORXCursor> {
        TORXExprToken* call = FindCall(&routine);
        db.evaluator.EvaluateArguments(call);
        db.evaluator.PrepareTokenValue(call);
        static_cast<TORXRoutineValue&>(*call->Value).Execute(routine.Name);
        return nullptr;
    });
    TORXLocalProcedureManager manager(rights, db.evaluator);
    manager.Prepare("Fact");
    // The error passes through every open call on its way out but is wrapped only once: one
    // routine name, one position and one reason, with column 52 being the CALL in Fact.
    EXPECT_EQ(ErrorOf([&] { manager.Execute(); }),
              "901: An error occurred with the Fact routine at line 1 and column 52 (The routine calls are nested too "
              "deeply)");
    // Every level that was unwound has given back its parameter values and its place in the
    // nesting count.
    EXPECT_EQ(db.evaluator.StackDepth(), 0);
    EXPECT_EQ(db.evaluator.RoutineDepth(), 0);
}

}  // namespace
}  // namespace halvo::testing
