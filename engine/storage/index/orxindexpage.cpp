// Index pages: header fields, the checks of numbers read from a page, the
// offsets array, and the page operations of the B+tree. Keeps README
// invariants page P1 (entries ascending by key, references by row ID), page P2 (the
// offsets array sums the reference counts), page P3 (used bytes = header +
// entries + references, zeros past them), page P4 (numbers read from a page are
// checked) and page P5 (the split point).
//
// Checked by HALVO_ASSERT: page P2 (offsets looked up inside the array), page
// P3 (the bytes an insert or delete moves match the counts; a merge fits) and
// page P5 (a split leaves two non-empty pages that fit, with every reference).
// Not asserted: page P1 and P3's zeros, since a page read from the file is not
// checked for them (verification reports the order), and page P4, which is the
// error 601 for bad bytes.
#include "orxindexpage.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "orxassert.h"
#include "orxindexmgr.h"
#include "orxstring.h"

namespace halvo {

using namespace indexpage;
using namespace indexkey;

namespace {

std::uint16_t LoadUInt16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::int32_t LoadInt32(const std::uint8_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void StoreUInt16(std::uint8_t* p, std::int32_t v) {
    const auto u = static_cast<std::uint16_t>(v);
    std::memcpy(p, &u, sizeof u);
}

void StoreInt32(std::uint8_t* p, std::int32_t v) { std::memcpy(p, &v, sizeof v); }

// The checks of CheckEntries on one entry, with the columns' layout read
// once per page: each presence flag 0 or 1, each stored text or byte
// length within the column's. An index of more columns than it notes is
// left to CheckEntries (Complete false).
class TEntryCheck {
public:
    explicit TEntryCheck(const TORXIndexDefinition& definition) {
        complete_ = definition.Columns.size() <= kMaxColumns;
        if (!complete_) return;
        for (const auto& c : definition.Columns) {
            columns_[count_].Offset = c.Offset;
            columns_[count_].MaxLength = c.IsCounted() ? c.Length : -1;
            ++count_;
        }
    }
    bool Complete() const { return complete_; }
    // Every one of count entries, step bytes apart, passes: column by
    // column over the entries, without a branch per entry.
    bool AllPass(const std::uint8_t* entries, std::int32_t count, std::int32_t step) const {
        bool bad = false;
        for (std::size_t i = 0; i < count_; ++i) {
            const TColumn& c = columns_[i];
            const std::uint8_t* at = entries + c.Offset;
            if (c.MaxLength >= 0) {
                for (std::int32_t e = 0; e < count; ++e, at += step)
                    bad |= (at[0] > 1) | (LoadUInt16(at + kPresenceSize) > c.MaxLength);
            } else {
                for (std::int32_t e = 0; e < count; ++e, at += step) bad |= at[0] > 1;
            }
        }
        return !bad;
    }

private:
    static constexpr std::size_t kMaxColumns = 16;
    struct TColumn {
        std::int32_t Offset = 0;
        std::int32_t MaxLength = -1;  // -1: no stored length
    };
    TColumn columns_[kMaxColumns];
    std::size_t count_ = 0;
    bool complete_ = false;
};

}  // namespace

TORXIndexPage::TORXIndexPage(TORXIndexManager& manager)
    : TORXTableFileBuffer(manager), indexManager_(manager) {
    definition_ = manager.IndexCount() > 0 ? &manager.Current() : nullptr;
    if (definition_ != nullptr) ApplyLayout();
    offsets_.assign(1, 0);
}

std::int32_t TORXIndexPage::BlockSize() const { return Manager().GetBlockSize(); }

void TORXIndexPage::SetDefinition(const TORXIndexDefinition& definition) {
    definition_ = &definition;
    ApplyLayout();
}

void TORXIndexPage::ApplyLayout() {
    headerSize_ = HeaderSizeOf(pageType_);
    entrySize_ = definition_->EntrySize();
    referenceSize_ = definition_->ReferenceSize();
}

void TORXIndexPage::RaisePageCorrupt(const std::string& what) const {
    Manager().RaiseBlockCorrupt(BlockNumber(), what);
}

std::int32_t TORXIndexPage::ReadReferenceCount(std::int32_t entry) const {
    if (definition_->IsPrimaryKey()) return 1;
    return LoadUInt16(Data() + EntryOffset(entry) + definition_->KeyLength);
}

void TORXIndexPage::WriteReferenceCount(std::int32_t entry, std::int32_t count) {
    StoreUInt16(Data() + EntryOffset(entry) + definition_->KeyLength, count);
    RebuildOffsets();
    MarkDirty();
}

std::int32_t TORXIndexPage::ReferencesBefore(std::int32_t entry) const {
    // A primary-key entry is its own single reference.
    if (referenceSize_ == 0) return entry;
    HALVO_ASSERT(entry >= 0 && static_cast<size_t>(entry) < offsets_.size(),
                 "page P2 the offsets array holds an element per entry and the total");
    return offsets_[static_cast<size_t>(entry)];
}

std::int32_t TORXIndexPage::ReferenceCountOf(std::int32_t entry) const {
    if (referenceSize_ == 0) return 1;
    HALVO_ASSERT(entry >= 0 && static_cast<size_t>(entry) + 1 < offsets_.size(),
                 "page P2 the offsets array holds an element per entry and the total");
    return offsets_[static_cast<size_t>(entry) + 1] - offsets_[static_cast<size_t>(entry)];
}

bool TORXIndexPage::UsedBytesMatchCounts() const {
    return usedBytes_ == headerSize_ + entryCount_ * entrySize_ + totalReferences_ * referenceSize_;
}

void TORXIndexPage::RebuildOffsets() {
    if (referenceSize_ == 0) {
        totalReferences_ = entryCount_;
        usedBytes_ = headerSize_ + entryCount_ * entrySize_;
        return;
    }
    SizeOffsets();
    std::int32_t total = 0;
    for (std::int32_t i = 0; i < entryCount_; ++i) {
        offsets_[static_cast<size_t>(i)] = total;
        total += ReadReferenceCount(i);
    }
    offsets_[static_cast<size_t>(entryCount_)] = total;
    totalReferences_ = total;
    usedBytes_ = headerSize_ + entryCount_ * entrySize_ + totalReferences_ * referenceSize_;
}

void TORXIndexPage::SizeOffsets() {
    // Room for a full page's entries and one more, so that the inserts into
    // this page move offsets without allocating.
    const std::int32_t fit = (BlockSize() - headerSize_) / std::max(1, entrySize_ + referenceSize_) + 2;
    if (offsets_.capacity() < static_cast<size_t>(std::max(entryCount_ + 1, fit)))
        offsets_.reserve(static_cast<size_t>(std::max(entryCount_ + 1, fit)));
    offsets_.resize(static_cast<size_t>(entryCount_) + 1);
}

void TORXIndexPage::ShiftOffsets(std::int32_t from, std::int32_t delta) {
    for (size_t i = static_cast<size_t>(from); i < offsets_.size(); ++i) offsets_[i] += delta;
    totalReferences_ += delta;
    HALVO_ASSERT(OffsetsMatchCounts(), "page P2 the offsets array holds the references before each entry and the total");
}

bool TORXIndexPage::OffsetsMatchCounts() const {
    if (referenceSize_ == 0) return true;
    if (offsets_.size() != static_cast<size_t>(entryCount_) + 1) return false;
    std::int32_t total = 0;
    for (std::int32_t i = 0; i < entryCount_; ++i) {
        if (offsets_[static_cast<size_t>(i)] != total) return false;
        total += ReadReferenceCount(i);
    }
    return offsets_.back() == total && total == totalReferences_;
}

// ---------------------------------------------------------------------------
// Fields

void TORXIndexPage::WriteFields() {
    TORXTableFileBuffer::WriteFields();
    std::uint8_t* p = Data();
    p[kPageTypeOffset] = pageType_;
    if (IsLeaf()) {
        StoreInt32(p + kPriorPageOffset, priorPage_);
        StoreUInt16(p + kLeafCountOffset, entryCount_);
    } else {
        StoreUInt16(p + kInternalCountOffset, entryCount_);
    }
}

void TORXIndexPage::ReadFields() {
    TORXTableFileBuffer::ReadFields();
    // The page belongs to the index selected by whoever reads it.
    definition_ = &indexManager_.Current();
    const std::uint8_t* p = Data();
    const std::uint8_t type = p[kPageTypeOffset];
    if (type > kLeafRoot) RaisePageCorrupt("type (" + std::to_string(type) + ")");
    pageType_ = type;
    ApplyLayout();
    priorPage_ = IsLeaf() ? LoadInt32(p + kPriorPageOffset) : 0;
    const std::int32_t count = LoadUInt16(p + (IsLeaf() ? kLeafCountOffset : kInternalCountOffset));
    if (headerSize_ + static_cast<std::int64_t>(count) * entrySize_ > BlockSize())
        RaisePageCorrupt("key count (" + std::to_string(count) + ")");
    entryCount_ = count;
    // Reference counts: each at least 1 and their total within the block.
    // The references before each entry are noted on the way; then each
    // entry's stored values are looked at as CheckEntries does (the first
    // bad value is raised by CheckEntries itself after the counts, as it
    // always was).
    const bool counted = referenceSize_ != 0;
    const std::int32_t step = entrySize_;
    std::int64_t total = count;
    if (counted) {
        SizeOffsets();
        std::int32_t* offsets = offsets_.data();
        const std::uint8_t* stored = p + headerSize_ + definition_->KeyLength;
        bool zero = false;
        total = 0;
        for (std::int32_t i = 0; i < count; ++i, stored += step) {
            const std::int32_t refs = LoadUInt16(stored);
            zero |= refs == 0;
            offsets[i] = static_cast<std::int32_t>(total);
            total += refs;
        }
        if (zero) {
            entryCount_ = 0;
            RebuildOffsets();
            RaisePageCorrupt("reference count (0)");
        }
    }
    const TEntryCheck check(*definition_);
    const bool valuesBad = check.Complete() && !check.AllPass(p + headerSize_, count, step);
    if (headerSize_ + static_cast<std::int64_t>(count) * entrySize_ + total * referenceSize_ > BlockSize()) {
        entryCount_ = 0;
        RebuildOffsets();
        RaisePageCorrupt("reference count (" + std::to_string(total) + ")");
    }
    if (counted) {
        offsets_[static_cast<size_t>(entryCount_)] = static_cast<std::int32_t>(total);
        totalReferences_ = static_cast<std::int32_t>(total);
        usedBytes_ = headerSize_ + entryCount_ * entrySize_ + totalReferences_ * referenceSize_;
    } else {
        RebuildOffsets();
    }
    HALVO_ASSERT(OffsetsMatchCounts(), "page P2 the offsets array holds the references before each entry and the total");
    try {
        if (valuesBad || !check.Complete()) CheckEntries();
        CheckPointers();
    } catch (...) {
        entryCount_ = 0;
        RebuildOffsets();
        throw;
    }
}

void TORXIndexPage::CheckEntries() const {
    const std::uint8_t* key = Data() + headerSize_;
    const auto& columns = definition_->Columns;
    for (std::int32_t i = 0; i < entryCount_; ++i, key += entrySize_) {
        for (const auto& c : columns) {
            const std::uint8_t presence = key[c.Offset];
            if (presence > 1) RaisePageCorrupt("key value (presence " + std::to_string(presence) + ")");
            if (c.IsCounted()) {
                const std::int32_t n = LoadUInt16(key + c.Offset + kPresenceSize);
                if (n > c.Length) RaisePageCorrupt("key value (length " + std::to_string(n) + ")");
            }
        }
    }
}

void TORXIndexPage::CheckPointers() const {
    // A leaf's row pointers lie within the rows the row file holds (its
    // highest row, deleted rows included; no bound while the owner has no
    // rows to give); an interior page's child pointers within the file. Run
    // once per read from the file: a zeroed reference area would otherwise
    // read as keys of no row and end a walk short without a word.
    const std::int32_t most = IsLeaf() ? indexManager_.Owner().RowFileBlockCount() : Manager().GetBlockCount();
    if (most <= 0) return;
    const bool primary = definition_->IsPrimaryKey();
    const std::uint8_t* at = Data() + (primary ? headerSize_ + definition_->KeyLength
                                               : ReferenceAreaOffset() + kReferencePointerOffset);
    const std::int32_t step = primary ? entrySize_ : referenceSize_;
    // One unsigned comparison per pointer (1..most), no branch; the first
    // bad one is looked for only when there is one.
    const auto limit = static_cast<std::uint32_t>(most);
    bool bad = false;
    const std::uint8_t* p = at;
    for (std::int32_t i = 0; i < totalReferences_; ++i, p += step)
        bad |= static_cast<std::uint32_t>(LoadInt32(p)) - 1U >= limit;
    if (!bad) return;
    for (std::int32_t i = 0; i < totalReferences_; ++i, at += step) {
        const std::int32_t pointer = LoadInt32(at);
        if (pointer < 1 || pointer > most)
            RaisePageCorrupt((IsLeaf() ? "key row pointer (" : "key page pointer (") + std::to_string(pointer) + ")");
    }
}

void TORXIndexPage::Reset() {
    TORXTableFileBuffer::Reset();
    if (indexManager_.IndexCount() > 0) definition_ = &indexManager_.Current();
    pageType_ = kLeafRoot;
    priorPage_ = 0;
    entryCount_ = 0;
    if (definition_ != nullptr) ApplyLayout();
    RebuildOffsets();
}

void TORXIndexPage::AssignPage(const TORXIndexPage& other) {
    // The used bytes only: what lies past them is zero on both pages (page P3).
    const std::int32_t oldUsed = usedBytes_;
    SetBlockNumber(other.BlockNumber());
    SetNextBlock(other.NextBlock());
    if (other.Dirty()) MarkDirty();
    if (Bytes().Size() < other.Bytes().Size()) Bytes().SetStreamSize(other.Bytes().Size());
    std::copy_n(other.Data(), other.usedBytes_, Data());
    if (oldUsed > other.usedBytes_)
        std::memset(Data() + other.usedBytes_, 0, static_cast<size_t>(oldUsed - other.usedBytes_));
    definition_ = other.definition_;
    pageType_ = other.pageType_;
    headerSize_ = other.headerSize_;
    entrySize_ = other.entrySize_;
    referenceSize_ = other.referenceSize_;
    priorPage_ = other.priorPage_;
    entryCount_ = other.entryCount_;
    totalReferences_ = other.totalReferences_;
    offsets_ = other.offsets_;
    usedBytes_ = other.usedBytes_;
}

bool TORXIndexPage::SamePage(const TORXIndexPage& other) const {
    return SameBlock(other) && pageType_ == other.pageType_ && priorPage_ == other.priorPage_ &&
           entryCount_ == other.entryCount_ && totalReferences_ == other.totalReferences_;
}

void TORXIndexPage::SetPageType(std::uint8_t type) {
    const std::int32_t oldHeader = headerSize_;
    pageType_ = type;
    ApplyLayout();
    if (oldHeader != headerSize_ && usedBytes_ > oldHeader) {
        // The entries follow the header.
        const std::int32_t body = usedBytes_ - oldHeader;
        EnsureRoom(headerSize_ + body);
        std::memmove(Data() + headerSize_, Data() + oldHeader, static_cast<size_t>(body));
        if (headerSize_ < oldHeader)
            std::memset(Data() + headerSize_ + body, 0, static_cast<size_t>(oldHeader - headerSize_));
    }
    if (!IsLeaf()) priorPage_ = 0;
    RebuildOffsets();
    MarkDirty();
}

void TORXIndexPage::SetPriorPage(std::int32_t page) {
    if (page == priorPage_) return;
    priorPage_ = page;
    MarkDirty();
}

bool TORXIndexPage::IsUnderFull() const {
    const std::int32_t capacity = (BlockSize() - headerSize_) / (entrySize_ + referenceSize_);
    return totalReferences_ < capacity / 2;
}

std::int32_t TORXIndexPage::EntryPosition(const TORXIndexKey& key) const {
    if (definition_->IsPrimaryKey()) return key.Entry();
    return ReferencesBefore(std::min(key.Entry(), entryCount_)) + key.Reference();
}

// ---------------------------------------------------------------------------
// Byte moves

void TORXIndexPage::EnsureRoom(std::int32_t bytes) {
    if (Bytes().Size() < bytes) Bytes().SetStreamSize(bytes);
}

void TORXIndexPage::OpenGap(std::int32_t offset, std::int32_t size) {
    EnsureRoom(usedBytes_ + size);
    std::uint8_t* p = Data();
    std::memmove(p + offset + size, p + offset, static_cast<size_t>(usedBytes_ - offset));
    std::memset(p + offset, 0, static_cast<size_t>(size));
    usedBytes_ += size;
}

void TORXIndexPage::CloseGap(std::int32_t offset, std::int32_t size) {
    std::uint8_t* p = Data();
    std::memmove(p + offset, p + offset + size, static_cast<size_t>(usedBytes_ - offset - size));
    std::memset(p + usedBytes_ - size, 0, static_cast<size_t>(size));
    usedBytes_ -= size;
}

void TORXIndexPage::AddKeyCount(std::int32_t delta) {
    if (IsLeaf()) indexManager_.AddLeafKeys(delta);
    else if (pageType_ == kInternal) indexManager_.AddInternalKeys(delta);
}

void TORXIndexPage::CheckNotEmpty() const {
    // Only a free page is empty: one searched is a zeroed page of the tree.
    if (entryCount_ == 0) RaisePageCorrupt("key count (0)");
}

// ---------------------------------------------------------------------------
// Searches

bool IsLocalePrefixSearch(const TORXIndexDefinition& definition, const TORXKeyValues& values,
                          std::int32_t partialLength) {
    if (partialLength <= 0 || values.GetCount() == 0) return false;
    const std::int32_t last = std::min(values.GetCount(), definition.ColumnCount()) - 1;
    if (last < 0) return false;
    const auto& c = definition.Columns[static_cast<size_t>(last)];
    return c.DataType == dtChar && (c.Collation & kCollationLocaleMask) != 0;
}

int TORXIndexPage::FindInsertPosition(const TORXIndexKeyValues& key, TORXIndexKey& cursor,
                                      const TORXPreparedSearch* given) const {
    cursor.SetPage(const_cast<TORXIndexPage*>(this));
    std::optional<TORXPreparedSearch> own;
    const TORXPreparedSearch& prepared = given != nullptr ? *given : own.emplace(cursor.Definition(), key, 0, false);
    auto compareAt = [&](std::int32_t entry) {
        cursor.SetEntry(entry);
        return prepared.Prepared() ? prepared.Compare(Data() + EntryOffset(entry)) : cursor.CompareValues(key, 0, false);
    };
    // The order at hi is kept: the entry the search ends on was compared
    // last where hi was set, so it is not compared again.
    std::int32_t lo = 0, hi = entryCount_;
    int order = -1;
    while (lo < hi) {
        const std::int32_t mid = (lo + hi) / 2;
        const int r = compareAt(mid);
        if (r < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
            order = r;
        }
    }
    cursor.SetEntry(lo);
    if (lo >= entryCount_) return -1;
    if (order == 0 && !definition_->IsPrimaryKey()) cursor.FindReferenceByRowId(key.GetKeyRowId(), false);
    return order;
}

std::int32_t TORXIndexPage::Locate(TORXIndexSearch search, const TORXKeyValues& values, std::int32_t partialLength,
                                   bool caseInsensitive, TORXIndexKey& cursor, const TORXPreparedSearch* given,
                                   std::int32_t near, std::int32_t* entryOut) const {
    // Only the order counts on the way; how a key matches is asked of the
    // entry the search ends on. The values are read once for the search
    // (or once for the whole descent, by the caller). Made here only when
    // not given: a search made on every call costs more than the lookups
    // in a remembered leaf.
    if (given == nullptr) {
        const TORXPreparedSearch own(cursor.Definition(), values, partialLength, caseInsensitive);
        return Locate(search, values, partialLength, caseInsensitive, cursor, &own, near, entryOut);
    }
    CheckNotEmpty();
    cursor.SetPage(const_cast<TORXIndexPage*>(this));
    const TORXPreparedSearch& prepared = *given;
    auto compareAt = [&](std::int32_t entry) {
        cursor.SetEntry(entry);
        return prepared.Prepared() ? prepared.Compare(Data() + EntryOffset(entry))
                                   : cursor.CompareValues(values, partialLength, caseInsensitive);
    };
    // A binary search: the first entry not below (Lower, Exact) or above
    // (Upper) the values.
    // The order at hi is kept: the entry the search ends on was compared
    // last where hi was set, so an exact search does not compare it again.
    const bool upper = search == TORXIndexSearch::Upper;
    int hiOrder = 1;
    auto before = [&](std::int32_t entry) {
        const int order = compareAt(entry);
        if (order < 0 || (upper && order == 0)) return true;
        hiOrder = order;
        return false;
    };
    std::int32_t lo = 0, hi = entryCount_;
    // The likely entry: the one before it and it bound the search from
    // either side (both when the search ends on it).
    if (near >= 0 && near <= entryCount_) {
        if (near > 0) {
            if (before(near - 1)) lo = near;
            else hi = near - 1;
        }
        if (lo == near && near < entryCount_) {
            if (before(near)) lo = near + 1;
            else hi = near;
        }
    }
    while (lo < hi) {
        const std::int32_t mid = (lo + hi) / 2;
        if (before(mid)) lo = mid + 1;
        else hi = mid;
    }
    const std::int32_t entry = lo;
    if (entryOut != nullptr) *entryOut = entry;
    // The position in references.
    std::int32_t position = ReferencesBefore(entry);
    if (search == TORXIndexSearch::Exact && entry < entryCount_) {
        if (hiOrder == 0) {
            cursor.SetEntry(entry);
            if (definition_->IsPrimaryKey()) {
                if (!IsLeaf()) position = entry + 1;
            } else {
                const std::int32_t rowId = values.GetKeyRowId();
                cursor.FindReferenceByRowId(rowId, false);
                std::int32_t r = cursor.Reference();
                if (!IsLeaf() && r < ReferenceCountOf(entry)) {
                    cursor.SetReference(r);
                    if (cursor.GetKeyRowId() == rowId) ++r;
                }
                position = ReferencesBefore(entry) + r;
            }
        }
    }
    return position;
}

void TORXIndexPage::FindChild(TORXIndexSearch search, const TORXKeyValues& values, std::int32_t partialLength,
                              bool caseInsensitive, TORXIndexKey& cursor, const TORXPreparedSearch* prepared) const {
    std::int32_t entry = 0;
    const std::int32_t position = Locate(search, values, partialLength, caseInsensitive, cursor, prepared, -1, &entry);
    // The child whose first key is the last one not above the values. Ended
    // before an entry's references, that is the prior entry's last.
    if (entry > 0 && position == ReferencesBefore(entry)) {
        cursor.SetEntry(entry - 1);
        cursor.SetReference(ReferenceCountOf(entry - 1) - 1);
        return;
    }
    cursor.SetPosition(std::clamp(position - 1, 0, totalReferences_ - 1));
}

TORXKeyComparison TORXIndexPage::Find(TORXIndexSearch search, const TORXKeyValues& values,
                                      std::int32_t partialLength, bool caseInsensitive, TORXIndexKey& cursor,
                                      const TORXPreparedSearch* prepared, std::int32_t near) const {
    if (!IsLeaf()) {
        FindChild(search, values, partialLength, caseInsensitive, cursor, prepared);
        return cursor.CompareValuesMatch(values, partialLength, caseInsensitive);
    }
    const std::int32_t position = Locate(search, values, partialLength, caseInsensitive, cursor, prepared, near);
    if (position >= totalReferences_) {
        cursor.Last();
        return {-1, TORXKeyMatch::Exact};
    }
    cursor.SetPosition(position);
    return cursor.CompareValuesMatch(values, partialLength, caseInsensitive);
}

// ---------------------------------------------------------------------------
// Insert and delete

bool TORXIndexPage::InsertEntry(const TORXIndexKeyValues& key, std::int32_t pointer, TORXIndexKey& cursor,
                                const TORXPreparedSearch* prepared) {
    return InsertEntryAt(key, pointer, cursor, FindInsertPosition(key, cursor, prepared));
}

bool TORXIndexPage::InsertEntryAt(const TORXIndexKeyValues& key, std::int32_t pointer, TORXIndexKey& cursor,
                                  int order) {
    const bool primary = definition_->IsPrimaryKey();
    if (order == 0 && primary)
        Manager().RaiseCorrupt(FormatEngineMessage("The index %s contains duplicate keys", {definition_->Name}));
    if (totalReferences_ >= kMaxCount || entryCount_ >= kMaxCount)
        RaisePageCorrupt("key count (" + std::to_string(totalReferences_) + ")");
    const std::int32_t entry = cursor.Entry();
    if (order == 0) {
        // An existing key takes one more reference, ordered by row ID.
        const std::int32_t refs = ReferenceCountOf(entry);
        if (cursor.Reference() < refs && cursor.GetKeyRowId() == key.GetKeyRowId()) {
            if (definition_->IsTextIndex()) return false;
            Manager().RaiseCorrupt(FormatEngineMessage("The index %s contains duplicate keys", {definition_->Name}));
        }
        OpenGap(cursor.ReferenceOffset(), referenceSize_);
        StoreInt32(Data() + cursor.ReferenceOffset() + kReferenceRowIdOffset, key.GetKeyRowId());
        StoreInt32(Data() + cursor.ReferenceOffset() + kReferencePointerOffset, pointer);
        StoreUInt16(Data() + EntryOffset(entry) + definition_->KeyLength, refs + 1);
    } else {
        const std::int32_t before = ReferencesBefore(entry);
        OpenGap(EntryOffset(entry), entrySize_);
        ++entryCount_;
        cursor.SetEntry(entry);
        for (std::int32_t i = 0; i < definition_->ColumnCount() && i < key.GetCount(); ++i)
            cursor.GetValue(i)->Assign(*key.GetValue(i));
        if (primary) {
            StoreInt32(Data() + EntryOffset(entry) + definition_->KeyLength, pointer);
        } else {
            StoreUInt16(Data() + EntryOffset(entry) + definition_->KeyLength, 1);
            const std::int32_t at = ReferenceAreaOffset() + before * referenceSize_;
            OpenGap(at, referenceSize_);
            StoreInt32(Data() + at + kReferenceRowIdOffset, key.GetKeyRowId());
            StoreInt32(Data() + at + kReferencePointerOffset, pointer);
        }
    }
    // The offsets follow the one reference added (and its entry, when new)
    // instead of being counted again from the page.
    if (primary) {
        RebuildOffsets();
    } else {
        if (order != 0) offsets_.insert(offsets_.begin() + entry, ReferencesBefore(entry));
        ShiftOffsets(entry + 1, 1);
    }
    HALVO_ASSERT(UsedBytesMatchCounts(), "page P3 used bytes = header + entries x entry size + references x 8");
    AddKeyCount(1);
    MarkDirty();
    return true;
}

void TORXIndexPage::DeleteEntry(TORXIndexKey& cursor) {
    const std::int32_t entry = cursor.Entry();
    if (entry < 0 || entry >= entryCount_) CheckNotEmpty();
    if (definition_->IsPrimaryKey()) {
        CloseGap(EntryOffset(entry), entrySize_);
        --entryCount_;
    } else {
        const std::int32_t refs = ReferenceCountOf(entry);
        CloseGap(cursor.ReferenceOffset(), referenceSize_);
        if (refs == 1) {
            CloseGap(EntryOffset(entry), entrySize_);
            --entryCount_;
            cursor.SetEntry(entry);
            offsets_.erase(offsets_.begin() + entry);
            ShiftOffsets(entry, -1);
        } else {
            StoreUInt16(Data() + EntryOffset(entry) + definition_->KeyLength, refs - 1);
            ShiftOffsets(entry + 1, -1);
        }
    }
    if (definition_->IsPrimaryKey()) RebuildOffsets();
    HALVO_ASSERT(UsedBytesMatchCounts(), "page P3 used bytes = header + entries x entry size + references x 8");
    AddKeyCount(-1);
    MarkDirty();
}

// ---------------------------------------------------------------------------
// Split and merge

void TORXIndexPage::SplitInto(TORXIndexPage& newPage) {
    const std::int32_t block = BlockSize();
    HALVO_ASSERT_ONLY(const std::int32_t oldReferences = totalReferences_;)
    std::int32_t firstMoved = 0;    // first entry that goes to the new page
    std::int32_t splitRef = 0;      // first reference that goes (non-primary)
    bool divided = false;           // the entry at firstMoved stays on both pages
    if (definition_->IsPrimaryKey()) {
        firstMoved = entryCount_ - entryCount_ / 2;
        splitRef = firstMoved;
        if (headerSize_ + firstMoved * entrySize_ > block ||
            newPage.HeaderSize() + (entryCount_ - firstMoved) * entrySize_ > block || firstMoved >= entryCount_)
            RaisePageCorrupt("split point (" + std::to_string(entryCount_) + ")");
    } else {
        // Move the split reference until both pages fit; a point moved both
        // ways means no split fits (the page stays as it was).
        std::int32_t b = totalReferences_ - totalReferences_ / 2;
        bool grew = false, shrank = false;
        for (;;) {
            if (b < 1 || b >= totalReferences_ || (grew && shrank))
                RaisePageCorrupt("split point (" + std::to_string(totalReferences_) + ")");
            std::int32_t e = 0;
            while (e + 1 < entryCount_ && ReferencesBefore(e + 1) <= b) ++e;
            const bool div = ReferencesBefore(e) != b;
            const std::int32_t newSize =
                newPage.HeaderSize() + (entryCount_ - e) * entrySize_ + (totalReferences_ - b) * referenceSize_;
            const std::int32_t oldSize = headerSize_ + (div ? e + 1 : e) * entrySize_ + b * referenceSize_;
            if (newSize > block) {
                ++b;
                grew = true;
            } else if (oldSize > block) {
                --b;
                shrank = true;
            } else {
                firstMoved = e;
                splitRef = b;
                divided = div;
                break;
            }
        }
    }
    // The new page: entries from firstMoved on, then references from splitRef.
    const std::int32_t movedEntries = entryCount_ - firstMoved;
    const std::int32_t movedRefs = totalReferences_ - splitRef;
    const std::int32_t newUsed = newPage.HeaderSize() + movedEntries * entrySize_ + movedRefs * referenceSize_;
    newPage.EnsureRoom(newUsed);
    std::memcpy(newPage.Data() + newPage.HeaderSize(), Data() + EntryOffset(firstMoved),
                static_cast<size_t>(movedEntries * entrySize_));
    if (referenceSize_ > 0)
        std::memcpy(newPage.Data() + newPage.HeaderSize() + movedEntries * entrySize_,
                    Data() + ReferenceAreaOffset() + splitRef * referenceSize_,
                    static_cast<size_t>(movedRefs * referenceSize_));
    newPage.entryCount_ = movedEntries;
    if (divided)
        StoreUInt16(newPage.Data() + newPage.EntryOffset(0) + definition_->KeyLength,
                    ReferencesBefore(firstMoved + 1) - splitRef);
    newPage.RebuildOffsets();
    newPage.MarkDirty();
    // This page keeps the entries before firstMoved (and the divided one) and
    // the references before splitRef.
    const std::int32_t kept = divided ? firstMoved + 1 : firstMoved;
    const std::int32_t oldUsed = usedBytes_;
    if (referenceSize_ > 0)
        std::memmove(Data() + headerSize_ + kept * entrySize_, Data() + ReferenceAreaOffset(),
                     static_cast<size_t>(splitRef * referenceSize_));
    if (divided)
        StoreUInt16(Data() + EntryOffset(firstMoved) + definition_->KeyLength, splitRef - ReferencesBefore(firstMoved));
    entryCount_ = kept;
    RebuildOffsets();
    std::memset(Data() + usedBytes_, 0, static_cast<size_t>(oldUsed - usedBytes_));
    MarkDirty();
    HALVO_ASSERT(!IsOverFull() && !newPage.IsOverFull() && entryCount_ > 0 && newPage.entryCount_ > 0,
                 "page P5 a split leaves two non-empty pages that fit");
    HALVO_ASSERT(TotalReferences() + newPage.TotalReferences() == oldReferences,
                 "page P5 a split keeps every reference");
}

void TORXIndexPage::LoadEntries(const std::uint8_t* entries, std::int32_t count, const std::uint8_t* references,
                                std::int32_t referenceCount) {
    HALVO_ASSERT(entryCount_ == 0 && usedBytes_ == headerSize_, "page P3 a page is loaded only while empty");
    const std::int32_t entryBytes = count * entrySize_;
    const std::int32_t referenceBytes = referenceSize_ > 0 ? referenceCount * referenceSize_ : 0;
    EnsureRoom(headerSize_ + entryBytes + referenceBytes);
    std::memcpy(Data() + headerSize_, entries, static_cast<size_t>(entryBytes));
    if (referenceBytes > 0)
        std::memcpy(Data() + headerSize_ + entryBytes, references, static_cast<size_t>(referenceBytes));
    entryCount_ = count;
    RebuildOffsets();
    HALVO_ASSERT(!IsOverFull() && UsedBytesMatchCounts() && (referenceSize_ == 0 || totalReferences_ == referenceCount),
                 "page P3 used bytes = header + entries x entry size + references x 8");
    AddKeyCount(totalReferences_);
    MarkDirty();
}

void TORXIndexPage::MergeInto(TORXIndexPage& prior, bool continueEntry) {
    const std::int32_t skip = (continueEntry && !definition_->IsPrimaryKey() && entryCount_ > 0) ? 1 : 0;
    const std::int32_t entries = entryCount_ - skip;
    const std::int32_t priorRefArea = prior.ReferenceAreaOffset();
    const std::int32_t priorRefBytes = prior.totalReferences_ * referenceSize_;
    const std::int32_t grow = entries * entrySize_ + totalReferences_ * referenceSize_;
    prior.EnsureRoom(prior.usedBytes_ + grow);
    std::uint8_t* p = prior.Data();
    // Make room for the entries before the prior page's references.
    std::memmove(p + priorRefArea + entries * entrySize_, p + priorRefArea, static_cast<size_t>(priorRefBytes));
    std::memcpy(p + priorRefArea, Data() + EntryOffset(skip), static_cast<size_t>(entries * entrySize_));
    std::memcpy(p + priorRefArea + entries * entrySize_ + priorRefBytes, Data() + ReferenceAreaOffset(),
                static_cast<size_t>(totalReferences_ * referenceSize_));
    if (skip == 1) {
        const std::int32_t last = prior.entryCount_ - 1;
        StoreUInt16(p + prior.EntryOffset(last) + definition_->KeyLength,
                    prior.ReferenceCountOf(last) + ReferenceCountOf(0));
    }
    prior.entryCount_ += entries;
    prior.RebuildOffsets();
    prior.MarkDirty();
    HALVO_ASSERT(!prior.IsOverFull(), "page P3 a merge fills its prior page no further than the block");
    std::memset(Data() + headerSize_, 0, static_cast<size_t>(usedBytes_ - headerSize_));
    entryCount_ = 0;
    RebuildOffsets();
    MarkDirty();
}

}  // namespace halvo
