// Log records, their slots, and the circular log file.
#include "orxlogmgr.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "orxconfig_lockmgr.h"
#include "orxenginemgr.h"
#include "orxfilemgr.h"
#include "orxlockmgr.h"
#include "orxrequests.h"
#include "orxstring_collate.h"

namespace halvo {

namespace {

// Bytes of a record besides the characters of its seven strings.
constexpr std::int32_t RecordFixedBytes = 4 * 3 + 8 + 8 + 4 + 4 * 2 + 1 + 7 * 4;
// The sum is 12 + 8 + 8 + 4 + 8 + 1 + 28 = 69, the last term being four length bytes for each of
// the seven strings. A field added to SaveToSlot must be added to the sum too, or SaveToSlot will
// allow more text than the slot can hold.
static_assert(RecordFixedBytes == 69);
// What the seven strings of one record share; SaveToSlot shortens them until their total is within
// this.
constexpr std::int32_t RecordTextRoom = LogSlotSize - RecordFixedBytes;

// Slots count from 1: slot 1 starts right after the header, slot 3 at LogHeaderSize + 2 *
// LogSlotSize. The product is formed in 64 bits, so a large slot number does not overflow.
std::int64_t SlotOffset(std::int32_t slot) {
    return LogHeaderSize + static_cast<std::int64_t>(slot - 1) * LogSlotSize;
}

// Holds the file's section for a scope.
class FileSection {
public:
    // The stream has one current position, so setting it and the read or write that follows must
    // stay in one section. The stream must outlive this object.
    explicit FileSection(TORXFileStream& stream) : stream_(stream) { stream_.EnterFileSection(); }
    ~FileSection() { stream_.LeaveFileSection(); }

private:
    TORXFileStream& stream_;
};

// The pieces of a Warning longer than a record's description (none for
// any other event): each at most LogMaxDescription bytes with its
// LogContinued prefix after the first, cut after a space when one lies in
// the piece's last third, so names are rarely split between two records.
std::vector<std::string> WarningPieces(const TORXLogEvent& event) {
    std::vector<std::string> pieces;
    const std::string& text = event.Description;
    if (event.Category != lgWarning || text.size() <= static_cast<std::size_t>(LogMaxDescription)) return pieces;
    const std::string prefix = LogContinued;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::string head = pieces.empty() ? std::string() : prefix;
        // The prefix counts against the piece's limit, so LogContinued must be shorter than
        // LogMaxDescription; otherwise this subtraction wraps round.
        const std::size_t room = static_cast<std::size_t>(LogMaxDescription) - head.size();
        std::size_t length = std::min(room, text.size() - at);
        // Only a piece that is not the last looks for a space. With a room of 900, a space at
        // offset 600 or later within the piece is taken; an earlier one, or none, leaves the cut
        // at 900.
        if (at + length < text.size()) {
            const std::size_t space = text.rfind(' ', at + length - 1);
            // The space stays at the end of this piece, so the pieces joined without their
            // prefixes give the original text again.
            if (space != std::string::npos && space >= at + room * 2 / 3) length = space + 1 - at;
        }
        pieces.push_back(head + text.substr(at, length));
        at += length;
    }
    return pieces;
}

}  // namespace

// -------------------------------------------------------------- TORXLogEvent

std::string TORXLogEvent::GetCategoryName() const {
    switch (Category) {
        case lgInformation: return "Information";
        case lgWarning: return "Warning";
        case lgError: return "Error";
        default: return {};
    }
}

std::string TORXLogEvent::GetFunctionName() const {
    std::string name;
    GetRequestName(Function, name);
    return name;
}

