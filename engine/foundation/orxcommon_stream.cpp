/*
 * Provides byte streams: generic helpers on a base stream that use just its virtual reads, writes
 * and positions, and a memory stream over one contiguous buffer. The memory stream either owns its
 * buffer, which grows on demand, or views memory of the caller, which can be overwritten in place
 * but not resized. Position, size and capacity are shared by the methods, so an appending write
 * runs from PrepareWrite through EnsureWrite, SetSize and GrowTo to SetCapacity, and the write
 * address is taken after that. Typed values, length-prefixed strings, gap moves and block
 * encryption build on this. Transfers into existing data stop at its end, whereas writes extend
 * it.
 */
#include "orxcommon_stream.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "orxcommon_crypto.h"
#include "orxcommon_handles.h"

namespace halvo {

namespace {

// Size, capacity and position are kept in 32-bit signed fields, so no stream may pass
// 2,147,483,647 bytes. Sums near this limit are formed in 64 bits and compared with it before they
// are narrowed.
constexpr std::int64_t MaxStreamSize = std::numeric_limits<std::int32_t>::max();

const char* const NotOwnedMessage =
    "Cannot reallocate memory stream when stream does not own memory";
const char* const NegativeWriteMessage =
    "Cannot write to a memory stream at a position before its start";
const char* const ShortPrefixMessage =
    "Cannot write a length above 65535 with a 16-bit length prefix";

std::int32_t ClampToInt32(std::int64_t v) {
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

}  // namespace

// Continues a running checksum: the result of one call can be passed as the checksum of the next,
// and the pieces then give the same value as one call over all the bytes. With count 0 the two
// inversions cancel and the checksum comes back unchanged.
std::uint32_t UpdateChecksum(std::uint32_t checksum, const void* data, std::size_t count) {
    // zlib's crc32 takes and gives the inverted register; the engine's
    // checksum is the register itself.
    uLong crc = static_cast<std::uint32_t>(~checksum);
    const auto* p = static_cast<const Bytef*>(data);
    while (count > 0) {
        // zlib takes its length as a uInt, which is narrower than size_t on 64-bit machines, so
        // larger blocks are fed in pieces of at most 1 GiB.
        const uInt piece = static_cast<uInt>(std::min<std::size_t>(count, 1u << 30));
        crc = crc32(crc, p, piece);
        p += piece;
        count -= piece;
    }
    return ~static_cast<std::uint32_t>(crc);
}

// ---------------------------------------------------------------- TORXStream

std::uint32_t TORXStream::ComputeChecksum(std::int64_t count) {
    // The position is put back on both the normal and the throwing path, so a caller in the middle
    // of reading is not disturbed. The checksum starts at byte 0 wherever the position was; a
    // count of 0 means the whole stream, and a negative count leaves the start value.
    const std::int64_t saved = GetCurrentPosition();
    std::uint32_t checksum = ChecksumStart;
    try {
        if (count == 0) count = GetSize();
        SetCurrentPosition(0);
        std::vector<std::uint8_t> chunk(
            static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, StreamChunkSize)));
        while (count > 0) {
            const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(count, StreamChunkSize));
            const std::int32_t got = ReadIntoBuffer(chunk.data(), want);
            // A source that ends early ends the loop, so the checksum then covers the bytes that
            // were there and no error is raised.
            if (got <= 0) break;
            checksum = UpdateChecksum(checksum, chunk.data(), static_cast<std::size_t>(got));
            count -= got;
        }
    } catch (...) {
        SetCurrentPosition(saved);
        throw;
    }
    SetCurrentPosition(saved);
    return checksum;
}

// Goes through the unsigned form, so a short read gives value 0 here too and the returned byte
// count is what tells it from a stored 0.
std::int32_t TORXStream::ReadInt32Checked(std::int32_t& value) {
    std::uint32_t u = 0;
    const std::int32_t got = ReadUInt32Checked(u);
    value = static_cast<std::int32_t>(u);
    return got;
}

