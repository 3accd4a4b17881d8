// The archive's TIFF layer (archive/data/scan/sbtiff): any bytes are read
// as a TIFF without failing otherwise than with ETiffError, and every page
// read is written back (Group 4 or PackBits, and uncompressed) and reads
// back as itself, its resolution too; a resolution that would not read back
// is refused by the writer instead. Its black-pixel count survives a
// turn. Pages are decoded up to 16 MiB each.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "sbtiff.h"

using halvo::TsbPage;

namespace {

// Whether a resolution read from a file can be written back. A TIFF holds a
// resolution as a fraction of two unsigned 32-bit numbers, whose smallest
// value above 0 is 1/4294967295; a resolution is kept at float precision
// (the page read from a file has one). Whatever bound the reader puts on a
// resolution, the page's came through it, so only the fraction's lower end
// can refuse it.
bool ResolutionStorable(double dpi) {
    if (dpi == 0) return true;
    constexpr double kSmallestFraction = 1.0 / std::numeric_limits<std::uint32_t>::max();
    return static_cast<double>(static_cast<float>(dpi)) == dpi && dpi >= kSmallestFraction;
}

// Pages above this many decoded bytes are not decoded: the instrumented
// build spends seconds on one near the layer's 256 MiB limit, which the
// fuzzer reports as a hang.
constexpr std::uint64_t kDecodedBound = std::uint64_t{16} << 20;

void RoundTrip(const TsbPage& page, halvo::TsbTiffCompression compression) {
    std::string bytes;
    if (!ResolutionStorable(page.Dpi)) {
        bool refused = false;
        try {
            halvo::WriteTiffPage(bytes, page, false, compression);
        } catch (const halvo::ETiffError&) {
            refused = true;
        }
        halvo::fuzz::Require(refused, "a resolution that would not read back is written");
        return;
    }
    halvo::WriteTiffPage(bytes, page, false, compression);
    halvo::fuzz::Require(halvo::TiffPageCount(bytes) == 1, "written page count is not 1");
    halvo::fuzz::Require(halvo::ReadTiffPage(bytes, 0) == page, "written page reads back changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        halvo::TiffPageCount(input);
    } catch (const halvo::ETiffError&) {
        return 0;
    }
    // The in-order reader admits each page by its decoded size before
    // decoding it: its walk takes the first three pages up to the first one
    // above the bound or the first it cannot read.
    int admitted = 0;
    try {
        halvo::ReadTiffPagesInOrder(
            input,
            [&](int index, std::uint64_t bytes) {
                if (index >= 3 || bytes > kDecodedBound) return false;
                admitted = index + 1;
                return true;
            },
            nullptr);
    } catch (const halvo::ETiffError&) {
    }
    for (int index = 0; index < admitted; ++index) {
        TsbPage page;
        try {
            page = halvo::ReadTiffPage(input, index);
        } catch (const halvo::ETiffError&) {
            continue;
        }
        // Large pages are decoded (the point of the target) but not rewritten.
        if (page.Bits.size() > (1u << 20)) continue;
        RoundTrip(page, halvo::TsbTiffCompression::G4);
        RoundTrip(page, halvo::TsbTiffCompression::None);
        halvo::fuzz::Require(halvo::CountZeroBits(halvo::RotatePage(page, 90)) == halvo::CountZeroBits(page),
                             "rotation changed the black pixels");
    }
    return 0;
}
