/*
 * Checks scheduled jobs held in a configuration: when they are due, how their schedule reads as
 * text, which day numbers are valid, how they follow their run-as user, how they are streamed and
 * which lock range they get. Fixture owns the configuration and adds jobs and users to it, and the
 * references it returns point into the configuration's lists. ApplySchedule copies one row of the
 * shared schedule table into a job, which serves both the due test and the stream test. Lock
 * numbers are drawn before a job or user joins its list, so the order of adding decides them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "catalog_module_fixture.h"
#include "job_due_reference.h"
#include "orxconfig_job.h"
#include "orxconfig_root.h"
#include "orxconfig_stream.h"
#include "orxconfig_users.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

struct Fixture {
    // Members are constructed before this body runs, so config is ready here. The name "Main"
    // turns up again in the expected validation message.
    Fixture() { config.SetConfigName("Main"); }
    TORXJob& AddJob(const std::string& name) {
        auto item = config.Jobs().NewItem();
        item->SetName(name);
        auto* job = static_cast<TORXJob*>(item.get());
        // The free number depends on the jobs already in the list, so it is asked for before this
        // one is added: the first job gets 1, the second 2.
        job->SetLockNumber(config.FreeJobLockNumber());
        return *static_cast<TORXJob*>(config.Jobs().Add(std::move(item)));
    }
    TORXUser& AddUser(const std::string& name) {
        auto item = config.Users().NewItem();
        auto* user = static_cast<TORXUser*>(item.get());
        user->SetName(name);
        user->SetPassword("secret");
        user->SetLockNumber(config.FreeUserLockNumber());
        return *static_cast<TORXUser*>(config.Users().Add(std::move(item)));
    }
    TORXConfig config;
};

// Sets the whole schedule, so one job can be reused for row after row with nothing left over from
// the row before. The last run is not touched; callers set it themselves.
void ApplySchedule(TORXJob& job, const TDueSchedule& s) {
    job.SetScheduleType(s.type);
    job.SetInterval(s.interval);
    job.SetStartDate(kDueStartDate);
    job.SetEndDate(kDueEndDate);
    job.SetStartTime(s.start);
    job.SetEndTime(s.end);
    // Bit 0 stands for day 1, Monday, and bit 6 for day 7, Sunday: a mask of 0x41 enables Monday
    // and Sunday and clears the other five.
    for (std::int32_t day = 1; day <= 7; ++day) job.SetDayEnabled(day, (s.days >> (day - 1)) & 1);
    job.SetDayNumber(s.dayNumber);
    job.SetWeekOfMonth(s.week);
    job.SetDayOfWeek(s.dayOfWeek);
    // Months are packed the same way, with January in bit 0: 0x801 enables January and December.
    for (std::int32_t month = 1; month <= 12; ++month)
        job.SetMonthEnabled(month, (s.months >> (month - 1)) & 1);
}

}  // namespace

TEST(Job, DueTestMatchesTheReferenceOverAGridOfSchedules) {
    Fixture f;
    TORXJob& job = f.AddJob("J");
    std::size_t schedule = 0;
    // The expected results are indexed by schedule, last run and moment, so a new row in one of
    // the input tables needs its results at the same place in kDueExpected. A '1' there means due.
    for (const TDueSchedule& s : kDueSchedules) {
        ApplySchedule(job, s);
        for (std::size_t last = 0; last < std::size(kDueLastRuns); ++last) {
            job.SetLastRun(kDueLastRuns[last]);
            for (std::size_t moment = 0; moment < std::size(kDueMoments); ++moment)
                EXPECT_EQ(job.IsDue(kDueMoments[moment]), kDueExpected[schedule][last][moment] == '1')
                    << "schedule " << schedule << ", last run " << last << ", moment " << moment;
        }
        ++schedule;
    }
}

TEST(Job, TextsNameTheEnabledDaysMonthsAndTheWeekOfTheMonth) {
    Fixture f;
    TORXJob& job = f.AddJob("J");
    EXPECT_EQ(job.GetDaysText(), "");
    job.SetDayEnabled(2, true);
    EXPECT_EQ(job.GetDaysText(), "Tue");
    job.SetDayEnabled(7, true);
    EXPECT_EQ(job.GetDaysText(), "Tue, Sun");
    job.SetMonthEnabled(1, true);
    job.SetMonthEnabled(12, true);
    EXPECT_EQ(job.GetMonthsText(), "Jan, Dec");
    job.SetWeekOfMonth(1);
    job.SetDayOfWeek(1);
    EXPECT_EQ(job.GetDayOfMonthText(), "First Mon");
    // Week 5 reads as "Last", not as a fifth week.
    job.SetWeekOfMonth(5);
    job.SetDayOfWeek(5);
    EXPECT_EQ(job.GetDayOfMonthText(), "Last Fri");
}

TEST(Job, AMonthlyJobByDayNumberNeedsADayOfTheMonth) {
    Fixture f;
    TORXJob& job = f.AddJob("Nightly");
    job.SetScheduleType(jsMonthly);
    struct Case {
        std::int32_t week;
        std::int32_t day;
        // Week 0 selects the job by day number, so only there must the day lie in 1 to 31. With
        // week 1 the day number plays no part, and 0 passes.
        bool valid;
    } cases[] = {{0, 1, true}, {0, 31, true}, {0, 32, false}, {0, 0, false}, {1, 0, true}};
    for (const auto& c : cases) {
        job.SetWeekOfMonth(c.week);
        job.SetDayNumber(c.day);
        auto [code, message] = EngineErrorOf([&] { job.Validate(); });
        if (c.valid) {
            EXPECT_EQ(code, 0) << c.day;
            continue;
        }
        EXPECT_EQ(code, 100) << c.day;
        EXPECT_EQ(message,
                  "There is an error in the metadata for the job Nightly in the configuration Main "
                  "(Day number for month must be between 1 and 31)");
    }
}

TEST(Job, TheRunAsUserIsTheNamedOneOrNone) {
    Fixture f;
    TORXUser& ann = f.AddUser("Ann");
    TORXJob& job = f.AddJob("J");
    // Adding the user and the job may have set the flag, so it is cleared to show that SetUser
    // alone marks the configuration as modified.
    f.config.SetModified(false);
    job.SetUser(&ann);
    EXPECT_EQ(job.UserName(), "Ann");
    EXPECT_TRUE(f.config.Modified());
    job.ClearDependents();
    EXPECT_EQ(job.GetUser(), &ann);

    // A rename of the user follows into the job.
    ann.ClearDependents();
    // The dependents are collected first so that the rename can reach the job. PropagateRename
    // changes the references only; the user itself is renamed by SetName.
    ann.BuildDependents();
    ann.PropagateRename("Anne");
    ann.SetName("Anne");
    EXPECT_EQ(job.UserName(), "Anne");

    // A job whose user is gone runs as nobody, never as System.
    job.SetStale(true);
    ann.PropagateDrop();
    EXPECT_EQ(job.UserName(), "");
    job.ClearDependents();
    EXPECT_FALSE(job.Stale());
    EXPECT_EQ(job.GetUser(), nullptr);
    TORXJob& orphan = f.AddJob("Orphan");
    // Here the user is deleted without a drop being propagated. After ClearDependents the job must
    // give null and not the old pointer, and ann must not be used any more.
    orphan.SetUser(&ann);
    f.config.Users().Delete(ann.ListIndex());
    orphan.ClearDependents();
    EXPECT_EQ(orphan.GetUser(), nullptr);
}

TEST(Job, EveryFieldSurvivesTheStreamAndOlderFormatsLackTheVersions) {
    Fixture f;
    TORXJob& job = f.AddJob("Weekly");
    ApplySchedule(job, kDueSchedules[3]);
    job.SetCategory("Backups");
    job.SetJobVersion(FormatVersion(3, 10));
    job.Body().SetText("JOB \"Weekly\" BEGIN END");
    job.SetLastRun(kDueLastRuns[1]);
    job.SetAttributes("a=1");
    TORXMemoryStream stream;
    job.SaveToStream(stream, false);
    // A marker after the record: reading it back right after the load proves that the load took
    // exactly the bytes that were saved.
    stream.WriteInt32(0x5EA1);

    struct Case {
        std::int64_t version;
        std::int64_t jobVersion;
    } cases[] = {{kEngineFormatVersion, FormatVersion(3, 10)}};
    for (const auto& c : cases) {
        Fixture g;
        // The version is set before the load, because it decides which fields the record is
        // expected to have.
        g.config.SetVersion(c.version);
        TORXJob& loaded = g.AddJob("X");
        stream.SetCurrentPosition(0);
        loaded.LoadFromStream(stream);
        EXPECT_EQ(stream.ReadInt32(), 0x5EA1);
        EXPECT_EQ(loaded.Name(), "Weekly");
        EXPECT_EQ(loaded.JobVersion(), c.jobVersion);
        EXPECT_EQ(loaded.Category(), "Backups");
        EXPECT_EQ(loaded.ScheduleType(), jsMonthly);
        EXPECT_EQ(loaded.DayNumber(), 31);
        EXPECT_TRUE(loaded.MonthEnabled(12));
        EXPECT_EQ(loaded.StartDate(), kDueStartDate);
        EXPECT_EQ(loaded.Body().GetSourceText(), "JOB \"Weekly\" BEGIN END");
        EXPECT_EQ(loaded.LastRun(), kDueLastRuns[1]);
        EXPECT_EQ(loaded.DefinitionVersion(), kEngineFormatVersion);
        EXPECT_EQ(loaded.LockNumber(), job.LockNumber());
        EXPECT_EQ(loaded.Attributes(), "a=1");
    }

    // A 2.03 record: no attributes, no job version, no definition version.
    Fixture h;
    h.config.SetVersion(FormatVersion(2, 3));
    TORXJob& old = h.AddJob("Y");
    TORXMemoryStream record;
    record.WriteInt32(old.ID());
    record.WriteString("Old");
    record.WriteString("");
    record.WriteBoolean(false);
    record.WriteBoolean(false);
    record.WriteString("Ann");
    record.WriteString("");
    // The values differ so that a shifted field would show: the fifth number, 4, must come back as
    // the end time.
    for (std::int32_t value : {jsDaily, 1, 2, 3, 4, 0}) record.WriteInt32(value);
    for (int i = 0; i < 7; ++i) record.WriteBoolean(false);
    for (std::int32_t value : {0, 0, 0}) record.WriteInt32(value);
    for (int i = 0; i < 12; ++i) record.WriteBoolean(false);
    record.WriteString("JOB Old BEGIN END");
    record.WriteInt64(77);
    record.WriteInt32(5);
    record.WriteInt32(0x5EA1);
    record.SetCurrentPosition(0);
    old.LoadFromStream(record);
    EXPECT_EQ(record.ReadInt32(), 0x5EA1);
    // Fields the record lacks get defaults: the job version becomes 1.00 and the definition
    // version that of the configuration, 2.03. The name "Ann" is kept although this configuration
    // has no such user.
    EXPECT_EQ(old.JobVersion(), FormatVersion(1, 0));
    EXPECT_EQ(old.DefinitionVersion(), FormatVersion(2, 3));
    EXPECT_EQ(old.UserName(), "Ann");
    EXPECT_EQ(old.EndTime(), 4);
    EXPECT_EQ(old.LastRun(), 77);
    EXPECT_EQ(old.LockNumber(), 5);
}

TEST(Job, LockRangesFollowTheLockNumber) {
    Fixture f;
    TORXJob& first = f.AddJob("A");
    TORXJob& second = f.AddJob("B");
    EXPECT_EQ(first.LockNumber(), 1);
    EXPECT_EQ(second.LockNumber(), 2);
    // Each lock number owns 4096 bytes, starting at 16789506 + (number - 1) * 4096, so
    // neighbouring jobs do not overlap. A lock type without a range, such as ltRead, gives offset
    // 0.
    EXPECT_EQ(first.GetLockOffset(ltShared), 16789506);
    EXPECT_EQ(second.GetLockOffset(ltExclusive), 16789506 + 4096);
    EXPECT_EQ(second.GetLockLength(ltShared), 4096);
    EXPECT_EQ(second.GetLockOffset(ltRead), 0);
    // Deleting the first job frees its number, and 1 is handed out again before 3. The reference
    // first is not valid after this.
    f.config.Jobs().Delete(first.ListIndex());
    EXPECT_EQ(f.config.FreeJobLockNumber(), 1);
}
