// Index keys: storage sizes of key columns, key values read and written in
// place at a key cursor, contained key values, and the key cursor's moves
// within one page.
#include "orxindexkey.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "orxcommon_sparse.h"
#include "orxcommon_stream.h"
#include "orxindexpage.h"
#include "orxstring.h"
#include "orxstring_collate.h"

namespace halvo {

using namespace indexkey;

// ---------------------------------------------------------------------------
// Columns and definitions

std::int32_t TORXIndexDefinition::StorageSizeOf(std::int32_t dataType, std::int32_t subType, std::int32_t length) {
    switch (dataType) {
        case dtChar:
        // Sizes here leave out the presence byte. Fixed text, fixed bytes and GUIDs take exactly
        // their declared length, while the variable forms add two bytes for the stored count, so a
        // VarChar of 20 takes 22 bytes.
        case dtBytes: return subType == stFixed || subType == stGUID ? length : length + kVarLengthSize;
        case dtBoolean: return 1;
        case dtSmallInt: return 2;
        case dtInteger:
        case dtDate:
        case dtTime:
        case dtYearMonth: return 4;
        default: return 8;  // BigInt, Float, Decimal, Timestamp, day-time interval
    }
}

// The column's offset is the key length before the column is added, so the order of calls fixes
// the layout. An Integer followed by a VarChar of 10 gives offsets 0 and 5 and a key length of 5 +
// 13 = 18. Cursors and prepared searches keep references or pointers to elements of Columns, so
// add all columns before building either: growing the vector can move its elements.
void TORXIndexDefinition::AddColumn(std::int32_t dataType, std::int32_t subType, std::int32_t length,
                                    std::int32_t collation, bool descending, std::int32_t scale) {
    TORXIndexKeyColumn c;
    c.DataType = dataType;
    c.SubType = subType;
    c.Length = length;
    c.StorageSize = StorageSizeOf(dataType, subType, length);
    c.Scale = scale;
    c.Collation = collation;
    c.Descending = descending;
    c.Offset = KeyLength;
    KeyLength += c.KeySize();
    Columns.push_back(c);
}

TORXIndexDefinition TORXIndexDefinition::TextIndex(const std::string& name, std::int32_t wordLength,
                                                   std::int32_t collation) {
    TORXIndexDefinition d;
    d.Name = name;
    d.IndexType = kTextIndex;
    // The key length comes to 1 + 2 + wordLength, so 33 bytes for words of up to 30.
    d.AddColumn(dtChar, stVarChar, wordLength, collation);
    return d;
}

// ---------------------------------------------------------------------------
// TORXIndexKeyValue

TORXIndexKeyValue::TORXIndexKeyValue(TORXIndexKey& key, std::int32_t column)
    : key_(key), column_(key.Definition().Columns[static_cast<size_t>(column)]) {
    // Type, subtype, scale and collation are copied, but the column and the cursor are held by
    // reference, so both must outlive this value.
    data_type_ = column_.DataType;
    sub_type_ = column_.SubType;
    scale_ = column_.Scale;
    collation_ = column_.Collation;
}

// The address is worked out afresh at each call, because the cursor may have moved or been given
// detached bytes in between. One value object therefore serves whichever entry is current.
std::uint8_t* TORXIndexKeyValue::At() const { return key_.KeyBytes() + column_.Offset; }

bool TORXIndexKeyValue::GetNullFlag() const { return At()[0] == 0; }
// The stored byte is the inverse of the flag: NULL is 0, so a zeroed key reads as all NULL.
void TORXIndexKeyValue::SetNullFlag(bool flag) { At()[0] = flag ? 0 : 1; }

std::int32_t TORXIndexKeyValue::GetDataLength() const {
    // Fixed columns have no stored length, so the declared one counts, padding included. Numbers
    // and other columns that are neither fixed nor counted report 0.
    if (column_.IsFixed()) return column_.Length;
    if (!column_.IsCounted()) return 0;
    std::uint16_t n;
    // Key columns are packed without alignment, so the count may lie at an odd address; memcpy
    // reads it without a misaligned access.
    std::memcpy(&n, At() + kPresenceSize, sizeof n);
    // The page check refuses longer lengths; a key built here never has one.
    return std::min<std::int32_t>(n, column_.Length);
}

std::string_view TORXIndexKeyValue::GetRawStringBuffer() const {
    // The text starts 3 bytes after the column's offset when a count is stored and 1 byte after it
    // otherwise. The view points straight into the key, so it does not follow the cursor to
    // another entry and changes when the column is rewritten.
    const std::uint8_t* p = At() + kPresenceSize + (column_.IsCounted() ? kVarLengthSize : 0);
    return {reinterpret_cast<const char*>(p), static_cast<size_t>(GetDataLength())};
}

void TORXIndexKeyValue::GetRawString(std::string& text) const { text.assign(GetRawStringBuffer()); }

std::span<const std::uint8_t> TORXIndexKeyValue::GetRawBytesBuffer() const {
    const std::uint8_t* p = At() + kPresenceSize + (column_.IsCounted() ? kVarLengthSize : 0);
    return {p, static_cast<size_t>(GetDataLength())};
}

void TORXIndexKeyValue::GetRawBytes(TORXBytes& bytes) const {
    auto b = GetRawBytesBuffer();
    bytes.assign(b.begin(), b.end());
}

template <typename T>
T TORXIndexKeyValue::ReadRaw() const {
    T v{};
    // The copy stops at the smaller of the two sizes, so a wide T does not read into the next
    // column; bytes of v that are not covered stay zero.
    std::memcpy(&v, At() + kPresenceSize, std::min<size_t>(sizeof v, static_cast<size_t>(column_.StorageSize)));
    return v;
}

template <typename T>
void TORXIndexKeyValue::WriteRaw(T value) {
    // Writing a value also clears NULL. The whole storage is zeroed first so that a T narrower
    // than the column leaves no old bytes behind, and the size limit keeps a wider T from
    // overwriting the next column.
    std::uint8_t* p = At();
    p[0] = 1;
    std::memset(p + kPresenceSize, 0, static_cast<size_t>(column_.StorageSize));
    std::memcpy(p + kPresenceSize, &value, std::min<size_t>(sizeof value, static_cast<size_t>(column_.StorageSize)));
}

bool TORXIndexKeyValue::GetRawBoolean() const { return ReadRaw<std::uint8_t>() != 0; }
std::int16_t TORXIndexKeyValue::GetRawSmallInt() const { return ReadRaw<std::int16_t>(); }
std::int32_t TORXIndexKeyValue::GetRawInteger() const { return ReadRaw<std::int32_t>(); }
std::int64_t TORXIndexKeyValue::GetRawBigInt() const { return ReadRaw<std::int64_t>(); }
std::int64_t TORXIndexKeyValue::GetRawDecimal() const { return ReadRaw<std::int64_t>(); }
double TORXIndexKeyValue::GetRawFloat() const { return ReadRaw<double>(); }

// Text and bytes share this writer, which cuts the input to the declared length. A VarChar of 5
// given "abcdefg" stores the count 5 and "abcde"; a fixed Char of 5 given "ab" stores "ab" and
// three spaces. Zero length gives an empty value, not NULL.
void TORXIndexKeyValue::StoreBytes(const void* data, std::int32_t length) {
    std::uint8_t* p = At();
    p[0] = 1;
    // The old contents are wiped before data is read, so data must not point into this same
    // column.
    std::memset(p + kPresenceSize, 0, static_cast<size_t>(column_.StorageSize));
    const std::int32_t n = std::clamp(length, 0, column_.Length);
    if (column_.IsCounted()) {
        const auto count = static_cast<std::uint16_t>(n);
        std::memcpy(p + kPresenceSize, &count, sizeof count);
        if (n > 0) std::memcpy(p + kPresenceSize + kVarLengthSize, data, static_cast<size_t>(n));
    } else {
        // Fixed bytes shorter than the column need no further step, since the zeros from the
        // clearing above are their padding.
        if (n > 0) std::memcpy(p + kPresenceSize, data, static_cast<size_t>(n));
        // Fixed text is padded with spaces to its declared length.
        if (column_.DataType == dtChar && n < column_.Length)
            std::memset(p + kPresenceSize + n, ' ', static_cast<size_t>(column_.Length - n));
    }
}

void TORXIndexKeyValue::SetRawString(std::string_view text) {
    // The size is capped before narrowing; otherwise a length above INT32_MAX could turn negative
    // and be clamped to an empty value.
    StoreBytes(text.data(), static_cast<std::int32_t>(std::min<size_t>(text.size(), INT32_MAX)));
}
void TORXIndexKeyValue::SetRawBytes(std::span<const std::uint8_t> bytes) {
    StoreBytes(bytes.data(), static_cast<std::int32_t>(std::min<size_t>(bytes.size(), INT32_MAX)));
}
void TORXIndexKeyValue::SetRawFromStream(TORXMemoryStream* source, std::int64_t size) {
    // The buffer is no larger than the column, so a 1000-byte request for a 20-byte column asks
    // the stream for 20. Negative sizes become 0. After the read the buffer shrinks to the count
    // that the stream returned.
    std::vector<std::uint8_t> bytes(static_cast<size_t>(std::clamp<std::int64_t>(size, 0, column_.Length)));
    if (source != nullptr && !bytes.empty())
        bytes.resize(static_cast<size_t>(source->ReadIntoBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()))));
    StoreBytes(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}
