// Turning by any angle, mirroring and straightening pages: quarter turns
// agree with the exact RotatePage, other angles grow the page and leave its
// corners white, and a page of lines drawn at a slant comes back level.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>

#include "sbtiff.h"

namespace halvo {
namespace {

bool Black(const TsbPage& page, int x, int y) { return !(page.Row(y)[x >> 3] & (0x80 >> (x & 7))); }

void Ink(TsbPage& page, int x, int y) {
    if (page.Kind == TsbPageKind::Bilevel) page.Row(y)[x >> 3] &= static_cast<std::uint8_t>(~(0x80 >> (x & 7)));
    else std::fill_n(page.Row(y) + x * (page.Kind == TsbPageKind::Rgb24 ? 3 : 1),
                     page.Kind == TsbPageKind::Rgb24 ? 3 : 1, std::uint8_t{0});
}

// A page of every kind with random content (bilevel: random bits).
TsbPage RandomPage(TsbPageKind kind, int w, int h, unsigned seed) {
    TsbPage page = TsbPage::Blank(w, h, kind, 300);
    std::mt19937 random(seed);
    for (auto& b : page.Bits) b = static_cast<std::uint8_t>(random());
    // Bits past the width of a bilevel row stay white, as the layer keeps them.
    if (kind == TsbPageKind::Bilevel && w % 8)
        for (int y = 0; y < h; ++y) page.Row(y)[w / 8] |= static_cast<std::uint8_t>(0xFF >> (w % 8));
    return page;
}

TEST(SbTiffPagesTest, QuarterTurnsAgreeWithRotatePage) {
    for (TsbPageKind kind : {TsbPageKind::Bilevel, TsbPageKind::Gray8, TsbPageKind::Palette8, TsbPageKind::Rgb24}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const TsbPage page = RandomPage(kind, 13, 7, 5);
        for (int q : {90, 180, 270}) {
            EXPECT_EQ(RotatePageBy(page, q), RotatePage(page, q));
            EXPECT_EQ(RotatePageBy(page, q - 360.0), RotatePage(page, q));
            EXPECT_EQ(RotatePageBy(page, q + 720.0), RotatePage(page, q));
        }
        EXPECT_EQ(RotatePageBy(page, 0), page);
        EXPECT_EQ(RotatePageBy(page, 360), page);
    }
    EXPECT_THROW(RotatePageBy(TsbPage::Blank(4, 4, TsbPageKind::Gray8), std::nan("")), std::invalid_argument);
}

TEST(SbTiffPagesTest, AnyAngleGrowsThePageWithWhiteCorners) {
    const int w = 200, h = 100;
    for (TsbPageKind kind : {TsbPageKind::Bilevel, TsbPageKind::Gray8, TsbPageKind::Palette8, TsbPageKind::Rgb24}) {
        SCOPED_TRACE(static_cast<int>(kind));
        TsbPage page = TsbPage::Blank(w, h, kind, 300);
        if (kind == TsbPageKind::Palette8) {
            // White is the palette's lightest entry, wherever it sits.
            for (auto& c : page.Palette) c = 0x102030;
            page.Palette[7] = 0xFFFFFF;
        }
        // All ink, and a marked block at the middle of the top edge.
        std::fill(page.Bits.begin(), page.Bits.end(), kind == TsbPageKind::Palette8 ? 3 : 0);
        const TsbPage turned = RotatePageBy(page, 45);
        EXPECT_EQ(turned.Kind, kind);
        EXPECT_EQ(turned.Dpi, 300);
        EXPECT_EQ(turned.Palette, page.Palette);
        const double side = (w + h) / std::numbers::sqrt2;
        EXPECT_NEAR(turned.Width, side, 1.0);
        EXPECT_NEAR(turned.Height, side, 1.0);
        auto white = [&](int x, int y) {
            switch (kind) {
                case TsbPageKind::Bilevel: return !Black(turned, x, y);
                case TsbPageKind::Palette8: return turned.Row(y)[x] == 7;
                case TsbPageKind::Gray8: return turned.Row(y)[x] == 255;
                case TsbPageKind::Rgb24: return turned.Row(y)[3 * x] == 255 && turned.Row(y)[3 * x + 2] == 255;
            }
            return false;
        };
        const int right = turned.Width - 1, bottom = turned.Height - 1;
        for (auto [x, y] : {std::pair{0, 0}, {right, 0}, {0, bottom}, {right, bottom}, {right / 4, 3 * bottom / 4}})
            EXPECT_TRUE(white(x, y)) << x << "," << y;
        EXPECT_FALSE(white(right / 2, bottom / 2));
        // The inked area is kept, give or take the edge pixels.
        int ink = 0;
        for (int y = 0; y <= bottom; ++y)
            for (int x = 0; x <= right; ++x) ink += !white(x, y);
        EXPECT_NEAR(ink, w * h, 0.03 * w * h);
    }

    // Clockwise: a mark at the middle of the top edge moves up and to the right.
    TsbPage page = TsbPage::Blank(w, h, TsbPageKind::Bilevel);
    for (int y = 0; y < 10; ++y)
        for (int x = w / 2 - 5; x < w / 2 + 5; ++x) Ink(page, x, y);
    const TsbPage turned = RotatePageBy(page, 30);
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < turned.Height; ++y)
        for (int x = 0; x < turned.Width; ++x)
            if (Black(turned, x, y)) sx += x, sy += y, ++n;
    ASSERT_GT(n, 0);
    // The mark's centre sits 45 pixels above the page centre; turned 30
    // degrees clockwise it is 45 sin 30 to the right and 45 cos 30 above.
    EXPECT_NEAR(sx / n + 0.5 - turned.Width / 2.0, 45 * 0.5, 1.5);
    EXPECT_NEAR(sy / n + 0.5 - turned.Height / 2.0, -45 * std::sqrt(3) / 2, 1.5);
}

TEST(SbTiffPagesTest, FlipsMirrorTheirWay) {
    for (TsbPageKind kind : {TsbPageKind::Bilevel, TsbPageKind::Gray8, TsbPageKind::Rgb24}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const TsbPage page = RandomPage(kind, 13, 6, 9);
        const TsbPage h = FlipPage(page, TsbFlip::Horizontal);
        const TsbPage v = FlipPage(page, TsbFlip::Vertical);
        EXPECT_EQ(FlipPage(h, TsbFlip::Horizontal), page);
        EXPECT_EQ(FlipPage(v, TsbFlip::Vertical), page);
        // Both mirrors together are the half turn.
        EXPECT_EQ(FlipPage(h, TsbFlip::Vertical), RotatePage(page, 180));
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 13; ++x) {
                if (kind == TsbPageKind::Bilevel) {
                    ASSERT_EQ(Black(h, 12 - x, y), Black(page, x, y));
                    ASSERT_EQ(Black(v, x, 5 - y), Black(page, x, y));
                } else {
                    const int b = kind == TsbPageKind::Rgb24 ? 3 : 1;
                    for (int c = 0; c < b; ++c) {
                        ASSERT_EQ(h.Row(y)[(12 - x) * b + c], page.Row(y)[x * b + c]);
                        ASSERT_EQ(v.Row(5 - y)[x * b + c], page.Row(y)[x * b + c]);
                    }
                }
            }
    }
}

