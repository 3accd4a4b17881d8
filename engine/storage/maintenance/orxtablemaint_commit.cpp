// The maintenance commit of the table manager: swapping in a working copy's
// files and finishing an in-place pass, both left awaiting the catalog's
// commit, then committed or rolled back. The journal keeps the state that
// an open after a crash reads (orxtablejournal.h).
#include "orxblobfile.h"
#include "orxconfig_catalog.h"
#include "orxconfig_settings.h"
#include "orxindexmgr.h"
#include "orxpublishfile.h"
#include "orxrowsetfile.h"
#include "orxtablejournal.h"
#include "orxtablemgr.h"

namespace halvo {

void TORXTableManager::ReplaceFiles(TORXTableManager& workingCopy, bool rows, bool index, bool blob, bool publish) {
    if (!journal_) {
        // A table without a journal does not outlive a crash: plain renames.
        SaveOldCopies(true, rows, index, blob, publish);
        workingCopy.RenameFiles(FilesName(), rows, index, blob, publish);
        return;
    }
    const TORXEngineManagerSettings& s = Settings();
    const std::string extensions[] = {s.TableExtension(), s.TableIndexExtension(), s.TableBlobExtension(),
                                      s.TablePublishExtension()};
    const bool chosen[] = {rows, index, blob, publish};
    std::vector<TORXTableFileManager*> own(4, nullptr), theirs(4, nullptr);
    for (TORXTableFileManager* f : PresentFiles()) own[static_cast<size_t>(f->Kind())] = f;
    for (TORXTableFileManager* f : workingCopy.PresentFiles()) theirs[static_cast<size_t>(f->Kind())] = f;
    // The working copy's files are complete and closed before the swap.
    workingCopy.FlushFiles(true);
    for (TORXTableFileManager* f : workingCopy.PresentFiles()) f->Close();
    FlushFiles(true);
    std::vector<TORXTableJournal::TFileSwap> files;
    for (std::int32_t k = 0; k < 4; ++k) {
        if (!chosen[k]) continue;
        TORXTableJournal::TFileSwap swap;
        swap.Kind = k;
        swap.TableFile = FilesName() + extensions[k];
        if (TORXTableFileManager* w = theirs[static_cast<size_t>(k)]; w && w->FileExists()) swap.WorkingFile = w->FileName();
        const bool tableHasFile = own[static_cast<size_t>(k)] && own[static_cast<size_t>(k)]->FileExists();
        if (swap.WorkingFile.empty() && !tableHasFile) continue;
        files.push_back(std::move(swap));
    }
    journal_->SwapFiles(files, workingCopy.StructureChecksum());
}

void TORXTableManager::FinishMaintenance(std::uint32_t targetChecksum) {
    if (!journal_) {
        // Without a journal the headers take the checksum at once.
        for (TORXTableFileManager* f : PresentFiles())
            if (f->IsOpen()) f->SetTargetChecksum(targetChecksum);
        FlushFiles(true);
        return;
    }
    journal_->AwaitCatalog(targetChecksum);
}

void TORXTableManager::CommitMaintenance() {
    if (!journal_) {
        for (TORXTableFileManager* f : PresentFiles()) f->ClearTargetChecksum();
    } else {
        journal_->CommitMaintenance();
    }
    EndPublishChange(true);
}

void TORXTableManager::RollbackMaintenance() {
    if (!journal_) {
        for (TORXTableFileManager* f : PresentFiles()) f->ClearTargetChecksum();
        EndPublishChange(false);
        return;
    }
    const bool swapped = journal_->Awaiting() == TORXTableJournal::TAwaiting::Swap;
    journal_->RollbackMaintenance();
    EndPublishChange(false);
    if (!swapped) ReloadHeaders();
}

}  // namespace halvo
