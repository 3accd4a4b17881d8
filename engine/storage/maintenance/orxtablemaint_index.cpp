// Index builds and the table manager's index operations: creating,
// emptying, building, restoring and dropping one index of the index file.
#include "orxtablemaint_index.h"

#include <algorithm>

#include "orxconfig_catalog.h"
#include "orxconfig_index.h"
#include "orxconfig_lockable.h"
#include "orxconfig_table.h"
#include "orxindexmgr.h"
#include "orxrowsetfile.h"
#include "orxrowsetnav.h"
#include "orxtablejournal.h"
#include "orxtablemgr.h"

namespace halvo {

bool TORXProgressSteps::Step(std::int64_t done) {
    const std::int32_t span = to_ - from_;
    const std::int32_t percent =
        from_ + (total_ <= 0 ? span : static_cast<std::int32_t>(std::min<std::int64_t>(done, total_) * span / total_));
    if (percent == last_) return true;
    last_ = percent;
    return report_(percent);
}

TORXIndexKeyBuild::TORXIndexKeyBuild(const TORXIndexDefinition& definition) : definition_(definition) {}

TORXIndexKeyBuild::~TORXIndexKeyBuild() = default;

void TORXIndexKeyBuild::Add(const TORXKeyValues& key, std::int32_t rowNumber) {
    Entry e;
    e.Key = std::make_unique<TORXContainedIndexKeyValues>(definition_);
    e.Key->AssignValues(key);
    e.Key->SetKeyRowId(key.GetKeyRowId());
    e.RowNumber = rowNumber;
    keys_.push_back(std::move(e));
}

bool TORXIndexKeyBuild::InsertAll(TORXIndexNavigator& navigator, TORXProgressSteps& progress,
                                  std::int64_t doneBefore) {
    const bool primary = definition_.IsPrimaryKey();
    std::stable_sort(keys_.begin(), keys_.end(), [primary](const Entry& a, const Entry& b) {
        const int c = a.Key->CompareValues(*b.Key, 0, false);
        if (c != 0) return c < 0;
        return !primary && a.Key->GetKeyRowId() < b.Key->GetKeyRowId();
    });
    std::int64_t done = doneBefore;
    for (Entry& e : keys_) {
        if (!progress.Step(done)) return false;
        navigator.InsertKey(*e.Key, e.RowNumber);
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
        if (!progress.Step(block - 1)) return false;
        rowKeys(block, build);
    }
    progress.SetPhase(50, 100, build.Count());
    return build.InsertAll(navigator, progress, 0);
}

void RollbackIndexFile(TORXIndexManager& manager, std::vector<TORXIndexDefinition> definitions, bool fromOldCopy) {
    manager.SetIndexes(std::move(definitions));
    TORXTableJournal* journal = manager.Owner().Journal();
    if (journal && journal->ScopeOpen()) {
        journal->RollbackScope();
        if (fromOldCopy) manager.DeleteOldCopy();
        return;
    }
    manager.DropBuffers(false);
    if (fromOldCopy) {
        manager.RestoreOldCopy(false);
        manager.DeleteOldCopy();
    }
    if (manager.IsOpen()) manager.ReadHeader(false);
}

// ---------------------------------------------------------------------------
// The table manager's index operations

void TORXTableManager::SaveIndexState() {
    indexState_ = {};
    for (std::int32_t i = 0; i < index_->IndexCount(); ++i) indexState_.Definitions.push_back(index_->IndexDefinition(i));
    indexState_.CatalogIndexes = catalogIndexes_;
    indexState_.KeyColumns = keyColumns_;
    // A table without a journal restores from an ".Old" copy.
    if (!journal_ && index_->IsOpen()) {
        index_->SaveOldCopy(false);
        indexState_.OldCopy = true;
    }
}

void TORXTableManager::EndIndexOperation() {
    if (indexState_.OldCopy) index_->DeleteOldCopy();
    indexState_.OldCopy = false;
}

void TORXTableManager::RebuildIndexNavigators() {
    indexNavigators_.clear();
    keyBuffers_.clear();
    for (std::int32_t i = 0; i < index_->IndexCount(); ++i) {
        indexNavigators_.push_back(std::make_unique<TORXIndexNavigator>(*index_, i));
        keyBuffers_.push_back(std::make_unique<TORXContainedIndexKeyValues>(index_->IndexDefinition(i)));
    }
}

void TORXTableManager::RestoreIndexFile() {
    indexNavigators_.clear();
    keyBuffers_.clear();
    catalogIndexes_ = indexState_.CatalogIndexes;
    keyColumns_ = indexState_.KeyColumns;
    RollbackIndexFile(*index_, indexState_.Definitions, indexState_.OldCopy);
    indexState_.OldCopy = false;
    RebuildIndexNavigators();
    // The other files' caches may hold pages of the rolled-back scope.
    for (TORXTableFileManager* f : PresentFiles()) {
        if (f == index_.get() || !f->IsOpen()) continue;
        f->DropBuffers(false);
        f->ReadHeader(false);
    }
}

namespace {

// Runs an index operation; any error restores the index file first.
template <typename F>
auto Restoring(TORXTableManager& manager, F&& operation) {
    try {
        return operation();
    } catch (...) {
        try {
            manager.RestoreIndexFile();
        } catch (...) {
            // The journal keeps the scope for the next open.
        }
        throw;
    }
}

}  // namespace

bool TORXTableManager::BuildIndexKeys(std::int32_t index, bool stoppable, TORXTableManager* rowSource) {
    TORXIndexNavigator& navigator = *indexNavigators_.at(static_cast<size_t>(index));
    TORXIndexKeyValues& key = *keyBuffers_.at(static_cast<size_t>(index));
    const bool text = index_->IndexDefinition(index).IsTextIndex();
    TORXProgressSteps progress(0, [&](std::int32_t percent) { return UpdateProgress(percent) || !stoppable; });
    const auto addKeys = [&](TORXRowValues& values, std::int32_t block, TORXIndexKeyBuild& build) {
        if (!text) {
            BuildKey(values, index, true);
            build.Add(key, block);
            return;
        }
        const std::int32_t rowId = values.GetValue(0)->GetAsInteger();
        for (const std::string& word : TextIndexWords(values, index)) {
            key.SetCount(1);
            key.GetValue(0)->SetAsString(word);
            key.SetKeyRowId(rowId);
            build.Add(key, block);
        }
    };
    if (rowSource == nullptr || rowSource == this) {
        const TORXRowKeySource keys = [&](std::int32_t block, TORXIndexKeyBuild& build) {
            if (GoToRow(block)) addKeys(rowNavigator_->CurrentValues(), block, build);
        };
        return BuildIndexFromRows(navigator, rows_->GetBlockCount(), keys, progress);
    }
    // Another table's rows of the same stored form (an ALTER that kept the
    // rows as they are).
    TORXRowsetManager& rows = *rowSource->rows_;
    TORXRowsetRowValues values(rows, rowSource->baseTable_.Columns());
    const TORXRowKeySource keys = [&](std::int32_t block, TORXIndexKeyBuild& build) {
        TORXBlockHandle handle(rows.GetBlock(block, true));
        auto* row = static_cast<TORXRowsetRow*>(handle.Get());
        if (row->Status() != rowfile::kStatusInUse) return;
        values.BindRow(row);
        try {
            addKeys(values, block, build);
        } catch (...) {
            values.BindRow(nullptr);
            throw;
        }
        values.BindRow(nullptr);
    };
    return BuildIndexFromRows(navigator, rows.GetBlockCount(), keys, progress);
}

void TORXTableManager::RecreateIndexFile() {
    struct Unlocker {
        TORXTableManager& m;
        std::uint8_t type;
        bool held;
        ~Unlocker() {
            if (held) try {
                    m.Unlock(type);
                } catch (...) {
                }
        }
    };
    Unlocker transaction{*this, ltTransaction, Lock(ltTransaction)};
    Unlocker write{*this, ltWrite, Lock(ltWrite)};
    for (TORXTableFileManager* f : PresentFiles())
        if (f != index_.get()) f->Open();
    if (index_->FileExists()) {
        // Another session made it meanwhile.
        index_->Open();
        return;
    }
    index_->OpenOrCreate();
    try {
        // The rebuild is one scope in which the new file counts as absent:
        // until it commits, a crash leaves no half-built index file.
        if (journal_) journal_->RecordCreation(*index_);
        for (std::int32_t i = 0; i < index_->IndexCount(); ++i) BuildIndexKeys(i, false);
        FlushFiles(true);
    } catch (...) {
        try {
            if (journal_ && journal_->ScopeOpen()) journal_->RollbackScope();
        } catch (...) {
        }
        for (TORXTableFileManager* f : PresentFiles()) f->Close();
        throw;
    }
}

bool TORXTableManager::CreateIndex(std::int32_t index, bool skipBuild) {
    auto* catalogIndex = static_cast<TORXIndex*>(baseTable_.Indexes().Item(index));
    SaveIndexState();
    return Restoring(*this, [&] {
        std::vector<TORXIndexDefinition> definitions = indexState_.Definitions;
        definitions.insert(definitions.begin() + index, DefinitionOf(*catalogIndex));
        std::vector<std::int32_t> positions;
        for (std::int32_t c = 0; c < catalogIndex->Columns().Count(); ++c) {
            TORXColumn* column = static_cast<TORXIndexColumn*>(catalogIndex->Columns().Item(c))->GetColumn();
            for (std::int32_t p = 0; p < baseTable_.Columns().Count(); ++p)
                if (baseTable_.Columns().Item(p) == column) positions.push_back(p);
        }
        indexNavigators_.clear();
        keyBuffers_.clear();
        index_->SetIndexes(std::move(definitions));
        catalogIndexes_.insert(catalogIndexes_.begin() + index, catalogIndex);
        keyColumns_.insert(keyColumns_.begin() + index, std::move(positions));
        RebuildIndexNavigators();
        index_->AddIndex(index, false);
        if (!skipBuild && !BuildIndexKeys(index, true)) {
            RestoreIndexFile();
            return false;
        }
        MarkHeadersDirty();
        return true;
    });
}

bool TORXTableManager::EmptyIndex(std::int32_t index) {
    SaveIndexState();
    return Restoring(*this, [&] {
        if (!index_->EmptyIndex(index, false)) {
            RestoreIndexFile();
            return false;
        }
        MarkHeadersDirty();
        EndIndexOperation();
        return true;
    });
}

bool TORXTableManager::BuildIndex(std::int32_t index) {
    SaveIndexState();
    return Restoring(*this, [&] {
        BuildIndexKeys(index, false);
        MarkHeadersDirty();
        EndIndexOperation();
        return true;
    });
}

bool TORXTableManager::DeleteIndex(std::int32_t index, bool keepCopy) {
    // Without a journal the copy is what a failure restores from.
    SaveIndexState();
    if (!keepCopy && indexState_.OldCopy) {
        index_->DeleteOldCopy();
        indexState_.OldCopy = false;
    }
    return Restoring(*this, [&] {
        indexNavigators_.clear();
        keyBuffers_.clear();
        if (!index_->DropIndex(index, false)) {
            RestoreIndexFile();
            return false;
        }
        catalogIndexes_.erase(catalogIndexes_.begin() + index);
        keyColumns_.erase(keyColumns_.begin() + index);
        RebuildIndexNavigators();
        MarkHeadersDirty();
        EndIndexOperation();
        return true;
    });
}

}  // namespace halvo
