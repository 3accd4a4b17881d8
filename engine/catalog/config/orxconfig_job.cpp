// Jobs: schedule fields and their texts, the due test, the run-as user, the
// stream record with its version gates and the job's lock range.
#include "orxconfig_job.h"

#include "orxconfig_catalog.h"
#include "orxconfig_database.h"
#include "orxconfig_root.h"
#include "orxconfig_stream.h"
#include "orxconfig_systables.h"
#include "orxconfig_users.h"
#include "orxdatetime.h"
#include "orxstring.h"

namespace halvo {

namespace {

// Keeps a job's schedule, decides from it and the last run whether the job is due, and carries the
// job through copying, storing and locking. Setters store a value only if it differs and then go
// through SetModified, which also dates the job's definition. The due test first checks the date
// range and time window, then applies the rule of the schedule type. The run-as user is held by
// name, with a pointer cached beside it that is looked up again after it has been dropped. Saving
// and loading must keep the same field order, and Prepare gives the body its catalog before
// binding it.
constexpr const char* kDayNames[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeekOrdinals[5] = {"First", "Second", "Third", "Fourth", "Last"};
constexpr std::int32_t kMillisecondsPerMinute = 60'000;
constexpr std::int32_t kMinutesPerDay = 1440;

// 1 Monday to 7 Sunday: day 1 (0001-01-01) is a Monday.
std::int32_t WeekdayOf(std::int32_t date) { return (date - 1) % 7 + 1; }

// Cuts off seconds and milliseconds: 5,400,000 ms is minute 90, which is 01:30.
std::int32_t MinuteOfDay(std::int32_t time) { return time / kMillisecondsPerMinute; }

// The array size N ties flags and names together, so lists of different length do not compile.
// With the first and third day enabled the result is "Mon, Wed"; with none it is empty.
template <std::size_t N>
std::string JoinEnabled(const std::array<bool, N>& enabled, const char* const (&names)[N]) {
    std::string text;
    for (std::size_t i = 0; i < N; ++i) {
        if (!enabled[i]) continue;
        if (!text.empty()) text += ", ";
        text += names[i];
    }
    return text;
}

// An equal value returns early, so setting a field to what it already holds neither marks the job
// modified nor dates its definition anew.
template <typename T>
void ChangeValue(TORXJob& job, T& field, const T& value) {
    if (field == value) return;
    field = value;
    job.SetModified(true);
}

}  // namespace

// Members are initialised in the order the class declares them, so the body receives this job's
// pointer before definitionVersion_ has its value.
TORXJob::TORXJob(TORXConfig* root)
    : TORXLockableConfigObject(root),
      version_(kFormatVersion100),
      body_(std::make_unique<TORXJobRoutine>(this)),
      definitionVersion_(GetVersion()) {}

TORXJob::~TORXJob() = default;

// The range test comes first and guards the index: weekday 1 reads element 0, weekday 7 element 6.
bool TORXJob::DayEnabled(std::int32_t weekday) const {
    return weekday >= 1 && weekday <= 7 && dayEnabled_[static_cast<std::size_t>(weekday - 1)];
}

bool TORXJob::MonthEnabled(std::int32_t month) const {
    return month >= 1 && month <= 12 && monthEnabled_[static_cast<std::size_t>(month - 1)];
}

void TORXJob::SetJobVersion(std::int64_t version) { ChangeValue(*this, version_, version); }

// A category that differs only in case is not stored, so the old spelling stays.
void TORXJob::SetCategory(const std::string& category) {
    if (SameTextNoCase(category, category_)) return;
    category_ = category;
    SetModified(true);
}

void TORXJob::SetScheduleType(std::int32_t type) { ChangeValue(*this, scheduleType_, type); }
void TORXJob::SetStartDate(std::int32_t date) { ChangeValue(*this, startDate_, date); }
void TORXJob::SetEndDate(std::int32_t date) { ChangeValue(*this, endDate_, date); }
void TORXJob::SetStartTime(std::int32_t time) { ChangeValue(*this, startTime_, time); }
void TORXJob::SetEndTime(std::int32_t time) { ChangeValue(*this, endTime_, time); }
void TORXJob::SetInterval(std::int32_t interval) { ChangeValue(*this, interval_, interval); }
void TORXJob::SetDayNumber(std::int32_t dayNumber) { ChangeValue(*this, dayNumber_, dayNumber); }
void TORXJob::SetWeekOfMonth(std::int32_t week) { ChangeValue(*this, weekOfMonth_, week); }
void TORXJob::SetDayOfWeek(std::int32_t dayOfWeek) { ChangeValue(*this, dayOfWeek_, dayOfWeek); }
void TORXJob::SetLastRun(std::int64_t lastRun) { ChangeValue(*this, lastRun_, lastRun); }
void TORXJob::SetLockNumber(std::int32_t lockNumber) { ChangeValue(*this, lockNumber_, lockNumber); }

void TORXJob::SetDayEnabled(std::int32_t weekday, bool enabled) {
    if (weekday < 1 || weekday > 7) return;
    ChangeValue(*this, dayEnabled_[static_cast<std::size_t>(weekday - 1)], enabled);
}

void TORXJob::SetMonthEnabled(std::int32_t month, bool enabled) {
    if (month < 1 || month > 12) return;
    ChangeValue(*this, monthEnabled_[static_cast<std::size_t>(month - 1)], enabled);
}

// The pointer is cached even when the name is unchanged, so a new object for the same user
// replaces the old pointer without marking the job modified. Null clears the name as well.
void TORXJob::SetUser(TORXUser* user) {
    runAsUser_ = user;
    const std::string name = user != nullptr ? user->Name() : std::string();
    if (SameTextNoCase(name, userName_)) return;
    userName_ = name;
    SetModified(true);
}

// A failed lookup leaves the cache null, so the next call searches again and finds a user created
// in the meantime. Without a configuration root there is nothing to search, and the result is
// null.
TORXUser* TORXJob::GetUser() {
    if (runAsUser_ != nullptr || Root() == nullptr) return runAsUser_;
    runAsUser_ = static_cast<TORXUser*>(Root()->Users().FindByName(userName_, false));
    return runAsUser_;
}

std::string TORXJob::GetDaysText() const { return JoinEnabled(dayEnabled_, kDayNames); }

std::string TORXJob::GetMonthsText() const { return JoinEnabled(monthEnabled_, kMonthNames); }

// Week 2 with day 2 gives "Second Tue". Values out of range leave their part out, but the blank is
// still there, so a job with neither set gives a single blank.
std::string TORXJob::GetDayOfMonthText() const {
    std::string text;
    if (weekOfMonth_ >= 1 && weekOfMonth_ <= 5) text = kWeekOrdinals[weekOfMonth_ - 1];
    text += ' ';
    if (dayOfWeek_ >= 1 && dayOfWeek_ <= 7) text += kDayNames[dayOfWeek_ - 1];
    return text;
}

// Week 0 selects the rule by day number; other weeks select the rule by weekday within the month.
bool TORXJob::DayRuleHolds(std::int32_t today) const {
    const TORXDateFields fields = SplitDate(today);
    const std::int32_t monthDays = DaysInMonth(fields.Year, fields.Month);
    // A day number beyond the end of the month falls on its last day: 31 is met on the 30th of a
    // 30-day month, so short months are not skipped.
    if (weekOfMonth_ == 0)
        return fields.Day == dayNumber_ || (dayNumber_ > monthDays && fields.Day == monthDays);
    if (WeekdayOf(today) != dayOfWeek_) return false;
    // Counts occurrences of the weekday, not calendar weeks: day 15 gives (15 - 1) / 7 + 1 = 3,
    // the third one.
    if (weekOfMonth_ >= 1 && weekOfMonth_ <= 4) return (fields.Day - 1) / 7 + 1 == weekOfMonth_;
    // The weekday is the last of its kind when seven days later lies outside the month. With 30
    // days, day 24 passes (31 > 30) and day 23 does not.
    if (weekOfMonth_ == 5) return fields.Day + 7 > monthDays;
    return false;
}

// Reads the job's state without changing it, so the answer stays true until the caller records the
// run through SetLastRun or the time moves on.
bool TORXJob::IsDue(std::int64_t now) const {
    const std::int32_t today = TimestampDatePart(now);
    const std::int32_t time = TimestampTimePart(now);
    // A job that never ran gets date 0, so days becomes today's day number, and for usual
    // intervals the first run is not held back.
    const std::int32_t lastDate = lastRun_ != 0 ? TimestampDatePart(lastRun_) : 0;
    const std::int32_t lastTime = lastRun_ != 0 ? TimestampTimePart(lastRun_) : 0;
    // Both ends belong to the range and to the window. The window does not pass midnight: a start
    // time later than the end time matches no time at all.
    const bool inRange = startDate_ <= today && today <= endDate_;
    const bool inWindow = startTime_ <= time && time <= endTime_;
    if (!inRange || !inWindow) return false;
    const TORXTimeFields nowFields = SplitTime(time);
    const TORXTimeFields lastFields = SplitTime(lastTime);
    // Only the minute within the hour is taken, so a start time of 08:15 makes the hourly kinds
    // wait for minute 15 of an hour.
    const std::int32_t startMinute = SplitTime(startTime_).Minute;
    // Whole days between the runs, widened so that no count can overflow.
    const std::int64_t days = static_cast<std::int64_t>(today) - lastDate;
    switch (scheduleType_) {
    case jsOnce:
        return lastRun_ == 0;
    case jsDaily:
        // At most one run per calendar day, whatever the hour of the last one. If the clock was
        // set back to an earlier date, days is negative and the job waits.
        return days > 0;
    case jsWeekly:
        return DayEnabled(WeekdayOf(today)) && days > 0;
    case jsMonthly:
        return MonthEnabled(SplitDate(today).Month) && DayRuleHolds(today) && days > 0;
    case jsEveryNDays:
        return days >= interval_;
    case jsEveryNWeeks:
        // The interval is widened before the multiplication, so a large one cannot overflow.
        // Interval 2 needs at least 14 days since the last run, and today must be an enabled
        // weekday.
        return DayEnabled(WeekdayOf(today)) && days >= 7 * static_cast<std::int64_t>(interval_);
    case jsHourly:
        // Compares clock hours, not elapsed minutes: after a run at 09:50 with start minute 5, the
        // job is due again at 10:05.
        if (days == 0)
            return nowFields.Hour >= lastFields.Hour + 1 && nowFields.Minute >= startMinute;
        return days > 0 && nowFields.Minute >= startMinute;
    case jsEveryNHours: {
        if (days < 0 || nowFields.Minute < startMinute) return false;
        if (days == 0) return nowFields.Hour >= lastFields.Hour + static_cast<std::int64_t>(interval_);
        // Hours are counted across midnight: a last run at hour 22 and now hour 1 of the next day
        // give 24 + 1 - 22 = 3, enough for an interval of 3.
        return 24 * days + nowFields.Hour - lastFields.Hour >= interval_;
    }
    case jsEveryNMinutes: {
        if (days < 0) return false;
        if (days == 0) {
            // Within the same hour the minutes compare directly: after 10:10 with interval 15, the
            // job is due from 10:25. An hour before that of the last run means the clock went
            // back, so the job is not due. A later hour goes on to the calculation below, where
            // 23:50 to 00:05 the next day gives 1440 + 5 - 1430 = 15.
            if (nowFields.Hour == lastFields.Hour)
                return nowFields.Minute >= lastFields.Minute + static_cast<std::int64_t>(interval_);
            if (nowFields.Hour < lastFields.Hour) return false;
        }
        // Minutes of the day on both sides, hours included, so that a run
        // late in the evening is not counted as far longer ago than it was.
        return kMinutesPerDay * days + MinuteOfDay(time) - MinuteOfDay(lastTime) >= interval_;
    }
    // An unknown schedule type, which the setter and the stream let through, is never due.
    default:
        return false;
    }
}

bool TORXJob::IsDue() const { return IsDue(CurrentTimestamp(false)); }

void TORXJob::RaiseInvalidDayNumber() {
    TORXLockableConfigObject::RaiseMetadataError(
        FormatEngineMessage("Day number for month must be between %s and %s", {"1", "31"}), 0, 0);
}

// Clearing the flag leaves the definition's date alone; setting it dates the definition even if
// the job was already marked.
void TORXJob::SetModified(bool modified) {
    TORXLockableConfigObject::SetModified(modified);
    if (modified) definitionVersion_ = GetVersion();
}

std::string TORXJob::GetTypeName() const { return "job"; }

// Forgets the cached user, so that the next GetUser looks it up by name and does not use an old
// pointer.
void TORXJob::ClearDependents() {
    TORXLockableConfigObject::ClearDependents();
    runAsUser_ = nullptr;
    stale_ = false;
}

// The type test keeps an object of another kind with the same name from being taken for the run-as
// user.
bool TORXJob::NamesUser(const TORXConfigObject& object) const {
    return dynamic_cast<const TORXUser*>(&object) != nullptr &&
           SameTextNoCase(object.Name(), userName_);
}

void TORXJob::RegisterAsDependentOf(TORXConfigObject& object) {
    if (NamesUser(object)) object.GetDependents().AddReference(this);
}

// Must run while the object still has its old name, because NamesUser compares that name with the
// stored one. The cached pointer stays, as a rename does not replace the user.
void TORXJob::UpdateReferencedName(TORXConfigObject& object, const std::string& newName) {
    if (!NamesUser(object)) return;
    userName_ = newName;
    SetModified(true);
}

// Name and cached pointer go together; a pointer left behind would let GetUser return the dropped
// user.
void TORXJob::DropReferenceTo(TORXConfigObject& object) {
    if (!NamesUser(object)) return;
    userName_.clear();
    runAsUser_ = nullptr;
    SetModified(true);
}

std::int32_t TORXJob::GetMemorySize() const {
    return TORXLockableConfigObject::GetMemorySize() + TextMemorySize(userName_) +
           TextMemorySize(category_) + TextMemorySize(body_->GetSourceText());
}

// Takes over definition and last run, but not the lock number or the running and stale flags,
// which belong to the individual object. The user pointer is dropped and found again by name,
// since the source may belong to another configuration.
void TORXJob::Assign(const TORXConfigObject& source) {
    TORXLockableConfigObject::Assign(source);
    const auto* other = dynamic_cast<const TORXJob*>(&source);
    if (other == nullptr) return;
    version_ = other->version_;
    userName_ = other->userName_;
    runAsUser_ = nullptr;
    category_ = other->category_;
    scheduleType_ = other->scheduleType_;
    startDate_ = other->startDate_;
    endDate_ = other->endDate_;
    startTime_ = other->startTime_;
    endTime_ = other->endTime_;
    interval_ = other->interval_;
    dayEnabled_ = other->dayEnabled_;
    dayNumber_ = other->dayNumber_;
    weekOfMonth_ = other->weekOfMonth_;
    dayOfWeek_ = other->dayOfWeek_;
    monthEnabled_ = other->monthEnabled_;
    body_->SetText(other->body_->GetSourceText());
    lastRun_ = other->lastRun_;
    // Copied after the body's text, so that a date set by changing the text does not remain.
    definitionVersion_ = other->definitionVersion_;
}

// The order of writes is the record's format: LoadFromStream reads the fields back by position, so
// a change here needs the same change there.
void TORXJob::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    TORXLockableConfigObject::SaveToStream(stream, structureOnly);
    stream.WriteCurrency(version_);
    stream.WriteString(userName_);
    stream.WriteString(category_);
    for (std::int32_t value : {scheduleType_, startDate_, endDate_, startTime_, endTime_, interval_})
        stream.WriteInt32(value);
    for (bool enabled : dayEnabled_) stream.WriteBoolean(enabled);
    stream.WriteInt32(dayNumber_);
    stream.WriteInt32(weekOfMonth_);
    stream.WriteInt32(dayOfWeek_);
    for (bool enabled : monthEnabled_) stream.WriteBoolean(enabled);
    body_->WriteToStream(stream);
    stream.WriteInt64(lastRun_);
    stream.WriteCurrency(definitionVersion_);
    stream.WriteInt32(lockNumber_);
}

void TORXJob::LoadFromStream(TORXMemoryStream& stream) {
    TORXLockableConfigObject::LoadFromStream(stream);
    const bool from204 = GetVersion() >= kFormatVersion204;
    // For an older format the field is absent from the stream and version_ keeps its value, 1.00
    // in a newly created job.
    if (from204) version_ = stream.ReadCurrency();
    userName_ = stream.ReadString();
    runAsUser_ = nullptr;
    category_ = stream.ReadString();
    for (std::int32_t* field :
         {&scheduleType_, &startDate_, &endDate_, &startTime_, &endTime_, &interval_})
        *field = stream.ReadInt32();
    for (bool& enabled : dayEnabled_) enabled = stream.ReadBoolean();
    dayNumber_ = stream.ReadInt32();
    weekOfMonth_ = stream.ReadInt32();
    dayOfWeek_ = stream.ReadInt32();
    for (bool& enabled : monthEnabled_) enabled = stream.ReadBoolean();
    // Reading the text marks the job changed, which would date its
    // definition to now: the stored date is kept instead.
    const std::int64_t definitionVersion = definitionVersion_;
    body_->ReadFromStream(stream);
    definitionVersion_ = definitionVersion;
    lastRun_ = stream.ReadInt64();
    // From format 2.04 the stored date replaces the one kept across the reading of the text.
    if (from204) definitionVersion_ = stream.ReadCurrency();
    lockNumber_ = stream.ReadInt32();
}

void TORXJob::Validate() {
    TORXLockableConfigObject::Validate();
    // The day number counts only for monthly jobs without a week of the month, so other schedules
    // may hold any value there, 0 included.
    if (scheduleType_ == jsMonthly && weekOfMonth_ == 0 && (dayNumber_ < 1 || dayNumber_ > 31))
        RaiseInvalidDayNumber();
}

void TORXJob::Prepare() {
    TORXConfig* root = Root();
    TORXDatabaseContainer* database = root != nullptr ? root->ConfigurationDatabase() : nullptr;
    // The catalog is set on each call, not kept from an earlier one, because the database may have
    // been opened or closed since. It is null without a root or a configuration database, or while
    // that database is not open.
    body_->SetCatalog(database != nullptr ? database->Catalog() : nullptr);
    body_->Prepare();
}

void TORXJob::Unprepare() { body_->Unprepare(); }

// The lock number sets where this job's range begins, while the length depends on the lock type
// alone, so jobs meant to lock separately need different numbers.
std::int64_t TORXJob::GetLockOffset(std::uint8_t type) const {
    return GetLockRangeOffset(TORXLockObject::Job, type, lockNumber_);
}

std::int64_t TORXJob::GetLockLength(std::uint8_t type) const {
    return GetLockRangeLength(TORXLockObject::Job, type);
}

// ---- the list ---------------------------------------------------------------------------------

TORXJobs::TORXJobs(TORXConfig* root) : TORXConfigObjects(root) {}

std::unique_ptr<TORXConfigObject> TORXJobs::CreateItem() { return std::make_unique<TORXJob>(Root()); }

std::string TORXJobs::GetTypeName() const { return "job"; }

const TORXSystemTableDef* TORXJobs::GetSystemTableDef() const { return &kJobsTableDef; }

}  // namespace halvo
