// Runtime values of the local evaluator: declarations that own their data
// and references that forward to the value of their bound node or to a row
// of the evaluation context.
#include "orxlocal_values.h"

#include <algorithm>

#include "orxexpr.h"
#include "orxlocal_eval.h"
#include "orxrow.h"
#include "orxstring_collate.h"
#include "orxtypefunc.h"

namespace halvo {

namespace {

// Builds the one message shape that variable, array and row errors share. With what "variable",
// name Total and reason "A conversion error occurred" the text reads "An error occurred with the
// variable Total (A conversion error occurred)".
[[noreturn]] void RaiseNamedError(const char* what, const std::string& name,
                                  const std::string& reason) {
    throw EORXException(errc::Value, FormatEngineMessage("An error occurred with the %s %s (%s)",
                                                         {what, name, reason}));
}

// Only used to build error texts. A node without a name is described by its kind number alone, so
// the text never ends in empty brackets.
std::string NodeDescription(const TORXExprToken* node) {
    return "node of kind " + IntegerToText(node->Kind) +
           (node->Name.empty() ? std::string() : " (" + node->Name + ")");
}

// The declared type of a node onto a contained value.
void ApplyNodeType(TORXValue& value, const TORXExprToken& node) {
    // All five attributes are copied here. The length matters most for variables and arrays, since
    // they report that they check their declared length.
    value.SetDataType(node.DataType);
    value.SetSubType(node.SubType);
    value.SetDataLength(node.Length);
    value.SetScale(node.Scale);
    value.SetCollation(node.Collation);
}

// IntegerToText is used only for values that fit 32 bits. An index such as 3000000000 goes through
// std::to_string, so the error shows the number the caller really gave and not a narrowed one.
std::string Int64Text(std::int64_t value) {
    return value >= INT32_MIN && value <= INT32_MAX ? IntegerToText(static_cast<std::int32_t>(value))
                                                    : std::to_string(value);
}

}  // namespace

TORXValue& BoundNodeValue(const TORXExprToken* node) {
    if (!node->Value) throw EORXRuntimeError("The " + NodeDescription(node) + " has no value");
    return *node->Value;
}

TORXExprToken* BoundNode(const TORXExprToken* reference) {
    if (reference->Binding == nullptr)
        throw EORXRuntimeError("The " + NodeDescription(reference) + " is not bound");
    return reference->Binding;
}

// ---------------------------------------------------------------------------
// TORXVariableValue

TORXVariableValue::TORXVariableValue(TORXExprToken* node) : node_(node) {
    ApplyNodeType(*this, *node);
}

void TORXVariableValue::RaiseVariableError(const std::string& reason) const {
    RaiseNamedError("variable", node_->Name, reason);
}

void TORXVariableValue::RaiseTruncationError(const std::string& text, bool storing) const {
    // The class qualifier is needed: an unqualified call would dispatch back to this override and
    // recurse without end. The variable's own message below is for truncations raised with storing
    // false.
    if (storing) TORXContainedValue::RaiseTruncationError(text, storing);
    RaiseVariableError("The value would result in truncation");
}

// The value layer raises conversion and range errors with the storing flag
// set whenever a value is being stored; only a text too long for the
// variable keeps naming the text, so these two always name the variable.
void TORXVariableValue::RaiseOutOfRangeError(const std::string&, bool) const {
    RaiseVariableError(
        FormatEngineMessage("The value is out of the range of permissible values for the %s type",
                            {DataTypeName(GetDataType(), GetSubType())}));
}

void TORXVariableValue::RaiseConversionError(const std::string&, bool) const {
    RaiseVariableError("A conversion error occurred");
}

// ---------------------------------------------------------------------------
// Parameters

TORXRoutineParamValue::TORXRoutineParamValue(TORXExprToken* node) : node_(node) {
    ApplyNodeType(*this, *node);
    SetParamName(node->Name);
    // The mode is fixed here from the node's code and is not derived again later. Every other
    // code, whatever its kind of parameter, ends up as pmNone.
    switch (node->Code) {
        case clInParameter: SetParamMode(pmIn); break;
        case clOutParameter: SetParamMode(pmOut); break;
        case clInOutParameter: SetParamMode(pmInOut); break;
        case clFunctionResult: SetParamMode(pmResult); break;
        default: SetParamMode(pmNone); break;
    }
}

// ---------------------------------------------------------------------------
// Arrays

TORXArrayValues::TORXArrayValues(TORXExprToken* node, std::int32_t count) : node_(node) {
    SetCount(count);
}

// The index is ignored because all elements share the declaring node. They therefore have the same
// type and length, and a conversion error in any element names the array's node, not the position.
TORXValue* TORXArrayValues::CreateValue(std::int32_t) { return new TORXVariableValue(node_); }

void TORXArrayValues::SetCount(std::int32_t count) {
    // A negative count becomes 0 here without an error; TORXArrayValuesValue::SetElementCount is
    // the place that rejects it.
    elementCount_ = std::max(count, 0);
    // Keys run from 1, so everything above the new count goes. With elements 1, 3 and 5 created
    // and a new count of 3, upper_bound(3) finds 5, which is freed, while 3 stays. Growing the
    // count creates nothing. References to freed elements obtained from Element or Find must not
    // be used afterwards.
    elements_.erase(elements_.upper_bound(elementCount_), elements_.end());
}

TORXValue& TORXArrayValues::Element(std::int32_t index) {
    // One lookup both finds an existing element and reserves the slot for a new one. The slot
    // holds a null pointer until CreateValue has succeeded.
    auto [at, inserted] = elements_.try_emplace(index);
    if (inserted) {
        try {
            at->second.reset(CreateValue(index));
        } catch (...) {
            // Without this the map would keep a null entry after a failed creation. A later call
            // would find it, skip the creation and dereference null, and Assign would do the same
            // while walking Created.
            elements_.erase(at);
            throw;
        }
    }
    return *at->second;
}

TORXValue* TORXArrayValues::Find(std::int32_t index) const {
    const auto at = elements_.find(index);
    return at != elements_.end() ? at->second.get() : nullptr;
}

// The map is ordered by index, so its last key is the answer. With only elements 2 and 7 created
// the result is 7, not 2. Merely reading an element through Element creates it and can raise this
// number.
std::int32_t TORXArrayValues::HighestCreated() const {
    return elements_.empty() ? 0 : elements_.rbegin()->first;
}

TORXArrayValuesValue::TORXArrayValuesValue(TORXExprToken* node, std::int32_t count)
    : node_(node), elements_(node, 0) {
    ApplyNodeType(*this, *node);
    SetElementCount(count);
}

void TORXArrayValuesValue::SetElementCount(std::int64_t count) {
    // The count is checked while it still has 64 bits, so the narrowing below cannot change it.
    if (count < 0 || count > INT32_MAX) RaiseIndexError(count);
    elements_.SetCount(static_cast<std::int32_t>(count));
}

void TORXArrayValuesValue::RaiseIndexError(std::int64_t index) const {
    RaiseNamedError("array", node_->Name,
                    FormatEngineMessage("The value %s is out of the range of permissible index values",
                                        {Int64Text(index)}));
}

TORXValue& TORXArrayValuesValue::GetElement(std::int64_t index) {
    // The range test must come before the cast. An index of 4294967297 would become 1 when
    // narrowed and would silently select the first element.
    if (index < 1 || index > elements_.ElementCount()) RaiseIndexError(index);
    return elements_.Element(static_cast<std::int32_t>(index));
}

void TORXArrayValuesValue::Assign(const TORXValue& source) {
    // A reference is replaced by its target before anything else, so that an array passed through
    // a reference is copied as an array, and assigning an array to itself through a reference is
    // recognised by the test below.
    const TORXValue* from = &source;
    if (const auto* reference = dynamic_cast<const TORXReferenceValue*>(from))
        from = &reference->GetReferencedValue();
    if (from == this) return;
    if (const auto* array = dynamic_cast<const TORXArrayValuesValue*>(from)) {
        const TORXArrayValues& other = array->elements_;
        // The count is set first, as it frees elements the source cannot have. If this array has
        // 1, 2 and 5 created, and the source has a count of 3 with only 2 created, then 5 is
        // freed, 2 is overwritten and 1 keeps its old value.
        elements_.SetCount(other.ElementCount());
        for (const auto& [index, element] : other.Created())
            elements_.Element(index).Assign(*element);
        return;
    }
    // Filling goes through Element, so it creates every element up to the count. A large declared
    // array that cost nothing before is then fully allocated, and its cardinality equals its
    // count.
    for (std::int32_t i = 1; i <= elements_.ElementCount(); ++i) elements_.Element(i).Assign(*from);
}

// ---------------------------------------------------------------------------
// Row constructors

TORXRowValueValue::TORXRowValueValue(TORXExprToken* node) : node_(node) {
    ApplyNodeType(*this, *node);
}

std::int32_t TORXRowValueValue::ComponentCount() const { return node_->Count(); }

// The components are the values of the item nodes themselves, not copies. Assigning to or clearing
// a component therefore changes whatever that item's value stands for.
TORXValue& TORXRowValueValue::Component(std::int32_t index) const {
    TORXExprToken* item = node_->Item(index);
    if (item == nullptr) throw EORXRuntimeError("The row value has no component " + IntegerToText(index));
    return BoundNodeValue(item);
}

void TORXRowValueValue::ClearData() {
    for (std::int32_t i = 0; i < ComponentCount(); ++i) Component(i).ClearData();
}

void TORXRowValueValue::Assign(const TORXValue& source) {
    if (&source == this) return;
    if (const auto* row = dynamic_cast<const TORXRowValueValue*>(&source)) {
        // Only the positions both sides have are assigned. Three components assigned from a row of
        // two leave the third unchanged, and surplus source components are ignored.
        const std::int32_t n = std::min(ComponentCount(), row->ComponentCount());
        for (std::int32_t i = 0; i < n; ++i) Component(i).Assign(row->Component(i));
        return;
    }
    // TORXQueryRowSource does not derive from TORXValue, so this is a cast across the hierarchy.
    // It succeeds only for a value object whose class inherits from both.
    if (const auto* query = dynamic_cast<const TORXQueryRowSource*>(&source)) {
        const std::int32_t n = std::min(ComponentCount(), query->ResultColumnCount());
        for (std::int32_t i = 0; i < n; ++i) Component(i).Assign(query->ResultColumn(i));
    }
}

// The partial length and the collation passed in are ignored: components are compared in full,
// with a partial length of 0, under a collation chosen here.
int TORXRowValueValue::Compare(const TORXValue& other, std::int32_t, bool case_insensitive,
                               std::int32_t) const {
    const std::int32_t count = ComponentCount();
    if (count == 0) return -1;
    if (const auto* row = dynamic_cast<const TORXRowValueValue*>(&other)) {
        // Comparison stops at the shorter row, so (1, 2) against (1, 2, 3) gives 0. For (1, 5)
        // against (1, 3) the first pair is equal and the second decides.
        const std::int32_t n = std::min(count, row->ComponentCount());
        for (std::int32_t i = 0; i < n; ++i) {
            const int r = Component(i).Compare(row->Component(i), 0, case_insensitive, node_->Collation);
            if (r != 0) return r;
        }
        return 0;
    }
    if (const auto* query = dynamic_cast<const TORXQueryRowSource*>(&other)) {
        const std::int32_t n = std::min(count, query->ResultColumnCount());
        for (std::int32_t i = 0; i < n; ++i) {
            const int r = Component(i).Compare(query->ResultColumn(i), 0, case_insensitive,
                                               other.GetCollation());
            if (r != 0) return r;
        }
        return 0;
    }
    // This result means "not equal" more than "less". Swapping two values of unrelated kinds need
    // not give the opposite sign, so it must not be used to sort them.
    return -1;
}

// ---------------------------------------------------------------------------
// References

TORXLocalReferenceValue::TORXLocalReferenceValue(TORXLocalExprEvaluator& evaluator,
                                                 TORXExprToken* node)
    : evaluator_(evaluator), node_(node) {}

// The target is looked up inside the call, so any error raised while resolving it comes up before
// anything has been written.
void TORXLocalReferenceValue::Assign(const TORXValue& source) {
    GetReferencedValue().Assign(source);
}

int TORXLocalReferenceValue::Compare(const TORXValue& other, std::int32_t partial_length,
                                     bool case_insensitive, std::int32_t collation) const {
    return GetReferencedValue().Compare(other, partial_length, case_insensitive, collation);
}

void TORXLocalReferenceValue::TakeTypeOf(const TORXValue& value) {
    SetDataType(value.GetDataType());
    SetSubType(value.GetSubType());
    SetScale(value.GetScale());
    // The collation comes from the referencing node, not the value, so two references to the same
    // target may compare under different collations.
    SetCollation(node_->Collation);
}

void TORXLocalReferenceValue::TakeTypeOf(const TORXExprToken& node) {
    SetDataType(node.DataType);
    SetSubType(node.SubType);
    SetScale(node.Scale);
    SetCollation(node.Collation);
}

// The declaring node's value, made first when the declaration has not been
// prepared yet.
static TORXValue& DeclarationValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* node) {
    // A parameter reference reads its type from the declaration's value, so that value has to
    // exist already when the reference is constructed. TORXDeclarationReferenceValue takes the
    // type from the node instead and does not need this step. The code relies on PrepareTokenValue
    // having set Value, as it is dereferenced right after.
    TORXExprToken* target = BoundNode(node);
    if (!target->Value) evaluator.PrepareTokenValue(target);
    return *target->Value;
}

