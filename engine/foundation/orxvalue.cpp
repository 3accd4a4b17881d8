// Typed values: errors, descriptor, NULL state, assignment and comparison.
#include "orxvalue.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "orxcommon_handles.h"
#include "orxcommon_stream.h"
#include "orxmath.h"
#include "orxstring_collate.h"
#include "orxtypefunc.h"
#include "orxvalue_internal.h"

namespace halvo {

namespace {

// Takes three arguments in order: what failed, the text shown for it, and the reason.
// RaiseValueError passes "value" first, while the stream error below passes "value" and "stream".
constexpr std::string_view kValueErrorTemplate = "An error occurred with the %s %s (%s)";
constexpr std::string_view kTruncationReason = "The value would result in truncation";
// A template itself: its %s must be filled with the type name before the result goes in as the
// reason argument of kValueErrorTemplate.
constexpr std::string_view kOutOfRangeReason =
    "The value is out of the range of permissible values for the %s type";
constexpr std::string_view kConversionReason = "A conversion error occurred";

[[noreturn]] void RaiseValueError(const std::string& text, std::string_view reason) {
    throw EORXException(errc::Value,
                        FormatEngineMessage(kValueErrorTemplate, {"value", text, reason}));
}

// Needs only operator<, so it also serves __int128. Two operands that are unordered would come out
// as equal, which is why floats pass the NaN test in CompareFloats first.
template <class T>
int ThreeWay(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Floats order numerically, a NaN after every number (a strict weak order).
int CompareFloats(double a, double b) {
    const bool na = std::isnan(a);
    const bool nb = std::isnan(b);
    // Two NaNs count as equal and a lone NaN is the greater one. Without this, a NaN would equal
    // every number and sorting would lose its consistent order.
    if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
    return ThreeWay(a, b);
}

// A 64-bit integer against a number held in extended precision, exactly; a
// NaN sorts after every number.
int CompareIntegerWithExtended(std::int64_t a, long double b) {
    // Must come first: every range test below is false for a NaN, which would then reach the
    // integer cast.
    if (std::isnan(b)) return -1;
    // 2^63 is the first value above the 64-bit range and -2^63 is still inside it, hence >= here
    // and < in the next test. Together they keep the cast below defined; infinities are answered
    // here too.
    if (b >= 9223372036854775808.0L) return -1;
    if (b < -9223372036854775808.0L) return 1;
    const long double whole = std::trunc(b);
    const auto bi = static_cast<std::int64_t>(whole);
    // Truncation moves b toward zero by less than one, so differing whole parts already give the
    // order: 4 against 3.9 compares 4 with 3.
    if (a != bi) return ThreeWay(a, bi);
    const long double frac = b - whole;
    // The whole parts are equal, so the sign of the fraction decides. 3 against 3.5 leaves 0.5 and
    // gives -1; -3 against -3.5 leaves -0.5 and gives 1.
    return frac > 0 ? -1 : (frac < 0 ? 1 : 0);
}

// An integer against a Float, exactly: no truncation of the Float.
int CompareIntegerWithFloat(std::int64_t a, double b) {
    return CompareIntegerWithExtended(a, static_cast<long double>(b));
}

// A Decimal (value times 10,000) against a Float, exactly. The Float times
// 10,000 is exact in extended precision: its 53-bit mantissa times 625 needs
// at most 63 bits, the factor 16 only moves the exponent.
int CompareDecimalWithFloat(std::int64_t scaled, double b) {
    // Scaling the Float up, not the Decimal down, avoids a division that would round. Decimal 1.5
    // (15000) equals Float 1.5, but Decimal 0.1 (1000) sorts before Float 0.1, whose binary value
    // lies slightly above one tenth.
    return CompareIntegerWithExtended(scaled, static_cast<long double>(b) * 10000.0L);
}

// An integer against a Decimal (value times 10,000), exactly.
int CompareIntegerWithDecimal(std::int64_t a, std::int64_t scaled) {
    // The product needs 128 bits, since an integer beyond about 922 trillion would overflow 64
    // bits once multiplied. Example: 2 against 2.5 compares 20000 with 25000 and gives -1.
    return ThreeWay(static_cast<__int128>(a) * 10000, static_cast<__int128>(scaled));
}

// The raw number of an integer value (SmallInt, Integer, BigInt).
std::int64_t RawInteger(const TORXValue& v, ValueKind kind) {
    // Callers check the kind first; whatever is neither SmallInt nor Integer is read through the
    // BigInt accessor.
    return kind == vkSmallInt  ? v.GetRawSmallInt()
           : kind == vkInteger ? v.GetRawInteger()
                               : v.GetRawBigInt();
}

bool IsIntegerKind(ValueKind kind) {
    return kind == vkSmallInt || kind == vkInteger || kind == vkBigInt;
}

int CompareByteBuffers(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return CompareBytes(a.data(), static_cast<std::int32_t>(a.size()), b.data(),
                        static_cast<std::int32_t>(b.size()));
}

}  // namespace

void RaiseInvalidFloatOperation() { throw EORXInvalidOperation(); }

// The values are joined into the reason before formatting. A length of 500 with 12 bytes left
// reads "The stored count or length 500 does not fit the 12 bytes that remain".
void RaiseStreamLengthError(std::int64_t length, std::int64_t remaining) {
    throw EORXException(
        errc::Value,
        FormatEngineMessage(kValueErrorTemplate,
                            {"value", "stream",
                             "The stored count or length " + Int64ToText(length) +
                                 " does not fit the " + Int64ToText(remaining) +
                                 " bytes that remain"}));
}

// ---------------------------------------------------------------------------
// Errors

void TORXValue::RaiseTruncationError(const std::string& text, bool) const {
    // The storing flag is unnamed because the base errors ignore it; it is there for overrides
    // that distinguish storing from reading.
    RaiseValueError(text, kTruncationReason);
}

void TORXValue::RaiseOutOfRangeError(const std::string& text, bool) const {
    // Names the type of this value, so in a conversion it is the target type that appears in the
    // message.
    RaiseValueError(text, FormatEngineMessage(kOutOfRangeReason,
                                              {DataTypeName(data_type_, sub_type_)}));
}

void TORXValue::RaiseConversionError(const std::string& text, bool) const {
    RaiseValueError(text, kConversionReason);
}

// The first call dispatches virtually, so a derived class can raise its own error. The qualified
// call names the base version directly, bypassing any override.
void TORXValue::FailTruncation(const std::string& text, bool storing) const {
    RaiseTruncationError(text, storing);
    TORXValue::RaiseTruncationError(text, storing);
}

void TORXValue::FailOutOfRange(const std::string& text, bool storing) const {
    RaiseOutOfRangeError(text, storing);
    TORXValue::RaiseOutOfRangeError(text, storing);
}

void TORXValue::FailConversion(const std::string& text, bool storing) const {
    RaiseConversionError(text, storing);
    TORXValue::RaiseConversionError(text, storing);
}

// ---------------------------------------------------------------------------
// Descriptor

void TORXValue::SetDataType(std::int32_t type) { data_type_ = type; }
// The base setters record the descriptor field and leave the data as it is; a class whose storage
// depends on the descriptor overrides them.
void TORXValue::SetSubType(std::int32_t subtype) { sub_type_ = subtype; }
void TORXValue::SetScale(std::int32_t scale) { scale_ = scale; }
void TORXValue::SetCollation(std::int32_t collation) { collation_ = collation; }

// Counts the current sizes of the texts, not their capacities, and only the base part of the
// object.
std::int64_t TORXValue::MemorySize() const {
    return static_cast<std::int64_t>(sizeof(TORXValue) + work_text_[0].size() +
                                     work_text_[1].size());
}

// ---------------------------------------------------------------------------
// NULL state

void TORXValue::SetNull(bool flag) {
    // Setting the flag a value already has touches nothing, so SetNull(false) on a non-NULL value
    // keeps its data.
    if (flag == GetNullFlag()) return;
    // Clearing happens only on the way to NULL, so a NULL value reads as the empty value of its
    // type and does not show its former data.
    if (flag) ClearData();
    SetNullFlag(flag);
}

// Chooses the raw setter by storage kind: a Date clears through the Integer accessor, a Timestamp
// through the BigInt one. The NULL flag is left alone; SetNull sets it afterwards.
void TORXValue::ClearData() {
    switch (KindOf(*this)) {
        case vkNone: return;
        case vkText: SetRawString({}); return;
        case vkVarBytes:
        case vkFixedBytes:
        case vkBlob: SetRawBytes({}); return;
        case vkBoolean: SetRawBoolean(false); return;
        case vkSmallInt: SetRawSmallInt(0); return;
        case vkInteger:
        case vkDate:
        case vkTime:
        case vkYearMonth: SetRawInteger(0); return;
        case vkBigInt:
        case vkTimestamp:
        case vkDayTime: SetRawBigInt(0); return;
        case vkFloat: SetRawFloat(0.0); return;
        case vkDecimal: SetRawDecimal(0); return;
        case vkKindCount: return;
    }
}

// ---------------------------------------------------------------------------
// Assignment

void TORXValue::Assign(const TORXValue& source) {
    // Beyond saving work, this keeps a blob from being handed its own stream as the source to copy
    // from.
    if (&source == this) return;
    // Settles the NULL state before any data is written. A NULL source clears this value and ends
    // here, so the code below deals only with real data.
    SetNull(source.GetNullFlag());
    if (source.GetNullFlag()) return;
    const ValueKind sk = KindOf(source);
    // Different types: the kind of the source picks the writer, and that writer converts to the
    // type of this value.
    if (source.GetDataType() != data_type_) {
        switch (sk) {
            case vkNone: return;
            case vkText: SetAsString(source.GetRawStringBuffer()); return;
            case vkVarBytes:
            case vkFixedBytes: SetAsBytes(source.GetRawBytesBuffer()); return;
            case vkBlob: {
                // Among other types, a blob converts only to dtChar, its bytes taken as characters
                // unchanged; every other target raises the conversion error.
                if (data_type_ == dtChar) {
                    const auto bytes = source.GetRawBytesBuffer();
                    SetAsString(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                 bytes.size()));
                } else {
                    FailConversion(data_type_ == dtNone ? std::string() : GetAsString(),
                                         true);
                }
                return;
            }
            case vkBoolean: SetAsBoolean(source.GetRawBoolean()); return;
            case vkSmallInt: SetAsSmallInt(source.GetRawSmallInt()); return;
            case vkInteger: SetAsInteger(source.GetRawInteger()); return;
            case vkBigInt: SetAsBigInt(source.GetRawBigInt()); return;
            case vkFloat: SetAsFloat(source.GetRawFloat()); return;
            case vkDecimal: SetAsDecimal(source.GetRawDecimal()); return;
            // Date and Time share the Integer storage but need their own writers; SetAsInteger
            // would treat the stored number as a plain integer.
            case vkDate: SetAsDate(source.GetRawInteger()); return;
            case vkTime: SetAsTime(source.GetRawInteger()); return;
            case vkTimestamp: SetAsTimestamp(source.GetRawBigInt()); return;
            case vkYearMonth:
                // The qualifier travels with the number because the target may have another one.
                // Mind the argument order: months come first here, while the day-time writer takes
                // the qualifier first.
                SetAsYearMonthIntervalFrom(source.GetRawInteger(), source.GetSubType());
                return;
            case vkDayTime:
                SetAsDayTimeIntervalFrom(source.GetSubType(), source.GetRawBigInt());
                return;
            case vkKindCount: return;
        }
        return;
    }
    // Same type: the raw data is copied without conversion, except for Decimals and intervals,
    // whose scale or qualifier can still differ.
    switch (KindOf(*this)) {
        case vkNone: return;
        case vkText: SetRawString(source.GetRawStringBuffer()); return;
        case vkVarBytes:
        case vkFixedBytes: SetRawBytes(source.GetRawBytesBuffer()); return;
        case vkBlob: {
            TORXMemoryStream* stream = source.GetDataStream();
            if (stream == nullptr) {
                SetRawBytes(source.GetRawBytesBuffer());
                return;
            }
            // The copy starts at the beginning of the stream, so assigning from a const source
            // still moves its stream position. An empty blob is passed as a null stream with size
            // 0.
            stream->SetCurrentPosition(0);
            const std::int64_t size = stream->GetSize();
            SetRawFromStream(size > 0 ? stream : nullptr, size);
            return;
        }
        case vkBoolean: SetRawBoolean(source.GetRawBoolean()); return;
        case vkSmallInt: SetRawSmallInt(source.GetRawSmallInt()); return;
        case vkInteger:
        case vkDate:
        case vkTime: SetRawInteger(source.GetRawInteger()); return;
        case vkBigInt:
        case vkTimestamp: SetRawBigInt(source.GetRawBigInt()); return;
        case vkFloat: SetRawFloat(source.GetRawFloat()); return;
        // Applies the scale of this value, since a source of the same type may carry more decimals
        // than this one keeps.
        case vkDecimal: SetRawDecimal(RoundDecimal(scale_, source.GetRawDecimal())); return;
        case vkYearMonth:
            SetAsYearMonthIntervalFrom(source.GetRawInteger(), source.GetSubType());
            return;
        case vkDayTime:
            SetAsDayTimeIntervalFrom(source.GetSubType(), source.GetRawBigInt());
            return;
        case vkKindCount: return;
    }
}

// ---------------------------------------------------------------------------
// Comparison

int TORXValue::Compare(const TORXValue& other, std::int32_t partial_length,
                       bool case_insensitive, std::int32_t collation) const {
    const bool this_null = GetNullFlag();
    const bool other_null = other.GetNullFlag();
    // Two NULLs compare equal and a single NULL sorts first. This is an ordering rule for sorting
    // and keys, not the SQL equality of NULLs.
    if (this_null || other_null) return this_null == other_null ? 0 : (this_null ? -1 : 1);

    const ValueKind kind = KindOf(*this);
    if (other.GetDataType() == data_type_) {
        switch (kind) {
            case vkNone: return 0;
            case vkText: {
                const std::string_view a = GetRawStringBuffer();
                const std::string_view b = other.GetRawStringBuffer();
                // The collation is the parameter, not collation_ of either value. The second
                // buffer is passed with its length before its pointer, the reverse of the first.
                return CompareBuffersByCollation(collation, a.data(),
                                                 static_cast<std::int32_t>(a.size()),
                                                 case_insensitive, partial_length,
                                                 static_cast<std::int32_t>(b.size()), b.data());
            }
            // Bytes compare as they are: partial length, case option and collation have no effect
            // here.
            case vkVarBytes:
            case vkFixedBytes:
            case vkBlob: return CompareByteBuffers(GetRawBytesBuffer(), other.GetRawBytesBuffer());
            case vkBoolean: return ThreeWay<int>(GetRawBoolean(), other.GetRawBoolean());
            case vkSmallInt: return ThreeWay(GetRawSmallInt(), other.GetRawSmallInt());
            case vkInteger:
            case vkDate:
            case vkTime:
            case vkYearMonth: return ThreeWay(GetRawInteger(), other.GetRawInteger());
            case vkBigInt:
            case vkTimestamp:
            case vkDayTime: return ThreeWay(GetRawBigInt(), other.GetRawBigInt());
            case vkFloat: return CompareFloats(GetRawFloat(), other.GetRawFloat());
            case vkDecimal: return ThreeWay(GetRawDecimal(), other.GetRawDecimal());
            case vkKindCount: return 0;
        }
        return 0;
    }

    // Different types: the left side decides how to compare. Text "10" against Integer 9 compares
    // "10" with "9" as text, while Integer 9 against text "10" compares the numbers.
    switch (kind) {
        // A value without a type compares equal to every non-NULL value.
        case vkNone: return 0;
        case vkText:
            return CompareTextByCollation(collation, GetRawStringBuffer(), other.GetAsString(),
                                          partial_length, case_insensitive);
        case vkVarBytes:
        case vkFixedBytes:
        case vkBlob: {
            // The converted bytes are kept in a member because the comparison takes a span, which
            // needs storage that outlives the conversion call.
            work_bytes_[0] = other.GetAsBytes();
            return CompareByteBuffers(GetRawBytesBuffer(), work_bytes_[0]);
        }
        case vkBoolean: return ThreeWay<int>(GetRawBoolean(), other.GetAsBoolean());
        case vkSmallInt:
        case vkInteger:
        case vkBigInt: {
            const std::int64_t a = RawInteger(*this, kind);
            // Numbers compare numerically: a Float or Decimal is not truncated.
            if (other.GetDataType() == dtFloat)
                return CompareIntegerWithFloat(a, other.GetRawFloat());
            if (other.GetDataType() == dtDecimal)
                return CompareIntegerWithDecimal(a, other.GetRawDecimal());
            // Comparing at 64 bits means a SmallInt meets a BigInt of 70000 without narrowing it.
            return ThreeWay(a, other.GetAsBigInt());
        }
        case vkFloat: {
            // Against integers and Decimals exactly, as they compare with it.
            const ValueKind ok = KindOf(other);
            // The helper takes the integer first, so its answer is negated: Float 2.5 against 2
            // gives -1 there and 1 here. A NaN on the left thus still sorts after every number.
            if (IsIntegerKind(ok))
                return -CompareIntegerWithFloat(RawInteger(other, ok), GetRawFloat());
            if (ok == vkDecimal)
                return -CompareDecimalWithFloat(other.GetRawDecimal(), GetRawFloat());
            return CompareFloats(GetRawFloat(), other.GetAsFloat());
        }
        case vkDecimal: {
            // Against Floats and integers exactly: no Float rounded to four
            // decimals, no integer leaving the Decimal range.
            const ValueKind ok = KindOf(other);
            // No negation here, since the Decimal is already the first operand of the helper.
            if (ok == vkFloat) return CompareDecimalWithFloat(GetRawDecimal(), other.GetRawFloat());
            // Converting the integer to a Decimal instead would fail for large values: 10^15 times
            // 10,000 does not fit 64 bits.
            if (IsIntegerKind(ok))
                return -CompareIntegerWithDecimal(RawInteger(other, ok), GetRawDecimal());
            return ThreeWay(GetRawDecimal(), other.GetAsDecimal());
        }
        case vkDate: return ThreeWay(GetRawInteger(), other.GetAsDate());
        case vkTime: return ThreeWay(GetRawInteger(), other.GetAsTime());
        case vkTimestamp: return ThreeWay(GetRawBigInt(), other.GetAsTimestamp());
        // The other value is converted to the qualifier of this one first, so both numbers are
        // expressed for the same interval type.
        case vkYearMonth:
            return ThreeWay(GetRawInteger(), other.GetAsYearMonthIntervalFor(sub_type_));
        case vkDayTime: return ThreeWay(GetRawBigInt(), other.GetAsDayTimeIntervalFor(sub_type_));
        case vkKindCount: return 0;
    }
    return 0;
}

}  // namespace halvo
