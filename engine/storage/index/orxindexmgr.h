// The index file of a table and its B+trees: the index kind of table file
// (one 20-byte header record per index, page allocation with the page and key
// counters, emptying, dropping and verifying trees) and the index navigator
// that walks one index in key order and inserts and deletes its keys.
//
// Ownership: the table (`TORXTableFilesOwner`) owns the manager; the manager
// owns the index definitions and every cached page; a navigator owns its
// private current page, its keys, levels and search values, never the
// manager. Pages on a navigator's path are pinned only inside one operation
// (TORXIndexPageHandle); after every operation, successful or not, no page of
// the cache is pinned by the navigator.
//
// Tree invariants tree B1 to B8 are listed in engine/storage/README.md.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "orxindexpage.h"
#include "orxnavigate.h"
#include "orxtablefile.h"

namespace halvo {

namespace indexfile {
constexpr std::int32_t kRecordSize = 20;
constexpr std::int32_t kRootOffset = 0;
constexpr std::int32_t kInternalPagesOffset = 4;
constexpr std::int32_t kInternalKeysOffset = 8;
constexpr std::int32_t kLeafPagesOffset = 12;
constexpr std::int32_t kLeafKeysOffset = 16;
constexpr std::int32_t kMinCacheCapacity = 16;
// A descent deeper than this meets a loop of child pointers.
constexpr std::int32_t kMaxDepth = 64;
}  // namespace indexfile

struct TORXIndexRecord {
    std::int32_t Root = 0;
    std::int32_t InternalPages = 0;
    std::int32_t InternalKeys = 0;
    std::int32_t LeafPages = 0;
    std::int32_t LeafKeys = 0;
};

class TORXIndexManager;

// A page of the cache pinned for a scope.
class TORXIndexPageHandle {
public:
    TORXIndexPageHandle() = default;
    explicit TORXIndexPageHandle(TORXIndexPage* page) : page_(page) {}
    TORXIndexPageHandle(TORXIndexPageHandle&& other) noexcept : page_(other.page_) { other.page_ = nullptr; }
    TORXIndexPageHandle& operator=(TORXIndexPageHandle&& other) noexcept;
    TORXIndexPageHandle(const TORXIndexPageHandle&) = delete;
    TORXIndexPageHandle& operator=(const TORXIndexPageHandle&) = delete;
    ~TORXIndexPageHandle() { Release(); }

    void Release();
    // Gives up the page without unpinning it (the cache was emptied).
    void Forget() { page_ = nullptr; }
    TORXIndexPage* Get() const { return page_; }
    TORXIndexPage* operator->() const { return page_; }
    TORXIndexPage& operator*() const { return *page_; }
    explicit operator bool() const { return page_ != nullptr; }

private:
    TORXIndexPage* page_ = nullptr;
};

class TORXIndexManager : public TORXTableFileManager {
public:
    // pageSize: the table's index page size; maxBufferSize: its maximum index
    // buffer size (the cache holds the larger of 16 and their quotient).
    TORXIndexManager(TORXTableFilesOwner& owner, std::int32_t pageSize, std::int32_t maxBufferSize);
    // Closes the file while the index kind still builds its header.
    ~TORXIndexManager() override;

    // The catalog's index list, in its order (its position is the index's
    // number in the file). Raises 601 for an index whose page could hold
    // more references than the UInt16 counts allow.
    // The header records follow: new indexes get empty records at the end
    // (AddIndex moves one to its position). Navigators are made afresh after.
    void SetIndexes(std::vector<TORXIndexDefinition> indexes);
    std::int32_t IndexCount() const { return static_cast<std::int32_t>(indexes_.size()); }
    const TORXIndexDefinition& IndexDefinition(std::int32_t index) const { return *indexes_[static_cast<size_t>(index)]; }

