// Row values read and written in place in the row buffer, their large-value
// streams and computed results, row comparison and stream form, row locks.
#include "orxrow.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <typeinfo>

#include "orxconfig_column.h"
#include "orxerror.h"
#include "orxstring_collate.h"
#include "orxtypefunc.h"

namespace halvo {

namespace {

// FormatEngineMessage fills the three places in order: the word "column", the column's name, the
// reason. A failed conversion in a column named Price reads "An error occurred with the column
// Price (A conversion error occurred)".
constexpr std::string_view kColumnErrorTemplate = "An error occurred with the %s %s (%s)";
constexpr std::string_view kTruncationText = "The value would result in truncation";
// This text is formatted on its own first, with the type name; the result then becomes the reason
// in kColumnErrorTemplate.
constexpr std::string_view kOutOfRangeText =
    "The value is out of the range of permissible values for the %s type";
constexpr std::string_view kConversionText = "A conversion error occurred";

// Fixed-width values fill their whole declared length in the row and have no count. The other
// character and byte subtypes start with a two-byte count, so readers and writers must agree on
// this test.
bool IsFixedWidth(std::int32_t subType) { return subType == stFixed || subType == stGUID; }

// Character values and CLOBs compare under their collation.
bool ComparesAsText(const TORXValue& v) {
    return v.GetDataType() == dtChar || (v.GetDataType() == dtLOB && v.GetSubType() == stCLOB);
}

// The left value alone decides how the pair compares, and its collation is the one used. The
// partial length and the case flag reach text comparisons only; other types are compared whole.
int CompareRowValue(const TORXValue& a, const TORXValue& b, std::int32_t partialLength,
                    bool caseInsensitive) {
    if (ComparesAsText(a)) return a.Compare(b, partialLength, caseInsensitive, a.GetCollation());
    return a.Compare(b, 0, false, 0);
}

// Reads by copying, since a row offset need not be aligned for T. A missing buffer, a negative
// offset or a read past the end gives zero: an Int32 at offset 8 of a 10-byte buffer would end at
// 12, so 0 comes back. The end is summed in 64 bits and cannot overflow.
template <class T>
T LoadAt(const TORXMemoryStream* buffer, std::int32_t offset) {
    T value{};
    if (buffer == nullptr || offset < 0 ||
        static_cast<std::int64_t>(offset) + static_cast<std::int64_t>(sizeof(T)) > buffer->Size())
        return value;
    std::memcpy(&value, buffer->Memory() + offset, sizeof(T));
    return value;
}

// Room for `count` bytes at the offset: the buffer grows when it is short.
std::uint8_t* RoomAt(TORXMemoryStream* buffer, std::int32_t offset, std::int32_t count) {
    // A write needs a buffer and fails without one, while LoadAt answers the same case with zero.
    if (buffer == nullptr) throw EORXRuntimeError("The row values have no row buffer");
    const std::int64_t end = static_cast<std::int64_t>(offset) + count;
    // Growing can move the memory, so the returned address is taken afterwards, and addresses
    // taken into the row earlier must not be used after this call.
    if (end > buffer->Size()) buffer->SetSize(end);
    return buffer->Memory() + offset;
}

// Copied bytewise for the same reason as in LoadAt: the offset may be unaligned.
template <class T>
void StoreAt(TORXMemoryStream* buffer, std::int32_t offset, T value) {
    std::memcpy(RoomAt(buffer, offset, sizeof(T)), &value, sizeof(T));
}

// Restores a stream's position when the scope ends.
class TPositionGuard {
public:
    explicit TPositionGuard(TORXMemoryStream& stream)
        : stream_(stream), position_(stream.GetCurrentPosition()) {}
    // Runs on every way out of the scope, so a write that throws still gives the stream back at
    // the position its user left it.
    ~TPositionGuard() { stream_.Seek(soFromBeginning, position_); }

private:
    TORXMemoryStream& stream_;
    std::int64_t position_;
};

// Sets a quiet flag for a scope.
class TQuietGuard {
public:
    // The former state is kept and put back, so a quiet scope inside another one does not end the
    // outer one early. Filling a stream from stored data runs under this guard; otherwise Touched
    // would mark a value that was merely read as modified.
    explicit TQuietGuard(TORXStaticRowValueBlobMemoryStream& stream)
        : stream_(stream), old_(stream.Quiet()) {
        stream_.SetQuiet(true);
    }
    ~TQuietGuard() { stream_.SetQuiet(old_); }

private:
    TORXStaticRowValueBlobMemoryStream& stream_;
    bool old_;
};

// Sets a re-entry flag for a scope.
class TFlagGuard {
public:
    // The end of the scope sets the flag to false and not to its former state. The user must
    // therefore test the flag and leave before making a guard, as SetModified and SetComputed do.
    explicit TFlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~TFlagGuard() { flag_ = false; }

private:
    bool& flag_;
};

// The result is a view into the stream's own memory, good only until the stream is resized or
// refilled. An absent stream and an empty one both give an empty view.
std::span<const std::uint8_t> StreamBytes(const TORXMemoryStream* stream) {
    if (stream == nullptr || stream->Size() == 0) return {};
    return {stream->Memory(), static_cast<std::size_t>(stream->Size())};
}

}  // namespace

// ---------------------------------------------------------------------------
// TORXRowValue

TORXRowValue::TORXRowValue(TORXRowValues& rowValues, TORXColumn& column)
    : offset_(column.RowOffset()),
      declaredLength_(column.Length()),
      rowValues_(rowValues),
      column_(column) {
    // The type fields are copied from the column here, like the offset and declared length above,
    // so the accessors below work from these copies and not from the column.
    data_type_ = column.DataType();
    sub_type_ = column.SubType();
    scale_ = column.Scale();
    collation_ = column.Collation();
}

// The text, which may hold the rejected value, goes to the base's generic error only. The column's
// own error carries the column name and a fixed reason. The two methods below follow the same
// pattern.
void TORXRowValue::RaiseTruncationError(const std::string& text, bool generic) const {
    if (generic) TORXValue::RaiseTruncationError(text, generic);
    throw EORXException(errc::Value, FormatEngineMessage(kColumnErrorTemplate,
                                                         {"column", column_.Name(), kTruncationText}));
}

void TORXRowValue::RaiseOutOfRangeError(const std::string& text, bool generic) const {
    if (generic) TORXValue::RaiseOutOfRangeError(text, generic);
    throw EORXException(
        errc::Value,
        FormatEngineMessage(kColumnErrorTemplate,
                            {"column", column_.Name(),
                             FormatEngineMessage(kOutOfRangeText,
                                                 {DataTypeName(data_type_, sub_type_)})}));
}

void TORXRowValue::RaiseConversionError(const std::string& text, bool generic) const {
    if (generic) TORXValue::RaiseConversionError(text, generic);
    throw EORXException(errc::Value, FormatEngineMessage(kColumnErrorTemplate,
                                                         {"column", column_.Name(), kConversionText}));
}

// Marks the value and everything computed from it. Setting the flag spreads to the dependent
// columns and to the row; clearing it stays with this value and leaves the row's flag alone.
void TORXRowValue::SetModified(bool flag) {
    // Columns that depend on each other in a circle would recurse without end; a value already
    // being marked ignores the second call.
    if (inSetModified_) return;
    TFlagGuard guard(inSetModified_);
    // The flag moves down one step at each call. Starting from a clear value, one mark gives
    // previous false and current true, and a second mark gives true for both.
    previousModified_ = modified_;
    modified_ = flag;
    if (!flag) return;
    // ResetValues skips its loop for a row that is not dirty, so without this the mark would
    // survive a change of row.
    rowValues_.MarkValuesDirty();
    const TORXSelectedColumns* dependents = column_.DependentColumnsIfAny();
    const std::int32_t count = dependents != nullptr ? dependents->Count() : 0;
    for (std::int32_t i = 0; i < count; ++i) {
        // The dependent column's place in the column list is also its value's place in the row. A
        // place outside this row's values is passed over.
        const std::int32_t position = dependents->Column(i)->ListIndex();
        if (position >= 0 && position < rowValues_.GetCount())
            rowValues_.RowValue(position).SetModified(true);
    }
    rowValues_.SetRowModified(true);
}

// Has the effect of two or more SetModified(true) calls in a row: from the second mark on, both
// flags are true and further marks change nothing. With dependents the full call is made twice,
// because their previous flags have to move along too.
void TORXRowValue::SetModifiedRepeatedly() {
    const TORXSelectedColumns* dependents = column_.DependentColumnsIfAny();
    if (inSetModified_ || (dependents != nullptr && dependents->Count() > 0)) {
        SetModified(true);
        SetModified(true);
        return;
    }
    // Without dependents the second mark leaves the first one as the
    // previous flag.
    previousModified_ = true;
    modified_ = true;
    rowValues_.MarkValuesDirty();
    rowValues_.SetRowModified(true);
}

void TORXRowValue::Reset() {
    // The flag has to go first: the stored value's ReleaseBlob keeps the stream of a modified
    // value.
    modified_ = false;
    ReleaseBlob();
}

void TORXRowValue::ClearModified() {
    // A stored value's SetModified is the base's: called directly.
    if (stored_) TORXRowValue::SetModified(false);
    else SetModified(false);
}

// A computed value takes the virtual Reset, which also drops its result. A stored value gets the
// same steps as Reset by direct calls, which saves the virtual calls when ResetValues walks a
// whole row.
void TORXRowValue::ResetInPlace() {
    if (!stored_) {
        Reset();
        return;
    }
    modified_ = false;
    // The stored value's own release (its class is final: no virtual call).
    static_cast<TORXStaticRowValue*>(this)->ReleaseBlob();
}

// ---------------------------------------------------------------------------
// TORXStaticRowValueBlobMemoryStream

void TORXStaticRowValueBlobMemoryStream::Touched() {
    // Quiet is set while stored content is being loaded; such writes must change neither the
    // modified flag nor the NULL flag.
    if (quiet_) return;
    owner_.SetModified(true);
    // Whoever writes to the stream gives the value content, so NULL ends here, even for a resize
    // to 0, which leaves an empty value. For a stored value SetNullFlag marks the value again, so
    // one touch counts as two marks.
    owner_.SetNullFlag(false);
}

// The resize is done before the value is marked. Bytes stored through Memory() pass none of these
// overrides, so code that fills the stream that way must resize it unquietly or mark the value
// itself.
void TORXStaticRowValueBlobMemoryStream::SetSize(std::int64_t size) {
    TORXMemoryStream::SetSize(size);
    Touched();
}

std::int32_t TORXStaticRowValueBlobMemoryStream::WriteFromBytes(const TORXBytes& bytes,
                                                                std::int32_t offset,
                                                                std::int32_t count) {
    const std::int32_t written = TORXMemoryStream::WriteFromBytes(bytes, offset, count);
    Touched();
    return written;
}

std::int32_t TORXStaticRowValueBlobMemoryStream::WriteFromBuffer(const void* buffer,
                                                                 std::int32_t count) {
    const std::int32_t written = TORXMemoryStream::WriteFromBuffer(buffer, count);
    Touched();
    return written;
}

// ---------------------------------------------------------------------------
// TORXStaticRowValue

TORXStaticRowValue::TORXStaticRowValue(TORXRowValues& rowValues, TORXColumn& column)
    : TORXRowValue(rowValues, column) {
    // Lets ClearModified and ResetInPlace call this class's methods directly; it must be true for
    // this class only, since ResetInPlace casts on the strength of it.
    stored_ = true;
    // Numbers, dates and booleans get no stream: blob_ stays null for them, and LoadBlob,
    // LoadBlobFrom and ReleaseBlob test for that.
    if (data_type_ == dtChar || data_type_ == dtBytes || data_type_ == dtLOB)
        blob_ = std::make_unique<TORXStaticRowValueBlobMemoryStream>(*this);
}

TORXStaticRowValue::~TORXStaticRowValue() = default;

bool TORXStaticRowValue::GetNullFlag() const {
    // The stored byte is 1 for a value and 0 for NULL, the reverse of the returned flag. A zeroed
    // row is therefore all NULL, and so is a row without a buffer, because LoadAt then gives 0.
    return LoadAt<std::uint8_t>(RowValues().RowBuffer(), offset_ + kRowNullFlagOffset) == 0;
}

// Only the flag byte changes. The data bytes stay where they are, which is why the readers have to
// test the flag before they use them.
void TORXStaticRowValue::SetNullFlag(bool flag) {
    StoreAt<std::uint8_t>(RowValues().RowBuffer(), offset_ + kRowNullFlagOffset, flag ? 0 : 1);
    SetModified(true);
}

std::int64_t TORXStaticRowValue::GetDataSize() const {
    // Once the stream is loaded its size counts, since it may hold unsaved changes. Before that
    // the length in the row answers without reading the chain, with a negative length taken as 0.
    if (data_type_ == dtLOB)
        return loaded_ ? blob_->GetSize() : std::max(GetBlobLength(), 0);
    return Column().DataSize();
}

// A fixed-width column reports its declared length even when NULL. A counted one reports the bytes
// in use, 0 for NULL, and types outside these three cases report 0.
std::int32_t TORXStaticRowValue::GetDataLength() const {
    switch (data_type_) {
        case dtChar:
        case dtBytes: return IsFixedWidth(sub_type_) ? declaredLength_ : static_cast<std::int32_t>(RowBytes().size());
        case dtLOB: return static_cast<std::int32_t>(GetDataSize());
        default: return 0;
    }
}

template <class T>
T TORXStaticRowValue::DataAt() const {
    const TORXMemoryStream* buffer = RowValues().RowBuffer();
    // The flag is tested first because a NULL value may still have the bytes of an earlier value
    // behind it; NULL reads as 0.
    if (LoadAt<std::uint8_t>(buffer, offset_ + kRowNullFlagOffset) == 0) return T{};
    return LoadAt<T>(buffer, offset_ + kRowDataOffset);
}

std::span<const std::uint8_t> TORXStaticRowValue::RowBytes() const {
    const TORXMemoryStream* buffer = RowValues().RowBuffer();
    if (buffer == nullptr) return {};
    // A NULL value reads as empty; its old bytes stay in the row.
    if (GetNullFlag()) return {};
    std::int32_t start = offset_ + kRowDataOffset;
    std::int32_t length = declaredLength_;
    // The data of a counted value starts with a two-byte length, and the text or bytes follow it.
    if (!IsFixedWidth(sub_type_)) {
        // A stored length beyond the declared one comes only from damaged
        // bytes: it is cut to the column's stretch.
        length = std::min<std::int32_t>(LoadAt<std::uint16_t>(buffer, start), declaredLength_);
        start += 2;
    }
    // The length is also cut to what the buffer really holds. With 40 bytes in the buffer, data
    // starting at 36 and a length of 10, 4 bytes are returned.
    const std::int32_t available = std::max(buffer->Size() - start, 0);
    length = std::clamp(length, 0, available);
    if (length == 0) return {};
    return {buffer->Memory() + start, static_cast<std::size_t>(length)};
}

TORXMemoryStream* TORXStaticRowValue::GetDataStream() const {
    // A read through a const value may load the stream on first use, hence the cast.
    return const_cast<TORXStaticRowValue*>(this)->GetBlobStream();
}

TORXMemoryStream* TORXStaticRowValue::GetBlobStream() {
    // Loading happens once: while loaded_ is set, the same stream comes back with its changes and
    // its position.
    LoadBlob();
    return blob_.get();
}

void TORXStaticRowValue::GetRawString(std::string& text) const {
    const std::string_view view = GetRawStringBuffer();
    text.assign(view.data(), view.size());
}

std::string_view TORXStaticRowValue::GetRawStringBuffer() const {
    const auto bytes = GetRawBytesBuffer();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void TORXStaticRowValue::GetRawBytes(TORXBytes& bytes) const {
    const auto view = GetRawBytesBuffer();
    bytes.assign(view.begin(), view.end());
}

// The view points into the row buffer or, for a large value, into its stream. A write that grows
// the buffer or the stream can leave it dangling, so take a copy through GetRawBytes or
// GetRawString to keep the data. Types without byte data give an empty view.
std::span<const std::uint8_t> TORXStaticRowValue::GetRawBytesBuffer() const {
    switch (data_type_) {
        case dtChar:
        case dtBytes: return RowBytes();
        case dtLOB: return StreamBytes(GetDataStream());
        default: return {};
    }
}

bool TORXStaticRowValue::GetRawBoolean() const {
    return DataAt<std::uint8_t>() != 0;
}

std::int16_t TORXStaticRowValue::GetRawSmallInt() const {
    return DataAt<std::int16_t>();
}

std::int32_t TORXStaticRowValue::GetRawInteger() const {
    return DataAt<std::int32_t>();
}

std::int64_t TORXStaticRowValue::GetRawBigInt() const {
    return DataAt<std::int64_t>();
}

// This is the stored integer as it stands; scale_ is not applied here.
std::int64_t TORXStaticRowValue::GetRawDecimal() const {
    return DataAt<std::int64_t>();
}

double TORXStaticRowValue::GetRawFloat() const {
    return DataAt<double>();
}

// Bytes to write that may lie inside the row buffer itself (a value assigned
// from another value of the same row): when the buffer must grow for the
// write, they are copied aside first, since growing moves the buffer.
class TORXRowValueSource {
public:
    // The end is the offset just past the last byte about to be written, and data is taken by
    // reference so that it can be pointed at the copy. With a 100-byte buffer, a write ending at
    // 120 and data inside the buffer, the bytes are copied aside. For a write ending at 90 nothing
    // is copied, since the buffer stays put and memmove copes with the overlap. The object must
    // live until the write is done.
    TORXRowValueSource(const TORXMemoryStream* buffer, std::int64_t end, const std::uint8_t*& data,
                       std::int32_t count) {
        if (buffer == nullptr || end <= buffer->Size() || count <= 0) return;
        const std::uint8_t* memory = buffer->Memory();
        if (data >= memory && data < memory + buffer->Size()) {
            copy_.assign(data, data + count);
            data = copy_.data();
        }
    }

private:
    TORXBytes copy_;
};

void TORXStaticRowValue::WriteCounted(const std::uint8_t* data, std::int32_t count) {
    // Has to come before RoomAt, which may move the memory that data points to.
    const TORXRowValueSource source(RowValues().RowBuffer(),
                                    static_cast<std::int64_t>(offset_) + kRowDataOffset + 2 + count, data,
                                    count);
    std::uint8_t* target = RoomAt(RowValues().RowBuffer(), offset_ + kRowDataOffset, 2 + count);
    // The count is kept in 16 bits, so the caller has to pass at most 65,535.
    const auto length = static_cast<std::uint16_t>(count);
    std::memcpy(target, &length, 2);
    if (count > 0) std::memmove(target + 2, data, static_cast<std::size_t>(count));
}

// Input longer than the column is cut to the width without an error, and shorter input is filled
// up. With a width of 5 and a space as pad, "abc" is stored as "abc" and two spaces. The whole
// width is written each time, so nothing of an earlier value is left behind.
void TORXStaticRowValue::WriteFixed(const std::uint8_t* data, std::int32_t count, std::uint8_t pad) {
    const std::int32_t width = std::max(declaredLength_, 0);
    const std::int32_t n = std::min(count, width);
    const TORXRowValueSource source(RowValues().RowBuffer(),
                                    static_cast<std::int64_t>(offset_) + kRowDataOffset + width, data, n);
    std::uint8_t* target = RoomAt(RowValues().RowBuffer(), offset_ + kRowDataOffset, width);
    if (n > 0) std::memmove(target, data, static_cast<std::size_t>(n));
    std::memset(target + n, pad, static_cast<std::size_t>(width - n));
}

// Replaces the whole content of a large value in its stream. The stored chain is not touched here;
// it is written by StoreBlob.
void TORXStaticRowValue::WriteLarge(const std::uint8_t* data, std::int32_t count) {
    // Sets loaded_, so that a later access does not load the old content over the new one.
    LoadBlob();
    {
        // Whoever already holds this stream keeps their position across the seek and the write.
        TPositionGuard position(*blob_);
        blob_->SetSize(count);
        blob_->Seek(soFromBeginning, 0);
        // Zero bytes make an empty value and not a NULL one.
        if (count > 0) blob_->WriteFromBuffer(data, count);
        else SetNullFlag(false);
    }
    // The row's length follows at once, while its block number keeps naming the stored chain until
    // StoreBlob runs.
    SetBlobLength(blob_->Size());
}

void TORXStaticRowValue::SetRawString(std::string_view text) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    // Lengths are held in 32 bits from here on, so longer text is limited before the narrowing.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    switch (data_type_) {
        case dtChar:
            if (IsFixedWidth(sub_type_)) {
                WriteFixed(data, length, ' ');
            } else {
                // Losing trailing spaces is no truncation. With a declared length of 3, "abc" and
                // two spaces are stored as "abc" without complaint, while "abcd" fails if the row
                // checks truncation and is stored as "abc" if it does not.
                if (length > declaredLength_ && RowValues().TruncationCheck()) {
                    std::size_t kept = text.size();
                    while (kept > 0 && text[kept - 1] == ' ') --kept;
                    if (kept > static_cast<std::size_t>(declaredLength_))
                        FailTruncation(std::string(text), true);
                }
                WriteCounted(data, std::min(length, declaredLength_));
            }
            break;
        // SetRawBytes marks the value itself, hence the return and not a break. The two methods
        // hand over to each other by type, and since each one handles its own type they cannot
        // call back and forth.
        case dtBytes: SetRawBytes({data, static_cast<std::size_t>(length)}); return;
        case dtLOB: WriteLarge(data, length); break;
        default: return;
    }
    SetModified(true);
}

