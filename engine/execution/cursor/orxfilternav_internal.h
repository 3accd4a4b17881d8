// Condition helpers shared by the filter's units: the filter table and row
// scans (orxfilternav.cpp), the index walks (orxfilternav_index.cpp), the
// walks of complemented conditions (orxfilternav_complement.cpp) and the
// evaluation of a whole condition (orxfilternav_eval.cpp).
#pragma once

#include <optional>
#include <string>

#include "orxcommon_sparse.h"
#include "orxerror.h"
#include "orxexpr.h"
#include "orxfilternav.h"
#include "orxlocal_eval.h"
#include "orxstring.h"

namespace halvo::filternav_detail {

[[noreturn]] inline void RaiseTooManyRestarts() {
    RaiseEngineError(errc::Filter, FormatEngineMessage("A filter error occurred (%s)",
                                                       {"The table changed too often while it was being read"}));
}

inline bool IsTrue(const TORXExprToken* node) {
    return node->Value != nullptr && !node->Value->IsNull() && node->Value->GetAsBoolean();
}

inline bool IsAnd(const TORXExprToken* node) { return node->Kind == tkBinaryOperator && node->Code == opAnd; }
inline bool IsOr(const TORXExprToken* node) { return node->Kind == tkBinaryOperator && node->Code == opOr; }

inline bool IsComparisonNode(const TORXExprToken* node) {
    return node->Kind == tkBinaryOperator && IsComparisonCode(node->Code);
}

// The column operand of a condition node and its collation and case option.
inline const TORXExprToken* ColumnOf(const TORXExprToken* node) {
    if (node->Kind == tkBinaryOperator) return node->Left();
    if (node->Kind == tkPredicate || node->Kind == tkFunctionCall) return node->Count() > 0 ? node->Item(0) : nullptr;
    return nullptr;
}

inline bool CaseInsensitiveColumn(const TORXExprToken* node) {
    const TORXExprToken* column = ColumnOf(node);
    return column != nullptr && column->IsCaseInsensitive();
}

inline std::optional<char> EscapeOf(const TORXExprToken* node) {
    if (node->Count() > 2 && node->Item(2) != nullptr && node->Item(2)->Value != nullptr &&
        !node->Item(2)->Value->IsNull()) {
        const std::string text = node->Item(2)->Value->GetAsString();
        if (!text.empty()) return text.front();
    }
    return std::nullopt;
}

// Evaluates the node in the table's context with no current row.
class NoRowScope {
public:
    explicit NoRowScope(TORXFilterTable& table)
        : guard_(*table.Evaluator, table.Context), context_(table.Context), saved_(table.Context->RowValues) {
        context_->RowValues = nullptr;
    }
    ~NoRowScope() { context_->RowValues = saved_; }

private:
    TORXContextGuard guard_;
    TORXEvaluatorContext* context_;
    TORXRowValues* saved_;
};

// The seed of a seeded evaluation, kept so that a result computed from the
// whole table can be cut back to it.
class SeedCopy {
public:
    SeedCopy(const TORXSparseBitmap& bitmap, std::int32_t mode) : seeded_(mode == kFilterSeeded) {
        if (seeded_) seed_.Assign(bitmap);
    }
    void CutBack(TORXSparseBitmap& bitmap) const {
        if (seeded_) bitmap.Intersect(seed_);
    }

private:
    bool seeded_;
    TORXSparseBitmap seed_{true, 0};
};

}  // namespace halvo::filternav_detail
