/*
 * Checks the MD5 digest and the Blowfish cipher against published and precomputed values, then
 * checks rules that callers depend on. Vectors are written as hex, turned into bytes by one
 * helper, and results go back through the other to be compared as text. The digest tests cover
 * piecewise updates, comparison and the stream form; the cipher tests cover single blocks,
 * chaining and the copying of a keyed state. A chaining cipher carries state from call to call, so
 * a second pass over the data needs a reset first. The last test joins both halves, using digests
 * as the keys of an encrypted stream.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "orxcommon_crypto.h"
#include "orxcommon_stream.h"

using namespace halvo;

namespace {

// Reads two digits per byte, so "0aff" gives 0x0A and 0xFF. An odd last digit is dropped, because
// the loop needs a full pair, and std::stoi throws if it can convert nothing, as with "zz".
TORXBytes Hex(const std::string& hex) {
    TORXBytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The high half of a byte goes first and letters are lower case, so 0x4E becomes "4e". Expected
// values must be lower case too, since they are compared as exact text.
std::string ToHex(const TORXBytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace

TEST(Digest, Rfc1321Suite) {
    const std::pair<std::string, const char*> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    TORXDigest d;
    // Before any text is digested the object already reports sixteen zero bytes, not an empty
    // array.
    EXPECT_EQ(d.Digest(), TORXBytes(16, 0));
    for (const auto& [text, expected] : suite) {
        // One object serves the whole table, so each call must begin from the initial MD5 state;
        // anything left from the text before would spoil the next result.
        d.DigestText(text);
        EXPECT_EQ(ToHex(d.Digest()), expected) << text;
    }
}

TEST(Digest, UpdateInPiecesAcrossBlocks) {
    // 1,024 bytes 00..FF repeated; hashlib gives b2ea9f7fcea831a4a63b213f41a8855b.
    std::string data;
    for (int i = 0; i < 1024; ++i) data += static_cast<char>(i & 0xFF);
    // MD5 works on 64-byte blocks. Pieces of 63 and 65 bytes make the block boundary fall at a
    // different place from call to call, 64 keeps the calls on a boundary, and 1024 passes all
    // sixteen blocks at once.
    for (std::size_t piece : {1u, 7u, 63u, 64u, 65u, 1024u}) {
        TORXDigest d;
        d.Init();
        // The last piece may be shorter: with pieces of 7 bytes, 146 calls cover 1,022 bytes and
        // one more passes the remaining 2.
        for (std::size_t at = 0; at < data.size(); at += piece)
            d.Update(data.data() + at, std::min(piece, data.size() - at));
        d.Final();
        EXPECT_EQ(ToHex(d.Digest()), "b2ea9f7fcea831a4a63b213f41a8855b") << piece;
    }
}

TEST(Digest, SameDigestComparesAllSixteenBytes) {
    TORXDigest a, b, c;
    a.DigestText("Password");
    b.DigestText("Password");
    c.DigestText("password");
    EXPECT_TRUE(a.SameDigest(b));
    EXPECT_FALSE(a.SameDigest(c));

    // Digests that differ only in the last byte, an empty and a short one.
    TORXBytes last = a.Digest();
    // Flipping the lowest bit leaves the first fifteen bytes equal, so a comparison that stopped
    // early would report a match.
    last[15] ^= 1;
    EXPECT_FALSE(a.SameDigest(last));
    EXPECT_FALSE(a.SameDigest(TORXBytes{}));
    EXPECT_FALSE(a.SameDigest(TORXBytes(a.Digest().begin(), a.Digest().begin() + 8)));
    TORXBytes longer = a.Digest();
    // The first sixteen bytes still agree here, so the extra zero alone must make the two differ.
    longer.push_back(0);
    EXPECT_FALSE(a.SameDigest(longer));

    TORXDigest copy;
    copy.Assign(a);
    EXPECT_TRUE(copy.SameDigest(a));
}

TEST(Digest, StreamFormAndShortStreams) {
    TORXDigest a;
    a.DigestText("signature");
    TORXMemoryStream s;
    a.WriteToStream(s);
    EXPECT_EQ(s.Size(), 16);
    s.SetCurrentPosition(0);
    TORXDigest b;
    b.ReadFromStream(s);
    EXPECT_TRUE(b.SameDigest(a));

    // Only 10 bytes arrive: the digest matches nothing, not even the one
    // whose first 10 bytes it holds.
    s.SetSize(10);
    s.SetCurrentPosition(0);
    TORXDigest shortOne;
    // Begin with the full digest: if the short read left the old last 6 bytes in place, all
    // sixteen would still equal those of a and the comparison would succeed.
    shortOne.Assign(a);
    shortOne.ReadFromStream(s);
    EXPECT_FALSE(shortOne.SameDigest(a));
    EXPECT_FALSE(a.SameDigest(shortOne));
    TORXDigest empty;
    // The position equals the stream size, so this read gets no bytes at all.
    s.SetCurrentPosition(10);
    empty.ReadFromStream(s);
    // After a short read a digest does not even match itself, so SameDigest must not be taken as
    // true for an object compared with itself.
    EXPECT_FALSE(empty.SameDigest(empty));
    // Its stream form keeps the fixed 16 bytes.
    TORXMemoryStream out;
    shortOne.WriteToStream(out);
    EXPECT_EQ(out.Size(), 16);
}

TEST(Blowfish, InitialTablesAreTheDigitsOfPi) {
    // These are the first and last entries of the 18 subkeys and of the four 256-entry S-boxes, so
    // a shifted or truncated table shows at one of its ends.
    EXPECT_EQ(BlowfishInitialP[0], 0x243F6A88u);
    EXPECT_EQ(BlowfishInitialP[17], 0x8979FB1Bu);
    EXPECT_EQ(BlowfishInitialS[0][0], 0xD1310BA6u);
    EXPECT_EQ(BlowfishInitialS[3][255], 0x3AC372E6u);
}

TEST(Blowfish, PublishedEcbVectors) {
    // Key, plain text, cipher text (the published test set for 8-byte keys).
    const char* const vectors[][3] = {
        {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
        {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
        {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
        {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
        {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
        {"1111111111111111", "0123456789abcdef", "7d0cc630afda1ec7"},
        {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
        {"7ca110454a1a6e57", "01a1d6d039776742", "59c68245eb05282b"},
        {"0131d9619dc1376e", "5cd54ca83def57da", "b1b8cc0b250f09a0"},
        {"07a1133e4a0b2686", "0248d43806f67172", "1730e5778bea1da4"},
        {"0101010101010101", "0123456789abcdef", "fa34ec4847b268b2"},
        {"fedcba9876543210", "ffffffffffffffff", "6b5c5a9c5d9e0a5a"},
    };
    TORXBlowfish bf;
    for (const auto& v : vectors) {
        // The same object is keyed again for each vector, so SetKey must rebuild the subkeys and
        // S-boxes from the initial tables and not from those of the key before.
        bf.SetKey(Hex(v[0]));
        TORXBytes block = Hex(v[1]);
        bf.EncryptBlockECB(block.data());
        EXPECT_EQ(ToHex(block), v[2]) << v[0];
        bf.DecryptBlockECB(block.data());
        EXPECT_EQ(ToHex(block), v[1]) << v[0];
    }
}

TEST(Blowfish, CbcAgreesWithOpenSsl) {
    // Computed once with
    //   openssl enc -bf-cbc -nopad -K <key> -iv <iv> -provider legacy -provider default
    struct Vector {
        // Keys, vectors and texts are hex digits. Plain and cipher text must fill whole 8-byte
        // blocks, as nothing pads them: 64 digits make 32 bytes, or four blocks.
        const char* key;
        const char* iv;  // empty: zero vector
        const char* plain;
        const char* cipher;
    };
    const Vector vectors[] = {
        {"0123456789abcdeff0e1d2c3b4a59687", "fedcba9876543210",
         "37363534333231204e6f77206973207468652074696d6520666f722000000000",
         "6b77b4d63006dee605b156e27403979358deb9e7154616d959f1652bd5ff92cc"},
        // keys: MD5 of "secret" and of "HalvoDB"
        {"5ebe2294ecd0e0f08eab7690d2a6ee69", "",
         "54686520717569636b2062726f776e20666f78206a756d7073206f76657220746865206c617a7920",
         "e2a92eaefc230a29bfe75f680ace7e6e6dca849be6b8a54b484e9a0d221859bf0f52d6a4010a98bb"},
        {"94097150501708a03ddb3e53ff59ba14", "",
         "54686520717569636b2062726f776e20666f78206a756d7073206f76657220746865206c617a7920",
         "2dcc38ed1f1ea76174f4db7f552dba1f26136d7301f294ce1dc5a152ac7837e2a14043079e1f8f40"},
        {"94097150501708a03ddb3e53ff59ba14", "",
         "3031323334353637383961626364656630313233343536373839616263646566",
         "8d967a96beb339c4e65b61b61f07b7b44eb088acec1f55089d78012f6fb570be"},
    };
    for (const auto& v : vectors) {
        const TORXBytes key = Hex(v.key);
        const TORXBytes iv = Hex(v.iv);
        TORXBlowfish bf;
        bf.SetKey(key.data(), static_cast<std::int32_t>(key.size()), iv.empty() ? nullptr : iv.data());
        TORXBytes data = Hex(v.plain);
        // Block by block and all blocks at once give the same chain.
        for (std::size_t at = 0; at < data.size(); at += 8) bf.EncryptBlockCBC(data.data(), static_cast<std::int32_t>(at));
        EXPECT_EQ(ToHex(data), v.cipher) << v.key;
        // CBC mixes each block with the cipher block before it, so a finished pass leaves the
        // chain at its last block. Without going back to the start vector, the first block of the
        // next pass would come out wrong.
        bf.ResetChain();
        // The calls for several blocks take a block count, while those for one block take a byte
        // offset: 40 bytes are offsets 0 to 32 there and a count of 5 here.
        bf.DecryptBlocksCBC(data.data(), static_cast<std::int32_t>(data.size() / 8));
        EXPECT_EQ(ToHex(data), v.plain) << v.key;
        bf.ResetChain();
        bf.EncryptBlocksCBC(data.data(), static_cast<std::int32_t>(data.size() / 8));
        EXPECT_EQ(ToHex(data), v.cipher) << v.key;
        bf.ResetChain();
        for (std::size_t at = 0; at < data.size(); at += 8) bf.DecryptBlockCBC(data.data(), static_cast<std::int32_t>(at));
        EXPECT_EQ(ToHex(data), v.plain) << v.key;
    }
}

// A cipher that took another's key encrypts and decrypts as the keyed one
// does, chain included, whatever key it held before.
TEST(Blowfish, AssignedKeyWorksAsTheKeyItself) {
    // Blowfish repeats the key over 18 subkeys of 4 bytes, 72 bytes in all, so the lengths tried
    // are none, one byte and more than can be used.
    for (const std::string key : {"", "k", "a key of more than seventy-two bytes, of which only the first "
                                           "seventy-two can matter"}) {
        const std::uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        TORXBlowfish keyed;
        keyed.SetKey(reinterpret_cast<const std::uint8_t*>(key.data()), static_cast<std::int32_t>(key.size()), iv);
        TORXBlowfish copy;
        copy.SetKey(Hex("0123456789ABCDEF"));
        std::uint8_t scratch[16] = {};
        copy.EncryptBlocksCBC(scratch, 2);  // a chain in the middle
        // The copy now holds another key and a used chain. Both must be replaced, or its first
        // block would already differ from the one the keyed cipher makes.
        copy.AssignKey(keyed);
        std::uint8_t a[24], b[24];
        for (int i = 0; i < 24; ++i) a[i] = b[i] = static_cast<std::uint8_t>(i * 7);
        keyed.EncryptBlocksCBC(a, 3);
        copy.EncryptBlocksCBC(b, 3);
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << "key \"" << key << "\"";
        // The reset must return to the start vector taken over from the keyed cipher; with any
        // other vector the first 8 bytes would not decrypt to the pattern.
        copy.ResetChain();
        copy.DecryptBlocksCBC(b, 3);
        for (int i = 0; i < 24; ++i) EXPECT_EQ(b[i], static_cast<std::uint8_t>(i * 7)) << "key \"" << key << "\"";
    }
}

TEST(Blowfish, WrongKeyGarblesWithoutError) {
    TORXDigest right, wrong;
    right.DigestText("right");
    wrong.DigestText("wrong");
    TORXMemoryStream s;
    s.SetEncryptionKey(right.Digest());
    // The 17 characters make two whole 8-byte blocks and one byte over.
    s.WriteFixedText("confidential text", 17);
    s.SetCurrentPosition(0);
    s.Encrypt();
    s.SetEncryptionKey(wrong.Digest());
    s.SetCurrentPosition(0);
    s.Decrypt();
    s.SetCurrentPosition(0);
    EXPECT_NE(s.ReadFixedText(16), "confidential tex");
    // The byte beyond the two whole blocks reads back unchanged even though the keys differ, so
    // text in such a tail says nothing about whether the key was right.
    EXPECT_EQ(s.ReadFixedText(1), "t");
}
