// Accumulation steps of the aggregates (COUNT, LIST, MAX, MIN, SUM and the
// sum of squares behind STDDEV) in the local evaluator.
//
// Each step runs once per row of a group. The accumulator is the
// aggregate's value, which reads and writes the result row being built, so
// every accumulator is NULL before a group's first row. A NULL argument
// leaves the accumulator alone (COUNT turns a NULL accumulator into 0, so a
// group of NULLs counts 0); with DISTINCT a value already seen in the group
// is skipped. Sums are checked against their result type: an overflow is
// error 1011 for that type, never a wrapped total.
#include "orxeval_internal.h"
#include "orxlocal_eval.h"

namespace halvo {

// The evaluated argument of a step; none when the row adds nothing (a NULL
// argument, or under DISTINCT a value seen before in the group).
const TORXValue* TORXLocalExprEvaluator::AggregateArgument(TORXExprToken* node) {
    if (node->Count() == 0 || node->Item(0) == nullptr) return nullptr;
    const TORXValue& argument = Evaluated(node->Item(0));
    if (argument.IsNull()) return nullptr;
    if (node->Option == 1)
        if (auto* distinct = dynamic_cast<TORXAggregateFunctionReferenceValue*>(node->Value.get()))
            if (!distinct->AddDistinct(argument)) return nullptr;
    return &argument;
}

void TORXLocalExprEvaluator::AggregateCount(TORXExprToken* node) {
    TORXValue& accumulator = ValueOf(node);
    const bool counted = (node->Count() > 0 && IsColumnWildcard(node->Item(0))) || AggregateArgument(node) != nullptr;
    if (!counted) {
        if (accumulator.IsNull()) StoreInteger(accumulator, 0);
        return;
    }
    StoreInteger(accumulator, static_cast<__int128>(accumulator.IsNull() ? 0 : accumulator.GetAsBigInt()) + 1);
}

void TORXLocalExprEvaluator::AggregateList(TORXExprToken* node) {
    TORXValue& accumulator = ValueOf(node);
    const TORXValue* argument = AggregateArgument(node);
    if (argument == nullptr) return;
    std::string text = argument->GetAsString();
    if (accumulator.IsNull()) return accumulator.SetAsString(text);
    std::string separator = ",";
    if (node->Count() > 1 && node->Item(1) != nullptr) separator = Evaluated(node->Item(1)).GetAsString();
    accumulator.SetAsString(accumulator.GetAsString() + separator + text);
}

void TORXLocalExprEvaluator::AccumulateExtreme(TORXExprToken* node, int sign) {
    TORXValue& accumulator = ValueOf(node);
    const TORXValue* argument = AggregateArgument(node);
    if (argument == nullptr) return;
    if (accumulator.IsNull() ||
        argument->Compare(accumulator, 0, false, node->Item(0)->Collation) * sign > 0)
        accumulator.Assign(*argument);
}

void TORXLocalExprEvaluator::AggregateMax(TORXExprToken* node) { AccumulateExtreme(node, 1); }

void TORXLocalExprEvaluator::AggregateMin(TORXExprToken* node) { AccumulateExtreme(node, -1); }

void TORXLocalExprEvaluator::AggregateSum(TORXExprToken* node) {
    TORXValue& accumulator = ValueOf(node);
    const TORXValue* argument = AggregateArgument(node);
    if (argument == nullptr) return;
    AddToSum(accumulator, *argument);
}

void TORXLocalExprEvaluator::AggregateSumOfSquares(TORXExprToken* node) {
    TORXValue& accumulator = ValueOf(node);
    const TORXValue* argument = AggregateArgument(node);
    if (argument == nullptr) return;
    const std::int32_t type = argument->GetDataType();
    if (type < dtSmallInt || type > dtDecimal) return;
    const double x = argument->GetAsFloat();
    StoreFloat(accumulator, (accumulator.IsNull() ? 0.0 : accumulator.GetAsFloat()) + x * x);
}

}  // namespace halvo