TORXDeclarationReferenceValue::TORXDeclarationReferenceValue(TORXLocalExprEvaluator& evaluator,
                                                             TORXExprToken* node,
                                                             bool collationFromBinding)
    : TORXLocalReferenceValue(evaluator, node) {
    TORXExprToken* target = BoundNode(node);
    TakeTypeOf(*target);
    // This must follow TakeTypeOf, which has just set the collation of the bound node. Variable
    // and array references pass false and use their own node's collation; cursor and statement
    // references pass true and keep the declaration's.
    if (!collationFromBinding) SetCollation(node->Collation);
}

TORXValue& TORXDeclarationReferenceValue::GetReferencedValue() const {
    return BoundNodeValue(BoundNode(node_));
}

TORXValue& TORXCursorReferenceValue::GetReferencedValue() const {
    TORXExprToken* target = BoundNode(node_);
    // A declaration with fewer than two items, or with an empty second slot, falls back to its own
    // value.
    if (target->Kind == tkCursorDeclaration && target->Count() > 1 && target->Item(1) != nullptr)
        target = target->Item(1);
    return BoundNodeValue(target);
}

TORXParamReferenceValue::TORXParamReferenceValue(TORXLocalExprEvaluator& evaluator,
                                                 TORXExprToken* node)
    : TORXLocalReferenceValue(evaluator, node) {
    TakeTypeOf(DeclarationValue(evaluator, node));
}

