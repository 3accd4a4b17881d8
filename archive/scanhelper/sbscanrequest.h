// What the archive asks of a scan and what its scanner helper answers
// with: the request (colour mode, resolution, frame, feeder), the devices
// SANE lists, the choice of the device's "source" value, and the helper's
// command line. Shared by the
// helper (sbsanehelper.h) and the archive's scanner access (archive/data,
// sbsane.h, sbtwain.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvo {

enum class TsbScanColour { BW, Gray, Color8, Color24 };

// What one acquisition asks for, with the codes computed from the settings.
struct TsbScanRequest {
    std::int32_t Resolution = 200;
    TsbScanColour Colour = TsbScanColour::BW;
    std::int32_t BitsPerPixel = 1;
    std::int32_t PixelTypeCode = 1;
    std::int32_t UserInterfaceCode = 0;  // bit 0 feeder, bit 1 the source's dialog, bit 2 duplex
    std::int32_t PaperCode = 3;
    std::int32_t UnitCode = 0;
    std::int32_t OrientationCode = 0;
    std::int32_t Rotation = 0;
    // The frame in the unit of UnitCode.
    double Left = 0, Top = 0, Right = 8.5, Bottom = 11.0;
    std::int32_t Brightness = 0, Contrast = 0, Threshold = 0;
    std::int32_t Pages = 1;
    bool Feeder() const { return (UserInterfaceCode & 1) != 0; }
    bool Duplex() const { return (UserInterfaceCode & 4) != 0; }
};

struct TsbScanDevice {
    std::string Name, Vendor, Model, Type;
};

// The "source" value for the feeder and duplex switches from the device's
// list: with the feeder the first holding "ADF" or "Feeder" and neither
// "Duplex" nor "Back", or with duplex one holding "Duplex" (useDuplexOption
// when there is none: the device's Boolean "duplex" is to be set); without
// the feeder "Flatbed" when offered. Empty: leave the source alone.
struct TsbSourceChoice {
    std::string Source;
    bool UseDuplexOption = false;
};
TsbSourceChoice ChooseScanSource(const std::vector<std::string>& sources, bool feeder, bool duplex);

// The helper's arguments for a scan, and their reading back (false for
// arguments it does not know).
std::vector<std::string> ScanHelperArguments(const TsbScanRequest& request, const std::string& device,
                                             std::int64_t limitMs);
bool ReadScanHelperArguments(const std::vector<std::string>& arguments, TsbScanRequest& request,
                             std::string& device, std::int64_t& limitMs);

// The environment variable in which the archive gives the helper its own
// process id (sbsanehelper.h).
inline constexpr char kScanHelperParent[] = "HALVO_SCAN_PARENT";

}  // namespace halvo
