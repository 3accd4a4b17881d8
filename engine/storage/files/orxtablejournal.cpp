// The table flush through the journal: scopes, before-images, the flush in
// place, commit points and the super-journal's part. README invariants journal
// J1 to J7; recovery (journal J8, J9) is in orxtablejournal_recover.cpp.
//
// Checked by HALVO_ASSERT: journal J1 (one scope at a time), journal J2
// (records follow their scope's header and salt), journal J3/J5 (in-place
// writes only inside a scope whose header and before-images are written),
// journal J4 (every block and header written in place has its before-image),
// journal J6 (a scope ends with an empty journal). Not checked at run time:
// journal J3's Write lock (the owner offers no query for it; Flush and the
// super-commit take it themselves) and journal J7, the state after a crash,
// which the kill tests of orxtablejournal_test.cpp check.
#include "orxtablejournal.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "orxassert.h"
#include "orxsessionservices.h"
#include "orxtablejournal_internal.h"

namespace halvo {

using namespace tablefile;
using namespace tablejournal;
using namespace tablejournal_io;

TORXTableJournal::TORXTableJournal(TORXTableFilesOwner& owner, const std::string& rowFilePath)
    : owner_(owner), path_(rowFilePath + ".Jnl"), saltSource_(std::random_device{}()) {}

TORXTableJournal::~TORXTableJournal() = default;

void TORXTableJournal::Attach(TORXTableFileManager& manager) {
    managers_[static_cast<size_t>(manager.Kind())] = &manager;
}

void TORXTableJournal::Detach(TORXTableFileManager& manager) {
    for (auto& slot : managers_)
        if (slot == &manager) slot = nullptr;
}

bool TORXTableJournal::IsBareFileName(const std::string& name) {
    if (name.empty() || name.find("..") != std::string::npos) return false;
    return std::none_of(name.begin(), name.end(), [](char c) { return c == '/' || c == '\\' || c == ':' || c == '\0'; });
}

void TORXTableJournal::RaiseCorrupt(const std::string& text) const {
    throw EORXException(601, FormatEngineMessage("The %s %s is corrupt (%s)",
                                                 {owner_.TableTypeName(), owner_.TableName(), text}));
}

bool TORXTableJournal::EnsureStream(bool create) {
    if (stream_) return true;
    auto& files = owner_.FileManager();
    if (files.ManagedFileExists(path_)) {
        stream_ = files.OpenManagedFile(path_, false, false, false);
        return true;
    }
    if (!create) return false;
    stream_ = files.CreateManagedFile(path_, false, false, false);
    SyncFolderOf(files, path_);
    return true;
}

std::int64_t TORXTableJournal::JournalSize() { return stream_ ? stream_->GetSize() : 0; }

void TORXTableJournal::SyncJournal() { stream_->FlushFile(); }

// journal J3 step 1: a new scope writes its header first, recording every open file
// (and the one being created as absent).
void TORXTableJournal::StartScope(const std::vector<TORXTableFileManager*>& absent) {
    HALVO_ASSERT(!scopeOpen_, "journal J1 one scope at a time");
    EnsureStream(true);
    // A new salt per scope, so that a stale record never passes (journal J2).
    salt_ = static_cast<std::uint32_t>(saltSource_());
    if (salt_ == 0) salt_ = 1;
    files_ = {};
    headerJournaled_ = {};
    resetPending_ = {};
    for (auto& set : journaled_) set.clear();
    for (std::int32_t k = 0; k < kFileKindCount; ++k) {
        TORXTableFileManager* m = managers_[static_cast<size_t>(k)];
        auto& entry = files_[static_cast<size_t>(k)];
        if (m && std::find(absent.begin(), absent.end(), m) != absent.end()) {
            entry.State = kFileAbsent;
        } else if (m && m->IsOpen()) {
            entry.State = kFilePresent;
            entry.Size = m->Stream()->GetSize();
            entry.BlockCounter = m->DiskBlockCounter();
        }
    }
    scopeHeader_ = BuildHeader();
    if (JournalSize() != 0) stream_->SetSize(0);
    // The header goes out with the flush's first records, in one write.
    pending_.assign(scopeHeader_.begin(), scopeHeader_.end());
    pendingAt_ = 0;
    end_ = kHeaderSize;
    scopeOpen_ = true;
    wroteInPlace_ = false;
}

std::vector<std::uint8_t> TORXTableJournal::BuildHeader() const {
    std::vector<std::uint8_t> header(kHeaderSize, 0);
    PutU32(&header[kMagicOffset], kMagic);
    PutU32(&header[kVersionOffset], static_cast<std::uint32_t>(kVersion));
    PutU32(&header[kSaltOffset], salt_);
    PutU32(&header[kChecksumOffset], owner_.StructureChecksum());
    const auto nameLength = static_cast<std::int32_t>(std::min<size_t>(superJournal_.size(), kMaxSuperName));
    PutU32(&header[kSuperNameLengthOffset], static_cast<std::uint32_t>(nameLength));
    std::memcpy(&header[kSuperNameOffset], superJournal_.data(), static_cast<size_t>(nameLength));
    for (std::int32_t k = 0; k < kFileKindCount; ++k) {
        std::uint8_t* p = &header[static_cast<size_t>(kFilesOffset + k * kFileEntrySize)];
        p[0] = files_[static_cast<size_t>(k)].State;
        PutI64(p + 1, files_[static_cast<size_t>(k)].Size);
        PutU32(p + 9, static_cast<std::uint32_t>(files_[static_cast<size_t>(k)].BlockCounter));
    }
    PutU32(&header[kHeaderCrcOffset], SaltedCrc(salt_, header.data(), kHeaderCrcOffset));
    return header;
}

void TORXTableJournal::Append(std::uint8_t kind, std::int64_t offset, const std::uint8_t* bytes, std::int32_t length) {
    std::uint8_t* at = AppendRecord(kind, offset, length);
    if (length > 0) std::memcpy(at, bytes, static_cast<size_t>(length));
    SealRecord(length);
}

// A record's head and room for its bytes at the end of the pending writes;
// the caller fills the bytes, then SealRecord adds the CRC.
std::uint8_t* TORXTableJournal::AppendRecord(std::uint8_t kind, std::int64_t offset, std::int32_t length) {
    HALVO_ASSERT(end_ >= kHeaderSize && salt_ != 0, "journal J2 a record follows its scope's header and salt");
    if (pending_.empty()) pendingAt_ = end_;
    const size_t at = pending_.size();
    pending_.resize(at + static_cast<size_t>(kRecordHeaderSize + length + kRecordCrcSize));
    std::uint8_t* record = &pending_[at];
    record[kRecordKindOffset] = kind;
    PutI64(record + kRecordFileOffset, offset);
    PutU32(record + kRecordLengthOffset, static_cast<std::uint32_t>(length));
    return record + kRecordHeaderSize;
}

void TORXTableJournal::SealRecord(std::int32_t length) {
    const size_t size = static_cast<size_t>(kRecordHeaderSize + length);
    std::uint8_t* record = &pending_[pending_.size() - size - kRecordCrcSize];
    PutU32(record + size, SaltedCrc(salt_, record, size));
    end_ += static_cast<std::int64_t>(size + kRecordCrcSize);
}

void TORXTableJournal::WritePending() {
    if (pending_.empty()) return;
    const bool ok = WriteAt(*stream_, pendingAt_, pending_.data(), static_cast<std::int32_t>(pending_.size()));
    pending_.clear();
    if (!ok) RaiseCorrupt("Error writing the table journal");
}

// journal J4: the before-image of the header and of every block that existed at the
// scope's start, once per scope. Consecutive blocks are read from the file
// in one read and journaled as one record (at most kMaxRunBytes each); the
// records go to the journal file about a run's worth at a time.
void TORXTableJournal::JournalBeforeImages(TORXTableFileManager& m, const std::vector<std::int32_t>& blocks) {
    const auto k = static_cast<size_t>(m.Kind());
    const FileEntry& entry = files_[k];
    if (entry.State != kFilePresent) return;
    if (!headerJournaled_[k] && m.NeedsFlush()) {
        const std::int32_t size = static_cast<std::int32_t>(std::min<std::int64_t>(m.GetHeaderSize(), entry.Size));
        if (size > 0) {
            std::uint8_t* bytes = AppendRecord(static_cast<std::uint8_t>(k), 0, size);
            if (m.ReadRaw(0, bytes, size) != size) RaiseCorrupt("Error reading header from disk");
            SealRecord(size);
        }
        headerJournaled_[k] = true;
    }
    const std::int32_t blockSize = m.GetBlockSize();
    const std::int32_t runLimit = std::max(1, kMaxRunBytes / blockSize);
    auto& journaled = journaled_[k];
    // The blocks still to journal: on disk at the scope's start, not yet
    // journaled in it (the list comes sorted, each block once).
    auto wanted = [&](std::int32_t n) {
        return n < entry.BlockCounter && BlockOffset(m.GetDataOffset(), blockSize, n) + blockSize <= entry.Size &&
               journaled.count(n) == 0;
    };
    for (size_t i = 0; i < blocks.size();) {
        if (!wanted(blocks[i])) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < blocks.size() && static_cast<std::int32_t>(end - i) < runLimit &&
               blocks[end] == blocks[end - 1] + 1 && wanted(blocks[end]))
            ++end;
        const std::int32_t length = static_cast<std::int32_t>(end - i) * blockSize;
        const std::int64_t offset = BlockOffset(m.GetDataOffset(), blockSize, blocks[i]);
        std::uint8_t* bytes = AppendRecord(static_cast<std::uint8_t>(k), offset, length);
        const std::int64_t got = m.ReadRaw(offset, bytes, length);
        if (got != length)
            RaiseCorrupt(FormatEngineMessage("Error reading %ss into cache - Size: %s Offset: %s Requested: %s Actual: %s",
                                             {m.GetBlockKindName(), std::to_string(entry.Size), std::to_string(offset),
                                              std::to_string(length), std::to_string(std::max<std::int64_t>(got, 0))}));
        SealRecord(length);
        for (size_t r = i; r < end; ++r) journaled.insert(blocks[r]);
        i = end;
        // A long flush writes its records as they fill a run's worth, so
        // that the pending bytes stay small and their memory is reused
        // (each record reaches the file whole, in order, before anything
        // is written in place).
        if (pending_.size() >= static_cast<size_t>(kMaxRunBytes)) WritePending();
    }
}