std::int32_t TORXStream::ReadUInt32Checked(std::uint32_t& value) {
    TORXBytes bytes(4, 0);
    const std::int32_t got = ReadIntoBytes(bytes, 0, 4);
    // The lowest byte comes first: 01 02 00 00 gives 1 + 2 * 256 = 513. The value is assembled
    // only from a complete four bytes.
    value = got == 4 ? static_cast<std::uint32_t>(bytes[0]) |
                           (static_cast<std::uint32_t>(bytes[1]) << 8) |
                           (static_cast<std::uint32_t>(bytes[2]) << 16) |
                           (static_cast<std::uint32_t>(bytes[3]) << 24)
                     : 0;
    return got;
}

std::int32_t TORXStream::WriteInt32Checked(std::int32_t value) {
    return WriteUInt32Checked(static_cast<std::uint32_t>(value));
}

std::int32_t TORXStream::WriteUInt32Checked(std::uint32_t value) {
    const TORXBytes bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                          static_cast<std::uint8_t>(value >> 16),
                          static_cast<std::uint8_t>(value >> 24)};
    return WriteFromBytes(bytes, 0, 4);
}

std::int64_t TORXStream::CopyFromStream(TORXStream& source, std::int64_t count) {
    // A count of 0 rewinds the source and copies all of it; a positive count copies from the
    // source's current position. The bytes land at this stream's own current position in both
    // cases.
    if (count == 0) {
        source.SetCurrentPosition(0);
        count = source.GetSize();
    }
    if (count <= 0) return 0;
    std::vector<std::uint8_t> chunk(
        static_cast<std::size_t>(std::min<std::int64_t>(count, StreamChunkSize)));
    std::int64_t copied = 0;
    while (copied < count) {
        const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(count - copied, StreamChunkSize));
        const std::int32_t got = source.ReadIntoBuffer(chunk.data(), want);
        if (got <= 0) break;
        WriteFromBuffer(chunk.data(), got);
        copied += got;
    }
    return copied;
}

// ---------------------------------------------------------------- TORXMemoryStream

void TORXMemoryStream::FreeBuffer::operator()(std::uint8_t* p) const { std::free(p); }

TORXMemoryStream::TORXMemoryStream() = default;

TORXBlowfish& TORXMemoryStream::Cipher() {
    // Made on first use: most streams never encrypt, and a cipher's tables
    // would make every small stream (a cached table block) kilobytes larger.
    if (!cipher_) cipher_ = std::make_unique<TORXBlowfish>();
    return *cipher_;
}

TORXMemoryStream::~TORXMemoryStream() = default;

// Gate for changes of size or buffer. Overwriting bytes inside the current data does not pass
// here, so a view can be edited in place but not resized or rewound.
void TORXMemoryStream::CheckOwnsMemory() const {
    if (!ownsMemory_) throw EORXRuntimeError(NotOwnedMessage);
}

void TORXMemoryStream::SetGranularity(std::int32_t granularity) {
    // Capacities are rounded up to a multiple of this, so it is kept at 1 or more. A new value
    // takes effect at the next capacity change; the present buffer stays as it is.
    granularity_ = granularity > 0 ? granularity : 1;
}

void TORXMemoryStream::ViewMemory(std::uint8_t* memory, std::int32_t size) {
    // A buffer owned so far is freed before the view begins. The viewed memory stays the caller's
    // and must outlive its use here. Capacity equals size, so a write past the end has no spare
    // room to use and runs into the ownership check.
    owned_.reset();
    data_ = memory;
    ownsMemory_ = false;
    size_ = memory != nullptr && size > 0 ? size : 0;
    capacity_ = size_;
    position_ = 0;
    writeEnd_ = 0;
}

void TORXMemoryStream::SetCurrentPosition(std::int64_t position) {
    // Unlike Seek, this keeps the position inside 0 to size_, so a request past the end lands at
    // the end and a later write appends.
    position_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(position, 0, size_));
}