    tablefile::TORXTableFileKind Kind() const override { return tablefile::tfkIndex; }
    std::string GetFileExtension() const override;
    std::int32_t GetDataOffset() const override;
    std::int32_t GetHeaderSize() const override { return tablefile::IndexHeaderSize(IndexCount()); }
    std::string GetBlockKindName() const override { return "index page"; }
    std::unique_ptr<TORXTableFileBuffer> CreateBuffer() override;
    std::int32_t GetCacheCapacity() const override;
    std::int32_t GetBlockSize() const override { return pageSize_; }
    void InitHeader() override;
    void ParseHeader() override;
    void CheckHeaderCounters() const override;
    void BuildHeader(bool bump, bool writeInProgress) override;
    bool VerifyHeader(bool repair, bool& changed) override;
    bool VerifyBlocks(bool repair, bool& changed) override;

    // --- the current index ---
    void SelectIndex(std::int32_t index);
    std::int32_t CurrentIndex() const { return currentIndex_; }
    const TORXIndexDefinition& Current() const { return *indexes_[static_cast<size_t>(currentIndex_)]; }
    TORXIndexRecord& Record() { return records_[static_cast<size_t>(currentIndex_)]; }
    const TORXIndexRecord& RecordOf(std::int32_t index) const { return records_[static_cast<size_t>(index)]; }
    std::int32_t GetRoot() const { return records_[static_cast<size_t>(currentIndex_)].Root; }
    void SetRoot(std::int32_t page);
    void AddInternalPages(std::int32_t delta);
    void AddInternalKeys(std::int32_t delta);
    void AddLeafPages(std::int32_t delta);
    void AddLeafKeys(std::int32_t delta);
    std::int32_t AverageInternalKeys() const;
    std::int32_t AverageLeafKeys() const;

    // --- pages ---
    std::unique_ptr<TORXIndexPage> NewPage();
    // The pinned, parsed page; raises 601 for a number outside 1 to the
    // block count or when the table changed under the caller.
    TORXIndexPage* GetPage(std::int32_t page);
    // The same, or nil with restart set when another writer changed the
    // files (every cached page is void then).
    TORXIndexPage* ReadPage(std::int32_t page, bool& restart);
    // The same for a walk along the leaves: a missing page is read with the
    // pages after it, which a tree grown in key order keeps next to it.
    TORXIndexPage* ReadPageAhead(std::int32_t page, bool& restart);
    TORXIndexPage* AllocatePage(std::uint8_t type);
    void FreePage(TORXIndexPage& page);
    void ReleasePage(TORXIndexPage* page) { ReleaseBuffer(page); }

    // --- whole indexes ---
    // Each flushes its header through the table flush; with endScope false
    // the journal scope stays open, so that the whole index operation rolls
    // back as one.
    bool AddIndex(std::int32_t index, bool endScope = true);
    bool EmptyIndex(std::int32_t index, bool endScope = true);
    bool DropIndex(std::int32_t index, bool endScope = true);

    // Verification findings of one index (also logged).
    const std::vector<std::string>& Findings() const { return findings_; }
    // Indexes that verification marked for rebuild.
    bool NeedsRebuild(std::int32_t index) const { return needsRebuild_[static_cast<size_t>(index)]; }

private:
    TORXIndexPage* ReadPageReadingAhead(std::int32_t page, bool& restart, bool readAhead);
    // Frees the pages of the current index; false when progress stopped it.
    bool FreeIndexPages();
    bool FreeSubtree(std::int32_t page, std::int32_t depth, std::int64_t& progress);
    void ReportIndexError(const std::string& message, bool repair, bool markRebuild = true);
    struct VerifyWalk;
    bool VerifyTree(bool repair, VerifyWalk& walk, std::int32_t page, std::int32_t depth,
                    const std::vector<std::uint8_t>* parentKey, std::int32_t parentRowId);

    std::int32_t pageSize_;
    std::int32_t maxBufferSize_;
    std::vector<std::unique_ptr<TORXIndexDefinition>> indexes_;
    std::vector<TORXIndexRecord> records_;
    std::vector<bool> needsRebuild_;
    std::vector<std::string> findings_;
    std::int32_t currentIndex_ = 0;
};

// One step of a navigator's path: a cached page (pinned while held) and a key
// cursor on it.
class TORXIndexLevel {
public:
    explicit TORXIndexLevel(const TORXIndexDefinition& definition) : key(definition) {}
    void SetPage(TORXIndexPage* page);
    void Release();
    void Forget();
    TORXIndexPageHandle page;
    TORXIndexKey key;
};

class TORXIndexNavigator : public TORXNavigator {
public:
    TORXIndexNavigator(TORXIndexManager& manager, std::int32_t index);
    ~TORXIndexNavigator() override;

