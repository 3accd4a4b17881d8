// Prepared scripts of a local session: parameters, status messages and the
// failure log of a run, breakpoints by line, the debugger's pauses, steps,
// resume and stop on its own thread (the session's hooks heard from that
// thread), and the variables of a paused script.
//
// Waits for the debug thread are for a condition with a generous limit,
// never for a time.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "database_fixture.h"
#include "orxlocal_scriptmgr.h"
#include "orxlogmgr.h"
#include "orxscriptmgr.h"

namespace halvo::testing {
namespace {

// Runs small SQL scripts through a local session and checks what the caller, the session's hooks
// and the table see of each run. ScriptTest opens a fresh database with three rows, and its hooks
// turn each pause or end into a THeard in one list. Tests set breakpoints, start a debugged run on
// its own thread, wait until the list is long enough, then step, resume or stop. The list is
// shared between the two threads under one mutex, and its positions are cumulative, so a test that
// reuses it clears it between runs. Waits give up after kGenerous.
constexpr auto kGenerous = std::chrono::seconds(60);

// One pause or end heard through the session's hooks.
struct THeard {
    // Tells the two kinds of event apart. An end leaves line and error at 0, so only the flag
    // matters there.
    bool finished = false;
    std::int32_t line = 0;
    std::int32_t error = 0;
    bool flag = false;  // resumable for a pause, stopped for the end
    // Compares all four fields, so one EXPECT_EQ against Paused(...) or Finished(...) checks kind,
    // line, error code and flag together.
    bool operator==(const THeard&) const = default;
};

// GoogleTest picks this up when an expectation fails, so a mismatch prints as paused(5, 0, 1) and
// not as raw bytes.
std::ostream& operator<<(std::ostream& out, const THeard& h) {
    if (h.finished) return out << "finished(" << h.flag << ")";
    return out << "paused(" << h.line << ", " << h.error << ", " << h.flag << ")";
}

// The braces fill THeard by position: finished, line, error, flag. Reordering the fields would
// silently change what the tests expect.
THeard Paused(std::int32_t line, std::int32_t error, bool resumable) { return {false, line, error, resumable}; }
THeard Finished(bool stopped) { return {true, 0, 0, stopped}; }

// Fixture shared by all the tests. Hooks may run on the debug thread while the test body runs on
// its own, so heard and statuses are written under mutex.
class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        s = &f.NewSession("Main");
        s->Login("Ann", "pw");
        db = &f.Open(*s);
        RunStatement(*db, "CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(10))");
        RunStatement(*db, "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
        // Status messages go to a list of their own and wake nobody. Tests read it after the
        // blocking Execute has returned.
        s->Events().OnStatusMessage = [this](TORXSessionManager&, const std::string& text) {
            std::lock_guard<std::mutex> guard(mutex);
            statuses.push_back(text);
        };
        HookPauses();
        s->Events().OnScriptFinished = [this](TORXSessionManager&, bool stopped) { Hear(Finished(stopped)); };
    }
    // Frees the script before the members are destroyed. Freeing ends a run that is still paused,
    // so no hook can reach the mutex or the lists after they are gone.
    void TearDown() override {
        if (script != nullptr) db->FreeScript(script);
    }

