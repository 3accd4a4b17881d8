// Index builds: the keys of one index gathered from the rows in their page
// form, sorted by the index's own key comparison (in runs merged at the end
// when they pass a memory limit), then loaded into the empty index bottom-up
// (TORXIndexBulkLoad: full pages written once, left to right). An index that
// already holds keys takes them through TORXIndexNavigator::InsertKey, one
// descent each, in key order.
//
// Either way the tree answers as one built by inserting the rows one by one:
// the same keys in the same order under the same page and tree rules.
//
// Ownership: the build owns its buffer of keys and its temporary file; the
// navigator and its index manager are borrowed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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

// The keys of one index gathered for a build: each key written once, in
// its page form, into a flat buffer of records (key, row ID, row number).
// When the buffer would pass its memory limit its records are sorted and
// written to a run in an unnamed temporary file; the runs and the last
// buffer are merged in key order at the end. Memory stays within the limit
// (plus a read buffer per run while merging) whatever the row count.
class TORXIndexKeyBuild {
public:
    static constexpr std::int64_t kDefaultMemoryLimit = std::int64_t{64} << 20;

    // spillFolder: where runs go (the system's temporary folder when empty);
    // sealRuns: runs are written encrypted (the keys of an encrypted table).
    explicit TORXIndexKeyBuild(const TORXIndexDefinition& definition, std::string spillFolder = {},
                               std::int64_t memoryLimit = kDefaultMemoryLimit, bool sealRuns = false);
    ~TORXIndexKeyBuild();
    TORXIndexKeyBuild(const TORXIndexKeyBuild&) = delete;
    TORXIndexKeyBuild& operator=(const TORXIndexKeyBuild&) = delete;

    // The key's values and row ID, for the row block.
    void Add(const TORXKeyValues& key, std::int32_t rowNumber);
    std::int64_t Count() const { return count_; }
    // Runs written to the temporary file so far.
    std::int32_t RunCount() const { return static_cast<std::int32_t>(runs_.size()); }

    // Loads the keys in key order (then row ID) into the navigator's index,
    // each one step of the progress after doneBefore steps: bottom-up when
    // the index is empty, else one insert each. A stop answer ends the build
    // with False. A duplicate key raises 601; the caller rolls the index
    // file back.
    bool LoadAll(TORXIndexNavigator& navigator, TORXProgressSteps& progress, std::int64_t doneBefore);
    // The same, always one insert per key.
    bool InsertAll(TORXIndexNavigator& navigator, TORXProgressSteps& progress, std::int64_t doneBefore);

private:
    struct Run {
        std::int64_t Offset = 0;
        std::int64_t Count = 0;
    };
    class SpillFile;
    std::int32_t RecordSize() const { return definition_.KeyLength + 8; }
    // A record in a run: whole cipher blocks.
    std::int32_t SlotSize() const { return (RecordSize() + 7) / 8 * 8; }
    // The buffer's records in key order (indexes into the buffer).
    void SortBuffer();
    void WriteRun();
    // Hands every record in key order to visit; False when visit did.
    bool VisitInOrder(const std::function<bool(const std::uint8_t*)>& visit);

    const TORXIndexDefinition& definition_;
    TORXIndexKeyBytes order_;
    std::string spillFolder_;
    std::int64_t memoryLimit_;
    bool sealRuns_;
    std::vector<std::uint8_t> records_;
    std::vector<std::uint32_t> sorted_;
    std::int64_t buffered_ = 0;
    std::int64_t count_ = 0;
    std::vector<Run> runs_;
    std::unique_ptr<SpillFile> spill_;
};

class TORXIndex;
class TORXIndexManager;

// The catalog index as the index file lays out its keys (orxtablemgr.cpp).
TORXIndexDefinition DefinitionOf(TORXIndex& index);

// The keys of one row block for a build: none when the block is not in use,
// one per row (a text index: one per word) otherwise.
using TORXRowKeySource = std::function<void(std::int32_t rowBlock, TORXIndexKeyBuild& build)>;

// Fills the index from the rows 1 to rowBlocks: progress over the blocks
// read, then over the keys loaded. False when a progress answer stopped it.
bool BuildIndexFromRows(TORXIndexNavigator& navigator, std::int32_t rowBlocks, const TORXRowKeySource& rowKeys,
                        TORXProgressSteps& progress,
                        std::int64_t memoryLimit = TORXIndexKeyBuild::kDefaultMemoryLimit);

// Puts the index file back as it was before a failed or stopped index
// operation: the definitions as they were, then the journal's open scope
// rolled back (or, with no scope or no journal, the unwritten changes
// dropped and the header re-read). With an ".Old" copy (tables without a
// journal keep one), the copy's bytes come back first.
void RollbackIndexFile(TORXIndexManager& manager, std::vector<TORXIndexDefinition> definitions, bool fromOldCopy);

}  // namespace halvo
