// The table-file manager's header, file life, verification, ".Old" copies
// and backup streams. The cache is in orxtablefile_cache.cpp, the table flush
// and its journal in orxtablejournal.cpp.
#include "orxtablefile.h"
#include "orxtablefile_checks.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>

#include "orxcommon_compress.h"
#include "orxconfig_settings.h"
#include "orxmath.h"
#include "orxsessionservices.h"
#include "orxstring_collate.h"
#include "orxtablejournal.h"

namespace halvo {

using namespace tablefile;

namespace {
// Logged with verification errors; the log entry for an automatically created file passes 0 in its
// place.
constexpr std::int32_t kVerifyTableRequest = 119;
constexpr std::int32_t kWarningCategory = 1;
}  // namespace

// ---------------------------------------------------------------------------
// Owner

void TORXTableFilesOwner::RaiseMetadataError(const std::string& detail) const {
    throw EORXException(100, FormatEngineMessage("There is an error in the metadata for the %s %s (%s)",
                                                 {TableTypeName(), TableName(), detail}));
}

// Shares code 100 with the other metadata errors. The recovery code therefore also looks at
// writeInProgress_ to tell an interrupted write from, say, a wrong signature.
void TORXTableFilesOwner::RaiseRepairRequired() const {
    RaiseMetadataError("A write operation did not complete and a repair is required");
}

// Does nothing for a table without a journal; WriteHeader sends such files through
// WriteSingleFileHeader instead.
void TORXTableFilesOwner::FlushTableFiles(bool osFlush, bool endScope) {
    if (TORXTableJournal* journal = Journal()) journal->Flush(osFlush, endScope);
}

// ---------------------------------------------------------------------------
// Creation

TORXTableFileManager::TORXTableFileManager(TORXTableFilesOwner& owner) : owner_(owner) {
    // Checked before the name is kept, because paths are built by joining it to the folder.
    CheckTableName(owner.FilesName());
    fileName_ = owner.FilesName();
}

TORXTableFileManager::~TORXTableFileManager() {
    // The kinds close the file in their own destructors, while their
    // virtual operations still answer; here only what is left is freed.
    stream_.reset();
    DropBuffers(false);
    if (TORXTableJournal* journal = owner_.Journal()) journal->Detach(*this);
}

std::unique_ptr<TORXTableFileBuffer> TORXTableFileManager::CreateBuffer() {
    return std::make_unique<TORXTableFileBuffer>(*this);
}

bool TORXTableFileManager::Journaled() const { return owner_.Journal() != nullptr; }

// The name has to stay a single component inside the table folder, so separators, a drive colon
// and a NUL are refused. Two dots in a row are refused anywhere, which also rules out a harmless
// name such as a..b.
void TORXTableFileManager::CheckTableName(const std::string& name) const {
    bool bad = name.empty() || name.find("..") != std::string::npos;
    for (char c : name) bad = bad || c == '/' || c == '\\' || c == ':' || c == '\0';
    if (bad) owner_.FileManager().RaiseAccessDenied(name);
}

// ---------------------------------------------------------------------------
// Names and paths

void TORXTableFileManager::SetExtension(const std::string& extension) {
    // While the file is open its name must go on matching the open stream. The old extension is
    // needed to find what to replace, so currentExtension_ changes only after the name.
    if (stream_ || extension == currentExtension_) return;
    fileName_ = ForceFileExtension(fileName_, currentExtension_, extension);
    currentExtension_ = extension;
}

std::string TORXTableFileManager::FolderPath() const { return owner_.FilesFolder(); }

// The copy's extension is added after the file's own, so the old copies of a table's differently
// named files do not collide.
std::string TORXTableFileManager::OldCopyPath() const {
    return FullPath() + owner_.Settings().OldCopyExtension();
}

// A temporary table reports false without looking at the disk, which makes OpenOrCreate create a
// file for it.
bool TORXTableFileManager::FileExists() {
    if (owner_.IsTemporary()) return false;
    SetExtension(GetFileExtension());
    return owner_.FileManager().ManagedFileExists(FullPath());
}

// ---------------------------------------------------------------------------
// Header

void TORXTableFileManager::InitHeader() {
    seenHeader_.clear();
    SetExtension(GetFileExtension());
    structureChecksum_ = owner_.StructureChecksum();
    signatureDigest_.Assign(owner_.Settings().SignatureDigest());
    encrypted_ = owner_.IsEncrypted();
    passwordDigest_.Assign(owner_.Settings().EncryptionDigest());
    // The header, read-ahead and flush buffers share one key, the password digest. It must be set
    // before the first header is decrypted or block is read.
    if (encrypted_) {
        header_.SetEncryptionKey(passwordDigest_.Digest());
        readAhead_.SetEncryptionKey(passwordDigest_.Digest());
        flush_.SetEncryptionKey(passwordDigest_.Digest());
    }
    // The counter is one more than the number of blocks: 1 means an empty file and 5 means four
    // blocks. A free-list head of 0 means that the list is empty.
    blockCounter_ = 1;
    freeListHead_ = 0;
    truncatePending_ = false;
    ResetUpdateMode();
    DropBuffers(false);
    ResetCache();
}

// Fills the header buffer only; WriteHeaderBytes puts it on disk. Fields are written in the order
// ParseHeader reads them, so a change to one needs the same change in the other.
void TORXTableFileManager::BuildHeader(bool bump, bool writeInProgress) {
    seenHeader_.clear();
    structureChecksum_ = targetChecksumSet_ ? targetChecksum_ : owner_.StructureChecksum();
    encrypted_ = owner_.IsEncrypted();
    // Other sessions notice a flush by this counter. It is compared only for being different, so
    // wrapping round does no harm.
    if (bump) IncrementWrapping(changeCounter_, 1);
    header_.SetStreamSize(GetHeaderSize());
    header_.Seek(0, 0);
    // Clears the full size first, so that bytes not covered by a field below hold zeros and not
    // leftovers of an earlier header.
    header_.WriteZeros();
    header_.Seek(0, 0);
    header_.WriteUInt32(structureChecksum_);
    header_.WriteFixedBytes(signatureDigest_.Digest(), kDigestSize);
    header_.WriteInt32(characterSet_);
    header_.WriteBoolean(encrypted_);
    // Only an encrypted file carries the password digest: it is the key of
    // every encrypted table, so a plain header never shows it.
    header_.WriteFixedBytes(encrypted_ ? passwordDigest_.Digest() : TORXBytes(kDigestSize, 0), kDigestSize);
    header_.WriteInt32(changeCounter_);
    header_.WriteInt32(freeListHead_);
    header_.WriteInt32(blockCounter_);
    header_.WriteBoolean(writeInProgress);
}

// Overwrites the fields in memory without judging them; ReadHeader does the checks afterwards.
// diskBlockCounter_ remembers the count on disk while blockCounter_ may grow past it.
void TORXTableFileManager::ParseHeader() {
    header_.Seek(0, 0);
    structureChecksum_ = header_.ReadUInt32();
    signatureDigest_.ReadFromStream(header_);
    characterSet_ = header_.ReadInt32();
    encrypted_ = header_.ReadBoolean();
    passwordDigest_.ReadFromStream(header_);
    changeCounter_ = header_.ReadInt32();
    freeListHead_ = header_.ReadInt32();
    blockCounter_ = header_.ReadInt32();
    writeInProgress_ = header_.ReadBoolean();
    diskBlockCounter_ = blockCounter_;
}

// Works in place on the whole header. It goes by the owner's setting, since encrypted_ is replaced
// by whatever the file says as soon as a header is parsed.
void TORXTableFileManager::CryptHeader(bool encrypt) {
    if (!owner_.IsEncrypted()) return;
    header_.Seek(0, 0);
    if (encrypt)
        header_.Encrypt(GetHeaderSize());
    else
        header_.Decrypt(GetHeaderSize());
}

// Reads, decrypts, parses and then checks. The fields are already replaced when a check raises,
// which is why callers that catch the error can look at writeInProgress_. The kept bytes are
// cleared first and set last, so after a failure the next check reads the header again.
void TORXTableFileManager::ReadHeader(bool validate) {
    const std::int32_t size = GetHeaderSize();
    header_.SetStreamSize(size);
    seenHeader_.clear();
    if (ReadRaw(0, header_.Memory(), size) != size) RaiseCorrupt("Error reading header from disk");
    // The bytes as on disk, kept once the header is accepted below.
    std::vector<std::uint8_t> raw(header_.Memory(), header_.Memory() + size);
    // A plain header (known signature, flag 0) is parsed as it stands, so
    // that an encrypted catalog table over a plain file gets the encryption
    // status text rather than decrypted noise.
    TORXDigest plainSignature;
    header_.Seek(0, kSignatureOffset);
    plainSignature.ReadFromStream(header_);
    const bool plainFile = header_.Memory()[kEncryptedOffset] == 0 && owner_.Settings().SignatureMatches(plainSignature);
    if (!plainFile) CryptHeader(false);
    ParseHeader();
    // The values in memory now come from the disk, so no header change is left to write.
    headerDirty_ = false;
    if (validate) ValidateHeader();
    const bool verifying = Verifying();
    if (writeInProgress_ && !verifying) owner_.RaiseRepairRequired();
    // A counter from the file drives allocations and offsets: one below 1
    // is refused, except while verifying, which repairs it.
    if ((blockCounter_ < 1 || freeListHead_ < 0) && !verifying)
        RaiseCorrupt(FormatEngineMessage("Invalid total %s count (%s)",
                                         {GetBlockKindName(), std::to_string(static_cast<std::int64_t>(blockCounter_) - 1)}));
    if (!verifying) CheckHeaderCounters();
    // A header read while verifying may hold what a normal read refuses:
    // it is never taken as the state the next check compares with.
    if (!verifying) seenHeader_ = std::move(raw);
}

// Compares the bytes as stored, without decrypting or parsing. False means only that a full read
// is needed, not that something has changed; a short read also gives false and leaves the error to
// ReadHeader.
bool TORXTableFileManager::HeaderUnchangedOnDisk() {
    // The fields in memory are those parsed from the kept bytes only while
    // nothing of this session changed them since (a change sets the header
    // dirty until it is written, and a write forgets the kept bytes).
    if (seenHeader_.empty() || NeedsFlush() || Verifying()) return false;
    const std::int32_t size = GetHeaderSize();
    if (static_cast<std::int32_t>(seenHeader_.size()) != size) return false;
    // Read beside the header buffer, which still holds the header as parsed
    // from the kept bytes.
    diskHeader_.resize(seenHeader_.size());
    if (ReadRaw(0, diskHeader_.data(), size) != size) return false;
    return diskHeader_ == seenHeader_;
}

std::int32_t TORXTableFileManager::AddToCounter(std::int32_t counter, std::int32_t delta) {
    // Saturating: a counter read from a damaged file never overflows, and a
    // count that was off is a finding of verification, not a failed write
    // (which could leave a tree half changed).
    const std::int64_t sum = static_cast<std::int64_t>(counter) + delta;
    // The sum is made in 64 bits and then limited: 3 and -5 give 0, and 2147483647 and 1 give
    // 2147483647.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, 0, std::numeric_limits<std::int32_t>::max()));
}

void TORXTableFileManager::ValidateHeader() {
    if (owner_.IsEncrypted()) {
        // Tested before the digest: a plain header carries zeros there and would otherwise be
        // reported as a wrong password.
        if (!encrypted_)
            owner_.RaiseMetadataError(
                "The encryption status does not match the encryption status in the configuration or catalog");
        if (!passwordDigest_.SameDigest(owner_.Settings().EncryptionDigest()))
            owner_.RaiseMetadataError(
                "The encryption password does not match the default or current engine encryption password, "
                "which may be caused by the character set not matching the character set in use by the engine");
    }
    if (characterSet_ != 0)
        owner_.RaiseMetadataError("The character set does not match the character set in use by the engine");
    if (!owner_.Settings().SignatureMatches(signatureDigest_))
        owner_.RaiseMetadataError("The signature does not match the default or current engine signature");
    // With kWorkingIgnoreStructure set the comparison is skipped, and structureChecksum_ keeps the
    // value from the file.
    if ((owner_.WorkingFlags() & kWorkingIgnoreStructure) == 0 && structureChecksum_ != owner_.StructureChecksum())
        owner_.RaiseMetadataError("The internal structure does not match the structure in the catalog");
}

// The base has no further header state to take over; a file kind with fields of its own can
// override this.
void TORXTableFileManager::CopyHeaderState(const TORXTableFileManager&) {}

// Counts up only when there is something to write, so an empty flush does not make other sessions
// drop their buffers. The kept header bytes are forgotten in either case.
void TORXTableFileManager::BumpChangeCounter() {
    seenHeader_.clear();
    if (headerDirty_ || dirtyCount_ > 0) IncrementWrapping(changeCounter_, 1);
}

// Changes memory only and makes no limit check of its own; CheckFileFull holds the limits. The
// dirty flag gets the new count into the next flush.
void TORXTableFileManager::AddBlock() {
    ++blockCounter_;
    headerDirty_ = true;
}

// Setting the same head again leaves the header clean and so causes no write.
void TORXTableFileManager::SetFreeListHead(std::int32_t head) {
    if (head == freeListHead_) return;
    freeListHead_ = head;
    headerDirty_ = true;
}

void TORXTableFileManager::RaiseFull() const {
    throw EORXException(407, FormatEngineMessage("The %s %s is full (%s)",
                                                 {owner_.TableTypeName(), owner_.TableName(), FullPath()}));
}

// Tests whether one more block fits. With a counter of 5 there are four blocks, and the data
// offset plus five block sizes is where the file would end after the next one. The product is
// formed in 64 bits, and row files have their own limit.
void TORXTableFileManager::CheckFileFull() {
    const std::int64_t limit =
        Kind() == tfkRows ? owner_.FileManager().MaxRowFileSize() : owner_.FileManager().MaxFileSize();
    if (blockCounter_ >= kMaxBlockCounter ||
        GetDataOffset() + static_cast<std::int64_t>(GetBlockSize()) * blockCounter_ > limit)
        RaiseFull();
}

void TORXTableFileManager::RaiseCorrupt(const std::string& text) const {
    throw EORXException(601, FormatEngineMessage("The %s %s is corrupt (%s)",
                                                 {owner_.TableTypeName(), owner_.TableName(), text}));
}

void TORXTableFileManager::RaiseBlockCorrupt(std::int32_t block, const std::string& what) const {
    RaiseCorrupt(FormatEngineMessage("Invalid %s %s %s in the file %s",
                                     {GetBlockKindName(), std::to_string(block), what, FullPath()}));
    __builtin_unreachable();  // RaiseCorrupt always raises
}

// Without an open stream the result is 0, which callers see as a short read. The file section is
// held for the length of the read.
std::int64_t TORXTableFileManager::ReadRaw(std::int64_t offset, void* dest, std::int64_t count) {
    if (!stream_) return 0;
    TORXFileSectionGuard guard(*stream_);
    return stream_->ReadAt(offset, dest, count);
}

void TORXTableFileManager::WriteHeaderBytes(bool writeInProgress, bool bump) {
    BuildHeader(bump, writeInProgress);
    CryptHeader(true);
    const std::int32_t size = GetHeaderSize();
    bool ok = false;
    {
        TORXFileSectionGuard guard(*stream_);
        ok = stream_->Seek(0, 0) == 0 && stream_->WriteFromBuffer(header_.Memory(), size) == size;
    }
    // The disk now holds other bytes than the ones last read.
    seenHeader_.clear();
    // The buffer holds the plain header again, as parsed.
    CryptHeader(false);
    // Raised only now, when the buffer is plain again and the kept bytes are forgotten.
    // writeInProgress_ and diskBlockCounter_ below change only after a full write, so they go on
    // describing the last header known to be written.
    if (!ok) RaiseCorrupt("Error flushing header to disk");
    writeInProgress_ = writeInProgress;
    diskBlockCounter_ = blockCounter_;
}

// The order protects the file. A header with the in-progress flag set goes first, then the blocks,
// then a header with the flag cleared. If the flush stops in between, the flag stays set and
// ReadHeader refuses the file. Only the first header raises the counter, so one flush is one
// change; temporary files skip that step.
void TORXTableFileManager::WriteSingleFileHeader(bool osFlush) {
    const bool temporary = owner_.IsTemporary() || owner_.IsSessionTemporary();
    if (!temporary) WriteHeaderBytes(true, true);
    PrepareFlush();
    WriteRuns(true);
    WriteHeaderBytes(false, false);
    if (osFlush && !temporary) stream_->FlushFile();
    headerDirty_ = false;
}

void TORXTableFileManager::WriteHeader(bool osFlush, bool endScope) {
    if (!stream_) return;
    // Comes before the NeedsFlush test, so that a clean file still passes the flush request on to
    // the journal, which works for the whole table.
    if (Journaled()) {
        owner_.FlushTableFiles(osFlush, endScope);
        return;
    }
    if (!NeedsFlush()) return;
    WriteSingleFileHeader(osFlush);
}

// Reading the header back returns the block counter and free-list head to their values on disk.
// Dropping the buffers alone would leave counters that describe blocks never written.
void TORXTableFileManager::DiscardChanges() {
    if (stream_) ReadHeader(false);
    DropBuffers(true);
}

// ---------------------------------------------------------------------------
// Update modes

std::uint8_t TORXTableFileManager::TableUpdateMode() const {
    return (owner_.OpenModeFlags() & kOpenExclusive) != 0 ? kModeExclusive : kModeShared;
}

void TORXTableFileManager::ResetUpdateMode() { updateMode_ = TableUpdateMode(); }

// In exclusive mode changes may still be waiting in memory. They are written first because
// CancelUpdate goes back to what is on disk and would lose them with the update. In shared mode
// the step instead picks up what other sessions have written.
void TORXTableFileManager::BeginUpdate() {
    if (updateMode_ != kModeShared)
        WriteHeader(false);
    else
        CheckHeaderChanged();
    updateMode_ = kModeUpdating;
}

// The write comes first and the mode is reset last. If the write raises, the file stays in
// updating mode, and CancelUpdate can still return it to the state on disk.
void TORXTableFileManager::EndUpdate(bool flush, bool trim) {
    WriteHeader(flush);
    if (trim) TrimCache(false);
    spares_.clear();
    ReleaseLargeFlushBuffer();
    ResetUpdateMode();
}

void TORXTableFileManager::CancelUpdate() {
    spares_.clear();
    ReleaseLargeFlushBuffer();
    DiscardChanges();
    ResetUpdateMode();
}

// Returns true when the header reads without the flag once the write lock is held: the flag
// belonged to a flush that has since finished. Returns false when the flag is still set although
// no writer can be running, which marks an interrupted flush. Other failures are raised.
bool TORXTableFileManager::ReadHeaderUnderWriteLock() {
    // The locks are taken in the journal recovery's order: a held Read lock
    // goes first (a writer waiting for Write must not wait on it).
    const bool hadRead = owner_.HoldsReadLock();
    if (hadRead) owner_.YieldReadLock();
    bool transaction = false;
    bool write = false;
    bool settled = false;
    std::exception_ptr failure;
    try {
        transaction = owner_.AcquireTransactionLock();
        write = owner_.AcquireWriteLock();
        ReadHeader(false);
        settled = true;
    } catch (const EORXException& e) {
        // An interrupted write is not kept as a failure; settled stays false and tells the caller.
        // Any other error is held until the locks are back as they were.
        if (e.ErrorCode() != 100 || !writeInProgress_) failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    // Releases only the locks whose acquisition returned true, in reverse order, and takes the
    // read lock again before anything is raised, so the caller finds its locks unchanged.
    if (write) owner_.ReleaseWriteLock();
    if (transaction) owner_.ReleaseTransactionLock();
    if (hadRead) owner_.AcquireReadLock();
    if (failure) std::rethrow_exception(failure);
    return settled;
}

void TORXTableFileManager::ReadHeaderRecovering() {
    TORXTableJournal* journal = owner_.Journal();
    // Taken before the read, which overwrites changeCounter_.
    const std::int32_t before = changeCounter_;
    try {
        ReadHeader(false);
    } catch (const EORXException& e) {
        if (e.ErrorCode() != 100 || !journal || !writeInProgress_) throw;
        // A writer of another session that still runs sets the flag for the
        // length of its flush: that is a change, not damage.
        if (!ReadHeaderUnderWriteLock()) {
            // With nothing to recover, the original repair error goes on to the caller. After a
            // recovery the header on disk may be different and is read anew.
            if (!journal->RecoverIfHot()) throw;
            ReadHeader(false);
            return;
        }
    }
    // A moved counter is also a reason to ask the journal. If it applied something, the header
    // just read may be out of date.
    if (changeCounter_ != before && journal && journal->RecoverIfHot()) ReadHeader(false);
}

namespace {
// One count for all table files of the process. It orders no other memory access, so relaxed
// operations are enough.
std::atomic<std::int64_t> headerChecks{0};
}  // namespace

std::int64_t TableHeaderChecks() { return headerChecks.load(std::memory_order_relaxed); }

// Checks in two stages: equal bytes end it cheaply, otherwise the header is parsed and the
// counters are compared. True means that the counter moved and the buffers were dropped; different
// bytes with the same counter leave the buffers in place.
bool TORXTableFileManager::CheckHeaderChanged() {
    if (!stream_) return false;
    headerChecks.fetch_add(1, std::memory_order_relaxed);
    // The same bytes as last read and parsed: nothing to parse again.
    if (HeaderUnchangedOnDisk()) return false;
    const std::int32_t before = changeCounter_;
    ReadHeaderRecovering();
    if (changeCounter_ == before) return false;
    DropBuffers(false);
    return true;
}

// Outside shared mode the header in memory may hold counters that are not yet written, and reading
// it again would replace them.
void TORXTableFileManager::RefreshIfShared() {
    if (updateMode_ == kModeShared) CheckHeaderChanged();
}

void TORXTableFileManager::Refresh() {
    CheckHeaderChanged();
    ResetUpdateMode();
}

// ---------------------------------------------------------------------------
// Open, create, close

void TORXTableFileManager::Open() {
    if (stream_) return;
    SetExtension(GetFileExtension());
    // A dead writer's journal is applied before any header is trusted.
    if (TORXTableJournal* journal = owner_.Journal()) journal->RecoverIfHot();
    stream_ = owner_.FileManager().OpenManagedFile(FullPath(), false, owner_.IsReadOnly(), false);
    // A file that is read-only on disk makes the table read-only; this never turns an existing
    // read-only setting off.
    if (!owner_.IsReadOnly()) owner_.SetReadOnly(stream_->IsFileReadOnly());
    // Must precede ReadHeader, since it sets the keys that decrypt the header. The starting
    // counters it sets are then replaced by those from the file.
    InitHeader();
    try {
        ReadHeader(true);
    } catch (...) {
        // An open stream stands for an accepted header. Were it kept after a failure, the next
        // Open would return at once without checking anything.
        stream_.reset();
        throw;
    }
}

void TORXTableFileManager::OpenOrCreate(bool endScope) {
    SetExtension(GetFileExtension());
    // Done before the existence test, so that the test sees the folder as recovery leaves it.
    if (TORXTableJournal* journal = owner_.Journal()) journal->RecoverIfHot();
    if (!owner_.IsTemporary() && FileExists()) {
        Open();
        return;
    }
    const bool temporary = owner_.IsTemporary() || owner_.IsSessionTemporary();
    TORXTableJournal* journal = owner_.Journal();
    // The journal is told before the file appears, so there is no moment at which a new file
    // exists that it does not know of.
    if (journal) journal->RecordCreation(*this);
    stream_ = owner_.FileManager().CreateManagedFile(FullPath(), temporary, owner_.IsTemporary(), false);
    if (!owner_.FileManager().IsInMemory() && !temporary && !owner_.SilenceMissingFileWarning())
        owner_.SessionServices().WriteLogEvent(
            kWarningCategory, 0,
            FormatEngineMessage("The table file %s was not present on disk and was automatically created", {FullPath()}),
            0);
    InitHeader();
    // A new file has no changed blocks; this flag is what gets its first header written.
    headerDirty_ = true;
    try {
        WriteHeader(!temporary, endScope);
    } catch (...) {
        stream_.reset();
        throw;
    }
}

void TORXTableFileManager::Close() {
    if (stream_) {
        // Only exclusive mode may hold finished changes that are not yet written. An update still
        // in progress is not saved here: its changes go with the buffers.
        if (updateMode_ == kModeExclusive) WriteHeader(false);
        stream_.reset();
    }
    seenHeader_.clear();
    DropBuffers(false);
}

// ---------------------------------------------------------------------------
// Verification

void TORXTableFileManager::ReportVerifyError(const std::string& message, bool repair) {
    // Writes to the log and does not raise, so verification can go on and report several problems
    // in one run.
    auto& services = owner_.SessionServices();
    services.WriteLogEvent(kWarningCategory, kVerifyTableRequest,
                           FormatEngineMessage("Verification error for the %s %s file %s (%s) - %s",
                                               {owner_.TableName(), owner_.TableTypeName(), FullPath(), message,
                                                services.RepairResultText(repair)}),
                           0);
}

// Measures the header against the real file size. Findings set changed even without repair.
// Repairs correct the fields in memory, and only cutting off a partial block touches the file
// here. It returns true on every path, so Verify goes on to the blocks.
bool TORXTableFileManager::VerifyHeader(bool repair, bool& changed) {
    if (!stream_) return true;
    TORXFileSectionGuard guard(*stream_);
    auto report = [&](const std::string& message) {
        ReportVerifyError(message, repair);
        changed = true;
    };
    if (writeInProgress_) {
        report("Write interrupted");
        if (repair) writeInProgress_ = false;
    }
    const std::int64_t size = stream_->GetSize();
    const std::int32_t offset = GetDataOffset();
    const std::string name = GetBlockKindName();
    if (size > offset) {
        // With an offset of 50, blocks of 100 and a file of 390 bytes, 340 / 100 gives 3 blocks
        // with 40 bytes over. The file is cut back to 350 and the counter should be 4.
        const std::int64_t blocks64 = (size - offset) / GetBlockSize();
        const std::int32_t blocks = static_cast<std::int32_t>(std::min<std::int64_t>(blocks64, kMaxBlockCounter - 1));
        if ((size - offset) % GetBlockSize() != 0) {
            report(FormatEngineMessage("Invalid %s boundary detected", {name}));
            if (repair) stream_->SetSize(offset + static_cast<std::int64_t>(blocks) * GetBlockSize());
        }
        if (blocks + 1 != blockCounter_) {
            report(FormatEngineMessage("Invalid total %s count (%s)",
                                       {name, std::to_string(static_cast<std::int64_t>(blockCounter_) - 1)}));
            if (repair) blockCounter_ = blocks + 1;
        }
        // Tested after the block count, so a repaired count is the one that applies. Valid heads
        // run from 0 to blockCounter_ - 1.
        if (freeListHead_ < 0 || freeListHead_ >= blockCounter_) {
            report(FormatEngineMessage("Invalid free %s list pointer (%s)", {name, std::to_string(freeListHead_)}));
            if (repair) freeListHead_ = 0;
        }
    } else {
        // A file that holds no block data must have a counter of 1 and an empty free list.
        if (blockCounter_ != 1) {
            report(FormatEngineMessage("Invalid total %s count (%s)",
                                       {name, std::to_string(static_cast<std::int64_t>(blockCounter_) - 1)}));
            if (repair) blockCounter_ = 1;
        }
        if (freeListHead_ != 0) {
            report(FormatEngineMessage("Invalid free %s list pointer (%s)", {name, std::to_string(freeListHead_)}));
            if (repair) freeListHead_ = 0;
        }
    }
    return true;
}

// The base knows nothing of what a block contains, so it reports no finding and lets verification
// go on.
bool TORXTableFileManager::VerifyBlocks(bool, bool&) { return true; }

bool TORXTableFileManager::Verifying() const {
    // Either this file is being verified or its whole table is; both relax the checks in
    // ReadHeader.
    return verifying_ || (owner_.WorkingFlags() & kWorkingVerifying) != 0;
}

bool TORXTableFileManager::Verify(bool repair, bool& changed) {
    // Puts the former value back, not just false, and does so when a check raises as well.
    // Otherwise later reads would go on accepting damaged headers.
    struct Scope {
        TORXTableFileManager& file;
        bool was;
        ~Scope() { file.verifying_ = was; }
    } scope{*this, verifying_};
    verifying_ = true;
    bool found = false;
    bool go = VerifyHeader(repair, found);
    if (go) go = VerifyBlocks(repair, found);
    // Findings are only added, so a caller can pass the same variable for several files and learn
    // whether there was one in any of them.
    changed = changed || found;
    return go;
}

// ---------------------------------------------------------------------------
// Renames, copies, deletion, reset

namespace {
// Called before a file is renamed, copied aside, replaced, deleted, backed up or restored. A table
// without a journal passes.
void RequireIdleJournal(TORXTableFilesOwner& owner) {
    if (TORXTableJournal* journal = owner.Journal()) journal->RequireIdle();
}
}  // namespace

void TORXTableFileManager::RenameFile(const std::string& newName) {
    CheckTableName(newName);
    SetExtension(GetFileExtension());
    RequireIdleJournal(owner_);
    // With no file to rename, the manager keeps its old name as well.
    if (!FileExists()) return;
    const std::string target = FolderPath() + newName + currentExtension_;
    owner_.FileManager().RenameManagedFile(FullPath(), target);
    // A table has several files but one journal, so it moves with just one of them, the row file.
    if (Kind() == tfkRows)
        if (TORXTableJournal* journal = owner_.Journal()) journal->MoveWithRowFile(target);
    fileName_ = newName + currentExtension_;
}

// Both file sections are held for the whole copy. The target is not shortened here: RestoreOldCopy
// empties it first, and SaveOldCopy passes a file it has just created.
void TORXTableFileManager::CopyFileContents(TORXFileStream& source, TORXFileStream& target) {
    source.EnterFileSection();
    target.EnterFileSection();
    try {
        std::vector<std::uint8_t> chunk(kBackupChunkSize);
        const std::int64_t size = source.GetSize();
        source.Seek(0, 0);
        target.Seek(0, 0);
        for (std::int64_t done = 0; done < size;) {
            const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(kBackupChunkSize, size - done));
            const std::int32_t got = source.ReadIntoBuffer(chunk.data(), want);
            // A read of nothing before the expected size is reached would otherwise repeat without
            // end.
            if (got <= 0) RaiseCorrupt("Error reading header from disk");
            if (target.WriteFromBuffer(chunk.data(), got) != got) RaiseCorrupt("Error flushing header to disk");
            done += got;
        }
        target.FlushFile();
    } catch (...) {
        target.LeaveFileSection();
        source.LeaveFileSection();
        throw;
    }
    target.LeaveFileSection();
    source.LeaveFileSection();
}

void TORXTableFileManager::SaveOldCopy(bool byRename) {
    SetExtension(GetFileExtension());
    RequireIdleJournal(owner_);
    auto& files = owner_.FileManager();
    // Moving the file leaves nothing under its own name; the other way below makes a second file
    // and keeps the first. An earlier copy is deleted first so that its name is free.
    if (byRename) {
        if (files.ManagedFileExists(OldCopyPath())) files.DeleteManagedFile(OldCopyPath());
        if (FileExists()) files.RenameManagedFile(FullPath(), OldCopyPath());
        return;
    }
    auto copy = files.CreateManagedFile(OldCopyPath(), true, false, false);
    // An open file is copied through its own stream. The copy holds what has been written so far,
    // not changes still waiting in the buffers.
    if (stream_) {
        CopyFileContents(*stream_, *copy);
    } else {
        auto source = files.OpenManagedFile(FullPath(), false, true, false);
        CopyFileContents(*source, *copy);
    }
}

void TORXTableFileManager::RestoreOldCopy(bool byRename) {
    SetExtension(GetFileExtension());
    RequireIdleJournal(owner_);
    auto& files = owner_.FileManager();
    // A journal beside a restored copy describes writes to the replaced
    // file: it is dropped unapplied.
    if (TORXTableJournal* journal = owner_.Journal()) journal->Discard();
    if (byRename) {
        if (FileExists()) files.DeleteManagedFile(FullPath());
        if (files.ManagedFileExists(OldCopyPath())) files.RenameManagedFile(OldCopyPath(), FullPath());
        return;
    }
    if (!files.ManagedFileExists(OldCopyPath())) return;
    auto copy = files.OpenManagedFile(OldCopyPath(), true, false, false);
    std::unique_ptr<TORXFileStream> own;
    // An open stream is filled in place, so the manager goes on with the same handle; a second
    // stream is opened only when there is none.
    TORXFileStream* target = stream_.get();
    if (!target) {
        own = files.OpenManagedFile(FullPath(), true, false, false);
        target = own.get();
    }
    // Without this, a copy shorter than the current file would leave the old tail behind it.
    target->SetSize(0);
    CopyFileContents(*copy, *target);
    // The cached blocks belong to the contents that were just replaced.
    DropBuffers(false);
}

void TORXTableFileManager::DeleteOldCopy() {
    SetExtension(GetFileExtension());
    if (owner_.FileManager().ManagedFileExists(OldCopyPath())) owner_.FileManager().DeleteManagedFile(OldCopyPath());
}

void TORXTableFileManager::DeleteFile() {
    SetExtension(GetFileExtension());
    RequireIdleJournal(owner_);
    if (FileExists()) owner_.FileManager().DeleteManagedFile(FullPath());
}

// InitHeader resets the update mode and clears truncatePending_, so the mode is saved before it
// and the flag is set after it. The disk is not touched yet. The change counter is not reset, so
// the next flush still shows up as a change to other sessions.
void TORXTableFileManager::Reset() {
    const std::uint8_t mode = updateMode_;
    DropBuffers(false);
    InitHeader();
    updateMode_ = mode;
    truncatePending_ = true;
    headerDirty_ = true;
}

// ---------------------------------------------------------------------------
// Backup streams

void TORXTableFileManager::RaiseBackupReadError() const {
    // Code 1300 marks errors already worded for a backup: BackupToStream lets them through and
    // wraps others in RaiseBackupError. Code 1301 does the same for a restore.
    throw EORXException(1300, FormatEngineMessage("Error reading the file %s", {FullPath()}));
}
void TORXTableFileManager::RaiseBackupWriteError() const {
    throw EORXException(1300, FormatEngineMessage("Error writing the file %s to the backup", {FullPath()}));
}
void TORXTableFileManager::RaiseBackupError(const std::string& message) const {
    throw EORXException(1300, FormatEngineMessage("Unknown error occurred with the file %s (%s)", {FullPath(), message}));
}
void TORXTableFileManager::RaiseRestoreReadError() const {
    throw EORXException(1301, FormatEngineMessage("Error reading the file %s from the backup", {FullPath()}));
}
void TORXTableFileManager::RaiseRestoreWriteError() const {
    throw EORXException(1301, FormatEngineMessage("Error writing the backup to the file %s", {FullPath()}));
}
void TORXTableFileManager::RaiseRestoreError(const std::string& message) const {
    throw EORXException(1301, FormatEngineMessage("Unknown error occurred with the file %s (%s)", {FullPath(), message}));
}

namespace {
// Adding half the total rounds to the nearest percent: 1 of 3 gives (100 + 1) / 3 = 33, and 2 of 3
// gives (200 + 1) / 3 = 67. A total of zero or less counts as done.
std::int32_t Percent(std::int64_t done, std::int64_t total) {
    if (total <= 0) return 100;
    return static_cast<std::int32_t>((done * 100 + total / 2) / total);
}
}  // namespace

// Writes each chunk as a 32-bit length followed by that many bytes, and ends with a length of 0.
// Chunks are compressed one by one, so RestoreFromStream can unpack them singly. Skipped contents,
// or a file that is not open, leave just the end mark.
bool TORXTableFileManager::BackupToStream(TORXStream& target, std::int64_t& bytesDone, bool skipContents,
                                          std::int32_t compressionLevel, std::int64_t totalBytes) {
    RequireIdleJournal(owner_);
    bool result = true;
    try {
        if (!skipContents && stream_) {
            TORXFileSectionGuard guard(*stream_);
            const std::int64_t size = stream_->GetSize();
            TORXMemoryStream chunk;
            TORXMemoryStream packed;
            stream_->Seek(0, 0);
            for (std::int64_t position = 0; position < size;) {
                const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(kBackupChunkSize, size - position));
                chunk.SetStreamSize(want);
                const std::int32_t got = stream_->ReadIntoBuffer(chunk.Memory(), want);
                if (got <= 0) RaiseBackupReadError();
                // A read may return less than asked. The chunk is cut to what arrived, so no stale
                // bytes are written after it.
                chunk.SetStreamSize(got);
                position += got;
                const TORXMemoryStream* out = &chunk;
                if (compressionLevel > 0) {
                    packed.EmptyStream();
                    chunk.Seek(0, 0);
                    owner_.Compressor().CompressStream(chunk, packed, compressionLevel);
                    out = &packed;
                }
                if (target.WriteInt32Checked(out->Size()) != 4 ||
                    target.WriteFromBuffer(out->Memory(), out->Size()) != out->Size())
                    RaiseBackupWriteError();
                // Counts bytes before compression and is not reset here, so the percentage can run
                // across several files towards totalBytes.
                bytesDone += got;
                if (!owner_.UpdateProgress(Percent(bytesDone, totalBytes))) {
                    // Stops the chunks but not the method: the end mark is still written, so a
                    // reader of the stream finds a proper end for this file.
                    result = false;
                    break;
                }
            }
        }
        if (target.WriteInt32Checked(0) != 4) RaiseBackupWriteError();
    } catch (const EORXException& e) {
        if (e.ErrorCode() == 1300) throw;
        RaiseBackupError(e.ErrorMessage());
    } catch (const std::exception& e) {
        RaiseBackupError(e.what());
    }
    return result;
}

