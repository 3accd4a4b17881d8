// Runtime values of the local evaluator: the value objects that syntax-tree
// nodes declaring or naming something outside the node receive when a tree
// is prepared.
//
// Declarations (variables, arrays, routine and dynamic parameters, row
// constructors) own their data. References own nothing: every read and
// write goes to the value of the node they are bound to (the validater's
// Binding), or to a row that the evaluation context holds. A reference looks
// its target up on every access, so a declaration whose value was pushed
// aside and replaced (a recursive call's fresh variables) is seen at once;
// a target node without a value (released, or popped) raises a plain
// runtime error instead of reading freed memory.
//
// Ownership: values belong to their nodes (TORXExprToken::Value) and are
// freed with them or by TORXLocalExprEvaluator::PopValue. An aggregate's
// distinct sets belong to its reference value. An array owns its elements,
// created on first access only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orxparam.h"
#include "orxvalue.h"

namespace halvo {

class TORXExprToken;
class TORXLocalExprEvaluator;
class TORXRowValues;

// What a FROM source's value (a cursor value) offers column references: the
// row values of its current row, none while it has no row.
class TORXRowSourceValue {
public:
    virtual ~TORXRowSourceValue() = default;
    virtual TORXRowValues* CurrentRowValues() const = 0;
};

// What a sub-query's value offers row constructors: the result columns of
// its current row.
class TORXQueryRowSource {
public:
    virtual ~TORXQueryRowSource() = default;
    virtual std::int32_t ResultColumnCount() const = 0;
    virtual TORXValue& ResultColumn(std::int32_t index) const = 0;
};

// The node's value, or a plain runtime error naming the node when it has
// none (its value was released or popped).
TORXValue& BoundNodeValue(const TORXExprToken* node);
// The node a reference is bound to; a plain runtime error when unbound.
TORXExprToken* BoundNode(const TORXExprToken* reference);

// ---------------------------------------------------------------------------
// Declarations.

// A variable: enforces its declared length, and names itself in the errors
// of conversions and range checks.
class TORXVariableValue : public TORXContainedValue {
public:
    explicit TORXVariableValue(TORXExprToken* node);

    TORXExprToken* Node() const { return node_; }
    bool ChecksDeclaredLength() const override { return true; }
    // A text too long for the variable (the storing flag set, the text
    // given) raises the general value error naming the text; every other
    // truncation, conversion and range error is error 1011 naming the
    // variable.
    [[noreturn]] void RaiseTruncationError(const std::string& text, bool storing) const override;
    [[noreturn]] void RaiseOutOfRangeError(const std::string& text, bool storing) const override;
    [[noreturn]] void RaiseConversionError(const std::string& text, bool storing) const override;

private:
    [[noreturn]] void RaiseVariableError(const std::string& reason) const;

    TORXExprToken* node_;
};

// Routine and dynamic parameters: the declaring node's name, and the mode
// from its sub-kind (IN 1, OUT 2, INOUT 3, a function's RESULT 4, else 0).
class TORXRoutineParamValue : public TORXParamValue {
public:
    explicit TORXRoutineParamValue(TORXExprToken* node);
    TORXExprToken* Node() const { return node_; }

private:
    TORXExprToken* node_;
};

class TORXDynamicParamValue : public TORXRoutineParamValue {
public:
    using TORXRoutineParamValue::TORXRoutineParamValue;
};

// The elements of an array. The list holds the elements that have been
// created, each a TORXVariableValue of the declaring node; a declared count
// costs nothing until elements are used. The base list's own slots stay
// empty: elements are reached through Element and Find only.
class TORXArrayValues : public TORXValues {
public:
    TORXArrayValues(TORXExprToken* node, std::int32_t count);

    TORXValue* CreateValue(std::int32_t index) override;
    bool OwnsValues() const override { return true; }
    // Sets the element count; elements beyond it are freed.
    void SetCount(std::int32_t count) override;

    std::int32_t ElementCount() const { return elementCount_; }
    // The element at index (1 to the count), created when missing; the
    // caller checks the range.
    TORXValue& Element(std::int32_t index);
    // The element at index when it was created, else none.
    TORXValue* Find(std::int32_t index) const;
    // The highest index whose element exists; 0 when none.
    std::int32_t HighestCreated() const;
    const std::map<std::int32_t, std::unique_ptr<TORXValue>>& Created() const { return elements_; }

private:
    TORXExprToken* node_;
    std::int32_t elementCount_ = 0;
    std::map<std::int32_t, std::unique_ptr<TORXValue>> elements_;
};

class TORXArrayValuesValue : public TORXContainedValue {
public:
    // A negative count raises the index error with it.
    TORXArrayValuesValue(TORXExprToken* node, std::int32_t count);

