// Index keys: the description of one index's key (its columns, their byte
// offsets and sizes in the key, the entry layout), the key values kept
// outside a page (search keys, keys to insert), and the key cursor that reads
// and writes the key columns in place in a page.
//
// Ownership: an index definition is owned by the index manager (or by the
// caller of the page operations in tests); key values and key cursors only
// point at it. A key cursor points at a page it does not own; its values are
// its own and read the page's bytes at the cursor's current entry.
//
// Key layout (engine/storage/README.md, "Index pages"): per column a presence
// byte (1 value, 0 NULL) and the column's storage form; fixed Char and Byte
// padded to the declared length (spaces, zeros); VarChar and VarByte a UInt16
// length and the bytes, cut to the declared length. Unused key bytes are 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orxvalue.h"

namespace halvo {

class TORXIndexPage;
class TORXIndexKey;
class TORXSparseBitmap;

namespace indexkey {
// Index types of the catalog.
constexpr std::int32_t kPlainIndex = 0;
constexpr std::int32_t kPrimaryKeyIndex = 1;
constexpr std::int32_t kForeignKeyIndex = 2;
constexpr std::int32_t kUniqueIndex = 3;
constexpr std::int32_t kTextIndex = 4;
// Entry tails: a primary-key entry ends with its Int32 pointer, any other
// with its UInt16 reference count; a reference is Int32 row ID, Int32 pointer.
constexpr std::int32_t kPointerSize = 4;
constexpr std::int32_t kReferenceCountSize = 2;
constexpr std::int32_t kReferenceSize = 8;
constexpr std::int32_t kReferenceRowIdOffset = 0;
constexpr std::int32_t kReferencePointerOffset = 4;
// The presence byte before every key column.
constexpr std::int32_t kPresenceSize = 1;
// The UInt16 length of VarChar and VarByte columns.
constexpr std::int32_t kVarLengthSize = 2;
}  // namespace indexkey

// One column of an index key.
struct TORXIndexKeyColumn {
    std::int32_t DataType = dtInteger;
    std::int32_t SubType = 0;
    std::int32_t Length = 0;       // declared length of text and byte columns
    std::int32_t StorageSize = 4;  // bytes after the presence byte
    std::int32_t Scale = 0;
    std::int32_t Collation = 0;
    bool Descending = false;
    std::int32_t Offset = 0;  // of the presence byte within the key

    std::int32_t KeySize() const { return indexkey::kPresenceSize + StorageSize; }
    // VarChar and VarByte: a UInt16 length before the bytes.
    bool IsCounted() const {
        return (DataType == dtChar || DataType == dtBytes) && SubType != stFixed && SubType != stGUID;
    }
    // Char, Byte and GUID: exactly the declared number of bytes.
    bool IsFixed() const { return (DataType == dtChar || DataType == dtBytes) && !IsCounted(); }
};

// An index as the pages see it: type, name, key columns and the entry layout.
class TORXIndexDefinition {
public:
    std::string Name;
    std::string TypeName = "index";
    std::int32_t IndexType = indexkey::kPlainIndex;
    std::vector<TORXIndexKeyColumn> Columns;
    std::int32_t KeyLength = 0;

    // Storage size of a column of the type (after the presence byte).
    static std::int32_t StorageSizeOf(std::int32_t dataType, std::int32_t subType, std::int32_t length);
    // Appends a key column at the end of the key.
    void AddColumn(std::int32_t dataType, std::int32_t subType, std::int32_t length, std::int32_t collation,
                   bool descending = false, std::int32_t scale = 0);
    // The one key column of a text index: the word, a VarChar of the word
    // length under the index column's collation.
    static TORXIndexDefinition TextIndex(const std::string& name, std::int32_t wordLength, std::int32_t collation);

    bool IsPrimaryKey() const { return IndexType == indexkey::kPrimaryKeyIndex; }
    bool IsTextIndex() const { return IndexType == indexkey::kTextIndex; }
    std::int32_t EntrySize() const {
        return KeyLength + (IsPrimaryKey() ? indexkey::kPointerSize : indexkey::kReferenceCountSize);
    }
    std::int32_t ReferenceSize() const { return IsPrimaryKey() ? 0 : indexkey::kReferenceSize; }
    std::int32_t ColumnCount() const { return static_cast<std::int32_t>(Columns.size()); }
};

// One key column read and written in place at a key cursor's entry.
class TORXIndexKeyValue : public TORXValue {
public:
    TORXIndexKeyValue(TORXIndexKey& key, std::int32_t column);

