// The executor base: plan lines, the shared plan pieces and the base
// execution step.
#include "orxexecmgr.h"

#include <chrono>

#include "orxconfig_catalog.h"
#include "orxdbservices.h"
#include "orxsessionservices.h"
#include "orxstring_collate.h"
#include "orxstring_text.h"
#include "orxtablefile.h"
#include "orxtypefunc.h"

namespace halvo {

namespace {

constexpr std::size_t kPlanInitialRoom = 2048;
constexpr std::int32_t kStatementParameters = 0;

// Readings come from the steady clock, so a change to the system time can't distort a measured
// duration. Its starting point is arbitrary: only the difference between two readings means
// anything.
std::int64_t MonotonicMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TORXExecutionManager::TORXExecutionManager(TORXLocalExprEvaluator& evaluator, TORXExprToken* statement)
    : evaluator_(evaluator), statement_(statement), clock_(MonotonicMilliseconds) {
    // Only the database is taken over from the evaluator's current context. Without a current
    // context nothing is set here, and GetCatalog answers none for as long as the context has no
    // database.
    if (TORXEvaluatorContext* current = evaluator.Context()) context_.SetDatabase(current->CurrentDatabase);
}

TORXExecutionManager::~TORXExecutionManager() = default;

void TORXExecutionManager::AddPlanLine(const std::string& text, bool wrap) {
    if (plan_.capacity() == 0) plan_.reserve(kPlanInitialRoom);
    // The break goes before a line rather than after it, so the plan text doesn't end in a
    // dangling CR LF.
    if (!plan_.empty()) plan_ += "\r\n";
    if (wrap) plan_ += WrapText(text, "\r\n", " ,", false, kPlanWidth);
    else plan_ += text;
}

void TORXExecutionManager::EvaluateParameters() {
    // The parameter list is item 0 of the statement, so a statement without items has nothing to
    // bind.
    if (statement_ == nullptr || statement_->Count() <= kStatementParameters) return;
    TORXExprToken* parameters = statement_->Item(kStatementParameters);
    if (parameters == nullptr) return;
    for (std::int32_t i = 0; i < parameters->Count(); ++i)
        if (parameters->Item(i) != nullptr) evaluator_.EvaluateNode(parameters->Item(i));
}

bool TORXExecutionManager::Execute() {
    // Both figures are reset before the parameters are evaluated, so an error raised there can't
    // leave the previous run's rows and time on show.
    rows_ = 0;
    executionTime_ = -1;
    EvaluateParameters();
    return false;
}

TORXCatalog* TORXExecutionManager::GetCatalog() const {
    return context_.database != nullptr ? &context_.database->Catalog() : nullptr;
}

void TORXExecutionManager::AddPlanHeading(const std::string& heading, std::int32_t count) {
    AddPlanLine(heading);
    AddRuleLine('-', count);
    AddPlanLine("");
}

void TORXExecutionManager::AddPlanFooter(bool aborted) {
    const std::string rows = IntegerToText(rows_);
    // An untimed execution (-1) is shown as 0 seconds; 1250 ms becomes 1.25.
    const std::string seconds = DoubleToText(static_cast<double>(executionTime_ < 0 ? 0 : executionTime_) / 1000.0);
    AddRuleLine('=');
    AddPlanLine(aborted ? "The execution was aborted, " + rows + " row(s) returned in " + seconds + " secs"
                        : rows + " row(s) returned in " + seconds + " secs");
    AddRuleLine('=');
    AddPlanLine("");
}

TORXSessionServices* ContextSession(const TORXEvaluatorContext* context) {
    return context != nullptr && context->database != nullptr ? &context->database->Session() : nullptr;
}

void BindSessionCallbacks(TORXEvaluatorContext& context, TORXSessionServices& session) {
    // The callbacks hold the session by reference, so it must outlive the context or the callbacks
    // must be replaced first.
    context.OnProgress = [&session](std::int32_t percent, bool& proceed) { proceed = session.ForceProgress(percent); };
    context.OnStatusMessage = [&session](const std::string& text, bool force) { session.StatusMessage(text, force); };
    context.OnLogMessage = [&session](const std::string& text) { session.LogMessage(text); };
}

std::string HitRatioText(std::int64_t hits, std::int64_t misses) {
    // The sum is taken in 128 bits because two large 64-bit counters could overflow when added, as
    // could the multiplication by 200 below.
    const __int128 total = static_cast<__int128>(hits) + misses;
    // This also keeps the division below from dividing by zero.
    if (total <= 0) return "0";
    // Hundredths rounded half up, written as an exact decimal (scaled by
    // 10,000).
    const __int128 hundredths = (static_cast<__int128>(hits) * 200 + total) / (2 * total);
    // With 1 hit and 7 misses the total is 8 and hundredths is (200 + 8) / 16 = 13; times 100 that
    // is 1300, which at a scale of 10,000 reads 0.13.
    return CurrencyToText(static_cast<std::int64_t>(hundredths * 100));
}

void TORXExecutionManager::AddFileStatistics(const TORXTableFileManager& file) {
    const TORXCacheStatistics& stats = file.Statistics();
    const std::int64_t blockSize = file.GetBlockSize();
    AddPlanParagraph(CapitalizeWords(file.GetBlockKindName()) + " buffer manager");
    // Capacity and buffer count are numbers of blocks, so each is multiplied by the block size.
    AddPlanParagraph("Max buffer size: " + std::to_string(file.GetCacheCapacity() * blockSize) +
                     " Buffer size: " + std::to_string(blockSize * file.BufferCount()));
    AddPlanParagraph("Hits: " + std::to_string(stats.Hits) + "   Misses: " + std::to_string(stats.Misses) +
                     "   Hit ratio: " + HitRatioText(stats.Hits, stats.Misses));
    AddPlanParagraph("Reads: " + std::to_string(stats.Reads) + "   Bytes read: " + std::to_string(stats.BytesRead));
    AddPlanParagraph("Writes: " + std::to_string(stats.Writes) +
                     "   Bytes written: " + std::to_string(stats.BytesWritten));
}

}  // namespace halvo
