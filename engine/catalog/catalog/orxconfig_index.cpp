// Indexes: index columns and their binding to table columns, key lengths
// and minimum page sizes, the lookups that choose an index for column
// references, word extraction for text indexes, validation and the stream
// records.
#include "orxconfig_index.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>

#include "orxconfig_catalog.h"
#include "orxconfig_column.h"
#include "orxconfig_modules.h"
#include "orxconfig_root.h"
#include "orxconfig_schema.h"
#include "orxconfig_stream.h"
#include "orxerror.h"
#include "orxexpr.h"
#include "orxmath.h"
#include "orxtype.h"
#include "orxtypefunc.h"

namespace halvo {

namespace {

constexpr TORXSystemColumnDef kIndexesColumns[] = {
    {"TableName", dtChar, stVarChar, 40, true},
    {"Name", dtChar, stVarChar, 40, true},
    {"Description", dtLOB, stCLOB, 0, false},
    {"Type", dtChar, stVarChar, 15, true},
    {"OwnerConstraint", dtChar, stVarChar, 40, true},
    {"IndexedWordLength", dtInteger, 0, 0, false},
    {"FilterTypeColumn", dtChar, stVarChar, 40, true},
    {"WordGenerator", dtChar, stVarChar, 40, true},
};
// Each number is the position, counted from 1, of the column in kIndexesColumns: "Type" is the
// fourth entry there, so its index says 4. Moving or inserting a column means renumbering these
// entries too.
constexpr TORXSystemIndexDef kIndexesIndexes[] = {{"TableName", 1}, {"Name", 2}, {"Type", 4}};
// TORXIndexes::GetSystemTableDef hands out the address of this table, which stays valid because a
// constant at namespace scope lives as long as the program. The same holds for kIndexColumnsTable.
constexpr TORXSystemTableDef kIndexesTable{"Indexes", kIndexesColumns, kIndexesIndexes};

constexpr TORXSystemColumnDef kIndexColumnsColumns[] = {
    {"TableName", dtChar, stVarChar, 40, true},
    {"IndexName", dtChar, stVarChar, 40, true},
    {"ColumnName", dtChar, stVarChar, 40, true},
    {"Descending", dtBoolean, 0, 0, false},
    {"Collation", dtChar, stVarChar, 40, true},
    {"OrdinalPos", dtInteger, 0, 0, false},
};
constexpr TORXSystemIndexDef kIndexColumnsIndexes[] = {
    {"TableName", 1}, {"IndexName", 2}, {"ColumnName", 3}};
constexpr TORXSystemTableDef kIndexColumnsTable{"IndexColumns", kIndexColumnsColumns,
                                                kIndexColumnsIndexes};

// CHAR-typed columns and CLOBs are the ones whose index column carries a collation.
// TORXIndexColumn::Validate uses the same test to decide which columns a text index accepts, so
// widening it changes both rules.
bool KeepsCollation(const TORXColumn& column) {
    return column.DataType() == dtChar ||
           (column.DataType() == dtLOB && column.SubType() == stCLOB);
}

// Whether an index column is on the column a reference names.
bool OnNamedColumn(TORXIndexColumn& indexColumn, const std::string& name) {
    // GetColumn gives null for an index column outside a table, which then matches no name, but it
    // raises for a column ID the table no longer has.
    TORXColumn* column = indexColumn.GetColumn();
    return column != nullptr && SameTextNoCase(column->Name(), name);
}

// The index column serves the reference's collation: equal, or any for a
// column that is not a character column.
bool ServesCollation(TORXIndexColumn& indexColumn, std::int32_t collation) {
    // The column is used without a null check. Callers must test OnNamedColumn first, as both
    // operands of their "&&" chain do, because that is what proves the column exists. A CLOB
    // column is not dtChar, so it serves any collation here.
    return indexColumn.Collation() == collation || indexColumn.GetColumn()->DataType() != dtChar;
}

// A text index column serves the collation: equal, or equal without the
// case-insensitive flag when the collation was inherited from the column.
bool ServesTextCollation(const TORXIndexColumn& indexColumn, std::int32_t collation) {
    // SetColumn adds the case-insensitive flag to the collation a text index column takes from its
    // table column. A reference that carries the plain column collation would therefore never be
    // equal to it, and the flag is masked out before the second comparison. A collation set by
    // SetCollation is no longer inherited and must match exactly.
    return indexColumn.Collation() == collation ||
           (indexColumn.CollationInherited() &&
            (indexColumn.Collation() & ~kCollationCaseInsensitive) == collation);
}

// Collects the words of a text and puts them into a word list in
// ascending order under its collation, keeping the first of words that
// compare equal, as adding them one by one would, but without moving the
// list's tail for every new word.
//
// Under the binary collations (no locale id) a word's order is that of its
// key: the word folded through the upper-case map when case-insensitive,
// trailing blanks removed. Equal keys are found as the words arrive, in an
// open-addressing table whose slots keep each key's first eight bytes (read
// big-endian, they also decide most comparisons of the sort) and its
// length; only the distinct words are kept and sorted. Other collations
// keep every word and sort with the collation's comparison.
class TWordCollector {
public:
    // A collation without locale bits counts as binary, whether or not it is case-insensitive.
    // Only then are keys, slots and folding used; otherwise words_ alone is filled.
    explicit TWordCollector(std::int32_t collation)
        : collation_(collation), binary_((collation & kCollationLocaleMask) == 0),
          fold_((collation & kCollationCaseInsensitive) != 0) {}

