// The table manager's VERIFY, REPAIR, OPTIMIZE, EMPTY, backup and size
// operations: the passes of orxtablemaint.h run on the manager's open files,
// and an adapter answers what they ask of the table from the manager and
// its catalog table (key texts and keys through the key buffers, rebuild
// marks on the catalog's indexes, row checks and inserts through the row
// writes).
#include <memory>
#include <string>
#include <vector>

#include "orxconfig_constraint.h"
#include "orxconfig_index.h"
#include "orxconfig_table.h"
#include "orxindexmgr.h"
#include "orxrowsetfile.h"
#include "orxtablemaint.h"
#include "orxtablemgr.h"
#include "orxvtablemgr.h"

namespace halvo {

namespace {

class TTableMaintenance : public TORXMaintainedTable {
public:
    explicit TTableMaintenance(TORXTableManager& manager) : m_(manager) {
        if (m_.GetRowsetManager() == nullptr || m_.GetIndexManager() == nullptr)
            throw EORXException(100, "The " + m_.TableTypeName() + " " + m_.TableName() + " is not open");
    }

    TORXTableFilesOwner& FilesOwner() override { return m_; }
    TORXRowsetManager& RowFile() override { return *m_.GetRowsetManager(); }
    TORXIndexManager& IndexFile() override { return *m_.GetIndexManager(); }
    TORXBlobManager* BlobFile() override { return m_.GetBlobManager(); }
    TORXPublishedUpdatesManager* PublishFile() override {
        return m_.BaseTable().Published() ? m_.GetPublishedUpdatesManager() : nullptr;
    }
    TORXPublishedUpdatesManager* PublishManager() override { return m_.GetPublishedUpdatesManager(); }
    // The session keeps no status line of its own here: the log and the
    // progress calls carry the pass.
    void SetStatus(const std::string&) override {}

    std::string RowKeyText(TORXRowValues& row) override {
        const std::int32_t primary = PrimaryIndex();
        if (primary < 0) return row.GetValue(0)->GetAsString();
        m_.BuildKey(row, primary, false);
        return m_.KeyText(primary);
    }
    void RowIndexKeys(std::int32_t index, TORXRowValues& row,
                      std::vector<std::unique_ptr<TORXContainedIndexKeyValues>>& keys) override {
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
    bool IndexMarkedForRebuild(std::int32_t index) override { return CatalogIndex(index).NeedsRebuild(); }
    void MarkIndexForRebuild(std::int32_t index, bool marked) override { CatalogIndex(index).SetNeedsRebuild(marked); }
    // Inside the repair's update: the pages freed and the keys inserted go
    // with its one flush.
    bool RebuildIndex(std::int32_t index) override {
        if (!IndexFile().EmptyIndex(index, false)) return false;
        return m_.BuildIndexKeys(index, true);
    }
    // The row check reads the stored row's old key through the row
    // navigator, so it is positioned first. A delete of every row (EMPTY)
    // is refused only for keys other tables refer to: references among the
    // table's own rows go with them, so a table referred to by itself alone
    // is checked without its key tests.
    void CheckRow(TORXRowValues& row, std::int32_t rowNumber, std::int32_t kind) override {
        m_.GoToRow(rowNumber);
        const bool skipKeys = kind == kCheckDelete && !ReferencedByOtherTables();
        m_.CheckRow(row, rowNumber, kind, skipKeys);
        m_.ReleaseForeignKeyRows();
    }
    void InsertRowKeepingId(TORXRowValues& source) override {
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
    std::uint32_t SetPublished(bool, std::int32_t) override {
        throw EORXException(100, "The " + m_.TableTypeName() + " " + m_.TableName() +
                                     " cannot change its publish state here");
    }

private:
    std::int32_t PrimaryIndex() {
        for (std::int32_t i = 0; i < IndexFile().IndexCount(); ++i)
            if (IndexFile().IndexDefinition(i).IsPrimaryKey()) return i;
        return -1;
    }
    bool ReferencedByOtherTables() {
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
    TORXIndex& CatalogIndex(std::int32_t index) {
        return *static_cast<TORXIndex*>(m_.BaseTable().Indexes().Item(index));
    }

    TORXTableManager& m_;
};

}  // namespace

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

}  // namespace halvo
