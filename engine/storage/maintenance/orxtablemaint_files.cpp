// A table's files in and out of a backup stream, their sizes, and
// publishing and unpublishing a table.
//
// The stream holds the files one after another in the fixed order rows,
// index, BLOB, published updates, each as the file manager writes it
// (chunks with their lengths, a 0 length at the end); the BLOB and
// published-updates files are present in it exactly when the table has
// them, so the restore reads the same sequence the backup wrote.
#include <string>

#include "orxblobfile.h"
#include "orxindexmgr.h"
#include "orxpublishfile.h"
#include "orxrowsetfile.h"
#include "orxtablefile.h"
#include "orxconfig_settings.h"
#include "orxtablemaint.h"
#include "orxtablemaint_internal.h"
#include "orxtablejournal.h"

namespace halvo::tablemaint {

namespace {

// A restored file must hold a header that opens: read back and validated
// like at open, with a block counter the file's size can hold. Any failure
// is error 1301 naming the file; the file stays as restored.
void ValidateRestoredHeader(TORXTableFileManager& file) {
    try {
        file.ReadHeader(true);
        const std::int64_t size = file.Stream()->GetSize();
        const std::int64_t needed =
            file.GetBlockCount() > 0
                ? file.GetDataOffset() + static_cast<std::int64_t>(file.GetBlockCount()) * file.GetBlockSize()
                : file.GetHeaderSize();
        if (size < needed)
            file.RaiseCorrupt("Invalid total " + file.GetBlockKindName() + " count (" +
                              std::to_string(file.GetBlockCount()) + ")");
    } catch (const EORXException& e) {
        if (e.ErrorCode() == 1301) throw;
        file.RaiseRestoreError(e.ErrorMessage());
    }
}

bool RestoreOne(TORXTableFileManager& file, TORXStream& source, std::int64_t& bytesDone,
                std::int32_t compressionLevel, std::int64_t totalBytes) {
    if (!file.RestoreFromStream(source, bytesDone, compressionLevel, totalBytes)) return false;
    ValidateRestoredHeader(file);
    return true;
}

// Deletes the file of the kind the table no longer has, if one lies there.
void DeleteLeftOver(TORXTableFilesOwner& owner, const std::string& extension) {
    const std::string path = owner.FilesFolder() + owner.FilesName() + extension;
    if (owner.FileManager().ManagedFileExists(path)) owner.FileManager().DeleteManagedFile(path);
}

// Every present file's header with the target structure checksum: on a
// journaled table one scope left awaiting the catalog's commit; without a
// journal written at once (the caller's commit clears the target).
void FlushAwaitingCatalog(TORXMaintainedTable& table, std::uint32_t target) {
    TORXTableFilesOwner& owner = table.FilesOwner();
    const std::vector<TORXTableFileManager*> files = PresentFiles(table);
    if (TORXTableJournal* journal = owner.Journal()) {
        journal->AwaitCatalog(target);
        return;
    }
    for (TORXTableFileManager* file : files) {
        file->SetTargetChecksum(target);
        file->WriteHeader(true);
    }
}

std::int64_t FileSize(TORXTableFileManager& file) {
    if (file.IsOpen()) return file.Stream()->GetSize();
    return 0;
}

}  // namespace

bool BackupFiles(TORXMaintainedTable& table, TORXStream& target, std::int64_t& bytesDone, bool includePublished,
                 std::int32_t compressionLevel, std::int64_t totalBytes) {
    if (!table.RowFile().BackupToStream(target, bytesDone, false, compressionLevel, totalBytes)) return false;
    if (!table.IndexFile().BackupToStream(target, bytesDone, false, compressionLevel, totalBytes)) return false;
    if (TORXBlobManager* blobs = table.BlobFile())
        if (!blobs->BackupToStream(target, bytesDone, false, compressionLevel, totalBytes)) return false;
    if (TORXPublishedUpdatesManager* publish = table.PublishFile())
        if (!publish->BackupToStream(target, bytesDone, !includePublished, compressionLevel, totalBytes))
            return false;
    return true;
}

bool RestoreFiles(TORXMaintainedTable& table, TORXStream& source, std::int64_t& bytesDone,
                  std::int32_t compressionLevel, std::int64_t totalBytes) {
    TORXTableFilesOwner& owner = table.FilesOwner();
    const auto& settings = owner.Settings();
    if (!RestoreOne(table.RowFile(), source, bytesDone, compressionLevel, totalBytes)) return false;
    if (!RestoreOne(table.IndexFile(), source, bytesDone, compressionLevel, totalBytes)) return false;
    if (TORXBlobManager* blobs = table.BlobFile()) {
        if (!RestoreOne(*blobs, source, bytesDone, compressionLevel, totalBytes)) return false;
    } else {
        DeleteLeftOver(owner, settings.TableBlobExtension());
    }
    if (TORXPublishedUpdatesManager* publish = table.PublishFile()) {
        if (!publish->RestoreFromStream(source, bytesDone, compressionLevel, totalBytes)) return false;
        if (publish->Stream()->GetSize() == 0) {
            // The backup skipped the published updates: a new, empty log.
            publish->InitHeader();
            publish->SetHeaderDirty();
            publish->WriteHeader(true);
        }
        ValidateRestoredHeader(*publish);
    } else {
        DeleteLeftOver(owner, settings.TablePublishExtension());
    }
    return true;
}

void PublishTable(TORXMaintainedTable& table, std::int32_t mode) {
    TORXTableFilesOwner& owner = table.FilesOwner();
    const std::uint32_t target = table.SetPublished(true, mode);
    TORXPublishedUpdatesManager* publish = table.PublishFile();
    if (publish != nullptr && !publish->IsOpen()) {
        DeleteLeftOver(owner, owner.Settings().TablePublishExtension());
        // Created under the committed checksum, in a scope of its own: a
        // crash leaves no file or an empty one that the next publish deletes.
        publish->OpenOrCreate();
    }
    FlushAwaitingCatalog(table, target);
}

void UnpublishTable(TORXMaintainedTable& table) {
    TORXPublishedUpdatesManager* publish = table.PublishManager();
    const std::uint32_t target = table.SetPublished(false, 0);
    // Untouched by the scope: a rollback leaves it as it was.
    if (publish != nullptr) publish->Close();
    FlushAwaitingCatalog(table, target);
}

void DeleteRetiredPublishedLog(TORXMaintainedTable& table) {
    TORXPublishedUpdatesManager* publish = table.PublishManager();
    if (publish == nullptr || table.PublishFile() != nullptr) return;
    publish->Close();
    publish->SaveOldCopy(true);
    publish->DeleteOldCopy();
}

std::int64_t GetTotalFileSize(TORXMaintainedTable& table, bool withPublished) {
    std::int64_t total = FileSize(table.RowFile()) + FileSize(table.IndexFile());
    if (TORXBlobManager* blobs = table.BlobFile()) total += FileSize(*blobs);
    if (withPublished)
        if (TORXPublishedUpdatesManager* publish = table.PublishFile()) total += FileSize(*publish);
    return total;
}

std::int64_t GetPublishedSize(TORXMaintainedTable& table) {
    TORXPublishedUpdatesManager* publish = table.PublishFile();
    if (publish == nullptr) return 0;
    return static_cast<std::int64_t>(publish->GetBlockSize()) * publish->GetBlockCount();
}

}  // namespace halvo::tablemaint
