// Engine byte streams and the memory stream in which every persistent
// structure and every message of the engine is built and parsed.
//
// Encoding (the system's file and wire encoding): little-endian, no alignment,
// no padding; strings are a 32-bit (or, where a format says so, 16-bit) length
// followed by 8-bit characters; Currency is a signed 64-bit integer holding
// the value times 10,000. Typed reads never fail: a fixed-size read with too
// few bytes left gives 0 and leaves the position; strings and byte arrays take
// what remains.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>

#include "orxerror.h"

namespace halvo {

class TORXBlowfish;

// Seek origins.
constexpr std::int32_t soFromBeginning = 0;
constexpr std::int32_t soFromCurrent = 1;
constexpr std::int32_t soFromEnd = 2;

// Size of the chunks in which generic streams are checksummed and copied.
constexpr std::int32_t StreamChunkSize = 65536;

// The engine's abstract byte stream. Memory streams and file streams
// implement it.
class TORXStream {
public:
    virtual ~TORXStream() = default;

    virtual std::int64_t GetCurrentPosition() const = 0;
    virtual void SetCurrentPosition(std::int64_t position) = 0;
    virtual std::int64_t GetSize() const = 0;
    virtual void SetSize(std::int64_t size) = 0;
    // The complemented CRC-32 of the first `count` bytes (0 = all), whatever
    // the position; the position is restored afterwards, also on failure.
    virtual std::uint32_t ComputeChecksum(std::int64_t count = 0);
    // Origin soFromBeginning, soFromCurrent or soFromEnd; gives the new position.
    virtual std::int64_t Seek(std::int32_t origin, std::int64_t offset) = 0;
    // Reads up to `count` bytes into bytes[offset...]; never writes past the
    // end of the array. Gives the number of bytes read.
    virtual std::int32_t ReadIntoBytes(TORXBytes& bytes, std::int32_t offset,
                                       std::int32_t count) = 0;
    virtual std::int32_t ReadIntoBuffer(void* buffer, std::int32_t count) = 0;
    // Reads 4 little-endian bytes; the value is 0 unless all 4 arrived.
    virtual std::int32_t ReadInt32Checked(std::int32_t& value);
    virtual std::int32_t ReadUInt32Checked(std::uint32_t& value);
    // Writes bytes[offset...offset+count) (only what the array holds).
    virtual std::int32_t WriteFromBytes(const TORXBytes& bytes, std::int32_t offset,
                                        std::int32_t count) = 0;
    virtual std::int32_t WriteFromBuffer(const void* buffer, std::int32_t count) = 0;
    virtual std::int32_t WriteInt32Checked(std::int32_t value);
    virtual std::int32_t WriteUInt32Checked(std::uint32_t value);
    // Copies `count` bytes (0 = rewind the source and copy all of it) from the
    // source's position to this stream; stops early when a read gives nothing.
    virtual std::int64_t CopyFromStream(TORXStream& source, std::int64_t count);
};

// Checksum register helpers: the reflected CRC-32 of IEEE 802.3 started with
// all bits set and without the final inversion (the complement of the usual
// CRC-32). Feed bytes into a running register started at ChecksumStart.
constexpr std::uint32_t ChecksumStart = 0xFFFFFFFFu;
std::uint32_t UpdateChecksum(std::uint32_t checksum, const void* data, std::size_t count);

// A growable little-endian buffer. The position, size and capacity are 32-bit.
// A stream normally owns its buffer; one made with ViewMemory looks at memory
// owned elsewhere and can neither grow nor free it.
class TORXMemoryStream : public TORXStream {
public:
    TORXMemoryStream();
    ~TORXMemoryStream() override;
    TORXMemoryStream(const TORXMemoryStream&) = delete;
    TORXMemoryStream& operator=(const TORXMemoryStream&) = delete;

