// Contained values (own data in a memory stream, the declared-length rule)
// and reference values (forward every raw access).
#include <algorithm>
#include <cstring>
#include <limits>

#include "orxcommon_stream.h"
#include "orxtypefunc.h"
#include "orxvalue.h"
#include "orxvalue_internal.h"

namespace halvo {

namespace {

// Added to the data size when a counted value is stored, and skipped again when its payload is
// read.
constexpr std::int32_t kPrefix = 4;  // the Int32 length prefix of VarChar and VarByte

// Fixed subtypes keep their bytes without a length prefix, so the code that measures, locates or
// stores character and byte data branches on this first.
bool IsFixedSubType(std::int32_t subtype) { return subtype == stFixed || subtype == stGUID; }

// Counts the text without its trailing blanks: "ab  " gives 2 and a text of blanks gives 0. Tabs
// and other white space are kept in the count. SetRawString uses it to tell a harmless cut from a
// real loss of characters.
std::int32_t TrailingBlanksTrimmed(std::string_view text) {
    std::size_t n = text.size();
    while (n > 0 && text[n - 1] == ' ') --n;
    return static_cast<std::int32_t>(n);
}

// Sizes arrive as 64-bit numbers but the stream is sized with 32 bits. A negative size becomes 0
// and one above 2,147,483,647 is held at that limit, so the narrowing cast cannot wrap.
std::int32_t ClampSize(std::int64_t size) {
    if (size < 0) return 0;
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(size, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// ---------------------------------------------------------------------------
// TORXContainedValue

TORXContainedValue::TORXContainedValue() : data_(std::make_unique<TORXMemoryStream>()) {}

TORXContainedValue::~TORXContainedValue() = default;

// After a descriptor rule: a changed declared length goes through
// SetDataLength, otherwise the stream is fitted to the resulting data size.
void TORXContainedValue::ApplyDescriptorSize(std::int32_t old_length, std::int32_t data_size) {
    // When the rule changed the declared length, SetDataLength runs the length rule with the new
    // one and fits the data to that result; data_size is then not used.
    if (declared_length_ != old_length) SetDataLength(declared_length_);
    else FitData(data_size);
}

// A descriptor change cuts the data to the new data size and keeps the
// leading bytes; it never reserves room (a declared length read from a
// stream must not drive an allocation). Stores size the data themselves.
void TORXContainedValue::FitData(std::int32_t data_size) {
    // With 10 bytes stored, a data_size of 4 cuts to 4, while 20 leaves the 10 bytes alone. The
    // lower bound of 0 keeps a negative result of a rule from reaching the stream.
    if (data_size < data_->Size()) data_->SetSize(std::max(data_size, 0));
}

void TORXContainedValue::SetDataType(std::int32_t type) {
    if (type == data_type_) return;
    // Saved before the rule runs, because declared_length_ is handed to it and ApplyDescriptorSize
    // has to compare the lengths from before and after.
    const std::int32_t old_length = declared_length_;
    std::int32_t data_size = data_->Size();
    ApplyDataType(type, data_type_, sub_type_, collation_, scale_, data_size, declared_length_);
    ApplyDescriptorSize(old_length, data_size);
}

void TORXContainedValue::SetSubType(std::int32_t subtype) {
    // Setting the current subtype again does nothing, so neither the other descriptors nor the
    // data are touched.
    if (subtype == sub_type_) return;
    const std::int32_t old_length = declared_length_;
    std::int32_t data_size = data_->Size();
    ApplySubType(data_type_, subtype, sub_type_, collation_, data_size, declared_length_);
    ApplyDescriptorSize(old_length, data_size);
}

void TORXContainedValue::SetScale(std::int32_t scale) {
    if (scale == scale_) return;
    // The stored bytes stay as they are: a Decimal already in the stream is not rounded again
    // here. Rounding to the scale happens when a typed writer stores a new number.
    ApplyScale(data_type_, scale, scale_);
}

void TORXContainedValue::SetCollation(std::int32_t collation) {
    if (collation == collation_) return;
    // Changes the descriptor alone; the characters in the stream are not converted.
    ApplyCollation(data_type_, sub_type_, collation, collation_);
}

// Counts the raw stream bytes, length prefix included. A VarChar holding "abc" gives 7 here, while
// GetDataLength gives 3.
std::int64_t TORXContainedValue::GetDataSize() const { return data_->Size(); }

void TORXContainedValue::SetDataSize(std::int64_t size) { data_->SetSize(ClampSize(size)); }

// A fixed subtype reports its declared length even when the stream holds fewer bytes, and the
// conversion rules compare that length with the width they need. Counted values report the payload
// without the prefix; numbers, dates, times and intervals report 0.
std::int32_t TORXContainedValue::GetDataLength() const {
    switch (data_type_) {
        case dtChar:
        case dtBytes:
            if (IsFixedSubType(sub_type_)) return declared_length_;
            return static_cast<std::int32_t>(Payload().size());
        case dtLOB: return data_->Size();
        default: return 0;
    }
}

void TORXContainedValue::SetDataLength(std::int32_t length) {
    std::int32_t data_size = data_->Size();
    // The requested length goes through the type's rule instead of being assigned directly. The
    // rule's data size may then shorten the stream, but a longer length adds no bytes to it.
    ApplyLength(data_type_, sub_type_, length, false, data_size, declared_length_);
    FitData(data_size);
}

// The value keeps ownership of the stream. Writing through this pointer bypasses the padding,
// prefix and truncation rules of the Store methods.
TORXMemoryStream* TORXContainedValue::GetDataStream() const { return data_.get(); }

// The characters or bytes of a character, byte or large-object value inside
// the stream: after the length prefix (never past the data), the declared
// length of a fixed subtype (at most what the stream holds), or the whole
// stream.
std::span<const std::uint8_t> TORXContainedValue::Payload() const {
    // The span points into the stream's own memory, so it must not be kept across a call that
    // stores into or resizes this value.
    const std::uint8_t* mem = data_->Memory();
    const std::int32_t size = data_->Size();
    if (mem == nullptr || size <= 0) return {};
    if (data_type_ == dtLOB) return {mem, static_cast<std::size_t>(size)};
    // Numbers and temporal values have no payload; their raw readers take the bytes straight from
    // the start of the stream.
    if (data_type_ != dtChar && data_type_ != dtBytes) return {};
    if (IsFixedSubType(sub_type_))
        return {mem, static_cast<std::size_t>(std::clamp(declared_length_, 0, size))};
    // Fewer than four bytes cannot hold the prefix, so the value counts as empty and the prefix is
    // not read.
    if (size < kPrefix) return {};
    // The prefix is bounded by what is really there: a 9-byte stream whose prefix says 100 gives 5
    // bytes, and a negative prefix gives none.
    const std::int32_t n = std::clamp(LoadLE<std::int32_t>(mem), 0, size - kPrefix);
    return {mem + kPrefix, static_cast<std::size_t>(n)};
}

void TORXContainedValue::GetRawString(std::string& text) const {
    // Copies through the view and replaces the former content of text, so the result does not
    // depend on the stream afterwards.
    const std::string_view v = GetRawStringBuffer();
    text.assign(v.data(), v.size());
}

// The view is not zero-terminated and shares the lifetime limits of Payload.
std::string_view TORXContainedValue::GetRawStringBuffer() const {
    const auto p = Payload();
    return {reinterpret_cast<const char*>(p.data()), p.size()};
}

void TORXContainedValue::GetRawBytes(TORXBytes& bytes) const {
    const auto p = Payload();
    bytes.assign(p.begin(), p.end());
}

std::span<const std::uint8_t> TORXContainedValue::GetRawBytesBuffer() const { return Payload(); }

namespace {
// A stream shorter than T gives zero instead of a partly read number: two stored bytes read as an
// Int32 give 0.
template <class T>
T ReadAtStart(const TORXMemoryStream& s) {
    if (s.Size() < static_cast<std::int32_t>(sizeof(T)) || s.Memory() == nullptr) return T{};
    return LoadLE<T>(s.Memory());
}
}  // namespace

// These raw readers do not check the data type; they interpret the leading bytes as the requested
// width. Choosing the one that fits the value's kind is left to the caller.
bool TORXContainedValue::GetRawBoolean() const { return ReadAtStart<std::uint8_t>(*data_) != 0; }
std::int16_t TORXContainedValue::GetRawSmallInt() const { return ReadAtStart<std::int16_t>(*data_); }
std::int32_t TORXContainedValue::GetRawInteger() const { return ReadAtStart<std::int32_t>(*data_); }
std::int64_t TORXContainedValue::GetRawBigInt() const { return ReadAtStart<std::int64_t>(*data_); }
// Gives the scaled integer as stored, without dividing it.
std::int64_t TORXContainedValue::GetRawDecimal() const { return ReadAtStart<std::int64_t>(*data_); }
double TORXContainedValue::GetRawFloat() const { return ReadAtStart<double>(*data_); }

// Sizes the stream to exactly `size` bytes and gives their address.
std::uint8_t* TORXContainedValue::PrepareData(std::int32_t size) {
    data_->SetSize(size);
    // The address is fetched after resizing, since a change of size may move the buffer.
    return data_->Memory();
}

// Exactly the declared length: cut, or padded with the pad byte.
void TORXContainedValue::StoreFixed(const void* source, std::int32_t length, std::uint8_t pad) {
    // With a declared length of 5, "abc" becomes "abc  " for a pad of blanks, and "abcdefg"
    // becomes "abcde". The cut is silent, unlike that of counted values.
    const std::int32_t n = std::max(declared_length_, 0);
    // Nothing is left to copy or pad, so the memory functions are not called with the address of
    // an empty stream.
    if (n == 0) {
        data_->SetSize(0);
        return;
    }
    std::uint8_t* mem = PrepareData(n);
    const std::int32_t copy = std::min(length, n);
    // An empty source may have a null address, which memcpy must not be given even for zero bytes.
    if (copy > 0) std::memcpy(mem, source, static_cast<std::size_t>(copy));
    std::memset(mem + copy, pad, static_cast<std::size_t>(n - copy));
}

// The stream holds the data itself (large objects).
void TORXContainedValue::StoreWhole(const void* source, std::int32_t length) {
    std::uint8_t* mem = PrepareData(length);
    if (length > 0) std::memcpy(mem, source, static_cast<std::size_t>(length));
}

// The Int32 length prefix and the data (VarChar, VarByte).
void TORXContainedValue::StoreCounted(const void* source, std::int32_t count) {
    // The sum cannot overflow because StorableLength has already left room for the prefix.
    std::uint8_t* mem = PrepareData(kPrefix + count);
    // The prefix is written for an empty value too, which therefore takes four bytes, all zero.
    StoreLE(mem, count);
    if (count > 0) std::memcpy(mem + kPrefix, source, static_cast<std::size_t>(count));
}

namespace {
// The limit is the largest Int32 less the four prefix bytes, 2,147,483,643. Large objects and
// fixed subtypes use the same limit although they store no prefix.
std::int32_t StorableLength(std::size_t size) {
    return static_cast<std::int32_t>(
        std::min<std::size_t>(size, std::numeric_limits<std::int32_t>::max() - kPrefix));
}
}  // namespace

void TORXContainedValue::SetRawString(std::string_view text) {
    const std::int32_t length = StorableLength(text.size());
    if (data_type_ == dtLOB) return StoreWhole(text.data(), length);
    // A value of another type is left unchanged and no error is raised, so callers must pick this
    // writer by the value's type.
    if (data_type_ != dtChar) return;
    if (IsFixedSubType(sub_type_)) return StoreFixed(text.data(), length, ' ');
    std::int32_t count = length;
    // A declared length of 0 sets no limit here, and ChecksDeclaredLength can switch the check off
    // for a positive one.
    if (ChecksDeclaredLength() && declared_length_ > 0) {
        // Trailing blanks beyond the limit are dropped silently.
        if (raise_on_truncation_ && TrailingBlanksTrimmed(text) > declared_length_)
            FailTruncation(std::string(text), true);
        // With a limit of 3, "abc  " is stored as "abc" without an error. "abcd" is a truncation
        // error when raise_on_truncation_ is set and otherwise becomes "abc".
        count = std::min(declared_length_, length);
    }
    StoreCounted(text.data(), count);
}

void TORXContainedValue::SetRawBytes(std::span<const std::uint8_t> bytes) {
    const std::int32_t length = StorableLength(bytes.size());
    if (data_type_ == dtLOB) return StoreWhole(bytes.data(), length);
    if (data_type_ != dtBytes) return;
    if (IsFixedSubType(sub_type_)) return StoreFixed(bytes.data(), length, 0);
    std::int32_t count = length;
    // Unlike blanks in a text, trailing zero bytes count as data, so any excess length is a
    // truncation.
    if (ChecksDeclaredLength() && declared_length_ > 0 && declared_length_ < length) {
        if (raise_on_truncation_) FailTruncation(BytesToHex(bytes.data(), bytes.size()), true);
        count = declared_length_;
    }
    StoreCounted(bytes.data(), count);
}

void TORXContainedValue::SetRawFromStream(TORXMemoryStream* source, std::int64_t size) {
    // The bytes are taken in their stored form, so a counted value must arrive with its prefix. No
    // declared length is applied and no padding rule is used.
    const std::int32_t n = ClampSize(size);
    std::uint8_t* mem = PrepareData(n);
    if (n == 0) return;
    std::int32_t read = 0;
    if (source != nullptr && n > 0) read = source->ReadIntoBuffer(mem, n);
    // A missing source or a short read leaves zeros at the end: with a size of 8 and 3 bytes read,
    // the last 5 are cleared.
    if (read < n) std::memset(mem + read, 0, static_cast<std::size_t>(n - read));  // n > 0 here
}

namespace {
// Grows a stream that is too short but does not shrink a longer one: writing an Int16 into eight
// bytes replaces the first two and keeps the other six.
template <class T>
void WriteAtStart(TORXMemoryStream& s, T value) {
    if (s.Size() < static_cast<std::int32_t>(sizeof(T))) s.SetSize(sizeof(T));
    StoreLE(s.Memory(), value);
}
}  // namespace

void TORXContainedValue::SetRawBoolean(bool value) {
    WriteAtStart<std::uint8_t>(*data_, value ? 1 : 0);
}
// The parameter type selects the template instance and so the number of bytes written: 2, 4 or 8.
void TORXContainedValue::SetRawSmallInt(std::int16_t value) { WriteAtStart(*data_, value); }
void TORXContainedValue::SetRawInteger(std::int32_t value) { WriteAtStart(*data_, value); }
void TORXContainedValue::SetRawBigInt(std::int64_t value) { WriteAtStart(*data_, value); }
void TORXContainedValue::SetRawDecimal(std::int64_t value) { WriteAtStart(*data_, value); }
void TORXContainedValue::SetRawFloat(double value) { WriteAtStart(*data_, value); }

std::int64_t TORXContainedValue::MemorySize() const {
    // The subtraction adds just the part this class has beyond its base, which the base call
    // accounts for. The stream contributes its capacity, not its current size.
    return TORXValue::MemorySize() + static_cast<std::int64_t>(sizeof(TORXContainedValue) -
                                                               sizeof(TORXValue)) +
           data_->Capacity();
}

// ---------------------------------------------------------------------------
// TORXReferenceValue

bool TORXReferenceValue::GetNullFlag() const { return GetReferencedValue().GetNullFlag(); }
// The referenced value is looked up on each call and nothing is cached here, so a write through
// the reference changes the target itself.
void TORXReferenceValue::SetNullFlag(bool flag) { GetReferencedValue().SetNullFlag(flag); }
std::int64_t TORXReferenceValue::GetDataSize() const { return GetReferencedValue().GetDataSize(); }
void TORXReferenceValue::SetDataSize(std::int64_t size) { GetReferencedValue().SetDataSize(size); }
std::int32_t TORXReferenceValue::GetDataLength() const {
    return GetReferencedValue().GetDataLength();
}
// The declared length that changes is the target's, and its data may be cut as a result.
void TORXReferenceValue::SetDataLength(std::int32_t length) {
    GetReferencedValue().SetDataLength(length);
}
// The stream belongs to the referenced value and must not outlive it in the caller's hands.
TORXMemoryStream* TORXReferenceValue::GetDataStream() const {
    return GetReferencedValue().GetDataStream();
}
void TORXReferenceValue::GetRawString(std::string& text) const {
    GetReferencedValue().GetRawString(text);
}
// The view's lifetime is bound to the target's data, not to this object.
std::string_view TORXReferenceValue::GetRawStringBuffer() const {
    return GetReferencedValue().GetRawStringBuffer();
}
void TORXReferenceValue::GetRawBytes(TORXBytes& bytes) const {
    GetReferencedValue().GetRawBytes(bytes);
}
std::span<const std::uint8_t> TORXReferenceValue::GetRawBytesBuffer() const {
    return GetReferencedValue().GetRawBytesBuffer();
}
bool TORXReferenceValue::GetRawBoolean() const { return GetReferencedValue().GetRawBoolean(); }
std::int16_t TORXReferenceValue::GetRawSmallInt() const {
    return GetReferencedValue().GetRawSmallInt();
}
std::int32_t TORXReferenceValue::GetRawInteger() const {
    return GetReferencedValue().GetRawInteger();
}
std::int64_t TORXReferenceValue::GetRawBigInt() const { return GetReferencedValue().GetRawBigInt(); }
std::int64_t TORXReferenceValue::GetRawDecimal() const {
    return GetReferencedValue().GetRawDecimal();
}
double TORXReferenceValue::GetRawFloat() const { return GetReferencedValue().GetRawFloat(); }
// Padding, prefix and truncation follow the descriptor of the referenced value, because its own
// writer does the storing.
void TORXReferenceValue::SetRawString(std::string_view text) {
    GetReferencedValue().SetRawString(text);
}
void TORXReferenceValue::SetRawBytes(std::span<const std::uint8_t> bytes) {
    GetReferencedValue().SetRawBytes(bytes);
}
void TORXReferenceValue::SetRawFromStream(TORXMemoryStream* source, std::int64_t size) {
    GetReferencedValue().SetRawFromStream(source, size);
}
void TORXReferenceValue::SetRawBoolean(bool value) { GetReferencedValue().SetRawBoolean(value); }
void TORXReferenceValue::SetRawSmallInt(std::int16_t value) {
    GetReferencedValue().SetRawSmallInt(value);
}
void TORXReferenceValue::SetRawInteger(std::int32_t value) {
    GetReferencedValue().SetRawInteger(value);
}
void TORXReferenceValue::SetRawBigInt(std::int64_t value) {
    GetReferencedValue().SetRawBigInt(value);
}
void TORXReferenceValue::SetRawDecimal(std::int64_t value) {
    GetReferencedValue().SetRawDecimal(value);
}
void TORXReferenceValue::SetRawFloat(double value) { GetReferencedValue().SetRawFloat(value); }

}  // namespace halvo
