/*
 * Implements shared file objects, the streams on them, their byte-range locks and the list that
 * finds them by name, followed by helpers that cut and join path text. A stream passes each call
 * to its file object, whose base version moves the stream's position and the recorded size but
 * copies no bytes; derived kinds override those calls. Opening goes from the manager through the
 * file object back to a new stream, and destroying that stream calls ReleaseStream, which may
 * destroy the file object. The manager's section guards the list and is taken before a file's own
 * section; both are entered again by nested calls on the same thread.
 */
#include "orxfilemgr.h"

#include <iterator>
#include <limits>
#include <stdexcept>

#include "orxcommon_handles.h"
#include "orxdatetime.h"
#include "orxstring.h"

namespace halvo {

namespace {

// Growth step of the file list once the 512 slots reserved by the constructor are used up.
constexpr std::int32_t kFileCapacityStep = 128;

// Codes 0 to 32 count as blank. Without the cast, bytes from 128 up would be negative where char
// is signed and would be trimmed as well.
bool IsBlank(char c) { return static_cast<unsigned char>(c) < 33; }

// The result is a view into the caller's text, so it must not outlive that text. Text made only of
// blanks gives an empty view.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::size_t LastSeparator(std::string_view path) { return path.find_last_of("/\\"); }

// The position of the name's extension dot, or npos when the last component
// has no ".".
std::size_t ExtensionDot(std::string_view name) {
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return dot;
    // A dot before the last separator belongs to a folder: in "a.b/c" the dot is at 1 and the
    // separator at 3, so the name has no extension.
    const auto sep = LastSeparator(name);
    if (sep != std::string_view::npos && sep > dot) return std::string_view::npos;
    return dot;
}

}  // namespace

// ---------------------------------------------------------------------------
// Lock list

TORXLockNodePool::~TORXLockNodePool() {
    // The kept nodes are raw storage: the map has already destroyed the elements in them, so only
    // the memory is freed.
    for (void* node : free_) ::operator delete(node);
}

void* TORXLockNodePool::Take(std::size_t bytes) {
    // Until the first node is given back nodeBytes_ is 0, so requests go to operator new.
    if (bytes == nodeBytes_ && !free_.empty()) {
        void* node = free_.back();
        free_.pop_back();
        return node;
    }
    return ::operator new(bytes);
}

// The first node given back fixes the size this pool keeps from then on.
void TORXLockNodePool::Give(void* node, std::size_t bytes) {
    // One list allocates nodes of one size; another size is not kept.
    if (nodeBytes_ == 0) {
        nodeBytes_ = bytes;
        // Reserved now, so that keeping a node never allocates.
        try {
            free_.reserve(kKeptNodes);
        } catch (...) {
        }
    }
    // If the reserve above failed, the capacity is still 0 and nodes are simply freed. The
    // capacity test also means the push_back below never reallocates, so giving back a node cannot
    // throw while the map is erasing.
    if (bytes != nodeBytes_ || free_.size() >= free_.capacity() || free_.size() >= kKeptNodes) {
        ::operator delete(node);
        return;
    }
    free_.push_back(node);
}

bool TORXFileLockList::Lock(std::int64_t offset, std::int64_t length) {
    // The end is tested by subtraction because offset + length could overflow before it was
    // compared. The offset is tested first, which keeps max - offset in range.
    if (offset < 0 || length < 1 || length - 1 > std::numeric_limits<std::int64_t>::max() - offset)
        return false;
    const std::int64_t last = offset + (length - 1);
    // Held ranges never overlap, so only the first lock starting at or after the offset and the
    // one before it can collide. With 100..149 held, a request at 140 fails on the second test,
    // while one at 150 is accepted and stays a separate lock.
    const auto next = locks_.lower_bound(offset);
    if (next != locks_.end() && next->second.StartOffset <= last) return false;  // same start or overlap
    if (next != locks_.begin() && std::prev(next)->second.LastByte >= offset) return false;
    locks_.emplace_hint(next, offset, TORXFileLock{offset, last, length});
    return true;
}

bool TORXFileLockList::UnlockByStart(std::int64_t offset) { return locks_.erase(offset) != 0; }

bool TORXFileLockList::UnlockExact(std::int64_t offset, std::int64_t length) {
    const auto it = locks_.find(offset);
    // Unlike UnlockByStart, a lock that starts here but has another length stays held.
    if (it == locks_.end() || it->second.Length != length) return false;
    locks_.erase(it);
    return true;
}

bool TORXFileLockList::Holds(std::int64_t offset, std::int64_t length) const {
    const auto it = locks_.find(offset);
    return it != locks_.end() && it->second.Length == length;
}

bool TORXFileLockList::Covers(std::int64_t offset, std::int64_t length) const {
    if (offset < 0 || length < 1 || length - 1 > std::numeric_limits<std::int64_t>::max() - offset)
        return false;
    const std::int64_t last = offset + (length - 1);
    // upper_bound finds the first lock starting after the offset, so the one before it is the only
    // lock that can contain the offset.
    auto it = locks_.upper_bound(offset);
    if (it == locks_.begin()) return false;
    --it;  // the lock starting at or before the offset
    // The first byte not yet known to be locked. With 0..9 and 10..19 held and a span of 5..14,
    // the first lock moves it to 10 and the second reaches past 14, giving true. Had the second
    // lock started at 11, the loop would end at the gap.
    std::int64_t next = offset;
    for (; it != locks_.end() && it->second.StartOffset <= next; ++it) {
        if (it->second.LastByte >= last) return true;
        // Adding 1 cannot overflow, because LastByte is below last at this point.
        if (it->second.LastByte >= next) next = it->second.LastByte + 1;
    }
    return false;
}

bool TORXFileLockList::UnlockSpan(std::int64_t offset, std::int64_t length) {
    if (!Covers(offset, length)) return false;
    const std::int64_t last = offset + (length - 1);
    // Covers has proved that a lock contains the offset, so there is an element before the upper
    // bound.
    auto it = std::prev(locks_.upper_bound(offset));
    // The part of the first lock before the span stays.
    if (it->second.StartOffset < offset) {
        TORXFileLock& head = it->second;
        const std::int64_t headLast = head.LastByte;
        // The lock is shortened in place. Its start is the map key and does not change, so the
        // order holds.
        head.LastByte = offset - 1;
        head.Length = head.LastByte - head.StartOffset + 1;
        // The span lies inside a single lock, which splits in two. Releasing 20..29 from 0..99
        // leaves 0..19 with length 20 and adds 30..99 with length 70.
        if (headLast > last) {
            locks_.emplace_hint(std::next(it), last + 1, TORXFileLock{last + 1, headLast, headLast - last});
            return true;
        }
        ++it;
    }
    // From here on each lock starts inside the span. Releasing 5..14 from 0..9 and 10..19 shortens
    // the first to 0..4 above, erases the second here and adds 15..19 back.
    while (it != locks_.end() && it->second.StartOffset <= last) {
        const std::int64_t lockLast = it->second.LastByte;
        it = locks_.erase(it);
        // The part of the last lock after the span stays.
        if (lockLast > last) {
            // The remainder starts at another offset, and a map key cannot be edited, so it goes
            // in as a new element. The pool can hand out the node just erased.
            locks_.emplace_hint(it, last + 1, TORXFileLock{last + 1, lockLast, lockLast - last});
            break;
        }
    }
    return true;
}

const TORXFileLock& TORXFileLockList::Get(std::int32_t i) const {
    // Checked before the walk, since moving an iterator past the end is undefined. The reference
    // returned is good only until that lock is removed.
    if (i < 0 || i >= Count()) throw std::out_of_range("lock index");
    return std::next(locks_.begin(), i)->second;
}

// ---------------------------------------------------------------------------
// File object

TORXFile::TORXFile(TORXFileManager& manager) : manager_(manager) {
    // One clock reading serves both fields, so a new object has equal times.
    created_ = CurrentTimestamp(false);
    modified_ = created_;
}

TORXFile::~TORXFile() = default;

std::int64_t TORXFile::GetSize() {
    // ReadIntoBuffer and WriteFromBuffer reach this call with the section already held, so the
    // critical section has to let the same thread enter it more than once.
    TORXSectionGuard guard(section_);
    return size_;
}

void TORXFile::SetSize(std::int64_t size) {
    TORXSectionGuard guard(section_);
    // RaiseTextError does not return, so a negative size never reaches size_, and the guard leaves
    // the section as the exception passes.
    if (size < 0)
        manager_.RaiseTextError(
            FormatEngineMessage("The size of the file %s cannot be negative", {name_}));
    size_ = size;
}

std::int64_t TORXFile::GetCreatedTime() {
    TORXSectionGuard guard(section_);
    return created_;
}

std::int64_t TORXFile::GetModifiedTime() {
    TORXSectionGuard guard(section_);
    return modified_;
}

std::unique_ptr<TORXFileStream> TORXFile::MakeStream(bool readOnly) {
    auto stream = manager_.CreateFileStream(*this, readOnly);
    // Counted only after the manager has made the stream, so a failed creation leaves the count as
    // it was. Callers hold the section.
    ++openStreamCount_;
    return stream;
}

std::unique_ptr<TORXFileStream> TORXFile::CreateAndOpen() {
    TORXSectionGuard guard(section_);
    auto stream = MakeStream(false);
    // The new stream already stands at position 0, so only the size has to be reset.
    SetSize(0);
    return stream;
}

std::unique_ptr<TORXFileStream> TORXFile::OpenStream(bool readOnly) {
    TORXSectionGuard guard(section_);
    // The file's read-only attribute wins over a request for a writable stream.
    return MakeStream(readOnlyAttribute_ || readOnly);
}

void TORXFile::CloseStream() {
    TORXSectionGuard guard(section_);
    // The test keeps a surplus close from taking the count below zero, where the check for the
    // last stream would no longer match.
    if (openStreamCount_ > 0) --openStreamCount_;
    // With the last stream the range locks go too, as they do when a file's
    // handle closes: a file object kept for its contents (in memory) or for
    // the engine's exclusive use must not keep ranges nobody can hold.
    if (openStreamCount_ == 0) locks_.Clear();
}

// Changes the name only. The manager's list is sorted by name, so a listed file must also be moved
// to its new place, as RenameManagedFile does.
void TORXFile::RenameTo(const std::string& newName) {
    TORXSectionGuard guard(section_);
    name_ = newName;
}

// The base object holds no contents, so erasing and flushing have nothing to do. Kinds with real
// storage override them.
void TORXFile::Erase() {}

void TORXFile::Flush() {}

std::int64_t TORXFile::AdvanceForRead(TORXFileStream& stream, std::int64_t count) {
    const std::int64_t size = GetSize();
    const std::int64_t p = stream.Position();
    // Seek may leave a stream before the start or past the end; both read nothing and leave the
    // position alone.
    if (count <= 0 || p < 0 || p > size) return 0;
    // Compared with the bytes left rather than as p + count, which could overflow. With size 100
    // and position 90, a request for 20 gives 10 and leaves the stream at 100.
    if (count > size - p) {
        count = size - p;
        stream.SetPosition(size);
    } else {
        stream.SetPosition(p + count);
    }
    return count;
}

std::int64_t TORXFile::AdvanceForWrite(TORXFileStream& stream, std::int64_t count) {
    if (count <= 0) return 0;
    const std::int64_t p = stream.Position();
    if (p < 0)
        manager_.RaiseTextError(
            FormatEngineMessage("Cannot write to the file %s before its start", {name_}));
    // The first test keeps the subtraction in the second from going negative. With a limit of
    // 2000000000, writing 20 bytes at 1999999990 is refused, because the position is above
    // 1999999980.
    if (count > manager_.MaxFileSize() || p > manager_.MaxFileSize() - count)
        manager_.RaiseTextError(FormatEngineMessage(
            "The file %s cannot grow beyond %s bytes",
            {name_, std::to_string(manager_.MaxFileSize())}));
    const std::int64_t end = p + count;
    // A write inside the file leaves the size alone, and one that starts past the end extends the
    // file over the gap. The position moves last, so an error raised before it leaves the stream
    // where it was.
    if (end > GetSize()) SetSize(end);
    stream.SetPosition(end);
    return count;
}

// The base version ignores the buffer: it moves the position and reports how many bytes would take
// part.
std::int64_t TORXFile::ReadIntoBuffer(TORXFileStream& stream, std::int64_t count, void*) {
    TORXSectionGuard guard(section_);
    return AdvanceForRead(stream, count);
}

std::int64_t TORXFile::WriteFromBuffer(TORXFileStream& stream, const void*, std::int64_t count) {
    TORXSectionGuard guard(section_);
    return AdvanceForWrite(stream, count);
}

std::int64_t TORXFile::ReadIntoBytes(TORXFileStream& stream, std::int64_t count, TORXBytes& dest,
                                     std::int64_t destOffset) {
    const auto available = static_cast<std::int64_t>(dest.size());
    // An offset equal to the array size passes and ends as a count of 0. With 16 bytes, offset 10
    // and count 20, the count is cut to 6, so the read cannot run past the array.
    if (count <= 0 || destOffset < 0 || destOffset > available) return 0;
    if (count > available - destOffset) count = available - destOffset;
    return ReadIntoBuffer(stream, count, dest.data() + destOffset);
}

std::int64_t TORXFile::WriteFromBytes(TORXFileStream& stream, const TORXBytes& source,
                                      std::int64_t sourceOffset, std::int64_t count) {
    const auto available = static_cast<std::int64_t>(source.size());
    if (count <= 0 || sourceOffset < 0 || sourceOffset > available) return 0;
    // A request longer than the array is shortened instead of refused, so the caller has to
    // compare the result with the count it asked for.
    if (count > available - sourceOffset) count = available - sourceOffset;
    return WriteFromBuffer(stream, source.data() + sourceOffset, count);
}

std::int64_t TORXFile::ReadAt(TORXFileStream& stream, std::int64_t offset, std::int64_t count, void* dest) {
    // Held over both the seek and the read, so that no other thread using this file's section can
    // move the stream between them.
    TORXSectionGuard guard(section_);
    // An override of Seek that cannot reach the offset returns some other position, which is
    // reported as -1.
    if (Seek(stream, 0, offset) != offset) return -1;
    return ReadIntoBuffer(stream, count, dest);
}

std::int64_t TORXFile::Seek(TORXFileStream& stream, std::int32_t origin, std::int64_t offset) {
    TORXSectionGuard guard(section_);
    std::int64_t base = 0;
    switch (origin) {
        case 0: base = 0; break;
        case 1: base = stream.Position(); break;
        case 2: base = size_; break;
        // An unknown origin moves nothing and returns the present position, as does a sum that
        // overflows below.
        default: return stream.Position();
    }
    std::int64_t p = 0;
    if (__builtin_add_overflow(base, offset, &p)) return stream.Position();
    // The position is not limited to the file. Origin 2 with offset -10 on a 100-byte file gives
    // 90, but results below 0 or past the end are stored too, and the read and write paths deal
    // with them.
    stream.SetPosition(p);
    return p;
}

// Locks belong to the file object and record no stream, so a held range refuses an overlapping
// request from any stream, including the one that took it.
bool TORXFile::LockRange(std::int64_t offset, std::int64_t length) {
    TORXSectionGuard guard(section_);
    return locks_.Lock(offset, length);
}

// The length is ignored: the lock that starts at the offset is released whole.
bool TORXFile::UnlockRange(std::int64_t offset, std::int64_t) {
    TORXSectionGuard guard(section_);
    return locks_.UnlockByStart(offset);
}

bool TORXFile::UnlockSpan(std::int64_t offset, std::int64_t length) {
    TORXSectionGuard guard(section_);
    return locks_.UnlockSpan(offset, length);
}

// ---------------------------------------------------------------------------
// File stream

TORXFileStream::TORXFileStream(TORXFile& file, bool readOnly)
    : file_(file), exclusive_(file.Exclusive()), readOnly_(readOnly) {}

TORXFileStream::~TORXFileStream() {
    try {
        // The file object may be destroyed inside this call, so file_ must not be used after it.
        // An exception leaving a destructor would normally end the program, hence the catch.
        file_.Manager().ReleaseStream(file_);
    } catch (...) {
        // Closing cannot report: a failed close or erase of a temporary file
        // leaves nothing the owner could still do with the stream.
    }
}

// Asks the file instead of returning position_, since a file kind may override Seek and keep its
// position elsewhere.
std::int64_t TORXFileStream::GetCurrentPosition() const {
    // A seek by 0 from the current position changes nothing.
    return file_.Seek(const_cast<TORXFileStream&>(*this), 1, 0);
}

void TORXFileStream::SetCurrentPosition(std::int64_t position) { file_.Seek(*this, 0, position); }

std::int64_t TORXFileStream::GetSize() const { return file_.GetSize(); }

void TORXFileStream::SetSize(std::int64_t size) {
    file_.SetSize(size);
    // Only this stream is pulled back to the new end. Other streams on the file keep their
    // positions, and base reads past the end give them 0 bytes.
    if (position_ > size) position_ = size;
}

std::int64_t TORXFileStream::Seek(std::int32_t origin, std::int64_t offset) {
    return file_.Seek(*this, origin, offset);
}

std::int32_t TORXFileStream::ReadIntoBytes(TORXBytes& dest, std::int32_t offset,
                                           std::int32_t count) {
    // The file's version takes the count before the array and the offset last, so the arguments
    // change order here.
    return static_cast<std::int32_t>(file_.ReadIntoBytes(*this, count, dest, offset));
}

std::int64_t TORXFileStream::ReadAt(std::int64_t offset, void* dest, std::int64_t count) {
    if (dest == nullptr || count <= 0 || offset < 0) return 0;
    const std::int64_t done = file_.ReadAt(*this, offset, count, dest);
    // A refused read becomes 0, so callers cannot tell it from a read at the end of the file.
    // ReadIntoBuffer passes the file's -1 through.
    return done < 0 ? 0 : done;
}

std::int32_t TORXFileStream::ReadIntoBuffer(void* dest, std::int32_t count) {
    if (dest == nullptr || count <= 0) return 0;
    return static_cast<std::int32_t>(file_.ReadIntoBuffer(*this, count, dest));
}

std::int32_t TORXFileStream::WriteFromBytes(const TORXBytes& source, std::int32_t offset,
                                            std::int32_t count) {
    return static_cast<std::int32_t>(file_.WriteFromBytes(*this, source, offset, count));
}

std::int32_t TORXFileStream::WriteFromBuffer(const void* source, std::int32_t count) {
    if (source == nullptr || count <= 0) return 0;
    return static_cast<std::int32_t>(file_.WriteFromBuffer(*this, source, count));
}

bool TORXFileStream::SetRangeLock(bool lock, std::int64_t offset, std::int64_t length) {
    return lock ? file_.LockRange(offset, length) : file_.UnlockRange(offset, length);
}

bool TORXFileStream::UnlockSpan(std::int64_t offset, std::int64_t length) { return file_.UnlockSpan(offset, length); }

// ---------------------------------------------------------------------------
// File manager

TORXFileManager::TORXFileManager(TORXEnvironment* environment) : environment_(environment) {
    // Growing the list moves only the owning pointers. The file objects stay at their addresses,
    // which the streams' references rely on.
    files_.reserve(512);
}

TORXFileManager::~TORXFileManager() = default;

// Derived managers return their own kind of file here. Callers use the result at once, so it must
// not be null.
std::unique_ptr<TORXFile> TORXFileManager::CreateFileObject() {
    return std::make_unique<TORXFile>(*this);
}

std::unique_ptr<TORXFileStream> TORXFileManager::CreateFileStream(TORXFile& file, bool readOnly) {
    return std::make_unique<TORXFileStream>(file, readOnly);
}

namespace {
[[noreturn]] void ThrowFileError(const std::string& text) {
    throw EORXException(errc::FileManager, FormatEngineMessage("File manager error (%s)", {text}));
}
}  // namespace

void TORXFileManager::RaiseFileError(const std::string& text) { ThrowFileError(text); }

// Each text goes through RaiseFileError; should an override return, the
// error is raised all the same.
void TORXFileManager::RaiseTextError(const std::string& text) {
    RaiseFileError(text);
    ThrowFileError(text);
}

void TORXFileManager::RaiseCannotCreate(const std::string& name, const std::string& osText) {
    RaiseTextError(FormatEngineMessage("Cannot create file %s (OS Error: %s)", {name, osText}));
}

void TORXFileManager::RaiseCannotOpen(const std::string& name, const std::string& osText) {
    RaiseTextError(FormatEngineMessage("Cannot open file %s (OS Error: %s)", {name, osText}));
}

// Also raised when a file still has open streams or a rename target is already listed, not just
// for a refusal by the operating system.
void TORXFileManager::RaiseAccessDenied(const std::string& name) {
    RaiseTextError(FormatEngineMessage("Access denied to the file %s", {name}));
}

void TORXFileManager::RaiseFileNotFound(const std::string& name) {
    RaiseTextError(FormatEngineMessage("File %s not found", {name}));
}

void TORXFileManager::RaiseCannotRename(const std::string& oldName, const std::string& newName,
                                        const std::string& osText) {
    RaiseTextError(FormatEngineMessage("Cannot rename the file %s to %s (OS Error: %s)",
                                       {oldName, newName, osText}));
}

void TORXFileManager::RaiseCannotDelete(const std::string& name, const std::string& osText) {
    RaiseTextError(FormatEngineMessage("Cannot delete the file %s (OS Error: %s)", {name, osText}));
}

// A binary search that relies on files_ being sorted by the same comparison. The caller must hold
// the manager's section.
std::int32_t TORXFileManager::FindIndex(const std::string& name, std::int32_t& insertAt) const {
    std::int32_t low = 0;
    std::int32_t high = static_cast<std::int32_t>(files_.size()) - 1;
    while (low <= high) {
        const std::int32_t mid = low + (high - low) / 2;
        const int c = CompareTextNoCase(files_[static_cast<size_t>(mid)]->Name(), name);
        if (c == 0) {
            insertAt = mid;
            return mid;
        }
        if (c < 0)
            low = mid + 1;
        else
            high = mid - 1;
    }
    // low is now the first entry that sorts after the name. Looking for D among A, C, E ends with
    // low at 2, between C and E.
    insertAt = low;
    return -1;
}

// The name must be set before this call, because it decides the place. Callers have already made
// sure that it is not listed.
void TORXFileManager::Insert(std::unique_ptr<TORXFile> file) {
    std::int32_t at = 0;
    FindIndex(file->Name(), at);
    // A full list of 512 asks for room for 513 entries, rounded up to the step.
    if (files_.size() == files_.capacity())
        files_.reserve(static_cast<size_t>(
            RoundUpToMultiple(static_cast<std::int32_t>(files_.size()) + 1, kFileCapacityStep)));
    files_.insert(files_.begin() + at, std::move(file));
}

std::int32_t TORXFileManager::FileCount() {
    TORXSectionGuard guard(section_);
    return static_cast<std::int32_t>(files_.size());
}

// The pointer stays valid only while the file is listed. Releasing its last stream or deleting the
// file can destroy it, so hold the manager's section while using it.
TORXFile* TORXFileManager::FindFile(const std::string& name) {
    TORXSectionGuard guard(section_);
    std::int32_t at = 0;
    const std::int32_t i = FindIndex(name, at);
    return i < 0 ? nullptr : files_[static_cast<size_t>(i)].get();
}

std::unique_ptr<TORXFileStream> TORXFileManager::CreateManagedFile(const std::string& name,
                                                                   bool exclusive, bool temporary,
                                                                   bool hidden) {
    TORXSectionGuard guard(section_);
    std::int32_t at = 0;
    const std::int32_t i = FindIndex(name, at);
    if (i >= 0) {
        TORXFile& file = *files_[static_cast<size_t>(i)];
        // Creating empties the file, so it is refused while any stream is open on it.
        if (file.OpenStreamCount() > 0) RaiseAccessDenied(name);
        file.SetExclusive(exclusive);
        file.SetTemporary(temporary);
        file.SetHidden(hidden);
        return file.CreateAndOpen();
    }
    auto file = CreateFileObject();
    file->SetName(name);
    file->SetExclusive(exclusive);
    file->SetTemporary(temporary);
    file->SetHidden(hidden);
    // Opened before it is listed, so a failure in CreateAndOpen leaves the list unchanged.
    auto stream = file->CreateAndOpen();
    Insert(std::move(file));
    return stream;
}

std::unique_ptr<TORXFileStream> TORXFileManager::OpenManagedFile(const std::string& name,
                                                                 bool exclusive, bool readOnly,
                                                                 bool hidden) {
    TORXSectionGuard guard(section_);
    std::int32_t at = 0;
    const std::int32_t i = FindIndex(name, at);
    if (i >= 0) {
        TORXFile& file = *files_[static_cast<size_t>(i)];
        if (file.OpenStreamCount() > 0) {
            // Sharing needs both sides to agree: neither the present holder nor the newcomer may
            // ask for exclusive use. A stream that joins does not change the file's flags.
            if (file.Exclusive() || exclusive) RaiseAccessDenied(name);
            return file.OpenStream(readOnly);
        }
        // The object was kept with no stream open, so the new opening decides how it is shared.
        file.SetExclusive(exclusive);
        file.SetHidden(hidden);
        return file.OpenStream(readOnly);
    }
    // For an in-memory manager the list is the whole set of files, so an unlisted name does not
    // exist. Other managers go on and let the file object try to open it.
    if (IsInMemory()) RaiseFileNotFound(name);
    auto file = CreateFileObject();
    file->SetName(name);
    file->SetExclusive(exclusive);
    file->SetReadOnlyOpen(readOnly);
    file->SetHidden(hidden);
    auto stream = file->OpenStream(readOnly);
    Insert(std::move(file));
    return stream;
}

void TORXFileManager::ReleaseStream(TORXFile& file) {
    TORXSectionGuard guard(section_);
    std::int32_t at = 0;
    const std::int32_t i = FindIndex(file.Name(), at);
    // The name alone is not enough: a stream may belong to a file that was never listed, or a
    // different object may hold that name now. Either way nothing is released.
    if (i < 0 || files_[static_cast<size_t>(i)].get() != &file || file.OpenStreamCount() <= 0)
        return;
    file.CloseStream();
    if (file.OpenStreamCount() > 0) return;
    if (file.Temporary()) {
        // The object leaves the list even when erasing fails.
        std::unique_ptr<TORXFile> owned = std::move(files_[static_cast<size_t>(i)]);
        files_.erase(files_.begin() + i);
        owned->Erase();
    } else if (!IsInMemory() && !UsesExclusiveAccess()) {
        files_.erase(files_.begin() + i);
    }
}

void TORXFileManager::RenameManagedFile(const std::string& oldName, const std::string& newName) {
    TORXSectionGuard guard(section_);
    std::int32_t at = 0;
    if (FindIndex(newName, at) >= 0) RaiseAccessDenied(newName);
    const std::int32_t i = FindIndex(oldName, at);
    if (i >= 0) {
        TORXFile& file = *files_[static_cast<size_t>(i)];
        if (file.OpenStreamCount() > 0) RaiseAccessDenied(oldName);
        // Done while the entry is still in place, so if the rename throws, the file stays listed.
        file.RenameTo(newName);
        // Taken out before Insert searches again: the entry now has its new name in its old place,
        // and the search needs a sorted list.
        std::unique_ptr<TORXFile> owned = std::move(files_[static_cast<size_t>(i)]);
        files_.erase(files_.begin() + i);
        Insert(std::move(owned));
        return;
    }
    if (IsInMemory()) RaiseFileNotFound(oldName);
    // An unlisted file is renamed through a short-lived object that never enters the list.
    auto file = CreateFileObject();
    file->SetName(oldName);
    file->RenameTo(newName);
}

void TORXFileManager::DeleteManagedFile(const std::string& name) {
    TORXSectionGuard guard(section_);
    std::int32_t at = 0;
    const std::int32_t i = FindIndex(name, at);
    if (i >= 0) {
        TORXFile& file = *files_[static_cast<size_t>(i)];
        if (file.OpenStreamCount() > 0) RaiseAccessDenied(name);
        // Erased first, so a failure keeps the entry. ReleaseStream does the reverse for temporary
        // files.
        file.Erase();
        files_.erase(files_.begin() + i);
        return;
    }
    if (IsInMemory()) RaiseFileNotFound(name);
    auto file = CreateFileObject();
    file->SetName(name);
    file->Erase();
}

void TORXFileManager::ListFiles(const std::string& pattern, bool withExtensions,
                                TORXStringsList& list) {
    TORXSectionGuard guard(section_);
    for (const auto& file : files_) {
        // The pattern is matched against the whole stored name, folder included; the folder is cut
        // off only for the output.
        if (!MatchWildcard(file->Name(), pattern, std::nullopt, CaseSensitiveListing())) continue;
        const std::string name = FileNameOf(file->Name());
        list.Append(withExtensions ? name : RemoveFileExtension(name, ""));
    }
}

bool TORXFileManager::ManagedFileExists(const std::string& name) {
    TORXSectionGuard guard(section_);
    std::int32_t at = 0;
    return FindIndex(name, at) >= 0;
}

std::int64_t TORXFileManager::GetFileCreatedTime(const std::string& name) {
    TORXSectionGuard guard(section_);
    std::int32_t at = 0;
    const std::int32_t i = FindIndex(name, at);
    // 0 means that the name is not listed.
    return i < 0 ? 0 : files_[static_cast<size_t>(i)]->GetCreatedTime();
}

std::int64_t TORXFileManager::GetFileModifiedTime(const std::string& name) {
    TORXSectionGuard guard(section_);
    std::int32_t at = 0;
    const std::int32_t i = FindIndex(name, at);
    return i < 0 ? 0 : files_[static_cast<size_t>(i)]->GetModifiedTime();
}

// The base manager keeps no folders, so these three calls report success for any path.
bool TORXFileManager::FolderExists(const std::string&) { return true; }

bool TORXFileManager::CreateFolderPath(const std::string&) { return true; }

bool TORXFileManager::RemoveFolder(const std::string&) { return true; }

// ---------------------------------------------------------------------------
// Path routines

bool IsFileSeparator(char c) { return c == '/' || c == '\\'; }

bool IsRelativeFilePath(std::string_view path) {
    if (!path.empty() && IsFileSeparator(path.front())) return false;
    // A drive counts only when a separator follows the colon: "C:\data" is absolute, "C:data" is
    // relative. An empty path is relative.
    return path.find(":\\") == std::string_view::npos && path.find(":/") == std::string_view::npos;
}

std::string FileDirectoryOf(std::string_view path) {
    const auto sep = LastSeparator(path);
    // Without a separator the whole path comes back, not an empty folder. The separator itself is
    // dropped, so "a/b.c" gives "a" and "/b" gives an empty string.
    return std::string(sep == std::string_view::npos ? path : path.substr(0, sep));
}

std::string FileNameOf(std::string_view path) {
    const auto sep = LastSeparator(path);
    return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

std::string RemoveFileExtension(std::string_view name, std::string_view extension) {
    const auto dot = ExtensionDot(name);
    if (dot == std::string_view::npos) return std::string(name);
    // The compared part includes the dot, so the extension must be given with it: ".tbl" turns
    // "orders.tbl" into "orders", "tbl" changes nothing. An empty extension accepts whatever is
    // there.
    if (!extension.empty() && !SameTextNoCase(name.substr(dot), extension)) return std::string(name);
    return std::string(name.substr(0, dot));
}

std::string FileExtensionOf(std::string_view name) {
    const auto dot = ExtensionDot(name);
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

std::string ReplaceFileExtension(std::string_view name, std::string_view extension) {
    const auto dot = ExtensionDot(name);
    // A name with no extension comes back unchanged; nothing is appended.
    if (dot == std::string_view::npos) return std::string(name);
    return std::string(name.substr(0, dot)) + std::string(extension);
}

std::string ForceFileExtension(std::string_view name, std::string_view oldExtension,
                               std::string_view newExtension) {
    const std::string_view trimmed = Trimmed(name);
    // Only the expected old extension is replaced; otherwise the new one is appended. From ".tbl"
    // to ".idx", "orders.tbl" becomes "orders.idx" but "orders.v2" becomes "orders.v2.idx".
    if (!oldExtension.empty() && SameTextNoCase(FileExtensionOf(trimmed), oldExtension))
        return ReplaceFileExtension(trimmed, newExtension);
    return std::string(trimmed) + std::string(newExtension);
}

std::string EnsureTrailingBackslash(std::string_view path) {
    const std::string_view trimmed = Trimmed(path);
    // An empty path stays empty, since adding a separator would turn it into the root folder.
    if (trimmed.empty() || IsFileSeparator(trimmed.back())) return std::string(trimmed);
    const auto sep = LastSeparator(trimmed);
    const char separator = sep == std::string_view::npos ? '/' : trimmed[sep];
    return std::string(trimmed) + separator;
}

std::string RemoveTrailingBackslash(std::string_view path) {
    std::string_view trimmed = Trimmed(path);
    // Removes a single separator, so "a//" becomes "a/" and "/" becomes empty.
    if (!trimmed.empty() && IsFileSeparator(trimmed.back())) trimmed.remove_suffix(1);
    return std::string(trimmed);
}

std::string FileBaseNameOf(std::string_view path, std::string_view extension) {
    // The folder goes first, then the extension under the rules of RemoveFileExtension. The
    // temporary name lives until that call has built its own string.
    return RemoveFileExtension(FileNameOf(path), extension);
}

}  // namespace halvo
