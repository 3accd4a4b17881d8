// Index builds: the keys of one index gathered from the rows, then inserted
// in key order through the index navigator.
//
// Every key goes through TORXIndexNavigator::InsertKey, so the tree obeys
// the same page and tree rules as one built by inserting the rows one by
// one; the order only makes the inserts walk the right edge of the tree, so
// that a build of many rows stays within a small page cache.
//
// Ownership: the build owns copies of the keys; the navigator and its index
// manager are borrowed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "orxindexkey.h"

namespace halvo {

class TORXIndexNavigator;

// Progress of a long operation: percent = trunc(done / total * 100) within
// the current phase's share, reported only when it changes. False when the
// answer was stop.
class TORXProgressSteps {
public:
    TORXProgressSteps(std::int64_t total, std::function<bool(std::int32_t)> report)
        : total_(total), report_(std::move(report)) {}
    bool Step(std::int64_t done);
    // The next steps cover percent `from` to `to` in `total` steps.
    void SetPhase(std::int32_t from, std::int32_t to, std::int64_t total) {
        from_ = from;
        to_ = to;
        total_ = total;
    }

private:
    std::int64_t total_;
    std::function<bool(std::int32_t)> report_;
    std::int32_t from_ = 0;
    std::int32_t to_ = 100;
    std::int32_t last_ = -1;
};

class TORXIndexKeyBuild {
public:
    explicit TORXIndexKeyBuild(const TORXIndexDefinition& definition);
    ~TORXIndexKeyBuild();
    TORXIndexKeyBuild(const TORXIndexKeyBuild&) = delete;
    TORXIndexKeyBuild& operator=(const TORXIndexKeyBuild&) = delete;

    // A copy of the key's values and row ID, for the row block.
    void Add(const TORXKeyValues& key, std::int32_t rowNumber);
    std::int64_t Count() const { return static_cast<std::int64_t>(keys_.size()); }

    // Sorts the keys (by key, then row ID) and inserts them; each insert
    // is one step of the progress after doneBefore steps. A stop answer
    // ends the build with False. A duplicate key raises 601 from the
    // navigator; the caller rolls the index file back.
    bool InsertAll(TORXIndexNavigator& navigator, TORXProgressSteps& progress, std::int64_t doneBefore);

private:
    struct Entry {
        std::unique_ptr<TORXContainedIndexKeyValues> Key;
        std::int32_t RowNumber = 0;
    };
    const TORXIndexDefinition& definition_;
    std::vector<Entry> keys_;
};

class TORXIndex;
class TORXIndexManager;

// The catalog index as the index file lays out its keys (orxtablemgr.cpp).
TORXIndexDefinition DefinitionOf(TORXIndex& index);

// The keys of one row block for a build: none when the block is not in use,
// one per row (a text index: one per word) otherwise.
using TORXRowKeySource = std::function<void(std::int32_t rowBlock, TORXIndexKeyBuild& build)>;

// Fills the index from the rows 1 to rowBlocks: progress over the blocks
// read, then over the keys inserted. False when a progress answer stopped it.
bool BuildIndexFromRows(TORXIndexNavigator& navigator, std::int32_t rowBlocks, const TORXRowKeySource& rowKeys,
                        TORXProgressSteps& progress);

// Puts the index file back as it was before a failed or stopped index
// operation: the definitions as they were, then the journal's open scope
// rolled back (or, with no scope or no journal, the unwritten changes
// dropped and the header re-read). With an ".Old" copy (tables without a
// journal keep one), the copy's bytes come back first.
void RollbackIndexFile(TORXIndexManager& manager, std::vector<TORXIndexDefinition> definitions, bool fromOldCopy);

}  // namespace halvo