// An origin other than current or end counts from the start. The result is not held to the data:
// with size 10, soFromEnd and -12 give position -2, while soFromBeginning-style use with 20 leaves
// the position 10 bytes past the end.
std::int64_t TORXMemoryStream::Seek(std::int32_t origin, std::int64_t offset) {
    std::int64_t base = 0;
    if (origin == soFromCurrent)
        base = position_;
    else if (origin == soFromEnd)
        base = size_;
    // Offsets beyond the 64-bit range saturate; positions beyond the 32-bit
    // range saturate too (a read there gives nothing, a write raises).
    std::int64_t target;
    // The sum can overflow only in the direction of the offset, so the offset's sign picks the end
    // at which it saturates.
    if (__builtin_add_overflow(base, offset, &target))
        target = offset < 0 ? std::numeric_limits<std::int64_t>::min()
                            : std::numeric_limits<std::int64_t>::max();
    position_ = ClampToInt32(target);
    return position_;
}

void TORXMemoryStream::SetCapacity(std::int64_t capacity) {
    // Rounding up adds less than one granularity step, so holding back a full step keeps the
    // rounded capacity within 32 bits.
    if (capacity > MaxStreamSize - granularity_) throw std::bad_alloc();
    const std::int64_t c =
        capacity <= 0 ? 0 : RoundUpToMultiple(static_cast<std::int32_t>(capacity), granularity_);
    // Capacity 0 drops the buffer and the data with it, whether or not shrinking is allowed. A
    // negative position is left alone, so a later write still raises.
    if (c <= 0) {
        CheckOwnsMemory();
        owned_.reset();
        data_ = nullptr;
        capacity_ = 0;
        size_ = 0;
        if (position_ > 0) position_ = 0;
        return;
    }
    if (c > capacity_) {
        CheckOwnsMemory();
        // realloc keeps the old buffer when it fails and lets large buffers
        // grow without copying; the new bytes are zeroed here.
        void* grown = std::realloc(owned_.get(), static_cast<std::size_t>(c));
        // Throwing here leaves owned_, data_ and the sizes untouched, since a failed realloc keeps
        // the old block valid.
        if (grown == nullptr) throw std::bad_alloc();
        (void)owned_.release();
        // realloc has already disposed of the old block, which is why ownership was released
        // first; a plain reset would free it a second time.
        owned_.reset(static_cast<std::uint8_t*>(grown));
        data_ = owned_.get();
        // Must run before capacity_ is updated, because the old capacity marks where the new bytes
        // begin.
        std::memset(data_ + capacity_, 0, static_cast<std::size_t>(c - capacity_));
        capacity_ = static_cast<std::int32_t>(c);
    } else if (c < capacity_ && shrinkAllowed_) {
        CheckOwnsMemory();
        void* cut = std::realloc(owned_.get(), static_cast<std::size_t>(c));
        if (cut == nullptr) throw std::bad_alloc();
        (void)owned_.release();
        owned_.reset(static_cast<std::uint8_t*>(cut));
        data_ = owned_.get();
        capacity_ = static_cast<std::int32_t>(c);
        // The data is cut to the requested capacity, not the rounded one: with granularity 64, a
        // request of 100 keeps 128 bytes allocated but reduces a size of 200 to 100.
        if (capacity < size_) size_ = static_cast<std::int32_t>(capacity);
    }
}

void TORXMemoryStream::GrowTo(std::int64_t size) {
    // Geometric growth: appending byte by byte costs linear time overall.
    if (size > MaxStreamSize) throw std::bad_alloc();
    // With capacity 1000, a needed size of 1001 asks for 1500, so the next 499 single-byte appends
    // need no reallocation.
    std::int64_t target = std::max<std::int64_t>(size, static_cast<std::int64_t>(capacity_) * 3 / 2);
    // Near the upper limit the extra half is given up and just the needed size is requested;
    // SetCapacity still refuses it if rounding could pass the limit.
    if (target > MaxStreamSize - granularity_) target = size;
    SetCapacity(target);
}

