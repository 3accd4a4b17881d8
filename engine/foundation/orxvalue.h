// Typed values: the engine's one representation of a single SQL value, its
// conversions, comparison and stream form; the contained and reference
// storage strategies; value lists and index key lists.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orxerror.h"
#include "orxtype.h"

namespace halvo {

class TORXMemoryStream;

// ---------------------------------------------------------------------------
// Variant exchange: the kinds of platform variant that values exchange with
// the data-access components and the parameter interfaces.

struct TORXVariantEmpty {};
struct TORXVariantNull {};
// A currency: the value times 10,000.
struct TORXVariantCurrency {
    std::int64_t Scaled = 0;
};
// A floating date-time: days since 1899-12-30, the fraction the time of day.
struct TORXVariantDateTime {
    double Value = 0.0;
};

using TORXVariant =
    std::variant<TORXVariantEmpty, TORXVariantNull, bool, std::uint8_t, std::int16_t,
                 std::uint16_t, std::int32_t, std::uint32_t, std::int64_t, float, double,
                 TORXVariantCurrency, TORXVariantDateTime,
                 std::string,      // 8-bit string
                 std::u16string,   // wide string
                 TORXBytes>;       // variant array of bytes

// ---------------------------------------------------------------------------
// Binary-coded decimal of the record buffers (never leaves the process).
// Digits are packed two per byte, high nibble first, most significant first;
// the value is the Precision digits read as an integer, divided by
// 10^Scale, negated when Negative is 1.
struct TORXBcd {
    static constexpr int kMaxPrecision = 32;
    std::uint8_t Precision = 0;  // 1..32
    std::uint8_t Scale = 0;      // 0..Precision
    std::uint8_t Negative = 0;   // 0 or 1
    std::uint8_t Reserved = 0;
    std::uint8_t Digits[kMaxPrecision / 2] = {};
};

// Converts a Decimal (value times 10,000) to a BCD of precision 32 with the
// given number of decimals (0..4); decimals beyond the scale must be zero.
TORXBcd DecimalToBcd(std::int64_t scaled, std::int32_t scale);
// Converts a BCD to a Decimal, rounding digits beyond four decimals to the
// nearest (ties to even); false when the BCD is malformed or out of range.
bool BcdToDecimal(const TORXBcd& bcd, std::int64_t& scaled);

// ---------------------------------------------------------------------------
// The raw accessors of a value, listed once: TORXValue declares them with
// HALVO_VALUE_RAW_ACCESSORS(virtual, = 0), and each kind of storage (own
// stream, reference, row buffer, index page) with
// HALVO_VALUE_RAW_ACCESSORS(, override).

#define HALVO_VALUE_RAW_ACCESSORS(VIRTUAL, TAIL)                              \
    VIRTUAL void GetRawString(std::string& text) const TAIL;                  \
    VIRTUAL std::string_view GetRawStringBuffer() const TAIL;                 \
    VIRTUAL void GetRawBytes(TORXBytes& bytes) const TAIL;                    \
    VIRTUAL std::span<const std::uint8_t> GetRawBytesBuffer() const TAIL;     \
    VIRTUAL bool GetRawBoolean() const TAIL;                                  \
    VIRTUAL std::int16_t GetRawSmallInt() const TAIL;                         \
    VIRTUAL std::int32_t GetRawInteger() const TAIL;                          \
    VIRTUAL std::int64_t GetRawBigInt() const TAIL;                           \
    VIRTUAL std::int64_t GetRawDecimal() const TAIL;                          \
    VIRTUAL double GetRawFloat() const TAIL;                                  \
    VIRTUAL void SetRawString(std::string_view text) TAIL;                    \
    VIRTUAL void SetRawBytes(std::span<const std::uint8_t> bytes) TAIL;       \
    VIRTUAL void SetRawFromStream(TORXMemoryStream* source, std::int64_t size) TAIL; \
    VIRTUAL void SetRawBoolean(bool value) TAIL;                              \
    VIRTUAL void SetRawSmallInt(std::int16_t value) TAIL;                     \
    VIRTUAL void SetRawInteger(std::int32_t value) TAIL;                      \
    VIRTUAL void SetRawBigInt(std::int64_t value) TAIL;                       \
    VIRTUAL void SetRawDecimal(std::int64_t value) TAIL;                      \
    VIRTUAL void SetRawFloat(double value) TAIL

// ---------------------------------------------------------------------------
// TORXValue: type descriptor, NULL state and the data behind abstract raw
// accessors. Readers are const but write the working buffers, so even
// concurrent reads of one value must not happen.

class TORXValue {
public:
    TORXValue() = default;
    TORXValue(const TORXValue&) = delete;
    TORXValue& operator=(const TORXValue&) = delete;
    virtual ~TORXValue() = default;

