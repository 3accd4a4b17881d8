// The scanning settings and their codes: the paper-size table of the scan
// profiles, and `TSBTwainForm`, the never-shown holder of one acquisition's
// settings whose fields keep the limits and initial values of the settings'
// controls. `AcquireToFile` runs the acquisition through SANE (sbsane.h) and
// writes the pages into a TIFF file.
//
// The settings keep the names and codes the profiles store (pixel type, user
// interface, paper, unit and orientation codes); the codes are computed and
// kept in the acquisition request, and SANE receives what they mean where it
// has an option for it (sbsane.h).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sbscanrequest.h"

namespace halvo {

// The thirteen paper names of the profiles, "Letter" first, "None" last.
const std::vector<std::string>& PaperSizeNames();
// Width and height in inches of a paper name (letter case aside): true and
// both set for a name of the table; "None" leaves both and gives false; any
// other name gives Letter (8.5 x 11.0) and true.
bool PaperSizeDimensions(const std::string& name, double& width, double& height);

// The standard paper names with their codes, "TWSS_NONE" (0) first; aliases
// share their code ("TWSS_A4LETTER" is 1 as "TWSS_A4").
const std::vector<std::pair<std::string, std::int32_t>>& TwainPaperSizes();
// The six unit names "TWUN_INCHES" (0) .. "TWUN_PIXELS" (5).
const std::vector<std::string>& TwainUnits();
// The entries of the user-interface list, the empty item last.
const std::vector<std::string>& TwainInterfaceItems();

// A spin edit's value: every value set is held within the limits.
class TsbSpinValue {
public:
    constexpr TsbSpinValue(std::int32_t minimum, std::int32_t maximum, std::int32_t value)
        : min_(minimum), max_(maximum), value_(value) {}
    std::int32_t Value() const { return value_; }
    void SetValue(std::int64_t value) {
        value_ = static_cast<std::int32_t>(value < min_ ? min_ : value > max_ ? max_ : value);
    }
    std::int32_t Minimum() const { return min_; }
    std::int32_t Maximum() const { return max_; }

private:
    std::int32_t min_, max_, value_;
};

// The colour modes of the settings ("Scol").
inline constexpr char kScolBW[] = "BW";
inline constexpr char kScolGray[] = "GRAY";
inline constexpr char kScolColor8[] = "COLOR8";
inline constexpr char kScolColor24[] = "COLOR24";

class TSBTwainForm {
public:
    TSBTwainForm() = default;

    TsbSpinValue nPages{1, 999999, 1};
    TsbSpinValue NBright{-1000, 1000, 0};
    TsbSpinValue NCont{-1000, 1000, 0};
    TsbSpinValue NThreshold{-1000, 1000, 0};
    TsbSpinValue DPI{100, 300, 200};
    TsbSpinValue nRotationEdit{0, 360, 0};
    std::string Scol = kScolBW;
    std::string UIC = "Hide UI + Use ADF";
    std::string UnitsComboBox = "TWUN_INCHES";
    std::string PaperSizeComboBox = "TWSS_USLETTER";
    std::string OrientationBox = "TWOR_ROT0";
    // The frame, in the unit of UnitsComboBox (all decimals kept).
    double Left = 0.0, Top = 0.0, Right = 8.5, Bottom = 11.0;

    // The acquisition values of the settings. A colour mode outside the four
    // scans as BW.
    TsbScanRequest Request() const;

    // Acquires pages into the file (deleted first when it exists): true when
    // the file exists afterwards. A device error is shown through the
    // prompts with SANE's status text, a scanner that stops answering or a
    // helper that dies with its message (sbsane.h); an abort shows nothing.
    // The pages written so far are kept in every case.
    bool AcquireToFile(const std::string& fileName);
    // The request of the last AcquireToFile.
    const TsbScanRequest& LastRequest() const { return lastRequest_; }
    // The pages the last AcquireToFile wrote.
    std::int32_t PagesWritten() const { return pagesWritten_; }

private:
    TsbScanRequest lastRequest_;
    std::int32_t pagesWritten_ = 0;
};

// The folder of the scan files: $XDG_CACHE_HOME/halvo/scans (else
// ~/.cache/halvo/scans), made with mode 0700 when missing.
std::string ScanFolder();

// Scans into a free "tempscan<n>.tif" of the scan folder. False with the
// message in fileName, also shown through the prompts, for a resolution
// that is no whole number ("<text> is not a valid resolution.  Scan could
// not be completed."), false when no page came (why, shown by
// AcquireToFile); true with the file's path otherwise. The source's own dialog
// does not exist here (showUI only sets the code); owner, threshold,
// brightness and contrast as the settings take them.
bool ScanToFile(std::string& fileName, bool showUI, bool useADF, double threshold, double brightness,
                double contrast, double width, double height, const std::string& resolution,
                const std::string& paperSize, const std::string& scanType, bool duplex);
// The request the last ScanToFile ran.
const TsbScanRequest& LastScanRequest();

}  // namespace halvo