    // --- TORXStream ---
    std::int64_t GetCurrentPosition() const override { return position_; }
    // Clamped to 0..size.
    void SetCurrentPosition(std::int64_t position) override;
    std::int64_t GetSize() const override { return size_; }
    void SetSize(std::int64_t size) override;
    std::uint32_t ComputeChecksum(std::int64_t count = 0) override;
    // Not clamped: a position past the size reads nothing and a write there
    // grows the data; a position below 0 reads nothing and a write there raises.
    std::int64_t Seek(std::int32_t origin, std::int64_t offset) override;
    std::int32_t ReadIntoBytes(TORXBytes& bytes, std::int32_t offset,
                               std::int32_t count) override;
    std::int32_t ReadIntoBuffer(void* buffer, std::int32_t count) override;
    std::int32_t WriteFromBytes(const TORXBytes& bytes, std::int32_t offset,
                                std::int32_t count) override;
    std::int32_t WriteFromBuffer(const void* buffer, std::int32_t count) override;

    // --- fields ---
    std::int32_t Position() const { return position_; }
    std::int32_t Size() const { return size_; }
    std::int32_t Capacity() const { return capacity_; }
    std::int32_t WriteEnd() const { return writeEnd_; }
    std::int32_t Granularity() const { return granularity_; }
    // The capacity is always a multiple of the granularity (at least 1).
    void SetGranularity(std::int32_t granularity);
    bool OwnsMemory() const { return ownsMemory_; }
    bool ShrinkAllowed() const { return shrinkAllowed_; }
    void SetShrinkAllowed(bool allowed) { shrinkAllowed_ = allowed; }
    std::uint8_t* Memory() { return data_; }
    const std::uint8_t* Memory() const { return data_; }

    // Frees an owned buffer and makes the stream look at `size` bytes owned
    // by the caller, which must outlive the stream's use of them. The stream
    // then does not own its memory: it cannot grow, and it writes in place.
    void ViewMemory(std::uint8_t* memory, std::int32_t size);

    // --- positions and size ---
    void SetCapacity(std::int64_t capacity);
    // The size setter under the name the table code uses.
    void SetStreamSize(std::int64_t size) { SetSize(size); }
    void EmptyStream() { SetSize(0); }
    // Size and position 0, the buffer kept for later writes (its bytes are
    // not zeroed: what is written next covers what is read).
    void Rewind();
    // The number of bytes a read can take from the position (0 at or past the
    // end and at positions below 0).
    std::int32_t GetRemaining() const;
    // Makes room for a write of `count` bytes at the position: the write end
    // becomes position + count and the size grows to it.
    void EnsureWrite(std::int32_t count);

    // --- raw transfer ---
    // Zeroes `count` bytes (0 = to the end) of the existing data from the
    // position and advances past them.
    void WriteZeros(std::int32_t count = 0);
    // Copies `count` bytes (0 = the rest) from this position to the other
    // stream's position; neither position moves and the other stream does
    // not grow (only what fits in its data is copied).
    void CopyBytesTo(TORXMemoryStream& other, std::int32_t count = 0);
    // Moves the bytes from the position up to `end` `count` bytes higher,
    // leaving a gap at the position (the data must already have the room).
    void OpenGap(std::int32_t count, std::int32_t end);
    // Moves the bytes from position + count up to `end` down to the position
    // and zeroes the last `count` bytes before `end`.
    void CloseGap(std::int32_t count, std::int32_t end);
    // Writes `count` bytes (0 = the rest) from the position into the other
    // stream; this position advances by what was written.
    std::int32_t WriteTo(TORXStream& other, std::int32_t count = 0);
    // Writes the first `count` bytes (0 = the whole size) into the other
    // stream; this position does not move.
    std::int32_t WriteAllTo(TORXStream& other, std::int32_t count = 0);
    // Reads `count` bytes (0 = the smaller of what remains in both) from the
    // other stream into the existing data at this position and advances.
    std::int32_t ReadFrom(TORXStream& other, std::int32_t count = 0);
    // Reads `count` bytes (0 = rewind the other and take its whole size) from
    // the other stream into the start of this buffer, growing the size when
    // smaller; this position does not move. Gives the bytes read.
    std::int64_t LoadFrom(TORXStream& other, std::int64_t count = 0);

