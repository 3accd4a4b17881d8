// The table manager's rows: identity, generated and default values, the
// three row-data writes, key lookups, row buffers, large values and
// published-updates records through zlib, and the session's row locks.
#include <algorithm>
#include <chrono>
#include <thread>

#include "orxassert.h"
#include "orxblobfile.h"
#include "orxconfig_column.h"
#include "orxconfig_index.h"
#include "orxconfig_lockable.h"
#include "orxconfig_table.h"
#include "orxdbservices.h"
#include "orxerror.h"
#include "orxstring_collate.h"
#include "orxindexbulk.h"
#include "orxindexmgr.h"
#include "orxpublishfile.h"
#include "orxrowsetnav.h"
#include "orxsessionservices.h"
#include "orxtablemgr.h"

namespace halvo {

using namespace tablefile;

namespace {

// A cached row block keeps its header fields apart until it is written;
// the bytes handed out carry them as the file will.
void SyncRowHeader(TORXTableFileBuffer& buffer) {
    auto& row = static_cast<TORXRowsetRow&>(buffer);
    std::uint8_t* bytes = buffer.Bytes().Memory();
    // Writes the least significant byte first whatever the machine's order: 258 becomes 02 01 00
    // 00. The shift works on an unsigned value so that negative numbers keep their bits.
    auto put = [bytes](std::int32_t offset, std::int32_t value) {
        for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
    };
    put(0, row.NextBlock());
    bytes[rowfile::kStatusOffset] = row.Status();
    put(rowfile::kVersionOffset, row.RowVersion());
    put(rowfile::kUpdateCounterOffset, row.UpdateCounter());
    put(rowfile::kReservedOffset, row.Reserved());
}

// Whether two indexes' keys of the same row values are the same bytes: the
// same columns at the same offsets, each of the same type, size, collation
// and direction.
bool SameKeyLayout(const TORXIndexDefinition& a, const TORXIndexDefinition& b) {
    // Comparing the column counts first keeps the loop inside both lists.
    if (a.KeyLength != b.KeyLength || a.Columns.size() != b.Columns.size()) return false;
    for (size_t i = 0; i < a.Columns.size(); ++i) {
        const TORXIndexKeyColumn& x = a.Columns[i];
        const TORXIndexKeyColumn& y = b.Columns[i];
        if (x.DataType != y.DataType || x.SubType != y.SubType || x.Length != y.Length ||
            x.StorageSize != y.StorageSize || x.Scale != y.Scale || x.Collation != y.Collation ||
            x.Descending != y.Descending || x.Offset != y.Offset)
            return false;
    }
    return true;
}

// Finds the column by identity. It throws instead of returning a marker because callers use the
// result directly as a position in the row values.
std::int32_t ColumnPosition(TORXColumns& columns, const TORXColumn* column) {
    for (std::int32_t i = 0; i < columns.Count(); ++i)
        if (columns.Item(i) == column) return i;
    throw std::logic_error("a key column outside its table");
}

}  // namespace

// ---------------------------------------------------------------------------
// Computed values

namespace {

void AssignFrom(TORXStorageEvaluator& evaluator, TORXCompiledExpr& expression, TORXRowValues& values,
                std::int32_t position) {
    // The evaluator hands back a reference, so the result is assigned before anything else is
    // evaluated.
    const TORXValue& result = evaluator.Evaluate(expression, &values);
    values.GetValue(position)->Assign(result);
}

}  // namespace

// Fills in defaults before CheckRow runs, so that the NOT NULL and CHECK tests see the completed
// row. Cache tables take no defaults.
void TORXTableManager::ComputeColumns(TORXRowValues& values) {
    if (baseTable_.CacheTable()) return;
    TORXColumns& columns = baseTable_.Columns();
    TORXSelectedColumns& defaults = columns.DefaultColumns();
    if (defaults.Count() == 0) return;
    TORXStorageEvaluator& evaluator = Evaluator();
    TContextScope context(*this);
    for (std::int32_t i = 0; i < defaults.Count(); ++i) {
        TORXColumn* column = defaults.Column(i);
        if (column == nullptr || column->DefaultExpr() == nullptr) continue;
        const std::int32_t position = ColumnPosition(columns, column);
        // A NULL given explicitly cannot be told from a column left out, so both receive the
        // default.
        if (!values.GetValue(position)->IsNull()) continue;
        AssignFrom(evaluator, *column->DefaultExpr(), values, position);
    }
}

void TORXTableManager::ComputeGenerated(TORXRowValues& values, bool all) {
    if (baseTable_.CacheTable()) return;
    TORXColumns& columns = baseTable_.Columns();
    TORXSelectedColumns& generated = columns.GeneratedColumns();
    if (generated.Count() == 0) return;
    TORXStorageEvaluator& evaluator = Evaluator();
    TContextScope context(*this);
    for (std::int32_t i = 0; i < generated.Count(); ++i) {
        TORXColumn* column = generated.Column(i);
        if (column == nullptr || column->GenerateExpr() == nullptr) continue;
        const std::int32_t position = ColumnPosition(columns, column);
        // An insert passes all and computes each generated column. An update recomputes just those
        // that call functions or whose own value is marked modified; the others keep what they
        // have.
        if (all || column->CallsFunctions() || values.RowValue(position).Modified())
            AssignFrom(evaluator, *column->GenerateExpr(), values, position);
    }
}

void TORXTableManager::AssignIdentities(TORXRowValues& values) {
    // Rows being loaded into a cache table bring their identity values with them.
    if (baseTable_.CacheTable() && baseTable_.CacheLoading()) return;
    TORXColumns& columns = baseTable_.Columns();
    TORXSelectedColumns& identities = columns.IdentityColumns();
    for (std::int32_t i = 0; i < identities.Count(); ++i) {
        TORXColumn* column = identities.Column(i);
        if (column == nullptr) continue;
        const std::int32_t position = ColumnPosition(columns, column);
        TORXValue& value = *values.GetValue(position);
        // Without IdentityByDefault a given value is always overwritten. With it a given 50 stays
        // and no number is drawn, while NULL takes the next one.
        if (!column->IdentityByDefault() || value.IsNull()) value.SetAsInteger(rows_->NextIdentityValue(position));
    }
}

// ---------------------------------------------------------------------------
// Row data

namespace {

// A row write's hold of the Transaction lock, true when a release is due.
// Inside a table bracket the row write is a nested use of the bracket's lock:
// the use count rises above 1, where a Write lock would be refused: the
// row's end does not ask for one. Nothing reaches the disk before the
// bracket ends, and its end takes Write at use count 1.
bool EnterRowWrite(TORXTableManager& manager) {
    if (manager.InTableTransaction() && manager.BaseTable().HoldsLock(ltTransaction)) {
        manager.Lock(ltTransaction);
        return true;
    }
    // The result tells the caller's TLockScope whether a release is due; the row writes then
    // assert that the lock is really held.
    return manager.AcquireTransactionLock();
}

}  // namespace

// The closing step of a row write. It clears the modified flags, which KeyColumnsChanged and
// ComputeGenerated read, so it must come after the keys and the row have been written.
void TORXTableManager::FinishRowWrite(TORXRowValues& values) {
    values.SetModified(false);
    // In a transaction or a write bracket nothing goes to disk here: the
    // flush only advances the change counters in memory, so the Write lock,
    // which guards blocks going to disk, is not asked for (under the
    // bracket's nested Transaction lock it would be refused anyway). The
    // commit or the bracket's end takes Write for the real write.
    const bool locked = !InTableTransaction() && Lock(ltWrite);
    TLockScope unlock(*this, ltWrite, locked);
    if (!HeldExclusive()) FlushFiles(ForceBufferFlush());
}

// Inserts or deletes the keys of one row in all indexes. For an insert, an ordinary index tries
// the cheapest way first: a running key load, then an append to the last leaf, then a normal
// insert.
void TORXTableManager::WriteIndexKeys(TORXRowValues& values, std::int32_t rowNumber, bool insert, bool checkedKeys) {
    const std::int32_t rowId = values.GetValue(0)->GetAsInteger();
    // Inside a table write no other session changes the index, so keys that
    // arrive in key order are appended to its last leaf.
    const bool append = insert && InTableTransaction();
    const bool load = insert && !keyLoads_.empty();
    // Numbers the row for LoadKey, which uses the number to see whether the key bytes of this row
    // have been made already.
    if (load) ++keyLoadRow_;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(indexNavigators_.size()); ++i) {
        TORXIndexNavigator& navigator = *indexNavigators_[static_cast<size_t>(i)];
        TORXIndexKeyValues& key = *keyBuffers_[static_cast<size_t>(i)];
        if (index_->IndexDefinition(i).IsTextIndex()) {
            // A text index holds one entry for each word, and the same key buffer is refilled for
            // every word.
            for (const std::string& word : TextIndexWords(values, i)) {
                key.GetValue(0)->SetAsString(word);
                key.SetKeyRowId(rowId);
                if (insert)
                    navigator.InsertKey(key, rowNumber);
                else
                    navigator.DeleteKey(key);
            }
            continue;
        }
        // False means that the index has no load, or that its load has just ended on a key out of
        // order; either way the key still has to be written below.
        if (load && LoadKey(values, i, rowId, rowNumber)) continue;
        // The check found the key after the last key just before: the append
        // takes that answer while the last leaf has not changed (a load that
        // ended may have written the index since).
        bool sortsAfterLast = false;
        if (checkedKeys && static_cast<size_t>(i) < keyChecked_.size() && keyChecked_[static_cast<size_t>(i)] != 0) {
            sortsAfterLast = !load && keyChecked_[static_cast<size_t>(i)] == 2;
            // The mark is good for one write: left standing, it would pass this row's key off as
            // the next row's.
            keyChecked_[static_cast<size_t>(i)] = 0;
            // The check left the columns in the buffer but with row ID 0, so the row ID is all
            // that has to be added.
            SetKeyRowIdOf(values, i, true);
        } else {
            BuildKey(values, i, true);
        }
        // AppendKey may decline, and then the ordinary insert places the key.
        if (append && navigator.AppendKey(key, rowNumber, sortsAfterLast)) continue;
        if (insert)
            navigator.InsertKey(key, rowNumber);
        else
            navigator.DeleteKey(key);
    }
}

