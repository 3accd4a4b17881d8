// Scanner frames (archive/data/scan/sbsaneframe): any sequence of frame
// parameters and bytes either builds a whole page or is refused with
// ESaneFrameError. Input: one byte of colour mode, then frames of a compact
// header (format, last-frame flag, bytes per line and pixels per line as 16
// bits, lines as signed 16 bits, depth) and a 16-bit length of data.
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "sbsaneframe.h"

namespace {

struct TReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool Has(std::size_t n) const { return size - at >= n; }
    std::uint8_t Byte() { return data[at++]; }
    std::uint16_t Word() {
        const std::uint16_t w = static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
        at += 2;
        return w;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    TReader in{data, size};
    const auto colour = static_cast<halvo::TsbScanColour>(in.Byte() % 4);
    halvo::TsbSanePageBuilder builder(colour, 200);
    try {
        while (!builder.Complete() && in.Has(11)) {
            halvo::TsbSaneFrameFormat f;
            f.Format = in.Byte();
            f.LastFrame = (in.Byte() & 1) != 0;
            f.BytesPerLine = in.Word();
            f.PixelsPerLine = in.Word();
            f.Lines = static_cast<std::int16_t>(in.Word());
            f.Depth = in.Byte();
            std::size_t length = in.Word();
            builder.BeginFrame(f);
            if (length > size - in.at) length = size - in.at;
            builder.Add(data + in.at, length);
            in.at += length;
            builder.EndFrame();
        }
        if (builder.Complete()) {
            const halvo::TsbPage page = builder.Page();
            halvo::fuzz::Require(page.Bits.size() == page.RowBytes() * static_cast<std::size_t>(page.Height),
                                 "page size does not match its rows");
        }
    } catch (const halvo::ESaneFrameError&) {
    }
    return 0;
}
