// The passes of ALTER TABLE on the table manager: the full copy into the
// working copy, the in-place rewrite block by block, the re-check of NOT
// NULL and CHECK on the stored rows, the index and key-constraint passes,
// identity restarts, the structure checksum and the byte copy of the index
// file.
//
// The passes only read the source table; what they write goes into the
// working copy, whose files the caller swaps in (ReplaceFiles) or drops.
#include <algorithm>
#include <vector>

#include "orxconfig_alter.h"
#include "orxconfig_catalog.h"
#include "orxconfig_constraint.h"
#include "orxconfig_column.h"
#include "orxconfig_index.h"
#include "orxconfig_table.h"
#include "orxerror.h"
#include "orxindexmgr.h"
#include "orxrowsetfile.h"
#include "orxrowsetnav.h"
#include "orxsessionservices.h"
#include "orxstring_collate.h"
#include "orxtablemaint.h"
#include "orxtablemaint_index.h"
#include "orxtablemaint_table.h"
#include "orxtablemgr.h"

namespace halvo {

namespace {

// Event kinds given to WriteLogEvent. In these passes kInformation goes with a value set to NULL
// while the row goes on, kError with a row failure that is thrown again and ends the pass.
constexpr std::int32_t kInformation = 0;
constexpr std::int32_t kError = 2;
// Filled with the row's key text first and the error message second. CheckAllRows takes the same
// text as its errorFormat and fills it in that order, so both places must stay.
constexpr const char* kAlterFailed = "The alteration could not complete due to an error with the row %s (%s)";
// The largest chunk the index file copy moves at once.
constexpr std::int64_t kCopyChunk = 65'536;

// The 64-bit step keeps step * 100 from overflowing. The result is cut, not rounded: 1 of 3 gives
// 33. With no steps at all it answers 100 and avoids the division by zero.
std::int32_t Percent(std::int64_t step, std::int64_t steps) {
    return steps > 0 ? static_cast<std::int32_t>(step * 100 / steps) : 100;
}

// Constraints are matched between two definitions by ID, not by position or name. Null is a normal
// answer: AlterConstraints reads it as "dropped" when looking in the new definition and as "added"
// when looking in the old one.
TORXConstraint* ConstraintWithId(TORXConstraints& constraints, std::int32_t id) {
    for (std::int32_t i = 0; i < constraints.Count(); ++i) {
        auto* c = static_cast<TORXConstraint*>(constraints.Item(i));
        if (c->ID() == id) return c;
    }
    return nullptr;
}

// Foreign keys are named apart because IsKey does not cover them; AlterConstraints relies on that
// split to fill keys before foreign keys. Hidden constraints and check constraints never pass.
bool IsKeyConstraint(const TORXConstraint& c) {
    return !c.Hidden() && (c.IsKey() || c.ConstraintType() == ctForeignKey);
}

// A key constraint whose enforcing index must be filled again: other key
// columns, or a foreign key with another target.
bool KeyChanged(const TORXConstraint& now, const TORXConstraint& before) {
    // Key columns present on one side only count as a change; absent on both sides they count as
    // equal.
    const TORXConstraintColumns* a = now.KeyColumns();
    const TORXConstraintColumns* b = before.KeyColumns();
    if ((a == nullptr) != (b == nullptr) || (a != nullptr && !a->SameColumnIDs(*b))) return true;
    // The target is compared only for a foreign key. The same columns pointing at another table or
    // another key still need every row looked up again.
    return now.ConstraintType() == ctForeignKey &&
           (now.TargetTableID() != before.TargetTableID() || now.TargetConstraintID() != before.TargetConstraintID());
}

// Unbinds row values from their block on every path.
struct TUnbind {
    // Declared after the block handle in the loops that use it, so it is destroyed first: the
    // values let go of the row before the handle gives up the block.
    TORXRowsetRowValues& values;
    ~TUnbind() { values.BindRow(nullptr); }
};

}  // namespace

// Names a row in log messages. BuildKey fills the key buffer of the first primary-key index and
// KeyText reads it back, so the call overwrites whatever key was waiting in that buffer.
std::string TORXTableManager::RowKeyText(TORXRowValues& values) {
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(catalogIndexes_.size()); ++i) {
        if (!catalogIndexes_[static_cast<size_t>(i)]->IsPrimaryKey() &&
            catalogIndexes_[static_cast<size_t>(i)]->IndexType() != itPrimaryKey)
            continue;
        BuildKey(values, i, false);
        return KeyText(i);
    }
    // Without a primary key the first column's value stands for the row.
    return values.GetValue(0)->GetAsString();
}