void TORXIndexKeyValue::SetRawBoolean(bool value) { WriteRaw<std::uint8_t>(value ? 1 : 0); }
void TORXIndexKeyValue::SetRawSmallInt(std::int16_t value) { WriteRaw(value); }
void TORXIndexKeyValue::SetRawInteger(std::int32_t value) { WriteRaw(value); }
void TORXIndexKeyValue::SetRawBigInt(std::int64_t value) { WriteRaw(value); }
void TORXIndexKeyValue::SetRawDecimal(std::int64_t value) { WriteRaw(value); }
void TORXIndexKeyValue::SetRawFloat(double value) { WriteRaw(value); }

// ---------------------------------------------------------------------------
// Key values outside a page

std::int32_t TORXIndexKeyValues::GetKeyCollation(std::int32_t index) const {
    return definition_->Columns[static_cast<size_t>(index)].Collation;
}

bool TORXIndexKeyValues::IsKeyDescending(std::int32_t index) const {
    return definition_->Columns[static_cast<size_t>(index)].Descending;
}

void TORXIndexKeyValues::SetAllNull() {
    // The base class resets the values; the row ID is a member of this class and has to be cleared
    // separately.
    TORXKeyValues::SetAllNull();
    rowId_ = 0;
}

TORXContainedIndexKeyValues::TORXContainedIndexKeyValues(const TORXIndexDefinition& definition)
    : TORXIndexKeyValues(definition) {
    InitOwnsValues(true);
    // During construction the virtual CreateValue resolves to this class's version, so an override
    // in a further derived class would not take part here.
    for (std::int32_t i = 0; i < definition.ColumnCount(); ++i) AddValue(CreateValue(i));
}