// Writes one record of fixed size. The order of the writes is the file format: LoadFromSlot reads
// the same fields in the same order, so both must change together.
void TORXLogEvent::SaveToSlot(std::uint8_t* slot) const {
    // Cut each string to its maximum, then shorten from the last string
    // backwards until the record fits its slot.
    std::int32_t lengths[7] = {
        std::min<std::int32_t>(static_cast<std::int32_t>(Description.size()), LogMaxDescription),
        std::min<std::int32_t>(static_cast<std::int32_t>(ProductType.size()), LogMaxProductType),
        std::min<std::int32_t>(static_cast<std::int32_t>(User.size()), LogMaxUser),
        std::min<std::int32_t>(static_cast<std::int32_t>(Process.size()), LogMaxProcess),
        std::min<std::int32_t>(static_cast<std::int32_t>(SessionName.size()), LogMaxSessionName),
        std::min<std::int32_t>(static_cast<std::int32_t>(SessionDescription.size()), LogMaxSessionDescription),
        std::min<std::int32_t>(static_cast<std::int32_t>(IPAddress.size()), LogMaxIPAddress),
    };
    // Starts below zero by the room there is, so after the lengths are added a positive value is
    // the number of bytes too many.
    std::int32_t excess = -RecordTextRoom;
    for (auto n : lengths) excess += n;
    // Example: 30 bytes too many, with an IPAddress of 15 and a SessionDescription of 40.
    // IPAddress drops to 0, SessionDescription to 25, and the rest stay whole. Description is the
    // last to lose text.
    for (int i = 6; i >= 0 && excess > 0; --i) {
        const std::int32_t cut = std::min(excess, lengths[i]);
        lengths[i] -= cut;
        excess -= cut;
    }
    TORXMemoryStream out;
    out.SetCapacity(LogSlotSize);
    out.WriteInt32(Category);
    out.WriteInt32(Function);
    out.WriteInt32(ErrorCode);
    out.WriteString(Description.substr(0, static_cast<std::size_t>(lengths[0])));
    out.WriteInt64(LogTimeStamp);
    out.WriteCurrency(Version);
    out.WriteInt32(Build);
    out.WriteString(ProductType.substr(0, static_cast<std::size_t>(lengths[1])));
    out.WriteString(User.substr(0, static_cast<std::size_t>(lengths[2])));
    out.WriteString(Process.substr(0, static_cast<std::size_t>(lengths[3])));
    out.WriteInt32(ThreadID);
    out.WriteInt32(SessionID);
    out.WriteString(SessionName.substr(0, static_cast<std::size_t>(lengths[4])));
    out.WriteString(SessionDescription.substr(0, static_cast<std::size_t>(lengths[5])));
    out.WriteString(IPAddress.substr(0, static_cast<std::size_t>(lengths[6])));
    out.WriteBoolean(Encrypted);
    // EndWrite passes the same buffer for each event, so without clearing it the end of a longer
    // record would remain behind a shorter one.
    std::memset(slot, 0, LogSlotSize);
    std::memcpy(slot, out.Memory(), static_cast<std::size_t>(std::min(out.Size(), LogSlotSize)));
}

void TORXLogEvent::LoadFromSlot(const std::uint8_t* slot) {
    // A view of exactly one slot: reads past it give zeros and empty texts.
    TORXMemoryStream in;
    // The cast only satisfies ViewMemory's parameter; nothing here writes through the view.
    in.ViewMemory(const_cast<std::uint8_t*>(slot), LogSlotSize);
    Category = in.ReadInt32();
    Function = in.ReadInt32();
    ErrorCode = in.ReadInt32();
    Description = in.ReadString();
    LogTimeStamp = in.ReadInt64();
    Version = in.ReadCurrency();
    Build = in.ReadInt32();
    ProductType = in.ReadString();
    User = in.ReadString();
    Process = in.ReadString();
    ThreadID = in.ReadInt32();
    SessionID = in.ReadInt32();
    SessionName = in.ReadString();
    SessionDescription = in.ReadString();
    IPAddress = in.ReadString();
    Encrypted = in.ReadBoolean();
}

// ------------------------------------------------------------ TORXLogManager