// Fills the new row shape from the old one, driven by the target's columns. With source positions
// 2, -1, 0 the first target column takes source value 2, the second stays NULL and the third takes
// source value 0.
void TORXTableManager::MapAlterRow(TORXRowValues& source, TORXTableManager& workingCopy, TORXRowValues& target) {
    TORXColumns& columns = workingCopy.baseTable_.Columns();
    // The callers reuse one scratch row for all rows; without this a column that has no source
    // would keep the value of the row before.
    target.SetAllNull();
    for (std::int32_t i = 0; i < columns.Count() && i < target.GetCount(); ++i) {
        const std::int32_t from = columns.Column(i)->AlterSourcePosition();
        // A negative position means the column has no counterpart in the old row.
        if (from < 0 || from >= source.GetCount()) continue;
        try {
            target.GetValue(i)->Assign(*source.GetValue(from));
        } catch (const EORXException& e) {
            // A value the new type cannot hold becomes NULL; the row goes on.
            target.GetValue(i)->SetNull(true);
            SessionServices().WriteLogEvent(
                kInformation, 0,
                FormatEngineMessage("The value for the %s column has been set to NULL for the row %s due to an error (%s)",
                                    {columns.Column(i)->Name(), RowKeyText(source), e.ErrorMessage()}),
                0);
        }
    }
}

// The full copy: each row is mapped into a scratch row and inserted as a new row of the working
// copy. In contrast to AlterRows, blocks are not paired one to one. The first failing row is
// logged and its error ends the pass; a stop answer returns false before the header states are
// taken over.
bool TORXTableManager::CopyRowsForAlter(TORXTableManager& workingCopy) {
    TORXRowsetManager& to = *workingCopy.rows_;
    // Declared before the values bound to it, so the row outlives them.
    std::unique_ptr<TORXRowsetRow> scratch(to.NewRow());
    TORXRowsetRowValues target(to, workingCopy.baseTable_.Columns());
    target.BindRow(scratch.get());
    const std::int32_t blocks = rows_->GetBlockCount();
    for (std::int32_t block = 1; block <= blocks; ++block) {
        // A block without a current row is passed over but still counts for the progress.
        if (GoToRow(block)) {
            TORXRowsetRowValues& source = rowNavigator_->CurrentValues();
            MapAlterRow(source, workingCopy, target);
            try {
                std::int32_t rowNumber = 0, updateCounter = 0, version = 0;
                workingCopy.InsertRowData(target, rowNumber, true, updateCounter, version);
            } catch (const EORXException& e) {
                SessionServices().WriteLogEvent(kError, 0, FormatEngineMessage(kAlterFailed, {RowKeyText(source), e.ErrorMessage()}),
                                                e.ErrorCode());
                throw;
            }
        }
        // Block times 100 no longer fits 32 bits from block 21,474,837 on, hence the 64-bit
        // product.
        if (!UpdateProgress(static_cast<std::int32_t>(static_cast<std::int64_t>(block) * 100 / blocks))) return false;
    }
    if (!FinishRowCopy(workingCopy)) return false;
    // Done after the inserts, so that the source's states are what the copy's headers end with.
    workingCopy.CopyHeaderStates(*this);
    workingCopy.MarkHeadersDirty();
    return true;
}

// The common end of CopyRowsForAlter and AlterRows, run once every row is in the copy, so that a
// foreign-key check of the rows can meet all of them.
bool TORXTableManager::FinishRowCopy(TORXTableManager& workingCopy) {
    TTableMaintenance source(*this);
    TTableMaintenance copy(workingCopy);
    if (copy.NeedsForeignKeyPass()) {
        if (!tablemaint::CheckAllRows(copy, kCheckInsert, "Checking constraints", kAlterFailed)) return false;
        // Cleared only when the whole pass succeeded; after a stop answer or an error the check
        // still counts as deferred.
        workingCopy.baseTable_.ForeignKeyCheckDeferred = false;
    }
    return tablemaint::CopyPublishedUpdates(source, copy);
}

