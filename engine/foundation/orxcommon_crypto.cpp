/*
 * Computes MD5 digests and runs the Blowfish cipher over 8-byte blocks. A digest goes through
 * Init, Update calls and Final: Update gathers bytes in a 64-byte buffer and hands full blocks to
 * Transform, and Final pads, stores the result and wipes the working state, so Init must precede
 * the next digest. For the cipher, SetKey derives the tables by running EncryptBlock on them, or
 * AssignKey copies them from a keyed object. The CBC methods keep the last ciphertext block in
 * chainVector_, so successive calls continue one chain until ResetChain; the ECB methods leave it
 * alone.
 */
#include "orxcommon_crypto.h"

#include <cstring>

#include "orxcommon_stream.h"

namespace halvo {

// ---------------------------------------------------------------- MD5

namespace {

constexpr std::uint32_t Md5Sine[64] = {
    0xD76AA478u, 0xE8C7B756u, 0x242070DBu, 0xC1BDCEEEu, 0xF57C0FAFu, 0x4787C62Au,
    0xA8304613u, 0xFD469501u, 0x698098D8u, 0x8B44F7AFu, 0xFFFF5BB1u, 0x895CD7BEu,
    0x6B901122u, 0xFD987193u, 0xA679438Eu, 0x49B40821u, 0xF61E2562u, 0xC040B340u,
    0x265E5A51u, 0xE9B6C7AAu, 0xD62F105Du, 0x02441453u, 0xD8A1E681u, 0xE7D3FBC8u,
    0x21E1CDE6u, 0xC33707D6u, 0xF4D50D87u, 0x455A14EDu, 0xA9E3E905u, 0xFCEFA3F8u,
    0x676F02D9u, 0x8D2A4C8Au, 0xFFFA3942u, 0x8771F681u, 0x6D9D6122u, 0xFDE5380Cu,
    0xA4BEEA44u, 0x4BDECFA9u, 0xF6BB4B60u, 0xBEBFBC70u, 0x289B7EC6u, 0xEAA127FAu,
    0xD4EF3085u, 0x04881D05u, 0xD9D4D039u, 0xE6DB99E5u, 0x1FA27CF8u, 0xC4AC5665u,
    0xF4292244u, 0x432AFF97u, 0xAB9423A7u, 0xFC93A039u, 0x655B59C3u, 0x8F0CCC92u,
    0xFFEFF47Du, 0x85845DD1u, 0x6FA87E4Fu, 0xFE2CE6E0u, 0xA3014314u, 0x4E0811A1u,
    0xF7537E82u, 0xBD3AF235u, 0x2AD7D2BBu, 0xEB86D391u};

// Row is the round, column the step modulo 4: step 21 is in round 1, column 1, and rotates by 9.
constexpr int Md5Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must be 1 to 31, since 0 would shift a 32-bit value by 32, which is undefined. The shift table
// stays within 4 to 23.
inline std::uint32_t RotateLeft(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Lowest byte first, whatever the host's byte order or the pointer's alignment: 01 02 03 04 gives
// 0x04030201. The casts come before the shifts so that a high byte is not shifted into the sign of
// an int.
inline std::uint32_t LoadLE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void StoreLE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Highest byte first, as the cipher blocks need: 01 02 03 04 gives 0x01020304.
inline std::uint32_t LoadBE32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

inline void StoreBE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Clears memory in a way the optimiser cannot drop.
void WipeBytes(void* p, std::size_t n) {
    // Volatile writes must be carried out, whereas a plain memset of a buffer about to go out of
    // scope may be removed.
    volatile std::uint8_t* v = static_cast<volatile std::uint8_t*>(p);
    while (n--) *v++ = 0;
}

}  // namespace

TORXDigest::TORXDigest() : digest_(DigestSize, 0) { Init(); }

// Leaves digest_ alone, so the previous result stays readable until the next Final.
void TORXDigest::Init() {
    state_[0] = 0x67452301u;
    state_[1] = 0xEFCDAB89u;
    state_[2] = 0x98BADCFEu;
    state_[3] = 0x10325476u;
    count_[0] = count_[1] = 0;
    std::memset(buffer_, 0, sizeof buffer_);
}

// Reads exactly 64 bytes from block and folds them into state_.
void TORXDigest::Transform(const std::uint8_t* block) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int g;
        const int round = i >> 4;
        // Each round mixes with its own function and visits the 16 words in its own order. Step
        // 17, for example, takes word (5 * 17 + 1) & 15 = 6.
        switch (round) {
            case 0: f = (b & c) | (~b & d); g = i; break;
            case 1: f = (d & b) | (~d & c); g = (5 * i + 1) & 15; break;
            case 2: f = b ^ c ^ d; g = (3 * i + 5) & 15; break;
            default: f = c ^ (b | ~d); g = (7 * i) & 15; break;
        }
        // The old d is saved because the next line overwrites it; it becomes the new a only after
        // the old a has gone into the sum for b.
        const std::uint32_t t = d;
        d = c;
        c = b;
        b = b + RotateLeft(a + f + Md5Sine[i] + x[g], Md5Shift[round][i & 3]);
        a = t;
    }
    // Added to the earlier state, not stored over it, so the result depends on every block so far.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    WipeBytes(x, sizeof x);
}