TORXValue& TORXParamReferenceValue::GetReferencedValue() const {
    return BoundNodeValue(BoundNode(node_));
}

std::int32_t TORXParamReferenceValue::GetParamMode() const {
    // The value is looked up and cast on each call because the bound node's value can be replaced
    // between calls. A target that is not a parameter gives pmNone and no error.
    const auto* parameter = dynamic_cast<const TORXParamValue*>(&GetReferencedValue());
    return parameter != nullptr ? parameter->GetParamMode() : pmNone;
}

void TORXDynamicParamReferenceValue::RefreshType() {
    // The collation is left alone, so it stays the one the constructor took from the referencing
    // node.
    const TORXValue& target = GetReferencedValue();
    SetDataType(target.GetDataType());
    SetSubType(target.GetSubType());
    SetScale(target.GetScale());
}

std::int32_t TORXArrayValuesReferenceValue::GetCardinality() const {
    const auto* array = dynamic_cast<const TORXArrayValuesValue*>(&GetReferencedValue());
    return array != nullptr ? array->GetCardinality() : 0;
}

// The index expression: the first child of the first item (an index clause),
// or the first item itself.
static TORXExprToken* IndexExpressionOf(const TORXExprToken* node) {
    // Returns null both when the node has no items and when its index clause is empty. The
    // constructor of the element reference turns either case into an error, so later code can use
    // index_ unchecked.
    TORXExprToken* index = node->Count() > 0 ? node->Item(0) : nullptr;
    if (index != nullptr && index->Kind == tkClause) index = index->Count() > 0 ? index->Item(0) : nullptr;
    return index;
}