    // Takes over the word and, under a binary collation, drops it when an equal key is already
    // known. With case folding, "Cat" followed by "cat " gives the key "CAT" twice, so only "Cat"
    // is kept, in the spelling that came first.
    void Add(std::string&& word) {
        if (!binary_) {
            words_.push_back(std::move(word));
            return;
        }
        // Trailing blanks are cut from the key only; the word itself is stored as it came. The
        // view points into word, so word must not be moved before the key has been copied to
        // scratch_.
        std::string_view trimmed = word;
        while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
        scratch_.assign(trimmed);
        if (fold_)
            for (char& c : scratch_) c = UpperCaseChar(c);
        const std::uint64_t prefix = Prefix(scratch_);
        // Growing here keeps the table at most half full, so the probing below always reaches a
        // free slot and ends. With 64 slots the table doubles once 32 distinct words are stored
        // and another word arrives. It must happen before SlotOf, which masks with the current
        // table size.
        if (slots_.size() < (distinct_.size() + 1) * 2) Grow();
        std::size_t slot = SlotOf(prefix, scratch_);
        for (;; slot = (slot + 1) & (slots_.size() - 1)) {
            const std::uint32_t entry = slots_[slot];
            if (entry == 0) break;
            const TDistinct& known = distinct_[entry - 1];
            // For keys of up to eight bytes the prefix and the length settle equality without
            // touching keys_. The length is needed because the prefix is padded with zero bytes,
            // so a key that ends in a zero byte could share its prefix with a shorter one. Longer
            // keys are compared in full.
            if (known.prefix == prefix && known.length == scratch_.size() &&
                (scratch_.size() <= 8 ||
                 std::string_view(keys_).substr(known.offset, known.length) == scratch_))
                return;
        }
        slots_[slot] = static_cast<std::uint32_t>(distinct_.size() + 1);
        // The offset and the word position are the sizes of keys_ and words_ before the two
        // appends below, so the entry has to be recorded first. Both are held in 32 bits.
        distinct_.push_back({prefix, static_cast<std::uint32_t>(keys_.size()),
                             static_cast<std::uint32_t>(scratch_.size()),
                             static_cast<std::uint32_t>(words_.size())});
        keys_ += scratch_;
        words_.push_back(std::move(word));
    }

    // Sorts what was collected and appends it to the list, which is expected to be empty and to
    // use the same collation. Sorting distinct_ leaves the positions in slots_ out of date, so no
    // word may be added afterwards.
    void MoveTo(TORXWordList& list) {
        std::vector<std::uint32_t> order;
        if (binary_) {
            const std::string_view keys = keys_;
            // Add has already removed equal keys, so an unstable sort cannot change which word
            // survives. Equal prefixes mean that the keys share their first eight bytes or differ
            // only in zero bytes at the end; the full comparison decides both cases.
            std::sort(distinct_.begin(), distinct_.end(),
                      [keys](const TDistinct& a, const TDistinct& b) {
                          if (a.prefix != b.prefix) return a.prefix < b.prefix;
                          return keys.substr(a.offset, a.length) < keys.substr(b.offset, b.length);
                      });
            order.reserve(distinct_.size());
            for (const TDistinct& entry : distinct_) order.push_back(entry.word);
        } else {
            order.reserve(words_.size());
            for (std::size_t i = 0; i < words_.size(); ++i)
                order.push_back(static_cast<std::uint32_t>(i));
            // The sort has to be stable: words that compare equal stay in order of arrival, and
            // the pass below keeps the first of each run.
            std::stable_sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
                return CompareTextByCollation(collation_, words_[a], words_[b], 0, false) < 0;
            });
            // Closes the gaps in place: each word is compared with the last one kept, and kept
            // never runs ahead of i. If the first two of three sorted words are equal, kept ends
            // at 2 and the order holds the first and the third.
            std::size_t kept = 0;
            for (std::size_t i = 0; i < order.size(); ++i)
                if (kept == 0 || CompareTextByCollation(collation_, words_[order[kept - 1]],
                                                        words_[order[i]], 0, false) != 0)
                    order[kept++] = order[i];
            order.resize(kept);
        }
        list.EnsureCapacity(static_cast<std::int32_t>(order.size()));
        // Inserting at Count() appends without a search, so the order built above is what keeps
        // the list sorted.
        for (const std::uint32_t i : order) list.InsertWord(list.Count(), TORXWord(words_[i]));
    }

private:
    struct TDistinct {
        std::uint64_t prefix;
        std::uint32_t offset;  // of the key in keys_
        std::uint32_t length;
        std::uint32_t word;    // position in words_
    };

    // Packs the first eight bytes with the first byte on top, so that comparing two numbers gives
    // the same result as comparing the bytes. "ab" becomes 0x6162000000000000 and sorts before
    // "abc", 0x6162630000000000. The cast to unsigned char keeps bytes from 0x80 up from being
    // sign-extended over the bytes already packed.
    static std::uint64_t Prefix(std::string_view key) {
        std::uint64_t prefix = 0;
        for (std::size_t k = 0; k < 8; ++k)
            prefix = (prefix << 8) | (k < key.size() ? static_cast<unsigned char>(key[k]) : 0u);
        return prefix;
    }

    // Bytes after the eighth are hashed separately, since the prefix does not hold them; without
    // that, long words with a common beginning would all start probing at the same slot. Masking
    // with the size minus one requires the table size to be a power of two, which Grow keeps by
    // starting at 64 and doubling.
    std::size_t SlotOf(std::uint64_t prefix, std::string_view key) const {
        std::uint64_t hash = (prefix ^ key.size()) * 0x9E3779B97F4A7C15ull;
        if (key.size() > 8) hash ^= std::hash<std::string_view>()(key.substr(8));
        return static_cast<std::size_t>(hash >> 32) & (slots_.size() - 1);
    }

    // Doubles the table and places every distinct key again.
    void Grow() {
        // All slots are cleared, because each key's slot depends on the table size. The keys are
        // known to differ, so placing them again needs only a free slot and no comparison.
        slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, 0);
        const std::string_view keys = keys_;
        for (std::size_t i = 0; i < distinct_.size(); ++i) {
            const TDistinct& entry = distinct_[i];
            std::size_t slot = SlotOf(entry.prefix, keys.substr(entry.offset, entry.length));
            while (slots_[slot] != 0) slot = (slot + 1) & (slots_.size() - 1);
            slots_[slot] = static_cast<std::uint32_t>(i + 1);
        }
    }

    std::int32_t collation_;
    bool binary_;
    bool fold_;
    // The words as they arrived. Under a binary collation only the first word of each key is here,
    // so distinct_ and words_ have the same length while words are added.
    std::vector<std::string> words_;
    std::vector<TDistinct> distinct_;
    std::vector<std::uint32_t> slots_;  // distinct position + 1; 0 is free
    // The keys of the distinct words, one after the other without separators; TDistinct holds
    // where each begins and how long it is.
    std::string keys_;
    // Holds the key of the word being added. It is a member so that its buffer is reused from one
    // word to the next.
    std::string scratch_;
};

}  // namespace