TORXContainedIndexKeyValues::~TORXContainedIndexKeyValues() = default;

TORXValue* TORXContainedIndexKeyValues::CreateValue(std::int32_t index) {
    const auto& c = definition_->Columns[static_cast<size_t>(index)];
    // The object is handed over to the list that stores it; a caller that does not store it must
    // delete it.
    auto* v = new TORXContainedValue();
    // A text index's word: character data of the word length.
    v->SetDataType(c.DataType);
    v->SetSubType(c.SubType);
    v->SetDataLength(c.Length);
    v->SetScale(c.Scale);
    v->SetCollation(c.Collation);
    return v;
}

void TORXContainedIndexKeyValues::AssignValues(const TORXValues& other) {
    // Takes the other list's count (a partial key has fewer values).
    const std::int32_t n = std::min(other.GetCount(), definition_->ColumnCount());
    SetCount(n);
    for (std::int32_t i = 0; i < n; ++i) {
        // Growing back after a shorter key can leave empty slots, so a missing value is created
        // with its column's type before it is assigned to.
        if (GetValue(i) == nullptr) SetSlot(i, CreateValue(i));
        GetValue(i)->Assign(*other.GetValue(i));
    }
    // A plain value list carries no row ID; in that case the one already held here stays.
    if (const auto* key = dynamic_cast<const TORXKeyValues*>(&other)) SetKeyRowId(key->GetKeyRowId());
}

// ---------------------------------------------------------------------------
// TORXIndexKey

TORXIndexKey::TORXIndexKey(const TORXIndexDefinition& definition) : definition_(&definition) {
    InitOwnsValues(true);
    // Each value refers back to this cursor object, so the cursor must stay at the same address
    // while its values are in use. The definition is held by pointer and must outlive it.
    for (std::int32_t i = 0; i < definition.ColumnCount(); ++i) AddValue(new TORXIndexKeyValue(*this, i));
}

TORXIndexKey::~TORXIndexKey() = default;

std::int32_t TORXIndexKey::GetKeyCollation(std::int32_t index) const {
    return definition_->Columns[static_cast<size_t>(index)].Collation;
}

bool TORXIndexKey::IsKeyDescending(std::int32_t index) const {
    return definition_->Columns[static_cast<size_t>(index)].Descending;
}

void TORXIndexKey::SetPage(TORXIndexPage* page) {
    // Moving to another page puts the cursor on the first reference of the first entry. Detached
    // bytes, if set, are left alone and still take precedence over the page when key bytes are
    // read.
    page_ = page;
    entry_ = 0;
    reference_ = 0;
}

std::int32_t TORXIndexKey::EntryOffset() const { return page_->EntryOffset(entry_); }

