// The table flush through the journal and the recovery of a dead writer's
// journal. README invariants J1 to J9.
#include "orxtablejournal.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "orxconfig_settings.h"
#include "orxsessionservices.h"
#include "orxstring_collate.h"
#include "osfile.h"

namespace halvo {

using namespace tablefile;
using namespace tablejournal;

namespace {

constexpr std::int32_t kWarningCategory = 1;

void PutU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void PutI64(std::uint8_t* p, std::int64_t v) {
    const auto u = static_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}
std::uint32_t GetU32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
std::int64_t GetI64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return static_cast<std::int64_t>(v);
}

// CRC-32 over the salt, then the bytes (J2: stale records never pass).
std::uint32_t SaltedCrc(std::uint32_t salt, const std::uint8_t* a, std::size_t na, const std::uint8_t* b = nullptr,
                        std::size_t nb = 0) {
    std::uint8_t s[4];
    PutU32(s, salt);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, s, 4);
    crc = crc32(crc, a, static_cast<uInt>(na));
    if (b && nb) crc = crc32(crc, b, static_cast<uInt>(nb));
    return static_cast<std::uint32_t>(crc);
}

bool IsOsFileManager(TORXFileManager& files) { return !files.IsInMemory(); }

void SyncFolderOf(TORXFileManager& files, const std::string& path) {
    if (!IsOsFileManager(files)) return;
    if (const int rc = platform::SyncParentFolder(platform::ToOsPath(path)); rc != 0)
        files.RaiseTextError(FormatEngineMessage("Cannot flush the folder of the file %s", {path}));
}

// Reads exactly count bytes at the offset; false when fewer come.
bool ReadAt(TORXFileStream& stream, std::int64_t offset, void* dest, std::int32_t count) {
    TORXFileSectionGuard guard(stream);
    return stream.Seek(0, offset) == offset && stream.ReadIntoBuffer(dest, count) == count;
}
bool WriteAt(TORXFileStream& stream, std::int64_t offset, const void* source, std::int32_t count) {
    TORXFileSectionGuard guard(stream);
    return stream.Seek(0, offset) == offset && stream.WriteFromBuffer(source, count) == count;
}

}  // namespace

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

