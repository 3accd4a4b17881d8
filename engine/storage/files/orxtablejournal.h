// The table journal: the before-images that make one table flush of all the
// table's files atomic against a crash, and its recovery.
//
// The journal is the row file's full path + ".Jnl", created once and kept at
// size 0 while no scope is open. A scope runs from the first flush after the
// last scope to the flush that ends the bracket; evictions inside do not end
// it. Each header, and each block that existed when the scope began, is
// journaled once before its first in-place write. README invariants journal J1 to
// J9 state the protocol; the numbers in the comments below refer to them.
//
// Ownership: the table's owner creates the journal and attaches its file
// managers; the journal owns only its own file stream. The owner frees its
// file managers (which detach themselves) before the journal, in its own
// destructor, while its virtual operations still answer.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "orxtablefile.h"

namespace halvo {

class TORXTableJournal {
public:
    // The journal of a table whose row file lies at rowFilePath.
    TORXTableJournal(TORXTableFilesOwner& owner, const std::string& rowFilePath);
    ~TORXTableJournal();
    TORXTableJournal(const TORXTableJournal&) = delete;
    TORXTableJournal& operator=(const TORXTableJournal&) = delete;

    // The manager of its kind; it must outlive the journal's use of it.
    void Attach(TORXTableFileManager& manager);
    // A manager leaving (its destructor): the journal forgets it.
    void Detach(TORXTableFileManager& manager);
    TORXTableFileManager* Manager(std::int32_t kind) const { return managers_[static_cast<size_t>(kind)]; }
    const std::string& Path() const { return path_; }

    // The table flush of every open attached file (journal J3 to J6). Raises 601
    // after rolling the files back when an in-place write fails; the
    // managers' changes are then discarded.
    void Flush(bool osFlush, bool endScope);
    // Opens a scope, if none is open, in which the file is recorded absent:
    // creating it is undone by deleting it (journal J7).
    void RecordCreation(TORXTableFileManager& manager);
    // Opens one scope in which every file given is recorded absent, its
    // header on disk before any of them is created: a crash before the
    // scope's end deletes them all, header written or not (journal J7).
    void RecordCreations(const std::vector<TORXTableFileManager*>& managers);
    // Applies a dead writer's journal (journal J8). True when files were restored:
    // the open managers' caches are dropped and their headers re-read.
    bool RecoverIfHot();
    // Rolls the files back to the start of the open scope (what evictions
    // wrote in place inside a bracket that is cancelled); nothing when no
    // scope is open.
    void RollbackScope();
    // Raises unless the journal is empty (renames, copies, backups).
    void RequireIdle();
    // Empties the journal unapplied (a restored copy or backup replaced the
    // files it describes).
    void Discard();
    // The journal goes with a renamed row file.
    void MoveWithRowFile(const std::string& newRowFilePath);
    // The super-journal named in the next scope's header (a bare file name
    // in the table's folder; empty for none).
    void SetSuperJournal(const std::string& name) { superJournal_ = name; }
    bool ScopeOpen() const { return scopeOpen_; }
    // Whether the next flush would write anything: a change not yet
    // flushed, or a scope opened by an eviction.
    bool HasPendingChanges() const;

    // ---- a commit over several tables ---------------------------------------------------------
    // One transaction's tables commit together under a super-journal, a
    // file in the tables' folder that names every journal; while it exists
    // recovery rolls each table back, once it is deleted (the commit point)
    // recovery only clears the journals.
    // Step 1: the scope names the super-journal (a scope already open has
    // its header rewritten to name it) and holds the before-image of every
    // pending change, synced with osFlush. The Write lock is held from here
    // to EndSuperCommit or AbortSuperCommit.
    void BeginSuperCommit(const std::string& name, bool osFlush);
    // Step 2: the table flush's steps 2 to 4 (WIP headers, the runs, clear
    // headers, each file synced with osFlush); the scope stays open.
    void WriteSuperCommit(bool osFlush);
    // After the commit point: the scope ends, the journal is cut to 0 and
    // the Write lock goes.
    void EndSuperCommit();
    // Before the commit point (the super-journal still on disk): the files
    // go back to the scope's start, the journal is cleared and the Write
    // lock goes; the managers keep the changes pending, as CommitFlush
    // does. A restore that fails leaves the journal for the next open and
    // raises.
    void AbortSuperCommit();
    // The table flush that ends a transaction's commit of this table alone
    // (Flush with endScope). A failure before its commit point that put the
    // files back leaves the changes pending instead of discarding them:
    // every block it wrote dirty again, the headers and counters as before
    // the flush. The transaction can then commit again or roll back. Past
    // the commit point the commit stands: a failure of the cleanup after it
    // (left for the next open) is returned, not raised.
    std::exception_ptr CommitFlush(bool osFlush);
    // Whether a failed rollback left the journal for the next open.
    bool LeftForRecovery();
    // Test hook: with the journal off the table flush writes the files
    // without before-images (measures the journal's cost).
    void SetEnabled(bool enabled) { enabled_ = enabled; }

