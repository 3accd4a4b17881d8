// OPTIMIZE TABLE's copy into the working copy, the row checks of whole
// tables, and EMPTY TABLE.
//
// OPTIMIZE only reads the source table: it walks one index and copies every
// row it reaches into the working copy, whose files the caller swaps in
// afterwards (or drops). The copy's rows go in without their keys; each of
// its indexes is then built from the rows in one sorted, bottom-up load. A damaged index could drop rows or reach one twice,
// so every copied row is marked in a set: a repeat, a deleted row, or a
// total unlike the row count raises 601 naming the index before any swap.
//
// EMPTY takes the table's Transaction and Write locks first, reads the
// headers again (another session may have written since this one looked),
// checks the rows, then resets every file and flushes: one journal scope
// whose commit record carries the cuts, so a crash leaves all rows or none.
#include <string>
#include <unordered_set>

#include "orxblobfile.h"
#include "orxerror.h"
#include "orxindexmgr.h"
#include "orxpublishfile.h"
#include "orxrowsetfile.h"
#include "orxsessionservices.h"
#include "orxstring_collate.h"
#include "orxtablefile.h"
#include "orxtablemaint.h"
#include "orxtablemaint_internal.h"

namespace halvo::tablemaint {

namespace {

using namespace detail;

constexpr std::int32_t kOptimizeRequest = 125;
constexpr std::int32_t kCheckInsertKind = 0;
constexpr std::int32_t kCheckDeleteKind = 2;

void LogOptimize(TORXMaintainedTable& table, const char* templ) { LogPassLine(table, templ, kOptimizeRequest); }

// Releases the locks a pass took, in reverse order, on every path.
class TableLocks {
public:
    explicit TableLocks(TORXTableFilesOwner& owner) : owner_(owner) {
        transaction_ = owner_.AcquireTransactionLock();
        try {
            write_ = owner_.AcquireWriteLock();
        } catch (...) {
            if (transaction_) owner_.ReleaseTransactionLock();
            throw;
        }
    }
    ~TableLocks() {
        if (write_) owner_.ReleaseWriteLock();
        if (transaction_) owner_.ReleaseTransactionLock();
    }
    TableLocks(const TableLocks&) = delete;
    TableLocks& operator=(const TableLocks&) = delete;

private:
    TORXTableFilesOwner& owner_;
    bool transaction_ = false;
    bool write_ = false;
};

// Copies the rows the index reaches, each once; false on a stop answer.
bool CopyRows(TORXMaintainedTable& source, TORXMaintainedTable& copy, std::int32_t index) {
    TORXIndexManager& indexes = source.IndexFile();
    TORXRowsetManager& rows = source.RowFile();
    const std::string indexName = indexes.IndexDefinition(index).Name;
    auto corrupt = [&](const std::string& text) { indexes.RaiseCorrupt(text); };
    const std::int32_t count = rows.RowCount();
    std::unordered_set<std::int32_t> copied;
    TORXRowsetRowValues values(rows, rows.Columns());
    TORXIndexNavigator navigator(indexes, index);
    bool stop = false;
    std::int32_t previous = -1;
    for (bool found = navigator.MoveFirst(stop); found || stop; found = navigator.MoveNext(stop)) {
        // The table is held Exclusive: a restart means another writer
        // changed it anyway, and the copy cannot go on.
        if (stop)
            corrupt(FormatEngineMessage("The index %s changed while its rows were copied", {indexName}));
        const std::int32_t row = navigator.GetCurrentRowNumber();
        if (!copied.insert(row).second)
            corrupt(FormatEngineMessage("The index %s reaches the row %s twice", {indexName, Num(row)}));
        if (static_cast<std::int64_t>(copied.size()) > count)
            corrupt(FormatEngineMessage("The index %s reaches more rows than the table holds (%s)",
                                        {indexName, Num(count)}));
        // Read ahead where the index runs in physical order (a table
        // optimised before); a jump would read ahead blocks it never uses.
        TORXBlockHandle handle(rows.GetBlock(row, row == previous + 1));
        previous = row;
        auto* block = static_cast<TORXRowsetRow*>(handle.Get());
        if (block->Status() != rowfile::kStatusInUse)
            corrupt(FormatEngineMessage("The index %s reaches the deleted row %s", {indexName, Num(row)}));
        values.BindRow(block);
        try {
            copy.CopyRowKeepingId(values);
        } catch (...) {
            values.BindRow(nullptr);
            throw;
        }
        values.BindRow(nullptr);
        if (!source.FilesOwner().UpdateProgress(PercentOf(static_cast<std::int64_t>(copied.size()), count)))
            return false;
    }
    if (static_cast<std::int64_t>(copied.size()) != count)
        corrupt(FormatEngineMessage("The index %s reaches %s of the %s rows of the table",
                                    {indexName, Num(static_cast<std::int64_t>(copied.size())), Num(count)}));
    return true;
}

// The working copy's files take the source's header counters.
void CopyHeaderStates(TORXMaintainedTable& source, TORXMaintainedTable& copy) {
    copy.RowFile().CopyHeaderState(source.RowFile());
    copy.IndexFile().CopyHeaderState(source.IndexFile());
    if (copy.BlobFile() != nullptr && source.BlobFile() != nullptr)
        copy.BlobFile()->CopyHeaderState(*source.BlobFile());
    if (copy.PublishFile() != nullptr && source.PublishFile() != nullptr)
        copy.PublishFile()->CopyHeaderState(*source.PublishFile());
}

}  // namespace

bool CheckAllRows(TORXMaintainedTable& table, std::int32_t kind, const std::string& status,
                  const std::string& errorFormat) {
    auto& owner = table.FilesOwner();
    TORXRowsetManager& rows = table.RowFile();
    table.SetStatus(status);
    TORXRowsetRowValues values(rows, rows.Columns());
    const std::int32_t count = rows.GetBlockCount();
    for (std::int32_t block = 1; block <= count; ++block) {
        {
            TORXBlockHandle handle(rows.GetBlock(block, true));
            auto* row = static_cast<TORXRowsetRow*>(handle.Get());
            if (row->Status() == rowfile::kStatusInUse) {
                values.BindRow(row);
                try {
                    table.CheckRow(values, block, kind);
                } catch (const EORXException& e) {
                    owner.SessionServices().WriteLogEvent(
                        2, 0, FormatEngineMessage(errorFormat, {table.RowKeyText(values), e.ErrorMessage()}),
                        e.ErrorCode());
                    values.BindRow(nullptr);
                    throw;
                }
                values.BindRow(nullptr);
            }
        }
        if (!owner.UpdateProgress(PercentOf(block, count))) return false;
    }
    return true;
}

bool CopyPublishedUpdates(TORXMaintainedTable& source, TORXMaintainedTable& copy) {
    TORXPublishedUpdatesManager* from = source.PublishFile();
    TORXPublishedUpdatesManager* to = copy.PublishFile();
    if (from == nullptr || to == nullptr) return true;
    copy.SetStatus("Altering published updates");
    FilesUpdate update({to}, true);
    // Records move as stored: the working copy is made from the source
    // table and compresses its log the same way.
    TORXMemoryStream record;
    const std::int32_t count = from->GetBlockCount();
    for (std::int32_t block = 1; block <= count;) {
        from->ReadRecord(block, record);
        record.Seek(0, 0);
        to->AppendRecord(record);
        if (!source.FilesOwner().UpdateProgress(PercentOf(block - 1, count))) return false;
    }
    to->CopyHeaderState(*from);
    update.MarkHeadersDirty();
    update.Commit();
    return true;
}

bool OptimizeTable(TORXMaintainedTable& source, TORXMaintainedTable& copy, std::int32_t index) {
    LogOptimize(source, "Optimization of the %s %s started at %s");
    bool went = false;
    try {
        went = CopyRows(source, copy, index);
        if (went) went = copy.BuildIndexesFromRows();
        if (went && copy.NeedsForeignKeyPass())
            went = CheckAllRows(copy, kCheckInsertKind, "Checking constraints",
                                "The optimization could not complete due to an error with the row %s (%s)");
        if (went) went = CopyPublishedUpdates(source, copy);
        if (went) {
            FilesUpdate update(PresentFiles(copy), true);
            CopyHeaderStates(source, copy);
            update.MarkHeadersDirty();
            update.Commit();
        }
    } catch (...) {
        LogOptimize(source, "Optimization of the %s %s ended at %s");
        throw;
    }
    LogOptimize(source, "Optimization of the %s %s ended at %s");
    return went;
}

bool Empty(TORXMaintainedTable& table, bool skipCheck) {
    TORXTableFilesOwner& owner = table.FilesOwner();
    TableLocks locks(owner);
    // Another session's write since this one last looked must not leave the
    // change counter where the others last saw it.
    owner.CheckFilesChanged();
    FilesUpdate update(PresentFiles(table), true);
    if (!skipCheck &&
        !CheckAllRows(table, kCheckDeleteKind, "Checking constraints",
                      "The empty could not complete due to an error with the row %s (%s)"))
        return false;
    for (TORXTableFileManager* file : PresentFiles(table)) file->Reset();
    update.Commit();
    return true;
}

}  // namespace halvo::tablemaint
