// Jobs run for real on a server: the job thread's session prepares and runs
// the body, which writes into a database of the configuration; a body that
// cannot be prepared is not tried again in that run of the engine; a job
// whose user was dropped does not run.
#include <gtest/gtest.h>

#include "orxconfig_job.h"
#include "orxcursor.h"
#include "orxlocaldb.h"
#include "orxserver_fixture.h"
#include "orxstmtmgr.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// Runs scheduled jobs on a real server and judges them from outside, by the rows they leave, the
// events they log and the count of running jobs. The constructor prepares a Shop database with an
// empty table and a user bob while the server is still stopped. A test then stores a job, starts
// the server and lets the job timer find it. Each look at the result opens a new administrator
// session, so nothing read in one step may be kept as a pointer into the next.
class ServerJobRuns : public ::testing::Test {
protected:
    // The engine stop frees every session of its table, so each step works
    // in a local session of its own, dropped again before the step ends.
    ServerJobRuns() {
        WithSession([&](TORXLocalSessionManager& s) {
            auto* config = static_cast<TORXLocalDatabaseManager*>(s.OpenDatabase("Configuration", ltShared));
            Run(*config, "CREATE DATABASE Shop PATH 'Shop'");
            Run(*config, "CREATE USER bob PASSWORD 'pw'");
            auto* shop = static_cast<TORXLocalDatabaseManager*>(s.OpenDatabase("Shop", ltShared));
            Run(*shop, "CREATE TABLE t (id INTEGER PRIMARY KEY, note VARCHAR(20))");
        });
        // The fixture's hour would keep the timer from firing during a test. It is shortened
        // before any test calls Start.
        f.engine->Timings().JobIntervalMs = 20;
    }

    // The session is deleted on both paths, also when the login or the step throws, and the
    // exception goes on to the caller. Databases and statements got from it must not be used after
    // the step.
    void WithSession(const std::function<void(TORXLocalSessionManager&)>& step) {
        TORXLocalSessionManager& s = f.Local("Step");
        try {
            s.Login("HalvoAdmin", f.AdminPassword());
            step(s);
        } catch (...) {
            f.Drop(s);
            throw;
        }
        f.Drop(s);
    }

    static void Run(TORXLocalDatabaseManager& db, const std::string& sql) {
        TORXStatementManager* statement = db.PrepareStatementAt(sql, 0, 0);
        try {
            // The cursor is a local of the try block, so it is gone before the statement is freed,
            // whether or not Execute throws.
            std::unique_ptr<TORXCursor> cursor(statement->Execute());
        } catch (...) {
            db.FreeStatement(statement);
            throw;
        }
        db.FreeStatement(statement);
    }
    std::int32_t Rows() {
        std::int32_t count = 0;
        WithSession([&](TORXLocalSessionManager& s) {
            auto* shop = static_cast<TORXLocalDatabaseManager*>(s.OpenDatabase("Shop", ltShared));
            TORXStatementManager* statement = shop->PrepareStatementAt("SELECT COUNT(*) FROM t", 0, 0);
            std::unique_ptr<TORXCursor> cursor(statement->Execute());
            auto row = cursor->NewRow();
            cursor->First();
            cursor->GetCurrentRow(*row, false);
            // The single column of the result is at index 1, not 0.
            count = row->RowValues()[1].GetAsInteger();
            // The cursor goes before the statement that produced it, the same order as in Run.
            cursor.reset();
            shop->FreeStatement(statement);
        });
        return count;
    }
    // Name, user and body are pasted into the statement as they are, so the body must be complete
    // SQL with its own quotes doubled where it nests strings. The dates and times span practically
    // every moment, which makes a new job due at the first check.
    void CreateJob(const std::string& name, const std::string& user, const std::string& body) {
        WithSession([&](TORXLocalSessionManager& s) {
            auto* config = static_cast<TORXLocalDatabaseManager*>(s.OpenDatabase("Configuration", ltShared));
            Run(*config, "CREATE JOB " + name + " RUN AS " + user +
                             " FROM DATE '2000-01-01' TO DATE '2999-12-31' DAILY BETWEEN TIME '00:00:00' AND "
                             "TIME '23:59:59' BEGIN " + body + " END DESCRIPTION 'by the server'");
        });
    }
    // The job events of the log with the session that wrote them.
    std::vector<std::pair<LoggedEvent, std::string>> JobEvents() {
        // Unlike the fixture's Log, this keeps the name of the writing session. Function 94
        // appears in the tests below for a dropped user and a stopped job, 93 for a body that
        // cannot be prepared.
        std::vector<std::pair<LoggedEvent, std::string>> events;
        WithSession([&](TORXLocalSessionManager& s) {
            TORXLogManager& log = s.LogManager();
            log.BeginRead();
            TORXLogEvent e;
            for (bool more = log.ReadFirstEvent(e); more; more = log.ReadNextEvent(e))
                if (e.Function == 93 || e.Function == 94)
                    events.push_back({{e.Category, e.Function, e.ErrorCode, e.Description}, e.SessionName});
            log.EndRead();
        });
        return events;
    }
    // Waits until the job check has looked at the jobs a few more times.
    void LetTheJobCheckRun() {
        // Five rounds give a job that is wrongly still due several chances to run again. Each
        // round waits for running jobs to end, so the caller then reads a settled log. A failed
        // ASSERT leaves just this function, not the test that called it.
        for (int i = 0; i < 5; ++i) {
            f.engine->CheckJobs();
            ASSERT_TRUE(WaitUntil([&] { return f.engine->RunningJobCount() == 0; }));
        }
    }