bool TORXTableJournal::BeforeImagesTaken(const TORXTableFileManager& m, const std::vector<std::int32_t>& blocks) const {
    const auto k = static_cast<size_t>(m.Kind());
    const FileEntry& entry = files_[k];
    if (entry.State != kFilePresent) return true;
    if (m.NeedsFlush() && !headerJournaled_[k]) return false;
    const std::int32_t blockSize = m.GetBlockSize();
    return std::all_of(blocks.begin(), blocks.end(), [&](std::int32_t n) {
        return n >= entry.BlockCounter || BlockOffset(m.GetDataOffset(), blockSize, n) + blockSize > entry.Size ||
               journaled_[k].count(n) != 0;
    });
}

void TORXTableJournal::RecordCreation(TORXTableFileManager& manager) { RecordCreations({&manager}); }

void TORXTableJournal::RecordCreations(const std::vector<TORXTableFileManager*>& managers) {
    if (!enabled_) return;
    if (!scopeOpen_) {
        RecoverIfHot();
        scopeHoldsWrite_ = owner_.AcquireWriteLock();
        try {
            StartScope(managers);
            // journal J5: the header that records the files absent is on disk
            // before the first of them exists, so a kill between creating
            // a file and its first flush still deletes it.
            WritePending();
            if (owner_.FileManager().IsInMemory() == false) SyncJournal();
        } catch (...) {
            if (scopeHoldsWrite_) owner_.ReleaseWriteLock();
            scopeHoldsWrite_ = false;
            throw;
        }
    }
}