// Reads the format that BackupToStream writes. The stream does not record whether chunks are
// compressed, so compressionLevel must be above 0 exactly when it was for the backup.
bool TORXTableFileManager::RestoreFromStream(TORXStream& source, std::int64_t& bytesDone,
                                             std::int32_t compressionLevel, std::int64_t totalBytes) {
    RequireIdleJournal(owner_);
    // A journal left from before describes writes to the contents that are about to be replaced.
    if (TORXTableJournal* journal = owner_.Journal()) journal->Discard();
    bool result = true;
    try {
        if (!stream_) RaiseRestoreWriteError();
        TORXFileSectionGuard guard(*stream_);
        stream_->SetSize(0);
        stream_->Seek(0, 0);
        TORXMemoryStream chunk;
        TORXMemoryStream plain;
        const std::int64_t limit = owner_.FileManager().MaxFileSize();
        for (;;) {
            std::int32_t length = 0;
            if (source.ReadInt32Checked(length) != 4) RaiseRestoreReadError();
            // The end mark leaves the source right behind this file's data, where the next reader
            // can continue.
            if (length == 0) break;
            // A length from the backup drives an allocation: a negative one
            // or one past what the source still holds is refused.
            const std::int64_t remaining = source.GetSize() - source.GetCurrentPosition();
            if (length < 0 || length > remaining) RaiseRestoreReadError();
            chunk.SetStreamSize(length);
            if (source.ReadIntoBuffer(chunk.Memory(), length) != length) RaiseRestoreReadError();
            const TORXMemoryStream* out = &chunk;
            if (compressionLevel > 0) {
                plain.EmptyStream();
                chunk.Seek(0, 0);
                owner_.Compressor().DecompressStream(chunk, plain, kBackupChunkSize);
                out = &plain;
            }
            // Checked before each write with the unpacked size, since a small compressed chunk can
            // grow a great deal.
            if (stream_->GetSize() + out->Size() > limit) RaiseRestoreWriteError();
            if (stream_->WriteFromBuffer(out->Memory(), out->Size()) != out->Size()) RaiseRestoreWriteError();
            bytesDone += out->Size();
            if (!owner_.UpdateProgress(Percent(bytesDone, totalBytes))) {
                // Unlike in a backup, stopping here leaves the file partly filled and the
                // remaining chunks unread in the source.
                result = false;
                break;
            }
        }
    } catch (const EORXException& e) {
        if (e.ErrorCode() == 1301) throw;
        RaiseRestoreError(e.ErrorMessage());
    } catch (const std::exception& e) {
        RaiseRestoreError(e.what());
    }
    // Blocks cached before the restore no longer match the file.
    DropBuffers(false);
    return result;
}

}  // namespace halvo