    // Runs on the debug thread. A pause without an exception, such as a breakpoint or a step, is
    // recorded with error code 0.
    void HookPauses() {
        s->Events().OnScriptPaused = [this](TORXSessionManager&, std::int32_t line, const EORXException* error,
                                            bool resumable) {
            if (onPause) onPause(line);
            Hear(Paused(line, error != nullptr ? error->ErrorCode() : 0, resumable));
        };
    }
    // Appends and notifies under the same lock that WaitHeard's condition is tested with, so an
    // event cannot slip in between the test and the sleep.
    void Hear(const THeard& h) {
        std::lock_guard<std::mutex> guard(mutex);
        heard.push_back(h);
        changed.notify_all();
    }
    // Waits until `count` pauses or ends were heard in all.
    std::vector<THeard> WaitHeard(std::size_t count) {
        // The condition is tested before sleeping, so events heard earlier count at once. When the
        // limit passes, the list comes back as it is, possibly shorter than count. The caller gets
        // a copy made under the lock, which later events cannot change.
        std::unique_lock<std::mutex> guard(mutex);
        changed.wait_for(guard, kGenerous, [&] { return heard.size() >= count; });
        return heard;
    }
    // Does not wait, so it fits only after a call that returns once the debug thread has ended,
    // such as StopScript. With nothing heard it gives a default THeard, which equals neither form
    // of Finished.
    THeard Last() {
        std::lock_guard<std::mutex> guard(mutex);
        return heard.empty() ? THeard{} : heard.back();
    }
    // Keeps the pointer in script for TearDown. A second Prepare overwrites it, so a test must
    // free the earlier script first. The cast is unchecked and relies on a local database
    // preparing local script managers.
    TORXLocalScriptManager& Prepare(const std::string& text) {
        script = db->PrepareScript(text);
        return static_cast<TORXLocalScriptManager&>(*script);
    }
    // Reads the table through a cursor and gives the ids as text. They are sorted as integers
    // before the conversion, so "10" comes after "3".
    std::vector<std::string> Ids() {
        std::vector<std::string> rows;
        TORXStatementManager* select = db->PrepareStatementAt("SELECT id FROM t ORDER BY id", 0, 0);
        std::unique_ptr<TORXCursor> cursor(select->Execute());
        std::unique_ptr<TORXCursorRow> row = cursor->NewRow();
        // Stops at once on an empty table. Otherwise it runs until Next fails or the cursor
        // reaches its end.
        for (bool on = cursor->First() && !cursor->IsEOF(); on && !cursor->IsEOF(); on = cursor->Next()) {
            cursor->GetCurrentRow(*row, false);
            // Row values are read from index 1 for the first column, unlike script parameters,
            // which start at 0.
            rows.push_back(row->RowValues().GetValue(1)->GetAsString());
        }
        // The cursor came from this statement, so it is released before the statement is freed.
        cursor.reset();
        db->FreeStatement(select);
        return rows;
    }

    // Declared first and so destroyed last: s and db point to objects obtained from it.
    TEngineFixture f;
    TORXLocalSessionManager* s = nullptr;
    TORXLocalDatabaseManager* db = nullptr;
    TORXScriptManager* script = nullptr;
    std::function<void(std::int32_t line)> onPause;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<THeard> heard;
    std::vector<std::string> statuses;
};

// ---- runs ----------------------------------------------------------------------------------------

TEST_F(ScriptTest, ParametersTakeTheCallersValuesAtEachRun) {
    // The parameters follow the order of declaration: index 0 is n and index 1 is s.
    TORXLocalScriptManager& m = Prepare(
        "SCRIPT (IN n INTEGER, IN s VARCHAR(10)) BEGIN "
        "EXECUTE IMMEDIATE 'INSERT INTO t VALUES (?, ?)' USING n, s; END");
    ASSERT_EQ(m.Params().GetCount(), 2);
    m.Params().GetValue(0)->SetAsInteger(10);
    m.Params().GetValue(1)->SetAsString("ten");
    // The script opens no cursor to return, so Execute gives null.
    EXPECT_EQ(m.Execute(), nullptr);
    // Same prepared script, new values. A run that kept the first values would try to insert id 10
    // again, and id 11 would be missing below.
    m.Params().GetValue(0)->SetAsInteger(11);
    m.Params().GetValue(1)->SetAsString("eleven");
    EXPECT_EQ(m.Execute(), nullptr);
    EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2", "3", "10", "11"}));
}

TEST_F(ScriptTest, RunsReportTheirStatusAndAFailureIsLoggedOnce) {
    TORXLocalScriptManager& m = Prepare("SCRIPT BEGIN DECLARE i INTEGER DEFAULT 1; SET i = i + 1; END");
    m.Execute();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], "Executing the script...");
    // rfind with start 0 can match only at the beginning, so this is a starts-with test. The
    // elapsed time varies, so only the text around it is compared; 8 is the length of " seconds".
    EXPECT_EQ(statuses[1].rfind("The script was executed successfully in ", 0), 0u) << statuses[1];
    EXPECT_EQ(statuses[1].substr(statuses[1].size() - 8), " seconds");

    // Emptied so that the count of two below covers the failing run alone.
    statuses.clear();
    db->FreeScript(script);
    TORXLocalScriptManager& failing = Prepare("SCRIPT BEGIN RAISE ERROR CODE 20001 MESSAGE 'refused'; END");
    const auto [code, message] = ErrorOf([&] { failing.Execute(); });
    EXPECT_EQ(code, 20001);
    EXPECT_EQ(message, "refused");
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[1].rfind("The execution of the script did not complete and was stopped at ", 0), 0u)
        << statuses[1];

    // Counts matching log entries by function number. Comparing the whole map catches both a
    // second entry from the same function and one from another function.
    std::map<std::int32_t, std::int32_t> logged;
    TORXLogManager& log = s->LogManager();
    log.BeginRead();
    TORXLogEvent e;
    for (bool more = log.ReadFirstEvent(e); more; more = log.ReadNextEvent(e))
        if (e.ErrorCode == 20001 && e.Category == 2) ++logged[e.Function];
    log.EndRead();
    EXPECT_EQ(logged, (std::map<std::int32_t, std::int32_t>{{361, 1}}));
}