// The order matters: row ID, identities, generated values and defaults are settled before CheckRow
// tests them, and nothing is written before the check passes. With keepRowID the row keeps the ID
// it brings and is not logged as a published update.
void TORXTableManager::InsertRowData(TORXRowValues& values, std::int32_t& rowNumber, bool keepRowID,
                                     std::int32_t& updateCounter, std::int32_t& rowVersion) {
    const bool transactionLock = EnterRowWrite(*this);
    TLockScope unlock(*this, ltTransaction, transactionLock);
    HALVO_ASSERT(HoldsRowWriteLock(), "table manager M3 a row write holds the Transaction lock");
    // Outside a bracket another session may have written since the last look, so the files are
    // refreshed before numbers are drawn from them.
    if (!InTableTransaction())
        for (TORXTableFileManager* f : PresentFiles()) f->RefreshIfShared();
    rowVersion = rows_->NextVersion();
    if (!keepRowID) values.SetRowId(rows_->NextRowId());
    AssignIdentities(values);
    ComputeGenerated(values, true);
    ComputeColumns(values);
    // Gives the check one mark for each index, all at 0, so that no mark of an earlier row
    // survives.
    keyChecked_.assign(keyBuffers_.size(), 0);
    CheckRow(values, 0, kCheckInsert, false);
    // Holds the target rows locked by the check until the write is over, on a normal return and on
    // an exception alike.
    TForeignKeyRelease release(*this);
    if (HasPublishFile() && !keepRowID) LogPublishedUpdate(0, values, kCheckInsert);
    // The row goes in first, because its index keys need the row number that this call settles.
    rowNavigator_->InsertRow(rowVersion, values, updateCounter, rowNumber);
    if (!rowKeysDeferred_) WriteIndexKeys(values, rowNumber, true, true);
    FinishRowWrite(values);
    // Held Exclusive, no other session can reach the row: no lock is taken.
    // Else the new row stays locked to the end of the bracket, as a deferred
    // lock whose byte lock waits until the session locks the row again.
    if (InTableTransaction() && !HeldExclusive()) {
        // Three cases: no run, so the row is noted as new; a held run, which is turned into a
        // deferred one; and a run already deferred, which needs nothing.
        const TORXRowLockRun* run = rowLocks_->Find(rowNumber);
        if (run == nullptr) newRowLocks_->Include(rowNumber);
        // A deleted row's number taken again while the row was locked by a
        // run: the new row keeps its byte locked to the next flush.
        else if (!run->Deferred) rowLocks_->Set(rowNumber, run->Owner, true, true);
    }
}

// InsertRowInBulk computes no values, checks no constraints, logs no updates and takes no locks,
// so a table that needs any of these is refused. A new per-row step in InsertRowData needs a
// matching test here.
bool TORXTableManager::CanInsertRowsInBulk() const {
    if (!rowNavigator_ || !InTableTransaction() || !HeldExclusive() || HasPublishFile()) return false;
    TORXColumns& columns = baseTable_.Columns();
    if (columns.IdentityColumns().Count() > 0 || columns.GeneratedColumns().Count() > 0 ||
        columns.DefaultColumns().Count() > 0 || columns.NotNullColumns().Count() > 0)
        return false;
    TORXConstraints& constraints = baseTable_.Constraints();
    // Hidden constraints do not stand in the way, since CheckConstraint passes over them as well.
    for (std::int32_t i = 0; i < constraints.Count(); ++i)
        if (!static_cast<TORXConstraint*>(constraints.Item(i))->Hidden()) return false;
    return true;
}