    // Type descriptor.
    std::int32_t GetDataType() const { return data_type_; }
    std::int32_t GetSubType() const { return sub_type_; }
    std::int32_t GetScale() const { return scale_; }
    std::int32_t GetCollation() const { return collation_; }

    // Error 1011. The flag is true while a value is being stored.
    [[noreturn]] virtual void RaiseTruncationError(const std::string& text, bool storing) const;
    [[noreturn]] virtual void RaiseOutOfRangeError(const std::string& text, bool storing) const;
    [[noreturn]] virtual void RaiseConversionError(const std::string& text, bool storing) const;
    // Call the raise operations above and guarantee that control does not
    // come back (an override that returned falls back to the base error).
    [[noreturn]] void FailTruncation(const std::string& text, bool storing) const;
    [[noreturn]] void FailOutOfRange(const std::string& text, bool storing) const;
    [[noreturn]] void FailConversion(const std::string& text, bool storing) const;

    virtual void SetDataType(std::int32_t type);
    virtual void SetSubType(std::int32_t subtype);
    virtual void SetScale(std::int32_t scale);
    virtual void SetCollation(std::int32_t collation);

    // Raw accessors: the stored representation of the value's own type,
    // without conversion. Date, Time and year-month intervals use the
    // Integer accessors; Timestamp and day-time intervals the BigInt ones.
    virtual bool GetNullFlag() const = 0;
    virtual void SetNullFlag(bool flag) = 0;
    virtual std::int64_t GetDataSize() const = 0;
    virtual void SetDataSize(std::int64_t size) = 0;
    virtual std::int32_t GetDataLength() const = 0;
    virtual void SetDataLength(std::int32_t length) = 0;
    virtual TORXMemoryStream* GetDataStream() const = 0;
    HALVO_VALUE_RAW_ACCESSORS(virtual, = 0);

    // Bytes used: the instance plus the working texts.
    virtual std::int64_t MemorySize() const;
    // Stores the empty value of the type.
    virtual void ClearData();
    virtual void Assign(const TORXValue& source);
    // -1, 0 or 1; NULL sorts first, text through the collation.
    virtual int Compare(const TORXValue& other, std::int32_t partial_length,
                        bool case_insensitive, std::int32_t collation) const;
    virtual void SaveToStream(TORXMemoryStream& stream) const;
    virtual void LoadFromStream(TORXMemoryStream& stream);
    // The bytes the stream form of a value of this type takes at the
    // stream's position (its NULL flag included), or -1 when that form runs
    // past the end of the stream: a reader of outside bytes checks this
    // before LoadFromStream, whose reads stop quietly at the end.
    std::int64_t StoredStreamLength(const TORXMemoryStream& stream) const;

    // NULL state.
    void SetNull(bool flag);
    bool IsNull() const { return GetNullFlag(); }

    // Readers (a NULL value reads as its cleared data).
    std::string GetAsString() const;
    TORXBytes GetAsBytes() const;
    TORXMemoryStream* GetAsStream() const;
    bool GetAsBoolean() const;
    std::int16_t GetAsSmallInt() const;
    std::int32_t GetAsInteger() const;
    std::int64_t GetAsBigInt() const;
    std::int64_t GetAsDecimal() const;
    double GetAsFloat() const;
    std::int32_t GetAsDate() const;
    std::int32_t GetAsTime() const;
    std::int64_t GetAsTimestamp() const;
    double GetAsDateTime() const;
    std::int32_t GetAsYearMonthInterval() const;
    std::int64_t GetAsDayTimeInterval() const;
    std::int32_t GetAsYearMonthIntervalFor(std::int32_t qualifier) const;
    std::int64_t GetAsDayTimeIntervalFor(std::int32_t qualifier) const;
    TORXVariant GetAsVariant() const;

