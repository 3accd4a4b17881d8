// Jobs of the configuration: stored SQL scripts the server runs by itself on
// a schedule, as a given user. A job keeps its schedule (nine kinds with a
// date range, a daily time window, weekdays, months, a day or week of the
// month and an interval), the user it runs as, a category, its body and the
// time of its last run, and answers whether it is due at a given moment.
//
// Stream (after the lockable-object record): Version (Currency, from format
// 2.04), UserName, Category (strings), ScheduleType, StartDate, EndDate,
// StartTime, EndTime, Interval (Int32), DayEnabled 1..7 (bytes), DayNumber,
// WeekOfMonth, DayOfWeek (Int32), MonthEnabled 1..12 (bytes), the body text,
// LastRun (Int64), DefinitionVersion (Currency, from format 2.04),
// LockNumber (Int32).
//
// Ownership: the configuration's job list owns its jobs; a job owns its
// body. RunAsUser is a cache that ClearDependents drops.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "orxconfig_expr.h"
#include "orxconfig_lockable.h"

namespace halvo {

class TORXUser;

// Schedule types.
constexpr std::int32_t jsOnce = 0;
constexpr std::int32_t jsDaily = 1;
constexpr std::int32_t jsWeekly = 2;
constexpr std::int32_t jsMonthly = 3;
constexpr std::int32_t jsEveryNDays = 4;
constexpr std::int32_t jsEveryNWeeks = 5;
constexpr std::int32_t jsHourly = 6;
constexpr std::int32_t jsEveryNHours = 7;
constexpr std::int32_t jsEveryNMinutes = 8;

class TORXJob : public TORXLockableConfigObject, public TORXRoutineOwner {
public:
    // Version 1.00, an empty body, DefinitionVersion the configuration's.
    explicit TORXJob(TORXConfig* root);
    ~TORXJob() override;

    std::int64_t JobVersion() const { return version_; }
    const std::string& UserName() const { return userName_; }
    const std::string& Category() const { return category_; }
    std::int32_t ScheduleType() const { return scheduleType_; }
    std::int32_t StartDate() const { return startDate_; }
    std::int32_t EndDate() const { return endDate_; }
    std::int32_t StartTime() const { return startTime_; }
    std::int32_t EndTime() const { return endTime_; }
    std::int32_t Interval() const { return interval_; }
    // Weekday 1 (Monday) to 7; false outside.
    bool DayEnabled(std::int32_t weekday) const;
    std::int32_t DayNumber() const { return dayNumber_; }
    std::int32_t WeekOfMonth() const { return weekOfMonth_; }
    std::int32_t DayOfWeek() const { return dayOfWeek_; }
    // Month 1 to 12; false outside.
    bool MonthEnabled(std::int32_t month) const;
    TORXJobRoutine& Body() const { return *body_; }
    std::int64_t LastRun() const { return lastRun_; }
    std::int64_t DefinitionVersion() const { return definitionVersion_; }
    std::int32_t LockNumber() const { return lockNumber_; }
    bool Running() const { return running_; }
    void SetRunning(bool running) { running_ = running; }
    bool Stale() const { return stale_; }
    void SetStale(bool stale) { stale_ = stale; }

    // Each stores a value that differs and marks the job modified.
    void SetJobVersion(std::int64_t version);
    // Categories compare ignoring case.
    void SetCategory(const std::string& category);
    void SetScheduleType(std::int32_t type);
    void SetStartDate(std::int32_t date);
    void SetEndDate(std::int32_t date);
    void SetStartTime(std::int32_t time);
    void SetEndTime(std::int32_t time);
    void SetInterval(std::int32_t interval);
    // Weekdays and months outside their range are ignored.
    void SetDayEnabled(std::int32_t weekday, bool enabled);
    void SetDayNumber(std::int32_t dayNumber);
    void SetWeekOfMonth(std::int32_t weekOfMonth);
    void SetDayOfWeek(std::int32_t dayOfWeek);
    void SetMonthEnabled(std::int32_t month, bool enabled);
    void SetLastRun(std::int64_t lastRun);
    void SetLockNumber(std::int32_t lockNumber);

    // Caches the user; a name that differs ignoring case is stored and marks
    // the job modified.
    void SetUser(TORXUser* user);
    // The cached user, else the configuration's user named UserName (cached).
    // None when no such user exists: a job never runs as another user than
    // the one it names, so its run is refused.
    TORXUser* GetUser();

    // "Mon", "Tue", ... of the enabled weekdays, joined by ", ".
    std::string GetDaysText() const;
    // "Jan", "Feb", ... of the enabled months, joined by ", ".
    std::string GetMonthsText() const;
    // The ordinal of WeekOfMonth ("First" ... "Last"), a blank and the short
    // name of DayOfWeek.
    std::string GetDayOfMonthText() const;

    // Whether the job is due at the engine timestamp (local time).
    bool IsDue(std::int64_t now) const;
    // Whether the job is due at the current local time.
    bool IsDue() const;

    // Error 100 "... (Day number for month must be between 1 and 31)".
    [[noreturn]] virtual void RaiseInvalidDayNumber();

    // ---- routine owner --------------------------------------------------------------------
    bool IsFunctionRoutine() const override { return false; }
    std::int64_t GetDefinitionVersion() const override { return definitionVersion_; }

    // ---- overrides ------------------------------------------------------------------------
    void SetModified(bool modified) override;
    std::string GetTypeName() const override;
    void ClearDependents() override;
    void RegisterAsDependentOf(TORXConfigObject& object) override;
    void UpdateReferencedName(TORXConfigObject& object, const std::string& newName) override;
    void DropReferenceTo(TORXConfigObject& object) override;
    std::int32_t GetMemorySize() const override;
    void Assign(const TORXConfigObject& source) override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;
    void Validate() override;
    // The body bound in the catalog of the "Configuration" database.
    void Prepare() override;
    void Unprepare() override;
    bool HasAttributes() const override { return true; }
    std::int64_t GetLockOffset(std::uint8_t type) const override;
    std::int64_t GetLockLength(std::uint8_t type) const override;

private:
    bool NamesUser(const TORXConfigObject& object) const;
    bool DayRuleHolds(std::int32_t today) const;

    std::int64_t version_;
    TORXUser* runAsUser_ = nullptr;
    std::string userName_;
    std::string category_;
    std::int32_t scheduleType_ = jsOnce;
    std::int32_t startDate_ = 0;
    std::int32_t endDate_ = 0;
    std::int32_t startTime_ = 0;
    std::int32_t endTime_ = 0;
    std::int32_t interval_ = 0;
    std::array<bool, 7> dayEnabled_{};
    std::int32_t dayNumber_ = 0;
    std::int32_t weekOfMonth_ = 0;
    std::int32_t dayOfWeek_ = 0;
    std::array<bool, 12> monthEnabled_{};
    std::unique_ptr<TORXJobRoutine> body_;
    std::int64_t lastRun_ = 0;
    std::int64_t definitionVersion_ = 0;
    bool running_ = false;
    bool stale_ = false;
    std::int32_t lockNumber_ = 0;
};

class TORXJobs : public TORXConfigObjects {
public:
    explicit TORXJobs(TORXConfig* root);

    TORXJob* GetJob(std::int32_t index) const { return static_cast<TORXJob*>(Item(index)); }
    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::string GetTypeName() const override;
    std::int32_t GetMaxCount() const override { return 4096; }
    const TORXSystemTableDef* GetSystemTableDef() const override;
};

}  // namespace halvo