    // --- the maintenance commit ---
    // One file of a swap: its kind and the bare names, in the table's folder,
    // of the table's file and of the working copy's file that replaces it
    // (empty: the table's file is retired without a successor).
    struct TFileSwap {
        std::int32_t Kind = 0;
        std::string TableFile;
        std::string WorkingFile;
    };
    enum class TAwaiting { None, InPlace, Swap };
    // Ends the writes of an in-place pass without ending its scope: every
    // open file's header is flushed with the target checksum, then a synced
    // record names it. The journal then awaits the catalog's commit.
    void AwaitCatalog(std::uint32_t targetChecksum);
    // Replaces the table's files by the working copy's: the working files and
    // their folder are synced, a synced swap record names every pair and the
    // target checksum, then each table file is renamed to its ".Old" copy and
    // each working file to the table file's name, never replacing a file.
    // The table's open files are closed first. The journal then awaits the
    // catalog's commit; a failure undoes the renames.
    void SwapFiles(const std::vector<TFileSwap>& files, std::uint32_t targetChecksum);
    // After the catalog committed the target checksum: the journal is
    // cleared (after an in-place pass's Reset: the commit record, then the
    // cuts). The swapped files stay closed for the caller to open.
    void CommitMaintenance();
    // After the catalog's commit failed: the scope's old bytes or the old
    // files are put back and the open files' headers re-read.
    void RollbackMaintenance();
    TAwaiting Awaiting() const { return awaiting_; }

    // Names in the super-journal field are bare names: no separator, drive
    // or "..".
    static bool IsBareFileName(const std::string& name);

private:
    struct SwapRecord {
        std::uint32_t Target = 0;
        std::vector<TFileSwap> Files;
        std::vector<bool> Had;
    };
    enum class TDecide { ByCatalog, Rollback };

    struct FileEntry {
        std::uint8_t State = tablejournal::kFileUntouched;
        std::int64_t Size = 0;
        std::int32_t BlockCounter = 0;
    };

    bool EnsureStream(bool create);
    std::int64_t JournalSize();
    void StartScope(const std::vector<TORXTableFileManager*>& absent);
    // The scope's header: salt, checksum, super-journal name, file entries
    // and CRC.
    std::vector<std::uint8_t> BuildHeader() const;
    void Append(std::uint8_t kind, std::int64_t offset, const std::uint8_t* bytes, std::int32_t length);
    // Room for a record of length bytes at the end of the pending writes
    // (filled by the caller, then closed by SealRecord with its CRC).
    std::uint8_t* AppendRecord(std::uint8_t kind, std::int64_t offset, std::int32_t length);
    void SealRecord(std::int32_t length);
    void JournalBeforeImages(TORXTableFileManager& manager, const std::vector<std::int32_t>& blocks);
    // Whether the scope holds the before-image of the manager's header (when
    // it is to be written) and of each of the blocks that existed at the
    // scope's start (journal J4); for assertions.
    bool BeforeImagesTaken(const TORXTableFileManager& manager, const std::vector<std::int32_t>& blocks) const;
    void SyncJournal();
    // The table flush's steps 2 to 4 on the files: WIP headers, the runs,
    // clear headers, each file synced with osFlush.
    void WriteInPlace(const std::vector<TORXTableFileManager*>& files, bool osFlush);
    // Ends the scope: commit record and cuts after a Reset, then the cleared
    // journal (journal J6). A failure before the commit point rolls the files back;
    // commitPoint false: the commit point was passed elsewhere (the
    // super-journal's deletion).
    void EndScope(bool osFlush, bool commitPoint = true);
    // Takes back a commit point written but not made to last: the commit
    // record (at pointAt) cut away, or the scope's header (pointAt -1)
    // written again, synced with osFlush. False when that fails.
    bool TakeBackCommitPoint(std::int64_t pointAt, bool osFlush);
    // Empties the journal: the header zeroed first when asked (synced with
    // sync), then cut to 0.
    void Clear(bool sync, bool zeroHeader = true);
    // Writes the appended bytes not yet written, in one write.
    void WritePending();
    // Restores the files from the journal's valid records (journal J8 steps 2
    // to 4); false when there was nothing to restore. rolledBack, when given,
    // tells whether the files went back to the scope's start (not a finished
    // commit or a maintenance record).
    bool Apply(TDecide decide = TDecide::ByCatalog, bool* rolledBack = nullptr);
    // Apply's steps, on what the journal holds (orxtablejournal_recover.cpp).
    struct TRecoveryImage;
    bool ReadRecoveryHeader(TRecoveryImage& image);
    void ReadRecoveryRecords(TRecoveryImage& image);
    void FinishRecoveredCommit(TRecoveryImage& image);
    void WriteBackBeforeImages(TRecoveryImage& image);
    void RestoreRecordedFiles(TRecoveryImage& image);
    // Puts the table's files back under their names (the working files back
    // under theirs), or finishes the renames of a committed swap.
    void UndoSwap(const SwapRecord& swap);
    void RedoSwap(const SwapRecord& swap);
    static bool ParseSwap(const std::vector<std::uint8_t>& bytes, SwapRecord& swap);
    std::array<std::int64_t, tablefile::kFileKindCount> PendingCuts() const;
    // Rolls the files back to the scope's start. The managers' changes are
    // dropped, or pending again when the rollback restored what a commit's
    // flush kept (KeepPending).
    void Rollback(TDecide decide = TDecide::ByCatalog);
    // A commit's flush, before it writes in place: what the managers are
    // about to write, for a rollback to put back. Only a scope that has
    // written nothing in place yet and creates no file goes back exactly to
    // what the flush found, so only such a scope keeps it.
    void KeepPending(const std::array<std::vector<std::int32_t>, tablefile::kFileKindCount>& blocks);
    void RestoreKept();
    // A scope whose rollback failed or cannot be done safely is left for the
    // next open (journal J9). With keep the commit's changes are pending all the
    // same, so that a rollback of the transaction drops them from the caches.
    void LeaveForRecovery(bool keep);
    void AfterRestore();
    void ReleaseScopeWrite();
    [[noreturn]] void RaiseCorrupt(const std::string& text) const;

