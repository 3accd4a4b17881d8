// Index pages: the cached block of an index file, its header and entry
// layout, and the page operations of the B+tree (searches, insert, delete,
// split, merge).
//
// Layout (engine/storage/README.md, "Index pages", invariants page P1 to P6):
//   0  Int32  next page: free-list link; next leaf of a leaf; else 0
//   4  Byte   page type: 0 internal root, 1 internal, 2 leaf, 3 leaf root
//   5  Int32  prior page (leaves only)
//   5 or 9  UInt16 entry count
//   then the entries in key order, then (not in a primary-key index) the
//   references, 8 bytes each, in entry order and within an entry by row ID.
//
// Every number read from a page is checked against the block size and the
// key layout before use (ReadFields); a bad one raises 601 naming the page.
// An operation that raises a corrupt-page error leaves the page as it was.
#pragma once

#include <cstdint>
#include <vector>

#include "orxindexkey.h"
#include "orxtablefile.h"

namespace halvo {

class TORXIndexManager;

namespace indexpage {
constexpr std::uint8_t kInternalRoot = 0;
constexpr std::uint8_t kInternal = 1;
constexpr std::uint8_t kLeaf = 2;
constexpr std::uint8_t kLeafRoot = 3;
constexpr std::int32_t kNextPageOffset = 0;
constexpr std::int32_t kPageTypeOffset = 4;
constexpr std::int32_t kPriorPageOffset = 5;
constexpr std::int32_t kInternalCountOffset = 5;
constexpr std::int32_t kLeafCountOffset = 9;
constexpr std::int32_t kInternalHeaderSize = 7;
constexpr std::int32_t kLeafHeaderSize = 11;
static_assert(kInternalCountOffset + 2 == kInternalHeaderSize);
static_assert(kPriorPageOffset + 4 == kLeafCountOffset && kLeafCountOffset + 2 == kLeafHeaderSize);
// Counts are UInt16.
constexpr std::int32_t kMaxCount = 65'535;

constexpr bool IsLeafType(std::uint8_t type) { return type == kLeaf || type == kLeafRoot; }
constexpr bool IsRootType(std::uint8_t type) { return type == kInternalRoot || type == kLeafRoot; }
constexpr std::int32_t HeaderSizeOf(std::uint8_t type) {
    return IsLeafType(type) ? kLeafHeaderSize : kInternalHeaderSize;
}
}  // namespace indexpage

// Which search a descent makes in a page.
enum class TORXIndexSearch {
    Lower,  // first key not below the values
    Upper,  // first key above the values
    Exact,  // the key and row ID (an insert or delete position)
};

// A prefix search (partial length) on a text column whose collation carries a
// locale: prefixes under a locale need not be ordered like whole keys, so
// the navigator descends to the prefix itself and scans on from there.
bool IsLocalePrefixSearch(const TORXIndexDefinition& definition, const TORXKeyValues& values,
                          std::int32_t partialLength);

class TORXIndexPage : public TORXTableFileBuffer {
public:
    TORXIndexPage(TORXIndexManager& manager);

    std::int32_t GetBlockHeaderSize() const override { return headerSize_; }
    void WriteFields() override;
    void ReadFields() override;
    void Reset() override;
    void AssignPage(const TORXIndexPage& other);
    bool SamePage(const TORXIndexPage& other) const;

    // The index the page belongs to (the manager's current index).
    void SetDefinition(const TORXIndexDefinition& definition);
    const TORXIndexDefinition& Definition() const { return *definition_; }
    TORXIndexManager& IndexManager() const { return indexManager_; }

    void SetPageType(std::uint8_t type);
    void SetPriorPage(std::int32_t page);
    std::uint8_t PageType() const { return pageType_; }
    bool IsLeaf() const { return indexpage::IsLeafType(pageType_); }
    bool IsRoot() const { return indexpage::IsRootType(pageType_); }
    std::int32_t PriorPage() const { return priorPage_; }
    std::int32_t EntryCount() const { return entryCount_; }
    std::int32_t TotalReferences() const { return totalReferences_; }
    std::int32_t HeaderSize() const { return headerSize_; }
    std::int32_t EntrySize() const { return entrySize_; }
    std::int32_t ReferenceSize() const { return referenceSize_; }
    std::int32_t UsedBytes() const { return usedBytes_; }
    std::int32_t BlockSize() const;
    // References before the entry (the entry index in a primary-key index).
    std::int32_t ReferencesBefore(std::int32_t entry) const;
    std::int32_t ReferenceCountOf(std::int32_t entry) const;
    std::int32_t EntryOffset(std::int32_t entry) const { return headerSize_ + entry * entrySize_; }
    std::int32_t ReferenceAreaOffset() const { return headerSize_ + entryCount_ * entrySize_; }
    std::uint8_t* Data() { return Bytes().Memory(); }
    const std::uint8_t* Data() const { return Bytes().Memory(); }

    // Used bytes above the block size.
    bool IsOverFull() const { return usedBytes_ > BlockSize(); }
    // page P3 on the page's own counts; for assertions.
    bool UsedBytesMatchCounts() const;
    // page P2: the references before each entry and the total, counted again
    // from the page; for assertions.
    bool OffsetsMatchCounts() const;
    // Fewer references (entries) than half of what a page holds.
    bool IsUnderFull() const;
    std::int32_t FreeBytes() const { return BlockSize() - usedBytes_; }

    // The position of the cursor counted in references.
    std::int32_t EntryPosition(const TORXIndexKey& key) const;

