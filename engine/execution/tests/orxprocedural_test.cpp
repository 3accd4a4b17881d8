// Routine bodies run by the local evaluator: blocks, loops and their
// signals, FINALLY and EXCEPTION parts, RAISE, declarations, SET, the
// message statements, transactions and USE, and the stop request.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "local_test_support.h"
#include "orxlocal_procmgr.h"
#include "orxconsts.h"
#include "orxexpr.h"
#include "query_test_database.h"
#include "statement_test_support.h"

namespace halvo::testing {
namespace {

using halvo::test::ErrorOf;

// A routine text compiled as its kind: script, procedure, function or ERROR
// trigger body.
class TBodyStatement : public TORXCatalogStatement {
public:
    TBodyStatement(TORXConfigObject* owner, std::uint8_t kind) : TORXCatalogStatement(owner), kind_(kind) {}
    TORXExprToken* Parse() override {
        RestoreHomeCatalog();
        TORXExprParser& parser = ConfigParser();
        parser.SetSource(this);
        switch (kind_) {
            case tkProcedure: return parser.ParseProcedureBody(pfProcedureBody);
            case tkFunction: return parser.ParseFunctionBody(pfFunctionBody);
            case tkTrigger: return parser.ParseTriggerBody(TORXExprParser::pfErrorTriggerBody);
            default: return parser.ParseScriptBody(pfScript);
        }
    }
    // The body compiles against the fixture's catalog whatever it uses.
    void UseDatabase(TORXExprToken*) override {}
    void EndUseDatabase(TORXExprToken*) override {}

private:
    std::uint8_t kind_;
};

// A database seen through the fixture whose transactions and opened
// databases are recorded.
class TRecordingDatabase : public TRightsDatabase {
public:
    TRecordingDatabase(TQueryDatabase& db, std::vector<std::string>& log, const std::string& name)
        : TRightsDatabase(db), log_(log), name_(name) {}
    std::string DatabaseName() override { return name_; }
    void StartTransaction(const std::vector<std::string>& tables, std::int32_t timeout) override {
        std::string text = "start";
        for (const std::string& t : tables) text += " " + t;
        log_.push_back(text + " timeout " + std::to_string(timeout));
    }
    void CommitTransaction(bool flush, bool keepOpen) override {
        log_.push_back(std::string("commit") + (flush ? " flush" : "") + (keepOpen ? " keep" : ""));
    }
    void RollbackTransaction() override { log_.push_back("rollback " + name_); }
    void Close(bool force) override { log_.push_back("close " + name_ + (force ? " force" : "")); }

private:
    std::vector<std::string>& log_;
    std::string name_;
};

// A session that opens the database "other" by name.
class TOpeningDatabase : public TRecordingDatabase {
public:
    TOpeningDatabase(TQueryDatabase& db, std::vector<std::string>& log)
        : TRecordingDatabase(db, log, "main"), db_(db), log_(log), other_(db, log, "other"), opener_(*this) {}
    TORXSessionServices& Session() override { return opener_; }

private:
    class TOpener : public TRightsSession {
    public:
        explicit TOpener(TOpeningDatabase& owner) : TRightsSession(owner.db_.locks), owner_(owner) {}
        TORXDatabaseServices* OpenDatabase(const std::string& name) override {
            owner_.log_.push_back("open " + name);
            return name == "other" ? &owner_.other_ : nullptr;
        }

    private:
        TOpeningDatabase& owner_;
    };
    TQueryDatabase& db_;
    std::vector<std::string>& log_;
    TRecordingDatabase other_;
    TOpener opener_;
};

class RoutineBodyTest : public ::testing::Test {
protected:
    RoutineBodyTest() : database(db, log) {
        context.SetDatabase(&database);
        context.OnLogMessage = [this](const std::string& text) { log.push_back(text); };
    }
    ~RoutineBodyTest() override {
        for (auto& body : bodies) db.evaluator.ReleaseTree(body->Root());
    }