    bool GetNullFlag() const override;
    void SetNullFlag(bool flag) override;
    std::int64_t GetDataSize() const override { return column_.StorageSize; }
    void SetDataSize(std::int64_t) override {}
    std::int32_t GetDataLength() const override;
    void SetDataLength(std::int32_t) override {}
    TORXMemoryStream* GetDataStream() const override { return nullptr; }
    HALVO_VALUE_RAW_ACCESSORS(, override);

private:
    std::uint8_t* At() const;  // the presence byte
    void StoreBytes(const void* data, std::int32_t length);
    template <typename T>
    T ReadRaw() const;
    template <typename T>
    void WriteRaw(T value);

    TORXIndexKey& key_;
    const TORXIndexKeyColumn& column_;
};

// The values of one key outside a page, with the index and a row ID.
class TORXIndexKeyValues : public TORXKeyValues {
public:
    explicit TORXIndexKeyValues(const TORXIndexDefinition& definition) : definition_(&definition) {}

    std::int32_t GetKeyCollation(std::int32_t index) const override;
    bool IsKeyDescending(std::int32_t index) const override;
    std::int32_t GetKeyRowId() const override { return rowId_; }
    void SetKeyRowId(std::int32_t rowId) override { rowId_ = rowId; }
    void SetAllNull() override;
    const TORXIndexDefinition& Definition() const { return *definition_; }

protected:
    const TORXIndexDefinition* definition_;
    std::int32_t rowId_ = 0;
};

// Key values that own one contained value per key column, typed like it.
class TORXContainedIndexKeyValues : public TORXIndexKeyValues {
public:
    explicit TORXContainedIndexKeyValues(const TORXIndexDefinition& definition);
    ~TORXContainedIndexKeyValues() override;

    TORXValue* CreateValue(std::int32_t index) override;
    bool OwnsValues() const override { return true; }
    // Takes the other list's value count first, then its values and row ID.
    void AssignValues(const TORXValues& other) override;
};

// A cursor within one page: an entry and, for indexes other than the
// primary key, a reference within it. Its values read the entry's key.
class TORXIndexKey : public TORXKeyValues {
public:
    explicit TORXIndexKey(const TORXIndexDefinition& definition);
    ~TORXIndexKey() override;

    std::int32_t GetKeyCollation(std::int32_t index) const override;
    bool IsKeyDescending(std::int32_t index) const override;
    std::int32_t GetKeyRowId() const override;
    void SetKeyRowId(std::int32_t rowId) override;
    // The order of the key list's comparison, with Integer and text columns
    // read straight from the entry's bytes when the other value has the
    // same type (other columns go through the values).
    int CompareValues(const TORXValues& other, std::int32_t partialLength, bool caseInsensitive) const override;
    // Zeroes the key bytes and the current reference's row ID.
    void SetAllNull() override;

    void SetPage(TORXIndexPage* page);
    TORXIndexPage* Page() const { return page_; }
    // Reads and writes the key bytes at the address instead of a page's
    // entry (a key in its page form outside any page); null goes back to
    // the page. Row IDs, pointers and moves need a page.
    void SetDetachedBytes(std::uint8_t* bytes) { detached_ = bytes; }
    const TORXIndexDefinition& Definition() const { return *definition_; }

    void First();
    void Last();
    bool NextReference();
    bool PriorReference();
    void SetEntry(std::int32_t entry);
    void SetReference(std::int32_t reference);
    // Entry and reference from a position counted in references.
    void SetPosition(std::int32_t position);
    void CopyPosition(const TORXIndexKey& other);
    std::int32_t Entry() const { return entry_; }
    std::int32_t Reference() const { return reference_; }
    std::int32_t EntryOffset() const;
    // Offset of the current reference (0 for a primary-key index).
    std::int32_t ReferenceOffset() const;
    std::int32_t GetPointer() const;
    void SetPointer(std::int32_t pointer);
    std::int32_t GetReferenceCount() const;
    void SetReferenceCount(std::int32_t count);
    // Binary search among the entry's references: the first with a row ID
    // not below the given one; with keepBefore a row ID above all stays on
    // the last reference, else it moves past it.
    void FindReferenceByRowId(std::int32_t rowId, bool keepBefore);
    // Every row of the current entry's references from the current one
    // onwards (backward: down to the entry's first) that is not above the
    // bitmap's size joins the bitmap; the cursor ends on the last reference
    // handled.
    void AddRowsToBitmap(TORXSparseBitmap& bitmap);
    void AddRowsToBitmapBackward(TORXSparseBitmap& bitmap);
    // The key bytes of the current entry.
    const std::uint8_t* KeyBytes() const;
    std::uint8_t* KeyBytes();
    // The key's values joined by commas (verification messages).
    std::string KeyText() const;

private:
    const TORXIndexDefinition* definition_;
    TORXIndexPage* page_ = nullptr;
    std::uint8_t* detached_ = nullptr;
    std::int32_t entry_ = 0;
    std::int32_t reference_ = 0;
};

// Search values read once for the many comparisons of one page search: the
// NULL flags, Integers and texts (their trailing spaces already cut, folded
// to upper case when the comparison ignores case) of Integer and text key
// columns without a locale, so that each comparison reads only the entry's
// bytes. Compare gives exactly what TORXIndexKey::CompareValues gives for an
// entry of the index; values of other types or collations are not prepared
// (Prepared() false) and are compared through the key cursor.
class TORXPreparedSearch {
public:
    TORXPreparedSearch(const TORXIndexDefinition& definition, const TORXValues& values,
                       std::int32_t partialLength, bool caseInsensitive);
    TORXPreparedSearch(const TORXPreparedSearch&) = delete;
    TORXPreparedSearch& operator=(const TORXPreparedSearch&) = delete;

