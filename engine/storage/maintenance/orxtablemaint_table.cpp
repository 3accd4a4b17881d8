// The table manager's VERIFY, REPAIR, OPTIMIZE, EMPTY, backup, size and
// publish operations: the passes of orxtablemaint.h run on the manager's
// open files through TTableMaintenance (orxtablemaint_table.h).
#include <memory>
#include <string>
#include <vector>

#include "orxconfig_constraint.h"
#include "orxconfig_index.h"
#include "orxconfig_table.h"
#include "orxindexmgr.h"
#include "orxpublishfile.h"
#include "orxtablejournal.h"
#include "orxrowsetfile.h"
#include "orxsessionservices.h"
#include "orxtablemaint.h"
#include "orxtablemaint_table.h"
#include "orxtablemgr.h"
#include "orxvtablemgr.h"

namespace halvo {

TTableMaintenance::TTableMaintenance(TORXTableManager& manager) : m_(manager) {
    if (m_.GetRowsetManager() == nullptr || m_.GetIndexManager() == nullptr)
        throw EORXException(100, "The " + m_.TableTypeName() + " " + m_.TableName() + " is not open");
}

TORXTableFilesOwner& TTableMaintenance::FilesOwner() { return m_; }
TORXRowsetManager& TTableMaintenance::RowFile() { return *m_.GetRowsetManager(); }
TORXIndexManager& TTableMaintenance::IndexFile() { return *m_.GetIndexManager(); }
TORXBlobManager* TTableMaintenance::BlobFile() { return m_.GetBlobManager(); }
TORXPublishedUpdatesManager* TTableMaintenance::PublishFile() {
    return m_.BaseTable().Published() ? m_.GetPublishedUpdatesManager() : nullptr;
}
TORXPublishedUpdatesManager* TTableMaintenance::PublishManager() { return m_.GetPublishedUpdatesManager(); }
void TTableMaintenance::SetStatus(const std::string& text) { m_.SessionServices().SetStatus(text); }
std::string TTableMaintenance::RowKeyText(TORXRowValues& row) { return m_.RowKeyText(row); }

void TTableMaintenance::RowIndexKeys(std::int32_t index, TORXRowValues& row,
                                     std::vector<std::unique_ptr<TORXContainedIndexKeyValues>>& keys) {
    const TORXIndexDefinition& definition = IndexFile().IndexDefinition(index);
    const std::int32_t rowId = row.GetValue(0)->GetAsInteger();
    if (definition.IsTextIndex()) {
        for (const std::string& word : m_.TextIndexWords(row, index)) {
            auto key = std::make_unique<TORXContainedIndexKeyValues>(definition);
            key->SetCount(1);
            key->GetValue(0)->SetAsString(word);
            key->SetKeyRowId(rowId);
            keys.push_back(std::move(key));
        }
        return;
    }
    m_.BuildKey(row, index, true);
    auto key = std::make_unique<TORXContainedIndexKeyValues>(definition);
    key->AssignValues(m_.GetKeyBuffer(index));
    key->SetKeyRowId(rowId);
    keys.push_back(std::move(key));
}

bool TTableMaintenance::IndexMarkedForRebuild(std::int32_t index) { return CatalogIndex(index).NeedsRebuild(); }
void TTableMaintenance::MarkIndexForRebuild(std::int32_t index, bool marked) {
    CatalogIndex(index).SetNeedsRebuild(marked);
}

// Inside the repair's update: the pages freed and the keys inserted go with
// its one flush.
bool TTableMaintenance::RebuildIndex(std::int32_t index) {
    if (!IndexFile().EmptyIndex(index, false)) return false;
    return m_.BuildIndexKeys(index, true);
}

// The row check reads the stored row's old key through the row navigator,
// so it is positioned first. A delete of every row (EMPTY) is refused only
// for keys other tables refer to: references among the table's own rows go
// with them, so a table referred to by itself alone is checked without its
// key tests. Other kinds check the stored rows with key and CHECK tests off
// (the row is in the indexes already): what is left are NOT NULL and the
// foreign keys.
void TTableMaintenance::CheckRow(TORXRowValues& row, std::int32_t rowNumber, std::int32_t kind) {
    m_.GoToRow(rowNumber);
    const bool skipKeys = kind != kCheckDelete || !ReferencedByOtherTables();
    m_.CheckRow(row, rowNumber, kind, skipKeys);
    m_.ReleaseForeignKeyRows();
}

void TTableMaintenance::InsertRowKeepingId(TORXRowValues& source) {
    std::unique_ptr<TORXMemoryStream> buffer = m_.NewRowBuffer();
    TORXTableRowValues values(m_, buffer.get());
    values.SetAllNull();
    for (std::int32_t c = 0; c < source.GetCount() && c < values.GetCount(); ++c) {
        values.GetValue(c)->Assign(*source.GetValue(c));
        values.RowValue(c).SetModified(true);
    }
    std::int32_t rowNumber = 0, updateCounter = 0, rowVersion = 0;
    m_.InsertRowData(values, rowNumber, true, updateCounter, rowVersion);
}

void TTableMaintenance::CopyRowKeepingId(TORXRowValues& source) {
    struct Deferred {
        TORXTableManager& m;
        explicit Deferred(TORXTableManager& manager) : m(manager) { m.rowKeysDeferred_ = true; }
        ~Deferred() { m.rowKeysDeferred_ = false; }
    } deferred{m_};
    InsertRowKeepingId(source);
}

// The copy's indexes are empty: each is built from the sorted keys of its
// rows, read in file order.
bool TTableMaintenance::BuildIndexesFromRows() {
    for (std::int32_t i = 0; i < IndexFile().IndexCount(); ++i)
        if (!m_.BuildIndexKeys(i, true)) return false;
    return true;
}

bool TTableMaintenance::NeedsForeignKeyPass() { return m_.BaseTable().ForeignKeyCheckDeferred; }

std::uint32_t TTableMaintenance::SetPublished(bool published, std::int32_t mode) {
    return m_.ChangePublishState(published, mode);
}

bool TTableMaintenance::ReferencedByOtherTables() {
    TORXConstraints& constraints = m_.BaseTable().Constraints();
    for (std::int32_t i = 0; i < constraints.Count(); ++i) {
        auto* constraint = static_cast<TORXConstraint*>(constraints.Item(i));
        if (constraint->ConstraintType() != ctPrimaryKey && constraint->ConstraintType() != ctUnique) continue;
        TORXSourceConstraints* sources = constraint->SourceConstraints();
        for (std::int32_t j = 0; sources != nullptr && j < sources->Count(); ++j)
            if (static_cast<TORXSourceConstraint*>(sources->Item(j))->GetSourceTable() != &m_.BaseTable())
                return true;
    }
    return false;
}

TORXIndex& TTableMaintenance::CatalogIndex(std::int32_t index) {
    return *static_cast<TORXIndex*>(m_.BaseTable().Indexes().Item(index));
}

bool TORXTableManager::VerifyTable(bool repair, bool structureOnly) {
    TTableMaintenance table(*this);
    return tablemaint::VerifyTable(table, repair, structureOnly);
}

bool TORXTableManager::VerifyFiles(bool& errorsFound, bool repair) {
    TTableMaintenance table(*this);
    return tablemaint::VerifyFiles(table, errorsFound, repair);
}

void TORXTableManager::ReportVerificationError(const std::string& detail, const TORXColumn* column, bool repair) {
    TTableMaintenance table(*this);
    tablemaint::ReportVerificationError(table, detail, column, repair);
}

bool TORXTableManager::OptimizeTable(TORXTableManager& workingCopy, std::int32_t index) {
    TTableMaintenance source(*this);
    TTableMaintenance copy(workingCopy);
    return tablemaint::OptimizeTable(source, copy, index);
}

bool TORXTableManager::Empty() { return Empty(false); }

bool TORXTableManager::Empty(bool skipCheck) {
    TTableMaintenance table(*this);
    return tablemaint::Empty(table, skipCheck);
}

bool TORXTableManager::BackupFiles(TORXStream& target, std::int64_t& bytesDone, bool includePublished,
                                   std::int32_t compressionLevel, std::int64_t totalBytes) {
    TTableMaintenance table(*this);
    return tablemaint::BackupFiles(table, target, bytesDone, includePublished, compressionLevel, totalBytes);
}

bool TORXTableManager::RestoreFiles(TORXStream& source, std::int64_t& bytesDone, std::int32_t compressionLevel,
                                    std::int64_t totalBytes) {
    TTableMaintenance table(*this);
    return tablemaint::RestoreFiles(table, source, bytesDone, compressionLevel, totalBytes);
}

std::int64_t TORXTableManager::GetTotalFileSize(bool withPublished) {
    TTableMaintenance table(*this);
    return tablemaint::GetTotalFileSize(table, withPublished);
}

std::int64_t TORXTableManager::GetPublishedSize() {
    TTableMaintenance table(*this);
    return tablemaint::GetPublishedSize(table);
}

void TORXTableManager::PublishTable(std::int32_t mode) {
    TTableMaintenance table(*this);
    tablemaint::PublishTable(table, mode);
}

void TORXTableManager::UnpublishTable() {
    TTableMaintenance table(*this);
    tablemaint::UnpublishTable(table);
}

std::uint32_t TORXTableManager::ChangePublishState(bool published, std::int32_t mode) {
    if (!publishUndo_)
        publishUndo_ = TPublishUndo{baseTable_.Published(), baseTable_.PublishedOn(), baseTable_.PublishID(),
                                    baseTable_.PublishOption()};
    baseTable_.SetPublished(published);
    if (published) {
        baseTable_.SetPublishOption(mode);
        if (!publish_) {
            publish_ = std::make_unique<TORXPublishedUpdatesManager>(*this, baseTable_.PublishBlockSize(),
                                                                     baseTable_.MaxPublishBufferSize());
            if (journal_) journal_->Attach(*publish_);
        }
    }
    // The catalog's stored checksum stays the committed one until the
    // caller's commit; the headers take this one awaiting it.
    return baseTable_.GetStructureChecksum();
}

void TORXTableManager::EndPublishChange(bool committed) {
    if (!publishUndo_) return;
    const TPublishUndo undo = *publishUndo_;
    publishUndo_.reset();
    if (committed) {
        if (!HasPublishFile() && publish_) {
            // Unpublished: the log goes once the catalog no longer names it.
            TTableMaintenance table(*this);
            tablemaint::DeleteRetiredPublishedLog(table);
            publish_.reset();
        }
        return;
    }
    baseTable_.RestorePublishState(undo.Published, undo.PublishedOn, undo.PublishID);
    baseTable_.SetPublishOption(undo.Option);
    if (!publish_) return;
    if (undo.Published) {
        // An unpublish rolled back: the log, closed untouched, opens again.
        if (!publish_->IsOpen()) publish_->Open();
        return;
    }
    // A publish rolled back: the log it created goes.
    const std::string path = publish_->FullPath();
    publish_->Close();
    publish_.reset();
    if (FileManager().ManagedFileExists(path)) FileManager().DeleteManagedFile(path);
}

}  // namespace halvo
