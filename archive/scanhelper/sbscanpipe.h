// The messages between the archive and its scanner helper (the program
// HalvoScanHelper, which alone calls SANE). The helper writes them to its
// standard output; the archive reads them from a pipe, so every byte is
// outside input to it and is checked before it is used.
//
// A message: one byte of kind, its payload's length as 4 bytes
// little-endian (at most kScanMessageMost), then the payload.
//   'V' a device: name, vendor, model and type, each ended by a NUL byte.
//   'R' the resolution the device took, in thousandths of a dot per inch
//       (4 bytes); it holds for the pages after it.
//   'F' a frame begins: format, last-frame flag, bytes per line, pixels per
//       line, lines (-1: unknown) and depth, 4 bytes each.
//   'D' bytes of the current frame (at least one).
//   'E' the current frame ends.
//   'Z' the job ends: a code (TsbScanEnd, 4 bytes), then SANE's status text
//       for a device error.
// A page is the frames up to its last one (sbsaneframe.h); nothing follows
// 'Z'. The archive asks the helper to stop by closing the helper's standard
// input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sbpage.h"
#include "sbsaneframe.h"
#include "sbscanrequest.h"

namespace halvo {

inline constexpr std::size_t kScanMessageMost = std::size_t{1} << 20;

// How a helper's job ended.
enum class TsbScanEnd : std::int32_t {
    Done = 0,        // every page asked for, or the feeder ran empty
    Cancelled = 1,   // the archive asked it to stop
    DeviceError = 2, // SANE's status text follows
    NoAnswer = 3,    // no data within the time limit
};

// The helper's side: the bytes of each message.
std::string ScanDeviceMessage(const TsbScanDevice& device);
std::string ScanResolutionMessage(double dpi);
std::string ScanFrameMessage(const TsbSaneFrameFormat& format);
std::string ScanDataMessage(const std::uint8_t* data, std::size_t size);
std::string ScanFrameEndMessage();
std::string ScanEndMessage(TsbScanEnd end, const std::string& text);

// Bytes the archive cannot read as messages.
class EScanPipeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The archive's side: takes the helper's bytes in pieces of any size,
// builds its pages for the colour mode asked for, and keeps the devices and
// the end. Bad bytes raise EScanPipeError, bad frames ESaneFrameError; the
// reader is not used after either.
class TsbScanPipeReader {
public:
    TsbScanPipeReader(TsbScanColour colour, double dpi) : colour_(colour), dpi_(dpi) {}

    void Feed(const std::uint8_t* data, std::size_t size);

    // The pages completed since the last call.
    std::vector<TsbPage> TakePages();
    // The devices named so far.
    const std::vector<TsbScanDevice>& Devices() const { return devices_; }
    // A page whose frames have begun and not all arrived.
    bool InPage() const { return builder_ != nullptr; }
    bool Ended() const { return ended_; }
    TsbScanEnd End() const { return end_; }
    const std::string& EndText() const { return endText_; }

private:
    void Message(char kind, const std::uint8_t* payload, std::size_t size);

    TsbScanColour colour_;
    double dpi_;
    std::string pending_;
    std::unique_ptr<TsbSanePageBuilder> builder_;
    std::vector<TsbPage> pages_;
    std::vector<TsbScanDevice> devices_;
    bool ended_ = false;
    TsbScanEnd end_ = TsbScanEnd::Done;
    std::string endText_;
};

}  // namespace halvo