    bool Prepared() const { return prepared_; }
    // The same search for other values of the same count whose columns are
    // all Integers, as the prepared ones were: the layout read once stays,
    // only the values are read. False (not prepared any more) otherwise;
    // the caller prepares the values afresh then.
    bool Repoint(const TORXValues& values);
    // The order of the entry's key (its first KeyLength bytes) against the
    // values: below zero, zero or above.
    int Compare(const std::uint8_t* key) const;

private:
    static constexpr std::int32_t kMaxColumns = 4;
    static constexpr std::int32_t kMaxFolded = 64;
    struct TColumn {
        const TORXIndexKeyColumn* Column = nullptr;
        // The column's layout, read once: its presence byte's offset, its
        // declared length, whether a stored length precedes the text.
        std::int32_t Offset = 0;
        std::int32_t ColumnLength = 0;
        bool Counted = false;
        bool Descending = false;
        bool Text = false;
        bool Null = false;
        bool Fold = false;     // case-insensitive: the value's bytes are folded
        std::int32_t Partial = 0;
        std::int32_t Integer = 0;
        const char* Chars = nullptr;
        std::int32_t Length = 0;  // trailing spaces cut unless Partial > 0
        char Folded[kMaxFolded];
    };
    int CompareText(const TColumn& c, const std::uint8_t* entry) const;

    TColumn columns_[kMaxColumns];
    std::int32_t count_ = 0;
    // A single non-NULL text value searched for whole (no partial length).
    bool wholeText_ = false;
    bool prepared_ = false;
    // Every column an Integer column searched with an Integer value, and
    // the count of values prepared (Repoint).
    bool integers_ = false;
    std::int32_t valueCount_ = 0;
};

// Keys in their page form outside a page (KeyLength bytes each): a key's
// values written as an insert writes them into an entry, and two such keys
// compared in the order of the index (collation and direction per column),
// as a key cursor compares an entry with the same values. Index builds sort
// by these bytes.
class TORXIndexKeyBytes {
public:
    explicit TORXIndexKeyBytes(const TORXIndexDefinition& definition);
    TORXIndexKeyBytes(const TORXIndexKeyBytes&) = delete;
    TORXIndexKeyBytes& operator=(const TORXIndexKeyBytes&) = delete;

    const TORXIndexDefinition& Definition() const { return definition_; }
    // Writes the key's values (the first KeyLength bytes at target; columns
    // the values do not reach stay NULL).
    void Encode(const TORXValues& values, std::uint8_t* target);
    // Below zero, zero or above: a before, equal to or after b.
    int Compare(const std::uint8_t* a, const std::uint8_t* b) const;
    // A number from the key's first column whose order agrees with Compare
    // wherever two numbers differ (equal numbers tell nothing): Integer and
    // ANSI text (its first seven characters through the case map); other
    // columns give 0.
    std::uint64_t OrderPrefix(const std::uint8_t* key) const;

private:
    int CompareColumn(std::int32_t column, const std::uint8_t* a, const std::uint8_t* b) const;

    const TORXIndexDefinition& definition_;
    // Views for columns compared through their values, and for encoding.
    mutable TORXIndexKey left_;
    mutable TORXIndexKey right_;
    // One ascending Integer column: compared straight from the bytes.
    bool singleInteger_ = false;
};

}  // namespace halvo