TEST_F(ScriptTest, TheResultCursorIsTheWithReturnCursor) {
    TORXLocalScriptManager& m = Prepare(
        "SCRIPT BEGIN DECLARE c CURSOR WITH RETURN FOR s; "
        "PREPARE s FROM 'SELECT id FROM t ORDER BY id'; OPEN c; END");
    // The caller owns the returned cursor. It stays usable after the run has ended, here with the
    // three rows from SetUp.
    std::unique_ptr<TORXCursor> cursor(m.Execute());
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->GetRowCount(), 3);
}

// ---- breakpoints ---------------------------------------------------------------------------------

constexpr const char* kLoops =
    "SCRIPT\r\n"                                   // 1
    "BEGIN\r\n"                                    // 2
    "   DECLARE i INTEGER DEFAULT 0;\r\n"          // 3
    "   SET i = 0;\r\n"                            // 4
    "   WHILE i < 3 DO\r\n"                        // 5
    "      SET i = i + 1;\r\n"                     // 6
    "   END WHILE;\r\n"                            // 7
    "   IF\r\n"                                    // 8
    "      i = 3 THEN\r\n"                         // 9
    "      SET i = 10;\r\n"                        // 10
    "   END IF;\r\n"                               // 11
    "\r\n"                                         // 12
    "   REPEAT\r\n"                                // 13
    "      SET i = i - 1;\r\n"                     // 14
    "   UNTIL i < 9\r\n"                           // 15
    "   END REPEAT;\r\n"                           // 16
    "   IF i = 100 THEN\r\n"                       // 17
    "      RAISE ERROR CODE 20001 MESSAGE 'x';\r\n"  // 18
    "   END IF;\r\n"                               // 19
    "EXCEPTION\r\n"                                // 20
    "   SET i = 7;\r\n"                            // 21
    "END";                                         // 22