// The in-place rewrite: block n of the source becomes block n of the working copy, deleted blocks
// included. Row numbers therefore stay the same, and the row pointers in a byte copy of the index
// file still fit.
bool TORXTableManager::AlterRows(TORXTableManager& workingCopy) {
    TORXRowsetManager& to = *workingCopy.rows_;
    TORXColumns& columns = workingCopy.baseTable_.Columns();
    std::unique_ptr<TORXRowsetRow> scratch(to.NewRow());
    TORXRowsetRowValues target(to, columns);
    target.BindRow(scratch.get());
    // A row is mapped, completed and checked in the scratch row behind target; written is bound to
    // the real block only when that row is complete.
    TORXRowsetRowValues written(to, columns);
    TORXRowsetRowValues source(*rows_, baseTable_.Columns());
    struct Unbind {
        TORXRowsetRowValues& a;
        TORXRowsetRowValues& b;
        ~Unbind() {
            a.BindRow(nullptr);
            b.BindRow(nullptr);
        }
    } unbind{source, written};
    SessionServices().SetStatus("Altering rows");
    const std::int32_t blocks = rows_->GetBlockCount();
    for (std::int32_t block = 1; block <= blocks; ++block) {
        TORXBlockHandle from(rows_->GetBlock(block, true));
        auto* old = static_cast<TORXRowsetRow*>(from.Get());
        // The working copy's file is new: its blocks come in the same order.
        TORXBlockHandle into(to.AllocateBlock());
        auto* row = static_cast<TORXRowsetRow*>(into.Get());
        // Index entries and free-list links hold block numbers, so a shifted block would make them
        // point at other rows. The check stops the rewrite at the first difference.
        if (row->BlockNumber() != block)
            to.RaiseCorrupt(FormatEngineMessage("The rewritten row %s took the block %s",
                                                {std::to_string(block), std::to_string(row->BlockNumber())}));
        // A block keeps its state: a deleted one its free-list link, every
        // one its version and update counter.
        row->SetStatus(old->Status());
        row->SetRowVersion(old->RowVersion());
        row->SetUpdateCounter(old->UpdateCounter());
        // The link can be taken as it is only because both files number their blocks alike.
        row->SetNextBlock(old->NextBlock());
        // A block not in use gets its state fields only; no row values are mapped, checked or
        // written for it.
        if (old->Status() == rowfile::kStatusInUse) {
            source.BindRow(old);
            MapAlterRow(source, workingCopy, target);
            try {
                // Identities, generated values and computed columns are filled in before CheckRow
                // and the check constraints, so that these judge the values that will be stored.
                workingCopy.AssignIdentities(target);
                to.RaiseIdentityMaxima(target);
                workingCopy.ComputeGenerated(target, true);
                workingCopy.ComputeColumns(target);
                workingCopy.CheckRow(target, block, kCheckInsert, true);
                workingCopy.EvaluateCheckConstraints(workingCopy.baseTable_, target);
                // References are cleared before StoreBlobs, so that none left in the scratch row
                // reaches the new block. The large values are then stored under the version the
                // block keeps.
                target.ClearBlobReferences();
                target.StoreBlobs(old->RowVersion());
            } catch (const EORXException& e) {
                SessionServices().WriteLogEvent(kError, 0, FormatEngineMessage(kAlterFailed, {RowKeyText(source), e.ErrorMessage()}),
                                                e.ErrorCode());
                throw;
            }
            written.BindRow(row);
            written.AssignValues(target);
            written.BindRow(nullptr);
            source.BindRow(nullptr);
        }
        // Blocks not in use are marked too, since their state and free-list link must also reach
        // the new file.
        row->MarkDirty();
        if (!UpdateProgress(static_cast<std::int32_t>(static_cast<std::int64_t>(block) * 100 / blocks))) return false;
    }
    if (!FinishRowCopy(workingCopy)) return false;
    // The counters, the row count and the free list are the source's.
    to.CopyHeaderState(*rows_);
    // Every block was allocated here, deleted ones as well. With 10 blocks of which 3 are deleted,
    // the copy must still end with the source's 7 rows and a free list that starts at the same
    // deleted block.
    to.SetRowCount(rows_->RowCount());
    to.SetFreeListHead(rows_->FreeListHead());
    workingCopy.MarkHeadersDirty();
    return true;
}