void TORXDigest::Update(const void* bytes, std::size_t count) {
    if (count == 0 || bytes == nullptr) return;
    const auto* input = static_cast<const std::uint8_t*>(bytes);
    // count_ holds bits, low word first. After 70 bytes it is 560, and 560 >> 3 & 63 gives 6 bytes
    // waiting in the buffer. This must be read before the count grows.
    std::size_t index = (count_[0] >> 3) & 0x3F;
    // Summed in 64 bits so that a carry out of the low word reaches the high one.
    const std::uint64_t bits = (static_cast<std::uint64_t>(count_[1]) << 32 | count_[0]) +
                               (static_cast<std::uint64_t>(count) << 3);
    count_[0] = static_cast<std::uint32_t>(bits);
    count_[1] = static_cast<std::uint32_t>(bits >> 32);
    const std::size_t partLength = 64 - index;
    std::size_t i = 0;
    // With 6 bytes waiting and 200 arriving, 58 complete the buffer, two blocks are taken directly
    // from the input, and the last 14 go to the buffer's start. When the input cannot fill the
    // buffer, it is just appended.
    if (count >= partLength) {
        std::memcpy(buffer_ + index, input, partLength);
        Transform(buffer_);
        for (i = partLength; i + 63 < count; i += 64) Transform(input + i);
        index = 0;
    }
    std::memcpy(buffer_ + index, input + i, count - i);
}

void TORXDigest::Final() {
    static const std::uint8_t padding[64] = {0x80};
    std::uint8_t bits[8];
    // The length is saved first because the padding passes through Update and would be counted as
    // well.
    StoreLE32(bits, count_[0]);
    StoreLE32(bits + 4, count_[1]);
    const std::size_t index = (count_[0] >> 3) & 0x3F;
    // Padding ends 8 bytes short of a block boundary, leaving room for the length. Index 3 takes
    // 53 bytes (3 + 53 + 8 = 64); index 56 has no room left and takes 64, the most that is ever
    // needed, running into a second block.
    const std::size_t padLength = index < 56 ? 56 - index : 120 - index;
    Update(padding, padLength);
    Update(bits, 8);
    digest_.assign(DigestSize, 0);
    for (int i = 0; i < 4; ++i) StoreLE32(digest_.data() + 4 * i, state_[i]);
    WipeBytes(state_, sizeof state_);
    WipeBytes(count_, sizeof count_);
    WipeBytes(buffer_, sizeof buffer_);
}

void TORXDigest::DigestText(const std::string& text) {
    Init();
    Update(text.data(), text.size());
    Final();
}

bool TORXDigest::SameDigest(const TORXDigest& other) const { return SameDigest(other.digest_); }