// Debugs the same script once for each case with a single breakpoint. Lines where nothing can
// pause refuse the breakpoint, and the run then goes straight to its end.
TEST_F(ScriptTest, BreakpointsAreFoundOnStatementAndConditionLines) {
    TORXLocalScriptManager& m = Prepare(kLoops);
    struct TCase {
        std::int32_t line;
        bool found;
        std::size_t pauses;  // in a debugged run with only this breakpoint
    };
    const TCase cases[] = {
        {4, true, 1},    // a plain statement
        {5, true, 4},    // a one-line WHILE condition: before every test
        {8, false, 0},   // IF whose condition is on the next line
        {9, true, 1},    // that condition
        {3, false, 0},   // a declaration
        {12, false, 0},  // a blank line
        {22, false, 0},  // END
        {21, true, 0},   // the EXCEPTION part: pauses only when it runs
        {15, true, 2},   // REPEAT's UNTIL, tested twice
        {13, false, 0},  // the REPEAT line itself
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(m.SetBreakpoint(c.line), c.found);
        EXPECT_EQ(m.HasBreakpoint(c.line), c.found);
        {
            // The previous case waited for its end, so no late event can arrive after this and the
            // count starts from zero.
            std::lock_guard<std::mutex> guard(mutex);
            heard.clear();
        }
        onPause = nullptr;
        m.StartDebugging();
        for (std::size_t i = 1; i <= c.pauses; ++i) {
            const std::vector<THeard> so = WaitHeard(i);
            // The script waits until it is resumed, so exactly i events can have been heard here.
            ASSERT_EQ(so.size(), i);
            EXPECT_EQ(so.back(), Paused(c.line, 0, true));
            m.ResumeScript();
        }
        // One event more than the expected pauses must be the end. An unexpected extra pause would
        // take its place and fail the comparison.
        const std::vector<THeard> all = WaitHeard(c.pauses + 1);
        EXPECT_EQ(all.size(), c.pauses + 1);
        EXPECT_EQ(all.back(), Finished(false));
        // Returns whether there was a breakpoint to remove. Removing it keeps the next case to its
        // own line.
        EXPECT_EQ(m.RemoveBreakpoint(c.line), c.found);
        EXPECT_FALSE(m.HasBreakpoint(c.line));
    }
}

TEST_F(ScriptTest, AnExceptionPartStatementPausesWhenItRuns) {
    TORXLocalScriptManager& m =
        Prepare("SCRIPT\r\nBEGIN\r\n   RAISE ERROR CODE 20001 MESSAGE 'x';\r\nEXCEPTION\r\n   SET LOG MESSAGE TO 'caught';\r\nEND");
    ASSERT_TRUE(m.SetBreakpoint(5));
    m.StartDebugging();
    EXPECT_EQ(WaitHeard(1).back(), Paused(5, 0, true));
    m.ResumeScript();
    EXPECT_EQ(WaitHeard(2).back(), Finished(false));
}

// ---- debugging -----------------------------------------------------------------------------------

constexpr const char* kSteps =
    "SCRIPT\r\n"                                                             // 1
    "BEGIN\r\n"                                                              // 2
    "   DECLARE i INTEGER DEFAULT 7;\r\n"                                    // 3
    "   SET i = i + 1;\r\n"                                                  // 4
    "   EXECUTE IMMEDIATE 'INSERT INTO t VALUES (' + CAST(i AS VARCHAR(10)) + ', ''x'')';\r\n"  // 5
    "   SET i = i + 1;\r\n"                                                  // 6
    "END";

TEST_F(ScriptTest, StepOverPausesAtTheNextStatementAndResumeRunsToTheEnd) {
    TORXLocalScriptManager& m = Prepare(kSteps);
    ASSERT_TRUE(m.SetBreakpoint(4));
    m.StartDebugging();
    EXPECT_EQ(WaitHeard(1).back(), Paused(4, 0, true));
    EXPECT_TRUE(m.IsPaused());
    m.StepOver();
    EXPECT_EQ(WaitHeard(2).back(), Paused(5, 0, true));
    // StepInto steps like StepOver: a CALL's statements never pause.
    m.StepInto();
    EXPECT_EQ(WaitHeard(3).back(), Paused(6, 0, true));
    m.ResumeScript();
    EXPECT_EQ(WaitHeard(4).back(), Finished(false));
    EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2", "3", "8"}));

    // The run is over: no debugger, no variables.
    EXPECT_EQ(ErrorOf([&] { m.ResumeScript(); }),
              std::make_pair(701, std::string("Debugger error (Debugger not active)")));
    // The remaining control calls share one signature, so a list of member pointers checks that
    // each of them fails with 701 when no run is active.
    for (auto operation : {&TORXScriptManager::PauseScript, &TORXScriptManager::StepOver,
                           &TORXScriptManager::StepInto, &TORXScriptManager::StopScript})
        EXPECT_EQ(ErrorOf([&] { (m.*operation)(); }).first, 701);
    std::vector<std::string> names;
    EXPECT_EQ(ErrorOf([&] { m.GetVariableNames(names); }).first, 701);
    // Unlike GetVariableNames, this does not throw without a run. It returns an empty record whose
    // Kind is -1.
    const TORXVariableData data = m.GetVariableData("i");
    EXPECT_EQ(data.Kind, -1);
    EXPECT_EQ(data.Name, "");
    EXPECT_EQ(data.ValueText, "");
    EXPECT_EQ(m.GetScriptCursor(), nullptr);
}