// Checks rows in their stored form against the new definition. Values are taken by column
// position, so the definition's columns must stand in the same order as the values of the row.
void TORXTableManager::CheckNotNullColumns(TORXBaseTable& definition, TORXRowValues& values) {
    TORXColumns& columns = definition.Columns();
    TORXSelectedColumns& notNull = columns.NotNullColumns();
    for (std::int32_t i = 0; i < notNull.Count(); ++i) {
        TORXColumn* column = notNull.Column(i);
        if (column == nullptr) continue;
        // The list of NOT NULL columns gives no position, so it is found by comparing column
        // pointers. Columns beyond the row's values are not looked at.
        for (std::int32_t p = 0; p < columns.Count() && p < values.GetCount(); ++p)
            if (columns.Item(p) == column && values.GetValue(p)->IsNull()) RaiseNotNullError(*column);
    }
}

// Runs every visible check constraint of the definition, not just the changed ones. A failure
// leaves by exception, so later constraints are not evaluated for that row.
void TORXTableManager::EvaluateCheckConstraints(TORXBaseTable& definition, TORXRowValues& values) {
    TORXConstraints& constraints = definition.Constraints();
    for (std::int32_t i = 0; i < constraints.Count(); ++i) {
        auto* constraint = static_cast<TORXConstraint*>(constraints.Item(i));
        if (constraint->ConstraintType() == ctCheck && !constraint->Hidden()) CheckCheckConstraint(*constraint, values);
    }
}

// Only reads: no row is rewritten and no header is marked. The first failing row is logged and its
// error goes on; false means a stop answer.
bool TORXTableManager::AlterCheckConstraints(TORXBaseTable& newDefinition) {
    SessionServices().SetStatus("Altering check constraints");
    // A check constraint added (0x10000) or changed (0x20000): the rows are
    // checked against the check constraints.
    constexpr std::int32_t kCheckConstraintAdded = 0x10000;
    // Decides on the check constraints alone; the NOT NULL test below runs on every row in use
    // either way.
    const bool checks = (newDefinition.AlterActions() & (kCheckConstraintAdded | aaCheckConstraintRows)) != 0;
    // The rows still have the stored layout, so they are read with the old columns while the rules
    // come from newDefinition.
    TORXRowsetRowValues values(*rows_, baseTable_.Columns());
    const std::int32_t blocks = rows_->GetBlockCount();
    for (std::int32_t block = 1; block <= blocks; ++block) {
        {
            TORXBlockHandle handle(rows_->GetBlock(block, true));
            auto* row = static_cast<TORXRowsetRow*>(handle.Get());
            if (row->Status() == rowfile::kStatusInUse) {
                values.BindRow(row);
                TUnbind unbind{values};
                try {
                    CheckNotNullColumns(newDefinition, values);
                    if (checks) EvaluateCheckConstraints(newDefinition, values);
                } catch (const EORXException& e) {
                    SessionServices().WriteLogEvent(
                        kError, 0, FormatEngineMessage(kAlterFailed, {RowKeyText(values), e.ErrorMessage()}),
                        e.ErrorCode());
                    throw;
                }
            }
        }
        // Reported outside the inner scope, when the block's handle is already released.
        if (!UpdateProgress(Percent(block, blocks))) return false;
    }
    return true;
}

TORXTableManager& TORXTableManager::AlterRowSource(TORXTableManager& workingCopy) {
    // Rewritten in place (or copied): the working copy's rows; else the
    // source's rows, whose stored form the copy keeps.
    return workingCopy.rows_->GetBlockCount() > 0 || rows_->GetBlockCount() == 0 ? workingCopy : *this;
}