// The short form of InsertRowData for tables that CanInsertRowsInBulk accepts. The update counter
// is not handed back.
void TORXTableManager::InsertRowInBulk(TORXRowValues& values, std::int32_t& rowNumber) {
    HALVO_ASSERT(InTableTransaction() && HeldExclusive(), "bulk rows go into a table held Exclusive inside a write");
    const std::int32_t rowVersion = rows_->NextVersion();
    values.SetRowId(rows_->NextRowId());
    std::int32_t updateCounter = 0;
    rowNavigator_->InsertRow(rowVersion, values, updateCounter, rowNumber);
    if (!rowKeysDeferred_) WriteIndexKeys(values, rowNumber, true);
    // This is all that is left of FinishRowWrite here: in a bracket it asks for no Write lock, and
    // for a table held Exclusive it flushes nothing.
    values.SetModified(false);
}

void TORXTableManager::BeginKeyLoads() {
    HALVO_ASSERT(InTableTransaction() && HeldExclusive(), "key loads run in a table held Exclusive inside a write");
    // Loads still running are completed first; replacing them below would lose the keys they hold.
    FinishKeyLoads();
    keyLoads_.resize(indexNavigators_.size());
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(keyLoads_.size()); ++i) {
        const TORXIndexDefinition& definition = index_->IndexDefinition(i);
        if (definition.IsTextIndex()) continue;
        // GetRoot takes no index number, so the index has to be selected before it is asked.
        index_->SelectIndex(i);
        // A load is started just for an index that has no root block and whose key fits. The
        // others go on taking their keys one by one through WriteIndexKeys.
        if (index_->GetRoot() != 0 || !TORXIndexBulkLoad::Fits(definition, index_->GetBlockSize())) continue;
        keyLoads_[static_cast<size_t>(i)] = std::make_unique<TORXIndexBulkLoad>(*index_, i);
    }
    // How each load's key bytes are made, settled once for all rows.
    keyLoadPlans_.assign(keyLoads_.size(), {});
    keyLoadBytes_.assign(keyLoads_.size(), {});
    // Row numbers start at 1, because WriteIndexKeys counts up before the first key, so 0 here
    // means that no bytes have been made yet.
    keyLoadMade_.assign(keyLoads_.size(), 0);
    keyLoadRow_ = 0;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(keyLoads_.size()); ++i) {
        if (!keyLoads_[static_cast<size_t>(i)]) continue;
        TKeyLoadPlan& plan = keyLoadPlans_[static_cast<size_t>(i)];
        const TORXIndexDefinition& definition = index_->IndexDefinition(i);
        const std::vector<std::int32_t>& positions = keyColumns_[static_cast<size_t>(i)];
        // A key with a column the row does not give is built as BuildKey
        // builds it, on its own.
        const bool whole = static_cast<std::int32_t>(positions.size()) == definition.ColumnCount();
        plan.Source = i;
        // Kept for each index and passed to AddNext apart from the bytes, so two indexes can share
        // key bytes even if just one of them carries the row ID.
        plan.CarriesRowId = KeyCarriesRowId(i);
        // For a key of one integer column LoadKey can encode the row's value straight into the
        // bytes, without filling the key buffer.
        if (whole && TORXIndexBulkLoad::IsSingleInteger(definition)) plan.IntegerColumn = positions[0];
        // Looks for an earlier load whose key comes out as the same bytes. If indexes 0, 2 and 5
        // agree in columns and layout, 2 and 5 both get Source 0 and the key is encoded once for
        // each row.
        for (std::int32_t j = 0; j < i && whole; ++j) {
            if (!keyLoads_[static_cast<size_t>(j)] || keyColumns_[static_cast<size_t>(j)] != positions ||
                !SameKeyLayout(index_->IndexDefinition(j), definition))
                continue;
            plan.Source = keyLoadPlans_[static_cast<size_t>(j)].Source;
            break;
        }
        // Just the source has storage; the indexes that share its key read from there.
        if (plan.Source == i) keyLoadBytes_[static_cast<size_t>(i)].resize(static_cast<size_t>(definition.KeyLength));
    }
}