    // Writers (each clears the NULL flag first, then converts).
    void SetAsString(std::string_view text);
    void SetAsBytes(std::span<const std::uint8_t> bytes);
    void SetAsBoolean(bool value);
    void SetAsSmallInt(std::int16_t value);
    void SetAsInteger(std::int32_t value);
    void SetAsBigInt(std::int64_t value);
    void SetAsDecimal(std::int64_t scaled);
    void SetAsFloat(double value);
    void SetAsDate(std::int32_t date);
    void SetAsTime(std::int32_t time);
    void SetAsTimestamp(std::int64_t timestamp);
    void SetAsDateTime(double ole_date);
    void SetAsYearMonthInterval(std::int32_t months);
    void SetAsDayTimeInterval(std::int64_t milliseconds);
    void SetAsYearMonthIntervalFrom(std::int32_t months, std::int32_t qualifier);
    void SetAsDayTimeIntervalFrom(std::int32_t qualifier, std::int64_t milliseconds);
    void SetAsVariant(const TORXVariant& variant);

    // Record buffers of the data-access components.
    bool CopyToFieldBuffer(void* buffer, bool native) const;
    void CopyFromFieldBuffer(const void* buffer, bool native);

protected:
    std::int32_t data_type_ = dtNone;
    std::int32_t sub_type_ = 0;
    std::int32_t scale_ = 0;
    std::int32_t collation_ = 0;

    // Working buffers reused by conversions and comparisons; no state.
    mutable std::string work_text_[2];
    mutable TORXBytes work_bytes_[2];

private:
    friend struct ValueConvert;  // the conversion tables
};

// ---------------------------------------------------------------------------
// TORXContainedValue: owns its data in a memory stream of its own and keeps
// the declared-length rule for character and byte values.

class TORXContainedValue : public TORXValue {
public:
    TORXContainedValue();
    ~TORXContainedValue() override;

    // True for values that enforce their declared length; a constant of the
    // class, never changed during a value's life.
    virtual bool ChecksDeclaredLength() const { return false; }

    // The declared length when the value checks it, else 0.
    std::int32_t GetLengthLimit() const { return ChecksDeclaredLength() ? declared_length_ : 0; }
    bool GetRaiseOnTruncation() const { return raise_on_truncation_; }
    void SetRaiseOnTruncation(bool flag) { raise_on_truncation_ = flag; }

    void SetDataType(std::int32_t type) override;
    void SetSubType(std::int32_t subtype) override;
    void SetScale(std::int32_t scale) override;
    void SetCollation(std::int32_t collation) override;

    bool GetNullFlag() const override { return null_flag_; }
    void SetNullFlag(bool flag) override { null_flag_ = flag; }
    std::int64_t GetDataSize() const override;
    void SetDataSize(std::int64_t size) override;
    std::int32_t GetDataLength() const override;
    void SetDataLength(std::int32_t length) override;
    TORXMemoryStream* GetDataStream() const override;
    HALVO_VALUE_RAW_ACCESSORS(, override);
    std::int64_t MemorySize() const override;

private:
    void ApplyDescriptorSize(std::int32_t old_length, std::int32_t data_size);
    void FitData(std::int32_t data_size);
    std::span<const std::uint8_t> Payload() const;
    std::uint8_t* PrepareData(std::int32_t size);
    void StoreFixed(const void* source, std::int32_t length, std::uint8_t pad);
    void StoreWhole(const void* source, std::int32_t length);
    void StoreCounted(const void* source, std::int32_t count);

    bool null_flag_ = true;
    std::int32_t declared_length_ = 0;
    bool raise_on_truncation_ = true;
    std::unique_ptr<TORXMemoryStream> data_;
};

// ---------------------------------------------------------------------------
// TORXReferenceValue: owns nothing and forwards every raw access to the value
// that GetReferencedValue designates. Its descriptor is its own, set by its
// owner to match the referenced value.

class TORXReferenceValue : public TORXValue {
public:
    virtual TORXValue& GetReferencedValue() const = 0;

    bool GetNullFlag() const override;
    void SetNullFlag(bool flag) override;
    std::int64_t GetDataSize() const override;
    void SetDataSize(std::int64_t size) override;
    std::int32_t GetDataLength() const override;
    void SetDataLength(std::int32_t length) override;
    TORXMemoryStream* GetDataStream() const override;
    HALVO_VALUE_RAW_ACCESSORS(, override);
};

// ---------------------------------------------------------------------------
// TORXValues: an ordered list of values. An owning list (OwnsValues true)
// frees its values; a list that does not own them holds references to values
// owned elsewhere. Items are plain pointers because both kinds share the
// same slots; ownership follows OwnsValues of the list's class, fixed at
// construction.

class TORXValues {
public:
    TORXValues();
    TORXValues(const TORXValues&) = delete;
    TORXValues& operator=(const TORXValues&) = delete;
    virtual ~TORXValues();