void TORXStaticRowValue::SetRawBytes(std::span<const std::uint8_t> bytes) {
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
    switch (data_type_) {
        case dtBytes:
            if (IsFixedWidth(sub_type_)) {
                WriteFixed(bytes.data(), length, 0);
            } else {
                // Every byte counts here: unlike text, trailing bytes are not stripped before the
                // length test.
                if (length > declaredLength_ && RowValues().TruncationCheck())
                    FailTruncation(BytesToHex(bytes.data(), bytes.size()), true);
                WriteCounted(bytes.data(), std::min(length, declaredLength_));
            }
            break;
        case dtChar:
            SetRawString({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
            return;
        case dtLOB: WriteLarge(bytes.data(), length); break;
        default: return;
    }
    SetModified(true);
}

void TORXStaticRowValue::SetRawFromStream(TORXMemoryStream* source, std::int64_t size) {
    // A negative size is taken as 0, and a size above the 32-bit range is limited to it.
    const auto count = static_cast<std::int32_t>(std::clamp<std::int64_t>(size, 0, INT32_MAX));
    if (data_type_ != dtLOB) {
        // A character or byte column keeps its data in the row: the bytes go
        // there, under the column's length rule.
        TORXBytes bytes;
        if (source != nullptr) {
            // The buffer is sized by what the source still holds and not by the requested size
            // alone, then cut to what the read delivered.
            bytes.resize(static_cast<std::size_t>(std::min(count, source->GetRemaining())));
            bytes.resize(static_cast<std::size_t>(
                source->ReadIntoBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()))));
        }
        SetRawBytes(bytes);
        return;
    }
    // As in WriteLarge, loading first keeps a later access from bringing the old content back.
    LoadBlob();
    blob_->SetSize(count);
    if (source != nullptr && count > 0) {
        TPositionGuard position(*blob_);
        blob_->Seek(soFromBeginning, 0);
        const std::int32_t read = source->ReadIntoBuffer(blob_->Memory(), count);
        // A source that ends early makes the value shorter; otherwise the unread tail would count
        // as content.
        if (read < count) blob_->SetSize(read);
    }
    SetBlobLength(blob_->Size());
    SetModified(true);
}

