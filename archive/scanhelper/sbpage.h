// One scanned or stored page held in memory as plain rows, and the size
// limits every page of the archive keeps. The scan helper's frames become
// such pages (sbsaneframe.h); the archive's TIFF layer reads and writes
// them (archive/data, sbtiff.h).
//
// Bilevel pages hold one bit per pixel with bit 0 black; rows start on a
// byte boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace halvo {

// A page the limits refuse, and every TIFF that cannot be read or written.
class ETiffError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The largest side and the largest decoded page the archive accepts.
inline constexpr int kTiffMaxSide = 32767;
inline constexpr std::size_t kTiffMaxPageBytes = std::size_t{256} * 1024 * 1024;

// The bytes of a page of the given size at bitsPerPixel (rows on byte
// boundaries); ETiffError for a page without pixels or beyond the limits.
std::size_t CheckedPageBytes(int width, int height, int bitsPerPixel);

enum class TsbPageKind { Bilevel, Gray8, Palette8, Rgb24 };

struct TsbPage {
    int Width = 0;
    int Height = 0;
    TsbPageKind Kind = TsbPageKind::Bilevel;
    // Resolution in dots per inch; 0 when the file gives none or one above
    // 1,000,000.
    double Dpi = 0;
    // Palette8 only: 256 entries 0xRRGGBB.
    std::vector<std::uint32_t> Palette;
    // Height rows of RowBytes() bytes each.
    std::vector<std::uint8_t> Bits;

    // A page of the given size and kind, every pixel white (the palette of
    // a palette page is a gray ramp, index 255 white).
    static TsbPage Blank(int width, int height, TsbPageKind kind, double dpi = 0);

    int BitsPerPixel() const;
    std::size_t RowBytes() const;
    std::uint8_t* Row(int y) { return Bits.data() + RowBytes() * static_cast<std::size_t>(y); }
    const std::uint8_t* Row(int y) const { return Bits.data() + RowBytes() * static_cast<std::size_t>(y); }
    bool IsEmpty() const { return Width <= 0 || Height <= 0; }
    bool operator==(const TsbPage& other) const = default;
};

}  // namespace halvo