// A page of text-like lines drawn `degrees` clockwise: a solid rule on top,
// then lines of "words" with gaps.
TsbPage SlantedLines(TsbPageKind kind, double degrees) {
    TsbPage page = TsbPage::Blank(900, 700, kind, 200);
    const double slope = std::tan(degrees * std::numbers::pi / 180);
    for (int line = 0; line < 10; ++line) {
        const int top = 120 + 50 * line;
        for (int x = 60; x < 840; ++x) {
            if (line > 0 && (x / 37) % 4 == 3) continue;  // the gap between words
            const int y0 = static_cast<int>(std::lround(top + (x - 60) * slope));
            for (int y = y0; y < y0 + (line == 0 ? 4 : 14); ++y) Ink(page, x, y);
        }
    }
    return page;
}

// The slant of the top rule in degrees, clockwise: from the mean top edge of
// the ink in a left and a right band of columns.
double RuleSlant(const TsbPage& page) {
    auto topEdge = [&](int from, int to) {
        double sum = 0;
        int n = 0;
        for (int x = from; x < to; ++x)
            for (int y = 0; y < page.Height; ++y) {
                const bool ink = page.Kind == TsbPageKind::Bilevel ? Black(page, x, y) : page.Row(y)[x] < 128;
                if (ink) {
                    sum += y, ++n;
                    break;
                }
            }
        return sum / n;
    };
    const int mid = page.Width / 2;
    const double left = topEdge(mid - 300, mid - 200), right = topEdge(mid + 200, mid + 300);
    return std::atan2(right - left, 500.0) * 180 / std::numbers::pi;
}

TEST(SbTiffPagesTest, DeskewLevelsSlantedLines) {
    for (TsbPageKind kind : {TsbPageKind::Bilevel, TsbPageKind::Gray8}) {
        for (double degrees : {3.0, -3.0, 7.4}) {
            SCOPED_TRACE(::testing::Message() << static_cast<int>(kind) << " at " << degrees);
            const TsbPage page = SlantedLines(kind, degrees);
            ASSERT_NEAR(RuleSlant(page), degrees, 0.1);
            double found = 0;
            const TsbPage level = DeskewPage(page, &found);
            EXPECT_NEAR(found, degrees, 0.2);
            EXPECT_NEAR(RuleSlant(level), 0, 0.2);
            EXPECT_EQ(level.Kind, kind);
            EXPECT_EQ(level.Dpi, 200);
            double again = 1;
            DeskewPage(level, &again);
            EXPECT_NEAR(again, 0, 0.2);
        }
    }
    // A page without ink, or a level one, comes back as it was.
    double found = 1;
    const TsbPage blank = TsbPage::Blank(50, 40, TsbPageKind::Rgb24);
    EXPECT_EQ(DeskewPage(blank, &found), blank);
    EXPECT_EQ(found, 0);
    const TsbPage level = SlantedLines(TsbPageKind::Bilevel, 0);
    EXPECT_EQ(DeskewPage(level, &found), level);
    EXPECT_EQ(found, 0);
}

}  // namespace
}  // namespace halvo