void TORXMemoryStream::SetSize(std::int64_t size) {
    if (size < 0) size = 0;
    // Returning before the ownership check lets a viewed stream be set to the size it already has.
    if (size == size_) return;
    CheckOwnsMemory();
    if (size > capacity_)
        GrowTo(size);
    else if (size == 0 || (shrinkAllowed_ && size < size_))
        SetCapacity(size);
    size_ = static_cast<std::int32_t>(size);
    // A write that extends the data asks for a size at or beyond its position, so this does not
    // disturb it; it matters when the data shrinks.
    if (position_ > size_) position_ = size_;
}

void TORXMemoryStream::Rewind() {
    // Empties the stream but keeps the buffer, so refilling it needs no new allocation up to the
    // old capacity. SetSize(0) on a stream with data gives the buffer back instead.
    CheckOwnsMemory();
    size_ = 0;
    position_ = 0;
}

std::int32_t TORXMemoryStream::Available() const {
    // Gives 0 for a position before the start or past the end. The reading methods take their
    // limit from here and need no bounds check of their own.
    return position_ >= 0 && position_ < size_ ? size_ - position_ : 0;
}

std::int32_t TORXMemoryStream::GetRemaining() const { return Available(); }

// Makes the data reach from the position over count bytes and records the end in writeEnd_ for
// PrepareWrite. A count of 0 still has an effect: at position 20 in a stream of size 10 it extends
// the size to 20.
void TORXMemoryStream::EnsureWrite(std::int32_t count) {
    if (position_ < 0) throw EORXRuntimeError(NegativeWriteMessage);
    if (count < 0) count = 0;
    const std::int64_t end = static_cast<std::int64_t>(position_) + count;
    if (end > MaxStreamSize) throw std::bad_alloc();
    if (end > size_) SetSize(end);
    writeEnd_ = static_cast<std::int32_t>(end);
}

std::uint8_t* TORXMemoryStream::PrepareWrite(std::int32_t count) {
    // Fast path: the write fits in the current data.
    if (position_ >= 0 && count <= size_ - position_) {
        writeEnd_ = position_ + count;
    } else {
        EnsureWrite(count);
    }
    // The address is formed after EnsureWrite, which may have moved the buffer. Callers must fill
    // it before anything else resizes the stream, as the position already stands behind the
    // reserved bytes.
    std::uint8_t* at = data_ + position_;
    position_ = writeEnd_;
    return at;
}

std::int32_t TORXMemoryStream::ReadIntoBuffer(void* buffer, std::int32_t count) {
    const std::int32_t n = std::min(count, Available());
    if (n <= 0 || buffer == nullptr) return 0;
    std::memmove(buffer, data_ + position_, static_cast<std::size_t>(n));  // may be this buffer
    position_ += n;
    return n;
}

std::int32_t TORXMemoryStream::ReadIntoBytes(TORXBytes& bytes, std::int32_t offset,
                                             std::int32_t count) {
    // The array is not enlarged: the read is cut to the room behind offset, and an offset at or
    // past its end reads nothing.
    if (offset < 0 || static_cast<std::size_t>(offset) >= bytes.size()) return 0;
    const auto room = static_cast<std::int64_t>(bytes.size()) - offset;
    return ReadIntoBuffer(bytes.data() + offset,
                          static_cast<std::int32_t>(std::min<std::int64_t>(count, room)));
}

std::int32_t TORXMemoryStream::WriteFromBuffer(const void* buffer, std::int32_t count) {
    if (count <= 0) {
        // An empty write still checks for a negative position and still extends the data up to a
        // position past the end.
        EnsureWrite(0);
        return 0;
    }
    const auto* source = static_cast<const std::uint8_t*>(buffer);
    // Only a write beyond the capacity can move the buffer. With capacity 100, position 90 and
    // count 20, the end at 110 forces a reallocation and source would point into the old block.
    // Within the capacity the buffer stays put and the memmove below handles overlap.
    if (source != nullptr && data_ != nullptr && source >= data_ && source < data_ + capacity_ &&
        static_cast<std::int64_t>(position_) + count > capacity_) {
        // The bytes come from this stream's own buffer, which the write is
        // about to move: take them out first.
        const TORXBytes copy(source, source + count);
        std::uint8_t* at = PrepareWrite(count);
        std::memcpy(at, copy.data(), static_cast<std::size_t>(count));
        return count;
    }
    std::uint8_t* at = PrepareWrite(count);
    // A null buffer with a positive count reserves the bytes and advances the position without
    // filling them.
    if (buffer != nullptr) std::memmove(at, buffer, static_cast<std::size_t>(count));  // may overlap
    return count;
}