    std::int32_t GetRowCount() override;
    void ClearCurrentRow() override;
    bool IsRowAcceptable(std::int32_t rowNumber, std::int32_t direction, bool& stop) override;
    std::int32_t GetCurrentRowNumber() override;
    std::int32_t ReadAheadCount(std::int32_t direction, std::int32_t count) override;
    bool SetToRowValues(const TORXKeyValues& keyValues, std::int32_t partialLength, bool& stop,
                        bool caseInsensitive) override;
    bool SetToRowNumber(std::int32_t rowNumber, bool& stop) override;
    bool SetToSequenceNumber(std::int32_t sequenceNumber, bool& stop) override;
    bool MoveFirst(bool& stop) override;
    bool MoveNext(bool& stop) override;
    bool MovePrior(bool& stop) override;
    bool MoveLast(bool& stop) override;

    virtual bool HasRange() const { return false; }
    virtual const TORXKeyValues* GetRangeStartKey() const { return nullptr; }
    virtual const TORXKeyValues* GetRangeEndKey() const { return nullptr; }
    // -1 below the range start, 0 inside, 1 above its end.
    virtual int CompareWithRange(const TORXKeyValues& key) const;
    virtual bool HasKeyFilter() const { return false; }
    virtual int KeyPassesFilter(const TORXKeyValues& key) const;
    // True for a navigator that accepts every row of the index (no range,
    // no key filter, no rows of its own to hide): settling on a key then
    // never moves off it.
    virtual bool AcceptsEveryRow() const { return false; }

    // Positions by key values: the comparison of the current key with them
    // (order 1 when the index is empty or the key lies past the last one).
    TORXKeyComparison FindKey(const TORXKeyValues& keyValues, std::int32_t partialLength, bool& stop,
                              bool caseInsensitive);
    // Keys looked up one after another in about their order (the inner side
    // of a join probing key after key): with this on, FindKey remembers the
    // leaf it settled on and, while the file's layout stamp is unchanged,
    // looks values that lie above that leaf's first key and not above its
    // last up in the leaf itself, without a descent from the root (the one
    // leaf any descent for them reaches); values that left it are looked up
    // in the leaf linked next to it that way first. Whole-value
    // case-sensitive searches only.
    void SetReuseLeaf(bool reuse) {
        reuseLeaf_ = reuse;
        rememberedLeaf_ = 0;
    }
    bool ReusesLeaf() const { return reuseLeaf_; }
    std::int32_t FindNearestKey(const TORXIndexKeyValues& keyValues, bool& stop);
    std::int32_t FindLowerKeyPosition(const TORXKeyValues& keyValues, std::int32_t partialLength, bool& stop,
                                      bool caseInsensitive);
    std::int32_t FindUpperKeyPosition(const TORXKeyValues& keyValues, std::int32_t partialLength, bool& stop,
                                      bool caseInsensitive);
    bool KeyExistsForRow(const TORXIndexKeyValues& keyValues, std::int32_t rowNumber);
    void RefreshFlags(bool checkBefore, bool checkAfter, bool& stop);

    // Inserts the key with its row ID for the row. Raises 601 on a duplicate.
    // A failure leaves the tree consistent or the caller cancels the update.
    void InsertKey(const TORXIndexKeyValues& keyValues, std::int32_t rowNumber);
    // Deletes the key with its row ID; a missing key raises 601 except in a
    // text index.
    void DeleteKey(const TORXIndexKeyValues& keyValues);