// This setter and the number setters below write the data bytes only. A value still flagged NULL
// goes on reading as 0 or false until SetNullFlag(false) is called, as SetRowId does before it
// stores its number.
void TORXStaticRowValue::SetRawBoolean(bool value) {
    StoreAt<std::uint8_t>(RowValues().RowBuffer(), offset_ + kRowDataOffset, value ? 1 : 0);
    SetModified(true);
}

void TORXStaticRowValue::SetRawSmallInt(std::int16_t value) {
    StoreAt(RowValues().RowBuffer(), offset_ + kRowDataOffset, value);
    SetModified(true);
}

void TORXStaticRowValue::SetRawInteger(std::int32_t value) {
    StoreAt(RowValues().RowBuffer(), offset_ + kRowDataOffset, value);
    SetModified(true);
}

void TORXStaticRowValue::SetRawBigInt(std::int64_t value) {
    StoreAt(RowValues().RowBuffer(), offset_ + kRowDataOffset, value);
    SetModified(true);
}

void TORXStaticRowValue::SetRawDecimal(std::int64_t value) {
    StoreAt(RowValues().RowBuffer(), offset_ + kRowDataOffset, value);
    SetModified(true);
}

void TORXStaticRowValue::SetRawFloat(double value) {
    StoreAt(RowValues().RowBuffer(), offset_ + kRowDataOffset, value);
    SetModified(true);
}

