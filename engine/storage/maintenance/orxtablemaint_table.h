// The table manager as the maintenance passes see it (orxtablemaint.h): its
// open files, key texts and keys through its key buffers, rebuild marks on
// the catalog's indexes, row checks and inserts through its row writes, the
// session's status line, and the publish state kept until the catalog's
// commit. Made for one call of a manager operation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orxtablemaint.h"

namespace halvo {

class TORXIndex;
class TORXTableManager;

class TTableMaintenance : public TORXMaintainedTable {
public:
    // Raises 100 when the manager's files are not open.
    explicit TTableMaintenance(TORXTableManager& manager);

    TORXTableFilesOwner& FilesOwner() override;
    TORXRowsetManager& RowFile() override;
    TORXIndexManager& IndexFile() override;
    TORXBlobManager* BlobFile() override;
    TORXPublishedUpdatesManager* PublishFile() override;
    TORXPublishedUpdatesManager* PublishManager() override;
    void SetStatus(const std::string& text) override;
    std::string RowKeyText(TORXRowValues& row) override;
    void RowIndexKeys(std::int32_t index, TORXRowValues& row,
                      std::vector<std::unique_ptr<TORXContainedIndexKeyValues>>& keys) override;
    bool IndexMarkedForRebuild(std::int32_t index) override;
    void MarkIndexForRebuild(std::int32_t index, bool marked) override;
    bool RebuildIndex(std::int32_t index) override;
    void CheckRow(TORXRowValues& row, std::int32_t rowNumber, std::int32_t kind) override;
    void InsertRowKeepingId(TORXRowValues& source) override;
    void CopyRowKeepingId(TORXRowValues& source) override;
    bool BuildIndexesFromRows() override;
    // A foreign key of the working copy met a table being altered itself
    // while its rows were copied: its check waits for a pass over the rows.
    bool NeedsForeignKeyPass() override;
    std::uint32_t SetPublished(bool published, std::int32_t mode) override;

private:
    bool ReferencedByOtherTables();
    TORXIndex& CatalogIndex(std::int32_t index);

    TORXTableManager& m_;
};

}  // namespace halvo
