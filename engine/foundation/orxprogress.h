// Progress reporting of long operations. A reporter counts how deeply
// operations nest and lets only the outermost one report: its start (0 %)
// and its end (100 %) always, and its steps at most once per report
// interval. Status messages are dropped inside nested operations unless
// forced at the outermost level. The reporter does not know its clock or its
// listener: a subclass supplies the tick counter and the report, status and
// log calls (a session binds it to its hooks; the client/server layer to its
// transfer events, with a payload of its own).
//
// Ownership: the reporter owns its payload, made once by CreateInfo. A
// reporter is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace halvo {

// What a report carries: how far the operation is, 0 to 100 percent.
class TORXProgressInfo {
public:
    virtual ~TORXProgressInfo() = default;
    virtual void Reset() { PercentDone = 0; }
    virtual void Complete() { PercentDone = 100; }

    std::int32_t PercentDone = 0;
};

class TORXProgress {
public:
    static constexpr std::int32_t DefaultReportInterval = 1000;

    TORXProgress() = default;
    virtual ~TORXProgress() = default;
    TORXProgress(const TORXProgress&) = delete;
    TORXProgress& operator=(const TORXProgress&) = delete;

    // The payload, made on first use through CreateInfo.
    TORXProgressInfo& Info();

    std::int32_t ReportInterval() const { return reportInterval_; }
    void SetReportInterval(std::int32_t ms) { reportInterval_ = ms; }
    std::int32_t NestingLevel() const { return level_; }
    std::int32_t StartTick() const { return startTick_; }
    std::int32_t LastReportTick() const { return lastReportTick_; }
    std::int32_t CurrentTick() const { return currentTick_; }
    std::int32_t EndTick() const { return endTick_; }

    // Enters an operation; the outermost one resets the payload and reports.
    virtual void BeginProgress();
    // At the outermost level reports when the interval has passed since the
    // last report and gives the listener's answer; otherwise true. False
    // asks the operation to stop.
    virtual bool UpdateProgress();
    // Reports at once at the outermost level; elsewhere true.
    virtual bool ForceProgress();
    // Leaves an operation; leaving the outermost one completes the payload
    // and reports 100 %. Nothing happens when no operation runs.
    virtual void EndProgress();
    virtual void StatusMessage(const std::string& text, bool force);
    virtual void LogMessage(const std::string& text);

    // The duration of the last finished outermost operation in ms; 0 while
    // one runs or before any has finished.
    std::int32_t GetElapsedTime();

protected:
    virtual std::unique_ptr<TORXProgressInfo> CreateInfo();
    virtual std::int32_t GetTickCount() = 0;
    virtual std::int32_t GetElapsedTicks(std::int32_t from, std::int32_t to) = 0;
    virtual bool Report() = 0;
    virtual void DoStatusMessage(const std::string& text) = 0;
    virtual void DoLogMessage(const std::string& text) = 0;

private:
    std::int32_t reportInterval_ = DefaultReportInterval;
    std::int32_t level_ = 0;
    std::int32_t startTick_ = 0;
    std::int32_t lastReportTick_ = 0;
    std::int32_t currentTick_ = 0;
    std::int32_t endTick_ = 0;
    std::unique_ptr<TORXProgressInfo> info_;
};

}  // namespace halvo