// Tells whether the old index file can be taken over byte for byte: equal page size and the same
// index IDs at the same positions, because index numbers address both files. Key columns are not
// compared; changed indexes are refilled by the callers.
bool TORXTableManager::IndexesAlignedWith(TORXTableManager& workingCopy) const {
    const auto& mine = catalogIndexes_;
    const auto& theirs = workingCopy.catalogIndexes_;
    if (mine.size() != theirs.size() || index_->GetBlockSize() != workingCopy.index_->GetBlockSize()) return false;
    for (size_t i = 0; i < mine.size(); ++i)
        if (mine[i]->ID() != theirs[i]->ID()) return false;
    return true;
}

// Runs on the working copy, while the rows come from rowSource, which may be the source table.
bool TORXTableManager::RebuildAlteredIndex(TORXTableManager& rowSource, std::int32_t index) {
    const TORXIndex& catalogIndex = *catalogIndexes_.at(static_cast<size_t>(index));
    SessionServices().SetStatus(
        FormatEngineMessage("Altering %s %s", {catalogIndex.GetTypeName(), catalogIndex.Name()}));
    // After a byte copy the index still holds its old keys and must be emptied before the build. A
    // root of 0 has no pages to empty.
    if (index_->RecordOf(index).Root != 0 && !index_->EmptyIndex(index, false)) return false;
    return BuildIndexKeys(index, true, &rowSource);
}

// Either builds every index from the rows, or copies the file and rebuilds only the marked ones.
// Any stop answer returns false before the header state is taken over.
bool TORXTableManager::AlterIndexes(TORXTableManager& workingCopy, bool rebuildAll, bool rebuildChanged) {
    TORXIndexManager& to = *workingCopy.index_;
    TORXTableManager& rowSource = AlterRowSource(workingCopy);
    if (rebuildAll || !IndexesAlignedWith(workingCopy)) {
        // Every index from the rows (a changed page size or index list
        // leaves nothing of the old file to keep).
        for (std::int32_t i = 0; i < to.IndexCount(); ++i)
            if (!workingCopy.RebuildAlteredIndex(rowSource, i)) return false;
    } else {
        CopyIndexFile(workingCopy);
        if (rebuildChanged) {
            for (std::int32_t i = 0; i < to.IndexCount(); ++i) {
                const TORXIndex& index = *workingCopy.catalogIndexes_[static_cast<size_t>(i)];
                // Indexes of other types keep their copied pages here; those behind key
                // constraints are the work of AlterConstraints.
                if ((index.IndexType() != itPlain && index.IndexType() != itText) || !index.NeedsRebuild()) continue;
                if (!workingCopy.RebuildAlteredIndex(rowSource, i)) return false;
            }
        }
    }
    to.CopyHeaderState(*index_);
    workingCopy.MarkHeadersDirty();
    return true;
}