    TORXExprToken* Node() const { return node_; }
    TORXArrayValues& Elements() { return elements_; }
    // The declared element count (from the declaration's size expression);
    // a negative count raises the index error with that count.
    void SetElementCount(std::int64_t count);

    // From another array: the count becomes the source's and each element the
    // source has is copied (created here when missing); others are kept.
    // From any other value: every element up to the count is set to it.
    void Assign(const TORXValue& source) override;
    bool ChecksDeclaredLength() const override { return true; }
    // Error 1011 "... array <name> (The value <index> is out of the range of
    // permissible index values)".
    [[noreturn]] virtual void RaiseIndexError(std::int64_t index) const;

    // Index counts from 1; outside 1 to the count raises the index error.
    TORXValue& GetElement(std::int64_t index);
    std::int32_t GetCardinality() const { return elements_.HighestCreated(); }

private:
    TORXExprToken* node_;
    TORXArrayValues elements_;
};

// A row constructor (a, b, ...): its components are the values of the
// node's items.
class TORXRowValueValue : public TORXContainedValue {
public:
    explicit TORXRowValueValue(TORXExprToken* node);

    TORXExprToken* Node() const { return node_; }
    std::int32_t ComponentCount() const;
    TORXValue& Component(std::int32_t index) const;

    // Clears every component.
    void ClearData() override;
    // From a row value component by component; from a sub-query value the
    // result columns of its current row; anything else changes nothing.
    void Assign(const TORXValue& source) override;
    // Component by component in order (under the row node's collation, or
    // the query value's); the first difference decides. A row without
    // components, or another kind of value, compares as less.
    int Compare(const TORXValue& other, std::int32_t partial_length, bool case_insensitive,
                std::int32_t collation) const override;

private:
    TORXExprToken* node_;
};

// ---------------------------------------------------------------------------
// References.

// The common part of the references: the evaluator and the referencing node.
class TORXLocalReferenceValue : public TORXReferenceValue {
public:
    TORXLocalReferenceValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* node);
    TORXExprToken* Node() const { return node_; }

    // Assignment and comparison are the referenced value's own (an array's,
    // a row constructor's), not a copy through the raw accessors.
    void Assign(const TORXValue& source) override;
    int Compare(const TORXValue& other, std::int32_t partial_length, bool case_insensitive,
                std::int32_t collation) const override;

protected:
    // Takes type, subtype and scale of the value, the collation of the
    // referencing node.
    void TakeTypeOf(const TORXValue& value);
    // Takes all five from the node.
    void TakeTypeOf(const TORXExprToken& node);

    TORXLocalExprEvaluator& evaluator_;
    TORXExprToken* node_;
};

// A reference to the declaring node's value (variables, arrays, cursors,
// statements).
class TORXDeclarationReferenceValue : public TORXLocalReferenceValue {
public:
    TORXDeclarationReferenceValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* node,
                                  bool collationFromBinding);
    TORXValue& GetReferencedValue() const override;
};

// Routine and dynamic parameter references share their layout.
class TORXParamReferenceValue : public TORXLocalReferenceValue {
public:
    TORXParamReferenceValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* node);
    TORXValue& GetReferencedValue() const override;
    // The bound parameter's mode.
    std::int32_t GetParamMode() const;
};

class TORXRoutineParamReferenceValue : public TORXParamReferenceValue {
public:
    using TORXParamReferenceValue::TORXParamReferenceValue;
};

class TORXDynamicParamReferenceValue : public TORXParamReferenceValue {
public:
    using TORXParamReferenceValue::TORXParamReferenceValue;
    // Takes type, subtype and scale again from the bound parameter (its type
    // may have been set after binding).
    void RefreshType();
};

class TORXVariableReferenceValue : public TORXDeclarationReferenceValue {
public:
    TORXVariableReferenceValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* node)
        : TORXDeclarationReferenceValue(evaluator, node, false) {}
};

class TORXArrayValuesReferenceValue : public TORXDeclarationReferenceValue {
public:
    TORXArrayValuesReferenceValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* node)
        : TORXDeclarationReferenceValue(evaluator, node, false) {}
    std::int32_t GetCardinality() const;
};

// A cursor name: a cursor declared in a body names the value of the
// statement it is declared for (which holds the open cursor); any other
// binding names its own node's value.
class TORXCursorReferenceValue : public TORXDeclarationReferenceValue {
public:
    TORXCursorReferenceValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* node)
        : TORXDeclarationReferenceValue(evaluator, node, true) {}
    TORXValue& GetReferencedValue() const override;
};