void TORXStaticRowValue::Assign(const TORXValue& source) {
    // The exact class is compared, so a computed value or a value outside a row takes the general
    // way. The same happens when AssignStored returns false.
    if (typeid(source) == typeid(TORXStaticRowValue) &&
        AssignStored(static_cast<const TORXStaticRowValue&>(source)))
        return;
    TORXValue::Assign(source);
    SetModified(true);
}

// A stored value of the same type, subtype and length writes what the
// general assignment writes (the same bytes, the same NULL flag, a NULL
// keeping the data bytes it had, the same marks), read straight from the
// other row buffer; other types take the general way.
bool TORXStaticRowValue::AssignStored(const TORXStaticRowValue& source) {
    // These tests come before any write, so a refusal leaves the value as it was for the general
    // assignment. Equal declared lengths also mean that no text or bytes need cutting.
    if (&source == this || source.data_type_ != data_type_ || source.sub_type_ != sub_type_ ||
        source.declaredLength_ != declaredLength_ || RowValues().RowBuffer() == nullptr)
        return false;
    switch (data_type_) {
        // Large values are not in this list: their content lies in a stream or a chain and not in
        // the row bytes.
        case dtChar:
        case dtBytes:
        case dtBoolean:
        case dtSmallInt:
        case dtInteger:
        case dtDate:
        case dtTime:
        case dtBigInt:
        case dtTimestamp:
        case dtFloat: break;
        default: return false;
    }
    // The general way marks the value once for a changed NULL flag, once
    // for the data written and once at its end.
    const bool sourceNull = source.TORXStaticRowValue::GetNullFlag();
    // This points to the stream object and not to its memory, so it stays good when a write below
    // makes the buffer grow.
    TORXMemoryStream* buffer = RowValues().RowBuffer();
    const bool nullChanged = sourceNull != TORXStaticRowValue::GetNullFlag();
    if (nullChanged) StoreAt<std::uint8_t>(buffer, offset_ + kRowNullFlagOffset, sourceNull ? 0 : 1);
    if (!sourceNull) {
        const std::int32_t at = offset_ + kRowDataOffset;
        switch (data_type_) {
            case dtChar:
            case dtBytes: {
                // Both values may belong to the same row, so this view can lie in the buffer being
                // written; WriteFixed and WriteCounted cope with that.
                const auto bytes = source.RowBytes();
                const auto count = static_cast<std::int32_t>(bytes.size());
                if (IsFixedWidth(sub_type_)) WriteFixed(bytes.data(), count, data_type_ == dtChar ? ' ' : 0);
                else WriteCounted(bytes.data(), count);
                break;
            }
            case dtBoolean:
                // Any non-zero byte is stored as 1, as the general way does by passing through
                // bool.
                StoreAt<std::uint8_t>(buffer, at, source.DataAt<std::uint8_t>() != 0 ? 1 : 0);
                break;
            case dtSmallInt: StoreAt(buffer, at, source.DataAt<std::int16_t>()); break;
            case dtInteger:
            case dtDate:
            case dtTime: StoreAt(buffer, at, source.DataAt<std::int32_t>()); break;
            case dtBigInt:
            case dtTimestamp: StoreAt(buffer, at, source.DataAt<std::int64_t>()); break;
            // dtFloat alone is left here, since the first switch turned the other types away.
            default: StoreAt(buffer, at, source.DataAt<double>()); break;
        }
    }
    // A changed flag or written data means at least two marks in the general way. NULL assigned to
    // NULL means only the one at the end, and that difference shows in previousModified_.
    if (nullChanged || !sourceNull) SetModifiedRepeatedly();
    else SetModified(true);
    return true;
}

// A large value keeps a block number and a length in the row instead of its data. LoadBlob treats
// a block of 0 as no stored content, which is also the answer for other types; the setters ignore
// those types.
std::int32_t TORXStaticRowValue::GetBlobBlock() const {
    if (data_type_ != dtLOB) return 0;
    return LoadAt<std::int32_t>(RowValues().RowBuffer(), offset_ + kRowBlobBlockOffset);
}