TORXLogManager::TORXLogManager(TORXLockableConfigObject& log, TORXFileManager& fileManager,
                               TORXLockManager& lockManager, const std::string& logFileName)
    : log_(log),
      lockManager_(lockManager),
      fileManager_(fileManager),
      logFileName_(logFileName),
      maxFileSize_(DefaultMaxLogFileSize) {
    readBuffer_.SetCapacity(LogReadSlots * LogSlotSize);
}

TORXLogManager::~TORXLogManager() {
    // An exception must not leave a destructor. CancelWrite and EndRead both change their flag or
    // count before unlocking, so a throwing unlock is not tried again.
    try {
        if (writeLocked_) CancelWrite();
        while (readCount_ > 0) EndRead();
    } catch (...) {
        // The locks go with the lock file in any case.
    }
    Close();
}

// How many whole slots fit in the file's maximum size, and at least one however small that maximum
// is.
std::int32_t TORXLogManager::SlotCount() const {
    return std::max<std::int32_t>((maxFileSize_ - LogHeaderSize) / LogSlotSize, 1);
}

std::string TORXLogManager::GetLogFileName() {
    return logFileName_;
}

void TORXLogManager::RaiseReadOnlyError() {
    RaiseEngineError(errc::MetadataUpdate,
                     FormatEngineMessage("There was an error updating the %s %s (%s)",
                                         {log_.GetTypeName(), log_.GetName(), "The file is read-only"}));
}

void TORXLogManager::Open() {
    if (stream_ == nullptr) OpenLogFile();
}

void TORXLogManager::Close() {
    if (stream_ != nullptr) CloseLogFile();
}

void TORXLogManager::DeleteLogFile() {
    // The stream goes first, so this manager does not hold the file open while deleting it.
    Close();
    fileManager_.DeleteManagedFile(GetLogFileName());
}

void TORXLogManager::OpenLogFile() {
    const std::string name = GetLogFileName();
    if (fileManager_.ManagedFileExists(name)) {
        stream_ = fileManager_.OpenManagedFile(name, false, false, false);
        // Marks the log object itself, which makes BeginWrite refuse from then on. Nothing here
        // clears the mark again.
        if (!log_.ReadOnly() && stream_->IsFileReadOnly()) log_.SetReadOnly(true);
        return;
    }
    try {
        stream_ = fileManager_.CreateManagedFile(name, false, false, false);
    } catch (const EORXException&) {
        // Another session or process created it first.
        stream_ = fileManager_.OpenManagedFile(name, false, false, false);
    }
}

void TORXLogManager::CloseLogFile() {
    stream_.reset();
}

void TORXLogManager::CheckOpen() {
    if (stream_ == nullptr) fileManager_.RaiseTextError("The log file " + GetLogFileName() + " is not open");
}

std::int32_t TORXLogManager::ReadHeader() {
    FileSection section(*stream_);
    std::int32_t next = 1;
    stream_->SetCurrentPosition(0);
    stream_->ReadInt32Checked(next);
    // SlotCount() + 1 is valid: it is what the header holds after the last slot was written, since
    // wrapping waits for the next write. Other values, such as one left from a larger maximum
    // size, count as 1.
    if (next < 1 || next > SlotCount() + 1) next = 1;
    return next;
}

// Writes record_ into the next slot and advances nextSlot_ in memory only; other sessions learn of
// it through WriteHeader.
void TORXLogManager::WriteSlot() {
    {
        FileSection section(*stream_);
        std::int32_t n = nextSlot_;
        // True when slot n would end beyond the maximum size. The file is then cut off just before
        // slot n, so no slots of an earlier, larger maximum remain for readers, and writing goes
        // on at slot 1.
        if (static_cast<std::int64_t>(n) * LogSlotSize + LogHeaderSize > maxFileSize_) {
            stream_->SetSize(SlotOffset(n));
            n = 1;
        }
        stream_->SetCurrentPosition(SlotOffset(n));
        if (stream_->WriteFromBuffer(record_, LogSlotSize) != LogSlotSize)
            fileManager_.RaiseTextError("Cannot write to the log file " + GetLogFileName());
        nextSlot_ = n + 1;
    }
    // Called after the section is left, so the handler does not run inside it. Within EndWrite the
    // log's Write lock is still held at this point.
    if (onChange_) onChange_(log_);
}