std::int32_t TORXMemoryStream::WriteFromBytes(const TORXBytes& bytes, std::int32_t offset,
                                              std::int32_t count) {
    // An offset equal to the array's size is accepted and becomes an empty write; a bad offset is
    // handled as an empty write too, so the position check applies in each case.
    if (offset < 0 || static_cast<std::size_t>(offset) > bytes.size()) return WriteFromBuffer(nullptr, 0);
    const auto room = static_cast<std::int64_t>(bytes.size()) - offset;
    return WriteFromBuffer(bytes.data() + offset,
                           static_cast<std::int32_t>(std::min<std::int64_t>(count, room)));
}

std::uint32_t TORXMemoryStream::ComputeChecksum(std::int64_t count) {
    // Works straight on the buffer, so the position is never touched and no chunk is copied.
    // Counts have the same meaning as in the base method, and one above the size is cut to it.
    if (count == 0) count = size_;
    if (count <= 0) return ChecksumStart;
    count = std::min<std::int64_t>(count, size_);
    return UpdateChecksum(ChecksumStart, data_, static_cast<std::size_t>(count));
}

// ---------------------------------------------------------------- raw transfer

void TORXMemoryStream::WriteZeros(std::int32_t count) {
    // A count of 0, or one too large, means up to the end of the data. The stream is not extended,
    // and the position moves behind the zeros.
    const std::int32_t available = Available();
    if (count == 0 || count > available) count = available;
    if (count <= 0) return;
    std::memset(data_ + position_, 0, static_cast<std::size_t>(count));
    position_ += count;
}

void TORXMemoryStream::CopyBytesTo(TORXMemoryStream& other, std::int32_t count) {
    const std::int32_t available = Available();
    if (count == 0 || count > available) count = available;
    // Limited by what remains in both streams; neither grows and neither position moves. The
    // memmove allows both to be the same stream.
    count = std::min(count, other.Available());
    if (count <= 0) return;
    std::memmove(other.data_ + other.position_, data_ + position_, static_cast<std::size_t>(count));
}

void TORXMemoryStream::OpenGap(std::int32_t count, std::int32_t end) {
    if (count <= 0 || position_ < 0) return;
    // Only what stays inside the data moves.
    const std::int64_t limit = static_cast<std::int64_t>(size_) - count;
    // With size 10, position 2, count 3 and end 10, stop is 7: bytes 2 to 6 move to 5 to 9, and
    // the former bytes 7 to 9 are overwritten. The size stays 10, and the gap keeps its old bytes
    // until the caller fills it.
    const std::int64_t stop = std::min<std::int64_t>(end, limit);
    if (stop <= position_) return;
    std::memmove(data_ + position_ + count, data_ + position_,
                 static_cast<std::size_t>(stop - position_));
}

void TORXMemoryStream::CloseGap(std::int32_t count, std::int32_t end) {
    if (count <= 0 || position_ < 0) return;
    const std::int32_t stop = std::min(end, size_);
    if (stop <= position_) return;
    const std::int64_t from = static_cast<std::int64_t>(position_) + count;
    if (from < stop)
        std::memmove(data_ + position_, data_ + from, static_cast<std::size_t>(stop - from));
    // With size 10, position 2, count 3 and end 10, bytes 5 to 9 have moved to 2 to 6, and zeroing
    // starts at 10 - 3 = 7. If count exceeds the range, as 20 would, the start is held at the
    // position, so bytes 2 to 9 are cleared and nothing before them.
    const std::int32_t zeroFrom = std::max<std::int32_t>(position_, ClampToInt32(static_cast<std::int64_t>(stop) - count));
    std::memset(data_ + zeroFrom, 0, static_cast<std::size_t>(stop - zeroFrom));
}