void TORXStaticRowValue::SetBlobBlock(std::int32_t block) {
    if (data_type_ == dtLOB) StoreAt(RowValues().RowBuffer(), offset_ + kRowBlobBlockOffset, block);
}

std::int32_t TORXStaticRowValue::GetBlobLength() const {
    if (data_type_ != dtLOB) return 0;
    return LoadAt<std::int32_t>(RowValues().RowBuffer(), offset_ + kRowBlobLengthOffset);
}

void TORXStaticRowValue::SetBlobLength(std::int32_t length) {
    if (data_type_ == dtLOB) StoreAt(RowValues().RowBuffer(), offset_ + kRowBlobLengthOffset, length);
}

// Fills the stream from the row or from the stored chain on first use. A loaded stream is left
// alone, because it may hold changes not yet stored.
void TORXStaticRowValue::LoadBlob() {
    if (loaded_ || !blob_) return;
    TQuietGuard quiet(*blob_);
    const bool notNull = !GetNullFlag();
    if (data_type_ != dtLOB) {
        const auto bytes = RowBytes();
        if (notNull) {
            blob_->SetSize(static_cast<std::int64_t>(bytes.size()));
            blob_->Seek(soFromBeginning, 0);
            if (!bytes.empty())
                std::memcpy(blob_->Memory(), bytes.data(), bytes.size());
        } else {
            blob_->SetSize(0);
        }
    } else {
        const std::int32_t block = GetBlobBlock();
        // The row's length only says whether there is a value: it comes from a
        // row file or a server and sizes nothing. The stream takes what the
        // read returns, the chain's checked total or the reply's checked count.
        blob_->SetSize(0);
        // The chain is read only for a value that is not NULL and has both a block and a length;
        // in the other cases the stream stays empty.
        if (notNull && block > 0 && GetBlobLength() > 0) {
            blob_->Seek(soFromBeginning, 0);
            RowValues().ReadBlob(block, *blob_, Column().BlobCompression() > 0);
        }
    }
    // Set after the read, so a ReadBlob that throws leaves the value unloaded and the next access
    // tries again.
    loaded_ = true;
    // The loaded stream belongs to the present row. The row has to count as dirty for ResetValues
    // to release it when the row changes.
    RowValues().MarkValuesDirty();
    blob_->Seek(soFromBeginning, 0);
}

// Fills the stream from bytes already at hand, so no later access needs to read the chain. It
// replaces whatever the stream held, and the modified and NULL flags stay as they are. Returns
// false for a type without a stream or a negative length.
bool TORXStaticRowValue::LoadBlobFrom(const std::uint8_t* data, std::int32_t length) {
    if (!blob_ || length < 0) return false;
    TQuietGuard quiet(*blob_);
    blob_->SetSize(length);
    if (length > 0) std::memcpy(blob_->Memory(), data, static_cast<std::size_t>(length));
    loaded_ = true;
    RowValues().MarkValuesDirty();
    blob_->Seek(soFromBeginning, 0);
    return true;
}

void TORXStaticRowValue::StoreBlob(std::int32_t rowVersion) {
    // A value that was never loaded or not modified keeps its chain, and the row keeps the block
    // and length it has.
    if (data_type_ != dtLOB || !loaded_ || !Modified()) return;
    // The present block goes into WriteBlob, and the row then takes the block and length as the
    // call leaves them.
    std::int32_t block = GetBlobBlock();
    std::int32_t length = 0;
    TPositionGuard position(*blob_);
    RowValues().WriteBlob(rowVersion, block, length, Column().BlobCompression(), *blob_);
    SetBlobBlock(block);
    SetBlobLength(length);
}

void TORXStaticRowValue::ReleaseBlob() {
    // A modified value has its new content only in this stream, so releasing it would lose the
    // change.
    if (!blob_ || !loaded_ || Modified() || Column().ID() <= 0) return;
    // Has to go together with the emptying below: with the flag left on, the next reader would
    // find an empty value. Cleared, it makes the next access load the content again.
    loaded_ = false;
    // Without quiet, emptying the stream would mark the value as modified and not NULL.
    TQuietGuard quiet(*blob_);
    blob_->SetSize(0);
}

// ---------------------------------------------------------------------------
// TORXComputedRowValueExpr

TORXComputedRowValueExpr::TORXComputedRowValueExpr(TORXColumn& column) : column_(column) {
    Refresh();
}

TORXComputedRowValueExpr::~TORXComputedRowValueExpr() { SetRoot(nullptr); }

std::string TORXComputedRowValueExpr::GetObjectTypeName() const {
    const TORXComputedColumnExpr* expr = column_.ComputeExpr();
    return expr != nullptr ? expr->GetObjectTypeName() : TORXExpr::GetObjectTypeName();
}

void TORXComputedRowValueExpr::Refresh() {
    const TORXComputedColumnExpr* expr = column_.ComputeExpr();
    TORXExprToken* root = expr != nullptr ? expr->Root() : nullptr;
    // Nothing is assigned while both sides have the same root. A column without an expression
    // gives a null root here, which SetComputed reports as not prepared.
    if (root != Root()) AssignTokens(root);
}

// ---------------------------------------------------------------------------
// TORXComputedRowValue

TORXComputedRowValue::TORXComputedRowValue(TORXRowValues& rowValues, TORXColumn& column)
    : TORXRowValue(rowValues, column),
      expr_(std::make_unique<TORXComputedRowValueExpr>(column)),
      result_(std::make_unique<TORXContainedRowExprValue>()) {
    // The result takes the column's type, length, scale and collation once, before anything is
    // evaluated, and SetComputed then assigns each evaluated value into it.
    result_->SetDataType(column.DataType());
    result_->SetSubType(column.SubType());
    result_->SetDataLength(column.Length());
    result_->SetScale(column.Scale());
    result_->SetCollation(collation_);
    result_->SetRaiseOnTruncation(false);
}

TORXComputedRowValue::~TORXComputedRowValue() = default;

// Passing true evaluates the expression unless a result is already held; passing false only drops
// the result, and the next getter evaluates again.
void TORXComputedRowValue::SetComputed(bool state) {
    // An expression that comes back to its own column ends here. The inner getter then sees
    // result_ as it stands, and the recursion stops.
    if (inSetComputed_) return;
    TFlagGuard guard(inSetComputed_);
    if (state && !computed_) {
        // The column's expression may have been prepared anew since the last evaluation, so its
        // root is fetched each time.
        expr_->Refresh();
        TORXExprToken* token = expr_->Root();
        if (token == nullptr)
            throw EORXRuntimeError("The computed column " + Column().Name() + " is not prepared");
        RowValues().EvaluateComputed(*token);
        // An expression that leaves no value counts as NULL.
        if (token->Value) result_->Assign(*token->Value);
        else result_->SetNull(true);
        streamRewound_ = false;
        // Lets ResetValues find this row and drop the result, which was computed from the present
        // row's values.
        RowValues().MarkValuesDirty();
    }
    // Reached only when the evaluation succeeded: after an error the value stays uncomputed and
    // the next access tries again.
    computed_ = state;
}

// The getters below go through here or through RewoundStream, so the first one asked evaluates the
// expression and the others share its result.
const TORXContainedRowExprValue& TORXComputedRowValue::Current() const {
    const_cast<TORXComputedRowValue*>(this)->SetComputed(true);
    return *result_;
}

