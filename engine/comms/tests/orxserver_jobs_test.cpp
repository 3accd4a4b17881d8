// Jobs on the server: which jobs the job check starts, what a job run
// leaves behind, and what a stop waits for. Job runs use a session that
// records PrepareJob and ExecuteJob instead of running a body.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

#include "orxcommon_thread.h"
#include "orxconfig_job.h"
#include "orxserver_fixture.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// What the job runs did, by job name.
struct JobRecord {
    // Guards the maps and the flag. Job runs write them on other threads while the test thread
    // reads the counts.
    std::mutex mutex;
    std::condition_variable changed;
    // prepared counts each PrepareJob call, also one that returns null; executed counts each entry
    // into ExecuteJob, also one that then raises or blocks.
    std::map<std::string, int> prepared, executed;
    std::map<std::string, std::string> users;
    // Stays true once set, so a "Blocking..." job started after Release runs straight through.
    bool released = false;

    // counts has to be one of this record's own maps, since the lock taken here covers nothing
    // else.
    void Note(std::map<std::string, int>& counts, const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        ++counts[name];
        changed.notify_all();
    }
    // A name that was never noted gives 0. The lookup inserts that entry and so changes the map,
    // which is one more reason for the lock.
    int Count(std::map<std::string, int>& counts, const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        return counts[name];
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    void WaitReleased() {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is needed because Note wakes the same condition variable, and because
        // Release may have come before the wait began.
        changed.wait(lock, [&] { return released; });
    }
};

// "Unprepared..." jobs cannot be prepared, "Failing..." ones raise,
// "Blocking..." ones wait for the test's release.
class RecordingJobSession : public TORXServerSystemSessionManager {
public:
    RecordingJobSession(TORXServerEngineManager& engine, JobRecord& record)
        : TORXServerSystemSessionManager(engine, true), record_(record) {}

    TORXJob* PrepareJob(const std::string& name) override {
        record_.Note(record_.prepared, name);
        {
            // Locked apart from Note, which takes the same non-recursive mutex itself; calling
            // Note inside this block would deadlock.
            std::lock_guard<std::mutex> lock(record_.mutex);
            record_.users[name] = GetCurrentUserName();
        }
        // rfind with position 0 can only match at the start, so this is a prefix test:
        // "Unprepared" matches, "Blocking" does not.
        if (name.rfind("Unprepared", 0) == 0) return nullptr;
        return static_cast<TORXJob*>(Config().Jobs().FindByName(name, true));
    }
    void ExecuteJob(TORXJob& job) override {
        // Noted before the job raises or blocks, so a test that sees the count reach 1 knows the
        // run has entered its body.
        record_.Note(record_.executed, job.Name());
        if (job.Name().rfind("Failing", 0) == 0) throw EORXException(901, "The job failed on purpose");
        if (job.Name().rfind("Blocking", 0) == 0) record_.WaitReleased();
    }

private:
    JobRecord& record_;
};

class JobEngine : public TORXServerEngineManager {
public:
    JobRecord record;
    TORXServerSystemSessionManager* CreateSystemSession(bool withSystemInformation) override {
        // Job runs are the system sessions with information tables.
        if (withSystemInformation) return new RecordingJobSession(*this, record);
        return TORXServerEngineManager::CreateSystemSession(false);
    }
};

using JobFixture = ServerFixtureOf<JobEngine>;

struct JobSetup {
    std::string name;
    std::string category;
    // False leaves the job without a user, which the server refuses to run.
    bool withUser = true;
};

// Jobs due every day at any time, run as the administrator unless told.
void AddJobs(JobFixture& f, const std::vector<JobSetup>& setups) {
    TORXLocalSessionManager& setup = f.Local();
    TORXConfig& config = setup.Config();
    setup.ConfigManager().StartUpdate();
    for (const JobSetup& wanted : setups) {
        auto item = config.Jobs().NewItem();
        item->SetName(wanted.name);
        // Points into item, so the setters have to come before item is moved into the list at the
        // end of the loop.
        auto* job = static_cast<TORXJob*>(item.get());
        // Asked for inside the loop, when the jobs before this one are already in the list with
        // their numbers.
        job->SetLockNumber(config.FreeJobLockNumber());
        job->SetCategory(wanted.category);
        job->SetScheduleType(jsDaily);
        job->SetStartDate(1);
        job->SetEndDate(3'000'000);
        job->SetStartTime(0);
        // The last millisecond of a day: 24 * 60 * 60 * 1000 - 1 = 86,399,999. With the start time
        // 0 the whole day is covered.
        job->SetEndTime(86'399'999);
        if (wanted.withUser) job->SetUser(config.AdministratorUser());
        config.Jobs().Add(std::move(item));
    }
    setup.ConfigManager().CommitUpdate();
    f.Drop(setup);
}

// Waits for started runs to end and gives false if they do not in time. Used directly after
// CheckJobs, it relies on that call having counted its runs before it returns.
bool NoJobRuns(JobFixture& f) {
    return WaitUntil([&] { return f.engine->RunningJobCount() == 0; });
}

}  // namespace

TEST(OrxServerJobs, TheCategoryFilterIgnoresCase) {
    JobFixture f;
    AddJobs(f, {{"Nightly", "NIGHTLY"}, {"Daily", "daily"}, {"Plain", ""}});
    f.engine->ServerJobCategory = "nightly";
    f.Start();
    f.engine->CheckJobs();
    ASSERT_TRUE(NoJobRuns(f));
    JobRecord& r = f.engine->record;
    EXPECT_EQ(r.Count(r.executed, "Nightly"), 1);
    // The prepared count is checked here, not the executed one: 0 shows that the run was not even
    // begun, whereas a job that failed to prepare would also have 0 executions.
    EXPECT_EQ(r.Count(r.prepared, "Daily"), 0);
    EXPECT_EQ(r.Count(r.prepared, "Plain"), 0);
    EXPECT_EQ(r.users["Nightly"], "HalvoAdmin");
}