// Computes four times the key length plus 51, rounded up to a multiple of 8: a key length of 10
// gives 91 and then 96, a key length of 0 gives 51 and then 56. The 64-bit arithmetic keeps long
// keys from overflowing, and the upper limit, INT32_MAX - 7, is itself a multiple of 8.
std::int32_t MinIndexPageSizeFor(std::int32_t keyLength) {
    const std::int64_t size = static_cast<std::int64_t>(keyLength) * 4 + 51;
    const std::int64_t rounded = (size + 7) / 8 * 8;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(rounded, 0, INT32_MAX - 7));
}

TORXWordList ExtractBuiltInWords(std::int32_t collation, std::string_view text,
                                 bool allowWildcards) {
    // Words are collected first and sorted once: adding them one by one to
    // the sorted list would move the list's tail for every new word.
    TWordCollector words(collation);
    // Positions in the text count from 1. NextIndexWord moves the position past the word it
    // returns, and an empty word marks the end of the text.
    std::int32_t position = 1;
    for (;;) {
        std::string word = NextIndexWord(collation, text, position, allowWildcards);
        if (word.empty()) break;
        words.Add(std::move(word));
    }
    TORXWordList list(collation);
    words.MoveTo(list);
    return list;
}

// ---- TORXIndexColumn ----------------------------------------------------------------------------

TORXIndexColumn::TORXIndexColumn(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXCatalogObject(configuration, catalog) {}

// Null while the index column is not in a TORXIndexColumns list, or while that list has no index
// as its parent. Callers have to allow for both.
TORXIndex* TORXIndexColumn::Index() const {
    const auto* list = dynamic_cast<const TORXIndexColumns*>(Parent());
    return list != nullptr ? list->Index() : nullptr;
}

// Looks the column up by its ID on first use and keeps the pointer. The result is null while no
// table can be reached, whereas an ID unknown to the table raises an error. Code that replaces
// columnID_ with the ID of another column must also reset column_, as Assign and LoadFromStream
// do.
TORXColumn* TORXIndexColumn::GetColumn() {
    if (column_ != nullptr) return column_;
    TORXIndex* index = Index();
    TORXColumns* columns = index != nullptr ? index->TableColumns() : nullptr;
    if (columns == nullptr) return nullptr;
    column_ = static_cast<TORXColumn*>(columns->FindByID(columnID_, true));
    return column_;
}

// Binds to the column and, when its ID is new, takes over its collation. Binding again to the same
// ID only refreshes the pointer, so a collation set by SetCollation survives.
void TORXIndexColumn::SetColumn(TORXColumn& column) {
    column_ = &column;
    if (column.ID() == columnID_) return;
    columnID_ = column.ID();
    if (KeepsCollation(column)) {
        collation_ = column.Collation();
        // The index must already have its type at this point: SetIndexType does not go back over
        // the collations, so a column bound before the change to itText would not get the
        // case-insensitive flag.
        const TORXIndex* index = Index();
        if (index != nullptr && index->IndexType() == itText)
            collation_ |= kCollationCaseInsensitive;
    }
    collationInherited_ = true;
    SetModified(true);
}

// Ignored without an error when the column cannot be reached or keeps no collation. Setting the
// value already in place also returns early and leaves CollationInherited as it was.
void TORXIndexColumn::SetCollation(std::int32_t collation) {
    if (collation == collation_) return;
    const TORXColumn* column = GetColumn();
    if (column == nullptr || !KeepsCollation(*column)) return;
    collation_ = collation;
    collationInherited_ = false;
    SetModified(true);
}

void TORXIndexColumn::SetDescending(bool descending) {
    if (descending == descending_) return;
    descending_ = descending;
    SetModified(true);
}

// Meant for a column whose data type has just changed: it acts only when the column no longer
// keeps a collation, so it must be called after the new type is in place. For a column that is
// still CHAR or CLOB, it changes nothing.
void TORXIndexColumn::ResetCollationFor(const TORXColumn& column) {
    if (column.ID() != columnID_ || KeepsCollation(column)) return;
    collation_ = 0;
    collationInherited_ = true;
    SetModified(true);
}

bool TORXIndexColumn::HasName() const { return false; }

std::string TORXIndexColumn::GetTypeName() const { return "index column"; }

void TORXIndexColumn::ClearDependents() {
    TORXCatalogObject::ClearDependents();
    column_ = nullptr;
}

// The index is recorded as the dependent rather than this object, since an index column has no
// name of its own. One that is not in an index records nothing.
void TORXIndexColumn::RegisterAsDependentOf(TORXConfigObject& object) {
    if (dynamic_cast<TORXColumn*>(&object) == nullptr || object.ID() != columnID_) return;
    if (TORXIndex* index = Index()) object.GetDependents().AddReference(index);
}

// The match is against the ID the object still has, so this must run before the object itself is
// renumbered. The cached column_ stays valid, because it is the same object under a new number.
void TORXIndexColumn::UpdateReferencedID(TORXConfigObject& object, std::int32_t newID) {
    if (dynamic_cast<TORXColumn*>(&object) != nullptr && object.ID() == columnID_)
        columnID_ = newID;
}

void TORXIndexColumn::Assign(const TORXConfigObject& source) {
    TORXCatalogObject::Assign(source);
    const auto* other = dynamic_cast<const TORXIndexColumn*>(&source);
    if (other == nullptr) return;
    columnID_ = other->columnID_;
    collation_ = other->collation_;
    collationInherited_ = other->collationInherited_;
    descending_ = other->descending_;
    // The source's pointer leads to a column of the source's table. Clearing it makes GetColumn
    // look the ID up in the table this copy belongs to.
    column_ = nullptr;
}

bool TORXIndexColumn::IsEqual(const TORXConfigObject& other) const {
    const auto* column = dynamic_cast<const TORXIndexColumn*>(&other);
    return column != nullptr && columnID_ == column->columnID_ &&
           collation_ == column->collation_ &&
           collationInherited_ == column->collationInherited_ &&
           descending_ == column->descending_;
}

// The structure form writes the column's name instead of its ID, so it does not depend on how
// columns are numbered. LoadFromStream reads the full form only, and the two must keep the same
// field order.
void TORXIndexColumn::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    if (structureOnly) {
        stream.WriteBoolean(Hidden());
        const TORXColumn* column = GetColumn();
        stream.WriteString(column != nullptr ? column->Name() : std::string());
        stream.WriteInt32(collation_);
        return;
    }
    TORXCatalogObject::SaveToStream(stream, false);
    stream.WriteInt32(columnID_);
    stream.WriteInt32(collation_);
    stream.WriteBoolean(collationInherited_);
    stream.WriteBoolean(descending_);
}