TORXMemoryStream* TORXComputedRowValue::RewoundStream() const {
    auto* self = const_cast<TORXComputedRowValue*>(this);
    self->SetComputed(true);
    TORXMemoryStream* stream = result_->GetDataStream();
    // The stream is rewound once per evaluation and not at each call, so a reader who fetches it
    // again between partial reads goes on where it stopped.
    if (!streamRewound_ && stream != nullptr) {
        stream->Seek(soFromBeginning, 0);
        self->streamRewound_ = true;
    }
    return stream;
}

bool TORXComputedRowValue::GetNullFlag() const { return Current().GetNullFlag(); }
std::int64_t TORXComputedRowValue::GetDataSize() const { return Current().GetDataSize(); }
std::int32_t TORXComputedRowValue::GetDataLength() const { return Current().GetDataLength(); }
TORXMemoryStream* TORXComputedRowValue::GetDataStream() const { return RewoundStream(); }
TORXMemoryStream* TORXComputedRowValue::GetBlobStream() { return RewoundStream(); }
void TORXComputedRowValue::GetRawString(std::string& text) const { Current().GetRawString(text); }
std::string_view TORXComputedRowValue::GetRawStringBuffer() const {
    return Current().GetRawStringBuffer();
}
void TORXComputedRowValue::GetRawBytes(TORXBytes& bytes) const { Current().GetRawBytes(bytes); }
std::span<const std::uint8_t> TORXComputedRowValue::GetRawBytesBuffer() const {
    return Current().GetRawBytesBuffer();
}
bool TORXComputedRowValue::GetRawBoolean() const { return Current().GetRawBoolean(); }
std::int16_t TORXComputedRowValue::GetRawSmallInt() const { return Current().GetRawSmallInt(); }
std::int32_t TORXComputedRowValue::GetRawInteger() const { return Current().GetRawInteger(); }
std::int64_t TORXComputedRowValue::GetRawBigInt() const { return Current().GetRawBigInt(); }
std::int64_t TORXComputedRowValue::GetRawDecimal() const { return Current().GetRawDecimal(); }
double TORXComputedRowValue::GetRawFloat() const { return Current().GetRawFloat(); }

void TORXComputedRowValue::SetModified(bool flag) {
    // A column this one depends on has changed, or the flag is being cleared; in both cases the
    // held result is given up. During an evaluation this does nothing, because of the re-entry
    // flag.
    SetComputed(false);
    TORXRowValue::SetModified(flag);
}

void TORXComputedRowValue::Reset() {
    SetComputed(false);
    TORXRowValue::Reset();
}

// ---------------------------------------------------------------------------
// TORXRowValues

TORXRowValues::TORXRowValues(TORXColumns& columns, TORXMemoryStream* rowBuffer)
    : rowBuffer_(rowBuffer), columns_(columns) {
    CreateValues();
}

TORXRowValues::~TORXRowValues() = default;

TORXValue* TORXRowValues::CreateValue(std::int32_t index) {
    TORXColumn& column = *columns_.Column(index);
    if (column.Computed()) return new TORXComputedRowValue(*this, column);
    return new TORXStaticRowValue(*this, column);
}

void TORXRowValues::CreateValues() {
    const std::int32_t count = columns_.Count();
    SetCapacity(count);
    // Value i belongs to column i. The lookups by ListIndex throughout this class rest on that
    // order.
    for (std::int32_t i = 0; i < count; ++i) AddValue(CreateValue(i));
}

void TORXRowValues::SetRowBuffer(TORXMemoryStream* buffer) {
    // Setting the same buffer again resets nothing. A caller who has put another row into it must
    // call ResetValues, or streams and computed results of the former row stay in use.
    if (buffer == rowBuffer_) return;
    // The former buffer is not freed: the row values only refer to it.
    rowBuffer_ = buffer;
    ResetValues();
}

void TORXRowValues::SetModified(bool flag) {
    if (flag)
        for (std::int32_t i = 0; i < GetCount(); ++i) RowValue(i).SetModified(true);
    else
        for (std::int32_t i = 0; i < GetCount(); ++i) RowValue(i).ClearModified();
    // Needed when clearing, since clearing a single value leaves the row's flag as it is.
    rowModified_ = flag;
}

void TORXRowValues::SetRowId(std::int32_t id) {
    // The row id is the first value of the row.
    TORXValue& rowId = *GetValue(0);
    if (rowId.GetDataType() != dtInteger) {
        rowId.SetAsInteger(id);
        return;
    }
    // What the conversion does for an Integer: the NULL flag, then the number.
    rowId.SetNullFlag(false);
    rowId.SetRawInteger(id);
}

void TORXRowValues::SetAllNull() {
    // The header goes to zero along with the data. Zero flag bytes mean NULL, and zero block
    // numbers leave no reference to a stored large value.
    if (rowBuffer_ != nullptr && rowBuffer_->Size() > 0)
        std::memset(rowBuffer_->Memory(), 0, static_cast<std::size_t>(rowBuffer_->Size()));
    ResetValues();
}

void TORXRowValues::AssignValues(const TORXValues& other) {
    if (!other.IsRowBuffer()) {
        TORXValues::AssignValues(other);
        return;
    }
    // IsRowBuffer, tested above, is what allows this cast.
    const auto* rows = static_cast<const TORXRowValues*>(&other);
    if (rows == this) return;
    // Streams and results of the old content are dropped before the bytes change. Afterwards no
    // value counts as modified.
    ResetValues();
    if (rowBuffer_ == nullptr || rows->rowBuffer_ == nullptr) return;
    // Only the bytes after the header are copied, as far as both rows reach, and the target keeps
    // its own header. A large value comes over as block number and length alone, so both rows then
    // name the same chain.
    const std::int32_t count =
        std::min(rowBuffer_->Size(), rows->rowBuffer_->Size()) - kRowHeaderSize;
    if (count > 0)
        std::memmove(rowBuffer_->Memory() + kRowHeaderSize, rows->rowBuffer_->Memory() + kRowHeaderSize,
                     static_cast<std::size_t>(count));
}

// Compares position by position up to the shorter of the two, so rows that agree that far are
// equal even if their counts differ. Hidden columns are left out.
int TORXRowValues::CompareValues(const TORXValues& other, std::int32_t partialLength,
                                 bool caseInsensitive) const {
    const std::int32_t n = std::min(GetCount(), other.GetCount());
    for (std::int32_t i = 0; i < n; ++i) {
        if (RowValue(i).Column().Hidden()) continue;
        // The partial length is for the last of the other side's values: with three of them it
        // applies at i = 2 and is 0 before that.
        const int r = CompareRowValue(*GetValue(i), *other.GetValue(i),
                                      i + 1 == other.GetCount() ? partialLength : 0, caseInsensitive);
        if (r != 0) return r;
    }
    return 0;
}

// The key values stand in key order, while the row's values are found through each key column's
// place in the row. Key values without a matching key column, or the reverse, are not compared.
int TORXRowValues::CompareKeyColumns(const TORXValues& keyValues, std::int32_t partialLength,
                                     const TORXColumns& keyColumns, bool caseInsensitive) const {
    const std::int32_t n = std::min(keyColumns.Count(), keyValues.GetCount());
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t position = keyColumns.Column(i)->ListIndex();
        if (position < 0 || position >= GetCount())
            throw EORXRuntimeError("The key column " + keyColumns.Column(i)->Name() +
                                   " is not a column of the row");
        // The partial length belongs to the last column of the whole key. With three key columns
        // and only two key values, i ends at 1 and both are compared in full.
        const int r = CompareRowValue(*GetValue(position), *keyValues.GetValue(i),
                                      i + 1 == keyColumns.Count() ? partialLength : 0, caseInsensitive);
        if (r != 0) return r;
    }
    return 0;
}

