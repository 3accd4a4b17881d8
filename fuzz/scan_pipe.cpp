// The scanner helper's messages as the archive reads them
// (archive/data/scan/sbscanpipe): any bytes, fed in pieces of any size,
// either give devices, whole pages and an end, or are refused with
// EScanPipeError or ESaneFrameError. Input: one byte of colour mode, one
// byte of piece size (1 to 256), then the helper's bytes.
#include <cstdint>

#include "fuzz_support.h"
#include "sbscanpipe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const auto colour = static_cast<halvo::TsbScanColour>(data[0] % 4);
    const std::size_t piece = std::size_t{data[1]} + 1;
    halvo::TsbScanPipeReader reader(colour, 200);
    try {
        for (std::size_t at = 2; at < size; at += piece) {
            reader.Feed(data + at, std::min(piece, size - at));
            for (const halvo::TsbPage& page : reader.TakePages())
                halvo::fuzz::Require(page.Width > 0 && page.Height > 0 &&
                                         page.Bits.size() == page.RowBytes() * static_cast<std::size_t>(page.Height),
                                     "page size does not match its rows");
        }
    } catch (const halvo::EScanPipeError&) {
    } catch (const halvo::ESaneFrameError&) {
    }
    return 0;
}