void TORXTableManager::FinishKeyLoads() {
    // The loads are moved out first, so that even when a Finish throws no half-ended load is left
    // for WriteIndexKeys to use.
    std::vector<std::unique_ptr<TORXIndexBulkLoad>> loads = std::move(keyLoads_);
    keyLoads_.clear();
    std::exception_ptr failure;
    for (auto& load : loads) {
        if (!load) continue;
        try {
            load->Finish();
        } catch (...) {
            // The first failure is kept and the remaining loads are still finished, so one bad
            // index does not leave the others incomplete.
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

// Returns true when the load has taken the key. On false the key is in no tree yet and the caller
// must insert it.
bool TORXTableManager::LoadKey(TORXRowValues& values, std::int32_t index, std::int32_t rowId,
                               std::int32_t rowNumber) {
    std::unique_ptr<TORXIndexBulkLoad>& load = keyLoads_[static_cast<size_t>(index)];
    if (!load) return false;
    const TKeyLoadPlan& plan = keyLoadPlans_[static_cast<size_t>(index)];
    const auto source = static_cast<size_t>(plan.Source);
    std::uint8_t* bytes = keyLoadBytes_[source].data();
    // With indexes 0 and 2 sharing source 0, index 0 makes the bytes for row 8 and sets the mark
    // to 8; index 2 then finds 8 and encodes nothing. If the load of index 0 has ended, index 2
    // fills the same storage itself.
    if (keyLoadMade_[source] != keyLoadRow_) {
        // When the direct encoding does not apply or declines, the key is built in the usual
        // buffer and encoded from there.
        if (plan.IntegerColumn < 0 || !TORXIndexBulkLoad::EncodeInteger(index_->IndexDefinition(index),
                                                                       *values.GetValue(plan.IntegerColumn), bytes)) {
            BuildKey(values, index, true);
            load->Encode(*keyBuffers_[static_cast<size_t>(index)], bytes);
        }
        keyLoadMade_[source] = keyLoadRow_;
    }
    if (load->AddNext(bytes, plan.CarriesRowId ? rowId : 0, rowNumber)) return true;
    // Out of order: the tree is made whole and the insert takes this key.
    const std::unique_ptr<TORXIndexBulkLoad> done = std::move(load);
    // The load has already been moved out of keyLoads_, so later rows go the ordinary way for this
    // index. The refused key is not in the finished tree.
    done->Finish();
    return false;
}

// The index work compares the new values with the stored row under the row navigator, so all of it
// has to be done before UpdateRow replaces that row.
void TORXTableManager::UpdateRowData(TORXRowValues& values, std::int32_t rowNumber, std::int32_t& updateCounter) {
    const bool transactionLock = EnterRowWrite(*this);
    TLockScope unlock(*this, ltTransaction, transactionLock);
    HALVO_ASSERT(HoldsRowWriteLock(), "table manager M3 a row write holds the Transaction lock");
    if (!InTableTransaction())
        for (TORXTableFileManager* f : PresentFiles()) f->RefreshIfShared();
    // The stored row, as the file has it now: its old keys are deleted.
    if (!GoToRow(rowNumber) || rowNavigator_->CurrentRow().Status() == rowfile::kStatusDeleted)
        RaiseRowDeletedError();
    ComputeGenerated(values, false);
    // Needs the navigator on the stored row, because the check asks KeyColumnsChanged and reads
    // the old key from there.
    CheckRow(values, rowNumber, kCheckUpdate, false);
    TForeignKeyRelease release(*this);
    if (HasPublishFile()) LogPublishedUpdate(rowNumber, values, kCheckUpdate);
    // A reference to the navigator's values, not a copy: it stands for the old row just as long as
    // the navigator stays on it.
    TORXRowsetRowValues& old = rowNavigator_->CurrentValues();
    const std::int32_t rowId = old.GetValue(0)->GetAsInteger();
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(indexNavigators_.size()); ++i) {
        TORXIndexNavigator& navigator = *indexNavigators_[static_cast<size_t>(i)];
        TORXIndexKeyValues& key = *keyBuffers_[static_cast<size_t>(i)];
        if (index_->IndexDefinition(i).IsTextIndex()) {
            const std::int32_t first = keyColumns_[static_cast<size_t>(i)].front();
            if (!values.RowValue(first).Modified()) continue;
            // Only the difference is written: if the words go from red, car to red, van, the entry
            // for car is deleted, the one for van is inserted and red is left alone.
            const std::vector<std::string> before = TextIndexWords(old, i);
            const std::vector<std::string> after = TextIndexWords(values, i);
            for (const std::string& word : before)
                if (std::find(after.begin(), after.end(), word) == after.end()) {
                    key.GetValue(0)->SetAsString(word);
                    key.SetKeyRowId(rowId);
                    navigator.DeleteKey(key);
                }
            for (const std::string& word : after)
                if (std::find(before.begin(), before.end(), word) == before.end()) {
                    key.GetValue(0)->SetAsString(word);
                    key.SetKeyRowId(rowId);
                    navigator.InsertKey(key, rowNumber);
                }
            continue;
        }
        // An index whose key is the same keeps its entry, since the row number and the row ID do
        // not change either.
        if (!KeyColumnsChanged(values, i)) continue;
        // Old and new key pass through the same buffer, so the old one must be deleted before the
        // second BuildKey overwrites it.
        BuildKey(old, i, true);
        navigator.DeleteKey(key);
        BuildKey(values, i, true);
        navigator.InsertKey(key, rowNumber);
    }
    rowNavigator_->UpdateRow(values, rowNumber, updateCounter);
    FinishRowWrite(values);
}

// Finds the stored row, checks that nothing refers to its keys, then removes the keys and last the
// row.
void TORXTableManager::DeleteRowData(TORXRowValues& values, std::int32_t rowNumber, std::int32_t& updateCounter) {
    const bool transactionLock = EnterRowWrite(*this);
    TLockScope unlock(*this, ltTransaction, transactionLock);
    HALVO_ASSERT(HoldsRowWriteLock(), "table manager M3 a row write holds the Transaction lock");
    if (!InTableTransaction())
        for (TORXTableFileManager* f : PresentFiles()) f->RefreshIfShared();
    // The stored row, as the file has it now: its old keys are deleted.
    if (!GoToRow(rowNumber) || rowNavigator_->CurrentRow().Status() == rowfile::kStatusDeleted)
        RaiseRowDeletedError();
    CheckRow(values, rowNumber, kCheckDelete, false);
    TForeignKeyRelease release(*this);
    if (HasPublishFile()) LogPublishedUpdate(rowNumber, values, kCheckDelete);
    // The keys of the stored row: the caller's values may differ from it.
    WriteIndexKeys(rowNavigator_->CurrentValues(), rowNumber, false);
    // The row goes after its keys, because those are read from the stored row.
    rowNavigator_->DeleteRow(values, rowNumber, updateCounter);
    FinishRowWrite(values);
}

// ---------------------------------------------------------------------------
// Key lookups

void TORXTableManager::BuildKey(TORXRowValues& values, std::int32_t index, bool withRowID) {
    // There is one buffer for each index, and each call overwrites what the last one left there;
    // code that needs a key for longer takes a copy. An index of -1 becomes a huge size_t and
    // makes at() throw.
    TORXIndexKeyValues& key = *keyBuffers_.at(static_cast<size_t>(index));
    // The mark vouches for the key that the check built; once the buffer is refilled it no longer
    // holds.
    if (static_cast<size_t>(index) < keyChecked_.size()) keyChecked_[static_cast<size_t>(index)] = 0;
    const std::vector<std::int32_t>& positions = keyColumns_[static_cast<size_t>(index)];
    const TORXIndexDefinition& definition = index_->IndexDefinition(index);
    key.SetCount(definition.ColumnCount());
    for (std::int32_t i = 0; i < definition.ColumnCount() && i < static_cast<std::int32_t>(positions.size()); ++i)
        key.GetValue(i)->Assign(*values.GetValue(positions[static_cast<size_t>(i)]));
    SetKeyRowIdOf(values, index, withRowID);
}

void TORXTableManager::SetKeyRowIdOf(TORXRowValues& values, std::int32_t index, bool withRowID) {
    // Lookups ask for no row ID and get 0, which leaves the columns alone to decide the match.
    const bool carriesRowId = withRowID && KeyCarriesRowId(index);
    keyBuffers_[static_cast<size_t>(index)]->SetKeyRowId(carriesRowId ? values.GetValue(0)->GetAsInteger() : 0);
}

bool TORXTableManager::KeyCarriesRowId(std::int32_t index) const {
    const std::int32_t type = index_->IndexDefinition(index).IndexType;
    // The unique index is among them because its all-NULL keys may repeat, and the row ID then
    // tells their entries apart. Other types get row ID 0.
    return type == indexkey::kPlainIndex || type == indexkey::kForeignKeyIndex || type == indexkey::kUniqueIndex;
}

// Looks at the key as last built. For (7, NULL) this is true while KeyIsAllNull is false; a key
// without columns gives false here and true there.
bool TORXTableManager::KeyHasNull(std::int32_t index) const {
    const TORXIndexKeyValues& key = *keyBuffers_.at(static_cast<size_t>(index));
    for (std::int32_t i = 0; i < key.GetCount(); ++i)
        if (key.GetValue(i)->IsNull()) return true;
    return false;
}

bool TORXTableManager::KeyIsAllNull(std::int32_t index) const {
    const TORXIndexKeyValues& key = *keyBuffers_.at(static_cast<size_t>(index));
    for (std::int32_t i = 0; i < key.GetCount(); ++i)
        if (!key.GetValue(i)->IsNull()) return false;
    return true;
}

// Compares the new values with the row under the row navigator, which the caller must have placed
// on the stored row.
bool TORXTableManager::KeyColumnsChanged(TORXRowValues& values, std::int32_t index) {
    const std::vector<std::int32_t>& positions = keyColumns_.at(static_cast<size_t>(index));
    const TORXIndexDefinition& definition = index_->IndexDefinition(index);
    TORXRowsetRowValues& current = rowNavigator_->CurrentValues();
    for (size_t i = 0; i < positions.size(); ++i) {
        const std::int32_t p = positions[i];
        // The flag is a quick way out, not the answer: a column that was set to the value it
        // already had is marked modified but does not change the key.
        if (!values.RowValue(p).Modified()) continue;
        // The index's own collation decides. Under one that takes Abc and ABC as equal, such an
        // edit leaves the index entry as it is.
        const std::int32_t collation =
            i < definition.Columns.size() ? definition.Columns[i].Collation : 0;
        if (values.GetValue(p)->Compare(*current.GetValue(p), 0, false, collation) != 0) return true;
    }
    return false;
}

// Leaves the index navigator on the key found, so NextRowByIndex can go on from there.
bool TORXTableManager::FindRowByKey(TORXMemoryStream* rowBlock, TORXRowValues& values, bool load,
                                    std::int32_t index) {
    BuildKey(values, index, false);
    TORXIndexNavigator& navigator = IndexNavigator(index);
    bool stop = false;
    const TORXKeyComparison found = navigator.FindKey(GetKeyBuffer(index), 0, stop, false);
    // The order alone is not enough here: the match must be exact and the navigator must not have
    // run off the end.
    if (found.Order != 0 || found.Match != TORXKeyMatch::Exact || navigator.GetEOF()) return false;
    if (load && rowBlock != nullptr) CopyRowAtKey(*rowBlock, index);
    return true;
}

bool TORXTableManager::KeyExistsElsewhere(TORXIndexKeyValues& key, std::int32_t index, std::int32_t exceptRow) {
    TORXIndexNavigator& navigator = IndexNavigator(index);
    bool stop = false;
    // The row ID is set to 0 so that the search goes by the columns, and put back afterwards
    // because the key belongs to the caller.
    const std::int32_t rowId = key.GetKeyRowId();
    key.SetKeyRowId(0);
    const TORXKeyComparison found = navigator.FindKey(key, 0, stop, false);
    key.SetKeyRowId(rowId);
    if (found.Order != 0 || navigator.GetEOF()) return false;
    // With exceptRow 0 the first match counts and the navigator stays on it, which LockKeyRow
    // relies on.
    if (exceptRow == 0 || navigator.GetCurrentRowNumber() != exceptRow) return true;
    // The excluded row's own entry came up first, so its neighbour decides. With key 5 in rows 3
    // and 9 and row 3 excluded, row 9 is found; if the next key is 6, the answer is false.
    if (!navigator.MoveNext(stop) || navigator.GetEOF()) return false;
    return navigator.CurrentKey().CompareValues(key, 0, false) == 0 && navigator.GetCurrentRowNumber() != exceptRow;
}

TORXIndexKeyValues& TORXTableManager::GetKeyBuffer(std::int32_t index) {
    return *keyBuffers_.at(static_cast<size_t>(index));
}

// Begins a scan in index order and returns false for an empty index. The place is kept in the
// index navigator, so a key lookup in the same index moves the scan as well.
bool TORXTableManager::FirstRowByIndex(TORXMemoryStream& rowBlock, std::int32_t index) {
    TORXIndexNavigator& navigator = IndexNavigator(index);
    bool stop = false;
    if (!navigator.MoveFirst(stop) || navigator.GetEOF()) return false;
    CopyRowAtKey(rowBlock, index);
    return true;
}

bool TORXTableManager::NextRowByIndex(TORXMemoryStream& rowBlock, std::int32_t index) {
    TORXIndexNavigator& navigator = IndexNavigator(index);
    bool stop = false;
    if (!navigator.MoveNext(stop) || navigator.GetEOF()) return false;
    CopyRowAtKey(rowBlock, index);
    return true;
}

void TORXTableManager::CopyRowAtKey(TORXMemoryStream& rowBlock, std::int32_t index) {
    CopyCurrentRow(rowBlock, IndexNavigator(index).GetCurrentRowNumber());
}

void TORXTableManager::CopyCurrentRow(TORXMemoryStream& rowBlock, std::int32_t rowNumber) {
    TORXBlockHandle handle(rows_->GetBlock(rowNumber, false));
    // The cached block holds its header fields apart from its bytes, so they are written into the
    // bytes before the copy.
    SyncRowHeader(*handle.Get());
    const TORXMemoryStream& bytes = handle->Bytes();
    rowBlock.SetStreamSize(bytes.Size());
    std::copy(bytes.Memory(), bytes.Memory() + bytes.Size(), rowBlock.Memory());
}

bool TORXTableManager::CopyRowBlock(std::int32_t rowNumber, TORXMemoryStream& rowBlock) {
    // Row blocks are numbered from 1. The row's status is not looked at, so the block of a deleted
    // row is copied too.
    if (rowNumber < 1 || rowNumber > rows_->GetBlockCount()) return false;
    CopyCurrentRow(rowBlock, rowNumber);
    return true;
}

// Gives the words under which a row stands in a text index, taken from the first key column. A
// NULL value gives no words and so no entries.
std::vector<std::string> TORXTableManager::TextIndexWords(TORXRowValues& values, std::int32_t index) {
    auto* catalogIndex = const_cast<TORXIndex*>(catalogIndexes_.at(static_cast<size_t>(index)));
    const std::int32_t first = keyColumns_[static_cast<size_t>(index)].front();
    const TORXValue& value = *values.GetValue(first);
    std::vector<std::string> words;
    if (value.IsNull()) return words;
    std::string text = value.GetAsString();
    if (TORXColumn* filterColumn = catalogIndex->GetFilterTypeColumn()) {
        const std::int32_t p = ColumnPosition(baseTable_.Columns(), filterColumn);
        const TORXValue& filterType = *values.GetValue(p);
        // If the row has a NULL filter type, its text is split into words unfiltered.
        if (!filterType.IsNull()) text = catalogIndex->FilterText(filterType.GetAsString(), text);
    }
    const TORXWordList list = catalogIndex->ExtractWords(text, false);
    for (std::int32_t i = 0; i < list.Count(); ++i) words.push_back(list.Word(i).Text());
    return words;
}

// Makes the key readable for error messages: the values 7 and NULL give 7,NULL.
std::string TORXTableManager::KeyText(std::int32_t index) const {
    const TORXIndexKeyValues& key = *keyBuffers_.at(static_cast<size_t>(index));
    std::string text;
    for (std::int32_t i = 0; i < key.GetCount(); ++i) {
        if (i > 0) text += ",";
        const TORXValue& v = *key.GetValue(i);
        text += v.IsNull() ? "NULL" : v.GetAsString();
    }
    return text;
}

// ---------------------------------------------------------------------------
// Row buffers

std::unique_ptr<TORXMemoryStream> TORXTableManager::NewRowBuffer() {
    auto block = std::make_unique<TORXMemoryStream>();
    block->SetStreamSize(rows_->GetBlockSize());
    // A new row starts with all bytes zero, so nothing left in memory can end up in a row.
    std::fill(block->Memory(), block->Memory() + block->Size(), std::uint8_t{0});
    return block;
}

// The block stays in use until ReleaseRowBuffer is called with the same stream, so each call here
// needs one release.
TORXMemoryStream& TORXTableManager::GetRowBuffer(std::int32_t rowNumber, bool readAhead) {
    TORXTableFileBuffer* buffer = rows_->GetBlock(rowNumber, readAhead);
    SyncRowHeader(*buffer);
    // Recorded under the address of the bytes, since that is what the caller hands back. A row
    // fetched twice has two entries and stays until both are released.
    pinnedRows_[&buffer->Bytes()].push_back(buffer);
    return buffer->Bytes();
}

void TORXTableManager::ReleaseRowBuffer(TORXMemoryStream& block) {
    auto it = pinnedRows_.find(&block);
    // A block that was not handed out by GetRowBuffer, or was released already, is ignored.
    if (it == pinnedRows_.end() || it->second.empty()) return;
    TORXTableFileBuffer* buffer = it->second.back();
    it->second.pop_back();
    // The address is forgotten with its last use, since another buffer may later have its bytes
    // there.
    if (it->second.empty()) pinnedRows_.erase(it);
    rows_->ReleaseBuffer(buffer);
}

// Puts the row navigator on the row. CurrentValues, and with it KeyColumnsChanged and the old key
// of the checks, speaks of the row reached here.
bool TORXTableManager::GoToRow(std::int32_t rowNumber) {
    bool stop = false;
    return rowNavigator_->SetToRowNumber(rowNumber, stop);
}

// ---------------------------------------------------------------------------
// Large values and published updates

void TORXTableManager::Decompress(TORXMemoryStream& source, TORXMemoryStream& target) {
    // table manager M6: the stored bytes bound the output (deflate gives at
    // most 1,032 bytes for each stored byte), and so does the table's limit;
    // the output grows in steps as it inflates, never sized from a stored
    // number. Bytes that do not inflate within that are a damaged file.
    constexpr std::int64_t kDeflateMostRatio = 1032;
    // Which working stream the bytes came in tells which file they belong to, and so which one is
    // named as damaged.
    TORXTableFileManager* file = &source == blobStream_.get() ? static_cast<TORXTableFileManager*>(blob_.get())
                                                              : static_cast<TORXTableFileManager*>(publish_.get());
    // A stored value of 100 bytes may grow to 103,200 bytes, or to the table's limit if that is
    // lower. The product is taken in 64 bits, so a large value cannot overflow it.
    const std::int64_t allowed = std::min<std::int64_t>(decompressionLimit_, source.Size() * kDeflateMostRatio);
    source.Seek(0, 0);
    target.EmptyStream();
    try {
        compressor_.DecompressStream(source, target, allowed);
    } catch (const EORXException& e) {
        // Whatever was inflated before the failure is dropped, so the caller is not left with part
        // of a value.
        target.EmptyStream();
        // Just error 1201 is turned into a report of a damaged file; any other error goes on as it
        // came.
        if (e.ErrorCode() != 1201 || file == nullptr) throw;
        file->RaiseCorrupt(FormatEngineMessage("The stored compressed value of %s bytes does not inflate within %s bytes in the file %s (%s)",
                                               {std::to_string(source.Size()), std::to_string(allowed),
                                                file->FullPath(), e.ErrorMessage()}));
    }
    // Rewound so that the caller reads the value from its start.
    target.Seek(0, 0);
}

void TORXTableManager::ReadBlob(std::int32_t rowVersion, std::int32_t firstBlock, TORXMemoryStream& target,
                                bool compressed) {
    if (!blob_) return;
    // table manager M4: the Read lock left by RefreshIfChanged ends with this read.
    TReadEnd end(*this, blobStream_.get());
    // An uncompressed value goes straight to the target; a compressed one passes through
    // blobStream_, by which Decompress also knows the file.
    if (!compressed) {
        blob_->ReadValue(rowVersion, firstBlock, target);
        return;
    }
    blob_->ReadValue(rowVersion, firstBlock, *blobStream_);
    // A value without bytes is not a compressed stream, so it gives an empty target and is not
    // inflated.
    if (blobStream_->Size() == 0) {
        target.EmptyStream();
        return;
    }
    Decompress(*blobStream_, target);
}

void TORXTableManager::ReadBlob(std::int32_t firstBlock, TORXMemoryStream& target, bool compressed) {
    if (!blob_) return;
    // The value of whatever row owns the chain now.
    std::int32_t version = 0;
    // A block number outside the file, or a block that cannot be had, leaves the version at 0, and
    // the read below goes on with that.
    if (firstBlock >= 1 && firstBlock <= blob_->GetBlockCount()) {
        bool restart = false;
        TORXBlockHandle handle(blob_->ReadBlobBlock(firstBlock, false, restart, 0));
        if (handle) version = static_cast<TORXBlobBlock*>(handle.Get())->RowVersion();
    }
    ReadBlob(version, firstBlock, target, compressed);
}

void TORXTableManager::WriteBlob(std::int32_t rowVersion, std::int32_t& firstBlock, std::int32_t& length,
                                 std::int32_t compressionLevel, TORXMemoryStream& source) {
    // An empty value writes nothing and leaves firstBlock and length as the caller set them.
    if (!blob_ || source.Size() == 0) return;
    if (compressionLevel < 1) {
        source.Seek(0, 0);
        blob_->WriteValue(rowVersion, firstBlock, source);
        length = source.Size();
        return;
    }
    // Empties the shared stream on each way out, exceptions included, so one large value does not
    // keep its memory or show up in the next write.
    struct Empty {
        TORXMemoryStream& s;
        ~Empty() { s.EmptyStream(); }
    } empty{*blobStream_};
    blobStream_->EmptyStream();
    source.Seek(0, 0);
    compressor_.CompressStream(source, *blobStream_, compressionLevel);
    blobStream_->Seek(0, 0);
    blob_->WriteValue(rowVersion, firstBlock, *blobStream_);
    // The length handed back is the stored, compressed size, taken before the stream is emptied on
    // return.
    length = blobStream_->Size();
}

void TORXTableManager::ReadPublishedUpdate(std::int32_t& blockNumber, TORXMemoryStream& target, bool compressed) {
    if (!publish_) return;
    TReadEnd end(*this, publishCompressionStream_.get());
    if (!compressed) {
        publish_->ReadRecord(blockNumber, target);
        return;
    }
    publish_->ReadRecord(blockNumber, *publishCompressionStream_);
    // WritePublishedUpdate stores an empty record uncompressed at any level, so a record of no
    // bytes must not be inflated.
    if (publishCompressionStream_->Size() == 0) {
        target.EmptyStream();
        return;
    }
    Decompress(*publishCompressionStream_, target);
}

void TORXTableManager::WritePublishedUpdate(TORXMemoryStream& record, std::int32_t compressionLevel) {
    if (!publish_) return;
    // Unlike WriteBlob, this still appends an empty record, though without compressing it.
    if (compressionLevel < 1 || record.Size() == 0) {
        record.Seek(0, 0);
        publish_->AppendRecord(record);
        return;
    }
    struct Empty {
        TORXMemoryStream& s;
        ~Empty() { s.EmptyStream(); }
    } empty{*publishCompressionStream_};
    publishCompressionStream_->EmptyStream();
    record.Seek(0, 0);
    compressor_.CompressStream(record, *publishCompressionStream_, compressionLevel);
    publishCompressionStream_->Seek(0, 0);
    publish_->AppendRecord(*publishCompressionStream_);
}

// ---------------------------------------------------------------------------
// Row locks

bool TORXTableManager::TryLockRow(TORXHandleObject* owner, std::int32_t rowNumber, bool changed) {
    // A row inserted in this bracket takes its byte lock now, as a changed
    // row: released again it is kept as deferred.
    if (InTableTransaction() && newRowLocks_->IsSet(rowNumber)) {
        // If the byte is refused the row stays listed as new; it changes lists only once the lock
        // has been gained.
        if (!LockRowByte(rowNumber)) return false;
        newRowLocks_->Exclude(rowNumber);
        rowLocks_->Set(rowNumber, owner, true, false);
        return true;
    }
    if (InTableTransaction()) {
        const TORXRowLockRun* run = rowLocks_->Find(rowNumber);
        if (run != nullptr && run->Deferred) {
            // A deferred row still has its byte locked, so it just becomes held again. Once
            // changed it stays changed, or the next release would free the byte before the bracket
            // ends.
            rowLocks_->Set(rowNumber, owner, changed || run->Changed, false);
            return true;
        }
    }
    if (!LockRowByte(rowNumber)) return false;
    rowLocks_->Set(rowNumber, owner, changed, false);
    return true;
}

// The first try comes at once and the wait comes between tries: 3 retries make 4 tries and 3
// waits. Negative settings count as 0.
bool TORXTableManager::LockRowByte(std::int32_t rowNumber) {
    TORXSessionServices& session = Database().Session();
    const std::int32_t retries = std::max(0, session.RecordLockRetryCount());
    const std::int32_t wait = std::max(0, session.RecordLockWaitTime());
    for (std::int32_t attempt = 0;; ++attempt) {
        if (rows_->LockRow(rowNumber)) return true;
        if (attempt >= retries) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
}

bool TORXTableManager::UnlockRowBytes(std::int32_t first, std::int32_t last) {
    // Rows 4 to 6 go as one call for 3 rows. If that is refused they are tried singly, so that one
    // bad row does not keep the others locked.
    if (rows_->UnlockRows(first, last - first + 1)) return true;
    bool ok = true;
    for (std::int32_t row = first; row <= last; ++row)
        if (!rows_->UnlockRow(row)) ok = false;
    return ok;
}

// Gives up a held row lock. Returns false for a row without a lock, for one already deferred, and
// when the file refuses to unlock it.
bool TORXTableManager::ReleaseRowLock(std::int32_t rowNumber) {
    const TORXRowLockRun* run = rowLocks_->Find(rowNumber);
    if (run == nullptr || run->Deferred) return false;
    // Other sessions must not reach a row changed in the bracket before the bracket ends, so its
    // byte stays locked and the run is merely marked deferred until UnlockAllRows.
    if (InTableTransaction() && run->Changed) {
        rowLocks_->Set(rowNumber, run->Owner, true, true);
        return true;
    }
    // The run is removed only after the byte has been freed, so a refusal leaves the record in
    // step with the file.
    if (!rows_->UnlockRow(rowNumber)) return false;
    rowLocks_->Remove(rowNumber);
    return true;
}

bool TORXTableManager::IsRowLocked(std::int32_t rowNumber, bool includingDeferred) const {
    const TORXRowLockRun* run = rowLocks_->Find(rowNumber);
    if (run != nullptr && !run->Deferred) return true;
    // Deferred locks and newly inserted rows count just inside a bracket, and just when the caller
    // asks for them.
    return includingDeferred && InTableTransaction() && (run != nullptr || newRowLocks_->IsSet(rowNumber));
}

// Notes that rows read from now on are read under the bracket's lock, so no other session can
// change them and LockRow need not check them again.
bool TORXTableManager::BeginRowsReadInBracket() {
    rowsReadInBracket_ = InTableTransaction() && !baseTable_.ReadOnly() &&
                         (HeldExclusive() || baseTable_.HoldsLock(ltTransaction));
    return rowsReadInBracket_;
}

bool TORXTableManager::RowsReadUnderTransactionLock() const {
    // The lock state is asked again, because the flag alone may outlast the bracket in which it
    // was set.
    return rowsReadInBracket_ && InTableTransaction() && (HeldExclusive() || baseTable_.HoldsLock(ltTransaction));
}

bool TORXTableManager::RowIsLive(std::int32_t rowNumber) {
    RefreshIfChanged(false);
    // Ends the read that RefreshIfChanged began, on each way out.
    TReadEnd end(*this);
    bool stop = false;
    if (rowNumber < 1 || rowNumber > rows_->GetBlockCount() || !rowNavigator_->SetToRowNumber(rowNumber, stop))
        return false;
    const TORXRowsetRow& row = rowNavigator_->CurrentRow();
    return row.BlockNumber() == rowNumber && row.Status() != rowfile::kStatusDeleted;
}

// Locks many rows ahead of a statement with as few calls as possible and returns how many it took.
// Rows passed over here are locked later by LockRow.
std::int64_t TORXTableManager::LockRowRuns(TORXHandleObject* owner, const TORXSparseBitmap& rows) {
    if (HeldExclusive() || !InTableTransaction()) return 0;
    // Rows inserted in the bracket (no byte lock yet) and rows this manager
    // locks already go the row-by-row way.
    auto free = [&](std::int32_t row) { return !newRowLocks_->IsSet(row) && !rowLocks_->IsLocked(row); };
    std::int64_t taken = 0;
    auto take = [&](std::int32_t first, std::int32_t last) {
        // The run is recorded as locked ahead, which is how ReleaseRowRuns finds it and why
        // LockRow lets another owner take over a row.
        rowLocks_->AddRun(first, last, owner, true, false, true);
        taken += last - first + 1;
    };
    try {
        const std::int32_t size = rows.Size();
        for (std::int32_t n = 0; rows.FindNext(n);) {
            std::int32_t end = n;
            // For rows 3, 4, 5 and 9 the first clear row after 3 is 6, so the run ends at 5. If no
            // clear row follows, it ends at the size of the map.
            const std::int32_t last = std::min(rows.FindNextClear(end) ? end - 1 : size, size);
            // Splits the run at rows that are not free: 3 to 8 with row 5 locked already becomes 3
            // to 4 and 6 to 8.
            for (std::int32_t first = n; first <= last;) {
                if (!free(first)) {
                    ++first;
                    continue;
                }
                std::int32_t stop = first;
                while (stop < last && free(stop + 1)) ++stop;
                if (rows_->LockRows(first, stop - first + 1)) {
                    take(first, stop);
                } else {
                    // Refused as a whole: row by row, to find the row held.
                    // A deleted row is not changed: its lock is not needed.
                    for (std::int32_t row = first; row <= stop; ++row) {
                        if (LockRowByte(row)) take(row, row);
                        else if (RowIsLive(row)) RaiseRowLockError();
                    }
                }
                first = stop + 1;
            }
            // FindNext goes on after n, so the next run is sought behind this one.
            n = last;
        }
    } catch (...) {
        try {
            // Gives back the owner's rows locked ahead, so a failed statement does not hold them.
            // An error here must not hide the one that is rethrown.
            ReleaseRowRuns(owner);
        } catch (...) {
        }
        throw;
    }
    return taken;
}

bool TORXTableManager::ReleaseRowRuns(TORXHandleObject* owner) {
    // The ranges are copied first because RemoveRange changes the runs that the loop would be
    // walking.
    std::vector<std::pair<std::int32_t, std::int32_t>> ahead;
    // A row that another holder took over has a different owner, and a row already released after
    // a change is deferred; both stay locked.
    for (const TORXRowLockRun& run : rowLocks_->Runs())
        if (run.Ahead && !run.Deferred && run.Owner == owner) ahead.emplace_back(run.First, run.Last);
    bool ok = true;
    for (const auto& [first, last] : ahead) {
        if (!HeldExclusive() && !UnlockRowBytes(first, last)) ok = false;
        // The record is dropped even if the unlock was refused; the false result is what tells the
        // caller.
        rowLocks_->RemoveRange(first, last);
    }
    return ok;
}

// Returns 0 for a row that is still current, 1 for one that is gone and 3 for one that was changed
// since the caller read it.
std::int32_t TORXTableManager::CheckRowState(std::int32_t rowNumber, std::int32_t rowVersion, bool noTest,
                                             bool forceTest, std::int32_t updateCounter) {
    RefreshIfChanged(false);
    TReadEnd end(*this);
    bool stop = false;
    bool positioned = false;
    if (rowNumber >= 1 && rowNumber <= rows_->GetBlockCount()) positioned = rowNavigator_->SetToRowNumber(rowNumber, stop);
    if (!positioned) return 1;
    TORXRowsetRow& row = rowNavigator_->CurrentRow();
    // Each insert draws a new row version, so a row number used again after a delete shows a
    // different version and counts as gone.
    if (row.BlockNumber() != rowNumber || row.Status() == rowfile::kStatusDeleted || row.RowVersion() != rowVersion)
        return 1;
    // noTest wins over everything; without it the counter is compared when the session detects
    // changes or the caller forces the test.
    if (!noTest && (forceTest || Database().Session().RecordChangeDetection()) && row.UpdateCounter() != updateCounter)
        return 3;
    return 0;
}

void TORXTableManager::CheckRowCurrent(std::int32_t rowNumber, std::int32_t rowVersion, std::int32_t updateCounter,
                                       bool noTest, bool forceTest) {
    const std::int32_t state = CheckRowState(rowNumber, rowVersion, noTest, forceTest, updateCounter);
    if (state == 1) RaiseRowDeletedError();
    if (state == 3) RaiseRowModifiedError();
}

// Returns false when this owner already holds the row, so nothing new was locked, and true
// otherwise. A refused lock or a row that is no longer current raises an error.
bool TORXTableManager::LockRow(TORXHandleObject* owner, std::int32_t rowNumber, std::int32_t rowVersion,
                               std::int32_t updateCounter, bool noTest, bool forceTest, bool changed) {
    // A table held Exclusive takes no row locks.
    if (HeldExclusive()) return true;
    if (const TORXRowLockRun* run = rowLocks_->Find(rowNumber); run != nullptr && !run->Deferred) {
        if (run->Owner == owner) return false;
        // Another owner in this same session holds the row for its own use, and it is not taken
        // away from it.
        if (!run->Ahead) RaiseRowLockError();
        // A row a statement of this session locked ahead: the other holder
        // (a trigger's or a cascade's write) takes it over.
        rowLocks_->Set(rowNumber, owner, changed || run->Changed, false);
    } else if (!TryLockRow(owner, rowNumber, changed)) {
        RaiseRowLockError();
    }
    // A row read in this bracket under its Transaction lock is current.
    if (RowsReadUnderTransactionLock()) return true;
    // The row is checked after it is locked: before that, another session could still change or
    // delete it between the check and the lock.
    const std::int32_t state = CheckRowState(rowNumber, rowVersion, noTest, forceTest, updateCounter);
    if (state != 0) {
        // The lock is released before the error is raised, since the caller will not know that it
        // was ever gained.
        ReleaseRowLock(rowNumber);
        if (state == 1) RaiseRowDeletedError();
        RaiseRowModifiedError();
    }
    return true;
}

// For a row that has left the caller's view: its lock is given back first, then the error is
// raised. A table held Exclusive has no row lock to give back.
void TORXTableManager::CheckRowVisible(std::int32_t rowNumber, std::int32_t visibleRowNumber) {
    if (rowNumber == visibleRowNumber) return;
    if (!HeldExclusive()) ReleaseRowLock(rowNumber);
    RaiseRowNotVisibleError();
}

void TORXTableManager::UnlockRow(std::int32_t rowNumber) {
    if (HeldExclusive()) return;
    if (!ReleaseRowLock(rowNumber)) RaiseRowUnlockError();
}

// At the end of a bracket or transaction this drops the locks that ReleaseRowLock deferred; called
// inside one it leaves the held locks in place.
void TORXTableManager::UnlockAllRows() {
    if (!rowLocks_) return;
    // table manager M5: every lock is released, a run of consecutive rows
    // by one call; the first refusal is raised afterwards. Inside a bracket
    // or transaction the held locks stay and the deferred ones go.
    const bool keepHeld = InTableTransaction();
    bool failed = false;
    // A table held Exclusive has no row bytes to unlock here, so just the records are cleared.
    if (!HeldExclusive())
        for (const TORXRowLockRun& run : rowLocks_->Runs())
            if ((!keepHeld || run.Deferred) && !UnlockRowBytes(run.First, run.Last)) failed = true;
    // The rows inserted in the bracket hold no byte lock of their own.
    newRowLocks_->Clear();
    // Comes after the loop, which walks these runs. They are removed even where an unlock was
    // refused, so the session does not go on counting rows it has given up.
    rowLocks_->RemoveRuns(keepHeld);
    HALVO_ASSERT(rowLocks_->DeferredCount() == 0 && (keepHeld || rowLocks_->HeldCount() == 0),
                 "table manager M5 every row lock is released");
    if (failed) RaiseRowUnlockError();
}

}  // namespace halvo
