// Bulk loading of an empty index, bottom-up from the left (see the header).
//
// Checked by HALVO_ASSERT: the keys arrive in the index's order (page P1) and a
// loaded page fits its block (page P3, in LoadEntries). Tree B2 holds by
// construction: a parent entry copies its child's first key bytes and row ID.
#include "orxindexbulk.h"

#include <algorithm>
#include <cstring>

#include "orxassert.h"
#include "orxstring.h"

namespace halvo {

using namespace indexpage;
using namespace indexkey;

namespace {

void StoreInt32(std::uint8_t* p, std::int32_t v) { std::memcpy(p, &v, sizeof v); }

std::int32_t LoadInt32(const std::uint8_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void StoreUInt16(std::uint8_t* p, std::int32_t v) {
    const auto u = static_cast<std::uint16_t>(v);
    std::memcpy(p, &u, sizeof u);
}

std::int32_t LoadUInt16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

bool TORXIndexBulkLoad::Fits(const TORXIndexDefinition& definition, std::int32_t blockSize) {
    const std::int32_t header = std::max(HeaderSizeOf(kLeaf), HeaderSizeOf(kInternal));
    return header + 2 * (definition.EntrySize() + definition.ReferenceSize()) <= blockSize;
}

TORXIndexBulkLoad::TORXIndexBulkLoad(TORXIndexManager& manager, std::int32_t index)
    : manager_(manager),
      index_(index),
      definition_(manager.IndexDefinition(index)),
      order_(manager.IndexDefinition(index)),
      primary_(manager.IndexDefinition(index).IsPrimaryKey()) {
    manager_.SelectIndex(index_);
    HALVO_ASSERT(manager_.GetRoot() == 0, "tree B3 a bulk load starts from an empty index");
}

TORXIndexBulkLoad::~TORXIndexBulkLoad() = default;

std::int32_t TORXIndexBulkLoad::UsedBytes(const Level& level, std::size_t depth) const {
    return HeaderSizeOf(depth == 0 ? kLeaf : kInternal) + level.entryCount * definition_.EntrySize() +
           level.referenceCount * definition_.ReferenceSize();
}

bool TORXIndexBulkLoad::IsSingleInteger(const TORXIndexDefinition& definition) {
    return definition.ColumnCount() == 1 && definition.Columns[0].DataType == dtInteger &&
           definition.Columns[0].StorageSize == static_cast<std::int32_t>(sizeof(std::int32_t));
}

bool TORXIndexBulkLoad::EncodeInteger(const TORXIndexDefinition& definition, const TORXValue& value,
                                      std::uint8_t* target) {
    if (value.GetDataType() != dtInteger) return false;
    // As an entry's Integer column takes an Integer: the presence byte, then
    // the value's four bytes; a NULL leaves every byte 0.
    std::memset(target, 0, static_cast<size_t>(definition.KeyLength));
    if (value.GetNullFlag()) return true;
    std::uint8_t* column = target + definition.Columns[0].Offset;
    column[0] = 1;
    StoreInt32(column + kPresenceSize, value.GetRawInteger());
    return true;
}

TORXIndexBulkLoad::Level& TORXIndexBulkLoad::NewLevel() {
    Level& level = levels_.emplace_back();
    const auto block = static_cast<std::size_t>(manager_.GetBlockSize());
    level.entries.resize(block);
    if (!primary_) level.references.resize(block);
    level.lastKey.resize(static_cast<std::size_t>(definition_.KeyLength));
    return level;
}

bool TORXIndexBulkLoad::Add(const std::uint8_t* key, std::int32_t rowId, std::int32_t rowNumber) {
    if (levels_.empty()) NewLevel();
    Level& leaf = levels_[0];
    bool sameEntry = false;
    if (leaf.hasLast) {
        const int order = order_.Compare(key, leaf.lastKey.data());
        HALVO_ASSERT(order >= 0, "page P1 a bulk load takes its keys in the index's order");
        if (order == 0) {
            if (!primary_ && rowId == leaf.lastRowId && definition_.IsTextIndex()) return false;
            if (primary_ || rowId == leaf.lastRowId)
                manager_.RaiseCorrupt(
                    FormatEngineMessage("The index %s contains duplicate keys", {definition_.Name}));
            HALVO_ASSERT(rowId > leaf.lastRowId, "page P1 the references of one entry ascend by row ID");
            sameEntry = true;
        }
    }
    AddToLevel(0, key, rowId, rowNumber, sameEntry);
    return true;
}

bool TORXIndexBulkLoad::AddNext(const std::uint8_t* key, std::int32_t rowId, std::int32_t rowNumber) {
    HALVO_ASSERT(!definition_.IsTextIndex(), "a text index's words are loaded from sorted keys");
    if (levels_.empty()) NewLevel();
    bool sameEntry = false;
    const Level& leaf = levels_[0];
    if (leaf.hasLast) {
        // The order is settled here, so the key goes to the leaf level
        // without Add's comparison; an equal key or row ID that Add would
        // refuse ends the load instead, and the insert refuses it.
        const int order = order_.Compare(key, leaf.lastKey.data());
        if (order < 0 || (order == 0 && (primary_ || rowId <= leaf.lastRowId))) return false;
        sameEntry = order == 0;
    }
    AddToLevel(0, key, rowId, rowNumber, sameEntry);
    return true;
}

void TORXIndexBulkLoad::AddToLevel(std::size_t depth, const std::uint8_t* key, std::int32_t rowId,
                                   std::int32_t pointer, bool sameEntry) {
    const std::int32_t keyLength = definition_.KeyLength;
    const std::int32_t entrySize = definition_.EntrySize();
    const std::int32_t referenceSize = definition_.ReferenceSize();
    {
        Level& level = levels_[depth];
        const std::int32_t grow = sameEntry ? referenceSize : entrySize + referenceSize;
        if (level.entryCount > 0 && UsedBytes(level, depth) + grow > manager_.GetBlockSize()) WritePage(depth, false);
    }
    // The parent may have been added by the write: look the level up again.
    Level& level = levels_[depth];
    if (!sameEntry || level.entryCount == 0) {
        // A new entry; a key whose references go on from the page before
        // starts this page with the same key bytes.
        const std::uint8_t* bytes = sameEntry ? level.lastKey.data() : key;
        std::uint8_t* at = level.entries.data() + static_cast<std::size_t>(level.entryCount) * entrySize;
        std::memcpy(at, bytes, static_cast<std::size_t>(keyLength));
        if (primary_) StoreInt32(at + keyLength, pointer);
        else StoreUInt16(at + keyLength, 1);
        ++level.entryCount;
        if (!sameEntry) std::memcpy(level.lastKey.data(), key, static_cast<std::size_t>(keyLength));
    } else {
        std::uint8_t* count =
            level.entries.data() + static_cast<std::size_t>(level.entryCount) * entrySize - kReferenceCountSize;
        StoreUInt16(count, LoadUInt16(count) + 1);
    }
    if (!primary_) {
        std::uint8_t* at = level.references.data() + static_cast<std::size_t>(level.referenceCount) * kReferenceSize;
        StoreInt32(at + kReferenceRowIdOffset, rowId);
        StoreInt32(at + kReferencePointerOffset, pointer);
    }
    ++level.referenceCount;
    level.lastRowId = rowId;
    level.hasLast = true;
}

void TORXIndexBulkLoad::WritePage(std::size_t depth, bool root) {
    const bool leaf = depth == 0;
    const std::uint8_t type = leaf ? (root ? kLeafRoot : kLeaf) : (root ? kInternalRoot : kInternal);
    manager_.SelectIndex(index_);
    TORXIndexPageHandle page(manager_.AllocatePage(type));
    const std::int32_t number = page->BlockNumber();
    {
        Level& level = levels_[depth];
        page->LoadEntries(level.entries.data(), level.entryCount, level.references.data(), level.referenceCount);
    }
    if (leaf) {
        if (lastLeaf_) {
            lastLeaf_->SetNextBlock(number);
            page->SetPriorPage(lastLeaf_->BlockNumber());
        }
        lastLeaf_ = std::move(page);
    }
    if (root) {
        manager_.SetRoot(number);
    } else {
        // The parent's entry: this page's first key and row ID.
        Level& level = levels_[depth];
        const std::vector<std::uint8_t> firstKey(level.entries.begin(), level.entries.begin() + definition_.KeyLength);
        const std::int32_t firstRowId = primary_ ? 0 : LoadInt32(level.references.data() + kReferenceRowIdOffset);
        level.entryCount = 0;
        level.referenceCount = 0;
        level.written = true;
        if (levels_.size() == depth + 1) NewLevel();
        Level& parent = levels_[depth + 1];
        const bool sameEntry =
            !primary_ && parent.hasLast && order_.Compare(firstKey.data(), parent.lastKey.data()) == 0;
        AddToLevel(depth + 1, firstKey.data(), firstRowId, number, sameEntry);
        return;
    }
    levels_[depth].entryCount = 0;
    levels_[depth].referenceCount = 0;
}

void TORXIndexBulkLoad::Finish() {
    if (finished_) return;
    finished_ = true;
    // Each level's last page goes up; the first level that never wrote a
    // page and has none above it holds the root.
    for (std::size_t depth = 0; depth < levels_.size(); ++depth) {
        const bool top = depth + 1 == levels_.size() && !levels_[depth].written;
        if (levels_[depth].entryCount == 0) break;  // no key at all
        WritePage(depth, top);
        if (top) break;
    }
    lastLeaf_.Release();
}

}  // namespace halvo