TEST(OrxServerJobs, RunningAndUnpreparedJobsDoNotStartAgain) {
    JobFixture f;
    AddJobs(f, {{"Blocking", ""}, {"Unprepared", ""}});
    f.Start();
    JobRecord& r = f.engine->record;
    f.engine->CheckJobs();
    ASSERT_TRUE(WaitUntil([&] { return r.Count(r.executed, "Blocking") == 1; }));
    // One run is left: the Unprepared run has ended and the Blocking one is held in ExecuteJob
    // until Release.
    ASSERT_TRUE(WaitUntil([&] { return f.engine->RunningJobCount() == 1; }));
    auto* blocking = static_cast<TORXJob*>(f.engine->JobSession()->Config().Jobs().FindByName("Blocking", true));
    EXPECT_TRUE(blocking->Running());
    f.engine->CheckJobs();
    EXPECT_EQ(r.Count(r.prepared, "Blocking"), 1) << "a running job does not start again";
    EXPECT_EQ(r.Count(r.prepared, "Unprepared"), 1) << "a job that failed to prepare never does";
    r.Release();
    ASSERT_TRUE(NoJobRuns(f));
    // The third check starts Blocking a second time, and it ends at once because the release still
    // holds. Unprepared stays at one preparation although nothing of it is running.
    f.engine->CheckJobs();
    ASSERT_TRUE(NoJobRuns(f));
    EXPECT_EQ(r.Count(r.prepared, "Blocking"), 2);
    EXPECT_EQ(r.Count(r.prepared, "Unprepared"), 1);
}

TEST(OrxServerJobs, AFailingJobClearsItsRunningMarkAndLogsEvent94) {
    JobFixture f;
    AddJobs(f, {{"Failing", ""}});
    f.Start();
    f.engine->CheckJobs();
    ASSERT_TRUE(NoJobRuns(f));
    const auto events = f.LogOf(rqExecuteJob);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Category, lgError);
    // The code and the text are those thrown by RecordingJobSession::ExecuteJob, so they reach the
    // log unchanged.
    EXPECT_EQ(events[0].ErrorCode, 901);
    EXPECT_EQ(events[0].Description, "The job failed on purpose");
    // The job's own flag is cleared with the run, and the next check starts it again.
    auto* job = static_cast<TORXJob*>(f.engine->JobSession()->Config().Jobs().FindByName("Failing", true));
    EXPECT_FALSE(job->Running());
    f.engine->CheckJobs();
    ASSERT_TRUE(NoJobRuns(f));
    JobRecord& r = f.engine->record;
    EXPECT_EQ(r.Count(r.executed, "Failing"), 2);
}

TEST(OrxServerJobs, AJobWhoseUserIsGoneIsRefusedAndMarkedStale) {
    JobFixture f;
    AddJobs(f, {{"Orphan", "", false}});
    f.Start();
    f.engine->CheckJobs();
    // The first check refuses the job and marks it stale; the second has to pass over it, or the
    // log below would hold two events.
    f.engine->CheckJobs();
    ASSERT_TRUE(NoJobRuns(f));
    JobRecord& r = f.engine->record;
    EXPECT_EQ(r.Count(r.prepared, "Orphan"), 0);
    EXPECT_EQ(f.LogOf(rqExecuteJob).size(), 1u) << "refused and logged once";
    auto* job = static_cast<TORXJob*>(f.engine->JobSession()->Config().Jobs().FindByName("Orphan", true));
    EXPECT_TRUE(job->Stale());
}

TEST(OrxServerJobs, StopWaitsForARunningJob) {
    JobFixture f;
    AddJobs(f, {{"Blocking", ""}});
    f.Start();
    JobRecord& r = f.engine->record;
    f.engine->CheckJobs();
    ASSERT_TRUE(WaitUntil([&] { return r.Count(r.executed, "Blocking") == 1; }));
    // Stop blocks until the run ends, so it needs a thread of its own; the test thread has to stay
    // free to release the job.
    auto stopped = std::async(std::launch::async, [&] { f.engine->Stop(); });
    // Not an ASSERT: returning here would destroy the future, whose destructor waits for Stop,
    // while the job still waits for a release that no longer comes.
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    r.Release();
    stopped.get();
    EXPECT_EQ(f.engine->RunningJobCount(), 0);
}

TEST(OrxServerJobs, TheJobTimerRunsOnlyWhenJobsAreToRun) {
    for (bool runJobs : {false, true}) {
        JobFixture f;
        AddJobs(f, {{"Timed", ""}});
        f.engine->ServerRunJobs = runJobs;
        f.engine->Timings().JobIntervalMs = 20;
        f.Start();
        JobRecord& r = f.engine->record;
        if (runJobs) {
            // At least one, since the timer goes on ticking and may have started the job several
            // times before the count is read.
            EXPECT_TRUE(WaitUntil([&] { return r.Count(r.executed, "Timed") >= 1; }));
        } else {
            // A timer of the job timer's interval ticks ten times; a job
            // timer that ran would have prepared the job meanwhile.
            TORXThreadTimer witness;
            std::atomic<int> witnessTicks{0};
            witness.SetInterval(20);
            witness.SetOnTimer([&](TORXThreadTimer*) { ++witnessTicks; });
            witness.SetEnabled(true);
            EXPECT_TRUE(WaitUntil([&] { return witnessTicks.load() >= 10; }));
            witness.SetEnabled(false);
            EXPECT_EQ(r.Count(r.prepared, "Timed"), 0);
        }
        f.engine->Stop();
    }
}