// A digest of the wrong length matches nothing. Otherwise the differences of all bytes are
// gathered without an early exit, so the time taken does not show where the first one lies.
bool TORXDigest::SameDigest(const TORXBytes& other) const {
    if (other.size() != DigestSize || digest_.size() != DigestSize) return false;
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < DigestSize; ++i) difference |= digest_[i] ^ other[i];
    return difference == 0;
}

// Pads a copy with zeros, so a digest cut short by ReadFromStream still takes up its full size in
// the stream.
void TORXDigest::WriteToStream(TORXStream& stream) const {
    TORXBytes bytes = digest_;
    bytes.resize(DigestSize, 0);
    stream.WriteFromBytes(bytes, 0, DigestSize);
}

// A short read leaves a short digest, which SameDigest then refuses; a negative count is treated
// as nothing read.
void TORXDigest::ReadFromStream(TORXStream& stream) {
    TORXBytes bytes(DigestSize, 0);
    const std::int32_t got = stream.ReadIntoBytes(bytes, 0, DigestSize);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    digest_ = std::move(bytes);
}

// ---------------------------------------------------------------- Blowfish

TORXBlowfish::TORXBlowfish() {
    std::memcpy(p_, BlowfishInitialP, sizeof p_);
    std::memcpy(s_, BlowfishInitialS, sizeof s_);
    std::memset(initialVector_, 0, sizeof initialVector_);
    std::memset(chainVector_, 0, sizeof chainVector_);
}

TORXBlowfish::~TORXBlowfish() {
    WipeBytes(p_, sizeof p_);
    WipeBytes(s_, sizeof s_);
    WipeBytes(initialVector_, sizeof initialVector_);
    WipeBytes(chainVector_, sizeof chainVector_);
}

// Each pass does two rounds with the halves in exchanged roles, which saves swapping them; the
// crossed assignment at the end makes up for it.
void TORXBlowfish::EncryptBlock(std::uint32_t& left, std::uint32_t& right) const {
    std::uint32_t l = left, r = right;
    for (int i = 0; i < 16; i += 2) {
        l ^= p_[i];
        r ^= F(l);
        r ^= p_[i + 1];
        l ^= F(r);
    }
    l ^= p_[16];
    r ^= p_[17];
    left = r;
    right = l;
}

// The same network with the entries of p_ taken from 17 down to 0, which undoes EncryptBlock under
// the same tables.
void TORXBlowfish::DecryptBlock(std::uint32_t& left, std::uint32_t& right) const {
    std::uint32_t l = left, r = right;
    for (int i = 17; i > 1; i -= 2) {
        l ^= p_[i];
        r ^= F(l);
        r ^= p_[i - 1];
        l ^= F(r);
    }
    l ^= p_[1];
    r ^= p_[0];
    left = r;
    right = l;
}

void TORXBlowfish::SetKey(const std::uint8_t* key, std::int32_t keyLength,
                          const std::uint8_t* initialVector) {
    // Starts again from the initial tables, so nothing of an earlier key remains in the schedule.
    std::memcpy(p_, BlowfishInitialP, sizeof p_);
    std::memcpy(s_, BlowfishInitialS, sizeof s_);
    if (key != nullptr && keyLength > 0) {
        std::int32_t k = 0;
        for (auto& entry : p_) {
            std::uint32_t word = 0;
            for (int b = 0; b < 4; ++b) {
                // The key repeats as often as needed: a 3-byte key K0 K1 K2 gives the words
                // K0K1K2K0, then K1K2K0K1. The 18 entries take 72 bytes, so key bytes beyond that
                // have no effect.
                word = (word << 8) | key[k];
                if (++k == keyLength) k = 0;
            }
            entry ^= word;
        }
    }
    // l and r run on through p_ and then every box, and each result is stored before the next
    // encryption uses the tables. Another order would give a different schedule.
    std::uint32_t l = 0, r = 0;
    for (int i = 0; i < 18; i += 2) {
        EncryptBlock(l, r);
        p_[i] = l;
        p_[i + 1] = r;
    }
    for (auto& box : s_) {
        for (int i = 0; i < 256; i += 2) {
            EncryptBlock(l, r);
            box[i] = l;
            box[i + 1] = r;
        }
    }
    if (initialVector != nullptr)
        std::memcpy(initialVector_, initialVector, sizeof initialVector_);
    else
        std::memset(initialVector_, 0, sizeof initialVector_);
    // Must follow the change of initialVector_, which it copies into the chain.
    ResetChain();
}

