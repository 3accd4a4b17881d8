// Page operations beyond the quarter turns: turning by any angle, mirroring
// and straightening a skewed scan. They work on the in-memory page of the
// TIFF layer and keep its kind, palette and resolution.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "sbtiff.h"

namespace halvo {

namespace {

bool IsBlack(const TsbPage& page, int x, int y) { return !(page.Row(y)[x >> 3] & (0x80 >> (x & 7))); }

void SetBlack(TsbPage& page, int x, int y) {
    page.Row(y)[x >> 3] &= static_cast<std::uint8_t>(~(0x80 >> (x & 7)));
}

int Brightness(std::uint32_t rgb) {
    return static_cast<int>((((rgb >> 16) & 0xFF) * 299 + ((rgb >> 8) & 0xFF) * 587 + (rgb & 0xFF) * 114) / 1000);
}

// The lightest entry of a palette: what "white" is on a palette page.
std::uint8_t WhiteIndex(const std::vector<std::uint32_t>& palette) {
    if (palette.empty()) return 255;
    std::size_t best = 0;
    for (std::size_t i = 1; i < palette.size() && i < 256; ++i)
        if (Brightness(palette[i]) > Brightness(palette[best])) best = i;
    return static_cast<std::uint8_t>(best);
}

// A white page of the given size with the kind, palette and resolution of `page`.
TsbPage BlankLike(const TsbPage& page, int width, int height) {
    TsbPage out = TsbPage::Blank(width, height, page.Kind, page.Dpi);
    if (page.Kind == TsbPageKind::Palette8) {
        out.Palette = page.Palette;
        std::fill(out.Bits.begin(), out.Bits.end(), WhiteIndex(page.Palette));
    }
    return out;
}

// Side of the turned page: the exact extent rounded up, ignoring the
// rounding noise of the sine and cosine.
int TurnedSide(double extent) {
    return static_cast<int>(std::clamp(std::ceil(extent - 1e-6), 1.0, 1e9));
}

// Whether the pixel at (x, y) of the page counts as ink for the skew search.
bool IsDark(const TsbPage& page, int x, int y) {
    const std::uint8_t* row = page.Row(y);
    switch (page.Kind) {
        case TsbPageKind::Bilevel: return IsBlack(page, x, y);
        case TsbPageKind::Gray8: return row[x] < 128;
        case TsbPageKind::Palette8:
            return row[x] < page.Palette.size() && Brightness(page.Palette[row[x]]) < 128;
        case TsbPageKind::Rgb24: {
            const std::uint8_t* p = row + 3 * static_cast<std::size_t>(x);
            return Brightness((static_cast<std::uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2]) < 128;
        }
    }
    return false;
}

// The skew of the text lines in tenths of a degree, clockwise, within
// +-10 degrees: the angle whose row projection is the sharpest (largest sum
// of squared row counts). Only the lower edges of the ink take part (dark
// pixels with a light one below): they mark the base lines, and a page of
// solid ink does not swamp the search.
int FindSkewTenths(const TsbPage& page) {
    constexpr int kRange = 100;
    constexpr std::size_t kMaxPoints = std::size_t{1} << 21;
    const int w = page.Width, h = page.Height;
    auto edge = [&](int x, int y) { return IsDark(page, x, y) && (y + 1 == h || !IsDark(page, x, y + 1)); };
    std::size_t count = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) count += edge(x, y);
    if (count == 0) return 0;
    // A very busy page is thinned evenly; the projection keeps its shape.
    const std::size_t stride = count / kMaxPoints + 1;
    std::vector<float> xs, ys;
    xs.reserve(count / stride + 1);
    ys.reserve(count / stride + 1);
    std::size_t seen = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (edge(x, y) && seen++ % stride == 0) {
                xs.push_back(static_cast<float>(x));
                ys.push_back(static_cast<float>(y));
            }

    const double reach = std::ceil(w * std::sin(kRange / 10.0 * std::numbers::pi / 180)) + 2;
    std::vector<std::uint32_t> bins(static_cast<std::size_t>(h + 2 * reach + 2));
    auto score = [&](int tenths) {
        const double a = tenths / 10.0 * std::numbers::pi / 180;
        const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
        const float offset = static_cast<float>(reach) + 0.5f;
        std::fill(bins.begin(), bins.end(), 0u);
        for (std::size_t i = 0; i < xs.size(); ++i) ++bins[static_cast<std::size_t>(ys[i] * c - xs[i] * s + offset)];
        double sum = 0;
        for (std::uint32_t n : bins) sum += static_cast<double>(n) * n;
        return sum;
    };
    // Searched outward from level so that a tie keeps the smaller angle.
    int best = 0;
    double bestScore = score(0);
    for (int step = 1; step <= kRange; ++step)
        for (int tenths : {step, -step}) {
            const double s = score(tenths);
            if (s > bestScore) {
                bestScore = s;
                best = tenths;
            }
        }
    return best;
}

}  // namespace

