// Recovery of a table journal: a dead writer's scope rolled back or its
// commit finished, a failed scope rolled back in this process, and the
// journal looked at again whenever a table opens. README invariants journal J8, J9.
//
// Checked by HALVO_ASSERT: a recovery or rollback that returns leaves the
// journal empty (journal J8 step 4, journal J9). Not asserted: everything read
// back from the journal and the files (damage there raises 601 or 100, never an
// assertion), journal J8's "doing it twice gives the same files" (the kill
// tests repeat recoveries), and journal J8's rule that a live writer's journal
// is empty once it lets go of the Write lock, which does not hold for a journal
// left for the next open (journal J9) and so is known only from the failure
// that left it.
#include "orxtablejournal.h"

#include <vector>

#include "orxassert.h"
#include "orxsessionservices.h"
#include "orxtablejournal_internal.h"

namespace halvo {

using namespace tablefile;
using namespace tablejournal;
using namespace tablejournal_io;

// What the journal holds, read once: its header's file entries, the valid
// records up to the first bad one, and the commit, await or swap record
// that ended them. The streams of files that their managers do not hold
// open are opened here for the recovery and closed with it.
struct TORXTableJournal::TRecoveryImage {
    explicit TRecoveryImage(TORXTableJournal& journal) : Journal(journal) {}

    struct Record {
        std::uint8_t Kind;
        std::int64_t Offset;
        std::vector<std::uint8_t> Bytes;
    };

    TORXTableJournal& Journal;
    std::int64_t Size = 0;
    std::uint32_t Salt = 0;
    std::uint32_t ScopeChecksum = 0;
    std::array<FileEntry, kFileKindCount> Files{};
    // The super-journal named in the header is gone: its commit finished
    // and only the cuts remain to be made.
    bool FinishOnly = false;
    std::vector<Record> Records;
    bool Committed = false;
    std::array<std::int64_t, kFileKindCount> Cuts{-1, -1, -1, -1};
    // A maintenance pass that awaited its catalog commit: the catalog's
    // checksum tells whether the commit happened.
    bool Awaited = false;
    std::uint32_t Target = 0;
    std::array<std::int64_t, kFileKindCount> AwaitedCuts{-1, -1, -1, -1};
    bool Swapped = false;
    SwapRecord Swap;
    std::array<std::unique_ptr<TORXFileStream>, kFileKindCount> Opened;

