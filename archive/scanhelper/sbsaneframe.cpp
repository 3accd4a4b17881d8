/*
 * Turns a scanner's raw frames into one page. For each frame BeginFrame checks and keeps the
 * format, Add collects the bytes in raw_, and EndFrame unpacks them into 8-bit planes; a call out
 * of this order is refused with an exception. The first frame fixes the number of planes, the
 * width and, if known, the height, and later frames must fit these. Once each plane is filled the
 * page is complete, and Page converts the planes to the colour mode asked for.
 */
#include "sbsaneframe.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace halvo {

namespace {

// The most pixels a page may have: three bytes each stay within the page
// limit of the TIFF layer.
constexpr std::uint64_t kMaxPixels = kTiffMaxPageBytes / 3;

[[noreturn]] void Refuse(const std::string& reason) { throw ESaneFrameError("The scanner sent " + reason); }

// The least bytes a line can take, rounded up: 10 RGB pixels at depth 1 are 30 bits, so 4 bytes.
// The casts need a positive width and depth, so BeginFrame checks those first.
std::uint64_t NeededBytes(const TsbSaneFrameFormat& f) {
    const std::uint64_t samples =
        static_cast<std::uint64_t>(f.PixelsPerLine) * (f.Format == static_cast<std::int32_t>(TsbSaneFrameKind::Rgb) ? 3 : 1);
    return (samples * static_cast<std::uint64_t>(f.Depth) + 7) / 8;
}

// The weights add up to 1000 and the 500 rounds to nearest, so equal inputs come out unchanged:
// 255 three times gives 255500 / 1000 = 255. Pure red gives 76.
std::uint8_t Luminance(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<std::uint8_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

}  // namespace

void TsbSanePageBuilder::BeginFrame(const TsbSaneFrameFormat& f) {
    if (complete_) Refuse("a frame after the last one");
    if (f.Format < 0 || f.Format > 4) Refuse("a frame of unknown format " + std::to_string(f.Format));
    if (f.Depth != 1 && f.Depth != 8 && f.Depth != 16) Refuse("samples of depth " + std::to_string(f.Depth));
    if (f.PixelsPerLine <= 0 || f.PixelsPerLine > kTiffMaxSide)
        Refuse("lines of " + std::to_string(f.PixelsPerLine) + " pixels");
    if (f.Lines == 0 || f.Lines < -1 || f.Lines > kTiffMaxSide) Refuse("a frame of " + std::to_string(f.Lines) + " lines");
    // Padding of up to 65536 bytes a line is accepted; a line shorter than its pixels would make
    // EndFrame read past it.
    if (f.BytesPerLine <= 0 || static_cast<std::uint64_t>(f.BytesPerLine) < NeededBytes(f) ||
        static_cast<std::uint64_t>(f.BytesPerLine) > NeededBytes(f) + 65536)
        Refuse("lines of " + std::to_string(f.BytesPerLine) + " bytes");
    // Both sides can be within their limit and the page still too large: 10000 by 8948 pixels
    // exceeds kMaxPixels, 10000 by 8947 does not.
    if (f.Lines > 0 && static_cast<std::uint64_t>(f.PixelsPerLine) * static_cast<std::uint64_t>(f.Lines) > kMaxPixels)
        Refuse("a page too large");
    const bool single = f.Format <= 1;
    if (planes_.empty()) {
        // Only a gray frame gets a single plane; an RGB frame fills all three at once, a red,
        // green or blue one fills its own.
        planes_.assign(single && f.Format == 0 ? 1 : 3, {});
        filled_.assign(planes_.size(), false);
        width_ = f.PixelsPerLine;
        height_ = f.Lines;
    } else {
        // A second frame is valid only as another single colour of a three-plane page.
        if (single || planes_.size() != 3 || width_ != f.PixelsPerLine) Refuse("frames that do not fit together");
        // Formats 2, 3 and 4 map to planes 0, 1 and 2.
        if (filled_[static_cast<std::size_t>(f.Format - 2)]) Refuse("a colour frame twice");
        if (height_ > 0 && f.Lines > 0 && f.Lines != height_) Refuse("frames that do not fit together");
    }
    format_ = f;
    raw_.clear();
    inFrame_ = true;
}

void TsbSanePageBuilder::Add(const std::uint8_t* data, std::size_t size) {
    if (!inFrame_) Refuse("data outside a frame");
    const std::uint64_t limit =
        format_.Lines > 0 ? static_cast<std::uint64_t>(format_.BytesPerLine) * static_cast<std::uint64_t>(format_.Lines)
                          : static_cast<std::uint64_t>(kTiffMaxPageBytes);
    // Compared before subtracting, as the unsigned difference would wrap.
    const std::uint64_t room = limit > raw_.size() ? limit - raw_.size() : 0;
    // Bytes beyond the announced lines are dropped; an unknown height may
    // not grow past the page limit.
    if (format_.Lines < 0) {
        // The check runs on each call, before the bytes are stored, so an endless frame is stopped
        // while it arrives. Only whole lines count.
        const std::uint64_t rows = (raw_.size() + size) / static_cast<std::uint64_t>(format_.BytesPerLine);
        if (size > room || rows > static_cast<std::uint64_t>(kTiffMaxSide) ||
            rows * static_cast<std::uint64_t>(format_.PixelsPerLine) > kMaxPixels)
            Refuse("a page too large");
    }
    raw_.insert(raw_.end(), data, data + std::min<std::uint64_t>(size, room));
}

void TsbSanePageBuilder::EndFrame() {
    if (!inFrame_) Refuse("the end of a frame it did not start");
    inFrame_ = false;
    const std::size_t bpl = static_cast<std::size_t>(format_.BytesPerLine);
    // A cut-off last line is dropped: 250 bytes at 100 a line give 2 rows.
    std::int32_t rows = static_cast<std::int32_t>(raw_.size() / bpl);
    if (height_ < 0) {
        if (rows == 0) Refuse("a frame without lines");
        height_ = rows;  // the first frame of unknown height gives the page's
    }
    // A later colour frame of unknown height may bring more lines than the page has; without this
    // cut they would be written past the end of the plane.
    rows = std::min(rows, height_);
    const std::size_t pixels = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    const bool rgb = format_.Format == static_cast<std::int32_t>(TsbSaneFrameKind::Rgb);
    const bool gray = format_.Format == static_cast<std::int32_t>(TsbSaneFrameKind::Gray);
    std::vector<std::size_t> targets;
    if (rgb)
        targets = {0, 1, 2};
    else
        targets = {gray ? 0 : static_cast<std::size_t>(format_.Format - 2)};
    // Missing lines stay white.
    for (std::size_t t : targets) planes_[t].assign(pixels, 255);
    const std::size_t channels = targets.size();
    for (std::int32_t y = 0; y < rows; ++y) {
        const std::uint8_t* line = raw_.data() + static_cast<std::size_t>(y) * bpl;
        for (std::int32_t x = 0; x < width_; ++x)
            for (std::size_t c = 0; c < channels; ++c) {
                // RGB samples are interleaved, so blue of pixel 2 is sample 2 * 3 + 2 = 8. With
                // one channel this is just x.
                const std::size_t s = static_cast<std::size_t>(x) * channels + c;
                std::uint8_t v = 0;
                if (format_.Depth == 8) {
                    v = line[s];
                } else if (format_.Depth == 16) {
                    std::uint16_t w = 0;
                    // Copied rather than read through a pointer, because the line may start at an
                    // odd address.
                    std::memcpy(&w, line + 2 * s, 2);
                    v = static_cast<std::uint8_t>(w >> 8);
                } else {
                    // The leftmost sample is the highest bit: sample 10 is in byte 1 under the
                    // mask 0x20.
                    const bool set = (line[s / 8] & (0x80u >> (s % 8))) != 0;
                    v = gray ? (set ? 0 : 255) : (set ? 255 : 0);
                }
                planes_[targets[c]][static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                                    static_cast<std::size_t>(x)] = v;
            }
    }
    for (std::size_t t : targets) filled_[t] = true;
    raw_.clear();
    raw_.shrink_to_fit();
    // Completion depends on the filled planes, not on LastFrame, which only turns a missing colour
    // into an error.
    const bool all = std::all_of(filled_.begin(), filled_.end(), [](bool b) { return b; });
    if (all) {
        complete_ = true;
    } else if (format_.LastFrame) {
        Refuse("too few colour frames");
    }
}

TsbPage TsbSanePageBuilder::Page() const {
    if (!complete_) throw ESaneFrameError("The scanner sent an incomplete page");
    const bool colour = planes_.size() == 3;
    const std::size_t w = static_cast<std::size_t>(width_);
    const auto gray = [&](std::size_t i) {
        return colour ? Luminance(planes_[0][i], planes_[1][i], planes_[2][i]) : planes_[0][i];
    };
    // A gray page answers each channel from its one plane.
    const auto channel = [&](std::size_t c, std::size_t i) { return planes_[colour ? c : 0][i]; };
    switch (colour_) {
    case TsbScanColour::BW: {
        TsbPage page = TsbPage::Blank(width_, height_, TsbPageKind::Bilevel, dpi_);
        for (std::int32_t y = 0; y < height_; ++y) {
            std::uint8_t* row = page.Row(y);
            // Blank set each bit to white, so only dark pixels are cleared: 127 turns black, 128
            // stays white. The padding bits at the row's end stay 1.
            for (std::size_t x = 0; x < w; ++x)
                if (gray(static_cast<std::size_t>(y) * w + x) < 128) row[x / 8] &= static_cast<std::uint8_t>(~(0x80u >> (x % 8)));
        }
        return page;
    }
    case TsbScanColour::Gray: {
        TsbPage page = TsbPage::Blank(width_, height_, TsbPageKind::Gray8, dpi_);
        for (std::int32_t y = 0; y < height_; ++y) {
            std::uint8_t* row = page.Row(y);
            for (std::size_t x = 0; x < w; ++x) row[x] = gray(static_cast<std::size_t>(y) * w + x);
        }
        return page;
    }
    case TsbScanColour::Color8: {
        TsbPage page = TsbPage::Blank(width_, height_, TsbPageKind::Palette8, dpi_);
        // Replaces Blank's gray ramp with the colours that the index bits below stand for.
        page.Palette.assign(256, 0);
        for (std::uint32_t i = 0; i < 256; ++i) {
            // Spreads 3 bits over the full range, so 7 becomes 255 and 6 becomes 218; blue has 2
            // bits and steps of 85.
            const std::uint32_t r = ((i >> 5) & 7u) * 255u / 7u;
            const std::uint32_t g = ((i >> 2) & 7u) * 255u / 7u;
            const std::uint32_t b = (i & 3u) * 255u / 3u;
            page.Palette[i] = (r << 16) | (g << 8) | b;
        }
        for (std::int32_t y = 0; y < height_; ++y) {
            std::uint8_t* row = page.Row(y);
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * w + x;
                // Keeps the top bits of each channel: 200, 100, 50 gives 0xC0 | 0x0C | 0 = 0xCC,
                // which the palette shows as 218, 109, 0.
                row[x] = static_cast<std::uint8_t>((channel(0, i) & 0xE0u) | ((channel(1, i) >> 3) & 0x1Cu) |
                                                   (channel(2, i) >> 6));
            }
        }
        return page;
    }
    // Leaves the switch for the RGB page built after it.
    case TsbScanColour::Color24:
        break;
    }
    TsbPage page = TsbPage::Blank(width_, height_, TsbPageKind::Rgb24, dpi_);
    for (std::int32_t y = 0; y < height_; ++y) {
        std::uint8_t* row = page.Row(y);
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            // Three bytes a pixel in the order red, green, blue.
            for (std::size_t c = 0; c < 3; ++c) row[3 * x + c] = channel(c, i);
        }
    }
    return page;
}

}  // namespace halvo