TORXArrayElementReferenceValue::TORXArrayElementReferenceValue(TORXLocalExprEvaluator& evaluator,
                                                               TORXExprToken* node)
    : TORXLocalReferenceValue(evaluator, node), index_(IndexExpressionOf(node)) {
    // The type is that of the array's declaration, which is also the type each element is created
    // with. Only the collation is the reference's own.
    TakeTypeOf(*BoundNode(node));
    SetCollation(node->Collation);
    if (index_ == nullptr) throw EORXRuntimeError("The " + NodeDescription(node) + " has no index");
}

TORXValue& TORXArrayElementReferenceValue::GetReferencedValue() const {
    auto* array = dynamic_cast<TORXArrayValuesValue*>(&BoundNodeValue(BoundNode(node_)));
    if (array == nullptr) throw EORXRuntimeError("The " + NodeDescription(node_) + " is not bound to an array");
    // The index is evaluated on every access, so the reference follows a changing index variable.
    // Any side effects of the index expression are repeated too. The result has to be in
    // index_->Value before the next line reads it.
    evaluator_.EvaluateNode(index_);
    return array->GetElement(index_->Value->GetAsBigInt());
}

// The context's result row item at position + 1.
static TORXValue& SelectValue(const TORXLocalExprEvaluator& evaluator, std::int32_t position) {
    const TORXEvaluatorContext* context = evaluator.Context();
    const TORXValues* values = context != nullptr ? context->SelectValues : nullptr;
    if (values == nullptr) throw EORXRuntimeError("No result row is being computed");
    // Position 2 reads slot 3 and so needs a count of at least 4. The test for a negative position
    // matters because an aggregate outside a select item carries -1, which would otherwise read
    // slot 0.
    if (position < 0 || position + 1 >= values->GetCount() || values->GetValue(position + 1) == nullptr)
        throw EORXRuntimeError("The result row has no column " + IntegerToText(position + 1));
    return *values->GetValue(position + 1);
}

