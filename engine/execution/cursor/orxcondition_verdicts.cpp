/*
 * Evaluates a join condition at most once per kept combination of rows and answers repeats from a
 * byte table. Holds has SelectTable settle the table for the leading sources, then indexes it by
 * the last source's row number. A row without a key, or a number too large to index, goes straight
 * to Evaluate and stores nothing.
 */
#include "orxcondition_verdicts.h"

#include <algorithm>
#include <utility>

#include "orxcursor_value.h"
#include "orxexpr.h"
#include "orxlocal_eval.h"
#include "orxvalue.h"

namespace halvo {

TORXConditionVerdicts::TORXConditionVerdicts(TORXExprToken* condition, std::vector<TORXCursorValue*> reads)
    : condition_(condition), reads_(std::move(reads)) {
    context_.reserve(reads_.empty() ? 0 : reads_.size() - 1);
}

bool TORXConditionVerdicts::Evaluate(TORXLocalExprEvaluator& evaluator) {
    ++evaluations_;
    evaluator.EvaluateNode(condition_);
    const TORXValue& value = *condition_->Value;
    return !value.IsNull() && value.GetAsBoolean();
}

bool TORXConditionVerdicts::SelectTable() {
    const std::size_t others = reads_.size() - 1;
    // With one source the context is empty, so only the null table_ forces the first lookup.
    bool same = table_ != nullptr;
    for (std::size_t i = 0; i < others; ++i) {
        const std::int32_t key = reads_[i]->RowKey();
        if (key < 0) return false;
        if (same && context_[i] != key) same = false;
    }
    if (same) return true;
    context_.clear();
    for (std::size_t i = 0; i < others; ++i) context_.push_back(reads_[i]->RowKey());
    auto found = tables_.find(context_);
    if (found == tables_.end()) {
        // A table costs its entry besides its verdicts.
        const std::size_t entry = sizeof(std::vector<std::uint8_t>) + others * sizeof(std::int32_t) + 64;
        if (bytes_ + entry > kMaxVerdictBytes) Forget();
        bytes_ += entry;
        found = tables_.emplace(context_, std::vector<std::uint8_t>()).first;
    }
    // Map entries do not move on later inserts, so this pointer holds until Forget.
    table_ = &found->second;
    return true;
}

void TORXConditionVerdicts::Forget() {
    tables_.clear();
    bytes_ = 0;
    table_ = nullptr;
}

bool TORXConditionVerdicts::Holds(TORXLocalExprEvaluator& evaluator) {
    if (reads_.empty() || !SelectTable()) return Evaluate(evaluator);
    const std::int32_t row = reads_.back()->RowKey();
    if (row < 0) return Evaluate(evaluator);
    const auto at = static_cast<std::size_t>(row);
    if (at >= kMaxVerdictBytes) return Evaluate(evaluator);
    if (at >= table_->size()) {
        const std::size_t grown = at + 1 - table_->size();
        if (bytes_ + grown > kMaxVerdictBytes) {
            // Past the limit every table starts again.
            Forget();
            // Forget dropped the selected table, so it is made again, empty, and the growth below
            // is counted afresh.
            if (!SelectTable()) return Evaluate(evaluator);
        }
        // With 3 slots and row 7, 5 bytes are added and slots 3 to 7 start as not met.
        bytes_ += at + 1 - table_->size();
        table_->resize(at + 1, 0);
    }
    std::uint8_t& verdict = (*table_)[at];
    if (verdict == 0) verdict = Evaluate(evaluator) ? 1 : 2;
    return verdict == 1;
}

}  // namespace halvo