int TORXIndexKey::CompareValues(const TORXValues& other, std::int32_t partialLength, bool caseInsensitive) const {
    // Columns beyond the other list's count are ignored, so a three-column key compared with one
    // value gives 0 as soon as the first column matches. This is what lets a partial key find a
    // range of entries. With nothing to compare, the key counts as below the values.
    const std::int32_t n = std::min(GetCount(), other.GetCount());
    if (n == 0) return -1;
    // The partial length belongs to the final search value; earlier ones must match whole. For
    // "Smith" and "Jo" with a partial length of 2, the first column is compared in full and the
    // second on two characters. The index comes from the other list's count, so with more values
    // than columns no column is compared partially.
    const std::int32_t last = other.GetCount() - 1;
    const std::uint8_t* key = KeyBytes();
    for (std::int32_t i = 0; i < n; ++i) {
        const TORXIndexKeyColumn& column = definition_->Columns[static_cast<size_t>(i)];
        const TORXValue& b = *other.GetValue(i);
        const std::int32_t type = b.GetDataType();
        int r = 0;
        // The direct path needs Integer on both sides. A value of another type, even a numeric
        // one, goes through the general comparison at the end of the chain.
        if (column.DataType == dtInteger && type == dtInteger) {
            const bool nullA = key[column.Offset] == 0;
            const bool nullB = b.GetNullFlag();
            if (nullA || nullB) {
                // Two NULLs are equal, and NULL sorts below a value. The sign is turned afterwards
                // for descending columns, so there NULL comes last.
                r = nullA == nullB ? 0 : (nullA ? -1 : 1);
            } else {
                std::int32_t a;
                std::memcpy(&a, key + column.Offset + kPresenceSize, sizeof a);
                const std::int32_t v = b.GetRawInteger();
                // Comparing instead of subtracting avoids overflow, for example with -2000000000
                // against 2000000000.
                r = a < v ? -1 : (v < a ? 1 : 0);
            }
        } else if (column.DataType == dtChar && type == dtChar) {
            const bool nullA = key[column.Offset] == 0;
            const bool nullB = b.GetNullFlag();
            if (nullA || nullB) {
                r = nullA == nullB ? 0 : (nullA ? -1 : 1);
            } else {
                const std::uint8_t* p = key + column.Offset + kPresenceSize;
                std::int32_t length = 0;
                if (column.IsFixed()) {
                    length = column.Length;
                } else if (column.IsCounted()) {
                    std::uint16_t stored;
                    std::memcpy(&stored, p, sizeof stored);
                    length = std::min<std::int32_t>(stored, column.Length);
                    p += kVarLengthSize;
                }
                const std::string_view text = b.GetRawStringBuffer();
                r = CompareBuffersByCollation(column.Collation, reinterpret_cast<const char*>(p), length,
                                              caseInsensitive, i == last ? partialLength : 0,
                                              static_cast<std::int32_t>(text.size()), text.data());
            }
        } else {
            // Other type pairs are compared by the value objects. Partial length, case handling
            // and collation are passed on for text columns alone and are zero or false for the
            // rest.
            const TORXValue& a = *GetValue(i);
            const bool text = column.DataType == dtChar || (column.DataType == dtLOB && column.SubType == stCLOB);
            r = text ? a.Compare(b, i == last ? partialLength : 0, caseInsensitive, column.Collation)
                                          : a.Compare(b, 0, false, 0);
        }
        // The first column that differs decides the result; a descending column turns the sign so
        // that the result follows the index's order.
        if (r != 0) return column.Descending ? -r : r;
    }
    return 0;
}

const std::uint8_t* TORXIndexKey::KeyBytes() const {
    // Detached bytes win over the page, which is how the same values work on a key with no page
    // behind it. Without them a page must be set.
    return detached_ != nullptr ? detached_ : page_->Data() + EntryOffset();
}
std::uint8_t* TORXIndexKey::KeyBytes() { return detached_ != nullptr ? detached_ : page_->Data() + EntryOffset(); }

std::int32_t TORXIndexKey::ReferenceOffset() const {
    if (definition_->IsPrimaryKey()) return 0;
    // References of the entries lie one after another in a single area, so the slot is the number
    // held by earlier entries plus the index within this one. If entry 0 has two references,
    // reference 1 of entry 1 is slot 3, 24 bytes into the area.
    return page_->ReferenceAreaOffset() + (page_->ReferencesBefore(entry_) + reference_) * kReferenceSize;
}

std::int32_t TORXIndexKey::GetKeyRowId() const {
    // A primary key stores no row ID beside its pointer, and an empty page has no reference to
    // read, so both give 0, as does a cursor without a page.
    if (definition_->IsPrimaryKey() || page_ == nullptr || page_->EntryCount() == 0) return 0;
    std::int32_t v;
    std::memcpy(&v, page_->Data() + ReferenceOffset() + kReferenceRowIdOffset, sizeof v);
    return v;
}

void TORXIndexKey::SetKeyRowId(std::int32_t rowId) {
    // Ignoring the call for a primary key lets SetAllNull run unchanged for both entry layouts.
    if (definition_->IsPrimaryKey()) return;
    std::memcpy(page_->Data() + ReferenceOffset() + kReferenceRowIdOffset, &rowId, sizeof rowId);
    page_->MarkDirty();
}

void TORXIndexKey::SetAllNull() {
    // A presence byte of 0 means NULL, so one clearing of the key sets all columns. The entry's
    // tail, the pointer or reference count after the key, is not touched.
    std::memset(KeyBytes(), 0, static_cast<size_t>(definition_->KeyLength));
    SetKeyRowId(0);
}

std::int32_t TORXIndexKey::GetPointer() const {
    std::int32_t v;
    // A primary-key entry holds its pointer directly after the key: with a key length of 5 it
    // occupies bytes 5 to 8 of the entry. In other indexes it is the second half of the current
    // reference.
    const std::int32_t at = definition_->IsPrimaryKey() ? EntryOffset() + definition_->KeyLength
                                                        : ReferenceOffset() + kReferencePointerOffset;
    std::memcpy(&v, page_->Data() + at, sizeof v);
    return v;
}

void TORXIndexKey::SetPointer(std::int32_t pointer) {
    // This address must stay the same as the one GetPointer computes, or pointers are written in
    // one place and read from another.
    const std::int32_t at = definition_->IsPrimaryKey() ? EntryOffset() + definition_->KeyLength
                                                        : ReferenceOffset() + kReferencePointerOffset;
    std::memcpy(page_->Data() + at, &pointer, sizeof pointer);
    page_->MarkDirty();
}

std::int32_t TORXIndexKey::GetReferenceCount() const { return page_->ReferenceCountOf(entry_); }

void TORXIndexKey::SetReferenceCount(std::int32_t count) { page_->WriteReferenceCount(entry_, count); }

void TORXIndexKey::First() {
    entry_ = 0;
    reference_ = 0;
}