// The query whose select list holds the item.
static const TORXExprToken* QueryOfItem(const TORXExprToken* item) {
    // Climbs two levels, from the item to its list and from the list to the query. A missing level
    // gives null.
    const TORXExprToken* list = item != nullptr ? item->Parent() : nullptr;
    return list != nullptr ? list->Parent() : nullptr;
}

TORXSelectColumnReferenceValue::TORXSelectColumnReferenceValue(TORXLocalExprEvaluator& evaluator,
                                                               TORXExprToken* node)
    : TORXLocalReferenceValue(evaluator, node), query_(QueryOfItem(BoundNode(node))) {
    TakeTypeOf(*BoundNode(node));
}

TORXValue& TORXSelectColumnReferenceValue::GetReferencedValue() const {
    const std::int32_t position = BoundNode(node_)->Ordinal;
    // An item of an enclosing query (a group key or an aggregate read inside
    // a sub-query) comes from the row that query is building.
    if (TORXValues* row = evaluator_.ResultRowOf(query_)) {
        if (position < 0 || position + 1 >= row->GetCount() || row->GetValue(position + 1) == nullptr)
            throw EORXRuntimeError("The result row has no column " + IntegerToText(position + 1));
        return *row->GetValue(position + 1);
    }
    return SelectValue(evaluator_, position);
}

// ---- aggregates ----

void TORXAggregateFunctionReferenceValue::TDistinctSet::Clear() {
    Values.clear();
    Values.shrink_to_fit();
}

static std::int32_t EnclosingSelectPosition(const TORXExprToken* node) {
    // The nearest enclosing select item wins. Without one the result is -1, which raises no error
    // here but makes the first read of the accumulator fail in SelectValue.
    for (const TORXExprToken* p = node->Parent(); p != nullptr; p = p->Parent())
        if (p->Kind == tkSelectItem) return p->Ordinal;
    return -1;
}

TORXAggregateFunctionReferenceValue::TORXAggregateFunctionReferenceValue(
    TORXLocalExprEvaluator& evaluator, TORXExprToken* node)
    : TORXLocalReferenceValue(evaluator, node), position_(EnclosingSelectPosition(node)) {
    TakeTypeOf(*node);
}

TORXAggregateFunctionReferenceValue::~TORXAggregateFunctionReferenceValue() = default;

TORXValue& TORXAggregateFunctionReferenceValue::GetReferencedValue() const {
    return SelectValue(evaluator_, position_);
}