    // Constructed before the constructor body above uses it, and anew for each test, so jobs and
    // log entries do not carry over.
    ServerFixture f;
};

TEST_F(ServerJobRuns, ADueJobRunsOnceInASessionNamedAfterIt) {
    // The doubled quotes become single ones inside the EXECUTE IMMEDIATE string, which then
    // inserts the row (1, 'stamped').
    CreateJob("Stamp", "HalvoAdmin",
              "USE Shop; EXECUTE IMMEDIATE 'INSERT INTO t VALUES (1, ''stamped'')';");
    f.Start();
    ASSERT_TRUE(WaitUntil([&] { return Rows() == 1; }));
    LetTheJobCheckRun();
    EXPECT_EQ(Rows(), 1);
    const auto events = JobEvents();
    // This is the check that shows a single run. The row count alone could not, since a second
    // insert of key 1 would break the primary key and leave the count at 1.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first.Category, lgInformation);
    EXPECT_EQ(events[0].first.Description, "Job: Stamp Description: by the server");
    EXPECT_EQ(events[0].second, "Stamp");
    WithSession([&](TORXLocalSessionManager& s) {
        s.ConfigManager().StartRead();
        EXPECT_NE(static_cast<TORXJob*>(s.Config().Jobs().FindByName("Stamp", true))->LastRun(), 0);
        s.ConfigManager().FinishRead();
    });
}

TEST_F(ServerJobRuns, AJobThatCannotBePreparedIsNotTriedAgain) {
    // The empty body is accepted by CREATE JOB and only holds the place for the text stored next.
    CreateJob("Broken", "HalvoAdmin", "");
    // Stored as it stands (CREATE JOB would refuse it): a table the
    // "Configuration" database does not have.
    WithSession([&](TORXLocalSessionManager& s) {
        s.ConfigManager().StartUpdate();
        auto* job = static_cast<TORXJob*>(s.Config().Jobs().FindByName("Broken", true));
        job->Body().SetText("JOB \"Broken\"\r\nBEGIN DELETE FROM nosuch; END");
        job->SetModified(true);
        s.ConfigManager().CommitUpdate();
    });
    f.Start();
    ASSERT_TRUE(WaitUntil([&] { return !JobEvents().empty(); }));
    LetTheJobCheckRun();
    const auto events = JobEvents();
    // Still one event after five more checks; a new attempt at each check would have added others.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first.Category, lgError);
    EXPECT_EQ(events[0].first.Function, 93);
}

TEST_F(ServerJobRuns, AJobWhoseUserWasDroppedDoesNotRun) {
    // The job is stored while bob exists and the user is dropped afterwards, so the failure comes
    // at run time and not at CREATE JOB.
    CreateJob("Orphan", "bob", "USE Shop; EXECUTE IMMEDIATE 'INSERT INTO t VALUES (2, ''orphan'')';");
    WithSession([&](TORXLocalSessionManager& s) {
        auto* config = static_cast<TORXLocalDatabaseManager*>(s.OpenDatabase("Configuration", ltShared));
        Run(*config, "DROP USER bob");
    });
    f.Start();
    ASSERT_TRUE(WaitUntil([&] { return !JobEvents().empty(); }));
    LetTheJobCheckRun();
    EXPECT_EQ(Rows(), 0);
    const auto events = JobEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first.Category, lgError);
    EXPECT_EQ(events[0].first.Function, 94);
}

}  // namespace

namespace {

TEST_F(ServerJobRuns, AStopEndsAJobThatNeverEndsAndTheNextStartRunsItAgain) {
    CreateJob("Forever", "HalvoAdmin", "DECLARE i INTEGER; SET i = 0; WHILE TRUE DO SET i = i + 1; END WHILE;");
    // Counts information events over the whole log, which survives a stop. The first run gives 1
    // and the run after the restart brings it to 2.
    const auto started = [&] {
        std::int32_t count = 0;
        for (const auto& [event, session] : JobEvents())
            if (event.Category == lgInformation) ++count;
        return count;
    };
    f.Start();
    // Both conditions are needed: the start has been logged and the job is still in its loop when
    // the stop comes.
    ASSERT_TRUE(WaitUntil([&] { return started() == 1 && f.engine->RunningJobCount() == 1; }));
    f.engine->Stop();
    EXPECT_EQ(f.engine->RunningJobCount(), 0);
    // The log also holds the information event of the start, so the error is searched for instead
    // of being expected at a fixed place.
    bool named = false;
    for (const auto& [event, session] : JobEvents())
        if (event.Category == lgError && event.Function == 94 &&
            event.Description.find("Forever") != std::string::npos)
            named = true;
    EXPECT_TRUE(named) << "the log names the stopped job";
    f.Start();
    ASSERT_TRUE(WaitUntil([&] { return started() == 2; }));
    // The second run loops forever too, so it is ended here before the fixture is taken down.
    f.engine->Stop();
}

}  // namespace