void TORXIndexKey::Last() {
    // On an empty page the cursor rests at entry 0, reference 0, and the reference count is not
    // read, as there is no entry to read it from.
    entry_ = std::max(page_->EntryCount() - 1, 0);
    reference_ = page_->EntryCount() == 0 ? 0 : std::max(GetReferenceCount() - 1, 0);
}

bool TORXIndexKey::NextReference() {
    // The move goes through the current entry's references first and then to the first reference
    // of the next entry. At the end it returns false and leaves the position as it was, so a
    // caller can stay on the last reference.
    if (entry_ >= page_->EntryCount()) return false;
    if (reference_ + 1 < GetReferenceCount()) {
        ++reference_;
        return true;
    }
    if (entry_ + 1 >= page_->EntryCount()) return false;
    ++entry_;
    reference_ = 0;
    return true;
}

bool TORXIndexKey::PriorReference() {
    if (reference_ > 0) {
        --reference_;
        return true;
    }
    if (entry_ == 0) return false;
    --entry_;
    // The count is read after entry_ has moved, so it is that of the preceding entry and the
    // cursor lands on its last reference.
    reference_ = GetReferenceCount() - 1;
    return true;
}

void TORXIndexKey::SetEntry(std::int32_t entry) {
    entry_ = entry;
    reference_ = 0;
}

void TORXIndexKey::SetReference(std::int32_t reference) { reference_ = reference; }

void TORXIndexKey::SetPosition(std::int32_t position) {
    // A primary-key entry has a single pointer and no references, so a position is simply the
    // entry number.
    if (definition_->IsPrimaryKey()) {
        entry_ = position;
        reference_ = 0;
        return;
    }
    // The entry whose references hold the position (binary search over the
    // offsets array).
    std::int32_t lo = 0, hi = page_->EntryCount();
    // Throughout the loop, lo starts at or before the position and hi is either the entry count or
    // an entry that starts after it. With 2, 3 and 1 references the starts are 0, 2 and 5;
    // position 4 moves lo to 1 and hi to 2, which gives entry 1, reference 2.
    while (hi - lo > 1) {
        const std::int32_t mid = (lo + hi) / 2;
        if (page_->ReferencesBefore(mid) <= position) lo = mid;
        else hi = mid;
    }
    entry_ = lo;
    // The position is not checked against the total: one past the end gives the last entry with a
    // reference index equal to its count.
    reference_ = position - page_->ReferencesBefore(lo);
}

void TORXIndexKey::CopyPosition(const TORXIndexKey& other) {
    // Only the indexes are copied, not the page, so the position makes sense when both cursors
    // stand on the same page or on pages with matching contents.
    entry_ = other.entry_;
    reference_ = other.reference_;
}

void TORXIndexKey::FindReferenceByRowId(std::int32_t rowId, bool keepBefore) {
    const std::int32_t n = GetReferenceCount();
    std::int32_t lo = 0, hi = n;
    while (lo < hi) {
        const std::int32_t mid = (lo + hi) / 2;
        // The cursor itself is the probe, because GetKeyRowId reads the current reference. The
        // search relies on the entry's references being in ascending row ID order.
        reference_ = mid;
        if (GetKeyRowId() < rowId) lo = mid + 1;
        else hi = mid;
    }
    // For row IDs 3, 7 and 9, searching 8 ends on reference 2. Searching 10 gives lo = 3:
    // keepBefore brings it back to 2, otherwise the cursor stands one past the entry's last
    // reference, where an insert would go but nothing of this entry can be read.
    reference_ = (keepBefore && lo >= n) ? std::max(n - 1, 0) : lo;
}

void TORXIndexKey::AddRowsToBitmap(TORXSparseBitmap& bitmap) {
    const std::int32_t count = GetReferenceCount();
    for (;; ++reference_) {
        const std::int32_t row = GetPointer();
        // Bitmap rows count from 1 to Size(); pointers outside that range are skipped.
        if (row > 0 && row <= bitmap.Size()) bitmap.Include(row);
        // The end test comes before the increment, so the cursor stops on the last reference
        // instead of passing it. One pointer is read before any test, so the starting reference
        // must exist.
        if (reference_ + 1 >= count) break;
    }
}

void TORXIndexKey::AddRowsToBitmapBackward(TORXSparseBitmap& bitmap) {
    for (;; --reference_) {
        const std::int32_t row = GetPointer();
        if (row > 0 && row <= bitmap.Size()) bitmap.Include(row);
        // Testing for 0 before the decrement keeps reference_ from going negative.
        if (reference_ == 0) break;
    }
}

std::string TORXIndexKey::KeyText() const {
    std::string text;
    for (std::int32_t i = 0; i < GetCount(); ++i) {
        if (i > 0) text += ",";
        const TORXValue& v = *GetValue(i);
        // Values are neither quoted nor escaped, so a comma inside a text looks like a separator;
        // the result is for reading, not for parsing back.
        text += v.IsNull() ? "NULL" : v.GetAsString();
    }
    return text;
}

// ---------------------------------------------------------------------------
// Prepared search values