// Writes the row bytes after the header, then one Boolean per value if asked. No length is
// written, so the loading side needs a row buffer of the same size to find the flags. Content held
// only in a large value's stream is not included.
void TORXRowValues::SaveToStream(TORXMemoryStream& stream, bool withFlags) const {
    if (rowBuffer_ != nullptr && rowBuffer_->Size() > kRowHeaderSize)
        stream.WriteFromBuffer(rowBuffer_->Memory() + kRowHeaderSize, rowBuffer_->Size() - kRowHeaderSize);
    if (!withFlags) return;
    for (std::int32_t i = 0; i < GetCount(); ++i) stream.WriteBoolean(RowValue(i).Modified());
}

void TORXRowValues::LoadFromStream(TORXMemoryStream& stream, bool withFlags) {
    // Goes first, so that no stream or result from the old bytes is read as part of the new row.
    ResetValues();
    if (rowBuffer_ != nullptr && rowBuffer_->Size() > kRowHeaderSize) {
        const std::int32_t count = std::min(rowBuffer_->Size() - kRowHeaderSize, stream.GetRemaining());
        if (count > 0) stream.ReadIntoBuffer(rowBuffer_->Memory() + kRowHeaderSize, count);
    }
    if (!withFlags) return;
    // Checked before the first flag is read, so a stream that is too short changes no flag.
    if (GetCount() > stream.GetRemaining()) RaiseStreamLengthError(GetCount(), stream.GetRemaining());
    // A flag read as true also sets the row's modified flag, by way of SetModified.
    for (std::int32_t i = 0; i < GetCount(); ++i) RowValue(i).SetModified(stream.ReadBoolean());
}

void TORXRowValues::LoadBlobs() {
    TORXSelectedColumns& blobs = columns_.BlobColumns();
    for (std::int32_t i = 0; i < blobs.Count(); ++i) {
        const std::int32_t position = blobs.Column(i)->ListIndex();
        if (position >= 0 && position < GetCount()) RowValue(position).LoadBlob();
    }
}

// StoreBlob puts new block numbers and lengths into the row buffer, so row bytes saved before this
// call would still carry the old references.
void TORXRowValues::StoreBlobs(std::int32_t rowVersion) {
    TORXSelectedColumns& blobs = columns_.BlobColumns();
    for (std::int32_t i = 0; i < blobs.Count(); ++i) {
        const std::int32_t position = blobs.Column(i)->ListIndex();
        if (position >= 0 && position < GetCount()) RowValue(position).StoreBlob(rowVersion);
    }
}

// Gives back the memory of loaded streams while the row stays current. Modified flags are
// untouched, so changed values keep their streams.
void TORXRowValues::ReleaseLargeValues() {
    for (std::int32_t i = 0; i < GetCount(); ++i) RowValue(i).ReleaseBlob();
}

void TORXRowValues::ResetValues() {
    rowModified_ = false;
    // A row that was only read through its plain values has nothing to undo. This works only as
    // long as whatever loads a stream, computes a result or sets a modified flag also calls
    // MarkValuesDirty.
    if (!valuesDirty_) return;
    for (std::int32_t i = 0; i < GetCount(); ++i) RowValue(i).ResetInPlace();
    valuesDirty_ = false;
}

// Takes over the block numbers alone; lengths, streams and modified flags of this row stay as they
// are. Afterwards both rows name the same chains.
void TORXRowValues::CopyBlobReferences(const TORXRowValues& other) {
    TORXSelectedColumns& blobs = columns_.BlobColumns();
    for (std::int32_t i = 0; i < blobs.Count(); ++i) {
        const std::int32_t position = blobs.Column(i)->ListIndex();
        if (position < 0 || position >= GetCount() || position >= other.GetCount()) continue;
        RowValue(position).SetBlobBlock(other.RowValue(position).GetBlobBlock());
    }
}

// With block 0 LoadBlob no longer reads a chain, and a later StoreBlob starts from no block.
// Chains already stored are not freed here.
void TORXRowValues::ClearBlobReferences() {
    TORXSelectedColumns& blobs = columns_.BlobColumns();
    for (std::int32_t i = 0; i < blobs.Count(); ++i) {
        const std::int32_t position = blobs.Column(i)->ListIndex();
        if (position >= 0 && position < GetCount()) RowValue(position).SetBlobBlock(0);
    }
}

// ---------------------------------------------------------------------------
// TORXRowLocks

// Emptied nodes are kept: a row locked and released one after the other (an
// UPDATE walking a table) would otherwise make and free a path of four nodes
// per row. The owner drops the whole set to give their memory back.
TORXRowLocks::TORXRowLocks() : rows_(false, 0, true) { rows_.SetSize(TORXSparseBitmap::MaxNumber); }

void TORXRowLocks::AddLock(TORXHandleObject* owner, std::int32_t row, std::int32_t value) {
    // The first lock stays, even if another owner asks. The caller learns nothing of this and has
    // to look with FindLock beforehand.
    if (rows_.IsSet(row)) return;
    auto entry = std::make_unique<TORXRowLock>(owner, value);
    rows_.IncludeWithObject(row, entry.get(), false);
    // Given up only after the insert, so an insert that throws does not leak the entry.
    entry.release();
}

// Puts an entry back as it is, such as one taken out by DetachLock. Unlike AddLock it does not
// test the row, so the caller must know that the row is free.
void TORXRowLocks::AttachLock(std::int32_t row, TORXRowLock* entry) {
    rows_.IncludeWithObject(row, entry, false);
}

bool TORXRowLocks::IsLocked(std::int32_t row) const { return rows_.IsSet(row); }

bool TORXRowLocks::FindLock(std::int32_t row, TORXRowLock*& entry) const {
    TORXSparseObject* object = nullptr;
    const bool found = rows_.GetObject(row, object);
    // The entry is always set, to null when the row has no lock, so nothing stale is left in the
    // caller's variable.
    entry = found ? static_cast<TORXRowLock*>(object) : nullptr;
    return found;
}

bool TORXRowLocks::FindNextLocked(std::int32_t& row) const { return rows_.FindNext(row); }

bool TORXRowLocks::FindNextLock(std::int32_t& row, TORXRowLock*& entry) const {
    TORXSparseObject* object = nullptr;
    const bool found = rows_.FindNextWithObject(row, object);
    entry = found ? static_cast<TORXRowLock*>(object) : nullptr;
    return found;
}

TORXRowLock* TORXRowLocks::DetachLock(std::int32_t row) {
    TORXRowLock* entry = nullptr;
    // The entry must be fetched before the row is excluded. The caller receives it and answers for
    // it from then on; an unlocked row gives null.
    FindLock(row, entry);
    rows_.Exclude(row, false);
    return entry;
}

void TORXRowLocks::RemoveLock(std::int32_t row) { rows_.Exclude(row, true); }

void TORXRowLocks::Clear() { rows_.Clear(); }

// ---------------------------------------------------------------------------
// TORXRowLockRuns