// Empties the enforcing index and fills it from rowSource's rows, checking each row on the way. It
// runs on the working copy, so the index and the constraint are the copy's.
bool TORXTableManager::FillConstraintIndex(TORXTableManager& rowSource, TORXConstraint& constraint,
                                           const char* statusFormat) {
    const std::int32_t k = IndexNumberOf(constraint.GetEnforcingIndex());
    // No enforcing index in this table's list means nothing to fill.
    if (k < 0) return true;
    SessionServices().SetStatus(
        FormatEngineMessage(statusFormat, {constraint.GetConstraintTypeName(), constraint.Name()}));
    // Old keys left in place would make each row of a primary or unique key collide with its own
    // earlier entry.
    if (index_->RecordOf(k).Root != 0 && !index_->EmptyIndex(k, false)) return false;
    TORXRowsetManager& rows = *rowSource.rows_;
    TORXRowsetRowValues values(rows, rowSource.baseTable_.Columns());
    TORXIndexNavigator& navigator = IndexNavigator(k);
    const std::int32_t blocks = rows.GetBlockCount();
    if (constraint.ConstraintType() == ctForeignKey) {
        // A foreign key's check looks up its target's key, never the keys
        // of its own index: each row is checked in file order as below, and
        // the index is built from the gathered keys, sorted, bottom-up.
        TORXProgressSteps progress(0, [&](std::int32_t percent) { return UpdateProgress(percent); });
        // The lambda refers to values, rows and constraint of this call, so it may be used only
        // until BuildIndexFromRows returns.
        const TORXRowKeySource keys = [&](std::int32_t block, TORXIndexKeyBuild& build) {
            TORXBlockHandle handle(rows.GetBlock(block, true));
            auto* row = static_cast<TORXRowsetRow*>(handle.Get());
            if (row->Status() != rowfile::kStatusInUse) return;
            values.BindRow(row);
            TUnbind unbind{values};
            try {
                {
                    TForeignKeyRelease release(*this);
                    CheckForeignKey(constraint, values, true, kCheckInsert);
                }
                BuildKey(values, k, true);
                // The block number is the row pointer stored with the key.
                build.Add(GetKeyBuffer(k), block);
            } catch (const EORXException& e) {
                SessionServices().WriteLogEvent(
                    kError, 0, FormatEngineMessage(kAlterFailed, {RowKeyText(values), e.ErrorMessage()}), e.ErrorCode());
                throw;
            }
        };
        return BuildIndexFromRows(navigator, blocks, keys, progress);
    }
    // For primary and unique keys the index grows along with the checks. If rows 3 and 7 share a
    // key, row 3 finds nothing and its key goes in; row 7 then meets that key and raises. Checking
    // all rows first and inserting later would miss such pairs.
    for (std::int32_t block = 1; block <= blocks; ++block) {
        {
            TORXBlockHandle handle(rows.GetBlock(block, true));
            auto* row = static_cast<TORXRowsetRow*>(handle.Get());
            if (row->Status() == rowfile::kStatusInUse) {
                values.BindRow(row);
                TUnbind unbind{values};
                try {
                    // The row checked as an insert of it, against the keys
                    // filled so far, then its key.
                    if (constraint.ConstraintType() == ctForeignKey) {
                        TForeignKeyRelease release(*this);
                        CheckForeignKey(constraint, values, true, kCheckInsert);
                    } else {
                        CheckKeyConstraint(constraint, values, block, kCheckInsert);
                    }
                    BuildKey(values, k, true);
                    navigator.InsertKey(GetKeyBuffer(k), block);
                } catch (const EORXException& e) {
                    SessionServices().WriteLogEvent(
                        kError, 0, FormatEngineMessage(kAlterFailed, {RowKeyText(values), e.ErrorMessage()}),
                        e.ErrorCode());
                    throw;
                }
            }
        }
        if (!UpdateProgress(Percent(block, blocks))) return false;
    }
    return true;
}

// Brings the key constraints of the copy in line with the new definition. indexFileDone tells that
// the copy's index file is already in place; copying it again would undo the rebuilds made there.
bool TORXTableManager::AlterConstraints(TORXTableManager& workingCopy, bool indexFileDone) {
    TORXIndexManager& to = *workingCopy.index_;
    TORXTableManager& rowSource = AlterRowSource(workingCopy);
    TORXConstraints& before = baseTable_.Constraints();
    TORXConstraints& now = workingCopy.baseTable_.Constraints();
    // A constraint dropped: its index is gone from the copy's index list.
    for (std::int32_t i = 0; i < before.Count(); ++i) {
        auto* c = static_cast<TORXConstraint*>(before.Item(i));
        if (IsKeyConstraint(*c) && ConstraintWithId(now, c->ID()) == nullptr)
            SessionServices().SetStatus(FormatEngineMessage("Dropping %s %s", {c->GetConstraintTypeName(), c->Name()}));
    }
    // With the same index list the copied file keeps every other index;
    // else every index is filled from the rows.
    const bool keepFile = IndexesAlignedWith(workingCopy);
    if (keepFile && !indexFileDone) CopyIndexFile(workingCopy);
    // One mark per index: its keys are already right. With a kept file all start as true and only
    // new or changed constraints are refilled; otherwise all start as false and every index gets
    // filled below.
    std::vector<bool> filled(static_cast<size_t>(to.IndexCount()), keepFile);
    // Primary and unique keys first: a foreign key of the table to itself
    // looks its target up in them.
    for (const bool keys : {true, false}) {
        for (std::int32_t i = 0; i < now.Count(); ++i) {
            auto* c = static_cast<TORXConstraint*>(now.Item(i));
            if (!IsKeyConstraint(*c) || c->IsKey() != keys) continue;
            const TORXConstraint* old = ConstraintWithId(before, c->ID());
            const std::int32_t k = workingCopy.IndexNumberOf(c->GetEnforcingIndex());
            // A constraint is skipped only when it existed before, is unchanged and its index is
            // filled or absent. An unchanged one is still refilled when the old index file could
            // not be kept.
            if (old != nullptr && !KeyChanged(*c, *old) && (k < 0 || filled[static_cast<size_t>(k)])) continue;
            const char* status = old == nullptr ? "Adding %s %s" : "Altering %s %s";
            if (!workingCopy.FillConstraintIndex(rowSource, *c, status)) return false;
            if (k >= 0) filled[static_cast<size_t>(k)] = true;
        }
    }
    // Picks up the indexes no constraint has filled, such as plain and text ones. With a kept file
    // every mark is already true and the loop does nothing.
    for (std::int32_t i = 0; i < to.IndexCount(); ++i)
        if (!filled[static_cast<size_t>(i)] && !workingCopy.RebuildAlteredIndex(rowSource, i)) return false;
    to.CopyHeaderState(*index_);
    workingCopy.MarkHeadersDirty();
    return true;
}