// J3 step 1: a new scope writes its header first, recording every open file
// (and the one being created as absent).
void TORXTableJournal::StartScope(TORXTableFileManager* absent) {
    EnsureStream(true);
    // A new salt per scope, so that a stale record never passes (J2).
    salt_ = static_cast<std::uint32_t>(saltSource_());
    if (salt_ == 0) salt_ = 1;
    files_ = {};
    headerJournaled_ = {};
    resetPending_ = {};
    for (auto& set : journaled_) set.clear();
    for (std::int32_t k = 0; k < kFileKindCount; ++k) {
        TORXTableFileManager* m = managers_[static_cast<size_t>(k)];
        auto& entry = files_[static_cast<size_t>(k)];
        if (m == absent && m) {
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
    std::vector<std::uint8_t> record(static_cast<size_t>(kRecordHeaderSize + length + kRecordCrcSize));
    record[kRecordKindOffset] = kind;
    PutI64(&record[kRecordFileOffset], offset);
    PutU32(&record[kRecordLengthOffset], static_cast<std::uint32_t>(length));
    if (length > 0) std::memcpy(&record[kRecordHeaderSize], bytes, static_cast<size_t>(length));
    PutU32(&record[static_cast<size_t>(kRecordHeaderSize + length)],
           SaltedCrc(salt_, record.data(), static_cast<size_t>(kRecordHeaderSize + length)));
    if (pending_.empty()) pendingAt_ = end_;
    pending_.insert(pending_.end(), record.begin(), record.end());
    end_ += static_cast<std::int64_t>(record.size());
}

void TORXTableJournal::WritePending() {
    if (pending_.empty()) return;
    const bool ok = WriteAt(*stream_, pendingAt_, pending_.data(), static_cast<std::int32_t>(pending_.size()));
    pending_.clear();
    if (!ok) RaiseCorrupt("Error writing the table journal");
}

// J4: the before-image of the header and of every block that existed at the
// scope's start, once per scope.
void TORXTableJournal::JournalBeforeImages(TORXTableFileManager& m, const std::vector<std::int32_t>& blocks) {
    const auto k = static_cast<size_t>(m.Kind());
    const FileEntry& entry = files_[k];
    if (entry.State != kFilePresent) return;
    std::vector<std::uint8_t> bytes;
    if (!headerJournaled_[k] && m.NeedsFlush()) {
        const std::int32_t size = static_cast<std::int32_t>(std::min<std::int64_t>(m.GetHeaderSize(), entry.Size));
        if (size > 0) {
            bytes.resize(static_cast<size_t>(size));
            if (m.ReadRaw(0, bytes.data(), size) != size) RaiseCorrupt("Error reading header from disk");
            Append(static_cast<std::uint8_t>(k), 0, bytes.data(), size);
        }
        headerJournaled_[k] = true;
    }
    const std::int32_t blockSize = m.GetBlockSize();
    bytes.resize(static_cast<size_t>(blockSize));
    for (std::int32_t n : blocks) {
        if (n >= entry.BlockCounter || journaled_[k].count(n)) continue;
        const std::int64_t offset = BlockOffset(m.GetDataOffset(), blockSize, n);
        if (offset + blockSize > entry.Size) continue;  // never on disk: cut away on recovery
        if (m.ReadRaw(offset, bytes.data(), blockSize) != blockSize)
            RaiseCorrupt(FormatEngineMessage("Error reading %ss into cache - Size: %s Offset: %s Requested: %s Actual: %s",
                                             {m.GetBlockKindName(), std::to_string(entry.Size), std::to_string(offset),
                                              std::to_string(blockSize), "0"}));
        Append(static_cast<std::uint8_t>(k), offset, bytes.data(), blockSize);
        journaled_[k].insert(n);
    }
}

void TORXTableJournal::RecordCreation(TORXTableFileManager& manager) {
    if (!enabled_) return;
    if (!scopeOpen_) {
        RecoverIfHot();
        scopeHoldsWrite_ = owner_.AcquireWriteLock();
        try {
            StartScope(&manager);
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
    // J8: a journal left by a dead writer is applied before anything is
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
            if (started) StartScope(nullptr);
            for (TORXTableFileManager* m : files) JournalBeforeImages(*m, blocks[static_cast<size_t>(m->Kind())]);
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

// J6: the commit point is the commit record (after a Reset) or the zeroed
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
        // behind a cleared journal, so it is left for the next open (J9).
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
            StartScope(nullptr);
        } else {
            // The header of the open scope is rewritten with the name, same
            // salt and entries: the records already written stay valid.
            scopeHeader_ = BuildHeader();
            WritePending();
            if (!WriteAt(*stream_, 0, scopeHeader_.data(), kHeaderSize)) RaiseCorrupt("Error writing the table journal");
        }
        KeepPending(superBlocks_);
        for (TORXTableFileManager* m : managers_)
            if (m && m->IsOpen()) JournalBeforeImages(*m, superBlocks_[static_cast<size_t>(m->Kind())]);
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

// J8 steps 2 to 4 on the journal's bytes. Record validity (J2): the salt's
// CRC, a kind recorded present, and the bytes inside the recorded size.
bool TORXTableJournal::Apply(TDecide decide, bool* rolledBack) {
    if (!EnsureStream(false)) return false;
    const std::int64_t size = JournalSize();
    if (size == 0) return false;
    std::vector<std::uint8_t> header(kHeaderSize, 0);
    const bool whole = size >= kHeaderSize && ReadAt(*stream_, 0, header.data(), kHeaderSize);
    const std::uint32_t salt = GetU32(&header[kSaltOffset]);
    if (!whole || GetU32(&header[kMagicOffset]) != kMagic || GetU32(&header[kVersionOffset]) != kVersion ||
        GetU32(&header[kHeaderCrcOffset]) != SaltedCrc(salt, header.data(), kHeaderCrcOffset)) {
        // Missing, zeroed or unreadable: the header is written (and synced)
        // before anything in place, so nothing was (J5).
        Clear(true);
        return false;
    }
    const std::uint32_t scopeChecksum = GetU32(&header[kChecksumOffset]);
    std::array<FileEntry, kFileKindCount> files{};
    for (std::int32_t k = 0; k < kFileKindCount; ++k) {
        const std::uint8_t* p = &header[static_cast<size_t>(kFilesOffset + k * kFileEntrySize)];
        files[static_cast<size_t>(k)] = {p[0], GetI64(p + 1), static_cast<std::int32_t>(GetU32(p + 9))};
        if (files[static_cast<size_t>(k)].State > kFileAbsent || files[static_cast<size_t>(k)].Size < 0)
            RaiseCorrupt("Invalid table journal header");
        if (files[static_cast<size_t>(k)].State != kFileUntouched && !managers_[static_cast<size_t>(k)])
            RaiseCorrupt("Invalid table journal header");
    }
    bool finishOnly = false;
    const std::uint32_t nameLength = GetU32(&header[kSuperNameLengthOffset]);
    if (nameLength > static_cast<std::uint32_t>(kMaxSuperName)) RaiseCorrupt("Invalid table journal header");
    if (nameLength > 0) {
        const std::string name(reinterpret_cast<const char*>(&header[kSuperNameOffset]), nameLength);
        if (!IsBareFileName(name)) RaiseCorrupt("Invalid super-journal name in the table journal");
        finishOnly = !owner_.FileManager().ManagedFileExists(owner_.FilesFolder() + name);
    }

    auto& fileManager = owner_.FileManager();
    // The stream of a kind's file: the manager's own, or one opened here.
    std::array<std::unique_ptr<TORXFileStream>, kFileKindCount> opened;
    for (TORXTableFileManager* m : managers_)
        if (m) m->SetExtension(m->GetFileExtension());
    auto streamOf = [&](std::int32_t k) -> TORXFileStream* {
        TORXTableFileManager* m = managers_[static_cast<size_t>(k)];
        if (m->IsOpen()) return m->Stream();
        if (!opened[static_cast<size_t>(k)]) {
            if (!fileManager.ManagedFileExists(m->FullPath())) return nullptr;
            opened[static_cast<size_t>(k)] = fileManager.OpenManagedFile(m->FullPath(), false, false, false);
        }
        return opened[static_cast<size_t>(k)].get();
    };

    // The valid records, up to the first bad one.
    struct Record {
        std::uint8_t Kind;
        std::int64_t Offset;
        std::vector<std::uint8_t> Bytes;
    };
    std::vector<Record> records;
    bool committed = false;
    std::array<std::int64_t, kFileKindCount> cuts{-1, -1, -1, -1};
    // A maintenance pass that awaited its catalog commit: the catalog's
    // checksum tells whether the commit happened.
    bool awaited = false;
    std::uint32_t target = 0;
    std::array<std::int64_t, kFileKindCount> awaitedCuts{-1, -1, -1, -1};
    SwapRecord swap;
    bool swapped = false;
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
        if (crc != SaltedCrc(salt, head, kRecordHeaderSize, bytes.data(), static_cast<size_t>(length))) break;
        bytes.resize(static_cast<size_t>(length));
        if (kind == kSwapKind) {
            swapped = at == kHeaderSize && offset == 0 && ParseSwap(bytes, swap);
            break;
        }
        if (kind == kAwaitKind) {
            if (offset != 0 || length != kAwaitLength) break;
            awaited = true;
            target = GetU32(bytes.data());
            for (std::int32_t k = 0; k < kFileKindCount; ++k)
                awaitedCuts[static_cast<size_t>(k)] = GetI64(&bytes[4 + 8 * static_cast<size_t>(k)]);
            at += kRecordHeaderSize + length + kRecordCrcSize;
            continue;
        }
        if (kind == kCommitKind) {
            if (offset != 0 || length != kCommitLength) break;
            for (std::int32_t k = 0; k < kFileKindCount; ++k) cuts[static_cast<size_t>(k)] = GetI64(&bytes[8 * static_cast<size_t>(k)]);
            committed = true;
            break;
        }
        if (kind >= kFileKindCount || files[kind].State != kFilePresent || offset < 0 || length == 0 ||
            offset > files[kind].Size - length)
            break;
        // A scope only appends to its files (its cuts follow its commit
        // point), so a before-image lies inside the file as it is now; one
        // past its end comes from a damaged size and is not written.
        if (TORXFileStream* s = streamOf(kind); s && offset > s->GetSize() - length) break;
        records.push_back({kind, offset, std::move(bytes)});
        at += kRecordHeaderSize + length + kRecordCrcSize;
    }

    const std::uint32_t catalog = owner_.StructureChecksum();
    const bool catalogCommitted = decide == TDecide::ByCatalog && catalog != scopeChecksum;
    if (swapped) {
        if (catalogCommitted && catalog != swap.Target)
            owner_.RaiseMetadataError("The internal structure does not match the structure in the catalog");
        if (catalogCommitted)
            RedoSwap(swap);
        else
            UndoSwap(swap);
        Clear(true);
        return !catalogCommitted;
    }
    if (catalogCommitted && (!awaited || catalog != target))
        owner_.RaiseMetadataError("The internal structure does not match the structure in the catalog");
    if (catalogCommitted && !committed) {
        // The catalog holds the pass's result: only its cuts remain.
        committed = true;
        cuts = awaitedCuts;
    }

    if (committed || finishOnly) {
        for (std::int32_t k = 0; k < kFileKindCount; ++k) {
            if (cuts[static_cast<size_t>(k)] < 0 || files[static_cast<size_t>(k)].State == kFileUntouched) continue;
            if (TORXFileStream* s = streamOf(k); s && s->GetSize() > cuts[static_cast<size_t>(k)]) {
                TORXFileSectionGuard guard(*s);
                s->SetSize(cuts[static_cast<size_t>(k)]);
            }
        }
        Clear(true);
        return committed;
    }

    // Blocks first, synced, then headers, synced (J8 step 3).
    std::array<bool, kFileKindCount> touched{};
    for (int pass = 0; pass < 2; ++pass) {
        for (const Record& r : records) {
            TORXTableFileManager* m = managers_[r.Kind];
            const bool isHeader = r.Offset < m->GetDataOffset();
            if (isHeader != (pass == 1)) continue;
            TORXFileStream* s = streamOf(r.Kind);
            if (!s) continue;
            if (!WriteAt(*s, r.Offset, r.Bytes.data(), static_cast<std::int32_t>(r.Bytes.size())))
                RaiseCorrupt("Error writing a table file from its journal");
            touched[r.Kind] = true;
        }
        for (std::int32_t k = 0; k < kFileKindCount; ++k)
            if (touched[static_cast<size_t>(k)]) streamOf(k)->FlushFile();
    }
    // Step 4: recorded sizes, created files deleted, folder synced.
    bool deleted = false;
    for (std::int32_t k = 0; k < kFileKindCount; ++k) {
        const FileEntry& entry = files[static_cast<size_t>(k)];
        TORXTableFileManager* m = managers_[static_cast<size_t>(k)];
        if (entry.State == kFilePresent) {
            // Only cut: a recorded size beyond the file's end is damaged and
            // never grows the file.
            if (TORXFileStream* s = streamOf(k); s && s->GetSize() > entry.Size) {
                TORXFileSectionGuard guard(*s);
                s->SetSize(entry.Size);
                s->FlushFile();
            }
        } else if (entry.State == kFileAbsent) {
            opened[static_cast<size_t>(k)].reset();
            m->DropBuffers(false);
            m->CloseStreamOnly();
            if (fileManager.ManagedFileExists(m->FullPath())) {
                fileManager.DeleteManagedFile(m->FullPath());
                deleted = true;
            }
        }
    }
    if (deleted) SyncFolderOf(fileManager, path_);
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
    // J8 step 1: under Transaction and Write the journal is looked at again.
    const bool hadRead = owner_.HoldsReadLock();
    if (hadRead) owner_.ReleaseReadLock();
    bool transaction = false;
    bool write = false;
    bool restored = false;
    try {
        transaction = owner_.AcquireTransactionLock();
        write = owner_.AcquireWriteLock();
        restored = Apply();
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
        owner_.SessionServices().WriteLogEvent(
            kWarningCategory, 0,
            FormatEngineMessage("The table file %s was restored from its journal after an interrupted write",
                                {rows ? rows->FullPath() : path_}),
            0);
        AfterRestore();
    }
    return restored;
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

// ---------------------------------------------------------------------------
// The maintenance commit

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
    awaiting_ = TAwaiting::InPlace;
}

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
    return at == bytes.size();
}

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
        if (f.Kind < 0 || f.Kind >= kFileKindCount || !IsBareFileName(f.TableFile) || f.TableFile.size() > 255 ||
            (!f.WorkingFile.empty() && (!IsBareFileName(f.WorkingFile) || f.WorkingFile.size() > 255)))
            RaiseCorrupt("Invalid file swap");
        swap.Files.push_back(f);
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
    StartScope(nullptr);
    scopeOpen_ = false;
    Append(kSwapKind, 0, record.data(), static_cast<std::int32_t>(record.size()));
    try {
        WritePending();
        SyncJournal();
    } catch (...) {
        pending_.clear();
        Clear(false);
        throw;
    }
    swap_ = swap;
    awaiting_ = TAwaiting::Swap;
    try {
        for (size_t i = 0; i < files.size(); ++i)
            if (swap.Had[i]) fm.RenameManagedFile(folder + files[i].TableFile, folder + files[i].TableFile + oldExtension);
        for (const TFileSwap& f : files)
            if (!f.WorkingFile.empty()) fm.RenameManagedFile(folder + f.WorkingFile, folder + f.TableFile);
        SyncFolderOf(fm, folder);
    } catch (...) {
        try {
            RollbackMaintenance();
        } catch (...) {
            // Left for the next open: the journal still names the swap.
        }
        throw;
    }
}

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

void TORXTableJournal::RedoSwap(const SwapRecord& swap) {
    auto& fm = owner_.FileManager();
    const std::string folder = owner_.FilesFolder();
    const std::string oldExtension = owner_.Settings().OldCopyExtension();
    for (size_t i = 0; i < swap.Files.size(); ++i) {
        const TFileSwap& f = swap.Files[i];
        const std::string table = folder + f.TableFile;
        const std::string old = table + oldExtension;
        const bool workingLeft = !f.WorkingFile.empty() && fm.ManagedFileExists(folder + f.WorkingFile);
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
    awaiting_ = TAwaiting::None;
    if (was == TAwaiting::InPlace) {
        // The catalog's commit was the commit point.
        EndScope(true, false);
    } else {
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
    UndoSwap(swap_);
    Clear(true);
    for (std::int32_t k = 0; k < kFileKindCount; ++k) {
        TORXTableFileManager* m = managers_[static_cast<size_t>(k)];
        if (m && reopenAfterSwap_[static_cast<size_t>(k)]) m->Open();
    }
    reopenAfterSwap_ = {};
}

}  // namespace halvo