void TORXTableJournal::Flush(bool osFlush, bool endScope) {
    std::vector<TORXTableFileManager*> files;
    for (TORXTableFileManager* m : managers_)
        if (m && m->IsOpen()) files.push_back(m);
    const bool any = std::any_of(files.begin(), files.end(), [](auto* m) { return m->NeedsFlush(); });
    if (awaiting_ != TAwaiting::None) {
        // The files are settled until the catalog commits or rolls back.
        if (any) RaiseCorrupt("The table journal awaits the catalog's commit");
        return;
    }
    if (!any && !(endScope && scopeOpen_)) return;
    // journal J8: a journal left by a dead writer is applied before anything is
    // written; this flush's changes were made on what it restored.
    if (!scopeOpen_ && RecoverIfHot())
        RaiseCorrupt("The table files were restored from their journal; the changes were abandoned");
    const bool newWrite = owner_.AcquireWriteLock();
    struct WriteLock {
        TORXTableFilesOwner& owner;
        bool held;
        ~WriteLock() {
            if (held) owner.ReleaseWriteLock();
        }
    } lock{owner_, newWrite};

    if (!enabled_) {
        for (TORXTableFileManager* m : files) {
            if (!m->NeedsFlush()) continue;
            m->WriteHeaderBytes(true, true);
            m->PrepareFlush();
            m->WriteRuns(true);
            m->WriteHeaderBytes(false, false);
            if (osFlush) m->Stream()->FlushFile();
        }
        return;
    }

    std::array<std::vector<std::int32_t>, kFileKindCount> blocks;
    for (TORXTableFileManager* m : files) blocks[static_cast<size_t>(m->Kind())] = m->PrepareFlush();

    if (any) {
        // Step 1: the before-images. A failure here has written nothing in
        // place in this flush.
        const bool started = !scopeOpen_;
        const std::int64_t endBefore = end_;
        try {
            if (started) StartScope({});
            for (TORXTableFileManager* m : files) {
                JournalBeforeImages(*m, blocks[static_cast<size_t>(m->Kind())]);
                HALVO_ASSERT(BeforeImagesTaken(*m, blocks[static_cast<size_t>(m->Kind())]),
                             "journal J4 a before-image of every header and block written in place");
            }
            WritePending();
            if (osFlush || (!endScope && owner_.ForceBufferFlush())) SyncJournal();
        } catch (...) {
            if (started || !wroteInPlace_) {
                pending_.clear();
                try {
                    Clear(false);
                } catch (...) {
                }
            } else {
                pending_.clear();
                try {
                    stream_->SetSize(endBefore);
                    end_ = endBefore;
                    Rollback();
                } catch (...) {
                    scopeOpen_ = false;
                }
            }
            for (TORXTableFileManager* m : files) {
                try {
                    if (!started && wroteInPlace_) m->DiscardChanges();
                } catch (...) {
                }
            }
            throw;
        }
        if (keepRequested_) KeepPending(blocks);
        // Steps 2 to 4: WIP headers, the runs, clear headers.
        try {
            WriteInPlace(files, osFlush);
        } catch (...) {
            Rollback();
            throw;
        }
    }
    if (endScope) EndScope(osFlush);
}

