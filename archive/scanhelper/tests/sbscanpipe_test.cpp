// The messages between the archive and its scanner helper, read back in
// pieces, and bytes the reader refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sbscanpipe.h"

namespace halvo {
namespace {

// Feeds one byte stream to the reader, cut at different places, and expects the same result each
// time, so the reader must keep an unfinished message from one Feed to the next.
TEST(ScanPipe, TheHelpersMessagesComeBackInPiecesOfAnySize) {
    std::string bytes = ScanDeviceMessage({"test:0", "Noname", "frontend-tester", "virtual device"}) +
                        ScanResolutionMessage(150.5);
    // A gray page of 3 by 2 pixels in two data messages, then a three-pass
    // colour page.
    const std::uint8_t gray[] = {0, 128, 255, 10, 20, 30};
    // The first data message ends one byte into the second row: message bounds need not match row
    // bounds.
    bytes += ScanFrameMessage({0, true, 3, 3, 2, 8}) + ScanDataMessage(gray, 4) + ScanDataMessage(gray + 4, 2) +
             ScanFrameEndMessage();
    // Only plane 4 carries the last flag, so the three frames make one page instead of three.
    for (std::int32_t plane = 2; plane <= 4; ++plane) {
        const std::uint8_t bits[] = {static_cast<std::uint8_t>(plane * 10), 7};
        bytes += ScanFrameMessage({plane, plane == 4, 2, 2, 1, 8}) + ScanDataMessage(bits, 2) + ScanFrameEndMessage();
    }
    bytes += ScanEndMessage(TsbScanEnd::DeviceError, "Document feeder jammed");
    // Pieces of 1 and 3 bytes split even the five-byte message header.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, bytes.size()}) {
        TsbScanPipeReader reader(TsbScanColour::Color24, 200);
        std::vector<TsbPage> pages;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            reader.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, std::min(piece, bytes.size() - at));
            // Taking pages after each Feed means a page handed out twice would change the count
            // checked below.
            for (TsbPage& page : reader.TakePages()) pages.push_back(std::move(page));
        }
        ASSERT_EQ(reader.Devices().size(), 1u) << piece;
        EXPECT_EQ(reader.Devices()[0].Model, "frontend-tester");
        EXPECT_EQ(reader.Devices()[0].Type, "virtual device");
        ASSERT_EQ(pages.size(), 2u) << piece;
        EXPECT_EQ(pages[0].Width, 3);
        EXPECT_EQ(pages[0].Height, 2);
        EXPECT_DOUBLE_EQ(pages[0].Dpi, 150.5);
        // The reader was asked for Color24, so each gray sample is repeated for red, green and
        // blue.
        EXPECT_EQ(pages[0].Bits, (std::vector<std::uint8_t>{0, 0, 0, 128, 128, 128, 255, 255, 255, 10, 10, 10, 20, 20,
                                                             20, 30, 30, 30}));
        // The planes are interleaved by pixel: first samples 20, 30, 40, then the three sevens.
        EXPECT_EQ(pages[1].Bits, (std::vector<std::uint8_t>{20, 30, 40, 7, 7, 7}));
        EXPECT_FALSE(reader.InPage());
        EXPECT_TRUE(reader.Ended());
        EXPECT_EQ(reader.End(), TsbScanEnd::DeviceError);
        EXPECT_EQ(reader.EndText(), "Document feeder jammed");
    }
}

TEST(ScanPipe, BadBytesAreRefused) {
    const auto message = [](char kind, const std::string& payload) {
        std::string m(1, kind);
        // The length goes low byte first: a payload of 20 bytes gives 0x14, 0, 0, 0.
        for (int i = 0; i < 4; ++i) m.push_back(static_cast<char>((payload.size() >> (8 * i)) & 0xFF));
        return m + payload;
    };
    const std::uint8_t one = 1;
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Strings with embedded zeros need their length given, or they would end at the first zero.
    // The first case is a header alone: its length bytes 01 00 10 00 mean 1,048,577, refused
    // before any payload arrives.
    for (const Case& c : {Case{"too long", std::string("D\x01\x00\x10\x00", 5)},
                          Case{"unknown kind", message('Q', "")},
                          Case{"data outside a frame", ScanDataMessage(&one, 1)},
                          Case{"frame end outside a frame", ScanFrameEndMessage()},
                          Case{"short frame", message('F', std::string(20, '\0'))},
                          Case{"device of three names", message('V', std::string("a\0b\0c\0", 6))},
                          Case{"zero resolution", message('R', std::string(4, '\0'))},
                          Case{"unknown end", message('Z', std::string("\x09\0\0\0", 4))},
                          Case{"after the end", ScanEndMessage(TsbScanEnd::Done, "") + ScanFrameEndMessage()}}) {
        // Each case gets a fresh reader, so an earlier refusal cannot cause a later one.
        TsbScanPipeReader reader(TsbScanColour::Gray, 200);
        EXPECT_THROW(reader.Feed(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()), EScanPipeError)
            << c.what;
    }
    // A frame the page builder refuses.
    TsbScanPipeReader reader(TsbScanColour::Gray, 200);
    // Only the depth, 12 instead of 8, differs from the gray frame accepted above.
    const std::string bad = ScanFrameMessage({0, true, 3, 3, 2, 12});
    EXPECT_THROW(reader.Feed(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size()), ESaneFrameError);
}

}  // namespace
}  // namespace halvo