// Copies the finished schedule without deriving it again. The chain starts at the initial vector,
// not where the other object's chain stands; assigning an object to itself leaves its chain as it
// is.
void TORXBlowfish::AssignKey(const TORXBlowfish& keyed) {
    if (&keyed == this) return;
    std::memcpy(p_, keyed.p_, sizeof p_);
    std::memcpy(s_, keyed.s_, sizeof s_);
    std::memcpy(initialVector_, keyed.initialVector_, sizeof initialVector_);
    ResetChain();
}

// Encryption and decryption share this one chain, so it has to be reset before changing direction
// or starting another message.
void TORXBlowfish::ResetChain() { std::memcpy(chainVector_, initialVector_, sizeof chainVector_); }

void TORXBlowfish::EncryptBlockECB(std::uint8_t* block) const {
    std::uint32_t l = LoadBE32(block), r = LoadBE32(block + 4);
    EncryptBlock(l, r);
    StoreBE32(block, l);
    StoreBE32(block + 4, r);
}

void TORXBlowfish::DecryptBlockECB(std::uint8_t* block) const {
    std::uint32_t l = LoadBE32(block), r = LoadBE32(block + 4);
    DecryptBlock(l, r);
    StoreBE32(block, l);
    StoreBE32(block + 4, r);
}

// The offset counts bytes, not blocks.
void TORXBlowfish::EncryptBlockCBC(std::uint8_t* buffer, std::int32_t offset) {
    EncryptBlocksCBC(buffer + offset, 1);
}

void TORXBlowfish::DecryptBlockCBC(std::uint8_t* buffer, std::int32_t offset) {
    DecryptBlocksCBC(buffer + offset, 1);
}

// Works in place on whole blocks and adds no padding; the caller supplies blocks *
// BlowfishBlockSize bytes.
void TORXBlowfish::EncryptBlocksCBC(std::uint8_t* buffer, std::int32_t blocks) {
    std::uint32_t cl = LoadBE32(chainVector_), cr = LoadBE32(chainVector_ + 4);
    for (std::int32_t b = 0; b < blocks; ++b, buffer += BlowfishBlockSize) {
        cl ^= LoadBE32(buffer);
        cr ^= LoadBE32(buffer + 4);
        EncryptBlock(cl, cr);
        StoreBE32(buffer, cl);
        StoreBE32(buffer + 4, cr);
    }
    // Saving the last ciphertext makes two calls of one block give the same bytes as one call of
    // two.
    StoreBE32(chainVector_, cl);
    StoreBE32(chainVector_ + 4, cr);
}

void TORXBlowfish::DecryptBlocksCBC(std::uint8_t* buffer, std::int32_t blocks) {
    std::uint32_t cl = LoadBE32(chainVector_), cr = LoadBE32(chainVector_ + 4);
    for (std::int32_t b = 0; b < blocks; ++b, buffer += BlowfishBlockSize) {
        // The ciphertext is kept because the buffer is overwritten with plaintext, while the next
        // block has to be combined with the ciphertext.
        const std::uint32_t el = LoadBE32(buffer), er = LoadBE32(buffer + 4);
        std::uint32_t l = el, r = er;
        DecryptBlock(l, r);
        StoreBE32(buffer, l ^ cl);
        StoreBE32(buffer + 4, r ^ cr);
        cl = el;
        cr = er;
    }
    StoreBE32(chainVector_, cl);
    StoreBE32(chainVector_ + 4, cr);
}

}  // namespace halvo
