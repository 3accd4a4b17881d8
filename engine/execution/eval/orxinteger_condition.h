// A condition over integer columns tested on a row without the evaluator:
// comparisons (=, <>, <, <=, >, >=) of integer columns, integer constants
// and their sums, differences and products, joined by AND, OR and NOT.
// A row scan tests each row with it instead of evaluating the tree node by
// node (a virtual call and a boxed value per node).
//
// It answers only where its answer is the evaluator's: a NULL operand, an
// operand of another type than the tree was prepared with, or a result
// outside its node's type make it answer "unknown", and the caller
// evaluates that row through the tree (which gives the NULL, the conversion
// or the error as always).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "orxexpr.h"
#include "orxvalue.h"

namespace halvo {

class TORXIntegerCondition {
public:
    enum TAnswer : std::int8_t { aUnknown = -1, aFalse = 0, aTrue = 1 };

    // The condition of a prepared tree (every node has its value), or null
    // when the tree holds anything else.
    static std::unique_ptr<TORXIntegerCondition> Compile(const TORXExprToken* root);

    // The condition on a row whose column i is row.GetValue(i) (the plain
    // column references' ordinals).
    TAnswer Test(const TORXValues& row) const;

private:
    enum TKind : std::uint8_t { kColumn, kConstant, kArithmetic, kCompare, kAnd, kOr, kNot };
    struct TStep {
        TKind Kind;
        std::uint8_t Code = 0;        // operator code
        std::int32_t Type = 0;        // the integer type of an operand step
        std::int32_t Column = -1;     // kColumn
        const TORXValue* Value = nullptr;  // kConstant
        std::int32_t Left = -1, Right = -1;
    };

    std::int32_t Add(const TORXExprToken* node, bool boolean);
    // An integer operand: false when unknown.
    bool Integer(std::int32_t step, const TORXValues& row, std::int64_t& value) const;
    TAnswer Boolean(std::int32_t step, const TORXValues& row) const;

    std::vector<TStep> steps_;
    std::int32_t root_ = -1;
};

}  // namespace halvo