// Must come after the slots it covers, because readers take their starting point and their end
// from this number.
void TORXLogManager::WriteHeader() {
    FileSection section(*stream_);
    stream_->SetCurrentPosition(0);
    if (stream_->WriteInt32Checked(nextSlot_) != 4)
        fileManager_.RaiseTextError("Cannot write to the log file " + GetLogFileName());
    stream_->FlushFile();
}

void TORXLogManager::BeginWrite() {
    if (log_.ReadOnly()) RaiseReadOnlyError();
    CheckOpen();
    if (writeLocked_) return;
    // The lock comes before the header is read: another session may have added records since, and
    // a stale nextSlot_ would overwrite them.
    lockManager_.Lock(log_, ltTransaction, -1);
    writeLocked_ = true;
    nextSlot_ = ReadHeader();
}

// Every event's slot, then the header once, under the Write lock: a reader
// sees all of them or none (log G1, G2).
void TORXLogManager::EndWrite(const std::vector<TORXLogEvent>& events) {
    // Expects BeginWrite to have run. If anything fails, the Write lock is released but the
    // Transaction lock and writeLocked_ remain, so the caller must call CancelWrite, as WriteEvent
    // does.
    lockManager_.Lock(log_, ltWrite, -1);
    try {
        for (const TORXLogEvent& event : events) {
            event.SaveToSlot(record_);
            WriteSlot();
        }
        WriteHeader();
    } catch (...) {
        lockManager_.Unlock(log_, ltWrite);
        throw;
    }
    lockManager_.Unlock(log_, ltWrite);
    lockManager_.Unlock(log_, ltTransaction);
    writeLocked_ = false;
}

// Gives up the Transaction lock without touching the file. Slots already written stay, and the
// next BeginWrite takes nextSlot_ from the header again.
void TORXLogManager::CancelWrite() {
    if (!writeLocked_) return;
    writeLocked_ = false;
    lockManager_.Unlock(log_, ltTransaction);
}

void TORXLogManager::WriteEvent(const TORXLogEvent& event) {
    // A long Warning goes whole, as consecutive records.
    std::vector<TORXLogEvent> events;
    const std::vector<std::string> pieces = WarningPieces(event);
    // No pieces means that the event fits or is not a Warning, and it goes as a single record.
    // Otherwise each piece becomes a copy of the event that differs only in its Description.
    if (pieces.empty()) events.push_back(event);
    for (const std::string& text : pieces) {
        events.push_back(event);
        events.back().Description = text;
    }
    BeginWrite();
    try {
        EndWrite(events);
    } catch (...) {
        CancelWrite();
        throw;
    }
}

void TORXLogManager::BeginRead() {
    CheckOpen();
    // The header is refreshed only when Lock returns true; otherwise the call is just counted and
    // nextSlot_ stays as known. Each BeginRead needs its own EndRead, and the last of them
    // unlocks.
    if (lockManager_.Lock(log_, ltRead, -1)) {
        ++readCount_;
        try {
            RefreshHeader();
        } catch (...) {
            --readCount_;
            lockManager_.Unlock(log_, ltRead);
            throw;
        }
        return;
    }
    ++readCount_;
}

void TORXLogManager::EndRead() {
    if (readCount_ <= 0) return;
    if (--readCount_ == 0) lockManager_.Unlock(log_, ltRead);
}

// Returns true, and calls the change handler, only when the header's slot number differs from the
// one held in memory.
bool TORXLogManager::RefreshHeader() {
    CheckOpen();
    const std::int32_t next = ReadHeader();
    if (next == nextSlot_) return false;
    nextSlot_ = next;
    if (onChange_) onChange_(log_);
    return true;
}