void TORXTableJournal::WriteInPlace(const std::vector<TORXTableFileManager*>& files, bool osFlush) {
    HALVO_ASSERT(scopeOpen_ && pending_.empty() && end_ >= kHeaderSize,
                 "journal J5 the scope's header and before-images are written before anything in place");
    wroteInPlace_ = true;
    for (TORXTableFileManager* m : files)
        if (m->NeedsFlush()) m->WriteHeaderBytes(true, true);
    for (TORXTableFileManager* m : files) m->WriteRuns(false);
    for (TORXTableFileManager* m : files) {
        const auto k = static_cast<size_t>(m->Kind());
        if (m->TruncatePending()) {
            resetPending_[k] = true;
            m->ClearTruncatePending();
        }
        if (m->HeaderDirty() || m->WriteInProgress()) m->WriteHeaderBytes(false, false);
        m->MarkHeaderWritten();
        if (osFlush) m->Stream()->FlushFile();
    }
}

// journal J6: the commit point is the commit record (after a Reset) or the zeroed
// header; before it a failure rolls the scope back.
void TORXTableJournal::EndScope(bool osFlush, bool commitPoint) {
    if (!scopeOpen_) return;
    struct Release {
        TORXTableJournal& j;
        ~Release() { j.ReleaseScopeWrite(); }
    } release{*this};
    const bool anyReset = std::any_of(resetPending_.begin(), resetPending_.end(), [](bool b) { return b; });
    std::array<std::int64_t, kFileKindCount> cuts{};
    // Where the commit record starts, or -1 for the zeroed header; set once
    // the commit point's write may have reached the file.
    std::optional<std::int64_t> pointAt;
    try {
        if (anyReset) {
            std::uint8_t targets[kCommitLength];
            cuts = PendingCuts();
            for (std::int32_t k = 0; k < kFileKindCount; ++k) PutI64(targets + 8 * k, cuts[static_cast<size_t>(k)]);
            const std::int64_t recordAt = end_;
            Append(kCommitKind, 0, targets, kCommitLength);
            pointAt = recordAt;
            WritePending();
            if (osFlush) SyncJournal();
        } else if (osFlush) {
            // Against a system crash the zeroed header is the commit point;
            // against a process's death the truncation alone is (it is
            // atomic), so without os flush the header is not zeroed first.
            std::vector<std::uint8_t> zeros(kHeaderSize, 0);
            pointAt = -1;
            if (!WriteAt(*stream_, 0, zeros.data(), kHeaderSize)) RaiseCorrupt("Error writing the table journal");
            SyncJournal();
        } else {
            TORXFileSectionGuard guard(*stream_);
            stream_->SetSize(0);
        }
    } catch (...) {
        // A commit point written but not made to last is taken back before
        // the rollback writes anything. When that fails the journal on disk
        // is uncertain: a rollback now could leave the files half restored
        // behind a cleared journal, so it is left for the next open (journal J9).
        if (commitPoint && pointAt && !TakeBackCommitPoint(*pointAt, osFlush)) {
            LeaveForRecovery(keepArmed_);
            throw;
        }
        Rollback();
        throw;
    }
    // Past the commit point: the files hold the new state. A failure from
    // here on leaves a journal the next open finishes.
    scopeOpen_ = false;
    keepArmed_ = false;
    try {
        for (std::int32_t k = 0; k < kFileKindCount; ++k) {
            TORXTableFileManager* m = managers_[static_cast<size_t>(k)];
            if (cuts[static_cast<size_t>(k)] > 0 && m && m->IsOpen()) {
                TORXFileSectionGuard guard(*m->Stream());
                m->Stream()->SetSize(cuts[static_cast<size_t>(k)]);
            }
        }
        Clear(false, false);
        HALVO_ASSERT(!scopeOpen_ && JournalSize() == 0, "journal J6 a scope ends with an empty journal");
    } catch (...) {
        if (!cleanupFailure_) throw;
        *cleanupFailure_ = std::current_exception();
    }
}