std::int32_t TORXMemoryStream::WriteTo(TORXStream& other, std::int32_t count) {
    const std::int32_t available = Available();
    if (count == 0 || count > available) count = available;
    if (count <= 0) return 0;
    if (&other == this) {  // the write may move this buffer: copy the bytes first
        const TORXBytes copy(data_ + position_, data_ + position_ + count);
        return other.WriteFromBuffer(copy.data(), count);  // the write moved the position
    }
    const std::int32_t written = other.WriteFromBuffer(data_ + position_, count);
    // Advances by what the other stream reports as taken, capped at what was offered, so the rest
    // of a partial write can be sent again.
    if (written > 0) position_ += std::min(written, count);
    return written;
}

std::int32_t TORXMemoryStream::WriteAllTo(TORXStream& other, std::int32_t count) {
    // Sends from byte 0 whatever the position is, and leaves the position alone when the target is
    // another stream.
    if (count == 0 || count > size_) count = size_;
    if (count <= 0) return 0;
    if (&other == this) {  // the write may move this buffer: copy the bytes first
        const TORXBytes copy(data_, data_ + count);
        return other.WriteFromBuffer(copy.data(), count);
    }
    return other.WriteFromBuffer(data_, count);
}

std::int32_t TORXMemoryStream::ReadFrom(TORXStream& other, std::int32_t count) {
    // Fills only the data already present from the position on, so the size must be set
    // beforehand; LoadFrom is the form that enlarges the stream.
    const std::int32_t available = Available();
    if (count == 0) {
        const std::int64_t theirs = other.GetSize() - other.GetCurrentPosition();
        // If the other stream stands past its end the difference is negative and becomes 0; the
        // upper bound makes the narrowing cast fit.
        count = static_cast<std::int32_t>(std::clamp<std::int64_t>(theirs, 0, available));
    }
    count = std::min(count, available);
    if (count <= 0) return 0;
    const std::int32_t got = other.ReadIntoBuffer(data_ + position_, count);
    if (got > 0) position_ += std::min(got, count);
    return got;
}

std::int64_t TORXMemoryStream::LoadFrom(TORXStream& other, std::int64_t count) {
    if (count == 0) {
        other.SetCurrentPosition(0);
        count = other.GetSize();
    }
    if (count <= 0) return 0;
    if (count > MaxStreamSize) throw std::bad_alloc();
    // The data is enlarged but not reduced, so bytes behind a shorter load remain. This has to
    // come before data_ is passed on, since growth may move the buffer. Loading starts at byte 0
    // and leaves the position unchanged.
    if (count > size_) SetSize(count);
    return other.ReadIntoBuffer(data_, static_cast<std::int32_t>(count));
}

// ---------------------------------------------------------------- typed values

template <typename T>
T TORXMemoryStream::ReadFixed() {
    // All or nothing: with 3 bytes left, ReadInt32 gives 0 and the position stays. Callers that
    // must tell this from a stored 0 can use the checked reads, which return the byte count.
    if (position_ < 0 || static_cast<std::int64_t>(size_) - position_ < static_cast<std::int64_t>(sizeof(T)))
        return T{};
    T value;
    // Values follow each other without padding, so the address may be unaligned for T; memcpy is
    // valid there where a pointer cast would not be.
    std::memcpy(&value, data_ + position_, sizeof(T));
    position_ += static_cast<std::int32_t>(sizeof(T));
    return value;
}

template <typename T>
void TORXMemoryStream::WriteFixed(T value) {
    std::memcpy(PrepareWrite(static_cast<std::int32_t>(sizeof(T))), &value, sizeof(T));
}