void TORXIndexColumn::LoadFromStream(TORXMemoryStream& stream) {
    TORXCatalogObject::LoadFromStream(stream);
    columnID_ = stream.ReadInt32();
    collation_ = stream.ReadInt32();
    collationInherited_ = stream.ReadBoolean();
    descending_ = stream.ReadBoolean();
    column_ = nullptr;
}

// A text index takes only columns that keep a collation, CHAR types and CLOBs. Any other index
// refuses all LOB columns, CLOBs included. Nothing is checked while the column cannot be reached.
void TORXIndexColumn::Validate() {
    TORXCatalogObject::Validate();
    const TORXColumn* column = GetColumn();
    if (column == nullptr) return;
    const TORXIndex* index = Index();
    if (index != nullptr && index->IndexType() == itText) {
        if (!KeepsCollation(*column)) RaiseTextIndexColumnType();
    } else if (column->DataType() == dtLOB) {
        RaiseBlobInIndex();
    }
}

// The rules of index columns are reported for their index, which has the
// name users know, and its table.
void TORXIndexColumn::RaiseBlobInIndex() {
    const std::string message = "BLOB columns cannot be included in a non-text index";
    // The qualified name calls the TORXCatalogObject version on the index, even where a derived
    // class overrides it. The call on this object below serves an index column that belongs to no
    // index.
    if (TORXIndex* index = Index()) index->TORXCatalogObject::RaiseMetadataError(message, 0, 0);
    TORXCatalogObject::RaiseMetadataError(message, 0, 0);
}

void TORXIndexColumn::RaiseTextIndexColumnType() {
    const std::string message =
        "Columns that are not CHAR, VARCHAR, or CLOB columns cannot be included in a text index";
    if (TORXIndex* index = Index()) index->TORXCatalogObject::RaiseMetadataError(message, 0, 0);
    TORXCatalogObject::RaiseMetadataError(message, 0, 0);
}

// ---- TORXIndexColumns ---------------------------------------------------------------------------

TORXIndexColumns::TORXIndexColumns(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXCatalogObjects(configuration, catalog) {}

TORXIndex* TORXIndexColumns::Index() const { return dynamic_cast<TORXIndex*>(Parent()); }

// For a text index the key is one word, so the length is IndexedWordLength plus 2 however many
// columns there are: a word length of 30 gives 32. For other types it is the sum of the columns'
// IndexKeySize. Both are computed in 64 bits and limited to INT32_MAX.
std::int32_t TORXIndexColumns::ComputeKeyLength() {
    const TORXIndex* index = Index();
    if (index != nullptr && index->IndexType() == itText)
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(
            static_cast<std::int64_t>(index->IndexedWordLength()) + 2, 0, INT32_MAX));
    std::int64_t length = 0;
    for (std::int32_t i = 0; i < Count(); ++i) {
        // A column that cannot be found (a stale ID) is reported by Validate.
        TORXIndexColumn* indexColumn = IndexColumn(i);
        TORXColumn* column = nullptr;
        // The lookup raises for a stale ID, and this runs on every change of the list and while
        // loading. Catching the error lets such an index still be loaded; the column then counts
        // as 0 bytes.
        try {
            column = indexColumn->GetColumn();
        } catch (const EORXException&) {
            column = nullptr;
        }
        if (column != nullptr) length += column->IndexKeySize();
    }
    return static_cast<std::int32_t>(std::min<std::int64_t>(length, INT32_MAX));
}

void TORXIndexColumns::RecalcKeyLength() { keyLength_ = ComputeKeyLength(); }

// Works from the stored keyLength_, so RecalcKeyLength has to come first wherever both are called.
void TORXIndexColumns::RecalcMinPageSize() { minIndexPageSize_ = MinIndexPageSizeFor(keyLength_); }

// A length given here lasts only until the next recalculation: a change of the items, a load, a
// validation, or a new type or word length of the index replaces it with the computed one.
void TORXIndexColumns::SetKeyLength(std::int32_t length) {
    if (length == keyLength_) return;
    keyLength_ = length;
    RecalcMinPageSize();
}

std::unique_ptr<TORXConfigObject> TORXIndexColumns::CreateItem() {
    return std::make_unique<TORXIndexColumn>(Root(), Catalog());
}

std::string TORXIndexColumns::GetTypeName() const { return "index column"; }

// Index columns are never the same by name, so the list's duplicate check cannot reject one.
// SameNameKey has to agree with this, which is why it builds its key from the item's address.
bool TORXIndexColumns::SameName(const TORXConfigObject&, const TORXConfigObject&) const {
    return false;
}

std::string TORXIndexColumns::SameNameKey(const TORXConfigObject& item) const {
    // Every item has a key of its own, so that no two ever clash.
    return "#" + std::to_string(reinterpret_cast<std::uintptr_t>(&item));
}

// Adding or removing a column changes the key, so both derived values are renewed here.
void TORXIndexColumns::ItemsChanged() {
    TORXCatalogObjects::ItemsChanged();
    RecalcKeyLength();
    RecalcMinPageSize();
}

const TORXSystemTableDef* TORXIndexColumns::GetSystemTableDef() const {
    return &kIndexColumnsTable;
}

// The two values are copied instead of recomputed, because a copy that is not yet in a table
// cannot reach its columns and would get a key length of 0.
void TORXIndexColumns::Assign(const TORXConfigObject& source) {
    TORXCatalogObjects::Assign(source);
    if (const auto* other = dynamic_cast<const TORXIndexColumns*>(&source)) {
        keyLength_ = other->keyLength_;
        minIndexPageSize_ = other->minIndexPageSize_;
    }
}