bool TORXTableJournal::TakeBackCommitPoint(std::int64_t pointAt, bool osFlush) {
    try {
        pending_.clear();
        if (pointAt >= 0) {
            TORXFileSectionGuard guard(*stream_);
            stream_->SetSize(pointAt);
            end_ = pointAt;
        } else if (scopeHeader_.size() != static_cast<size_t>(kHeaderSize) ||
                   !WriteAt(*stream_, 0, scopeHeader_.data(), kHeaderSize)) {
            return false;
        }
        if (osFlush) SyncJournal();
        return true;
    } catch (...) {
        return false;
    }
}

std::array<std::int64_t, kFileKindCount> TORXTableJournal::PendingCuts() const {
    std::array<std::int64_t, kFileKindCount> cuts{};
    for (std::int32_t k = 0; k < kFileKindCount; ++k) {
        TORXTableFileManager* m = managers_[static_cast<size_t>(k)];
        cuts[static_cast<size_t>(k)] = resetPending_[static_cast<size_t>(k)] && m
                                           ? BlockOffset(m->GetDataOffset(), m->GetBlockSize(), m->BlockCounter())
                                           : -1;
    }
    return cuts;
}

bool TORXTableJournal::HasPendingChanges() const {
    if (scopeOpen_) return true;
    for (TORXTableFileManager* m : managers_)
        if (m && m->IsOpen() && m->NeedsFlush()) return true;
    return false;
}

