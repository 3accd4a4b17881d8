/*
 * Flattens a prepared boolean expression tree into a list of steps and answers that list against
 * rows with true, false or unknown. Compile drives Add, which appends children before their parent
 * and links them by index in steps_. Test starts at root_, Boolean descends through the
 * connectives to the comparisons, and Integer computes the operands of those. Constant steps
 * borrow pointers to values owned by the tree's nodes, so the condition is usable only as long as
 * those values live. Testing leaves the steps unchanged.
 */
#include "orxinteger_condition.h"

#include "orxconsts.h"
#include "orxlocal_values.h"

namespace halvo {

namespace {

bool IsIntegerType(std::int32_t type) { return type == dtSmallInt || type == dtInteger || type == dtBigInt; }

bool IsComparison(std::uint8_t code) {
    return code == opEqual || code == opNotEqual || code == opLess || code == opLessOrEqual || code == opGreater ||
           code == opGreaterOrEqual;
}

}  // namespace

std::unique_ptr<TORXIntegerCondition> TORXIntegerCondition::Compile(const TORXExprToken* root) {
    auto condition = std::unique_ptr<TORXIntegerCondition>(new TORXIntegerCondition());
    // The root has to be boolean: a bare integer column or constant as the whole condition makes
    // Add give -1 and Compile give null.
    condition->root_ = condition->Add(root, true);
    if (condition->root_ < 0) return nullptr;
    return condition;
}

// The step of node, or -1 when the node is not one this condition takes.
std::int32_t TORXIntegerCondition::Add(const TORXExprToken* node, bool boolean) {
    // Checked before anything else, because the branches below read node->Value without testing it
    // again.
    if (node == nullptr || !node->Value) return -1;
    TStep step{};
    if (boolean) {
        if (node->Kind == tkUnaryOperator && node->Code == opNot) {
            step.Kind = kNot;
            step.Left = Add(node->Left(), true);
            if (step.Left < 0) return -1;
        } else if (node->Kind == tkBinaryOperator && (node->Code == opAnd || node->Code == opOr)) {
            step.Kind = node->Code == opAnd ? kAnd : kOr;
            step.Left = Add(node->Left(), true);
            step.Right = Add(node->Right(), true);
            // Both sides are added before the check, so a refused side can leave the other side's
            // steps behind. That does no harm: the -1 travels up to Compile, which drops the whole
            // condition.
            if (step.Left < 0 || step.Right < 0) return -1;
        } else if (node->Kind == tkBinaryOperator && IsComparison(node->Code)) {
            step.Kind = kCompare;
            step.Code = node->Code;
            step.Left = Add(node->Left(), false);
            step.Right = Add(node->Right(), false);
            if (step.Left < 0 || step.Right < 0) return -1;
        } else {
            return -1;
        }
    } else if (node->Kind == tkColumnReference) {
        // Only a column read from the row being tested.
        if (dynamic_cast<const TORXColumnReferenceValue*>(node->Value.get()) == nullptr || node->Ordinal < 0 ||
            !IsIntegerType(node->DataType))
            return -1;
        step.Kind = kColumn;
        step.Column = node->Ordinal;
        step.Type = node->DataType;
    } else if (node->Kind == tkConstant) {
        if (!IsIntegerType(node->Value->GetDataType())) return -1;
        step.Kind = kConstant;
        // Borrowed from the node. The number itself is read at each test, not copied here.
        step.Value = node->Value.get();
        step.Type = node->Value->GetDataType();
    } else if (node->Kind == tkBinaryOperator &&
               (node->Code == opAdd || node->Code == opSubtract || node->Code == opMultiply)) {
        // The result is stored in the node's own value: Integer or BigInt.
        const std::int32_t type = node->Value->GetDataType();
        if (type != dtInteger && type != dtBigInt) return -1;
        step.Kind = kArithmetic;
        step.Code = node->Code;
        step.Type = type;
        step.Left = Add(node->Left(), false);
        step.Right = Add(node->Right(), false);
        if (step.Left < 0 || step.Right < 0) return -1;
    } else {
        return -1;
    }
    // The children are already in the list, so Left and Right are lower than the step's own index.
    // For c > 5 the column is step 0, the constant step 1, and the comparison step 2 with Left 0
    // and Right 1.
    steps_.push_back(step);
    return static_cast<std::int32_t>(steps_.size()) - 1;
}

// Writes value only when it returns true; after false the caller must not use it.
bool TORXIntegerCondition::Integer(std::int32_t index, const TORXValues& row, std::int64_t& value) const {
    const TStep& step = steps_[static_cast<std::size_t>(index)];
    switch (step.Kind) {
        case kColumn: {
            if (step.Column >= row.GetCount()) return false;
            const TORXValue* v = row.GetValue(step.Column);
            // The type check also protects the raw read below, which picks its getter by step.Type
            // and not by the value's own type.
            if (v == nullptr || v->GetNullFlag() || v->GetDataType() != step.Type) return false;
            value = step.Type == dtInteger ? v->GetRawInteger()
                    : step.Type == dtBigInt ? v->GetRawBigInt()
                                            : v->GetRawSmallInt();
            return true;
        }
        case kConstant: {
            const TORXValue& v = *step.Value;
            if (v.GetNullFlag() || v.GetDataType() != step.Type) return false;
            value = step.Type == dtInteger ? v.GetRawInteger()
                    : step.Type == dtBigInt ? v.GetRawBigInt()
                                            : v.GetRawSmallInt();
            return true;
        }
        case kArithmetic: {
            std::int64_t a = 0, b = 0;
            if (!Integer(step.Left, row, a) || !Integer(step.Right, row, b)) return false;
            // 128 bits hold the exact sum, difference or product of two 64-bit operands, so the
            // range is tested on the true result. In an Integer node, 2000000000 + 2000000000
            // gives 4000000000, above 2147483647, and the operand is unknown. Every arithmetic
            // step tests its own range, so (2147483647 + 1) - 1 is already unknown at the inner
            // sum when that node is Integer.
            __int128 result = 0;
            switch (step.Code) {
                case opAdd: result = static_cast<__int128>(a) + b; break;
                case opSubtract: result = static_cast<__int128>(a) - b; break;
                default: result = static_cast<__int128>(a) * b; break;
            }
            const __int128 low = step.Type == dtInteger ? INT32_MIN : INT64_MIN;
            const __int128 high = step.Type == dtInteger ? INT32_MAX : INT64_MAX;
            if (result < low || result > high) return false;
            value = static_cast<std::int64_t>(result);
            return true;
        }
        default: return false;
    }
}

TORXIntegerCondition::TAnswer TORXIntegerCondition::Boolean(std::int32_t index, const TORXValues& row) const {
    const TStep& step = steps_[static_cast<std::size_t>(index)];
    switch (step.Kind) {
        case kNot: {
            const TAnswer a = Boolean(step.Left, row);
            return a == aUnknown ? aUnknown : (a == aTrue ? aFalse : aTrue);
        }
        case kAnd:
        case kOr: {
            // The right side is not looked at when the left decides, as the
            // evaluator does not evaluate it.
            const TAnswer left = Boolean(step.Left, row);
            // Unknown on the left ends the test even where the right side could decide: unknown
            // AND false gives unknown.
            if (left == aUnknown) return aUnknown;
            // One test serves both operators. AND with a false left compares true with true and
            // returns false; OR with a true left compares false with false and returns true.
            // Otherwise the right side's answer is the result.
            if ((left == aFalse) == (step.Kind == kAnd)) return left;
            return Boolean(step.Right, row);
        }
        case kCompare: {
            // Integers of any two of the three types compare by their
            // numbers, as the values' own comparison does.
            std::int64_t a = 0, b = 0;
            if (!Integer(step.Left, row, a) || !Integer(step.Right, row, b)) return aUnknown;
            bool result = false;
            switch (step.Code) {
                case opEqual: result = a == b; break;
                case opNotEqual: result = a != b; break;
                case opLess: result = a < b; break;
                case opLessOrEqual: result = a <= b; break;
                case opGreater: result = a > b; break;
                default: result = a >= b; break;
            }
            return result ? aTrue : aFalse;
        }
        default: return aUnknown;
    }
}

TORXIntegerCondition::TAnswer TORXIntegerCondition::Test(const TORXValues& row) const { return Boolean(root_, row); }

}  // namespace halvo
