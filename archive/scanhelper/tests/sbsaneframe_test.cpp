// SANE frames assembled into pages: parameters refused, samples brought to
// the page kinds.
#include <gtest/gtest.h>

#include <cstdint>

#include "sbsaneframe.h"

namespace halvo {
namespace {

TEST(SaneFrames, BadParametersAreRefused) {
    const TsbSaneFrameFormat bad[] = {
        {7, true, 10, 10, 10, 8},        {0, true, 10, 10, 10, 4},     {0, true, 10, 0, 10, 8},
        {0, true, 9, 10, 10, 8},         {0, true, 10, 10, 0, 8},      {0, true, 10, 10, -2, 8},
        {1, true, 29, 10, 10, 8},        {0, true, 40000, 40000, 10, 8}, {0, true, 20000, 20000, 20000, 8},
    };
    for (const TsbSaneFrameFormat& f : bad) {
        TsbSanePageBuilder builder(TsbScanColour::Gray, 100);
        EXPECT_THROW(builder.BeginFrame(f), ESaneFrameError);
    }
    // A red frame after a gray one, and a last frame before the blue one.
    TsbSanePageBuilder mixed(TsbScanColour::Color24, 100);
    mixed.BeginFrame({2, false, 4, 4, 1, 8});
    mixed.EndFrame();
    EXPECT_THROW(mixed.BeginFrame({0, true, 4, 4, 1, 8}), ESaneFrameError);
    TsbSanePageBuilder shortColour(TsbScanColour::Color24, 100);
    shortColour.BeginFrame({2, false, 4, 4, 1, 8});
    shortColour.EndFrame();
    shortColour.BeginFrame({3, true, 4, 4, 1, 8});
    EXPECT_THROW(shortColour.EndFrame(), ESaneFrameError);
}

TEST(SaneFrames, SamplesBecomeThePageKinds) {
    // Two pixels: gray 1-bit "10" (black, white); 16-bit gray 0x8000, 0x7FFF.
    TsbSanePageBuilder bw(TsbScanColour::BW, 300);
    bw.BeginFrame({0, true, 1, 2, 1, 1});
    const std::uint8_t bits[] = {0x80};
    bw.Add(bits, 1);
    bw.EndFrame();
    const TsbPage page = bw.Page();
    EXPECT_EQ(page.Kind, TsbPageKind::Bilevel);
    EXPECT_EQ(page.Row(0)[0] & 0xC0, 0x40);  // bit 0 black
    EXPECT_EQ(page.Dpi, 300);

    TsbSanePageBuilder gray(TsbScanColour::Gray, 100);
    gray.BeginFrame({0, true, 4, 2, 1, 16});
    const std::uint16_t samples[] = {0x8000, 0x7FFF};
    gray.Add(reinterpret_cast<const std::uint8_t*>(samples), 4);
    gray.EndFrame();
    EXPECT_EQ(gray.Page().Row(0)[0], 0x80);
    EXPECT_EQ(gray.Page().Row(0)[1], 0x7F);

    // Colour 256: 3 bits red, 3 green, 2 blue.
    TsbSanePageBuilder palette(TsbScanColour::Color8, 100);
    palette.BeginFrame({1, true, 3, 1, 1, 8});
    const std::uint8_t rgb[] = {0xFF, 0x40, 0xC0};
    palette.Add(rgb, 3);
    palette.EndFrame();
    const TsbPage p = palette.Page();
    EXPECT_EQ(p.Row(0)[0], 0xEB);                // red 7, green 2, blue 3
    EXPECT_EQ(p.Palette[0xEB], 0xFF48FFu);
    EXPECT_EQ(p.Palette[0xFF], 0xFFFFFFu);
    EXPECT_EQ(p.Palette[0], 0u);

    // Unknown height: the lines that arrive; a partial line is dropped.
    TsbSanePageBuilder hand(TsbScanColour::Gray, 100);
    hand.BeginFrame({0, true, 3, 2, -1, 8});
    const std::uint8_t lines[] = {1, 2, 0, 3, 4, 0, 5};
    hand.Add(lines, sizeof lines);
    hand.EndFrame();
    EXPECT_EQ(hand.Page().Height, 2);
    EXPECT_EQ(hand.Page().Row(1)[1], 4);
}

}  // namespace
}  // namespace halvo