void TORXTableJournal::BeginSuperCommit(const std::string& name, bool osFlush) {
    if (!IsBareFileName(name)) RaiseCorrupt("Invalid super-journal name in the table journal");
    if (!enabled_) return;
    if (!scopeOpen_ && RecoverIfHot())
        RaiseCorrupt("The table files were restored from their journal; the changes were abandoned");
    if (!scopeHoldsWrite_) scopeHoldsWrite_ = owner_.AcquireWriteLock();
    const bool started = !scopeOpen_;
    try {
        for (auto& blocks : superBlocks_) blocks.clear();
        for (TORXTableFileManager* m : managers_)
            if (m && m->IsOpen()) superBlocks_[static_cast<size_t>(m->Kind())] = m->PrepareFlush();
        superJournal_ = name;
        if (started) {
            StartScope({});
        } else {
            // The header of the open scope is rewritten with the name, same
            // salt and entries: the records already written stay valid.
            scopeHeader_ = BuildHeader();
            WritePending();
            if (!WriteAt(*stream_, 0, scopeHeader_.data(), kHeaderSize)) RaiseCorrupt("Error writing the table journal");
        }
        KeepPending(superBlocks_);
        for (TORXTableFileManager* m : managers_) {
            if (!m || !m->IsOpen()) continue;
            JournalBeforeImages(*m, superBlocks_[static_cast<size_t>(m->Kind())]);
            HALVO_ASSERT(BeforeImagesTaken(*m, superBlocks_[static_cast<size_t>(m->Kind())]),
                         "journal J4 a before-image of every header and block written in place");
        }
        WritePending();
        if (osFlush) SyncJournal();
    } catch (...) {
        // Nothing of this commit was written in place: the changes are
        // still pending as they were.
        keepArmed_ = false;
        superJournal_.clear();
        pending_.clear();
        try {
            if (started || !wroteInPlace_) {
                Clear(false);
                ReleaseScopeWrite();
            } else {
                Rollback();
                Clear(false);
            }
        } catch (...) {
        }
        throw;
    }
}

void TORXTableJournal::WriteSuperCommit(bool osFlush) {
    if (!enabled_) {
        Flush(osFlush, true);
        return;
    }
    std::vector<TORXTableFileManager*> files;
    for (TORXTableFileManager* m : managers_)
        if (m && m->IsOpen()) files.push_back(m);
    WriteInPlace(files, osFlush);
}

void TORXTableJournal::EndSuperCommit() {
    superJournal_.clear();
    keepArmed_ = false;
    if (!enabled_ || !scopeOpen_) {
        ReleaseScopeWrite();
        return;
    }
    EndScope(false, false);
}