TORXAggregateFunctionReferenceValue::TDistinctSet&
TORXAggregateFunctionReferenceValue::CurrentSet() const {
    const TORXEvaluatorContext* context = evaluator_.Context();
    // Indexing the map creates an empty set for a key not seen before, even when only a count is
    // asked for. That is why the sets are mutable. Groups may arrive in any order, since each key
    // keeps its own set.
    if (context != nullptr && context->Grouped) return groups_[context->GroupKey];
    return ungrouped_;
}

std::int32_t TORXAggregateFunctionReferenceValue::DistinctCount() const {
    return static_cast<std::int32_t>(CurrentSet().Values.size());
}

std::int32_t TORXAggregateFunctionReferenceValue::DistinctCapacity() const {
    return static_cast<std::int32_t>(CurrentSet().Values.capacity());
}

bool TORXAggregateFunctionReferenceValue::AddDistinct(const TORXValue& value) {
    const TORXEvaluatorContext* context = evaluator_.Context();
    // In an ungrouped build this call must come before the accumulator is updated for the same
    // value. Say the set holds 1 and 2, the accumulator has been reset to NULL and 1 arrives: the
    // old set is dropped and 1 counts as new. Once a value has been accepted the accumulator must
    // become non-NULL, or the next call would empty the set again.
    const bool grouped = context != nullptr && context->Grouped;
    TDistinctSet& set = CurrentSet();
    // Without groups of its own, a NULL accumulator means a new group began.
    if (!grouped && !set.Values.empty() && GetReferencedValue().IsNull()) set.Clear();

    auto& values = set.Values;
    std::size_t low = 0;
    std::size_t high = values.size();
    // Binary search for the value or its insertion point. With 10, 20, 30 stored and 25 arriving,
    // middle is 1 and 20 is less, so low becomes 2; then 30 is greater, so high becomes 2 and the
    // loop ends with low at 2, between 20 and 30.
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        const TORXValue& stored = *values[middle];
        // The stored copy's collation is used for every probe. The vector stays sorted only while
        // all entries are compared under the same rules.
        const int r = stored.Compare(value, 0, false, stored.GetCollation());
        if (r == 0) return false;
        if (r < 0) low = middle + 1;
        else high = middle;
    }
    // The copy is completed before the vector is touched, so an error while copying leaves the set
    // as it was.
    auto copy = std::make_unique<TORXContainedValue>();
    copy->SetDataType(value.GetDataType());
    copy->SetSubType(value.GetSubType());
    copy->SetDataLength(value.GetDataLength());
    copy->SetScale(value.GetScale());
    copy->SetCollation(value.GetCollation());
    copy->Assign(value);
    if (values.size() == values.capacity()) {
        const std::size_t step = kDistinctStep;
        // Rounds up to the next multiple of the step: 0 entries reserve 256, and 256 entries
        // reserve 512. The request grows by a fixed step and does not double.
        values.reserve((values.size() + step) / step * step);
    }
    values.insert(values.begin() + static_cast<std::ptrdiff_t>(low), std::move(copy));
    return true;
}

void TORXAggregateFunctionReferenceValue::ClearDistinct() {
    ungrouped_.Clear();
    groups_.clear();
}

// ---- columns ----

TORXColumnReferenceValue::TORXColumnReferenceValue(TORXLocalExprEvaluator& evaluator,
                                                   TORXExprToken* node)
    : TORXLocalReferenceValue(evaluator, node),
      plain_(node->Kind == tkColumnReference),
      column_(node->Ordinal) {
    TakeTypeOf(*node);
}

TORXValue& TORXColumnReferenceValue::RowItem(const TORXValues& row) const {
    // Unlike select positions, a column ordinal is used as the slot number without adding one. A
    // row of three slots accepts columns 0 to 2.
    if (column_ < 0 || column_ >= row.GetCount() || row.GetValue(column_) == nullptr)
        throw EORXRuntimeError("The row has no column " + IntegerToText(column_) + " for " +
                               NodeDescription(node_));
    return *row.GetValue(column_);
}