TORXPreparedSearch::TORXPreparedSearch(const TORXIndexDefinition& definition, const TORXValues& values,
                                       std::int32_t partialLength, bool caseInsensitive) {
    const std::int32_t n = std::min(definition.ColumnCount(), values.GetCount());
    // The columns are kept in a fixed array inside the object. Like the other early returns, this
    // leaves prepared_ false, and the caller compares through the key cursor instead.
    if (n > kMaxColumns) return;
    const std::int32_t last = values.GetCount() - 1;
    bool integers = true;
    for (std::int32_t i = 0; i < n; ++i) {
        TColumn& c = columns_[i];
        c.Column = &definition.Columns[static_cast<size_t>(i)];
        c.Offset = c.Column->Offset;
        c.ColumnLength = c.Column->Length;
        c.Counted = c.Column->IsCounted();
        c.Descending = c.Column->Descending;
        const TORXValue& b = *values.GetValue(i);
        const std::int32_t type = b.GetDataType();
        if (c.Column->DataType == dtInteger && type == dtInteger) {
            c.Null = b.GetNullFlag();
            if (!c.Null) c.Integer = b.GetRawInteger();
            continue;
        }
        integers = false;
        // Text is prepared only if bytes, optionally passed through the case map, give its order.
        // A collation with locale bits needs the full collation routine, and mixed types need the
        // value objects.
        if (c.Column->DataType != dtChar || type != dtChar || (c.Column->Collation & kCollationLocaleMask) != 0 ||
            (!c.Column->IsFixed() && !c.Column->IsCounted()))
            return;
        c.Text = true;
        c.Null = b.GetNullFlag();
        if (c.Null) continue;
        c.Partial = i == last ? partialLength : 0;
        c.Fold = caseInsensitive || (c.Column->Collation & kCollationCaseInsensitive) != 0;
        const std::string_view text = b.GetRawStringBuffer();
        std::int32_t length = static_cast<std::int32_t>(text.size());
        // Trailing spaces do not count when whole texts are compared, so "Ann" and "Ann  " are
        // equal. In a partial search they stay, because a prefix such as "New " has to match its
        // space.
        if (c.Partial <= 0)
            while (length > 0 && text[static_cast<size_t>(length) - 1] == ' ') --length;
        // Without folding this points into the value's own buffer, so the search values must stay
        // alive and unchanged while the search is in use.
        c.Chars = text.data();
        c.Length = length;
        if (c.Fold) {
            // Folding needs a copy, and the room for it is fixed; a longer text leaves the search
            // unprepared. Chars then points into this object, which is one reason why the class
            // cannot be copied.
            if (length > kMaxFolded) return;
            for (std::int32_t k = 0; k < length; ++k) c.Folded[k] = UpperCaseChar(text[static_cast<size_t>(k)]);
            c.Chars = c.Folded;
        }
    }
    count_ = n;
    // The shortcut is limited to a non-NULL value so that Compare need not test the value's NULL
    // flag there.
    wholeText_ = n == 1 && columns_[0].Text && !columns_[0].Null && columns_[0].Partial <= 0;
    integers_ = integers;
    valueCount_ = values.GetCount();
    // Set last, so that a return from the middle of the loop cannot leave a half-filled search
    // marked as usable.
    prepared_ = true;
}

bool TORXPreparedSearch::Repoint(const TORXValues& values) {
    // The assignment also supplies the return value. Once a call has failed, later calls fail too,
    // since prepared_ is tested first; a new object has to be built.
    if (!prepared_ || !integers_ || values.GetCount() != valueCount_) return prepared_ = false;
    for (std::int32_t i = 0; i < count_; ++i) {
        TColumn& c = columns_[i];
        const TORXValue& b = *values.GetValue(i);
        // Earlier columns may already hold new values at this point, so the search as a whole is
        // withdrawn.
        if (b.GetDataType() != dtInteger) return prepared_ = false;
        c.Null = b.GetNullFlag();
        if (!c.Null) c.Integer = b.GetRawInteger();
    }
    return true;
}

namespace {

// The characters of a text column's value in a key, from the byte after its
// presence flag: a counted text's stored length (at most the column's) and
// the bytes after the count, else the column's whole length.
struct TKeyText {
    const std::uint8_t* Bytes;
    std::int32_t Length;
};

TKeyText KeyText(const TORXIndexKeyColumn& column, const std::uint8_t* value) {
    // With no count stored, the whole declared length is returned, padding included; the caller
    // trims trailing spaces where they do not matter.
    if (!column.IsCounted()) return {value, column.Length};
    std::uint16_t stored;
    std::memcpy(&stored, value, sizeof stored);
    return {value + kVarLengthSize, std::min<std::int32_t>(stored, column.Length)};
}

// memcmp's order (-1, 0 or 1) inline, eight bytes at a time: key texts are
// short and most differ within their first bytes, where a call costs more
// than the comparison.
inline int CompareShortBytes(const std::uint8_t* a, const std::uint8_t* b, std::int32_t n) {
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little) {
                // On a little-endian machine the byte at the lowest address is the least
                // significant, so the lowest differing bit lies in the first differing byte. For
                // "ABCDEFGH" and "ABCxEFGH" that is bit 26, and 26 / 8 = 3, the index of D and x.
                const std::int32_t k = i + std::countr_zero(x ^ y) / 8;
                return a[k] < b[k] ? -1 : 1;
            } else {
                // With the first byte most significant, comparing the numbers gives the byte order
                // directly.
                return x < y ? -1 : 1;
            }
        }
    }
    // Up to seven remaining bytes are compared singly, so nothing past n is read.
    for (; i < n; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

}  // namespace

