/*
 * Computes row and page sizes and makes white pages. Blank takes its buffer size from
 * CheckedPageBytes, so a size beyond the limits throws before any pixel memory is allocated.
 */
#include "sbpage.h"

#include <algorithm>
#include <string>

namespace halvo {

std::size_t CheckedPageBytes(int width, int height, int bitsPerPixel) {
    if (width <= 0 || height <= 0) throw ETiffError("The TIFF page has no pixels");
    if (width > kTiffMaxSide || height > kTiffMaxSide)
        throw ETiffError("The TIFF page is " + std::to_string(width) + " by " + std::to_string(height) +
                         " pixels; a side may have at most " + std::to_string(kTiffMaxSide));
    // Rounded up to whole bytes: 10 pixels at 1 bit give (10 + 7) / 8 = 2.
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * bitsPerPixel + 7) / 8;
    const std::size_t total = rowBytes * static_cast<std::size_t>(height);
    // The side limit alone is not enough: 32767 by 32767 at 24 bits would need about 3 GB.
    if (total > kTiffMaxPageBytes) throw ETiffError("The TIFF page is larger than 256 MiB decoded");
    return total;
}

int TsbPage::BitsPerPixel() const {
    switch (Kind) {
        case TsbPageKind::Bilevel: return 1;
        case TsbPageKind::Gray8:
        case TsbPageKind::Palette8: return 8;
        case TsbPageKind::Rgb24: return 24;
    }
    return 8;
}

std::size_t TsbPage::RowBytes() const {
    // A negative width counts as 0, as the cast would turn it into a huge size.
    return (static_cast<std::size_t>(std::max(Width, 0)) * BitsPerPixel() + 7) / 8;
}

TsbPage TsbPage::Blank(int width, int height, TsbPageKind kind, double dpi) {
    TsbPage page;
    page.Width = width;
    page.Height = height;
    page.Kind = kind;
    page.Dpi = dpi;
    page.Bits.assign(CheckedPageBytes(width, height, page.BitsPerPixel()), 0xFF);
    if (kind == TsbPageKind::Palette8) {
        page.Palette.resize(256);
        // Repeats the index in red, green and blue: 0x80 becomes 0x808080.
        for (std::uint32_t i = 0; i < 256; ++i) page.Palette[i] = i * 0x010101u;
    }
    return page;
}

}  // namespace halvo
