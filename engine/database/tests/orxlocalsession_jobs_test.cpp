// A job prepared and run in a local session whose job clock is fixed: what
// each outcome leaves in the log, the table the body writes and the job's
// last run.
#include <gtest/gtest.h>

#include "database_fixture.h"
#include "orxconfig_job.h"
#include "orxlogmgr.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

constexpr std::int64_t kClock = 63900000000000;  // a fixed engine timestamp

// A body is bound in the "Configuration" database: it reaches another
// database's tables through USE and statements prepared as it runs.
constexpr const char* kInsertBody = "USE Sales; EXECUTE IMMEDIATE 'INSERT INTO t (ID, Name) VALUES (7, ''by job'')';";

class TClockSession : public TORXLocalSessionManager {
public:
    using TORXLocalSessionManager::TORXLocalSessionManager;
    std::int64_t JobClock() override { return kClock; }
};

struct TEvent {
    std::int32_t Category;
    std::int32_t Function;
    std::int32_t ErrorCode;
    std::string Description;
};

class LocalJobs : public ::testing::Test {
protected:
    LocalJobs() {
        admin = &f.NewSession<TClockSession>("Admin");
        admin->Login("Ann", "pw");
        db = &f.Open(*admin);
        CreateTable(*db, "t");
    }

    // A job due every day, run as the user, with the body's statements.
    void CreateJob(const std::string& name, const std::string& user, const std::string& body) {
        RunStatement(*db, "CREATE JOB " + name + " RUN AS " + user +
                              " FROM DATE '2026-01-01' TO DATE '2026-12-31' DAILY BETWEEN TIME '00:00:00' AND "
                              "TIME '23:59:59' BEGIN " + body + " END DESCRIPTION 'd'");
    }

    // The job events (93 and 94) written after the mark.
    std::vector<TEvent> JobEvents(TORXLocalSessionManager& session) {
        std::vector<TEvent> events;
        TORXLogManager& log = session.LogManager();
        log.BeginRead();
        TORXLogEvent e;
        for (bool more = log.ReadFirstEvent(e); more; more = log.ReadNextEvent(e))
            if (e.Function == 93 || e.Function == 94)
                events.push_back({e.Category, e.Function, e.ErrorCode, e.Description});
        log.EndRead();
        return events;
    }

    // Runs the job in a fresh session logged in as the user, as the server
    // does: prepare, then execute when prepared.
    bool RunJob(const std::string& name, const std::string& user) {
        auto& session = f.NewSession<TClockSession>("Job " + name);
        session.Login(user, "pw");
        TORXJob* job = session.PrepareJob(name);
        if (job != nullptr) session.ExecuteJob(*job);
        f.Drop(session);
        return job != nullptr;
    }

    // Writes the job's stored text without checking it.
    void SetBodyText(const std::string& name, const std::string& text) {
        admin->ConfigManager().StartUpdate();
        auto* job = static_cast<TORXJob*>(admin->Config().Jobs().FindByName(name, true));
        job->Body().SetText(text);
        job->SetModified(true);
        admin->ConfigManager().CommitUpdate();
    }

    std::int64_t LastRun(const std::string& name) {
        admin->ConfigManager().StartRead();
        auto* job = static_cast<TORXJob*>(admin->Config().Jobs().FindByName(name, true));
        const std::int64_t lastRun = job->LastRun();
        admin->ConfigManager().FinishRead();
        return lastRun;
    }

    TEngineFixture f;
    TClockSession* admin = nullptr;
    TORXLocalDatabaseManager* db = nullptr;
};

TEST_F(LocalJobs, ABodyRunsOnceAndStampsTheLastRun) {
    CreateJob("j", "Ann", kInsertBody);
    ASSERT_TRUE(RunJob("j", "Ann"));
    EXPECT_EQ(RowCount(*db, FindTable(*db, "t")), 1);
    const std::vector<TEvent> events = JobEvents(*admin);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Category, lgInformation);
    EXPECT_EQ(events[0].Function, 94);
    EXPECT_EQ(events[0].Description, "Job: j Description: d");
    EXPECT_EQ(LastRun("j"), kClock);
}

TEST_F(LocalJobs, FailuresAreLoggedAndKeepTheLastRun) {
    struct Case {
        const char* name;
        std::string body;
        std::string user;
        bool prepared;
        // The Error event's request code and error code.
        std::int32_t function;
        std::int32_t errorCode;
        bool informationLogged;
    };
    const Case cases[] = {
        {"raising", "RAISE ERROR CODE 20001 MESSAGE 'boom';", "Ann", true, 94, 20001, true},
        // Stored as it stands (CREATE JOB would refuse it): a table the
        // "Configuration" database does not have.
        {"missing", "DELETE FROM nosuch;", "Ann", false, 93, 0, false},
        {"notadmin", kInsertBody, "Bob", false, 93, 502, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "missing") {
            CreateJob(c.name, "Ann", "");
            SetBodyText(c.name, std::string("JOB \"") + c.name + "\"\r\nBEGIN " + c.body + " END");
        } else {
            CreateJob(c.name, "Ann", c.body);
        }
        auto& session = f.NewSession<TClockSession>(std::string("Job ") + c.name);
        session.Login(c.user, "pw");
        const std::size_t before = JobEvents(session).size();
        TORXJob* job = session.PrepareJob(c.name);
        EXPECT_EQ(job != nullptr, c.prepared);
        if (job != nullptr) session.ExecuteJob(*job);
        std::vector<TEvent> events = JobEvents(session);
        events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(before));
        f.Drop(session);
        ASSERT_EQ(events.size(), c.informationLogged ? 2u : 1u);
        if (c.informationLogged) {
            EXPECT_EQ(events[0].Category, lgInformation);
        }
        const TEvent& error = events.back();
        EXPECT_EQ(error.Category, lgError);
        EXPECT_EQ(error.Function, c.function);
        if (c.errorCode != 0) {
            EXPECT_EQ(error.ErrorCode, c.errorCode);
        }
        EXPECT_EQ(LastRun(c.name), 0);
    }
    EXPECT_EQ(RowCount(*db, FindTable(*db, "t")), 0);
}

TEST_F(LocalJobs, AJobHeldByAnOpenAlterDoesNotRun) {
    CreateJob("j", "Ann", kInsertBody);
    auto& runner = f.NewSession<TClockSession>("Runner");
    runner.Login("Ann", "pw");
    TORXJob* job = runner.PrepareJob("j");
    ASSERT_NE(job, nullptr);
    // Another session's ALTER bracket holds the job Exclusive.
    TORXJob* altering = admin->BeginAlterJob("j");
    ASSERT_NE(altering, nullptr);
    runner.ExecuteJob(*job);
    admin->CancelAlterJob(altering);
    const std::vector<TEvent> events = JobEvents(runner);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().Category, lgError);
    EXPECT_EQ(events.back().Function, 94);
    EXPECT_EQ(events.back().ErrorCode, 300);
    for (const TEvent& e : events) EXPECT_NE(e.Category, lgInformation);
    EXPECT_EQ(RowCount(*db, FindTable(*db, "t")), 0);
    EXPECT_EQ(LastRun("j"), 0);
    f.Drop(runner);
}

}  // namespace