// ReadFixed and WriteFixed copy the machine's own byte order, which has to agree with the
// lowest-byte-first order that the checked integer methods build by shifts.
static_assert(std::endian::native == std::endian::little,
              "the stream encoding assumes a little-endian machine");

std::uint8_t TORXMemoryStream::ReadByte() { return ReadFixed<std::uint8_t>(); }
bool TORXMemoryStream::ReadBoolean() { return ReadFixed<std::uint8_t>() != 0; }
std::int16_t TORXMemoryStream::ReadSmallInt() { return ReadFixed<std::int16_t>(); }
std::uint16_t TORXMemoryStream::ReadWord() { return ReadFixed<std::uint16_t>(); }
std::int32_t TORXMemoryStream::ReadInt32() { return ReadFixed<std::int32_t>(); }
std::uint32_t TORXMemoryStream::ReadUInt32() { return ReadFixed<std::uint32_t>(); }
std::int64_t TORXMemoryStream::ReadInt64() { return ReadFixed<std::int64_t>(); }
double TORXMemoryStream::ReadDouble() { return ReadFixed<double>(); }
std::int64_t TORXMemoryStream::ReadCurrency() { return ReadFixed<std::int64_t>(); }

std::int32_t TORXMemoryStream::ReadLengthPrefix(bool shortPrefix) {
    // A short prefix covers 0 to 65535, a long one is a signed 32-bit number. If the prefix itself
    // is cut off, the result is 0 and the caller returns an empty value.
    return shortPrefix ? static_cast<std::int32_t>(ReadWord()) : ReadInt32();
}

std::string TORXMemoryStream::ReadString(bool shortPrefix) {
    const std::int32_t stored = ReadLengthPrefix(shortPrefix);  // before Available()
    // The stored length is not relied on: a prefix of 10 with 4 bytes left gives those 4, and a
    // negative one gives an empty string.
    const std::int32_t length = std::min(stored, Available());
    if (length <= 0) return {};
    std::string text(reinterpret_cast<const char*>(data_ + position_), static_cast<std::size_t>(length));
    position_ += length;
    return text;
}

TORXBytes TORXMemoryStream::ReadBytes(bool shortPrefix) {
    const std::int32_t stored = ReadLengthPrefix(shortPrefix);  // before Available()
    const std::int32_t length = std::min(stored, Available());
    if (length <= 0) return {};
    TORXBytes bytes(data_ + position_, data_ + position_ + length);
    position_ += length;
    return bytes;
}

std::string TORXMemoryStream::ReadFixedText(std::int32_t count) {
    // No prefix is read, and padding spaces added by WriteFixedText stay in the result.
    const std::int32_t length = std::min(count, Available());
    if (length <= 0) return {};
    std::string text(reinterpret_cast<const char*>(data_ + position_), static_cast<std::size_t>(length));
    position_ += length;
    return text;
}

TORXBytes TORXMemoryStream::ReadFixedBytes(std::int32_t count) {
    const std::int32_t length = std::min(count, Available());
    if (length <= 0) return {};
    TORXBytes bytes(data_ + position_, data_ + position_ + length);
    position_ += length;
    return bytes;
}

void TORXMemoryStream::WriteByte(std::uint8_t value) { WriteFixed(value); }
void TORXMemoryStream::WriteBoolean(bool value) { WriteFixed<std::uint8_t>(value ? 1 : 0); }
void TORXMemoryStream::WriteSmallInt(std::int16_t value) { WriteFixed(value); }
void TORXMemoryStream::WriteWord(std::uint16_t value) { WriteFixed(value); }
void TORXMemoryStream::WriteInt32(std::int32_t value) { WriteFixed(value); }
void TORXMemoryStream::WriteUInt32(std::uint32_t value) { WriteFixed(value); }
void TORXMemoryStream::WriteInt64(std::int64_t value) { WriteFixed(value); }
void TORXMemoryStream::WriteDouble(double value) { WriteFixed(value); }
void TORXMemoryStream::WriteCurrency(std::int64_t scaledValue) { WriteFixed(scaledValue); }