// The structure form is the count followed by each column's short record; the full form is left to
// the base list.
void TORXIndexColumns::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    if (!structureOnly) {
        TORXCatalogObjects::SaveToStream(stream, false);
        return;
    }
    stream.WriteInt32(Count());
    for (std::int32_t i = 0; i < Count(); ++i) IndexColumn(i)->SaveToStream(stream, true);
}

void TORXIndexColumns::LoadFromStream(TORXMemoryStream& stream) {
    TORXCatalogObjects::LoadFromStream(stream);
    RecalcKeyLength();
    RecalcMinPageSize();
}

// The table's columns may have changed size since the last calculation without this list noticing,
// so the values are renewed. TORXIndex::Validate relies on this when it checks the page size.
void TORXIndexColumns::Validate() {
    TORXCatalogObjects::Validate();
    RecalcKeyLength();
    RecalcMinPageSize();
}

// ---- TORXIndex ----------------------------------------------------------------------------------

TORXIndex::TORXIndex(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXCatalogObject(configuration, catalog),
      columns_(std::make_unique<TORXIndexColumns>(configuration, catalog)) {
    // The parent link is what TORXIndexColumns::Index and the columns' own lookups go through;
    // without it they would find neither the index nor its table.
    columns_->SetParent(this);
}

TORXIndex::~TORXIndex() = default;

TORXTableDefinition* TORXIndex::Table() const {
    const auto* list = dynamic_cast<const TORXIndexes*>(Parent());
    return list != nullptr ? list->Table() : nullptr;
}

// Null for an index that is not in a TORXIndexes list, such as one just created. Lookups of key
// columns and of the filter type column then return null instead of raising.
TORXColumns* TORXIndex::TableColumns() const {
    const auto* list = dynamic_cast<const TORXIndexes*>(Parent());
    return list != nullptr ? list->GetTableColumns() : nullptr;
}

// The version of the list decides, and the index's own version only when it is in no list. It
// selects the stream layout and whether the word generator is held by name (from
// kFormatVersion203) or by ID, so reading and writing a record must see the same version.
std::int64_t TORXIndex::RecordVersion() const {
    if (const auto* list = dynamic_cast<const TORXCatalogObjects*>(Parent()))
        return list->GetListVersion();
    return GetVersion();
}

// Text indexes compute their key length by a different rule, so a change of type renews the key
// length and then the page size. The collations of the columns are left as they are.
void TORXIndex::SetIndexType(std::int32_t type) {
    if (type == indexType_) return;
    indexType_ = type;
    columns_->RecalcKeyLength();
    columns_->RecalcMinPageSize();
    SetModified(true);
}

void TORXIndex::SetIndexedWordLength(std::int32_t length) {
    if (length == indexedWordLength_) return;
    indexedWordLength_ = length;
    columns_->RecalcKeyLength();
    columns_->RecalcMinPageSize();
    SetModified(true);
}

// An ID of 0 means that no constraint owns the index. A failed lookup is not remembered: with the
// ID set and the pointer still null, the next call searches again.
TORXConfigObject* TORXIndex::GetOwnerConstraint() {
    if (ownerConstraint_ != nullptr || ownerConstraintID_ == 0) return ownerConstraint_;
    TORXTableDefinition* table = Table();
    if (table == nullptr) return nullptr;
    ownerConstraint_ = table->FindConstraintByID(ownerConstraintID_, !table->IsAlterCopy());
    return ownerConstraint_;
}

void TORXIndex::SetOwnerConstraint(TORXConfigObject& constraint) {
    ownerConstraint_ = &constraint;
    if (constraint.ID() == ownerConstraintID_) return;
    ownerConstraintID_ = constraint.ID();
    SetModified(true);
}

// The ID is tested before the cached pointer, so an ID of 0 means no filter type column whatever
// the pointer holds.
TORXColumn* TORXIndex::GetFilterTypeColumn() {
    if (filterTypeColumnID_ == 0) return nullptr;
    if (filterTypeColumn_ != nullptr) return filterTypeColumn_;
    TORXColumns* columns = TableColumns();
    if (columns == nullptr) return nullptr;
    filterTypeColumn_ = static_cast<TORXColumn*>(columns->FindByID(filterTypeColumnID_, true));
    return filterTypeColumn_;
}

void TORXIndex::SetFilterTypeColumn(TORXColumn* column) {
    if (column == nullptr) {
        filterTypeColumn_ = nullptr;
        filterTypeColumnID_ = 0;
        SetModified(true);
        return;
    }
    filterTypeColumn_ = column;
    if (column->ID() == filterTypeColumnID_) return;
    filterTypeColumnID_ = column->ID();
    SetModified(true);
}

// Finds the generator by name or, in older records, by ID, and falls back to the configuration's
// default when none is named or the named one is not found. The fallback is cached as well, so a
// generator registered later is picked up only after ClearDependents or another reset of the
// pointer.
TORXWordGenerator* TORXIndex::GetWordGenerator() {
    if (wordGeneratorObject_ != nullptr) return wordGeneratorObject_;
    TORXConfig* configuration = Root();
    if (configuration == nullptr) return nullptr;
    TORXWordGenerators& generators = configuration->WordGenerators();
    if (RecordVersion() >= kFormatVersion203)
        wordGeneratorObject_ = wordGenerator_.empty()
                                   ? nullptr
                                   : static_cast<TORXWordGenerator*>(
                                         generators.FindByName(wordGenerator_, false));
    else
        wordGeneratorObject_ =
            wordGeneratorID_ == 0
                ? nullptr
                : static_cast<TORXWordGenerator*>(generators.FindByID(wordGeneratorID_, false));
    if (wordGeneratorObject_ == nullptr)
        wordGeneratorObject_ = configuration->DefaultWordGenerator();
    return wordGeneratorObject_;
}

// Only the field that the record's version stores is written, the name or the ID. The index is
// marked modified only when that field changes, and names that differ in case count as equal.
void TORXIndex::SetWordGenerator(TORXWordGenerator& generator) {
    wordGeneratorObject_ = &generator;
    bool changed = false;
    if (RecordVersion() >= kFormatVersion203) {
        if (!SameTextNoCase(wordGenerator_, generator.Name())) {
            wordGenerator_ = generator.Name();
            changed = true;
        }
    } else if (wordGeneratorID_ != generator.ID()) {
        wordGeneratorID_ = generator.ID();
        changed = true;
    }
    if (changed) SetModified(true);
}

// True only for a generator the index names itself. An index that merely falls back to the default
// generator does not count as using it, although GetWordGenerator returns it.
bool TORXIndex::UsesWordGenerator(const TORXConfigObject& generator) const {
    if (indexType_ != itText) return false;
    if (RecordVersion() >= kFormatVersion203)
        return !wordGenerator_.empty() && SameTextNoCase(wordGenerator_, generator.Name());
    return wordGeneratorID_ != 0 && wordGeneratorID_ == generator.ID();
}

// Without a configuration, or without a filter registered for the type, the text comes back
// unchanged.
std::string TORXIndex::FilterText(const std::string& filterType, const std::string& text) {
    TORXConfig* configuration = Root();
    TORXTextFilter* filter =
        configuration != nullptr ? configuration->TextFilters().FindByFilterType(filterType)
                                 : nullptr;
    if (filter == nullptr) return text;
    std::string result;
    filter->Filter(filterType, text, result);
    return result;
}

// The words are cut and ordered under the collation of the first index column, or under 0, a
// binary collation, when there are no columns. A missing or system generator takes the built-in
// path; any other is called once for each word.
TORXWordList TORXIndex::ExtractWords(const std::string& text, bool allowWildcards) {
    const std::int32_t collation =
        columns_->Count() > 0 ? columns_->IndexColumn(0)->Collation() : 0;
    TORXWordGenerator* generator = GetWordGenerator();
    if (generator == nullptr || generator->System())
        return ExtractBuiltInWords(collation, text, allowWildcards);
    TWordCollector words(collation);
    std::int32_t position = 1;
    for (;;) {
        std::string word;
        // The generator receives the position, starting at 1, and has to move it on itself. It
        // must report the end of the text with an empty word, since nothing else ends the loop.
        generator->GenerateWord(collation, text, allowWildcards, word, position);
        if (word.empty()) break;
        words.Add(std::move(word));
    }
    TORXWordList list(collation);
    words.MoveTo(list);
    return list;
}

void TORXIndex::ResetColumnCollations(const TORXColumn& column) {
    for (std::int32_t i = 0; i < columns_->Count(); ++i)
        columns_->IndexColumn(i)->ResetCollationFor(column);
}

void TORXIndex::SetHidden(bool hidden) {
    if (hidden == Hidden()) return;
    TORXCatalogObject::SetHidden(hidden);
    SetModified(true);
}

// The column list carries the flag too and has to follow the index. The two setters for the
// temporary flags below work the same way.
void TORXIndex::SetSystem(bool system) {
    TORXCatalogObject::SetSystem(system);
    columns_->SetSystem(system);
}

void TORXIndex::SetTemporary(bool temporary) {
    TORXCatalogObject::SetTemporary(temporary);
    columns_->SetTemporary(temporary);
}

void TORXIndex::SetSessionTemporary(bool sessionTemporary) {
    TORXCatalogObject::SetSessionTemporary(sessionTemporary);
    columns_->SetSessionTemporary(sessionTemporary);
}

std::string TORXIndex::GetTypeName() const { return "index"; }

// Forgets the cached pointers but not the IDs and the name, so the getters look the objects up
// again on the next use. Without this they could return an object that has since been replaced.
void TORXIndex::ClearDependents() {
    TORXCatalogObject::ClearDependents();
    ownerConstraint_ = nullptr;
    filterTypeColumn_ = nullptr;
    wordGeneratorObject_ = nullptr;
}

void TORXIndex::CollectDependents() {
    if (Catalog() != nullptr && Catalog()->DefaultSchema() != nullptr)
        Catalog()->DefaultSchema()->RegisterDependentsOf(*this);
}

// An index of any type other than itPlain or itText records nothing, not even for its columns. A
// text index also depends on its filter type column and its word generator, in addition to its key
// columns.
void TORXIndex::RegisterAsDependentOf(TORXConfigObject& object) {
    if (indexType_ != itPlain && indexType_ != itText) return;
    columns_->RegisterAsDependentOf(object);
    if (indexType_ != itText) return;
    const bool filterColumn = dynamic_cast<TORXColumn*>(&object) != nullptr &&
                              filterTypeColumnID_ != 0 && object.ID() == filterTypeColumnID_;
    const bool generator = dynamic_cast<TORXWordGenerator*>(&object) != nullptr &&
                           SameTextNoCase(wordGenerator_, object.Name());
    if (filterColumn || generator) object.GetDependents().AddReference(this);
}

// Runs before the object is renumbered, as it compares with the object's current ID. The cached
// filter type column needs no reset, because the object stays the same.
void TORXIndex::UpdateReferencedID(TORXConfigObject& object, std::int32_t newID) {
    columns_->UpdateReferencedID(object, newID);
    if (indexType_ == itText && dynamic_cast<TORXColumn*>(&object) != nullptr &&
        filterTypeColumnID_ != 0 && object.ID() == filterTypeColumnID_)
        filterTypeColumnID_ = newID;
}

// The object must still carry its old name here, since that is how the reference is recognised.
// The cached generator remains right, as it is the same object under another name.
void TORXIndex::UpdateReferencedName(TORXConfigObject& object, const std::string& newName) {
    if (indexType_ != itText || dynamic_cast<TORXWordGenerator*>(&object) == nullptr ||
        !SameTextNoCase(wordGenerator_, object.Name()))
        return;
    wordGenerator_ = newName;
    SetModified(true);
}

void TORXIndex::DropReferenceTo(TORXConfigObject& object) {
    if (dynamic_cast<TORXWordGenerator*>(&object) == nullptr || !UsesWordGenerator(object))
        return;
    // Both forms of the reference are cleared, whichever one the record's version uses.
    // GetWordGenerator then falls back to the default generator.
    wordGenerator_.clear();
    wordGeneratorID_ = 0;
    wordGeneratorObject_ = nullptr;
    // Its words were cut by the dropped generator; searched with another
    // splitter they would no longer be found.
    needsRebuild_ = true;
    SetModified(true);
}

std::int32_t TORXIndex::GetMemorySize() const {
    // The base already counts its own part of the object, so only the difference between the two
    // sizes is added, together with the generator's name and the column list.
    const std::int64_t size = static_cast<std::int64_t>(TORXCatalogObject::GetMemorySize()) +
                              static_cast<std::int64_t>(sizeof(TORXIndex) -
                                                        sizeof(TORXCatalogObject)) +
                              TextMemorySize(wordGenerator_) + columns_->GetMemorySize();
    return static_cast<std::int32_t>(std::min<std::int64_t>(size, INT32_MAX));
}

std::int32_t TORXIndex::GetObjectCount() const {
    return TORXCatalogObject::GetObjectCount() + columns_->GetObjectCount();
}

void TORXIndex::ClearAllDependents() {
    TORXCatalogObject::ClearAllDependents();
    columns_->ClearAllDependents();
}

void TORXIndex::Assign(const TORXConfigObject& source) {
    TORXCatalogObject::Assign(source);
    const auto* other = dynamic_cast<const TORXIndex*>(&source);
    // Assigning an index to itself stops here and keeps its cached pointers.
    if (other == nullptr || other == this) return;
    indexType_ = other->indexType_;
    columns_->Assign(*other->columns_);
    ownerConstraintID_ = other->ownerConstraintID_;
    indexedWordLength_ = other->indexedWordLength_;
    filterTypeColumnID_ = other->filterTypeColumnID_;
    wordGeneratorID_ = other->wordGeneratorID_;
    wordGenerator_ = other->wordGenerator_;
    // The cached objects belong to the source's table and configuration. They are looked up again
    // from the copied IDs and name.
    ownerConstraint_ = nullptr;
    filterTypeColumn_ = nullptr;
    wordGeneratorObject_ = nullptr;
}

bool TORXIndex::IsEqual(const TORXConfigObject& other) const {
    if (!TORXCatalogObject::IsEqual(other)) return false;
    const auto* index = dynamic_cast<const TORXIndex*>(&other);
    return index != nullptr && indexType_ == index->indexType_ &&
           columns_->IsEqual(*index->columns_) && ownerConstraintID_ == index->ownerConstraintID_ &&
           indexedWordLength_ == index->indexedWordLength_ &&
           filterTypeColumnID_ == index->filterTypeColumnID_ &&
           wordGeneratorID_ == index->wordGeneratorID_ &&
           SameTextNoCase(wordGenerator_, index->wordGenerator_);
}

// The type comes first because it decides what follows the columns. The structure form adds only
// the word length of a text index and leaves out the owning constraint, the filter type column and
// the generator, which the full form refers to by ID or name.
void TORXIndex::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    TORXCatalogObject::SaveToStream(stream, structureOnly);
    stream.WriteInt32(indexType_);
    columns_->SaveToStream(stream, structureOnly);
    if (structureOnly) {
        if (indexType_ == itText) stream.WriteInt32(indexedWordLength_);
        return;
    }
    // The range test relies on the constraint index types having consecutive values from
    // itPrimaryKey to itUnique. Types outside it, other than itText, write nothing after the
    // columns.
    if (indexType_ >= itPrimaryKey && indexType_ <= itUnique) {
        stream.WriteInt32(ownerConstraintID_);
    } else if (indexType_ == itText) {
        stream.WriteInt32(indexedWordLength_);
        stream.WriteInt32(filterTypeColumnID_);
        if (RecordVersion() >= kFormatVersion203) stream.WriteString(wordGenerator_);
        else stream.WriteInt32(wordGeneratorID_);
    }
}