    // The position of the key and row ID: -1 after the last entry compared
    // below, 0 on an equal key (among its references by row ID), 1 before an
    // entry above.
    // prepared: the key's values prepared for this index (TORXPreparedSearch
    // with no partial length, case as collated), made here when null; a
    // descent that searches page after page with the same values prepares
    // them once.
    int FindInsertPosition(const TORXIndexKeyValues& key, TORXIndexKey& cursor,
                           const TORXPreparedSearch* prepared = nullptr) const;
    // Inserts the key with its row ID and pointer at the cursor that
    // FindInsertPosition gave. False when a text index ignored the same word
    // twice in one row; raises 601 on a duplicate. The page may be over-full
    // afterwards; the index's key counters grow.
    bool InsertEntry(const TORXIndexKeyValues& key, std::int32_t pointer, TORXIndexKey& cursor,
                     const TORXPreparedSearch* prepared = nullptr);
    // InsertEntry at the place and with the order FindInsertPosition would
    // give (the caller knows them, e.g. -1 at the end of the last leaf).
    bool InsertEntryAt(const TORXIndexKeyValues& key, std::int32_t pointer, TORXIndexKey& cursor, int order);
    // Removes the cursor's reference (and its entry with its last reference).
    void DeleteEntry(TORXIndexKey& cursor);
    // Moves the upper part into the empty new page of the same index. Raises
    // 601 (page unchanged) when no split point lets both parts fit.
    void SplitInto(TORXIndexPage& newPage);
    // Fills an empty page at once: count entries (entry size each, reference
    // counts in place) and, outside a primary key, their references, both in
    // page order. The index's key counters grow by the references. For
    // builds that write each page once (the caller checks the fit).
    void LoadEntries(const std::uint8_t* entries, std::int32_t count, const std::uint8_t* references,
                     std::int32_t referenceCount);
    // Appends every entry to the prior page; with continueEntry the first
    // entry's references join the prior page's last entry (the same key).
    void MergeInto(TORXIndexPage& prior, bool continueEntry);

    // Descent searches. On a leaf the cursor ends on the first reference not
    // below the values (Lower, Exact) or above them (Upper), an Exact search
    // in an index with duplicate keys going on to the values' row ID among
    // the key's references; past the last reference it ends on the last. On
    // an interior page it ends on the child whose first key is the last one
    // not above the values. Returns the comparison of the entry found with
    // the values (-1 when every entry compared below). Raises "The %s is
    // empty" on a page without entries.
    // prepared: as for FindChild. near: an entry the search likely ends on
    // (lookups in key order: the one after the last lookup's), -1 for none;
    // two comparisons around it narrow the search, the result is the same.
    TORXKeyComparison Find(TORXIndexSearch search, const TORXKeyValues& values, std::int32_t partialLength,
                           bool caseInsensitive, TORXIndexKey& cursor,
                           const TORXPreparedSearch* prepared = nullptr, std::int32_t near = -1) const;
    // Find on an interior page for a descent that goes on to the child: the
    // cursor ends on the same child, without the comparison Find returns.
    // prepared: the values prepared with the same partial length and case
    // for this index, made here when null.
    void FindChild(TORXIndexSearch search, const TORXKeyValues& values, std::int32_t partialLength,
                   bool caseInsensitive, TORXIndexKey& cursor, const TORXPreparedSearch* prepared = nullptr) const;

    // Checks every entry's stored numbers (reference counts, VarChar lengths);
    // raises 601 naming the page.
    void CheckEntries() const;
    // Checks every row pointer of a leaf against the row file's highest row
    // and every child pointer of an interior page against the file; raises
    // 601 naming the file and page.
    void CheckPointers() const;
    [[noreturn]] void RaisePageCorrupt(const std::string& what) const;

    std::int32_t ReadReferenceCount(std::int32_t entry) const;
    void WriteReferenceCount(std::int32_t entry, std::int32_t count);

private:
    // Find's search: the position in references it ends on (the cursor is
    // on the page, its place not yet set) and, in entryOut when given, the
    // entry it ends in or before.
    std::int32_t Locate(TORXIndexSearch search, const TORXKeyValues& values, std::int32_t partialLength,
                        bool caseInsensitive, TORXIndexKey& cursor, const TORXPreparedSearch* prepared,
                        std::int32_t near = -1, std::int32_t* entryOut = nullptr) const;
    void ApplyLayout();
    void RebuildOffsets();
    // The offsets array sized for the entries (capacity for a full page).
    void SizeOffsets();
    // Adds delta to the references before each entry from `from` on and to
    // the total.
    void ShiftOffsets(std::int32_t from, std::int32_t delta);
    void EnsureRoom(std::int32_t bytes);
    void OpenGap(std::int32_t offset, std::int32_t size);
    void CloseGap(std::int32_t offset, std::int32_t size);
    void AddKeyCount(std::int32_t delta);
    void CheckNotEmpty() const;

    TORXIndexManager& indexManager_;
    const TORXIndexDefinition* definition_ = nullptr;
    std::uint8_t pageType_ = indexpage::kLeafRoot;
    std::int32_t headerSize_ = indexpage::kLeafHeaderSize;
    std::int32_t entrySize_ = 0;
    std::int32_t referenceSize_ = 0;
    std::int32_t priorPage_ = 0;
    std::int32_t entryCount_ = 0;
    std::int32_t totalReferences_ = 0;
    std::vector<std::int32_t> offsets_;  // references before each entry; the last is the total
    std::int32_t usedBytes_ = indexpage::kLeafHeaderSize;
};

}  // namespace halvo