    // --- typed reads ---
    std::uint8_t ReadByte();
    bool ReadBoolean();
    std::int16_t ReadSmallInt();
    std::uint16_t ReadWord();
    virtual std::int32_t ReadInt32();
    virtual std::uint32_t ReadUInt32();
    std::int64_t ReadInt64();
    double ReadDouble();
    // The Currency value times 10,000.
    std::int64_t ReadCurrency();
    std::string ReadString(bool shortPrefix = false);
    TORXBytes ReadBytes(bool shortPrefix = false);
    std::string ReadFixedText(std::int32_t count);
    TORXBytes ReadFixedBytes(std::int32_t count);

    // --- typed writes ---
    void WriteByte(std::uint8_t value);
    void WriteBoolean(bool value);
    void WriteSmallInt(std::int16_t value);
    void WriteWord(std::uint16_t value);
    virtual void WriteInt32(std::int32_t value);
    virtual void WriteUInt32(std::uint32_t value);
    void WriteInt64(std::int64_t value);
    void WriteDouble(double value);
    // Takes the Currency value times 10,000 (2.05 is 20500).
    void WriteCurrency(std::int64_t scaledValue);
    // A floating-point value must be scaled by the caller first.
    template <std::floating_point T> void WriteCurrency(T) = delete;
    // `length` 0 writes the whole text; a length given must not exceed it.
    // With shortPrefix the length is written as 16 bits, so it must be at
    // most 65,535.
    void WriteString(const std::string& text, std::int32_t length = 0,
                     bool shortPrefix = false);
    void WriteBytes(const TORXBytes& bytes, std::int32_t length = 0,
                    bool shortPrefix = false);
    // Exactly `count` bytes: the text cut to count or padded with blanks.
    void WriteFixedText(const std::string& text, std::int32_t count);
    // Exactly `count` bytes: the array cut to count or padded with zeros.
    void WriteFixedBytes(const TORXBytes& bytes, std::int32_t count);

    // --- encryption ---
    // Keys the stream's cipher with the 16 bytes of an MD5 digest.
    void SetEncryptionKey(const TORXBytes& digest);
    // Encrypts (decrypts) the whole 8-byte blocks among the next `count`
    // bytes (0 = the rest) in place with the cipher in CBC mode, advancing
    // past them; a shorter tail stays as it is. Each call starts a new chain.
    void Encrypt(std::int32_t count = 0);
    void Decrypt(std::int32_t count = 0);
    // The stream's cipher, made on first use.
    TORXBlowfish& Cipher();

private:
    std::int32_t Available() const;
    std::uint8_t* PrepareWrite(std::int32_t count);
    void GrowTo(std::int64_t size);
    void CheckOwnsMemory() const;
    template <typename T> T ReadFixed();
    template <typename T> void WriteFixed(T value);
    void WriteLengthPrefix(std::size_t length, bool shortPrefix);
    std::int32_t ReadLengthPrefix(bool shortPrefix);
    void CryptBlocks(std::int32_t count, bool encrypt);

    struct FreeBuffer {
        void operator()(std::uint8_t* p) const;
    };
    std::unique_ptr<std::uint8_t, FreeBuffer> owned_;
    std::uint8_t* data_ = nullptr;
    bool ownsMemory_ = true;
    std::int32_t granularity_ = 8;
    std::int32_t size_ = 0;
    std::int32_t position_ = 0;
    std::int32_t writeEnd_ = 0;
    std::int32_t capacity_ = 0;
    bool shrinkAllowed_ = false;
    std::unique_ptr<TORXBlowfish> cipher_;
};

}  // namespace halvo