    // The stream of a kind's file: the manager's own, or one opened here;
    // null when the file does not exist.
    TORXFileStream* StreamOf(std::int32_t kind) {
        TORXTableFileManager* m = Journal.managers_[static_cast<size_t>(kind)];
        if (m->IsOpen()) return m->Stream();
        auto& opened = Opened[static_cast<size_t>(kind)];
        if (!opened) {
            auto& fileManager = Journal.owner_.FileManager();
            if (!fileManager.ManagedFileExists(m->FullPath())) return nullptr;
            opened = fileManager.OpenManagedFile(m->FullPath(), false, false, false);
        }
        return opened.get();
    }
};

// journal J8 step 2, the header: missing, zeroed or unreadable means nothing was
// written in place, since the header is written and synced before anything
// in place (journal J5); false then. A valid header with impossible entries is a
// damaged journal (601).
bool TORXTableJournal::ReadRecoveryHeader(TRecoveryImage& image) {
    std::vector<std::uint8_t> header(kHeaderSize, 0);
    const bool whole = image.Size >= kHeaderSize && ReadAt(*stream_, 0, header.data(), kHeaderSize);
    image.Salt = GetU32(&header[kSaltOffset]);
    if (!whole || GetU32(&header[kMagicOffset]) != kMagic || GetU32(&header[kVersionOffset]) != kVersion ||
        GetU32(&header[kHeaderCrcOffset]) != SaltedCrc(image.Salt, header.data(), kHeaderCrcOffset))
        return false;
    image.ScopeChecksum = GetU32(&header[kChecksumOffset]);
    for (std::int32_t k = 0; k < kFileKindCount; ++k) {
        const std::uint8_t* p = &header[static_cast<size_t>(kFilesOffset + k * kFileEntrySize)];
        FileEntry& entry = image.Files[static_cast<size_t>(k)];
        entry = {p[0], GetI64(p + 1), static_cast<std::int32_t>(GetU32(p + 9))};
        if (entry.State > kFileAbsent || entry.Size < 0) RaiseCorrupt("Invalid table journal header");
        if (entry.State != kFileUntouched && !managers_[static_cast<size_t>(k)])
            RaiseCorrupt("Invalid table journal header");
    }
    const std::uint32_t nameLength = GetU32(&header[kSuperNameLengthOffset]);
    if (nameLength > static_cast<std::uint32_t>(kMaxSuperName)) RaiseCorrupt("Invalid table journal header");
    if (nameLength > 0) {
        const std::string name(reinterpret_cast<const char*>(&header[kSuperNameOffset]), nameLength);
        if (!IsBareFileName(name)) RaiseCorrupt("Invalid super-journal name in the table journal");
        image.FinishOnly = !owner_.FileManager().ManagedFileExists(owner_.FilesFolder() + name);
    }
    return true;
}

// journal J8 step 2, the records. Record validity (journal J2): the salt's CRC,
// a kind recorded present, and the bytes inside the recorded size. The walk
// stops at the first invalid record, and at a commit or swap record.
void TORXTableJournal::ReadRecoveryRecords(TRecoveryImage& image) {
    const std::int64_t size = image.Size;
    for (std::int64_t at = kHeaderSize; at + kRecordHeaderSize + kRecordCrcSize <= size;) {
        std::uint8_t head[kRecordHeaderSize];
        if (!ReadAt(*stream_, at, head, kRecordHeaderSize)) break;
        const std::uint8_t kind = head[kRecordKindOffset];
        const std::int64_t offset = GetI64(head + kRecordFileOffset);
        const auto length = static_cast<std::int32_t>(GetU32(head + kRecordLengthOffset));
        if (length < 0 || length > kMaxRecordLength || at + kRecordHeaderSize + length + kRecordCrcSize > size) break;
        std::vector<std::uint8_t> bytes(static_cast<size_t>(length) + kRecordCrcSize);
        if (!ReadAt(*stream_, at + kRecordHeaderSize, bytes.data(), length + kRecordCrcSize)) break;
        const std::uint32_t crc = GetU32(&bytes[static_cast<size_t>(length)]);
        if (crc != SaltedCrc(image.Salt, head, kRecordHeaderSize, bytes.data(), static_cast<size_t>(length))) break;
        bytes.resize(static_cast<size_t>(length));
        if (kind == kSwapKind) {
            image.Swapped = at == kHeaderSize && offset == 0 && ParseSwap(bytes, image.Swap);
            break;
        }
        if (kind == kAwaitKind) {
            if (offset != 0 || length != kAwaitLength) break;
            image.Awaited = true;
            image.Target = GetU32(bytes.data());
            for (std::int32_t k = 0; k < kFileKindCount; ++k)
                image.AwaitedCuts[static_cast<size_t>(k)] = GetI64(&bytes[4 + 8 * static_cast<size_t>(k)]);
            at += kRecordHeaderSize + length + kRecordCrcSize;
            continue;
        }
        if (kind == kCommitKind) {
            if (offset != 0 || length != kCommitLength) break;
            for (std::int32_t k = 0; k < kFileKindCount; ++k)
                image.Cuts[static_cast<size_t>(k)] = GetI64(&bytes[8 * static_cast<size_t>(k)]);
            image.Committed = true;
            break;
        }
        if (kind >= kFileKindCount || image.Files[kind].State != kFilePresent || offset < 0 || length == 0 ||
            offset > image.Files[kind].Size - length)
            break;
        // A scope only appends to its files (its cuts follow its commit
        // point), so a before-image lies inside the file as it is now; one
        // past its end comes from a damaged size and is not written.
        if (TORXFileStream* s = image.StreamOf(kind); s && offset > s->GetSize() - length) break;
        image.Records.push_back({kind, offset, std::move(bytes)});
        at += kRecordHeaderSize + length + kRecordCrcSize;
    }
}

// A finished commit: only the cuts its commit record (or the awaited
// catalog commit) names remain to be made.
void TORXTableJournal::FinishRecoveredCommit(TRecoveryImage& image) {
    for (std::int32_t k = 0; k < kFileKindCount; ++k) {
        const std::int64_t cut = image.Cuts[static_cast<size_t>(k)];
        if (cut < 0 || image.Files[static_cast<size_t>(k)].State == kFileUntouched) continue;
        if (TORXFileStream* s = image.StreamOf(k); s && s->GetSize() > cut) {
            TORXFileSectionGuard guard(*s);
            s->SetSize(cut);
        }
    }
}

// journal J8 step 3: the before-images written back, blocks first, synced, then
// headers, synced.
void TORXTableJournal::WriteBackBeforeImages(TRecoveryImage& image) {
    std::array<bool, kFileKindCount> touched{};
    for (int pass = 0; pass < 2; ++pass) {
        for (const TRecoveryImage::Record& r : image.Records) {
            TORXTableFileManager* m = managers_[r.Kind];
            const bool isHeader = r.Offset < m->GetDataOffset();
            if (isHeader != (pass == 1)) continue;
            TORXFileStream* s = image.StreamOf(r.Kind);
            if (!s) continue;
            if (!WriteAt(*s, r.Offset, r.Bytes.data(), static_cast<std::int32_t>(r.Bytes.size())))
                RaiseCorrupt("Error writing a table file from its journal");
            touched[r.Kind] = true;
        }
        for (std::int32_t k = 0; k < kFileKindCount; ++k)
            if (touched[static_cast<size_t>(k)]) image.StreamOf(k)->FlushFile();
    }
}

// journal J8 step 4: the recorded sizes back, files the scope created deleted, the
// folder synced.
void TORXTableJournal::RestoreRecordedFiles(TRecoveryImage& image) {
    auto& fileManager = owner_.FileManager();
    bool deleted = false;
    for (std::int32_t k = 0; k < kFileKindCount; ++k) {
        const FileEntry& entry = image.Files[static_cast<size_t>(k)];
        TORXTableFileManager* m = managers_[static_cast<size_t>(k)];
        if (entry.State == kFilePresent) {
            // Only cut: a recorded size beyond the file's end is damaged and
            // never grows the file.
            if (TORXFileStream* s = image.StreamOf(k); s && s->GetSize() > entry.Size) {
                TORXFileSectionGuard guard(*s);
                s->SetSize(entry.Size);
                s->FlushFile();
            }
        } else if (entry.State == kFileAbsent) {
            image.Opened[static_cast<size_t>(k)].reset();
            m->DropBuffers(false);
            m->CloseStreamOnly();
            if (fileManager.ManagedFileExists(m->FullPath())) {
                fileManager.DeleteManagedFile(m->FullPath());
                deleted = true;
            }
        }
    }
    if (deleted) SyncFolderOf(fileManager, path_);
}

// journal J8 steps 2 to 4 on the journal's bytes: read what it holds, decide by the
// catalog whether the scope's commit happened, then finish it, finish or
// undo a file swap, or roll the files back.
bool TORXTableJournal::Apply(TDecide decide, bool* rolledBack) {
    if (!EnsureStream(false)) return false;
    TRecoveryImage image(*this);
    image.Size = JournalSize();
    if (image.Size == 0) return false;
    if (!ReadRecoveryHeader(image)) {
        Clear(true);
        return false;
    }
    for (TORXTableFileManager* m : managers_)
        if (m) m->SetExtension(m->GetFileExtension());
    ReadRecoveryRecords(image);

    const std::uint32_t catalog = owner_.StructureChecksum();
    const bool catalogCommitted = decide == TDecide::ByCatalog && catalog != image.ScopeChecksum;
    if (image.Swapped) {
        if (catalogCommitted && catalog != image.Swap.Target)
            owner_.RaiseMetadataError("The internal structure does not match the structure in the catalog");
        if (catalogCommitted)
            RedoSwap(image.Swap);
        else
            UndoSwap(image.Swap);
        Clear(true);
        return !catalogCommitted;
    }
    if (catalogCommitted && (!image.Awaited || catalog != image.Target))
        owner_.RaiseMetadataError("The internal structure does not match the structure in the catalog");
    if (catalogCommitted && !image.Committed) {
        // The catalog holds the pass's result: only its cuts remain.
        image.Committed = true;
        image.Cuts = image.AwaitedCuts;
    }

    if (image.Committed || image.FinishOnly) {
        FinishRecoveredCommit(image);
        Clear(true);
        return image.Committed;
    }
    WriteBackBeforeImages(image);
    RestoreRecordedFiles(image);
    Clear(true);
    if (rolledBack) *rolledBack = true;
    return true;
}

void TORXTableJournal::AfterRestore() {
    for (TORXTableFileManager* m : managers_) {
        if (!m) continue;
        m->DropBuffers(false);
        if (!m->IsOpen()) continue;
        try {
            m->ReadHeader(false);
        } catch (const EORXException&) {
            // The caller's own read reports it.
        }
    }
}

void TORXTableJournal::Rollback(TDecide decide) {
    struct Release {
        TORXTableJournal& j;
        ~Release() { j.ReleaseScopeWrite(); }
    } release{*this};
    const bool keep = keepArmed_;
    keepArmed_ = false;
    bool rolledBack = false;
    try {
        Apply(decide, &rolledBack);
    } catch (...) {
        LeaveForRecovery(keep);
        throw;
    }
    HALVO_ASSERT(JournalSize() == 0, "journal J9 a rolled-back scope leaves an empty journal");
    scopeOpen_ = false;
    wroteInPlace_ = false;
    if (keep && rolledBack) {
        // The files are as the commit's flush found them: its writes are
        // pending again.
        RestoreKept();
        return;
    }
    for (TORXTableFileManager* m : managers_) {
        if (!m) continue;
        // Flushed buffers hold bytes the files no longer have.
        m->DropBuffers(false);
        try {
            m->DiscardChanges();
        } catch (const EORXException&) {
        }
    }
}

void TORXTableJournal::LeaveForRecovery(bool keep) {
    scopeOpen_ = false;
    wroteInPlace_ = false;
    keepArmed_ = false;
    if (!keep) return;
    try {
        RestoreKept();
    } catch (...) {
    }
}

void TORXTableJournal::RollbackScope() {
    if (!scopeOpen_) return;
    // Before-images of blocks not yet written equal what the file holds, so
    // applying them all is safe.
    Rollback();
    Clear(false);
}

bool TORXTableJournal::RecoverIfHot() {
    if (scopeOpen_ || awaiting_ != TAwaiting::None || !enabled_) return false;
    if (!EnsureStream(false) || JournalSize() == 0) return false;
    if (owner_.IsReadOnly()) owner_.RaiseRepairRequired();
    // journal J8 step 1: under Transaction and Write the journal is looked at
    // again.
    const bool hadRead = owner_.HoldsReadLock();
    if (hadRead) owner_.YieldReadLock();
    bool transaction = false;
    bool write = false;
    bool restored = false;
    try {
        transaction = owner_.AcquireTransactionLock();
        write = owner_.AcquireWriteLock();
        restored = Apply();
        HALVO_ASSERT(JournalSize() == 0, "journal J8 a recovered journal is cleared");
    } catch (...) {
        if (write) owner_.ReleaseWriteLock();
        if (transaction) owner_.ReleaseTransactionLock();
        if (hadRead) owner_.AcquireReadLock();
        throw;
    }
    if (write) owner_.ReleaseWriteLock();
    if (transaction) owner_.ReleaseTransactionLock();
    if (hadRead) owner_.AcquireReadLock();
    if (restored) {
        TORXTableFileManager* rows = managers_[tfkRows];
        // Logged, and told to the session whose open found the journal (the
        // one that waits on this table, and may be the administrator's).
        const std::string text = FormatEngineMessage(
            "The table file %s was restored from its journal after an interrupted write", {rows ? rows->FullPath() : path_});
        owner_.SessionServices().ReportWarning(text);
        AfterRestore();
    }
    return restored;
}
}  // namespace halvo