    TORXTableFilesOwner& owner_;
    std::string path_;
    std::array<TORXTableFileManager*, tablefile::kFileKindCount> managers_{};
    std::unique_ptr<TORXFileStream> stream_;
    bool enabled_ = true;
    bool scopeOpen_ = false;
    bool wroteInPlace_ = false;
    bool scopeHoldsWrite_ = false;
    std::uint32_t salt_ = 0;
    std::mt19937_64 saltSource_;
    std::int64_t end_ = 0;
    // Grown without zeroing: every byte a record appends is written (its
    // head, the before-image read from the file, its check sum).
    template <class T>
    struct TUnzeroedAllocator : std::allocator<T> {
        using value_type = T;
        template <class U>
        struct rebind {
            using other = TUnzeroedAllocator<U>;
        };
        TUnzeroedAllocator() = default;
        template <class U>
        TUnzeroedAllocator(const TUnzeroedAllocator<U>&) {}
        template <class U>
        void construct(U* p) noexcept {
            ::new (static_cast<void*>(p)) U;
        }
        template <class U, class... Args>
        void construct(U* p, Args&&... args) {
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
        }
    };
    std::vector<std::uint8_t, TUnzeroedAllocator<std::uint8_t>> pending_;
    std::int64_t pendingAt_ = 0;
    std::string superJournal_;
    // The open scope's header as written (a commit point taken back writes
    // it again).
    std::vector<std::uint8_t> scopeHeader_;
    TAwaiting awaiting_ = TAwaiting::None;
    SwapRecord swap_;
    std::array<bool, tablefile::kFileKindCount> reopenAfterSwap_{};
    std::array<std::vector<std::int32_t>, tablefile::kFileKindCount> superBlocks_;
    std::array<FileEntry, tablefile::kFileKindCount> files_{};
    std::array<bool, tablefile::kFileKindCount> headerJournaled_{};
    std::array<bool, tablefile::kFileKindCount> resetPending_{};
    std::array<std::set<std::int32_t>, tablefile::kFileKindCount> journaled_;
    // A commit's pending writes, per open file, and whether a rollback puts
    // them back.
    std::array<std::optional<TORXTableFileManager::TPendingWrites>, tablefile::kFileKindCount> kept_;
    bool keepArmed_ = false;
    bool keepRequested_ = false;
    // Where a commit's flush puts a failure after its commit point.
    std::exception_ptr* cleanupFailure_ = nullptr;
};

}  // namespace halvo