// Loads the next run of whole slots, from readSlot_ to the end of the file and then from slot 1 up
// to the one before nextSlot_, which is oldest to newest. With five slots in the file and
// nextSlot_ 3, the order is 3, 4, 5, 1, 2. The caller must hold the file section.
bool TORXLogManager::FillReadBuffer() {
    for (;;) {
        std::int64_t want = static_cast<std::int64_t>(LogReadSlots) * LogSlotSize;
        // After the wrap only the slots below nextSlot_ are left; once readSlot_ reaches it,
        // nothing is wanted and reading ends.
        if (wrapped_) want = std::min<std::int64_t>(static_cast<std::int64_t>(nextSlot_ - readSlot_) * LogSlotSize, want);
        if (want <= 0) {
            readBuffer_.SetSize(0);
            return false;
        }
        readBuffer_.SetSize(want);
        stream_->SetCurrentPosition(SlotOffset(readSlot_));
        std::int32_t got = stream_->ReadIntoBuffer(readBuffer_.Memory(), static_cast<std::int32_t>(want));
        if (got < 0) got = 0;
        got -= got % LogSlotSize;  // only whole slots: a record never spills
        if (!wrapped_ && got < want) {
            // Nothing lies at readSlot_: the log has not filled its file yet, or the last read
            // ended exactly at the file's end. With three records and nextSlot_ 4, the first read
            // gets nothing and the second starts at slot 1. The loop repeats at most once, as
            // wrapped_ is now set.
            if (got == 0) {
                readSlot_ = 1;
                wrapped_ = true;
                continue;
            }
            // The end of the file: deliver what came, then go on from slot 1.
            readBuffer_.SetSize(got);
            readBuffer_.SetCurrentPosition(0);
            readSlot_ = 1;
            wrapped_ = true;
            return true;
        }
        readBuffer_.SetSize(got);
        readBuffer_.SetCurrentPosition(0);
        readSlot_ += got / LogSlotSize;
        return got > 0;
    }
}

bool TORXLogManager::ReadFirstEvent(TORXLogEvent& event) {
    CheckOpen();
    FileSection section(*stream_);
    wrapped_ = false;
    // In a full log the next slot to be overwritten holds the oldest record, so reading starts
    // there. nextSlot_ must be current, which BeginRead sees to.
    readSlot_ = nextSlot_;
    readBuffer_.SetSize(0);
    if (!FillReadBuffer()) return false;
    event.LoadFromSlot(readBuffer_.Memory());
    // Steps past the record just delivered, so ReadNextEvent goes on with the second one in the
    // buffer.
    readBuffer_.SetCurrentPosition(LogSlotSize);
    return true;
}

bool TORXLogManager::ReadNextEvent(TORXLogEvent& event) {
    CheckOpen();
    FileSection section(*stream_);
    // Refills only when no whole record is left. After the last record each further call returns
    // false again, since FillReadBuffer then wants nothing.
    if (readBuffer_.Position() + LogSlotSize > readBuffer_.Size()) {
        if (!FillReadBuffer()) return false;
    }
    event.LoadFromSlot(readBuffer_.Memory() + readBuffer_.Position());
    readBuffer_.SetCurrentPosition(readBuffer_.Position() + LogSlotSize);
    return true;
}

// ------------------------------------------------------- TORXLocalLogManager

TORXLocalLogManager::TORXLocalLogManager(TORXLockableConfigObject& log, TORXEngineSessionManager& session,
                                         TORXFileManager& fileManager, TORXLockManager& lockManager)
    : TORXLogManager(log, fileManager, lockManager,
                     session.SessionSettings().ConfigName() + session.SessionSettings().LogExtension()),
      session_(session) {
    // Replaces the default set by the base constructor; this size decides at which slot the log
    // wraps.
    SetMaxFileSize(session.SessionSettings().MaxLogFileSize());
}

// The base holds only the bare name. The folder or process prefix is worked out at each call, so
// changed settings count from the next open.
std::string TORXLocalLogManager::GetLogFileName() {
    return SessionConfigFileName(session_, LogFileNameAsSet());
}

}  // namespace halvo
