// Assembles the frames a SANE device delivers into one page of the kind a
// colour mode asks for. The frame bytes come from the device's driver, so
// every parameter is checked before it is used: depths 1, 8 and 16, gray or
// RGB in one frame or red, green and blue in three, lines padded beyond the
// pixels (bytes per line above the pixels' bytes), and an unknown height
// (lines -1: the lines that arrive). A page is at most kTiffMaxSide pixels
// on each side and kTiffMaxPageBytes of frame data; anything else raises
// ESaneFrameError.
//
// Samples: 16-bit samples (in the host's byte order, as SANE delivers them)
// become 8 bits by their high byte; a 1-bit gray sample 1 is black, a 1-bit
// colour sample 1 is full intensity. The page: BW bilevel (from 1-bit gray
// as it is, from anything else cut at half intensity), GRAY 8-bit gray,
// COLOR8 8-bit palette of 3 bits red, 3 green and 2 blue, COLOR24 RGB. Gray
// frames for a colour mode give equal red, green and blue; colour frames for
// BW or GRAY their luminance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "sbpage.h"
#include "sbscanrequest.h"

namespace halvo {

class ESaneFrameError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// SANE's frame formats.
enum class TsbSaneFrameKind : std::int32_t { Gray = 0, Rgb = 1, Red = 2, Green = 3, Blue = 4 };

struct TsbSaneFrameFormat {
    std::int32_t Format = 0;  // TsbSaneFrameKind
    bool LastFrame = true;
    std::int32_t BytesPerLine = 0;
    std::int32_t PixelsPerLine = 0;
    std::int32_t Lines = 0;  // -1: unknown
    std::int32_t Depth = 8;
};

class TsbSanePageBuilder {
public:
    TsbSanePageBuilder(TsbScanColour colour, double dpi) : colour_(colour), dpi_(dpi) {}

    // Starts a frame of the page (checks its parameters).
    void BeginFrame(const TsbSaneFrameFormat& format);
    // Bytes of the current frame as they arrive.
    void Add(const std::uint8_t* data, std::size_t size);
    // Ends the current frame; the page is complete after the last frame.
    void EndFrame();
    bool Complete() const { return complete_; }
    // The page (complete only).
    TsbPage Page() const;

private:
    TsbScanColour colour_;
    double dpi_;
    TsbSaneFrameFormat format_;
    bool inFrame_ = false;
    bool complete_ = false;
    bool bilevelSource_ = false;
    std::int32_t width_ = 0, height_ = 0;
    std::vector<std::uint8_t> raw_;
    // 8-bit planes: one (gray) or three (red, green, blue).
    std::vector<std::vector<std::uint8_t>> planes_;
    std::vector<bool> filled_;
};

}  // namespace halvo
