// The verdicts of a condition kept for the rows of the FROM sources it
// reads. In the nested loop of a join a source that the condition does not
// read moves on while the sources it reads stand on rows it was already
// tested on: the condition is evaluated once for each combination of the
// rows of its own sources, and answered from the kept verdict afterwards.
// A query keeps verdicts only for a condition whose value depends on
// nothing but those rows and the statement's fixed values (no clock, random
// number, new GUID or stored function, which may write what it reads).
//
// The combination is keyed by the sources' row numbers (TORXCursorValue::
// RowKey): the last source's number indexes a table of verdicts, the
// others' numbers choose the table. A source on no row (key -1) gives no
// key: the condition is then evaluated and nothing is kept. The tables
// together hold at most kMaxVerdictBytes; past it they are emptied and
// filled again.
//
// Ownership: the verdicts are the query's, made for one build and freed
// when its filters go; the condition and the source values are not owned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace halvo {

class TORXCursorValue;
class TORXExprToken;
class TORXLocalExprEvaluator;

class TORXConditionVerdicts {
public:
    static constexpr std::size_t kMaxVerdictBytes = 64u << 20;

    // reads: the values of the sources the condition reads, at least one,
    // the one whose rows change most often (the one joined last) last.
    TORXConditionVerdicts(TORXExprToken* condition, std::vector<TORXCursorValue*> reads);

    TORXExprToken* Condition() const { return condition_; }
    // Whether the condition is TRUE for the current rows of its sources (a
    // NULL fails).
    bool Holds(TORXLocalExprEvaluator& evaluator);
    // How many times the condition was evaluated.
    std::int64_t Evaluations() const { return evaluations_; }

private:
    bool Evaluate(TORXLocalExprEvaluator& evaluator);
    // The table of the current rows of every source but the last; false
    // when one of them is on no row.
    bool SelectTable();
    void Forget();

    TORXExprToken* condition_;
    std::vector<TORXCursorValue*> reads_;
    // Per combination of the other sources' rows, one byte per row number of
    // the last source: 0 not met yet, 1 TRUE, 2 anything else.
    std::map<std::vector<std::int32_t>, std::vector<std::uint8_t>> tables_;
    std::vector<std::int32_t> context_;
    std::vector<std::uint8_t>* table_ = nullptr;
    std::size_t bytes_ = 0;
    std::int64_t evaluations_ = 0;
};

}  // namespace halvo
