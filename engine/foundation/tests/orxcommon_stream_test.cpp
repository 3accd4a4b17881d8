/*
 * Checks an in-memory stream by writing to it and comparing its raw bytes, position, size and
 * capacity with literal expectations. Reads and writes share one position, so a test rewinds
 * before it reads back what it wrote. A second stream over a plain vector runs the base class's
 * generic checksum, checked-integer and copy routines, whose results are compared with the memory
 * stream's or with fixed values. Layout tests fix the stored format byte by byte, while the others
 * cover the edges: short input, positions outside the data, refused growth, and copies within a
 * single buffer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "orxcommon_crypto.h"
#include "orxcommon_stream.h"

using namespace halvo;

namespace {

// Copies from the start up to the size, whatever the current position, so spare capacity never
// enters a comparison.
TORXBytes Contents(const TORXMemoryStream& s) {
    return TORXBytes(s.Memory(), s.Memory() + s.Size());
}

// Takes two digits per byte and stops at the terminator or before an unpaired last digit. Digits
// are not validated, so callers must pass only hexadecimal characters.
TORXBytes Hex(const char* hex) {
    TORXBytes out;
    for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        // Digits sort below letters in ASCII. Setting bit 0x20 turns an upper case letter into
        // lower case: 'F' (0x46) becomes 'f' (0x66), and 'f' - 'a' + 10 gives 15.
        auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
        out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
    }
    return out;
}

// A stream over a vector that is not a memory stream, so that the generic
// operations of the base class are used.
class VectorStream : public TORXStream {
public:
    TORXBytes data;
    // Not tied to the size: it may lie beyond the data, and both raw operations below allow for
    // that.
    std::int64_t pos = 0;
    std::int64_t GetCurrentPosition() const override { return pos; }
    void SetCurrentPosition(std::int64_t p) override { pos = p; }
    std::int64_t GetSize() const override { return static_cast<std::int64_t>(data.size()); }
    void SetSize(std::int64_t n) override { data.resize(static_cast<std::size_t>(n)); }
    // Every offset counts from the beginning, whatever origin is passed.
    std::int64_t Seek(std::int32_t, std::int64_t offset) override { return pos = offset; }
    // The caller must leave room for n bytes after off, as the array's length is not consulted
    // here.
    std::int32_t ReadIntoBytes(TORXBytes& b, std::int32_t off, std::int32_t n) override {
        return ReadIntoBuffer(b.data() + off, n);
    }
    std::int32_t ReadIntoBuffer(void* b, std::int32_t n) override {
        // Yields what is left, limited to n: with 9 bytes, position 8 and n = 4, one byte is read.
        // A position past the end makes the difference negative, which becomes 0. n itself must
        // not be negative, because clamp needs its bounds in order.
        const auto got = static_cast<std::int32_t>(std::clamp<std::int64_t>(GetSize() - pos, 0, n));
        if (got > 0) std::memcpy(b, data.data() + pos, static_cast<std::size_t>(got));
        pos += got;
        return got;
    }
    std::int32_t WriteFromBytes(const TORXBytes& b, std::int32_t off, std::int32_t n) override {
        return WriteFromBuffer(b.data() + off, n);
    }
    std::int32_t WriteFromBuffer(const void* b, std::int32_t n) override {
        // The vector has to grow before the copy. If the position lies past the old end, resize
        // fills the space between with zeros.
        if (pos + n > GetSize()) data.resize(static_cast<std::size_t>(pos + n));
        std::memcpy(data.data() + pos, b, static_cast<std::size_t>(n));
        pos += n;
        return n;
    }
};

}  // namespace

TEST(MemoryStream, TypedWriteLayouts) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*write)(TORXMemoryStream&);
        const char* hex;
    };
    // Numbers are stored least significant byte first, and the length prefix counts the bytes
    // kept, not those passed: "abcdef" limited to 2 gives a prefix of 2 and "ab". A limit of 0
    // means the whole value, and true as the last argument selects a 2-byte prefix instead of a
    // 4-byte one. Currency is an integer scaled by 10,000, so 2.05 is 20500, or 0x5014, stored as
    // 14 50 and six zero bytes.
    const Case cases[] = {
        {"string", [](TORXMemoryStream& s) { s.WriteString("abc"); }, "03000000616263"},
        {"short string", [](TORXMemoryStream& s) { s.WriteString("abc", 0, true); }, "0300616263"},
        {"string length", [](TORXMemoryStream& s) { s.WriteString("abcdef", 2); }, "020000006162"},
        {"bytes", [](TORXMemoryStream& s) { s.WriteBytes({1, 2}, 0, true); }, "02000102"},
        {"boolean", [](TORXMemoryStream& s) { s.WriteBoolean(true); s.WriteBoolean(false); }, "0100"},
        {"smallint", [](TORXMemoryStream& s) { s.WriteSmallInt(-2); }, "feff"},
        {"word", [](TORXMemoryStream& s) { s.WriteWord(0x1234); }, "3412"},
        {"int32", [](TORXMemoryStream& s) { s.WriteInt32(-2); }, "feffffff"},
        {"uint32", [](TORXMemoryStream& s) { s.WriteUInt32(0xA1B2C3D4u); }, "d4c3b2a1"},
        {"int64", [](TORXMemoryStream& s) { s.WriteInt64(0x0102030405060708); }, "0807060504030201"},
        {"double", [](TORXMemoryStream& s) { s.WriteDouble(1.5); }, "000000000000f83f"},
        {"currency 2.05", [](TORXMemoryStream& s) { s.WriteCurrency(20500); }, "1450000000000000"},
        {"fixed text pad", [](TORXMemoryStream& s) { s.WriteFixedText("ab", 4); }, "61622020"},
        {"fixed text cut", [](TORXMemoryStream& s) { s.WriteFixedText("abcdef", 4); }, "61626364"},
        {"fixed text none", [](TORXMemoryStream& s) { s.WriteFixedText("abc", 0); }, ""},
        {"fixed bytes pad", [](TORXMemoryStream& s) { s.WriteFixedBytes({9}, 3); }, "090000"},
    };
    for (const auto& c : cases) {
        TORXMemoryStream s;
        c.write(s);
        EXPECT_EQ(Contents(s), Hex(c.hex)) << c.name;
        EXPECT_EQ(s.Position(), s.Size()) << c.name;
    }
}

// The stream stores no type tags, so the reads must repeat the writes in the same order, with the
// same prefix width and the same fixed lengths. One mismatch would shift every value after it.
TEST(MemoryStream, TypedRoundTrip) {
    TORXMemoryStream s;
    s.WriteByte(200);
    s.WriteBoolean(true);
    s.WriteSmallInt(-12345);
    s.WriteWord(65535);
    s.WriteInt32(std::numeric_limits<std::int32_t>::min());
    s.WriteUInt32(4000000000u);
    s.WriteInt64(-1234567890123456789);
    s.WriteDouble(-0.1);
    s.WriteCurrency(-922337203685477580);
    // A lone 0xE9 is not valid UTF-8, so this holds only if strings pass through as raw bytes
    // without conversion.
    s.WriteString("caf\xE9");
    s.WriteString("", 0, true);
    s.WriteBytes({0, 255});
    s.WriteFixedText("xy", 3);
    s.WriteFixedBytes({7, 8}, 2);
    s.SetCurrentPosition(0);
    EXPECT_EQ(s.ReadByte(), 200);
    EXPECT_TRUE(s.ReadBoolean());
    EXPECT_EQ(s.ReadSmallInt(), -12345);
    EXPECT_EQ(s.ReadWord(), 65535);
    EXPECT_EQ(s.ReadInt32(), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(s.ReadUInt32(), 4000000000u);
    EXPECT_EQ(s.ReadInt64(), -1234567890123456789);
    // Exact comparison is right here although 0.1 has no exact binary form: the same eight bytes
    // come back.
    EXPECT_EQ(s.ReadDouble(), -0.1);
    EXPECT_EQ(s.ReadCurrency(), -922337203685477580);
    EXPECT_EQ(s.ReadString(), "caf\xE9");
    EXPECT_EQ(s.ReadString(true), "");
    EXPECT_EQ(s.ReadBytes(), (TORXBytes{0, 255}));
    // The padding space is part of the result; fixed text is not trimmed on reading.
    EXPECT_EQ(s.ReadFixedText(3), "xy ");
    EXPECT_EQ(s.ReadFixedBytes(2), (TORXBytes{7, 8}));
    EXPECT_EQ(s.GetRemaining(), 0);
}

TEST(MemoryStream, BooleanReadsAnyNonZeroAsTrue) {
    TORXMemoryStream s;
    s.WriteByte(7);
    s.SetCurrentPosition(0);
    EXPECT_TRUE(s.ReadBoolean());
}

TEST(MemoryStream, ShortReadsGiveZeroWithoutMoving) {
    TORXMemoryStream s;
    s.WriteFixedBytes({1, 2, 3}, 3);
    s.SetCurrentPosition(0);
    // Three bytes cannot fill a 4-byte integer, so the result is 0 and nothing is consumed.
    // Callers can tell this from a stored zero only by the position.
    EXPECT_EQ(s.ReadInt32(), 0);
    EXPECT_EQ(s.ReadInt64(), 0);
    EXPECT_EQ(s.ReadDouble(), 0.0);
    EXPECT_EQ(s.Position(), 0);
    s.SetCurrentPosition(2);
    EXPECT_EQ(s.ReadWord(), 0);  // one byte left is not consumed by a 2-byte read
    EXPECT_EQ(s.Position(), 2);
    EXPECT_EQ(s.ReadByte(), 3);
    EXPECT_EQ(s.ReadByte(), 0);
    EXPECT_FALSE(s.ReadBoolean());
    // The length prefix is itself a 4-byte read. At the end it cannot be completed, so the string
    // is empty and the position stays at 3.
    EXPECT_EQ(s.ReadString(), "");
    EXPECT_TRUE(s.ReadBytes().empty());
    EXPECT_EQ(s.Position(), 3);
}

TEST(MemoryStream, StringLengthsFromOutsideInput) {
    // A stored length of 10 with 4 bytes left yields those 4 and ends at the end.
    TORXMemoryStream s;
    s.WriteInt32(10);
    s.WriteFixedText("wxyz", 4);
    s.SetCurrentPosition(0);
    EXPECT_EQ(s.ReadString(), "wxyz");
    // Four bytes of prefix plus the four that existed.
    EXPECT_EQ(s.Position(), 8);

    // A negative length yields nothing; the prefix is consumed.
    TORXMemoryStream n;
    n.WriteInt32(-5);
    n.WriteFixedText("abcd", 4);
    n.SetCurrentPosition(0);
    EXPECT_TRUE(n.ReadBytes().empty());
    EXPECT_EQ(n.Position(), 4);

    // A huge length never allocates more than remains.
    TORXMemoryStream h;
    h.WriteInt32(std::numeric_limits<std::int32_t>::max());
    h.WriteByte('q');
    h.SetCurrentPosition(0);
    EXPECT_EQ(h.ReadString(), "q");

    // Fixed reads take at most what remains.
    h.SetCurrentPosition(1);
    // The stream holds 4 + 1 = 5 bytes, so from position 1 a request for 100 gives 4.
    EXPECT_EQ(h.ReadFixedText(100).size(), 4u);
}

TEST(MemoryStream, PositionsAndSeek) {
    TORXMemoryStream s;
    // Padding an empty text is a short way to get 20 bytes of data.
    s.WriteFixedText("", 20);
    // SetCurrentPosition limits its argument to the range 0 to size, whereas Seek below may leave
    // the position past the end: 20 + 10 = 30, and then 30 - 25 = 5.
    s.SetCurrentPosition(-5);
    EXPECT_EQ(s.Position(), 0);
    s.SetCurrentPosition(99);
    EXPECT_EQ(s.Position(), 20);
    EXPECT_EQ(s.Seek(soFromEnd, 10), 30);
    EXPECT_EQ(s.Seek(soFromCurrent, -25), 5);
    EXPECT_EQ(s.Seek(soFromBeginning, 7), 7);
    EXPECT_EQ(s.GetRemaining(), 13);

    // A write past the end grows the size to the write's end.
    s.Seek(soFromEnd, 4);
    // The position is 24 and the size 20, yet the remainder is 0 and not -4.
    EXPECT_EQ(s.GetRemaining(), 0);
    EXPECT_EQ(s.ReadInt32(), 0);
    s.WriteByte(1);
    // One byte written at position 24 makes the size 25.
    EXPECT_EQ(s.Size(), 25);

    // Cutting the size pulls the position back.
    s.SetSize(10);
    EXPECT_EQ(s.Position(), 10);
}

TEST(MemoryStream, NegativePositionsReadZerosAndRefuseWrites) {
    TORXMemoryStream s;
    s.WriteInt32(0x01020304);
    // Seek accepts a position before the start. Reads there give zero or nothing and leave it in
    // place, while writes raise.
    EXPECT_EQ(s.Seek(soFromBeginning, -2), -2);
    EXPECT_EQ(s.ReadSmallInt(), 0);
    EXPECT_EQ(s.ReadInt32(), 0);
    EXPECT_EQ(s.ReadString(), "");
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(s.ReadIntoBuffer(buffer, 8), 0);
    EXPECT_EQ(s.GetRemaining(), 0);
    EXPECT_EQ(s.Position(), -2);
    EXPECT_THROW(s.WriteByte(1), EORXRuntimeError);
    EXPECT_THROW(s.WriteString("abc"), EORXRuntimeError);
    // The refused string left nothing behind, not even its length prefix.
    EXPECT_EQ(s.Size(), 4);
    s.Seek(soFromBeginning, 0);
    EXPECT_EQ(s.ReadInt32(), 0x01020304);

    // Seeks far outside the 32-bit range saturate rather than wrap.
    EXPECT_EQ(s.Seek(soFromBeginning, std::numeric_limits<std::int64_t>::min()),
              std::numeric_limits<std::int32_t>::min());
    // The position is already the lowest 32-bit value, so a plain 64-bit addition would overflow
    // here; the sum has to be limited without ever being formed that way.
    EXPECT_EQ(s.Seek(soFromCurrent, std::numeric_limits<std::int64_t>::min()),
              std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(s.ReadByte(), 0);
    EXPECT_EQ(s.Seek(soFromEnd, std::numeric_limits<std::int64_t>::max()),
              std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(s.ReadByte(), 0);
    // Writing at 2147483647 would need a size of 2147483648, which a 32-bit size cannot hold. This
    // raises bad_alloc, unlike the EORXRuntimeError for negative positions.
    EXPECT_THROW(s.WriteByte(1), std::bad_alloc);
}

TEST(MemoryStream, RawReadsAndWritesStayInsideArrays) {
    TORXMemoryStream s;
    const TORXBytes source{1, 2, 3, 4, 5};
    EXPECT_EQ(s.WriteFromBytes(source, 1, 3), 3);
    EXPECT_EQ(s.WriteFromBytes(source, 3, 100), 2);  // only what the array holds
    EXPECT_EQ(Contents(s), (TORXBytes{2, 3, 4, 4, 5}));
    s.SetCurrentPosition(0);
    TORXBytes into(3, 0);
    // An array of 3 has room for two bytes after offset 1, so 10 is cut to 2. An offset equal to
    // the length leaves no room and gives 0.
    EXPECT_EQ(s.ReadIntoBytes(into, 1, 10), 2);
    EXPECT_EQ(into, (TORXBytes{0, 2, 3}));
    EXPECT_EQ(s.ReadIntoBytes(into, 3, 1), 0);
    EXPECT_EQ(s.ReadIntoBuffer(nullptr, 0), 0);
    EXPECT_EQ(s.Position(), 2);
}

TEST(MemoryStream, ShortPrefixRefusesLongStrings) {
    TORXMemoryStream s;
    s.WriteString(std::string(65535, 'a'), 0, true);
    // 65535 is the largest length a 2-byte prefix can express; with the prefix the stream holds
    // 65537 bytes.
    EXPECT_EQ(s.Size(), 65537);
    EXPECT_THROW(s.WriteString(std::string(65536, 'a'), 0, true), EORXRuntimeError);
    EXPECT_THROW(s.WriteBytes(TORXBytes(70000), 0, true), EORXRuntimeError);
    // Unchanged, because the length is refused before any prefix is stored.
    EXPECT_EQ(s.Size(), 65537);
}

TEST(MemoryStream, GrowthIsGeometricInGranularitySteps) {
    TORXMemoryStream s;
    s.SetGranularity(100);
    std::int32_t reallocations = 0;
    std::int32_t lastCapacity = 0;
    for (int i = 0; i < 100000; ++i) {
        s.WriteByte(static_cast<std::uint8_t>(i));
        if (s.Capacity() != lastCapacity) {
            ++reallocations;
            lastCapacity = s.Capacity();
            ASSERT_EQ(s.Capacity() % 100, 0);
        }
    }
    EXPECT_EQ(s.Size(), 100000);
    // Growing by a fixed 100 bytes would take 1000 reallocations for 100,000 bytes. Staying below
    // 40 requires steps that grow with the buffer, while the check in the loop still holds each
    // capacity to a multiple of 100.
    EXPECT_LT(reallocations, 40);
    s.SetCurrentPosition(99999);
    EXPECT_EQ(s.ReadByte(), static_cast<std::uint8_t>(99999));
}

TEST(MemoryStream, CapacityAndNewBytes) {
    TORXMemoryStream s;
    s.SetCapacity(13);
    // Without a set granularity the capacity is rounded up to a multiple of 8, so 13 becomes 16.
    EXPECT_EQ(s.Capacity(), 16);
    s.SetSize(16);
    EXPECT_EQ(Contents(s), TORXBytes(16, 0));  // new bytes are zero

    // Without shrinking the buffer keeps its capacity and its old contents.
    s.SetCurrentPosition(0);
    s.WriteFixedText("abcdefgh", 8);
    s.SetSize(4);
    EXPECT_EQ(s.Capacity(), 16);
    s.SetSize(8);
    EXPECT_EQ(s.Position(), 4);  // cut back with the size
    // The position stayed at 4 when the size grew again, so only four of the eight bytes asked for
    // remain. They are the old ones: only newly allocated bytes are zeroed, not those regained
    // within the capacity.
    EXPECT_EQ(s.ReadFixedText(8), "efgh");  // growing inside the capacity exposes old bytes

    // With shrinking allowed the buffer is cut.
    s.SetShrinkAllowed(true);
    s.SetSize(3);
    EXPECT_EQ(s.Capacity(), 8);
    // Cutting the capacity below the size cuts the size as well.
    s.SetCapacity(0);
    EXPECT_EQ(s.Capacity(), 0);
    EXPECT_EQ(s.Size(), 0);

    // Emptying frees the buffer.
    s.WriteInt64(1);
    s.EmptyStream();
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(s.Capacity(), 0);
}

TEST(MemoryStream, ViewedMemoryCannotGrow) {
    std::uint8_t memory[4] = {1, 2, 3, 4};
    TORXMemoryStream s;
    s.WriteInt32(5);
    // Replaces the stream's own buffer with the caller's array and starts at position 0, as the
    // next read shows. Writes go straight into that array, which must therefore outlive its use by
    // the stream.
    s.ViewMemory(memory, 4);
    EXPECT_FALSE(s.OwnsMemory());
    EXPECT_EQ(s.ReadWord(), 0x0201);
    s.WriteWord(0xBBAA);
    EXPECT_EQ(memory[2], 0xAA);
    try {
        s.WriteByte(9);
        FAIL() << "a write past the end of viewed memory must raise";
    } catch (const EORXRuntimeError& e) {
        EXPECT_STREQ(e.what(), "Cannot reallocate memory stream when stream does not own memory");
    }
    // Shrinking is refused too, not just growth: any change of size fails on memory the stream
    // does not own.
    EXPECT_THROW(s.SetSize(2), EORXRuntimeError);
    s.SetSize(4);  // the same size changes nothing
    EXPECT_EQ(s.Size(), 4);
}

TEST(MemoryStream, Checksum) {
    TORXMemoryStream s;
    // An empty stream returns the CRC's starting value, all bits set. The final inversion of the
    // usual CRC-32 is not applied: "abc" has CRC-32 0x352441C2, and its complement 0xCADBBE3D is
    // expected below.
    EXPECT_EQ(s.ComputeChecksum(), 4294967295u);
    s.WriteFixedText("abc", 3);
    EXPECT_EQ(s.ComputeChecksum(), 0xCADBBE3Du);
    EXPECT_EQ(s.ComputeChecksum(1000), 0xCADBBE3Du);
    // A negative count covers no bytes, while a count beyond the data covers just the data.
    EXPECT_EQ(s.ComputeChecksum(-1), 4294967295u);

    // 76,800 bytes: the complement of zlib.crc32 (0xBB9CF916), computed
    // chunk by chunk through the generic stream.
    VectorStream v;
    TORXMemoryStream m;
    for (int i = 0; i < 76800; ++i) {
        v.data.push_back(static_cast<std::uint8_t>(i));
        m.WriteByte(static_cast<std::uint8_t>(i));
    }
    // The checksum must start at the first byte regardless of this position and put it back
    // afterwards, although the generic version has to read through the stream.
    v.pos = 123;
    EXPECT_EQ(v.ComputeChecksum(), 0x446306E9u);
    EXPECT_EQ(v.pos, 123);
    EXPECT_EQ(m.ComputeChecksum(), 0x446306E9u);
    // The explicit length matters, since the first of the three bytes is zero and would end a C
    // string at once.
    EXPECT_EQ(v.ComputeChecksum(3), UpdateChecksum(ChecksumStart, "\x00\x01\x02", 3));
}

TEST(MemoryStream, GenericCheckedIntegersAndCopy) {
    VectorStream v;
    EXPECT_EQ(v.WriteInt32Checked(-3), 4);
    EXPECT_EQ(v.WriteUInt32Checked(0x11223344u), 4);
    v.data.push_back(0xEE);
    v.pos = 0;
    std::int32_t i = 0;
    std::uint32_t u = 0;
    EXPECT_EQ(v.ReadInt32Checked(i), 4);
    EXPECT_EQ(i, -3);
    EXPECT_EQ(v.ReadUInt32Checked(u), 4);
    EXPECT_EQ(u, 0x11223344u);
    // Nine bytes were stored and eight read, so one is left. The return value reports that single
    // byte, and the variable becomes 0 instead of holding the partial 0xEE.
    EXPECT_EQ(v.ReadUInt32Checked(u), 1);
    EXPECT_EQ(u, 0u);

    // Copy everything (count 0 rewinds the source) across several chunks.
    VectorStream big;
    big.data.assign(150000, 0x5A);
    big.pos = 77;
    TORXMemoryStream m;
    // Without the rewind only 150000 - 77 = 149923 bytes would arrive.
    EXPECT_EQ(m.CopyFromStream(big, 0), 150000);
    EXPECT_EQ(m.Size(), 150000);
    // A count beyond the source stops when a read gives nothing.
    big.pos = 149990;
    EXPECT_EQ(m.CopyFromStream(big, 100), 10);
}

TEST(MemoryStream, TransfersBetweenStreams) {
    TORXMemoryStream a;
    a.WriteFixedText("0123456789", 10);
    a.SetCurrentPosition(2);

    TORXMemoryStream b;
    b.WriteFixedText("", 6);
    b.SetCurrentPosition(1);
    // Copies from a's position 2 to b's position 1. Five bytes fit, so "23456" follows the one
    // remaining space, and neither position moves.
    a.CopyBytesTo(b);  // only what fits in b's data
    EXPECT_EQ(Contents(b), Hex("203233343536"));
    EXPECT_EQ(a.Position(), 2);
    EXPECT_EQ(b.Position(), 1);
    EXPECT_EQ(b.Size(), 6);

    TORXMemoryStream c;
    // WriteTo starts at a's position and advances it, from 2 to 5. WriteAllTo on the next lines
    // takes all ten bytes from the start and leaves the position alone.
    EXPECT_EQ(a.WriteTo(c, 3), 3);
    EXPECT_EQ(a.Position(), 5);
    EXPECT_EQ(a.WriteAllTo(c), 10);
    EXPECT_EQ(a.Position(), 5);
    c.SetCurrentPosition(0);
    EXPECT_EQ(c.ReadFixedText(13), "2340123456789");

    // ReadFrom fills existing data only.
    TORXMemoryStream d;
    d.WriteFixedText("......", 6);
    d.SetCurrentPosition(4);
    c.SetCurrentPosition(0);
    // Two bytes lie between position 4 and the size of 6, and ReadFrom does not grow the stream,
    // so it takes two of the thirteen on offer.
    EXPECT_EQ(d.ReadFrom(c), 2);
    EXPECT_EQ(d.Position(), 6);
    d.SetCurrentPosition(0);
    EXPECT_EQ(d.ReadFixedText(6), "....23");

    // LoadFrom rewinds the other stream and grows this one.
    TORXMemoryStream e;
    e.WriteByte(1);
    EXPECT_EQ(e.LoadFrom(c), 13);
    EXPECT_EQ(e.Size(), 13);
    // Loading replaces the contents from the start but keeps the position, so reading them needs a
    // rewind.
    EXPECT_EQ(e.Position(), 1);
    e.SetCurrentPosition(0);
    EXPECT_EQ(e.ReadFixedText(3), "234");
}

TEST(MemoryStream, GapsAndZeros) {
    TORXMemoryStream s;
    s.WriteFixedText("abcdef", 6);
    s.SetSize(8);
    s.SetCurrentPosition(2);
    s.OpenGap(2, 6);
    // "cdef" moved from offset 2 to 4. The gap is not cleared: offsets 2 and 3 still hold the old
    // "cd" until the caller overwrites them.
    EXPECT_EQ(std::string(s.Memory(), s.Memory() + 8).substr(0, 8), std::string("abcdcdef"));
    // The reverse move also zeroes the bytes freed at the end, which is why two zeros follow
    // "abcdef".
    s.CloseGap(2, 8);
    EXPECT_EQ(std::string(s.Memory(), s.Memory() + 8), std::string("abcdef\0\0", 8));
    // A gap larger than the data moves nothing outside the buffer.
    s.OpenGap(100, 8);
    s.CloseGap(100, 1000);
    // The oversized gap covers all six bytes after position 2, so closing it leaves nothing to
    // move down and clears them.
    EXPECT_EQ(std::string(s.Memory(), s.Memory() + 8), std::string("ab\0\0\0\0\0\0", 8));

    s.SetCurrentPosition(0);
    s.WriteFixedText("12345678", 8);
    s.SetCurrentPosition(5);
    // Clears existing data only: bytes 5 to 7 become zero, and the position stops at the size of 8
    // instead of growing the stream.
    s.WriteZeros(100);
    EXPECT_EQ(s.Position(), 8);
    s.SetCurrentPosition(1);
    s.WriteZeros(2);
    EXPECT_EQ(s.Position(), 3);
    // The literal is split because "\045" would be read as one octal escape instead of a zero byte
    // followed by "45".
    EXPECT_EQ(std::string(s.Memory(), s.Memory() + 8), std::string("1\0\0" "45\0\0\0", 8));
}

TEST(MemoryStream, EncryptWholeBlocksOnly) {
    TORXDigest key;
    key.DigestText("secret");
    TORXMemoryStream s;
    s.SetEncryptionKey(key.Digest());
    const std::string plain = "0123456789abcdefWXYZ";
    s.WriteFixedText(plain, 20);
    // Encryption works in place from the current position, so the stream must be rewound first.
    s.SetCurrentPosition(0);
    s.Encrypt();
    // Twenty bytes hold two whole 8-byte blocks. The last four are neither encrypted nor passed
    // over.
    EXPECT_EQ(s.Position(), 16);
    // CBC with a zero vector, as computed once with
    // openssl enc -bf-cbc -nopad -iv 0 -K 5ebe2294ecd0e0f08eab7690d2a6ee69 -provider legacy
    EXPECT_EQ(TORXBytes(s.Memory(), s.Memory() + 16), Hex("54277186febaee7bea4c05a09e56ba77"));
    EXPECT_EQ(std::string(s.Memory() + 16, s.Memory() + 20), "WXYZ");
    s.SetCurrentPosition(0);
    // The count is rounded down to whole blocks here as well, from 20 to 16, so the plain tail
    // survives.
    s.Decrypt(20);
    EXPECT_EQ(s.Position(), 16);
    EXPECT_EQ(std::string(s.Memory(), s.Memory() + 20), plain);

    // Fewer than 8 bytes: nothing changes and the position stays.
    s.SetCurrentPosition(13);
    // From position 13 only 7 of the 20 bytes remain, one short of a block.
    s.Encrypt();
    EXPECT_EQ(s.Position(), 13);
    s.SetCurrentPosition(0);
    s.Encrypt(7);
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(std::string(s.Memory(), s.Memory() + 20), plain);
}

TEST(MemoryStream, EachEncryptCallStartsANewChain) {
    TORXDigest key;
    key.DigestText("secret");
    TORXMemoryStream s;
    s.SetEncryptionKey(key.Digest());
    s.WriteFixedText("samesamesamesame", 16);
    s.SetCurrentPosition(0);
    s.Encrypt(16);
    // Both halves of the text are equal, but within one call the second block is combined with the
    // first one's ciphertext, so the results differ.
    EXPECT_NE(0, std::memcmp(s.Memory(), s.Memory() + 8, 8));

    s.SetCurrentPosition(0);
    // The buffer now holds ciphertext, so the plain text has to be written again.
    s.WriteFixedText("samesamesamesame", 16);
    s.SetCurrentPosition(0);
    s.Encrypt(8);
    s.Encrypt(8);
    // Each call began again from the zero vector, so equal blocks gave equal ciphertext. Splitting
    // data over several calls therefore changes the stored bytes.
    EXPECT_EQ(0, std::memcmp(s.Memory(), s.Memory() + 8, 8));
}

TEST(MemoryStream, WritingAStreamIntoItself) {
    // Appending a stream's own bytes to it grows (moves) the buffer mid-write.
    TORXMemoryStream s;
    std::string text;
    for (int i = 0; i < 1000; ++i) text += static_cast<char>('a' + i % 26);
    s.WriteFixedText(text, 1000);
    // Source and destination share one position. It stands at 1000 after the write, so the copy is
    // appended there and the size doubles.
    EXPECT_EQ(s.WriteAllTo(s), 1000);
    s.SetCurrentPosition(500);
    // Writes bytes 500 to 999 back over themselves, so the size stays 2000. Had they landed at
    // 1000 instead, the comparison below would fail, because 500 is not a multiple of the
    // 26-letter period.
    EXPECT_EQ(s.WriteTo(s, 500), 500);
    EXPECT_EQ(s.Size(), 2000);
    s.SetCurrentPosition(0);
    EXPECT_EQ(s.ReadFixedText(2000), text + text);
}

TEST(MemoryStream, AppendingItsOwnBytesWhileGrowing) {
    TORXMemoryStream stream;
    stream.WriteFromBuffer("abcdefgh", 8);
    // The buffer must be exactly full, or the next write would not grow it and the case would go
    // untested.
    ASSERT_EQ(stream.Capacity(), 8);
    // The source lies in the buffer that the growth moves.
    EXPECT_EQ(stream.WriteFromBuffer(stream.Memory(), 8), 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 16), "abcdefghabcdefgh");
    EXPECT_EQ(stream.Position(), 16);
    // And in place, overlapping its destination.
    stream.SetCurrentPosition(0);
    // Source bytes 2 to 7 overlap destination bytes 0 to 5, so the copy must tolerate overlap.
    // "cdefgh" lands at the start and the old "gh" remains behind it.
    EXPECT_EQ(stream.WriteFromBuffer(stream.Memory() + 2, 6), 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 8), "cdefghgh");
}