// Reads the fields in the order the full form of SaveToStream writes them. A field added there
// must be read here at the same place and under the same version test, or everything after it is
// misread.
void TORXIndex::LoadFromStream(TORXMemoryStream& stream) {
    TORXCatalogObject::LoadFromStream(stream);
    indexType_ = stream.ReadInt32();
    columns_->LoadFromStream(stream);
    if (indexType_ >= itPrimaryKey && indexType_ <= itUnique) {
        ownerConstraintID_ = stream.ReadInt32();
    } else if (indexType_ == itText) {
        indexedWordLength_ = stream.ReadInt32();
        filterTypeColumnID_ = stream.ReadInt32();
        if (RecordVersion() >= kFormatVersion203) wordGenerator_ = stream.ReadString();
        else wordGeneratorID_ = stream.ReadInt32();
    }
    // The key of a text index depends on the word length read after it.
    columns_->RecalcKeyLength();
    columns_->RecalcMinPageSize();
}

void TORXIndex::Validate() {
    TORXCatalogObject::Validate();
    // This has to come before the page size check, because it renews MinIndexPageSize. With a key
    // length of 10 the minimum is 96, so a base table with a smaller index page size is refused.
    columns_->Validate();
    const TORXTableDefinition* table = Table();
    if (table != nullptr && table->IsBaseTable() &&
        table->GetIndexPageSize() < columns_->MinIndexPageSize())
        Fail(FormatEngineMessage("The index page size is below the required of %s",
                                 {IntegerToText(columns_->MinIndexPageSize())}));
    isPrimaryKey_ = indexType_ == itPrimaryKey;
    if (indexType_ != itText) return;
    // The word length must lie between 1 and kMaxIndexedWordLength, both included. Only text
    // indexes get this far.
    if (indexedWordLength_ <= 0) RaiseWordSizeBelowMinimum();
    if (indexedWordLength_ > kMaxIndexedWordLength) RaiseWordSizeAboveMaximum();
    if (const TORXColumn* column = GetFilterTypeColumn(); column != nullptr &&
                                                           column->DataType() != dtChar)
        RaiseFilterTypeColumnNotChar();
    // A text index that names no generator is given the current default by name or ID. From then
    // on it refers to that generator itself, so a later change of the default does not change how
    // its words are cut.
    const bool named = RecordVersion() >= kFormatVersion203 ? !wordGenerator_.empty()
                                                            : wordGeneratorID_ != 0;
    if (!named && Root() != nullptr && Root()->DefaultWordGenerator() != nullptr)
        SetWordGenerator(*Root()->DefaultWordGenerator());
}