inline int TORXPreparedSearch::CompareText(const TColumn& c, const std::uint8_t* entry) const {
    // CompareBuffersAnsi with the value's side read once.
    const std::uint8_t* a = entry + c.Offset + kPresenceSize;
    std::int32_t lengthA = c.ColumnLength;
    if (c.Counted) {
        std::uint16_t stored;
        std::memcpy(&stored, a, sizeof stored);
        if (stored < lengthA) lengthA = stored;
        a += kVarLengthSize;
    }
    // The entry's side is trimmed by the same rule as the prepared value, so a fixed Char padded
    // with spaces equals the unpadded search text.
    if (c.Partial <= 0)
        while (lengthA > 0 && a[lengthA - 1] == ' ') --lengthA;
    const std::int32_t lengthB = c.Length;
    std::int32_t n = lengthA < lengthB ? lengthA : lengthB;
    if (c.Partial > 0 && c.Partial < n) n = c.Partial;
    const auto* b = reinterpret_cast<const unsigned char*>(c.Chars);
    if (c.Fold) {
        for (std::int32_t i = 0; i < n; ++i) {
            // The search text was folded when it was prepared, so only the entry's byte goes
            // through the map. Both are unsigned, which places bytes above 127 after ASCII.
            const unsigned char ca = kUpperCaseMap[a[i]], cb = b[i];
            if (ca != cb) return ca > cb ? 1 : -1;
        }
    } else if (n > 0) {
        const int r = CompareShortBytes(a, b, n);
        if (r != 0) return r;
    }
    // Reaching the partial length with equal characters is a match, whatever follows. For "Sm"
    // with partial length 2, "Smith" gives 0, while the entry "S" has one character to compare,
    // falls through to the lengths and sorts below.
    if (c.Partial > 0 && n >= c.Partial) return 0;
    if (lengthA == lengthB) return 0;
    return lengthA > lengthB ? 1 : -1;
}