    // Item factory; none in this class.
    virtual TORXValue* CreateValue(std::int32_t index);
    virtual bool OwnsValues() const { return true; }
    // Stores the count only; callers keep it within the capacity.
    virtual void SetCount(std::int32_t count);

    // An owning list takes ownership of the value it is given.
    virtual void AddValue(TORXValue* value);
    virtual void InsertValue(std::int32_t index, TORXValue* value);
    // Removes without freeing.
    virtual void RemoveValue(std::int32_t index);
    // Empties the used slots without freeing.
    virtual void ClearValues();
    virtual void SetAllNull();
    virtual void AssignValues(const TORXValues& other);
    virtual int CompareValues(const TORXValues& other, std::int32_t partial_length,
                              bool case_insensitive) const;
    // True for the values of a row held in a row buffer (the row classes of
    // the storage layer), which assign each other by copying the buffer.
    virtual bool IsRowBuffer() const { return false; }
    virtual void SaveToStream(TORXMemoryStream& stream) const;
    virtual void LoadFromStream(TORXMemoryStream& stream);

    // Frees every value from the last to the first; count 0.
    void FreeValues();
    void SetCapacity(std::int32_t capacity);

    std::int32_t GetCount() const { return count_; }
    std::int32_t GetCapacity() const { return static_cast<std::int32_t>(items_.size()); }
    bool GetOwnsValues() const { return owns_values_; }
    TORXValue* GetValue(std::int32_t index) const { return items_[static_cast<std::size_t>(index)]; }
    TORXValue& operator[](std::int32_t index) const { return *GetValue(index); }

protected:
    // Called by constructors of derived classes whose OwnsValues differs
    // (a virtual call in the base constructor cannot reach them).
    void InitOwnsValues(bool owns) { owns_values_ = owns; }
    void SetSlot(std::int32_t index, TORXValue* value) {
        items_[static_cast<std::size_t>(index)] = value;
    }
    void LoadItems(TORXMemoryStream& stream);

private:
    bool owns_values_ = true;
    std::vector<TORXValue*> items_;
    std::int32_t count_ = 0;
};

// ---------------------------------------------------------------------------
// TORXKeyValues: the key of an index entry; one value per key column compared
// under that column's collation and direction, plus the row id.

enum class TORXKeyMatch : std::uint8_t {
    Exact = 0,          // equal under the full comparison
    Prefix = 1,         // equal only within the partial length
    IgnoringCase = 2,   // equal only with the case-insensitive option
};

struct TORXKeyComparison {
    int Order = 0;  // -1, 0 or 1, as CompareValues answers
    TORXKeyMatch Match = TORXKeyMatch::Exact;  // meaningful when Order is 0
};

class TORXKeyValues : public TORXValues {
public:
    TORXKeyValues();

    bool OwnsValues() const override { return false; }
    void AssignValues(const TORXValues& other) override;
    int CompareValues(const TORXValues& other, std::int32_t partial_length,
                      bool case_insensitive) const override;
    void SaveToStream(TORXMemoryStream& stream) const override;
    void LoadFromStream(TORXMemoryStream& stream) override;

    // CompareValues together with how equal keys matched: exactly, only
    // within the partial length of the last value (a prefix), or only
    // because the case-insensitive option was given. Index page searches use
    // the match kind; the order is the one CompareValues gives.
    TORXKeyComparison CompareValuesMatch(const TORXValues& other, std::int32_t partial_length,
                                         bool case_insensitive) const;

    virtual std::int32_t GetKeyCollation(std::int32_t index) const = 0;
    virtual bool IsKeyDescending(std::int32_t index) const = 0;
    virtual std::int32_t GetKeyRowId() const = 0;
    virtual void SetKeyRowId(std::int32_t row_id) = 0;
};

// Raises error 1011 for a count or length read from a stream that exceeds
// the bytes that remain (or is negative).
[[noreturn]] void RaiseStreamLengthError(std::int64_t length, std::int64_t remaining);

}  // namespace halvo