class TORXStatementReferenceValue : public TORXDeclarationReferenceValue {
public:
    TORXStatementReferenceValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* node)
        : TORXDeclarationReferenceValue(evaluator, node, true) {}
};

// name[index]: the element the index expression selects.
class TORXArrayElementReferenceValue : public TORXLocalReferenceValue {
public:
    TORXArrayElementReferenceValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* node);
    TORXValue& GetReferencedValue() const override;
    TORXExprToken* IndexNode() const { return index_; }

private:
    TORXExprToken* index_;
};

// A select-list item: the context's SelectValues at the item's position
// plus one, or, while its query's build runs (the reference is inside a
// sub-query of it), that build's result row.
class TORXSelectColumnReferenceValue : public TORXLocalReferenceValue {
public:
    TORXSelectColumnReferenceValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* node);
    TORXValue& GetReferencedValue() const override;

private:
    const TORXExprToken* query_;  // the query whose select list holds the item
};

// An aggregate call: its accumulator is the context's SelectValues at the
// position of its select item plus one; with DISTINCT it keeps the values
// it has seen.
class TORXAggregateFunctionReferenceValue : public TORXLocalReferenceValue {
public:
    // Distinct sets grow in steps of this many entries.
    static constexpr std::int32_t kDistinctStep = 256;

    TORXAggregateFunctionReferenceValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* node);
    ~TORXAggregateFunctionReferenceValue() override;
    TORXValue& GetReferencedValue() const override;

    // True when the value was not yet in the distinct set (a copy of it is
    // then added), false when it was. In a grouped build each group of the
    // context has its own set; otherwise the one set starts again when the
    // accumulator is NULL (a new group has begun).
    bool AddDistinct(const TORXValue& value);
    // Frees every distinct set (the end of a build).
    void ClearDistinct();
    std::int32_t SelectPosition() const { return position_; }
    // Entries and capacity of the set the next value would go to.
    std::int32_t DistinctCount() const;
    std::int32_t DistinctCapacity() const;

private:
    // A sorted set of owned values.
    struct TDistinctSet {
        std::vector<std::unique_ptr<TORXValue>> Values;
        void Clear();
    };
    TDistinctSet& CurrentSet() const;

    std::int32_t position_;
    mutable TDistinctSet ungrouped_;
    mutable std::map<std::string, TDistinctSet> groups_;
};

// A column: of the context's RowValues (plain references while they are
// set), of the bound source's current row (plain and outer references), or
// of the row attached to the bound row variable (OldRow, NewRow).
class TORXColumnReferenceValue : public TORXLocalReferenceValue {
public:
    TORXColumnReferenceValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* node);
    TORXValue& GetReferencedValue() const override;
    // The readers an evaluation uses for every row go to the column without
    // a second dispatch.
    bool GetNullFlag() const override;
    std::string_view GetRawStringBuffer() const override;
    bool GetRawBoolean() const override;
    std::int16_t GetRawSmallInt() const override;
    std::int32_t GetRawInteger() const override;
    std::int64_t GetRawBigInt() const override;
    std::int64_t GetRawDecimal() const override;
    double GetRawFloat() const override;
    // Error 1011 "... row <name> (The row value cannot be referenced in an
    // INSERT|UPDATE|DELETE operation)".
    [[noreturn]] virtual void RaiseRowNotAvailable(const std::string& name) const;

private:
    // The column read: of the context's row for a plain reference while one
    // is set (checked first, as every row of a scan or a check reads it),
    // else of the source or the row variable.
    TORXValue& Target() const;
    TORXValue& OtherTarget() const;
    TORXValue& SourceColumn() const;
    TORXValue& RowItem(const TORXValues& row) const;

    bool plain_;

    std::int32_t column_;
    // The last source value seen and what it offers (looked up again when
    // the source node's value changes).
    mutable const TORXValue* sourceValue_ = nullptr;
    mutable const TORXRowSourceValue* source_ = nullptr;
};

// OldRow and NewRow of a trigger body: no scalar value of their own, the
// row values the table manager attaches before the body runs.
class TORXRowVariableValue : public TORXLocalReferenceValue {
public:
    TORXRowVariableValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* node);
    // Raises: a row variable is read through its columns only.
    TORXValue& GetReferencedValue() const override;

    TORXRowValues* AttachedRow() const { return row_; }
    void AttachRow(TORXRowValues* row) { row_ = row; }

private:
    TORXRowValues* row_ = nullptr;
};

}  // namespace halvo