int TORXPreparedSearch::Compare(const std::uint8_t* key) const {
    if (wholeText_) {
        // One whole text value (the common case of a name index): the
        // loop below for its single column.
        const TColumn& c = columns_[0];
        // The search value is known not to be NULL here, so a NULL entry sorts below it before the
        // direction is applied.
        const int r = key[c.Offset] == 0 ? -1 : CompareText(c, key);
        return c.Descending ? -r : r;
    }
    // Matches CompareValues, where a search with no values puts the key below them. An unprepared
    // search also has count_ at 0, so check Prepared() before relying on the result.
    if (count_ == 0) return -1;
    for (std::int32_t i = 0; i < count_; ++i) {
        const TColumn& c = columns_[i];
        const bool nullA = key[c.Offset] == 0;
        int r = 0;
        if (nullA || c.Null) {
            r = nullA == c.Null ? 0 : (nullA ? -1 : 1);
        } else if (!c.Text) {
            std::int32_t a;
            std::memcpy(&a, key + c.Offset + kPresenceSize, sizeof a);
            r = a < c.Integer ? -1 : (c.Integer < a ? 1 : 0);
        } else {
            r = CompareText(c, key);
        }
        if (r != 0) return c.Descending ? -r : r;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Keys in page form outside a page

TORXIndexKeyBytes::TORXIndexKeyBytes(const TORXIndexDefinition& definition)
    : definition_(definition), left_(definition), right_(definition) {
    // Descending columns are excluded because the shortcut in Compare returns its result without
    // turning the sign.
    singleInteger_ = definition.ColumnCount() == 1 && definition.Columns[0].DataType == dtInteger &&
                     !definition.Columns[0].Descending;
}

void TORXIndexKeyBytes::Encode(const TORXValues& values, std::uint8_t* target) {
    // Clearing first makes columns without a value NULL. The target must have room for KeyLength
    // bytes.
    std::memset(target, 0, static_cast<size_t>(definition_.KeyLength));
    left_.SetDetachedBytes(target);
    // As an insert writes a new entry: each column's value assigned in place.
    const std::int32_t n = std::min(definition_.ColumnCount(), values.GetCount());
    for (std::int32_t i = 0; i < n; ++i) left_.GetValue(i)->Assign(*values.GetValue(i));
    // The target belongs to the caller, so the view must not go on pointing at it after the call.
    left_.SetDetachedBytes(nullptr);
}

int TORXIndexKeyBytes::CompareColumn(std::int32_t i, const std::uint8_t* a, const std::uint8_t* b) const {
    // The same comparison as TORXIndexKey::CompareValues with a key of the
    // same column types on the other side.
    const TORXIndexKeyColumn& column = definition_.Columns[static_cast<size_t>(i)];
    const bool nullA = a[column.Offset] == 0;
    const bool nullB = b[column.Offset] == 0;
    if (column.DataType == dtInteger || column.DataType == dtChar) {
        // The result is in ascending order, NULL first; Compare applies the column's direction, so
        // it must not be applied here as well.
        if (nullA || nullB) return nullA == nullB ? 0 : (nullA ? -1 : 1);
        const std::uint8_t* pa = a + column.Offset + kPresenceSize;
        const std::uint8_t* pb = b + column.Offset + kPresenceSize;
        if (column.DataType == dtInteger) {
            std::int32_t x, y;
            std::memcpy(&x, pa, sizeof x);
            std::memcpy(&y, pb, sizeof y);
            return x < y ? -1 : (y < x ? 1 : 0);
        }
        std::int32_t lengthA = column.Length, lengthB = column.Length;
        if (column.IsCounted()) {
            std::uint16_t stored;
            std::memcpy(&stored, pa, sizeof stored);
            lengthA = std::min<std::int32_t>(stored, column.Length);
            std::memcpy(&stored, pb, sizeof stored);
            lengthB = std::min<std::int32_t>(stored, column.Length);
            pa += kVarLengthSize;
            pb += kVarLengthSize;
        } else if (!column.IsFixed()) {
            lengthA = lengthB = 0;
        }
        // No partial length and no separate case flag are passed, so whether case matters depends
        // on the column's collation alone.
        return CompareBuffersByCollation(column.Collation, reinterpret_cast<const char*>(pa), lengthA, false, 0,
                                         lengthB, reinterpret_cast<const char*>(pb));
    }
    // The views take writable addresses, hence the casts; the keys are only compared. Although the
    // method is const, it changes these shared views, so two threads must not compare or encode
    // through the same object at once.
    left_.SetDetachedBytes(const_cast<std::uint8_t*>(a));
    right_.SetDetachedBytes(const_cast<std::uint8_t*>(b));
    const TORXValue& x = *left_.GetValue(i);
    const TORXValue& y = *right_.GetValue(i);
    const bool text = column.DataType == dtLOB && column.SubType == stCLOB;
    return text ? x.Compare(y, 0, false, column.Collation) : x.Compare(y, 0, false, 0);
}

std::uint64_t TORXIndexKeyBytes::OrderPrefix(const std::uint8_t* key) const {
    if (definition_.ColumnCount() == 0) return 0;
    const TORXIndexKeyColumn& column = definition_.Columns[0];
    const bool text = column.DataType == dtChar && (column.Collation & kCollationLocaleMask) == 0 &&
                      (column.IsCounted() || column.IsFixed());
    // The constant 0 makes all such keys look equal by prefix, which sends the decision to
    // Compare.
    if (column.DataType != dtInteger && !text) return 0;
    // NULL first: 0; a value: the top bit set, then its order-keeping form.
    std::uint64_t prefix = 0;
    if (key[column.Offset] != 0) {
        const std::uint8_t* value = key + column.Offset + kPresenceSize;
        if (column.DataType == dtInteger) {
            std::int32_t v;
            std::memcpy(&v, value, sizeof v);
            // Flipping the sign bit turns signed order into unsigned order: -1 becomes 0x7FFFFFFF
            // and 0 becomes 0x80000000. The top bit of the result keeps even the smallest Integer
            // above NULL.
            prefix = (std::uint64_t{1} << 63) | (static_cast<std::uint64_t>(static_cast<std::uint32_t>(v) ^ 0x8000'0000u));
        } else {
            auto [p, length] = KeyText(column, value);
            // As the comparison: trailing spaces do not count, a shorter
            // text sorts first (its missing characters are zeros here).
            while (length > 0 && p[length - 1] == ' ') --length;
            const bool fold = (column.Collation & kCollationCaseInsensitive) != 0;
            prefix = std::uint64_t{1} << 63;
            // The first character goes into bits 48 to 55 and the seventh into bits 0 to 7, so
            // "Ab" without folding gives 0x8041620000000000. "Customer1" and "Customer2" share
            // their first seven characters and get equal numbers, so a full comparison must
            // follow.
            for (std::int32_t i = 0; i < 7; ++i) {
                const std::uint8_t c = i < length ? (fold ? kUpperCaseMap[p[i]] : p[i]) : 0;
                prefix |= static_cast<std::uint64_t>(c) << (8 * (6 - i));
            }
        }
    }
    // The complement reverses the order of all prefixes, and NULL becomes the highest number, in
    // line with Compare for a descending column.
    return column.Descending ? ~prefix : prefix;
}

int TORXIndexKeyBytes::Compare(const std::uint8_t* a, const std::uint8_t* b) const {
    if (singleInteger_) {
        // A single column has its presence byte at offset 0, so no offsets are needed here.
        const bool nullA = a[0] == 0;
        const bool nullB = b[0] == 0;
        if (nullA || nullB) return nullA == nullB ? 0 : (nullA ? -1 : 1);
        std::int32_t x, y;
        std::memcpy(&x, a + kPresenceSize, sizeof x);
        std::memcpy(&y, b + kPresenceSize, sizeof y);
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    for (std::int32_t i = 0; i < definition_.ColumnCount(); ++i) {
        const int r = CompareColumn(i, a, b);
        // Later columns matter only while all earlier ones are equal, and each column's own
        // direction is applied to its result.
        if (r != 0) return definition_.Columns[static_cast<size_t>(i)].Descending ? -r : r;
    }
    return 0;
}

}  // namespace halvo