TEST_F(ScriptTest, StopWhilePausedRunsNoFurtherStatement) {
    TORXLocalScriptManager& m = Prepare(kSteps);
    ASSERT_TRUE(m.SetBreakpoint(5));
    m.StartDebugging();
    EXPECT_EQ(WaitHeard(1).back(), Paused(5, 0, true));
    m.StopScript();
    // StopScript returns once the thread ended: the end was heard already.
    EXPECT_EQ(Last(), Finished(true));
    EXPECT_FALSE(m.Debugging());
    EXPECT_EQ(m.GetScriptCursor(), nullptr);
    EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2", "3"}));
    // A new run starts afresh.
    m.StartDebugging();
    // Third event in all: the first pause, the stopped end, and now the new run's pause. The
    // breakpoint outlived the stop.
    EXPECT_EQ(WaitHeard(3).back(), Paused(5, 0, true));
    m.ResumeScript();
    EXPECT_EQ(WaitHeard(4).back(), Finished(false));
    // Id 8 shows that i began at 7 again; a value carried over from the stopped run would have
    // inserted 9.
    EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2", "3", "8"}));
}

TEST_F(ScriptTest, StartDebuggingDuringARunStopsTheOldRunFirst) {
    TORXLocalScriptManager& m = Prepare(kSteps);
    ASSERT_TRUE(m.SetBreakpoint(5));
    m.StartDebugging();
    EXPECT_EQ(WaitHeard(1).back(), Paused(5, 0, true));
    // The old run must report its stopped end before the new run reports its first pause, which
    // the fixed positions in the list check.
    m.StartDebugging();
    const std::vector<THeard> all = WaitHeard(3);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1], Finished(true));
    EXPECT_EQ(all[2], Paused(5, 0, true));
    m.StopScript();
}

TEST_F(ScriptTest, PauseFromAnotherThreadStopsALongLoopAtItsNextStatement) {
    // The loop is long enough that it cannot plausibly finish before the pause request arrives.
    TORXLocalScriptManager& m = Prepare(
        "SCRIPT\r\nBEGIN\r\n   DECLARE i INTEGER DEFAULT 0;\r\n   WHILE i < 2000000000 DO\r\n"
        "      SET i = i + 1;\r\n   END WHILE;\r\nEND");
    m.StartDebugging();
    std::thread([&] { m.PauseScript(); }).join();
    const THeard pause = WaitHeard(1).back();
    EXPECT_FALSE(pause.finished);
    EXPECT_TRUE(pause.line == 4 || pause.line == 5) << pause;
    EXPECT_TRUE(pause.flag);
    // The loop counter is readable while paused, and a step goes on from it.
    const std::string before = m.GetVariableData("i").ValueText;
    m.StepOver();
    WaitHeard(2);
    EXPECT_NE(m.GetVariableData("i").ValueText, "NULL");
    EXPECT_FALSE(before.empty());
    // Without the stop, the loop would still have nearly all of its rounds to go.
    m.StopScript();
    EXPECT_EQ(Last(), Finished(true));
}