// Works on the table's own row file header and leaves the rows alone. Column positions in the new
// definition must match those of the open file, since i addresses both.
bool TORXTableManager::RestartIdentities(TORXBaseTable& newDefinition) {
    TORXColumns& columns = newDefinition.Columns();
    for (std::int32_t i = 0; i < columns.Count() && i < rows_->ColumnCount(); ++i) {
        TORXColumn* column = columns.Column(i);
        if (column->Identity() && column->RestartIdentity()) rows_->SetIdentityValue(i, column->IdentitySeed());
    }
    MarkHeadersDirty();
    return true;
}

// Only sets the checksum and marks the headers; it reaches the disk with the next flush of the
// files.
bool TORXTableManager::StoreStructureChecksum(std::uint32_t checksum) {
    for (TORXTableFileManager* f : PresentFiles())
        if (f->IsOpen()) f->SetTargetChecksum(checksum);
    MarkHeadersDirty();
    return true;
}

void TORXTableManager::CopyIndexFile(TORXTableManager& workingCopy) {
    TORXIndexManager& from = *index_;
    TORXIndexManager& to = *workingCopy.index_;
    // The bytes on disk: nothing of the source may wait in its cache.
    FlushFiles(true);
    const std::int64_t size = from.Stream()->GetSize();
    // The buffer is never larger than needed and never empty: 200,000 bytes use a chunk of 65,536,
    // 10,000 bytes one of 10,000, and an empty file one of 1.
    std::vector<std::uint8_t> chunk(static_cast<size_t>(std::min<std::int64_t>(kCopyChunk, std::max<std::int64_t>(size, 1))));
    // Pages cached for the copy belong to the contents about to be replaced.
    to.DropBuffers(false);
    TORXFileStream& target = *to.Stream();
    {
        TORXFileSectionGuard guard(target);
        // Cut to nothing first, so that a longer old file leaves no tail behind the copied bytes.
        target.SetSize(0);
        target.Seek(0, 0);
        // A file of 150,000 bytes moves as 65,536, 65,536 and 18,928. The source is read by
        // offset, the target is written on from its start, so done must grow by exactly what was
        // written.
        for (std::int64_t done = 0; done < size;) {
            const std::int64_t want = std::min<std::int64_t>(kCopyChunk, size - done);
            if (from.ReadRaw(done, chunk.data(), want) != want) from.RaiseCorrupt("Error reading header from disk");
            if (target.WriteFromBuffer(chunk.data(), static_cast<std::int32_t>(want)) != want)
                to.RaiseCorrupt("Error flushing header to disk");
            done += want;
            if (!UpdateProgress(static_cast<std::int32_t>(done * 100 / size))) break;
        }
        target.FlushFile();
    }
    // The manager still holds the header of the replaced file. The index records, such as the
    // roots that the rebuilds test, must come from the copied one.
    to.ReadHeader(false);
    // The copy goes on under the working copy's own checksum.
    to.SetHeaderDirty();
}

}  // namespace halvo
