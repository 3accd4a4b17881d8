// The nesting and throttling rules of the progress reporter.
#include "orxprogress.h"

namespace halvo {

TORXProgressInfo& TORXProgress::Info() {
    if (!info_) info_ = CreateInfo();
    return *info_;
}

std::unique_ptr<TORXProgressInfo> TORXProgress::CreateInfo() {
    return std::make_unique<TORXProgressInfo>();
}

void TORXProgress::BeginProgress() {
    ++level_;
    if (level_ != 1) return;
    startTick_ = GetTickCount();
    lastReportTick_ = startTick_;
    endTick_ = 0;
    Info().Reset();
    Report();
}

bool TORXProgress::UpdateProgress() {
    if (level_ != 1) return true;
    currentTick_ = GetTickCount();
    if (GetElapsedTicks(lastReportTick_, currentTick_) < reportInterval_) return true;
    const bool proceed = Report();
    // Uses the tick taken before Report, so time spent in the listener counts toward the next
    // interval.
    lastReportTick_ = currentTick_;
    return proceed;
}

// Leaves lastReportTick_ alone, so a forced report does not put off the next regular one.
bool TORXProgress::ForceProgress() {
    if (level_ != 1) return true;
    return Report();
}

void TORXProgress::EndProgress() {
    // An unmatched call must not take the level below 0: from -1 the next BeginProgress would
    // reach 0, not 1, and report nothing.
    if (level_ <= 0) return;
    --level_;
    if (level_ != 0) return;
    endTick_ = GetTickCount();
    Info().Complete();
    Report();
}

void TORXProgress::StatusMessage(const std::string& text, bool force) {
    // Outside an operation messages pass without force.
    if (level_ == 0 || (force && level_ == 1)) DoStatusMessage(text);
}

void TORXProgress::LogMessage(const std::string& text) {
    DoLogMessage(text);
}

std::int32_t TORXProgress::GetElapsedTime() {
    if (level_ > 0 || endTick_ == 0) return 0;
    return GetElapsedTicks(startTick_, endTick_);
}

}  // namespace halvo