    // Keys that arrive in key order inside one table write (ascending row
    // IDs, a bulk load of sorted rows) go to the index's last leaf without a
    // descent: the navigator remembers that leaf while keys keep sorting
    // after every key, and gives up on the first key that does not. The
    // remembered leaf is checked on each use (a leaf of this index, last in
    // the chain); the table manager forgets it where a write begins.
    // AppendKey inserts the key when it sorts after every key and fits the
    // last leaf, keeping the tree as InsertKey would; false, nothing
    // changed, otherwise. Not for text indexes. checked: SortsAfterLastKey
    // answered true for these values just before; while the last leaf is
    // the one it compared with, unchanged, the values are not compared again.
    bool AppendKey(const TORXIndexKeyValues& keyValues, std::int32_t rowNumber, bool checked = false);
    // True when the key's values sort after every key of the index (no key
    // equals them); false when that is not known.
    bool SortsAfterLastKey(const TORXIndexKeyValues& keyValues);
    void ForgetAppendLeaf() {
        appendLeaf_ = 0;
        comparedLeaf_ = 0;
    }

    void SelectIndex() { manager_.SelectIndex(index_); }
    TORXIndexManager& Manager() const { return manager_; }
    const TORXIndexKey& CurrentKey() const { return *currentKey_; }
    const TORXIndexPage& CurrentPage() const { return *currentPage_; }
    std::int32_t Index() const { return index_; }
    // The number of levels of the last descent.
    std::int32_t PathLength() const { return pathLength_; }

private:
    // Descends from the root with the search; fills the path (levels 0 to
    // depth). False with stop set after a restart (path forgotten).
    bool Descend(TORXIndexSearch search, const TORXKeyValues& values, std::int32_t partialLength,
                 bool caseInsensitive, bool& stop, TORXKeyComparison& leafResult, std::int64_t* estimate = nullptr);
    // Descends along the first (or last) entries.
    bool DescendEdge(bool last, bool& stop);
    // One level of a descent: the page read, checked and held at the depth.
    // Null with stop set after a restart (path forgotten).
    TORXIndexPage* EnterLevel(std::int32_t pageNumber, std::int32_t depth, bool& stop);
    // A page read for a step along the leaves (ahead: with read-ahead). Null
    // with stop set after a restart (path forgotten).
    TORXIndexPage* ReadStepPage(std::int32_t pageNumber, bool ahead, bool& stop);
    // An empty index positions on nothing (BOF and EOF): true then.
    bool PositionEmpty();
    // The estimated position of the key in key order for FindLowerKeyPosition
    // and FindUpperKeyPosition.
    std::int32_t KeyPosition(TORXIndexSearch search, const TORXKeyValues& keyValues, std::int32_t partialLength,
                             bool& stop, bool caseInsensitive);
    // For assertions: no level of the path holds a page (tree B7), and every page
    // the path holds fits its block (page P3).
    bool PathReleased() const;
    bool PathFits() const;
    // The path's level at the depth, made on first use.
    TORXIndexLevel& Level(std::int32_t depth) {
        if (static_cast<std::size_t>(depth) < path_.size()) return *path_[static_cast<std::size_t>(depth)];
        return GrowPath(depth);
    }
    TORXIndexLevel& GrowPath(std::int32_t depth);
    void CheckPathPage(const TORXIndexPage& page, std::int32_t depth) const;
    // Releases the path's levels (from heldFrom on: the levels above it
    // hold nothing) and the work level.
    void ReleasePath(std::int32_t heldFrom = 0);
    void ForgetPath();
    // The leaf cursor ran off its page: step to the next entry or the next
    // leaf's first (the leaf level's page is replaced). False at the end.
    bool StepPastLeafEnd(bool& stop);
    void MakeLeafCurrent();
    // The empty index and values outside the range position at once: true
    // then, with the comparison in result.
    bool PositionOutside(const TORXKeyValues& values, bool& stop, int& result);
    // The leaf level's key becomes the current key; the path is released.
    void SettleOnLeaf(bool& stop, std::int32_t heldFrom = 0);
    // The remembered leaf (SetReuseLeaf) held at the leaf depth with its key
    // on the Lower search's result, when the values lie inside its keys;
    // false with nothing held otherwise, or with stop set after a restart.
    bool EnterRememberedLeaf(const TORXKeyValues& values, bool& stop, TORXKeyComparison& result);
    // The Lower search for the values (prepared in leafSearch_) in the leaf
    // held at the leaf depth, starting from the likely entry: 0 with the
    // key on the result when their lower bound is in the leaf; -1 (1) when
    // the values lie not above its first key (above its last).
    // aboveLeavesBefore: the values are known to lie above every key of the
    // leaves before this one (the leaf before was left upwards).
    int LookUpInLeaf(const TORXKeyValues& values, std::int32_t near, bool aboveLeavesBefore,
                     TORXKeyComparison& result);
    // The remembered last leaf, pinned, when the key's values sort after
    // its last key; empty otherwise.
    TORXIndexPageHandle AppendLeafFor(const TORXIndexKeyValues& keyValues, bool checked = false);
    void RebalanceAfterInsert(std::int32_t depth, bool landedFirst);
    void RebalanceAfterDelete(std::int32_t depth);
    void ReplaceParentEntry(std::int32_t depth);
    void InsertParentEntry(std::int32_t depth, TORXIndexPage& child);
    void SplitRoot(TORXIndexPage& oldRoot, TORXIndexPage& sibling);
    void UnlinkLeaf(TORXIndexPage& page);
    bool MoveNextInternal(bool& stop, bool skip);
    // The values with the last one cut to the partial length (the prefix a
    // locale prefix search descends to).
    const TORXKeyValues& CutToPrefix(const TORXKeyValues& values, std::int32_t partialLength);
    bool MovePriorInternal(bool& stop, bool skip);
    // Raises 601 naming the page when a key-order step from the current leaf
    // to the one entered (its first key forward, its last backward) goes
    // against key order or takes more steps than the file has pages.
    void CheckLeafStep(const TORXIndexKey& entered, std::int32_t pageNumber, bool forward);