std::size_t TORXRowLockRuns::IndexAfter(std::int32_t row) const {
    // The first run that starts after the row.
    return static_cast<std::size_t>(
        std::upper_bound(runs_.begin(), runs_.end(), row,
                         [](std::int32_t r, const TORXRowLockRun& run) { return r < run.First; }) -
        runs_.begin());
}

// The runs are sorted by first row and never overlap, so only the last run starting at or before
// the row can hold it. The other methods must keep that order.
const TORXRowLockRun* TORXRowLockRuns::Find(std::int32_t row) const {
    // A walk in row order asks for the last run most often.
    if (!runs_.empty() && row >= runs_.back().First) return row <= runs_.back().Last ? &runs_.back() : nullptr;
    // With runs 1-5, 8-9 and 20-30, row 7 gives index 1; the run before it ends at 5, so the row
    // is free. Row 9 gives index 2, and run 8-9 holds it.
    const std::size_t i = IndexAfter(row);
    if (i == 0) return nullptr;
    const TORXRowLockRun& run = runs_[i - 1];
    return row <= run.Last ? &run : nullptr;
}

// A run counts in exactly one of the two totals. Code that changes the list must call this for the
// rows gained or lost; joining and splitting leave the totals alone, because the same rows stay
// covered.
void TORXRowLockRuns::Count(const TORXRowLockRun& run, std::int64_t sign) {
    (run.Deferred ? deferred_ : held_) += sign * run.Count();
}

void TORXRowLockRuns::JoinAround(std::size_t i) {
    // The following run is taken first: erasing it leaves index i in place, whereas joining with
    // the preceding run removes i itself.
    if (i + 1 < runs_.size() && runs_[i].Last + 1 == runs_[i + 1].First && runs_[i].SameKind(runs_[i + 1])) {
        runs_[i].Last = runs_[i + 1].Last;
        runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
    if (i > 0 && runs_[i - 1].Last + 1 == runs_[i].First && runs_[i - 1].SameKind(runs_[i])) {
        runs_[i - 1].Last = runs_[i].Last;
        runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void TORXRowLockRuns::Set(std::int32_t row, TORXHandleObject* owner, bool changed, bool deferred, bool ahead) {
    const TORXRowLockRun entry{row, row, owner, changed, deferred, ahead};
    std::size_t i = IndexAfter(row);
    // The row already lies in a run.
    if (i > 0 && runs_[i - 1].Last >= row) {
        --i;
        TORXRowLockRun& run = runs_[i];
        if (run.SameKind(entry)) return;
        // The row leaves its run: the rest of the run stays on either side.
        Count(entry, 1);
        // The row moves from the old kind to the new one, so it is taken off under the run's own
        // flags.
        Count(TORXRowLockRun{row, row, run.Owner, run.Changed, run.Deferred, run.Ahead}, -1);
        // A copy is needed, because the entry overwrites the run and the inserts below can move
        // the list's memory.
        const TORXRowLockRun old = run;
        // The first row of a run joins a preceding run of its new kind
        // without any insert: the common step of a walk in order.
        if (row == old.First && row != old.Last && i > 0 && runs_[i - 1].Last + 1 == row &&
            runs_[i - 1].SameKind(entry)) {
            // With 1-4 of the new kind and 5-9 of another, setting row 5 gives 1-5 and 6-9. The
            // test against the last row makes sure the shortened run does not end up empty.
            runs_[i - 1].Last = row;
            run.First = row + 1;
            return;
        }
        // Setting row 7 in a run 5-9 puts 7-7 in its place, then 8-9 behind it and 5-6 in front.
        // Rows at either edge leave out the empty side.
        runs_[i] = entry;
        if (old.Last > row) {
            TORXRowLockRun after = old;
            after.First = row + 1;
            runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, after);
        }
        if (old.First < row) {
            TORXRowLockRun before = old;
            before.Last = row - 1;
            runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i), before);
            // The insert in front moved the entry up by one, and JoinAround needs the entry's
            // index.
            ++i;
        }
        JoinAround(i);
        return;
    }
    Count(entry, 1);
    if (i > 0 && runs_[i - 1].Last + 1 == row && runs_[i - 1].SameKind(entry)) {
        // Growing the preceding run may close the gap to the next one. With 1-4 and 6-9 of one
        // kind, row 5 first gives 1-5, and the join then gives 1-9.
        runs_[i - 1].Last = row;
        JoinAround(i - 1);
        return;
    }
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i), entry);
    JoinAround(i);
}

void TORXRowLockRuns::AddRun(std::int32_t first, std::int32_t last, TORXHandleObject* owner, bool changed,
                             bool deferred, bool ahead) {
    if (last < first) return;
    const TORXRowLockRun entry{first, last, owner, changed, deferred, ahead};
    const std::size_t i = IndexAfter(first);
    // The range must be wholly free: neither may the run before reach into it nor the run after
    // start within it. Next to runs 1-5 and 10-12, adding 6-9 passes and 6-10 throws. The test
    // comes before any change, so the runs and totals stay intact.
    if ((i > 0 && runs_[i - 1].Last >= first) || (i < runs_.size() && runs_[i].First <= last))
        throw std::logic_error("row lock run overlaps a held run");
    Count(entry, 1);
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i), entry);
    JoinAround(i);
}

void TORXRowLockRuns::Remove(std::int32_t row) { RemoveRange(row, row); }

// Rows in the range that no run holds are simply passed over. Removing 4-11 from runs 1-5, 6-8 and
// 10-14 leaves 1-3 and 12-14.
void TORXRowLockRuns::RemoveRange(std::int32_t first, std::int32_t last) {
    if (last < first) return;
    std::size_t i = IndexAfter(first);
    // The run before may reach into the range, in which case the walk starts there.
    if (i > 0 && runs_[i - 1].Last >= first) --i;
    while (i < runs_.size() && runs_[i].First <= last) {
        TORXRowLockRun& run = runs_[i];
        const std::int32_t from = std::max(first, run.First);
        const std::int32_t to = std::min(last, run.Last);
        // Only the shared rows are taken off the totals, and this must happen before the run's
        // limits are changed.
        Count(TORXRowLockRun{from, to, run.Owner, run.Changed, run.Deferred, run.Ahead}, -1);
        // The range lies inside a single run, which splits in two. No other run can be affected,
        // hence the return.
        if (run.First < from && run.Last > to) {
            TORXRowLockRun after = run;
            after.First = to + 1;
            // Done before the insert, which can move the list's memory and make the reference
            // invalid.
            run.Last = from - 1;
            runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, after);
            return;
        }
        if (run.First < from) {
            run.Last = from - 1;
            ++i;
        } else if (run.Last > to) {
            // This run reaches past the range, so the runs after it lie outside as well.
            run.First = to + 1;
            return;
        } else {
            // The next run slides into index i, so the index does not advance.
            runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

void TORXRowLockRuns::RemoveRuns(bool keepHeld) {
    if (!keepHeld) {
        Clear();
        return;
    }
    // No joining is needed afterwards: each erased run leaves its rows as a gap, so the runs on
    // either side do not touch.
    std::erase_if(runs_, [](const TORXRowLockRun& run) { return run.Deferred; });
    deferred_ = 0;
}

void TORXRowLockRuns::Clear() {
    runs_.clear();
    // Asks for the memory back as well, since clear alone keeps the capacity.
    runs_.shrink_to_fit();
    held_ = 0;
    deferred_ = 0;
}

}  // namespace halvo