TsbPage RotatePageBy(const TsbPage& page, double degrees) {
    if (!std::isfinite(degrees)) throw std::invalid_argument("The rotation angle is no number");
    double d = std::fmod(degrees, 360.0);
    if (d < 0) d += 360;
    const double quarters = std::round(d / 90);
    if (std::abs(d - quarters * 90) < 1e-9) {
        const int q = static_cast<int>(quarters) % 4;
        return q == 0 ? page : RotatePage(page, q * 90);
    }
    if (page.IsEmpty()) return page;

    const double a = d * std::numbers::pi / 180;
    const double c = std::cos(a), s = std::sin(a);
    const double w = page.Width, h = page.Height;
    TsbPage out = BlankLike(page, TurnedSide(std::abs(w * c) + std::abs(h * s)),
                            TurnedSide(std::abs(w * s) + std::abs(h * c)));
    const double ow = out.Width, oh = out.Height;
    const bool nearest = page.Kind == TsbPageKind::Bilevel || page.Kind == TsbPageKind::Palette8;
    const int bytes = page.Kind == TsbPageKind::Rgb24 ? 3 : 1;
    // Each target pixel centre is turned back (counter-clockwise) about the
    // centres of both pages onto the source, in pixel-index coordinates.
    for (int ty = 0; ty < out.Height; ++ty) {
        const double dy = ty + 0.5 - oh / 2;
        const double dx0 = 0.5 - ow / 2;
        const double sx0 = dx0 * c + dy * s + w / 2 - 0.5;
        const double sy0 = -dx0 * s + dy * c + h / 2 - 0.5;
        std::uint8_t* target = out.Row(ty);
        for (int tx = 0; tx < out.Width; ++tx) {
            const double sx = sx0 + tx * c, sy = sy0 - tx * s;
            if (nearest) {
                const double nx = std::floor(sx + 0.5), ny = std::floor(sy + 0.5);
                if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                const int x = static_cast<int>(nx), y = static_cast<int>(ny);
                if (page.Kind == TsbPageKind::Palette8) target[tx] = page.Row(y)[x];
                else if (IsBlack(page, x, y)) SetBlack(out, tx, ty);
                continue;
            }
            // Bilinear: the four neighbours, those outside the page white.
            const double fx0 = std::floor(sx), fy0 = std::floor(sy);
            if (fx0 < -1 || fy0 < -1 || fx0 >= w || fy0 >= h) continue;
            const int x0 = static_cast<int>(fx0), y0 = static_cast<int>(fy0);
            const double fx = sx - fx0, fy = sy - fy0;
            const double weight[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
            for (int ch = 0; ch < bytes; ++ch) {
                double v = 0;
                for (int k = 0; k < 4; ++k) {
                    const int x = x0 + (k & 1), y = y0 + (k >> 1);
                    const bool inside = x >= 0 && y >= 0 && x < page.Width && y < page.Height;
                    v += weight[k] * (inside ? page.Row(y)[static_cast<std::size_t>(x) * bytes + ch] : 255);
                }
                target[static_cast<std::size_t>(tx) * bytes + ch] =
                    static_cast<std::uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
            }
        }
    }
    return out;
}

TsbPage FlipPage(const TsbPage& page, TsbFlip direction) {
    if (page.IsEmpty()) return page;
    TsbPage out = page;
    const std::size_t rowBytes = page.RowBytes();
    if (direction == TsbFlip::Vertical) {
        for (int y = 0; y < page.Height; ++y) std::memcpy(out.Row(y), page.Row(page.Height - 1 - y), rowBytes);
        return out;
    }
    const int w = page.Width;
    if (page.Kind == TsbPageKind::Bilevel) {
        std::fill(out.Bits.begin(), out.Bits.end(), 0xFF);
        for (int y = 0; y < page.Height; ++y)
            for (int x = 0; x < w; ++x)
                if (IsBlack(page, x, y)) SetBlack(out, w - 1 - x, y);
        return out;
    }
    const std::size_t bytes = page.Kind == TsbPageKind::Rgb24 ? 3 : 1;
    for (int y = 0; y < page.Height; ++y)
        for (int x = 0; x < w; ++x)
            std::memcpy(out.Row(y) + static_cast<std::size_t>(w - 1 - x) * bytes,
                        page.Row(y) + static_cast<std::size_t>(x) * bytes, bytes);
    return out;
}

TsbPage DeskewPage(const TsbPage& page, double* angle) {
    const int tenths = page.IsEmpty() ? 0 : FindSkewTenths(page);
    if (angle) *angle = tenths / 10.0;
    return tenths == 0 ? page : RotatePageBy(page, -tenths / 10.0);
}

}  // namespace halvo