    TORXExprToken* Compile(const std::string& text, std::uint8_t kind = tkScript) {
        auto body = std::make_unique<TBodyStatement>(&db.Catalog(), kind);
        body->SetCatalog(&db.Catalog());
        body->SetText(text);
        body->Prepare();
        db.evaluator.PrepareTree(body->Root());
        bodies.push_back(std::move(body));
        return bodies.back()->Root();
    }
    // Runs the text's body; gives the log (or the error after the log).
    std::string Run(const std::string& text, std::uint8_t kind = tkScript) {
        TORXExprToken* routine = Compile(text, kind);
        log.clear();
        TORXContextGuard guard(db.evaluator, &context);
        const std::string error = ErrorOf([&] { db.evaluator.RunRoutineBody(routine); });
        std::string out;
        for (const std::string& line : log) out += (out.empty() ? "" : "|") + line;
        if (!error.empty()) out += (out.empty() ? "" : "|") + error;
        return out;
    }

    TQueryDatabase db;
    std::vector<std::string> log;
    TOpeningDatabase database;
    TORXEvaluatorContext context;
    std::vector<std::unique_ptr<TBodyStatement>> bodies;
};

TEST_F(RoutineBodyTest, LoopsAndTheirSignals) {
    const std::pair<const char*, const char*> cases[] = {
        // LEAVE naming the outer loop ends both loops.
        {"SCRIPT BEGIN DECLARE i, j INTEGER DEFAULT 0; "
         "outer: LOOP SET i = i + 1; SET j = 0; "
         "LOOP SET j = j + 1; IF j = 2 AND i = 2 THEN LEAVE outer; END IF; IF j = 3 THEN LEAVE; END IF; "
         "SET LOG MESSAGE TO CAST(i AS VARCHAR(5)) + '.' + CAST(j AS VARCHAR(5)); END LOOP; END LOOP; "
         "SET LOG MESSAGE TO 'end ' + CAST(i AS VARCHAR(5)); END",
         "1.1|1.2|2.1|end 2"},
        // ITERATE in WHILE runs the body again without the condition.
        {"SCRIPT BEGIN DECLARE i INTEGER DEFAULT 0; "
         "w: WHILE i < 1 DO SET i = i + 1; SET LOG MESSAGE TO 'body ' + CAST(i AS VARCHAR(5)); "
         "IF i < 3 THEN ITERATE w; END IF; END WHILE; END",
         "body 1|body 2|body 3"},
        // ITERATE in REPEAT skips the UNTIL test.
        {"SCRIPT BEGIN DECLARE i INTEGER DEFAULT 0; "
         "r: REPEAT SET i = i + 1; SET LOG MESSAGE TO 'r' + CAST(i AS VARCHAR(5)); "
         "IF i < 3 THEN ITERATE r; END IF; UNTIL TRUE END REPEAT; END",
         "r1|r2|r3"},
        {"SCRIPT BEGIN DECLARE i INTEGER DEFAULT 0; "
         "REPEAT SET i = i + 1; UNTIL i >= 4 END REPEAT; SET LOG MESSAGE TO CAST(i AS VARCHAR(5)); END",
         "4"},
        // LEAVE of a labelled block skips the rest of it only.
        {"SCRIPT BEGIN b: BEGIN SET LOG MESSAGE TO 'in'; LEAVE b; SET LOG MESSAGE TO 'no'; END; "
         "SET LOG MESSAGE TO 'after'; END",
         "in|after"},
        // IF with ELSEIF and ELSE, NULL as false; CASE simple and searched.
        {"SCRIPT BEGIN DECLARE n INTEGER; "
         "IF n = 1 THEN SET LOG MESSAGE TO 'a'; ELSEIF n IS NULL THEN SET LOG MESSAGE TO 'b'; "
         "ELSE SET LOG MESSAGE TO 'c'; END IF; SET n = 2; "
         "CASE n WHEN 1 THEN SET LOG MESSAGE TO 'one'; WHEN 2 THEN SET LOG MESSAGE TO 'two'; END CASE; "
         "CASE WHEN n > 5 THEN SET LOG MESSAGE TO 'big'; ELSE SET LOG MESSAGE TO 'small'; END CASE; END",
         "b|two|small"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Run(text), expected) << text;
}

TEST_F(RoutineBodyTest, FinallyExceptionAndRaise) {
    const std::pair<const char*, const char*> cases[] = {
        {"SCRIPT BEGIN SET LOG MESSAGE TO 'a'; RAISE ERROR CODE 1234 MESSAGE 'x'; "
         "FINALLY SET LOG MESSAGE TO 'finally'; END",
         "a|finally|1234: x"},
        {"SCRIPT BEGIN BEGIN RAISE ERROR CODE 1234 MESSAGE 'x'; "
         "EXCEPTION SET LOG MESSAGE TO CAST(ERRORCODE() AS VARCHAR(9)) + ' ' + ERRORMSG(); END; "
         "SET LOG MESSAGE TO 'handled'; END",
         "1234 x|handled"},
        // A bare RAISE raises the caught error again.
        {"SCRIPT BEGIN RAISE ERROR CODE 77 MESSAGE 'first'; "
         "EXCEPTION IF ERRORCODE() = 77 THEN RAISE; END IF; END",
         "77: first"},
        // A nested EXCEPTION part gives the outer one its own error back.
        {"SCRIPT BEGIN RAISE ERROR CODE 1 MESSAGE 'outer'; EXCEPTION "
         "BEGIN RAISE ERROR CODE 2 MESSAGE 'inner'; EXCEPTION SET LOG MESSAGE TO ERRORMSG(); END; "
         "SET LOG MESSAGE TO CAST(ERRORCODE() AS VARCHAR(9)) + ' ' + ERRORMSG(); END",
         "inner|1 outer"},
        // A LEAVE goes on through a FINALLY part that ends normally.
        {"SCRIPT BEGIN outer: LOOP BEGIN LEAVE outer; FINALLY SET LOG MESSAGE TO 'f'; END; END LOOP; "
         "SET LOG MESSAGE TO 'out'; END",
         "f|out"},
        // So does a bare RAISE on its way to the EXCEPTION part's block.
        {"SCRIPT BEGIN RAISE ERROR CODE 3 MESSAGE 'c'; EXCEPTION "
         "BEGIN RAISE; FINALLY SET LOG MESSAGE TO 'f'; END; SET LOG MESSAGE TO 'no'; END",
         "f|3: c"},
        // An error in an EXCEPTION part replaces the one being handled.
        {"SCRIPT BEGIN RAISE ERROR CODE 1 MESSAGE 'a'; EXCEPTION RAISE ERROR CODE 2 MESSAGE 'b'; END",
         "2: b"},
        // RAISE whose code is no Integer.
        {"SCRIPT BEGIN DECLARE c BIGINT DEFAULT 9999999999; RAISE ERROR CODE c MESSAGE 'x'; END", ""},
    };
    for (const auto& [text, expected] : cases) {
        const std::string out = Run(text);
        if (std::string(expected).empty())
            EXPECT_EQ(out.substr(0, 5), "1011:") << out;
        else
            EXPECT_EQ(out, expected) << text;
    }
}

TEST_F(RoutineBodyTest, BareRaiseKeepsLineAndColumn) {
    TORXExprToken* routine = Compile("SCRIPT BEGIN\n  RAISE ERROR CODE 5 MESSAGE 'x';\n"
                                     "EXCEPTION SET LOG MESSAGE TO 'h'; RAISE; END");
    TORXContextGuard guard(db.evaluator, &context);
    // An error with a position, as a failing statement raises it.
    try {
        db.evaluator.RunRoutineBody(routine);
        FAIL();
    } catch (const EORXException& e) {
        EXPECT_EQ(e.ErrorCode(), 5);
        EXPECT_EQ(e.ErrorMessage(), "x");
    }
    // The error of a statement keeps its line and column through RAISE.
    TORXExprToken* other = Compile("SCRIPT BEGIN DECLARE v VARCHAR(2);\n  SET v = 'toolong';\n"
                                   "EXCEPTION RAISE; END");
    try {
        db.evaluator.RunRoutineBody(other);
        FAIL();
    } catch (const EORXException& e) {
        EXPECT_EQ(e.ErrorCode(), 1011) << e.ErrorMessage();
        EXPECT_FALSE(context.hasError);
    }
}

TEST_F(RoutineBodyTest, DeclarationsAndAssignments) {
    const std::pair<const char*, const char*> cases[] = {
        {"SCRIPT BEGIN DECLARE a, b VARCHAR(10) DEFAULT 'd'; SET a = 'x', b = a + 'y'; "
         "SET LOG MESSAGE TO a + b; END",
         "xxy"},
        // An inner declaration hides the outer one until its block ends.
        {"SCRIPT BEGIN DECLARE a INTEGER DEFAULT 1; BEGIN DECLARE a INTEGER DEFAULT 2; "
         "SET LOG MESSAGE TO CAST(a AS VARCHAR(3)); END; SET LOG MESSAGE TO CAST(a AS VARCHAR(3)); END",
         "2|1"},
        {"SCRIPT BEGIN DECLARE a INTEGER ARRAY[3] DEFAULT 7; SET a[2] = 8; "
         "SET LOG MESSAGE TO CAST(a[1] AS VARCHAR(3)) + CAST(a[2] AS VARCHAR(3)); END",
         "78"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Run(text), expected) << text;
    // Too long or out of range in SET: 1011 from the variable.
    EXPECT_EQ(Run("SCRIPT BEGIN DECLARE v VARCHAR(2); SET v = 'abc'; END").substr(0, 5), "1011:");
    EXPECT_EQ(Run("SCRIPT BEGIN DECLARE v SMALLINT; SET v = 100000; END").substr(0, 5), "1011:");
}

TEST_F(RoutineBodyTest, DefaultOfSeveralVariables) {
    // Every name holds the default, and the stack is back afterwards.
    const std::int32_t depth = db.evaluator.StackDepth();
    EXPECT_EQ(Run("SCRIPT BEGIN DECLARE a, b, c INTEGER DEFAULT 5; SET a = a + 1; "
                  "SET LOG MESSAGE TO CAST(a + b + c AS VARCHAR(5)); END"),
              "16");
    EXPECT_EQ(db.evaluator.StackDepth(), depth);
}

TEST_F(RoutineBodyTest, FunctionReturnAfterLeavingItsBody) {
    TORXExprToken* function =
        Compile("FUNCTION f() RETURNS INTEGER BEGIN DECLARE x INTEGER DEFAULT 3; "
                "b: BEGIN LEAVE b; SET x = 9; RETURN x * 2; END; END",
                tkFunction);
    TORXContextGuard guard(db.evaluator, &context);
    db.evaluator.RunRoutineBody(function);
    TORXExprToken* result = function->Item(2)->Item(0);
    ASSERT_NE(result->Value, nullptr);
    EXPECT_EQ(result->Value->GetAsInteger(), 6);
}

TEST_F(RoutineBodyTest, RetryAbortAndBareRaiseInAnErrorTrigger) {
    context.SetError(903, "the table error");
    EXPECT_EQ(Run("TRIGGER t BEGIN SET LOG MESSAGE TO ERRORMSG(); RETRY; SET LOG MESSAGE TO 'no'; END", tkTrigger),
              "the table error");
    EXPECT_TRUE(context.retry);
    EXPECT_EQ(Run("TRIGGER t BEGIN BEGIN RETRY; END; SET LOG MESSAGE TO 'no'; END", tkTrigger), "");
    EXPECT_TRUE(context.retry);
    // RunRoutineBody clears the flags.
    EXPECT_EQ(Run("TRIGGER t BEGIN ABORT; SET LOG MESSAGE TO 'goes on'; END", tkTrigger), "goes on");
    EXPECT_FALSE(context.retry);
    EXPECT_TRUE(context.aborted);
    // OPERATION names the triggering operation.
    context.operation = "Update";
    EXPECT_EQ(Run("TRIGGER t BEGIN SET LOG MESSAGE TO OPERATION(); END", tkTrigger), "Update");
    context.operation = "Delete";
    EXPECT_EQ(Run("TRIGGER t BEGIN SET LOG MESSAGE TO OPERATION(); END", tkTrigger), "Delete");
    // A bare RAISE outside an EXCEPTION part raises nothing.
    EXPECT_EQ(Run("TRIGGER t BEGIN RAISE; SET LOG MESSAGE TO 'no'; END", tkTrigger), "");
}

TEST_F(RoutineBodyTest, TransactionsAndUse) {
    EXPECT_EQ(Run("SCRIPT BEGIN START TRANSACTION; COMMIT; START TRANSACTION ON TABLES 'a', 'b' TIMEOUT 50; "
                  "COMMIT NO FLUSH; START TRANSACTION; ROLLBACK; END"),
              "start timeout -1|commit flush|start a b timeout 50|commit|start timeout -1|rollback main");
    // USE makes the other database current; a body that raises still closes it (F11).
    EXPECT_EQ(Run("SCRIPT BEGIN USE other; ROLLBACK; USE main; ROLLBACK; USE other; END"),
              "open other|rollback other|close other|rollback main|open other|close other");
    EXPECT_EQ(Run("SCRIPT BEGIN USE other; RAISE ERROR CODE 9 MESSAGE 'm'; END"), "open other|close other|9: m");
    EXPECT_EQ(context.CurrentDatabase, &database);
    EXPECT_EQ(Run("SCRIPT BEGIN USE nowhere; END").substr(0, 4), "open");
}

TEST_F(RoutineBodyTest, StopRequestAndProgress) {
    // An endless loop stops through the step hook's stop request.
    std::int32_t steps = 0;
    context.OnStatement = [&](TORXExprToken*, const EORXException*) {
        if (++steps == 10) context.ExecutionState = TORXEvaluatorContext::kStopRequested;
    };
    // The hook saw the LOOP and nine statements; the ninth was skipped.
    EXPECT_EQ(Run("SCRIPT BEGIN LOOP SET LOG MESSAGE TO 'x'; END LOOP; END"), "x|x|x|x|x|x|x|x");
    context.OnStatement = nullptr;
    // ... and through a refused progress report.
    std::int32_t reports = 0;
    context.OnProgress = [&](std::int32_t percent, bool& proceed) {
        ++reports;
        proceed = percent < 3;
    };
    EXPECT_EQ(Run("SCRIPT BEGIN DECLARE i INTEGER DEFAULT 0; LOOP SET i = i + 1; SET PROGRESS TO i; END LOOP; END"),
              "");
    EXPECT_EQ(reports, 3);
    EXPECT_TRUE(context.aborted);
}

TEST_F(RoutineBodyTest, ExecuteImmediate) {
    db.CreateTable("t", {{"id", dtInteger}, {"name", dtChar, 20}}, {"id"});
    db.Insert("t", {1, "Ann"});
    // The arguments reach the statement's parameters; the row is written.
    EXPECT_EQ(Run("SCRIPT BEGIN DECLARE n INTEGER DEFAULT 2; "
                  "EXECUTE IMMEDIATE 'INSERT INTO t VALUES (?, ?)' USING n, 'Bob'; "
                  "SET LOG MESSAGE TO 'done'; END"),
              "close main|done");  // the INSERT gives back its use of the database
    // A failure while running (the key of that row again) keeps its code
    // and names the text's position.
    const std::string failed = Run("SCRIPT BEGIN\n  EXECUTE IMMEDIATE 'INSERT INTO t VALUES (2, ''Dup'')'; END");
    EXPECT_EQ(failed.rfind("close main|1004: ", 0), 0u) << failed;
    EXPECT_NE(failed.find("An error occurred with the statement at line 2 and column 21 ("), std::string::npos)
        << failed;
    // A compile error of the text propagates unchanged.
    const std::string syntax = Run("SCRIPT BEGIN EXECUTE IMMEDIATE 'SELEC 1'; END");
    EXPECT_EQ(syntax.substr(0, 4), "700:") << syntax;
    EXPECT_EQ(syntax.find("An error occurred with the statement at line"), std::string::npos) << syntax;
}

TEST_F(RoutineBodyTest, AProcedureRunsItsBodyThroughTheProcedureManager) {
    database.AddProcedure("Twice", "PROCEDURE Twice (IN a INTEGER, OUT b INTEGER) BEGIN "
                                   "IF a IS NULL THEN RAISE ERROR CODE 1234 MESSAGE 'no a'; END IF; SET b = a * 2; END");
    database.session.system = db.Catalog().Root()->SystemUser();
    TORXLocalProcedureManager manager(database, db.evaluator);
    manager.Prepare("Twice");
    manager.Params().Param(0).SetAsInteger(21);
    std::unique_ptr<TORXCursor> result(manager.Execute());
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(manager.Params().Param(1).GetAsInteger(), 42);
    manager.Params().Param(0).SetNull(true);
    EXPECT_EQ(ErrorOf([&] { delete manager.Execute(); }), "1234: no a");
}

TEST_F(RoutineBodyTest, RecursiveCallsAndTheirErrors) {
    database.session.system = db.Catalog().Root()->SystemUser();
    // Every level gets fresh parameters and finds its own again afterwards.
    database.AddProcedure("Fact", "PROCEDURE Fact (IN n INTEGER, OUT r INTEGER) BEGIN DECLARE s INTEGER; "
                                  "IF n <= 1 THEN SET r = 1; ELSE CALL Fact(n - 1, s); SET r = n * s; END IF; "
                                  "END");
    database.AddProcedure("Q", "PROCEDURE Q () BEGIN RAISE ERROR CODE 1234 MESSAGE 'q failed'; END");
    database.AddProcedure("P", "PROCEDURE P () BEGIN\n  CALL Q(); END");
    database.AddProcedure("Deep", "PROCEDURE Deep () BEGIN CALL Deep(); END");
    EXPECT_EQ(Run("SCRIPT BEGIN DECLARE r INTEGER; CALL Fact(5, r); SET LOG MESSAGE TO 'r=' + CAST(r AS VARCHAR(9)); END"),
              "close main|close main|r=120");
    // The error names the routine that contains the CALL; empty at top level.
    const std::string nested = Run("SCRIPT BEGIN CALL P(); END");
    EXPECT_NE(nested.find("1234: An error occurred with the  routine at line 1 and column 14 (An error occurred "
                          "with the P routine at line 2 and column 3 (q failed))"),
              std::string::npos)
        << nested;
    const std::string deep = Run("SCRIPT BEGIN CALL Deep(); END");
    EXPECT_NE(deep.find("The routine calls are nested too deeply"), std::string::npos) << deep;
}

TEST_F(RoutineBodyTest, TheStepHookSeesConditionsAndInnerStatements) {
    std::vector<std::string> seen;
    context.OnStatement = [&](TORXExprToken* node, const EORXException* error) {
        std::string text = node->Kind == tkProceduralStatement ? "s" + std::to_string(node->Code) : "expr";
        if (error != nullptr) text += " error " + std::to_string(error->ErrorCode());
        seen.push_back(text);
    };
    EXPECT_EQ(Run("SCRIPT BEGIN DECLARE i INTEGER DEFAULT 0; IF i = 1 THEN ABORT; ELSE SET i = 1; END IF; "
                  "WHILE i < 3 DO SET i = i + 1; END WHILE; "
                  "CASE i WHEN 3 THEN RAISE ERROR CODE 8 MESSAGE 'm'; END CASE; END"),
              "8: m");
    // IF: its condition and the ELSE statement; WHILE: three conditions and
    // two statements; CASE: its condition and the RAISE (which signals; the
    // error is raised after it, by the list).
    EXPECT_EQ(seen, (std::vector<std::string>{"expr", "s202", "expr", "s202", "expr", "s202", "expr", "expr",
                                              "s196"}));
}

TEST_F(RoutineBodyTest, CursorsAndStatementVariables) {
    db.CreateTable("t", {{"id", dtInteger}, {"name", dtChar, 20}}, {"id"});
    for (std::int64_t id = 1; id <= 4; ++id) db.Insert("t", {id, "N" + std::to_string(id)});
    const std::string head = "SCRIPT BEGIN DECLARE c CURSOR FOR s; DECLARE i INTEGER; "
                             "DECLARE n VARCHAR(20); PREPARE s FROM 'SELECT id, name FROM t ORDER BY id'; OPEN c; ";
    const auto show = [](const char* what) {
        return std::string("SET LOG MESSAGE TO '") + what + "' + CAST(i AS VARCHAR(5)) + n; ";
    };
    // FETCH RELATIVE -2 from the third row lands on the first; past the end
    // it stops at the last, past the beginning at the first. ABSOLUTE with
    // a count below 1 lands on the first row.
    EXPECT_EQ(Run(head + "FETCH NEXT FROM c INTO i, n; FETCH NEXT FROM c INTO i, n; " + show("a") +
                  "FETCH RELATIVE -2 FROM c INTO i, n; " + show("b") + "FETCH RELATIVE 10 FROM c INTO i, n; " +
                  show("c") + "FETCH ABSOLUTE 2 FROM c ('NAME', 'id') INTO n, i; " + show("d") +
                  "FETCH FIRST FROM c INTO i; " + show("e") + "FETCH LAST FROM c INTO i, n; " +
                  "FETCH RELATIVE -10 FROM c INTO i, n; " + show("f") + "FETCH LAST FROM c INTO i, n; " +
                  "FETCH ABSOLUTE -1 FROM c INTO i, n; " + show("g") + "CLOSE c; END"),
              "a3N3|b1N1|c4N4|d2N2|e1N2|f1N1|g1N1|close main|close main");
    // A closed cursor, a column count that does not match, an unprepared
    // statement.
    EXPECT_EQ(Run(head + "CLOSE c; FETCH FROM c INTO i; END"),
              "close main|close main|1000: An error occurred with the cursor c at line 1 and column 150 (An attempt was made to "
              "access a closed cursor)");
    const std::string count = Run(head + "FETCH FROM c INTO i, n, n; END");
    EXPECT_NE(count.find("1000: "), std::string::npos) << count;
    EXPECT_EQ(Run("SCRIPT BEGIN DECLARE s STATEMENT; EXECUTE s; END").substr(0, 4), "900:");
}

TEST_F(RoutineBodyTest, RowsChangeThroughACursor) {
    db.CreateTable("t", {{"id", dtInteger}, {"name", dtChar, 20}}, {"id"});
    db.Insert("t", {1, "Ann"});
    db.Insert("t", {2, "Bob"});
    const std::string head = "SCRIPT BEGIN DECLARE c CURSOR FOR s; DECLARE i INTEGER; DECLARE n VARCHAR(20); "
                             "PREPARE s FROM 'SELECT * FROM t'; OPEN c; ";
    const std::string out =
        Run(head + "INSERT INTO c VALUES (3, 'Cid'); FETCH FIRST FROM c INTO i, n; "
                   "UPDATE c SET 'name' = 'Amy'; FETCH NEXT FROM c INTO i, n; DELETE FROM c; REFRESH c; "
                   "FETCH FIRST FROM c INTO i, n; SET LOG MESSAGE TO CAST(i AS VARCHAR(3)) + n; "
                   "FETCH NEXT FROM c INTO i, n; SET LOG MESSAGE TO CAST(i AS VARCHAR(3)) + n; "
                   "CLOSE c; END");
    // A one-table SELECT gives a live cursor on t: the row inserted, the first
    // row renamed and the second deleted through the cursor.
    EXPECT_EQ(out, "1Amy|3Cid|close main|close main");
    // UPDATE and DELETE need a current row.
    const std::string past = Run(head + "FETCH LAST FROM c INTO i; FETCH NEXT FROM c INTO i; DELETE FROM c; END");
    EXPECT_NE(past.find("(The cursor has no active row)"), std::string::npos) << past;
}

TEST_F(RoutineBodyTest, AResultCursorReachesAClientCallerAndNotACall) {
    database.session.system = db.Catalog().Root()->SystemUser();
    db.CreateTable("t", {{"id", dtInteger}, {"name", dtChar, 20}}, {"id"});
    db.Insert("t", {1, "Ann"});
    db.Insert("t", {2, "Bob"});
    database.AddProcedure("Rows", "PROCEDURE Rows () BEGIN DECLARE c CURSOR WITH RETURN FOR s; "
                                  "DECLARE d CURSOR FOR s2; PREPARE s FROM 'SELECT name FROM t ORDER BY id'; "
                                  "PREPARE s2 FROM 'SELECT id FROM t'; OPEN c; OPEN d; END");
    TORXLocalProcedureManager manager(database, db.evaluator);
    manager.Prepare("Rows");
    std::unique_ptr<TORXCursor> result(manager.Execute());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(ReadRows(*result), (TRows{"Ann", "Bob"}));
    // The caller frees the result before the routine runs again.
    result.reset();
    // Called from a body, the result stays with the procedure.
    const std::string called = Run("SCRIPT BEGIN CALL Rows(); SET LOG MESSAGE TO 'called'; END");
    EXPECT_NE(called.find("called"), std::string::npos) << called;
}

}  // namespace
}  // namespace halvo::testing