void TORXMemoryStream::WriteLengthPrefix(std::size_t length, bool shortPrefix) {
    if (shortPrefix) {
        // Raised before anything is written, so a refused length leaves the stream as it was.
        if (length > 0xFFFF) throw EORXRuntimeError(ShortPrefixMessage);
        WriteWord(static_cast<std::uint16_t>(length));
    } else {
        if (length > static_cast<std::size_t>(MaxStreamSize)) throw std::bad_alloc();
        WriteInt32(static_cast<std::int32_t>(length));
    }
}

void TORXMemoryStream::WriteString(const std::string& text, std::int32_t length, bool shortPrefix) {
    std::size_t n = text.size();
    // A length of 0 or less means the whole text, and a larger one than the text has no effect.
    // "hello" with length 3 and a short prefix is stored as 03 00 followed by "hel".
    if (length > 0 && static_cast<std::size_t>(length) < n) n = static_cast<std::size_t>(length);
    WriteLengthPrefix(n, shortPrefix);
    if (n > 0) WriteFromBuffer(text.data(), static_cast<std::int32_t>(n));
}

void TORXMemoryStream::WriteBytes(const TORXBytes& bytes, std::int32_t length, bool shortPrefix) {
    std::size_t n = bytes.size();
    if (length > 0 && static_cast<std::size_t>(length) < n) n = static_cast<std::size_t>(length);
    WriteLengthPrefix(n, shortPrefix);
    if (n > 0) WriteFromBuffer(bytes.data(), static_cast<std::int32_t>(n));
}

void TORXMemoryStream::WriteFixedText(const std::string& text, std::int32_t count) {
    if (count <= 0) return;
    // Exactly count bytes are written, so fields keep a fixed width: "ab" with count 5 becomes
    // "ab" and three spaces, and longer text is cut.
    std::uint8_t* at = PrepareWrite(count);
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(count));
    std::memcpy(at, text.data(), n);
    std::memset(at + n, ' ', static_cast<std::size_t>(count) - n);
}

void TORXMemoryStream::WriteFixedBytes(const TORXBytes& bytes, std::int32_t count) {
    if (count <= 0) return;
    std::uint8_t* at = PrepareWrite(count);
    const std::size_t n = std::min(bytes.size(), static_cast<std::size_t>(count));
    // An empty vector may have a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (n > 0) std::memcpy(at, bytes.data(), n);
    std::memset(at + n, 0, static_cast<std::size_t>(count) - n);
}

// ---------------------------------------------------------------- encryption

void TORXMemoryStream::SetEncryptionKey(const TORXBytes& digest) {
    Cipher().SetKey(digest.data(), static_cast<std::int32_t>(std::min<std::size_t>(digest.size(), DigestSize)));
}

void TORXMemoryStream::CryptBlocks(std::int32_t count, bool encrypt) {
    const std::int32_t available = Available();
    if (count == 0 || count > available) count = available;
    // Only whole blocks are processed. With Blowfish's 8-byte block, a count of 20 gives 2 blocks:
    // 16 bytes change, the last 4 stay as they are, and the position advances by 16.
    const std::int32_t blocks = count >= BlowfishBlockSize ? count / BlowfishBlockSize : 0;
    if (blocks > 0) {
        if (encrypt)
            Cipher().EncryptBlocksCBC(data_ + position_, blocks);
        else
            Cipher().DecryptBlocksCBC(data_ + position_, blocks);
        position_ += blocks * BlowfishBlockSize;
    }
    // The chain is reset after every call, even one without a whole block, so calls do not depend
    // on each other. Data must therefore be decrypted over the same ranges in which it was
    // encrypted.
    Cipher().ResetChain();
}

void TORXMemoryStream::Encrypt(std::int32_t count) { CryptBlocks(count, true); }
void TORXMemoryStream::Decrypt(std::int32_t count) { CryptBlocks(count, false); }

}  // namespace halvo