// An unhandled error is heard as a pause in both modes. The flag tells whether the script waits to
// be resumed or the end follows by itself.
TEST_F(ScriptTest, ErrorsPauseWithBreakOnErrorOrEndTheRun) {
    const std::string text =
        "SCRIPT\r\nBEGIN\r\n   DECLARE i INTEGER DEFAULT 0;\r\n"
        "   EXECUTE IMMEDIATE 'INSERT INTO missing VALUES (1)';\r\n   SET i = 1;\r\nEND";
    for (const bool breakOnError : {true, false}) {
        SCOPED_TRACE(breakOnError);
        {
            std::lock_guard<std::mutex> guard(mutex);
            heard.clear();
        }
        // There is no script in the first round. In the second, the old one is freed before
        // Prepare replaces the pointer.
        if (script != nullptr) db->FreeScript(script);
        TORXLocalScriptManager& m = Prepare(text);
        m.SetPauseOnError(breakOnError);
        m.StartDebugging();
        // Takes the first event, not the last: without break on error the end may already have
        // been heard as well.
        const THeard pause = WaitHeard(1).front();
        EXPECT_EQ(pause.line, 4);
        EXPECT_NE(pause.error, 0);
        EXPECT_EQ(pause.flag, breakOnError);
        // Only a resumable pause is waiting for this call.
        if (breakOnError) m.ResumeScript();
        const std::vector<THeard> all = WaitHeard(2);
        ASSERT_EQ(all.size(), 2u) << ::testing::PrintToString(all);
        EXPECT_EQ(all[1], Finished(true));
    }
}

TEST_F(ScriptTest, WithoutAPauseHookBreakpointsAreIgnored) {
    // Must come before StartDebugging so that the run finds no pause hook. The breakpoint can
    // still be set, but the only event heard is the normal end.
    s->Events().OnScriptPaused = nullptr;
    TORXLocalScriptManager& m = Prepare(kSteps);
    ASSERT_TRUE(m.SetBreakpoint(4));
    m.StartDebugging();
    EXPECT_EQ(WaitHeard(1), (std::vector<THeard>{Finished(false)}));
    EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2", "3", "8"}));
}