void TORXTableJournal::AbortSuperCommit() {
    if (!scopeOpen_) {
        superJournal_.clear();
        keepArmed_ = false;
        ReleaseScopeWrite();
        return;
    }
    // The name stays in the journal's header on disk, and with the
    // super-journal still present Apply restores every file; the changes
    // stay pending for a repeated commit or a rollback.
    superJournal_.clear();
    Rollback();
    Clear(true);
}

std::exception_ptr TORXTableJournal::CommitFlush(bool osFlush) {
    std::exception_ptr cleanup;
    struct Done {
        TORXTableJournal& j;
        ~Done() {
            j.keepRequested_ = false;
            j.keepArmed_ = false;
            j.cleanupFailure_ = nullptr;
        }
    } done{*this};
    keepRequested_ = true;
    cleanupFailure_ = &cleanup;
    Flush(osFlush, true);
    return cleanup;
}

bool TORXTableJournal::LeftForRecovery() {
    return !scopeOpen_ && awaiting_ == TAwaiting::None && EnsureStream(false) && JournalSize() != 0;
}

void TORXTableJournal::KeepPending(const std::array<std::vector<std::int32_t>, kFileKindCount>& blocks) {
    keepArmed_ = !wroteInPlace_ &&
                 std::none_of(files_.begin(), files_.end(), [](const FileEntry& e) { return e.State == kFileAbsent; });
    for (std::int32_t k = 0; k < kFileKindCount; ++k) {
        TORXTableFileManager* m = managers_[static_cast<size_t>(k)];
        kept_[static_cast<size_t>(k)].reset();
        if (keepArmed_ && m && m->IsOpen()) kept_[static_cast<size_t>(k)] = m->PendingWrites(blocks[static_cast<size_t>(k)]);
    }
}

void TORXTableJournal::RestoreKept() {
    for (std::int32_t k = 0; k < kFileKindCount; ++k) {
        TORXTableFileManager* m = managers_[static_cast<size_t>(k)];
        auto& kept = kept_[static_cast<size_t>(k)];
        if (m && m->IsOpen() && kept) m->RestorePendingWrites(*kept);
        kept.reset();
    }
}

void TORXTableJournal::ReleaseScopeWrite() {
    if (scopeHoldsWrite_) owner_.ReleaseWriteLock();
    scopeHoldsWrite_ = false;
}

void TORXTableJournal::Clear(bool sync, bool zeroHeader) {
    scopeOpen_ = false;
    wroteInPlace_ = false;
    end_ = 0;
    pending_.clear();
    if (!EnsureStream(false)) return;
    const std::int64_t size = JournalSize();
    if (size == 0) return;
    if (zeroHeader && size >= 4) {
        std::vector<std::uint8_t> zeros(static_cast<size_t>(std::min<std::int64_t>(JournalSize(), kHeaderSize)), 0);
        WriteAt(*stream_, 0, zeros.data(), static_cast<std::int32_t>(zeros.size()));
        if (sync) SyncJournal();
    }
    TORXFileSectionGuard guard(*stream_);
    stream_->SetSize(0);
}

void TORXTableJournal::RequireIdle() {
    if (scopeOpen_ || awaiting_ != TAwaiting::None) RaiseCorrupt("The table journal is in use");
    RecoverIfHot();
}

void TORXTableJournal::Discard() {
    if (scopeOpen_ || awaiting_ != TAwaiting::None) RaiseCorrupt("The table journal is in use");
    Clear(true);
}

void TORXTableJournal::MoveWithRowFile(const std::string& newRowFilePath) {
    stream_.reset();
    const std::string target = newRowFilePath + ".Jnl";
    auto& files = owner_.FileManager();
    if (files.ManagedFileExists(path_)) files.RenameManagedFile(path_, target);
    path_ = target;
}

}  // namespace halvo
