// Index builds and the table manager's index operations: creating,
// emptying, building, restoring and dropping one index of the index file.
#include "orxtablemaint_index.h"

#include <algorithm>

#include "orxindexmgr.h"
#include "orxtablejournal.h"

namespace halvo {

// Maps the work done onto the phase's percent range. For 50 to 100 with a total of 200, 50 steps
// done give 50 + 50 * 50 / 200 = 62. An empty phase reports its end value at once.
bool TORXProgressSteps::Step(std::int64_t done) {
    const std::int32_t span = to_ - from_;
    const std::int32_t percent =
        from_ + (total_ <= 0 ? span : static_cast<std::int32_t>(std::min<std::int64_t>(done, total_) * span / total_));
    // An unchanged percentage is not reported again and counts as permission to go on.
    if (percent == last_) return true;
    last_ = percent;
    return report_(percent);
}

TORXIndexKeyBuild::TORXIndexKeyBuild(const TORXIndexDefinition& definition) : definition_(definition) {}

TORXIndexKeyBuild::~TORXIndexKeyBuild() = default;

// Stores a copy of the key, so the caller may reuse its key buffer for the next row.
void TORXIndexKeyBuild::Add(const TORXKeyValues& key, std::int32_t rowNumber) {
    Entry e;
    e.Key = std::make_unique<TORXContainedIndexKeyValues>(definition_);
    e.Key->AssignValues(key);
    e.Key->SetKeyRowId(key.GetKeyRowId());
    e.RowNumber = rowNumber;
    keys_.push_back(std::move(e));
}

// Sorts the collected keys and inserts them in order. On a false return part of the keys are
// already in the index, and the build cannot be run again because inserted entries have given up
// their keys.
bool TORXIndexKeyBuild::InsertAll(TORXIndexNavigator& navigator, TORXProgressSteps& progress,
                                  std::int64_t doneBefore) {
    const bool primary = definition_.IsPrimaryKey();
    std::stable_sort(keys_.begin(), keys_.end(), [primary](const Entry& a, const Entry& b) {
        const int c = a.Key->CompareValues(*b.Key, 0, false);
        if (c != 0) return c < 0;
        // Equal keys of a non-primary index are ordered by row id: key 5 of row 2 goes before key
        // 5 of row 9.
        return !primary && a.Key->GetKeyRowId() < b.Key->GetKeyRowId();
    });
    std::int64_t done = doneBefore;
    for (Entry& e : keys_) {
        if (!progress.Step(done)) return false;
        navigator.InsertKey(*e.Key, e.RowNumber);
        // Freed as soon as it is inserted, so memory shrinks while the index grows.
        e.Key.reset();
        ++done;
    }
    keys_.clear();
    return progress.Step(done);
}

bool BuildIndexFromRows(TORXIndexNavigator& navigator, std::int32_t rowBlocks, const TORXRowKeySource& rowKeys,
                        TORXProgressSteps& progress) {
    TORXIndexKeyBuild build(navigator.Manager().IndexDefinition(navigator.Index()));
    // Reading the rows is the first half, inserting the keys the second.
    progress.SetPhase(0, 50, rowBlocks);
    for (std::int32_t block = 1; block <= rowBlocks; ++block) {
        // Counts finished blocks: before block 101 of 200 the progress is 100 * 50 / 200 = 25.
        if (!progress.Step(block - 1)) return false;
        rowKeys(block, build);
    }
    progress.SetPhase(50, 100, build.Count());
    return build.InsertAll(navigator, progress, 0);
}

void RollbackIndexFile(TORXIndexManager& manager, std::vector<TORXIndexDefinition> definitions, bool fromOldCopy) {
    manager.SetIndexes(std::move(definitions));
    TORXTableJournal* journal = manager.Owner().Journal();
    // When the journal's rollback covers the files, only the old copy is left to delete.
    if (journal && journal->RollbackScope()) {
        if (fromOldCopy) manager.DeleteOldCopy();
        return;
    }
    // Cached pages must go before the old file is put back, and the header is read after it.
    manager.DropBuffers(false);
    if (fromOldCopy) {
        manager.RestoreOldCopy(false);
        manager.DeleteOldCopy();
    }
    if (manager.IsOpen()) manager.ReadHeader(false);
}

}  // namespace halvo
