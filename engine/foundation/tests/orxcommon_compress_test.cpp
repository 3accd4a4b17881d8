/*
 * Checks that compression gives exact zlib streams, that data survives the way there and back, and
 * that bad levels, damaged input and oversized output raise engine errors with the expected codes.
 * Input is put into a memory stream and rewound, run through a compression manager, and the target
 * compared as hexadecimal text or raw bytes. Failing calls go through a helper that catches the
 * engine's exception and returns it, so the code and message can be examined. The last tests cover
 * byte marks at the start of text, Boolean words and resizing a stream.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "orxcommon_compress.h"
#include "orxstring_collate.h"
#include "orxstring_text.h"

using namespace halvo;

namespace {

// Dumps the stream from its start, whatever its position, so a target can be compared straight
// after writing.
std::string ToHex(const TORXMemoryStream& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::int32_t i = 0; i < s.Size(); ++i) {
        out += digits[s.Memory()[i] >> 4];
        out += digits[s.Memory()[i] & 15];
    }
    return out;
}

void Fill(TORXMemoryStream& s, const std::string& bytes) {
    s.EmptyStream();
    s.WriteFromBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    // Compressing and decompressing start at the current position, which stands at the end after a
    // write; without the rewind they would see no input.
    s.SetCurrentPosition(0);
}

// Takes the digits in pairs and ignores an odd one at the end.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

template <typename F>
EORXException ErrorOf(F&& call) {
    // Only engine exceptions are caught; any other type goes on to the test framework.
    try {
        call();
    } catch (const EORXException& e) {
        return e;
    }
    // A call that raises nothing is recorded as a failure here, and the returned code 0 then fails
    // the caller's checks as well.
    ADD_FAILURE() << "no engine error";
    return EORXException(0, "");
}

}  // namespace

// Expected bytes from Python's zlib.compress(data, level), computed once.
TEST(CompressionManager, LevelsGiveZlibsOwnStreams) {
    // The repeated word makes the effect of the level visible: level 0 turns the 31 bytes into 42,
    // the other levels into 19. Levels 1, 6 and 9 differ here only in the second byte.
    const std::string text = "HalvoDB HalvoDB HalvoDB HalvoDB";
    const struct {
        std::int32_t level;
        const char* hex;
    } cases[] = {
        {0, "7801011f00e0ff48616c766f44422048616c766f44422048616c766f44422048616c766f4442a7430a61"},
        {1, "7801f348cc29cb777152f0c04e0300a7430a61"},
        {6, "789cf348cc29cb777152f0c04e0300a7430a61"},
        {9, "78daf348cc29cb777152f0c04e0300a7430a61"},
    };
    for (const auto& c : cases) {
        TORXCompressionManager manager;
        manager.SetCompressionLevel(c.level);
        TORXMemoryStream source, target;
        Fill(source, text);
        // Two hexadecimal digits make a byte, so half the text's length is the byte count that
        // CompressStream must return.
        EXPECT_EQ(manager.CompressStream(source, target), static_cast<std::int64_t>(std::strlen(c.hex) / 2));
        EXPECT_EQ(ToHex(target), c.hex) << "level " << c.level;
        EXPECT_EQ(source.Position(), source.Size());
    }
}

TEST(CompressionManager, StartsAtSixAndRefusesLevelsOutsideZeroToNine) {
    TORXCompressionManager manager;
    EXPECT_EQ(manager.CompressionLevel(), 6);
    // The nearest values on either side of the range. A refused level must leave the old one in
    // place, which the last check of the loop confirms.
    for (std::int32_t bad : {-1, 10}) {
        const auto e = ErrorOf([&] { manager.SetCompressionLevel(bad); });
        EXPECT_EQ(e.ErrorCode(), 1200);
        EXPECT_EQ(e.ErrorMessage(), "An error occurred while compressing data (Invalid compression level)");
        EXPECT_EQ(manager.CompressionLevel(), 6);
    }
}

TEST(CompressionManager, RoundTripsFromThePositionAndStopsAfterTheStream) {
    // A fixed seed gives the same data on every run.
    std::mt19937 random(7);
    std::string data(200000, '\0');
    for (auto& c : data) c = static_cast<char>("abcdefgh"[random() % 8]);
    TORXCompressionManager manager;
    TORXMemoryStream source, packed, unpacked;
    // The extra bytes around the data prove the positions: compressing must begin after "skip",
    // and its output must be added after "head".
    Fill(source, "skip" + data);
    source.SetCurrentPosition(4);
    packed.WriteFromBuffer("head", 4);
    const auto n = manager.CompressStream(source, packed);
    packed.WriteFromBuffer("tail", 4);
    packed.SetCurrentPosition(4);
    EXPECT_EQ(manager.DecompressStream(packed, unpacked), static_cast<std::int64_t>(data.size()));
    // Decompressing must stop right behind the compressed bytes, with "tail" still unread, so that
    // other data can follow in the same stream.
    EXPECT_EQ(packed.Position(), 4 + n);
    // An assertion rather than an expectation, because the comparison below would read past the
    // end of a shorter result.
    ASSERT_EQ(unpacked.Size(), static_cast<std::int32_t>(data.size()));
    EXPECT_EQ(std::memcmp(unpacked.Memory(), data.data(), data.size()), 0);
}

TEST(CompressionManager, EmptyInputGivesTheEmptyZlibStream) {
    TORXCompressionManager manager;
    TORXMemoryStream source, packed, unpacked;
    // Nothing to compress still gives an eight-byte stream, which differs from an empty input:
    // decompressing no bytes at all is an error in the next test.
    manager.CompressStream(source, packed);
    EXPECT_EQ(ToHex(packed), "789c030000000001");
    packed.SetCurrentPosition(0);
    EXPECT_EQ(manager.DecompressStream(packed, unpacked), 0);
}

TEST(CompressionManager, BadInputRaises1201WithZlibsMessage) {
    // A whole level 6 stream from the first test. The cases below cut it after 10 of its 19 bytes
    // or change its last byte from 61 to 62.
    const std::string good = FromHex("789cf348cc29cb777152f0c04e0300a7430a61");
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"not zlib", "plain text here", "incorrect header check"},
        {"truncated", good.substr(0, 10), "buffer error"},
        {"empty", "", "buffer error"},
        {"bad checksum", good.substr(0, good.size() - 1) + "\x62", "incorrect data check"},
        {"preset dictionary", FromHex("78200000000101"), "need dictionary"},
    };
    TORXCompressionManager manager;
    for (const auto& c : cases) {
        TORXMemoryStream source, target;
        Fill(source, c.bytes);
        const auto e = ErrorOf([&] { manager.DecompressStream(source, target); });
        EXPECT_EQ(e.ErrorCode(), 1201) << c.name;
        EXPECT_EQ(e.ErrorMessage(),
                  std::string("An error occurred while uncompressing data (") + c.message + ")")
            << c.name;
    }
}

TEST(CompressionManager, OutputLimitStopsAnExpandingStream) {
    TORXCompressionManager manager;
    TORXMemoryStream source, packed, target;
    Fill(source, std::string(100000, 'x'));
    manager.CompressStream(source, packed);
    packed.SetCurrentPosition(0);
    // The small packed stream would expand to 100000 bytes, a hundred times the limit given here,
    // so it must raise instead of filling the target.
    const auto e = ErrorOf([&] { manager.DecompressStream(packed, target, 1000); });
    EXPECT_EQ(e.ErrorCode(), 1201);
}

TEST(TextMarks, UnicodeMarkAndZeroByteLookAtTheFirstTwoBytes) {
    // The mark is FF FE in that order only. A zero byte counts at the first or second place, so
    // 'a', 'b', 0 has none, and inputs shorter than two bytes match neither.
    const struct {
        std::vector<std::uint8_t> bytes;
        bool mark;
        bool zero;
    } cases[] = {
        {{0xFF, 0xFE, 'a', 0}, true, false},
        {{0xFE, 0xFF}, false, false},
        {{'a', 0, 'b', 0}, false, true},
        {{0, 'a'}, false, true},
        {{'a', 'b', 0}, false, false},
        {{0xFF}, false, false},
        {{}, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HasUnicodeMark(c.bytes), c.mark);
        EXPECT_EQ(HasZeroByte(c.bytes), c.zero);
    }
}

TEST(TextMarks, BooleanTextsMatchIgnoringCaseAndTrailingBlanks) {
    const struct {
        const char* text;
        bool found;
        bool value;
    } cases[] = {
        {"Yes", true, true}, {"yes  ", true, true}, {"NO", true, false}, {"maybe", false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected result, so a match that fails to set it is
        // noticed.
        bool value = !c.value;
        EXPECT_EQ(MatchBooleanText(c.text, "YES", "No", value), c.found) << c.text;
        if (c.found) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(TextMarks, StreamSizeSetterGrowsAndCuts) {
    TORXMemoryStream s;
    s.SetStreamSize(10);
    EXPECT_EQ(s.Size(), 10);
    // Cutting must lower the size itself, not just move the position.
    s.SetStreamSize(3);
    EXPECT_EQ(s.Size(), 3);
}
