// Value lists and index key lists.
#include <algorithm>

#include "orxcommon_handles.h"
#include "orxcommon_stream.h"
#include "orxtypefunc.h"
#include "orxvalue.h"
#include "orxvalue_internal.h"

namespace halvo {

namespace {

[[noreturn]] void RaiseListIndexError(std::int32_t index) {
    throw EORXRuntimeError("List index out of bounds (" + IntegerToText(index) + ")");
}

bool IsTextValue(const TORXValue& v) { return KindOf(v) == vkText; }

// Reads a list's count and checks it against the bytes that remain: every
// value takes at least its NULL byte.
std::int32_t ReadListCount(TORXMemoryStream& stream) {
    const std::int32_t count = stream.ReadInt32();
    // The count has already been read, so GetRemaining() covers just the values: a count of 5 with
    // 4 bytes left is refused before LoadItems sizes anything by it.
    if (count < 0 || count > stream.GetRemaining())
        RaiseStreamLengthError(count, stream.GetRemaining());
    return count;
}

}  // namespace

// ---------------------------------------------------------------------------
// TORXValues

TORXValues::TORXValues() = default;

// A list that does not own its values leaves them alone here; whoever owns them must free them.
TORXValues::~TORXValues() {
    if (owns_values_) FreeValues();
}

// The base list has no value to make. LoadItems takes nullptr as a missing value and raises, so
// loading into empty positions needs a version that returns one.
TORXValue* TORXValues::CreateValue(std::int32_t) { return nullptr; }

// Moves only the count. Slots and capacity stay as they are, so the count may pass the capacity
// until SetCapacity follows, and a lowered count leaves pointers behind it.
void TORXValues::SetCount(std::int32_t count) { count_ = count; }

void TORXValues::FreeValues() {
    // Every owned value, including any a lowered count left beyond it.
    for (auto i = items_.size(); i-- > 0;) FreeAndClear(items_[i]);
    count_ = 0;
}

// Capacity moves in steps of eight: asking for 9 gives 16, and zero or less gives an empty array.
void TORXValues::SetCapacity(std::int32_t capacity) {
    const std::int32_t c = capacity <= 0 ? 0 : RoundUpToMultiple(capacity, 8);
    if (c == GetCapacity()) return;
    // Shrinking below the count loses values. An owning list frees them first, because resize
    // drops only the pointers.
    if (c < count_) {
        if (owns_values_)
            for (std::int32_t i = count_ - 1; i >= c; --i) FreeAndClear(items_[static_cast<std::size_t>(i)]);
        count_ = c;
    }
    // New slots start as nullptr, which LoadItems relies on to tell an empty position from a
    // filled one.
    items_.resize(static_cast<std::size_t>(c), nullptr);
}

void TORXValues::AddValue(TORXValue* value) { InsertValue(count_, value); }

void TORXValues::InsertValue(std::int32_t index, TORXValue* value) {
    // An index equal to the count is allowed and appends, which is how AddValue works.
    if (index < 0 || index > count_) RaiseListIndexError(index);
    if (count_ + 1 > GetCapacity()) SetCapacity(count_ + 1);
    // Taken after SetCapacity, since a resize can move the array and leave an earlier iterator
    // dangling.
    const auto at = items_.begin() + index;
    // The ranges overlap, so the shift runs from the top down: with three values and index 1,
    // slots 1 and 2 go to 2 and 3, and slot 1 takes the new value.
    std::move_backward(at, items_.begin() + count_, items_.begin() + count_ + 1);
    *at = value;
    ++count_;
}

// Takes the value out without freeing it, even in an owning list, so the caller must still hold
// the pointer. An empty list returns before the index is checked.
void TORXValues::RemoveValue(std::int32_t index) {
    if (count_ == 0) return;
    if (index < 0 || index >= count_) RaiseListIndexError(index);
    std::move(items_.begin() + index + 1, items_.begin() + count_, items_.begin() + index);
    // The shift leaves the last pointer in two slots. Without this, FreeValues, which walks the
    // whole array, would free that value twice.
    items_[static_cast<std::size_t>(count_ - 1)] = nullptr;
    --count_;
}

// Forgets the values without freeing them, unlike FreeValues; the capacity stays.
void TORXValues::ClearValues() {
    std::fill(items_.begin(), items_.begin() + count_, nullptr);
    count_ = 0;
}

void TORXValues::SetAllNull() {
    for (std::int32_t i = 0; i < count_; ++i)
        if (TORXValue* v = GetValue(i)) v->SetNull(true);
}

// An owning list copies contents over the positions both lists have and keeps its own count; both
// sides must hold a value at each of them.
void TORXValues::AssignValues(const TORXValues& other) {
    if (owns_values_) {
        const std::int32_t n = std::min(count_, other.count_);
        for (std::int32_t i = 0; i < n; ++i) GetValue(i)->Assign(*other.GetValue(i));
        return;
    }
    // A list of references takes the other's references; the derived classes
    // set the count to the other's count first.
    SetCapacity(other.count_);
    std::copy(other.items_.begin(), other.items_.begin() + other.count_, items_.begin());
    // Slots from this list's own count on are emptied: with a count of 2 and three references
    // copied, slot 2 is cleared again. The clamp covers a count set beyond the array.
    std::fill(items_.begin() + std::clamp(count_, 0, GetCapacity()), items_.end(), nullptr);
}

// The first difference decides. Lists that agree over the shorter length compare as equal, so (1,
// 2) against (1, 2, 3) gives 0, and so does an empty list against anything.
int TORXValues::CompareValues(const TORXValues& other, std::int32_t partial_length,
                              bool case_insensitive) const {
    const std::int32_t n = std::min(count_, other.count_);
    for (std::int32_t i = 0; i < n; ++i) {
        const TORXValue& a = *GetValue(i);
        const TORXValue& b = *other.GetValue(i);
        // The partial length applies only at the other list's last position; earlier text values
        // compare with 0. Collation comes from this list's value.
        const int r = IsTextValue(a)
                          ? a.Compare(b, i == other.count_ - 1 ? partial_length : 0,
                                      case_insensitive, a.GetCollation())
                          : a.Compare(b, 0, false, 0);
        if (r != 0) return r;
    }
    return 0;
}

void TORXValues::SaveToStream(TORXMemoryStream& stream) const {
    stream.WriteInt32(count_);
    for (std::int32_t i = 0; i < count_; ++i) GetValue(i)->SaveToStream(stream);
}

void TORXValues::LoadItems(TORXMemoryStream& stream) {
    const std::int32_t count = ReadListCount(stream);
    const std::int32_t old_count = count_;
    // A list that does not own its values reads into the ones it holds; one
    // missing is refused before anything changes.
    if (!owns_values_) {
        for (std::int32_t i = 0; i < count; ++i)
            if (i >= GetCapacity() || items_[static_cast<std::size_t>(i)] == nullptr)
                throw EORXRuntimeError("The value list has no value at position " +
                                       IntegerToText(i));
    }
    // The positions from the new count up to the old one are freed (owning
    // list) or emptied before the array can shrink past them.
    for (std::int32_t i = std::min(old_count, GetCapacity()) - 1; i >= count; --i) {
        auto& slot = items_[static_cast<std::size_t>(i)];
        if (owns_values_) FreeAndClear(slot);
        else slot = nullptr;
    }
    // The count goes first, so that SetCapacity finds no value above the new size and skips its
    // own freeing.
    SetCount(count);
    SetCapacity(count);
    // Every position gets its value before any is read, so that a value
    // failing to load leaves no empty position below the count.
    for (std::int32_t i = 0; i < count; ++i) {
        if (GetValue(i) != nullptr) continue;
        TORXValue* v = CreateValue(i);
        if (v == nullptr) {
            // Positions below i all hold a value by now, so cutting the count here leaves a usable
            // list before the error goes out.
            SetCount(i);
            throw EORXRuntimeError("The value list has no value at position " + IntegerToText(i));
        }
        SetSlot(i, v);
    }
    for (std::int32_t i = 0; i < count; ++i) GetValue(i)->LoadFromStream(stream);
}

void TORXValues::LoadFromStream(TORXMemoryStream& stream) { LoadItems(stream); }

// ---------------------------------------------------------------------------
// TORXKeyValues

TORXKeyValues::TORXKeyValues() { InitOwnsValues(false); }

// The row id is copied only from another key list; from a plain value list this key keeps its own.
void TORXKeyValues::AssignValues(const TORXValues& other) {
    TORXValues::AssignValues(other);
    if (const auto* key = dynamic_cast<const TORXKeyValues*>(&other))
        SetKeyRowId(key->GetKeyRowId());
}

// Differs from the base comparison in three ways: an empty side gives -1 instead of 0, collation
// comes from the key's definition by position, and descending positions turn the result round.
int TORXKeyValues::CompareValues(const TORXValues& other, std::int32_t partial_length,
                                 bool case_insensitive) const {
    const std::int32_t n = std::min(GetCount(), other.GetCount());
    if (n == 0) return -1;
    const std::int32_t last = other.GetCount() - 1;
    for (std::int32_t i = 0; i < n; ++i) {
        const TORXValue& a = *GetValue(i);
        const TORXValue& b = *other.GetValue(i);
        const int r = IsTextValue(a) ? a.Compare(b, i == last ? partial_length : 0,
                                                 case_insensitive, GetKeyCollation(i))
                                     : a.Compare(b, 0, false, 0);
        // At a descending position 5 against 3 gives a negative result, so the larger value sorts
        // first.
        if (r != 0) return IsKeyDescending(i) ? -r : r;
    }
    return 0;
}

TORXKeyComparison TORXKeyValues::CompareValuesMatch(const TORXValues& other,
                                                    std::int32_t partial_length,
                                                    bool case_insensitive) const {
    TORXKeyComparison result;
    result.Order = CompareValues(other, partial_length, case_insensitive);
    if (result.Order != 0) return result;
    // Order is 0 here, so a second, stricter comparison finds out how the keys agree. Prefix is
    // tested first, so a key that differs beyond the partial length and also in case is reported
    // as Prefix.
    if (partial_length > 0 && CompareValues(other, 0, case_insensitive) != 0)
        result.Match = TORXKeyMatch::Prefix;
    else if (case_insensitive && CompareValues(other, partial_length, false) != 0)
        result.Match = TORXKeyMatch::IgnoringCase;
    return result;
}

void TORXKeyValues::SaveToStream(TORXMemoryStream& stream) const {
    TORXValues::SaveToStream(stream);
    stream.WriteInt32(GetKeyRowId());
}

void TORXKeyValues::LoadFromStream(TORXMemoryStream& stream) {
    LoadItems(stream);
    // The row id follows the values, in the order SaveToStream writes them.
    SetKeyRowId(stream.ReadInt32());
}

}  // namespace halvo