TEST_F(ScriptTest, TheSessionServesStatementsWhileItsScriptIsPaused) {
    TORXLocalScriptManager& m = Prepare(kSteps);
    ASSERT_TRUE(m.SetBreakpoint(5));
    m.StartDebugging();
    EXPECT_EQ(WaitHeard(1).back(), Paused(5, 0, true));
    // The session's hooks are back once the run waits for its step.
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (!m.WaitsForStep() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(m.WaitsForStep());
    // Runs on the test's thread while the script is held before its own insert. Ids 8 and 50 must
    // both be there at the end.
    RunStatement(*db, "INSERT INTO t VALUES (50, 'mid')");
    EXPECT_EQ(m.GetVariableData("i").ValueText, "8");
    m.ResumeScript();
    EXPECT_EQ(WaitHeard(2).back(), Finished(false));
    EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2", "3", "8", "50"}));
}

TEST_F(ScriptTest, FreeingAPausedScriptOrClosingItsDatabaseEndsTheThread) {
    for (const bool closeDatabase : {false, true}) {
        SCOPED_TRACE(closeDatabase);
        {
            std::lock_guard<std::mutex> guard(mutex);
            heard.clear();
        }
        TORXLocalScriptManager& m = Prepare(kSteps);
        ASSERT_TRUE(m.SetBreakpoint(5));
        m.StartDebugging();
        EXPECT_EQ(WaitHeard(1).back(), Paused(5, 0, true));
        if (closeDatabase) {
            // Closing the database takes the script with it, so the pointer is dropped to keep
            // TearDown from freeing it again.
            script = nullptr;
            TORXDatabaseManager* open = db;
            s->CloseDatabase(open);
            // Opened again because the old manager is gone and Ids needs a live one. The three
            // rows must have survived the close.
            db = &f.Open(*s);
        } else {
            db->FreeScript(script);
        }
        // The thread ended before the free returned: its end was heard.
        EXPECT_EQ(Last(), Finished(true));
    }
    EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2", "3"}));
}

// ---- variables -----------------------------------------------------------------------------------

constexpr const char* kVariables =
    "SCRIPT\r\n"                                      // 1
    "BEGIN\r\n"                                       // 2
    "   DECLARE v INTEGER DEFAULT 7;\r\n"             // 3
    "   DECLARE n INTEGER;\r\n"                       // 4
    "   DECLARE a INTEGER ARRAY[3];\r\n"              // 5
    "   DECLARE c CURSOR FOR s;\r\n"                  // 6
    "   DECLARE q STATEMENT;\r\n"                     // 7
    "   SET a[1] = 1;\r\n"                            // 8
    "   SET a[3] = 3;\r\n"                            // 9
    "   PREPARE s FROM 'SELECT id FROM t';\r\n"       // 10
    "   OPEN c;\r\n"                                  // 11
    "   FETCH ABSOLUTE 2 FROM c INTO n;\r\n"          // 12
    "   PREPARE q FROM 'SELECT id\r\nFROM t';\r\n"    // 13-14
    "   SET v = 8;\r\n"                               // 15
    "END";

// Steps through kVariables and compares what the debugger shows at each pause. A value changes
// only after its statement has run, so each check shows the effect of the line before the pause.
TEST_F(ScriptTest, VariablesOfAPausedScript) {
    TORXLocalScriptManager& m = Prepare(kVariables);
    ASSERT_TRUE(m.SetBreakpoint(10));
    m.StartDebugging();
    EXPECT_EQ(WaitHeard(1).back(), Paused(10, 0, true));

    std::vector<std::string> names;
    m.GetVariableNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"v", "n", "a", "c", "s", "q"}));

    struct TCase {
        std::string asked;
        TORXVariableData expected;
    };
    // Compares each field but Column. The expected records hold 0 there as a filler, and a
    // variable that was found must only have a column above 0.
    const auto check = [&](const std::vector<TCase>& cases) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.asked);
            const TORXVariableData d = m.GetVariableData(c.asked);
            EXPECT_EQ(d.Name, c.expected.Name);
            EXPECT_EQ(d.Kind, c.expected.Kind);
            EXPECT_EQ(d.Line, c.expected.Line);
            EXPECT_EQ(d.TypeName, c.expected.TypeName);
            EXPECT_EQ(d.Count, c.expected.Count);
            EXPECT_EQ(d.ValueText, c.expected.ValueText);
            if (c.expected.Kind >= 0) {
                EXPECT_GT(d.Column, 0);
            }
        }
    };
    check({
        {"v", {"v", 0, 3, 0, "INTEGER", 0, "7"}},
        {"N", {"n", 0, 4, 0, "INTEGER", 0, "NULL"}},
        {"a", {"a", 1, 5, 0, "INTEGER", 3, "[1, NULL, 3]"}},
        {"c", {"c", 3, 6, 0, "", 0, "Not Prepared"}},
        {"s", {"s", 4, 6, 0, "", 0, "Not Prepared"}},
        {"q", {"q", 4, 7, 0, "", 0, "Not Prepared"}},
        {"nothing", {"", -1, 0, 0, "", 0, ""}},
    });
    m.StepOver();
    EXPECT_EQ(WaitHeard(2).back(), Paused(11, 0, true));
    check({{"c", {"c", 3, 6, 0, "", 0, "Not Open"}}, {"S", {"s", 4, 6, 0, "", 0, "SELECT id FROM t"}}});
    m.StepOver();
    EXPECT_EQ(WaitHeard(3).back(), Paused(12, 0, true));
    // Opening c gives both the cursor and its statement a count of 3, the rows of t. The cursor
    // stands before the first row, hence BOF=TRUE.
    check({{"c", {"c", 3, 6, 0, "", 3, "Sensitive=TRUE, BOF=TRUE, EOF=FALSE"}},
           {"s", {"s", 4, 6, 0, "", 3, "SELECT id FROM t"}}});
    m.StepOver();
    EXPECT_EQ(WaitHeard(4).back(), Paused(13, 0, true));
    // FETCH ABSOLUTE 2 moved the cursor onto the second row and stored its id in n.
    check({{"c", {"c", 3, 6, 0, "", 3, "Sensitive=TRUE, BOF=FALSE, EOF=FALSE"}}, {"n", {"n", 0, 4, 0, "INTEGER", 0, "2"}}});
    m.StepOver();
    EXPECT_EQ(WaitHeard(5).back(), Paused(15, 0, true));
    // The line break in the prepared text is shown as a space. The count stays 0 because no cursor
    // was opened on q.
    check({{"q", {"q", 4, 7, 0, "", 0, "SELECT id FROM t"}}});
    m.ResumeScript();
    EXPECT_EQ(WaitHeard(6).back(), Finished(false));
}

}  // namespace
}  // namespace halvo::testing