// An index that belongs to a constraint is treated like a system object, even when its own system
// flag is not set.
void TORXIndex::CheckNotSystem() {
    if (ownerConstraintID_ != 0) RaiseSystemObject();
    TORXCatalogObject::CheckNotSystem();
}

void TORXIndex::Fail(const std::string& message) {
    TORXCatalogObject::RaiseMetadataError(message, 0, 0);
}

void TORXIndex::RaiseWordSizeBelowMinimum() {
    Fail(FormatEngineMessage("The word size is below the minimum of %s", {"1"}));
}

void TORXIndex::RaiseWordSizeAboveMaximum() {
    Fail(FormatEngineMessage("The word size is above the maximum of %s",
                             {IntegerToText(kMaxIndexedWordLength)}));
}

void TORXIndex::RaiseFilterTypeColumnNotChar() {
    Fail("The text filter type column must be a CHAR column");
}

// ---- TORXIndexes --------------------------------------------------------------------------------

TORXIndexes::TORXIndexes(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXCatalogObjects(configuration, catalog) {}

TORXTableDefinition* TORXIndexes::Table() const {
    return dynamic_cast<TORXTableDefinition*>(Parent());
}

TORXColumns* TORXIndexes::GetTableColumns() const {
    TORXTableDefinition* table = Table();
    return table != nullptr ? &table->GetColumns() : nullptr;
}

std::int32_t TORXIndexes::FindIndexForColumns(const TORXColumnReference& reference) const {
    return FindIndexForColumns(std::vector<TORXColumnReference>{reference});
}

// Finds an index whose first columns are the references in the same order, and among several the
// one with the shortest key; on a tie the earlier index stays. For references A, B an index on A,
// B, C serves and one on B, A does not. The result is -1 when none serves or there are no
// references.
std::int32_t TORXIndexes::FindIndexForColumns(
    const std::vector<TORXColumnReference>& references) const {
    const auto n = static_cast<std::int32_t>(references.size());
    std::int32_t best = -1;
    std::int32_t bestKey = 0;
    for (std::int32_t i = 0; i < Count(); ++i) {
        TORXIndex* index = Index(i);
        TORXIndexColumns& columns = index->Columns();
        if (index->IndexType() == itText || n == 0 || columns.Count() < n) continue;
        // The count test above guarantees a first column. The other columns used must run in its
        // direction, so an index that is descending throughout serves while a mixed one does not;
        // columns after the first n are not looked at.
        const bool descending = columns.IndexColumn(0)->Descending();
        bool serves = true;
        for (std::int32_t k = 0; k < n && serves; ++k) {
            TORXIndexColumn* indexColumn = columns.IndexColumn(k);
            const TORXColumnReference& reference = references[static_cast<std::size_t>(k)];
            serves = OnNamedColumn(*indexColumn, reference.Name) &&
                     ServesCollation(*indexColumn, reference.Collation) &&
                     indexColumn->Descending() == descending;
        }
        if (!serves) continue;
        if (best < 0 || columns.KeyLength() < bestKey) {
            best = i;
            bestKey = columns.KeyLength();
        }
    }
    return best;
}

// Takes only the name and collation from each node, which is all the searches compare. The nodes
// must not be null.
std::vector<TORXColumnReference> ColumnReferencesOf(
    const std::vector<const TORXExprToken*>& nodes) {
    std::vector<TORXColumnReference> references;
    references.reserve(nodes.size());
    for (const TORXExprToken* node : nodes) references.push_back({node->Name, node->Collation});
    return references;
}

std::int32_t TORXIndexes::FindIndexForColumns(const TORXExprToken& reference) const {
    return FindIndexForColumns(TORXColumnReference{reference.Name, reference.Collation});
}

std::int32_t TORXIndexes::FindIndexForColumns(
    const std::vector<const TORXExprToken*>& references) const {
    return FindIndexForColumns(ColumnReferencesOf(references));
}

std::int32_t TORXIndexes::FindTextIndexForColumns(const TORXExprToken& reference) const {
    return FindTextIndexForColumns(TORXColumnReference{reference.Name, reference.Collation});
}

std::int32_t TORXIndexes::FindTextIndexForColumns(
    const std::vector<const TORXExprToken*>& references) const {
    return FindTextIndexForColumns(ColumnReferencesOf(references));
}

std::int32_t TORXIndexes::FindTextIndexForColumns(const TORXColumnReference& reference) const {
    return FindTextIndexForColumns(std::vector<TORXColumnReference>{reference});
}

// Like FindIndexForColumns, it matches the leading columns in order, but direction plays no part
// and the first index that serves is taken. Key lengths are not compared, since that of a text
// index comes from its word length and not from its columns.
std::int32_t TORXIndexes::FindTextIndexForColumns(
    const std::vector<TORXColumnReference>& references) const {
    const auto n = static_cast<std::int32_t>(references.size());
    for (std::int32_t i = 0; i < Count(); ++i) {
        TORXIndex* index = Index(i);
        TORXIndexColumns& columns = index->Columns();
        if (index->IndexType() != itText || n == 0 || columns.Count() < n) continue;
        bool serves = true;
        for (std::int32_t k = 0; k < n && serves; ++k) {
            TORXIndexColumn* indexColumn = columns.IndexColumn(k);
            const TORXColumnReference& reference = references[static_cast<std::size_t>(k)];
            serves = OnNamedColumn(*indexColumn, reference.Name) &&
                     ServesTextCollation(*indexColumn, reference.Collation);
        }
        if (serves) return i;
    }
    return -1;
}

// Returns the position of the first index of the type, or -1. Where several indexes share a type,
// the later ones are not reported.
std::int32_t TORXIndexes::IndexOfType(std::int32_t type) const {
    for (std::int32_t i = 0; i < Count(); ++i)
        if (Index(i)->IndexType() == type) return i;
    return -1;
}

std::unique_ptr<TORXConfigObject> TORXIndexes::CreateItem() {
    return std::make_unique<TORXIndex>(Root(), Catalog());
}

std::int32_t TORXIndexes::GetMaxCount() const { return 512; }

std::string TORXIndexes::GetTypeName() const { return "index"; }

const TORXSystemTableDef* TORXIndexes::GetSystemTableDef() const { return &kIndexesTable; }

}  // namespace halvo