TORXValue& TORXColumnReferenceValue::SourceColumn() const {
    const TORXValue& value = BoundNodeValue(BoundNode(node_));
    // The cast is repeated only when the source node has a different value object, which saves a
    // dynamic_cast per row. A failed cast is remembered as well, as a null source_. The current
    // row is never cached, since it changes as the source moves.
    if (&value != sourceValue_) {
        source_ = dynamic_cast<const TORXRowSourceValue*>(&value);
        sourceValue_ = &value;
    }
    if (source_ == nullptr)
        throw EORXRuntimeError("The source of the " + NodeDescription(node_) + " has no rows");
    const TORXRowValues* row = source_->CurrentRowValues();
    if (row == nullptr)
        throw EORXRuntimeError("The source of the " + NodeDescription(node_) + " has no current row");
    return RowItem(*row);
}

inline TORXValue& TORXColumnReferenceValue::Target() const {
    if (plain_) {
        const TORXEvaluatorContext* context = evaluator_.Context();
        if (context != nullptr && context->RowValues != nullptr) {
            const TORXValues& row = *context->RowValues;
            // Converting to unsigned lets one comparison cover both ends: a column of -1 becomes
            // 4294967295 and fails. A miss or an empty slot is not reported here but falls through
            // to OtherTarget, whose RowItem repeats the test and raises the error.
            if (static_cast<std::uint32_t>(column_) < static_cast<std::uint32_t>(row.GetCount()))
                if (TORXValue* item = row.GetValue(column_)) return *item;
        }
    }
    return OtherTarget();
}

TORXValue& TORXColumnReferenceValue::GetReferencedValue() const { return Target(); }
// These readers call Target directly, so a derived class that overrides only GetReferencedValue
// would not change what they return.
bool TORXColumnReferenceValue::GetNullFlag() const { return Target().GetNullFlag(); }
std::string_view TORXColumnReferenceValue::GetRawStringBuffer() const { return Target().GetRawStringBuffer(); }
bool TORXColumnReferenceValue::GetRawBoolean() const { return Target().GetRawBoolean(); }
std::int16_t TORXColumnReferenceValue::GetRawSmallInt() const { return Target().GetRawSmallInt(); }
std::int32_t TORXColumnReferenceValue::GetRawInteger() const { return Target().GetRawInteger(); }
std::int64_t TORXColumnReferenceValue::GetRawBigInt() const { return Target().GetRawBigInt(); }
std::int64_t TORXColumnReferenceValue::GetRawDecimal() const { return Target().GetRawDecimal(); }
double TORXColumnReferenceValue::GetRawFloat() const { return Target().GetRawFloat(); }

TORXValue& TORXColumnReferenceValue::OtherTarget() const {
    switch (node_->Kind) {
        case tkColumnReference:
            if (const TORXEvaluatorContext* context = evaluator_.Context();
                context != nullptr && context->RowValues != nullptr)
                return RowItem(*context->RowValues);
            return SourceColumn();
        // An outer reference ignores the context's row even when one is set, because its ordinal
        // counts columns of its own bound source.
        case tkOuterColumnReference: return SourceColumn();
        default: {
            const auto* variable = dynamic_cast<const TORXRowVariableValue*>(&BoundNodeValue(BoundNode(node_)));
            if (variable == nullptr)
                throw EORXRuntimeError("The " + NodeDescription(node_) + " is not bound to a row");
            // A row variable without an attached row means the operation does not supply it. The
            // schema name is what the column reference carries as the name of that row.
            if (variable->AttachedRow() == nullptr) RaiseRowNotAvailable(node_->SchemaName);
            return RowItem(*variable->AttachedRow());
        }
    }
}

void TORXColumnReferenceValue::RaiseRowNotAvailable(const std::string& name) const {
    // A context outside a trigger run counts as an insert.
    const TORXEvaluatorContext* context = evaluator_.Context();
    const std::string operation = context != nullptr ? context->operation : std::string();
    const char* word = SameTextNoCase(operation, "Update")   ? "UPDATE"
                       : SameTextNoCase(operation, "Delete") ? "DELETE"
                                                             : "INSERT";
    RaiseNamedError("row", name,
                    FormatEngineMessage("The row value cannot be referenced in an %s operation", {word}));
}

TORXRowVariableValue::TORXRowVariableValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* node)
    : TORXLocalReferenceValue(evaluator, node) {}

// The inherited Assign and Compare also go through this method, so they raise the same error.
TORXValue& TORXRowVariableValue::GetReferencedValue() const {
    throw EORXRuntimeError("The row " + node_->Name + " is read through its columns only");
}

}  // namespace halvo