    TORXIndexManager& manager_;
    std::int32_t index_;
    std::unique_ptr<TORXIndexPage> currentPage_;
    std::unique_ptr<TORXIndexKey> currentKey_;
    std::unique_ptr<TORXIndexKey> scratchKey_;
    std::unique_ptr<TORXIndexLevel> work_;
    std::vector<std::unique_ptr<TORXIndexLevel>> path_;
    std::int32_t depth_ = 0;
    std::int32_t pathLength_ = 0;
    // Leaf steps of the current key-order walk: positive forward, negative
    // backward; a descent starts a new walk.
    std::int32_t leafSteps_ = 0;
    // The last leaf for AppendKey: its page number, 0 when it is to be
    // found, -1 after a key that did not sort after every key.
    std::int32_t appendLeaf_ = 0;
    // The last leaf SortsAfterLastKey compared with and its entry count then
    // (0: none): the append of the same values finds it unchanged.
    std::int32_t comparedLeaf_ = 0;
    std::int32_t comparedEntries_ = 0;
    // The leaf FindKey settled on last and the layout stamp it was found
    // under (SetReuseLeaf; 0: none).
    bool reuseLeaf_ = false;
    std::int32_t rememberedLeaf_ = 0;
    // The entry the last lookup ended on in that leaf, and the direction the
    // lookups move in (+1 up, -1 down the keys): the next lookup likely ends
    // on the entry next to it that way.
    std::int32_t rememberedEntry_ = -1;
    std::int32_t rememberedStep_ = 1;
    std::uint64_t rememberedStamp_ = 0;
    // The search values of the last lookup in a remembered leaf.
    std::optional<TORXPreparedSearch> leafSearch_;
    // Scratch values for a separator written into a parent page and for a
    // prefix search, made on first use: a navigator of a lookup needs neither.
    TORXContainedIndexKeyValues& SearchValues();
    TORXContainedIndexKeyValues& PrefixValues();
    std::unique_ptr<TORXContainedIndexKeyValues> searchValues_;
    std::unique_ptr<TORXContainedIndexKeyValues> prefixValues_;
};

}  // namespace halvo
