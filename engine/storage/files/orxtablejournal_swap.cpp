// The maintenance commit through the journal: a pass that awaits the catalog's
// commit, and the swap of a table's files for its working files, undone or
// finished by recovery.
#include "orxtablejournal.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "orxconfig_settings.h"
#include "orxtablejournal_internal.h"

namespace halvo {

using namespace tablefile;
using namespace tablejournal;
using namespace tablejournal_io;

// Brings an in-place pass to the point where only the catalog's commit is missing. The flush
// writes the headers while the target checksum is set, then an await record is synced to the
// journal. After a normal return the caller must end the wait with CommitMaintenance or
// RollbackMaintenance.
void TORXTableJournal::AwaitCatalog(std::uint32_t targetChecksum) {
    if (awaiting_ != TAwaiting::None) RaiseCorrupt("The table journal is in use");
    if (!enabled_) RaiseCorrupt("The table journal is off");
    for (TORXTableFileManager* m : managers_)
        if (m && m->IsOpen()) m->SetTargetChecksum(targetChecksum);
    // The pass's last writes and the headers, inside its scope.
    Flush(true, false);
    if (!scopeOpen_) RaiseCorrupt("The table journal has no scope to commit");
    std::uint8_t bytes[kAwaitLength];
    PutU32(bytes, targetChecksum);
    const auto cuts = PendingCuts();
    // After the 4-byte checksum each file kind has 8 bytes for its cut: kind 0 at offset 4, kind 1
    // at 12, kind 2 at 20.
    for (std::int32_t k = 0; k < kFileKindCount; ++k) PutI64(bytes + 4 + 8 * k, cuts[static_cast<size_t>(k)]);
    try {
        Append(kAwaitKind, 0, bytes, kAwaitLength);
        WritePending();
        SyncJournal();
    } catch (...) {
        Rollback();
        AfterRestore();
        throw;
    }
    // Set only once the record is synced, so after a failure above the journal awaits nothing and
    // the pass is already rolled back.
    awaiting_ = TAwaiting::InPlace;
}

// Reads the record SwapFiles builds: checksum, file count, then for each file its kind, a had flag
// and two names, each after a length byte. One file "a" with working file "b" takes 5 + 6 = 11
// bytes. On False, swap may hold the files read so far and must not be used.
bool TORXTableJournal::ParseSwap(const std::vector<std::uint8_t>& bytes, SwapRecord& swap) {
    size_t at = 0;
    auto byte = [&](std::uint8_t& v) {
        if (at >= bytes.size()) return false;
        v = bytes[at++];
        return true;
    };
    auto name = [&](std::string& v) {
        std::uint8_t length = 0;
        if (!byte(length) || bytes.size() - at < length) return false;
        v.assign(reinterpret_cast<const char*>(&bytes[at]), length);
        at += length;
        // An empty name passes here because a file may have no working file; the loop below
        // refuses it for the table file.
        return v.empty() || IsBareFileName(v);
    };
    if (bytes.size() < 5) return false;
    swap.Target = GetU32(bytes.data());
    at = 4;
    std::uint8_t count = 0;
    if (!byte(count) || count > kFileKindCount) return false;
    for (std::uint8_t i = 0; i < count; ++i) {
        TFileSwap file;
        std::uint8_t kind = 0;
        std::uint8_t had = 0;
        if (!byte(kind) || kind >= kFileKindCount || !byte(had) || had > 1 || !name(file.TableFile) ||
            file.TableFile.empty() || !name(file.WorkingFile))
            return false;
        file.Kind = kind;
        swap.Files.push_back(std::move(file));
        swap.Had.push_back(had == 1);
    }
    // Bytes left over after the last file make the record invalid too.
    return at == bytes.size();
}

// Needs an idle journal. On return the new files carry the table's names, the old ones are set
// aside, the table's managers are closed, and the journal awaits CommitMaintenance or
// RollbackMaintenance.
void TORXTableJournal::SwapFiles(const std::vector<TFileSwap>& files, std::uint32_t targetChecksum) {
    if (!enabled_) RaiseCorrupt("The table journal is off");
    RequireIdle();
    if (files.size() > static_cast<size_t>(kFileKindCount)) RaiseCorrupt("Invalid file swap");
    auto& fm = owner_.FileManager();
    const std::string folder = owner_.FilesFolder();
    const std::string oldExtension = owner_.Settings().OldCopyExtension();
    SwapRecord swap;
    swap.Target = targetChecksum;
    for (const TFileSwap& f : files) {
        // The record stores a name's length in one byte, so 255 is the limit: 256 would be written
        // as 0.
        if (f.Kind < 0 || f.Kind >= kFileKindCount || !IsBareFileName(f.TableFile) || f.TableFile.size() > 255 ||
            (!f.WorkingFile.empty() && (!IsBareFileName(f.WorkingFile) || f.WorkingFile.size() > 255)))
            RaiseCorrupt("Invalid file swap");
        swap.Files.push_back(f);
        // Noted before any rename, because afterwards a file under the table's name may be the old
        // one or the new one.
        swap.Had.push_back(fm.ManagedFileExists(folder + f.TableFile));
    }
    // The table's files are closed over the swap; a rollback opens them again.
    reopenAfterSwap_ = {};
    for (std::int32_t k = 0; k < kFileKindCount; ++k) {
        TORXTableFileManager* m = managers_[static_cast<size_t>(k)];
        if (m && m->IsOpen()) {
            m->Close();
            reopenAfterSwap_[static_cast<size_t>(k)] = true;
        }
    }
    // The working files, and their names in the folder, reach the disk
    // before any of them takes a table file's name.
    for (const TFileSwap& f : files) {
        // Without a working file the table's file is only set aside and nothing takes its name.
        if (f.WorkingFile.empty()) continue;
        auto stream = fm.OpenManagedFile(folder + f.WorkingFile, false, false, false);
        stream->FlushFile();
    }
    SyncFolderOf(fm, folder);
    // A ".Old" copy left by an earlier operation would block the rename.
    for (size_t i = 0; i < files.size(); ++i)
        if (swap.Had[i] && fm.ManagedFileExists(folder + files[i].TableFile + oldExtension))
            fm.DeleteManagedFile(folder + files[i].TableFile + oldExtension);

    // The swap record, synced before the first rename.
    std::vector<std::uint8_t> record(5, 0);
    PutU32(record.data(), targetChecksum);
    record[4] = static_cast<std::uint8_t>(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        record.push_back(static_cast<std::uint8_t>(files[i].Kind));
        record.push_back(swap.Had[i] ? 1 : 0);
        for (const std::string* name : {&files[i].TableFile, &files[i].WorkingFile}) {
            record.push_back(static_cast<std::uint8_t>(name->size()));
            record.insert(record.end(), name->begin(), name->end());
        }
    }
    StartScope({});
    // The record belongs to no page scope: both ways of ending a swap go through Clear, not
    // through EndScope or Rollback.
    scopeOpen_ = false;
    Append(kSwapKind, 0, record.data(), static_cast<std::int32_t>(record.size()));
    try {
        WritePending();
        SyncJournal();
    } catch (...) {
        // No file has been renamed yet, so dropping the record is all there is to undo.
        pending_.clear();
        Clear(false);
        throw;
    }
    // Both are set before the first rename, since RollbackMaintenance in the handler below raises
    // unless a wait is on, and undoes what swap_ lists.
    swap_ = swap;
    awaiting_ = TAwaiting::Swap;
    try {
        // All old files step aside before any working file moves in. With the extension ".Old",
        // "t" becomes "t.Old", then "w" becomes "t".
        for (size_t i = 0; i < files.size(); ++i)
            if (swap.Had[i]) fm.RenameManagedFile(folder + files[i].TableFile, folder + files[i].TableFile + oldExtension);
        for (const TFileSwap& f : files)
            if (!f.WorkingFile.empty()) fm.RenameManagedFile(folder + f.WorkingFile, folder + f.TableFile);
        SyncFolderOf(fm, folder);
    } catch (...) {
        // A second failure is swallowed here so that the caller gets the error that broke the
        // swap.
        try {
            RollbackMaintenance();
        } catch (...) {
            // Left for the next open: the journal still names the swap.
        }
        throw;
    }
}

// Decides by which names exist, so it can start after any of the renames, or again after a partial
// undo. With "t" and "t.Old" present and "w" gone, "t" goes back to "w" and "t.Old" to "t"; with
// "t.Old" and "w" present, only "t.Old" moves.
void TORXTableJournal::UndoSwap(const SwapRecord& swap) {
    auto& fm = owner_.FileManager();
    const std::string folder = owner_.FilesFolder();
    const std::string oldExtension = owner_.Settings().OldCopyExtension();
    for (size_t i = swap.Files.size(); i-- > 0;) {
        const TFileSwap& f = swap.Files[i];
        const std::string table = folder + f.TableFile;
        const std::string old = table + oldExtension;
        const std::string working = f.WorkingFile.empty() ? std::string() : folder + f.WorkingFile;
        // The file under the table's name is the working copy's when the
        // table's own went to ".Old", or when the table had none.
        const bool tableIsNew = swap.Had[i] ? fm.ManagedFileExists(old) : !working.empty();
        if (tableIsNew && fm.ManagedFileExists(table)) {
            if (!working.empty() && !fm.ManagedFileExists(working))
                fm.RenameManagedFile(table, working);
            else
                fm.DeleteManagedFile(table);
        }
        if (swap.Had[i] && fm.ManagedFileExists(old)) fm.RenameManagedFile(old, table);
    }
    SyncFolderOf(fm, folder);
}

// Finishes the swap from whatever names are left, doing only the renames still due; a completed
// swap is left as it is.
void TORXTableJournal::RedoSwap(const SwapRecord& swap) {
    auto& fm = owner_.FileManager();
    const std::string folder = owner_.FilesFolder();
    const std::string oldExtension = owner_.Settings().OldCopyExtension();
    for (size_t i = 0; i < swap.Files.size(); ++i) {
        const TFileSwap& f = swap.Files[i];
        const std::string table = folder + f.TableFile;
        const std::string old = table + oldExtension;
        const bool workingLeft = !f.WorkingFile.empty() && fm.ManagedFileExists(folder + f.WorkingFile);
        // A named working file that is gone has already become the table's file. Moving that one
        // aside would leave the table without a file, even when no old copy exists any more.
        if (swap.Had[i] && !fm.ManagedFileExists(old) && fm.ManagedFileExists(table) &&
            (workingLeft || f.WorkingFile.empty()))
            fm.RenameManagedFile(table, old);
        if (workingLeft && !fm.ManagedFileExists(table)) fm.RenameManagedFile(folder + f.WorkingFile, table);
    }
    SyncFolderOf(fm, folder);
}

void TORXTableJournal::CommitMaintenance() {
    const TAwaiting was = awaiting_;
    if (was == TAwaiting::None) RaiseCorrupt("The table journal awaits no commit");
    // Reset first, so a second commit or rollback raises.
    awaiting_ = TAwaiting::None;
    if (was == TAwaiting::InPlace) {
        // The catalog's commit was the commit point.
        EndScope(true, false);
    } else {
        // The files already have their final names, so clearing the record settles the swap. The
        // managers closed by SwapFiles are not opened here.
        Clear(true);
        reopenAfterSwap_ = {};
    }
    for (TORXTableFileManager* m : managers_)
        if (m) m->ClearTargetChecksum();
}

void TORXTableJournal::RollbackMaintenance() {
    const TAwaiting was = awaiting_;
    if (was == TAwaiting::None) RaiseCorrupt("The table journal awaits no commit");
    awaiting_ = TAwaiting::None;
    for (TORXTableFileManager* m : managers_)
        if (m) m->ClearTargetChecksum();
    if (was == TAwaiting::InPlace) {
        // The catalog did not commit: back to the scope's start whatever
        // checksum the caller's table already shows.
        Rollback(TDecide::Rollback);
        AfterRestore();
        return;
    }
    // The order matters: if a rename fails, the record is still in the journal, and the managers
    // open only after the old files have their names back.
    UndoSwap(swap_);
    Clear(true);
    for (std::int32_t k = 0; k < kFileKindCount; ++k) {
        TORXTableFileManager* m = managers_[static_cast<size_t>(k)];
        // Only managers that SwapFiles found open are opened again.
        if (m && reopenAfterSwap_[static_cast<size_t>(k)]) m->Open();
    }
    reopenAfterSwap_ = {};
}

}  // namespace halvo
